// zip_package.h - the members of a ZIP file held in memory, read through
// minizip's unzip with memory callbacks.
//
// Office Open XML, OpenDocument and XPS documents are ZIP packages. Members
// are read in pieces, and every decompressed byte is charged to the
// conversion's budget, so a member that expands a thousandfold stops the
// conversion instead of the process.
#ifndef DTSEARCH_ZIP_PACKAGE_H
#define DTSEARCH_ZIP_PACKAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace dtskit {

class Conversion;

class ZipPackage {
 public:
  ZipPackage(const uint8_t* data, size_t size);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // False when the bytes are not a ZIP file minizip can read.
  bool Open();
  // Member names in the order of the central directory.
  const std::vector<std::string>& names() const { return names_; }
  // The member's name as stored, found without regard to ASCII case; "" when absent.
  std::string Find(const std::string& name) const;
  bool Has(const std::string& name) const { return !Find(name).empty(); }
  // True when the member is encrypted with the ZIP password scheme.
  bool IsEncrypted(const std::string& name);

  // Streams a member's decompressed bytes to `piece` (which returns false to
  // stop early). False when the member is absent, damaged or over the budget
  // (a failure is then recorded on the conversion).
  bool Read(const std::string& name, Conversion* conversion, const std::function<bool(const char*, size_t)>& piece);
  // The whole member into `out`, at most `limit` bytes (more is damage).
  bool ReadAll(const std::string& name, Conversion* conversion, std::string* out, size_t limit);

 private:
  struct MemoryFile;
  // minizip's place of a member in the central directory (unz64_file_pos).
  struct Position {
    uint64_t directoryOffset;
    uint64_t number;
  };
  // The index of the member in names_, or -1.
  long IndexOf(const std::string& name) const;
  bool Locate(const std::string& name);

  std::unique_ptr<MemoryFile> file_;
  void* unzip_ = nullptr;  // unzFile
  std::vector<std::string> names_;
  // Members are located by their recorded place: a search by name walks the
  // central directory, which for a package of many parts costs more than
  // reading them.
  std::vector<Position> positions_;
  std::unordered_map<std::string, size_t> index_;  // first member of each exact name
};

}  // namespace dtskit

#endif  // DTSEARCH_ZIP_PACKAGE_H
