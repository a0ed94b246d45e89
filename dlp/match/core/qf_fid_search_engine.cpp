// The search tables of a fingerprint repository (see qf_search_system.h).
//
// Loading reads the two block indexes and checks them against the tables:
// every non-empty entry must lie inside the table and the entries must add
// up to its size, so that no later read can leave the table. A search
// narrows each signature to its block, then finds its range by binary
// search: single probes of the file while the range is larger than the
// chunk, one read of the rest. Blocks that are read whole are kept for the
// next signatures of the same block.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "qxe/qf_search_system.h"
#include "qxe/qxeLog.h"
#include "qxe/qxeUtility.h"

namespace {

enum { WEAK_TABLE = 0, WEAK_HEADER = 1, STRONG_TABLE = 2, STRONG_HEADER = 3 };

class File {
 public:
  explicit File(const char* path) : handle(fopen(path, "rb")) {}
  ~File() {
    if (handle) fclose(handle);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* get() const { return handle; }

 private:
  FILE* handle;
};

int32_t countEntries(FILE* file, uint32_t entrySize, uint32_t& count) {
  uint64_t size = 0;
  if (get_file_size(file, &size) != 0) {
    if (entrySize == 16)
      QXE_LOG_ERROR("qxe_utility", "get size of strong search table file fail");
    else
      QXE_LOG_ERROR("qxe_utility", "get size of weak search table fail");
    return -5;
  }
  if (entrySize == 16) {
    if (size < 16) {
      QXE_LOG_ERROR("qxe_utility", "Error: no element in strong search table file");
      return -5;
    }
    if (size % 16 != 0) {
      QXE_LOG_ERROR("qxe_utility", "strong search table size error");
      return -5;
    }
  } else {
    if (size == 0) {
      QXE_LOG_INFO("qxe_utility", "weak search table empty");
      count = 0;
      return 0;
    }
    if (size < 8) {
      QXE_LOG_ERROR("qxe_utility", "Error: no signature in weak search table");
      return -5;
    }
    if (size % 8 != 0) {
      QXE_LOG_ERROR("qxe_utility", "weak search table size error");
      return -5;
    }
  }
  if (size / entrySize > 0xFFFFFFFFull) return -5;
  count = static_cast<uint32_t>(size / entrySize);
  return 0;
}

int32_t readAt(FILE* file, uint64_t offset, void* out, size_t bytes) {
  if (fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    QXE_LOG_ERROR("qxe_utility", "fseek strong search table file error");
    return -5;
  }
  if (bytes && fread(out, 1, bytes, file) != bytes) {
    QXE_LOG_ERROR("qxe_utility", "fread strong search table file error");
    return -5;
  }
  return 0;
}

// Binary search for the first entry in [lo, hi) not less (strict: greater)
// than sig, with single probes while the range exceeds chunk. entrySize 16
// (strong) or 8 (weak); the signature is the first 8 bytes of an entry.
int32_t bound(FILE* file, uint32_t entrySize, uint32_t lo, uint32_t hi, uint32_t chunk, const unsigned char* sig,
              bool strict, uint32_t& result) {
  auto before = [&](const unsigned char* entry) {
    const int c = CompareSignature(entry, sig);
    return strict ? c <= 0 : c < 0;
  };
  unsigned char probe[16];
  while (hi - lo > chunk) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (readAt(file, static_cast<uint64_t>(mid) * entrySize, probe, entrySize) != 0) return -5;
    if (before(probe))
      lo = mid + 1;
    else
      hi = mid;
  }
  std::vector<unsigned char> block;
  try {
    block.resize(static_cast<size_t>(hi - lo) * entrySize);
  } catch (const std::bad_alloc&) {
    QXE_LOG_ERROR("qxe_sig_search", "no mem for signature_strong");
    return -4;
  }
  if (readAt(file, static_cast<uint64_t>(lo) * entrySize, block.data(), block.size()) != 0) return -5;
  uint32_t i = 0;
  while (i < hi - lo && before(&block[static_cast<size_t>(i) * entrySize])) ++i;
  result = lo + i;
  return 0;
}

}  // namespace

