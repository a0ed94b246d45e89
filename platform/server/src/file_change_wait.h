// file_change_wait.h - waits until a file of one folder whose name begins
// with one of a few prefixes is written, created or moved in.
//
// The router waits on the mail boxes this way between passes that found
// nothing to route, so that a mail released by another process is routed
// at once instead of at the next timed pass. Without inotify (or when the
// folder cannot be watched) Wait only sleeps for its timeout.
#ifndef DOMSIM_FILE_CHANGE_WAIT_H
#define DOMSIM_FILE_CHANGE_WAIT_H

#include <string>
#include <vector>

namespace domsim {

class FileChangeWait {
 public:
  FileChangeWait(const std::string& folder, std::vector<std::string> prefixes);
  ~FileChangeWait();
  FileChangeWait(const FileChangeWait&) = delete;
  FileChangeWait& operator=(const FileChangeWait&) = delete;

  // True when the folder is watched (else Wait only sleeps).
  bool IsWatching() const { return fd_ >= 0; }
  // Waits at most timeoutMs for a change of a matching file; a change that
  // came since the last Wait counts at once. True when one came; all
  // changes seen so far are consumed.
  bool Wait(int timeoutMs);

 private:
  // Reads the queued events; true when one names a matching file.
  bool Drain();
  bool Matches(const char* name) const;

  int fd_ = -1;
  std::vector<std::string> prefixes_;
};

}  // namespace domsim

#endif  // DOMSIM_FILE_CHANGE_WAIT_H
