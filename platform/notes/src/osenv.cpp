// osenv.cpp - notes.ini as one shared file: lookups and locked rewrites.
//
// Readers parse the whole file once and keep its variables while the file
// is unchanged (same inode, size and change times, checked by stat on every
// call; a copy read in the same instant the file was last changed is read
// again, since a change within the file system's time step would not
// show); writers take an
// exclusive fcntl lock on a separate lock file (the ini itself is replaced
// by rename, so a lock on it would be lost with the old inode), read the
// current text, change one line, write a temporary file and rename it over
// notes.ini. Rename is atomic, so a reader sees the old or the new file,
// never a part. fcntl locks belong to a process, so threads of one process
// are serialised by a mutex first.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "notes/osenv.h"
#include "os_internal.h"
#include "runtime_internal.h"

namespace notes_sa {
namespace {

std::mutex g_ini_write_mutex;  // one writer thread per process at a time

bool ReadWholeFile(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

// The lines as written (a CR before the LF kept), so that a rewrite gives
// back every line it does not change byte for byte: dropping a CR could
// turn a line that is no section ("[Notes]x]\r") into one.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line as read: without the CR of a CRLF line end.
std::string Content(const std::string& line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

bool IsSectionLine(const std::string& line, std::string* section) {
  std::string trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return false;
  *section = trimmed.substr(1, trimmed.size() - 2);
  return true;
}

// Where a variable lives in the lines: its line index, or -1; the index of
// the [Notes] section line, or -1.
struct IniPosition {
  long variable_line = -1;
  long section_line = -1;
  long section_end = -1;  // first line after the section
};

IniPosition Locate(const std::vector<std::string>& lines, const std::string& name) {
  IniPosition position;
  std::string section;
  bool in_notes = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Content(lines[i]);
    if (IsSectionLine(line, &section)) {
      if (in_notes && position.section_end < 0) position.section_end = static_cast<long>(i);
      in_notes = strcasecmp(section.c_str(), "Notes") == 0;
      if (in_notes && position.section_line < 0) position.section_line = static_cast<long>(i);
      continue;
    }
    if (!in_notes || position.variable_line >= 0) continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (strcasecmp(Trim(line.substr(0, equals)).c_str(), name.c_str()) == 0) {
      position.variable_line = static_cast<long>(i);
    }
  }
  if (in_notes && position.section_end < 0) position.section_end = static_cast<long>(lines.size());
  return position;
}

bool IsStorableName(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    if (*p == '=' || *p == '\r' || *p == '\n' || *p == '[' || *p == ']') return false;
  }
  return Trim(name) == name;
}

bool IsStorableValue(const char* value) {
  for (const char* p = value; *p; ++p) {
    if (*p == '\r' || *p == '\n') return false;
  }
  return true;
}

// Holds the process mutex and the fcntl lock of the ini's lock file.
class IniWriteLock {
 public:
  explicit IniWriteLock(const std::string& lock_path) : guard_(g_ini_write_mutex) {
    fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd_, F_SETLKW, &lock) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~IniWriteLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the fcntl lock
  }
  IniWriteLock(const IniWriteLock&) = delete;
  IniWriteLock& operator=(const IniWriteLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

bool WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 0777);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  bool ok = done == text.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(name.data(), path.c_str()) == 0) return true;
  unlink(name.data());
  return false;
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Rewrites of notes.ini made by this process: a read scope that saw the
// file before one looks at it again.
std::atomic<uint64_t> g_ini_rewrites{0};

// A thread's read scope (NotesSAIniReadScopeBegin/End): after the first read
// found the kept variables current, the scope's later reads take them without
// another stat, as long as no other version was parsed meanwhile and this
// process rewrote nothing.
struct IniReadScope {
  int depth = 0;
  bool looked = false;
  uint64_t version = 0;   // the snapshot's version the look found current
  uint64_t rewrites = 0;  // g_ini_rewrites before that look
};
thread_local IniReadScope t_ini_scope;

// A variable's name in lower case without a heap copy for the usual lengths.
class LowerName {
 public:
  explicit LowerName(const char* name) {
    size_t length = strlen(name);
    char* out = buffer_;
    if (length >= sizeof buffer_) {
      long_.resize(length);
      out = &long_[0];
    }
    for (size_t i = 0; i < length; ++i) {
      char c = name[i];
      out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    view_ = std::string_view(out, length);
  }
  LowerName(const LowerName&) = delete;
  LowerName& operator=(const LowerName&) = delete;
  std::string_view view() const { return view_; }

 private:
  char buffer_[128];
  std::string long_;
  std::string_view view_;
};

// The variables of [Notes] of one version of notes.ini, by lower-case name;
// the first line of a name counts, as in Locate.
class IniSnapshot {
 public:
  // Hands the value of name to take (under the snapshot's lock) and returns
  // true, or false when it is not set; reads the file again when it changed.
  // Scan threads read settings many times per mail: the file is looked at
  // outside the lock and the kept variables are read under a shared one.
  template <typename Take>
  bool Get(const std::string& path, const char* name, Take take) {
    LowerName key(name);
    IniReadScope& scope = t_ini_scope;
    if (scope.depth > 0 && scope.looked && scope.rewrites == g_ini_rewrites.load(std::memory_order_acquire)) {
      std::shared_lock<std::shared_mutex> reading(mutex_);
      if (trusted_ && version_ == scope.version && path == path_) return Find(key.view(), take);
    }
    uint64_t rewrites = g_ini_rewrites.load(std::memory_order_acquire);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    {
      std::shared_lock<std::shared_mutex> reading(mutex_);
      if (Matches(path, st)) {
        NoteLook(rewrites);
        return Find(key.view(), take);
      }
    }
    std::lock_guard<std::shared_mutex> writing(mutex_);
    if (!Matches(path, st)) {
      std::string text;
      if (!ReadWholeFile(path, &text)) return false;
      Parse(text);
      Remember(path, st);
    }
    if (trusted_) NoteLook(rewrites);
    return Find(key.view(), take);
  }

