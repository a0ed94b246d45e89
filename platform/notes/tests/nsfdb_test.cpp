// Tests of databases: paths, bad files, modified-note tables, copying notes,
// special notes, and two processes writing one database.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "notes/idtable.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "notes/timedate.h"
#include "nsf_test_fixture.h"
#include "os_test_support.h"

namespace {

using DbTest = DataDirTest;

std::vector<DWORD> TableIds(DHANDLE table) {
  std::vector<DWORD> ids;
  IDEnumerate(
      table,
      [](void* p, DWORD id) -> STATUS {
        static_cast<std::vector<DWORD>*>(p)->push_back(id);
        return NOERROR;
      },
      &ids);
  return ids;
}

TEST_F(DbTest, PathFormsOpenTheSameDatabaseAndGiveTheCanonicalPath) {
  ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrtime.nsf", DBCLASS_NOTEFILE, FALSE));
  const std::string absolute = dir_ + "/zrn/zrtime.nsf";
  const char* forms[] = {"zrn/zrtime.nsf",
                         "zrn\\zrtime.nsf",
                         absolute.c_str(),
                         "!!zrn/zrtime.nsf",
                         "CN=Mail01/O=Acme!!zrn\\zrtime.nsf",
                         "Mail01/Acme!!zrn/zrtime.nsf",
                         "zrn/./x/../zrtime.nsf"};
  for (const char* form : forms) {
    DBHANDLE db;
    ASSERT_EQ(NOERROR, NSFDbOpen(form, &db)) << form;
    char canonical[MAXPATH], expanded[MAXPATH];
    ASSERT_EQ(NOERROR, NSFDbPathGet(db, canonical, expanded));
    EXPECT_STREQ("zrn/zrtime.nsf", canonical) << form;
    EXPECT_EQ(absolute, expanded) << form;
    WORD mode = 0;
    EXPECT_EQ(NOERROR, NSFDbModeGet(db, &mode));
    EXPECT_EQ(DB_LOADED, mode);
    EXPECT_EQ(NOERROR, NSFDbClose(db));
  }
  DBHANDLE db;
  EXPECT_EQ(ERR_SA_NOT_SUPPORTED, NSFDbOpen("Other/Acme!!zrn/zrtime.nsf", &db));
  for (const char* folder : {".", "zrn"}) {
    ASSERT_EQ(NOERROR, NSFDbOpen(folder, &db)) << folder;
    WORD mode = 0;
    NSFDbModeGet(db, &mode);
    EXPECT_EQ(DB_DIRECTORY, mode) << folder;
    NOTEHANDLE note;
    EXPECT_EQ(ERR_SA_NOT_A_DATABASE_HANDLE, NSFNoteCreate(db, &note));
    NSFDbClose(db);
  }
}

TEST_F(DbTest, MissingCorruptAndExistingFilesGiveStatuses) {
  std::ofstream(dir_ + "/garbage.nsf") << "this is not a database file at all, just some text\n";
  std::ofstream(dir_ + "/empty.nsf");
  const struct {
    const char* path;
    STATUS expected;
  } cases[] = {{"missing.nsf", ERR_SA_FILE_NOT_FOUND},
               {"nofolder/missing.nsf", ERR_SA_FILE_NOT_FOUND},
               {"garbage.nsf", ERR_SA_DATABASE_CORRUPT},
               {"empty.nsf", ERR_SA_DATABASE_CORRUPT},
               {"", ERR_SA_BAD_ARGUMENT}};
  for (const auto& c : cases) {
    DBHANDLE db = 0x1234;
    EXPECT_EQ(c.expected, NSFDbOpen(c.path, &db)) << c.path;
    EXPECT_EQ(NULLHANDLE, db) << c.path;
  }
  // The damaged file is left as it was.
  std::ifstream garbage(dir_ + "/garbage.nsf");
  std::string line;
  std::getline(garbage, line);
  EXPECT_EQ("this is not a database file at all, just some text", line);

  DBHANDLE db = CreateOpen("keep.nsf");
  NOTEID id = StoreDoc(db, "Memo");
  NSFDbClose(db);
  EXPECT_EQ(ERR_SA_DATABASE_EXISTS, NSFDbCreate("keep.nsf", DBCLASS_NOTEFILE, FALSE));
  ASSERT_EQ(NOERROR, NSFDbOpen("keep.nsf", &db));
  NOTEHANDLE note;
  EXPECT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));  // not overwritten
  NSFNoteClose(note);
  NSFDbClose(db);
  EXPECT_EQ(NOERROR, NSFDbCreate("keep.nsf", DBCLASS_NOTEFILE, TRUE));
  ASSERT_EQ(NOERROR, NSFDbOpen("keep.nsf", &db));
  EXPECT_EQ(ERR_SA_NOTE_NOT_FOUND, NSFNoteOpen(db, id, 0, &note));
  NSFDbClose(db);
  EXPECT_EQ(NOERROR, NSFDbDelete("keep.nsf"));
  EXPECT_EQ(ERR_SA_FILE_NOT_FOUND, NSFDbDelete("keep.nsf"));
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, NSFDbClose(db));
}

