// Directory look-ups over a small names.nsf, domain name and mail address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "notes/mailcalls.h"
#include "notes/names.h"
#include "notes/nif.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "names_internal.h"
#include "nsf_test_fixture.h"

namespace {

// Each test starts with a names.nsf built here and closed again, so the look-ups must find the
// directory by themselves; none of them is handed a database handle.
class NamesTest : public DataDirTest {
 protected:
  // The Domain setting is the value MailGetDomainName is later expected to return.
  NamesTest() : DataDirTest("notesdb", "Domain=AcmeDom\n") {}
  void SetUp() override {
    DataDirTest::SetUp();
    DBHANDLE db = CreateOpen("names.nsf");
    // The title before the bar and the alias after it both name the view: most tests ask for
    // $Users, while RawLookup asks for both forms. The listed items supply the keys, so a person
    // can be found by full name, short name or mail address and a group by ListName.
    StoreView(db, "($Users)|$Users", "SELECT Type = \"Person\" | Type = \"Group\"",
              "FullName,ShortName,InternetAddress,ListName");
    StoreView(db, "($ServersLookup)|$ServersLookup", "SELECT Type = \"Server\"", "ServerName");
    StoreView(db, "($Domains)|$Domains", "SELECT Type = \"Domain\"", "DomainName");
    // FullName holds a canonical and a plain entry. MailLookupUser is expected to return this
    // MailServer and MailFile for every form of the name it is tried with.
    StoreItems(db, {{"Type", {"Person"}},
                    {"FullName", {"CN=Alice Able/O=Acme", "Alice Able"}},
                    {"ShortName", {"aable"}},
                    {"InternetAddress", {"alice@acme.test"}},
                    {"MailDomain", {"AcmeDom"}},
                    {"MailServer", {"CN=Mail01/O=Acme"}},
                    {"MailFile", {"mail/aable.nsf"}}});
    // Has no MailServer or MailFile, so a look-up finds the person and MailLookupUser must still
    // report no user.
    StoreItems(db, {{"Type", {"Person"}}, {"FullName", {"CN=Nora Nofile/O=Acme"}}, {"ShortName", {"nnofile"}}});
    StoreItems(db, {{"Type", {"Group"}}, {"ListName", {"Sales"}}, {"Members", {"Alice Able/Acme", "Bob/Acme"}}});
    StoreItems(db, {{"Type", {"Server"}}, {"ServerName", {"CN=Mail01/O=Acme"}}, {"Domain", {"AcmeDom"}}});
    StoreItems(db, {{"Type", {"Domain"}}, {"DomainName", {"AcmeDom"}}, {"DomainType", {"GlobalDomain"}}});
    // The second of two domains. AcmeDom comes first both in stored order and by name, which is
    // why GlobalDomain is expected in the first match.
    StoreItems(db, {{"Type", {"Domain"}}, {"DomainName", {"Other"}}, {"DomainType", {"ForeignDomain"}}});
    NSFDbClose(db);
  }

