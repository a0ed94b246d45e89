// Free utility functions: time arithmetic, sleeps, directories, temporary
// names, substring search, IPv4 texts and command-line look-ups.
#include "qfbasic/QFUtility.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
// Offers C-callable helpers for clocks, waiting, folders, temporary files, byte search, IPv4 texts
// and argument look-ups, plus a string tokenizer. The temporary-file functions share a base folder
// and a sequence number, both guarded by one mutex. A request settles the base, copies it, checks
// its owner and mode, composes a name and creates the file exclusively. Setting a base is
// optional, as a default for the current user is filled in on first need. The pointer declared
// here is the hook that noop calls when it is set.
QFNoopHandler handlePluggedIntoNoop = nullptr;
}

namespace {

const size_t kPathBufferSize = 2048;
const char kDefaultTmpBaseName[] = "qftmpmon";
const int kCreateAttempts = 100;

// Guards qftmpbasedir and qftmpsequence. It is not recursive, so code that holds it must not call
// setqftmpbase, dupqftmpbase or nextSequence, which take it themselves.
pthread_mutex_t qftmpmutex = PTHREAD_MUTEX_INITIALIZER;
char qftmpbasedir[kPathBufferSize];
unsigned long long qftmpsequence = 0;

// Holds qftmpmutex for one scope.
class TmpLock {
 public:
  TmpLock() { pthread_mutex_lock(&qftmpmutex); }
  ~TmpLock() { pthread_mutex_unlock(&qftmpmutex); }
  // Copying is ruled out because two objects for one lock would unlock the mutex twice.
  TmpLock(const TmpLock&) = delete;
  TmpLock& operator=(const TmpLock&) = delete;
};

bool pathExists(const char* path) {
  // lstat looks at the entry itself, so a symbolic link with a missing target still counts as
  // existing.
  struct stat info;
  return lstat(path, &info) == 0;
}

// The default base is private to this user under the system temp folder,
// never a relative folder of the current directory.
std::string defaultTmpBase() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR counts only when it is an absolute path; otherwise "/tmp" is used.
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + kDefaultTmpBaseName + "-" + std::to_string(static_cast<unsigned long>(getuid()));
}

// Creates the base folder 0700 when missing (with any missing parents).
void createBaseDir(const char* dir) {
  if (dir[0] == '\0' || pathExists(dir)) return;
  // This creates the parents only, with the 0755 mode of qfmkdir. The last folder is made
  // separately so that it alone gets 0700.
  qfmkdir4filepath(dir);
  mkdir(dir, 0700);
}

// A base under which names are safe: a real directory (not a link) that
// belongs to this user and that no one else may write to.
bool isUsableBase(const char* dir) {
  struct stat info;
  if (lstat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (info.st_uid != getuid()) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
}

unsigned long long nextSequence() {
  TmpLock lock;
  return qftmpsequence++;
}

std::string sequenceTimeText(unsigned long long sequence) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  unsigned long long time = 0;
  // Puts the seconds in the upper 32 bits and the microseconds in the lower. With sequence 5,
  // 0x65000000 seconds and 0x10 microseconds the text is "5-6500000000000010". The sequence keeps
  // names apart that one process makes within the same microsecond.
  joinToLongLong(static_cast<unsigned long>(now.tv_usec), static_cast<unsigned long>(now.tv_sec), &time);
  char text[33];
  std::snprintf(text, sizeof text, "%llx-%llx", sequence, time);
  return text;
}

// base "/" prefix middle ["." ] suffix; empty when too long.
std::string composeTmpName(const std::string& base, const char* prefix, const std::string& middle, const char* suffix) {
  std::string name = base + "/";
  if (prefix != nullptr) name += prefix;
  name += middle;
  if (suffix != nullptr) {
    // "txt" and ".txt" give the same name. A suffix that is empty but not null still adds the dot.
    if (suffix[0] != '.') name += '.';
    name += suffix;
  }
  // The empty result is the failure signal that both callers test before they touch the file
  // system.
  if (name.size() > kPathBufferSize - 2) return std::string();
  return name;
}

char* dupText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

