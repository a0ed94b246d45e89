// The "-manual" walk of zrndbs over mail.box and other names: a mailbox is
// never scanned, its held mail goes back to the real-time task on
// KV_MAIL_QUEUE ({note id, "mail.box", zero}), dead mail and released mail
// stay where they are, and the product's own databases are never taken up.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "KvDbScanner.h"
#include "KvScanCrashRecord.h"
#include "KvZRNInit.h"
#include "notes/mq.h"
#include "scanner_fixture.h"

namespace {

const char kMail[] = "From: alice@outside.example\r\nTo: bob@acme.example\r\nSubject: held\r\n\r\nhello\r\n";

struct QueuedRecord {
  uint32_t noteId;
  std::string name;
  size_t length;
};

class DbScanHandOverTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    if (HasFatalFailure()) return;
    // The task's folders (zrntemp and its crash records) are those of this
    // test's data directory, as at the task's start; unset, the records
    // went to the root folder, shared by every run on the machine.
    std::string task = "zrndbs";
    char* argv[] = {&task[0]};
    ASSERT_EQ(0, gZRNInit.CheckParameter(1, argv));
    ASSERT_EQ(dir_ + "/zrntemp", gZRNInit.tempDir);
    ASSERT_EQ(NOERROR, MQCreate("KV_MAIL_QUEUE", 0, 0));
    ASSERT_EQ(NOERROR, MQOpen("KV_MAIL_QUEUE", 0, &queue_));
  }
  void TearDown() override {
    if (queue_ != NULLHANDLE) MQClose(queue_, 0);
    ScannerTest::TearDown();
  }

  // A mail of mail.box with the given text items (an empty value deletes).
  NOTEID Mail(const std::vector<std::pair<std::string, std::string>>& items) {
    NOTEID id = DepositMime(kMail);
    auto held = OpenHeld(id);
    NSFItemDelete(held->note.get(), "RoutingState", 12);
    for (const auto& item : items) NSFItemSetText(held->note.get(), item.first.c_str(), item.second.c_str(), MAXWORD);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
    return id;
  }

  std::vector<QueuedRecord> Drain() {
    std::vector<QueuedRecord> records;
    char buffer[512];
    WORD length = 0;
    while (MQGet(queue_, buffer, sizeof buffer, 0, 0, &length) == NOERROR) {
      QueuedRecord record;
      memcpy(&record.noteId, buffer, 4);
      record.name = std::string(buffer + 4, strnlen(buffer + 4, length - 4));
      record.length = length;
      records.push_back(record);
    }
    return records;
  }

  // One "-manual" run over list (with a rule that runs no filter).
  int Walk(KvDbScanner& scanner, const char* list) {
    value_ = list;
    std::string task = "zrndbs", option = "-manual";
    char* argv[] = {&task[0], &option[0], &value_[0]};
    EXPECT_EQ(0, scanner.ParseArguments(3, argv));
    scanner.Init();
    return scanner.ScanDBForRule(nullptr, nullptr);
  }
  // The databases the run took up, relative to the data directory.
  std::vector<std::string> TakenUp(const KvDbScanner& scanner) {
    std::vector<std::string> names;
    for (const std::string& path : scanner.GetScannedDatabases())
      names.push_back(path.compare(0, dir_.size() + 1, dir_ + "/") == 0 ? path.substr(dir_.size() + 1) : path);
    return names;
  }

  MQHANDLE queue_ = NULLHANDLE;
  std::string value_;
};

