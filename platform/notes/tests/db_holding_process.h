// db_holding_process.h - a child process that opens a database or takes
// it offline and holds on until it is released or killed, for the tests of
// databases in use and of the programs that wait for them.
#ifndef NOTES_TESTS_DB_HOLDING_PROCESS_H
#define NOTES_TESTS_DB_HOLDING_PROCESS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "notes/nsfdb.h"

namespace notes_test {

// A child process that does one thing to a database (open it, take it
// offline, or what the test gives), reports the status through a pipe and
// then waits, holding on, until it is released or killed.
class HoldingProcess {
 public:
  enum class Hold { kOpen, kOffline };

  HoldingProcess(const char* path, Hold hold)
      : HoldingProcess(
            [path, hold](DBHANDLE* db) {
              return hold == Hold::kOpen ? NSFDbOpen(path, db) : NSFTakeDatabaseOffline(path, 10000, 1);
            },
            [path, hold] {
              if (hold == Hold::kOffline) NSFBringDatabaseOnline(path, 0);
            }) {}

  // A child that runs act (which may open a database into *db), reports its
  // status, and once released closes that database and runs release.
  HoldingProcess(std::function<STATUS(DBHANDLE*)> act, std::function<void()> release = [] {}) {
    int ready[2], releasePipe[2];
    if (pipe(ready) != 0 || pipe(releasePipe) != 0) return;
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(releasePipe[1]);
      DBHANDLE db = NULLHANDLE;
      STATUS status = act(&db);
      if (write(ready[1], &status, sizeof status) != sizeof status) _exit(3);
      char byte;
      if (read(releasePipe[0], &byte, 1) < 0) _exit(4);
      if (db != NULLHANDLE) NSFDbClose(db);
      release();
      _exit(0);
    }
    close(ready[1]);
    close(releasePipe[0]);
    release_ = releasePipe[1];
    if (read(ready[0], &status_, sizeof status_) != sizeof status_) status_ = 0xFFFF;
    close(ready[0]);
  }
  ~HoldingProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (release_ >= 0) close(release_);
  }
  STATUS status() const { return status_; }
  // Lets the child close and end; true when it ended cleanly.
  bool Release() {
    char byte = 1;
    if (write(release_, &byte, 1) != 1) return false;
    return Wait() == 0;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }

 private:
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
  int release_ = -1;
  STATUS status_ = 0xFFFF;
};

}  // namespace notes_test

#endif  // NOTES_TESTS_DB_HOLDING_PROCESS_H
