// Console queue, monitor heartbeat records, event records and the mail-hold
// items, temporary files, paths and version folders.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "KvConsoleQueue.h"
#include "KvMailHold.h"
#include "KvMonitorClient.h"
#include "KvPathUtil.h"
#include "StringPool.h"
#include "notes/sa_faults.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "runtime_fixture.h"

// Exercises the task runtime through the Notes queue, database and note calls and compares the
// results with exact strings, sizes and return codes. Queue, path and file tests run on the shared
// fixture with its own data directory; mail tests add an open mail.box and one note to it; pure
// record and parsing checks need no fixture. Several tests reuse one buffer, record or note from
// step to step, so the order of their steps matters. Queues, handles and files that outlive a
// fixture's folder or handles are closed or deleted inside the test that made them.
TEST_F(RuntimeTest, ConsoleQueueTakesCommandsAndLeavesTheBufferWhenEmpty) {
  char name[64];
  GetServerTaskQueueName(name, sizeof(name), "/opt/notes/bin/zrnemf");
  // The queue name is the last part of the program path in upper case behind MQ$, so the folder
  // plays no part in it.
  EXPECT_STREQ("MQ$ZRNEMF", name);
  KvConsoleQueue closed;
  char buffer[32] = "old";
  // Without Init there is no queue to read, and the answer is 0. An open queue answers 1 even when
  // nothing waits, so 1 alone does not mean a command arrived.
  EXPECT_EQ(0, closed.GetCommand(buffer, sizeof(buffer)));
  {
    KvConsoleQueue queue;
    queue.Init("/opt/notes/bin/zrnemf");
    ASSERT_NE(0u, queue.handle);
    EXPECT_EQ(1, queue.GetCommand(buffer, sizeof(buffer)));
    // An empty queue leaves the caller's buffer alone. A caller that reuses the buffer sees its
    // previous text again unless it clears it first.
    EXPECT_STREQ("old", buffer);
    MQHANDLE writer = 0;
    ASSERT_EQ(NOERROR, MQOpen("MQ$ZRNEMF", 0, &writer));
    // Six bytes are put without a terminator, so GetCommand has to add one itself.
    ASSERT_EQ(NOERROR, MQPut(writer, 1, "RELOAD", 6, 0));
    EXPECT_EQ(1, queue.GetCommand(buffer, sizeof(buffer)));
    EXPECT_STREQ("RELOAD", buffer);
    ASSERT_EQ(NOERROR, MQPut(writer, 1, "A-VERY-LONG-COMMAND", 19, 0));
    char small[8];
    // The fill makes a missing terminator visible. Of the 19 characters, 7 fit into 8 bytes beside
    // the null.
    memset(small, 'z', sizeof(small));
    EXPECT_EQ(1, queue.GetCommand(small, sizeof(small)));
    EXPECT_STREQ("A-VERY-", small);  // cut, still terminated
    MQClose(writer, 0);
  }
  // The queue went out of scope with the block above, and its destructor has to close it. Opening
  // the same name must therefore fail now.
  MQHANDLE gone = 0;
  EXPECT_NE(NOERROR, MQOpen("MQ$ZRNEMF", 0, &gone)) << "queue not closed by its owner";
}

