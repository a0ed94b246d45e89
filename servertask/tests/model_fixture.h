// model_fixture.h - a temporary Domino data directory with the runtime
// started and one open database, for the document-model tests.
#ifndef SERVERTASK_TESTS_MODEL_FIXTURE_H
#define SERVERTASK_TESTS_MODEL_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrnmodel-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::ofstream(dir_ + "/notes.ini") << "[Notes]\nServerName=CN=Mail01/O=Acme\n";
    setenv("NOTES_DATA_DIR", dir_.c_str(), 1);
    ASSERT_EQ(NOERROR, NotesInitExtended(0, nullptr));
    ASSERT_EQ(NOERROR, NSFDbCreate("model.nsf", DBCLASS_NOTEFILE, FALSE));
    ASSERT_EQ(NOERROR, NSFDbOpen("model.nsf", &db_));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note_));
  }
  void TearDown() override {
    if (note_ != NULLHANDLE) NSFNoteClose(note_);
    if (db_ != NULLHANDLE) NSFDbClose(db_);
    NotesTerm();
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
  }

  // Appends an item with a raw value (without its type word).
  void Append(const char* name, WORD type, const std::string& value) {
    ASSERT_EQ(NOERROR, NSFItemAppend(note_, 0, name, static_cast<WORD>(strlen(name)), type, value.data(),
                                     static_cast<DWORD>(value.size())));
  }
  // A text list value in LIST layout.
  static std::string TextList(const std::vector<std::string>& entries) {
    std::string value;
    Put<WORD>(&value, static_cast<WORD>(entries.size()));
    for (const std::string& entry : entries) Put<WORD>(&value, static_cast<WORD>(entry.size()));
    for (const std::string& entry : entries) value += entry;
    return value;
  }
  template <typename T>
  static void Put(std::string* value, const T& field) {
    value->append(reinterpret_cast<const char*>(&field), sizeof(field));
  }
  // Stores the open note and returns its id.
  NOTEID Store() {
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note_, 0));
    NOTEID id = 0;
    NSFNoteGetInfo(note_, _NOTE_ID, &id);
    return id;
  }

  std::string dir_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

#endif  // SERVERTASK_TESTS_MODEL_FIXTURE_H
