// The process-wide fingerprint search system: its state, locks, the grouping
// of table hits into files, the relevance selection and the match levels
// (see qf_search_system.h).
#include "qxe/qf_search_system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "qxe/qxeLog.h"
#include "qxe/qxeUtility.h"

namespace {

// Turns a batch of signatures into a ranked list of files through one engine that the whole
// process shares. The system must be initialised before the engine can start, and the engine
// started before a search is accepted. A search holds the table lock shared from its started check
// to its last use of the tables, so init, start and stop, which take it exclusively, cannot change
// them underneath it. Two search overloads do the work, one building file results and one
// reporting found signatures, and the others wrap them. Where locks nest, the order is init mutex,
// table lock, engine mutex.
std::mutex search_sys_init_mutex;
std::mutex search_engine_mutex;  // start and stop
std::shared_mutex tablesInUse;   // searches shared; start and stop exclusive
uint32_t b_search_sys_init = 0;
// Read and written under search_engine_mutex, while b_search_sys_init belongs to
// search_sys_init_mutex.
uint32_t b_search_engine_init = 0;
uint32_t engineStarts = 0;  // successful starts not yet stopped
FidIndexSearchEngine search_engine;
// Header of the loaded tables: written with tablesInUse held exclusively, so a search may read it
// under the shared lock alone.
SearchTableMetaData tbl_meta_data = {0, 0};

const uint32_t kFilesPerSource = 5;

// The engine mutex covers just this read. The answer stays valid afterwards only because callers
// hold tablesInUse, which a stop needs exclusively.
bool engineStarted() {
  std::lock_guard<std::mutex> guard(search_engine_mutex);
  return b_search_engine_init != 0;
}

// The init mutex is released again before this returns. That is enough, because the flag goes from
// 0 to 1 and nothing here sets it back.
int32_t checkInitialised(const char* notInitMessage) {
  uint32_t initialised = 0;
  if (is_search_system_init(&initialised) != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "is_search_system_init fail");
    return -1;
  }
  if (!initialised) {
    QXE_LOG_ERROR("qxe_sig_search", "%s", notInitMessage);
    return -1;
  }
  return 0;
}

// Memory comes from calloc so that the free functions below can release it, and it starts zeroed.
// A count of 0 is raised to 1, since calloc(0) may return null and would look like exhausted
// memory.
template <typename T>
T* allocate(uint32_t n) {
  return static_cast<T*>(calloc(n ? n : 1, sizeof(T)));
}

}  // namespace

int32_t is_search_system_init(uint32_t* out) {
  if (out == nullptr) return -3;
  std::lock_guard<std::mutex> guard(search_sys_init_mutex);
  *out = b_search_sys_init;
  return 0;
}

// The init mutex is held throughout, so two callers cannot both configure the engine. Once it has
// succeeded, further calls return 0 without looking at configPath. After a failure the flag is
// still 0 and the call can be repeated.
int32_t qfInitSearchSystem(const char* configPath) {
  std::lock_guard<std::mutex> guard(search_sys_init_mutex);
  if (b_search_sys_init) return 0;
  IndexSysConfiguration config;
  const int32_t loaded = config.Load(configPath && configPath[0] ? configPath : "index_sys_config.txt");
  if (loaded != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "load search sys configuration fail");
    return loaded;
  }
  {
    // Waits for running searches to end. Start and stop take these two locks in the same order;
    // reversing it here could deadlock against them.
    std::unique_lock<std::shared_mutex> tables(tablesInUse);
    std::lock_guard<std::mutex> engine(search_engine_mutex);
    // Cleared before setConfig, so a rejected configuration leaves the engine marked as stopped.
    b_search_engine_init = 0;
    engineStarts = 0;
    const int32_t rc = search_engine.setConfig(config);
    if (rc != 0) {
      QXE_LOG_ERROR("qxe_sig_search", "set search engine config fail");
      QXE_LOG_ERROR("qxe_sig_search", "init search system fail");
      return rc;
    }
    tbl_meta_data = SearchTableMetaData{0, 0};
  }
  b_search_sys_init = 1;
  return 0;
}