TEST_F(DbTest, ModifiedNoteTableReportsChangesAndDeletionsSinceUntil) {
  TIMEDATE frozen = notes_sa::TimeDateFromUnixMicros(1700000000LL * 1000000);
  OSSetTestTime(&frozen);  // every change in one clock tick: nothing may be lost
  DBHANDLE db = CreateOpen("mail/scan.nsf");
  NOTEID kept = StoreDoc(db, "Memo");
  NOTEID soft = StoreDoc(db, "Memo");
  NOTEID hard = StoreDoc(db, "Memo");
  NOTEHANDLE view;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &view));
  WORD viewClass = NOTE_CLASS_VIEW;
  NSFNoteSetInfo(view, _NOTE_CLASS, &viewClass);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(view, 0));
  NSFNoteClose(view);

  TIMEDATE zero = {{0, 0}}, until;
  DHANDLE table;
  ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, zero, &until, &table));
  EXPECT_EQ((std::vector<DWORD>{kept, soft, hard}), TableIds(table));
  IDDestroyTable(table);
  EXPECT_EQ(ERR_NO_MODIFIED_NOTES, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, until, &until, &table));
  EXPECT_EQ(NULLHANDLE, table);

  ASSERT_EQ(NOERROR, NSFNoteDelete(db, soft, 0));
  ASSERT_EQ(NOERROR, NSFNoteDelete(db, hard, 0));
  ASSERT_EQ(NOERROR, NSFNoteHardDelete(db, hard, 0));
  ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, until, &until, &table));
  EXPECT_EQ((std::vector<DWORD>{static_cast<DWORD>(soft | RRV_DELETED), static_cast<DWORD>(hard | RRV_DELETED)}),
            TableIds(table));
  IDDestroyTable(table);

  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, kept, 0, &note));
  NSFItemSetText(note, "Subject", "changed", MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, until, &until, &table));
  EXPECT_EQ((std::vector<DWORD>{kept}), TableIds(table));
  IDDestroyTable(table);
  NSFDbClose(db);
  OSSetTestTime(nullptr);
}

// Each listing's until time is kept for the writes after it, also within
// one clock tick: round after round, the changes made after a listing (in
// the reverse order of their ids, a deletion among them) are found by the
// next one, and only they.
TEST_F(DbTest, ModifiedNoteTableFindsEachRoundOfChangesSinceUntil) {
  TIMEDATE frozen = notes_sa::TimeDateFromUnixMicros(1700000000LL * 1000000);
  OSSetTestTime(&frozen);
  DBHANDLE db = CreateOpen("mail/order.nsf");
  std::vector<NOTEID> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(StoreDoc(db, "Memo"));
  TIMEDATE zero = {{0, 0}}, until;
  DHANDLE table;
  ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, zero, &until, &table));
  IDDestroyTable(table);
  auto change = [db](NOTEID id) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
    NSFItemSetText(note, "Subject", "changed", MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    change(ids[3]);
    if (round == 0) ASSERT_EQ(NOERROR, NSFNoteHardDelete(db, ids[2], 0));
    change(ids[1]);
    change(ids[0]);
    ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, until, &until, &table));
    std::vector<DWORD> expected = {ids[0], ids[1], ids[3]};
    if (round == 0) expected.push_back(static_cast<DWORD>(ids[2] | RRV_DELETED));
    EXPECT_EQ(expected, TableIds(table));
    IDDestroyTable(table);
    EXPECT_EQ(ERR_NO_MODIFIED_NOTES, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, until, &until, &table));
  }
  NSFDbClose(db);
  OSSetTestTime(nullptr);
}

// The modified time tells a poller whether anything changed after an until
// time, also for a change in the same clock tick as that until time.
TEST_F(DbTest, ModifiedTimeIsLaterThanUntilOnlyAfterAChange) {
  TIMEDATE frozen = notes_sa::TimeDateFromUnixMicros(1700000000LL * 1000000);
  OSSetTestTime(&frozen);
  DBHANDLE db = CreateOpen("mail/poll.nsf");
  TIMEDATE modified;
  ASSERT_EQ(NOERROR, NSFDbModifiedTime(db, &modified, nullptr));
  TIMEDATE zero = {{0, 0}};
  EXPECT_EQ(0, TimeDateCompare(&modified, &zero));  // never changed
  NOTEID id = StoreDoc(db, "Memo");
  TIMEDATE until;
  DHANDLE table;
  ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, zero, &until, &table));
  IDDestroyTable(table);
  ASSERT_EQ(NOERROR, NSFDbModifiedTime(db, &modified, nullptr));
  EXPECT_LE(TimeDateCompare(&modified, &until), 0);

  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
  NSFItemSetText(note, "Subject", "changed", MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  TIMEDATE design;
  ASSERT_EQ(NOERROR, NSFDbModifiedTime(db, &modified, &design));
  EXPECT_GT(TimeDateCompare(&modified, &until), 0);
  EXPECT_EQ(0, TimeDateCompare(&modified, &design));
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, NSFDbModifiedTime(NULLHANDLE, &modified, nullptr));
  NSFDbClose(db);
  OSSetTestTime(nullptr);
}

