// Tests of notes: ids, OIDs and sequences, opens by id and UNID, soft and
// hard deletion, storing a copy as a new note, bad ids.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "notes/osmem.h"
#include "notes/timedate.h"
#include "nsf_test_fixture.h"

namespace {

using NoteTest = DataDirTest;

TEST_F(NoteTest, NewNoteHasIdZeroUntilStoredAndSequenceGrowsPerUpdate) {
  DBHANDLE db = CreateOpen("notes.nsf");
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  NOTEID id = 1;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_EQ(0u, id);
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  DBID dbid;
  ASSERT_EQ(NOERROR, NSFDbIDGet(db, &dbid));
  EXPECT_EQ(0, std::memcmp(&dbid, &oid.File, sizeof dbid));  // the UNID's File part is the database's

  TIMEDATE t1 = notes_sa::TimeDateFromUnixMicros(1700000000LL * 1000000);
  OSSetTestTime(&t1);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_NE(0u, id);
  EXPECT_EQ(0u, id & 3);
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  EXPECT_EQ(1u, oid.Sequence);
  TIMEDATE t2 = notes_sa::TimeDateFromUnixMicros(1700000100LL * 1000000);
  OSSetTestTime(&t2);
  ASSERT_EQ(NOERROR, NSFNoteUpdateExtended(note, UPDATE_FORCE));
  ORIGINATORID after;
  NSFNoteGetInfo(note, _NOTE_OID, &after);
  EXPECT_EQ(2u, after.Sequence);
  EXPECT_EQ(0, std::memcmp(&oid, &after, sizeof(UNID)));
  EXPECT_EQ(t2.Innards[1], after.SequenceTime.Innards[1]);
  EXPECT_EQ(t2.Innards[0], after.SequenceTime.Innards[0]);
  OSSetTestTime(nullptr);
  NSFNoteClose(note);

  // By UNID and by its text form.
  char text[33];
  NSFUnidToText(reinterpret_cast<UNID*>(&after), text);
  EXPECT_EQ(32u, std::strlen(text));
  char expected[33];
  std::snprintf(expected, sizeof expected, "%08X%08X%08X%08X", after.File.Innards[1], after.File.Innards[0],
                after.Note.Innards[1], after.Note.Innards[0]);
  EXPECT_STREQ(expected, text);
  UNID parsed;
  ASSERT_TRUE(NSFUnidFromText(text, &parsed));
  ASSERT_EQ(NOERROR, NSFNoteOpenByUNID(db, &parsed, 0, &note));
  NOTEID byUnid;
  NSFNoteGetInfo(note, _NOTE_ID, &byUnid);
  EXPECT_EQ(id, byUnid);
  NSFNoteClose(note);
  EXPECT_FALSE(NSFUnidFromText("XYZ", &parsed));
  NSFDbClose(db);
}

TEST_F(NoteTest, BadIdsAndDeletedNotesGiveStatuses) {
  DBHANDLE db = CreateOpen("notes.nsf");
  NOTEID id = StoreDoc(db, "Memo", "Subject", "s");
  NOTEHANDLE note = 0x55;
  const struct {
    NOTEID id;
    STATUS expected;
  } opens[] = {{0x7FF0, ERR_SA_NOTE_NOT_FOUND}, {0, ERR_SA_NOTE_NOT_FOUND}, {id, NOERROR}};
  // A missing or deleted note is an answer, not a store fault: the stand-in
  // writes no error line for it (tasks race the router's deletes all day).
  testing::internal::CaptureStderr();
  for (const auto& c : opens) {
    EXPECT_EQ(c.expected, NSFNoteOpen(db, c.id, 0, &note)) << c.id;
    if (c.expected == NOERROR)
      NSFNoteClose(note);
    else
      EXPECT_EQ(NULLHANDLE, note);
  }
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, NSFNoteOpenExt(0xABCDEF, id, OPEN_RAW_MIME, &note));
  EXPECT_EQ(ERR_SA_NOTE_NOT_FOUND, NSFNoteDelete(db, 0x7FF0, 0));
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, NSFNoteUpdate(0xABCDEF, 0));

  // Soft deletion: gone from opens, restorable; hard deletion: final.
  ASSERT_EQ(NOERROR, NSFNoteDelete(db, id, 0));
  EXPECT_EQ(ERR_SA_NOTE_DELETED, NSFNoteOpenExt(db, id, OPEN_RAW_MIME, &note));
  EXPECT_EQ(ERR_SA_NOTE_DELETED, NSFNoteDelete(db, id, 0));
  ASSERT_EQ(NOERROR, NSFNoteUndelete(db, id));
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, OPEN_EXPAND, &note));
  char subject[8];
  NSFItemGetText(note, "Subject", subject, sizeof subject);
  EXPECT_STREQ("s", subject);
  ASSERT_EQ(NOERROR, NSFNoteHardDelete(db, id, 0));
  // An open copy of a deleted note cannot be stored back over the deletion.
  EXPECT_EQ(ERR_SA_NOTE_DELETED, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  EXPECT_EQ(ERR_SA_NOTE_DELETED, NSFNoteUndelete(db, id));
  EXPECT_EQ(ERR_SA_NOTE_DELETED, NSFNoteOpen(db, id, 0, &note));
  UNIVERSALNOTEID unknown;
  std::memset(&unknown, 0x5A, sizeof unknown);
  EXPECT_EQ(ERR_SA_NOTE_NOT_FOUND, NSFNoteOpenByUNID(db, &unknown, 0, &note));
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, errors.find("cannot open note")) << errors;
  NSFDbClose(db);
}

