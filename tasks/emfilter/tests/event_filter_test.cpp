// The event filter's routing of forwarded events; the test process plays
// the real-time task (it owns the scan queues) or leaves them missing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <chrono>
#include <string>
#include <vector>

#include "KvEventFilter.h"
#include "KvEventQueue.h"
#include "StringPool.h"
#include "hook_fixture.h"

namespace {

using hook_test::HookFixture;
using hook_test::Items;

const char kServer[] = "CN=Mail01/O=Acme";

EventInfo Event(const std::string& path, NOTEID id, WORD eventId = EM_NSFNOTEUPDATE, DWORD flags = 0,
                WORD noteClass = NOTE_CLASS_DOCUMENT) {
  EventInfo info;
  memset(&info, 0, sizeof info);
  info.eventId = eventId;
  info.updateFlags = flags;
  info.noteClass = noteClass;
  info.noteId = id;
  strncpy(info.dbPath, path.c_str(), sizeof(info.dbPath) - 1);
  return info;
}

std::string ScanRecord(NOTEID id, const std::string& path) {
  return std::string(reinterpret_cast<const char*>(&id), 4) + path + std::string(1, '\0');
}

class EventFilterTest : public HookFixture {
 protected:
  void SetUp() override {
    HookFixture::SetUp();
    ASSERT_EQ(NSFDbCreate("zrn/zrconf.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  }
  KvEventRoute Route(EventInfo info) { return filter_.Route(&info); }
  KvEventFilter filter_{kServer};
};

TEST_F(EventFilterTest, EventsThatMustNotBeScannedAreDropped) {
  MQHANDLE db = OwnQueue(KV_DB_QUEUE);
  SetIni("ZRNEnableOpenEvent", "1");
  struct Case {
    EventInfo event;
    KvEventRoute route;
    const char* queuedPath;  // the path of the record on KV_DB_QUEUE, or null
  };
  const Case cases[] = {
      {Event("docs.nsf", 0x10), KV_ROUTE_DB, "docs.nsf"},
      {Event("docs.nsf", 0x14, EM_NSFNOTEUPDATE, 0, 0x0008), KV_ROUTE_DROPPED, nullptr},  // no document
      {Event("zrn\\zrquar.nsf", 0x18), KV_ROUTE_DROPPED, nullptr},
      {Event("zrn/zrvlog.nsf", 0x18), KV_ROUTE_DROPPED, nullptr},
      {Event("ZRN/zrvlog.nsf", 0x18), KV_ROUTE_DB, "ZRN/zrvlog.nsf"},  // the product list is exact
      {Event("cn=mail01/o=acme!!docs.nsf", 0x1C), KV_ROUTE_DB, "docs.nsf"},
      {Event("CN=Mail02/O=Acme!!docs.nsf", 0x20), KV_ROUTE_DROPPED, nullptr},
      {Event("docs.nsf", 0x24, EM_NSFNOTEOPEN), KV_ROUTE_DB, "docs.nsf"},
      {Event("mail.box", 0x28, EM_NSFNOTEOPENEXTENDED), KV_ROUTE_DROPPED, nullptr},
      {Event("NAMES.NSF", 0x2C, EM_NSFNOTEOPENBYUNID), KV_ROUTE_DROPPED, nullptr},
      {Event("names.nsf", 0x2C), KV_ROUTE_DB, "names.nsf"},  // an update of the directory is scanned
      {Event("docs.nsf", 0x30, EM_NSFNOTEUPDATE, EM_UPDATE_FLAG_DELETED), KV_ROUTE_DELETE, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Route(c.event), c.route) << c.event.dbPath << " " << c.event.noteId;
    std::vector<std::string> queued = Take(db);
    ASSERT_EQ(queued.size(), c.queuedPath ? 1u : 0u) << c.event.dbPath;
    if (c.queuedPath) {
      EXPECT_EQ(queued[0], ScanRecord(c.event.noteId, c.queuedPath));
    }
  }
  SetIni("ZRNEnableOpenEvent", "0");
  EXPECT_EQ(Route(Event("docs.nsf", 0x24, EM_NSFNOTEOPEN)), KV_ROUTE_DROPPED);
}

TEST_F(EventFilterTest, AConfigurationChangeIsSignalledEvenForADeletion) {
  MQHANDLE config = OwnQueue(KV_CONFIG_QUEUE);
  int64_t old = 1;
  ASSERT_EQ(MQPut(config, 1, &old, sizeof old, 0), NOERROR);
  EXPECT_EQ(Route(Event("zrn/zrconf.nsf", 0x10, EM_NSFNOTEUPDATE, EM_UPDATE_FLAG_DELETED)), KV_ROUTE_CONFIG);
  EXPECT_EQ(Route(Event("zrn/ZRLISTS.nsf", 0x14, EM_NSFNOTEUPDATEXTENDED)), KV_ROUTE_CONFIG);
  std::vector<std::string> stamps = Take(config);
  ASSERT_EQ(stamps.size(), 1u) << "one time stamp replaces the others";
  ASSERT_EQ(stamps[0].size(), 8u);
  int64_t stamp = 0;
  memcpy(&stamp, stamps[0].data(), 8);
  EXPECT_GT(stamp, 1);
}

TEST_F(EventFilterTest, MailGoesOnceToTheMailQueueAndANoteBeingScannedNotAgain) {
  MQHANDLE mail = OwnQueue(KV_MAIL_QUEUE);
  MQHANDLE scanned = OwnQueue(KV_SCANNED_OID_QUEUE);
  EXPECT_EQ(Route(Event("mail.box", 0x10)), KV_ROUTE_MAIL);
  EXPECT_EQ(Route(Event("mail.box", 0x10, EM_NSFNOTEUPDATEXTENDED)), KV_ROUTE_MAIL);
  EXPECT_EQ(Route(Event("mail1.box", 0x10)), KV_ROUTE_MAIL);
  std::vector<std::string> queued = Take(mail);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0], ScanRecord(0x10, "mail.box"));
  EXPECT_EQ(queued[1], ScanRecord(0x10, "mail1.box"));
  // A scan thread works on the note: its own saves come back and are dropped.
  std::string working = ScanRecord(0x10, "mail.box");
  ASSERT_EQ(MQPut(scanned, 1, working.data(), static_cast<WORD>(working.size()), 0), NOERROR);
  EXPECT_EQ(Route(Event("mail.box", 0x10)), KV_ROUTE_DROPPED);
  EXPECT_EQ(Route(Event("mail.box", 0x14)), KV_ROUTE_MAIL);
  EXPECT_EQ(Take(mail).size(), 1u);
}

TEST_F(EventFilterTest, WithoutTheScanTaskAHeldMailIsReleasedUnlessMailIsStopped) {
  struct Case {
    const char* stopMail;
    const char* lock;
    const char* otherService;  // ADVSRV, or null
    KvEventRoute route;
    const char* lockAfter;
    const char* stateAfter;
  };
  const Case cases[] = {
      {"0", "Quorvantix_ZRN", nullptr, KV_ROUTE_MAIL_RELEASED, "<absent>", "<absent>"},
      {"0", "Quorvantix_ZRN,OtherApp", nullptr, KV_ROUTE_MAIL_RELEASED, "OtherApp", "HOLD"},
      {"0", "OtherApp,Quorvantix_ZRN", nullptr, KV_ROUTE_MAIL_RELEASED, "OtherApp,", "HOLD"},
      // Another mail service keeps the mail: the product lets go all the same.
      {"0", "Quorvantix_ZRN", "1", KV_ROUTE_MAIL_RELEASED, "<absent>", "HOLD"},
      {"1", "Quorvantix_ZRN", nullptr, KV_ROUTE_MAIL_KEPT_HELD, "Quorvantix_ZRN", "HOLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stop=") + c.stopMail + " lock=" + c.lock);
    SetIni("ZrStopMail", c.stopMail);
    Items mail = {{"Recipients", "Ann Able/Acme"}, {"RoutingState", "HOLD"}, {"Mailbox_AppLock", c.lock}};
    if (c.otherService) mail.push_back({"ADVSRV", c.otherService});
    NOTEID id = Store("mail.box", mail);
    EXPECT_EQ(Route(Event("mail.box", id)), c.route);
    EXPECT_EQ(Text("mail.box", id, "Mailbox_AppLock"), c.lockAfter);
    EXPECT_EQ(Text("mail.box", id, "RoutingState"), c.stateAfter);
  }
}

// A writer that stores mail inside a transaction (the smtp deposit) has the
// hook announce a mail that other processes cannot read yet: its release is
// tried again until the mail can be read, so it is not left held for ever.
TEST_F(EventFilterTest, AMailNotReadableYetIsReleasedOnceItIs) {
  // The writer: another process that stores the mail in a transaction and
  // commits when told.
  int stored[2], commit[2];
  ASSERT_EQ(pipe(stored), 0);
  ASSERT_EQ(pipe(commit), 0);
  pid_t writer = fork();
  if (writer == 0) {
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFDbOpen("mail.box", &db) != NOERROR || NSFTransactionBegin(db, 0) != NOERROR) _exit(1);
    if (NSFNoteCreate(db, &note) != NOERROR) _exit(2);
    NSFItemSetText(note, "Recipients", "Ann Able/Acme", MAXWORD);
    NSFItemSetText(note, "RoutingState", "HOLD", MAXWORD);
    NSFItemSetText(note, "Mailbox_AppLock", "Quorvantix_ZRN", MAXWORD);
    if (NSFNoteUpdate(note, 0) != NOERROR) _exit(3);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    char go = 0;
    if (write(stored[1], &id, sizeof id) != sizeof id || read(commit[0], &go, 1) != 1) _exit(4);
    _exit(NSFTransactionCommit(db, 0) == NOERROR ? 0 : 5);
  }
  NOTEID id = 0;
  ASSERT_EQ(read(stored[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));

  EXPECT_EQ(Route(Event("mail.box", id)), KV_ROUTE_MAIL_DEFERRED);
  time_t now = time(nullptr);
  filter_.RetryDeferredMail(now);
  EXPECT_EQ(filter_.DeferredMailCount(), 1u) << "still not readable";
  ASSERT_EQ(write(commit[1], "c", 1), 1);
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {stored[0], stored[1], commit[0], commit[1]}) close(fd);
  filter_.RetryDeferredMail(now + 1);
  EXPECT_EQ(filter_.DeferredMailCount(), 0u);
  EXPECT_EQ(Text("mail.box", id, "Mailbox_AppLock"), "<absent>");
  EXPECT_EQ(Text("mail.box", id, "RoutingState"), "<absent>");

