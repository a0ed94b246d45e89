// runtime_fixture.h - a temporary Domino data directory with the runtime
// started and gZRNInit pointed at it, for the task-runtime tests. Helpers
// read files and hold locks from a child process (record locks are per
// process, so "another task" must be another process).
#ifndef SERVERTASK_TESTS_RUNTIME_FIXTURE_H
#define SERVERTASK_TESTS_RUNTIME_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KvZRNInit.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrnruntime-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::ofstream(dir_ + "/notes.ini") << "[Notes]\nServerName=CN=Mail01/O=Acme\n";
    setenv("NOTES_DATA_DIR", dir_.c_str(), 1);
    ASSERT_EQ(NOERROR, NotesInitExtended(0, nullptr));
    StartTask("zrntest", {});
  }
  void TearDown() override {
    gZRNInit.DeletePidFile();
    gZRNInit = KvZRNInit();
    NotesTerm();
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
  }

  // Runs CheckParameter for a program path and arguments (no pid file yet).
  void StartTask(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    gZRNInit = KvZRNInit();
    gZRNInit.CheckParameter(static_cast<int>(args.size()), argv.data());
  }

  std::string Temp() const { return dir_ + "/zrntemp"; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  static void Touch(const std::string& path) { std::ofstream(path) << ""; }
  void SetIni(const char* name, const char* value) { ASSERT_EQ(NOERROR, OSSetEnvironmentVariable(name, value)); }

  // A child process that holds a lockf lock on path until Release.
  class LockHolder {
   public:
    explicit LockHolder(const std::string& path) {
      int ready[2];
      if (pipe(ready) != 0 || pipe(release_) != 0) return;
      pid_ = fork();
      if (pid_ == 0) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd >= 0) lockf(fd, F_TLOCK, 0);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        if (read(release_[0], &byte, 1) < 0) _exit(1);
        _exit(0);
      }
      char byte;
      if (read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "lock holder did not start";
      close(ready[0]);
      close(ready[1]);
    }
    ~LockHolder() { Release(); }
    void Release() {
      if (pid_ <= 0) return;
      char byte = 1;
      if (write(release_[1], &byte, 1) != 1) kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      close(release_[0]);
      close(release_[1]);
      pid_ = -1;
    }

   private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
  };

  std::string dir_;
};

#endif  // SERVERTASK_TESTS_RUNTIME_FIXTURE_H
