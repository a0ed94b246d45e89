// The held-mail sweep of the real-time task: held mail that waits for the
// product with no record on its way goes on KV_MAIL_QUEUE as the event
// filter would put it ({note id, "mail.box", zero}); mail that waits for
// something else, mail already queued or in scan, and mail whose event may
// still be on its way do not.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KvHeldMailSweep.h"
#include "KvLeftScanMarks.h"
#include "notes/mq.h"
#include "notes/timedate.h"
#include "scanner_fixture.h"

namespace {

const char kMail[] = "From: alice@outside.example\r\nTo: bob@acme.example\r\nSubject: held\r\n\r\nhello\r\n";

class HeldMailSweepTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    for (const char* name : {"KV_MAIL_QUEUE", "KV_SCANNED_OID_QUEUE"}) ASSERT_EQ(NOERROR, MQCreate(name, 0, 0));
    ASSERT_EQ(NOERROR, MQOpen("KV_MAIL_QUEUE", 0, &mailQueue_));
    ASSERT_EQ(NOERROR, MQOpen("KV_SCANNED_OID_QUEUE", 0, &scannedQueue_));
  }
  void TearDown() override {
    OSSetTestTime(nullptr);
    MQClose(mailQueue_, 0);
    MQClose(scannedQueue_, 0);
    ScannerTest::TearDown();
  }
  // A mail of mail.box with exactly these hold items (and whatever else).
  NOTEID Mail(const std::vector<std::pair<std::string, std::string>>& items) {
    NOTEID id = DepositMime(kMail);
    auto held = OpenHeld(id);
    NSFItemDelete(held->note.get(), "RoutingState", 12);
    NSFItemDelete(held->note.get(), "Mailbox_AppLock", 15);
    for (const auto& item : items) NSFItemSetText(held->note.get(), item.first.c_str(), item.second.c_str(), MAXWORD);
    EXPECT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
    return id;
  }
  static std::string Record(NOTEID id) {
    uint32_t noteId = id;
    return std::string(reinterpret_cast<const char*>(&noteId), 4) + "mail.box" + std::string(1, '\0');
  }
  static void Put(MQHANDLE queue, const std::string& record) {
    ASSERT_EQ(NOERROR, MQPut(queue, 1, record.data(), static_cast<WORD>(record.size()), 0));
  }
  // The note ids on KV_MAIL_QUEUE, in order; the queue is emptied.
  std::vector<NOTEID> Drain() {
    std::vector<NOTEID> ids;
    char buffer[512];
    WORD length = 0;
    while (MQGet(mailQueue_, buffer, sizeof buffer, 0, 0, &length) == NOERROR) {
      EXPECT_EQ(std::string(buffer + 4, length - 4), std::string("mail.box") + '\0');
      NOTEID id = 0;
      memcpy(&id, buffer, 4);
      ids.push_back(id);
    }
    return ids;
  }
  // Lets the clock run on by `seconds`.
  static void Advance(int seconds) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    TimeDateAdjust(&now, seconds, 0, 0, 0, 0, 0);
    OSSetTestTime(&now);
  }
  int Sweep() { return KvHeldMailSweep(mailQueue_, scannedQueue_).Run({"mail.box"}); }

  MQHANDLE mailQueue_ = NULLHANDLE;
  MQHANDLE scannedQueue_ = NULLHANDLE;
};

TEST_F(HeldMailSweepTest, OnlyMailThatWaitsForTheProductWithNothingOnItsWayIsHandedToTheScan) {
  const std::pair<std::string, std::string> hold = {"RoutingState", "HOLD"};
  const std::pair<std::string, std::string> lock = {"Mailbox_AppLock", "Quorvantix_ZRN"};
  NOTEID lost = Mail({hold, lock});
  NOTEID lostWithLater = Mail({hold, {"Mailbox_AppLock", "Quorvantix_ZRN,OtherApp"}});
  NOTEID waitedForRescan = Mail({hold, lock, {"ZRN_Skip_Mail", "Handed_Over"}});
  NOTEID otherLockFirst = Mail({hold, {"Mailbox_AppLock", "OtherApp,Quorvantix_ZRN"}});
  Mail({hold, {"Mailbox_AppLock", "OtherApp"}});  // held by another application only
  Mail({{"RoutingState", "DEAD"}, lock});
  Mail({});  // released
  NOTEID inScanWhenATaskEnded = Mail({hold, lock, {"ZRN_Skip_Mail", "Crash_Sample"}});
  NOTEID queued = Mail({hold, lock});
  NOTEID inScan = Mail({hold, lock});
  Put(mailQueue_, Record(queued));
  Put(scannedQueue_, Record(inScan));
  Advance(KvHeldMailSweep::kSettleSeconds + 5);
  NOTEID justStored = Mail({hold, lock});  // its event may still be on its way

  EXPECT_EQ(3, Sweep());
  std::vector<NOTEID> ids = Drain();
  EXPECT_EQ(ids, (std::vector<NOTEID>{queued, lost, lostWithLater, waitedForRescan}));
  // The sweep only reads: nothing it passed over was changed.
  EXPECT_EQ("OtherApp,Quorvantix_ZRN", ItemText(kMailBoxDb, otherLockFirst, "Mailbox_AppLock"));
  EXPECT_EQ("Crash_Sample", ItemText(kMailBoxDb, inScanWhenATaskEnded, "ZRN_Skip_Mail"));
  EXPECT_EQ("HOLD", ItemText(kMailBoxDb, inScanWhenATaskEnded, "RoutingState"));

  // The queue was emptied (as if its records were lost with a task):
  // everything that waits goes on again, now with the newest mail, which
  // has waited long enough too; the mail in scan stays with its scan.
  Advance(KvHeldMailSweep::kSettleSeconds + 5);
  EXPECT_EQ(5, Sweep());
  std::set<NOTEID> second;
  for (NOTEID id : Drain()) second.insert(id);
  EXPECT_EQ(second, (std::set<NOTEID>{lost, lostWithLater, waitedForRescan, queued, justStored}));
}