int createExclusive(const std::string& name) {
  // With O_CREAT and O_EXCL the check and the creation are one step, and the call fails with
  // EEXIST when anything holds the name, even a dangling link. Callers use that errno to tell a
  // taken name from a real error. Only the owner can read or write the new file.
  return open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
}

// Folds only A to Z, independent of the locale. Pattern and text must both pass through it with
// the same flag, or equal letters would not match.
unsigned char foldAscii(unsigned char c, bool caseSensitive) {
  return (!caseSensitive && c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

extern "C" {

void incTimespecBySecond(struct timespec* ts, long seconds) {
  if (ts != nullptr) ts->tv_sec += seconds;
}

// Keeps tv_nsec below one second by carrying. Adding 1500 ms to 0.7 s adds 1 s first, then
// 500000000 + 700000000 gives 1200000000 ns, which carries another second and leaves 2.2 s.
void incTimespecByMilsecond(struct timespec* ts, long ms) {
  if (ts == nullptr) return;
  ts->tv_sec += ms / 1000;
  long nanoseconds = (ms % 1000) * 1000000L + ts->tv_nsec;
  ts->tv_sec += nanoseconds / 1000000000L;
  ts->tv_nsec = nanoseconds % 1000000000L;
}

// Returns to minus from in milliseconds, negative when to is earlier. From 1.9 s to 3.1 s the
// parts are 2 s and -800000000 ns; borrowing one second makes them 1 s and 200000000 ns, so 1200.
// Null input gives 0, the same as equal times.
long diffTimespec(const struct timespec* from, const struct timespec* to) {
  if (from == nullptr || to == nullptr) return 0;
  long seconds = static_cast<long>(to->tv_sec - from->tv_sec);
  long nanoseconds = to->tv_nsec - from->tv_nsec;
  while (nanoseconds < 0) {
    nanoseconds += 1000000000L;
    --seconds;
  }
  return seconds * 1000 + nanoseconds / 1000000L;
}

void getCurrentTimespec(struct timespec* ts) {
  if (ts == nullptr) return;
  struct timeval now;
  gettimeofday(&now, nullptr);
  ts->tv_sec = now.tv_sec;
  ts->tv_nsec = now.tv_usec * 1000L;
}

// times counts from an arbitrary point in the past, so only the difference of two results has a
// meaning. At 100 ticks per second the value moves in steps of 10 ms.
unsigned long getTicksByMilsecond(void) {
  struct tms ignored;
  unsigned long long ticks = static_cast<unsigned long long>(times(&ignored));
  long perSecond = sysconf(_SC_CLK_TCK);
  if (perSecond <= 0) perSecond = 100;
  return static_cast<unsigned long>(ticks * 1000ULL / static_cast<unsigned long long>(perSecond));
}

unsigned long diffTicksByMilsecond(unsigned long from, unsigned long to) {
  if (from > to) return to - from + 0x100000000UL;
  return to - from;
}

long getTimeFromTheBeginOfThisYear(void) {
  time_t now = time(nullptr);
  struct tm calendar;
  // The year and its start are both taken in local time, so the result
  // is right around New Year in every zone.
  if (localtime_r(&now, &calendar) == nullptr) return -1;
  struct tm start;
  std::memset(&start, 0, sizeof start);
  start.tm_year = calendar.tm_year;
  start.tm_mday = 1;
  start.tm_sec = 1;
  // Makes mktime work out whether daylight time applies on 1 January, rather than assuming that it
  // does not.
  start.tm_isdst = -1;
  time_t begin = mktime(&start);
  if (begin == static_cast<time_t>(-1)) return -1;
  return static_cast<long>(now - begin);
}

void splitFromLongLong(unsigned long long value, unsigned long* low, unsigned long* high) {
  if (low == nullptr || high == nullptr) return;
  *low = static_cast<unsigned long>(value);
  *high = static_cast<unsigned long>(value >> 32);
}

// low must fit in 32 bits, because higher bits would be ORed into the upper half. Microseconds
// below 1000000 meet this.
void joinToLongLong(unsigned long low, unsigned long high, unsigned long long* out) {
  if (out != nullptr) *out = static_cast<unsigned long long>(low) | (static_cast<unsigned long long>(high) << 32);
}

// select without descriptors serves as a plain wait. A signal can end it early, which returns -1,
// the same value as for a wait of zero or less.
int Sleep(long ms) {
  if (ms <= 0) return -1;
  struct timeval wait;
  wait.tv_sec = ms / 1000;
  wait.tv_usec = (ms % 1000) * 1000;
  return select(0, nullptr, nullptr, nullptr, &wait) < 0 ? -1 : 0;
}

// Waits in slices of at most 20 ms and asks cancel before each one, so a cancellation takes effect
// within about a slice. Both cancellation and a full wait return 0, so the caller must look at its
// own flag to tell them apart. With ms at zero or below, cancel is not called.
int cancellableSleep(long ms, int (*cancel)(void*), void* argument) {
  unsigned long start = getTicksByMilsecond();
  if (ms <= 0) return 0;
  while (true) {
    if (cancel != nullptr && cancel(argument) != 0) return 0;
    long step = ms < 20 ? ms : 20;
    // Built anew in each round because select may change the timeout it is given, as Linux does.
    struct timeval wait;
    wait.tv_sec = 0;
    wait.tv_usec = step * 1000;
    if (select(0, nullptr, nullptr, nullptr, &wait) < 0) return -1;
    // Measures elapsed time instead of counting slices, since each select may last longer than
    // asked and the excess would add up.
    if (diffTicksByMilsecond(start, getTicksByMilsecond()) >= static_cast<unsigned long>(ms)) return 0;
  }
}

void qfmkdir(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  std::string copy(path, strnlen(path, kPathBufferSize - 1));
  if (!copy.empty() && copy.back() == '/') copy.pop_back();
  // Creates the levels from the outside in, as mkdir needs an existing parent. For "/a/b/" the
  // closing slash is already gone, the empty prefix before the first slash is skipped, "/a" is
  // made here and "/a/b" after the loop. Errors from mkdir are not reported; they show when the
  // folder is used.
  for (size_t slash = copy.find('/'); slash != std::string::npos; slash = copy.find('/', slash + 1)) {
    std::string prefix = copy.substr(0, slash);
    if (!prefix.empty() && !pathExists(prefix.c_str())) mkdir(prefix.c_str(), 0755);
  }
  if (!copy.empty() && !pathExists(copy.c_str())) mkdir(copy.c_str(), 0755);
}

void qfmkdir4filepath(const char* path) {
  if (path == nullptr) return;
  const char* slash = std::strrchr(path, '/');
  // A bare name or a file directly under the root has no folder to create.
  if (slash == nullptr || slash == path) return;
  std::string dir(path, static_cast<size_t>(slash - path));
  if (!pathExists(dir.c_str())) qfmkdir(dir.c_str());
}

void setqftmpbase(const char* dir) {
  TmpLock lock;
  if (dir != nullptr) {
    std::memset(qftmpbasedir, 0, sizeof qftmpbasedir);
    std::strncpy(qftmpbasedir, dir, sizeof qftmpbasedir - 1);
    size_t length = std::strlen(qftmpbasedir);
    while (length > 0 && qftmpbasedir[length - 1] == '/') qftmpbasedir[--length] = '\0';
    if (length > 0) return;  // created on first use
  }
  // Reached with null, or with a dir that is empty or only slashes and so was stripped to nothing.
  // A base set earlier is kept and only its folder is ensured; otherwise the default is filled in.
  if (qftmpbasedir[0] == '\0') {
    std::string fallback = defaultTmpBase();
    std::strncpy(qftmpbasedir, fallback.c_str(), sizeof qftmpbasedir - 1);
  }
  createBaseDir(qftmpbasedir);
}

// Returns the shared buffer itself, so the caller must not free it, and a later setqftmpbase
// changes its text. dupqftmpbase gives a copy that the caller owns and frees.
const char* getqftmpbase(void) {
  setqftmpbase(nullptr);
  return qftmpbasedir;
}

char* dupqftmpbase(void) {
  setqftmpbase(nullptr);
  // Taken only after setqftmpbase has returned, because that function locks the same mutex and
  // would otherwise block forever.
  TmpLock lock;
  return strdup(qftmpbasedir);
}

char* qftmpnam(char* buffer) {
  if (buffer == nullptr) return nullptr;
  std::string name = "/" + sequenceTimeText(nextSequence());
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  qfmkdir4filepath(buffer);
  return buffer;
}

// Returns a heap-allocated name that the caller frees, with the empty file already created. When
// fd is given, the caller also owns the open write descriptor; without it the descriptor is closed
// and the file stays. Null means failure.
char* qftempfile(const char* prefix, const char* suffix, int* fd) {
  char* base = dupqftmpbase();
  if (base == nullptr) return nullptr;
  std::string baseText(base);
  std::free(base);
  if (!isUsableBase(baseText.c_str())) return nullptr;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = composeTmpName(baseText, prefix, sequenceTimeText(nextSequence()), suffix);
    if (name.empty()) return nullptr;
    // Needed when the prefix contains a slash: "sub/x" puts the file into a folder below the base
    // that may not exist yet.
    qfmkdir4filepath(name.c_str());
    int created = createExclusive(name);
    if (created < 0) {
      // Only a taken name is worth another try, which draws a fresh sequence number. Other errors
      // would recur, so they end the loop at once.
      if (errno == EEXIST) continue;
      return nullptr;
    }
    char* result = dupText(name);
    if (result == nullptr || fd == nullptr) {
      close(created);
      // Without a name to return, the caller could never find the file, so it is removed again.
      if (result == nullptr) unlink(name.c_str());
    } else {
      *fd = created;
    }
    return result;
  }
  return nullptr;
}

char* qftempnam(const char* prefix, const char* suffix) { return qftempfile(prefix, suffix, nullptr); }

char* qftemprecyclenam(const char* prefix, const char* suffix, unsigned long long* counter, int modulus) {
  if (counter == nullptr) return nullptr;
  char* base = dupqftmpbase();
  if (base == nullptr) return nullptr;
  std::string baseText(base);
  std::free(base);
  // Steps the counter through 1 to modulus and back to 1: with modulus 3, a counter starting at 0
  // gives 1, 2, 3, 1. A modulus of 0 means no wrapping. The counter belongs to the caller and is
  // not covered by the mutex, so threads sharing one must serialise their calls.
  unsigned long long value = *counter + 1;
  if (modulus != 0) {
    unsigned long long limit = static_cast<unsigned long long>(static_cast<unsigned int>(modulus));
    while (value > limit) value -= limit;
  }
  *counter = value;
  char middle[32];
  std::snprintf(middle, sizeof middle, "%05llx", value);
  std::string name = composeTmpName(baseText, prefix, middle, suffix);
  if (name.empty() || !isUsableBase(baseText.c_str())) return nullptr;
  qfmkdir4filepath(name.c_str());
  // Recycled names replace the file of an earlier round; unlink removes a
  // planted link itself, never its target.
  int created = createExclusive(name);
  if (created < 0 && errno == EEXIST && unlink(name.c_str()) == 0) created = createExclusive(name);
  if (created < 0) return nullptr;
  close(created);
  return dupText(name);
}

// Returns the offset of the first match, or 0xFFFFFFFF for none, since 0 is a valid offset. It is
// a Horspool search: the window moves by what its last byte allows. The text is bounded by
// textLength, not by a NUL, so it may contain zero bytes.
unsigned int lookForPatternInText(const char* text, unsigned int textLength, const char* pattern, int caseSensitive) {
  const unsigned int notFound = 0xFFFFFFFFu;
  if (pattern == nullptr || pattern[0] == '\0' || text == nullptr) return notFound;
  size_t m = std::strlen(pattern);
  if (m > textLength) return notFound;
  bool sensitive = caseSensitive != 0;
  std::string copy(pattern, m);
  for (char& c : copy) c = static_cast<char>(foldAscii(static_cast<unsigned char>(c), sensitive));
  unsigned int shift[256];
  for (unsigned int& entry : shift) entry = static_cast<unsigned int>(m);
  // Stores each byte's distance from its last occurrence to the pattern's end; bytes not in the
  // pattern keep the full length. For "abcab" this gives a 1, b 3 and c 2. The final byte is left
  // out, as it would get distance 0 and the search would stand still.
  for (size_t i = 0; i + 1 < m; ++i) shift[static_cast<unsigned char>(copy[i])] = static_cast<unsigned int>(m - 1 - i);
  const unsigned char last = static_cast<unsigned char>(copy[m - 1]);
  const unsigned char first = static_cast<unsigned char>(copy[0]);
  for (size_t pos = m - 1; pos < textLength;) {
    unsigned char c = foldAscii(static_cast<unsigned char>(text[pos]), sensitive);
    size_t start = pos - (m - 1);
    if (c == last && foldAscii(static_cast<unsigned char>(text[start]), sensitive) == first) {
      size_t i = 0;
      while (i + 1 < m &&
             foldAscii(static_cast<unsigned char>(text[start + i]), sensitive) == static_cast<unsigned char>(copy[i]))
        ++i;
      if (i + 1 >= m) return static_cast<unsigned int>(start);
    }
    // For "abcab" in "xxabcab" the first window ends at 'c', offset 4, and moves by 2. The next
    // one ends at offset 6 and matches at 2.
    pos += shift[c];
  }
  return notFound;
}

unsigned int lookForPatternInData(const char* data, int length, const char* pattern, int caseSensitive) {
  if (length < 0) return 0xFFFFFFFFu;
  return lookForPatternInText(data, static_cast<unsigned int>(length), pattern, caseSensitive);
}

char* toupperstr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* c = text; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  return text;
}

// Writes lower-case hex pairs joined by dots: bytes 0x0a and 0xff give "0a.ff". out needs three
// bytes per input byte, counting the closing NUL, or one byte when length is 0.
void binstrtoascstr(const unsigned char* bytes, unsigned int length, char* out) {
  if (bytes == nullptr || out == nullptr) return;
  out[0] = '\0';
  char* cursor = out;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) *cursor++ = '.';
    std::snprintf(cursor, 3, "%02x", bytes[i]);
    cursor += 2;
  }
  *cursor = '\0';
}

