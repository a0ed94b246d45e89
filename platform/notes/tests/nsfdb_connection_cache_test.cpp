// Tests of the connections a process keeps open between database handles:
// reuse and its bounds, and that a kept connection never serves, nor harms,
// a database that was replaced, moved, deleted or taken offline meanwhile,
// by this process or another; threads and forked children.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db_holding_process.h"
#include "notes/idtable.h"
#include "notes/mailcalls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "nsf_test_fixture.h"
#include "nsfdb_connection_cache.h"
#include "open_files_limit.h"
#include "os_test_support.h"

namespace {

using notes_sa::ConnectionCache;
using notes_test::HoldingProcess;

using notes_test::OpenFilesLimit;

// This program weighs what SQLite holds (sqlite3_memory_used): it starts
// SQLite with that count on, before a note store would start it without.
class SqliteMemoryCount : public ::testing::Environment {
 public:
  void SetUp() override {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);
    ASSERT_EQ(SQLITE_OK, sqlite3_initialize());
  }
};
::testing::Environment* const kSqliteMemoryCount = ::testing::AddGlobalTestEnvironment(new SqliteMemoryCount);

class ConnectionCacheTest : public DataDirTest {
 protected:
  ConnectionCache& cache() { return ConnectionCache::Instance(); }
  std::string Native(const std::string& path) { return dir_ + "/" + path; }

  // A database with one document of the subject, closed (its connection
  // idle in the cache).
  void MakeDatabase(const char* path, const char* subject) {
    DBHANDLE db = CreateOpen(path);
    StoreDoc(db, "Memo", "Subject", subject);
    NSFDbClose(db);
  }

  // The subjects of the documents of a database, in note id order, joined
  // by commas; "<status N>" when it does not open.
  static std::string Subjects(const char* path) {
    DBHANDLE db = NULLHANDLE;
    STATUS status = NSFDbOpen(path, &db);
    if (status != NOERROR) return "<status " + std::to_string(status) + ">";
    std::string subjects = SubjectsOf(db);
    NSFDbClose(db);
    return subjects;
  }
  static std::string SubjectsOf(DBHANDLE db) {
    std::string subjects;
    TIMEDATE zero = {{0, 0}}, until;
    DHANDLE table = NULLHANDLE;
    if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, zero, &until, &table) != NOERROR) return subjects;
    DWORD id = 0;
    for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
      NOTEHANDLE note = NULLHANDLE;
      if (NSFNoteOpen(db, id, 0, &note) != NOERROR) continue;
      char text[64] = {0};
      NSFItemGetText(note, "Subject", text, sizeof text);
      subjects += (subjects.empty() ? "" : ",") + std::string(text);
      NSFNoteClose(note);
    }
    IDDestroyTable(table);
    return subjects;
  }

  // Opens a database into *db (left open) and stores a document of the
  // subject in it; WriteDoc the same on an open database.
  static STATUS OpenAndWrite(const char* path, const char* subject, DBHANDLE* db) {
    STATUS status = NSFDbOpen(path, db);
    return status != NOERROR ? status : WriteDoc(*db, subject);
  }
  static STATUS WriteDoc(DBHANDLE db, const char* subject) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteCreate(db, &note);
    if (status == NOERROR) status = NSFItemSetText(note, "Subject", subject, MAXWORD);
    if (status == NOERROR) status = NSFNoteUpdate(note, 0);
    if (note) NSFNoteClose(note);
    return status;
  }

  // SQLite's own check of a database file, read by a connection of its own.
  static std::string IntegrityOf(const std::string& native) {
    sqlite3* db = nullptr;
    std::string result = "<no open>";
    if (sqlite3_open_v2(native.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return result;
  }

  static off_t SizeOf(const std::string& native) {
    struct stat st;
    return stat(native.c_str(), &st) == 0 ? st.st_size : -1;
  }
};

// The mail files of a mail to a hundred recipients, opened in turn mail
// after mail, keep their connections from one mail to the next: opened one
// at a time, or five at once while the threads of a task share each file's
// burst of events (file after file, the second round finding all five
// connections of every file).
TEST_F(ConnectionCacheTest, AHundredDatabasesOpenedInTurnKeepTheirConnections) {
  OpenFilesLimit limit(8192);
  ASSERT_TRUE(limit.set()) << "the test needs a limit of 8192 open files";
  const int files = 100;
  for (int i = 0; i < files; ++i) {
    ASSERT_EQ(NOERROR, NSFDbCreate(("user" + std::to_string(i) + ".nsf").c_str(), DBCLASS_NOTEFILE, FALSE));
  }
  for (size_t atOnce : {1u, 5u}) {
    SCOPED_TRACE(std::to_string(atOnce) + " handles at once");
    cache().CloseIdle(std::chrono::milliseconds(0));
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < files; ++i) {
        std::string path = "user" + std::to_string(i) + ".nsf";
        std::vector<DBHANDLE> db(atOnce, NULLHANDLE);
        for (DBHANDLE& handle : db) ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &handle));
        if (round > 0) {
          EXPECT_EQ(0u, cache().IdleCount(Native(path))) << path << ": every open took a kept one";
        }
        for (DBHANDLE handle : db) NSFDbClose(handle);
        EXPECT_EQ(atOnce, cache().IdleCount(Native(path))) << path;
      }
    }
    EXPECT_EQ(atOnce, cache().IdleCount(Native("user0.nsf"))) << "still kept a whole round later";
    EXPECT_EQ(files * atOnce, cache().IdleCount());
  }
}