TEST(RuntimeMonitorRecord, ParseRejectsMalformedRecords) {
  KvServerTaskInfo info(KV_TASK_ZRNEMF);
  info.pid = 4711;
  info.SetStatus("Running");
  KvMonitorMsg message;
  info.CreateMonInfoMsg(message);
  // A 16-byte header plus the status text with its terminator: 16 + 7 + 1 = 24.
  EXPECT_EQ(24u, message.GetSizeOfMsg());
  EXPECT_EQ(KV_MON_STATUS, message.msgType);
  info.SetStatus(std::string(2000, 'x').c_str());
  info.CreateMonInfoMsg(message);
  // Status text is cut to the 1024-byte data room with the terminator counted in, so 1023 of the
  // 2000 characters remain.
  EXPECT_EQ(1024u, message.dataLength);
  EXPECT_EQ(0, message.data[1023]);

  // Exactly the largest valid record, header and full data room, so the parse below tests the
  // upper limit from the inside.
  char bytes[16 + 1024];
  memcpy(bytes, &message, sizeof(bytes));
  KvMonitorMsg parsed;
  EXPECT_EQ(0, parsed.ParseMessage(bytes, 16 + 1024));
  EXPECT_EQ(4711u, parsed.pid);
  // Three ways to be malformed: 15 bytes are less than the header; 10 declared bytes do not match
  // the 30 - 16 = 14 that follow it; 1025 bytes match their declaration but exceed the data room.
  struct Case {
    DWORD dataLength;
    unsigned length;
  } bad[] = {{0, 15}, {10, 30}, {1025, 16 + 1025}};
  for (const Case& c : bad) {
    DWORD head[4] = {1, 4, 3, c.dataLength};
    std::string record(reinterpret_cast<char*>(head), 16);
    record.resize(c.length, 'a');
    EXPECT_EQ(KV_MON_ERR_MALFORMED, parsed.ParseMessage(record.data(), c.length)) << c.length;
    // The good parse before left 1024 here. A rejected record must reset the length, or a caller
    // could read old data as new.
    EXPECT_EQ(0u, parsed.dataLength);
  }

  KvServerTaskInfo monitorSide(KV_TASK_ZRNEMF);
  monitorSide.pid = 4711;
  // A nonzero start value shows that an accepted status record sets the counter back to 0.
  monitorSide.counter = 5;
  info.SetStatus("Running");
  info.CreateMonInfoMsg(message);
  EXPECT_EQ(0, monitorSide.SetServerTaskInfo(message));
  EXPECT_EQ("Running", monitorSide.status);
  EXPECT_EQ(0, monitorSide.counter);
  KvServerTaskInfo otherTask(KV_TASK_ZRNSCH);
  // The process id matches on purpose: the task type alone must be enough to refuse the record.
  otherTask.pid = 4711;
  EXPECT_EQ(KV_MON_ERR_OTHER_TASK, otherTask.SetServerTaskInfo(message));
}

TEST_F(RuntimeTest, MonitorClientRegistersSendsAndDeregisters) {
  KvServerTaskInfo info(KV_TASK_ZRNEMF);
  KvMonitorClient client(&info);
  // Register reports the missing monitor queue, while SendInfo treats the same state as nothing to
  // do. A task must be able to run without a monitor.
  EXPECT_EQ(KV_MON_ERR_NO_QUEUE, client.Register());
  EXPECT_EQ(0, client.SendInfo());  // no monitor: nothing sent, no error
  EXPECT_EQ(0u, client.registered);

  // The test plays the monitor: it creates the queue and later reads the records from it.
  ASSERT_EQ(NOERROR, MQCreate(KV_MON_QUEUE, 0, 0));
  MQHANDLE monitor = 0;
  ASSERT_EQ(NOERROR, MQOpen(KV_MON_QUEUE, 0, &monitor));
  info.SetStatus("Running");
  EXPECT_EQ(0, client.SendInfo());  // registers first
  EXPECT_EQ(0, client.Deregister());
  // One SendInfo and one Deregister give three records, because the first send puts a registration
  // ahead of the status. The strings are built with explicit lengths so that their null bytes
  // count; the status is "Running" plus its terminator, 8 bytes.
  struct Expected {
    DWORD type, task, length;
    std::string data;
  } expected[] = {{KV_MON_REGISTER, KV_TASK_ZRNEMF, 4, std::string(4, '\0')},
                  {KV_MON_STATUS, KV_TASK_ZRNEMF, 8, std::string("Running\0", 8)},
                  {KV_MON_DEREGISTER, 0, 4, std::string(4, '\0')}};
  for (const Expected& e : expected) {
    char buffer[2048];
    WORD length = 0;
    ASSERT_EQ(NOERROR, MQGet(monitor, buffer, sizeof(buffer), 0, 0, &length));
    KvMonitorMsg record;
    ASSERT_EQ(0, record.ParseMessage(buffer, length));
    EXPECT_EQ(static_cast<DWORD>(getpid()), record.pid);
    EXPECT_EQ(e.type, record.msgType);
    EXPECT_EQ(e.task, record.taskType);
    EXPECT_EQ(e.data, std::string(record.data, record.dataLength));
  }
  // The test never sets the process id, so this value was filled in by the client.
  EXPECT_EQ(static_cast<DWORD>(getpid()), info.pid);
  MQClose(monitor, 0);
}

