// The note store's VFS writes a commit's log frames in one call:
// every commit made through it is seen at once by a connection of SQLite's
// default VFS (same process or another), across log restarts after a
// checkpoint, rollbacks and large transactions; and a process killed after
// its commits leaves a whole database holding every one of them, the same
// rows the default VFS stores for the same work.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "sqlite_frame_vfs.h"

namespace {

class FrameVfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/frame-vfs-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    ASSERT_NE(nullptr, notes_sa::FrameVfs::Name());
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // A new, empty log of the database `name` opened through the frame VFS
  // into `room` (which holds the file while it is open).
  sqlite3_file* OpenFreshLog(sqlite3_vfs* vfs, const char* name, std::string* room) const {
    // A log is named after its database, which the default VFS looks at.
    fclose(fopen(Path(name).c_str(), "ab"));
    const std::string path = Path(name) + "-wal";
    unlink(path.c_str());
    room->assign(static_cast<size_t>(vfs->szOsFile), '\0');
    sqlite3_file* file = reinterpret_cast<sqlite3_file*>(&(*room)[0]);
    int outFlags = 0;
    EXPECT_EQ(SQLITE_OK, vfs->xOpen(vfs, path.c_str(), file,
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL, &outFlags));
    return file;
  }

  static sqlite3* OpenWith(const std::string& path, const char* vfs) {
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs));
    sqlite3_busy_timeout(db, 5000);
    return db;
  }
  static void Exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : sql);
  }
  static std::string Text(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string text;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql, -1, &statement, nullptr));
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* value = sqlite3_column_text(statement, 0);
      text = value ? reinterpret_cast<const char*>(value) : "";
    }
    sqlite3_finalize(statement);
    return text;
  }
  // What a reader sees of the table: its row count and a digest of its rows.
  static std::string Digest(sqlite3* db) {
    return Text(db, "SELECT count(*) || ':' || IFNULL(sum(id * length(body)), 0) || ':' ||"
                    " IFNULL(sum(unicode(substr(body, length(body), 1))), 0) FROM t");
  }

  std::string dir_;
};

