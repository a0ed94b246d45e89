// The scan of databases by a run's worker threads, in process with the real
// virus scanner: what is cleaned, quarantined and logged; what the history
// then says; which notes a later run takes (changed ones, the ones a stopped
// run left, never the trash); a database over its quota; a note another
// scan has in hand; and a run resumed after its process was killed, which
// makes no detection log or quarantine copy twice.
#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KvActionEffects.h"
#include "KvDbEffectLedger.h"
#include "KvDbScanWorker.h"
#include "dbscan_fixture.h"
#include "notes/nif.h"

namespace {

using dbscan_test::DbScanTest;
using dbscan_test::Payload;

class DbScanScanTest : public DbScanTest {
 protected:
  void SetUp() override {
    DbScanTest::SetUp();
    if (HasFatalFailure()) return;
    StartEngine();
  }
  // The manual-scan settings ("action" with its "dbscan" rule).
  KvRegKey* Action(const std::vector<KeyValue>& ruleValues = {}) {
    KvRegKey* action = Key("action", {});
    AddVirusFilter(AddValues(action, ruleValues, "dbscan"));
    return action;
  }
  int Run(const std::string& list, KvRegKey* action) {
    KvDbScanner scanner;
    Start(scanner, "-manual", list);
    return scanner.ManualDBScan(nullptr, action);
  }
  std::set<NOTEID> Set(const std::multiset<NOTEID>& notes) { return std::set<NOTEID>(notes.begin(), notes.end()); }
  size_t QuarantineCopies() { return Documents(kQuarantineDb).size(); }
  // Makes a history listing left notes, as a stopped run writes it.
  void WriteHistory(const char* db, const std::vector<uint32_t>& left, const std::string& runId) {
    DHANDLE table = NULLHANDLE;
    IDCreateTable(sizeof(NOTEID), &table);
    for (uint32_t id : left) IDInsert(table, id, nullptr);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    KvDbScanHistory::Setlastscantime(&now, db, 1, "", "", table, &now, runId);
    IDDestroyTable(table);
    KvDbScanHistory::ResetCacheForTests();
  }
};

TEST_F(DbScanScanTest, AManualScanActsOnEachInfectionOnceAndRecordsTheRun) {
  std::vector<NOTEID> ids = MakeDatabase("dbscan/one.nsf", 20, [](int i) {
    return i == 3 || i == 11 || i == 17 ? Payload::kCleanable
           : i == 7                     ? Payload::kEicar
           : i == 13                    ? Payload::kEncrypted
                                        : Payload::kClean;
  });
  ASSERT_EQ(0, Run("dbscan/one.nsf", Action()));
  EXPECT_EQ(std::set<NOTEID>(ids.begin(), ids.end()), Set(ScannedNotes("dbscan/one.nsf")));
  for (int i : {3, 11, 17, 7}) {
    EXPECT_FALSE(StillInfected("dbscan/one.nsf", ids[i])) << i;
    EXPECT_TRUE(HasDocument("dbscan/one.nsf", ids[i])) << "cleaned in place " << i;
  }
  EXPECT_FALSE(HasDocument("dbscan/one.nsf", ids[13])) << "the encrypted one is moved to quarantine";
  EXPECT_EQ(1u, QuarantineCopies());
  EXPECT_EQ(5u, DetectionLogs());
  History history = ReadHistory("dbscan/one.nsf");
  ASSERT_TRUE(history.found);
  EXPECT_TRUE(history.left.empty());
  EXPECT_EQ(20, history.info.allDocs);

  // Without the incremental switch the next run scans everything again;
  // nothing is left to act on.
  ASSERT_EQ(0, Run("dbscan/one.nsf", Action()));
  EXPECT_EQ(19u, ScannedNotes("dbscan/one.nsf").size());
  EXPECT_EQ(5u, DetectionLogs());
  EXPECT_EQ(1u, QuarantineCopies());
  EXPECT_EQ(39, ReadHistory("dbscan/one.nsf").info.allDocs);
}

// A rule whose cleanable action is pass, without the engine's recommended
// actions, logs a cleanable file and leaves it as it is.
TEST_F(DbScanScanTest, ThePassActionLeavesACleanableFileAsItIs) {
  std::vector<NOTEID> ids =
      MakeDatabase("dbscan/pass.nsf", 4, [](int i) { return i == 1 ? Payload::kCleanable : Payload::kClean; });
  KvRegKey* action = Key("action", {});
  KvRegKey* rule = AddValues(action, {}, "dbscan");
  AddValues(rule, {Text("Enabled", "1"), Text("ActiveActionEnabled", "0"), Text("CleanableAction", "P")},
            "VirusScan");
  AddValues(rule, {Text("OtherReasonEnabled", "Y")}, "UnscanFile");
  ASSERT_EQ(0, Run("dbscan/pass.nsf", action));
  EXPECT_TRUE(StillInfected("dbscan/pass.nsf", ids[1]));
  EXPECT_EQ((std::vector<std::string>{"UP"}), DetectionLogTexts("I_Actual_Action"));
}

TEST_F(DbScanScanTest, AnIncrementalRunTakesOnlyWhatChangedAndAResumedOneTheLeftNotesToo) {
  std::vector<NOTEID> ids = MakeDatabase("dbscan/inc.nsf", 30, [](int) { return Payload::kClean; });
  KvRegKey* incremental = Action({Text("IncrementalEnabled", "1")});
  ASSERT_EQ(0, Run("dbscan/inc.nsf", incremental));
  EXPECT_EQ(30u, ScannedNotes("dbscan/inc.nsf").size()) << "no history: in full";
  ASSERT_EQ(0, Run("dbscan/inc.nsf", incremental));
  EXPECT_TRUE(ScannedNotes("dbscan/inc.nsf").empty()) << "nothing changed";
  EXPECT_EQ(30, ReadHistory("dbscan/inc.nsf").info.allDocs) << "a run that scanned nothing leaves the history";

  Reinfect("dbscan/inc.nsf", ids[4], Payload::kCleanable);
  Reinfect("dbscan/inc.nsf", ids[9], Payload::kClean);
  ASSERT_EQ(0, Run("dbscan/inc.nsf", incremental));
  EXPECT_EQ((std::set<NOTEID>{ids[4], ids[9]}), Set(ScannedNotes("dbscan/inc.nsf")));
  EXPECT_FALSE(StillInfected("dbscan/inc.nsf", ids[4]));

  // A history left by a stopped run: its notes and the changes since, even
  // without the incremental switch, each once.
  WriteHistory("dbscan/inc.nsf", {ids[1], ids[2], ids[20]}, "STOPPED");
  Reinfect("dbscan/inc.nsf", ids[2], Payload::kClean);
  Reinfect("dbscan/inc.nsf", ids[25], Payload::kClean);
  ASSERT_EQ(0, Run("dbscan/inc.nsf", Action()));
  std::multiset<NOTEID> scanned = ScannedNotes("dbscan/inc.nsf");
  EXPECT_EQ((std::multiset<NOTEID>{ids[1], ids[2], ids[20], ids[25]}), scanned);
  EXPECT_TRUE(ReadHistory("dbscan/inc.nsf").left.empty());
}

TEST_F(DbScanScanTest, ADamagedHistoryMeansAFullScanNotALostNote) {
  std::vector<NOTEID> ids =
      MakeDatabase("dbscan/dmg.nsf", 12, [](int i) { return i == 5 ? Payload::kCleanable : Payload::kClean; });
  KvRegKey* incremental = Action({Text("IncrementalEnabled", "1")});
  ASSERT_EQ(0, Run("dbscan/dmg.nsf", incremental));
  ScannedNotes("dbscan/dmg.nsf");
  Reinfect("dbscan/dmg.nsf", ids[8], Payload::kCleanable);  // changed before the history's time
  WriteHistory("dbscan/dmg.nsf", {ids[8]}, "STOPPED");
  {  // the list of left notes damaged
    domsim::DbGuard log;
    ASSERT_EQ(NOERROR, log.Open(kVirusLogDb));
    for (NOTEID id : Documents(kVirusLogDb)) {
      if (ItemText(kVirusLogDb, id, "Form") != "DBHistory") continue;
      domsim::NoteGuard note;
      ASSERT_EQ(NOERROR, note.Open(log.get(), id));
      KvDbScanHistory::RemoveAttachment(note.get());
      ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note.get(), "IDTables", "IDTables", "abc", 3, 0x2000, nullptr, 0));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    }
  }
  ASSERT_EQ(0, Run("dbscan/dmg.nsf", incremental));
  EXPECT_EQ(12u, Set(ScannedNotes("dbscan/dmg.nsf")).size()) << "incremental, but in full";
  EXPECT_FALSE(StillInfected("dbscan/dmg.nsf", ids[8]));
  EXPECT_TRUE(ReadHistory("dbscan/dmg.nsf").left.empty());
  EXPECT_FALSE(ReadHistory("dbscan/dmg.nsf").info.idTableDamaged);
}