int CompareSignature(const unsigned char* a, const unsigned char* b) {
  const int c = memcmp(a, b, 8);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

uint32_t getSignatureBlockNo(const unsigned char* s) { return static_cast<uint32_t>(s[0]) * 256u + s[1]; }

int32_t QuickSortSignature(unsigned char* sigs, uint32_t n) {
  struct Sig {
    unsigned char b[8];
  };
  return qxeStackQuickSort(reinterpret_cast<Sig*>(sigs), n,
                           [](const Sig& a, const Sig& b) { return CompareSignature(a.b, b.b) < 0; });
}

FidIndexSearchEngine::FidIndexSearchEngine() {
  memset(fileNames, 0, sizeof fileNames);
  memset(paths, 0, sizeof paths);
}

FidIndexSearchEngine::~FidIndexSearchEngine() { Clear(); }

int32_t FidIndexSearchEngine::Clear() {
  delete[] weakIndex;
  delete[] strongIndex;
  weakIndex = strongIndex = nullptr;
  memset(paths, 0, sizeof paths);
  loaded = false;
  return 0;
}

int32_t FidIndexSearchEngine::setConfig(const IndexSysConfiguration& config) {
  Clear();
  configured = false;
  weakChunkSize = std::max<uint32_t>(1, config.max_sig_num_load);
  strongChunkSize = std::max<uint32_t>(1, config.max_ele_num_load);
  const size_t length = strnlen(config.search_table_fname, sizeof config.search_table_fname);
  if (length == 0) {
    QXE_LOG_ERROR("qxe_sig_search", "invalid search table file name");
    return -9;
  }
  if (length >= 32 || length >= sizeof config.search_table_fname) {
    QXE_LOG_ERROR("qxe_sig_search", "search table file name %s too long ", config.search_table_fname);
    return -9;
  }
  const char* suffixes[4] = {".wtbl", ".wmeta", ".stbl", ".smeta"};
  for (int i = 0; i < 4; ++i) snprintf(fileNames[i], sizeof fileNames[i], "%s%s", config.search_table_fname, suffixes[i]);
  configured = true;
  return 0;
}

int32_t FidIndexSearchEngine::gen_search_table_path(const char* directory, char* weakTable, char* weakHeader,
                                                    char* strongTable, char* strongHeader) const {
  std::string prefix;
  if (directory && directory[0]) {
    prefix = directory;
    if (prefix.back() != '/') prefix += '/';
    const size_t longest = std::max(strlen(fileNames[WEAK_HEADER]), strlen(fileNames[STRONG_HEADER]));
    if (strlen(directory) + longest + 3 > 210) {
      QXE_LOG_ERROR("qxe_sig_search", "search table path too long");
      return -3;
    }
  }
  char* outputs[4] = {weakTable, weakHeader, strongTable, strongHeader};
  for (int i = 0; i < 4; ++i)
    if (outputs[i]) snprintf(outputs[i], 210, "%s%s", prefix.c_str(), fileNames[i]);
  return 0;
}

int32_t FidIndexSearchEngine::loadIndex(const char* tablePath, const char* headerPath, bool strong,
                                        SearchTableMetaData& header, SigBlockIndexEntry*& index) {
  uint32_t count = 0;
  {
    File table(tablePath);
    if (!table.get()) {
      QXE_LOG_ERROR("qxe_sig_search", "open file %s fail", tablePath);
      return -5;
    }
    const int32_t rc = countEntries(table.get(), strong ? 16 : 8, count);
    if (rc != 0) {
      if (strong)
        QXE_LOG_ERROR("qxe_sig_search", "get the ele num in file %s fail", tablePath);
      else
        QXE_LOG_ERROR("qxe_sig_search", "get the sig num in file %s fail", tablePath);
      return rc;
    }
  }
  if (!strong && count == 0) {
    QXE_LOG_ERROR("qxe_sig_search", "weak search table %s empty", tablePath);
    return -112;
  }
  index = new (std::nothrow) SigBlockIndexEntry[kSigBlockCount];
  if (index == nullptr) {
    if (strong)
      QXE_LOG_ERROR("qxe_sig_search", "no mem for strong_sig_block");
    else
      QXE_LOG_ERROR("qxe_sig_search", "no mem for weak_sig_block");
    return -4;
  }
  File meta(headerPath);
  if (!meta.get() || fread(&header, 1, sizeof header, meta.get()) != sizeof header) {
    QXE_LOG_ERROR("qxe_sig_search", "read file (mdata) %s fail", headerPath);
    return -5;
  }
  if (fread(index, sizeof(SigBlockIndexEntry), kSigBlockCount, meta.get()) != kSigBlockCount) {
    QXE_LOG_ERROR("qxe_sig_search", "read file %s fail", headerPath);
    return -5;
  }
  uint64_t sum = 0;
  bool inside = true;
  for (uint32_t b = 0; b < kSigBlockCount; ++b) {
    if (index[b].end == 0) continue;
    if (index[b].start > index[b].end || index[b].end > count) inside = false;
    else sum += index[b].end - index[b].start;
  }
  if (!inside || sum != count) {
    if (strong)
      QXE_LOG_ERROR("qxe_sig_search", "element nums from strong search table and its meta info differ");
    else
      QXE_LOG_ERROR("qxe_sig_search", "sig nums from weak search table and its meta info differ");
    return strong ? -113 : -112;
  }
  return 0;
}

int32_t FidIndexSearchEngine::Init(const char* directory, int32_t type, SearchTableMetaData& header) {
  if (!configured) {
    QXE_LOG_ERROR("qxe_sig_search", "Init search engine before configuring it");
    return -1;
  }
  Clear();
  int32_t rc = gen_search_table_path(directory, paths[0], paths[1], paths[2], paths[3]);
  if (rc != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "gen_search_table_path fail");
    return rc;
  }
  if ((type & (QF_SEARCH_WEAK | QF_SEARCH_STRONG)) == 0) {
    QXE_LOG_ERROR("qxe_sig_search", "invalid search_type (%d)", type);
    Clear();
    return -3;
  }
  SearchTableMetaData weakHeader{0, 0};
  if (type & QF_SEARCH_WEAK) {
    rc = loadIndex(paths[WEAK_TABLE], paths[WEAK_HEADER], false, weakHeader, weakIndex);
    if (rc != 0) {
      Clear();
      return rc;
    }
    header = weakHeader;
  }
  if (type & QF_SEARCH_STRONG) {
    SearchTableMetaData strongHeader{0, 0};
    rc = loadIndex(paths[STRONG_TABLE], paths[STRONG_HEADER], true, strongHeader, strongIndex);
    if (rc != 0) {
      Clear();
      return rc;
    }
    if (type & QF_SEARCH_WEAK) {
      // Tables built apart must not be used together.
      bool differ = false;
      if (strongHeader.fid_base != weakHeader.fid_base) {
        QXE_LOG_ERROR("qxe_sig_search", "inconsistent fid_base (%d -- %d)", static_cast<int>(weakHeader.fid_base),
                      static_cast<int>(strongHeader.fid_base));
        differ = true;
      }
      if (strongHeader.sig_gen_level != weakHeader.sig_gen_level) {
        QXE_LOG_ERROR("qxe_sig_search", "inconsistent sig_gen_level (%d -- %d)", weakHeader.sig_gen_level,
                      strongHeader.sig_gen_level);
        differ = true;
      }
      if (differ) {
        Clear();
        return -113;
      }
    } else {
      header = strongHeader;
    }
  }
  loaded = true;
  return 0;
}