TEST_F(RuntimeTest, MonitorStatusLineNamesTheWatchedTask) {
  struct Case {
    DWORD type;
    const char* expected;  // null: nothing written
  } cases[] = {
      {KV_TASK_ZRNEMF, "\tZRNemf (4711)\tRunning\n"}, {KV_TASK_ZRNREAL, "\tZRNreal (4711)\tRunning\n"}, {7, nullptr}};
  for (const Case& c : cases) {
    // Each case starts without a log, so the text read below comes from this case alone and the
    // unknown type can be checked against an empty string.
    unlink((dir_ + "/console.log").c_str());
    KvServerTaskInfo info(c.type);
    info.pid = 4711;
    info.SetStatus("Running");
    info.DisplayStatus();
    std::string log = Read(dir_ + "/console.log");
    if (c.expected) {
      // The leading tab is dropped from the search, so the match starts at the task name and does
      // not depend on what precedes it.
      EXPECT_NE(std::string::npos, log.find(std::string(c.expected).substr(1))) << log;
    } else {
      EXPECT_EQ("", log);
    }
  }
}

TEST(RuntimeEventRecords, QueueSizeCopyAndDuplicateSearch) {
  EventInfo event;
  memset(&event, 0, sizeof(event));
  event.eventId = 47;
  event.noteId = 0x1234;
  strcpy(event.dbPath, "mail.box");
  event.noteHandle = 99;
  // The queue form is only as long as its path: 16 fixed bytes, 8 characters of mail.box and the
  // terminator, 25 in all.
  EXPECT_EQ(16 + 8 + 1, GetSizeOfEventInfoForQueue(&event));
  EventInfo received;
  memset(&received, 0, sizeof(received));
  // The receiver starts with 7 and the sender holds 99. A note handle is only good for the one who
  // opened it, so copying it would be wrong.
  received.noteHandle = 7;
  SetEventInfoFromQueue(&received, &event, GetSizeOfEventInfoForQueue(&event));
  EXPECT_EQ(0x1234u, received.noteId);
  EXPECT_STREQ("mail.box", received.dbPath);
  EXPECT_EQ(7u, received.noteHandle) << "the note handle is never taken from a message";
  // The message is far larger than the record. The copy must stop at the path room, end the path
  // with a null and leave the handle behind it untouched.
  std::string oversized(4096, 'p');
  SetEventInfoFromQueue(&received, oversized.data(), static_cast<int>(oversized.size()));
  EXPECT_EQ(7u, received.noteHandle);
  EXPECT_EQ(KV_EVENTINFO_PATH_ROOM - 1, static_cast<int>(strlen(received.dbPath)));

  // The routine is called per message during a queue scan: the stop code means an equal record was
  // found, 0 means go on. A differing last byte and a shorter prefix both count as different.
  KvMQSearchContext search = {5, "abcde"};
  EXPECT_EQ(ERR_MQ_SCAN_STOPPED,
            MQ_ActionRoutine_Search(reinterpret_cast<const unsigned char*>("abcde"), 5, 1, &search));
  EXPECT_EQ(0, MQ_ActionRoutine_Search(reinterpret_cast<const unsigned char*>("abcdf"), 5, 1, &search));
  EXPECT_EQ(0, MQ_ActionRoutine_Search(reinterpret_cast<const unsigned char*>("abcd"), 4, 1, &search));
}

// The search is an equality of every byte, wherever the one differing byte
// is: records of one size (whole 8-byte words and a rest, the word that
// holds the end and the one before) against each of their bytes changed.
TEST(RuntimeMailHold, SearchFindsOnlyEqualRecords) {
  for (size_t size : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 20u, 23u, 40u}) {
    std::string wanted;
    // The letters repeat after 26, so the 40-byte record stays within a to z.
    for (size_t i = 0; i < size; ++i) wanted += static_cast<char>('a' + i % 26);
    KvMQSearchContext search = {static_cast<WORD>(size), wanted.data()};
    const unsigned char* same = reinterpret_cast<const unsigned char*>(wanted.data());
    EXPECT_EQ(ERR_MQ_SCAN_STOPPED, MQ_ActionRoutine_Search(same, static_cast<WORD>(size), 1, &search)) << size;
    for (size_t at = 0; at < size; ++at) {
      std::string other = wanted;
      // '#' never occurs in the wanted text, so this really changes the byte at each position.
      other[at] = '#';
      EXPECT_EQ(0, MQ_ActionRoutine_Search(reinterpret_cast<const unsigned char*>(other.data()),
                                           static_cast<WORD>(size), 1, &search))
          << "size " << size << ", byte " << at;
    }
  }
}

