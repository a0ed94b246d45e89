// ini_file.cpp - the one ini line parser and the file, memory and editing
// readers built on it, with the lock file that serialises users of one path.
#include "lumbrin/common/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "lumbrin/common/read_buffer.h"

// Parses ini text into nested maps of section, key and value that callers can query, enumerate or
// edit. File readers go through readIniFile and the memory reader loops over its own buffer; both
// hand their lines to f_ini_parse_line, which carries the current section from one call to the
// next. File access holds an advisory lock on a side file only during one read or one write. The
// editing class changes its maps alone until flush rewrites the whole file. The message text below
// also tells an open failure, which is swallowed, from other errors, which pass on.
const char* const kOpenFileError = "Open file error.";

namespace {
const char* const kBlanks = " \t\r\n";

cString trimmed(const char* p, int n) {
  // strchr also finds the set's terminating zero, so the extra test keeps a zero byte from
  // counting as a blank.
  while (n > 0 && strchr(kBlanks, *p) && *p) {
    ++p;
    --n;
  }
  while (n > 0 && strchr(kBlanks, p[n - 1]) && p[n - 1]) --n;
  return cString(p, n);
}

FILE* openOrThrow(const char* path, const char* mode) {
  FILE* f = path ? fopen(path, mode) : nullptr;
  if (!f) throw CStdRuntimeErrWrapper(kOpenFileError);
  return f;
}

// Reads a whole ini file into sections; a file that cannot be opened reads as empty.
void readIniFile(const char* path, const f_mutex* lock, bool lowerCase, IniSections& sections) {
  int fd = lock ? lock->fd() : -1;
  if (fd != -1) {
    // lockf counts from the current offset and length 0 reaches past the end of the file, so
    // starting at 0 covers the whole file. A failed lock sets fd to -1: reading goes on unlocked,
    // and the sentry, which looks at fd only when destroyed, releases nothing.
    lseek(fd, 0, SEEK_SET);
    if (lockf(fd, F_LOCK, 0) != 0) fd = -1;
  }
  f_mutex_sentry sentry(&fd);
  try {
    FILE* f = openOrThrow(path, "rb");
    f_read_text_file reader(f);
    cString line, section;
    while (reader.read_line(line)) {
      if (line.c_str()[0] == ';') continue;
      f_ini_parse_line(sections, section, line.c_str(), line.length(), lowerCase);
    }
    fclose(f);
  } catch (const CStdRuntimeErrWrapper& e) {
    if (strcmp(e.what(), kOpenFileError) != 0) throw;
  }
}
}  // namespace

void f_ini_parse_line(IniSections& sections, cString& currentSection, const char* line, int length, bool lowerCase) {
  cString text = trimmed(line, length);
  if (text.empty()) return;
  if (text.c_str()[0] == '[') {
    // The last "]" closes the name, so "[a]b]" names the section "a]b".
    const char* close = strrchr(text.c_str(), ']');
    if (!close || close == text.c_str()) return;  // no later "]": ignored whole
    cString name = trimmed(text.c_str() + 1, static_cast<int>(close - text.c_str()) - 1);
    if (lowerCase) name.lower();
    currentSection = name;
    // Creates the section even when no item follows, so enumeration reports it; a repeated header
    // adds to the same section.
    sections[name];
    return;
  }
  // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
  const char* eq = strchr(text.c_str(), '=');
  if (!eq) return;
  cString key = trimmed(text.c_str(), static_cast<int>(eq - text.c_str()));
  cString value = trimmed(eq + 1, static_cast<int>(strlen(eq + 1)));
  if (lowerCase) key.lower();
  IniItems& items = sections[currentSection];
  if (items.find(key) == items.end()) items[key] = value;  // the first value wins
}

// Opens the side file for writing, which lockf needs, and creates it when absent. If the open
// fails, also because the path ends in a symbolic link, fd_ stays -1 and reads and writes go on
// without a lock.
f_mutex::f_mutex(const char* iniPath) : fd_(-1) {
  if (!iniPath) return;
  path_ = iniPath;
  path_ += ".lock";
  // 0660: users of the product group may share the lock, others may not.
  fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
}

f_mutex::~f_mutex() {
  if (fd_ != -1) close(fd_);
}

f_mutex_sentry::f_mutex_sentry(const int* fd) : fd_(fd) {}

f_mutex_sentry::~f_mutex_sentry() {
  if (fd_ && *fd_ != -1) {
    lseek(*fd_, 0, SEEK_SET);
    lockf(*fd_, F_ULOCK, 0);
  }
}

