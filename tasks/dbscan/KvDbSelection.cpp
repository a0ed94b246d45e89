// KvDbScanner: which databases a run takes up. The "-manual" list is walked
// piece by piece (a folder through a directory search); the default and
// scheduled scans take the rule's "Database" lists (mail files of users and
// groups, folders, databases, lists) after its exclusions. Each database
// passes the admission rules: never the product's own databases, the
// shared-mail store or "mailobj.nsf", nothing excluded, and a server mailbox
// is handed over to the real-time task instead of being scanned.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvDbScanner.h"
#include "KvLMBCS.h"
#include "KvMemNAB.h"
#include "KvMailHold.h"
#include "KvPathMatch.h"
#include "KvPathUtil.h"
#include "KvRegKey.h"
#include "KvRegRead.h"
#include "KvServerTaskContext.h"
#include "KvText.h"
#include "notes/addin.h"
#include "notes/mailcalls.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfsearch.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

namespace {

// Pieces of up to 511 bytes fit; GetNextDBName reports a longer one as an error instead of cutting
// it.
const unsigned kNameRoom = 512;  // a list piece with its zero

// Owns a database or directory handle.
class DbHandle {
 public:
  // Holds one handle and closes it when the object goes out of scope. Open is meant to be called
  // once per object, since a second call would overwrite the handle without closing it;
  // ScanDBNameList therefore uses a second object for its second attempt.
  DbHandle() = default;
  ~DbHandle() {
    if (m_handle != NULLHANDLE) NSFDbClose(m_handle);
  }
  // A copy would close the same handle twice.
  DbHandle(const DbHandle&) = delete;
  DbHandle& operator=(const DbHandle&) = delete;
  STATUS Open(const char* path) { return NSFDbOpen(path, &m_handle); }
  DBHANDLE get() const { return m_handle; }