TEST_F(DbTest, CopyNoteOntoALiveNoteOfTheSameUnidReplacesIt) {
  DBHANDLE src = CreateOpen("src.nsf");
  DBHANDLE dst = CreateOpen("dst.nsf");
  NOTEID original = StoreDoc(src, "Memo", "Subject", "first");
  NOTEID copyId = 0;
  ASSERT_EQ(NOERROR, NSFDbCopyNote(src, nullptr, nullptr, original, dst, nullptr, nullptr, &copyId, nullptr));
  // The source changes, then is copied again (a release, a second quarantine).
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(src, original, 0, &note));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "second", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Extra", "x", MAXWORD));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  ORIGINATORID before;
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(dst, copyId, &before, nullptr, nullptr));
  NOTEID again = 0;
  ASSERT_EQ(NOERROR, NSFDbCopyNote(src, nullptr, nullptr, original, dst, nullptr, nullptr, &again, nullptr));
  EXPECT_EQ(copyId, again);
  ORIGINATORID after;
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(dst, again, &after, nullptr, nullptr));
  EXPECT_GT(after.Sequence, before.Sequence);
  ASSERT_EQ(NOERROR, NSFNoteOpen(dst, again, 0, &note));
  char text[32];
  NSFItemGetText(note, "Subject", text, sizeof text);
  EXPECT_STREQ("second", text);
  EXPECT_TRUE(NSFItemIsPresent(note, "Extra", 5));
  NSFNoteClose(note);
  // A deleted note of that UNID gives way to a new copy.
  ASSERT_EQ(NOERROR, NSFNoteDelete(dst, again, 0));
  ASSERT_EQ(NOERROR, NSFDbCopyNote(src, nullptr, nullptr, original, dst, nullptr, nullptr, &again, nullptr));
  EXPECT_NE(copyId, again);
  NSFDbClose(src);
  NSFDbClose(dst);
}

TEST_F(DbTest, CopyNoteKeepsUnidWithNewIdAndSpecialNotesAreFound) {
  DBHANDLE src = CreateOpen("src.nsf");
  DBHANDLE dst = CreateOpen("dst.nsf");
  StoreDoc(dst, "Filler");  // the target's next id differs from the source's
  NOTEID original = StoreDoc(src, "Memo", "Subject", "hello");
  NOTEID copyId = 0;
  WORD copyClass = 0;
  ASSERT_EQ(NOERROR, NSFDbCopyNote(src, nullptr, nullptr, original, dst, nullptr, nullptr, &copyId, &copyClass));
  EXPECT_NE(original, copyId);
  EXPECT_EQ(NOTE_CLASS_DOCUMENT, copyClass);
  ORIGINATORID a, b;
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(src, original, &a, nullptr, nullptr));
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfo(dst, copyId, &b, nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(UNID)));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpenByUNID(dst, reinterpret_cast<UNID*>(&a), 0, &note));
  char text[32];
  NSFItemGetText(note, "Subject", text, sizeof text);
  EXPECT_STREQ("hello", text);
  NSFNoteClose(note);
  EXPECT_EQ(ERR_SA_NOTE_NOT_FOUND,
            NSFDbCopyNote(src, nullptr, nullptr, 0x7FFC, dst, nullptr, nullptr, &copyId, nullptr));

  // Special notes: the default view and the help note.
  NOTEID id = 1;
  EXPECT_EQ(ERR_NO_SUCH_SPECIAL_NOTE, ERR(NSFDbGetSpecialNoteID(src, SPECIAL_ID_NOTE | NOTE_CLASS_VIEW, &id)));
  EXPECT_EQ(0u, id);
  const WORD classes[] = {NOTE_CLASS_VIEW, NOTE_CLASS_VIEW | NOTE_CLASS_DEFAULT, NOTE_CLASS_HELP};
  NOTEID ids[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(NOERROR, NSFNoteCreate(src, &note));
    NSFNoteSetInfo(note, _NOTE_CLASS, &classes[i]);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteGetInfo(note, _NOTE_ID, &ids[i]);
    NSFNoteClose(note);
  }
  ASSERT_EQ(NOERROR, NSFDbGetSpecialNoteID(src, 0x8008, &id));
  EXPECT_EQ(ids[1], id);
  ASSERT_EQ(NOERROR, NSFDbGetSpecialNoteID(src, 0x8100, &id));
  EXPECT_EQ(ids[2], id);
  NSFDbClose(src);
  NSFDbClose(dst);
}

