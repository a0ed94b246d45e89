// console_log.h - the log file of a data directory and the server's view of it.
//
// Every process of the simulated server writes its console lines to
// "<data dir>/console.log" as "MM/DD/YYYY HH:MM:SS  <text>\n" (one write
// per line with O_APPEND, so lines of several processes never mix). The
// server follows the file and shows new lines on its console.
#ifndef PLATFORM_SERVER_CONSOLE_LOG_H
#define PLATFORM_SERVER_CONSOLE_LOG_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace domsim {

class ConsoleLog {
 public:
  explicit ConsoleLog(const std::string& dataDirectory);
  // Appends one line stamped with the local time. A text with line breaks
  // becomes one line per part. Returns false when the file cannot be
  // written (the line then goes to the running server's line relay, or to
  // standard error: see console_wire::AppendLogLine).
  bool Append(const std::string& text) const;
  const std::string& path() const { return path_; }

  static std::string PathIn(const std::string& dataDirectory);
  // "MM/DD/YYYY HH:MM:SS" of the local time now.
  static std::string TimeStamp();

 private:
  std::string dataDirectory_;
  std::string path_;  // "<data dir>/console.log"
};

// Reads the lines appended to a file since the last call. A partial last
// line waits for its end; a file that shrank is read again from its start.
class LogFollower {
 public:
  explicit LogFollower(const std::string& path);
  // Starts after what the file holds now (old lines are not shown again).
  void SkipExisting();
  // Appends complete new lines (without "\n") to `lines`.
  void ReadNewLines(std::vector<std::string>* lines);

 private:
  std::string path_;
  off_t offset_ = 0;     // bytes of the file already consumed
  std::string partial_;  // an unfinished last line
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_CONSOLE_LOG_H
