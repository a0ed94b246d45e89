// The road of a mail and of a changed document through real processes: a
// server set up with the hook in EXTMGR_ADDINS and zrnemf in ServerTasks.
// The test process plays the real-time scan task: it owns the scan queues
// (or leaves them missing), reads what zrnemf routes to them and releases
// the mail as the scan task would. The hook is loaded in the test process
// too, so its own document changes travel the same road.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "KvEventQueue.h"
#include "KvMailHold.h"
#include "KvMonitorClient.h"
#include "StringPool.h"
#include "console_socket.h"
#include "e2e_support.h"
#include "mail_tracker.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;
const std::string kSamples = DOMSIM_SAMPLES_DIR;

bool WaitUntil(const std::function<bool()>& done, int limitMs = 20000) { return e2e::WaitUntil(done, limitMs); }

std::string ScanRecord(NOTEID id, const std::string& path) {
  return std::string(reinterpret_cast<const char*>(&id), 4) + path + std::string(1, '\0');
}

class EventRoadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrnemf_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--tasks", "zrnemf"}, &output)) << output;
    std::string ini = e2e::ReadFile(dir_ + "/notes.ini");
    ASSERT_NE(ini.find("EXTMGR_ADDINS=libzrnext.so"), std::string::npos) << ini;
    ASSERT_NE(ini.find("zrnemf"), std::string::npos) << ini;
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    runtime_ = true;
    OSSetEnvironmentVariable("ZRNEMDebug", "1");
  }
  void TearDown() override {
    if (server_ != 0) {
      Console("quit");
      e2e::AwaitServerStop(server_);
    }
    for (MQHANDLE q : queues_) MQClose(q, 0);
    if (runtime_) NotesTerm();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // The scan task's queues (the test is their owner while it runs).
  MQHANDLE ScanQueue(const char* name) {
    EXPECT_EQ(NOERROR, MQCreate(name, 0, 0));
    MQHANDLE q = 0;
    EXPECT_EQ(NOERROR, MQOpen(name, 0, &q));
    queues_.push_back(q);
    return q;
  }
  void StartServer() {
    server_ =
        domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    ASSERT_TRUE(WaitUntil([&] { return FilterRuns(); })) << e2e::ReadFile(dir_ + "/server.out") << Log();
  }
  static bool FilterRuns() {
    KvEventQueue q;
    return q.Open(KV_EMFILTER_QUEUE) == NOERROR;
  }
  bool Console(const std::string& command) {
    std::string text, error;
    return domsim::ConsoleClient::Send(dir_, command, &text, &error);
  }
  std::string Log() const { return e2e::ReadFile(dir_ + "/console.log"); }
  std::string FilterLog() const { return e2e::ReadFile(dir_ + "/zrntemp/zrnemf.dbg"); }

  // Deposits one sample through the smtp program; its note id in mail.box.
  NOTEID Deposit(const std::string& sample) {
    std::string output;
    EXPECT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", {dir_, kSamples + "/" + sample}, &output)) << output;
    std::vector<std::string> fields;
    std::string line = output.substr(0, output.find('\n'));
    for (size_t from = 0;;) {
      size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    EXPECT_GE(fields.size(), 4u) << output;
    EXPECT_EQ(fields.size() >= 3 ? fields[2] : "", "mail.box");
    return fields.size() >= 4 ? static_cast<NOTEID>(std::stoul(fields[3], nullptr, 0)) : 0;
  }
  // Waits for one record on a queue and takes it off.
  static std::string NextRecord(MQHANDLE q) {
    std::string record;
    WaitUntil([&] {
      char buffer[512];
      WORD length = 0;
      if (MQGet(q, buffer, sizeof buffer, 0, 0, &length) != NOERROR) return false;
      record.assign(buffer, length);
      return true;
    });
    return record;
  }
  static std::string Item(const char* database, NOTEID id, const char* item) {
    domsim::DbGuard db;
    if (db.Open(database) != NOERROR) return "<no db>";
    domsim::NoteGuard note;
    if (note.Open(db.get(), id) != NOERROR) return "<no note>";
    return note.Text(item);
  }
  // Releases a held mail as the scan task does after a clean scan.
  static void Release(NOTEID id) {
    domsim::DbGuard box;
    ASSERT_EQ(NOERROR, box.Open("mail.box"));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box.get(), id));
    ASSERT_EQ(1, RemoveAppLock(note.get()));
    ASSERT_EQ(NOERROR, RemoveDeadFlag(note.get()));
  }
  bool Delivered(const std::string& messageId) {
    domsim::MailTracker tracker(dir_);
    return !tracker.Locate(messageId).mailFiles.empty();
  }

  std::string dir_;
  pid_t server_ = 0;
  bool runtime_ = false;
  std::vector<MQHANDLE> queues_;
};