// Every item of an open note as a scan reads it (or only its summary
// items): flags, name and bytes.
std::vector<std::string> ItemsOf(NOTEHANDLE note, bool summaryOnly = false) {
  struct Reading {
    bool summaryOnly;
    std::vector<std::string> items;
  } reading{summaryOnly, {}};
  NSFItemScan(
      note,
      [](WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD length, void* out) -> STATUS {
        Reading* reading = static_cast<Reading*>(out);
        if (!reading->summaryOnly || (flags & ITEM_SUMMARY))
          reading->items.push_back(std::to_string(flags) + " " + std::string(name, nameLength) + "=" +
                                   std::string(static_cast<char*>(value), length));
        return NOERROR;
      },
      &reading);
  return reading.items;
}

// An open with OPEN_SUMMARY, by id, extended and by UNID, holds exactly the
// summary items of the whole note (also of an item list read piece by
// piece, over a megabyte) and reads what another process committed before
// it; such a note, and a copy of it, is never stored: the update is refused
// and the stored note keeps every item.
TEST_F(NoteTest, ASummaryOpenHoldsTheSummaryItemsAloneAndIsNeverStored) {
  const struct {
    const char* label;
    size_t bodyBytes;
  } sizes[] = {{"small", 3000}, {"over a megabyte", 1100 * 1024}};
  DBHANDLE db = CreateOpen("summary.nsf");
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.label);
    NOTEHANDLE stored;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &stored));
    ASSERT_EQ(NOERROR, NSFItemSetText(stored, "Form", "Memo", MAXWORD));
    const std::string body(size.bodyBytes, 'b');
    ASSERT_EQ(NOERROR, NSFItemAppend(stored, 0, "Body", 4, TYPE_TEXT, body.data(), static_cast<DWORD>(body.size())));
    ASSERT_EQ(NOERROR, NSFItemAppend(stored, ITEM_SUMMARY | ITEM_READERS, "Readers", 7, TYPE_TEXT, "Alice", 5));
    ASSERT_EQ(NOERROR, NSFItemAppend(stored, 0, "Body", 4, TYPE_TEXT, "second part", 11));
    ASSERT_EQ(NOERROR, NSFItemSetText(stored, "ZRXYEUQDoc", "1", MAXWORD));
    const NOTEID id = SaveNote(stored);
    ORIGINATORID oid;
    NSFNoteGetInfo(stored, _NOTE_OID, &oid);
    NSFNoteClose(stored);
    // Another process changes a summary item and commits.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DBHANDLE other = NULLHANDLE;
      NOTEHANDLE note = NULLHANDLE;
      bool done = NSFDbOpen("summary.nsf", &other) == NOERROR && NSFNoteOpen(other, id, 0, &note) == NOERROR &&
                  NSFItemSetText(note, "Subject", "set elsewhere", MAXWORD) == NOERROR &&
                  NSFNoteUpdate(note, 0) == NOERROR;
      _exit(done ? 0 : 1);
    }
    int exitStatus = -1;
    ASSERT_EQ(child, waitpid(child, &exitStatus, 0));
    ASSERT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);

    NOTEHANDLE whole;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &whole));
    const std::vector<std::string> all = ItemsOf(whole);
    const std::vector<std::string> summary = ItemsOf(whole, true);
    ASSERT_EQ(6u, all.size());
    ASSERT_EQ(4u, summary.size());
    NSFNoteClose(whole);

    NOTEHANDLE byId = NULLHANDLE, extended = NULLHANDLE, byUnid = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, OPEN_SUMMARY, &byId));
    ASSERT_EQ(NOERROR, NSFNoteOpenExt(db, id, OPEN_RAW_MIME | OPEN_SUMMARY, &extended));
    ASSERT_EQ(NOERROR, NSFNoteOpenByUNID(db, reinterpret_cast<UNID*>(&oid), OPEN_SUMMARY, &byUnid));
    // Which items such a note has, asked before any item is read and again
    // after: a summary item in any case and name form is there, a body or
    // an unknown name is not.
    const struct {
      const char* name;
      WORD length;
      BOOL present;
    } looks[] = {{"ZRXYEUQDoc", 10, TRUE}, {"zrxyeuqdoc", MAXWORD, TRUE}, {"Readers", 0, TRUE},
                 {"SubjectX", 7, TRUE},   {"Subject", 6, FALSE},       {"Body", 4, FALSE},
                 {"Form", MAXWORD, TRUE}, {"Nothing", MAXWORD, FALSE}, {"", 0, FALSE}};
    for (bool read : {false, true}) {
      for (NOTEHANDLE note : {byId, extended, byUnid}) {
        if (read) ItemsOf(note);
        for (const auto& look : looks) {
          EXPECT_EQ(look.present, NSFItemIsPresent(note, look.name, look.length))
              << look.name << " (" << look.length << ")" << (read ? " after a read" : " before any read");
        }
      }
    }
    EXPECT_FALSE(NSFItemIsPresent(NULLHANDLE, "Form", 4));
    for (NOTEHANDLE note : {byId, extended, byUnid}) {
      EXPECT_EQ(summary, ItemsOf(note));
      char subject[32] = {0};
      NSFItemGetText(note, "Subject", subject, sizeof subject - 1);
      EXPECT_STREQ("set elsewhere", subject);
    }
    // Refused whatever was changed, by either update call, and for a copy.
    testing::internal::CaptureStderr();
    ASSERT_EQ(NOERROR, NSFItemDelete(byId, "ZRXYEUQDoc", 10));
    EXPECT_EQ(ERR_SA_NOTE_INCOMPLETE, NSFNoteUpdate(byId, 0));
    EXPECT_EQ(ERR_SA_NOTE_INCOMPLETE, NSFNoteUpdateExtended(extended, UPDATE_FORCE));
    NOTEHANDLE copy;
    ASSERT_EQ(NOERROR, NSFNoteCopy(byUnid, &copy));
    NSFNoteSetInfo(copy, _NOTE_ID, nullptr);
    EXPECT_EQ(ERR_SA_NOTE_INCOMPLETE, NSFNoteUpdate(copy, 0));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find("opened with its summary items only")) << errors;
    for (NOTEHANDLE note : {byId, extended, byUnid, copy}) NSFNoteClose(note);

    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &whole));
    EXPECT_EQ(all, ItemsOf(whole));
    ORIGINATORID after;
    NSFNoteGetInfo(whole, _NOTE_OID, &after);
    EXPECT_EQ(oid.Sequence + 1, after.Sequence) << "only the other process's update was stored";
    NSFNoteClose(whole);
  }
  NSFDbClose(db);
}