TEST_F(DbScanScanTest, TheTrashIsNeverScanned) {
  std::vector<NOTEID> ids = MakeDatabase("dbscan/trash.nsf", 6, [](int) { return Payload::kCleanable; });
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("dbscan/trash.nsf"));
    domsim::NoteGuard folder;
    ASSERT_EQ(NOERROR, folder.Create(db.get()));
    ASSERT_EQ(NOERROR, folder.SetClass(NOTE_CLASS_VIEW));
    folder.SetText(DESIGN_TITLE_ITEM, SOFT_DELETIONS_FOLDER);
    folder.SetText(DESIGN_FLAGS_ITEM, "F");
    ASSERT_EQ(NOERROR, NSFNoteUpdate(folder.get(), 0));
    ASSERT_EQ(NOERROR, NSFNoteDelete(db.get(), ids[2], 0));
    ASSERT_EQ(NOERROR, NSFNoteDelete(db.get(), ids[4], 0));
  }
  ASSERT_EQ(0, Run("dbscan/trash.nsf", Action()));
  EXPECT_EQ((std::set<NOTEID>{ids[0], ids[1], ids[3], ids[5]}), Set(ScannedNotes("dbscan/trash.nsf")));
  domsim::DbGuard db;
  ASSERT_EQ(NOERROR, db.Open("dbscan/trash.nsf"));
  ASSERT_EQ(NOERROR, NSFNoteUndelete(db.get(), ids[2]));
  EXPECT_TRUE(StillInfected("dbscan/trash.nsf", ids[2]));
}