  // A mail that never becomes readable is given up after its time.
  EXPECT_EQ(Route(Event("mail.box", 0x7FFFF0)), KV_ROUTE_MAIL_DEFERRED);
  filter_.RetryDeferredMail(now + KvEventFilter::kDeferredMailSeconds - 1);
  EXPECT_EQ(filter_.DeferredMailCount(), 1u);
  filter_.RetryDeferredMail(now + KvEventFilter::kDeferredMailSeconds + 1);
  EXPECT_EQ(filter_.DeferredMailCount(), 0u);
}

// Fills a queue to the last byte: large records, then records as small as
// any mail record, so that not even the shortest ScanEventInfo fits.
int FillQueue(MQHANDLE queue) {
  std::string large(60000, 'F');
  int records = 0;
  while (MQPut(queue, 1, large.data(), static_cast<WORD>(large.size()), 0) == NOERROR) ++records;
  while (MQPut(queue, 1, "F", 1, 0) == NOERROR) ++records;
  return records;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A full mail queue takes no record: the mail stays held (also where
// ZrStopMail would release mail without a scan task), the console is told
// once per interval, and the mail goes on the queue, once and in order, as
// soon as the scan task has taken records off.
TEST_F(EventFilterTest, MailAFullMailQueueRefusesStaysHeldAndIsPutOnceThereIsRoom) {
  SetIni("ZrStopMail", "0");
  MQHANDLE mail = OwnQueue(KV_MAIL_QUEUE);
  OwnQueue(KV_SCANNED_OID_QUEUE);
  int fillers = FillQueue(mail);
  ASSERT_GT(fillers, 100);
  Items held = {{"Recipients", "Ann Able/Acme"}, {"RoutingState", "HOLD"}, {"Mailbox_AppLock", "Quorvantix_ZRN"}};
  NOTEID first = Store("mail.box", held);
  NOTEID second = Store("mail.box", held);

  EXPECT_EQ(Route(Event("mail.box", first)), KV_ROUTE_MAIL_AWAITING_ROOM);
  EXPECT_EQ(Route(Event("mail.box", first, EM_NSFNOTEUPDATEXTENDED)), KV_ROUTE_MAIL_AWAITING_ROOM);
  EXPECT_EQ(Route(Event("mail.box", second)), KV_ROUTE_MAIL_AWAITING_ROOM);
  EXPECT_EQ(filter_.MailAwaitingRoomCount(), 2u) << "a mail waits once however many events it has";
  for (NOTEID id : {first, second}) {
    EXPECT_EQ(Text("mail.box", id, "RoutingState"), "HOLD");
    EXPECT_EQ(Text("mail.box", id, "Mailbox_AppLock"), "Quorvantix_ZRN");
  }

  const std::string full = "the mail scan queue KV_MAIL_QUEUE is full: 2 mails stay held";
  time_t now = time(nullptr);
  filter_.RetryMailAwaitingRoom(now);
  filter_.RetryMailAwaitingRoom(now + 1);
  EXPECT_EQ(filter_.MailAwaitingRoomCount(), 2u) << "still no room";
  EXPECT_EQ(CountOf(os_test::ReadFile(Path("console.log")), full), 1);
  filter_.RetryMailAwaitingRoom(now + KvMailAwaitingRoom::kReportIntervalSeconds);
  EXPECT_EQ(CountOf(os_test::ReadFile(Path("console.log")), full), 2) << "once per interval";
  EXPECT_EQ(MQGetCount(mail), fillers) << "nothing was handed over";

  // The scan task takes one record: room for both mails.
  char buffer[60000];
  WORD length = 0;
  ASSERT_EQ(MQGet(mail, buffer, sizeof buffer, 0, 0, &length), NOERROR);
  filter_.RetryMailAwaitingRoom(now + KvMailAwaitingRoom::kReportIntervalSeconds + 1);
  EXPECT_EQ(filter_.MailAwaitingRoomCount(), 0u);
  EXPECT_NE(os_test::ReadFile(Path("console.log")).find("has room again: 2 held mails handed to the scan"),
            std::string::npos);
  // A later event of a queued mail queues nothing more.
  EXPECT_EQ(Route(Event("mail.box", first)), KV_ROUTE_MAIL);
  std::vector<std::string> queued;
  while (MQGet(mail, buffer, sizeof buffer, 0, 0, &length) == NOERROR) queued.emplace_back(buffer, length);
  ASSERT_EQ(queued.size(), static_cast<size_t>(fillers + 1));
  EXPECT_EQ(queued[fillers - 1], ScanRecord(first, "mail.box"));
  EXPECT_EQ(queued[fillers], ScanRecord(second, "mail.box"));
}

// Mail that waits for room while the scan task ends is routed as mail
// without a scan task: ZrStopMail decides, as for any other mail.
TEST_F(EventFilterTest, MailWaitingForRoomWhenTheScanTaskEndsFollowsZrStopMail) {
  struct Case {
    const char* stopMail;
    const char* stateAfter;
  };
  for (const Case& c : {Case{"1", "HOLD"}, Case{"0", "<absent>"}}) {
    SCOPED_TRACE(std::string("stop=") + c.stopMail);
    SetIni("ZrStopMail", c.stopMail);
    MQHANDLE mail = OwnQueue(KV_MAIL_QUEUE);
    FillQueue(mail);
    NOTEID id = Store("mail.box", {{"RoutingState", "HOLD"}, {"Mailbox_AppLock", "Quorvantix_ZRN"}});
    EXPECT_EQ(Route(Event("mail.box", id)), KV_ROUTE_MAIL_AWAITING_ROOM);
    EXPECT_EQ(Text("mail.box", id, "RoutingState"), "HOLD");
    ASSERT_EQ(MQClose(mail, 0), NOERROR);  // the owner closes its last handle: the queue is gone
    queues_.pop_back();
    filter_.RetryMailAwaitingRoom(time(nullptr));
    EXPECT_EQ(filter_.MailAwaitingRoomCount(), 0u);
    EXPECT_EQ(Text("mail.box", id, "RoutingState"), c.stateAfter);
  }
}

TEST_F(EventFilterTest, ATaggedNoteGoesToQuarantineAndLosesItsTag) {
  MQHANDLE euq = OwnQueue(KV_EUQ_QUEUE);
  MQHANDLE db = OwnQueue(KV_DB_QUEUE);
  NOTEID tagged = Store("docs.nsf", {{"Form", "Memo"}, {"ZRXYEUQDoc", "1"}});
  NOTEID odd = Store("docs.nsf", {{"Form", "Memo"}, {"ZRXYEUQDoc", "yes"}});
  NOTEID plain = Store("docs.nsf", {{"Form", "Memo"}});
  EXPECT_EQ(Route(Event("docs.nsf", tagged)), KV_ROUTE_EUQ);
  EXPECT_EQ(Route(Event("docs.nsf", odd)), KV_ROUTE_DB);
  EXPECT_EQ(Route(Event("docs.nsf", plain)), KV_ROUTE_DB);
  EXPECT_EQ(Text("docs.nsf", tagged, "ZRXYEUQDoc"), "<absent>");
  EXPECT_EQ(Text("docs.nsf", odd, "ZRXYEUQDoc"), "<absent>");
  std::vector<std::string> quarantine = Take(euq);
  ASSERT_EQ(quarantine.size(), 1u);
  EXPECT_EQ(quarantine[0], ScanRecord(tagged, "docs.nsf"));
  EXPECT_EQ(Take(db).size(), 2u);
}

TEST_F(EventFilterTest, EventsWhoseScanQueueIsMissingAreNotSent) {
  NOTEID tagged = Store("docs.nsf", {{"Form", "Memo"}, {"ZRXYEUQDoc", "1"}});
  EXPECT_EQ(Route(Event("docs.nsf", tagged)), KV_ROUTE_NOT_SENT);
  EXPECT_EQ(Route(Event("docs.nsf", 0x10)), KV_ROUTE_NOT_SENT);
  // A document event already queued is not queued twice.
  MQHANDLE db = OwnQueue(KV_DB_QUEUE);
  EXPECT_EQ(Route(Event("docs.nsf", 0x10)), KV_ROUTE_DB);
  EXPECT_EQ(Route(Event("docs.nsf", 0x10)), KV_ROUTE_NOT_SENT);
  EXPECT_EQ(Take(db).size(), 1u);
}

// The duplicate tests answer through the queues' index of their records:
// an equal record put by another process (the scan task) behind a long
// backlog is still found, and once it is taken the note is queued again.
TEST_F(EventFilterTest, AnEqualRecordIsFoundBehindABacklogWhoeverPutIt) {
  MQHANDLE db = OwnQueue(KV_DB_QUEUE);
  MQHANDLE scanned = OwnQueue(KV_SCANNED_OID_QUEUE);
  ASSERT_EQ(NSFDbCreate("user1.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  for (NOTEID id = 0x1000; id < 0x1000 + 4 * 2000; id += 4) {
    std::string other = ScanRecord(id, "other.nsf");
    ASSERT_EQ(MQPut(db, 1, other.data(), static_cast<WORD>(other.size()), 0), NOERROR);
  }
  pid_t child = fork();
  if (child == 0) {
    MQHANDLE q = NULLHANDLE;
    std::string queued = ScanRecord(0x10, "user1.nsf");
    std::string working = ScanRecord(0x14, "user1.nsf");
    bool put = MQOpen(KV_DB_QUEUE, 0, &q) == NOERROR &&
               MQPut(q, 1, queued.data(), static_cast<WORD>(queued.size()), 0) == NOERROR && MQClose(q, 0) == NOERROR &&
               MQOpen(KV_SCANNED_OID_QUEUE, 0, &q) == NOERROR &&
               MQPut(q, 1, working.data(), static_cast<WORD>(working.size()), 0) == NOERROR;
    _exit(put ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Route(Event("user1.nsf", 0x10)), KV_ROUTE_NOT_SENT);
  EXPECT_EQ(Route(Event("user1.nsf", 0x14)), KV_ROUTE_DROPPED) << "a scan thread works on it";
  EXPECT_EQ(Route(Event("user1.nsf", 0x18)), KV_ROUTE_DB);
  std::vector<std::string> queued = Take(db);
  ASSERT_EQ(queued.size(), 2002u);
  EXPECT_EQ(queued[2000], ScanRecord(0x10, "user1.nsf"));
  EXPECT_EQ(queued[2001], ScanRecord(0x18, "user1.nsf"));
  EXPECT_EQ(Take(scanned).size(), 1u);
  EXPECT_EQ(Route(Event("user1.nsf", 0x10)), KV_ROUTE_DB) << "taken off, it is queued again";
  EXPECT_EQ(Route(Event("user1.nsf", 0x14)), KV_ROUTE_DB);
  EXPECT_EQ(Take(db).size(), 2u);
}

int gSummaryOpens = 0;
int gWholeOpens = 0;

// Counts the opens of notes by what they open: the summary items alone
// (OPEN_SUMMARY) or the whole note.
STATUS CountNoteOpen(EMRECORD* record) {
  if (record->NotificationType != EM_AFTER) return ERR_EM_CONTINUE;
  va_list args;
  va_copy(args, record->Ap);
  va_arg(args, DHANDLE);  // database
  va_arg(args, NOTEID);
  const DWORD flags = va_arg(args, DWORD);
  va_end(args);
  ++((flags & OPEN_SUMMARY) ? gSummaryOpens : gWholeOpens);
  return ERR_EM_CONTINUE;
}

// The looks at a document's note (a web-mail draft, the quarantine tag) are
// made on one open of its summary items, whatever they find; only a tag
// found costs an open of the whole note, which is stored without the tag.
TEST_F(EventFilterTest, TheLooksAtADocumentShareOneOpenOfItsNote) {
  MQHANDLE euq = OwnQueue(KV_EUQ_QUEUE);
  MQHANDLE db = OwnQueue(KV_DB_QUEUE);
  WORD recursion = 0;
  ASSERT_EQ(EMCreateRecursionID(&recursion), NOERROR);
  HEMREGISTRATION counting = 0;
  ASSERT_EQ(EMRegister(EM_NSFNOTEOPENEXTENDED, EM_REG_AFTER, CountNoteOpen, recursion, &counting), NOERROR);
  struct Case {
    Items items;
    DWORD flags;
    KvEventRoute route;
    int wholeOpens;
  };
  const Case cases[] = {
      {{{"Form", "Memo"}, {"s_PlainEditor", "1"}, {"ZRXYEUQDoc", "1"}}, 4, KV_ROUTE_EUQ, 1},
      {{{"Form", "Memo"}, {"s_PlainEditor", "1"}}, 4, KV_ROUTE_DB, 0},
      {{{"Form", "Memo"}, {"ZRXYEUQDoc", "1"}}, 0, KV_ROUTE_EUQ, 1},
      {{{"Form", "Memo"}}, 0, KV_ROUTE_DB, 0},
  };
  for (const Case& c : cases) {
    NOTEID id = Store("docs.nsf", c.items);
    {
      // A body that is no summary item, which the tag's removal must keep.
      DBHANDLE docs = NULLHANDLE;
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NSFDbOpen("docs.nsf", &docs), NOERROR);
      ASSERT_EQ(NSFNoteOpen(docs, id, 0, &note), NOERROR);
      ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, "kept body", 9), NOERROR);
      ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      NSFNoteClose(note);
      NSFDbClose(docs);
    }
    gSummaryOpens = gWholeOpens = 0;
    EXPECT_EQ(Route(Event("docs.nsf", id, EM_NSFNOTEUPDATE, c.flags)), c.route) << c.items.size() << "/" << c.flags;
    EXPECT_EQ(gSummaryOpens, 1) << c.items.size() << "/" << c.flags;
    EXPECT_EQ(gWholeOpens, c.wholeOpens) << c.items.size() << "/" << c.flags;
    EXPECT_EQ(Text("docs.nsf", id, "ZRXYEUQDoc"), "<absent>");
    EXPECT_EQ(Text("docs.nsf", id, "Body"), "kept body") << "stored whole";
  }
  EXPECT_EQ(Take(euq).size(), 2u);
  EXPECT_EQ(Take(db).size(), 2u);
  EMDeregister(counting);
}

TEST_F(EventFilterTest, TheLongestForwardedPathFitsTheScanQueue) {
  MQHANDLE db = OwnQueue(KV_DB_QUEUE);
  std::string path = "d/" + std::string(233, 'p') + ".nsf";
  ASSERT_EQ(path.size(), 239u);
  EventInfo info = Event(path, 0x40);
  ASSERT_EQ(GetSizeOfEventInfoForQueue(&info), 256);
  EXPECT_EQ(Route(info), KV_ROUTE_DB);
  std::vector<std::string> queued = Take(db);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].size(), 244u);
  EXPECT_EQ(queued[0], ScanRecord(0x40, path));
}

}  // namespace