f_ini::f_ini(const char* path, bool lock, bool keepCase)
    : changed_(false), path_(path), lock_(nullptr), keepCase_(keepCase) {
  if (lock && path) lock_ = new f_mutex(path);
  if (path) readIniFile(path, lock_, !keepCase, sections_);
}

f_ini::~f_ini() { delete lock_; }

// A found value points into this object's map, so it must not be used after the object is gone; a
// missing section or key returns dflt itself.
const char* f_ini::read_str(const char* section, const char* key, const char* dflt) {
  cString s(section), k(key);
  if (!keepCase_) {
    s.lower();
    k.lower();
  }
  IniSections::const_iterator sec = sections_.find(s);
  if (sec == sections_.end()) return dflt;
  IniItems::const_iterator it = sec->second.find(k);
  return it == sec->second.end() ? dflt : it->second.c_str();
}

void f_ini::enum_section(void* context) {
  for (const auto& s : sections_) do_with_section(s.first.c_str(), context);
}

// Unlike read_str, this looks the name up as given, so pass it in the stored case, as enum_section
// hands it out.
void f_ini::enum_item(const char* section, void* context) {
  IniSections::const_iterator sec = sections_.find(cString(section));
  if (sec == sections_.end()) return;
  for (const auto& item : sec->second) do_with_item(item.first.c_str(), item.second.c_str(), context);
}

f_ini_mem::f_ini_mem(const char* text, size_t length) : reader_(nullptr) {
  if (!text) return;
  reader_ = new CMemReadBuffer(text, length);
  cString line, section;
  while (reader_->GetLine(line)) {
    line.trim(kBlanks, 1);
    if (line.c_str()[0] == ';') continue;
    f_ini_parse_line(sections_, section, line.c_str(), line.length(), false);
  }
}

f_ini_mem::~f_ini_mem() { delete reader_; }

void f_ini_mem::enum_section(void* context) {
  for (const auto& s : sections_) do_with_section(s.first.c_str(), context);
}

void f_ini_mem::enum_item(const char* section, void* context) {
  IniSections::const_iterator sec = sections_.find(cString(section));
  if (sec == sections_.end()) return;
  for (const auto& item : sec->second) do_with_item(item.first.c_str(), item.second.c_str(), context);
}

f_ini_ex::f_ini_ex(const char* path, bool lock) : changed_(false), path_(path), lock_(nullptr) {
  if (lock && path) lock_ = new f_mutex(path);
  if (path) readIniFile(path, lock_, false, sections_);
}

// The flush must come before the delete because it locks through lock_.
f_ini_ex::~f_ini_ex() {
  if (changed_) flush();
  delete lock_;
}

void f_ini_ex::write_str(const char* section, const char* key, const char* value) {
  IniItems& items = sections_[cString(section)];
  cString k(key);
  IniItems::iterator it = items.find(k);
  if (it == items.end()) {
    items[k] = value;
    changed_ = true;
  } else if (!(it->second == cString(value))) {
    it->second = value;
    changed_ = true;
  }
}

// Opening with "wt" empties the file, so the lock is taken first. Comment lines were skipped on
// reading and are not written back. Items without a header go out under "[]", which parses back to
// the same empty name. If the open fails, changed_ stays set and the destructor tries again.
void f_ini_ex::flush() {
  int fd = lock_ ? lock_->fd() : -1;
  if (fd != -1) {
    lseek(fd, 0, SEEK_SET);
    if (lockf(fd, F_LOCK, 0) != 0) fd = -1;
  }
  f_mutex_sentry sentry(&fd);
  try {
    FILE* f = openOrThrow(path_.c_str(), "wt");
    if (!header_.empty()) fprintf(f, "%s\n", header_.c_str());
    for (const auto& s : sections_) {
      fprintf(f, "[%s]\n", s.first.c_str());
      for (const auto& item : s.second) fprintf(f, "%s=%s\n", item.first.c_str(), item.second.c_str());
    }
    fclose(f);
    changed_ = false;
  } catch (const CStdRuntimeErrWrapper& e) {
    if (strcmp(e.what(), kOpenFileError) != 0) throw;
  }
}

f_write_text_file::f_write_text_file(const char* path, const char* mode) : stream_(openOrThrow(path, mode)) {}

f_write_text_file::~f_write_text_file() {
  if (stream_) fclose(stream_);
}

// Adds no line end; the caller puts it in text.
bool f_write_text_file::write_a_line(const char* text) {
  if (!stream_) return true;
  size_t n = strlen(text);
  return fwrite(text, 1, n, stream_) == n;
}

bool f_write_text_stdout::write_a_line(const char* text) {
  fputs(text, stdout);
  return true;
}