TEST(RuntimeMailHold, MailboxNames) {
  // A mailbox is "mail", at most two digits and ".box", in lower case. So mail12.box passes, while
  // mail123.box and mail1x.box do not.
  struct Case {
    const char* name;
    bool mailbox;
  } cases[] = {{"mail.box", true},   {"mail2.box", true},    {"mail12.box", true}, {"Mail.box", false},
               {"mailx.box", false}, {"mail123.box", false}, {"mail.nsf", false},  {"mail1x.box", false}};
  for (const Case& c : cases) EXPECT_EQ(c.mailbox, IsMailBox(c.name)) << c.name;
}

// Gives each test a mail.box with one note in memory. TearDown undoes SetUp in reverse: note,
// database, then the base fixture.
class MailHoldTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ASSERT_EQ(NOERROR, NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE));
    ASSERT_EQ(NOERROR, NSFDbOpen("mail.box", &db_));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note_));
  }
  void TearDown() override {
    NSFNoteClose(note_);
    NSFDbClose(db_);
    RuntimeTest::TearDown();
  }
  // The assertion sits in a void helper, so a failure ends this helper but not the calling test,
  // which goes on with the item unset.
  void Set(const char* item, const std::string& value) {
    ASSERT_EQ(NOERROR, NSFItemSetText(note_, item, value.data(), static_cast<WORD>(value.size())));
  }
  std::string Get(const char* item) {
    // Must hold the longest list that is read back, 5005 bytes in the long-list test. The result
    // ends at the first null byte.
    char buffer[8192];
    NSFItemGetText(note_, item, buffer, sizeof(buffer));
    return buffer;
  }
  bool Has(const char* item) { return NSFItemIsPresent(note_, item, static_cast<WORD>(strlen(item))); }
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// RemoveAppLock answers 1 when no lock list is left on the note and 0 when some list remains, even
// if the entry was not in it. An entry goes together with the comma after it, not the one before:
// "Other,X,Third" becomes "Other,Third", but an entry at the end leaves "Other,". Only whole
// entries match, so one with an added "2" or a leading "X" stays. Duplicates all go, and a list
// that becomes empty is deleted as an item.
TEST_F(MailHoldTest, AppLockLosesOnlyWholeProductEntries) {
  struct Case {
    const char* before;
    int result;
    const char* after;  // null: item deleted
  } cases[] = {
      {"Quorvantix_ZRN", 1, nullptr},
      {"Other,Quorvantix_ZRN,Third", 0, "Other,Third"},
      {"Quorvantix_ZRN2", 0, "Quorvantix_ZRN2"},
      {"Other,Quorvantix_ZRN", 0, "Other,"},
      {"XQuorvantix_ZRN,Quorvantix_ZRN", 0, "XQuorvantix_ZRN,"},
      {"Quorvantix_ZRN,Quorvantix_ZRN", 1, nullptr},
  };
  for (const Case& c : cases) {
    Set(KV_EM_APPLock, c.before);
    EXPECT_EQ(c.result, RemoveAppLock(note_)) << c.before;
    if (c.after == nullptr) {
      EXPECT_FALSE(Has(KV_EM_APPLock)) << c.before;
    } else {
      EXPECT_EQ(c.after, Get(KV_EM_APPLock)) << c.before;
    }
  }
  NSFItemDelete(note_, KV_EM_APPLock, static_cast<WORD>(KV_EM_APPLock_LEN));
  // With the item missing there is no lock either, so the answer is the same as after removing the
  // last entry.
  EXPECT_EQ(1, RemoveAppLock(note_));
  // A list longer than the old 4094-byte read is handled whole, never cut.
  std::string longList(5000, 'a');
  // The entry starts at offset 5001, so a read that stopped early would miss it or lose the tail
  // on writing back.
  longList += ",Quorvantix_ZRN,tail";
  Set(KV_EM_APPLock, longList);
  EXPECT_EQ(0, RemoveAppLock(note_));
  EXPECT_EQ(std::string(5000, 'a') + ",tail", Get(KV_EM_APPLock));
}