// A scan of this process that ended while its save failed (a full disk)
// left its mark on the mail: no start of a task follows to hand that mail
// over, so the sweep hands it to the scan again. A mark whose scan did not
// end here (a task ended in it) is still left to the hand-over.
TEST_F(HeldMailSweepTest, AMarkLeftByAScanThatEndedHereIsHandedToTheScanAgain) {
  const std::pair<std::string, std::string> hold = {"RoutingState", "HOLD"};
  const std::pair<std::string, std::string> lock = {"Mailbox_AppLock", "Quorvantix_ZRN"};
  const std::pair<std::string, std::string> mark = {"ZRN_Skip_Mail", "Crash_Sample"};
  NOTEID leftHere = Mail({hold, lock, mark});
  NOTEID leftByAnEnd = Mail({hold, lock, mark});
  NOTEID leftAndInScan = Mail({hold, lock, mark});
  NOTEID leftAndReleased = Mail({});
  KvLeftScanMarks::Left("mail.box", leftHere);
  KvLeftScanMarks::Left("/data/MAIL.BOX", leftAndInScan);  // named with a folder, another case
  KvLeftScanMarks::Left("mail.box", leftAndReleased);
  KvLeftScanMarks::Left("mail.box", 0x7FFFFFF0);  // a mail that left the mailbox
  Put(scannedQueue_, Record(leftAndInScan));
  Advance(KvHeldMailSweep::kSettleSeconds + 5);

  EXPECT_EQ(1, Sweep());
  EXPECT_EQ(Drain(), std::vector<NOTEID>{leftHere});
  EXPECT_EQ("Crash_Sample", ItemText(kMailBoxDb, leftByAnEnd, "ZRN_Skip_Mail"));
  // The list keeps the mails still in the mailbox, nothing else.
  EXPECT_TRUE(KvLeftScanMarks::IsLeft("mail.box", leftHere));
  EXPECT_FALSE(KvLeftScanMarks::IsLeft("mail.box", 0x7FFFFFF0));
  EXPECT_FALSE(KvLeftScanMarks::IsLeft("mail.box", leftByAnEnd));

  // Its next scan takes the mail off the list: a mark that scan leaves
  // would be a new one, and one it does not leave was taken off.
  KvLeftScanMarks::ScanBegins("mail.box", leftHere);
  EXPECT_FALSE(KvLeftScanMarks::IsLeft("mail.box", leftHere));
  Advance(KvHeldMailSweep::kSettleSeconds + 5);
  EXPECT_EQ(0, Sweep());
  EXPECT_TRUE(Drain().empty());
  KvLeftScanMarks::ScanBegins("mail.box", leftAndInScan);
  KvLeftScanMarks::ScanBegins("mail.box", leftAndReleased);
  EXPECT_EQ(0u, KvLeftScanMarks::Count());
}

TEST_F(HeldMailSweepTest, WithoutTheScanQueueNothingHappensAndTheServerMailboxesAreNamedAsTheyAre) {
  Mail({{"RoutingState", "HOLD"}, {"Mailbox_AppLock", "Quorvantix_ZRN"}});
  Advance(KvHeldMailSweep::kSettleSeconds + 5);
  EXPECT_EQ(0, KvHeldMailSweep(NULLHANDLE, scannedQueue_).Run({"mail.box"}));
  EXPECT_EQ(0, KvHeldMailSweep(mailQueue_, scannedQueue_).Run({"missing.box"}));
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(KvHeldMailSweep::ServerMailBoxes(0), std::vector<std::string>{"mail.box"});
  EXPECT_EQ(KvHeldMailSweep::ServerMailBoxes(1), std::vector<std::string>{"mail.box"});
  EXPECT_EQ(KvHeldMailSweep::ServerMailBoxes(3), (std::vector<std::string>{"mail1.box", "mail2.box", "mail3.box"}));
}

}  // namespace