// The special note of a class is looked for among the notes that are not
// documents only: a file made before their index gets it on its first such
// question, and every answer is the one a read of all notes gives, before
// and after the index, for notes added or deleted since.
TEST_F(DbTest, SpecialNotesComeFromTheIndexOfTheNotesThatAreNotDocuments) {
  DBHANDLE db = CreateOpen("design.nsf");
  for (int i = 0; i < 50; ++i) StoreDoc(db, "Memo", "Subject", "filler");
  auto addNote = [&](WORD noteClass) {
    NOTEHANDLE note;
    NOTEID id = 0;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  };
  addNote(NOTE_CLASS_VIEW);
  addNote(NOTE_CLASS_VIEW | NOTE_CLASS_PRIVATE);  // another class: never the view's special note
  NOTEID firstDefault = addNote(NOTE_CLASS_VIEW | NOTE_CLASS_DEFAULT);
  NOTEID acl = addNote(NOTE_CLASS_ACL | NOTE_CLASS_DEFAULT);
  NSFDbClose(db);
  // The file as one made before the index.
  sqlite3* raw = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((dir_ + "/design.nsf").c_str(), &raw));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw, "DROP INDEX notes_design", nullptr, nullptr, nullptr));
  sqlite3_close(raw);
  auto indexed = [&]() {
    sqlite3* look = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open((dir_ + "/design.nsf").c_str(), &look));
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(look, "SELECT 1 FROM sqlite_master WHERE name = 'notes_design'", -1, &query, nullptr);
    bool found = sqlite3_step(query) == SQLITE_ROW;
    sqlite3_finalize(query);
    sqlite3_close(look);
    return found;
  };
  ASSERT_FALSE(indexed());

  ASSERT_EQ(NOERROR, NSFDbOpen("design.nsf", &db));
  struct Case {
    WORD index;
    STATUS status;
    NOTEID id;
  };
  const Case before[] = {{SPECIAL_ID_NOTE | NOTE_CLASS_VIEW, NOERROR, firstDefault},
                         {SPECIAL_ID_NOTE | NOTE_CLASS_ACL, NOERROR, acl},
                         {SPECIAL_ID_NOTE | NOTE_CLASS_HELP, ERR_NO_SUCH_SPECIAL_NOTE, 0},
                         {SPECIAL_ID_NOTE | NOTE_CLASS_DOCUMENT, ERR_NO_SUCH_SPECIAL_NOTE, 0}};
  for (const Case& c : before) {
    NOTEID id = 1;
    EXPECT_EQ(c.status, ERR(NSFDbGetSpecialNoteID(db, c.index, &id))) << std::hex << c.index;
    EXPECT_EQ(c.id, id) << std::hex << c.index;
  }
  EXPECT_TRUE(indexed()) << "made on the first question";
  // Changes after the index was made: the deleted default view gives way to
  // the next one, a new help note is found.
  NOTEID secondDefault = addNote(NOTE_CLASS_VIEW | NOTE_CLASS_DEFAULT);
  ASSERT_EQ(NOERROR, NSFNoteDelete(db, firstDefault, 0));
  NOTEID help = addNote(NOTE_CLASS_HELP);
  const Case after[] = {{SPECIAL_ID_NOTE | NOTE_CLASS_VIEW, NOERROR, secondDefault},
                        {SPECIAL_ID_NOTE | NOTE_CLASS_HELP, NOERROR, help},
                        {SPECIAL_ID_NOTE | NOTE_CLASS_ACL, NOERROR, acl}};
  for (const Case& c : after) {
    NOTEID id = 1;
    EXPECT_EQ(c.status, ERR(NSFDbGetSpecialNoteID(db, c.index, &id))) << std::hex << c.index;
    EXPECT_EQ(c.id, id) << std::hex << c.index;
  }
  NSFDbClose(db);
}

TEST_F(DbTest, ATransactionStoresItsWritesTogetherOrNone) {
  DBHANDLE db = CreateOpen("batch.nsf");
  ASSERT_EQ(NOERROR, NSFTransactionBegin(db, 0));
  EXPECT_NE(NOERROR, NSFTransactionBegin(db, 0));  // one at a time
  NOTEID first = StoreDoc(db, "Memo", "Subject", "one");
  // A second handle of this process (a hook beside the caller) writes into
  // the same transaction instead of waiting for it.
  DBHANDLE other = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("batch.nsf", &other));
  NOTEID second = StoreDoc(other, "Memo", "Subject", "two");
  ASSERT_EQ(NOERROR, NSFTransactionRollback(db));
  EXPECT_NE(NOERROR, NSFDbGetNoteInfo(db, first, nullptr, nullptr, nullptr));
  EXPECT_NE(NOERROR, NSFDbGetNoteInfo(db, second, nullptr, nullptr, nullptr));
  NSFDbClose(other);

  ASSERT_EQ(NOERROR, NSFTransactionBegin(db, 0));
  first = StoreDoc(db, "Memo", "Subject", "three");
  ASSERT_EQ(NOERROR, NSFNoteHardDelete(db, first, 0));
  NOTEID kept = StoreDoc(db, "Memo", "Subject", "four");
  // A failing write inside undoes only itself.
  NOTEHANDLE stale = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, kept, 0, &stale));
  ASSERT_EQ(NOERROR, NSFNoteHardDelete(db, kept, 0));
  EXPECT_NE(NOERROR, NSFNoteUpdate(stale, 0));
  NSFNoteClose(stale);
  kept = StoreDoc(db, "Memo", "Subject", "five");
  ASSERT_EQ(NOERROR, NSFTransactionCommit(db, 0));
  EXPECT_NE(NOERROR, NSFTransactionCommit(db, 0));
  EXPECT_EQ(NOERROR, NSFDbGetNoteInfo(db, kept, nullptr, nullptr, nullptr));
  DBHANDLE reopened = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("batch.nsf", &reopened));
  EXPECT_EQ(NOERROR, NSFDbGetNoteInfo(reopened, kept, nullptr, nullptr, nullptr));
  NSFDbClose(reopened);
}

