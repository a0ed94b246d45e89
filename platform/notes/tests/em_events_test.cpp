// Tests of the note events a process's Extension Manager library sees: a
// second process starts its runtime with EXTMGR_ADDINS naming a test library,
// then creates, updates and opens notes; the library writes one line per
// event (prefix "em") and the process one line per call it made (prefix
// "call") into one file, which this process reads back with the database the
// other process wrote.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "notes/em.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "os_test_support.h"

namespace {

constexpr NOTEID kNewNoteIdMarker = 0x80000001;
constexpr NOTEID kMissingNoteId = 0x7FFFFFF0;
constexpr DWORD kRawMimeExpand = OPEN_RAW_MIME | OPEN_EXPAND;
const char kDatabase[] = "events.nsf";

using Fields = std::map<std::string, std::string>;

// One call of the other process with the event lines written during it.
struct Call {
  Fields call;
  std::vector<Fields> events;
};

unsigned long Number(const Fields& fields, const std::string& key) {
  auto it = fields.find(key);
  return it == fields.end() ? 0xDEADBEEFul : std::stoul(it->second, nullptr, 0);
}

std::string Field(const Fields& fields, const std::string& key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::string("<absent>") : it->second;
}

// Event lines belong to the call line that follows them.
std::vector<Call> ParseCalls(const std::string& text) {
  std::vector<Call> calls;
  Call pending;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, word;
    words >> kind;
    Fields fields;
    while (words >> word) {
      size_t equals = word.find('=');
      fields[word.substr(0, equals)] = equals == std::string::npos ? "" : word.substr(equals + 1);
    }
    if (kind == "em") {
      pending.events.push_back(fields);
    } else {
      pending.call = fields;
      calls.push_back(pending);
      pending = Call();
    }
  }
  if (!pending.events.empty()) calls.push_back(pending);  // events after the last call
  return calls;
}

// The other process's side: every call it makes is written after the event
// lines its hooks wrote.
class EventScenario {
 public:
  explicit EventScenario(std::string output) : output_(std::move(output)) {}

  int Run() {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(kDatabase, &db) != NOERROR) return 2;
    Write("call op=db db=%u", db);
    NOTEID first = StoreNew(db, "fresh", false, 0);
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db, first, 0, &note) != NOERROR) return 3;
    Write("call op=open-quiet");  // the set-up open's own event
    STATUS status = NSFNoteUpdate(note, UPDATE_FORCE);
    Write("call op=update event=47 flags=0x1 note=%u status=%u id=0x%x new=0", note, status, IdOf(note));
    status = NSFNoteUpdateExtended(note, 0);
    Write("call op=update event=102 flags=0x0 note=%u status=%u id=0x%x new=0", note, status, IdOf(note));
    StoreNew(db, "second", true, UPDATE_FORCE);
    StoreNew(db, "refuse", false, UPDATE_FORCE);
    StoreNew(db, "reenter", false, 0);
    StoreNew(db, "threaded", false, 0, "update-threaded");
    UpdateDeleted(db);
    OpenAll(db, note, first);
    NSFNoteClose(note);
    NSFDbClose(db);
    return 0;
  }

 private:
  void Write(const char* format, ...) {
    FILE* out = std::fopen(output_.c_str(), "a");
    if (!out) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    std::fclose(out);
  }

  static NOTEID IdOf(NOTEHANDLE note) {
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }

  NOTEID StoreNew(DBHANDLE db, const char* subject, bool extended, DWORD flags, const char* op = "update") {
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Subject", subject, MAXWORD);
    STATUS status = extended ? NSFNoteUpdateExtended(note, flags) : NSFNoteUpdate(note, static_cast<WORD>(flags));
    NOTEID id = IdOf(note);
    Write("call op=%s event=%u flags=0x%x note=%u status=%u id=0x%x new=1 subject=%s", op,
          extended ? EM_NSFNOTEUPDATEXTENDED : EM_NSFNOTEUPDATE, flags, note, status, id, subject);
    NSFNoteClose(note);
    return id;
  }

  // An update that fails: the note was deleted since it was opened.
  void UpdateDeleted(DBHANDLE db) {
    NOTEID id = StoreNew(db, "doomed", false, 0, "update-setup");
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteOpen(db, id, 0, &note);
    NSFNoteDelete(db, id, 0);
    Write("call op=delete-setup");
    STATUS status = NSFNoteUpdateExtended(note, UPDATE_FORCE);
    Write("call op=update-failed event=102 flags=0x1 note=%u status=%u id=0x%x", note, status, id);
    NSFNoteClose(note);
  }

  void OpenAll(DBHANDLE db, NOTEHANDLE stored, NOTEID id) {
    ORIGINATORID oid;
    NSFNoteGetInfo(stored, _NOTE_OID, &oid);
    UNID unid{oid.File, oid.Note};
    char unid_text[33];
    NSFUnidToText(&unid, unid_text);
    NOTEHANDLE opened = NULLHANDLE;
    STATUS status = NSFNoteOpen(db, id, OPEN_EXPAND, &opened);
    Write("call op=open event=5 target=0x%x flags=0x%x status=%u handle=%u db=%u ptr=%p", id, OPEN_EXPAND, status,
          opened, db, static_cast<void*>(&opened));
    NSFNoteClose(opened);
    status = NSFNoteOpenByUNID(db, &unid, 0, &opened);
    Write("call op=open event=10 target=%s flags=0x0 status=%u handle=%u db=%u ptr=%p", unid_text, status, opened, db,
          static_cast<void*>(&opened));
    NSFNoteClose(opened);
    status = NSFNoteOpenExt(db, id, kRawMimeExpand, &opened);
    Write("call op=open event=64 target=0x%x flags=0x%x status=%u handle=%u db=%u ptr=%p", id, kRawMimeExpand, status,
          opened, db, static_cast<void*>(&opened));
    NSFNoteClose(opened);
    status = NSFNoteOpen(db, kMissingNoteId, 0, &opened);
    Write("call op=open event=5 target=0x%x flags=0x0 status=%u handle=%u db=%u ptr=%p", kMissingNoteId, status, opened,
          db, static_cast<void*>(&opened));
    status = NSFNoteOpenByUNID(db, &unid, 0, nullptr);
    Write("call op=open event=10 target=%s flags=0x0 status=%u handle=null db=%u", unid_text, status, db);
  }

  std::string output_;
};

