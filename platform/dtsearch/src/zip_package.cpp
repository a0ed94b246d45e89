// zip_package.cpp - minizip over a memory block.
#include "zip_package.h"

#include <unzip.h>

#include <cstring>

#include "conversion.h"

namespace dtskit {

namespace {
constexpr size_t kReadPiece = 64 * 1024;
// A package with more members than this is no document of ours.
constexpr size_t kMaxMembers = 100000;

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

struct ZipPackage::MemoryFile {
  const uint8_t* data;
  size_t size;
  size_t position = 0;

  static voidpf ZCALLBACK OpenFile(voidpf opaque, const void*, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
    auto* file = static_cast<MemoryFile*>(opaque);
    file->position = 0;
    return file;
  }
  static uLong ZCALLBACK ReadFile(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* file = static_cast<MemoryFile*>(stream);
    const size_t room = file->size - file->position;
    const size_t take = size < room ? size : room;
    memcpy(buffer, file->data + file->position, take);
    file->position += take;
    return static_cast<uLong>(take);
  }
  static uLong ZCALLBACK WriteFile(voidpf, voidpf, const void*, uLong) { return 0; }
  static ZPOS64_T ZCALLBACK TellFile(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->position; }
  static long ZCALLBACK SeekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<MemoryFile*>(stream);
    ZPOS64_T base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
      base = file->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
      base = file->size;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
      return -1;
    if (offset > file->size - base) return -1;
    file->position = static_cast<size_t>(base + offset);
    return 0;
  }
  static int ZCALLBACK CloseFile(voidpf, voidpf) { return 0; }
  static int ZCALLBACK ErrorFile(voidpf, voidpf) { return 0; }
};

ZipPackage::ZipPackage(const uint8_t* data, size_t size) : file_(new MemoryFile{data, size}) {}

ZipPackage::~ZipPackage() {
  if (unzip_ != nullptr) unzClose(static_cast<unzFile>(unzip_));
}

bool ZipPackage::Open() {
  if (unzip_ != nullptr) return true;
  zlib_filefunc64_def functions;
  functions.zopen64_file = MemoryFile::OpenFile;
  functions.zread_file = MemoryFile::ReadFile;
  functions.zwrite_file = MemoryFile::WriteFile;
  functions.ztell64_file = MemoryFile::TellFile;
  functions.zseek64_file = MemoryFile::SeekFile;
  functions.zclose_file = MemoryFile::CloseFile;
  functions.zerror_file = MemoryFile::ErrorFile;
  functions.opaque = file_.get();
  unzFile unzip = unzOpen2_64("memory", &functions);
  if (unzip == nullptr) return false;
  unzip_ = unzip;
  names_.clear();
  positions_.clear();
  index_.clear();
  for (int status = unzGoToFirstFile(unzip); status == UNZ_OK; status = unzGoToNextFile(unzip)) {
    char name[1024];
    unz_file_info64 info;
    unz64_file_pos position;
    if (unzGetCurrentFileInfo64(unzip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzGetFilePos64(unzip, &position) != UNZ_OK)
      break;
    index_.emplace(name, names_.size());
    names_.push_back(name);
    positions_.push_back({position.pos_in_zip_directory, position.num_of_file});
    if (names_.size() > kMaxMembers) return false;
  }
  return !names_.empty();
}

long ZipPackage::IndexOf(const std::string& name) const {
  const auto exact = index_.find(name);
  if (exact != index_.end()) return static_cast<long>(exact->second);
  for (size_t i = 0; i < names_.size(); ++i)
    if (equalNoCase(names_[i], name)) return static_cast<long>(i);
  return -1;
}

std::string ZipPackage::Find(const std::string& name) const {
  const long index = IndexOf(name);
  return index < 0 ? std::string() : names_[static_cast<size_t>(index)];
}

bool ZipPackage::Locate(const std::string& name) {
  const long index = IndexOf(name);
  if (index < 0) return false;
  unz64_file_pos position;
  position.pos_in_zip_directory = positions_[static_cast<size_t>(index)].directoryOffset;
  position.num_of_file = positions_[static_cast<size_t>(index)].number;
  return unzGoToFilePos64(static_cast<unzFile>(unzip_), &position) == UNZ_OK;
}

bool ZipPackage::IsEncrypted(const std::string& name) {
  if (unzip_ == nullptr || !Locate(name)) return false;
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(static_cast<unzFile>(unzip_), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return false;
  return (info.flag & 1) != 0;
}

bool ZipPackage::Read(const std::string& name, Conversion* conversion,
                      const std::function<bool(const char*, size_t)>& piece) {
  if (unzip_ == nullptr || !Locate(name)) {
    conversion->Fail(dtsErDamaged, "a part of the package is missing: " + name);
    return false;
  }
  unzFile unzip = static_cast<unzFile>(unzip_);
  if (IsEncrypted(name)) {
    conversion->Fail(dtsErEncrypted, "a part of the package is encrypted: " + name);
    return false;
  }
  if (!Locate(name) || unzOpenCurrentFile(unzip) != UNZ_OK) {
    conversion->Fail(dtsErDamaged, "a part of the package cannot be opened: " + name);
    return false;
  }
  std::vector<char> buffer(kReadPiece);
  bool ok = true;
  for (;;) {
    const int got = unzReadCurrentFile(unzip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      conversion->Fail(dtsErDamaged, "a part of the package is damaged: " + name);
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!conversion->ChargeExpanded(static_cast<uint64_t>(got))) {
      ok = false;
      break;
    }
    if (!piece(buffer.data(), static_cast<size_t>(got))) break;
  }
  // A CRC mismatch shows only when the whole member was read and closed.
  if (unzCloseCurrentFile(unzip) == UNZ_CRCERROR && ok) {
    conversion->Fail(dtsErDamaged, "a part of the package fails its checksum: " + name);
    ok = false;
  }
  return ok && !conversion->failed();
}

bool ZipPackage::ReadAll(const std::string& name, Conversion* conversion, std::string* out, size_t limit) {
  out->clear();
  bool tooLong = false;
  const bool ok = Read(name, conversion, [&](const char* data, size_t size) {
    if (out->size() + size > limit) {
      tooLong = true;
      return false;
    }
    out->append(data, size);
    return true;
  });
  if (tooLong) conversion->Fail(dtsErTooLarge, "a part of the package is larger than expected: " + name);
  return ok && !tooLong;
}

}  // namespace dtskit
