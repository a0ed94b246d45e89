// profile_lookup_test.cpp - a profile document is found by its tag through
// the store's tag index exactly as a search over every note finds it, also
// after another connection or another process changed the database, and in
// a database file made before the index.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "db_holding_process.h"
#include "notes/acl.h"
#include "notes/formula.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"
#include "nsf_test_fixture.h"

namespace {

using notes_test::HoldingProcess;

// Checks that opening a profile and searching all documents for its tag give the same note id.
// Each case builds a new database, asks both ways on one handle, and then changes the data through
// a second handle, a child process or plain SQL. The first handle stays open throughout and is
// asked again afterwards, so an answer or index state it kept from before the change would show.
// The first lookup therefore has to come before the change. Id 0 stands for "no such profile" on
// both sides.
constexpr const char* kDb = "mail/owner.nsf";
constexpr const char* kProfile = "CalendarProfile";
// The digits are the length of the name, 15 for "calendarprofile", and the name is in lower case
// although the lookup passes it in mixed case. Nothing follows the last underscore because the
// lookup gives no user name.
constexpr const char* kTag = "$profile_015calendarprofile_";

class ProfileLookupTest : public DataDirTest {
 protected:
  ProfileLookupTest() : DataDirTest("profile") {}

  // The id NSFProfileOpen opens (0: a new, unsaved profile).
  static NOTEID Lookup(DBHANDLE db) {
    // Opening a profile that doesn't exist still succeeds and gives a new note, whose id is 0
    // until it is saved. It is closed without an update, so a miss stores nothing.
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFProfileOpen(db, kProfile, MAXWORD, nullptr, 0, FALSE, &note));
    NOTEID id = 0;
    if (note) NSFNoteGetInfo(note, _NOTE_ID, &id);
    if (note) NSFNoteClose(note);
    return id;
  }

  // What a search over every note selects first: the answer the lookup
  // must give.
  static NOTEID Searched(DBHANDLE db) {
    const std::string formula = std::string("SELECT $Name = \"") + kTag + "\"";
    FORMULAHANDLE compiled = NULLHANDLE;
    WORD length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
    STATUS compileError = NOERROR;
    EXPECT_EQ(NOERROR, NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &compiled,
                                         &length, &compileError, &line, &column, &offset, &errorLength));
    NOTEID first = 0;
    // The callback keeps the first id it is given and returns NOERROR so that the search runs to
    // its end; "first" stays 0 when nothing matches.
    EXPECT_EQ(NOERROR, NSFSearch(
                           db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                           [](void* param, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                             NOTEID* id = static_cast<NOTEID*>(param);
                             if (!*id) *id = match->ID.NoteID;
                             return NOERROR;
                           },
                           &first, nullptr));
    // The compiled formula is a memory handle that belongs to the caller.
    OSMemFree(compiled);
    return first;
  }

  static void SetName(DBHANDLE db, NOTEID id, const std::vector<std::string>& texts) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
    // The old item goes first, since appending to it would leave the former tag in the list beside
    // the new one.
    NSFItemDelete(note, "$Name", 5);
    for (const std::string& text : texts) {
      // MAXWORD as the length means the text runs to its terminator.
      ASSERT_EQ(NOERROR, NSFItemAppendTextList(note, "$Name", text.c_str(), MAXWORD, TRUE));
    }
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }


 public:
  // Makes the file one written before the tag index: no table, no mark.
  void DropIndex() {
    // Works on the file through SQLite itself, so the store's own code has no chance to keep its
    // index in step.
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((dir_ + "/" + kDb).c_str(), &raw));
    // The table and the mark in info go together; an old file has neither, and a mark left behind
    // would claim notes as indexed that no table lists.
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(raw,
                                      "DROP TABLE IF EXISTS name_tags;"
                                      " DELETE FROM info WHERE key = 'name_tags_through';",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(raw);
  }

  // Leaves the latest note without items (a row the store reads as a note
  // without items).
  void EmptyLatestNote() {
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((dir_ + "/" + kDb).c_str(), &raw));
    // In these cases the highest id belongs to the memo with the other tag, stored last, so the
    // profile itself keeps its items.
    EXPECT_EQ(SQLITE_OK,
              sqlite3_exec(raw, "UPDATE notes SET items = NULL WHERE note_id = (SELECT MAX(note_id) FROM notes)",
                           nullptr, nullptr, nullptr));
    // Makes sure one row was really changed; an UPDATE that matches nothing is no error in SQLite.
    EXPECT_EQ(1, sqlite3_changes(raw));
    sqlite3_close(raw);
  }
};

