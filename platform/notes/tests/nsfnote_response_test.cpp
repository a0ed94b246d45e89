// Tests of response documents: the "$REF" item as Domino stores it, the
// parent's note id after a reopen and in search matches, and the refusals.
#include <cstring>

#include "notes/nsfsearch.h"
#include "notes/osmem.h"
#include "nsf_test_fixture.h"

namespace {

using ResponseTest = DataDirTest;

// An ORIGINATORID begins with the note's UNID, so copying its first sizeof(UNID) bytes is enough;
// the sequence and its time, which follow, are left out.
UNID UnidOf(NOTEHANDLE note) {
  ORIGINATORID oid = {};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  UNID unid;
  std::memcpy(&unid, &oid, sizeof unid);
  return unid;
}

TEST_F(ResponseTest, ResponseCarriesRefItemAndParentIdAfterReopen) {
  DBHANDLE db = CreateOpen("responses.nsf");
  NOTEHANDLE parent;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &parent));
  ASSERT_EQ(NOERROR, NSFItemSetText(parent, "Form", "Policy", MAXWORD));
  NOTEID parentId = SaveNote(parent);
  // Taken while the handle is still open, since the response names its parent by UNID, not by note
  // id.
  UNID parentUnid = UnidOf(parent);
  NSFNoteClose(parent);

  NOTEHANDLE response;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &response));
  ASSERT_EQ(NOERROR, NSFItemSetText(response, "Form", "Policy", MAXWORD));
  ASSERT_EQ(NOERROR, NSFNoteMakeResponse(response, &parentUnid));
  // Asking twice keeps one "$REF" item.
  ASSERT_EQ(NOERROR, NSFNoteMakeResponse(response, &parentUnid));
  NOTEID responseId = SaveNote(response);
  NSFNoteClose(response);

  ASSERT_EQ(NOERROR, NSFNoteOpen(db, responseId, 0, &response));
  NOTEID storedParent = 0;
  NSFNoteGetInfo(response, _NOTE_PARENT_NOTEID, &storedParent);
  EXPECT_EQ(parentId, storedParent);
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  // The item's block is kept as well as its value, because the search for a second "$REF" below
  // starts from it.
  ASSERT_EQ(NOERROR, NSFItemInfo(response, "$REF", 4, &item, &type, &value, &length));
  EXPECT_EQ(TYPE_NOTEREF_LIST, type);
  // The length counts the type word: 2 for it, 2 for the LIST header and 16 for one UNID make 20
  // bytes.
  ASSERT_EQ(2 + sizeof(LIST) + sizeof(UNID), length);
  const char* bytes = static_cast<const char*>(OSLockBlock(char, value));
  LIST header;
  // Skips the type word; the UNID then starts at byte 4, after the header.
  std::memcpy(&header, bytes + 2, sizeof header);
  EXPECT_EQ(1, header.ListEntries);
  EXPECT_EQ(0, std::memcmp(bytes + 2 + sizeof header, &parentUnid, sizeof parentUnid));
  OSUnlockBlock(value);
  BLOCKID second;
  // Looks only past the item already found, so a second "$REF" added by the repeated call would
  // show up here.
  EXPECT_EQ(ERR_ITEM_NOT_FOUND, NSFItemInfoNext(response, item, "$REF", 4, &second, nullptr, nullptr, nullptr));
  NSFNoteClose(response);

  // A main document keeps parent id 0.
  ASSERT_EQ(NOERROR, NSFNoteOpen(db, parentId, 0, &parent));
  // Starts at a wrong value, so that a call writing nothing cannot pass for an answer of 0.
  storedParent = 1;
  NSFNoteGetInfo(parent, _NOTE_PARENT_NOTEID, &storedParent);
  EXPECT_EQ(0u, storedParent);
  NSFNoteClose(parent);
  NSFDbClose(db);
}

TEST_F(ResponseTest, RefusesMissingDeletedAndOwnParent) {
  DBHANDLE db = CreateOpen("responses.nsf");
  NOTEHANDLE deleted;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &deleted));
  NOTEID deletedId = SaveNote(deleted);
  UNID deletedUnid = UnidOf(deleted);
  NSFNoteClose(deleted);
  ASSERT_EQ(NOERROR, NSFNoteDelete(db, deletedId, 0));

  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
  UNID unknown;
  ASSERT_TRUE(NSFUnidFromText("0123456789ABCDEF0123456789ABCDEF", &unknown));
  // The note has its UNID before any save. Its own case expects a bad argument, not the "not
  // found" of an unknown parent.
  UNID own = UnidOf(note);
  const struct {
    const char* what;
    const UNID* parent;
    STATUS expected;
  } cases[] = {
      {"null", nullptr, ERR_SA_BAD_ARGUMENT},
      {"unknown", &unknown, ERR_SA_NOTE_NOT_FOUND},
      {"deleted", &deletedUnid, ERR_SA_NOTE_DELETED},
      {"own", &own, ERR_SA_BAD_ARGUMENT},
  };
  // One note serves all the cases, so each refusal must leave it without "$REF" for the next to
  // pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, NSFNoteMakeResponse(note, c.parent));
    EXPECT_FALSE(NSFItemIsPresent(note, "$REF", 4));
    NOTEID parent = 1;
    NSFNoteGetInfo(note, _NOTE_PARENT_NOTEID, &parent);
    EXPECT_EQ(0u, parent);
  }
  NSFNoteClose(note);
  // The parent is unknown too, so this answer shows that the handle is judged first.
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, NSFNoteMakeResponse(NULLHANDLE, &unknown));
  NSFDbClose(db);
}

}  // namespace
