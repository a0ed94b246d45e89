// The per-task debug log: "<zrntemp>/<task>_<YYYYMMDD>.dbg", one line per
// call. The file stays open between lines, but before each line the path is
// checked to still name the open file: when a clean-up has deleted or
// renamed it (or the date moved on) the path is opened again, so the log can
// be moved away at any time. Each line goes out in one write(2) on an
// O_APPEND descriptor: it is in the file when the call returns, and lines of
// several threads or processes never interleave.
//
// Filter: nothing while the task's level is below 0; a level word L > 0 is
// written only when L % 4 <= the task's level; words <= 0 (the scanners'
// module masks) always. Lines are written under gLogLock (writer hold); the
// text is formatted before the lock is taken.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvRWLock.h"

namespace {

const size_t kMessageRoom = 2048;  // first form: at most 2047 bytes of message
const mode_t kLogFileMode = 0640;  // the account and its group read it, no one else

// Local time of now as the head's time text and the file's date text.
void FormatNow(char* timeText, size_t timeSize, char* dateText, size_t dateSize) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(timeText, timeSize, "%Y/%m/%d %H:%M:%S", &local);
  strftime(dateText, dateSize, "%Y%m%d", &local);
}

bool FilteredOut(int level) {
  int taskLevel = gZRNInit.GetDebugLevel();
  if (taskLevel < 0) return true;
  return level > 0 && (level % 4) > taskLevel;
}

// The open log file, guarded by gLogLock (writer hold).
class KeptLogFile {
 public:
  // Appends the line to the file the path names now; false when it cannot
  // be opened or written.
  bool Append(const char* path, const char* line, size_t length) {
    if (!NamesOpenFile(path) && !Reopen(path)) return false;
    while (length > 0) {
      ssize_t written = write(fd_, line, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      line += written;
      length -= static_cast<size_t>(written);
    }
    return true;
  }

 private:
  bool NamesOpenFile(const char* path) const {
    struct stat named;
    return fd_ >= 0 && path_ == path && lstat(path, &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
  }
  // The log tells how the server works: it is the server account's, never
  // another local user's to read or fill, whatever the process's umask. A
  // link planted in its place is not followed; a file of an older run that
  // others could read or write loses those rights.
  bool Reopen(const char* path) {
    if (fd_ >= 0) close(fd_);
    fd_ = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, kLogFileMode);
    struct stat opened;
    bool usable = fd_ >= 0 && fstat(fd_, &opened) == 0 && S_ISREG(opened.st_mode);
    if (usable && (opened.st_mode & ~kLogFileMode & 07777) != 0)
      usable = fchmod(fd_, opened.st_mode & kLogFileMode & 07777) == 0;
    if (!usable) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      path_.clear();
      return false;
    }
    path_ = path;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    return true;
  }

  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
KeptLogFile gKeptLog;

void LogPath(char* path, size_t size, const char* dateText) {
  kv_snprintf(path, size, "%s/%s_%s.dbg", gZRNInit.tempDir, gZRNInit.taskName, dateText);
}

// The line formatted by vsnprintf into line (a stack buffer) or, when it
// does not fit, into spill.
const char* FormatLine(char* line, size_t size, std::vector<char>* spill, size_t* length, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
const char* FormatLine(char* line, size_t size, std::vector<char>* spill, size_t* length, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int needed = vsnprintf(line, size, format, args);
  va_end(args);
  const char* text = line;
  if (needed >= 0 && static_cast<size_t>(needed) >= size) {
    spill->resize(static_cast<size_t>(needed) + 1);
    vsnprintf(spill->data(), spill->size(), format, again);
    text = spill->data();
  }
  va_end(again);
  *length = needed > 0 ? static_cast<size_t>(needed) : 0;
  return text;
}

}  // namespace

bool KvCommonUtil::WouldLog(int level) { return !FilteredOut(level); }

const char* KvCommonUtil::SourceBaseName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int KvCommonUtil::LogDebugMessage(const char* file, int line, int level, const char* format, ...) {
  if (gZRNInit.GetDebugLevel() < 0) return level;
  // A line the level filters out costs no clock reading or formatting.
  if (FilteredOut(level)) return level;
  char timeText[32];
  char dateText[16];
  FormatNow(timeText, sizeof(timeText), dateText, sizeof(dateText));

  char head[100];
  kv_snprintf(head, sizeof(head), "[%s][pid=%d][tid=%lu][module=%08x]", timeText, static_cast<int>(getpid()),
              static_cast<unsigned long>(pthread_self()), static_cast<unsigned>(level));
  char message[kMessageRoom];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format ? format : "", args);
  va_end(args);
  message[kMessageRoom - 1] = 0;

  char lineText[kMessageRoom + 256];
  std::vector<char> spill;
  size_t length = 0;
  const char* text = FormatLine(lineText, sizeof(lineText), &spill, &length, "%s [%35s(%4d)]:%s\n", head,
                                file ? file : "", line, message);
  char path[256];
  LogPath(path, sizeof(path), dateText);
  kv_LOG_CWriterSentry guard(gLogLock);
  return gKeptLog.Append(path, text, length) ? 0 : level;
}

int KvCommonUtil::LogDebugMessage(int level, const char* format, ...) {
  if (gZRNInit.GetDebugLevel() < 0) return level;
  // A line the level filters out costs no clock reading or formatting.
  if (FilteredOut(level)) return level;
  char timeText[32];
  char dateText[16];
  FormatNow(timeText, sizeof(timeText), dateText, sizeof(dateText));

  // This form does not cut the message: it is formatted whole.
  char head[100];
  kv_snprintf(head, sizeof(head), "[%s][pid=%d][tid=%lu][module=%x]:", timeText, static_cast<int>(getpid()),
              static_cast<unsigned long>(pthread_self()), static_cast<unsigned>(level));
  std::string lineText = head;
  char message[kMessageRoom];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int needed = vsnprintf(message, sizeof(message), format ? format : "", args);
  va_end(args);
  if (needed > 0 && static_cast<size_t>(needed) < sizeof(message)) {
    lineText.append(message, static_cast<size_t>(needed));
  } else if (needed > 0) {
    std::vector<char> whole(static_cast<size_t>(needed) + 1);
    vsnprintf(whole.data(), whole.size(), format ? format : "", again);
    lineText.append(whole.data(), static_cast<size_t>(needed));
  }
  va_end(again);
  lineText += '\n';

  char path[256];
  LogPath(path, sizeof(path), dateText);
  kv_LOG_CWriterSentry guard(gLogLock);
  return gKeptLog.Append(path, lineText.data(), lineText.size()) ? 0 : level;
}