TEST_F(EventRoadE2E, AMailIsHeldInTheSmtpProcessRoutedToTheScanQueueAndDeliveredOnlyWhenReleased) {
  MQHANDLE mail = ScanQueue(KV_MAIL_QUEUE);
  StartServer();
  NOTEID id = Deposit("01-plain-text.eml");
  ASSERT_EQ(NextRecord(mail), ScanRecord(id, "mail.box")) << FilterLog();
  // Held by the hook in the smtp process before it was stored (the smtp
  // process may still be committing its batch when the record arrives).
  EXPECT_TRUE(WaitUntil([&] { return Item("mail.box", id, "RoutingState") == "HOLD"; }))
      << Item("mail.box", id, "RoutingState");
  EXPECT_EQ(Item("mail.box", id, "Mailbox_AppLock"), "Quorvantix_ZRN");
  EXPECT_NE(e2e::ReadFile(dir_ + "/zrntemp/zrnext.dbg").find("Get the event [,SMTP,]"), std::string::npos);
  EXPECT_FALSE(Delivered("<plain-0001@outside.test>"));
  Release(id);
  EXPECT_TRUE(WaitUntil([&] { return Delivered("<plain-0001@outside.test>"); }));
  EXPECT_EQ(MQGetCount(mail), 0u) << "the release is no new mail to scan";
}

TEST_F(EventRoadE2E, WithoutTheScanTaskMailIsReleasedByTheFilterAndDelivered) {
  StartServer();
  Deposit("02-html-alternative.eml");
  EXPECT_TRUE(WaitUntil([&] { return Delivered("<html-0002@outside.test>"); })) << FilterLog();
  EXPECT_NE(FilterLog().find("Mail event, can't send message to queue!"), std::string::npos);
}

TEST_F(EventRoadE2E, DocumentConfigurationAndDeletionEventsAreRouted) {
  MQHANDLE documents = ScanQueue(KV_DB_QUEUE);
  MQHANDLE config = ScanQueue(KV_CONFIG_QUEUE);
  NSFDbCreate("zrn/zrconf.nsf", DBCLASS_NOTEFILE, FALSE);  // kept when setup made it
  StartServer();
  // A user changes a document of a mail file: not trusted, so scanned.
  NotesSASetUserName("CN=Alice Able/O=Example");
  NOTEID doc = 0;
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("mail/aable.nsf"));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db.get(), &note));
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteGetInfo(note, _NOTE_ID, &doc);
    NSFNoteClose(note);
  }
  EXPECT_EQ(NextRecord(documents), ScanRecord(doc, "mail/aable.nsf")) << FilterLog();
  // A configuration document changes: every reader is told by a new time stamp.
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("zrn/zrconf.nsf"));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db.get(), &note));
    NSFItemSetText(note, "Form", "LocalSettings", MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  EXPECT_EQ(NextRecord(config).size(), 8u) << FilterLog();
  // The document is deleted: the filter sees the deletion and drops it.
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("mail/aable.nsf"));
    ASSERT_EQ(NOERROR, NSFNoteDelete(db.get(), doc, 0));
  }
  EXPECT_TRUE(WaitUntil([&] { return FilterLog().find("It is a delete update event. Bypass") != std::string::npos; }))
      << FilterLog();
  EXPECT_EQ(MQGetCount(documents), 0u);
  NotesSASetUserName(nullptr);
}

// Heartbeats of the event filter seen on the monitor's queue so far.
struct Heartbeats {
  int registers = 0;
  int deregisters = 0;
  int running = 0;
};

void CollectHeartbeats(MQHANDLE monitor, Heartbeats* seen) {
  for (;;) {
    char buffer[2048];
    WORD length = 0;
    if (MQGet(monitor, buffer, sizeof buffer, 0, 0, &length) != NOERROR) return;
    KvMonitorMsg record;
    if (record.ParseMessage(buffer, length) != 0) continue;
    // A deregistration names no task type: zrnemf is the only task here.
    if (record.msgType == KV_MON_DEREGISTER) ++seen->deregisters;
    if (record.taskType != KV_TASK_ZRNEMF) continue;
    if (record.msgType == KV_MON_REGISTER) ++seen->registers;
    if (record.msgType == KV_MON_STATUS && std::string(record.data, record.dataLength).find("Running") == 0)
      ++seen->running;
  }
}

TEST_F(EventRoadE2E, ARestartKeepsTheQueueAndTheRoadOpen) {
  MQHANDLE mail = ScanQueue(KV_MAIL_QUEUE);
  MQHANDLE monitor = ScanQueue(KV_MON_QUEUE);
  StartServer();
  Heartbeats seen;
  ASSERT_TRUE(WaitUntil([&] {
    CollectHeartbeats(monitor, &seen);
    return seen.running > 0;
  }));
  EXPECT_EQ(seen.registers, 1);
  ASSERT_TRUE(Console("tell zrnemf restart"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("ZRN event filter task is restarting.") != std::string::npos; }))
      << Log();
  EXPECT_TRUE(FilterRuns());
  NOTEID id = Deposit("01-plain-text.eml");
  EXPECT_EQ(NextRecord(mail), ScanRecord(id, "mail.box")) << FilterLog();
  ASSERT_TRUE(Console("tell zrnemf restart"));
  ASSERT_TRUE(WaitUntil([&] { return e2e::CountOf(Log(), "ZRN event filter task is restarting.") == 2; }));
  NOTEID second = Deposit("02-html-alternative.eml");
  EXPECT_EQ(NextRecord(mail), ScanRecord(second, "mail.box")) << FilterLog();
  EXPECT_EQ(e2e::CountOf(Log(), "ZRN event filter task stopped."), 0u);
  // Each start registers with the monitor again and reports "Running".
  ASSERT_TRUE(WaitUntil([&] {
    CollectHeartbeats(monitor, &seen);
    return seen.registers == 3 && seen.deregisters == 2;
  })) << seen.registers
      << " " << seen.deregisters;
}

}  // namespace
