// notes_db_bench - what storing a note costs in the stand-in: one note with
// a few typical mail items created, updated once, deleted and hard deleted,
// against plain SQLite doing the same row work in a database of the same
// layout (the floor any SQLite-backed store with that layout pays): four
// durable transactions per note, the last one turning the row into a
// deletion stub and deleting the note's folder entries.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "notes/em.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "nsfdb_internal.h"

namespace {

const std::string kBody(2000, 'b');

// A temporary data directory with the runtime started (once per process).
const std::string& DataDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/notes-db-bench-XXXXXX";
    std::string made = mkdtemp(pattern) ? pattern : "/tmp";
    std::ofstream(made + "/notes.ini") << "[Notes]\n";
    setenv("NOTES_DATA_DIR", made.c_str(), 1);
    NotesInitExtended(0, nullptr);
    return made;
  }();
  return dir;
}

void BM_NoteCreateUpdateDelete(benchmark::State& state) {
  DataDir();
  NSFDbCreate("bench.nsf", DBCLASS_NOTEFILE, TRUE);
  DBHANDLE db;
  if (NSFDbOpen("bench.nsf", &db) != NOERROR) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    NOTEHANDLE note;
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", "Quarterly numbers", MAXWORD);
    NSFItemCreateTextList(note, "SendTo", "a@example.com", MAXWORD);
    NSFItemAppendTextList(note, "SendTo", "b@example.com", MAXWORD, TRUE);
    NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, kBody.data(), static_cast<DWORD>(kBody.size()));
    NSFNoteUpdate(note, 0);
    NSFItemSetText(note, "RoutingState", "HOLD", MAXWORD);
    NSFNoteUpdate(note, 0);
    NOTEID id;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    NSFNoteDelete(db, id, 0);
    NSFNoteHardDelete(db, id, 0);
  }
  NSFDbClose(db);
  NSFDbDelete("bench.nsf");
}
BENCHMARK(BM_NoteCreateUpdateDelete);

// The same transactions on the same tables and indexes, straight through
// SQLite in WAL mode with its default (durable) synchronous setting:
// insert, update, soft delete, hard delete (stub row plus a real DELETE of
// its folder entries). Statements are prepared once.
void BM_PlainSqliteSameWork(benchmark::State& state) {
  std::string path = DataDir() + "/plain.sqlite";
  remove(path.c_str());
  sqlite3* db;
  sqlite3_open(path.c_str(), &db);
  // The store's own tables and indexes, so both sides keep one layout; a
  // statement below that no longer fits them stops the run.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, notes_sa::NoteStore::kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  std::string first = "FormMemoSubjectQuarterly numbersSendToa@example.comb@example.com" + kBody;
  std::string second = first + "RoutingStateHOLD";
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* setState = nullptr;
  sqlite3_stmt* unfile = nullptr;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO notes(unid, seq, seq_time, note_class, modified, parent, state, items)"
                     " VALUES(randomblob(16), 1, ?1, 1, ?1, 0, 0, ?2)",
                     -1, &insert, nullptr);
  sqlite3_prepare_v2(db,
                     "UPDATE notes SET seq = seq + 1, seq_time = ?2, modified = ?2, items = ?3"
                     " WHERE note_id = ?1",
                     -1, &update, nullptr);
  sqlite3_prepare_v2(db,
                     "UPDATE notes SET state = ?2, modified = ?3, seq = seq + 1, seq_time = ?3,"
                     " items = CASE WHEN ?2 = 2 THEN NULL ELSE items END WHERE note_id = ?1",
                     -1, &setState, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM folder_entries WHERE note_id = ?1", -1, &unfile, nullptr);
  for (sqlite3_stmt* statement : {begin, commit, insert, update, setState, unfile}) {
    if (statement == nullptr) {
      state.SkipWithError(sqlite3_errmsg(db));
      for (sqlite3_stmt* made : {begin, commit, insert, update, setState, unfile}) sqlite3_finalize(made);
      sqlite3_close(db);
      return;
    }
  }
  auto run = [](sqlite3_stmt* statement) {
    sqlite3_step(statement);
    sqlite3_reset(statement);
  };
  sqlite3_int64 clock = 0;
  for (auto _ : state) {
    run(begin);
    sqlite3_bind_int64(insert, 1, ++clock);
    sqlite3_bind_blob(insert, 2, first.data(), static_cast<int>(first.size()), SQLITE_STATIC);
    run(insert);
    sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    run(commit);

    run(begin);
    sqlite3_bind_int64(update, 1, id);
    sqlite3_bind_int64(update, 2, ++clock);
    sqlite3_bind_blob(update, 3, second.data(), static_cast<int>(second.size()), SQLITE_STATIC);
    run(update);
    run(commit);

    for (int deletion : {1, 2}) {
      run(begin);
      sqlite3_bind_int64(setState, 1, id);
      sqlite3_bind_int(setState, 2, deletion);
      sqlite3_bind_int64(setState, 3, ++clock);
      run(setState);
      if (deletion == 2) {
        sqlite3_bind_int64(unfile, 1, id);
        run(unfile);
      }
      run(commit);
    }
  }
  for (sqlite3_stmt* statement : {begin, commit, insert, update, setState, unfile}) sqlite3_finalize(statement);
  sqlite3_close(db);
  remove(path.c_str());
}
BENCHMARK(BM_PlainSqliteSameWork);

