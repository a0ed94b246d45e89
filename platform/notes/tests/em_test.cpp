// Tests of the Extension Manager: registration, notification, recursion
// ids and the loading of EXTMGR_ADDINS libraries in a process.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "em_internal.h"
#include "nsfdb_internal.h"
#include "notes/em.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/osmem.h"
#include "os_test_support.h"

namespace {

struct Seen {
  WORD event;
  WORD type;
  STATUS status;
  DHANDLE note;
  int flags;
};
thread_local std::vector<Seen>* t_seen = nullptr;

STATUS RecordUpdate(EMRECORD* record) {
  DHANDLE note = va_arg(record->Ap, DHANDLE);
  int flags = va_arg(record->Ap, int);
  if (t_seen) t_seen->push_back({record->EId, record->NotificationType, record->Status, note, flags});
  return ERR_EM_CONTINUE;
}

// Raises the update event again from inside the handler, as the hook's own
// document changes would.
STATUS ReenteringHandler(EMRECORD* record) {
  DHANDLE note = va_arg(record->Ap, DHANDLE);
  if (t_seen) t_seen->push_back({record->EId, record->NotificationType, 0, note, 0});
  notes_sa::EmNotify(EM_NSFNOTEUPDATE, EM_BEFORE, 0, static_cast<DHANDLE>(note + 1), 0);
  return ERR_EM_CONTINUE;
}

class EmTest : public os_test::DataDirTest {
 protected:
  void SetUp() override {
    os_test::DataDirTest::SetUp();
    t_seen = &seen_;
  }
  void TearDown() override {
    for (HEMREGISTRATION r : registrations_) EMDeregister(r);
    t_seen = nullptr;
    os_test::DataDirTest::TearDown();
  }
  // A new database of the data directory, opened.
  void CreateAndOpen(const char* name, DBHANDLE* db) {
    ASSERT_EQ(NSFDbCreate(name, DBCLASS_NOTEFILE, FALSE), 0);
    ASSERT_EQ(NSFDbOpen(name, db), 0);
  }
  void Register(WORD event, DWORD flags, EMHANDLER handler, WORD recursion) {
    HEMREGISTRATION r = 0;
    ASSERT_EQ(EMRegister(event, flags, handler, recursion, &r), 0);
    registrations_.push_back(r);
  }
  std::vector<Seen> seen_;
  std::vector<HEMREGISTRATION> registrations_;
};

TEST_F(EmTest, HandlersSeeTheirEventsFlagsAndArguments) {
  WORD id1, id2;
  ASSERT_EQ(EMCreateRecursionID(&id1), 0);
  ASSERT_EQ(EMCreateRecursionID(&id2), 0);
  EXPECT_NE(id1, id2);
  Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE | EM_REG_AFTER, RecordUpdate, id1);
  Register(EM_NSFNOTEUPDATEXTENDED, EM_REG_AFTER, RecordUpdate, id2);
  struct Case {
    WORD event;
    WORD type;
    STATUS op_status;
    bool expected;
  };
  const Case cases[] = {{EM_NSFNOTEUPDATE, EM_BEFORE, 0, true},
                        {EM_NSFNOTEUPDATE, EM_AFTER, 0x1234, true},
                        {EM_NSFNOTEUPDATEXTENDED, EM_BEFORE, 0, false},
                        {EM_NSFNOTEUPDATEXTENDED, EM_AFTER, 0, true},
                        {EM_NSFNOTEOPEN, EM_AFTER, 0, false}};
  for (const Case& c : cases) {
    seen_.clear();
    EXPECT_EQ(notes_sa::EmNotify(c.event, c.type, c.op_status, static_cast<DHANDLE>(77), EM_UPDATE_FLAG_DELETED), 0);
    ASSERT_EQ(seen_.size(), c.expected ? 1u : 0u) << c.event << "/" << c.type;
    if (!c.expected) continue;
    EXPECT_EQ(seen_[0].event, c.event);
    EXPECT_EQ(seen_[0].type, c.type);
    EXPECT_EQ(seen_[0].status, c.type == EM_BEFORE ? 0 : c.op_status);
    EXPECT_EQ(seen_[0].note, 77u);
    EXPECT_EQ(seen_[0].flags, EM_UPDATE_FLAG_DELETED);
  }
}

