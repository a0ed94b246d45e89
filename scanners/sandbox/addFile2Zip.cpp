// addFile2Zip - one local file into a zip archive through minizip's writer
// (zlib deflate underneath), optionally with the traditional PKWARE password
// encryption.
//
// The encryption header of that scheme carries a byte of the entry's CRC-32
// to check the password, so with a password the whole file is read once for
// its CRC before the entry is opened. minizip's own encryption is unusable in
// the Debian build (see KvZipTraditionalCipher.h): with a password the data
// is deflated here (zlib, raw deflate as the zip format stores it), encrypted
// and written as a raw entry flagged encrypted; without one, minizip deflates.
// The file is opened before the archive is touched, so a file that cannot be
// read leaves no entry behind.
// Every failure after that is returned as its own code: a caller must know
// that a file did not get into the archive before it removes the original.
#include "addFile2Zip.h"

#include "KvZipTraditionalCipher.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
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
  uLong value = crc32(0L, Z_NULL, 0);
  size_t got;
  while ((got = fread(buffer, 1, kWorkBufferSize, file)) > 0) value = crc32(value, buffer, static_cast<uInt>(got));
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

// Deflates the file, encrypts the deflated bytes after the 12-byte encryption
// header and writes them into the open raw entry. *plainSize gets the file's
// size. A KvZipResult.
int CopyFileEncrypted(FILE* file, zipFile archive, unsigned char* buffer, const char* filePath, const char* password,
                      uLong crc, uLong* plainSize) {
  KvZipTraditionalCipher cipher(password);
  unsigned char header[KvZipTraditionalCipher::kHeaderSize];
  cipher.MakeHeader(static_cast<uint32_t>(crc), header);
  if (zipWriteInFileInZip(archive, header, sizeof header) < 0) {
    printf("error in writing %s in the zipfile\n", filePath);
    return kZipWriteFailed;
  }
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    printf("error in writing %s in the zipfile\n", filePath);
    return kZipWriteFailed;
  }
  DeflateGuard guard(&stream);
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[kWorkBufferSize]);
  if (!out) return kZipNoMemory;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    size_t got = fread(buffer, 1, kWorkBufferSize, file);
    if (got < kWorkBufferSize && !feof(file)) {
      printf("error in reading %s\n", filePath);
      return kZipFileReadFailed;
    }
    flush = got < kWorkBufferSize ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = buffer;
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = out.get();
      stream.avail_out = static_cast<uInt>(kWorkBufferSize);
      if (deflate(&stream, flush) == Z_STREAM_ERROR) {
        printf("error in writing %s in the zipfile\n", filePath);
        return kZipWriteFailed;
      }
      size_t produced = kWorkBufferSize - stream.avail_out;
      cipher.Encrypt(out.get(), produced);
      if (produced > 0 && zipWriteInFileInZip(archive, out.get(), static_cast<unsigned>(produced)) < 0) {
        printf("error in writing %s in the zipfile\n", filePath);
        return kZipWriteFailed;
      }
    } while (stream.avail_out == 0);
  }
  *plainSize = stream.total_in;
  return kZipOk;
}

// Copies the file into the open entry; a KvZipResult.
int CopyFileIntoEntry(FILE* file, zipFile archive, unsigned char* buffer, const char* filePath) {
  for (;;) {
    size_t got = fread(buffer, 1, kWorkBufferSize, file);
    if (got < kWorkBufferSize && !feof(file)) {
      printf("error in reading %s\n", filePath);
      return kZipFileReadFailed;
    }
    if (got > 0 && zipWriteInFileInZip(archive, buffer, static_cast<unsigned>(got)) < 0) {
      printf("error in writing %s in the zipfile\n", filePath);
      return kZipWriteFailed;
    }
    if (got < kWorkBufferSize) return kZipOk;
  }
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
  int result = kZipOk;
  // With a password: a raw entry (the bytes are deflated here), general
  // purpose flag bit 0 set (encrypted).
  const int raw = password != nullptr ? 1 : 0;
  const uLong encryptedFlag = password != nullptr ? 1 : 0;
  if (zipOpenNewFileInZip4(archive, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                           Z_DEFAULT_COMPRESSION, raw, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                           encryptedFlag) != ZIP_OK) {
    printf("error in opening %s in zipfile\n", filePath);
    result = kZipEntryOpenFailed;
  } else {
    uLong plainSize = 0;
    result = password != nullptr
                 ? CopyFileEncrypted(file.get(), archive, buffer.get(), filePath, password, crc, &plainSize)
                 : CopyFileIntoEntry(file.get(), archive, buffer.get(), filePath);
    // An entry whose copy failed is still closed so that the archive's
    // directory stays readable; the caller is told by the result.
    int closed = password != nullptr ? zipCloseFileInZipRaw(archive, plainSize, crc) : zipCloseFileInZip(archive);
    if (closed != ZIP_OK && result == kZipOk) {
      printf("error in closing %s in the zipfile\n", filePath);
      result = kZipEntryCloseFailed;
    }
  }
  file.reset();
  if (zipClose(archive, nullptr) != ZIP_OK) {
    printf("error in closing %s\n", archiveName.c_str());
    if (result == kZipOk) result = kZipArchiveCloseFailed;
  }
  return result;
}
