// KvDbScanHistory: reading and writing the "DBHistory" documents of
// zrn/zrvlog.nsf and their "IDTables" files (see the header).
#include "KvDbScanHistory.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "KvCommonUtil.h"
#include "KvDbCloser.h"
#include "KvDbScanner.h"
#include "KvDetectionLogDb.h"
#include "KvMailHold.h"
#include "KvPolicyReadError.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/attach.h"
#include "notes/console.h"
#include "notes/formula.h"
#include "notes/idtable.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"

namespace {

const char kDatabaseItem[] = "Database";
const char kServerItem[] = "Server";
const char kEngineItem[] = "EngineVer";
const char kPatternItem[] = "PatternVer";
// The end of the period whose changed documents were listed, not the end of the scan; the scanner
// uses it as the start of the next incremental search.
const char kLatestItem[] = "LatestUpdateTime";
// A running total over the runs, while Actualdocs holds just the count of the latest one.
const char kAllDocsItem[] = "Alldocs";
const char kActualDocsItem[] = "Actualdocs";
// The clock time of the latest write. The scanner compares it with the rescan interval when a
// newer pattern or engine calls for a full scan.
const char kLastItem[] = "Lastscanned";
const WORD kIdTablesEncoding = 0x2000;

// The process's cache of history documents.
struct HistoryCache {
  // Set after a search that ran to its end; until then each look-up searches the log again.
  bool loaded = false;  // "first_time" has passed
  std::map<std::string, NOTEID> notes;
};
// One cache for the whole process, created at the first call. Note ids kept here spare a search of
// the log at each checkpoint.
HistoryCache& Cache() {
  static HistoryCache cache;
  return cache;
}

// The detection log open for the history: a log that is missing or cannot
// be opened is made again from its template (and said) first.
STATUS OpenLog(KvDbCloser* log) {
  STATUS status = KvDetectionLogDb::Open(&log->db);
  if (status != NOERROR) log->db = NULLHANDLE;
  return status;
}

// A history that cannot be read costs a full scan of the database; one that
// cannot be written costs the next run a scan of what it would have skipped.
// Neither loses a note, but both are said: the log they live in is damaged.
void SayUnreadable(const char* database, STATUS status) {
  AddInLogMessageText("ZRN: the scan history of %s cannot be read from %s: %s; the database is scanned in full",
                      NOERROR, database, ZRNVIRUSLOGDBNAME, KvPolicyReadError::ErrorText(status).c_str());
}
void SayUnwritten(const char* database, STATUS status) {
  AddInLogMessageText("ZRN: the scan history of %s cannot be written to %s: %s; the next run scans it again", NOERROR,
                      database, ZRNVIRUSLOGDBNAME, KvPolicyReadError::ErrorText(status).c_str());
}

// Closes the note on whichever return is taken. Closing does not save: item changes reach the
// database through NSFNoteUpdate alone, so an early return drops them. After a failed open or
// create the callers set the handle back to NULLHANDLE, so that nothing invalid is closed.
class NoteCloser {
 public:
  ~NoteCloser() {
    if (note != NULLHANDLE) NSFNoteClose(note);
  }
  NOTEHANDLE note = NULLHANDLE;
};

class FormulaFree {
 public:
  ~FormulaFree() {
    if (formula != NULLHANDLE) OSMemFree(formula);
  }
  FORMULAHANDLE formula = NULLHANDLE;
};

// A temporary file for an ID table: in the scan's temporary folder, else in
// the system's; created exclusively (mode 0600) and closed. "" on failure.
std::string IdFileName() {
  char name[1024];
  int fd = -1;
  if (g_szNativeTempDir[0] != 0 && MakeTempFile(g_szNativeTempDir, name, sizeof name, nullptr, &fd) != nullptr) {
    close(fd);
    return name;
  }
  if (MakeTempFile(nullptr, name, sizeof name, nullptr, &fd) != nullptr) {
    close(fd);
    return name;
  }
  return "";
}

std::string ThisServer() {
  char server[MAXUSERNAME] = {0};
  SECKFMGetUserName(server);
  return server;
}

// The buffer has one byte more than the size given to Notes, so the text stays terminated, and the
// returned length is capped at size. A missing item gives an empty string.
std::string ItemText(NOTEHANDLE note, const char* name, WORD size) {
  std::vector<char> text(size + 1u, 0);
  WORD length = NSFItemGetText(note, name, text.data(), size);
  return std::string(text.data(), length < size ? length : size);
}

struct LoadContext {
  DBHANDLE db;
  std::string server;
  std::map<std::string, NOTEID>* histories;
};

// Called by NSFSearch for the documents it finds. Any status but NOERROR ends the search and
// becomes its result, so one history that cannot be opened leaves the cache marked as not loaded.
STATUS CB_DBScan_EnumNoteID(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
  LoadContext* context = static_cast<LoadContext*>(parameter);
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  NoteCloser note;
  STATUS status = NSFNoteOpen(context->db, match->ID.NoteID, 0, &note.note);
  if (status != NOERROR) {
    note.note = NULLHANDLE;
    return status;
  }
  std::string server = ItemText(note.note, kServerItem, 256);
  std::string database = ItemText(note.note, kDatabaseItem, 256);
  // The log can hold histories of several servers, so those of others are passed over. Server
  // names are compared without regard to case, but the database path is an exact map key. With two
  // histories for one database, emplace keeps the first one found.
  if (strcasecmp(server.c_str(), context->server.c_str()) == 0 && !database.empty())
    context->histories->emplace(database, match->ID.NoteID);
  return NOERROR;
}

struct IdWriter {
  FILE* file;
  bool failed;
};

// Ids are written as raw 4-byte values in the machine's byte order, with no header or count, which
// is the layout GetIDTableFromFile expects. An error status stops the enumeration.
STATUS CB_DBScan_WriteIDs(void* parameter, DWORD id) {
  IdWriter* writer = static_cast<IdWriter*>(parameter);
  uint32_t value = id;
  if (fwrite(&value, sizeof value, 1, writer->file) != 1) {
    writer->failed = true;
    return ERR_SA_IO;
  }
  return NOERROR;
}

// The return value and searched are separate answers. A search cut short may still have put this
// database in the cache, giving true together with an error; false with an error means unknown,
// not absent. Searching again is harmless, since emplace leaves known entries alone.
bool LookUp(DBHANDLE logDb, const char* database, NOTEID* noteId, STATUS* searched) {
  HistoryCache& cache = Cache();
  *searched = NOERROR;
  if (!cache.loaded) {
    // A search a damaged log cuts short is tried again by the next look-up.
    if (KvDbScanHistory::LoadScanHistories(logDb, &cache.notes, searched) == 1 && *searched == NOERROR)
      cache.loaded = true;
  }
  return KvDbScanHistory::GetLastScanStoreNoteID(logDb, database, noteId) == 1;
}

}  // namespace