 private:
  // Called with the lock held and the kept variables current.
  void NoteLook(uint64_t rewrites) const {
    IniReadScope& scope = t_ini_scope;
    if (scope.depth == 0) return;
    scope.looked = true;
    scope.version = version_;
    scope.rewrites = rewrites;
  }
  template <typename Take>
  bool Find(std::string_view name, Take& take) const {
    auto found = variables_.find(name);
    if (found == variables_.end()) return false;
    take(found->second);
    return true;
  }
  static bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  bool Matches(const std::string& path, const struct stat& st) const {
    return trusted_ && path == path_ && st.st_dev == stat_.st_dev && st.st_ino == stat_.st_ino &&
           st.st_size == stat_.st_size && SameTime(st.st_mtim, stat_.st_mtim) && SameTime(st.st_ctim, stat_.st_ctim);
  }
  void Remember(const std::string& path, const struct stat& st) {
    path_ = path;
    stat_ = st;
    ++version_;
    // Kept only when the file was last changed well before it was read: a
    // write in the same time step as the read would leave the times as they
    // were.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t age_ms = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                     (static_cast<int64_t>(now.tv_nsec) - st.st_mtim.tv_nsec) / 1000000;
    int64_t ctime_age_ms = (static_cast<int64_t>(now.tv_sec) - st.st_ctim.tv_sec) * 1000 +
                           (static_cast<int64_t>(now.tv_nsec) - st.st_ctim.tv_nsec) / 1000000;
    trusted_ = age_ms > kSettleMs && ctime_age_ms > kSettleMs;
  }
  void Parse(const std::string& text) {
    variables_.clear();
    std::string section;
    bool in_notes = false;
    for (const std::string& raw : SplitLines(text)) {
      const std::string line = Content(raw);
      if (IsSectionLine(line, &section)) {
        in_notes = strcasecmp(section.c_str(), "Notes") == 0;
        continue;
      }
      if (!in_notes) continue;
      size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      variables_.emplace(LowerCase(Trim(line.substr(0, equals))), line.substr(equals + 1));
    }
  }

