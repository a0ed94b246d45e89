// signature_set.cpp - pattern files and dropped-in ClamAV databases compiled
// into one libclamav engine, and byte scans against it.
#include "signature_set.h"

#include <clamav.h>
#include <dirent.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "clean_memo.h"
#include "memory_scratch.h"
#include "noksi/nkapi.h"

namespace noksi {

namespace {

// Warnings and errors libclamav gave on this thread. It answers clean when
// something went wrong that it only tells through a message (its per-scan
// folder could not be made, so nothing was matched): such an answer is
// never remembered, and one with an error is a failed scan.
thread_local unsigned tComplaints = 0;
thread_local unsigned tErrors = 0;

void QuietClamav(enum cl_msg severity, const char*, const char*, void*) {
  if (severity >= CL_MSG_WARN) ++tComplaints;
  if (severity >= CL_MSG_ERROR) ++tErrors;
}

// Counted by every scan of every thread: on a cache line of its own, so that
// the counting moves no line another thread reads (the start-once flags).
struct alignas(64) ScanCount {
  std::atomic<uint64_t> value{0};
};
ScanCount gLibclamavScans;

// The fewest bytes libclamav looks at.
constexpr size_t kSmallestScanned = 6;

// Writes the signature texts of `file` into `folder` as <tag>.<ext> files.
bool WriteDatabases(const PatternFile& file, const std::string& folder, const std::string& tag,
                    std::vector<std::string>* written) {
  for (const auto& database : file.databases()) {
    std::string path = folder + "/" + tag + "." + database.first;
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = fwrite(database.second.data(), 1, database.second.size(), out) == database.second.size();
    ok = fclose(out) == 0 && ok;
    written->push_back(path);
    if (!ok) return false;
  }
  return true;
}

// A private folder for the files libclamav loads, removed with its content.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string templ = MemoryScratch::Folder() + "/noksi-sig-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~ScratchFolder() {
    for (const std::string& file : files_) unlink(file.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::vector<std::string>* files() { return &files_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

const char* const kDatabaseExtensions[] = {".cvd", ".cld", ".cud", ".hdb", ".hsb",  ".mdb", ".msb",
                                           ".ndb", ".ldb", ".fp",  ".sfp", ".ign2", ".cdb", ".idb",
                                           ".pdb", ".wdb", ".ftm", ".yar", ".yara"};

bool HasDatabaseExtension(const std::string& name) {
  for (const char* ext : kDatabaseExtensions) {
    size_t n = strlen(ext);
    if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0) return true;
  }
  return false;
}

cl_engine* NewEngine() {
  cl_engine* engine = cl_engine_new();
  if (engine == nullptr) return nullptr;
  // Archive limits are the engine's own (libarchive walks archives); let
  // libclamav look at every byte it is given.
  cl_engine_set_num(engine, CL_ENGINE_MAX_FILESIZE, 0x7FFFFFFFLL);
  cl_engine_set_num(engine, CL_ENGINE_MAX_SCANSIZE, 0x7FFFFFFFLL);
  // No clean-file cache of libclamav's own: it digests every content after
  // its per-scan set-up. The engine's memo of clean small contents
  // (clean_memo.h) answers repeats before that set-up.
  cl_engine_set_num(engine, CL_ENGINE_DISABLE_CACHE, 1);
  // libclamav makes and removes a folder of its own for every scan, even of
  // bytes in memory: on a memory filesystem that costs no disk work.
  const std::string& scratch = MemoryScratch::Path();
  if (!scratch.empty() && cl_engine_set_str(engine, CL_ENGINE_TMPDIR, scratch.c_str()) != CL_SUCCESS) {
    cl_engine_free(engine);
    return nullptr;
  }
  return engine;
}

}  // namespace

bool InitClamav() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    cl_set_clcb_msg(QuietClamav);
    ok = cl_init(CL_INIT_DEFAULT) == CL_SUCCESS;
  });
  return ok;
}

SignatureSet::~SignatureSet() {
  if (engine_ != nullptr) cl_engine_free(engine_);
}

int SignatureSet::Check(const PatternFile& file) {
  if (!InitClamav()) return NK_ERR_SCAN;
  ScratchFolder scratch;
  if (scratch.path().empty()) return NK_ERR_IO;
  if (!WriteDatabases(file, scratch.path(), "check", scratch.files())) return NK_ERR_IO;
  cl_engine* engine = NewEngine();
  if (engine == nullptr) return NK_ERR_NO_MEMORY;
  int status = NK_OK;
  for (const std::string& path : *scratch.files()) {
    unsigned int signatures = 0;
    if (cl_load(path.c_str(), engine, &signatures, CL_DB_STDOPT) != CL_SUCCESS) status = NK_ERR_PATTERN_CORRUPT;
  }
  cl_engine_free(engine);
  return status;
}

