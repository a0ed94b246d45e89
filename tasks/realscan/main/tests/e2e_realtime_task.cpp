// zrnreal under the simulated server, with the hook in EXTMGR_ADDINS and
// zrnemf beside it: start, the console commands, a restart that keeps the
// task's queues, and the stop.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <dirent.h>

#include "console_socket.h"
#include "mail_tracker.h"
#include "e2e_support.h"
#include "notes/mq.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "program_runner.h"
#include "../../tests/realscan_server_fixture.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;

bool WaitUntil(const std::function<bool()>& done, int limitMs = 30000) { return e2e::WaitUntil(done, limitMs); }

// MQScan action: stops at a record equal to the wanted text.
STATUS FindRecord(const unsigned char* message, WORD length, WORD, void* context) {
  auto* wanted = static_cast<std::string*>(context);
  return std::string(reinterpret_cast<const char*>(message), length) == *wanted ? ERR_MQ_SCAN_STOPPED : NOERROR;
}

class RealtimeTaskE2E : public RealscanServerTest {
 protected:
  RealtimeTaskE2E() : RealscanServerTest("zrnreal_e2e") {}
  static bool HasRecord(const char* queueName, std::string record) {
    MQHANDLE q = 0;
    if (MQOpen(queueName, 0, &q) != NOERROR) return false;
    char buffer[256];
    STATUS status = MQScan(q, buffer, sizeof buffer, 0, FindRecord, &record, nullptr);
    MQClose(q, 0);
    return status == ERR_MQ_SCAN_STOPPED;
  }
  static void Put(const char* queueName, const std::string& record) {
    MQHANDLE q = 0;
    ASSERT_EQ(NOERROR, MQOpen(queueName, 0, &q));
    ASSERT_EQ(NOERROR, MQPut(q, 1, record.data(), static_cast<WORD>(record.size()), 0));
    MQClose(q, 0);
  }
  void Deposit(const std::string& sample) {
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/smtp", {dir_, std::string(DOMSIM_SAMPLES_DIR) + "/" + sample},
                                            &output))
        << output;
  }
  bool Delivered(const std::string& messageId) {
    domsim::MailTracker tracker(dir_);
    return !tracker.Locate(messageId).mailFiles.empty();
  }

};

TEST_F(RealtimeTaskE2E, StatusRestartAndQuitThroughTheConsole) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(WaitUntil([&] { return Log().find("ZRN real-time scan task is starting.") != std::string::npos; }))
      << Log();
  // A mark of a note being scanned, as a scan thread leaves it.
  const std::string mark = std::string("\x07\0\0\0", 4) + "mail.box" + std::string(1, '\0');
  Put("KV_SCANNED_OID_QUEUE", mark);

  // The console's answer is the status itself: the administrator sees it
  // where the command was typed, not only in the server's log.
  std::string answer;
  ASSERT_TRUE(Console("tell zrnreal status", &answer));
  EXPECT_NE(answer.find("ZRN real-time scan task, process id"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Mail scan threads: "), std::string::npos) << answer;
  EXPECT_NE(answer.find("Mails scanned: "), std::string::npos) << answer;
  EXPECT_EQ(answer.find("has not finished"), std::string::npos) << answer;  // the server saw the task done
  ASSERT_TRUE(WaitUntil([&] { return Log().find("Mails scanned: ") != std::string::npos; })) << Log();
  std::string log = Log();
  EXPECT_NE(log.find("ZRN real-time scan task, process id"), std::string::npos) << log;
  EXPECT_NE(log.find("Mail scan threads: "), std::string::npos) << log;
  EXPECT_EQ(e2e::CountOf(log, "Mails scanned: "), 1u);  // shown once
  EXPECT_TRUE(WaitUntil([&] { return HasRecord("MQ$ZRNREAL", "AKV_ZRN_#2"); }));

  // Restart: the task comes back in the same process with its queues, so
  // the mark is still there; the status shows again on request.
  ASSERT_TRUE(Console("tell zrnreal restart"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("ZRN real-time scan task is restarting.") != std::string::npos; }))
      << Log();
  ASSERT_TRUE(WaitUntil([&] { return e2e::CountOf(Log(), "ZRN real-time scan task is starting.") == 2; })) << Log();
  EXPECT_TRUE(QueueExists("KV_MAIL_QUEUE"));
  EXPECT_TRUE(HasRecord("KV_SCANNED_OID_QUEUE", mark));
  // The console queue went with the closed context and came back with a
  // first token; the restarted instance does not restart again.
  ASSERT_TRUE(WaitUntil([&] { return HasRecord("MQ$ZRNREAL", " KV_ZRN_#1"); }));
  ASSERT_TRUE(Console("tell zrnreal status"));
  ASSERT_TRUE(WaitUntil([&] { return e2e::CountOf(Log(), "Mails scanned: ") == 2; })) << Log();
  EXPECT_TRUE(WaitUntil([&] { return HasRecord("MQ$ZRNREAL", "AKV_ZRN_#2"); }));
  EXPECT_EQ(e2e::CountOf(Log(), "ZRN real-time scan task is restarting."), 1u);

  // An unknown word shows the help and leaves the token as it was.
  ASSERT_TRUE(Console("tell zrnreal frobnicate", &answer));
  EXPECT_NE(answer.find("Usage: tell zrnreal <command>"), std::string::npos) << answer;
  ASSERT_TRUE(WaitUntil([&] { return Log().find("Usage: tell zrnreal <command>") != std::string::npos; })) << Log();
  EXPECT_TRUE(HasRecord("MQ$ZRNREAL", "AKV_ZRN_#2"));

  ASSERT_TRUE(Console("tell zrnreal quit"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("ZRN real-time scan task stopped.") != std::string::npos; })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return !QueueExists("KV_MAIL_QUEUE"); })) << Log();
}

// The scan total survives a restart: it goes into the restart block and
// the restarted task shows it again.
TEST_F(RealtimeTaskE2E, ARestartKeepsTheScanTotal) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(Deposit("01-plain-text.eml"));
  ASSERT_TRUE(WaitUntil([&] { return Delivered("<plain-0001@outside.test>"); })) << Log() << DebugLog();
  // The mail is scanned once, however many of its update events or
  // hand-over records reach the scan queue.
  ASSERT_TRUE(Console("tell zrnreal status"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("Mails scanned: 1") != std::string::npos; })) << Log();
  ASSERT_TRUE(Console("tell zrnreal restart"));
  ASSERT_TRUE(WaitUntil([&] { return e2e::CountOf(Log(), "ZRN real-time scan task is starting.") == 2; })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return HasRecord("MQ$ZRNREAL", " KV_ZRN_#1"); }));
  ASSERT_TRUE(Console("tell zrnreal status"));
  ASSERT_TRUE(WaitUntil([&] { return e2e::CountOf(Log(), "Mails scanned: 1") == 2; })) << Log();
  EXPECT_EQ(0u, e2e::CountOf(Log(), "Mails scanned: 2")) << Log();
}

// Under the stand-in's test time scale the main loop's five-minute step
// comes within seconds: the first hourly pass writes the build line.
TEST_F(RealtimeTaskE2E, ThePeriodicStepsFollowTheTestTimeScale) {
  setenv("NOTES_SA_TIME_SCALE", "200", 1);
  unsetenv("NOTES_SA_TIME_ANCHOR");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  unsetenv("NOTES_SA_TIME_SCALE");
  unsetenv("NOTES_SA_TIME_ANCHOR");
  EXPECT_TRUE(WaitUntil([&] { return DebugLog().find("ZRNreal:Build") != std::string::npos; })) << DebugLog();
}

}  // namespace