// Lists around the length a short read holds (511 bytes) are read whole,
// however they are read: the entry at the very end is found, and a list
// written back keeps every byte of the rest.
TEST_F(MailHoldTest, AppLockListsAroundTheShortReadAreReadWhole) {
  const std::string entry = "Quorvantix_ZRN";
  for (size_t total : {size_t{496}, size_t{510}, size_t{511}, size_t{512}, size_t{513}, size_t{1000}}) {
    SCOPED_TRACE("list of " + std::to_string(total) + " bytes");
    // The filler takes what the 14-byte entry and one comma leave: for a total of 512 it is 497
    // bytes, and the entry ends exactly at the end of the list.
    const std::string rest(total - entry.size() - 1, 'a');
    Set(KV_MESSAGE_HOLD_NAME, "HOLD");
    Set(KV_EM_APPLock, rest + "," + entry);
    EXPECT_TRUE(IsHeldForProduct(note_));
    // Same length, with only the first letter of the entry replaced, so the result turns on the
    // text and not on the size.
    Set(KV_EM_APPLock, rest + ",X" + entry.substr(1));
    EXPECT_FALSE(IsHeldForProduct(note_));

    Set(KV_EM_APPLock, rest + "," + entry);
    EXPECT_EQ(0, RemoveAppLock(note_));
    EXPECT_EQ(rest + ",", Get(KV_EM_APPLock));
    // The hold item is still on the note. Without the product's entry in the lock list it no
    // longer counts as this product's hold.
    EXPECT_FALSE(IsHeldForProduct(note_));
    // With the entry in front its comma goes with it, so here the rest comes back without any
    // extra byte.
    Set(KV_EM_APPLock, entry + "," + rest);
    EXPECT_EQ(0, RemoveAppLock(note_));
    EXPECT_EQ(rest, Get(KV_EM_APPLock));
  }
}

TEST_F(MailHoldTest, RoutingStateIsRemovedUnlessAnotherServiceHoldsTheMail) {
  Set(KV_MESSAGE_HOLD_NAME, "HOLD");
  Set(KV_MAILWATCHER_ITEM_NAME, "1");
  // NOERROR does not mean released: with the mail watcher item present the call succeeds and
  // leaves the hold in place.
  EXPECT_EQ(NOERROR, RemoveDeadFlag(note_));
  EXPECT_TRUE(Has(KV_MESSAGE_HOLD_NAME));
  NSFItemDelete(note_, KV_MAILWATCHER_ITEM_NAME, static_cast<WORD>(strlen(KV_MAILWATCHER_ITEM_NAME)));
  EXPECT_EQ(NOERROR, RemoveDeadFlag(note_));
  EXPECT_FALSE(Has(KV_MESSAGE_HOLD_NAME));

  EventInfo event;
  memset(&event, 0, sizeof(event));
  event.noteHandle = note_;
  Set(KV_MESSAGE_HOLD_NAME, "HOLD");
  // The release after an update goes further than RemoveDeadFlag and takes this item off together
  // with the hold.
  Set(KV_MAILWATCHER_OTHER_SERVICE, "x");
  EXPECT_EQ(NOERROR, ReleaseMailAfterUpdate(&event));
  EXPECT_FALSE(Has(KV_MESSAGE_HOLD_NAME));
  EXPECT_FALSE(Has(KV_MAILWATCHER_OTHER_SERVICE));

  EXPECT_EQ(NOERROR, AddCrashSampleTag(note_, 1));
  EXPECT_EQ("Crash_Sample", Get(KV_ZRN_SKIP_MAIL));
  EXPECT_EQ(NOERROR, RemoveCrashSampleTag(note_, 0));
  EXPECT_FALSE(Has(KV_ZRN_SKIP_MAIL));
  // Removing a tag that is already gone is not an error, so the call may be repeated.
  EXPECT_EQ(NOERROR, RemoveCrashSampleTag(note_, 0));
}

