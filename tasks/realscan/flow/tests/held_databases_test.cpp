// The database handles the database-event threads keep between records: a
// kept handle reads the file its path names now, and no kept handle keeps a
// database from going offline once it may no longer serve, has gone unused
// for a while, or the keeper closed what it keeps.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KvHeldDatabases.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "nsf_test_fixture.h"
#include "open_files_limit.h"

namespace {

using std::chrono::milliseconds;

constexpr char kMailFile[] = "mail/user.nsf";

using notes_test::OpenFilesLimit;

std::string MailFile(int index) { return "mail/user" + std::to_string(index) + ".nsf"; }

class HeldDatabasesTest : public DataDirTest {
 protected:
  HeldDatabasesTest() : DataDirTest("helddbs") {}

  // A fresh database at path holding one document with that subject; its id.
  NOTEID NewDatabase(const char* path, const char* subject) {
    DBHANDLE db = CreateOpen(path);
    NOTEID id = StoreDoc(db, "Memo", "Subject", subject);
    NSFDbClose(db);
    return id;
  }
  // The subject of a document read through a handle; "" when it cannot be
  // opened.
  static std::string Subject(DBHANDLE db, NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return "";
    char text[64] = {0};
    NSFItemGetText(note, "Subject", text, sizeof text);
    NSFNoteClose(note);
    return text;
  }
  // Whether the database can be taken offline now (it is brought back).
  static bool CanGoOffline(const char* path) {
    STATUS status = NSFTakeDatabaseOffline(path, 0, 0);
    if (status != NOERROR) return false;
    NSFBringDatabaseOnline(path, 0);
    return true;
  }
};

// Between two events of one database the file at its path stays, gets a new
// document, or is deleted and made again: the second record reads what the
// path holds now.
TEST_F(HeldDatabasesTest, AKeptHandleReadsTheFileItsPathNamesNow) {
  struct Case {
    const char* change;
    bool sameHandle;
  } cases[] = {{"a document added", true}, {"deleted and created again", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    NSFDbDelete(kMailFile);
    NewDatabase(kMailFile, "old");
    KvHeldDatabases keeper;
    KvHeldDatabases::Lent first;
    ASSERT_EQ(NOERROR, keeper.Take(kMailFile, &first));
    DBHANDLE firstHandle = first.db;
    keeper.GiveBack(std::move(first));
    EXPECT_EQ(1u, keeper.KeptCount());

    NOTEID added = 0;
    if (c.sameHandle) {
      DBHANDLE db = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFDbOpen(kMailFile, &db));
      added = StoreDoc(db, "Memo", "Subject", "new");
      NSFDbClose(db);
    } else {
      ASSERT_EQ(NOERROR, NSFDbDelete(kMailFile));
      NewDatabase(kMailFile, "unused");
      DBHANDLE db = NULLHANDLE;
      ASSERT_EQ(NOERROR, NSFDbOpen(kMailFile, &db));
      added = StoreDoc(db, "Memo", "Subject", "new");
      NSFDbClose(db);
    }

    KvHeldDatabases::Lent second;
    ASSERT_EQ(NOERROR, keeper.Take(kMailFile, &second));
    if (c.sameHandle) {
      EXPECT_EQ(firstHandle, second.db);
    }
    EXPECT_EQ("new", Subject(second.db, added));
    keeper.GiveBack(std::move(second));
  }
}

// Kept for the next record, a handle holds the database's use lock; once
// past its hold limit, unused for the idle limit when an idle thread looks,
// closed by the keeper, or opened without a keeper it holds nothing.
TEST_F(HeldDatabasesTest, OnlyAHandleThatMayServeAgainKeepsItsDatabaseOnline) {
  NewDatabase(kMailFile, "old");
  enum Then { kNothing, kIdleLook, kCloseAll };
  const milliseconds kLong = KvHeldDatabases::kHoldLimit;
  struct Case {
    const char* name;
    milliseconds holdLimit;
    milliseconds idleLimit;
    bool keeper;
    Then then;
    bool online;  // the database cannot go offline
  } cases[] = {
      {"kept", kLong, kLong, true, kNothing, true},
      {"kept, then an idle look within both limits", kLong, kLong, true, kIdleLook, true},
      {"kept, then closed by the keeper", kLong, kLong, true, kCloseAll, false},
      {"unused for its idle limit at an idle look", kLong, milliseconds(0), true, kIdleLook, false},
      {"past its hold limit", milliseconds(0), kLong, true, kNothing, false},
      {"without a keeper", kLong, kLong, false, kNothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvHeldDatabases keeper(c.holdLimit, c.idleLimit);
    {
      KvRecordDatabase record(c.keeper ? &keeper : nullptr);
      ASSERT_EQ(NOERROR, record.Open(kMailFile));
      EXPECT_FALSE(CanGoOffline(kMailFile)) << "a record's database is in use while it is scanned";
    }
    if (c.then == kIdleLook) keeper.CloseExpired();
    if (c.then == kCloseAll) keeper.CloseAll();
    EXPECT_EQ(c.online, !CanGoOffline(kMailFile));
    EXPECT_EQ(c.online ? 1u : 0u, keeper.KeptCount());
  }
}

TEST_F(HeldDatabasesTest, RecordsAtOnceGetAHandleEachAndTheKeeperHoldsItsCapacityAtMost) {
  NOTEID id = NewDatabase(kMailFile, "old");
  NewDatabase("mail/second.nsf", "second");
  NewDatabase("mail/third.nsf", "third");
  KvHeldDatabases keeper(KvHeldDatabases::kHoldLimit, KvHeldDatabases::kHoldLimit, 2);
  KvHeldDatabases::Lent one, two;
  ASSERT_EQ(NOERROR, keeper.Take(kMailFile, &one));
  ASSERT_EQ(NOERROR, keeper.Take(kMailFile, &two));
  EXPECT_NE(one.db, two.db);
  EXPECT_EQ("old", Subject(one.db, id));
  EXPECT_EQ("old", Subject(two.db, id));
  keeper.GiveBack(std::move(one));
  keeper.GiveBack(std::move(two));
  EXPECT_EQ(2u, keeper.KeptCount());

  for (const char* path : {"mail/second.nsf", "mail/third.nsf"}) {
    KvHeldDatabases::Lent lent;
    ASSERT_EQ(NOERROR, keeper.Take(path, &lent));
    keeper.GiveBack(std::move(lent));
  }
  EXPECT_EQ(2u, keeper.KeptCount());
  EXPECT_TRUE(CanGoOffline(kMailFile)) << "the handles given back first were closed";
  EXPECT_FALSE(CanGoOffline("mail/third.nsf"));

  // A folder or a missing database is never kept.
  KvHeldDatabases::Lent folder;
  ASSERT_EQ(NOERROR, keeper.Take("mail", &folder));
  keeper.GiveBack(std::move(folder));
  KvHeldDatabases::Lent missing;
  EXPECT_NE(NOERROR, keeper.Take("mail/none.nsf", &missing));
  EXPECT_EQ(NULLHANDLE, missing.db);
  EXPECT_EQ(2u, keeper.KeptCount());
}

// Kept handles are closed once unused for the idle limit or past the hold
// limit, whichever comes first; until then the same path gets the same one.
TEST_F(HeldDatabasesTest, KeptHandlesCloseWhenIdleOrHeldTooLong) {
  NewDatabase(kMailFile, "first");
  NewDatabase("other.nsf", "other");
  struct Case {
    int holdMs, idleMs;
    size_t keptAfterIdleLook;
  } cases[] = {{60000, 60000, 2}, {60000, 0, 0}, {0, 60000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("hold " + std::to_string(c.holdMs) + " ms, idle " + std::to_string(c.idleMs) + " ms");
    KvHeldDatabases kept{milliseconds(c.holdMs), milliseconds(c.idleMs)};
    KvHeldDatabases::Lent docs, other, docsAgain;
    ASSERT_EQ(kept.Take(kMailFile, &docs), NOERROR);
    const DBHANDLE firstHandle = docs.db;
    kept.GiveBack(std::move(docs));
    ASSERT_EQ(kept.Take("other.nsf", &other), NOERROR);
    EXPECT_NE(other.db, firstHandle);
    kept.GiveBack(std::move(other));
    ASSERT_EQ(kept.Take(kMailFile, &docsAgain), NOERROR);
    if (c.holdMs > 0 && c.idleMs > 0) {
      EXPECT_EQ(docsAgain.db, firstHandle);
    }
    kept.GiveBack(std::move(docsAgain));
    kept.CloseExpired();
    EXPECT_EQ(kept.KeptCount(), c.keptAfterIdleLook);
  }
}

// The router stores a mail file's copies of several mails at once, and the
// database-event threads share that file's burst of events: five handles of
// each of a hundred files at once, file after file. The next round over the
// files is served by the kept handles alone.
TEST_F(HeldDatabasesTest, FiveRecordsAtOnceOnEachOfAHundredFilesAreServedByKeptHandlesNextRound) {
  OpenFilesLimit limit(8192);
  ASSERT_TRUE(limit.set()) << "the test needs a limit of 8192 open files";
  const int files = 100, atOnce = 5;
  std::vector<NOTEID> ids;
  for (int i = 0; i < files; ++i) ids.push_back(NewDatabase(MailFile(i).c_str(), "copy"));
  // Limits long enough for the whole test: only the capacity is looked at.
  KvHeldDatabases keeper(std::chrono::seconds(600), std::chrono::seconds(600));
  std::set<DBHANDLE> firstRound;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < files; ++i) {
      KvHeldDatabases::Lent lent[atOnce];
      for (KvHeldDatabases::Lent& one : lent) {
        ASSERT_EQ(NOERROR, keeper.Take(MailFile(i).c_str(), &one));
        EXPECT_EQ("copy", Subject(one.db, ids[i]));
        if (round == 0) firstRound.insert(one.db);
        if (round == 1) {
          EXPECT_EQ(1u, firstRound.count(one.db)) << MailFile(i) << ": opened afresh";
        }
      }
      for (KvHeldDatabases::Lent& one : lent) keeper.GiveBack(std::move(one));
    }
    EXPECT_EQ(static_cast<size_t>(files * atOnce), keeper.KeptCount());
  }
  keeper.CloseAll();
  EXPECT_EQ(0u, keeper.KeptCount());
  EXPECT_TRUE(CanGoOffline(MailFile(0).c_str())) << "nothing held once the keeper closed what it kept";
}

// Records of many files from several threads at once, each file's records in
// a burst: every record reads its note through a handle of its own at the
// time, the keeper never holds more than its capacity, and once it closes
// what it keeps no file is held.
TEST_F(HeldDatabasesTest, RecordsOfManyFilesFromSeveralThreadsGetAHandleEachAndLeaveNothingHeld) {
  const int files = 40, perFile = 6, threads = 5;
  const size_t capacity = 64;
  std::vector<NOTEID> ids;
  for (int i = 0; i < files; ++i) ids.push_back(NewDatabase(MailFile(i).c_str(), ("copy " + std::to_string(i)).c_str()));
  KvHeldDatabases keeper(KvHeldDatabases::kHoldLimit, KvHeldDatabases::kIdleLimit, capacity);
  std::vector<std::atomic<int>> read(files * perFile);
  std::mutex lentMutex;
  std::set<DBHANDLE> lent;  // the handles records hold now
  std::atomic<int> next{0}, failures{0}, shared{0}, overCapacity{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int record = next++; record < files * perFile; record = next++) {
        const int file = record / perFile;  // a file's records come in a burst
        KvRecordDatabase db(&keeper);
        if (db.Open(MailFile(file).c_str()) != NOERROR) {
          ++failures;
          continue;
        }
        {
          std::lock_guard<std::mutex> guard(lentMutex);
          if (!lent.insert(db.get()).second) ++shared;
        }
        if (Subject(db.get(), ids[file]) == "copy " + std::to_string(file)) ++read[record];
        {
          std::lock_guard<std::mutex> guard(lentMutex);
          lent.erase(db.get());
        }
        if (keeper.KeptCount() > capacity) ++overCapacity;
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, shared.load()) << "a handle lent to two records at once";
  EXPECT_EQ(0, overCapacity.load());
  for (int record = 0; record < files * perFile; ++record) EXPECT_EQ(1, read[record].load()) << "record " << record;
  EXPECT_LE(keeper.KeptCount(), capacity);
  keeper.CloseAll();
  for (int i = 0; i < files; ++i) EXPECT_TRUE(CanGoOffline(MailFile(i).c_str())) << MailFile(i);
}

// With a low limit on open files the keeper keeps only as many handles as a
// quarter of it allows descriptors for; every record still gets its handle.
TEST_F(HeldDatabasesTest, KeptHandlesStayWithinTheLimitOnOpenFiles) {
  const int files = 40;
  for (int i = 0; i < files; ++i) NewDatabase(MailFile(i).c_str(), "copy");
  OpenFilesLimit limit(240);
  ASSERT_TRUE(limit.set());
  KvHeldDatabases keeper;
  const size_t bound = 240 / 4 / KvHeldDatabases::kDescriptorsPerHandle;
  EXPECT_EQ(bound, keeper.Capacity());
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < files; ++i) {
      KvHeldDatabases::Lent lent;
      ASSERT_EQ(NOERROR, keeper.Take(MailFile(i).c_str(), &lent)) << MailFile(i);
      keeper.GiveBack(std::move(lent));
      EXPECT_LE(keeper.KeptCount(), bound);
    }
  }
  EXPECT_EQ(bound, keeper.KeptCount());
  EXPECT_TRUE(CanGoOffline(MailFile(0).c_str())) << "given back first, closed first";
  EXPECT_FALSE(CanGoOffline(MailFile(files - 1).c_str()));
}

}  // namespace