bool SignatureSet::CheckDatabase(const std::string& path) {
  if (!InitClamav()) return false;
  cl_engine* engine = NewEngine();
  if (engine == nullptr) return false;
  unsigned int signatures = 0;
  bool ok = cl_load(path.c_str(), engine, &signatures, CL_DB_STDOPT) == CL_SUCCESS;
  cl_engine_free(engine);
  return ok;
}

std::vector<std::string> SignatureSet::ListDatabases(const std::string& folder) {
  std::vector<std::string> paths;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return paths;
  while (dirent* entry = readdir(dir)) {
    if (HasDatabaseExtension(entry->d_name)) paths.push_back(folder + "/" + entry->d_name);
  }
  closedir(dir);
  return paths;
}

std::shared_ptr<SignatureSet> SignatureSet::With(const std::shared_ptr<const SignatureSet>& base,
                                                 std::shared_ptr<const PatternFile> file, const std::string& folder) {
  auto set = std::make_shared<SignatureSet>();
  if (base) {
    set->files_ = base->files_;
    set->databases_ = base->databases_;
  }
  PatternKind kind = file->kind();
  set->files_[static_cast<int>(kind)] = std::move(file);
  if (kind == PatternKind::kMain) {
    // A database libclamav refuses is left out rather than failing the pattern.
    set->databases_.clear();
    for (const std::string& path : ListDatabases(folder)) {
      if (CheckDatabase(path)) set->databases_.push_back(path);
    }
  }
  for (const auto& loaded : set->files_) {
    if (!loaded) continue;
    for (const DetectionInfo& info : loaded->infos()) set->infos_[info.name] = info;
  }
  return set;
}

uint64_t SignatureSet::LibclamavScans() { return gLibclamavScans.value.load(std::memory_order_relaxed); }

uint64_t SignatureSet::NextGeneration() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

int SignatureSet::Compile() const {
  std::call_once(compiled_, [this] {
    compileStatus_ = NK_ERR_SCAN;
    if (!InitClamav()) return;
    ScratchFolder scratch;
    if (scratch.path().empty()) return;
    cl_engine* engine = NewEngine();
    if (engine == nullptr) return;
    bool ok = true;
    for (int kind = 0; kind < kPatternKinds && ok; ++kind) {
      if (files_[kind]) ok = WriteDatabases(*files_[kind], scratch.path(), "k" + std::to_string(kind), scratch.files());
    }
    std::vector<std::string> paths = *scratch.files();
    paths.insert(paths.end(), databases_.begin(), databases_.end());
    for (const std::string& path : paths) {
      if (!ok) break;
      unsigned int signatures = 0;
      ok = cl_load(path.c_str(), engine, &signatures, CL_DB_STDOPT) == CL_SUCCESS;
      databaseSignatures_ += signatures;
    }
    if (ok && cl_engine_compile(engine) == CL_SUCCESS) {
      int error = CL_SUCCESS;
      long long limit = cl_engine_get_num(engine, CL_ENGINE_MAX_SCANTIME, &error);
      maxScanMillis_ = error == CL_SUCCESS && limit > 0 ? static_cast<uint64_t>(limit) : 0;
      engine_ = engine;
      compileStatus_ = NK_OK;
    } else {
      cl_engine_free(engine);
    }
  });
  return compileStatus_;
}