TEST_F(EmTest, ARecursionIdBlocksReentryOnTheSameThreadOnly) {
  WORD id;
  ASSERT_EQ(EMCreateRecursionID(&id), 0);
  Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE, ReenteringHandler, id);
  notes_sa::EmNotify(EM_NSFNOTEUPDATE, EM_BEFORE, 0, static_cast<DHANDLE>(10), 0);
  ASSERT_EQ(seen_.size(), 1u);  // the nested update (note 11) did not come back
  EXPECT_EQ(seen_[0].note, 10u);
  // A handler under another recursion id still sees the nested event.
  WORD other;
  ASSERT_EQ(EMCreateRecursionID(&other), 0);
  Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE, RecordUpdate, other);
  seen_.clear();
  notes_sa::EmNotify(EM_NSFNOTEUPDATE, EM_BEFORE, 0, static_cast<DHANDLE>(20), 0);
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0].note, 20u);  // ReenteringHandler
  EXPECT_EQ(seen_[1].note, 21u);  // RecordUpdate, nested
  EXPECT_EQ(seen_[2].note, 20u);  // RecordUpdate, outer
}

TEST_F(EmTest, RegistrationErrorsAndDeregistration) {
  HEMREGISTRATION r = 0;
  EXPECT_EQ(EMRegister(EM_NSFNOTEUPDATE, 0, RecordUpdate, 1, &r), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, nullptr, 1, &r), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, RecordUpdate, 1, nullptr), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(EMCreateRecursionID(nullptr), ERR_SA_BAD_ARGUMENT);
  ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, RecordUpdate, 1, &r), 0);
  EXPECT_EQ(EMDeregister(r), 0);
  EXPECT_EQ(EMDeregister(r), ERR_SA_INVALID_HANDLE);
  notes_sa::EmNotify(EM_NSFNOTEUPDATE, EM_BEFORE, 0, static_cast<DHANDLE>(1), 0);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(EmTest, AProcessLoadsTheLibrariesOfExtmgrAddins) {
  std::string output = Path("em-events.txt");
  std::string addins = std::string("libno_such_hook.so, ") + EM_TEST_ADDIN_PATH;
  ASSERT_EQ(OSSetEnvironmentVariable("EXTMGR_ADDINS", addins.c_str()), 0);
  int child = os_test::RunInChild([&output] {
    // A new process starts its runtime: the Extension Manager loads the
    // libraries, and the database code's events reach the handler.
    NotesTerm();
    setenv("EM_TEST_OUTPUT", output.c_str(), 1);
    char program[] = "router";
    char* argv[] = {program, nullptr};
    if (NotesInitExtended(1, argv) != 0) return 1;
    notes_sa::EmNotify(EM_NSFNOTEUPDATE, EM_BEFORE, 0, static_cast<DHANDLE>(5), 0);
    notes_sa::EmNotify(EM_NSFNOTEUPDATE, EM_AFTER, 0x0222, static_cast<DHANDLE>(5), 0x8000);
    notes_sa::EmNotify(EM_NSFNOTEOPEN, EM_AFTER, 0, static_cast<DHANDLE>(5), 0);
    return 0;
  });
  ASSERT_EQ(child, 0);
  EXPECT_EQ(os_test::ReadFile(output),
            "event=47 type=0 status=0 note=5 flags=0x0\n"
            "event=47 type=1 status=546 note=5 flags=0x8000\n");
  std::string log = os_test::ReadFile(Path("console.log"));
  EXPECT_NE(log.find("Extension Manager: could not load libno_such_hook.so"), std::string::npos) << log;
}

