// file_handler.cpp - temp folder, exclusive temp files, restricted opens and
// the Windows-style file helpers of the library.
#include "lumbrin/common/file_handler.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lumbrin/api/lb_trace.h"
#include "lumbrin/common/ini_file.h"
#include "lumbrin/common/qklib.h"

namespace {
// The one folder setting of the process: SetTempPath replaces it and both makeTemp overloads read
// it on each call. It starts as a path relative to the working directory.
cString& tempPath() {
  static cString path("./temp");
  return path;
}

// Only the first letter and a "+" anywhere count, so "r+b" and "rb+" both give O_RDWR. An empty or
// unknown mode gives -1, which OpenRestrictedFile turns into a null stream.
int flagsForMode(const char* mode) {
  bool plus = strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      return plus ? O_RDWR : O_RDONLY;
    case 'w':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return -1;
  }
}

// Creates the file exclusively (never through a symbolic link), mode 0600.
// 1 created, 0 name taken, -1 other failure.
int createExclusive(const char* path) {
  // O_EXCL makes the existence test and the creation one step, so two processes cannot both claim
  // a name.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // Only the empty file is needed to hold the name; callers reopen it by path.
    close(fd);
    return 1;
  }
  return errno == EEXIST ? 0 : -1;
}

const char* folderSeparator(const cString& folder) {
  int n = folder.length();
  if (n > 0 && (folder.c_str()[n - 1] == '/' || folder.c_str()[n - 1] == '\\')) return "";
  return "/";
}
}  // namespace

void CFileHandler::SetTempPath(const char* path) {
  // A missing folder is only reported. The path is stored all the same, and makeTemp then returns
  // the empty text until the folder exists.
  if (!CheckIfPathExist(path))
    LB_TRACE(kLbTraceError, "CFileHandler::SetTempPath(); the directory %s does not exist! #<%s>#", path ? path : "",
             "CFileHandler::SetTempPath(const char*)");
  tempPath() = path;
}

const cString& CFileHandler::GetTempPath() { return tempPath(); }

cString CFileHandler::makeTemp(const char* prefix) {
  const cString& folder = tempPath();
  for (int attempt = 0; attempt < 10; ++attempt) {
    unsigned char guid[16];
    char text[40];
    // A failed GUID uses up one attempt; an empty folder uses up all ten and ends in the empty
    // text.
    if (folder.empty() || !qk_createGuid(guid) || !qk_transGuidToString(guid, text, sizeof text)) continue;
    cString name;
    const char* sep = folder.c_str()[folder.length() - 1] == '/' ? "" : "/";
    name.format("%s%s%s%s", folder.c_str(), sep, prefix ? prefix : "", text);
    // The cut comes before the creation, so the file on disk has exactly the name that is
    // returned.
    if (name.length() > 249) name.setLength(249);
    int made = createExclusive(name.c_str());
    if (made == 1) return name;
    if (made < 0) break;  // the folder is unusable: more names will not help
  }
  return cString();
}

cString CFileHandler::makeTemp(const char* prefix, int a, int b, int extra) {
  const cString& folder = tempPath();
  for (int attempt = 0; attempt < 10; ++attempt) {
    cString name;
    // A nonzero extra adds a suffix after ".tmp". With folder "./temp", prefix "x", a 1, b 2,
    // extra 0 and a random 0xabc, the name is "./temp/x-0001-0002-abc.tmp". A taken name leads to
    // another attempt with a new random number.
    if (extra != 0)
      name.format("%s%s%s-%04x-%04x-%04x.tmp-%04x", folder.c_str(), folderSeparator(folder), prefix ? prefix : "", a, b,
                  rand(), extra);
    else
      name.format("%s%s%s-%04x-%04x-%x.tmp", folder.c_str(), folderSeparator(folder), prefix ? prefix : "", a, b,
                  rand());
    int made = createExclusive(name.c_str());
    if (made == 1) return name;
    if (made < 0) break;
  }
  return cString();
}