// The notes a case starts with, and the one it expects found.
struct Stored {
  NOTEID memo = 0;     // a document stored first, with no tag
  NOTEID profile = 0;  // the profile, when the case stores one
};
// Tells which id a case compares with: none (0), the stored profile, the older memo, or the id
// that the change returned.
enum class Found { kNone, kProfile, kMemo, kCreated };

struct LookupCase {
  const char* how;
  bool storeProfile;
  // Done after a first lookup on the test's handle, through another handle
  // (own connection) or another process; returns the id of a note it
  // created, if any.
  std::function<NOTEID(ProfileLookupTest*, const Stored&)> change;
  Found expected;
};

// Gives 0 on any failure instead of using test assertions, because it also runs in a child
// process, where a failed expectation would not reach the parent's results.
NOTEID StoreProfileThrough(const char* path) {
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(path, &db) != NOERROR) return 0;
  NOTEHANDLE note = NULLHANDLE;
  NOTEID id = 0;
  if (NSFNoteCreate(db, &note) == NOERROR) {
    NSFItemSetText(note, "Form", kProfile, MAXWORD);
    NSFItemSetText(note, "$Name", kTag, MAXWORD);
    if (NSFNoteUpdate(note, 0) == NOERROR) NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  return id;
}

// Runs work on a handle of its own (its own SQLite connection).
NOTEID OnOtherHandle(const std::function<void(DBHANDLE)>& work) {
  // The result is 0 because work done this way creates no note; it lets a case return this call
  // directly.
  DBHANDLE other = NULLHANDLE;
  EXPECT_EQ(NOERROR, NSFDbOpen(kDb, &other));
  work(other);
  NSFDbClose(other);
  return 0;
}

