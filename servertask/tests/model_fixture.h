// model_fixture.h - a temporary Domino data directory with the runtime
// started (the API stand-in's own test fixture) and one open database with
// a new note, for the document-model tests.
#ifndef SERVERTASK_TESTS_MODEL_FIXTURE_H
#define SERVERTASK_TESTS_MODEL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "nsf_test_fixture.h"

class ModelTest : public DataDirTest {
 protected:
  ModelTest() : DataDirTest("zrnmodel") {}
  void SetUp() override {
    DataDirTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(NOERROR, NSFDbCreate("model.nsf", DBCLASS_NOTEFILE, FALSE));
    ASSERT_EQ(NOERROR, NSFDbOpen("model.nsf", &db_));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note_));
  }
  void TearDown() override {
    if (note_ != NULLHANDLE) NSFNoteClose(note_);
    if (db_ != NULLHANDLE) NSFDbClose(db_);
    DataDirTest::TearDown();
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
  NOTEID Store() { return SaveNote(note_); }

  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

#endif  // SERVERTASK_TESTS_MODEL_FIXTURE_H