 private:
  DBHANDLE m_handle = NULLHANDLE;
};

// The text of summary item name ("$Path") of a search match; "" when absent.
std::string SummaryText(const ITEM_TABLE* table, const char* wanted) {
  if (table == nullptr) return "";
  const char* base = reinterpret_cast<const char*>(table);
  // The table header is followed by all ITEM entries and then by the packed data, name and value
  // of each item in turn. An item can therefore be reached only by adding up the lengths of those
  // before it.
  const ITEM* items = reinterpret_cast<const ITEM*>(base + sizeof(ITEM_TABLE));
  const char* data = reinterpret_cast<const char*>(items + table->Items);
  const char* end = base + table->Length;
  for (WORD i = 0; i < table->Items; ++i) {
    const char* name = data;
    const char* value = name + items[i].NameLength;
    // Lengths that lead past the end of the table end the search before anything is read from
    // there.
    if (value + items[i].ValueLength > end) return "";
    data = value + items[i].ValueLength;
    std::string itemName(name, items[i].NameLength);
    // The name only has to contain the wanted text. A value shorter than its leading type word
    // cannot hold text and is passed over.
    if (itemName.find(wanted) == std::string::npos || items[i].ValueLength < sizeof(WORD)) continue;
    WORD type = 0;
    memcpy(&type, value, sizeof type);
    if (type != TYPE_TEXT) continue;
    // The type word in front is left out: a value of 14 bytes gives 12 bytes of text.
    return std::string(value + sizeof(WORD), items[i].ValueLength - sizeof(WORD));
  }
  return "";
}

// Carries the arguments of ScanDBFolder through NSFSearch to CBScanFile. It borrows its pointers
// and lives on the stack of ScanDBFolder, which is enough because the callback runs only during
// the search.
struct FolderWalk {
  KvDbScanner* scanner;
  KvServerTaskContext* context;
  KvRegKey* rule;
};

// Called by NSFSearch for each entry found; a result other than NOERROR ends the search. Only a
// quit is passed on, so one database that fails does not keep the rest of the folder from being
// scanned.
STATUS CBScanFile(void* parameter, SEARCH_MATCH* match, ITEM_TABLE* summary) {
  FolderWalk* walk = static_cast<FolderWalk*>(parameter);
  if (walk == nullptr || match == nullptr || !(match->SERetFlags & SE_FMATCH)) return NOERROR;
  // Checked for each file, so that a large folder stops between two databases when the server
  // shuts down or the time limit has passed.
  if (AddInShouldTerminate() || IsRequiredStopScan()) return static_cast<STATUS>(KV_DBS_ERR_QUIT);
  std::string path = SummaryText(summary, "$Path");
  if (path.empty()) return NOERROR;
  int code = walk->scanner->ScanSingleDB(walk->context, walk->rule, path.c_str());
  return code == KV_DBS_ERR_QUIT ? static_cast<STATUS>(KV_DBS_ERR_QUIT) : NOERROR;
}

// "mail.box", or "mail" with one or two digits and ".box".
bool IsServerMailBox(const char* name) {
  size_t n = strlen(name);
  // The lengths 8 to 10 allow for zero to two digits: "mail.box" has 8 characters, "mail12.box"
  // has 10. The comparison respects case and covers the whole name, so a name with a folder in
  // front does not match.
  if (n < 8 || n > 10 || strncmp(name, "mail", 4) != 0 || strcmp(name + n - 4, ".box") != 0) return false;
  for (size_t i = 4; i < n - 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

// Fills the exclude lists first, because IsRequiredScan consults them for every candidate that
// follows. Missing exclusions are only logged, and of the results of the include steps only a quit
// ends the selection early.
int KvDbScanner::SelectFromRule(KvServerTaskContext* context, KvRegKey* rule) {
  KvRegKey* database = KvRegRead::Subkey(rule, "Database");
  if (database == nullptr) {
    KVLOG0(" Can't get database configuration in policy!");
    return KV_DBS_ERR_NO_SETTING;
  }
  std::vector<std::string> entries;
  if (KvRegRead::TextList(database, "DirsExclude", &entries)) {
    for (const std::string& entry : entries) InsertToExcludeList(entry.c_str(), 0);
  } else {
    KVLOG(1, "No folders are excluded");
  }
  if (KvRegRead::TextList(database, "DBsExclude", &entries)) {
    for (const std::string& entry : entries) InsertToExcludeList(entry.c_str(), 1);
  } else {
    KVLOG(1, "No databases are excluded");
  }
  if (KvRegRead::TextList(database, "ListExclude", &entries)) {
    for (const std::string& entry : entries) {
      if (entry.empty()) continue;
      char copy[1024];
      kv_strncpy(copy, entry.c_str(), sizeof copy, 1023);
      const char* next = copy;
      while (next != nullptr) {
        char piece[kNameRoom];
        const char* rest = nullptr;
        // A piece that is too long gives up the rest of this entry only; the pieces before it are
        // already excluded and the next entry is still read.
        if (GetNextDBName(next, piece, sizeof piece, &rest) != 0) {
          KVLOG0(" The database name is invalid! (%s_", next);
          break;
        }
        next = rest;
        TrimString(piece);
        InsertToExcludeList(piece, 1);
      }
    }
  } else {
    KVLOG(1, "No database lists are excluded");
  }

  std::string choice;
  // Choice "1" takes the whole data directory with its subfolders, as ScanDBNameList turns "."
  // into that directory. The include lists below are then not read, while the exclusions above
  // still apply.
  if (KvRegRead::Text(database, "Choice", &choice) && choice == "1") return ScanDBNameList(context, rule, ".", 1);

  if (KvRegRead::TextList(database, "Mailboxes", &entries) && !entries.empty() &&
      ProcessUIMailDB(context, rule, entries) == KV_DBS_ERR_QUIT)
    return KV_DBS_ERR_QUIT;
  if (KvRegRead::TextList(database, "DirsInclude", &entries) && !entries.empty() &&
      ProcessUIManualDBFolderList(context, rule, entries, KvRegRead::Switch(database, "DirsRecursive") ? 1 : 0) ==
          KV_DBS_ERR_QUIT)
    return KV_DBS_ERR_QUIT;
  KvTextList* databases = nullptr;
  if (database->GetValue("DBsInclude", &databases, KV_REG_TEXTLIST, sizeof databases, nullptr) == 0 &&
      databases != nullptr) {
    // Sorted without duplicates, and without entries that name no database.
    databases->UniqueStringArray();
    databases->ClearDir();
    entries = databases->GetEntries();
    if (!entries.empty() && ProcessUIManualDBFolderList(context, rule, entries, 0) == KV_DBS_ERR_QUIT)
      return KV_DBS_ERR_QUIT;
  }
  if (KvRegRead::TextList(database, "ListInclude", &entries) && !entries.empty() &&
      ProcessUIManualDBFolderList(context, rule, entries, 0) == KV_DBS_ERR_QUIT)
    return KV_DBS_ERR_QUIT;
  return 0;
}

// Joins the names with commas, has KvGetAllUserName expand them, then looks up the mail file of
// each resulting name. A user without a mail file is logged and skipped, so the others are still
// scanned.
int KvDbScanner::ProcessUIMailDB(KvServerTaskContext* context, KvRegKey* rule, const std::vector<std::string>& names) {
  if (QuitOrStop()) return KV_DBS_ERR_QUIT;
  if (names.empty()) {
    KVLOG0("No mail databases to scan!");
    return 0;
  }
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ",";
    joined += name;
  }
  char* expanded = nullptr;
  if (KvGetAllUserName(joined.c_str(), &expanded) != 1 || expanded == nullptr) {
    KVLOG0(" Can't get the user mail database from user name!");
    // The buffer belongs to this method on both paths; free accepts the null pointer of a failed
    // call.
    free(expanded);
    return KV_DBS_ERR_NO_USERS;
  }
  std::string all = expanded;
  free(expanded);
  size_t start = 0;
  // With "a,b" start goes 0, 2 and then 4, which is size + 1 and ends the loop. The <= lets an
  // empty last name through, which is then skipped.
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    std::string name = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? all.size() + 1 : comma + 1;
    if (name.empty()) continue;
    char mailFile[MAXPATH] = {0};
    STATUS status = MailLookupUser(name.c_str(), nullptr, mailFile, nullptr, nullptr, nullptr);
    if (status != NOERROR || mailFile[0] == 0) {
      KVLOG0("No mail database of %s (%d)", name.c_str(), static_cast<int>(status));
      continue;
    }
    // The path is normalized before the admission rules compare it with the exclusions.
    MkCanonicalPath(mailFile);
    if (ScanSingleDB(context, rule, mailFile) == KV_DBS_ERR_QUIT) return KV_DBS_ERR_QUIT;
  }
  return 0;
}

// Results other than a quit are dropped here, so an entry that cannot be opened does not hold up
// the remaining ones.
int KvDbScanner::ProcessUIManualDBFolderList(KvServerTaskContext* context, KvRegKey* rule,
                                             const std::vector<std::string>& list, int recursive) {
  for (const std::string& entry : list) {
    if (QuitOrStop()) return KV_DBS_ERR_QUIT;
    if (entry.empty() || !IsRequiredScan(rule, entry.c_str())) continue;
    if (ScanDBNameList(context, rule, entry.c_str(), recursive) == KV_DBS_ERR_QUIT) return KV_DBS_ERR_QUIT;
  }
  return 0;
}

// Cuts the first piece off a list and sets rest to the text behind the separator, or to null at
// the last piece. "a.nsf;b.nsf" gives "a.nsf" with rest at "b.nsf". A trailing separator leaves
// rest at an empty string, so the caller gets one more, empty piece.
int KvDbScanner::GetNextDBName(const char* text, char* out, unsigned outSize, const char** rest) const {
  const char* separator = m_iMode == KV_DBSCAN_MODE_MANUAL ? m_pNamelistSepInArg : m_pNamelistSepInSetting;
  *rest = nullptr;
  out[0] = 0;
  if (text == nullptr) return 0;
  const char* found = text;
  WORD remaining = static_cast<WORD>(strnlen(text, 0xFFFF));
  size_t length = remaining;
  // The NLS search moves found to the separator. It steps by characters, so a byte inside a
  // multibyte LMBCS character is not mistaken for a separator as it could be with strstr.
  if (NLS_find_substr(reinterpret_cast<const BYTE**>(&found), remaining, reinterpret_cast<const BYTE*>(separator),
                      static_cast<WORD>(strlen(separator)), nullptr) == NLS_SUCCESS) {
    length = static_cast<size_t>(found - text);
    *rest = found + strlen(separator);
  }
  // Checked before the copy; equality is refused as well because the zero needs a byte. The output
  // is then still the empty string set above.
  if (length >= outSize) return KV_DBS_ERR_NAME_TOO_LONG;
  memcpy(out, text, length);
  out[length] = 0;
  return 0;
}

// Scans each name in a list, finding out from the open mode whether it is a folder or a database.
// Names that do not exist or cannot be opened are skipped; a quit returns at once, while another
// scan error is remembered and the walk goes on, so the last such error is returned.
int KvDbScanner::ScanDBNameList(KvServerTaskContext* context, KvRegKey* rule, const char* list, int recursive) {
  int result = 0;
  const char* next = list;
  while (next != nullptr) {
    char name[kNameRoom];
    const char* rest = nullptr;
    if (GetNextDBName(next, name, sizeof name, &rest) != 0) return KV_DBS_ERR_NAME_TOO_LONG;
    next = rest;
    TrimString(name);
    if (name[0] == 0) continue;
    MkCanonicalPath(name);
    if (strcmp(name, ".") == 0) OSGetDataDirectory(name);

    WORD mode = 0;
    {
      // The inner block closes the handles before the scan starts; only the mode is needed after
      // it.
      DbHandle db;
      if (db.Open(name) != NOERROR) {
        // The name as given did not open, so it is tried once more as a resolved full path. An
        // absolute name is resolved as it is, a relative one through the data directory.
        char full[256] = {0};
        _CreateFullDataPath(full, name);
        char resolved[1024] = {0};
        _MakeFullPath(name[0] == '/' ? name : full, resolved, sizeof resolved);
        if (resolved[0] == 0) continue;  // it does not exist
        DbHandle again;
        if (again.Open(resolved) != NOERROR || NSFDbModeGet(again.get(), &mode) != NOERROR) {
          KVLOG(1, "zrndbs: cannot open %s; skipped", name);
          continue;
        }
      } else if (NSFDbModeGet(db.get(), &mode) != NOERROR) {
        continue;
      }
    }
    if (!IsRequiredScan(rule, name)) continue;
    int code = (mode & DB_DIRECTORY) ? ScanDBFolder(context, rule, name, recursive) : ScanSingleDB(context, rule, name);
    if (code == 0) {
      // A finished name joins the exclusions, so a later entry that names it again is not scanned
      // twice. A failed one is left out and may be tried again.
      InsertToExcludeList(name, (mode & DB_DIRECTORY) ? 0 : 1);
    } else if (code == KV_DBS_ERR_QUIT) {
      return code;
    } else {
      result = code;
    }
  }
  return result;
}

// Lets NSFSearch list the databases of a folder and call CBScanFile for each. The summary has to
// be requested, since the callback takes the path from its "$Path" item.
int KvDbScanner::ScanDBFolder(KvServerTaskContext* context, KvRegKey* rule, const char* folder, int recursive) {
  DbHandle directory;
  STATUS status = directory.Open(folder);
  if (status != NOERROR) {
    KVLOG0("Cannot open the database %s, error code[%d]", folder, static_cast<int>(status));
    return KV_DBS_ERR_FOLDER_OPEN;
  }
  FolderWalk walk{this, context, rule};
  // With SEARCH_FILETYPE the mask selects file types instead of note classes. FILE_NOUPDIRS leaves
  // out the parent directory, and FILE_RECURSE goes down into subfolders.
  WORD mask = FILE_DBANY | FILE_NOUPDIRS | (recursive ? FILE_RECURSE : 0);
  status = NSFSearch(directory.get(), NULLHANDLE, nullptr, SEARCH_FILETYPE | SEARCH_SUMMARY, mask, nullptr, &CBScanFile,
                     &walk, nullptr);
  // CBScanFile returned the quit code narrowed to a STATUS; reading it back as a signed 16-bit
  // value restores a negative code, which would not compare equal otherwise.
  if (static_cast<int16_t>(status) == KV_DBS_ERR_QUIT) return KV_DBS_ERR_QUIT;
  return status;
}

int KvDbScanner::ScanSingleDB(KvServerTaskContext* context, KvRegKey* rule, const char* name) {
  // A database that is not admitted returns 0 like a scanned one, so callers do not see it as an
  // error.
  if (!IsRequiredScan(rule, name)) return 0;
  return ScanDB(context, rule, name);
}

// Stores full paths, so that an exclusion works however the database is named later. With the data
// directory "/local/data", "mail/a.nsf" is resolved from "/local/data/mail/a.nsf". An empty name,
// or one that does not resolve, is dropped.
void KvDbScanner::InsertToExcludeList(const char* name, int isDatabase) {
  if (name == nullptr || name[0] == 0) return;
  char canonical[1024];
  kv_strncpy(canonical, name, sizeof canonical, 1023);
  MkCanonicalPath(canonical);
  char absolute[1024];
  if (canonical[0] == '/') {
    kv_strncpy(absolute, canonical, sizeof absolute, static_cast<size_t>(-1));
  } else {
    char directory[256] = {0};
    OSGetDataDirectory(directory);
    kv_snprintf(absolute, sizeof absolute, "%s/%s", directory, canonical);
  }
  char full[1024] = {0};
  _MakeFullPath(absolute, full, sizeof full);
  if (full[0] == 0) return;
  (isDatabase ? m_dbExcludeList : m_folderExcludeList).push_back(full);
}

// The admission check, which also has an effect: a server mailbox is handed to ScanServerMailBox
// from here and then refused. Names are tested both as given and as full path, since callers pass
// either form.
int KvDbScanner::IsRequiredScan(KvRegKey*, const char* name) {
  char full[512] = {0};
  _MakeFullPath(name, full, sizeof full);
  if (full[0] == 0) {
    KVLOG(3, "Returning false after MakeFullPath");
    return 0;
  }
  // The name is empty when Init found no link, and then nothing is compared.
  if (m_szSharedMailDB[0] != 0 && strcasecmp(name, m_szSharedMailDB) == 0) return 0;
  if (strcasecmp(name, "mailobj.nsf") == 0) return 0;
  for (int i = 0; i < KV_ZRN_EXCLUDE_FILE_COUNT; ++i) {
    const char* pattern = m_excludeNames[i][0] ? m_excludeNames[i] : ZRNExcludeFiles[i];
    if (lmbcsMatch(name, pattern) || lmbcsMatch(full, pattern)) return 0;
    // A full path names a product database through its data-directory part.
    size_t fullLength = strlen(full);
    size_t patternLength = strlen(pattern);
    // For "/local/data/zrn/zrquar.nsf" (26 characters) and a pattern of 14 the character at 11 is
    // the slash, so the tail is compared. Under a folder "xzrn" an 'x' stands there and the
    // pattern does not apply. The length test comes first because the unsigned subtraction would
    // wrap.
    if (fullLength > patternLength && full[fullLength - patternLength - 1] == '/' &&
        lmbcsMatch(full + fullLength - patternLength, pattern))
      return 0;
  }
  for (const std::string& folder : m_folderExcludeList) {
    if (IsInFolder(folder.c_str(), name) || IsInFolder(folder.c_str(), full)) return 0;
  }
  for (const std::string& database : m_dbExcludeList) {
    unsigned length = static_cast<unsigned>(database.size());
    // Equal lengths are required first, so that the comparison over that length covers both names
    // completely and not just a common beginning.
    if ((length == strlen(name) && IsSamePath(database.c_str(), name, length)) ||
        (length == strlen(full) && IsSamePath(database.c_str(), full, length)))
      return 0;
  }
  // Stands last on purpose: a mailbox that is excluded by the rule has already been refused and is
  // not handed over.
  if (IsServerMailBox(name)) {
    ScanServerMailBox(name);
    return 0;
  }
  return 1;
}