// A copy holds the open note's items as they read now, whatever was done
// to them in memory after the open, and owns its values.
TEST_F(NoteTest, ACopyHoldsTheItemsAsTheOpenNoteReadsThem) {
  enum class Edit { kNone, kRewrittenInPlace, kBlockGrown, kBlockShrunk, kAppendedAndRemoved };
  const struct {
    const char* name;
    Edit edit;
  } cases[] = {
      {"as opened", Edit::kNone},
      {"value rewritten in its block", Edit::kRewrittenInPlace},
      {"value block grown past the value", Edit::kBlockGrown},
      {"value block shrunk below the value", Edit::kBlockShrunk},
      {"item appended and another removed", Edit::kAppendedAndRemoved},
  };
  DBHANDLE db = CreateOpen("notes.nsf");
  NOTEHANDLE stored;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &stored));
  ASSERT_EQ(NOERROR, NSFItemSetText(stored, "Form", "Memo", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemSetText(stored, "Subject", "the original subject", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemAppend(stored, ITEM_SUMMARY | ITEM_READERS, "Readers", 7, TYPE_TEXT, "Alice", 5));
  ASSERT_EQ(NOERROR, NSFItemSetText(stored, "Body", "line one", MAXWORD));
  NOTEID id = SaveNote(stored);
  NSFNoteClose(stored);
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
    BLOCKID value;
    DWORD length = 0;
    ASSERT_EQ(NOERROR, NSFItemInfo(note, "Subject", 7, nullptr, nullptr, &value, &length));
    switch (each.edit) {
      case Edit::kNone:
        break;
      case Edit::kRewrittenInPlace:
        std::memcpy(OSLockBlock(char, value) + 2, "THE", 3);
        OSUnlockBlock(value);
        break;
      case Edit::kBlockGrown:
        ASSERT_EQ(NOERROR, OSMemRealloc(value.pool, length + 64));
        break;
      case Edit::kBlockShrunk:
        ASSERT_EQ(NOERROR, OSMemRealloc(value.pool, 6));
        break;
      case Edit::kAppendedAndRemoved:
        ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Added", 5, TYPE_TEXT, "late", 4));
        ASSERT_EQ(NOERROR, NSFItemDelete(note, "Readers", 7));
        break;
    }
    std::vector<std::string> before = ItemsOf(note);
    NOTEHANDLE copy;
    ASSERT_EQ(NOERROR, NSFNoteCopy(note, &copy));
    EXPECT_EQ(before, ItemsOf(copy));
    // The copy's values are its own: a rewrite of one leaves the source alone.
    BLOCKID copied;
    ASSERT_EQ(NOERROR, NSFItemInfo(copy, "Form", 4, nullptr, nullptr, &copied, nullptr));
    std::memcpy(OSLockBlock(char, copied) + 2, "XXXX", 4);
    OSUnlockBlock(copied);
    EXPECT_EQ(before, ItemsOf(note));
    NSFNoteClose(copy);
    NSFNoteClose(note);
  }
}