// A deletion reaches the update handlers as an update of the stored note with
// the deleted flag, before and after, whatever the kind of delete; the
// handlers can read the note's items, and nothing they change is stored.
STATUS RecordDeletion(EMRECORD* record) {
  DHANDLE note = va_arg(record->Ap, DHANDLE);
  int flags = va_arg(record->Ap, int);
  char subject[32] = {0};
  NSFItemGetText(note, "Subject", subject, sizeof subject);
  if (t_seen) t_seen->push_back({record->EId, record->NotificationType, record->Status, note, flags});
  if (record->NotificationType == EM_BEFORE) {
    if (t_seen && std::strcmp(subject, "to delete") != 0) t_seen->back().status = 0xFFFF;
    NSFItemSetText(note, "Subject", "changed by a handler", MAXWORD);
  }
  return ERR_EM_CONTINUE;
}

TEST_F(EmTest, ADeletionIsAnUpdateWithTheDeletedFlag) {
  WORD id;
  ASSERT_EQ(EMCreateRecursionID(&id), 0);
  DBHANDLE db = NULLHANDLE;
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen("deletes.nsf", &db));
  struct Case {
    bool hard;
    WORD flags;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 0}, Case{false, 0x0001}}) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    ASSERT_EQ(NSFItemSetText(note, "Subject", "to delete", MAXWORD), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NOTEID noteId = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &noteId);
    NSFNoteClose(note);
    Register(EM_NSFNOTEUPDATE, EM_REG_BEFORE | EM_REG_AFTER, RecordDeletion, id);
    seen_.clear();
    STATUS deleted = c.hard ? NSFNoteHardDelete(db, noteId, c.flags) : NSFNoteDelete(db, noteId, c.flags);
    ASSERT_EQ(deleted, 0);
    ASSERT_EQ(seen_.size(), 2u) << c.hard;
    EXPECT_EQ(seen_[0].type, EM_BEFORE);
    EXPECT_EQ(seen_[1].type, EM_AFTER);
    for (const Seen& s : seen_) {
      EXPECT_EQ(s.event, EM_NSFNOTEUPDATE);
      EXPECT_EQ(s.flags, EM_UPDATE_FLAG_DELETED | c.flags);
      EXPECT_EQ(s.status, 0u) << "the handler saw the note as stored, and the delete succeeded";
    }
    EXPECT_NE(NSFNoteOpen(db, noteId, 0, &note), 0) << "the handler's change did not bring the note back";
    // A note that is gone already raises nothing.
    seen_.clear();
    NSFNoteDelete(db, noteId, 0);
    EXPECT_TRUE(seen_.empty());
    EMDeregister(registrations_.back());
    registrations_.pop_back();
  }
  NSFDbClose(db);
}

// Tells whether another connection to the database file can read the note
// the after-event names: what a task in another process would do with it.
std::string g_batch_file;
thread_local std::vector<bool>* t_readable = nullptr;

