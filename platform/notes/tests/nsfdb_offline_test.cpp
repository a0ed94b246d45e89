// Tests of databases taken offline and brought online again, across
// handles of one process and across processes, and of the stored replica
// information.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "notes/idtable.h"
#include "notes/mailcalls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "db_holding_process.h"
#include "nsf_test_fixture.h"
#include "os_test_support.h"

namespace {

using OfflineTest = DataDirTest;
using notes_test::HoldingProcess;

std::string SubjectOfOnlyDocument(const char* path) {
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(path, &db) != NOERROR) return "<no open>";
  std::string subject;
  TIMEDATE zero = {{0, 0}}, until;
  DHANDLE table = NULLHANDLE;
  if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, zero, &until, &table) == NOERROR) {
    DWORD id = 0;
    if (IDScan(table, TRUE, &id)) {
      NOTEHANDLE note = NULLHANDLE;
      if (NSFNoteOpen(db, id, 0, &note) == NOERROR) {
        char text[64] = {0};
        NSFItemGetText(note, "Subject", text, sizeof text);
        subject = text;
        NSFNoteClose(note);
      }
    }
    IDDestroyTable(table);
  }
  NSFDbClose(db);
  return subject;
}

// Open handles keep a database from going offline, whoever holds them;
// once they are closed it goes offline, and then every open, of this
// process or another, is refused until it is brought online.
TEST_F(OfflineTest, OpenHandlesKeepADatabaseOnlineAndAnOfflineOneCannotBeOpened) {
  DBHANDLE db = CreateOpen("zrn/conf.nsf");
  ASSERT_NE(NULLHANDLE, db);
  DBHANDLE second = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbReopen(db, &second));
  NSFDbClose(db);
  // The reopened handle alone still holds it.
  EXPECT_EQ(ERR_DATABASE_IN_USE, NSFTakeDatabaseOffline("zrn/conf.nsf", 10000, 1));
  NSFDbClose(second);

  {
    HoldingProcess other("zrn/conf.nsf", HoldingProcess::Hold::kOpen);
    ASSERT_EQ(NOERROR, other.status());
    EXPECT_EQ(ERR_DATABASE_IN_USE, NSFTakeDatabaseOffline("zrn/conf.nsf", 10000, 1));
    ASSERT_TRUE(other.Release());
  }

  ASSERT_EQ(NOERROR, NSFTakeDatabaseOffline("zrn/conf.nsf", 10000, 1));
  EXPECT_EQ(NOERROR, NSFTakeDatabaseOffline("zrn/conf.nsf", 10000, 1)) << "offline again is no error";
  DBHANDLE refused = NULLHANDLE;
  EXPECT_EQ(ERR_SA_DATABASE_OFFLINE, NSFDbOpen("zrn/conf.nsf", &refused));
  EXPECT_EQ(NULLHANDLE, refused);
  {
    HoldingProcess other("zrn/conf.nsf", HoldingProcess::Hold::kOpen);
    EXPECT_EQ(ERR_SA_DATABASE_OFFLINE, other.status());
    EXPECT_TRUE(other.Release());
  }
  ASSERT_EQ(NOERROR, NSFBringDatabaseOnline("zrn/conf.nsf", 0));
  ASSERT_EQ(NOERROR, NSFDbOpen("zrn/conf.nsf", &db));
  NSFDbClose(db);
  EXPECT_EQ(NOERROR, NSFBringDatabaseOnline("zrn/conf.nsf", 0)) << "online again is no error";
}

// A database offline in another process cannot be opened nor taken
// offline here; it comes back online when that process brings it online,
// and also when that process is killed before it could.
TEST_F(OfflineTest, AnotherProcessHoldsItOfflineUntilItBringsItOnlineOrDies) {
  DBHANDLE db = CreateOpen("held.nsf");
  NSFDbClose(db);
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "brought online");
    HoldingProcess other("held.nsf", HoldingProcess::Hold::kOffline);
    ASSERT_EQ(NOERROR, other.status());
    EXPECT_EQ(ERR_SA_DATABASE_OFFLINE, NSFDbOpen("held.nsf", &db));
    EXPECT_EQ(ERR_DATABASE_IN_USE, NSFTakeDatabaseOffline("held.nsf", 10000, 1));
    EXPECT_EQ(NOERROR, NSFBringDatabaseOnline("held.nsf", 0)) << "not this process's to bring online";
    EXPECT_EQ(ERR_SA_DATABASE_OFFLINE, NSFDbOpen("held.nsf", &db));
    if (killed) {
      other.Kill();
    } else {
      ASSERT_TRUE(other.Release());
    }
    ASSERT_EQ(NOERROR, NSFDbOpen("held.nsf", &db));
    NSFDbClose(db);
  }
}

