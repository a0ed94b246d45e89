// osenv.cpp - notes.ini as one shared file: lookups and locked rewrites.
//
// Readers open, read and parse the whole file on every call; writers take an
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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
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

}  // namespace

bool IniFile::Get(const std::string& name, std::string* value) {
  if (DataDirectory().empty() || name.empty()) return false;
  std::string text;
  if (!ReadWholeFile(IniFilePath(), &text)) return false;
  std::vector<std::string> lines = SplitLines(text);
  IniPosition position = Locate(lines, name);
  if (position.variable_line < 0) return false;
  const std::string line = Content(lines[static_cast<size_t>(position.variable_line)]);
  *value = line.substr(line.find('=') + 1);
  return true;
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
  return WriteFileAtomically(IniFilePath(), out) ? NOERROR : ERR_SA_IO;
}

}  // namespace notes_sa

using notes_sa::IniFile;

BOOL OSGetEnvironmentString(const char* name, char* retBuf, WORD bufSize) {
  if (!retBuf || bufSize == 0) return FALSE;
  retBuf[0] = '\0';
  if (!name) return FALSE;
  std::string value;
  if (!IniFile::Get(name, &value)) return FALSE;
  size_t n = value.size() < static_cast<size_t>(bufSize - 1) ? value.size() : bufSize - 1u;
  std::memcpy(retBuf, value.data(), n);
  retBuf[n] = '\0';
  return TRUE;
}

long OSGetEnvironmentLong(const char* name) {
  std::string value;
  if (!name || !IniFile::Get(name, &value)) return 0;
  return std::strtol(value.c_str(), nullptr, 10);
}

int OSGetEnvironmentInt(const char* name) { return static_cast<int>(OSGetEnvironmentLong(name)); }

STATUS OSSetEnvironmentVariable(const char* name, const char* value) {
  if (!name) return ERR_SA_BAD_ARGUMENT;
  return IniFile::Set(name, value);
}

STATUS OSSetEnvironmentInt(const char* name, int value) {
  if (!name) return ERR_SA_BAD_ARGUMENT;
  return IniFile::Set(name, std::to_string(value).c_str());
}