STATUS ReadFromOutside(EMRECORD* record) {
  DHANDLE note = va_arg(record->Ap, DHANDLE);
  if (record->NotificationType != EM_AFTER || t_readable == nullptr) return ERR_EM_CONTINUE;
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  sqlite3* outside = nullptr;
  bool found = false;
  if (sqlite3_open_v2(g_batch_file.c_str(), &outside, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(outside, "SELECT 1 FROM notes WHERE note_id = ?1", -1, &query, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(query, 1, id);
      found = sqlite3_step(query) == SQLITE_ROW;
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(outside);
  t_readable->push_back(found);
  return ERR_EM_CONTINUE;
}

TEST_F(EmTest, AfterEventsOfATransactionComeWithItsCommitAndNotAfterARollback) {
  WORD id;
  ASSERT_EQ(EMCreateRecursionID(&id), 0);
  DBHANDLE db = NULLHANDLE;
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen("events.nsf", &db));
  g_batch_file = Path("events.nsf");
  Register(EM_NSFNOTEUPDATE, EM_REG_AFTER, ReadFromOutside, id);
  std::vector<bool> readable;
  t_readable = &readable;
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    readable.clear();
    ASSERT_EQ(NSFTransactionBegin(db, 0), 0);
    for (const char* subject : {"first", "second"}) {
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NSFNoteCreate(db, &note), 0);
      ASSERT_EQ(NSFItemSetText(note, "Subject", subject, MAXWORD), 0);
      ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
      NSFNoteClose(note);  // the event outlives the caller's handle
    }
    EXPECT_TRUE(readable.empty()) << "no after-event while the notes cannot be read outside";
    ASSERT_EQ(commit ? NSFTransactionCommit(db, 0) : NSFTransactionRollback(db), 0);
    EXPECT_EQ(readable, commit ? std::vector<bool>({true, true}) : std::vector<bool>());
  }
  // Outside a transaction the event comes with the update, as before.
  readable.clear();
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &note), 0);
  ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
  NSFNoteClose(note);
  EXPECT_EQ(readable, std::vector<bool>({true}));
  t_readable = nullptr;
  NSFDbClose(db);
}

// Inside a transaction a write's after-event is kept for the commit only
// while a handler of it is registered: with a before-handler alone, or
// none, nothing comes at the commit. Either way the caller's note goes with
// its handle (the router's copies would otherwise all be held until then).
TEST_F(EmTest, AWriteOfATransactionIsKeptForTheCommitOnlyForAnAfterHandler) {
  WORD id;
  ASSERT_EQ(EMCreateRecursionID(&id), 0);
  DBHANDLE db = NULLHANDLE;
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen("kept.nsf", &db));
  struct Case {
    DWORD flags;  // 0: no handler
    bool kept;
  };
  for (const Case& c : {Case{0, false}, Case{EM_REG_BEFORE, false}, Case{EM_REG_AFTER, true},
                        Case{EM_REG_BEFORE | EM_REG_AFTER, true}}) {
    SCOPED_TRACE(c.flags);
    if (c.flags != 0) Register(EM_NSFNOTEUPDATE, c.flags, RecordUpdate, id);
    seen_.clear();
    ASSERT_EQ(NSFTransactionBegin(db, 0), 0);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    ASSERT_EQ(NSFItemSetText(note, "Subject", "kept or not", MAXWORD), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "Subject", 7, &item, &type, &value, &length), 0);
    NSFNoteClose(note);
    EXPECT_EQ(0u, OSMemGetSize(value.pool)) << "the closed note's value block goes with its handle, kept or not";
    ASSERT_EQ(NSFTransactionCommit(db, 0), 0);
    size_t afterEvents = 0;
    for (const Seen& s : seen_) afterEvents += s.type == EM_AFTER ? 1 : 0;
    EXPECT_EQ(c.kept ? 1u : 0u, afterEvents);
    EXPECT_EQ(0u, OSMemGetSize(value.pool)) << "let go after the commit";
    if (c.flags != 0) {
      EMDeregister(registrations_.back());
      registrations_.pop_back();
    }
  }
  NSFDbClose(db);
}

// What a handler is given at a commit for each write of the transaction.
struct GivenNote {
  DHANDLE handle;
  NOTEID id;
  DWORD sequence;
  std::string subject;
  int flags;
  // NSFItemIsPresent of "SUBJECT" and of "Subjec" (6), asked before any
  // item is read.
  bool subjectThere = false;
  bool cutNameThere = false;
};
thread_local std::vector<GivenNote>* t_given = nullptr;