TEST_F(DbScanHandOverTest, HeldMailGoesBackOnTheMailQueueAndNothingElseDoes) {
  const std::pair<std::string, std::string> hold = {"RoutingState", "HOLD"};
  const std::pair<std::string, std::string> lock = {"Mailbox_AppLock", "Quorvantix_ZRN"};
  NOTEID held = Mail({hold, lock});
  NOTEID dead = Mail({{"RoutingState", "DEAD"}, lock});
  NOTEID deadLower = Mail({{"RoutingState", "dead"}});
  NOTEID deadLonger = Mail({{"RoutingState", "DEADX"}, lock});  // not dead: held
  NOTEID released = Mail({});
  NOTEID inScan = Mail({hold, lock, {"ZRN_Skip_Mail", "Crash_Sample"}});
  NOTEID inScanAgain = Mail({hold, lock, {"ZRN_Skip_Mail", "Crash_Sample"}, {"ZRN_Skip_Mail_Rescan", "1"}});
  NOTEID waiting = Mail({hold, lock, {"ZRN_Skip_Mail", "Handed_Over"}, {"ZRN_Skip_Mail_Rescan", "2"}});
  NOTEID inScanTooOften = Mail({hold, lock, {"ZRN_Skip_Mail", "Crash_Sample"}, {"ZRN_Skip_Mail_Rescan", "2"}});
  NOTEID inScanBadMark = Mail({hold, lock, {"ZRN_Skip_Mail", "Crash_Sample"}, {"ZRN_Skip_Mail_Rescan", "x"}});
  // In scan twice already, then killed: a kill is no crash of the scan.
  NOTEID killedInScan = Mail({hold, lock, {"ZRN_Skip_Mail", "Crash_Sample"}, {"ZRN_Skip_Mail_Rescan", "2"}});
  // The scan process recorded these when it crashed.
  std::string crashes = KvScanCrashRecord::GatheredPath(gZRNInit.tempDir, "mail.box");
  for (NOTEID id : {inScan, inScanAgain, inScanTooOften, inScanBadMark})
    ASSERT_TRUE(KvScanCrashRecord::Append(crashes.c_str(), "mail.box", id));

  KvDbScanner scanner;
  EXPECT_EQ(0, Walk(scanner, "mail.box"));
  EXPECT_TRUE(TakenUp(scanner).empty());

  std::vector<QueuedRecord> records = Drain();
  std::vector<NOTEID> queued;
  for (const QueuedRecord& record : records) {
    queued.push_back(record.noteId);
    EXPECT_EQ("mail.box", record.name);
    EXPECT_EQ(4u + 8u + 1u, record.length);
  }
  EXPECT_EQ((std::vector<NOTEID>{held, deadLonger, inScan, inScanAgain, waiting, killedInScan}), queued);
  // A mail that was in scan when the task ended is scanned again, the ends
  // counted; one that only waited for its rescan is not counted again; one
  // whose scan ended the task a third time stays held, untouched (never
  // released unscanned), as does one whose count cannot be read.
  const struct {
    NOTEID id;
    const char* skipMark;
    const char* count;
  } marks[] = {{inScan, "Handed_Over", "1"},
               {inScanAgain, "Handed_Over", "2"},
               {waiting, "Handed_Over", "2"},
               {inScanTooOften, "Crash_Sample", "2"},
               {inScanBadMark, "Crash_Sample", "x"},
               {killedInScan, "Handed_Over", "2"}};
  for (const auto& mark : marks) {
    EXPECT_EQ(mark.skipMark, ItemText(kMailBoxDb, mark.id, "ZRN_Skip_Mail")) << mark.id;
    EXPECT_EQ(mark.count, ItemText(kMailBoxDb, mark.id, "ZRN_Skip_Mail_Rescan")) << mark.id;
    EXPECT_EQ("HOLD", ItemText(kMailBoxDb, mark.id, "RoutingState")) << mark.id;
    EXPECT_EQ("Quorvantix_ZRN", ItemText(kMailBoxDb, mark.id, "Mailbox_AppLock")) << mark.id;
  }
  EXPECT_EQ("DEAD", ItemText(kMailBoxDb, dead, "RoutingState"));
  EXPECT_EQ("dead", ItemText(kMailBoxDb, deadLower, "RoutingState"));
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, released, "RoutingState"));
}

TEST_F(DbScanHandOverTest, ListsHandMailboxesOverAndNeverTakeUpProductDatabases) {
  NOTEID held = Mail({{"RoutingState", "HOLD"}, {"Mailbox_AppLock", "Quorvantix_ZRN"}});
  struct Case {
    const char* list;
    std::vector<std::string> takenUp;
    size_t handedOver;
  };
  const Case cases[] = {
      {"mail.box;names.nsf", {"names.nsf"}, 1},
      {" names.nsf ; mail.box ;", {"names.nsf"}, 1},
      {"zrn/zrconf.nsf", {}, 0},
      {"zrn\\zrquar.nsf;ZRN/ZRVLOG.NSF;mailobj.nsf", {}, 0},
      {"missing.nsf;names.nsf;names.nsf", {"names.nsf"}, 0},  // scanned once, then excluded
  };
  for (const Case& c : cases) {
    KvDbScanner scanner;
    EXPECT_EQ(0, Walk(scanner, c.list)) << c.list;
    EXPECT_EQ(c.takenUp, TakenUp(scanner)) << c.list;
    std::vector<QueuedRecord> records = Drain();
    EXPECT_EQ(c.handedOver, records.size()) << c.list;
    for (const QueuedRecord& record : records) EXPECT_EQ(held, record.noteId) << c.list;
  }
}