TEST_F(RuntimeTest, StopMailSwitchAndEventHookLog) {
  SetNeedStopMail(1);
  EXPECT_TRUE(IsNeedStopMail());
  SetNeedStopMail(0);
  EXPECT_FALSE(IsNeedStopMail());

  InitLogEM("zrntemp/zrnext.dbg");  // ZRNEMDebug not set: log stays off
  // A null event must be accepted even while the log is off.
  LogEMEvent(nullptr, "lost");
  EXPECT_FALSE(Exists(Temp() + "/zrnext.dbg"));
  // The switch is read by InitLogEM, which is why it is called a second time.
  SetIni(ZRN_LOG_ENV_NAME, "1");
  InitLogEM("zrntemp/zrnext.dbg");
  EventInfo event;
  memset(&event, 0, sizeof(event));
  event.eventId = 47;
  // Written in decimal in the line, so 32768 is expected below.
  event.updateFlags = 0x8000;
  event.noteClass = 1;
  event.noteId = 42;
  strcpy(event.dbPath, "mail.box");
  LogEMEvent(&event, "held");
  LogEMEventLMBCS(nullptr, "plain");
  ReleaseLogEM();
  std::string text = Read(Temp() + "/zrnext.dbg");
  EXPECT_NE(std::string::npos, text.find(" 42 \"mail.box\" 47 32768 1 \"held\"\n")) << text;
  EXPECT_NE(std::string::npos, text.find(" \"plain\"\n")) << text;
  EXPECT_EQ(0u, text.find(std::to_string(getpid()) + " "));
}

