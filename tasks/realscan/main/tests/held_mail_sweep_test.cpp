// The held-mail sweep of the real-time task: held mail that two sweeps in a
// row find waiting for the product, unchanged, with nothing on its way goes
// on KV_MAIL_QUEUE as the event filter would put it ({note id, "mail.box",
// zero}); mail that waits for something else, mail whose event waits on
// KV_EMFILTER_QUEUE, mail queued or in scan, and mail stored since the last
// sweep do not.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EventInfo.h"
#include "KvHeldMailSweep.h"
#include "KvLeftScanMarks.h"
#include "KvMailInFlight.h"
#include "KvMailOnItsWay.h"
#include "notes/mq.h"
#include "notes/timedate.h"
#include "scanner_fixture.h"

namespace {

const char kMail[] = "From: alice@outside.example\r\nTo: bob@acme.example\r\nSubject: held\r\n\r\nhello\r\n";

class HeldMailSweepTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    for (const char* name : {"KV_MAIL_QUEUE", "KV_SCANNED_OID_QUEUE", "KV_EMFILTER_QUEUE"})
      ASSERT_EQ(NOERROR, MQCreate(name, 0, 0));
    ASSERT_EQ(NOERROR, MQOpen("KV_MAIL_QUEUE", 0, &mailQueue_));
    ASSERT_EQ(NOERROR, MQOpen("KV_SCANNED_OID_QUEUE", 0, &scannedQueue_));
    ASSERT_EQ(NOERROR, MQOpen("KV_EMFILTER_QUEUE", 0, &eventQueue_));
    sweep_.reset(new KvHeldMailSweep(mailQueue_, scannedQueue_, "CN=Mail/O=Acme", "KV_EMFILTER_QUEUE"));
  }
  void TearDown() override {
    OSSetTestTime(nullptr);
    MQClose(mailQueue_, 0);
    MQClose(scannedQueue_, 0);
    if (eventQueue_ != NULLHANDLE) MQClose(eventQueue_, 0);
    ScannerTest::TearDown();
  }
  // The event filter takes the events that the deposits' hook queued.
  void EventFilterTakesEvents() {
    char event[512];
    WORD length = 0;
    while (MQGet(eventQueue_, event, sizeof event, 0, 0, &length) == NOERROR) {
    }
  }
  // The event filter's queue goes with its task: the events on it are lost.
  void EventFilterEnds() {
    ASSERT_EQ(NOERROR, MQClose(eventQueue_, 0));
    eventQueue_ = NULLHANDLE;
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
  // The EventInfo the hook queues for an update of the mail.
  static std::string Event(NOTEID id, const std::string& path = "mail.box") {
    EventInfo info;
    memset(&info, 0, sizeof info);
    info.eventId = 47;
    info.noteClass = NOTE_CLASS_DOCUMENT;
    info.noteId = id;
    memcpy(info.dbPath, path.c_str(), path.size() + 1);
    return std::string(reinterpret_cast<const char*>(&info), offsetof(EventInfo, dbPath) + path.size() + 1);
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
  // One sweep of the task's sweep object, a sweep interval after the last.
  int Sweep() {
    Advance(KvHeldMailSweep::kIntervalSeconds);
    return sweep_->Run({"mail.box"});
  }
  // The note ids on KV_MAIL_QUEUE, in order; the queue keeps them.
  std::vector<NOTEID> Queued() {
    std::vector<NOTEID> ids;
    MQScan(mailQueue_, nullptr, 0, 0, CollectNoteId, &ids, nullptr);
    return ids;
  }
  static STATUS CollectNoteId(const unsigned char* message, WORD length, WORD, void* context) {
    NOTEID id = 0;
    if (length > 4) memcpy(&id, message, 4);
    static_cast<std::vector<NOTEID>*>(context)->push_back(id);
    return NOERROR;
  }

  MQHANDLE mailQueue_ = NULLHANDLE;
  MQHANDLE scannedQueue_ = NULLHANDLE;
  MQHANDLE eventQueue_ = NULLHANDLE;
  std::unique_ptr<KvHeldMailSweep> sweep_;  // the task's one sweep object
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
  NOTEID taken = Mail({hold, lock});          // a scan thread of this process has its record
  NOTEID eventWaits = Mail({hold, lock});     // its event waits for the event filter
  NOTEID eventAsServer = Mail({hold, lock});  // the event names the database with this server
  NOTEID changed = Mail({hold, lock});        // stored again between two sweeps
  EventFilterTakesEvents();
  Put(mailQueue_, Record(queued));
  Put(scannedQueue_, Record(inScan));
  Put(eventQueue_, Event(eventWaits));
  Put(eventQueue_, Event(eventAsServer, "CN=Mail/O=Acme!!mail.box"));
  std::string takenRecord = Record(taken);
  std::unique_ptr<KvMailInFlight> claim(new KvMailInFlight(takenRecord.data(), takenRecord.size()));
  ASSERT_TRUE(claim->Claimed());

  // A first look hands nothing over: an event may be between two queues.
  EXPECT_EQ(0, Sweep());
  EXPECT_EQ(Queued(), std::vector<NOTEID>{queued});
  {
    auto held = OpenHeld(changed);
    ASSERT_EQ(NOERROR, NSFItemSetText(held->note.get(), "Touched", "1", MAXWORD));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
  }
  NOTEID justStored = Mail({hold, lock});
  EventFilterTakesEvents();
  Put(eventQueue_, Event(eventWaits));
  Put(eventQueue_, Event(eventAsServer, "CN=Mail/O=Acme!!mail.box"));

  EXPECT_EQ(3, Sweep());
  EXPECT_EQ(Queued(), (std::vector<NOTEID>{queued, lost, lostWithLater, waitedForRescan}));
  // The sweep only reads: nothing it passed over was changed.
  EXPECT_EQ("OtherApp,Quorvantix_ZRN", ItemText(kMailBoxDb, otherLockFirst, "Mailbox_AppLock"));
  EXPECT_EQ("Crash_Sample", ItemText(kMailBoxDb, inScanWhenATaskEnded, "ZRN_Skip_Mail"));
  EXPECT_EQ("HOLD", ItemText(kMailBoxDb, inScanWhenATaskEnded, "RoutingState"));

  // Mail stored or changed since the first look goes at the second look
  // after it; what was handed over waits in the queue like any record.
  EXPECT_EQ(2, Sweep());
  EXPECT_EQ(Queued(), (std::vector<NOTEID>{queued, lost, lostWithLater, waitedForRescan, changed, justStored}));
  // However long a record or an event waits, its mail is on its way.
  EXPECT_EQ(0, Sweep());
  EXPECT_EQ(0, Sweep());

  // The event filter ends with its events, the scans end leaving their mails
  // held, the queue loses its records: everything that waits goes, after
  // two looks.
  ASSERT_NO_FATAL_FAILURE(EventFilterEnds());
  claim.reset();
  char mark[512];
  WORD length = 0;
  while (MQGet(scannedQueue_, mark, sizeof mark, 0, 0, &length) == NOERROR) {
  }
  Drain();
  EXPECT_EQ(0, Sweep());
  EXPECT_EQ(10, Sweep());
  std::vector<NOTEID> ids = Drain();
  EXPECT_EQ(std::set<NOTEID>(ids.begin(), ids.end()),
            (std::set<NOTEID>{lost, lostWithLater, waitedForRescan, queued, inScan, taken, eventWaits, eventAsServer,
                              changed, justStored}));
  EXPECT_EQ(ids.size(), 10u);
}

// Mail that does not wait for the product (dead, released, held by another
// application) and is later stored held for it again is handed over like
// any other, two sweeps after that store; while it stays as it was, it
// stays passed over.
TEST_F(HeldMailSweepTest, MailThatWaitsAgainAfterSweepsPassedItOverIsHandedToTheScan) {
  const std::pair<std::string, std::string> hold = {"RoutingState", "HOLD"};
  const std::pair<std::string, std::string> lock = {"Mailbox_AppLock", "Quorvantix_ZRN"};
  NOTEID dead = Mail({{"RoutingState", "DEAD"}, lock});
  NOTEID released = Mail({});
  NOTEID otherApp = Mail({hold, {"Mailbox_AppLock", "OtherApp"}});
  EventFilterTakesEvents();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, Sweep()) << "sweep " << i;

  for (NOTEID id : {dead, released, otherApp}) {
    auto held = OpenHeld(id);
    ASSERT_EQ(NOERROR, NSFItemSetText(held->note.get(), "RoutingState", "HOLD", MAXWORD));
    ASSERT_EQ(NOERROR, NSFItemSetText(held->note.get(), "Mailbox_AppLock", "Quorvantix_ZRN", MAXWORD));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
  }
  EventFilterTakesEvents();
  EXPECT_EQ(0, Sweep());
  EXPECT_EQ(3, Sweep());
  std::vector<NOTEID> ids = Drain();
  EXPECT_EQ(std::set<NOTEID>(ids.begin(), ids.end()), (std::set<NOTEID>{dead, released, otherApp}));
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
  EventFilterTakesEvents();
  KvLeftScanMarks::Left("mail.box", leftHere);
  KvLeftScanMarks::Left("/data/MAIL.BOX", leftAndInScan);  // named with a folder, another case
  KvLeftScanMarks::Left("mail.box", leftAndReleased);
  KvLeftScanMarks::Left("mail.box", 0x7FFFFFF0);  // a mail that left the mailbox
  Put(scannedQueue_, Record(leftAndInScan));

  EXPECT_EQ(0, Sweep());  // the first look only notes what waits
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
  EXPECT_EQ(0, Sweep());
  EXPECT_EQ(0, Sweep());
  EXPECT_TRUE(Drain().empty());
  KvLeftScanMarks::ScanBegins("mail.box", leftAndInScan);
  KvLeftScanMarks::ScanBegins("mail.box", leftAndReleased);
  EXPECT_EQ(0u, KvLeftScanMarks::Count());
}