// A handle opened after another was closed may get that handle's kept
// connection: never when the file at the path is another one now, and
// never with the closed handle's unfinished transaction.
TEST_F(DbTest, ReopenedHandlesSeeTheFileNowAtThePathAndNoOpenTransaction) {
  auto subjects = [](DBHANDLE db) {
    std::vector<std::string> found;
    TIMEDATE zero = {{0, 0}}, until;
    DHANDLE table = NULLHANDLE;
    if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, zero, &until, &table) != NOERROR) return found;
    for (DWORD id : TableIds(table)) {
      NOTEHANDLE note;
      if (NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;
      char text[64] = {0};
      NSFItemGetText(note, "Subject", text, sizeof text);
      found.push_back(text);
      NSFNoteClose(note);
    }
    IDDestroyTable(table);
    return found;
  };
  enum class Between { kDeletedAndMadeAgain, kMadeAgainByAnotherProcess, kUnfinishedTransaction };
  for (Between between :
       {Between::kDeletedAndMadeAgain, Between::kMadeAgainByAnotherProcess, Between::kUnfinishedTransaction}) {
    SCOPED_TRACE(static_cast<int>(between));
    DBHANDLE db = CreateOpen("reuse.nsf");
    StoreDoc(db, "Memo", "Subject", "old");
    if (between == Between::kUnfinishedTransaction) {
      ASSERT_EQ(NOERROR, NSFTransactionBegin(db, 0));
      StoreDoc(db, "Memo", "Subject", "never committed");
    }
    NSFDbClose(db);
    if (between == Between::kDeletedAndMadeAgain) {
      ASSERT_EQ(NOERROR, NSFDbDelete("reuse.nsf"));
      ASSERT_EQ(NOERROR, NSFDbCreate("reuse.nsf", DBCLASS_NOTEFILE, FALSE));
    } else if (between == Between::kMadeAgainByAnotherProcess) {
      int child = os_test::RunInChild([] {
        if (NSFDbCreate("reuse.nsf", DBCLASS_NOTEFILE, TRUE) != NOERROR) return 1;
        DBHANDLE made = NULLHANDLE;
        if (NSFDbOpen("reuse.nsf", &made) != NOERROR) return 2;
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(made, &note) != NOERROR) return 3;
        NSFItemSetText(note, "Subject", "new", MAXWORD);
        STATUS status = NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
        NSFDbClose(made);
        return status == NOERROR ? 0 : 4;
      });
      ASSERT_EQ(0, child);
    }
    ASSERT_EQ(NOERROR, NSFDbOpen("reuse.nsf", &db));
    if (between == Between::kDeletedAndMadeAgain) {
      EXPECT_TRUE(subjects(db).empty());
    } else if (between == Between::kMadeAgainByAnotherProcess) {
      EXPECT_EQ(std::vector<std::string>{"new"}, subjects(db));
    } else {
      EXPECT_EQ(std::vector<std::string>{"old"}, subjects(db));
      EXPECT_EQ(NOERROR, NSFTransactionBegin(db, 0));
      EXPECT_EQ(NOERROR, NSFTransactionCommit(db, 0));
    }
    NSFDbClose(db);
    ASSERT_EQ(NOERROR, NSFDbDelete("reuse.nsf"));
  }
}

