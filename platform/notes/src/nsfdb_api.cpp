// nsfdb_api.cpp - the NSFDb* calls: create, delete, open and close databases
// and folders, note information, special notes, modified-note tables,
// copying notes between databases.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "sa_faults_internal.h"
#include "notes/idtable.h"
#include "notes/nsfdb.h"
#include "notes/timedate.h"
#include "nsfdb_connection_cache.h"
#include "nsfdb_internal.h"

namespace notes_sa {

HandleTable<Database>& Databases() {
  static HandleTable<Database> table;
  return table;
}

STATUS StoreOf(DBHANDLE hDb, std::shared_ptr<Database>* db) {
  *db = Databases().Get(hDb);
  if (!*db) return ERR_SA_INVALID_HANDLE;
  if ((*db)->directory || !(*db)->store) return ERR_SA_NOT_A_DATABASE_HANDLE;
  return NOERROR;
}

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folders above a file path (mkdir -p of its parent).
STATUS MakeParentFolders(const std::string& native) {
  for (size_t slash = native.find('/', 1); slash != std::string::npos; slash = native.find('/', slash + 1)) {
    std::string folder = native.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return ERR_SA_IO;
  }
  return NOERROR;
}

void CopyPath(const std::string& from, char* to) {
  if (!to) return;
  std::strncpy(to, from.c_str(), MAXPATH - 1);
  to[MAXPATH - 1] = '\0';
}

void RemoveDatabaseFiles(const std::string& native) {
  unlink((native + "-wal").c_str());
  unlink((native + "-shm").c_str());
  unlink((native + "-use").c_str());
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

STATUS NSFDbCreate(const char* PathName, WORD DbClass, BOOL ForceCreation) {
  std::string native, canonical;
  STATUS status = ResolveDbPath(PathName, &native, &canonical);
  if (status != NOERROR) return status;
  if (access(native.c_str(), F_OK) == 0) {
    if (!ForceCreation || IsDirectory(native)) {
      LogDbError("NSFDbCreate: %s exists already", canonical.c_str());
      return ERR_SA_DATABASE_EXISTS;
    }
    ConnectionCache::Instance().Drop(native);
    if (unlink(native.c_str()) != 0) return ERR_SA_IO;
    RemoveDatabaseFiles(native);
  }
  status = MakeParentFolders(native);
  if (status != NOERROR) return status;
  status = NoteStore::Create(native, DbClass);
  if (status != NOERROR) {
    unlink(native.c_str());
    RemoveDatabaseFiles(native);
  }
  return status;
}

STATUS NSFDbDelete(const char* PathName) {
  std::string native, canonical;
  STATUS status = ResolveDbPath(PathName, &native, &canonical);
  if (status != NOERROR) return status;
  if (IsDirectory(native)) return ERR_SA_BAD_ARGUMENT;
  ConnectionCache::Instance().Drop(native);
  if (unlink(native.c_str()) != 0) {
    if (errno == ENOENT) return ERR_SA_FILE_NOT_FOUND;
    LogDbError("NSFDbDelete: cannot remove %s: %s", native.c_str(), std::strerror(errno));
    return ERR_SA_IO;
  }
  RemoveDatabaseFiles(native);
  return NOERROR;
}

namespace notes_sa {
namespace {

// The stores of this process with a transaction open (NSFTransactionBegin),
// by native path and the thread that began it. A handle that thread opens
// on the file meanwhile (an Extension Manager hook writing beside the
// caller, in the caller's thread) shares that connection: its writes join
// the transaction instead of waiting for it to end. Other threads open
// connections of their own and wait for their turn to write, so that a
// thread's writes never land in, or end with, another thread's transaction.
using WritingKey = std::pair<std::string, std::thread::id>;
std::mutex g_writing_mutex;
std::map<WritingKey, std::weak_ptr<NoteStore>>& WritingStores() {
  static std::map<WritingKey, std::weak_ptr<NoteStore>> stores;
  return stores;
}

std::shared_ptr<NoteStore> WritingStore(const std::string& native) {
  std::lock_guard<std::mutex> guard(g_writing_mutex);
  auto found = WritingStores().find(WritingKey(native, std::this_thread::get_id()));
  return found == WritingStores().end() ? nullptr : found->second.lock();
}

}  // namespace
}  // namespace notes_sa

STATUS NSFDbOpen(const char* PathName, DBHANDLE* rethDB) {
  if (!rethDB) return ERR_SA_BAD_ARGUMENT;
  *rethDB = NULLHANDLE;
  auto db = std::make_shared<Database>();
  STATUS status = ResolveDbPath(PathName, &db->expanded, &db->canonical);
  if (status != NOERROR) return status;
  if (IsDirectory(db->expanded)) {
    db->directory = true;
    *rethDB = Databases().Add(std::move(db));
    return NOERROR;
  }
  if (access(db->expanded.c_str(), F_OK) == 0) {
    status = DatabaseUseLock::Acquire(db->expanded, &db->use);
    if (status != NOERROR) {
      LogDbError("NSFDbOpen %s: status %u", PathName, status);
      return status;
    }
  }
  if (std::shared_ptr<NoteStore> writing = WritingStore(db->expanded)) {
    db->store = writing;
  } else {
    status = OpenHandleStore(db->expanded, db->use, &db->store);
    if (status != NOERROR) {
      LogDbError("NSFDbOpen %s: status %u", PathName, status);
      return status;
    }
  }
  *rethDB = Databases().Add(std::move(db));
  return NOERROR;
}

namespace {
STATUS EndTransaction(DBHANDLE hDB, bool commit);
}  // namespace

STATUS NSFDbClose(DBHANDLE hDB) {
  // A transaction that this handle began and left open ends with it, rolled
  // back; its kept after-events go with it (they hold the store, which would
  // otherwise stay open in the transaction and be shared by later opens).
  std::shared_ptr<Database> db = Databases().Get(hDB);
  if (db && db->beganTransaction) EndTransaction(hDB, false);
  return Databases().Remove(hDB) ? NOERROR : ERR_SA_INVALID_HANDLE;
}

STATUS NSFDbReopen(DBHANDLE hDB, DBHANDLE* rethDB) {
  if (!rethDB) return ERR_SA_BAD_ARGUMENT;
  *rethDB = NULLHANDLE;
  auto old = Databases().Get(hDB);
  if (!old) return ERR_SA_INVALID_HANDLE;
  auto db = std::make_shared<Database>(*old);
  if (!db->directory) {
    db->store.reset();
    STATUS status = OpenHandleStore(db->expanded, db->use, &db->store);
    if (status != NOERROR) return status;
  }
  *rethDB = Databases().Add(std::move(db));
  return NOERROR;
}

STATUS NSFDbModeGet(DBHANDLE hDB, WORD* retMode) {
  auto db = Databases().Get(hDB);
  if (!db) return ERR_SA_INVALID_HANDLE;
  if (retMode) *retMode = db->directory ? DB_DIRECTORY : DB_LOADED;
  return NOERROR;
}

STATUS NSFDbPathGet(DBHANDLE hDB, char* retCanonicalPathName, char* retExpandedPathName) {
  auto db = Databases().Get(hDB);
  if (!db) return ERR_SA_INVALID_HANDLE;
  CopyPath(db->canonical, retCanonicalPathName);
  CopyPath(db->expanded, retExpandedPathName);
  return NOERROR;
}

namespace {

std::mutex g_acting_user_mutex;  // guards g_acting_user
std::string* g_acting_user = nullptr;

std::string ActingUserName() {
  std::lock_guard<std::mutex> guard(g_acting_user_mutex);
  if (!g_acting_user) {
    const char* env = std::getenv("NOTES_SA_USER_NAME");
    g_acting_user = new std::string(env ? env : "");
  }
  return *g_acting_user;
}

}  // namespace

STATUS NotesSASetUserName(const char* UserName) {
  ActingUserName();  // reads the environment first, so a later call wins
  std::lock_guard<std::mutex> guard(g_acting_user_mutex);
  *g_acting_user = UserName ? UserName : "";
  return NOERROR;
}

STATUS NSFDbUserNameGet(DBHANDLE hDB, char* retUserName, WORD BufferLength) {
  if (!retUserName || BufferLength == 0) return ERR_SA_BAD_ARGUMENT;
  if (!Databases().Get(hDB)) return ERR_SA_INVALID_HANDLE;
  std::string name = ActingUserName();
  if (name.empty()) name = LocalServerName();
  if (name.empty()) {
    const char* login = getlogin();
    name = login ? login : "";
  }
  std::strncpy(retUserName, name.c_str(), BufferLength - 1);
  retUserName[BufferLength - 1] = '\0';
  return NOERROR;
}

STATUS NotesSAEmptyDbLog(DBHANDLE hDB, DWORD WaitTime) {
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  return db->store->EmptyLog(WaitTime > 600000 ? 600000 : static_cast<int>(WaitTime));
}

STATUS NSFDbIDGet(DBHANDLE hDB, DBID* retDbID) {
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  if (retDbID) *retDbID = db->store->DbId();
  return NOERROR;
}

STATUS NSFDbGenerateOID(DBHANDLE hDB, ORIGINATORID* retOID) {
  if (!retOID) return ERR_SA_BAD_ARGUMENT;
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  NewOriginatorId(db->store->DbId(), retOID);
  return NOERROR;
}

STATUS NSFDbModifiedTime(DBHANDLE hDB, TIMEDATE* retDataModified, TIMEDATE* retNonDataModified) {
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  int64_t micros = 0;
  status = db->store->LastModified(&micros);
  if (status != NOERROR) return status;
  TIMEDATE modified = {{0, 0}};
  if (micros > 0) {
    const int64_t hundredth = 10000;
    modified = TimeDateFromUnixMicros((micros + hundredth - 1) / hundredth * hundredth);
  }
  if (retDataModified) *retDataModified = modified;
  if (retNonDataModified) *retNonDataModified = modified;
  return NOERROR;
}

STATUS NotesSADbChangeMark(DBHANDLE hDB, unsigned long long* retMark) {
  if (!retMark) return ERR_SA_BAD_ARGUMENT;
  *retMark = 0;
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  // The largest modified time: each write stamps one above what it finds.
  int64_t micros = 0;
  status = db->store->LastModified(&micros);
  if (status == NOERROR) *retMark = static_cast<unsigned long long>(micros);
  return status;
}

STATUS NSFDbGetNoteInfo(DBHANDLE hDB, NOTEID NoteID, ORIGINATORID* retNoteOID, TIMEDATE* retModified,
                        WORD* retNoteClass) {
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  StoredNote note;
  status = db->store->ReadNote(NoteID & ~RRV_DELETED, false, &note);
  if (status != NOERROR) return status;
  if (retNoteOID) *retNoteOID = note.oid;
  if (retModified) *retModified = TimeDateFromUnixMicros(note.modified);
  if (retNoteClass) *retNoteClass = note.note_class;
  return note.state == kNoteLive ? NOERROR : ERR_SA_NOTE_DELETED;
}

STATUS NSFDbGetNoteInfoByUNID(DBHANDLE hDB, const UNID* pUNID, NOTEID* retNoteID, ORIGINATORID* retOID,
                              TIMEDATE* retModified, WORD* retNoteClass) {
  if (!pUNID) return ERR_SA_BAD_ARGUMENT;
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  StoredNote note;
  status = db->store->ReadNoteByUnid(*pUNID, false, &note);
  if (status != NOERROR) return status;
  if (retNoteID) *retNoteID = note.id;
  if (retOID) *retOID = note.oid;
  if (retModified) *retModified = TimeDateFromUnixMicros(note.modified);
  if (retNoteClass) *retNoteClass = note.note_class;
  return note.state == kNoteLive ? NOERROR : ERR_SA_NOTE_DELETED;
}

STATUS NSFDbGetSpecialNoteID(DBHANDLE hDB, WORD Index, NOTEID* retNoteID) {
  if (!retNoteID) return ERR_SA_BAD_ARGUMENT;
  *retNoteID = 0;
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  if (!(Index & SPECIAL_ID_NOTE)) return ERR_SA_BAD_ARGUMENT;
  WORD noteClass = Index & NOTE_CLASS_ALL;
  std::vector<StoredNote> notes;
  status = db->store->NotesOfClass(noteClass, &notes);
  if (status != NOERROR) return status;
  // The default note of the class; a help note is one of a kind, so the
  // only one counts even without the default mark.
  NOTEID fallback = 0;
  for (const StoredNote& note : notes) {
    if ((note.note_class & NOTE_CLASS_ALL) != noteClass) continue;
    if (note.note_class & NOTE_CLASS_DEFAULT) {
      *retNoteID = note.id;
      return NOERROR;
    }
    if (!fallback) fallback = note.id;
  }
  if (noteClass == NOTE_CLASS_HELP && fallback) {
    *retNoteID = fallback;
    return NOERROR;
  }
  return ERR_NO_SUCH_SPECIAL_NOTE;
}

STATUS NSFDbGetModifiedNoteTable(DBHANDLE hDB, WORD NoteClassMask, TIMEDATE Since, TIMEDATE* retUntil,
                                 DHANDLE* rethTable) {
  if (!rethTable) return ERR_SA_BAD_ARGUMENT;
  *rethTable = NULLHANDLE;
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  bool fromStart = Since.Innards[0] == 0 && Since.Innards[1] == 0;
  std::vector<StoredNote> notes;
  int64_t untilMicros = 0;
  status = db->store->ModifiedSince(NoteClassMask, fromStart ? INT64_MIN : UnixMicrosFromTimeDate(Since), &untilMicros,
                                    &notes);
  if (status != NOERROR) return status;
  TIMEDATE until = TimeDateFromUnixMicros(untilMicros);
  if (retUntil) *retUntil = until;
  if (notes.empty()) return ERR_NO_MODIFIED_NOTES;
  DHANDLE table;
  status = IDCreateTable(sizeof(NOTEID), &table);
  if (status != NOERROR) return status;
  for (const StoredNote& note : notes) {
    IDInsert(table, note.state == kNoteLive ? note.id : (note.id | RRV_DELETED), nullptr);
  }
  *rethTable = table;
  return NOERROR;
}

STATUS NSFDbCopyNote(DBHANDLE hSrcDB, DBID*, DBID*, NOTEID SrcNoteID, DBHANDLE hDstDB, DBID*, DBID*,
                     NOTEID* retDstNoteID, WORD* retNoteClass) {
  {
    STATUS injected = NOERROR;
    if (notes_sa::ShouldFail("NSFDbCopyNote", &injected)) return injected;
  }
  std::shared_ptr<Database> src, dst;
  STATUS status = StoreOf(hSrcDB, &src);
  if (status == NOERROR) status = StoreOf(hDstDB, &dst);
  if (status != NOERROR) return status;
  StoredNote note;
  status = src->store->ReadNote(SrcNoteID, true, &note);
  if (status == NOERROR && note.state != kNoteLive) status = ERR_SA_NOTE_DELETED;
  if (status != NOERROR) {
    LogDbError("NSFDbCopyNote: note %X of %s: status %u", SrcNoteID, src->canonical.c_str(), status);
    return status;
  }
  // The copy keeps the UNID and gets an id of the target database. A live
  // note of that UNID already there is replaced, as Domino does: it keeps its
  // note id and takes the copied class and items, with a higher sequence.
  // (Without this the copy would fail on the UNID conflict.)
  UNID unid;
  std::memcpy(&unid, &note.oid, sizeof unid);
  StoredNote existing;
  note.id =
      dst->store->ReadNoteByUnid(unid, false, &existing) == NOERROR && existing.state == kNoteLive ? existing.id : 0;
  note.oid.Sequence = 0;
  note.parent = 0;
  status = dst->store->WriteNote(&note);
  if (status != NOERROR) return status;
  if (retDstNoteID) *retDstNoteID = note.id;
  if (retNoteClass) *retNoteClass = note.note_class;
  return NOERROR;
}

STATUS NSFTransactionBegin(DBHANDLE hDB, DWORD) {
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status == NOERROR) status = db->store->BeginBatch();
  if (status == NOERROR) {
    db->beganTransaction = true;
    std::lock_guard<std::mutex> guard(g_writing_mutex);
    WritingStores()[WritingKey(db->expanded, std::this_thread::get_id())] = db->store;
  }
  return status;
}

namespace {

// Ends a transaction by commit or rollback; the store is no longer shared
// with handles opened from now on (those already sharing keep it).
STATUS EndTransaction(DBHANDLE hDB, bool commit) {
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  status = commit ? db->store->CommitBatch() : db->store->RollbackBatch();
  if (status == NOERROR || !commit) {
    db->beganTransaction = false;
    std::lock_guard<std::mutex> guard(g_writing_mutex);
    for (auto it = WritingStores().begin(); it != WritingStores().end();) {
      std::shared_ptr<NoteStore> store = it->second.lock();
      if (!store || (it->first.first == db->expanded && store == db->store)) {
        it = WritingStores().erase(it);
      } else {
        ++it;
      }
    }
  }
  // After-events of the transaction's writes reach the handlers once the
  // notes can be read by others; a rollback drops them with the writes. A
  // failed commit keeps them for the rollback that must follow.
  if (status == NOERROR || !commit) {
    std::vector<std::function<void()>> deferred = db->store->TakeDeferred();
    STATUS injected = NOERROR;
    if (commit && !deferred.empty() && notes_sa::ShouldFail("NSFTransactionCommitEvents", &injected)) raise(SIGKILL);
    if (commit) {
      // Each event's note goes once its handlers return, not with the last.
      for (auto& work : deferred) {
        work();
        work = nullptr;
      }
    }
  }
  return status;
}

}  // namespace

STATUS NSFTransactionCommit(DBHANDLE hDB, DWORD) { return EndTransaction(hDB, true); }

STATUS NSFTransactionRollback(DBHANDLE hDB) { return EndTransaction(hDB, false); }

STATUS NSFDbCreateAndCopy(const char* SrcDb, const char* DstDb, WORD NoteClassMask, WORD, DWORD, DBHANDLE* rethDstDb) {
  if (rethDstDb) *rethDstDb = NULLHANDLE;
  DBHANDLE src;
  STATUS status = NSFDbOpen(SrcDb, &src);
  if (status != NOERROR) return status;
  std::shared_ptr<Database> source;
  status = StoreOf(src, &source);
  std::vector<StoredNote> notes;
  if (status == NOERROR) status = source->store->ListNotes(NoteClassMask, INT64_MIN, false, true, &notes);
  NSFDbClose(src);
  if (status != NOERROR) return status;
  status = NSFDbCreate(DstDb, DBCLASS_NOTEFILE, FALSE);
  if (status != NOERROR) return status;
  DBHANDLE dst;
  status = NSFDbOpen(DstDb, &dst);
  if (status != NOERROR) return status;
  std::shared_ptr<Database> target;
  status = StoreOf(dst, &target);
  for (size_t i = 0; status == NOERROR && i < notes.size(); ++i) {
    notes[i].id = 0;
    notes[i].oid.Sequence = 0;
    status = target->store->WriteNote(&notes[i]);
  }
  if (status != NOERROR || !rethDstDb) {
    NSFDbClose(dst);
  } else {
    *rethDstDb = dst;
  }
  return status;
}
