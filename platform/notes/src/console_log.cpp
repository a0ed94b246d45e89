// console_log.cpp - the server console log file and the program folder.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

#include "console_wire.h"
#include "notes/timedate.h"
#include "os_internal.h"
#include "runtime_internal.h"

namespace notes_sa {

void AppendConsoleLog(const std::string& text) {
  if (DataDirectory().empty()) return;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);  // the settable clock, so tests see stable stamps
  time_t seconds = static_cast<time_t>(UnixMicrosFromTimeDate(now) / 1000000);
  struct tm local;
  localtime_r(&seconds, &local);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d  ", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;  // one line per call
  line += '\n';
  // A line the file does not take (a full disk) reaches the server's
  // console all the same.
  console_wire::AppendLogLine(DataDirectory(), line);
}

std::string ProgramDirectory() {
  std::string configured;
  if (IniFile::Get("NotesProgram", &configured) && !configured.empty()) {
    while (configured.size() > 1 && configured.back() == '/') configured.pop_back();
    return configured;
  }
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string path(exe, static_cast<size_t>(n));
  size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace notes_sa