// Starts are counted. While the engine runs, a further start loads nothing, ignores directory and
// type, and reports the level of the tables already in place. level may be null and is left
// unwritten on failure.
int32_t qfStartSearchEngine(const char* directory, int32_t type, int32_t* level) {
  // Must come before the table lock: init takes the init mutex first and tablesInUse second, so
  // asking while holding tablesInUse would reverse that order.
  if (int32_t rc = checkInitialised("start search engine before init search system")) return rc;
  std::unique_lock<std::shared_mutex> tables(tablesInUse);
  std::lock_guard<std::mutex> guard(search_engine_mutex);
  if (b_search_engine_init) {
    QXE_LOG_INFO("qxe_sig_search", "search engine already started");
    ++engineStarts;
    if (level) *level = tbl_meta_data.sig_gen_level;
    return 0;
  }
  // A local header keeps tbl_meta_data unchanged when Init fails.
  SearchTableMetaData header{0, 0};
  const int32_t rc = search_engine.Init(directory, type, header);
  if (rc != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "init search engine fail");
    return rc;
  }
  QXE_LOG_INFO("qxe_sig_search", "search engine start");
  tbl_meta_data = header;
  if (level) *level = header.sig_gen_level;
  b_search_engine_init = 1;
  engineStarts = 1;
  return 0;
}

int32_t qfStopSearchEngine() {
  if (int32_t rc = checkInitialised("stop search engine before init search system")) return rc;
  std::unique_lock<std::shared_mutex> tables(tablesInUse);
  std::lock_guard<std::mutex> guard(search_engine_mutex);
  // A surplus stop succeeds without touching the counter, which is unsigned and would otherwise
  // wrap from 0 to a huge value.
  if (!b_search_engine_init) {
    QXE_LOG_INFO("qxe_sig_search", "search engine already stopped");
    return 0;
  }
  // With two starts the counter is 2: the first stop lowers it to 1 and returns here, the second
  // reaches 0 and clears the tables.
  if (--engineStarts > 0) return 0;  // another holder still searches these tables
  search_engine.Clear();
  b_search_engine_init = 0;
  tbl_meta_data = SearchTableMetaData{0, 0};
  return 0;
}

int32_t qfDestroySearchSystem() { return 0; }

// Rates f hits against n searched signatures: high from a tenth of n or above 8 hits, low under a
// twentieth with at most 2 hits, else medium. For n = 100, 10 hits are high, 3 are medium (60 <
// 100, but more than 2) and 2 are low. For n = 20, 2 hits are already high. A wrapped 10u * f does
// no harm, as so large an f passes the second test.
int32_t calcMatchLevel(uint32_t f, uint32_t n, uint32_t fsz) {
  // fsz matters only as zero or not zero; its size does not enter the rating.
  if (fsz == 0) return QF_MATCH_HIGH;
  if (10u * f >= n || f > 8) return QF_MATCH_HIGH;
  if (20u * f < n && f <= 2) return QF_MATCH_LOW;
  return QF_MATCH_MEDIUM;
}

// Works on a partly filled result, because free accepts null, and a second call is harmless since
// the struct ends zeroed. The struct must have been zeroed or filled by a search before.
void qfFreeSigSearchFidResultStruct(SigSearchFidResult& result) {
  free(result.fileID);
  free(result.srcID);
  free(result.freq);
  free(result.match_level);
  free(result.bFind);
  free(result.st_pos);
  free(result.en_pos);
  memset(&result, 0, sizeof result);
}

void qfFreeSigSearchFidRetStruct(SigSearchFidRet& result) {
  free(result.fileID);
  free(result.srcID);
  free(result.freq);
  free(result.match_level);
  memset(&result, 0, sizeof result);
}

