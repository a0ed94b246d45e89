// nsf_test_fixture.h - a temporary data directory with the runtime started,
// shared by the database-family tests.
#ifndef NOTES_TESTS_NSF_TEST_FIXTURE_H
#define NOTES_TESTS_NSF_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/notesdb-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::ofstream(dir_ + "/notes.ini") << "[Notes]\nServerName=CN=Mail01/O=Acme\n";
    setenv("NOTES_DATA_DIR", dir_.c_str(), 1);
    ASSERT_EQ(NOERROR, NotesInitExtended(0, nullptr));
  }
  void TearDown() override {
    NotesTerm();
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
  }

  // Creates and opens a database; the handle is closed by the caller.
  DBHANDLE CreateOpen(const char* path) {
    EXPECT_EQ(NOERROR, NSFDbCreate(path, DBCLASS_NOTEFILE, FALSE));
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFDbOpen(path, &db));
    return db;
  }

  // Stores a document with Form and the given text item; returns its id.
  NOTEID StoreDoc(DBHANDLE db, const char* form, const char* item = nullptr, const char* text = nullptr) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "Form", form, MAXWORD));
    if (item) {
      EXPECT_EQ(NOERROR, NSFItemSetText(note, item, text, MAXWORD));
    }
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }

  std::string dir_;
};

#endif  // NOTES_TESTS_NSF_TEST_FIXTURE_H
