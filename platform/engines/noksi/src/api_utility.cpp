// api_utility.cpp - plain utilities of the engine interface: CRC, strings,
// names and paths, files, dates and byte order.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "api_support.h"

using namespace noksi;

namespace {

// Directory walk state of NKFindFirst / NKFindNext.
struct FindState {
  // Owned by the state: NKFindFirst closes it when there is no first match, NKFindNext when the
  // walk ends.
  DIR* dir;
  std::string pattern;
};

// False stands both for the end of the directory and for a matching name that does not fit into
// `size` bytes with its zero.
bool NextMatch(FindState* state, char* name, int size) {
  while (dirent* entry = readdir(state->dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    // Without FNM_PERIOD a leading dot is matched like any other character, so "*.txt" takes both
    // "A.TXT" and ".txt".
    if (fnmatch(state->pattern.c_str(), entry->d_name, FNM_CASEFOLD) == 0)
      return CopyText(entry->d_name, name, size) == NK_OK;
  }
  return false;
}

}  // namespace

extern "C" {

// Data can come in pieces: start with 0 and pass each result into the next call. The null check
// keeps the running value, where zlib's crc32 would answer its initial value for a null buffer.
uint32_t NKCalculateCRC(uint32_t crc, const void* data, uint32_t length) {
  if (data == nullptr) return crc;
  return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef*>(data), length));
}

uint32_t NKCrc32(const void* data, uint32_t length) { return NKCalculateCRC(0, data, length); }

// A null string compares as an empty one, so null and "" are equal.
int NKStricmp(const char* a, const char* b) { return strcasecmp(a != nullptr ? a : "", b != nullptr ? b : ""); }

// The check on n comes before the cast, since a negative n would turn into a huge size_t.
int NKStrnicmp(const char* a, const char* b, int n) {
  return n <= 0 ? 0 : strncasecmp(a != nullptr ? a : "", b != nullptr ? b : "", static_cast<size_t>(n));
}