// Overwrites result without freeing it, so a reused struct must be released first. The caller owns
// the arrays and releases them with qfFreeSigSearchFidResultStruct. That also holds for a return
// of 0 without files, where the three per-signature arrays may still be allocated. After a failure
// the struct is empty.
int32_t qfSearchSignatures(uint32_t sigNum, const unsigned char* sigs, uint32_t fsz, SigSearchFidResult& result) {
  memset(&result, 0, sizeof result);
  std::shared_lock<std::shared_mutex> tables(tablesInUse);
  if (!engineStarted()) {
    QXE_LOG_ERROR("qxe_sig_search", "search engine not started when search");
    return -1;
  }
  // Logs the counts before the free, which resets them to 0.
  auto fail = [&](int32_t code) {
    QXE_LOG_ERROR("qxe_sig_search", "search engine fail");
    QXE_LOG_ERROR("qxe_sig_search", "sig_num = %u   sig_find_num = %u   fid_num = %u", sigNum, result.sig_find_num,
                  result.fid_num);
    qfFreeSigSearchFidResultStruct(result);
    return code;
  };
  // An empty batch is logged as an error but returned as success with an empty result.
  if (sigNum == 0) {
    QXE_LOG_ERROR("qxe_sig_search", "no sig to find (sig_num == 0)");
    return 0;
  }
  if (sigs == nullptr) return -3;
  result.bFind = allocate<uint32_t>(sigNum);
  result.st_pos = allocate<uint32_t>(sigNum);
  result.en_pos = allocate<uint32_t>(sigNum);
  if (!result.bFind || !result.st_pos || !result.en_pos) {
    QXE_LOG_ERROR("qxe_sig_search", "no mem for search_ret.bFind");
    return fail(-4);
  }
  int32_t rc =
      search_engine.SearchSignatures(sigs, sigNum, result.sig_find_num, result.bFind, result.st_pos, result.en_pos);
  if (rc != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "SearchSignatures (strong) fail");
    return fail(rc);
  }
  if (result.sig_find_num == 0) return 0;

  // Gather the hits of the found signatures, in spans of at most a chunk.
  std::vector<FileSourceIDInfo> hits;
  std::vector<_SearchTableElement> buffer;
  // Growing the vectors can throw. The handler turns that into -4 so that the arrays in result are
  // released.
  try {
    for (uint32_t i = 0; i < sigNum; ++i) {
      if (!result.bFind[i]) continue;
      // The positions form a half-open range. With st_pos 10, en_pos 20 and a chunk of 4, the
      // spans read are 4, 4 and 2 elements. strongChunk() must be above 0, or at would not
      // advance.
      for (uint32_t at = result.st_pos[i]; at < result.en_pos[i];) {
        const uint32_t span = std::min(result.en_pos[i] - at, search_engine.strongChunk());
        buffer.resize(span);
        rc = search_engine.ReadStrongElements(at, span, buffer.data());
        if (rc != 0) return fail(rc);
        // Each table element adds one entry, so a file that shares several signatures appears
        // several times; those repeats become its hit count.
        for (const _SearchTableElement& element : buffer) hits.push_back({element.fid, element.srcID});
        at += span;
      }
    }
  } catch (const std::bad_alloc&) {
    QXE_LOG_ERROR("qxe_sig_search", "no mem for fsid");
    return fail(-4);
  }
  // Signatures were found but their ranges held no element, which is treated as a failure and not
  // as an empty result.
  if (hits.empty()) {
    QXE_LOG_ERROR("qxe_sig_search", "no fid to extract. (fsid_num == 0)");
    return fail(-1);
  }
  // One entry per file (its smallest source id) with its hit count.
  if (qxeStackQuickSort(hits.data(), static_cast<uint32_t>(hits.size()),
                        [](const FileSourceIDInfo& a, const FileSourceIDInfo& b) {
                          // Brings equal file ids together with the smallest source id in front,
                          // which the run counting below depends on.
                          return a.fid != b.fid ? a.fid < b.fid : a.srcID < b.srcID;
                        }) != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "quick_sort_fsid_pair fsid fail");
    return fail(-4);
  }
  struct FileFreq {
    FileSourceIDInfo file;
    uint32_t freq;
  };
  std::vector<FileFreq> files;
  for (size_t i = 0; i < hits.size();) {
    size_t j = i;
    while (j < hits.size() && hits[j].fid == hits[i].fid) ++j;
    // Hits (7,2), (7,3), (9,1), written as file and source, become file 7 under source 2 with 2
    // hits and file 9 under source 1 with 1 hit.
    files.push_back({hits[i], static_cast<uint32_t>(j - i)});
    i = j;
  }
  // The five files with the most hits per source.
  if (qxeStackQuickSort(files.data(), static_cast<uint32_t>(files.size()), [](const FileFreq& a, const FileFreq& b) {
        if (a.file.srcID != b.file.srcID) return a.file.srcID < b.file.srcID;
        if (a.freq != b.freq) return a.freq > b.freq;
        // The file id breaks ties, so the choice among equally frequent files does not depend on
        // the sort's handling of equal entries.
        return a.file.fid < b.file.fid;
      }) != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "quick_sort_fsid_freq_pair fail");
    return fail(-4);
  }
  std::vector<FileFreq> kept;
  uint32_t inSource = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const bool newSource = i == 0 || files[i].file.srcID != files[i - 1].file.srcID;
    inSource = newSource ? 1 : inSource + 1;
    // The limit is per source and not for the whole result: a source with 7 files keeps its first
    // 5, and the next source starts again at 1.
    if (inSource <= kFilesPerSource) kept.push_back(files[i]);
  }
  result.fid_num = static_cast<uint32_t>(kept.size());
  result.fileID = allocate<int64_t>(result.fid_num);
  result.srcID = allocate<int32_t>(result.fid_num);
  result.freq = allocate<uint32_t>(result.fid_num);
  result.match_level = allocate<int32_t>(result.fid_num);
  if (!result.fileID || !result.srcID || !result.freq || !result.match_level) {
    QXE_LOG_ERROR("qxe_sig_search", "no mem for match_level");
    return fail(-4);
  }
  for (uint32_t i = 0; i < result.fid_num; ++i) {
    // File ids in the table are relative to fid_base: with base 1000, a stored 7 is reported as
    // 1007. The shared lock taken at the top still protects the base here.
    result.fileID[i] = tbl_meta_data.fid_base + static_cast<int64_t>(kept[i].file.fid);
    result.srcID[i] = kept[i].file.srcID;
    result.freq[i] = kept[i].freq;
    // The rating uses the number of signatures searched, not the number found.
    result.match_level[i] = calcMatchLevel(kept[i].freq, sigNum, fsz);
  }
  return 0;
}

