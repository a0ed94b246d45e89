// domino_directory.cpp - writing and reading names.nsf.
#include "domino_directory.h"

#include <algorithm>

#include "console_command.h"
#include "notes/nif.h"
#include "notes/timedate.h"
#include "notes_handles.h"

namespace domsim {
namespace {

// Writes names.nsf from a site description and reads it back into memory, so that a recipient's
// name can be turned into mail files. Create makes the database, then the view notes, then the
// documents, and the first failing status stops the rest. Load and Refresh both end in LoadFrom,
// which rebuilds entries_ from the person and group documents. MailFilesFor works on entries_
// alone and does not open the database, so it finds nobody until one of them has succeeded. The
// item names are the link between both halves: one that Create writes, such as "Members", must
// match what LoadFrom asks for.
constexpr const char* kNamesPath = "names.nsf";

// A lookup view: its title and the selection its entries come from. The
// stand-in's views list every document; "$Formula" keeps the selection
// and "$ViewKeyItems" the items the view is sorted by, for look-ups.
struct ViewDefinition {
  // The bar separates the view's name from its alias, as is usual in Notes design titles.
  const char* title;
  const char* selection;
  const char* keyItems;
};

// "$Users" selects persons and groups together, so its key items mix those of both kinds:
// "FullName" and "ShortName" come from persons, "ListName" from groups.
const ViewDefinition kViews[] = {
    {"($Users)|$Users", "SELECT Type = \"Person\" | Type = \"Group\"", "FullName,ShortName,InternetAddress,ListName"},
    {"($ServersLookup)|$ServersLookup", "SELECT Type = \"Server\"", "ServerName"},
    {"($Domains)|$Domains", "SELECT Type = \"Domain\"", "DomainName"},
    {"($ServerConfig)|$ServerConfig", "SELECT Type = \"ServerConfig\"", "ServerName"},
    {"Groups", "SELECT Type = \"Group\"", "ListName"},
};

// Each step runs only while status is NOERROR, so the first failure is what the caller gets. The
// note reaches the database only with the update at the end; a failure before that stores nothing.
STATUS CreateView(DBHANDLE db, const ViewDefinition& view) {
  NoteGuard note;
  STATUS status = note.Create(db);
  if (status == NOERROR) status = note.SetClass(NOTE_CLASS_VIEW);
  if (status == NOERROR) status = note.SetText(DESIGN_TITLE_ITEM, view.title);
  if (status == NOERROR) status = note.SetText(DESIGN_FLAGS_ITEM, "");
  if (status == NOERROR) status = note.SetText("$Formula", view.selection);
  if (status == NOERROR) status = note.SetText("$ViewKeyItems", view.keyItems);
  if (status == NOERROR) status = NSFNoteUpdate(note.get(), 0);
  return status;
}

// Stores one document built by `fill`.
template <typename Fill>
STATUS StoreDocument(DBHANDLE db, Fill fill) {
  NoteGuard note;
  STATUS status = note.Create(db);
  // fill sets the items and returns its own status; when it fails, the update is skipped and no
  // half-filled document is stored.
  if (status == NOERROR) status = fill(note);
  if (status == NOERROR) status = NSFNoteUpdate(note.get(), 0);
  return status;
}

// "CN=Alice Able/O=SimOrg" gives "Alice Able": the prefix goes first, then everything from the
// first slash. A name with neither comes back unchanged.
std::string CommonNameOf(const std::string& name) {
  std::string common = name;
  if (common.compare(0, 3, "CN=") == 0 || common.compare(0, 3, "cn=") == 0) common = common.substr(3);
  size_t slash = common.find('/');
  return slash == std::string::npos ? common : common.substr(0, slash);
}

// Abbreviates "CN=A B/OU=x/O=y" to "A B/x/y".
std::string Abbreviate(const std::string& canonical) {
  std::string result;
  size_t start = 0;
  // start may equal the size, for an empty name or after a trailing slash; substr accepts that
  // position and yields an empty part.
  while (start <= canonical.size()) {
    size_t slash = canonical.find('/', start);
    std::string part = canonical.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    size_t eq = part.find('=');
    // Only labels of at most two characters are dropped, which covers CN, OU, O and C. "OU=x" has
    // its sign at 2 and becomes "x"; "Dept=x" has it at 4 and stays whole.
    if (eq != std::string::npos && eq <= 2) part = part.substr(eq + 1);
    if (!result.empty()) result += "/";
    result += part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return result;
}

struct SearchContext {
  std::vector<NOTEID> ids;
};

}  // namespace

// Members appear here in abbreviated and in canonical form; both resolve, because LoadFrom
// registers both for each person that has a mail file. The member of LocalDomainServers is a
// server, which gets no entry, so that group reaches no mail file.
DirectorySite DirectorySite::Sample() {
  DirectorySite site;
  site.people = {
      {"Alice", "Able", "aable", "alice@example.test"},   {"Bob", "Baker", "bbaker", "bob@example.test"},
      {"Carol", "Clark", "cclark", "carol@example.test"}, {"Kenji", "Sato", "ksato", "kenji@example.test"},
      {"Sim", "Admin", "sadmin", "admin@example.test"},
  };
  site.groups = {
      {"Sales", "sales@example.test", {"Alice Able/SimOrg", "Bob Baker/SimOrg"}},
      {"LocalDomainServers", "", {"CN=Sim01/O=SimOrg"}},
      {"LocalDomainAdmins", "", {"CN=Sim Admin/O=SimOrg"}},
      // A restricted group: only Alice and the administrators may mail it.
      {"Board",
       "board@example.test",
       {"Carol Clark/SimOrg", "Kenji Sato/SimOrg"},
       {"CN=Alice Able/O=SimOrg", "LocalDomainAdmins"}},
  };
  return site;
}

STATUS DominoDirectory::Create(const DirectorySite& site, std::string* error) {
  // FALSE means no forced creation: an existing names.nsf is not overwritten, and the call fails
  // instead.
  STATUS status = NSFDbCreate(kNamesPath, DBCLASS_NOTEFILE, FALSE);
  if (status != NOERROR) {
    *error = "Cannot create names.nsf: " + StatusText(status);
    return status;
  }
  DbGuard db;
  // A failed open is not returned here; it stays in status, which keeps every later step from
  // running and is reported at the end.
  status = db.Open(kNamesPath);
  for (const ViewDefinition& view : kViews) {
    if (status == NOERROR) status = CreateView(db.get(), view);
  }
  std::string server = site.ServerCanonical();
  if (status == NOERROR) {
    // The lambda captures by reference, which holds because StoreDocument calls it before
    // returning.
    status = StoreDocument(db.get(), [&](NoteGuard& note) {
      STATUS s = note.SetText("Form", "Server");
      if (s == NOERROR) s = note.SetText("Type", "Server");
      if (s == NOERROR) s = note.SetText("ServerName", server);
      if (s == NOERROR) s = note.SetText("Domain", site.notesDomain);
      // "Sim01" and "example.test" make "sim01.example.test".
      if (s == NOERROR)
        s = note.SetText("SMTPFullHostDomain", ToLowerAscii(site.serverCommonName) + "." + site.internetDomain);
      if (s == NOERROR)
        s = note.SetText("HTTP_HostName", ToLowerAscii(site.serverCommonName) + "." + site.internetDomain);
      if (s == NOERROR) s = note.SetText("HTTP_BindToHostName", "0");
      if (s == NOERROR) s = note.SetText("HTTP_Port", "80");
      return s;
    });
  }
  if (status == NOERROR) {
    status = StoreDocument(db.get(), [&](NoteGuard& note) {
      STATUS s = note.SetText("Form", "ServerConfig");
      if (s == NOERROR) s = note.SetText("Type", "ServerConfig");
      if (s == NOERROR) s = note.SetText("ServerName", server);
      if (s == NOERROR) s = note.SetText("MailAddressLookup", "1");
      return s;
    });
  }
  if (status == NOERROR) {
    status = StoreDocument(db.get(), [&](NoteGuard& note) {
      STATUS s = note.SetText("Form", "Domain");
      if (s == NOERROR) s = note.SetText("Type", "Domain");
      if (s == NOERROR) s = note.SetText("DomainType", "GlobalDomain");
      if (s == NOERROR) s = note.SetText("DomainName", site.notesDomain);
      if (s == NOERROR) s = note.SetText("LocalPrimaryInternetDomain", site.internetDomain);
      if (s == NOERROR) s = note.SetTextList("LocalInternetDomainAliases", {site.internetDomain});
      return s;
    });
  }
  for (const DirectoryPerson& person : site.people) {
    // Documents stored before the failure stay in the database; nothing is rolled back.
    if (status != NOERROR) break;
    status = StoreDocument(db.get(), [&](NoteGuard& note) {
      STATUS s = note.SetText("Form", "Person");
      if (s == NOERROR) s = note.SetText("Type", "Person");
      if (s == NOERROR) s = note.SetText("FirstName", person.firstName);
      if (s == NOERROR) s = note.SetText("LastName", person.lastName);
      // Two values: "CN=Alice Able/O=SimOrg" and "Alice Able".
      if (s == NOERROR)
        s = note.SetTextList("FullName", {site.Canonical(person), person.firstName + " " + person.lastName});
      if (s == NOERROR) s = note.SetText("ShortName", person.shortName);
      if (s == NOERROR) s = note.SetText("InternetAddress", person.internetAddress);
      if (s == NOERROR) s = note.SetText("MailDomain", site.notesDomain);
      if (s == NOERROR) s = note.SetText("MailServer", server);
      if (s == NOERROR) s = note.SetText("MailFile", person.mailFile());
      return s;
    });
  }
  for (const DirectoryGroup& group : site.groups) {
    if (status != NOERROR) break;
    status = StoreDocument(db.get(), [&](NoteGuard& note) {
      STATUS s = note.SetText("Form", "Group");
      if (s == NOERROR) s = note.SetText("Type", "Group");
      if (s == NOERROR) s = note.SetText("ListName", group.name);
      if (s == NOERROR) s = note.SetText("GroupType", "0");
      if (s == NOERROR) s = note.SetText("InternetAddress", group.internetAddress);
      if (s == NOERROR) s = note.SetTextList("Members", group.members);
      if (s == NOERROR) s = note.SetTextList("$Readers", group.readers);
      return s;
    });
  }
  if (status != NOERROR) *error = "Cannot write names.nsf: " + StatusText(status);
  return status;
}

STATUS DominoDirectory::Load(std::string* error) {
  DbGuard db;
  STATUS status = db.Open(kNamesPath);
  if (status != NOERROR) {
    // With the entries gone and current_ false, no recipient resolves from outdated data, and the
    // next Refresh reads everything again.
    current_ = false;
    entries_.clear();
    *error = "Cannot open names.nsf: " + StatusText(status);
    return status;
  }
  return LoadFrom(db.get(), error);
}

STATUS DominoDirectory::Refresh(std::string* error) {
  DbGuard db;
  STATUS status = db.Open(kNamesPath);
  if (status != NOERROR) {
    current_ = false;
    entries_.clear();
    *error = "Cannot open names.nsf: " + StatusText(status);
    return status;
  }
  unsigned long long mark = 0;
  // The entries are kept only if the last read was complete, the mark can be read now, and it
  // equals the one stored then. In any other case everything is read again.
  if (current_ && NotesSADbChangeMark(db.get(), &mark) == NOERROR && mark == loadedMark_) return NOERROR;
  return LoadFrom(db.get(), error);
}

STATUS DominoDirectory::LoadFrom(DBHANDLE names, std::string* error) {
  entries_.clear();
  // The mark is taken before the notes are read: a change committed after
  // it moves the mark, whether or not the read below saw it.
  unsigned long long mark = 0;
  // Without a readable mark the entries are still loaded, but they count as not current, so the
  // next Refresh repeats the read.
  current_ = NotesSADbChangeMark(names, &mark) == NOERROR;
  loadedMark_ = mark;
  STATUS status = NOERROR;
  SearchContext found;
  status = ListDocuments(names, &found.ids);
  if (status != NOERROR) {
    current_ = false;
    *error = "Cannot read names.nsf: " + StatusText(status);
    return status;
  }
  for (NOTEID id : found.ids) {
    NoteGuard note;
    if (note.Open(names, id) != NOERROR) {
      current_ = false;  // read again next time rather than kept without it
      continue;
    }
    std::string type = note.Text("Type");
    Entry entry;
    // Names are lower-cased here because Find compares exactly. Empty ones are dropped, so a group
    // without an Internet address cannot match an empty recipient.
    auto addName = [&entry](const std::string& name) {
      if (!name.empty()) entry.names.push_back(ToLowerAscii(name));
    };
    if (type == "Person") {
      // "CN=Alice Able/O=SimOrg" adds "cn=alice able/o=simorg", "alice able/simorg" and "alice
      // able". A plain second value adds "alice able" again, which does no harm because Find stops
      // at the first match.
      for (const std::string& full : note.TextList("FullName")) {
        addName(full);
        addName(Abbreviate(full));
        addName(CommonNameOf(full));
      }
      addName(note.Text("ShortName"));
      addName(note.Text("InternetAddress"));
      entry.mailFile = note.Text("MailFile");
      if (entry.mailFile.empty()) continue;  // a person without mail cannot receive it
    } else if (type == "Group") {
      addName(note.Text("ListName"));
      addName(note.Text("InternetAddress"));
      // Members stay as written and are resolved only in Expand, so a group may name entries that
      // are read after it.
      entry.members = note.TextList("Members");
    } else if (type == "Domain") {
      // "SimDomain" becomes "@simdomain", the ending MailFilesFor strips. With several domain
      // documents the last one read counts.
      notesDomainSuffix_ = "@" + ToLowerAscii(note.Text("DomainName"));
      continue;
    } else {
      continue;
    }
    entries_.push_back(entry);
  }
  return NOERROR;
}

// The caller must pass the name in lower case. If two entries share a name, the one loaded first
// wins. The pointer goes into entries_ and is valid only until the next load.
const DominoDirectory::Entry* DominoDirectory::Find(const std::string& lowerName) const {
  for (const Entry& entry : entries_) {
    if (std::find(entry.names.begin(), entry.names.end(), lowerName) != entry.names.end()) return &entry;
  }
  return nullptr;
}

void DominoDirectory::Expand(const Entry& entry, int depth, std::vector<std::string>* files) const {
  // A mail file marks a person, since LoadFrom sets it for no group.
  if (!entry.mailFile.empty()) {
    // Someone who is in several nested groups gets the mail once.
    if (std::find(files->begin(), files->end(), entry.mailFile) == files->end()) files->push_back(entry.mailFile);
    return;
  }
  // The entry asked for has depth 0, so a group that contains itself is expanded nine times, at
  // depths 0 to 8. Persons are handled above and are still added at depth 9.
  if (depth > 8) return;  // nested groups that loop end here
  for (const std::string& member : entry.members) {
    const Entry* target = Find(ToLowerAscii(member));
    // The second try helps with labelled forms that are not registered: "CN=Bob Baker" is not
    // found as it stands, but "bob baker" is. A member that fails both tries is skipped.
    if (!target) target = Find(ToLowerAscii(Abbreviate(member)));
    if (target) Expand(*target, depth + 1, files);
  }
}

std::vector<std::string> DominoDirectory::MailFilesFor(const std::string& recipient) const {
  std::string name = ToLowerAscii(recipient);
  if (name.size() >= 2 && name.front() == '<' && name.back() == '>') name = name.substr(1, name.size() - 2);
  const Entry* entry = Find(name);
  // The whole name is tried first, so Internet addresses match complete. Only then does "bob
  // baker@simdomain" become "bob baker"; the size comparison makes sure at least one character is
  // left.
  if (!entry && !notesDomainSuffix_.empty() && name.size() > notesDomainSuffix_.size() &&
      name.compare(name.size() - notesDomainSuffix_.size(), std::string::npos, notesDomainSuffix_) == 0) {
    entry = Find(name.substr(0, name.size() - notesDomainSuffix_.size()));
  }
  std::vector<std::string> files;
  if (entry) Expand(*entry, 0, &files);
  return files;
}

}  // namespace domsim