// The scan raises the limit of a database over it, so that cleaned
// documents can be stored, and puts the limit back afterwards.
TEST_F(DbScanScanTest, ADatabaseOverItsQuotaIsScannedUnderARaisedLimitThenPutBack) {
  std::vector<NOTEID> ids =
      MakeDatabase("dbscan/full.nsf", 8, [](int i) { return i % 2 ? Payload::kCleanable : Payload::kClean; });
  DBQUOTAINFO quota;
  ASSERT_EQ(NOERROR, NSFDbQuotaGet("dbscan/full.nsf", &quota));
  DBQUOTAINFO over = {quota.CurrentDbSize / 3, quota.CurrentDbSize / 2, DBQUOTA_KEEP, DBQUOTA_KEEP};
  ASSERT_EQ(NOERROR, NSFDbQuotaSetExt("dbscan/full.nsf", &over));
  ASSERT_EQ(0, Run("dbscan/full.nsf", Action()));
  for (int i : {1, 3, 5, 7}) EXPECT_FALSE(StillInfected("dbscan/full.nsf", ids[i])) << i;
  DBQUOTAINFO after;
  ASSERT_EQ(NOERROR, NSFDbQuotaGet("dbscan/full.nsf", &after));
  EXPECT_EQ(over.SizeLimit, after.SizeLimit);
  EXPECT_EQ(over.WarningThreshold, after.WarningThreshold);
  EXPECT_TRUE(ReadHistory("dbscan/full.nsf").left.empty());
}

// A note another scan marks as in hand is not taken: it stays in the
// history for the next run, and the other scan's mark stays where it is.
// The product's own notification mails are never scanned.
TEST_F(DbScanScanTest, ANoteInAnotherScanIsLeftForTheNextRunAndNotificationsAreSkipped) {
  std::vector<NOTEID> ids = MakeDatabase("dbscan/busy.nsf", 5, [](int) { return Payload::kCleanable; });
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("dbscan/busy.nsf"));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(db.get(), ids[0]));
    note.SetText("$Mailer", "Quorvantix_ZRN");
    note.SetText("$ZRNNotification", "1");
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
  }
  const std::string mark = DbScanMark(ids[3], "dbscan/busy.nsf");
  MQHANDLE queue = NULLHANDLE;
  ASSERT_EQ(NOERROR, MQOpen("KV_SCANNED_OID_QUEUE", 0, &queue));
  ASSERT_EQ(NOERROR, MQPut(queue, 1, mark.data(), static_cast<WORD>(mark.size()), 0));
  ASSERT_EQ(0, Run("dbscan/busy.nsf", Action()));
  EXPECT_EQ((std::set<NOTEID>{ids[1], ids[2], ids[4]}), Set(ScannedNotes("dbscan/busy.nsf")));
  EXPECT_TRUE(StillInfected("dbscan/busy.nsf", ids[0])) << "a notification is not scanned";
  EXPECT_TRUE(StillInfected("dbscan/busy.nsf", ids[3]));
  EXPECT_EQ((std::vector<uint32_t>{ids[3]}), ReadHistory("dbscan/busy.nsf").left);
  EXPECT_EQ(1u, MQGetCount(queue)) << "only the other scan's mark";

  char taken[600];
  WORD length = 0;
  ASSERT_EQ(NOERROR, MQGet(queue, taken, sizeof taken, 0, 0, &length));
  MQClose(queue, 0);
  ASSERT_EQ(0, Run("dbscan/busy.nsf", Action()));
  EXPECT_EQ((std::set<NOTEID>{ids[3], ids[1], ids[2], ids[4]}), Set(ScannedNotes("dbscan/busy.nsf")));
  EXPECT_FALSE(StillInfected("dbscan/busy.nsf", ids[3]));
}