TEST_F(HeldMailSweepTest, WithoutTheScanQueueNothingHappensAndTheServerMailboxesAreNamedAsTheyAre) {
  Mail({{"RoutingState", "HOLD"}, {"Mailbox_AppLock", "Quorvantix_ZRN"}});
  KvHeldMailSweep withoutQueue(NULLHANDLE, scannedQueue_);
  KvHeldMailSweep missingBox(mailQueue_, scannedQueue_);
  for (int look = 0; look < 3; ++look) {
    Advance(KvHeldMailSweep::kIntervalSeconds);
    EXPECT_EQ(0, withoutQueue.Run({"mail.box"}));
    EXPECT_EQ(0, missingBox.Run({"missing.box"}));
  }
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(KvHeldMailSweep::ServerMailBoxes(0), std::vector<std::string>{"mail.box"});
  EXPECT_EQ(KvHeldMailSweep::ServerMailBoxes(1), std::vector<std::string>{"mail.box"});
  EXPECT_EQ(KvHeldMailSweep::ServerMailBoxes(3), (std::vector<std::string>{"mail1.box", "mail2.box", "mail3.box"}));
}

}  // namespace

namespace {

// Records of every queue name a mail by the ScanEventInfo the event filter
// would put for it; records that name another server's database or that
// are cut name none.
TEST(MailOnItsWayKeyTest, EveryQueueNamesAMailAsTheEventFilterWould) {
  KvMailOnItsWay onItsWay("CN=Mail/O=Acme");
  auto scanRecord = [](uint32_t id, const std::string& path) {
    return std::string(reinterpret_cast<const char*>(&id), 4) + path + std::string(1, '\0');
  };
  auto eventRecord = [&](uint32_t id, const std::string& path) {
    return std::string(12, '\x01') + scanRecord(id, path);  // event id, flags and class first
  };
  const std::string mail = onItsWay.KeyOf(0x104, "mail.box");
  ASSERT_FALSE(mail.empty());
  struct Case {
    const char* what;
    std::string key;
    std::string expected;
  };
  const std::string record = scanRecord(0x104, "mail.box");
  const std::string event = eventRecord(0x104, "mail.box");
  const std::string cut = record.substr(0, record.size() - 1);
  const Case cases[] = {
      {"scan record", onItsWay.KeyOfScanRecord(record.data(), record.size()), mail},
      {"event record", onItsWay.KeyOfEventRecord(event.data(), event.size()), mail},
      {"event of this server",
       onItsWay.KeyOfEventRecord(eventRecord(0x104, "cn=mail/o=acme!!mail.box").data(),
                                 eventRecord(0x104, "cn=mail/o=acme!!mail.box").size()),
       mail},
      {"backslashes", onItsWay.KeyOf(0x104, "mail\\sub.nsf"), onItsWay.KeyOf(0x104, "mail/sub.nsf")},
      {"another server", onItsWay.KeyOf(0x104, "CN=Other/O=Acme!!mail.box"), ""},
      {"no zero", onItsWay.KeyOfScanRecord(cut.data(), cut.size()), ""},
      {"no path", onItsWay.KeyOfScanRecord(record.data(), 5), ""},
      {"short event", onItsWay.KeyOfEventRecord(event.data(), 16), ""},
      {"empty path after the server", onItsWay.KeyOf(0x104, "CN=Mail/O=Acme!!"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, c.expected) << c.what;
  EXPECT_NE(onItsWay.KeyOf(0x108, "mail.box"), mail);
  EXPECT_NE(onItsWay.KeyOf(0x104, "mail2.box"), mail);
}

}  // namespace