TEST_F(DbTest, TwoProcessesWriteOneDatabase) {
  ASSERT_EQ(NOERROR, NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE));
  constexpr int kPerProcess = 40;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // The child opens its own handle; any failure is its exit code.
      DBHANDLE db;
      if (NSFDbOpen("mail.box", &db) != NOERROR) _exit(2);
      for (int i = 0; i < kPerProcess; ++i) {
        NOTEHANDLE note;
        if (NSFNoteCreate(db, &note) != NOERROR) _exit(3);
        std::string who = "child" + std::to_string(c);
        NSFItemSetText(note, "From", who.c_str(), MAXWORD);
        if (NSFNoteUpdate(note, 0) != NOERROR) _exit(4);
        NSFNoteClose(note);
      }
      NSFDbClose(db);
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
  DBHANDLE db;
  ASSERT_EQ(NOERROR, NSFDbOpen("mail.box", &db));
  TIMEDATE zero = {{0, 0}}, until;
  DHANDLE table;
  ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_ALL, zero, &until, &table));
  EXPECT_EQ(2u * kPerProcess, IDEntries(table));
  IDDestroyTable(table);
  NSFDbClose(db);
}

// The scan threads of a process write one mail box through handles of
// their own, and a write may stamp its note from what the last write of any
// of them left: never when something else was committed since. A listing
// (its until time) or a size limit stored in between, by another handle of
// the process or by another process, is seen by the next write of a handle
// whose own last write was before the other handle's.
TEST_F(DbTest, AWriteSeesWhatWasCommittedSinceTheProcessLastWrote) {
  struct Case {
    const char* name;
    bool otherProcess;
    bool sizeLimit;  // else a listing
  };
  const Case cases[] = {{"a listing by another handle", false, false},
                        {"a listing by another process", true, false},
                        {"a size limit set by another handle", false, true},
                        {"a size limit set by another process", true, true}};
  // A frozen clock: each write's modified time comes from the stamps alone.
  TIMEDATE frozen;
  OSCurrentTIMEDATE(&frozen);
  OSSetTestTime(&frozen);
  auto store = [](DBHANDLE db, NOTEID* id) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteCreate(db, &note);
    if (status != NOERROR) return status;
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    status = NSFNoteUpdate(note, 0);
    NSFNoteGetInfo(note, _NOTE_ID, id);
    NSFNoteClose(note);
    return status;
  };
  // The change in between: the listing's until time, or the size limit set.
  auto change = [](const Case& c, TIMEDATE* until) {
    if (c.sizeLimit) {
      DBQUOTAINFO limit = {1, 1, DBQUOTA_KEEP, DBQUOTA_KEEP};
      return NSFDbQuotaSetExt("shared.nsf", &limit);
    }
    DBHANDLE db = NULLHANDLE;
    STATUS status = NSFDbOpen("shared.nsf", &db);
    if (status != NOERROR) return status;
    TIMEDATE zero = {{0, 0}};
    DHANDLE table = NULLHANDLE;
    status = NSFDbGetModifiedNoteTable(db, NOTE_CLASS_ALL, zero, until, &table);
    if (status == NOERROR) IDDestroyTable(table);
    NSFDbClose(db);
    return status;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(NOERROR, NSFDbCreate("shared.nsf", DBCLASS_NOTEFILE, FALSE));
    DBHANDLE first = NULLHANDLE, second = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen("shared.nsf", &first));
    ASSERT_EQ(NOERROR, NSFDbOpen("shared.nsf", &second));
    NOTEID id = 0;
    ASSERT_EQ(NOERROR, store(first, &id));
    ASSERT_EQ(NOERROR, store(second, &id));  // the process's last write
    TIMEDATE until = {{0, 0}};
    if (c.otherProcess) {
      int ends[2];
      ASSERT_EQ(0, pipe(ends));
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(ends[0]);
        STATUS status = change(c, &until);
        bool sent = write(ends[1], &until, sizeof until) == static_cast<ssize_t>(sizeof until);
        _exit(status == NOERROR && sent ? 0 : 1);
      }
      close(ends[1]);
      ASSERT_EQ(static_cast<ssize_t>(sizeof until), read(ends[0], &until, sizeof until));
      close(ends[0]);
      int exit = 0;
      ASSERT_EQ(child, waitpid(child, &exit, 0));
      ASSERT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
    } else {
      ASSERT_EQ(NOERROR, change(c, &until));
    }
    STATUS status = store(first, &id);
    if (c.sizeLimit) {
      EXPECT_EQ(ERR_SA_QUOTA_EXCEEDED, status);
    } else {
      ASSERT_EQ(NOERROR, status);
      DHANDLE table = NULLHANDLE;
      TIMEDATE next;
      STATUS listed = NSFDbGetModifiedNoteTable(second, NOTE_CLASS_ALL, until, &next, &table);
      EXPECT_TRUE(listed == NOERROR && IDIsPresent(table, id)) << "the write after the listing is listed from its until";
      if (listed == NOERROR) IDDestroyTable(table);
    }
    NSFDbClose(first);
    NSFDbClose(second);
    ASSERT_EQ(NOERROR, NSFDbDelete("shared.nsf"));
  }
  OSSetTestTime(nullptr);
}