// With a low limit on open files the cache keeps only as many connections as
// a quarter of it allows descriptors for, and every open still succeeds.
TEST_F(ConnectionCacheTest, IdleConnectionsStayWithinTheLimitOnOpenFiles) {
  const int files = 30;
  for (int i = 0; i < files; ++i) {
    ASSERT_EQ(NOERROR, NSFDbCreate(("f" + std::to_string(i) + ".nsf").c_str(), DBCLASS_NOTEFILE, FALSE));
  }
  cache().CloseIdle(std::chrono::milliseconds(0));
  const size_t before = ConnectionCache::Capacity();
  {
    OpenFilesLimit limit(240);
    ASSERT_TRUE(limit.set());
    const size_t bound = 240 / 4 / ConnectionCache::kDescriptorsPerConnection;
    EXPECT_EQ(bound, ConnectionCache::Capacity());
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < files; ++i) {
        std::string path = "f" + std::to_string(i) + ".nsf";
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db)) << path;
        EXPECT_EQ("", SubjectsOf(db));
        NSFDbClose(db);
        EXPECT_LE(cache().IdleCount(), bound) << path;
      }
    }
    EXPECT_EQ(bound, cache().IdleCount());
    EXPECT_EQ(1u, cache().IdleCount(Native("f" + std::to_string(files - 1) + ".nsf"))) << "the latest kept";
  }
  EXPECT_EQ(before, ConnectionCache::Capacity()) << "the limit is back";
}

// A closed handle's connection serves the next open of the database; the
// cache keeps at most its capacity, the least recently used going first,
// and nothing once the runtime ends.
TEST_F(ConnectionCacheTest, ConnectionsAreReusedWithinBounds) {
  MakeDatabase("a.nsf", "one");
  EXPECT_EQ(1u, cache().IdleCount(Native("a.nsf")));
  DBHANDLE first = NULLHANDLE, second = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("a.nsf", &first));
  EXPECT_EQ(0u, cache().IdleCount(Native("a.nsf"))) << "taken by the open";
  ASSERT_EQ(NOERROR, NSFDbOpen("a.nsf", &second));
  EXPECT_EQ("one", SubjectsOf(first));
  EXPECT_EQ("one", SubjectsOf(second));
  NSFDbClose(first);
  NSFDbClose(second);
  EXPECT_EQ(2u, cache().IdleCount(Native("a.nsf"))) << "one connection per handle, both kept";

  // A limit on open files that bounds the cache to 128, so that a few
  // databases more than that show the bound.
  OpenFilesLimit limit(128 * 4 * ConnectionCache::kDescriptorsPerConnection);
  ASSERT_TRUE(limit.set());
  ASSERT_EQ(128u, ConnectionCache::Capacity());
  const size_t count = ConnectionCache::Capacity() + 6;
  for (size_t i = 0; i < count; ++i) {
    std::string path = "many" + std::to_string(i) + ".nsf";
    ASSERT_EQ(NOERROR, NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE));
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen(path.c_str(), &db));
    NSFDbClose(db);
  }
  EXPECT_EQ(ConnectionCache::Capacity(), cache().IdleCount());
  EXPECT_EQ(0u, cache().IdleCount(Native("a.nsf"))) << "least recently used";
  EXPECT_EQ(1u, cache().IdleCount(Native("many" + std::to_string(count - 1) + ".nsf")));

  NotesTerm();
  EXPECT_EQ(0u, cache().IdleCount());
  ASSERT_EQ(NOERROR, NotesInitExtended(0, nullptr));
}

