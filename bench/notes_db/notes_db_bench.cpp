// notes_db_bench - what storing a note costs in the stand-in: one note with
// a few typical mail items created, updated once and deleted, against plain
// SQLite inserting the same packed bytes in one row per note (the floor any
// SQLite-backed store pays).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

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

// The same number of row writes (insert, update, delete, stub) with the
// same bytes, straight through SQLite in WAL mode.
void BM_PlainSqliteSameBytes(benchmark::State& state) {
  std::string path = DataDir() + "/plain.sqlite";
  remove(path.c_str());
  sqlite3* db;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, state INT, items BLOB)",
               nullptr, nullptr, nullptr);
  std::string items = "FormMemoSubjectQuarterly numbersSendToa@example.comb@example.com" + kBody;
  sqlite3_stmt* insert;
  sqlite3_stmt* update;
  sqlite3_prepare_v2(db, "INSERT INTO t(state, items) VALUES(0, ?1)", -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "UPDATE t SET state = ?2, items = ?3 WHERE id = ?1", -1, &update, nullptr);
  for (auto _ : state) {
    sqlite3_bind_blob(insert, 1, items.data(), static_cast<int>(items.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    for (int state_value : {0, 1, 2}) {
      sqlite3_bind_int64(update, 1, id);
      sqlite3_bind_int(update, 2, state_value);
      sqlite3_bind_blob(update, 3, items.data(), state_value == 2 ? 0 : static_cast<int>(items.size()), SQLITE_STATIC);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(update);
  sqlite3_close(db);
  remove(path.c_str());
}
BENCHMARK(BM_PlainSqliteSameBytes);

}  // namespace