TEST_F(ProfileLookupTest, FindsWhatTheSearchFindsAfterEveryKindOfChange) {
  const std::vector<LookupCase> cases = {
      {"stored profile found", true, [](ProfileLookupTest*, const Stored&) { return NOTEID{0}; }, Found::kProfile},
      {"no profile stored", false, [](ProfileLookupTest*, const Stored&) { return NOTEID{0}; }, Found::kNone},
      {"its tag changed by another connection", true,
       [](ProfileLookupTest*, const Stored& s) {
         return OnOtherHandle([&](DBHANDLE other) { SetName(other, s.profile, {"$profile_005other_"}); });
       },
       Found::kNone},
      {"the tag given to an older note by another connection", true,
       [](ProfileLookupTest*, const Stored& s) {
         // Now two notes carry the tag. The memo was stored first and the search gives it first,
         // so the lookup must prefer it too. The tag stands second in the list, so looking at the
         // first entry alone would miss it.
         return OnOtherHandle([&](DBHANDLE other) { SetName(other, s.memo, {"first", kTag}); });
       },
       Found::kMemo},
      {"the tag in other case is not the tag", false,
       [](ProfileLookupTest*, const Stored& s) {
         // The formula's "=" tells upper from lower case, so the index must not fold the case of
         // tags.
         return OnOtherHandle(
             [&](DBHANDLE other) { SetName(other, s.memo, {"$PROFILE_015CALENDARPROFILE_"}); });
       },
       Found::kNone},
      {"deleted by another connection", true,
       [](ProfileLookupTest*, const Stored& s) {
         return OnOtherHandle([&](DBHANDLE other) { EXPECT_EQ(NOERROR, NSFNoteDelete(other, s.profile, 0)); });
       },
       Found::kNone},
      {"created by another connection after a miss", false,
       [](ProfileLookupTest*, const Stored&) { return StoreProfileThrough(kDb); }, Found::kCreated},
      {"created by another process after a miss", false,
       [](ProfileLookupTest*, const Stored&) {
         NOTEID created = 0;
         int pipes[2];
         // The child has its own copy of the variables, so the id of the note it creates has to
         // come back through a pipe.
         if (pipe(pipes) != 0) return NOTEID{0};
         HoldingProcess other([&](DBHANDLE*) -> STATUS {
           NOTEID id = StoreProfileThrough(kDb);
           // The child reports success only when the note has an id and all its bytes were
           // written.
           return write(pipes[1], &id, sizeof id) == sizeof id && id ? NOERROR : ERR_SA_IO;
         });
         EXPECT_EQ(NOERROR, other.status());
         // A short read becomes 0, which the check for a non-zero expected id then turns into a
         // failure.
         if (read(pipes[0], &created, sizeof created) != sizeof created) created = 0;
         close(pipes[0]);
         close(pipes[1]);
         EXPECT_TRUE(other.Release());
         return created;
       },
       Found::kCreated},
      {"a file made before the index, then a profile stored", false,
       [](ProfileLookupTest* test, const Stored&) {
         test->DropIndex();
         return StoreProfileThrough(kDb);
       },
       Found::kCreated},
      {"a file made before the index, a note without items before a profile stored", false,
       [](ProfileLookupTest* test, const Stored&) {
         test->DropIndex();
         // A note without items lies among those to be indexed late; it must not stop the notes
         // after it from being found.
         test->EmptyLatestNote();
         return StoreProfileThrough(kDb);
       },
       Found::kCreated},
      {"a file made before the index, a note without items after its profile", true,
       [](ProfileLookupTest* test, const Stored&) {
         test->DropIndex();
         // Here the profile has the lower id and the emptied note comes after it, the reverse of
         // the case before.
         test->EmptyLatestNote();
         return NOTEID{0};
       },
       Found::kProfile},
      {"a file made before the index, its profile deleted", true,
       [](ProfileLookupTest* test, const Stored& s) {
         test->DropIndex();
         return OnOtherHandle([&](DBHANDLE other) { EXPECT_EQ(NOERROR, NSFNoteDelete(other, s.profile, 0)); });
       },
       Found::kNone},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.how);
    // The result is not checked, since in the first round there is no file to delete.
    NSFDbDelete(kDb);
    DBHANDLE db = CreateOpen(kDb);
    Stored stored;
    stored.memo = StoreDoc(db, "Memo", "Subject", "no tag");
    if (c.storeProfile) stored.profile = StoreDoc(db, kProfile, "$Name", kTag);
    // A tag of another profile gives the index an entry that must not match, and makes this the
    // latest note for the cases that empty one.
    StoreDoc(db, "Memo", "$Name", "$profile_005other_");
    ASSERT_EQ(Searched(db), Lookup(db)) << "before the change";
    // The handle db stays open across the change, so its next lookup has to notice what was done
    // elsewhere.
    NOTEID created = c.change(this, stored);
    NOTEID expected = c.expected == Found::kProfile ? stored.profile
                      : c.expected == Found::kMemo  ? stored.memo
                      : c.expected == Found::kCreated ? created
                                                      : NOTEID{0};
    if (c.expected != Found::kNone) {
      // If storing had failed, expected would be 0 and would agree with a lookup that finds
      // nothing; this stops such a case from passing.
      ASSERT_NE(0u, expected);
    }
    EXPECT_EQ(expected, Searched(db));
    EXPECT_EQ(expected, Lookup(db)) << "after the change";
    // The second call checks that whatever the first one brought up to date or kept still gives
    // the same answer.
    EXPECT_EQ(expected, Lookup(db)) << "asked again";
    NSFDbClose(db);
  }
}

}  // namespace