void KvDbScanHistory::ResetCacheForTests() {
  Cache().loaded = false;
  Cache().notes.clear();
}

// Looks in the cache alone and does not use the database handle; LookUp fills the cache
// beforehand.
int KvDbScanHistory::GetLastScanStoreNoteID(DBHANDLE, const char* database, NOTEID* noteId) {
  auto found = Cache().notes.find(database ? database : "");
  if (found == Cache().notes.end()) return 0;
  if (noteId) *noteId = found->second;
  return 1;
}

// Returns 1 once the search has been started, even if it ended early; the caller must look at
// searched to learn whether the map is complete. Entries found before an error stay in the map.
int KvDbScanHistory::LoadScanHistories(DBHANDLE logDb, std::map<std::string, NOTEID>* histories, STATUS* searched) {
  std::string text = std::string("Form = \"") + kForm + "\"";
  FormulaFree formula;
  WORD length = 0;
  STATUS error = NOERROR;
  STATUS status = NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &formula.formula, &length,
                                    &error, nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR) {
    formula.formula = NULLHANDLE;
    KVLOG0("failed to call NSFFormulaCompile error=%d", static_cast<int>(status));
    return 0;
  }
  LoadContext context = {logDb, ThisServer(), histories};
  status = NSFSearch(logDb, formula.formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CB_DBScan_EnumNoteID, &context,
                     nullptr);
  if (status != NOERROR) KVLOG0("Search of the scan histories ended with %d", static_cast<int>(status));
  if (searched != nullptr) *searched = status;
  return 1;
}

