// The search tables of a fingerprint repository (see qf_search_system.h).
//
// Loading reads the two block indexes and checks them against the tables:
// every non-empty entry must lie inside the table and the entries must add
// up to its size, so that no later read can leave the table. A search
// narrows each signature to its block, then finds its range by binary
// search: single probes of the file while the range is larger than the
// chunk, one read of the rest. The strong search groups neighbouring
// signatures into batches whose blocks span less than a chunk, so that one
// read of the table serves the whole batch.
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

// True when the search table opened; otherwise logs which file could not be read.
bool tableOpened(const File& table, const char* path) {
  if (table.get()) return true;
  QXE_LOG_ERROR("qxe_sig_search", "open file %s fail", path);
  return false;
}

// Reads a search table's header file whole.
int32_t readMetaData(const char* path, SearchTableMetaData& header) {
  File meta(path);
  if (!tableOpened(meta, path)) return -5;
  if (fread(&header, 1, sizeof header, meta.get()) != sizeof header) {
    QXE_LOG_ERROR("qxe_sig_search", "read file (mdata) %s fail", path);
    return -5;
  }
  return 0;
}

// The checks every batch search starts with. True when the search ends here,
// with its answer in rc: nothing to find (0) or no index loaded (-1).
bool searchEndsEarly(uint32_t n, bool loaded, const void* index, int32_t& rc) {
  rc = 0;
  if (n == 0) {
    QXE_LOG_ERROR("qxe_sig_search", "no sig to find (sig_num == 0)");
    return true;
  }
  if (!loaded || index == nullptr) {
    rc = -1;
    return true;
  }
  return false;
}

