// nsfext_directory_fixture.h - a data directory with a small Domino
// Directory (names.nsf with the look-up views) for the directory tests.
#ifndef SERVERTASK_TESTS_NSFEXT_DIRECTORY_FIXTURE_H
#define SERVERTASK_TESTS_NSFEXT_DIRECTORY_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

class DirectoryTest : public ::testing::Test {
 protected:
  using Items = std::vector<std::pair<std::string, std::vector<std::string>>>;

  void SetUp() override {
    char pattern[] = "/tmp/zrnnab-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::ofstream(dir_ + "/notes.ini") << "[Notes]\nServerName=CN=Mail01/O=Acme\nDomain=AcmeDom\n";
    setenv("NOTES_DATA_DIR", dir_.c_str(), 1);
    ASSERT_EQ(NOERROR, NotesInitExtended(0, nullptr));
    ASSERT_EQ(NOERROR, NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE));
    ASSERT_EQ(NOERROR, NSFDbOpen("names.nsf", &db_));
    View("($Users)|$Users", "SELECT Type = \"Person\" | Type = \"Group\"",
         "FullName,ShortName,InternetAddress,ListName");
    View("($ServersLookup)|$ServersLookup", "SELECT Type = \"Server\"", "ServerName");
    View("($Domains)|$Domains", "SELECT Type = \"Domain\"", "DomainName");
    View("($ServerConfig)|$ServerConfig", "SELECT Type = \"ServerConfig\"", "ServerName");
    Person("Alice", "Able", "aable", "alice@acme.test");
    Person("Bob", "Baker", "bbaker", "bob@acme.test");
    Person("Carl", "Cole", "ccole", "carl@acme.test");
    Group("Sales", {"Alice Able/Acme", "Bob Baker/Acme"});
    Group("All", {"Sales", "Carl Cole/Acme"});
    Group("Solo", {"Carl Cole/Acme"});
    Group("Empty", {});
    Group("Loop", {"Loop", "Alice Able/Acme"});
    Group("LocalDomainServers", {"CN=Mail01/O=Acme"});
    Doc({{"Type", {"Server"}}, {"ServerName", {"CN=Mail01/O=Acme"}}, {"Domain", {"AcmeDom"}},
         {"SMTPFullHostDomain", {"mail01.acme.test"}}});
    Doc({{"Type", {"Domain"}}, {"DomainName", {"AcmeDom"}}, {"DomainType", {"GlobalDomain"}},
         {"LocalPrimaryInternetDomain", {"acme.test"}}, {"LocalInternetDomainAliases", {"acme.org", "acme.net"}}});
  }
  void TearDown() override {
    if (db_ != NULLHANDLE) NSFDbClose(db_);
    NotesTerm();
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
  }

  void View(const char* title, const char* formula, const char* keys) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    WORD viewClass = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
    ASSERT_EQ(NOERROR, NSFItemSetText(note, DESIGN_TITLE_ITEM, title, MAXWORD));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "$Formula", formula, MAXWORD));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "$ViewKeyItems", keys, MAXWORD));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  void Doc(const Items& items) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    for (const auto& item : items) {
      if (item.second.size() == 1) {
        ASSERT_EQ(NOERROR, NSFItemSetText(note, item.first.c_str(), item.second[0].c_str(), MAXWORD));
      } else {
        for (const std::string& entry : item.second) {
          ASSERT_EQ(NOERROR, NSFItemAppendTextList(note, item.first.c_str(), entry.c_str(), MAXWORD, TRUE));
        }
      }
    }
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  void Person(const std::string& first, const std::string& last, const std::string& shortName,
              const std::string& address) {
    Doc({{"Type", {"Person"}}, {"FullName", {"CN=" + first + " " + last + "/O=Acme", first + " " + last}},
         {"ShortName", {shortName}}, {"InternetAddress", {address}}, {"MailDomain", {"AcmeDom"}}});
  }
  void Group(const std::string& name, const std::vector<std::string>& members) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "Type", "Group", MAXWORD));
    ASSERT_EQ(NOERROR, NSFItemSetText(note, "ListName", name.c_str(), MAXWORD));
    for (size_t i = 0; i < members.size(); ++i) {
      if (i == 0) {
        ASSERT_EQ(NOERROR, NSFItemCreateTextList(note, "Members", members[i].c_str(), MAXWORD));
      } else {
        ASSERT_EQ(NOERROR, NSFItemAppendTextList(note, "Members", members[i].c_str(), MAXWORD, TRUE));
      }
    }
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  // Stores the server configuration document; returns its id.
  NOTEID ServerConfig(const char* lookup) {
    NOTEHANDLE note;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "Type", "ServerConfig", MAXWORD));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "ServerName", "CN=Mail01/O=Acme", MAXWORD));
    EXPECT_EQ(NOERROR, NSFItemSetText(note, "MailAddressLookup", lookup, MAXWORD));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
  }

  std::string dir_;
  DBHANDLE db_ = NULLHANDLE;
};

#endif  // SERVERTASK_TESTS_NSFEXT_DIRECTORY_FIXTURE_H