  static constexpr int64_t kSettleMs = 50;
  std::shared_mutex mutex_;  // guards the members below
  std::string path_;
  struct stat stat_ = {};
  bool trusted_ = false;
  uint64_t version_ = 0;  // raised at every parse
  std::map<std::string, std::string, std::less<>> variables_;
};

IniSnapshot g_ini_snapshot;

}  // namespace

bool IniFile::Get(const std::string& name, std::string* value) {
  if (DataDirectory().empty() || name.empty()) return false;
  return g_ini_snapshot.Get(IniFilePath(), name.c_str(), [value](const std::string& found) { *value = found; });
}

bool IniFile::GetInto(const char* name, char* buffer, size_t size) {
  buffer[0] = '\0';
  if (DataDirectory().empty() || !*name) return false;
  return g_ini_snapshot.Get(IniFilePath(), name, [buffer, size](const std::string& found) {
    size_t n = found.size() < size - 1 ? found.size() : size - 1;
    std::memcpy(buffer, found.data(), n);
    buffer[n] = '\0';
  });
}

bool IniFile::GetLong(const char* name, long* number) {
  if (DataDirectory().empty() || !*name) return false;
  return g_ini_snapshot.Get(IniFilePath(), name,
                            [number](const std::string& found) { *number = std::strtol(found.c_str(), nullptr, 10); });
}

void IniFile::BeginReadScope() {
  if (t_ini_scope.depth++ == 0) t_ini_scope.looked = false;
}

void IniFile::EndReadScope() {
  if (t_ini_scope.depth > 0 && --t_ini_scope.depth == 0) t_ini_scope.looked = false;
}

STATUS IniFile::Set(const std::string& name, const char* value) {
  if (DataDirectory().empty()) return ERR_SA_NOT_INITIALIZED;
  if (!IsStorableName(name.c_str()) || (value && !IsStorableValue(value))) {
    return ERR_SA_BAD_ARGUMENT;
  }
  IniWriteLock lock(DataDirectory() + "/.notes.ini.lock");
  if (!lock.locked()) return ERR_SA_IO;
  std::string text;
  ReadWholeFile(IniFilePath(), &text);  // a missing file is an empty one
  std::vector<std::string> lines = SplitLines(text);
  IniPosition position = Locate(lines, name);
  std::string line = name + "=" + (value ? value : "");
  if (position.variable_line >= 0) {
    auto at = lines.begin() + position.variable_line;
    if (value) {
      *at = line;
    } else {
      lines.erase(at);
    }
  } else if (value) {
    if (position.section_line < 0) {
      lines.insert(lines.begin(), "[Notes]");
      lines.insert(lines.begin() + 1, line);
    } else {
      // After the section's last variable, before any blank lines that end it.
      long insert_at = position.section_end;
      while (insert_at > position.section_line + 1 &&
             Trim(Content(lines[static_cast<size_t>(insert_at - 1)])).empty()) {
        --insert_at;
      }
      lines.insert(lines.begin() + insert_at, line);
    }
  } else {
    return NOERROR;  // removing what is not there
  }
  std::string out;
  for (const std::string& each : lines) out += each + "\n";
  bool written = WriteFileAtomically(IniFilePath(), out);
  g_ini_rewrites.fetch_add(1, std::memory_order_acq_rel);
  return written ? NOERROR : ERR_SA_IO;
}

}  // namespace notes_sa

using notes_sa::IniFile;

BOOL OSGetEnvironmentString(const char* name, char* retBuf, WORD bufSize) {
  if (!retBuf || bufSize == 0) return FALSE;
  retBuf[0] = '\0';
  if (!name) return FALSE;
  return IniFile::GetInto(name, retBuf, bufSize) ? TRUE : FALSE;
}

long OSGetEnvironmentLong(const char* name) {
  long number = 0;
  if (!name || !IniFile::GetLong(name, &number)) return 0;
  return number;
}

void NotesSAIniReadScopeBegin(void) { IniFile::BeginReadScope(); }

void NotesSAIniReadScopeEnd(void) { IniFile::EndReadScope(); }

int OSGetEnvironmentInt(const char* name) { return static_cast<int>(OSGetEnvironmentLong(name)); }

STATUS OSSetEnvironmentVariable(const char* name, const char* value) {
  if (!name) return ERR_SA_BAD_ARGUMENT;
  return IniFile::Set(name, value);
}

STATUS OSSetEnvironmentInt(const char* name, int value) {
  if (!name) return ERR_SA_BAD_ARGUMENT;
  return IniFile::Set(name, std::to_string(value).c_str());
}
