// addFile2Zip - one local file into a zip archive through minizip's writer
// (zlib deflate underneath), optionally with the traditional PKWARE password
// encryption.
//
// The encryption header of that scheme carries a byte of the entry's CRC-32
// to check the password, so with a password the whole file is read once for
// its CRC before the entry is opened. minizip's own encryption is unusable in
// the Debian build (see KvZipTraditionalCipher.h), so the data is deflated
// here (zlib, raw deflate as the zip format stores it, with the parameters
// minizip would use) and written as a raw entry, encrypted and flagged so
// with a password. Without one the CRC is taken while copying, by folding
// (KvZipCrc32) rather than zlib's table loop minizip runs, and the entry is
// opened when deflate gives its first bytes, which is when deflate has typed
// the data: minizip's deflating writer marks an entry of text in the central
// directory. zlib's deflate output does not depend on how its input is cut,
// so a plain entry's bytes are those minizip's own deflating writer stores.
// The file is opened before the archive is touched, so a file that cannot be
// read leaves no entry behind.
// Every failure after that is returned as its own code: a caller must know
// that a file did not get into the archive before it removes the original.
#include "addFile2Zip.h"

#include "KvZipCrc32.h"
#include "KvZipTraditionalCipher.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

const size_t kWorkBufferSize = 16384;
const size_t kArchivePathLimit = 255;

// Closes a FILE* on every path.
struct FileCloser {
  void operator()(FILE* file) const {
    if (file != nullptr) fclose(file);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The archive name: at most 255 bytes, ".zip" added when there is no '.'.
std::string ArchiveName(const char* archivePath) {
  std::string name(archivePath, strnlen(archivePath, kArchivePathLimit));
  if (name.find('.') == std::string::npos) name += ".zip";
  return name;
}

// The last path component of a name; empty, "." and ".." become "file".
std::string EntryName(const char* name) {
  std::string entry(name);
  size_t separator = entry.find_last_of("/\\");
  if (separator != std::string::npos) entry.erase(0, separator + 1);
  if (entry.empty() || entry == "." || entry == "..") entry = "file";
  return entry;
}

// The entry's date and time: the file's modification time in local time.
void SetEntryTime(const char* filePath, zip_fileinfo* info) {
  struct stat status;
  if (stat(filePath, &status) != 0) return;
  struct tm local;
  if (localtime_r(&status.st_mtime, &local) == nullptr) return;
  info->tmz_date.tm_sec = local.tm_sec;
  info->tmz_date.tm_min = local.tm_min;
  info->tmz_date.tm_hour = local.tm_hour;
  info->tmz_date.tm_mday = local.tm_mday;
  info->tmz_date.tm_mon = local.tm_mon;
  info->tmz_date.tm_year = local.tm_year;
}

// CRC-32 of the rest of the file, read through the work buffer; the file is
// rewound after. False on a read error.
bool FileCrc(FILE* file, unsigned char* buffer, uLong* crc) {
  uint32_t value = 0;
  size_t got;
  while ((got = fread(buffer, 1, kWorkBufferSize, file)) > 0) value = KvZipCrc32::Update(value, buffer, got);
  if (ferror(file)) return false;
  rewind(file);
  *crc = value;
  return true;
}

// Ends a deflate stream on every path.
struct DeflateGuard {
  explicit DeflateGuard(z_stream* stream) : stream_(stream) {}
  ~DeflateGuard() { deflateEnd(stream_); }
  z_stream* stream_;
};

// The raw entry the deflated bytes go to, opened on demand, encrypting what
// it writes when it has a cipher.
class RawEntry {
 public:
  RawEntry(zipFile archive, const std::string& name, const char* filePath, const zip_fileinfo& info,
           KvZipTraditionalCipher* cipher)
      : archive_(archive), name_(name), filePath_(filePath), info_(info), cipher_(cipher) {}

  // Opens the entry; text marks it in the central directory as holding text.
  // A KvZipResult.
  int Open(bool text) {
    info_.internal_fa = text ? Z_TEXT : 0;
    // General purpose flag bit 0 marks an encrypted entry.
    const uLong flags = cipher_ != nullptr ? 1 : 0;
    if (zipOpenNewFileInZip4(archive_, name_.c_str(), &info_, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                             flags) != ZIP_OK) {
      printf("error in opening %s in zipfile\n", filePath_);
      return kZipEntryOpenFailed;
    }
    open_ = true;
    return kZipOk;
  }
  bool IsOpen() const { return open_; }
  bool IsPlain() const { return cipher_ == nullptr; }

  // Writes the 12-byte encryption header (encrypted by the cipher already)
  // for the plain data's CRC; a KvZipResult.
  int WriteEncryptionHeader(uLong crc) {
    unsigned char header[KvZipTraditionalCipher::kHeaderSize];
    cipher_->MakeHeader(static_cast<uint32_t>(crc), header);
    return WriteBytes(header, sizeof header);
  }

  // Writes length deflated bytes (encrypted first with a cipher); a
  // KvZipResult.
  int Write(unsigned char* data, size_t length) {
    if (cipher_ != nullptr) cipher_->Encrypt(data, length);
    return WriteBytes(data, length);
  }

  // Closes the open entry with the size and CRC of its plain data; false
  // when that fails.
  bool Close(uLong plainSize, uLong crc) { return zipCloseFileInZipRaw(archive_, plainSize, crc) == ZIP_OK; }

 private:
  int WriteBytes(const unsigned char* data, size_t length) {
    if (zipWriteInFileInZip(archive_, data, static_cast<unsigned>(length)) < 0) {
      printf("error in writing %s in the zipfile\n", filePath_);
      return kZipWriteFailed;
    }
    return kZipOk;
  }

  zipFile archive_;
  const std::string name_;
  const char* filePath_;  // for the messages
  zip_fileinfo info_;
  KvZipTraditionalCipher* cipher_;  // null: a plain entry
  bool open_ = false;
};

// Deflates the file into entry, opening it when deflate gives its first bytes
// (deflate has typed the data then). *plainSize and, for a plain entry, *crc
// get the size and CRC-32 of the bytes deflated. A KvZipResult.
//
// After a failure the entries are left as they were when minizip did the
// deflating: an encrypted entry ends where the copy stopped (size 0); a plain
// one gets the size and CRC of what was deflated and, after a failed read,
// its stream finished, as minizip's entry close finishes it.
int CopyFileDeflated(FILE* file, RawEntry* entry, unsigned char* buffer, const char* filePath, uLong* plainSize,
                     uLong* crc) {
  const bool plain = entry->IsPlain();
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    printf("error in writing %s in the zipfile\n", filePath);
    return kZipWriteFailed;
  }
  DeflateGuard guard(&stream);
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[kWorkBufferSize]);
  if (!out) return kZipNoMemory;
  int result = kZipOk;
  uint32_t value = 0;
  auto done = [&](int code) {
    if (plain) {
      *plainSize = stream.total_in;
      *crc = value;
    } else if (code == kZipOk) {
      *plainSize = stream.total_in;
    }
    return code;
  };
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    size_t got = fread(buffer, 1, kWorkBufferSize, file);
    if (got < kWorkBufferSize && !feof(file)) {
      printf("error in reading %s\n", filePath);
      if (!plain) return done(kZipFileReadFailed);
      result = kZipFileReadFailed;
      got = 0;
    }
    if (plain) value = KvZipCrc32::Update(value, buffer, got);
    flush = got < kWorkBufferSize ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = buffer;
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = out.get();
      stream.avail_out = static_cast<uInt>(kWorkBufferSize);
      if (deflate(&stream, flush) == Z_STREAM_ERROR) {
        printf("error in writing %s in the zipfile\n", filePath);
        return done(kZipWriteFailed);
      }
      const size_t produced = kWorkBufferSize - stream.avail_out;
      if (produced == 0) continue;
      if (!entry->IsOpen()) {
        int opened = entry->Open(stream.data_type == Z_TEXT);
        if (opened != kZipOk) return opened;
      }
      int written = entry->Write(out.get(), produced);
      if (written != kZipOk) return done(written);
    } while (stream.avail_out == 0);
  }
  // A finished stream has given bytes; should it not, the entry is still made.
  if (!entry->IsOpen()) {
    int opened = entry->Open(stream.data_type == Z_TEXT);
    if (opened != kZipOk) return opened;
  }
  return done(result);
}

}  // namespace

