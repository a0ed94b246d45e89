// os_test_support.h - a fresh data directory with the runtime started, for
// the OS-family tests of the stand-in.
#ifndef NOTES_TESTS_OS_TEST_SUPPORT_H
#define NOTES_TESTS_OS_TEST_SUPPORT_H

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "notes/runtime.h"

namespace os_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs body in a child process; the child's exit code is the result (0 ok).
template <typename Body>
int RunInChild(Body body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A temporary data directory with a notes.ini, the runtime started on it
// under the program name "zrntest".
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/notes-os-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    WriteFile(dir_ + "/notes.ini", InitialIni());
    setenv("NOTES_DATA_DIR", dir_.c_str(), 1);
    char program[] = "/opt/domino/bin/zrntest";
    char* argv[] = {program, nullptr};
    ASSERT_EQ(NotesInitExtended(1, argv), 0);
  }
  void TearDown() override {
    NotesTerm();
    nftw(
        dir_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  virtual std::string InitialIni() { return "[Notes]\nDirectory=" + dir_ + "\n"; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

}  // namespace os_test

#endif  // NOTES_TESTS_OS_TEST_SUPPORT_H