TEST_F(NoteTest, CopyStoredAsNewNoteWithNewOrGivenUnid) {
  DBHANDLE db = CreateOpen("notes.nsf");
  NOTEID id = StoreDoc(db, "Memo", "Subject", "original");
  NOTEHANDLE note, copy;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
  ASSERT_EQ(NOERROR, NSFNoteCopy(note, &copy));
  NSFItemSetText(copy, "Subject", "copy", MAXWORD);
  // Storing the copy under the original's UNID as a new note is refused
  // while the original lives: it would hide one of them.
  NSFNoteSetInfo(copy, _NOTE_ID, nullptr);
  EXPECT_NE(NOERROR, NSFNoteUpdate(copy, 0));
  ORIGINATORID fresh;
  ASSERT_EQ(NOERROR, NSFDbGenerateOID(db, &fresh));
  NSFNoteSetInfo(copy, _NOTE_OID, &fresh);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(copy, 0));
  NOTEID copyId;
  NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
  EXPECT_NE(id, copyId);
  char text[16];
  NSFItemGetText(note, "Subject", text, sizeof text);
  EXPECT_STREQ("original", text);  // the source's in-memory copy is unchanged
  NSFNoteClose(copy);

  // Once the original is gone, a note may be stored again under its UNID.
  ORIGINATORID oid;
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  ASSERT_EQ(NOERROR, NSFNoteDelete(db, id, 0));
  ASSERT_EQ(NOERROR, NSFNoteHardDelete(db, id, 0));
  NSFNoteSetInfo(note, _NOTE_ID, nullptr);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NOTEID revived;
  NSFNoteGetInfo(note, _NOTE_ID, &revived);
  EXPECT_NE(id, revived);
  NOTEID found = 0;
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db, reinterpret_cast<UNID*>(&oid), &found, nullptr, nullptr, nullptr));
  EXPECT_EQ(revived, found);
  NSFNoteClose(note);
  NSFDbClose(db);
}

// A stored note is rewritten in place while it keeps its UNID, and whole
// when it was given another one: either way the UNID look-up finds the note
// under the UNID it now has, and the sequence grows by one per update.
TEST_F(NoteTest, UpdatesKeepTheUnidLookUpRight) {
  DBHANDLE db = CreateOpen("notes.nsf");
  NOTEID id = StoreDoc(db, "Memo", "Subject", "first");
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
  ORIGINATORID before;
  NSFNoteGetInfo(note, _NOTE_OID, &before);
  NSFItemSetText(note, "Subject", "second", MAXWORD);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  ORIGINATORID after;
  NSFNoteGetInfo(note, _NOTE_OID, &after);
  EXPECT_EQ(before.Sequence + 1, after.Sequence);
  NOTEID found = 0;
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db, reinterpret_cast<UNID*>(&after), &found, nullptr, nullptr, nullptr));
  EXPECT_EQ(id, found);

  ORIGINATORID fresh;
  ASSERT_EQ(NOERROR, NSFDbGenerateOID(db, &fresh));
  fresh.Sequence = after.Sequence;
  NSFNoteSetInfo(note, _NOTE_OID, &fresh);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  found = 0;
  ASSERT_EQ(NOERROR, NSFDbGetNoteInfoByUNID(db, reinterpret_cast<UNID*>(&fresh), &found, nullptr, nullptr, nullptr));
  EXPECT_EQ(id, found);
  EXPECT_NE(NOERROR, NSFDbGetNoteInfoByUNID(db, reinterpret_cast<UNID*>(&after), &found, nullptr, nullptr, nullptr));
  NSFNoteClose(note);

  ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
  char subject[16];
  NSFItemGetText(note, "Subject", subject, sizeof subject);
  EXPECT_STREQ("second", subject);
  NSFNoteClose(note);
  NSFDbClose(db);
}

}  // namespace