STATUS RecordGivenNote(EMRECORD* record) {
  DHANDLE note = va_arg(record->Ap, DHANDLE);
  int flags = va_arg(record->Ap, int);
  if (record->NotificationType != EM_AFTER || t_given == nullptr) return ERR_EM_CONTINUE;
  GivenNote given{note, 0, 0, {}, flags};
  NSFNoteGetInfo(note, _NOTE_ID, &given.id);
  OID oid = {};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  given.sequence = oid.Sequence;
  given.subjectThere = NSFItemIsPresent(note, "SUBJECT", 7);
  given.cutNameThere = NSFItemIsPresent(note, "Subjec", 6);
  char text[64] = {};
  NSFItemGetText(note, "Subject", text, sizeof text);
  given.subject = text;
  // On a handle of its own, the change reaches no other event nor the caller.
  NSFItemSetText(note, "Subject", "changed by a handler", MAXWORD);
  t_given->push_back(given);
  return ERR_EM_CONTINUE;
}

// Each after-event of a transaction comes at the commit, in the order of
// the writes, with the note as that write stored it: a note written twice
// gives both versions, a note deleted later gives its write as stored and
// then its deletion, and a later unsaved change of the caller's note is not
// seen. The caller's notes are let go at their close, not held for the
// commit, and every handle the handlers got is closed after.
TEST_F(EmTest, EachAfterEventOfATransactionGetsTheNoteAsItsWriteStoredIt) {
  WORD id;
  ASSERT_EQ(EMCreateRecursionID(&id), 0);
  DBHANDLE db = NULLHANDLE;
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen("versions.nsf", &db));
  Register(EM_NSFNOTEUPDATE, EM_REG_AFTER, RecordGivenNote, id);
  std::vector<GivenNote> given;
  t_given = &given;
  const size_t openBefore = notes_sa::OpenNotes().Size();
  std::vector<GivenNote> expected;
  auto stored = [&](NOTEHANDLE note, const std::string& subject, int flags) {
    GivenNote write{0, 0, 0, subject, flags};
    NSFNoteGetInfo(note, _NOTE_ID, &write.id);
    OID oid = {};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    write.sequence = oid.Sequence;
    expected.push_back(write);
  };
  ASSERT_EQ(NSFTransactionBegin(db, 0), 0);
  NOTEHANDLE twice = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &twice), 0);
  for (const char* subject : {"first version", "second version"}) {
    ASSERT_EQ(NSFItemSetText(twice, "Subject", subject, MAXWORD), 0);
    ASSERT_EQ(NSFNoteUpdate(twice, 0), 0);
    stored(twice, subject, 0);
  }
  ASSERT_EQ(NSFItemSetText(twice, "Subject", "never stored", MAXWORD), 0);
  NOTEHANDLE gone = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &gone), 0);
  ASSERT_EQ(NSFItemSetText(gone, "Subject", "stored, then deleted", MAXWORD), 0);
  ASSERT_EQ(NSFNoteUpdate(gone, 0), 0);
  stored(gone, "stored, then deleted", 0);
  stored(gone, "stored, then deleted", EM_UPDATE_FLAG_DELETED);
  NOTEID goneId = expected.back().id;
  NSFNoteClose(gone);
  ASSERT_EQ(NSFNoteDelete(db, goneId, 0), 0);
  // A list too large to be packed whole is kept as its items.
  NOTEHANDLE large = NULLHANDLE;
  ASSERT_EQ(NSFNoteCreate(db, &large), 0);
  ASSERT_EQ(NSFItemSetText(large, "Subject", "over a megabyte", MAXWORD), 0);
  const std::string big(notes_sa::NoteStore::kWholeItemsBytes + 1000, 'b');
  ASSERT_EQ(NSFItemAppend(large, 0, "Big", 3, TYPE_TEXT, big.data(), static_cast<DWORD>(big.size())), 0);
  ASSERT_EQ(NSFNoteUpdate(large, 0), 0);
  stored(large, "over a megabyte", 0);
  NSFNoteClose(large);
  constexpr int kMany = 300;
  for (int i = 0; i < kMany; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), 0);
    const std::string subject = "note " + std::to_string(i);
    ASSERT_EQ(NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    stored(note, subject, 0);
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "Subject", 7, &item, &type, &value, &length), 0);
    NSFNoteClose(note);
    ASSERT_EQ(0u, OSMemGetSize(value.pool)) << "note " << i << " held for the commit";
  }
  EXPECT_TRUE(given.empty());
  ASSERT_EQ(NSFTransactionCommit(db, 0), 0);
  t_given = nullptr;
  ASSERT_EQ(given.size(), expected.size());
  for (size_t i = 0; i < given.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].id, given[i].id);
    EXPECT_EQ(expected[i].sequence, given[i].sequence);
    EXPECT_EQ(expected[i].subject, given[i].subject);
    EXPECT_EQ(expected[i].flags, given[i].flags);
    EXPECT_TRUE(given[i].subjectThere);
    EXPECT_FALSE(given[i].cutNameThere);
    EXPECT_NE(twice, given[i].handle) << "a handle of the handler's own";
  }
  EXPECT_EQ(openBefore + 1, notes_sa::OpenNotes().Size()) << "the handlers' handles are closed; the caller's is open";
  char text[64] = {};
  NSFItemGetText(twice, "Subject", text, sizeof text);
  EXPECT_STREQ("never stored", text);
  NSFNoteClose(twice);
  NSFDbClose(db);
}

}  // namespace

