// task_test_directory.h - what the tests of a server task's parts share:
// a data directory set up by "domsim setup" (a copy of one template per test
// program) with the Notes runtime started on it, the message catalogue
// loaded and the task's start-up state naming the task; the subjects of the
// documents of a database; and a child process that holds a POSIX lock on a
// file (a pid file of a living task, the update lock of another run) until
// the holder is destroyed. For tests that link the task runtime.
#ifndef E2E_TASK_TEST_DIRECTORY_H
#define E2E_TASK_TEST_DIRECTORY_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KvI18NMessage.h"
#include "KvZRNInit.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "setup_template.h"

namespace e2e {

class TaskTestDirectory {
 public:
  TaskTestDirectory() = default;
  ~TaskTestDirectory() { Close(true); }
  TaskTestDirectory(const TaskTestDirectory&) = delete;
  TaskTestDirectory& operator=(const TaskTestDirectory&) = delete;

  // A fresh directory under /tmp named after the task; false with `error`.
  bool Open(const std::string& domsim, const std::string& task, std::string* error) {
    std::string pattern = "/tmp/" + task + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      *error = "cannot make a folder";
      return false;
    }
    dir_ = pattern;
    if (!CopySetUpTemplate(domsim, dir_, {}, error)) return false;
    std::string arg = "=" + dir_ + "/notes.ini";
    std::vector<char> program(task.begin(), task.end());
    program.push_back(0);
    char* argv[] = {program.data(), &arg[0], nullptr};
    if (NotesInitExtended(2, argv) != NOERROR) {
      *error = "cannot start the Notes runtime on " + dir_;
      return false;
    }
    runtime_ = true;
    KvI18NMessage::Init();
    char* taskArgv[] = {program.data(), nullptr};
    gZRNInit.CheckParameter(1, taskArgv);
    return true;
  }
  // Stops the runtime; removes the directory unless `keep` (a failed test
  // keeps it for a look).
  void Close(bool keep) {
    if (runtime_) {
      KvI18NMessage::Release();
      NotesTerm();
    }
    runtime_ = false;
    if (!keep && !dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    if (!keep) dir_.clear();
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  bool runtime_ = false;
};

// The "Subject" of every document of a database, in note-id order.
inline std::vector<std::string> Subjects(const std::string& database) {
  std::vector<std::string> subjects;
  domsim::DbGuard db;
  std::vector<NOTEID> ids;
  if (db.Open(database) != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return subjects;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) == NOERROR) subjects.push_back(note.Text("Subject"));
  }
  return subjects;
}

// A child process holding a write lock on the whole of a file (made when
// missing) until the holder is destroyed.
class LockHolder {
 public:
  LockHolder() = default;
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // True once the child holds the lock.
  bool Hold(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      char locked = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
      if (write(ready[1], &locked, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char locked = 0;
    bool answered = read(ready[0], &locked, 1) == 1;
    close(ready[0]);
    return pid_ > 0 && answered && locked == 1;
  }
  // Ends the child; its lock goes with it.
  void Release() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

}  // namespace e2e

#endif  // E2E_TASK_TEST_DIRECTORY_H