unsigned int ip2num(const char* text) {
  if (text == nullptr) return 0;
  unsigned int parts[4] = {0, 0, 0, 0};
  std::sscanf(text, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
  return parts[0] | (parts[1] << 8) | (parts[2] << 16) | (parts[3] << 24);
}

void num2ip(unsigned int number, char* out) {
  if (out == nullptr) return;
  std::memset(out, 0, 16);
  std::snprintf(out, 16, "%u.%u.%u.%u", number & 0xFF, (number >> 8) & 0xFF, (number >> 16) & 0xFF,
                (number >> 24) & 0xFF);
}

const char* numtoip(unsigned int number) {
  struct in_addr address;
  address.s_addr = htonl(number);
  return inet_ntoa(address);
}

// Returns the argument after the option, pointing into arguments, even when that argument looks
// like another option. An option in last place has no value and gives null, so use chkCmdOpt for
// plain flags.
const char* getCmdOpt(int count, char** arguments, const char* option) {
  if (option == nullptr || arguments == nullptr || count <= 0) return nullptr;
  for (int i = 0; i < count && arguments[i] != nullptr; ++i) {
    if (std::strcmp(arguments[i], option) == 0 && i + 1 < count && arguments[i + 1] != nullptr) return arguments[i + 1];
  }
  return nullptr;
}

bool chkCmdOpt(int count, char** arguments, const char* option) {
  if (option == nullptr || arguments == nullptr || count <= 0) return false;
  for (int i = 0; i < count && arguments[i] != nullptr; ++i)
    if (std::strcmp(arguments[i], option) == 0) return true;
  return false;
}

long noop(long a1, long a2, long a3, long a4, long a5, long a6) {
  // Reads the hook once so that the test and the call use the same pointer.
  QFNoopHandler handler = handlePluggedIntoNoop;
  return handler != nullptr ? handler(a1, a2, a3, a4, a5, a6) : 0;
}

}  // extern "C"

namespace qfbasic {

// Each character of delimiters_ separates on its own, and runs of them count as one, so with ","
// the text "a,,b" gives "a" and "b" and no empty token. Tokens are not trimmed and are appended to
// what the vector already holds.
void StringTokenizer::tokenize(const std::string& text, std::vector<std::string>& tokens) const {
  size_t start = text.find_first_not_of(delimiters_);
  while (start != std::string::npos) {
    size_t end = text.find_first_of(delimiters_, start);
    tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = text.find_first_not_of(delimiters_, end);
  }
}

}  // namespace qfbasic