// Many scan threads of one process, each with its own handle, store and
// update notes of one mail box at once, some inside transactions of their
// own: every write is stored and none waits for good.
TEST_F(DbTest, ManyThreadsOfOneProcessWriteOneDatabase) {
  ASSERT_EQ(NOERROR, NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 30;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      DBHANDLE db = NULLHANDLE;
      if (NSFDbOpen("mail.box", &db) != NOERROR) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < kPerThread; ++i) {
        // Every third thread stores its notes in pairs, one transaction each.
        bool batch = t % 3 == 0 && i % 2 == 0;
        if (batch && NSFTransactionBegin(db, 0) != NOERROR) ++failures[t];
        for (int n = 0; n < (batch ? 2 : 1); ++n) {
          NOTEHANDLE note = NULLHANDLE;
          if (NSFNoteCreate(db, &note) != NOERROR) {
            ++failures[t];
            continue;
          }
          std::string who = "thread" + std::to_string(t);
          NSFItemSetText(note, "From", who.c_str(), MAXWORD);
          if (NSFNoteUpdate(note, 0) != NOERROR) ++failures[t];
          NSFItemSetText(note, "Subject", "updated", MAXWORD);  // a second write of the same note
          if (NSFNoteUpdate(note, 0) != NOERROR) ++failures[t];
          NSFNoteClose(note);
        }
        if (batch && NSFTransactionCommit(db, 0) != NOERROR) ++failures[t];
        if (batch) ++i;
      }
      NSFDbClose(db);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("mail.box", &db));
  TIMEDATE zero = {{0, 0}}, until;
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_ALL, zero, &until, &table));
  EXPECT_EQ(static_cast<DWORD>(kThreads * kPerThread), IDEntries(table));
  IDDestroyTable(table);
  NSFDbClose(db);
}

}  // namespace

// A note's items are read from its row piece by piece: a large value and an
// empty one come back whole, and a row whose item list was cut short opens
// as a corrupt database instead of with part of its items.
TEST_F(DbTest, ItemListsReadBackWholeAndACutOneIsCorrupt) {
  DBHANDLE db = CreateOpen("items.nsf");
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  std::string large(3u << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 + (i >> 9));
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Large", 5, TYPE_TEXT, large.data(), static_cast<DWORD>(large.size())));
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Empty", 5, TYPE_TEXT, "", 0));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "Subject", "kept", MAXWORD));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);

  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
  WORD type = 0;
  BLOCKID value;
  DWORD length = 0;
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "Large", 5, nullptr, &type, &value, &length));
  ASSERT_EQ(large.size() + 2, length);  // with the type word
  const char* bytes = OSLockBlock(char, value);
  EXPECT_EQ(0, std::memcmp(large.data(), bytes + 2, large.size()));
  OSUnlockBlock(value);
  ASSERT_EQ(NOERROR, NSFItemInfo(note, "Empty", 5, nullptr, &type, &value, &length));
  EXPECT_EQ(2u, length);
  char subject[16] = {0};
  NSFItemGetText(note, "Subject", subject, sizeof subject);
  EXPECT_STREQ("kept", subject);
  NSFNoteClose(note);

  sqlite3* raw = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((dir_ + "/items.nsf").c_str(), &raw));
  std::string cut =
      "UPDATE notes SET items = substr(items, 1, length(items) - 3) WHERE note_id = " + std::to_string(id);
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(raw, cut.c_str(), nullptr, nullptr, nullptr));
  sqlite3_close(raw);
  EXPECT_EQ(ERR_SA_DATABASE_CORRUPT, NSFNoteOpen(db, id, 0, &note));
  NSFDbClose(db);
}

TEST_F(DbTest, AProcessCanActAsAnotherUserOrServer) {
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NSFDbCreate("user.nsf", DBCLASS_NOTEFILE, FALSE), 0);
  ASSERT_EQ(NSFDbOpen("user.nsf", &db), 0);
  char name[256];
  ASSERT_EQ(NSFDbUserNameGet(db, name, sizeof name), 0);
  EXPECT_STREQ(name, "CN=Mail01/O=Acme");
  ASSERT_EQ(NotesSASetUserName("CN=Other Server/O=Elsewhere"), 0);
  ASSERT_EQ(NSFDbUserNameGet(db, name, sizeof name), 0);
  EXPECT_STREQ(name, "CN=Other Server/O=Elsewhere");
  char small[6];
  ASSERT_EQ(NSFDbUserNameGet(db, small, sizeof small), 0);
  EXPECT_STREQ(small, "CN=Ot");
  ASSERT_EQ(NotesSASetUserName(nullptr), 0);
  ASSERT_EQ(NSFDbUserNameGet(db, name, sizeof name), 0);
  EXPECT_STREQ(name, "CN=Mail01/O=Acme");
  NSFDbClose(db);
}