namespace {

// Every item of a note as NSFItemScan gives it: flags, name, value bytes.
using ItemList = std::vector<std::string>;
STATUS CollectItem(WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength, void* list) {
  static_cast<ItemList*>(list)->push_back(std::to_string(flags) + "|" + std::string(name, nameLength) + "|" +
                                          std::string(static_cast<const char*>(value), valueLength));
  return NOERROR;
}
ItemList ItemsOf(NOTEHANDLE note) {
  ItemList list;
  EXPECT_EQ(NSFItemScan(note, CollectItem, &list), 0);
  return list;
}

// How a handler of the kept after-events reads the note it is given.
enum class Reading { kHeaderOnly, kOneItemThenAll, kAll, kCopy };
struct SeenNote {
  NOTEID id;
  WORD noteClass;
  DBHANDLE db;
  std::string subject;
  ItemList items;
};
thread_local Reading t_reading = Reading::kAll;
thread_local std::vector<SeenNote>* t_notes = nullptr;

STATUS ReadGivenNote(EMRECORD* record) {
  DHANDLE note = va_arg(record->Ap, DHANDLE);
  if (record->NotificationType != EM_AFTER || t_notes == nullptr) return ERR_EM_CONTINUE;
  SeenNote seen{0, 0, NULLHANDLE, {}, {}};
  NSFNoteGetInfo(note, _NOTE_ID, &seen.id);
  NSFNoteGetInfo(note, _NOTE_CLASS, &seen.noteClass);
  NSFNoteGetInfo(note, _NOTE_DB, &seen.db);
  if (t_reading == Reading::kOneItemThenAll) {
    char text[64] = {};
    NSFItemGetText(note, "Subject", text, sizeof text);
    seen.subject = text;
  }
  if (t_reading == Reading::kOneItemThenAll || t_reading == Reading::kAll) seen.items = ItemsOf(note);
  if (t_reading == Reading::kCopy) {
    NOTEHANDLE copy = NULLHANDLE;
    EXPECT_EQ(NSFNoteCopy(note, &copy), 0);
    seen.items = ItemsOf(copy);
    NSFNoteClose(copy);
  }
  t_notes->push_back(seen);
  return ERR_EM_CONTINUE;
}

// A later handler that reads every item.
STATUS ReadAllOfGivenNote(EMRECORD* record) {
  const Reading reading = t_reading;
  t_reading = Reading::kAll;
  const STATUS status = ReadGivenNote(record);
  t_reading = reading;
  return status;
}

}  // namespace