// A mail box of kMailBoxNotes mails of about 10 KB (summary items, a MIME
// header and body part), as the road stores them.
constexpr int kMailBoxNotes = 500;
const std::string kMimeHeader(900, 'h');
const std::string kMimeBody(8000, 'm');

void AddMailItems(NOTEHANDLE note) {
  NSFItemSetText(note, "Form", "Memo", MAXWORD);
  NSFItemSetText(note, "Subject", "Quarterly numbers for the second half", MAXWORD);
  NSFItemSetText(note, "From", "Alice Example <alice@example.com>", MAXWORD);
  NSFItemCreateTextList(note, "SendTo", "bob@example.com", MAXWORD);
  NSFItemSetText(note, "Principal", "alice@example.com", MAXWORD);
  NSFItemSetText(note, "PostedDate", "Mon, 1 Jan 2024 10:00:00 +0000", MAXWORD);
  NSFItemSetText(note, "RoutingState", "HOLD", MAXWORD);
  NSFItemSetText(note, "$MIMETrack", "Itemize by SMTP Server on relay at 01.01.2024 10:00:00", MAXWORD);
  NSFItemSetText(note, "MIME_Version", "1.0", MAXWORD);
  NSFItemAppend(note, 0, "$NoteHasNativeMIME", 18, TYPE_TEXT, "1", 1);
  NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, kMimeHeader.data(), static_cast<DWORD>(kMimeHeader.size()));
  NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, kMimeBody.data(), static_cast<DWORD>(kMimeBody.size()));
}

DBHANDLE OpenMailBox(const char* name, std::vector<NOTEID>* ids) {
  DataDir();
  NSFDbDelete(name);
  NSFDbCreate(name, DBCLASS_NOTEFILE, TRUE);
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(name, &db) != NOERROR) return NULLHANDLE;
  for (int i = 0; i < kMailBoxNotes; ++i) {
    NOTEHANDLE note;
    NSFNoteCreate(db, &note);
    AddMailItems(note);
    NSFNoteUpdate(note, 0);
    NOTEID id;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    ids->push_back(id);
    NSFNoteClose(note);
  }
  return db;
}

// One save of a mail as the real-time scanner makes it: the note opened,
// its scan mark set, the note updated and closed. False (the state told)
// when a step fails.
bool SaveScanMark(DBHANDLE db, NOTEID id, unsigned round, benchmark::State& state) {
  NOTEHANDLE note;
  if (NSFNoteOpen(db, id, 0, &note) != NOERROR) {
    state.SkipWithError("note open failed");
    return false;
  }
  std::string mark = "scanned " + std::to_string(round);
  NSFItemSetText(note, "$ScanMark", mark.c_str(), MAXWORD);
  const bool saved = NSFNoteUpdate(note, 0) == NOERROR;
  if (!saved) state.SkipWithError("note update failed");
  NSFNoteClose(note);
  return saved;
}

// One save of a stored mail as the real-time scanner makes them: open,
// a verdict item set (added the first time, then replaced), save, close.
void BM_MailNoteSave(benchmark::State& state) {
  std::vector<NOTEID> ids;
  DBHANDLE db = OpenMailBox("mailsave.nsf", &ids);
  if (db == NULLHANDLE) {
    state.SkipWithError("open failed");
    return;
  }
  size_t next = 0;
  unsigned round = 0;
  for (auto _ : state) {
    if (!SaveScanMark(db, ids[next], round, state)) break;
    if (++next == ids.size()) {
      next = 0;
      ++round;
    }
  }
  NSFDbClose(db);
  NSFDbDelete("mailsave.nsf");
}
BENCHMARK(BM_MailNoteSave);