int32_t FidIndexSearchEngine::ReadStrongElements(uint32_t first, uint32_t count, _SearchTableElement* out) const {
  File table(paths[STRONG_TABLE]);
  if (!table.get()) {
    QXE_LOG_ERROR("qxe_sig_search", "open file %s fail", paths[STRONG_TABLE]);
    return -5;
  }
  if (readAt(table.get(), static_cast<uint64_t>(first) * 16, out, static_cast<size_t>(count) * 16) != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "read strong search table file fail");
    return -5;
  }
  return 0;
}

int32_t FidIndexSearchEngine::SearchSignatures(const unsigned char* sigs, uint32_t n, uint32_t& found,
                                               uint32_t* bFind, uint32_t* stPos, uint32_t* enPos) const {
  found = 0;
  if (n == 0) {
    QXE_LOG_ERROR("qxe_sig_search", "no sig to find (sig_num == 0)");
    return 0;
  }
  if (!loaded || strongIndex == nullptr) return -1;
  File table(paths[STRONG_TABLE]);
  if (!table.get()) {
    QXE_LOG_ERROR("qxe_sig_search", "open file %s fail", paths[STRONG_TABLE]);
    return -5;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char* sig = sigs + static_cast<size_t>(i) * 8;
    bFind[i] = 0;
    stPos[i] = enPos[i] = 0;
    const SigBlockIndexEntry& block = strongIndex[getSignatureBlockNo(sig)];
    if (block.end == 0) continue;  // absent without any table access
    uint32_t first = 0, end = 0;
    int32_t rc = bound(table.get(), 16, block.start, block.end, strongChunkSize, sig, false, first);
    if (rc == 0) rc = bound(table.get(), 16, first, block.end, strongChunkSize, sig, true, end);
    if (rc != 0) {
      QXE_LOG_ERROR("qxe_sig_search", "binary_find_signature_range fail for sig (idx = %u)", i);
      return rc;
    }
    stPos[i] = first;
    enPos[i] = end;
    if (end > first) {
      bFind[i] = 1;
      ++found;
    }
  }
  return 0;
}