// An idle connection that read a large database keeps little of it in
// memory: a process keeps up to the cache's capacity of them.
TEST_F(ConnectionCacheTest, AnIdleConnectionKeepsLittleMemory) {
  DBHANDLE db = CreateOpen("large.nsf");
  const std::string body(16 * 1024, 'b');
  for (int i = 0; i < 200; ++i) StoreDoc(db, "Memo", "Body", body.c_str());
  NSFDbClose(db);
  const sqlite3_int64 before = sqlite3_memory_used();
  ASSERT_EQ(NOERROR, NSFDbOpen("large.nsf", &db));
  TIMEDATE zero = {{0, 0}}, until;
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, zero, &until, &table));
  DWORD id = 0;
  for (BOOL first = TRUE; IDScan(table, first, &id); first = FALSE) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(db, id, 0, &note));
    NSFNoteClose(note);
  }
  IDDestroyTable(table);
  EXPECT_GT(sqlite3_memory_used() - before, 1024 * 1024) << "the scan filled the page cache";
  NSFDbClose(db);
  EXPECT_EQ(1u, cache().IdleCount(Native("large.nsf")));
  EXPECT_LT(sqlite3_memory_used() - before, 512 * 1024);
}

// The log kept beside a database does not stay as large as one big write
// made it: the next write after it was folded in cuts it back.
TEST_F(ConnectionCacheTest, TheKeptLogShrinksAfterABigWrite) {
  const std::string log = Native("big.nsf-wal");
  DBHANDLE db = CreateOpen("big.nsf");
  const std::string body(60000, 'b');
  ASSERT_EQ(NOERROR, NSFTransactionBegin(db, 0));
  for (int i = 0; i < 150; ++i) StoreDoc(db, "Memo", "Body", body.c_str());
  ASSERT_EQ(NOERROR, NSFTransactionCommit(db, 0));
  NSFDbClose(db);
  ASSERT_GT(SizeOf(log), 8 * 1024 * 1024);
  ASSERT_EQ(NOERROR, NSFDbOpen("big.nsf", &db));
  StoreDoc(db, "Memo", "Subject", "small");
  NSFDbClose(db);
  EXPECT_LE(SizeOf(log), 4 * 1024 * 1024 + 64 * 1024);
}

