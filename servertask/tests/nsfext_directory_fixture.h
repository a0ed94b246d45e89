// nsfext_directory_fixture.h - a data directory with a small Domino
// Directory (names.nsf with the look-up views) for the directory tests.
#ifndef SERVERTASK_TESTS_NSFEXT_DIRECTORY_FIXTURE_H
#define SERVERTASK_TESTS_NSFEXT_DIRECTORY_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "nsf_test_fixture.h"

// Fills a new names.nsf with look-up views, people, groups, a server and a domain, so directory
// code can be run against known entries. SetUp creates the views first and then stores the
// documents through the helpers, leaving the database open in db_ for tests that add or delete
// documents. The names are linked: group members are the people's full names, and the server
// document, the server group and the configuration document share one server name. TearDown closes
// the database before the base class cleans up.
class DirectoryTest : public DataDirTest {
 protected:
  DirectoryTest() : DataDirTest("zrnnab", "Domain=AcmeDom\n") {}

  void SetUp() override {
    DataDirTest::SetUp();
    // A failed assertion in the base SetUp returns only from that function, so without this check
    // the setup would go on without a data directory.
    if (HasFatalFailure()) return;
    ASSERT_EQ(NOERROR, NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE));
    ASSERT_EQ(NOERROR, NSFDbOpen("names.nsf", &db_));
    // The text after the bar is the alias, the name by which look-ups open the view.
    View("($Users)|$Users", "SELECT Type = \"Person\" | Type = \"Group\"",
         "FullName,ShortName,InternetAddress,ListName");
    View("($ServersLookup)|$ServersLookup", "SELECT Type = \"Server\"", "ServerName");
    View("($Domains)|$Domains", "SELECT Type = \"Domain\"", "DomainName");
    View("($ServerConfig)|$ServerConfig", "SELECT Type = \"ServerConfig\"", "ServerName");
    Person("Alice", "Able", "aable", "alice@acme.test");
    Person("Bob", "Baker", "bbaker", "bob@acme.test");
    Person("Carl", "Cole", "ccole", "carl@acme.test");
    Group("Sales", {"Alice Able/Acme", "Bob Baker/Acme"});
    // Contains another group, so Alice and Bob are reached only by expanding Sales.
    Group("All", {"Sales", "Carl Cole/Acme"});
    Group("Solo", {"Carl Cole/Acme"});
    Group("Empty", {});
    // Lists itself as a member, so code that expands groups must notice the repeat to come to an
    // end.
    Group("Loop", {"Loop", "Alice Able/Acme"});
    Group("LocalDomainServers", {"CN=Mail01/O=Acme"});
    Doc({{"Type", {"Server"}},
         {"ServerName", {"CN=Mail01/O=Acme"}},
         {"Domain", {"AcmeDom"}},
         {"SMTPFullHostDomain", {"mail01.acme.test"}}});
    Doc({{"Type", {"Domain"}},
         {"DomainName", {"AcmeDom"}},
         {"DomainType", {"GlobalDomain"}},
         {"LocalPrimaryInternetDomain", {"acme.test"}},
         {"LocalInternetDomainAliases", {"acme.org", "acme.net"}}});
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the database may never have been opened.
    if (db_ != NULLHANDLE) NSFDbClose(db_);
    DataDirTest::TearDown();
  }

  void View(const char* title, const char* formula, const char* keys) { StoreView(db_, title, formula, keys); }
  void Doc(const Items& items) { StoreItems(db_, items); }
  void Person(const std::string& first, const std::string& last, const std::string& shortName,
              const std::string& address) {
    // FullName holds two forms, such as "CN=Alice Able/O=Acme" and "Alice Able", so a person can
    // be found by either.
    Doc({{"Type", {"Person"}},
         {"FullName", {"CN=" + first + " " + last + "/O=Acme", first + " " + last}},
         {"ShortName", {shortName}},
         {"InternetAddress", {address}},
         {"MailDomain", {"AcmeDom"}}});
  }
  void Group(const std::string& name, const std::vector<std::string>& members) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "Type", "Group", MAXWORD));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "ListName", name.c_str(), MAXWORD));
    for (size_t i = 0; i < members.size(); ++i) {
      // The first member creates the list and the later ones extend it. With no members the item
      // is not created at all, so "Empty" has no "Members" item, which differs from an empty one.
      if (i == 0) {
        ASSERT_EQ(NOERROR, NSFItemCreateTextList(note, "Members", members[i].c_str(), MAXWORD));
      } else {
        ASSERT_EQ(NOERROR, NSFItemAppendTextList(note, "Members", members[i].c_str(), MAXWORD, TRUE));
      }
    }
    // Needed before the close, which would otherwise discard the new note.
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  // Stores the server configuration document; returns its id.
  NOTEID ServerConfig(const char* lookup) {
    NOTEHANDLE note;
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "Type", "ServerConfig", MAXWORD));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "ServerName", "CN=Mail01/O=Acme", MAXWORD));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "MailAddressLookup", lookup, MAXWORD));
    NOTEID id = SaveNote(note);
    NSFNoteClose(note);
    return id;
  }

  DBHANDLE db_ = NULLHANDLE;
};

#endif  // SERVERTASK_TESTS_NSFEXT_DIRECTORY_FIXTURE_H