int32_t FidIndexSearchEngine::SearchSignatures(const unsigned char* sigs, uint32_t n, uint32_t& found,
                                               uint32_t* bFind, uint32_t* pos) const {
  found = 0;
  if (n == 0) {
    QXE_LOG_ERROR("qxe_sig_search", "no sig to find (sig_num == 0)");
    return 0;
  }
  if (!loaded || weakIndex == nullptr) return -1;
  File table(paths[WEAK_TABLE]);
  if (!table.get()) {
    QXE_LOG_ERROR("qxe_sig_search", "open file %s fail", paths[WEAK_TABLE]);
    return -5;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char* sig = sigs + static_cast<size_t>(i) * 8;
    bFind[i] = 0;
    const SigBlockIndexEntry& block = weakIndex[getSignatureBlockNo(sig)];
    if (block.end == 0) continue;
    uint32_t first = 0, end = 0;
    int32_t rc = bound(table.get(), 8, block.start, block.end, weakChunkSize, sig, false, first);
    if (rc == 0) rc = bound(table.get(), 8, first, block.end, weakChunkSize, sig, true, end);
    if (rc != 0) {
      QXE_LOG_ERROR("qxe_sig_search", "binary_find_signature fail for sig (idx = %u)", i);
      return rc;
    }
    pos[i] = first;
    if (end > first) {
      bFind[i] = 1;
      ++found;
    }
  }
  return 0;
}

int32_t FidIndexSearchEngine::getSearchTableMetaData(int32_t type, SearchTableMetaData& header) const {
  if (!loaded) {
    QXE_LOG_ERROR("qxe_sig_search", "Use search engine before init it");
    return -1;
  }
  const char* path = (type & QF_SEARCH_WEAK) ? paths[WEAK_HEADER] : (type & QF_SEARCH_STRONG) ? paths[STRONG_HEADER] : nullptr;
  if (path == nullptr) {
    QXE_LOG_ERROR("qxe_sig_search", "invalid search_type (%d)", type);
    return -3;
  }
  File meta(path);
  if (!meta.get()) {
    QXE_LOG_ERROR("qxe_sig_search", "open file %s fail", path);
    return -5;
  }
  if (fread(&header, 1, sizeof header, meta.get()) != sizeof header) {
    QXE_LOG_ERROR("qxe_sig_search", "read file (mdata) %s fail", path);
    return -5;
  }
  return 0;
}

int32_t FidIndexSearchEngine::getSearchTableMetaData(const char* directory, int32_t type,
                                                     SearchTableMetaData& header) const {
  if (!configured) {
    QXE_LOG_ERROR("qxe_sig_search", "Init search engine before configuring it");
    return -1;
  }
  char weakHeader[210], strongHeader[210];
  const int32_t rc = gen_search_table_path(directory, nullptr, weakHeader, nullptr, strongHeader);
  if (rc != 0) return rc;
  const char* path = (type & QF_SEARCH_WEAK) ? weakHeader : (type & QF_SEARCH_STRONG) ? strongHeader : nullptr;
  if (path == nullptr) {
    QXE_LOG_ERROR("qxe_sig_search", "invalid search_type (%d)", type);
    return -3;
  }
  File meta(path);
  if (!meta.get()) {
    QXE_LOG_ERROR("qxe_sig_search", "open file %s fail", path);
    return -5;
  }
  if (fread(&header, 1, sizeof header, meta.get()) != sizeof header) {
    QXE_LOG_ERROR("qxe_sig_search", "read file (mdata) %s fail", path);
    return -5;
  }
  return 0;
}