class EmEventsTest : public os_test::DataDirTest {
 protected:
  // Runs the scenario in a second process whose runtime loads the library.
  void RunOtherProcess() {
    ASSERT_EQ(NSFDbCreate(kDatabase, DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_EQ(OSSetEnvironmentVariable("EXTMGR_ADDINS", EM_EVENTS_ADDIN_PATH), 0);
    std::string output = Path("em-events.txt");
    int child = os_test::RunInChild([&output] {
      NotesTerm();
      setenv("EM_EVENTS_OUTPUT", output.c_str(), 1);
      char program[] = "/opt/domino/bin/smtp";
      char* argv[] = {program, nullptr};
      if (NotesInitExtended(1, argv) != NOERROR) return 1;
      int result = EventScenario(output).Run();
      NotesTerm();
      return result;
    });
    ASSERT_EQ(child, 0) << os_test::ReadFile(Path("console.log"));
    calls_ = ParseCalls(os_test::ReadFile(output));
    db_ = OpenDatabase();
    ASSERT_NE(db_, NULLHANDLE);
  }
  void TearDown() override {
    if (db_ != NULLHANDLE) NSFDbClose(db_);
    os_test::DataDirTest::TearDown();
  }
  DBHANDLE OpenDatabase() {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(NSFDbOpen(kDatabase, &db), NOERROR);
    return db;
  }
  std::vector<const Call*> CallsOf(const std::string& op) const {
    std::vector<const Call*> found;
    for (const Call& call : calls_) {
      if (Field(call.call, "op") == op) found.push_back(&call);
    }
    return found;
  }
  // The stored items of a note, as this process reads them.
  std::string StoredText(NOTEID id, const char* item) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db_, id, 0, &note) != NOERROR) return "<no note>";
    std::string text = NSFItemIsPresent(note, item, static_cast<WORD>(std::strlen(item))) ? "" : "<absent>";
    char buffer[256] = {0};
    WORD length = NSFItemGetText(note, item, buffer, sizeof buffer);
    if (text.empty()) text.assign(buffer, length);
    NSFNoteClose(note);
    return text;
  }

  std::vector<Call> calls_;
  DBHANDLE db_ = NULLHANDLE;
};