  // Per name block: per match: the first entry of each item ("" missing).
  using Result = std::vector<std::vector<std::vector<std::string>>>;
  // Appends to result without clearing it, so a caller that reuses one must empty it first. View,
  // name and item lists are packed strings whose entries each end in a NUL, with the counts passed
  // separately. On an error result stays untouched and there is no buffer to release.
  STATUS Lookup(DWORD flags, const std::string& views, WORD nViews, const std::string& names, WORD nNames,
                const std::string& items, WORD nItems, Result* result) {
    DHANDLE buffer = NULLHANDLE;
    STATUS status =
        NAMELookup2(nullptr, flags, nViews, views.c_str(), nNames, names.c_str(), nItems, items.c_str(), &buffer);
    if (status != NOERROR) return status;
    void* lookup = OSLockObject(buffer);
    // A null previous pointer starts a walk, and passing the last one moves it on; the match walk
    // starts afresh for each name block. The pointers lead into the locked buffer, so everything
    // is copied out before the unlock.
    for (void* name = NAMELocateNextName2(lookup, nullptr, nullptr); name;
         name = NAMELocateNextName2(lookup, name, nullptr)) {
      result->emplace_back();
      for (void* match = NAMELocateNextMatch2(lookup, name, nullptr); match;
           match = NAMELocateNextMatch2(lookup, name, match)) {
        result->back().emplace_back();
        for (WORD i = 0; i < nItems; ++i) {
          char text[256];
          // The status is not checked: a missing item has to leave an empty string in text, which
          // keeps the columns in step with the item numbers.
          NAMEGetTextItem2(match, i, 0, text, sizeof text);
          result->back().back().push_back(text);
        }
      }
    }
    OSUnlockObject(buffer);
    OSMemFree(buffer);
    return NOERROR;
  }
};

// The explicit length keeps the embedded NULs, where a plain literal would stop after $Users: 7
// bytes for $Users and 15 for $ServersLookup make 22.
const std::string kTwoViews("$Users\0$ServersLookup\0", 22);
const std::string kItems("Type\0ListName\0InternetAddress\0", 30);

TEST_F(NamesTest, NamesMatchByAnyKeyFormInEachView) {
  struct Case {
    const char* name;
    size_t userMatches;
    size_t serverMatches;
    const char* type;
  };
  const Case cases[] = {
      {"Alice Able/Acme", 1, 0, "Person"},  // abbreviated against canonical FullName
      {"cn=alice able/o=acme", 1, 0, "Person"},
      {"ALICE@acme.test", 1, 0, "Person"},
      {"aable", 1, 0, "Person"},
      {"Sales", 1, 0, "Group"},
      {"Mail01/Acme", 0, 1, "Server"},
      {"nobody", 0, 0, ""},
  };
  for (const Case& c : cases) {
    Result result;
    ASSERT_EQ(NOERROR, Lookup(0, kTwoViews, 2, std::string(c.name) + '\0', 1, kItems, 3, &result)) << c.name;
    // Two views times one name gives two blocks, in view order. A name without matches still has
    // its blocks, as "nobody" shows, so result[1] can be read in every case.
    ASSERT_EQ(2u, result.size()) << c.name;  // one block per view and name
    EXPECT_EQ(c.userMatches, result[0].size()) << c.name;
    EXPECT_EQ(c.serverMatches, result[1].size()) << c.name;
    // Takes the view that should hold the match. For "nobody" this picks the empty server block
    // and the type check is skipped.
    const auto& block = c.userMatches ? result[0] : result[1];
    if (!block.empty()) {
      EXPECT_EQ(c.type, block[0][0]) << c.name;
    }
  }
}

TEST_F(NamesTest, ItemsAndTextListEntries) {
  DHANDLE buffer = NULLHANDLE;
  const std::string items("Members\0Missing\0", 16);
  ASSERT_EQ(NOERROR, NAMELookup2(nullptr, 0, 1, "$Users", 1, "Sales", 2, items.c_str(), &buffer));
  void* lookup = OSLockObject(buffer);
  WORD matches = 0;
  void* name = NAMELocateNextName2(lookup, nullptr, &matches);
  ASSERT_EQ(1, matches);
  void* match = NAMELocateNextMatch2(lookup, name, nullptr);
  WORD type = 0, size = 0;
  ASSERT_NE(nullptr, NAMELocateItem2(match, 0, &type, &size));
  EXPECT_EQ(TYPE_TEXT_LIST, type);
  EXPECT_GT(size, 2);
  // Room for seven characters and the NUL, so the eight of "Bob/Acme" lose the last one. The call
  // still returns NOERROR, so a caller gets no sign of the cut.
  char text[8];
  EXPECT_EQ(NOERROR, NAMEGetTextItem2(match, 0, 1, text, sizeof text));
  EXPECT_STREQ("Bob/Acm", text);  // cut to the buffer
  // Members has entries 0 and 1, so entry 2 is the first one past the end.
  EXPECT_EQ(ERR_END_OF_TEXT_LIST, NAMEGetTextItem2(match, 0, 2, text, sizeof text));
  // Item 1 is "Missing", which the group lacks. It still keeps its index; size was above 2 before
  // this call, so the 0 shows that the call resets it. Reading its text gives the same error as
  // running past the end of a list.
  EXPECT_EQ(nullptr, NAMELocateItem2(match, 1, &type, &size));
  EXPECT_EQ(0, size);
  EXPECT_EQ(ERR_END_OF_TEXT_LIST, NAMEGetTextItem2(match, 1, 0, text, sizeof text));
  EXPECT_EQ(nullptr, NAMELocateNextMatch2(lookup, name, match));
  EXPECT_EQ(nullptr, NAMELocateNextName2(lookup, name, nullptr));
  OSUnlockObject(buffer);
  OSMemFree(buffer);
}

TEST_F(NamesTest, AllEntriesWithEmptyNameAndErrors) {
  Result result;
  // One empty name is still a name, so it gets one block, and the flag fills that block with both
  // domains.
  ASSERT_EQ(NOERROR, Lookup(NAME_LOOKUP_ALL, std::string("$Domains\0", 9), 1, std::string("\0", 1), 1,
                            std::string("DomainType\0", 11), 1, &result));
  ASSERT_EQ(1u, result.size());
  ASSERT_EQ(2u, result[0].size());
  EXPECT_EQ("GlobalDomain", result[0][0][0]);
  // Lookup appends, so without this the next check would read the block of the first call again.
  result.clear();
  ASSERT_EQ(NOERROR, Lookup(0, std::string("$Domains\0", 9), 1, std::string("\0", 1), 1,
                            std::string("DomainType\0", 11), 1, &result));
  EXPECT_EQ(0u, result[0].size());  // without the flag an empty name matches nothing
  // An unknown view fails the whole call instead of giving an empty block.
  EXPECT_EQ(ERR_SA_NO_SUCH_VIEW, Lookup(0, std::string("$Nope\0", 6), 1, "x", 1, "Type", 1, &result));
  DHANDLE buffer;
  // A server name as first argument is refused; the other tests pass null there.
  EXPECT_EQ(ERR_SA_NOT_SUPPORTED, NAMELookup2("Other/Acme", 0, 1, "$Users", 1, "x", 1, "Type", &buffer));
}

// The whole answer buffer of a look-up of every name in both user views,
// with the key index or by reading every document.
std::string RawLookup(bool indexed, DWORD flags, const std::vector<std::string>& names) {
  notes_sa::SetNameLookupIndexed(indexed);
  std::string packed;
  for (const std::string& name : names) packed += name + '\0';
  const std::string views("$Users\0($Users)\0", 16);
  const std::string items("FullName\0ListName\0ShortName\0Members\0", 37);
  DHANDLE buffer = NULLHANDLE;
  STATUS status = NAMELookup2(nullptr, flags, 2, views.c_str(), static_cast<WORD>(names.size()), packed.c_str(), 4,
                              items.c_str(), &buffer);
  // Switched back before the status is checked, so that a failed look-up cannot leave later ones
  // running without the index.
  notes_sa::SetNameLookupIndexed(true);
  if (status != NOERROR) return "status " + std::to_string(status);
  const char* bytes = static_cast<const char*>(OSLockObject(buffer));
  DWORD length;
  // The buffer starts with its own total length, and the copy starts at the same place, so the
  // length field is part of what is compared.
  std::memcpy(&length, bytes, sizeof length);
  std::string raw(bytes, length);
  OSUnlockObject(buffer);
  OSMemFree(buffer);
  return raw;
}

TEST_F(NamesTest, IndexedLookupsAnswerAsReadingTheWholeView) {
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("names.nsf", &db));
  // Uses EXPECT because the lambda returns a value, and gtest's ASSERT macros work only where the
  // return type is void. The returned id lets the other handle open or delete the note later.
  auto storePerson = [&](const char* shortName) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &note));
    NSFItemSetText(note, "Type", "Person", MAXWORD);
    NSFItemAppendTextList(note, "FullName", "CN=Carol Cole/O=Acme", MAXWORD, TRUE);
    NSFItemAppendTextList(note, "FullName", "Carol Cole", MAXWORD, TRUE);
    NSFItemSetText(note, "ShortName", shortName, MAXWORD);
    NOTEID id = SaveNote(note);
    NSFNoteClose(note);
    return id;
  };
  NOTEID firstCarol = storePerson("cc");  // two people of one name
  NOTEID secondCarol = storePerson("cc2");
  // This short name, the group in the next line and the fixture's Sales group share one key apart
  // from case, so "Sales" and "SALES" put several documents of both types under one name.
  StoreItems(db, {{"Type", {"Person"}}, {"FullName", {"CN=Dan Dee/OU=Lab/O=Acme"}}, {"ShortName", {"Sales"}}});
  StoreItems(db, {{"Type", {"Group"}}, {"ListName", {"sales"}}, {"Members", {"Dan Dee/Lab/Acme"}}});
  StoreItems(db, {{"Type", {"Group"}}, {"ListName", {"Lab Staff"}}, {"Members", {"Carol Cole/Acme", ""}}});
  StoreItems(db, {{"Type", {"Memo"}}, {"FullName", {"CN=Carol Cole/O=Acme"}}});  // outside the selection
  // Not all of these need to match. The empty name, the leading blank and the parentheses are
  // there because both ways of reading must treat odd input alike.
  const std::vector<std::string> names = {"Carol Cole/Acme",
                                          "cn=carol cole/o=acme",
                                          "CAROL COLE",
                                          "cc",
                                          "cc2",
                                          "Sales",
                                          "SALES",
                                          "Dan Dee/Lab/Acme",
                                          "CN=Dan Dee/OU=Lab/O=Acme",
                                          "Lab Staff",
                                          "(Lab Staff)",
                                          "alice@acme.test",
                                          "Alice Able/Acme",
                                          "Alice Able",
                                          "nobody",
                                          "",
                                          " Carol Cole/Acme"};
  // Runs the full read and the index over the same data, with and without NAME_LOOKUP_ALL; phase
  // tells which step broke.
  auto expectSame = [&](const char* phase) {
    EXPECT_EQ(RawLookup(false, 0, names), RawLookup(true, 0, names)) << phase;
    EXPECT_EQ(RawLookup(false, NAME_LOOKUP_ALL, names), RawLookup(true, NAME_LOOKUP_ALL, names)) << phase;
  };
  expectSame("stored");
  // Kept to prove that the edit below really changes the answer.
  std::string before = RawLookup(true, 0, names);

  // Edits through another handle (a connection of its own) show next time.
  DBHANDLE other = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("names.nsf", &other));
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteOpen(other, secondCarol, 0, &note));
  // Moves this person from the key "cc2" to "Sales", so an index has to drop one key as well as
  // add another.
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "ShortName", "Sales", MAXWORD));
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NSFNoteClose(note);
  expectSame("edited");
  // Comparing the two paths alone would also pass if both still gave the old answer.
  EXPECT_NE(before, RawLookup(true, 0, names));
  // Takes away one of the two Carol Coles and the only holder of "cc".
  ASSERT_EQ(NOERROR, NSFNoteDelete(other, firstCarol, 0));
  expectSame("deleted");
  NSFDbClose(other);

  // Inside a transaction that rolls back: seen while open, gone after.
  ASSERT_EQ(NOERROR, NSFTransactionBegin(db, 0));
  // Reuses the key "cc" freed by the delete, so an index that kept this group after the rollback
  // would differ from the full read.
  StoreItems(db, {{"Type", {"Group"}}, {"ListName", {"cc"}}, {"Members", {"x"}}});
  expectSame("in transaction");
  ASSERT_EQ(NOERROR, NSFTransactionRollback(db));
  expectSame("rolled back");
  NSFDbClose(db);
}

