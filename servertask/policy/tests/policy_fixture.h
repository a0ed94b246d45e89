// policy_fixture.h - a data directory with a small Domino Directory and the
// product's configuration databases built through the API stand-in, a note
// builder for configuration documents, and access to the task's debug log.
#ifndef SERVERTASK_POLICY_TESTS_POLICY_FIXTURE_H
#define SERVERTASK_POLICY_TESTS_POLICY_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "../../tests/nsfext_directory_fixture.h"
#include "KvZRNInit.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

// Builds and stores one document.
class NoteBuilder {
 public:
  explicit NoteBuilder(DBHANDLE db) { EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note_)); }
  ~NoteBuilder() {
    if (note_ != NULLHANDLE) NSFNoteClose(note_);
  }
  NoteBuilder& Text(const char* name, const std::string& value) {
    EXPECT_EQ(NOERROR, NSFItemSetText(note_, name, value.c_str(), static_cast<WORD>(value.size())));
    return *this;
  }
  NoteBuilder& List(const char* name, std::initializer_list<std::string> entries) {
    return List(name, std::vector<std::string>(entries));
  }
  NoteBuilder& List(const char* name, const std::vector<std::string>& entries) {
    NSFItemDelete(note_, name, static_cast<WORD>(strlen(name)));
    bool first = true;
    for (const std::string& entry : entries) {
      if (first) {
        EXPECT_EQ(NOERROR, NSFItemCreateTextList(note_, name, entry.c_str(), static_cast<WORD>(entry.size())));
      } else {
        EXPECT_EQ(NOERROR, NSFItemAppendTextList(note_, name, entry.c_str(), static_cast<WORD>(entry.size()), TRUE));
      }
      first = false;
    }
    return *this;
  }
  NoteBuilder& Number(const char* name, double value) {
    EXPECT_EQ(NOERROR, NSFItemSetNumber(note_, name, &value));
    return *this;
  }
  NoteBuilder& Parent(NOTEID parent) {
    NSFNoteSetInfo(note_, _NOTE_PARENT_NOTEID, &parent);
    return *this;
  }
  // Stores the document; answers its note id.
  NOTEID Save() {
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note_, 0));
    NOTEID id = 0;
    NSFNoteGetInfo(note_, _NOTE_ID, &id);
    return id;
  }
  // The universal id in the 32-digit DocID text form (after Save).
  std::string UnidText() {
    ORIGINATORID oid;
    NSFNoteGetInfo(note_, _NOTE_OID, &oid);
    char text[40];
    snprintf(text, sizeof(text), "%08X%08X%08X%08X", static_cast<unsigned>(oid.File.Innards[1]),
             static_cast<unsigned>(oid.File.Innards[0]), static_cast<unsigned>(oid.Note.Innards[1]),
             static_cast<unsigned>(oid.Note.Innards[0]));
    return text;
  }
  NOTEHANDLE handle() const { return note_; }

 private:
  NOTEHANDLE note_ = NULLHANDLE;
};

class PolicyTest : public DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, mkdir((dir_ + "/zrn").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir_ + "/zrntemp").c_str(), 0755));
    snprintf(gZRNInit.tempDir, sizeof(gZRNInit.tempDir), "%s/zrntemp", dir_.c_str());
    snprintf(gZRNInit.taskName, sizeof(gZRNInit.taskName), "zrnpolicy");
    gZRNInit.SetDebugLevel(3);
    conf_ = CreateOpen("zrn/zrconf.nsf");
    // The lists and file-type databases are there as in an installation (a
    // load fails without them).
    Lists();
    Types();
  }
  void TearDown() override {
    for (DBHANDLE* db : {&conf_, &lists_, &types_}) {
      if (*db != NULLHANDLE) NSFDbClose(*db);
      *db = NULLHANDLE;
    }
    gZRNInit.SetDebugLevel(-1);
    DirectoryTest::TearDown();
  }
  DBHANDLE Lists() {
    if (lists_ == NULLHANDLE) lists_ = CreateOpen("zrn/zrlists.nsf");
    return lists_;
  }
  DBHANDLE Types() {
    if (types_ == NULLHANDLE) types_ = CreateOpen("zrn/zrftypes.nsf");
    return types_;
  }
  // Everything the task's debug log holds so far.
  std::string DebugLog() {
    std::string all;
    std::string command = "cat " + dir_ + "/zrntemp/*.dbg 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return all;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) all.append(buffer, got);
    pclose(pipe);
    return all;
  }
  bool Logged(const std::string& text) { return DebugLog().find(text) != std::string::npos; }

  DBHANDLE conf_ = NULLHANDLE;
  DBHANDLE lists_ = NULLHANDLE;
  DBHANDLE types_ = NULLHANDLE;
};

#endif  // SERVERTASK_POLICY_TESTS_POLICY_FIXTURE_H