// While offline, the file may be replaced by another database; brought
// online, the path opens the new one, with nothing of the old one's log.
TEST_F(OfflineTest, TheFileReplacedWhileOfflineIsTheDatabaseOnceOnline) {
  DBHANDLE db = CreateOpen("target.nsf");
  StoreDoc(db, "Memo", "Subject", "old");
  NSFDbClose(db);
  db = CreateOpen("source.nsf");
  StoreDoc(db, "Memo", "Subject", "new");
  NSFDbClose(db);
  ASSERT_EQ("old", SubjectOfOnlyDocument("target.nsf"));

  ASSERT_EQ(NOERROR, NSFTakeDatabaseOffline("target.nsf", 10000, 1));
  std::string target = dir_ + "/target.nsf";
  struct stat log;
  EXPECT_TRUE(stat((target + "-wal").c_str(), &log) != 0 || log.st_size == 0) << "log folded into the file";
  // source.nsf is closed: its file alone holds it (no process keeps it open
  // while it is copied, as a hotfix's file is copied).
  os_test::WriteFile(target, os_test::ReadFile(dir_ + "/source.nsf"));
  ASSERT_EQ(NOERROR, NSFBringDatabaseOnline("target.nsf", 0));
  EXPECT_EQ("new", SubjectOfOnlyDocument("target.nsf"));
}

TEST_F(OfflineTest, BadPathsAreRefused) {
  const struct {
    const char* path;
    STATUS offline;
  } cases[] = {
      {"missing.nsf", ERR_SA_FILE_NOT_FOUND},
      {"", ERR_SA_BAD_ARGUMENT},
      {nullptr, ERR_SA_BAD_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "null");
    EXPECT_EQ(c.offline, NSFTakeDatabaseOffline(c.path, 10000, 1));
  }
  ASSERT_EQ(0, mkdir((dir_ + "/folder").c_str(), 0755));
  EXPECT_NE(NOERROR, NSFTakeDatabaseOffline("folder", 10000, 1));
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, NSFBringDatabaseOnline(nullptr, 0));
}

// Replica information is kept in the database file: before any set the
// replica id is the database id; a set is read back after reopening, by a
// reopened handle and by another process.
TEST_F(OfflineTest, ReplicaInformationIsStoredInTheDatabase) {
  DBHANDLE db = CreateOpen("replica.nsf");
  TIMEDATE dbId;
  ASSERT_EQ(NOERROR, NSFDbIDGet(db, &dbId));
  DBREPLICAINFO info;
  ASSERT_EQ(NOERROR, NSFDbReplicaInfoGet(db, &info));
  EXPECT_EQ(0, std::memcmp(&dbId, &info.ID, sizeof dbId));
  EXPECT_EQ(0, info.Flags);
  EXPECT_EQ(0, info.CutoffInterval);

  info.Flags |= REPLFLG_HIDDEN_DESIGN;
  info.CutoffInterval = 90;
  info.ID.Innards[0] ^= 0x5a5a5a5a;
  ASSERT_EQ(NOERROR, NSFDbReplicaInfoSet(db, &info));
  NSFDbClose(db);

  ASSERT_EQ(NOERROR, NSFDbOpen("replica.nsf", &db));
  DBHANDLE reopened = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbReopen(db, &reopened));
  for (DBHANDLE handle : {db, reopened}) {
    DBREPLICAINFO read;
    ASSERT_EQ(NOERROR, NSFDbReplicaInfoGet(handle, &read));
    EXPECT_EQ(0, std::memcmp(&info, &read, sizeof info));
  }
  NSFDbClose(reopened);
  NSFDbClose(db);
  EXPECT_EQ(0, os_test::RunInChild([&info] {
              DBHANDLE child = NULLHANDLE;
              if (NSFDbOpen("replica.nsf", &child) != NOERROR) return 1;
              DBREPLICAINFO read;
              STATUS status = NSFDbReplicaInfoGet(child, &read);
              NSFDbClose(child);
              return status == NOERROR && std::memcmp(&info, &read, sizeof info) == 0 ? 0 : 2;
            }));

  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, NSFDbReplicaInfoSet(db, nullptr));
  EXPECT_NE(NOERROR, NSFDbReplicaInfoSet(db, &info)) << "closed handle";
}

}  // namespace
