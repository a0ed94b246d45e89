// domino_directory.h - the Domino Directory (names.nsf) of a simulated server.
//
// Setup writes the directory: the server document, one person document per
// user (full names, short name, Internet address, mail file), groups
// (LocalDomainServers, LocalDomainAdmins and a sample group), the server
// configuration and the global domain document, and the lookup views
// "$Users", "$ServersLookup", "$Domains", "$ServerConfig" and "Groups".
// The router reads it back to resolve recipients to mail files, expanding
// groups.
#ifndef PLATFORM_SERVER_DOMINO_DIRECTORY_H
#define PLATFORM_SERVER_DOMINO_DIRECTORY_H

#include <string>
#include <vector>

#include "notes/global.h"
#include "notes/nsfdb.h"

namespace domsim {

struct DirectoryPerson {
  std::string firstName;
  std::string lastName;
  std::string shortName;  // also the mail file's name: mail/<short>.nsf
  std::string internetAddress;
  std::string mailFile() const { return "mail/" + shortName + ".nsf"; }
};

struct DirectoryGroup {
  std::string name;
  std::string internetAddress;  // may be empty
  std::vector<std::string> members;
  // "$Readers": who may send to the group ("*" anyone).
  std::vector<std::string> readers = {"*"};
};

// The simulated site: one server, one Notes domain, its Internet domain.
struct DirectorySite {
  std::string serverCommonName = "Sim01";
  std::string organization = "SimOrg";
  std::string notesDomain = "SimDomain";
  std::string internetDomain = "example.test";
  std::vector<DirectoryPerson> people;
  std::vector<DirectoryGroup> groups;

  std::string ServerCanonical() const { return "CN=" + serverCommonName + "/O=" + organization; }
  std::string Canonical(const DirectoryPerson& p) const {
    return "CN=" + p.firstName + " " + p.lastName + "/O=" + organization;
  }
  std::string Abbreviated(const DirectoryPerson& p) const {
    return p.firstName + " " + p.lastName + "/" + organization;
  }
  // The sample population every set-up data directory starts with.
  static DirectorySite Sample();
};

class DominoDirectory {
 public:
  // Creates names.nsf in the running runtime's data directory.
  static STATUS Create(const DirectorySite& site, std::string* error);

  // Reads persons and groups from names.nsf.
  STATUS Load(std::string* error);
  // Reads them again only when a note of names.nsf changed since the last
  // read (its change mark moved): a router pass with work asks at every
  // pass, and reading every person and group was a tenth of its CPU.
  STATUS Refresh(std::string* error);
  // The mail files a recipient reaches (a person, or a group's members);
  // empty when the directory does not know the name. Names compare without
  // case: Internet address, canonical, abbreviated or common name, short
  // name, each optionally followed by "@<Notes domain>".
  std::vector<std::string> MailFilesFor(const std::string& recipient) const;

 private:
  struct Entry {
    std::vector<std::string> names;    // lower-cased forms that reach it
    std::string mailFile;              // persons
    std::vector<std::string> members;  // groups
  };
  STATUS LoadFrom(DBHANDLE names, std::string* error);
  const Entry* Find(const std::string& lowerName) const;
  void Expand(const Entry& entry, int depth, std::vector<std::string>* files) const;

  std::vector<Entry> entries_;
  std::string notesDomainSuffix_;  // "@simdomain"
  bool current_ = false;             // entries_ are what names.nsf held at loadedMark_
  unsigned long long loadedMark_ = 0;
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_DOMINO_DIRECTORY_H