// The entries of a strong (16-byte) or weak (8-byte) table, from its size.
int32_t countEntries(FILE* file, uint32_t entrySize, uint32_t& count) {
  return entrySize == 16 ? chk_search_table_ele_num(file, count) : chk_sig_num_in_weak_search_table(file, &count);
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

// Double binary search of one batch of sorted signatures over the strong
// table: the middle signature is found in the file and splits the element
// range for the signatures on either side, until a range holds at most a
// chunk of elements; that range is read once and its signatures are found
// in memory. Each signature is looked for only within its own block, so the
// answer is the one a search of that signature alone gives.
struct StrongBatchSearch {
  struct Entry {
    uint32_t first, last, low, high;  // signatures inclusive, elements [low, high)
  };

  FILE* file;
  const SigBlockIndexEntry* index;
  uint32_t chunk;
  const unsigned char* sigs;
  uint32_t* bFind;
  uint32_t* stPos;
  uint32_t* enPos;
  std::vector<char> searchable;
  uint32_t found = 0;

  const unsigned char* sig(uint32_t i) const { return sigs + static_cast<size_t>(i) * 8; }
  uint32_t blockOf(uint32_t i) const { return getSignatureBlockNo(sig(i)); }

  // The part of [low, high) inside signature i's block; the whole block
  // when they do not meet (only with a damaged index).
  void clampToBlock(uint32_t i, uint32_t low, uint32_t high, uint32_t& from, uint32_t& to) const {
    const SigBlockIndexEntry& block = index[blockOf(i)];
    from = std::max(low, block.start);
    to = std::min(high, block.end);
    if (from > to) {
      from = block.start;
      to = block.end;
    }
  }

  void record(uint32_t i, uint32_t first, uint32_t end) {
    stPos[i] = first;
    enPos[i] = end;
    if (end > first) {
      bFind[i] = 1;
      ++found;
    }
  }

  int32_t findInFile(uint32_t i, uint32_t low, uint32_t high, uint32_t& first, uint32_t& end) const {
    uint32_t from = 0, to = 0;
    clampToBlock(i, low, high, from, to);
    int32_t rc = bound(file, 16, from, to, chunk, sig(i), false, first);
    if (rc == 0) rc = bound(file, 16, first, to, chunk, sig(i), true, end);
    if (rc != 0) QXE_LOG_ERROR("qxe_sig_search", "binary_find_signature_range fail for sig (idx = %u)", i);
    return rc;
  }

  // Finds signatures first..last in the elements [low, high), read at once.
  int32_t finishInMemory(const Entry& e) {
    std::vector<unsigned char> elements;
    try {
      elements.resize(static_cast<size_t>(e.high - e.low) * 16);
    } catch (const std::bad_alloc&) {
      QXE_LOG_ERROR("qxe_sig_search", "no mem for element");
      return -4;
    }
    if (!elements.empty() && readAt(file, static_cast<uint64_t>(e.low) * 16, elements.data(), elements.size()) != 0) {
      QXE_LOG_ERROR("qxe_sig_search", "load element from strong search table file fail");
      return -5;
    }
    auto boundIn = [&](uint32_t from, uint32_t to, const unsigned char* s, bool strict) {
      while (from < to) {
        const uint32_t mid = from + (to - from) / 2;
        const int c = CompareSignature(&elements[static_cast<size_t>(mid - e.low) * 16], s);
        if (strict ? c <= 0 : c < 0)
          from = mid + 1;
        else
          to = mid;
      }
      return from;
    };
    for (uint32_t i = e.first; i <= e.last; ++i) {
      if (!searchable[i]) continue;
      uint32_t from = 0, to = 0;
      clampToBlock(i, e.low, e.high, from, to);
      uint32_t first = 0, end = 0;
      if (from < e.low || to > e.high) {
        if (findInFile(i, from, to, first, end) != 0) return -5;
      } else {
        first = boundIn(from, to, sig(i), false);
        end = boundIn(first, to, sig(i), true);
      }
      record(i, first, end);
    }
    return 0;
  }

  int32_t run(uint32_t first, uint32_t last, uint32_t low, uint32_t high) {
    std::vector<Entry> stack;
    stack.push_back(Entry{first, last, low, high});
    while (!stack.empty()) {
      Entry e = stack.back();
      stack.pop_back();
      if (e.high - e.low <= chunk) {
        const int32_t rc = finishInMemory(e);
        if (rc != 0) return rc;
        continue;
      }
      const uint32_t mid = e.first + (e.last - e.first) / 2;
      if (!searchable[mid]) {
        uint32_t after = mid + 1;
        while (after <= e.last && !searchable[after]) ++after;
        uint32_t before = mid;
        while (before > e.first && !searchable[before - 1]) --before;
        if (after <= e.last) stack.push_back(Entry{after, e.last, e.low, e.high});
        if (before > e.first) stack.push_back(Entry{e.first, before - 1, e.low, e.high});
        continue;
      }
      uint32_t hitFirst = 0, hitEnd = 0;
      const int32_t rc = findInFile(mid, e.low, e.high, hitFirst, hitEnd);
      if (rc != 0) return rc;
      record(mid, hitFirst, hitEnd);
      // A side whose element range comes out empty needs no table access:
      // its signatures are absent and their place is the range's end.
      if (mid < e.last) {
        const uint32_t low = std::min(e.high, std::max(e.low, hitEnd));
        if (low == e.high) {
          QXE_LOG_INFO("qxe_sig_search", "dbinary_find_signature_range end right half after sig (idx = %u)", mid);
          LogMsg(3, "l = %u  r = %u", e.low, e.high);
        }
        stack.push_back(Entry{mid + 1, e.last, low, e.high});
      }
      if (mid > e.first) {
        const uint32_t high = std::min(e.high, std::max(e.low, hitFirst));
        if (high == e.low) {
          QXE_LOG_INFO("qxe_sig_search", "dbinary_find_signature_range end left half after sig (idx = %u)", mid);
          LogMsg(3, "l = %u  r = %u", e.low, e.high);
        }
        stack.push_back(Entry{e.first, mid - 1, e.low, high});
      }
    }
    return 0;
  }
};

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
  for (int i = 0; i < 4; ++i)
    snprintf(fileNames[i], sizeof fileNames[i], "%s%s", config.search_table_fname, suffixes[i]);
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
    if (!tableOpened(table, tablePath)) return -5;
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
    if (index[b].start > index[b].end || index[b].end > count)
      inside = false;
    else
      sum += index[b].end - index[b].start;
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
  if (!tableOpened(table, paths[STRONG_TABLE])) return -5;
  if (readAt(table.get(), static_cast<uint64_t>(first) * 16, out, static_cast<size_t>(count) * 16) != 0) {
    QXE_LOG_ERROR("qxe_sig_search", "read strong search table file fail");
    return -5;
  }
  return 0;
}