char* NKToLowerString(char* text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes from 0x80 up have where char is signed.
  for (char* p = text; p != nullptr && *p != '\0'; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return text;
}

char* NKToUpperString(char* text) {
  for (char* p = text; p != nullptr && *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return text;
}

// Removes leading and trailing white space in place.
char* NKStrip(char* text) {
  if (text == nullptr) return nullptr;
  size_t start = 0, end = strlen(text);
  while (start < end && isspace(static_cast<unsigned char>(text[start]))) ++start;
  while (end > start && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // Source and target overlap, hence memmove. For "  ab " start is 2 and end is 4: two bytes move
  // to the front and the zero goes to index 2. Text of white space alone ends with start equal to
  // end and becomes empty.
  memmove(text, text + start, end - start);
  text[end - start] = '\0';
  return text;
}

// Removes every white-space character in place.
char* NKRemoveWhiteChar(char* text) {
  if (text == nullptr) return nullptr;
  char* out = text;
  for (const char* p = text; *p != '\0'; ++p) {
    // `out` never runs ahead of `p`, so no character is overwritten before it has been read.
    if (!isspace(static_cast<unsigned char>(*p))) *out++ = *p;
  }
  *out = '\0';
  return text;
}

// 1 for the lead byte of a double-byte character in a Chinese or Japanese
// environment, 0 otherwise.
int NKCharType(int c) { return CharacterEnvType() != NK_CHARENV_DEFAULT && (c & 0x80) != 0 ? 1 : 0; }

int NKIsTwoByteWord(const char* text) {
  // A lead byte at the very end of the text has no second byte and does not count.
  return text != nullptr && text[0] != '\0' && text[1] != '\0' && NKCharType(static_cast<unsigned char>(text[0])) == 1;
}

// 1 when `name` matches the wild-card pattern (any case), else 0.
int NKMatch(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return NK_ERR_BAD_PARAM;
  // fnmatch's error results are nonzero too and so count as no match.
  return fnmatch(pattern, name, FNM_CASEFOLD) == 0 ? 1 : 0;
}

// The result points into `path` and lives only as long as it does. "/a/b" gives "b", and "a/"
// gives an empty string.
const char* NKBaseName(const char* path) {
  if (path == nullptr) return nullptr;
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

int NKIsFullPathName(const char* path) { return path != nullptr && path[0] == '/' ? 1 : 0; }

// Linux paths have no volume name: the path is returned whole.
int NKNoVolumeName(const char* path) { return path != nullptr ? 1 : NK_ERR_BAD_PARAM; }

int NKIsDir(const char* path) {
  // stat follows symbolic links, so a link to a directory counts as one.
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int NKMkdir(const char* path) {
  if (path == nullptr) return NK_ERR_BAD_PARAM;
  // An existing directory is a success, which lets NKCreateDirectoryTree call this for each
  // leading part; an existing file of that name is an error.
  return mkdir(path, 0700) == 0 || (errno == EEXIST && NKIsDir(path)) ? NK_OK : NK_ERR_IO;
}

int NKCreateDirectoryTree(const char* path) {
  if (path == nullptr || *path == '\0') return NK_ERR_BAD_PARAM;
  std::string text = path;
  // Starting at 1 skips a leading slash, which would give an empty part. For "/a/b" the loop makes
  // "/a" at 2 and "/a/b" at 4, the end of the text. After a failure the parts already made remain.
  for (size_t at = 1; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '/') {
      std::string part = text.substr(0, at);
      if (NKMkdir(part.c_str()) != NK_OK) return NK_ERR_IO;
    }
  }
  return NK_OK;
}

int NKMergeDir(const char* folder, const char* name, char* out, int size) {
  if (folder == nullptr || name == nullptr) return NK_ERR_BAD_PARAM;
  std::string merged = folder;
  // "a" and "a/" both give "a/b" for the name "b"; an empty folder gives just "b", not a path from
  // the root.
  if (!merged.empty() && merged.back() != '/') merged += '/';
  merged += name;
  return CopyText(merged, out, size);
}

long NKSizeOfFile(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return NK_ERR_IO;
  return static_cast<long>(st.st_size);
}

// Copies from the current offset of `from` to its end and leaves both descriptors open for the
// caller.
int NKCopyFileFD(int from, int to) {
  char buffer[65536];
  while (true) {
    ssize_t got = read(from, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return NK_ERR_IO;
    if (got == 0) return NK_OK;
    // write may take less than it was given: with 100 bytes read and 60 written, the next round
    // writes the remaining 40 from offset 60.
    for (ssize_t done = 0; done < got;) {
      ssize_t wrote = write(to, buffer + done, static_cast<size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return NK_ERR_IO;
      done += wrote;
    }
  }
}

int NKCopyFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return NK_ERR_BAD_PARAM;
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return NK_ERR_IO;
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return NK_ERR_IO;
  }
  int status = NKCopyFileFD(in, out);
  close(in);
  // close can report a write error that was held back until then, so its failure overrides an
  // earlier success.
  if (close(out) != 0) status = NK_ERR_IO;
  return status;
}

int NKOpenFile(const char* path, int flags) {
  if (path == nullptr) return NK_ERR_BAD_PARAM;
  // The mode matters only when `flags` asks for creation; O_CLOEXEC keeps the descriptor from
  // programs started by exec.
  int fd = open(path, flags | O_CLOEXEC, 0600);
  return fd >= 0 ? fd : NK_ERR_IO;
}

int NKCloseFile(int fd) { return close(fd) == 0 ? NK_OK : NK_ERR_IO; }

long NKReadFile(int fd, void* buf, long size) {
  if (buf == nullptr || size < 0) return NK_ERR_BAD_PARAM;
  // A single read: it may give fewer bytes than asked for, and 0 at the end of the file. Callers
  // that need the full size must loop.
  ssize_t got = read(fd, buf, static_cast<size_t>(size));
  return got >= 0 ? static_cast<long>(got) : NK_ERR_IO;
}

long NKWriteFile(int fd, const void* buf, long size) {
  if (buf == nullptr || size < 0) return NK_ERR_BAD_PARAM;
  // A single write, without the loop of NKCopyFileFD, so the result can be smaller than `size`.
  ssize_t wrote = write(fd, buf, static_cast<size_t>(size));
  return wrote >= 0 ? static_cast<long>(wrote) : NK_ERR_IO;
}

long NKSeekFile(int fd, long offset, int whence) {
  off_t at = lseek(fd, offset, whence);
  return at >= 0 ? static_cast<long>(at) : NK_ERR_IO;
}

// Opens a walk over `folder` for names matching `pattern`; the first name
// goes to `name`. NKFindNext gives the next ones; at the end it frees the walk
// and answers NK_ERR_FAIL.
int NKFindFirst(const char* folder, const char* pattern, char* name, int size, void** find) {
  if (folder == nullptr || pattern == nullptr || find == nullptr) return NK_ERR_BAD_PARAM;
  *find = nullptr;
  DIR* dir = opendir(folder);
  if (dir == nullptr) return NK_ERR_IO;
  auto* state = new FindState{dir, pattern};
  // On this path `*find` stays null, so the caller has no walk to continue.
  if (!NextMatch(state, name, size)) {
    closedir(dir);
    delete state;
    return NK_ERR_FAIL;
  }
  *find = state;
  return NK_OK;
}

int NKFindNext(void* find, char* name, int size) {
  auto* state = static_cast<FindState*>(find);
  if (state == nullptr) return NK_ERR_BAD_PARAM;
  // Once this call answers NK_ERR_FAIL, `find` points to freed memory and must not be passed
  // again.
  if (NextMatch(state, name, size)) return NK_OK;
  closedir(state->dir);
  delete state;
  return NK_ERR_FAIL;
}

int NKFormatDate(long time, char* buf, int size) {
  time_t when = static_cast<time_t>(time);
  struct tm parts;
  char text[32];
  // The date is in the machine's local time zone. A four-digit year gives 10 characters, so the
  // caller's buffer needs at least 11 bytes.
  if (localtime_r(&when, &parts) == nullptr || strftime(text, sizeof(text), "%Y/%m/%d", &parts) == 0)
    return NK_ERR_FAIL;
  return CopyText(text, buf, size);
}

int NKFormatDateTime(long time, char* buf, int size) {
  time_t when = static_cast<time_t>(time);
  struct tm parts;
  char text[32];
  // With a four-digit year the text has 19 characters and needs a buffer of 20 bytes.
  if (localtime_r(&when, &parts) == nullptr || strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &parts) == 0) {
    return NK_ERR_FAIL;
  }
  return CopyText(text, buf, size);
}

// The shifts work on int, and the cast cuts off the excess: 0x1234 gives 0x12 | 0x123400, which
// becomes 0x3412.
uint16_t NKSwapShort(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

uint32_t NKSwapLong(uint32_t value) { return __builtin_bswap32(value); }

int NKSwapShortTable(uint16_t* values, int count) {
  if (values == nullptr || count < 0) return NK_ERR_BAD_PARAM;
  // Swaps in place, so a second call on the same table restores it.
  for (int i = 0; i < count; ++i) values[i] = NKSwapShort(values[i]);
  return NK_OK;
}

int NKSwapLongTable(uint32_t* values, int count) {
  if (values == nullptr || count < 0) return NK_ERR_BAD_PARAM;
  for (int i = 0; i < count; ++i) values[i] = NKSwapLong(values[i]);
  return NK_OK;
}

int NKGetUserName(char* buf, int size) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char scratch[1024];
  // An unknown user makes getpwuid_r return 0 with `found` null, so both are tested. The name lies
  // in `scratch` and must be copied out before the function returns.
  if (getpwuid_r(getuid(), &entry, scratch, sizeof(scratch), &found) != 0 || found == nullptr) return NK_ERR_FAIL;
  return CopyText(found->pw_name, buf, size);
}

}  // extern "C"
