// data_directory_test.h - test fixture shared by the server's database tests:
// a data directory set up in a fresh temporary folder with the Notes runtime
// started on it; the runtime is stopped and the folder removed at the end.
#ifndef DOMSIM_TESTS_DATA_DIRECTORY_TEST_H
#define DOMSIM_TESTS_DATA_DIRECTORY_TEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data_directory_setup.h"
#include "notes/runtime.h"

namespace domsim {

class DataDirectoryTest : public ::testing::Test {
 protected:
  // folderPrefix names the temporary folder; mailBoxes as the set-up takes it.
  DataDirectoryTest(const char* folderPrefix, int mailBoxes) : folderPrefix_(folderPrefix), mailBoxes_(mailBoxes) {}

  void SetUp() override {
    std::string pattern = std::string("/tmp/") + folderPrefix_ + "_XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    ASSERT_NE(nullptr, mkdtemp(folder.data()));
    dir_ = folder.data();
    SetupOptions options;
    options.dataDirectory = dir_;
    options.programFolder = "/nonexistent";
    options.mailBoxes = mailBoxes_;
    options.morePeople = morePeople_;
    std::string error;
    ASSERT_TRUE(DataDirectorySetup::Run(options, &error)) << error;
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "nsftest";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
  }
  void TearDown() override {
    NotesTerm();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string dir_;
  std::vector<DirectoryPerson> morePeople_;  // set before SetUp: users beyond the sample's

 private:
  const char* folderPrefix_;
  int mailBoxes_;
};

}  // namespace domsim

#endif  // DOMSIM_TESTS_DATA_DIRECTORY_TEST_H