// Each step is committed (or rolled back) through the frame VFS, then read
// by a default-VFS connection that stays open across all steps.
TEST_F(FrameVfsTest, EveryCommitIsSeenByTheDefaultVfs) {
  struct Step {
    const char* label;
    const char* sql;
  };
  const Step steps[] = {
      {"small row", "INSERT INTO t(body) VALUES('one')"},
      {"rows with overflow pages", "INSERT INTO t(body) SELECT printf('%.*c', 9000 + value, 'x') FROM"
                                   " (SELECT 1 AS value UNION SELECT 2 UNION SELECT 3)"},
      {"an update in place", "UPDATE t SET body = printf('%.*c', length(body), 'y') WHERE id = 2"},
      {"an update to another size", "UPDATE t SET body = printf('%.*c', 20000, 'z') WHERE id = 3"},
      {"a large transaction", "INSERT INTO t(body) SELECT printf('%.*c', 3000, 'w') FROM"
                              " (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                              " SELECT i FROM n)"},
      {"a rolled back transaction", "BEGIN; DELETE FROM t; ROLLBACK"},
      {"after a truncating checkpoint", "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t(body) VALUES('after')"},
      {"a restarted log", "PRAGMA wal_checkpoint(RESTART); UPDATE t SET body = 'restart' WHERE id = 1"},
      {"a delete", "DELETE FROM t WHERE id % 3 = 0"},
  };
  const std::string path = Path("steps.db");
  sqlite3* writer = OpenWith(path, notes_sa::FrameVfs::Name());
  Exec(writer, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA secure_delete=ON;"
               "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
  sqlite3* reader = OpenWith(path, nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    Exec(writer, step.sql);
    EXPECT_EQ(Digest(writer), Digest(reader));
  }
  EXPECT_EQ("ok", Text(reader, "PRAGMA integrity_check"));
  sqlite3_close(reader);
  sqlite3_close(writer);
}

// The log index header a connection finds while it holds the write lock is
// the one its own last commit left exactly while nobody committed since:
// reads and a rolled back write leave it, a commit through either VFS (one
// after a truncating checkpoint too) changes it. A database not in
// write-ahead-log mode shows none.
TEST_F(FrameVfsTest, TheLogHeaderChangesWithEveryCommitOfAnyConnection) {
  using notes_sa::FrameVfs;
  using notes_sa::LogHeader;
  struct Step {
    const char* label;
    bool throughFrames;  // by the second frame-VFS connection, else by the default VFS's
    const char* sql;     // null: nothing in between
    bool changed;
  };
  const Step steps[] = {
      {"nothing in between", true, nullptr, false},
      {"a read", true, "SELECT count(*) FROM t", false},
      {"a rolled back write", false, "BEGIN IMMEDIATE; INSERT INTO t(body) VALUES('no'); ROLLBACK", false},
      {"a commit through the frame VFS", true, "INSERT INTO t(body) VALUES('frames')", true},
      {"a commit through the default VFS", false, "INSERT INTO t(body) VALUES('default')", true},
      {"a truncating checkpoint and a commit", false,
       "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t(body) VALUES('after')", true},
  };
  const std::string path = Path("header.db");
  sqlite3* writer = OpenWith(path, FrameVfs::Name());
  Exec(writer, "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
  sqlite3* frames = OpenWith(path, FrameVfs::Name());
  sqlite3* plain = OpenWith(path, nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    Exec(writer, "INSERT INTO t(body) VALUES('mine')");
    LogHeader committed, now;
    ASSERT_EQ(SQLITE_OK, sqlite3_file_control(writer, "main", FrameVfs::kLogHeaderAtWriteEnd, &committed));
    if (step.sql) Exec(step.throughFrames ? frames : plain, step.sql);
    Exec(writer, "BEGIN IMMEDIATE");
    ASSERT_EQ(SQLITE_OK, sqlite3_file_control(writer, "main", FrameVfs::kLogHeaderNow, &now));
    EXPECT_EQ(step.changed, !(now == committed));
    Exec(writer, "ROLLBACK");
  }
  sqlite3_close(plain);
  sqlite3_close(frames);
  sqlite3_close(writer);

  sqlite3* journal = OpenWith(Path("journal.db"), FrameVfs::Name());
  Exec(journal, "CREATE TABLE t(id INTEGER PRIMARY KEY); INSERT INTO t VALUES(1)");
  LogHeader none;
  EXPECT_EQ(SQLITE_NOTFOUND, sqlite3_file_control(journal, "main", FrameVfs::kLogHeaderNow, &none));
  EXPECT_EQ(SQLITE_NOTFOUND, sqlite3_file_control(journal, "main", FrameVfs::kLogHeaderAtWriteEnd, &none));
  sqlite3_close(journal);
}

// Both VFSs given the same work leave databases of the same content; a
// child killed after a commit leaves every commit it made, readable whole.
TEST_F(FrameVfsTest, AKilledWriterLeavesEveryCommitWhole) {
  const std::string path = Path("killed.db");
  {
    sqlite3* made = OpenWith(path, nullptr);
    Exec(made, "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
    sqlite3_close(made);
  }
  int done[2];
  ASSERT_EQ(0, pipe(done));
  constexpr int kCommits = 60;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(done[0]);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, notes_sa::FrameVfs::Name()) != SQLITE_OK) _exit(2);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
    for (int i = 0; i < kCommits; ++i) {
      std::string sql = "INSERT INTO t(body) VALUES(printf('%.*c', " + std::to_string(500 + i * 211) + ", 'k'))";
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
    }
    if (write(done[1], "x", 1) != 1) _exit(4);
    pause();  // killed here, the connection never closed
    _exit(0);
  }
  close(done[1]);
  char byte = 0;
  ASSERT_EQ(1, read(done[0], &byte, 1));
  close(done[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));

  // The same commits through the default VFS, into another database.
  const std::string twin = Path("twin.db");
  sqlite3* plain = OpenWith(twin, nullptr);
  Exec(plain, "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
  for (int i = 0; i < kCommits; ++i) {
    Exec(plain, "INSERT INTO t(body) VALUES(printf('%.*c', " + std::to_string(500 + i * 211) + ", 'k'))");
  }
  sqlite3* left = OpenWith(path, nullptr);
  EXPECT_EQ("ok", Text(left, "PRAGMA integrity_check"));
  EXPECT_EQ(Digest(plain), Digest(left));
  EXPECT_EQ(std::to_string(kCommits), Text(left, "SELECT count(*) FROM t"));
  sqlite3_close(left);
  sqlite3_close(plain);
}

// At the file level: a 24-byte write to a log is held, and whatever call
// comes next on the file, the held bytes are in the file, where they were
// written, before that call acts (a read reads them, a size counts them).
TEST_F(FrameVfsTest, AHeldHeaderIsWrittenBeforeTheNextCallActs) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(notes_sa::FrameVfs::Name());
  ASSERT_NE(nullptr, vfs);
  const std::string header(24, 'h');
  const std::string other(100, 'o');
  struct Next {
    const char* label;
    // The call after the held header; false when it failed.
    bool (*call)(sqlite3_file* file, const std::string& header, const std::string& other);
    size_t otherAt;  // where `other` must be afterwards (npos: nowhere)
  };
  const Next nexts[] = {
      {"a read of it",
       [](sqlite3_file* f, const std::string& h, const std::string&) {
         std::string back(h.size(), '\0');
         return f->pMethods->xRead(f, &back[0], static_cast<int>(back.size()), 4096) == SQLITE_OK && back == h;
       },
       std::string::npos},
      {"its size",
       [](sqlite3_file* f, const std::string& h, const std::string&) {
         sqlite3_int64 size = 0;
         return f->pMethods->xFileSize(f, &size) == SQLITE_OK && size == 4096 + static_cast<sqlite3_int64>(h.size());
       },
       std::string::npos},
      {"a sync",
       [](sqlite3_file* f, const std::string&, const std::string&) {
         return f->pMethods->xSync(f, SQLITE_SYNC_NORMAL) == SQLITE_OK;
       },
       std::string::npos},
      {"a write elsewhere",
       [](sqlite3_file* f, const std::string&, const std::string& o) {
         return f->pMethods->xWrite(f, o.data(), static_cast<int>(o.size()), 8192) == SQLITE_OK;
       },
       8192},
      {"another header",
       [](sqlite3_file* f, const std::string& h, const std::string&) {
         return f->pMethods->xWrite(f, h.data(), static_cast<int>(h.size()), 9000) == SQLITE_OK &&
                f->pMethods->xSync(f, SQLITE_SYNC_NORMAL) == SQLITE_OK;
       },
       std::string::npos},
      {"a lock", [](sqlite3_file* f, const std::string&, const std::string&) {
         return f->pMethods->xLock(f, SQLITE_LOCK_SHARED) == SQLITE_OK &&
                f->pMethods->xUnlock(f, SQLITE_LOCK_NONE) == SQLITE_OK;
       },
       std::string::npos},
      {"the close", nullptr, std::string::npos},
  };
  for (const Next& next : nexts) {
    SCOPED_TRACE(next.label);
    const std::string path = Path("held.db-wal");
    std::string room;
    sqlite3_file* file = OpenFreshLog(vfs, "held.db", &room);
    ASSERT_NE(nullptr, file->pMethods);
    ASSERT_EQ(SQLITE_OK, file->pMethods->xWrite(file, header.data(), static_cast<int>(header.size()), 4096));
    if (next.call) {
      EXPECT_TRUE(next.call(file, header, other));
    }
    // What the file holds, read past the VFS (the close comes after).
    FILE* raw = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, raw);
    std::string bytes;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, raw)) > 0) bytes.append(chunk, got);
    fclose(raw);
    if (next.call) {
      ASSERT_GE(bytes.size(), 4096 + header.size());
      EXPECT_EQ(header, bytes.substr(4096, header.size()));
      if (next.otherAt != std::string::npos) {
        EXPECT_EQ(other, bytes.substr(next.otherAt, other.size()));
      }
    }
    EXPECT_EQ(SQLITE_OK, file->pMethods->xClose(file));
    if (!next.call) {
      raw = fopen(path.c_str(), "rb");
      ASSERT_NE(nullptr, raw);
      bytes.clear();
      while ((got = fread(chunk, 1, sizeof chunk, raw)) > 0) bytes.append(chunk, got);
      fclose(raw);
      ASSERT_GE(bytes.size(), 4096 + header.size());
      EXPECT_EQ(header, bytes.substr(4096, header.size()));
    }
  }
}

