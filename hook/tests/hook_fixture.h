// A data directory with a running Notes runtime in the test process, which
// plays the server process the hook is loaded in (or the event filter task):
// a mail box, a document database, notes.ini switches and the queues.
#ifndef HOOK_TESTS_HOOK_FIXTURE_H
#define HOOK_TESTS_HOOK_FIXTURE_H

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "EventInfo.h"
#include "KvMailHold.h"
#include "notes/em.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "os_test_support.h"

namespace hook_test {

using Items = std::vector<std::pair<std::string, std::string>>;

class HookFixture : public os_test::DataDirTest {
 protected:
  void SetUp() override {
    os_test::DataDirTest::SetUp();
    mkdir(Path("zrntemp").c_str(), 0700);
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_EQ(NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  }
  void TearDown() override {
    for (MQHANDLE q : queues_) MQClose(q, 0);
    ReleaseLogEM();
    os_test::DataDirTest::TearDown();
  }
  std::string InitialIni() override {
    return "[Notes]\nDirectory=" + dir_ + "\nServerName=CN=Mail01/O=Acme\nZRNEMDebug=1\n";
  }

  // Creates a queue (as its owner task would) and keeps a handle to read it.
  MQHANDLE OwnQueue(const char* name) {
    EXPECT_EQ(MQCreate(name, 0, 0), NOERROR);
    MQHANDLE q = 0;
    EXPECT_EQ(MQOpen(name, 0, &q), NOERROR);
    queues_.push_back(q);
    return q;
  }
  // Every record queued so far, taken off.
  static std::vector<std::string> Take(MQHANDLE q) {
    std::vector<std::string> records;
    for (;;) {
      char buffer[1024];
      WORD length = 0;
      if (MQGet(q, buffer, sizeof buffer, 0, 0, &length) != NOERROR) break;
      records.emplace_back(buffer, length);
    }
    return records;
  }
  static EventInfo AsEvent(const std::string& record) {
    EventInfo info;
    memset(&info, 0, sizeof info);
    SetEventInfoFromQueue(&info, record.data(), static_cast<int>(record.size()));
    return info;
  }

  // Stores a new note with text items; answers its note id.
  static NOTEID Store(const char* database, const Items& items) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen(database, &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (const auto& item : items) NSFItemSetText(note, item.first.c_str(), item.second.c_str(), MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    NSFDbClose(db);
    return id;
  }
  // Changes (or with an empty value deletes) items of a stored note.
  static void Change(const char* database, NOTEID id, const Items& items) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(database, &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    for (const auto& item : items) {
      if (item.second.empty()) {
        NSFItemDelete(note, item.first.c_str(), static_cast<WORD>(item.first.size()));
      } else {
        NSFItemSetText(note, item.first.c_str(), item.second.c_str(), MAXWORD);
      }
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    NSFDbClose(db);
  }
  // The text of an item of a stored note; "<absent>" when it has none.
  static std::string Text(const char* database, NOTEID id, const char* item) {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(database, &db) != NOERROR) return "<no database>";
    NOTEHANDLE note = NULLHANDLE;
    std::string text = "<no note>";
    if (NSFNoteOpen(db, id, 0, &note) == NOERROR) {
      if (NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item)))) {
        char buffer[1024] = {0};
        NSFItemGetText(note, item, buffer, sizeof buffer);
        text = buffer;
      } else {
        text = "<absent>";
      }
      NSFNoteClose(note);
    }
    NSFDbClose(db);
    return text;
  }
  static void SetIni(const char* name, const char* value) { OSSetEnvironmentVariable(name, value); }

  std::vector<MQHANDLE> queues_;
};

}  // namespace hook_test

#endif  // HOOK_TESTS_HOOK_FIXTURE_H