// What a handle leaves behind does not travel with its connection: a
// transaction left open is rolled back at the close. Once the last handle
// of a database, of any process, is closed, the database file itself holds
// every write, as when the last connection closed (a copy of the file
// alone holds it).
TEST_F(ConnectionCacheTest, AReturnedConnectionIsCleanAndItsWritesAreInTheFile) {
  MakeDatabase("clean.nsf", "kept");
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("clean.nsf", &db));
  ASSERT_EQ(NOERROR, NSFTransactionBegin(db, 0));
  StoreDoc(db, "Memo", "Subject", "rolled back");
  NSFDbClose(db);
  ASSERT_EQ(NOERROR, NSFDbOpen("clean.nsf", &db));
  EXPECT_EQ("kept", SubjectsOf(db));
  StoreDoc(db, "Memo", "Subject", "second");
  NSFDbClose(db);

  os_test::WriteFile(Native("copy.nsf"), os_test::ReadFile(Native("clean.nsf")));
  EXPECT_EQ("kept,second", Subjects("copy.nsf"));

  // Another process writes while a handle here holds the database open:
  // the close of the last handle, here, folds its write into the file.
  ASSERT_EQ(NOERROR, NSFDbOpen("clean.nsf", &db));
  ASSERT_EQ(0, os_test::RunInChild([] {
              DBHANDLE child = NULLHANDLE;
              STATUS status = OpenAndWrite("clean.nsf", "third", &child);
              if (child) NSFDbClose(child);
              return status == NOERROR ? 0 : 1;
            }));
  ASSERT_GT(SizeOf(Native("clean.nsf-wal")), 0);
  NSFDbClose(db);
  // A new copy: the first one's connection is idle, and a file is replaced
  // in place only while offline.
  os_test::WriteFile(Native("copy2.nsf"), os_test::ReadFile(Native("clean.nsf")));
  EXPECT_EQ("kept,second,third", Subjects("copy2.nsf"));
}

// A database replaced on disk by another process while this one keeps an
// idle connection to it: the next open here reads the new database (its
// notes and its database id), with what the other process has in its log,
// and the stale connection's close leaves the new database's log and index
// files whole.
TEST_F(ConnectionCacheTest, ADatabaseReplacedByAnotherProcessWhileIdleOpensAsTheNewOne) {
  MakeDatabase("source.nsf", "new");
  const std::string source = Native("source.nsf");
  const std::string target = Native("target.nsf");
  auto copyInPlace = [&]() -> STATUS {
    STATUS status = NSFTakeDatabaseOffline("target.nsf", 10000, 1);
    if (status != NOERROR) return status;
    os_test::WriteFile(target, os_test::ReadFile(source));
    return NSFBringDatabaseOnline("target.nsf", 0);
  };
  const struct {
    const char* how;
    std::function<STATUS()> replace;
    bool writes;  // the other process then writes "fresh" and holds the database open
    const char* subjects;
  } cases[] = {
      {"copied in place while offline", copyInPlace, false, "new"},
      {"copied in place while offline, then written", copyInPlace, true, "new,fresh"},
      {"renamed over while offline, then written",
       [&]() -> STATUS {
         STATUS status = NSFTakeDatabaseOffline("target.nsf", 10000, 1);
         if (status != NOERROR) return status;
         os_test::WriteFile(target + ".tmp", os_test::ReadFile(source));
         if (rename((target + ".tmp").c_str(), target.c_str()) != 0) return ERR_SA_IO;
         return NSFBringDatabaseOnline("target.nsf", 0);
       },
       true, "new,fresh"},
      {"deleted and created anew, then written",
       [&]() -> STATUS {
         STATUS status = NSFDbDelete("target.nsf");
         return status != NOERROR ? status : NSFDbCreate("target.nsf", DBCLASS_NOTEFILE, FALSE);
       },
       true, "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    NSFDbDelete("target.nsf");
    MakeDatabase("target.nsf", "old");
    ASSERT_EQ("old", Subjects("target.nsf"));
    ASSERT_EQ(1u, cache().IdleCount(target));
    HoldingProcess other([&](DBHANDLE* db) -> STATUS {
      STATUS status = c.replace();
      if (status != NOERROR || !c.writes) return status;
      return OpenAndWrite("target.nsf", "fresh", db);
    });
    ASSERT_EQ(NOERROR, other.status());
    if (c.writes) {
      ASSERT_GT(SizeOf(target + "-wal"), 0) << "the other process's write is in the log only";
    }

    EXPECT_EQ(c.subjects, Subjects("target.nsf")) << "the stale connection was dropped";
    DBID replaced, original;
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen("target.nsf", &db));
    NSFDbIDGet(db, &replaced);
    NSFDbClose(db);
    ASSERT_EQ(NOERROR, NSFDbOpen("source.nsf", &db));
    NSFDbIDGet(db, &original);
    NSFDbClose(db);
    EXPECT_EQ(std::string(c.subjects) != "fresh", std::memcmp(&replaced, &original, sizeof replaced) == 0)
        << "the database id is the new file's";
    if (c.writes) {
      EXPECT_GT(SizeOf(target + "-wal"), 0) << "the new database's log is still there";
      EXPECT_GT(SizeOf(target + "-shm"), 0);
    }
    ASSERT_TRUE(other.Release());
    EXPECT_EQ(c.subjects, Subjects("target.nsf"));
    EXPECT_EQ("ok", IntegrityOf(target));
  }
}