// The write system calls this process has made so far (0 when unknown).
long long WritesSoFar() {
  FILE* io = fopen("/proc/self/io", "r");
  if (io == nullptr) return 0;
  char line[128];
  long long writes = 0;
  while (fgets(line, sizeof line, io) != nullptr) {
    if (sscanf(line, "syscw: %lld", &writes) == 1) break;
  }
  fclose(io);
  return writes;
}

// At the file level: frames written one after the other go to the file in
// one write, when the commit frame is whole or the run is 64 KB; frames
// without their commit stay held until the next other call on the file.
TEST_F(FrameVfsTest, AStoreOfFramesGoesDownInOneWritePerCommit) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(notes_sa::FrameVfs::Name());
  ASSERT_NE(nullptr, vfs);
  ASSERT_GT(WritesSoFar() + 1, 1) << "/proc/self/io has no write count";
  constexpr int kPage = 4096;
  constexpr int kFrame = 24 + kPage;
  struct Case {
    const char* label;
    int frames;
    bool lastCommits;
    long long writes;  // write calls made once every frame was handed over
    int framesInFile;  // frames the file holds then
  };
  const Case cases[] = {
      {"a commit of three frames", 3, true, 1, 3},
      {"frames without their commit", 2, false, 0, 0},
      {"a run past 64 KB", 20, false, 1, 16},
      {"a large commit", 20, true, 2, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Path("run.db-wal");
    std::string room;
    sqlite3_file* file = OpenFreshLog(vfs, "run.db", &room);
    ASSERT_NE(nullptr, file->pMethods);
    std::string expected;
    const long long before = WritesSoFar();
    for (int i = 0; i < c.frames; ++i) {
      std::string header(24, static_cast<char>('a' + i));
      header[4] = header[5] = header[6] = header[7] = '\0';
      if (c.lastCommits && i == c.frames - 1) header[7] = 9;  // the database size after the commit
      const std::string page(kPage, static_cast<char>('A' + i));
      const sqlite3_int64 at = 32 + static_cast<sqlite3_int64>(i) * kFrame;
      ASSERT_EQ(SQLITE_OK, file->pMethods->xWrite(file, header.data(), 24, at));
      ASSERT_EQ(SQLITE_OK, file->pMethods->xWrite(file, page.data(), kPage, at + 24));
      expected += header + page;
    }
    EXPECT_EQ(c.writes, WritesSoFar() - before);
    auto fileBytes = [&path]() {
      std::string bytes;
      FILE* raw = fopen(path.c_str(), "rb");
      if (raw == nullptr) return bytes;
      char chunk[4096];
      size_t got;
      while ((got = fread(chunk, 1, sizeof chunk, raw)) > 0) bytes.append(chunk, got);
      fclose(raw);
      return bytes;
    };
    std::string bytes = fileBytes();
    const size_t inFile = static_cast<size_t>(c.framesInFile) * kFrame;
    EXPECT_EQ(c.framesInFile == 0 ? 0 : 32 + inFile, bytes.size());
    if (bytes.size() >= 32 + inFile) {
      EXPECT_TRUE(bytes.compare(32, inFile, expected, 0, inFile) == 0);
    }
    // Any other call finds every frame in the file.
    sqlite3_int64 size = 0;
    EXPECT_EQ(SQLITE_OK, file->pMethods->xFileSize(file, &size));
    EXPECT_EQ(static_cast<sqlite3_int64>(32 + expected.size()), size);
    bytes = fileBytes();
    EXPECT_TRUE(bytes.size() == 32 + expected.size() && bytes.compare(32, expected.size(), expected) == 0);
    EXPECT_EQ(SQLITE_OK, file->pMethods->xClose(file));
  }
}