ScanVerdict SignatureSet::Scan(const uint8_t* data, size_t size, bool heuristics) const {
  ScanVerdict verdict;
  int status = Compile();
  if (status != NK_OK) {
    verdict.status = status;
    return verdict;
  }
  // libclamav answers clean for five bytes or fewer without matching
  // anything (not even a hash signature of that size); asking it would only
  // cost its per-scan set-up, a temporary folder made and removed.
  // Archives of many tiny members would pay it once per member.
  if (size <= kSmallestScanned - 1) return verdict;
  // The same bytes found clean before by this set with these options get
  // that answer again without libclamav's set-up.
  CleanMemo* memo = CleanMemo::Shared();
  const unsigned memoOptions = heuristics ? 1u : 0u;
  // Larger contents are never kept: not hashed either.
  if (memo != nullptr && size > CleanMemo::kMaxBytes) memo = nullptr;
  const uint64_t memoKey = memo != nullptr ? memo->KeyOf(generation_, memoOptions, data, size) : 0;
  if (memo != nullptr && memo->Find(memoKey, generation_, memoOptions, data, size)) return verdict;
  cl_scan_options options;
  memset(&options, 0, sizeof(options));
  // HTML is matched as the bytes it holds: libclamav's HTML parsing scans
  // only a normalised (lower-cased) copy and skips the raw text, so a test
  // pattern written into an HTML body would never be seen.
  options.parse = CL_SCAN_PARSE_OLE2 | CL_SCAN_PARSE_PDF | CL_SCAN_PARSE_PE | CL_SCAN_PARSE_ELF | CL_SCAN_PARSE_SWF |
                  CL_SCAN_PARSE_XMLDOCS | CL_SCAN_PARSE_HWP3 | CL_SCAN_PARSE_ONENOTE;
  if (heuristics) {
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    options.heuristic = CL_SCAN_HEURISTIC_MACROS;
  }
  static const uint8_t kEmpty[1] = {0};
  cl_fmap_t* map = cl_fmap_open_memory(size == 0 ? kEmpty : data, size);
  if (map == nullptr) {
    verdict.status = NK_ERR_NO_MEMORY;
    return verdict;
  }
  const char* name = nullptr;
  unsigned long scanned = 0;
  gLibclamavScans.value.fetch_add(1, std::memory_order_relaxed);
  const unsigned complaints = tComplaints;
  const unsigned errors = tErrors;
  const auto started = std::chrono::steady_clock::now();
  cl_error_t result = cl_scanmap_callback(map, nullptr, &name, &scanned, engine_, &options, nullptr);
  cl_fmap_close(map);
  if (result == CL_CLEAN && tErrors != errors) {
    verdict.status = NK_ERR_SCAN;
    return verdict;
  }
  if (result == CL_CLEAN && memo != nullptr && tComplaints == complaints) {
    // libclamav may answer clean when its time limit cut the scan short: an
    // answer that took half the limit is not kept. Its other limits (files,
    // depth) depend on the bytes alone and give the same answer again.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (maxScanMillis_ == 0 || static_cast<uint64_t>(took.count()) * 2 < maxScanMillis_) {
      memo->Keep(memoKey, generation_, memoOptions, data, size);
    }
  }
  if (result == CL_VIRUS) {
    verdict.status = 1;
    verdict.name = name != nullptr ? name : "Unknown";
    // libclamav marks names of databases without its own signature; the
    // pattern's name is the detection's name.
    static const std::string kUnofficial = ".UNOFFICIAL";
    if (verdict.name.size() > kUnofficial.size() &&
        verdict.name.compare(verdict.name.size() - kUnofficial.size(), kUnofficial.size(), kUnofficial) == 0) {
      verdict.name.erase(verdict.name.size() - kUnofficial.size());
    }
    // libclamav's macro heuristic speaks for the engine's own heuristic.
    if (verdict.name.find("OLE2.ContainsMacros") != std::string::npos) verdict.name = kHeurMacroName;
  } else if (result != CL_CLEAN) {
    verdict.status = NK_ERR_SCAN;
  }
  return verdict;
}

ScanVerdict SignatureSet::Scan(const Blob& blob, bool heuristics, size_t window) const {
  if (!blob.IsFile()) return Scan(blob.data(), static_cast<size_t>(blob.size()), heuristics);
  window = std::max(window, 2 * kWindowOverlap);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(window, blob.size())));
  ScanVerdict verdict;
  for (uint64_t at = 0;;) {
    long long got = blob.Read(at, buffer.data(), buffer.size());
    if (got < 0) {
      verdict.status = NK_ERR_IO;
      return verdict;
    }
    verdict = Scan(buffer.data(), static_cast<size_t>(got), heuristics);
    if (verdict.status != 0 || at + static_cast<uint64_t>(got) >= blob.size() || got == 0) return verdict;
    at += static_cast<uint64_t>(got) - kWindowOverlap;
  }
}

DetectionInfo SignatureSet::Info(const std::string& name) const {
  auto found = infos_.find(name);
  return found != infos_.end() ? found->second : DetectionInfo::Derive(name);
}

size_t SignatureSet::SignatureCount() const {
  Compile();
  return databaseSignatures_;
}

}  // namespace noksi
