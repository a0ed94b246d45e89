// nsf_test_fixture.h - a temporary data directory with the runtime started,
// shared by the database-family tests (also those of the server task, whose
// fixtures build on it), with helpers that create databases and store
// documents, views and files in it.
#ifndef NOTES_TESTS_NSF_TEST_FIXTURE_H
#define NOTES_TESTS_NSF_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

class DataDirTest : public ::testing::Test {
 protected:
  // Items of a document: name and its text entries (one entry: a text item,
  // more: a text list).
  using Items = std::vector<std::pair<std::string, std::vector<std::string>>>;

  // The directory is /tmp/<prefix>-XXXXXX; iniLines follow the server name
  // in its notes.ini.
  explicit DataDirTest(const char* prefix = "notesdb", const char* iniLines = "")
      : prefix_(prefix), iniLines_(iniLines) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    dir_ = pattern;
    std::ofstream(dir_ + "/notes.ini") << "[Notes]\nServerName=CN=Mail01/O=Acme\n" << iniLines_;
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

  // Stores a note (it stays open) and returns its id.
  NOTEID SaveNote(NOTEHANDLE note) {
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }

  // Stores a document with Form and the given text item; returns its id.
  NOTEID StoreDoc(DBHANDLE db, const char* form, const char* item = nullptr, const char* text = nullptr) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "Form", form, MAXWORD));
    if (item) {
      EXPECT_EQ(NOERROR, NSFItemSetText(note, item, text, MAXWORD));
    }
    NOTEID id = SaveNote(note);
    NSFNoteClose(note);
    return id;
  }

  // Stores a document of text items.
  void StoreItems(DBHANDLE db, const Items& items) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    for (const auto& item : items) {
      if (item.second.size() == 1) {
        ASSERT_EQ(NOERROR, NSFItemSetText(note, item.first.c_str(), item.second[0].c_str(), MAXWORD));
        continue;
      }
      for (const std::string& entry : item.second) {
        ASSERT_EQ(NOERROR, NSFItemAppendTextList(note, item.first.c_str(), entry.c_str(), MAXWORD, TRUE));
      }
    }
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }

  // Stores a view note: its title, selection formula and key items.
  void StoreView(DBHANDLE db, const char* title, const char* formula, const char* keys) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    WORD viewClass = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
    ASSERT_EQ(NOERROR, NSFItemSetText(note, DESIGN_TITLE_ITEM, title, MAXWORD));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "$Formula", formula, MAXWORD));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "$ViewKeyItems", keys, MAXWORD));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }

  // Writes a file into the data directory; returns its path.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The bytes of a file ("" when it cannot be read).
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string dir_;

 private:
  std::string prefix_;    // names the temporary directory
  std::string iniLines_;  // notes.ini lines after the server name
};

#endif  // NOTES_TESTS_NSF_TEST_FIXTURE_H