// An idle connection keeps no database from going offline, in this
// process or another; while offline no open succeeds, and brought online
// the database opens again.
TEST_F(ConnectionCacheTest, AnIdleConnectionDoesNotKeepADatabaseOnline) {
  MakeDatabase("idle.nsf", "there");
  const std::string native = Native("idle.nsf");
  for (bool otherProcess : {true, false}) {
    SCOPED_TRACE(otherProcess ? "offline in another process" : "offline in this process");
    ASSERT_EQ("there", Subjects("idle.nsf"));
    ASSERT_EQ(1u, cache().IdleCount(native));
    DBHANDLE db = NULLHANDLE;
    if (otherProcess) {
      HoldingProcess other("idle.nsf", HoldingProcess::Hold::kOffline);
      ASSERT_EQ(NOERROR, other.status());
      EXPECT_EQ(ERR_SA_DATABASE_OFFLINE, NSFDbOpen("idle.nsf", &db));
      ASSERT_TRUE(other.Release());
    } else {
      ASSERT_EQ(NOERROR, NSFTakeDatabaseOffline("idle.nsf", 10000, 1));
      EXPECT_EQ(0u, cache().IdleCount(native)) << "closed when taken offline";
      EXPECT_LE(SizeOf(native + "-wal"), 0) << "the log is folded into the file";
      EXPECT_EQ(ERR_SA_DATABASE_OFFLINE, NSFDbOpen("idle.nsf", &db));
      ASSERT_EQ(NOERROR, NSFBringDatabaseOnline("idle.nsf", 0));
    }
    EXPECT_EQ("there", Subjects("idle.nsf"));
  }
}

// A database deleted while its connection is idle, by this process or
// another, opens as a missing one; created again, it opens empty.
TEST_F(ConnectionCacheTest, ADatabaseDeletedWhileIdleIsMissing) {
  const std::string native = Native("gone.nsf");
  for (bool otherProcess : {true, false}) {
    SCOPED_TRACE(otherProcess ? "deleted by another process" : "deleted by this process");
    MakeDatabase("gone.nsf", "before");
    ASSERT_EQ(1u, cache().IdleCount(native));
    if (otherProcess) {
      ASSERT_EQ(0, os_test::RunInChild([] { return NSFDbDelete("gone.nsf") == NOERROR ? 0 : 1; }));
    } else {
      ASSERT_EQ(NOERROR, NSFDbDelete("gone.nsf"));
      EXPECT_EQ(0u, cache().IdleCount(native));
    }
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(ERR_SA_FILE_NOT_FOUND, NSFDbOpen("gone.nsf", &db));
    ASSERT_EQ(NOERROR, NSFDbCreate("gone.nsf", DBCLASS_NOTEFILE, FALSE));
    EXPECT_EQ("", Subjects("gone.nsf"));
    EXPECT_EQ(1u, cache().IdleCount(native)) << "the stale connection closed, the new one kept";
    ASSERT_EQ(NOERROR, NSFDbDelete("gone.nsf"));
  }
}