// A database handle kept from one event serves the next only while its path
// names the same file: a database deleted and made again is read afresh.
TEST_F(EventFilterTest, AKeptDatabaseServesOnlyTheFileItsPathStillNames) {
  MQHANDLE euq = OwnQueue(KV_EUQ_QUEUE);
  MQHANDLE db = OwnQueue(KV_DB_QUEUE);
  NOTEID first = Store("docs.nsf", {{"Form", "Memo"}, {"ZRXYEUQDoc", "1"}});
  EXPECT_EQ(Route(Event("docs.nsf", first)), KV_ROUTE_EUQ);
  EXPECT_EQ(filter_.KeptDatabaseCount(), 1u);
  EXPECT_EQ(Take(euq).size(), 1u);
  EXPECT_EQ(Route(Event("docs.nsf", first)), KV_ROUTE_DB);  // the tag is gone
  ASSERT_EQ(NSFDbDelete("docs.nsf"), NOERROR);
  ASSERT_EQ(NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  NOTEID again = Store("docs.nsf", {{"Form", "Memo"}, {"ZRXYEUQDoc", "1"}});
  EXPECT_EQ(Route(Event("docs.nsf", again)), KV_ROUTE_EUQ);
  EXPECT_EQ(Text("docs.nsf", again, "ZRXYEUQDoc"), "<absent>");
  EXPECT_EQ(Take(euq).size(), 1u);
  EXPECT_EQ(Take(db).size(), 1u);
}
