// signature_set.h - the signatures an engine handle scans with: up to one
// file of each of the four patterns plus the ClamAV databases an
// administrator put into the pattern folder, compiled into one libclamav
// engine.
//
// A set is immutable once made and shared (shared_ptr) by every handle that
// reads its patterns from another handle. Each pattern file is checked by
// loading it into a scratch libclamav engine when it is read (a file that
// libclamav refuses is corrupt); the set itself is compiled once, on its
// first scan, so that a handle reading four patterns in a row compiles once.
// Scans on one set may run on any number of threads at once. Small
// contents a set found clean are remembered for the process (clean_memo.h)
// under the set's generation, a number no later set takes again.
#ifndef NOKSI_SIGNATURE_SET_H
#define NOKSI_SIGNATURE_SET_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "blob.h"
#include "pattern_file.h"

struct cl_engine;

namespace noksi {

struct ScanVerdict {
  int status = 0;    // 0 clean, 1 detection, negative error
  std::string name;  // detection name
};

class SignatureSet {
 public:
  SignatureSet() = default;
  ~SignatureSet();
  SignatureSet(const SignatureSet&) = delete;
  SignatureSet& operator=(const SignatureSet&) = delete;

  // Checks a freshly read pattern file with libclamav. 0 or NK_ERR_PATTERN_CORRUPT.
  static int Check(const PatternFile& file);
  // Checks one administrator database file. True when libclamav loads it.
  static bool CheckDatabase(const std::string& path);
  // The ClamAV database files of `folder` (by extension).
  static std::vector<std::string> ListDatabases(const std::string& folder);

  // A new set: `base` (may be null) with `file` put in place of its kind;
  // for the main pattern the administrator databases of `folder` are taken
  // anew.
  static std::shared_ptr<SignatureSet> With(const std::shared_ptr<const SignatureSet>& base,
                                            std::shared_ptr<const PatternFile> file, const std::string& folder);

  // Compiles the set on first use: 0 or NK_ERR_SCAN.
  int Ready() const { return Compile(); }
  // Scans bytes; `heuristics` adds libclamav's macro heuristic for OLE2.
  ScanVerdict Scan(const uint8_t* data, size_t size, bool heuristics) const;
  // Scans a blob. A file is read in windows of at most `window` bytes that
  // overlap by kWindowOverlap, so a large file costs one window of memory:
  // a file that fits one window is scanned whole, as bytes are; in a larger
  // one every body signature up to the overlap in length is found.
  ScanVerdict Scan(const Blob& blob, bool heuristics, size_t window) const;
  static constexpr size_t kWindowOverlap = 1 << 20;

  const PatternFile* File(PatternKind kind) const { return files_[static_cast<int>(kind)].get(); }
  // Description of a detection name (derived when no "@info" line names it).
  DetectionInfo Info(const std::string& name) const;
  size_t SignatureCount() const;
  uint64_t generation() const { return generation_; }
  // Scans handed to libclamav by this process so far.
  static uint64_t LibclamavScans();

 private:
  int Compile() const;
  static uint64_t NextGeneration();

  std::array<std::shared_ptr<const PatternFile>, kPatternKinds> files_;
  std::vector<std::string> databases_;
  std::map<std::string, DetectionInfo> infos_;
  mutable std::once_flag compiled_;
  mutable cl_engine* engine_ = nullptr;  // set once by Compile
  mutable int compileStatus_ = 0;
  mutable unsigned int databaseSignatures_ = 0;
  mutable uint64_t maxScanMillis_ = 0;  // libclamav's time limit per scan, 0 none
  const uint64_t generation_ = NextGeneration();
};

// Process-wide libclamav start (cl_init), done once.
bool InitClamav();

}  // namespace noksi

#endif  // NOKSI_SIGNATURE_SET_H