// A database renamed to another path by another process while its
// connection is idle here opens at the new path as the other process sees
// it: SQLite shares one "-shm" index between the connections of a process
// to one file, named by the path that opened it first, so the connection
// kept under the old path must be closed first.
TEST_F(ConnectionCacheTest, ADatabaseMovedWhileIdleOpensAtItsNewPath) {
  MakeDatabase("made.nsf", "moved");
  ASSERT_EQ(1u, cache().IdleCount(Native("made.nsf")));
  const std::string made = Native("made.nsf"), store = Native("store.nsf");
  HoldingProcess other([&](DBHANDLE* db) -> STATUS {
    STATUS status = NSFTakeDatabaseOffline("made.nsf", 10000, 1);
    if (status != NOERROR) return status;
    if (rename(made.c_str(), store.c_str()) != 0) return ERR_SA_IO;
    NSFBringDatabaseOnline("made.nsf", 0);
    return OpenAndWrite("store.nsf", "fresh", db);
  });
  ASSERT_EQ(NOERROR, other.status());
  EXPECT_EQ("moved,fresh", Subjects("store.nsf"));
  EXPECT_EQ(0u, cache().IdleCount(made));
  ASSERT_TRUE(other.Release());
  EXPECT_EQ("moved,fresh", Subjects("store.nsf"));
  EXPECT_EQ("ok", IntegrityOf(store));
}

// A child process starts with no connection of its parent: not the idle
// ones, and not one of a parent's handle that it closes.
TEST_F(ConnectionCacheTest, AChildNeverUsesItsParentsConnections) {
  MakeDatabase("parent.nsf", "shared");
  DBHANDLE open = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen("parent.nsf", &open));
  ASSERT_EQ(0u, cache().IdleCount(Native("parent.nsf")));
  MakeDatabase("idle.nsf", "idle");
  ASSERT_EQ(1u, cache().IdleCount(Native("idle.nsf")));
  const std::string native = Native("parent.nsf");
  EXPECT_EQ(0, os_test::RunInChild([&] {
              if (cache().IdleCount() != 0) return 1;
              NSFDbClose(open);
              if (cache().IdleCount(native) != 0) return 2;
              if (Subjects("idle.nsf") != "idle" || Subjects("parent.nsf") != "shared") return 3;
              return cache().IdleCount(native) == 1 ? 0 : 4;
            }));
  EXPECT_EQ(1u, cache().IdleCount(Native("idle.nsf"))) << "the parent's own are untouched";
  EXPECT_EQ("shared", SubjectsOf(open));
  NSFDbClose(open);
}

// Threads opening, reading, writing and closing the same database and
// databases of their own, all at once: every write lands once, every read
// sees a whole database.
TEST_F(ConnectionCacheTest, ThreadsOpenAndCloseAtOnce) {
  const int kThreads = 8, kRounds = 60;
  ASSERT_EQ(NOERROR, NSFDbCreate("shared.nsf", DBCLASS_NOTEFILE, FALSE));
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(NOERROR, NSFDbCreate(("own" + std::to_string(t) + ".nsf").c_str(), DBCLASS_NOTEFILE, FALSE));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string own = "own" + std::to_string(t) + ".nsf";
      for (int round = 0; round < kRounds; ++round) {
        const char* path = round % 2 ? own.c_str() : "shared.nsf";
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen(path, &db) != NOERROR) {
          ++failures;
          continue;
        }
        if (round % 5 == 0) {
          if (WriteDoc(db, "x") != NOERROR) ++failures;
        } else {
          SubjectsOf(db);
        }
        NSFDbClose(db);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  auto countOf = [](const std::string& subjects) {
    return subjects.empty() ? 0 : static_cast<int>(std::count(subjects.begin(), subjects.end(), ',')) + 1;
  };
  // Rounds 0, 10, 20, ... write to the shared database; 5, 15, 25, ... to the own one.
  EXPECT_EQ(kThreads * ((kRounds + 9) / 10), countOf(Subjects("shared.nsf")));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ((kRounds + 4) / 10, countOf(Subjects(("own" + std::to_string(t) + ".nsf").c_str())));
  }
  EXPECT_LE(cache().IdleCount(), ConnectionCache::Capacity());
  EXPECT_EQ("ok", IntegrityOf(Native("shared.nsf")));
}

}  // namespace
