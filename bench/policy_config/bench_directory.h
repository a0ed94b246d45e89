// bench_directory.h - a temporary data directory with the runtime started
// and a Domino Directory of generated people and groups, for the
// configuration benchmarks.
#ifndef BENCH_POLICY_CONFIG_BENCH_DIRECTORY_H
#define BENCH_POLICY_CONFIG_BENCH_DIRECTORY_H

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

namespace bench {

// The length is passed as a WORD, so text has to stay below 65,536 bytes.
inline void SetText(NOTEHANDLE note, const char* name, const std::string& text) {
  NSFItemSetText(note, name, text.c_str(), static_cast<WORD>(text.size()));
}

// The first entry creates the item and the others are appended in order, with TRUE letting
// duplicates stay. An empty vector creates no item at all, as for a group without members when
// there are more groups than people.
inline void SetList(NOTEHANDLE note, const char* name, const std::vector<std::string>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == 0) {
      NSFItemCreateTextList(note, name, entries[i].c_str(), static_cast<WORD>(entries[i].size()));
    } else {
      NSFItemAppendTextList(note, name, entries[i].c_str(), static_cast<WORD>(entries[i].size()), TRUE);
    }
  }
}

// A view is itself a note: the class has to be set before the update so that it is stored as a
// view and not as a document. The bar in title separates name and alias; keys is a comma-separated
// list of item names.
inline void View(DBHANDLE db, const char* title, const char* formula, const char* keys) {
  NOTEHANDLE note;
  NSFNoteCreate(db, &note);
  WORD viewClass = NOTE_CLASS_VIEW;
  NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
  SetText(note, DESIGN_TITLE_ITEM, title);
  SetText(note, "$Formula", formula);
  SetText(note, "$ViewKeyItems", keys);
  NSFNoteUpdate(note, 0);
  NSFNoteClose(note);
}

inline std::string PersonName(int i) { return "User" + std::to_string(i) + " Bench/Acme"; }
inline std::string GroupName(int i) { return "Group" + std::to_string(i); }

// Starts the runtime in a new data directory with a directory of the given
// size: person i is in group i % groups, stored in one transaction.
inline std::string MakeDataDir(const char* prefix, int people, int groups) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  // mkdtemp replaces the X's inside pattern itself, so on success pattern is the name of the new
  // directory.
  std::string dir = mkdtemp(&pattern[0]) ? pattern : "/tmp";
  // The temporary stream is destroyed at the end of this statement, so notes.ini is flushed and
  // closed before the runtime starts.
  std::ofstream(dir + "/notes.ini") << "[Notes]\nServerName=CN=Mail01/O=Acme\nDomain=AcmeDom\n";
  setenv("NOTES_DATA_DIR", dir.c_str(), 1);
  NotesInitExtended(0, nullptr);
  NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE);
  DBHANDLE db;
  NSFDbOpen("names.nsf", &db);
  NSFTransactionBegin(db, 0);  // one commit for the whole directory, not one per note
  View(db, "($Users)|$Users", "SELECT Type = \"Person\" | Type = \"Group\"",
       "FullName,ShortName,InternetAddress,ListName");
  View(db, "($ServersLookup)|$ServersLookup", "SELECT Type = \"Server\"", "ServerName");
  View(db, "($Domains)|$Domains", "SELECT Type = \"Domain\"", "DomainName");
  View(db, "($ServerConfig)|$ServerConfig", "SELECT Type = \"ServerConfig\"", "ServerName");
  std::vector<std::vector<std::string>> members(groups);
  for (int i = 0; i < people; ++i) {
    NOTEHANDLE note;
    NSFNoteCreate(db, &note);
    SetText(note, "Type", "Person");
    // Both forms of the name are stored. For i = 3 the slash is at offset 11, which gives
    // "CN=User3 Bench/O=Acme" beside "User3 Bench/Acme".
    SetList(note, "FullName", {"CN=" + PersonName(i).substr(0, PersonName(i).find('/')) + "/O=Acme", PersonName(i)});
    SetText(note, "ShortName", "u" + std::to_string(i));
    SetText(note, "InternetAddress", "u" + std::to_string(i) + "@acme.test");
    SetText(note, "MailDomain", "AcmeDom");
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    // Members are collected here and written once all people exist. With 50 people and 5 groups,
    // group 2 gets persons 2, 7, ... 47, ten in all. The test avoids a modulo by zero when no
    // groups are wanted.
    if (groups > 0) members[i % groups].push_back(PersonName(i));
  }
  for (int g = 0; g < groups; ++g) {
    NOTEHANDLE note;
    NSFNoteCreate(db, &note);
    SetText(note, "Type", "Group");
    SetText(note, "ListName", GroupName(g));
    SetList(note, "Members", members[g]);
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
  }
  // This group holds the server named in notes.ini. policy_load_bench names it in the Server item
  // of the policy its rules refer to.
  NOTEHANDLE group;
  NSFNoteCreate(db, &group);
  SetText(group, "Type", "Group");
  SetText(group, "ListName", "LocalDomainServers");
  SetList(group, "Members", {"CN=Mail01/O=Acme"});
  NSFNoteUpdate(group, 0);
  NSFNoteClose(group);
  NOTEHANDLE server;
  NSFNoteCreate(db, &server);
  SetText(server, "Type", "Server");
  SetText(server, "ServerName", "CN=Mail01/O=Acme");
  SetText(server, "Domain", "AcmeDom");
  SetText(server, "SMTPFullHostDomain", "mail01.acme.test");
  NSFNoteUpdate(server, 0);
  NSFNoteClose(server);
  // DomainName matches Domain in notes.ini and each person's MailDomain; the Internet domain is
  // the one in the people's addresses.
  NOTEHANDLE domain;
  NSFNoteCreate(db, &domain);
  SetText(domain, "Type", "Domain");
  SetText(domain, "DomainName", "AcmeDom");
  SetText(domain, "DomainType", "GlobalDomain");
  SetText(domain, "LocalPrimaryInternetDomain", "acme.test");
  NSFNoteUpdate(domain, 0);
  NSFNoteClose(domain);
  NSFTransactionCommit(db, 0);
  NSFDbClose(db);
  return dir;
}

}  // namespace bench

#endif  // BENCH_POLICY_CONFIG_BENCH_DIRECTORY_H