// A commit whose frames cannot all be written (the file size limit stands
// in for a full disk) fails, and every connection still sees the state
// before it: no commit is reported that the log does not hold.
TEST_F(FrameVfsTest, ACommitThatCannotBeWrittenFailsAndLeavesTheStateBefore) {
  const std::string path = Path("limit.db");
  sqlite3* writer = OpenWith(path, notes_sa::FrameVfs::Name());
  Exec(writer, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA secure_delete=ON;"
               "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
               "INSERT INTO t(body) VALUES(printf('%.*c', 5000, 'a'))");
  const std::string before = Digest(writer);
  struct stat log;
  ASSERT_EQ(0, stat((path + "-wal").c_str(), &log));
  struct Case {
    const char* label;
    int rows;  // of 3 KB each, in one commit
  };
  const Case cases[] = {{"a commit of a few frames", 3}, {"a commit past one run of frames", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(log.st_size + 6000), static_cast<rlim_t>(log.st_size + 6000)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
      std::string sql = "INSERT INTO t(body) SELECT printf('%.*c', 3000, 'b') FROM (WITH RECURSIVE n(i) AS"
                        " (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(c.rows) +
                        ") SELECT i FROM n)";
      int rc = sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr);
      _exit(rc == SQLITE_OK ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "3: the commit was reported done";
    sqlite3* reader = OpenWith(path, nullptr);
    EXPECT_EQ(before, Digest(reader));
    EXPECT_EQ("ok", Text(reader, "PRAGMA integrity_check"));
    sqlite3_close(reader);
  }
  EXPECT_EQ(before, Digest(writer));
  sqlite3_close(writer);
}

}  // namespace