TEST_F(DbScanHandOverTest, TheDataDirectoryWalkHandsTheMailboxOverAndSkipsTheZrnFolder) {
  Mail({{"RoutingState", "HOLD"}, {"Mailbox_AppLock", "Quorvantix_ZRN"}});
  KvDbScanner scanner;
  EXPECT_EQ(0, Walk(scanner, "."));
  EXPECT_EQ(1u, Drain().size());
  EXPECT_FALSE(TakenUp(scanner).empty());
  for (const std::string& name : TakenUp(scanner)) {
    EXPECT_EQ(std::string::npos, name.find('/')) << name;  // no subfolder without recursion
    EXPECT_NE("mail.box", name);
  }
}

TEST_F(DbScanHandOverTest, APieceTooLongForANameEndsTheList) {
  KvDbScanner scanner;
  std::string list = "names.nsf;" + std::string(600, 'a') + ".nsf;mail.box";
  EXPECT_EQ(KV_DBS_ERR_NAME_TOO_LONG, Walk(scanner, list.c_str()));
  EXPECT_EQ((std::vector<std::string>{"names.nsf"}), TakenUp(scanner));
  EXPECT_TRUE(Drain().empty());
}

// A real-time task that started meanwhile may be scanning a mail whose
// skip mark it set itself: the hand-over leaves that mail to its scan (no
// count, no rewrite that could undo what the scan stores, no record).
TEST_F(DbScanHandOverTest, AMailInScanNowIsLeftToItsScan) {
  ASSERT_EQ(NOERROR, MQCreate("KV_SCANNED_OID_QUEUE", 0, 0));
  MQHANDLE scanned = NULLHANDLE;
  ASSERT_EQ(NOERROR, MQOpen("KV_SCANNED_OID_QUEUE", 0, &scanned));
  NOTEID inScan =
      Mail({{"RoutingState", "HOLD"}, {"Mailbox_AppLock", "Quorvantix_ZRN"}, {"ZRN_Skip_Mail", "Crash_Sample"}});
  NOTEID ended =
      Mail({{"RoutingState", "HOLD"}, {"Mailbox_AppLock", "Quorvantix_ZRN"}, {"ZRN_Skip_Mail", "Crash_Sample"}});
  uint32_t id = inScan;
  std::string mark = std::string(reinterpret_cast<const char*>(&id), 4) + "mail.box" + std::string(1, '\0');
  ASSERT_EQ(NOERROR, MQPut(scanned, 1, mark.data(), static_cast<WORD>(mark.size()), 0));
  // Both were in scan when the scan process crashed.
  std::string crashes = KvScanCrashRecord::GatheredPath(gZRNInit.tempDir, "mail.box");
  for (NOTEID crashed : {inScan, ended}) ASSERT_TRUE(KvScanCrashRecord::Append(crashes.c_str(), "mail.box", crashed));
  KvDbScanner scanner;
  EXPECT_EQ(0, Walk(scanner, "mail.box"));
  std::vector<QueuedRecord> records = Drain();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(ended, records[0].noteId);
  EXPECT_EQ("Crash_Sample", ItemText(kMailBoxDb, inScan, "ZRN_Skip_Mail"));
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, inScan, "ZRN_Skip_Mail_Rescan"));
  EXPECT_EQ("1", ItemText(kMailBoxDb, ended, "ZRN_Skip_Mail_Rescan"));
  MQClose(scanned, 0);
}

TEST_F(DbScanHandOverTest, WithoutTheRealTimeQueueNothingIsChanged) {
  MQClose(queue_, 0);
  queue_ = NULLHANDLE;  // the creator's last handle: the queue is gone
  NOTEID inScan = Mail({{"RoutingState", "HOLD"}, {"ZRN_Skip_Mail", "Crash_Sample"}});
  KvDbScanner scanner;
  EXPECT_EQ(0, Walk(scanner, "mail.box"));
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, inScan, "ZRN_Skip_Mail_Rescan"));
  EXPECT_EQ("HOLD", ItemText(kMailBoxDb, inScan, "RoutingState"));
}

}  // namespace