// An effect's key names the version of the document that was opened for
// the scan, even when a filter changed and stored it before the effect.
TEST_F(DbScanScanTest, AnEffectKeyNamesTheVersionOpenedForTheScan) {
  std::vector<NOTEID> ids = MakeDatabase("dbscan/keys.nsf", 1, [](int) { return Payload::kClean; });
  KvDbEffectLedger ledger("RUN", "dbscan/keys.nsf");
  domsim::DbGuard db;
  ASSERT_EQ(NOERROR, db.Open("dbscan/keys.nsf"));
  domsim::NoteGuard note;
  ASSERT_EQ(NOERROR, note.Open(db.get(), ids[0]));
  OID opened;
  NSFNoteGetInfo(note.get(), _NOTE_OID, &opened);
  KvDbNoteEffects effects(&ledger, note.get());
  note.SetText("Subject", "changed by a filter");
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
  OID stored;
  NSFNoteGetInfo(note.get(), _NOTE_OID, &stored);
  ASSERT_NE(opened.Sequence, stored.Sequence) << "the store gives the changed note a new sequence";
  char document[64];
  snprintf(document, sizeof document, "%08X%08X%08X%08X:%u", opened.File.Innards[1], opened.File.Innards[0],
           opened.Note.Innards[1], opened.Note.Innards[0], static_cast<unsigned>(opened.Sequence));
  EXPECT_EQ(ledger.RunPart() + "|" + document + "|L1", effects.NextKey(KvActionEffects::kLog));
  EXPECT_EQ(ledger.RunPart() + "|" + document + "|Q1", effects.NextKey(KvActionEffects::kQuarantine));
  EXPECT_EQ(ledger.RunPart() + "|" + document + "|L2", effects.NextKey(KvActionEffects::kLog));
}

// A run resumed after its process was killed scans the notes the stopped
// run did not finish again; the detection logs and quarantine copies the
// stopped run had made for them are found by their keys and not made again,
// and what was left undone (the move out of the database) is finished.
TEST_F(DbScanScanTest, AResumedRunMakesNoDetectionLogOrQuarantineCopyTwice) {
  std::vector<NOTEID> ids = MakeDatabase("dbscan/again.nsf", 4, [](int i) {
    return i == 1 ? Payload::kEncrypted : i == 2 ? Payload::kCleanable : Payload::kClean;
  });
  WriteHistory("dbscan/again.nsf", {ids[1], ids[2]}, "KILLED-RUN");
  // What the stopped run had made: for the first note its quarantine copy
  // and log, for the second its log (the clean was not stored).
  KvDbEffectLedger ledger("KILLED-RUN", "dbscan/again.nsf");
  struct Made {
    NOTEID note;
    char kind;
    const char* db;
  };
  for (const Made& made :
       {Made{ids[1], KvActionEffects::kQuarantine, kQuarantineDb}, Made{ids[1], KvActionEffects::kLog, kVirusLogDb},
        Made{ids[2], KvActionEffects::kLog, kVirusLogDb}}) {
    domsim::DbGuard source;
    ASSERT_EQ(NOERROR, source.Open("dbscan/again.nsf"));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(source.get(), made.note));
    KvDbNoteEffects effects(&ledger, note.get());
    std::string key = effects.NextKey(made.kind);
    domsim::DbGuard target;
    ASSERT_EQ(NOERROR, target.Open(made.db));
    domsim::NoteGuard effect;
    ASSERT_EQ(NOERROR, effect.Create(target.get()));
    effect.SetText("Form", made.kind == KvActionEffects::kLog ? "Events" : "Memo");
    effect.SetText(KvActionEffects::kItem, key);
    effect.SetText(KvActionEffects::kRunItem, ledger.RunPart());
    ASSERT_EQ(NOERROR, NSFNoteUpdate(effect.get(), 0));
  }
  ASSERT_EQ(0, Run("dbscan/again.nsf", Action()));
  EXPECT_EQ(1u, QuarantineCopies());
  EXPECT_EQ(2u, DetectionLogs());
  EXPECT_FALSE(HasDocument("dbscan/again.nsf", ids[1])) << "the move is finished";
  EXPECT_FALSE(StillInfected("dbscan/again.nsf", ids[2])) << "the clean is made and stored";

  // A new run of the same notes is another run: a new infection is logged.
  Reinfect("dbscan/again.nsf", ids[3], Payload::kCleanable);
  ASSERT_EQ(0, Run("dbscan/again.nsf", Action()));
  EXPECT_EQ(3u, DetectionLogs());
}

