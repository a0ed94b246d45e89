// acl_profile_test.cpp - database ACLs (create, store, read back, walk) and
// profile documents found by their tag.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "notes/acl.h"
#include "notes/osmem.h"
#include "nsf_test_fixture.h"

namespace {

using Entry = std::tuple<std::string, WORD, WORD>;

// Gives each test a data directory of its own and a way to flatten an ACL into a vector, so that a
// whole list, including its order, can be compared with one EXPECT_EQ.
class AclTest : public DataDirTest {
 protected:
  AclTest() : DataDirTest("acl") {}
  static std::vector<Entry> Entries(DHANDLE acl) {
    std::vector<Entry> all;
    // The callback captures nothing, so it can be passed as a plain function pointer, and the
    // vector reaches it through the param pointer. Privileges are left out of the comparison.
    // EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(NOERROR, ACLEnumEntries(
                           acl,
                           [](void* param, char* name, WORD level, ACL_PRIVILEGES*, WORD flags) {
                             static_cast<std::vector<Entry>*>(param)->emplace_back(name, level, flags);
                           },
                           &all));
    return all;
  }
};

TEST_F(AclTest, StoredAclReadsBackInOrderAndReplacesTheOldOne) {
  DBHANDLE db = CreateOpen("mail/jdoe.nsf");
  DHANDLE acl = NULLHANDLE;
  // A database without an ACL still reads successfully and hands out an empty list, which the
  // caller must free like any other.
  ASSERT_EQ(NOERROR, NSFDbReadACL(db, &acl));
  EXPECT_TRUE(Entries(acl).empty());  // no ACL stored yet
  OSMemFree(acl);

  const std::vector<Entry> wanted = {
      Entry{"CN=John Doe/O=Acme", ACL_LEVEL_MANAGER, ACL_FLAG_PERSON},
      Entry{"LocalDomainServers", ACL_LEVEL_MANAGER, ACL_FLAG_SERVER | ACL_FLAG_GROUP},
      Entry{"-Default-", ACL_LEVEL_NOACCESS, 0},
  };
  ASSERT_EQ(NOERROR, ACLCreate(&acl));
  for (const Entry& e : wanted) {
    ASSERT_EQ(NOERROR, ACLAddEntry(acl, std::get<0>(e).c_str(), std::get<1>(e), nullptr, std::get<2>(e)));
  }
  // Names are compared without regard to case, so this counts as a duplicate of the first entry.
  // The three refused calls must leave the list untouched, which the comparison with wanted after
  // reopening also proves.
  EXPECT_EQ(ERR_SA_ACL_ENTRY_EXISTS, ACLAddEntry(acl, "cn=john doe/o=acme", 2, nullptr, 0));
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, ACLAddEntry(acl, "", 2, nullptr, 0));
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, ACLAddEntry(acl, "x", 7, nullptr, 0));
  ASSERT_EQ(NOERROR, NSFDbStoreACL(db, acl, 0, 0));
  // Storing does not take over the handle; the caller still frees it.
  OSMemFree(acl);
  NSFDbClose(db);

  // Reopening the database makes the read come from what was stored, not from the handle freed
  // above.
  ASSERT_EQ(NOERROR, NSFDbOpen("mail/jdoe.nsf", &db));
  ASSERT_EQ(NOERROR, NSFDbReadACL(db, &acl));
  EXPECT_EQ(wanted, Entries(acl));
  WORD level = 0, flags = 0;
  EXPECT_EQ(NOERROR, ACLLookupAccessSA(acl, "localdomainservers", &level, &flags));
  EXPECT_EQ(ACL_LEVEL_MANAGER, level);
  EXPECT_EQ(ERR_SA_NOTE_NOT_FOUND, ACLLookupAccessSA(acl, "Nobody", &level, &flags));
  OSMemFree(acl);

  // Storing again replaces the whole list; the ACL note is no document.
  ASSERT_EQ(NOERROR, ACLCreate(&acl));
  ASSERT_EQ(NOERROR, ACLAddEntry(acl, "Admins", ACL_LEVEL_EDITOR, nullptr, ACL_FLAG_GROUP));
  ASSERT_EQ(NOERROR, NSFDbStoreACL(db, acl, 0, 0));
  OSMemFree(acl);
  ASSERT_EQ(NOERROR, NSFDbReadACL(db, &acl));
  EXPECT_EQ((std::vector<Entry>{Entry{"Admins", ACL_LEVEL_EDITOR, ACL_FLAG_GROUP}}), Entries(acl));
  OSMemFree(acl);
  EXPECT_EQ(ERR_SA_INVALID_HANDLE, ACLEnumEntries(
                                       987654, [](void*, char*, WORD, ACL_PRIVILEGES*, WORD) {}, nullptr));
  NSFDbClose(db);
}

TEST_F(AclTest, ProfileOpensTheStoredNoteByItsTag) {
  DBHANDLE db = CreateOpen("mail/jdoe.nsf");
  StoreDoc(db, "Memo", "Subject", "not a profile");
  // The tag holds the length of the profile name in three digits, the name in lower case and then
  // the user name: "CalendarProfile" has 15 characters, hence 015, and without a user the tag ends
  // at the underscore. The memo stored before it must not be picked up by the lookup.
  NOTEID stored = StoreDoc(db, "CalendarProfile", "$Name", "$profile_015calendarprofile_");
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFProfileOpen(db, "CalendarProfile", 15, nullptr, 0, TRUE, &note));
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_EQ(stored, id);
  NSFNoteClose(note);
  // The id opens the same note again, as callers do.
  ASSERT_EQ(NOERROR, NSFNoteOpenExt(db, id, 0x3000000, &note));
  NSFNoteClose(note);

  // A profile not stored yet is a new note with its tag, stored on update.
  ASSERT_EQ(NOERROR, NSFProfileOpen(db, "Delegation Profile", MAXWORD, "CN=A/O=B", MAXWORD, FALSE, &note));
  char tag[128];
  NSFItemGetText(note, "$Name", tag, sizeof tag);
  EXPECT_STREQ("$profile_018delegation profile_CN=A/O=B", tag);
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  // The id stays 0 until the note is saved, so opening a profile stores nothing by itself.
  EXPECT_EQ(0u, id);
  NOTEID saved = SaveNote(note);
  NSFNoteClose(note);
  // The same name and user must now find the saved note instead of making a second one.
  ASSERT_EQ(NOERROR, NSFProfileOpen(db, "Delegation Profile", MAXWORD, "CN=A/O=B", MAXWORD, FALSE, &note));
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_EQ(saved, id);
  NSFNoteClose(note);
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, NSFProfileOpen(db, "", 0, nullptr, 0, FALSE, &note));
  NSFDbClose(db);
}

}  // namespace