// The same saves by several threads at once, as the real-time scanner's
// scan threads make them: each thread with a handle of its own to one mail
// box, saving mails of its own; the writers take turns at the file. CPU of
// the whole process per save.
void BM_MailNoteSaveByThreads(benchmark::State& state) {
  static std::once_flag made;
  static std::vector<NOTEID> ids;
  std::call_once(made, [] {
    DBHANDLE db = OpenMailBox("mailthreads.nsf", &ids);
    if (db != NULLHANDLE) NSFDbClose(db);
  });
  DBHANDLE db = NULLHANDLE;
  if (ids.empty() || NSFDbOpen("mailthreads.nsf", &db) != NOERROR) {
    state.SkipWithError("open failed");
    return;
  }
  const size_t step = static_cast<size_t>(state.threads());
  size_t next = static_cast<size_t>(state.thread_index());
  unsigned round = 0;
  for (auto _ : state) {
    if (!SaveScanMark(db, ids[next], round, state)) break;
    next += step;
    if (next >= ids.size()) {
      next = static_cast<size_t>(state.thread_index());
      ++round;
    }
  }
  NSFDbClose(db);
}
BENCHMARK(BM_MailNoteSaveByThreads)->Threads(4)->MeasureProcessCPUTime()->UseRealTime();

// One open of a stored mail with its items, as a database scan makes them.
void BM_MailNoteOpen(benchmark::State& state) {
  std::vector<NOTEID> ids;
  DBHANDLE db = OpenMailBox("mailopen.nsf", &ids);
  if (db == NULLHANDLE) {
    state.SkipWithError("open failed");
    return;
  }
  size_t next = 0;
  for (auto _ : state) {
    NOTEHANDLE note;
    if (NSFNoteOpen(db, ids[next], 0, &note) != NOERROR) {
      state.SkipWithError("note open failed");
      break;
    }
    NSFNoteClose(note);
    if (++next == ids.size()) next = 0;
  }
  NSFDbClose(db);
  NSFDbDelete("mailopen.nsf");
}
BENCHMARK(BM_MailNoteOpen);

STATUS IgnoreAfterUpdate(EMRECORD*) { return ERR_EM_CONTINUE; }

// One transaction of kCopiesPerCommit new mails of about 10 KB, each
// created, stored and closed, then the commit, with a handler of the
// update's after-event registered: as the router delivers copies into a
// mail file under the product's hook. Every write's after-event waits for
// the commit; what it keeps until then is what this measures (with the
// peak memory of the process, in KB).
constexpr int kCopiesPerCommit = 2000;

void BM_TransactionCopiesWithAfterHandler(benchmark::State& state) {
  DataDir();
  WORD recursion = 0;
  HEMREGISTRATION registration = 0;
  if (EMCreateRecursionID(&recursion) != NOERROR ||
      EMRegister(EM_NSFNOTEUPDATE, EM_REG_AFTER, IgnoreAfterUpdate, recursion, &registration) != NOERROR) {
    state.SkipWithError("handler registration failed");
    return;
  }
  const char* name = "copies.nsf";
  NSFDbDelete(name);
  NSFDbCreate(name, DBCLASS_NOTEFILE, TRUE);
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(name, &db) != NOERROR) {
    state.SkipWithError("open failed");
    EMDeregister(registration);
    return;
  }
  for (auto _ : state) {
    if (NSFTransactionBegin(db, 0) != NOERROR) {
      state.SkipWithError("begin failed");
      break;
    }
    bool stored = true;
    for (int i = 0; i < kCopiesPerCommit && stored; ++i) {
      NOTEHANDLE note;
      NSFNoteCreate(db, &note);
      AddMailItems(note);
      stored = NSFNoteUpdate(note, 0) == NOERROR;
      NSFNoteClose(note);
    }
    if (!stored || NSFTransactionCommit(db, 0) != NOERROR) {
      state.SkipWithError("copy or commit failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCopiesPerCommit);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) state.counters["peak_rss_kb"] = std::stod(line.substr(6));
  }
  NSFDbClose(db);
  NSFDbDelete(name);
  EMDeregister(registration);
}
BENCHMARK(BM_TransactionCopiesWithAfterHandler)->Unit(benchmark::kMillisecond);

}  // namespace