int addFile2Zip(const char* archivePath, const char* filePath, const char* password, const char* nameInArchive,
                int create) {
  if (archivePath == nullptr || filePath == nullptr) return kZipArchiveOpenFailed;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kWorkBufferSize]);
  if (!buffer) {
    printf("Error allocating memory\n");
    return kZipNoMemory;
  }
  const std::string archiveName = ArchiveName(archivePath);

  FilePtr file(fopen(filePath, "rb"));
  if (!file) {
    printf("error in opening %s for reading\n", filePath);
    return kZipFileOpenFailed;
  }
  uLong crc = 0;
  if (password != nullptr && !FileCrc(file.get(), buffer.get(), &crc)) {
    printf("error in reading %s\n", filePath);
    return kZipFileReadFailed;
  }

  zipFile archive = zipOpen(archiveName.c_str(), create ? APPEND_STATUS_CREATE : APPEND_STATUS_ADDINZIP);
  if (archive == nullptr) {
    printf("error opening %s\n", archiveName.c_str());
    return kZipArchiveOpenFailed;
  }

  zip_fileinfo info;
  memset(&info, 0, sizeof info);
  SetEntryTime(filePath, &info);
  const std::string entryName = EntryName(nameInArchive != nullptr ? nameInArchive : filePath);
  // With a password the entry is opened at once (its encryption header goes
  // first); a plain entry when deflate gives its first bytes.
  std::optional<KvZipTraditionalCipher> cipher;
  if (password != nullptr) cipher.emplace(password);
  RawEntry entry(archive, entryName, filePath, info, cipher ? &*cipher : nullptr);
  uLong plainSize = 0;
  int result = kZipOk;
  if (cipher) {
    result = entry.Open(false);
    if (result == kZipOk) result = entry.WriteEncryptionHeader(crc);
    if (result == kZipOk) result = CopyFileDeflated(file.get(), &entry, buffer.get(), filePath, &plainSize, nullptr);
  } else {
    result = CopyFileDeflated(file.get(), &entry, buffer.get(), filePath, &plainSize, &crc);
  }
  // An entry whose copy failed is still closed so that the archive's
  // directory stays readable; the caller is told by the result.
  if (entry.IsOpen() && !entry.Close(plainSize, crc) && result == kZipOk) {
    printf("error in closing %s in the zipfile\n", filePath);
    result = kZipEntryCloseFailed;
  }
  file.reset();
  if (zipClose(archive, nullptr) != ZIP_OK) {
    printf("error in closing %s\n", archiveName.c_str());
    if (result == kZipOk) result = kZipArchiveCloseFailed;
  }
  return result;
}