// What the history keeps as not done, asked at every checkpoint while the
// workers finish notes in any order: each answer is the list's ids not yet
// scanned, in the list's order, whatever came before (ids of another
// database, a note finished twice, one finished unscanned, a list out of
// order or holding an id twice), and a new database starts with none done.
TEST(DbScanProgressTest, WhatIsNotDoneAtEachCheckpointIsTheListLessTheScannedNotes) {
  const std::vector<uint32_t> ascending = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48};
  const struct {
    const char* what;
    std::vector<uint32_t> all;
  } lists[] = {
      {"ascending", ascending},
      {"out of order", {48, 4, 44, 8, 40, 12, 36, 16, 32, 20, 28, 24}},
      {"an id twice", {4, 8, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 48}},
  };
  // Checkpoints: the notes finished since the one before {id, scanned}.
  const std::vector<std::vector<std::pair<uint32_t, bool>>> batches = {
      {},
      {{28, true}, {7, true}, {4, true}, {44, false}},
      {{44, true}, {12, true}, {12, true}, {3, true}},
      {{48, true}, {16, false}, {24, true}, {20, true}, {8, true}},
      {{16, true}, {32, true}, {36, true}, {40, true}},
  };
  for (const auto& list : lists) {
    KvDbScanProgress progress;
    progress.Begin("db1.nsf", nullptr);
    progress.Finished(36, true);  // the database before's, as the next begins
    progress.Begin("db2.nsf", nullptr);
    std::set<uint32_t> done;
    for (size_t b = 0; b < batches.size(); ++b) {
      for (const auto& finished : batches[b]) {
        progress.Finished(finished.first, finished.second);
        if (finished.second) done.insert(finished.first);
      }
      std::vector<uint32_t> expected;
      for (uint32_t id : list.all) {
        if (done.count(id) == 0) expected.push_back(id);
      }
      EXPECT_EQ(progress.NotDone(list.all), expected) << list.what << ", checkpoint " << b;
      EXPECT_EQ(progress.DoneCount(), done.size()) << list.what << ", checkpoint " << b;
    }
    EXPECT_TRUE(progress.NotDone(list.all).empty()) << list.what;
    progress.Begin("db3.nsf", nullptr);
    EXPECT_EQ(progress.NotDone(list.all), list.all) << list.what << ": a new database starts with none done";
  }
}

// The feeder tops the workers' queue up at every pass, then waits: the
// requests it puts for what is queued and what is left to feed, and, for
// workers taking any number of requests a wait up to a full cushion, a
// queue that never runs dry while notes are left (a queue filled again
// only below a low mark ran dry, and each worker then published, closed
// its database and opened it again).
TEST(DbScanFeedQueueTest, EveryPassTopsTheQueueUpSoThatItNeverRunsDryWhileNotesAreLeft) {
  const size_t full = KvDbFeedQueue::kQueuedPerWorker;
  const struct {
    unsigned workers;
    size_t queued, left, room;
  } cases[] = {
      {1, 0, 10000, full},
      {1, full / 2, 10000, full - full / 2},  // above any low mark: still topped up
      {2, 2 * full - 1, 10000, 1},
      {2, 2 * full, 10000, 0},
      {5, 5 * full + 7, 10000, 0},  // more than a cushion queued
      {2, 10, 30, 30},              // only what is left
      {3, 0, 0, 0},
      {0, 0, 10000, full},  // no worker count: one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KvDbFeedQueue(c.workers).Room(c.queued, c.left), c.room)
        << c.workers << " workers, " << c.queued << " queued, " << c.left << " left";
  }
  for (unsigned workers : {1u, 2u, 5u}) {
    const KvDbFeedQueue feed(workers);
    for (size_t taken : {size_t{1}, full / 2, full * workers / 2 + 1, full * workers - 1}) {
      size_t queued = 0, left = 20 * full * workers;
      while (left > 0) {
        const size_t room = feed.Room(queued, left);
        queued += room;
        left -= room;
        queued -= std::min(queued, taken);  // the workers, while the feeder waits
        if (left > 0) {
          ASSERT_GT(queued, 0u) << workers << " workers taking " << taken << " a wait";
        }
      }
    }
  }
}

}  // namespace