TEST_F(RuntimeTest, TemporaryFilesAreCreatedExclusivelyWithTheProductShape) {
  char out[64];
  int fd = -1;
  ASSERT_NE(nullptr, MakeTempFile(Temp().c_str(), out, sizeof(out), ".eml", &fd));
  EXPECT_GE(fd, 0);
  // The open descriptor belongs to the caller once it is asked for.
  close(fd);
  std::string name(out);
  EXPECT_EQ(0u, name.find(Temp() + "/zrn"));
  EXPECT_EQ(name.size() - 4, name.rfind(".eml"));
  struct stat info;
  ASSERT_EQ(0, stat(out, &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  char second[64];
  // A trailing slash on the folder and no suffix are both allowed, and a second call must give
  // another name.
  ASSERT_NE(nullptr, MakeTempFile((Temp() + "/").c_str(), second, sizeof(second), nullptr));
  EXPECT_STRNE(out, second);
  // "/tmp/zrn" takes 8 bytes, ".eml" 4 and the terminator 1. Twenty bytes leave 7 for the unique
  // part; sixteen leave 3, which is refused instead of shortened.
  char fits[20];
  EXPECT_NE(nullptr, MakeTempFile("/tmp", fits, sizeof(fits), ".eml"));
  // This file lies outside the fixture's folder, so the test deletes it itself.
  unlink(fits);
  char tooSmall[16];
  EXPECT_EQ(nullptr, MakeTempFile("/tmp", tooSmall, sizeof(tooSmall), ".eml"));
  EXPECT_EQ(nullptr, MakeTempFile("/nonexistent", fits, sizeof(fits), nullptr));
}

TEST_F(RuntimeTest, VersionFoldersNewestOldestAndCount) {
  std::string install = dir_ + "/zrninstall";
  // Parents come before children, since mkdir creates one level only; the empty entry is the
  // install folder itself.
  for (const char* folder : {"", "/engine", "/engine/noksi", "/engine/noksi/V5.6.1.1234", "/engine/noksi/V5.6.1.999",
                             "/engine/plom", "/engine/plom/V0.9"})
    mkdir((install + folder).c_str(), 0755);
  // It would be the newest version if plain files counted.
  Touch(install + "/engine/noksi/V9.0");  // a file, not a folder
  char out[512];
  // Version parts compare as numbers: 1234 is above 999, although it sorts first as text.
  EXPECT_EQ(install + "/engine/noksi/V5.6.1.1234",
            std::string(GetLatestPathN(install.c_str(), "engine/noksi", out, sizeof(out))));
  EXPECT_EQ(install + "/engine/noksi/V5.6.1.999",
            std::string(GetOldestPathN((install + "/").c_str(), "engine/noksi", out, sizeof(out))));
  EXPECT_EQ(2, GetPathCountN(install.c_str(), "engine/noksi"));
  // V0.9 is found as the oldest folder but is not accepted as the latest.
  EXPECT_EQ(nullptr, GetLatestPathN(install.c_str(), "engine/plom", out, sizeof(out)));
  EXPECT_NE(nullptr, GetOldestPathN(install.c_str(), "engine/plom", out, sizeof(out)));
  EXPECT_EQ(-1, GetPathCountN("", "engine/noksi"));
  EXPECT_EQ(nullptr, GetLatestPathN(std::string(1021, 'a').c_str(), "x", out, sizeof(out)));

  EXPECT_EQ(nullptr, KvGetLatestPath(KV_COMPONENT_ENGINE_NOKSI, out, sizeof(out)));  // key not set
  SetIni("PostsiftInstallPath", install.c_str());
  EXPECT_EQ(install + "/engine/noksi/V5.6.1.1234",
            std::string(KvGetLatestPath(KV_COMPONENT_ENGINE_NOKSI, out, sizeof(out))));
  // This folder was never created here. The pattern component gives its fixed path without looking
  // for version folders, unlike the engine above.
  EXPECT_EQ(install + "/pattern/noksi", std::string(KvGetLatestPath(KV_COMPONENT_PATTERN_NOKSI, out, sizeof(out))));
  EXPECT_EQ(nullptr, KvGetLatestPath(8, out, sizeof(out)));
}

TEST(RuntimeVersions, ParseAndCompare) {
  // With three numbers the last one becomes the fourth part and the third stays 0, so V1.2.3 reads
  // as 1, 2, 0, 3. Parts that are absent or not numeric are 0.
  struct Case {
    const char* path;
    int parts[4];
  } cases[] = {{"/x/V7", {7, 0, 0, 0}},    {"V1.2", {1, 2, 0, 0}},  {"/a/V1.2.3", {1, 2, 0, 3}},
               {"V1.2.3.4", {1, 2, 3, 4}}, {"/a/Vx", {0, 0, 0, 0}}, {"/a/V", {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    // Starting from -1 shows that every part is written, including those the text does not name.
    int p[4] = {-1, -1, -1, -1};
    KvParseVersionStr(c.path, &p[0], &p[1], &p[2], &p[3]);
    EXPECT_EQ(std::vector<int>(c.parts, c.parts + 4), std::vector<int>(p, p + 4)) << c.path;
  }
  int untouched = 5;
  KvParseVersionStr(nullptr, &untouched, &untouched, &untouched, &untouched);
  EXPECT_EQ(5, untouched);
  EXPECT_EQ(-1, KvVersionStrCmp("V1.2.3", "V1.2.1.0"));
  EXPECT_EQ(1, KvVersionStrCmp("V5.6.1.1234", "V5.6.1.999"));
  EXPECT_EQ(0, KvVersionStrCmp("V2", "V2.0.0.0"));
}

TEST_F(RuntimeTest, PathsAreMadeFullAndCanonical) {
  EXPECT_TRUE(_IsAbsolutePath("/a"));
  EXPECT_FALSE(_IsAbsolutePath("a/b"));
  char path[64] = "a\\b\\c\\";
  MkCanonicalPath(path);
  EXPECT_STREQ("a/b/c", path);
  mkdir((dir_ + "/zrn").c_str(), 0755);
  char out[512];
  char real[512];
  // The result is a resolved path, so the expected value has to start from the resolved folder
  // too, in case dir_ contains a link.
  ASSERT_NE(nullptr, realpath(dir_.c_str(), real));
  // The backslash is turned and the trailing semicolon dropped. The file itself does not exist,
  // which is no obstacle.
  EXPECT_EQ(std::string(real) + "/zrn/zrconf.nsf", std::string(_MakeFullPath("zrn\\zrconf.nsf;", out, sizeof(out))));
  EXPECT_EQ(std::string(real) + "/zrn", std::string(_MakeFullPath("zrn/", out, sizeof(out))));
  Touch(dir_ + "/afile");
  EXPECT_STREQ("", _MakeFullPath((dir_ + "/afile/below").c_str(), out, sizeof(out)));  // ENOTDIR
}

TEST_F(MailHoldTest, RemoveDeadFlagFailsWhenTheReleaseIsNotSaved) {
  Set(KV_MESSAGE_HOLD_NAME, "HOLD");
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteUpdate", 0, 1, ERR_SA_BAD_ARGUMENT));
  STATUS status = RemoveDeadFlag(note_);
  // Cleared at once, so that the second release below can save.
  NotesSAClearFailures();
  EXPECT_EQ(ERR_SA_BAD_ARGUMENT, status) << "a release that was not saved is not a release";
  // Set again so the retry starts from a held note, whatever the failed attempt did to the item in
  // memory.
  Set(KV_MESSAGE_HOLD_NAME, "HOLD");
  EXPECT_EQ(NOERROR, RemoveDeadFlag(note_));
}