FILE* CFileHandler::OpenRestrictedFile(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  int flags = flagsForMode(mode);
  if (flags < 0) return nullptr;
  // The mode is given to open itself, so the process umask is never touched.
  int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // On success the stream owns the descriptor and fclose releases it; on failure it is still ours
  // and must be closed here.
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

// Opening the directory is the test, so a regular file, or a directory this process may not read,
// also gives 0.
int CFileHandler::CheckIfPathExist(const char* path) {
  if (!path) return 0;
  DIR* d = opendir(path);
  if (!d) return 0;
  closedir(d);
  return 1;
}

// The size is the offset at the end of the file. A file that cannot be opened gives 0, just like
// an empty one.
long CFileHandler::getTextFileSize(const char* path) {
  FILE* f = path ? fopen(path, "rt") : nullptr;
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  return size < 0 ? 0 : size;
}

cString CFileHandler::backupFile(const char* path) {
  cString name = makeTemp("bak");
  if (name.empty()) return name;
  // makeTemp has already created the target, so failIfExists must be 0 here or each copy would
  // stop with -1. A failed copy removes that file again.
  if (CopyFile(path, name.c_str(), 0) != 1) {
    unlink(name.c_str());
    return cString();
  }
  return name;
}

int GetPrivateProfileString(const char* section, const char* key, const char* dflt, char* out, int size,
                            const char* file) {
  if (!section || !key || !dflt || !out || !file || size <= 0) return 0;
  // The reader has to outlive the copy below, since value may point into its data.
  f_ini ini(file, false, true);
  const char* value = ini.read_str(section, key, nullptr);
  // An empty value counts as missing and also yields the default.
  if (!value || !*value) value = dflt;
  int n = static_cast<int>(strlen(value));
  // Leaves room for the terminating zero: "hello" with size 4 becomes "hel" and returns 3.
  if (n > size - 1) n = size - 1;
  memcpy(out, value, static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

int GetPrivateProfileInt(const char* section, const char* key, int dflt, const char* file) {
  if (!section || !key || !file) return 0;
  f_ini ini(file, false, true);
  const char* value = ini.read_str(section, key, nullptr);
  // Parsing stops at the first non-digit, so "12ab" gives 12. Negative values from the file pass
  // through, while a negative default becomes 0.
  if (value && *value && strcmp(value, "0") != 0) return static_cast<int>(strtol(value, nullptr, 10));
  return dflt < 0 ? 0 : dflt;
}

// Returns 1 when done, -1 if the target exists and failIfExists is set, -2 without memory, -3 for
// a null path or unopenable source, -4 for an unopenable target and -5 for a write error.
int CopyFile(const char* src, const char* dst, int failIfExists) {
  if (!src || !dst) return -3;
  if (failIfExists && access(dst, F_OK) == 0) return -1;
  char* buffer = static_cast<char*>(malloc(8192));
  if (!buffer) return -2;
  FILE* in = fopen(src, "rb");
  if (!in) {
    free(buffer);
    return -3;
  }
  // The source is opened first, so a missing source does not truncate an existing target.
  FILE* out = CFileHandler::OpenRestrictedFile(dst, "wb");
  if (!out) {
    fclose(in);
    free(buffer);
    return -4;
  }
  int rc = 1;
  size_t n;
  while ((n = fread(buffer, 1, 8192, in)) > 0) {
    if (fwrite(buffer, 1, n, out) != n) {
      rc = -5;
      break;
    }
  }
  fclose(in);
  // Buffered data may reach the disk only at fclose, so a write error can first show up here.
  if (fclose(out) != 0 && rc == 1) rc = -5;
  free(buffer);
  return rc;
}

int DeleteFile(const char* path) { return path && unlink(path) == 0 ? 1 : 0; }

long _filelength(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

bool GetTempFileNameEx(const char* folder, const char* prefix, unsigned /*number*/, cString& out) {
  out = "";
  cString base(folder ? folder : "");
  // Collapse runs of "/" at both ends to one.
  while (base.length() > 1 && base.c_str()[0] == '/' && base.c_str()[1] == '/') base.erase(0, 1);
  while (base.length() > 1 && base.c_str()[base.length() - 1] == '/' && base.c_str()[base.length() - 2] == '/')
    base.erase(base.length() - 1, 1);
  // The format below adds its own "/", so the last one goes: "//a//" shrinks to "/a/" and then to
  // "/a".
  if (!base.empty() && base.c_str()[base.length() - 1] == '/') base.erase(base.length() - 1, 1);
  for (int attempt = 0; attempt < 5; ++attempt) {
    unsigned char guid[16];
    char text[40];
    if (!qk_createGuid(guid) || !qk_transGuidToString(guid, text, sizeof text)) continue;
    cString name;
    // Uses the first eight characters of the GUID text plus process and thread ids; the mask keeps
    // the thread number from printing as negative.
    name.format("%s/%s%.8s-%d-%d", base.c_str(), prefix && *prefix ? prefix : "TEMP", text, static_cast<int>(getpid()),
                static_cast<int>(pthread_self() & 0x7fffffff));
    // Created exclusively, so a name that exists is never reused.
    if (createExclusive(name.c_str()) == 1) {
      out = name;
      return true;
    }
  }
  return false;
}

// Plain fopen: a new file gets its permissions from the umask, not the 0600 of OpenRestrictedFile.
FILE* kv_fopen(const char* path, const char* mode) { return fopen(path, mode); }
int kv_fclose(FILE* f) { return fclose(f); }
size_t kv_fread(void* p, size_t size, size_t n, FILE* f) { return fread(p, size, n, f); }
size_t kv_fwrite(const void* p, size_t size, size_t n, FILE* f) { return fwrite(p, size, n, f); }
char* kv_fgets(char* s, int n, FILE* f) { return fgets(s, n, f); }
int kv_fputs(const char* s, FILE* f) { return fputs(s, f); }
int kv_fseek(FILE* f, long off, int whence) { return fseek(f, off, whence); }
long kv_ftell(FILE* f) { return ftell(f); }
int kv_feof(FILE* f) { return feof(f); }