// Reports per signature without reading table elements or grouping files. bFind and pos belong to
// the caller and need room for sigNum entries; they may be null when sigNum is 0, since that case
// returns first.
int32_t qfSearchSignatures(uint32_t sigNum, const unsigned char* sigs, uint32_t& sigFindNum, uint32_t* bFind,
                           uint32_t* pos) {
  sigFindNum = 0;
  std::shared_lock<std::shared_mutex> tables(tablesInUse);
  if (!engineStarted()) {
    QXE_LOG_ERROR("qxe_sig_search", "search engine not started when search");
    return -1;
  }
  if (sigNum == 0) return 0;
  if (sigs == nullptr || bFind == nullptr || pos == nullptr) return -3;
  const int32_t rc = search_engine.SearchSignatures(sigs, sigNum, sigFindNum, bFind, pos);
  if (rc != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "search engine fail");
    QXE_LOG_ERROR("qxe_sig_search", "sig_num = %u   sig_find_num = %u", sigNum, sigFindNum);
  }
  return rc;
}

int32_t qfSearchSignatures(uint32_t sigNum, const unsigned char* sigs, uint32_t fsz, SigSearchFidRet& result) {
  memset(&result, 0, sizeof result);
  // Left uninitialised on purpose of the call below, which zeroes it before its first return.
  SigSearchFidResult full;
  const int32_t rc = qfSearchSignatures(sigNum, sigs, fsz, full);
  if (rc == 0) {
    result.sig_find_num = full.sig_find_num;
    result.fid_num = full.fid_num;
    result.fileID = full.fileID;
    result.srcID = full.srcID;
    result.freq = full.freq;
    result.match_level = full.match_level;
    // Ownership of four arrays has moved to result. Clearing the pointers makes the free below
    // release only the three per-signature arrays.
    full.fileID = nullptr;
    full.srcID = nullptr;
    full.freq = nullptr;
    full.match_level = nullptr;
  }
  qfFreeSigSearchFidResultStruct(full);
  return rc;
}