int32_t FidIndexSearchEngine::SearchSignatures(const unsigned char* sigs, uint32_t n, uint32_t& found, uint32_t* bFind,
                                               uint32_t* stPos, uint32_t* enPos) const {
  found = 0;
  int32_t early = 0;
  if (searchEndsEarly(n, loaded, strongIndex, early)) return early;
  File table(paths[STRONG_TABLE]);
  if (!tableOpened(table, paths[STRONG_TABLE])) return -5;
  StrongBatchSearch search{table.get(), strongIndex, strongChunkSize, sigs, bFind, stPos, enPos, {}, 0};
  try {
    search.searchable.assign(n, 0);
  } catch (const std::bad_alloc&) {
    QXE_LOG_ERROR("qxe_sig_search", "no mem for sig_stack");
    return -4;
  }
  for (uint32_t i = 0; i < n; ++i) {
    bFind[i] = 0;
    stPos[i] = enPos[i] = 0;
    search.searchable[i] = strongIndex[search.blockOf(i)].end != 0;  // empty block: absent, no table access
  }
  uint32_t next = 0;
  while (next < n) {
    if (!search.searchable[next]) {
      ++next;
      continue;
    }
    // A batch: the first signature's block, then neighbouring blocks while
    // their span stays below the chunk, so one read serves all of them.
    const uint32_t first = next;
    uint32_t last = first;
    const uint32_t low = strongIndex[search.blockOf(first)].start;
    uint32_t high = strongIndex[search.blockOf(first)].end;
    for (next = first + 1; next < n; ++next) {
      if (!search.searchable[next]) continue;
      const uint32_t block = search.blockOf(next);
      const SigBlockIndexEntry& entry = strongIndex[block];
      if (block != search.blockOf(last)) {
        // Blocks out of table order (a damaged index) never join a batch.
        if (entry.start < high || entry.end - low >= strongChunkSize) break;
        high = entry.end;
      }
      last = next;
    }
    const int32_t rc = search.run(first, last, low, high);
    if (rc != 0) {
      QXE_LOG_ERROR("qxe_sig_search", "dbinary_find_signature_range fail on sig (%u -- %u)", first, last);
      return rc;
    }
  }
  found = search.found;
  return 0;
}

int32_t FidIndexSearchEngine::SearchSignaturesEach(const unsigned char* sigs, uint32_t n, uint32_t& found,
                                                   uint32_t* bFind, uint32_t* stPos, uint32_t* enPos) const {
  found = 0;
  int32_t early = 0;
  if (searchEndsEarly(n, loaded, strongIndex, early)) return early;
  File table(paths[STRONG_TABLE]);
  if (!tableOpened(table, paths[STRONG_TABLE])) return -5;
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

int32_t FidIndexSearchEngine::SearchSignatures(const unsigned char* sigs, uint32_t n, uint32_t& found, uint32_t* bFind,
                                               uint32_t* pos) const {
  found = 0;
  int32_t early = 0;
  if (searchEndsEarly(n, loaded, weakIndex, early)) return early;
  File table(paths[WEAK_TABLE]);
  if (!tableOpened(table, paths[WEAK_TABLE])) return -5;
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
  const char* path = (type & QF_SEARCH_WEAK)     ? paths[WEAK_HEADER]
                     : (type & QF_SEARCH_STRONG) ? paths[STRONG_HEADER]
                                                 : nullptr;
  if (path == nullptr) {
    QXE_LOG_ERROR("qxe_sig_search", "invalid search_type (%d)", type);
    return -3;
  }
  return readMetaData(path, header);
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
  return readMetaData(path, header);
}