TEST_F(EmEventsTest, UpdatesRaiseTheirEventBeforeAndAfterWithNoteAndFlags) {
  ASSERT_NO_FATAL_FAILURE(RunOtherProcess());
  std::vector<const Call*> updates = CallsOf("update");
  // fresh (47, 0), the same note again (47, force) and (102, 0),
  // second (102, force), refuse (47, force), reenter (47, 0)
  ASSERT_EQ(updates.size(), 6u);
  for (const Call* update : updates) {
    const Fields& call = update->call;
    SCOPED_TRACE("update event " + Field(call, "event") + " of " + Field(call, "subject") + " id " + Field(call, "id"));
    EXPECT_EQ(Number(call, "status"), 0u);  // the handler's answer stops nothing
    NOTEID stored_id = static_cast<NOTEID>(Number(call, "id"));
    EXPECT_NE(stored_id, 0u);
    // The reentering note's handler line in between is checked below.
    std::vector<Fields> events;
    for (const Fields& event : update->events) {
      if (Field(event, "nested") != "1") events.push_back(event);
    }
    ASSERT_EQ(events.size(), 2u);
    for (int type = 0; type < 2; ++type) {
      const Fields& event = events[type];
      EXPECT_EQ(Field(event, "event"), Field(call, "event"));
      EXPECT_EQ(Number(event, "type"), static_cast<unsigned long>(type));
      EXPECT_EQ(Number(event, "status"), 0u);
      EXPECT_EQ(Field(event, "note"), Field(call, "note"));
      EXPECT_EQ(Field(event, "flags"), Field(call, "flags"));
    }
    NOTEID before_id = static_cast<NOTEID>(Number(events[0], "id"));
    if (Field(call, "new") == "1") {
      EXPECT_TRUE(before_id == 0 || before_id == kNewNoteIdMarker) << std::hex << before_id;
    } else {
      EXPECT_EQ(before_id, stored_id);
    }
    EXPECT_EQ(Number(events[1], "id"), stored_id);  // after a new note: its new id
  }
}

TEST_F(EmEventsTest, TheAfterEventOfAFailedUpdateCarriesItsStatus) {
  ASSERT_NO_FATAL_FAILURE(RunOtherProcess());
  std::vector<const Call*> failed = CallsOf("update-failed");
  ASSERT_EQ(failed.size(), 1u);
  const Fields& call = failed[0]->call;
  EXPECT_NE(Number(call, "status"), 0u);
  ASSERT_EQ(failed[0]->events.size(), 2u);
  EXPECT_EQ(Number(failed[0]->events[0], "type"), 0u);
  EXPECT_EQ(Number(failed[0]->events[0], "status"), 0u);
  EXPECT_EQ(Number(failed[0]->events[1], "type"), 1u);
  EXPECT_EQ(Field(failed[0]->events[1], "status"), Field(call, "status"));
  for (const Fields& event : failed[0]->events) {
    EXPECT_EQ(Field(event, "event"), "102");
    EXPECT_EQ(Field(event, "note"), Field(call, "note"));
    EXPECT_EQ(Field(event, "flags"), "0x1");
  }
}

TEST_F(EmEventsTest, ItemsTheHandlerSetsBeforeTheUpdateAreStored) {
  ASSERT_NO_FATAL_FAILURE(RunOtherProcess());
  std::vector<const Call*> updates = CallsOf("update");
  ASSERT_EQ(updates.size(), 6u);
  struct Expectation {
    size_t call;
    const char* routing_state;
    const char* em_before;  // the last before-update the handler saw
  };
  const Expectation cases[] = {
      {2, "HOLD", "102/0x0"},  // held when new; EmBefore of its last update
      {3, "HOLD", "102/0x1"},  // new through the extended update
      {4, "HOLD", "47/0x1"},   // the handler answered with an error
      {5, "HOLD", "47/0x0"},
  };
  for (const Expectation& c : cases) {
    NOTEID id = static_cast<NOTEID>(Number(updates[c.call]->call, "id"));
    SCOPED_TRACE(std::to_string(c.call));
    EXPECT_EQ(StoredText(id, "RoutingState"), c.routing_state);
    EXPECT_EQ(StoredText(id, "EmBefore"), c.em_before);
  }
  // The three updates of the first note stored one note.
  NOTEID existing = static_cast<NOTEID>(Number(updates[1]->call, "id"));
  EXPECT_EQ(existing, static_cast<NOTEID>(Number(updates[0]->call, "id")));
}

TEST_F(EmEventsTest, TheHandlersOwnUpdatesDoNotCallItAgain) {
  ASSERT_NO_FATAL_FAILURE(RunOtherProcess());
  std::vector<const Call*> updates = CallsOf("update");
  ASSERT_EQ(updates.size(), 6u);
  const Call& reenter = *updates[5];
  ASSERT_EQ(Field(reenter.call, "subject"), "reenter");
  // Before-event, the handler's own two updates (no events of theirs),
  // after-event.
  ASSERT_EQ(reenter.events.size(), 3u);
  EXPECT_EQ(Number(reenter.events[0], "type"), 0u);
  const Fields& nested = reenter.events[1];
  ASSERT_EQ(Field(nested, "nested"), "1");
  EXPECT_EQ(Number(nested, "first"), 0u);
  EXPECT_EQ(Number(nested, "second"), 0u);
  EXPECT_EQ(Number(reenter.events[2], "type"), 1u);
  // The handler's note is stored by both updates and was never seen by it.
  NOTEID own = static_cast<NOTEID>(Number(nested, "id"));
  ASSERT_NE(own, 0u);
  EXPECT_NE(own, static_cast<NOTEID>(Number(reenter.call, "id")));
  EXPECT_EQ(StoredText(own, "Subject"), "handlermade");
  EXPECT_EQ(StoredText(own, "Pass"), "second");
  EXPECT_EQ(StoredText(own, "EmBefore"), "<absent>");
  EXPECT_EQ(StoredText(own, "RoutingState"), "<absent>");
}