// The handlers of a transaction's after-events get each copy's note with
// exactly the items it was stored with, whatever they read first: the
// header alone (and a later handler then all items), one item, all of
// them, or a copy of the note. Each is compared with the note as an open
// reads it from the store.
TEST_F(EmTest, AfterEventsOfSeveralCopiesGiveEachHandlerTheStoredItems) {
  WORD id;
  ASSERT_EQ(EMCreateRecursionID(&id), 0);
  DBHANDLE db = NULLHANDLE;
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen("copies.nsf", &db));
  Register(EM_NSFNOTEUPDATE, EM_REG_AFTER, ReadGivenNote, id);
  WORD secondId;
  ASSERT_EQ(EMCreateRecursionID(&secondId), 0);
  for (Reading reading : {Reading::kHeaderOnly, Reading::kOneItemThenAll, Reading::kAll, Reading::kCopy}) {
    SCOPED_TRACE(static_cast<int>(reading));
    t_reading = reading;
    std::vector<SeenNote> seen;
    t_notes = &seen;
    ASSERT_EQ(NSFTransactionBegin(db, 0), 0);
    constexpr int kCopies = 5;
    std::vector<NOTEID> ids;
    for (int i = 0; i < kCopies; ++i) {
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NSFNoteCreate(db, &note), 0);
      const std::string subject = "copy " + std::to_string(i);
      ASSERT_EQ(NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD), 0);
      ASSERT_EQ(NSFItemSetText(note, "SendTo", "a@x", MAXWORD), 0);
      ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, "line one", 8), 0);
      ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, "Body", 4, TYPE_TEXT, "line two", 8), 0);
      const std::string big(4000 + i, static_cast<char>('a' + i));
      ASSERT_EQ(NSFItemAppend(note, 0, "Blob", 4, TYPE_TEXT, big.data(), static_cast<DWORD>(big.size())), 0);
      ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
      NOTEID noteId = 0;
      NSFNoteGetInfo(note, _NOTE_ID, &noteId);
      ids.push_back(noteId);
      NSFNoteClose(note);
    }
    // A second handler after one that read the header alone.
    HEMREGISTRATION second = 0;
    if (reading == Reading::kHeaderOnly) {
      ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_AFTER, ReadAllOfGivenNote, secondId, &second), 0);
    }
    const size_t openBefore = notes_sa::OpenNotes().Size();
    ASSERT_EQ(NSFTransactionCommit(db, 0), 0);
    EXPECT_EQ(openBefore, notes_sa::OpenNotes().Size()) << "every handler's handle is closed";
    const size_t perEvent = reading == Reading::kHeaderOnly ? 2 : 1;
    ASSERT_EQ(seen.size(), ids.size() * perEvent);
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      const size_t copy = i / perEvent;
      NOTEHANDLE opened = NULLHANDLE;
      ASSERT_EQ(NSFNoteOpen(db, ids[copy], 0, &opened), 0);
      const ItemList stored = ItemsOf(opened);
      NSFNoteClose(opened);
      EXPECT_EQ(ids[copy], seen[i].id);
      EXPECT_EQ(NOTE_CLASS_DOCUMENT, seen[i].noteClass);
      EXPECT_EQ(db, seen[i].db);
      ASSERT_EQ(5u, stored.size());
      if (reading == Reading::kOneItemThenAll) {
        EXPECT_EQ("copy " + std::to_string(copy), seen[i].subject);
      }
      if (reading == Reading::kHeaderOnly && i % 2 == 0) {
        EXPECT_TRUE(seen[i].items.empty());
      } else {
        EXPECT_EQ(stored, seen[i].items);
      }
    }
    if (second != 0) EMDeregister(second);
    t_notes = nullptr;
  }
  NSFDbClose(db);
}