TEST_F(NamesTest, DomainNameMailAddressAndReplicaInfo) {
  char domain[MAXDOMAINNAME];
  ASSERT_EQ(NOERROR, MailGetDomainName(domain));
  EXPECT_STREQ("AcmeDom", domain);
  char address[MAXUSERNAME];
  ASSERT_EQ(NOERROR, MailLookupAddress("Alice Able/Acme", address));
  EXPECT_STREQ("alice@acme.test", address);
  // An unknown name is no error here, unlike in MailLookupUser; the address left by the call
  // before must be emptied.
  ASSERT_EQ(NOERROR, MailLookupAddress("nobody", address));
  EXPECT_STREQ("", address);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("names.nsf", &db));
  DBREPLICAINFO info;
  DBID id;
  ASSERT_EQ(NOERROR, NSFDbReplicaInfoGet(db, &info));
  ASSERT_EQ(NOERROR, NSFDbIDGet(db, &id));
  // The database id and the ID in the replica info must be the same bytes.
  EXPECT_EQ(0, memcmp(&id, &info.ID, sizeof id));
  NSFDbClose(db);
}

TEST_F(NamesTest, MailLookupUserFindsAPersonsMailFile) {
  struct Case {
    const char* name;
    STATUS status;
    const char* file;
    const char* server;
  };
  const Case cases[] = {
      {"Alice Able/Acme", NOERROR, "mail/aable.nsf", "CN=Mail01/O=Acme"},
      {"alice@acme.test", NOERROR, "mail/aable.nsf", "CN=Mail01/O=Acme"},
      {"aable", NOERROR, "mail/aable.nsf", "CN=Mail01/O=Acme"},
      {"Sales", ERR_SA_USER_NOT_FOUND, "", ""},    // a group has no mail file
      {"nnofile", ERR_SA_USER_NOT_FOUND, "", ""},  // a person without one
      {"nobody", ERR_SA_USER_NOT_FOUND, "", ""},
  };
  for (const Case& c : cases) {
    // Filled with "x" so that the empty strings expected on failure prove the call clears its
    // outputs.
    char server[MAXUSERNAME] = "x", file[MAXPATH] = "x", domain[MAXUSERNAME] = "x";
    EXPECT_EQ(c.status, MailLookupUser(c.name, server, file, domain, nullptr, nullptr)) << c.name;
    EXPECT_STREQ(c.file, file) << c.name;
    EXPECT_STREQ(c.server, server) << c.name;
    EXPECT_STREQ(c.status == NOERROR ? "AcmeDom" : "", domain) << c.name;
  }
  char file[MAXPATH];
  // Outputs that are not wanted may be null.
  EXPECT_EQ(NOERROR, MailLookupUser("aable", nullptr, file, nullptr, nullptr, nullptr));
  // An empty name counts as a bad argument, not as a user who was not found.
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, MailLookupUser("", nullptr, file, nullptr, nullptr, nullptr));
}

}  // namespace