TEST_F(EmEventsTest, AnUpdateTheHandlerMakesOnAnotherThreadCallsIt) {
  ASSERT_NO_FATAL_FAILURE(RunOtherProcess());
  std::vector<const Call*> threaded = CallsOf("update-threaded");
  ASSERT_EQ(threaded.size(), 1u);
  const std::vector<Fields>& events = threaded[0]->events;
  EXPECT_EQ(Number(threaded[0]->call, "status"), 0u);
  // Outer before-event, the other thread's before and after, the handler's
  // own line once the thread is done, outer after-event.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(Field(events[0], "subject"), "threaded");
  EXPECT_EQ(Field(events[1], "subject"), "fromthread");
  EXPECT_EQ(Number(events[1], "type"), 0u);
  EXPECT_EQ(Field(events[2], "subject"), "fromthread");
  EXPECT_EQ(Number(events[2], "type"), 1u);
  ASSERT_EQ(Field(events[3], "nested"), "thread");
  EXPECT_EQ(Number(events[3], "status"), 0u);
  EXPECT_EQ(Field(events[4], "subject"), "threaded");
  EXPECT_EQ(Number(events[4], "type"), 1u);
  NOTEID other = static_cast<NOTEID>(Number(events[3], "id"));
  EXPECT_EQ(Number(events[2], "id"), other);
  EXPECT_EQ(StoredText(other, "EmBefore"), "47/0x0");
  EXPECT_EQ(StoredText(other, "RoutingState"), "HOLD");
}

TEST_F(EmEventsTest, OpensRaiseTheirEventAfterWithFlagsAndTheHandlePointer) {
  ASSERT_NO_FATAL_FAILURE(RunOtherProcess());
  // The open the scenario makes before its updates raises event 5 too.
  std::vector<const Call*> quiet = CallsOf("open-quiet");
  ASSERT_EQ(quiet.size(), 1u);
  ASSERT_EQ(quiet[0]->events.size(), 1u);
  EXPECT_EQ(Field(quiet[0]->events[0], "event"), "5");

  std::vector<const Call*> opens = CallsOf("open");
  ASSERT_EQ(opens.size(), 5u);  // 5, 10, 64, 5 of a missing note, 10 without a handle pointer
  NOTEID opened_id = static_cast<NOTEID>(Number(opens[0]->call, "target"));
  for (size_t i = 0; i < opens.size(); ++i) {
    const Fields& call = opens[i]->call;
    SCOPED_TRACE("open " + std::to_string(i) + " event " + Field(call, "event"));
    ASSERT_EQ(opens[i]->events.size(), 1u);  // after only
    const Fields& event = opens[i]->events[0];
    EXPECT_EQ(Field(event, "event"), Field(call, "event"));
    EXPECT_EQ(Number(event, "type"), 1u);
    EXPECT_EQ(Field(event, "status"), Field(call, "status"));
    EXPECT_EQ(Field(event, "db"), Field(call, "db"));
    EXPECT_EQ(Field(event, "target"), Field(call, "target"));
    EXPECT_EQ(Field(event, "flags"), Field(call, "flags"));
    // The pointer the caller passed, holding the handle it got.
    EXPECT_EQ(Field(event, "handle"), Field(call, "handle"));
    EXPECT_EQ(Field(event, "ptr"), Field(call, "ptr"));
    if (i < 3) {
      EXPECT_EQ(Number(call, "status"), 0u);  // the handler's error answer stops nothing
      EXPECT_NE(Number(call, "handle"), 0u);
      EXPECT_EQ(static_cast<NOTEID>(Number(event, "id")), opened_id);
    }
  }
  EXPECT_NE(Number(opens[3]->call, "status"), 0u);  // the missing note
  EXPECT_EQ(Number(opens[3]->call, "handle"), 0u);
  EXPECT_NE(Number(opens[4]->call, "status"), 0u);  // no pointer for the handle
}

}  // namespace