STATUS KvDbScanHistory::RemoveAttachment(NOTEHANDLE note) {
  BLOCKID item;
  WORD length = static_cast<WORD>(strlen(kIdTablesItem));
  while (NSFItemInfo(note, kIdTablesItem, length, &item, nullptr, nullptr, nullptr) == NOERROR) {
    NSFNoteDetachFile(note, item);
    // A failed delete ends the loop, which would otherwise keep finding the same item.
    if (NSFItemDelete(note, kIdTablesItem, length) != NOERROR) break;
  }
  return NOERROR;
}

int KvDbScanHistory::WriteIDTable2File(const char* path, DHANDLE idTable) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return kErrIdFile;
  IdWriter writer = {file, false};
  STATUS status = IDEnumerate(idTable, CB_DBScan_WriteIDs, &writer);
  // Buffered data may not reach the disk until fclose, so a full disk can show up here first. Its
  // result counts as much as that of the writes.
  bool closed = fclose(file) == 0;
  return status == NOERROR && !writer.failed && closed ? 0 : kErrIdFile;
}

// Returns 0 when all ids were added, kErrIdFile when the file cannot be opened and 1 when its
// content is unusable. Getlastscantime treats both failures alike. An empty file is valid and adds
// nothing.
int KvDbScanHistory::GetIDTableFromFile(const char* path, DHANDLE idTable) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return kErrIdFile;
  struct stat st;
  std::vector<uint32_t> ids;
  // The size is checked before memory is reserved for it. 12 bytes are three ids; 10 bytes leave a
  // remainder of 2 and count as damaged.
  bool damaged = fstat(fd, &st) != 0 || st.st_size % 4 != 0 || static_cast<size_t>(st.st_size) / 4 > kMaxIds;
  if (!damaged) {
    ids.resize(static_cast<size_t>(st.st_size) / 4);
    size_t want = ids.size() * 4, got = 0;
    // One read may return less than was asked for, so reading goes on until the whole size is in.
    // An error or an early end leaves got below want, which is damage too.
    while (got < want) {
      ssize_t n = read(fd, reinterpret_cast<char*>(ids.data()) + got, want - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    damaged = got != want;
  }
  close(fd);
  // A note id is a positive multiple of 4 without the deletion bit.
  for (size_t i = 0; i < ids.size() && !damaged; ++i) damaged = ids[i] == 0 || (ids[i] & 0x80000003u) != 0;
  // The ids are all checked before the first insert, so a damaged file adds none of them to the
  // table. For example 0x8FC passes, 0x8FE fails on its low bits and 0x800008FC on the deletion
  // bit.
  if (damaged) return 1;
  for (uint32_t id : ids) {
    if (IDInsert(idTable, id, nullptr) != NOERROR) return 1;
  }
  return 0;
}

// Outputs are filled as far as the history has them and otherwise keep the caller's values, so the
// caller must initialise them. The version buffers need at least 256 bytes: up to 255 of text and
// the terminator. NOERROR does not mean that a history was read; info->found tells that.
STATUS KvDbScanHistory::Getlastscantime(TIMEDATE* lastScanned, char* engineVersion, char* patternVersion,
                                        const char* database, DHANDLE idTable, TIMEDATE* latestUpdate,
                                        KvDbHistoryInfo* info) {
  KvDbHistoryInfo ignored;
  if (info == nullptr) info = &ignored;
  *info = KvDbHistoryInfo();
  KvDbCloser log;
  STATUS status = OpenLog(&log);
  if (status != NOERROR) {
    SayUnreadable(database, status);
    return status;
  }
  NOTEID id = 0;
  STATUS searched = NOERROR;
  const bool known = LookUp(log.db, database, &id, &searched);
  if (searched != NOERROR) SayUnreadable(database, searched);
  if (!known) return NOERROR;
  NoteCloser note;
  status = NSFNoteOpen(log.db, id, 0, &note.note);
  if (status != NOERROR) {
    note.note = NULLHANDLE;
    KVLOG0("Cannot open the scan history of %s (note %X)", database, id);
    SayUnreadable(database, status);
    return NOERROR;
  }
  info->found = true;
  if (engineVersion) {
    WORD n = NSFItemGetText(note.note, kEngineItem, engineVersion, 255);
    engineVersion[n] = 0;
  }
  if (patternVersion) {
    WORD n = NSFItemGetText(note.note, kPatternItem, patternVersion, 255);
    patternVersion[n] = 0;
  }
  if (lastScanned) NSFItemGetTime(note.note, kLastItem, lastScanned);
  if (latestUpdate) NSFItemGetTime(note.note, kLatestItem, latestUpdate);
  NUMBER all = 0;
  // Handed back later as allDocsBase, the total before this run began.
  if (NSFItemGetNumber(note.note, kAllDocsItem, &all)) info->allDocs = all;
  info->runId = ItemText(note.note, kRunIdItem, 64);

  // No attachment means that the last write left no unscanned notes: idTable stays as it came in.
  BLOCKID item;
  if (NSFItemInfo(note.note, kIdTablesItem, static_cast<WORD>(strlen(kIdTablesItem)), &item, nullptr, nullptr,
                  nullptr) != NOERROR)
    return NOERROR;
  // Extracted into the scan's temporary folder, or else the system's.
  std::string file = IdFileName();
  STATUS extracted = file.empty() ? ERR_SA_IO : NSFNoteExtractFile(note.note, item, file.c_str(), nullptr);
  // The first folder may be full or not writable, so the extraction is tried once more in the
  // system's folder, after the first file has been removed.
  if (extracted != NOERROR) {
    if (!file.empty()) unlink(file.c_str());
    char name[1024];
    int fd = -1;
    file = MakeTempFile(nullptr, name, sizeof name, nullptr, &fd) ? name : "";
    if (fd >= 0) close(fd);
    extracted = file.empty() ? ERR_SA_IO : NSFNoteExtractFile(note.note, item, file.c_str(), nullptr);
  }
  int read = extracted == NOERROR ? GetIDTableFromFile(file.c_str(), idTable) : 1;
  if (!file.empty()) unlink(file.c_str());
  if (read != 0) {
    // Tells the scanner that notes were left but not which ones. It then starts from the minimum
    // time instead of the stored one.
    info->idTableDamaged = true;
    KVLOG0("The unscanned-note table of the history of %s cannot be read (extract %d, read %d)", database,
           static_cast<int>(extracted), read);
  }
  return NOERROR;
}

// Called at checkpoints and at the end of a scan, each time with the complete state of the run so
// far. Everything is set on the open note and saved by one NSFNoteUpdate, so a failure before that
// leaves the stored history unchanged. Failures after the log is open are logged but still return
// NOERROR.
STATUS KvDbScanHistory::Setlastscantime(TIMEDATE* scanEnd, const char* database, DWORD scanned,
                                        const char* engineVersion, const char* patternVersion, DHANDLE unscanned,
                                        TIMEDATE* until, const std::string& runId, double allDocsBase) {
  KvDbCloser log;
  STATUS status = OpenLog(&log);
  if (status != NOERROR) {
    SayUnwritten(database, status);
    return status;
  }
  NOTEID id = 0;
  NoteCloser note;
  bool created = false;
  STATUS searched = NOERROR;
  if (LookUp(log.db, database, &id, &searched)) {
    status = NSFNoteOpen(log.db, id, 0, &note.note);
    if (status != NOERROR) {
      note.note = NULLHANDLE;
      SayUnwritten(database, status);
      return NOERROR;
    }
  } else if (searched != NOERROR) {
    // Without the whole search a new document could be a second history.
    SayUnwritten(database, searched);
    return NOERROR;
  } else {
    status = NSFNoteCreate(log.db, &note.note);
    if (status != NOERROR) {
      note.note = NULLHANDLE;
      SayUnwritten(database, status);
      return NOERROR;
    }
    std::string server = ThisServer();
    // Form, Database and Server are what LoadScanHistories and its callback select by; without
    // them a later process would not find this document.
    NSFItemSetText(note.note, "Form", kForm, static_cast<WORD>(strlen(kForm)));
    NSFItemSetText(note.note, kDatabaseItem, database, static_cast<WORD>(strlen(database)));
    NSFItemSetText(note.note, kServerItem, server.c_str(), static_cast<WORD>(server.size()));
    created = true;
  }
  NSFItemSetText(note.note, kEngineItem, engineVersion, static_cast<WORD>(strlen(engineVersion)));
  NSFItemSetText(note.note, kPatternItem, patternVersion, static_cast<WORD>(strlen(patternVersion)));
  // The time the list of changed documents was made, not the end of the scan. With a list made at
  // 10:00 and a scan ending at 10:40, a document edited at 10:20 is still found by the next
  // incremental run.
  NSFItemSetTime(note.note, kLatestItem, until);
  NUMBER all = 0;
  // scanned counts from the start of the run, so it is added to the total before the run and not
  // to the last checkpoint's. From a base of 1000, a checkpoint at 200 stores 1200 and the end at
  // 500 stores 1500; adding to the stored value would give 1700. A negative base falls back to the
  // document's own total.
  if (allDocsBase >= 0) {
    all = allDocsBase;
  } else if (!NSFItemGetNumber(note.note, kAllDocsItem, &all)) {
    all = 0;
  }
  all += scanned;
  NUMBER actual = scanned;
  NSFItemSetNumber(note.note, kAllDocsItem, &all);
  NSFItemSetNumber(note.note, kActualDocsItem, &actual);
  NSFItemSetTime(note.note, kLastItem, scanEnd);
  NSFItemSetText(note.note, kRunIdItem, runId.c_str(), static_cast<WORD>(runId.size()));

  // The old table goes even when no new one follows; otherwise a finished database would still
  // list notes as left.
  RemoveAttachment(note.note);
  if (unscanned != NULLHANDLE && IDEntries(unscanned) > 0) {
    std::string file = IdFileName();
    bool written = !file.empty() && WriteIDTable2File(file.c_str(), unscanned) == 0;
    if (!written && !file.empty()) unlink(file.c_str());
    if (!written) {
      KVLOG0("The unscanned notes of %s cannot be written to a file: the history stays as it was", database);
      // Leaving without the update matters: a saved update time with no table would make the next
      // run skip the unscanned notes.
      return NOERROR;
    }
    status = NSFNoteAttachFile(note.note, kIdTablesItem, static_cast<WORD>(strlen(kIdTablesItem)), file.c_str(),
                               kIdTablesItem, kIdTablesEncoding);
    // Attaching has copied the content into the database, so the file is no longer needed, whether
    // that worked or not.
    unlink(file.c_str());
    if (status != NOERROR) {
      KVLOG0("The unscanned notes of %s cannot be attached (%d): the history stays as it was", database,
             static_cast<int>(status));
      return NOERROR;
    }
  }
  status = NSFNoteUpdate(note.note, 0);
  if (status != NOERROR) {
    KVLOG0("The scan history of %s cannot be saved (%d)", database, static_cast<int>(status));
    SayUnwritten(database, status);
    return NOERROR;
  }
  // The new note has its id once it is saved. It must enter the cache here, because a loaded cache
  // is not searched for again and the next checkpoint would otherwise create a second history for
  // this database.
  if (created) {
    NOTEID newId = 0;
    NSFNoteGetInfo(note.note, _NOTE_ID, &newId);
    Cache().notes.emplace(database, newId);
  }
  return NOERROR;
}