// On success with files the caller owns both arrays and releases them with free. Otherwise both
// pointers are null and fidNum is 0, provided the pointers passed in were valid.
int32_t qfSearchSignatures(uint32_t sigNum, const unsigned char* sigs, uint32_t& fidNum, int64_t** fileID,
                           int32_t** srcID) {
  fidNum = 0;
  if (fileID == nullptr || srcID == nullptr) return -3;
  *fileID = nullptr;
  *srcID = nullptr;
  SigSearchFidResult full;
  // The 1 merely stands for a nonzero size; the match levels it influences are thrown away.
  const int32_t rc = qfSearchSignatures(sigNum, sigs, 1, full);
  if (rc == 0 && full.fid_num > 0) {
    fidNum = full.fid_num;
    *fileID = full.fileID;
    *srcID = full.srcID;
    full.fileID = nullptr;
    full.srcID = nullptr;
  }
  qfFreeSigSearchFidResultStruct(full);
  return rc;
}

// Counts found signatures, using scratch arrays for the details. An empty batch returns 0 even
// when the engine is not started.
int32_t qfSearchSignatures(uint32_t sigNum, const unsigned char* sigs, uint32_t& sigFindNum) {
  sigFindNum = 0;
  if (sigNum == 0) return 0;
  std::vector<uint32_t> bFind(sigNum), pos(sigNum);
  return qfSearchSignatures(sigNum, sigs, sigFindNum, bFind.data(), pos.data());
}

// Reads the level from the tables in a directory without starting the engine, though the system
// must be initialised. It can run beside searches, but not during a start or stop. level is
// written only on success.
int32_t qfGetSearchTableSigGenLevel(int32_t& level, const char* directory, int32_t type) {
  if (int32_t rc = checkInitialised("start search engine before init search system")) return rc;
  std::shared_lock<std::shared_mutex> tables(tablesInUse);
  SearchTableMetaData header{0, 0};
  const int32_t rc = search_engine.getSearchTableMetaData(directory, type, header);
  if (rc != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "getSearchTableMetaData fail");
    return rc;
  }
  level = header.sig_gen_level;
  return 0;
}

int32_t qfGetSearchTableSigGenLevel(int32_t& level, int32_t type) {
  std::shared_lock<std::shared_mutex> tables(tablesInUse);
  if (!engineStarted()) {
    QXE_LOG_ERROR("qxe_sig_search", "search engine not started when search");
    return -1;
  }
  SearchTableMetaData header{0, 0};
  const int32_t rc = search_engine.getSearchTableMetaData(type, header);
  if (rc != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "getSearchTableMetaData fail");
    return rc;
  }
  level = header.sig_gen_level;
  return 0;
}

// The comparison is case-sensitive. Null and unknown names also return 0, so the caller has to
// check level for -1.
int32_t getSigMatchLevel(int32_t& level, const char* name) {
  level = -1;
  if (name == nullptr) return 0;
  if (strcmp(name, "Low") == 0)
    level = QF_MATCH_LOW;
  else if (strcmp(name, "Medium") == 0)
    level = QF_MATCH_MEDIUM;
  else if (strcmp(name, "High") == 0)
    level = QF_MATCH_HIGH;
  return 0;
}

// An unknown level still succeeds and yields the invalid text. The >= test reserves the
// terminator: "High" has 4 characters and needs a size of 5. dst is untouched on failure.
int32_t getSigMatchLevelName(char* dst, int32_t size, int32_t level) {
  const char* name = level == QF_MATCH_LOW      ? "Low"
                     : level == QF_MATCH_MEDIUM ? "Medium"
                     : level == QF_MATCH_HIGH   ? "High"
                                                : "MATCH_LEVEL_INVALID";
  if (dst == nullptr || size <= 0 || static_cast<int32_t>(strlen(name)) >= size) {
    QXE_LOG_ERROR("qxe_sig_search", "match level name %s longer than array of %d chars", name, size);
    return -1;
  }
  memcpy(dst, name, strlen(name) + 1);
  return 0;
}