// Inside one transaction each write stamps its note from what the writes
// and other changes before it left, not only from the transaction's first
// read: a listing's until time is passed by the next change (one made in
// the same hundredth of a second is still listed from it), after a delete
// or a refused write too.
TEST_F(DbTest, EachWriteOfATransactionSeesWhatTheChangesBeforeItLeft) {
  DBHANDLE db = CreateOpen("stamps.nsf");
  ASSERT_EQ(NOERROR, NSFTransactionBegin(db, 0));
  std::vector<NOTEID> written;
  for (int round = 0; round < 20; ++round) {
    NOTEID before = StoreDoc(db, "Memo", "Subject", "before");
    if (round % 3 == 1) ASSERT_EQ(NOERROR, NSFNoteHardDelete(db, before, 0));
    if (round % 3 == 2) {
      NOTEHANDLE stale = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFNoteOpen(db, before, 0, &stale));
      ASSERT_EQ(NOERROR, NSFNoteHardDelete(db, before, 0));
      EXPECT_NE(NOERROR, NSFNoteUpdate(stale, 0));  // refused: undoes only itself
      NSFNoteClose(stale);
    }
    TIMEDATE zero = {{0, 0}}, until;
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, zero, &until, &table));
    IDDestroyTable(table);
    NOTEID after = StoreDoc(db, "Memo", "Subject", "after");
    ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, until, &until, &table));
    EXPECT_TRUE(IDIsPresent(table, after)) << "round " << round << ": a change after the listing is listed from its until";
    IDDestroyTable(table);
    written.push_back(after);
  }
  ASSERT_EQ(NOERROR, NSFTransactionCommit(db, 0));
  for (NOTEID id : written) EXPECT_EQ(NOERROR, NSFDbGetNoteInfo(db, id, nullptr, nullptr, nullptr));
  NSFDbClose(db);
}

namespace {

// A database's size quota is shared by every handle and process: a write is
// refused while the database is larger than its size limit, a raised limit
// lets the same write through at once on a handle opened before, and
// DBQUOTA_KEEP leaves a field as it was.
TEST_F(DbTest, AQuotaBelowTheSizeRefusesWritesUntilItIsRaised) {
  ASSERT_EQ(NOERROR, NSFDbCreate("quota.nsf", DBCLASS_NOTEFILE, FALSE));
  DBQUOTAINFO quota;
  ASSERT_EQ(NOERROR, NSFDbQuotaGet("quota.nsf", &quota));
  EXPECT_EQ(0u, quota.WarningThreshold);
  EXPECT_EQ(0u, quota.SizeLimit);
  EXPECT_EQ(64u * 1024 * 1024, quota.MaxDbSize);
  DBHANDLE db;
  ASSERT_EQ(NOERROR, NSFDbOpen("quota.nsf", &db));
  auto write = [&](size_t bytes) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    std::string body(bytes, 'x');
    NSFItemSetText(note, "Body", body.c_str(), static_cast<WORD>(body.size()));
    STATUS status = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    return status;
  };
  for (int i = 0; i < 8; ++i) ASSERT_EQ(NOERROR, write(60000));
  ASSERT_EQ(NOERROR, NSFDbQuotaGet("quota.nsf", &quota));
  const DWORD size = quota.CurrentDbSize;
  ASSERT_GT(size, 400u);

  DBQUOTAINFO set = {size / 2, size / 2, DBQUOTA_KEEP, DBQUOTA_KEEP};
  ASSERT_EQ(NOERROR, NSFDbQuotaSetExt("quota.nsf", &set));
  EXPECT_EQ(ERR_SA_QUOTA_EXCEEDED, write(10));
  ASSERT_EQ(NOERROR, NSFDbQuotaGet("quota.nsf", &quota));
  EXPECT_EQ(size / 2, quota.WarningThreshold);
  EXPECT_EQ(size / 2, quota.SizeLimit);
  EXPECT_EQ(size, quota.CurrentDbSize) << "a refused write leaves the size";

  DBQUOTAINFO raise = {DBQUOTA_KEEP, size / 2 + 1048576, DBQUOTA_KEEP, DBQUOTA_KEEP};
  ASSERT_EQ(NOERROR, NSFDbQuotaSetExt("quota.nsf", &raise));
  EXPECT_EQ(NOERROR, write(10));
  ASSERT_EQ(NOERROR, NSFDbQuotaGet("quota.nsf", &quota));
  EXPECT_EQ(size / 2, quota.WarningThreshold) << "kept";
  EXPECT_EQ(size / 2 + 1048576, quota.SizeLimit);

  DBQUOTAINFO none = {0, 0, DBQUOTA_KEEP, DBQUOTA_KEEP};
  ASSERT_EQ(NOERROR, NSFDbQuotaSetExt("quota.nsf", &none));
  EXPECT_EQ(NOERROR, write(10));
  NSFDbClose(db);

  EXPECT_EQ(ERR_SA_FILE_NOT_FOUND, NSFDbQuotaGet("missing.nsf", &quota));
  EXPECT_EQ(ERR_SA_NOT_A_DATABASE_HANDLE, NSFDbQuotaGet(".", &quota));
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, NSFDbQuotaSetExt("quota.nsf", nullptr));
}

}  // namespace
