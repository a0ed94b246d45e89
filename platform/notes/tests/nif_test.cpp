// Tests of design-note look-up, folder collections read in chunks, folder
// edits through ID tables, and the soft-deletions folder.
#include <vector>

#include "notes/idtable.h"
#include "notes/nif.h"
#include "notes/osmem.h"
#include "nsf_test_fixture.h"

namespace {

// Runs one scenario against a fresh database: design notes are stored, looked up by name, filled
// through ID tables and read back as collections. StoreDesign makes the folders and the view, and
// ReadAll turns a collection into a plain list of ids to compare. The steps share state, so each
// expected list depends on the adds, removals and deletion before it, and their order matters.
class NifTest : public DataDirTest {
 protected:
  NOTEID StoreDesign(DBHANDLE db, const char* title, const char* flags) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    WORD viewClass = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
    NSFItemSetText(note, DESIGN_TITLE_ITEM, title, MAXWORD);
    NSFItemSetText(note, DESIGN_FLAGS_ITEM, flags, MAXWORD);
    // The id is read only after this update, which stores the note.
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NOTEID id;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }
  // Every id of a collection, read chunk by chunk as a scan does.
  std::vector<NOTEID> ReadAll(DBHANDLE db, NOTEID view, DWORD chunk, int* calls) {
    HCOLLECTION collection;
    EXPECT_EQ(NOERROR, NIFOpenCollection(db, db, view, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr));
    COLLECTIONPOSITION position = {};
    std::vector<NOTEID> ids;
    // Seeded with the flag so that the first read takes place; later rounds depend on what the
    // read reports.
    WORD signal = SIGNAL_MORE_TO_DO;
    *calls = 0;
    while (signal & SIGNAL_MORE_TO_DO) {
      DHANDLE buffer;
      DWORD returned = 0;
      // The position carries over between calls. Skipping one entry first moves from the zeroed
      // start to the first entry, and later from the last entry read to the one after it, so
      // chunks neither overlap nor leave gaps.
      EXPECT_EQ(NOERROR, NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, chunk, READ_MASK_NOTEID,
                                        &buffer, nullptr, nullptr, &returned, &signal));
      ++*calls;
      // A read without a buffer has no ids to copy, but it is already counted in calls.
      if (!buffer) break;
      auto* entries = static_cast<NOTEID*>(OSLockObject(buffer));
      ids.insert(ids.end(), entries, entries + returned);
      OSMemFree(buffer);
    }
    EXPECT_EQ(NOERROR, NIFCloseCollection(collection));
    return ids;
  }
};

TEST_F(NifTest, FindsDesignNotesAndReadsFoldersInChunks) {
  DBHANDLE db = CreateOpen("mail/user.nsf");
  NOTEID inbox = StoreDesign(db, "Inbox|($Inbox)", "FY");
  NOTEID junk = StoreDesign(db, "($JunkMail)", "F");
  StoreDesign(db, "($SoftDeletions)", "F");
  NOTEID view = StoreDesign(db, "AllPolicies", "");
  std::vector<NOTEID> docs;
  for (int i = 0; i < 5; ++i) docs.push_back(StoreDoc(db, "Memo"));

  // A title may hold a name and an alias parted by "|": both "Inbox" and "($inbox)" must find the
  // same folder, the latter despite its different case.
  const struct {
    const char* name;
    NOTEID expected;
  } lookups[] = {{"($inbox)", inbox}, {"Inbox", inbox}, {"($JunkMail)", junk}, {"AllPolicies", view}};
  for (const auto& l : lookups) {
    NOTEID found = 0;
    EXPECT_EQ(NOERROR, NIFFindDesignNoteExt(db, l.name, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &found, 0))
        << l.name;
    EXPECT_EQ(l.expected, found) << l.name;
  }
  NOTEID found;
  EXPECT_EQ(ERR_SA_NOTE_NOT_FOUND, NIFFindDesignNoteExt(db, "($Nothing)", NOTE_CLASS_VIEW, "-G40n^", &found, 0));

  DHANDLE table;
  IDCreateTable(4, &table);
  for (NOTEID id : docs) IDInsert(table, id, nullptr);
  ASSERT_EQ(NOERROR, FolderDocAdd(db, db, junk, table, 0));
  // The table is reused, so it must be emptied first; otherwise the removal would take out all
  // five documents instead of docs[1] alone.
  IDDeleteAll(table);
  IDInsert(table, docs[1], nullptr);
  ASSERT_EQ(NOERROR, FolderDocRemove(db, db, junk, table, 0));
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, FolderDocAdd(db, db, view, table, 0));  // a view is no folder
  // docs[0] exists but is a document, which does not count as a folder.
  EXPECT_EQ(ERR_SA_NOTE_NOT_FOUND, FolderDocAdd(db, db, docs[0], table, 0));

  int calls = 0;
  std::vector<NOTEID> expected = {docs[0], docs[2], docs[3], docs[4]};
  EXPECT_EQ(expected, ReadAll(db, junk, 3, &calls));
  // Four ids in chunks of three take two reads, 3 + 1.
  EXPECT_EQ(2, calls);
  EXPECT_EQ(docs, ReadAll(db, view, 100, &calls));  // a view lists every document
  EXPECT_TRUE(ReadAll(db, inbox, 10, &calls).empty());

  // Soft deletions show in "($SoftDeletions)" and leave the other folders.
  ASSERT_EQ(NOERROR, NSFNoteDelete(db, docs[2], 0));
  NOTEID trash;
  ASSERT_EQ(NOERROR, NIFFindDesignNoteExt(db, SOFT_DELETIONS_FOLDER, NOTE_CLASS_VIEW, "-G40n^", &trash, 0));
  EXPECT_EQ((std::vector<NOTEID>{docs[2]}), ReadAll(db, trash, 10, &calls));
  // docs[1] was removed by hand and docs[2] by the deletion, which leaves three of the five.
  EXPECT_EQ((std::vector<NOTEID>{docs[0], docs[3], docs[4]}), ReadAll(db, junk, 10, &calls));
  HCOLLECTION collection;
  EXPECT_EQ(ERR_SA_NOTE_NOT_FOUND,
            NIFOpenCollection(db, db, docs[0], 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr));
  IDDestroyTable(table);
  NSFDbClose(db);
}

}  // namespace
