// The monitor's bookkeeping on a set-up data directory with the clock under
// the test's control: what the heartbeat messages do to the task list, when
// a silent task is examined, what a crashed one gets (a restart command per
// crashed instance and one mail), when a task type is given up and when its
// count is forgiven; the STATUS display; and the patch library's load at
// start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KvActionHandle.h"
#include "KvI18NMessage.h"
#include "KvMonitorServer.h"
#include "KvTaskClock.h"
#include "KvZRNInit.h"
#include "StringPool.h"
#include "console_recorder.h"
#include "e2e_support.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "notes/timedate.h"
#include "notes_handles.h"
#include "task_test_directory.h"

namespace {

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(directory_.Open(std::string(DOMSIM_BIN_DIR) + "/domsim", "zrnmon", &error)) << error;
    dir_ = directory_.dir();
    KvActionHandle::InitMailBoxsNumber();
    ASSERT_EQ(NOERROR, MQCreate(KV_MON_QUEUE, 0, 0));
    ASSERT_EQ(NOERROR, MQOpen(KV_MON_QUEUE, 0, &queue_));
    monitor_.reset(new KvMonitorServer());
    monitor_->CreateMonitorQueue(queue_);
    console_.reset(new e2e::ConsoleRecorder(dir_));
    ASSERT_TRUE(console_->open());
    OSCurrentTIMEDATE(&now_);
    OSSetTestTime(&now_);
  }
  void TearDown() override {
    holders_.clear();
    OSSetTestTime(nullptr);
    console_.reset();
    monitor_.reset();
    if (queue_ != 0) MQClose(queue_, 0);
    directory_.Close(HasFailure());
  }
  void Advance(int seconds) {
    TimeDateAdjust(&now_, seconds, 0, 0, 0, 0, 0);
    OSSetTestTime(&now_);
  }
  // Puts a monitor message on KV_MON_QUEUE as a task would, and drains it.
  void Send(DWORD pid, DWORD type, DWORD task, const std::string& data) {
    KvMonitorMsg message;
    message.CreateMessage(pid, type, static_cast<DWORD>(data.size()), task, data.data());
    SendMonitorMessage(queue_, &message);
    monitor_->GetMonMessage();
  }
  void Register(DWORD pid, DWORD task) { Send(pid, KV_MON_REGISTER, task, std::string(4, '\0')); }
  void Status(DWORD pid, DWORD task, const std::string& text) {
    Send(pid, KV_MON_STATUS, task, text + std::string(1, '\0'));
  }
  // A pid file of a task instance that crashed (nobody holds its lock).
  void CrashedPidFile(const std::string& task, int pid) {
    std::ofstream(dir_ + "/zrntemp/" + task + "{" + std::to_string(pid) + "}.pid") << pid;
  }
  // A pid file held locked by a living process.
  void LivePidFile(const std::string& task) {
    holders_.emplace_back(new e2e::LockHolder());
    ASSERT_TRUE(holders_.back()->Hold(dir_ + "/zrntemp/" + task + "{4242}.pid"));
  }
  std::vector<std::string> MailSubjects() { return e2e::Subjects("mail.box"); }
  size_t Records(DWORD type) {
    size_t count = 0;
    for (const auto& record : monitor_->Tasks()) count += record->taskType == type;
    return count;
  }

  e2e::TaskTestDirectory directory_;
  std::string dir_;
  MQHANDLE queue_ = 0;
  TIMEDATE now_;
  std::unique_ptr<KvMonitorServer> monitor_;
  std::unique_ptr<e2e::ConsoleRecorder> console_;
  std::vector<std::unique_ptr<e2e::LockHolder>> holders_;
};

TEST_F(MonitorTest, HeartbeatMessagesKeepTheTaskList) {
  Register(101, KV_TASK_ZRNREAL);
  Register(101, KV_TASK_ZRNREAL);  // once per pid
  Status(202, KV_TASK_ZRNSCH, "Running");  // a status from an unknown pid registers it
  Status(101, KV_TASK_ZRNREAL, "Send the 3 msg!");
  Status(101, KV_TASK_ZRNEMF, "wrong type");  // refused: the record is zrnreal's
  ASSERT_EQ(monitor_->Tasks().size(), 2u);
  EXPECT_EQ(monitor_->Tasks().front()->status, "Send the 3 msg!");
  EXPECT_EQ(monitor_->Tasks().back()->status, "Running");
  // A malformed record (its length does not match) is dropped.
  char broken[20] = {0};
  MQPut(queue_, 1, broken, sizeof broken, 0);
  monitor_->GetMonMessage();
  Send(101, KV_MON_DEREGISTER, 0, std::string(4, '\0'));
  ASSERT_EQ(monitor_->Tasks().size(), 1u);
  EXPECT_EQ(monitor_->Tasks().front()->pid, 202u);
}

TEST_F(MonitorTest, ARegisterWithoutPidGetsANewIdOnTheQueueWhichTheMonitorIgnores) {
  KvMonitorMsg message;
  message.CreateMessage(0, KV_MON_REGISTER, 4, KV_TASK_ZRNREAL, std::string(4, '\0').data());
  monitor_->ProcessMonMsg(message);
  char buffer[1040];
  WORD length = 0;
  ASSERT_EQ(NOERROR, MQGet(queue_, buffer, sizeof buffer, 0, 0, &length));
  KvMonitorMsg answer;
  ASSERT_EQ(0, answer.ParseMessage(buffer, length));
  EXPECT_EQ(answer.msgType, static_cast<DWORD>(KV_MON_IDENTITY_REPLY));
  EXPECT_EQ(answer.pid, 0u);
  EXPECT_EQ(answer.dataLength, 4u);
  monitor_->ProcessMonMsg(answer);
  EXPECT_TRUE(monitor_->Tasks().empty());
}

TEST_F(MonitorTest, ASilentTaskIsExaminedOnlyAfterNinetySeconds) {
  Register(101, KV_TASK_ZRNREAL);
  CrashedPidFile("zrnreal", 101);
  Advance(90);
  monitor_->CheckServerTaskInfo();
  EXPECT_TRUE(console_->Texts().empty());
  Advance(1);
  monitor_->CheckServerTaskInfo();
  EXPECT_EQ(console_->Texts(), std::vector<std::string>{"lo zrnreal"});
  EXPECT_EQ(monitor_->GetServerTriedNum(KV_TASK_ZRNREAL), 0u) << "no slot until its first status message";
}

TEST_F(MonitorTest, ACrashedTaskIsRestartedOncePerInstanceWithOneMail) {
  Register(101, KV_TASK_ZRNREAL);
  Register(102, KV_TASK_ZRNREAL);
  Status(301, KV_TASK_ZRNEMF, "Running");
  Status(101, KV_TASK_ZRNREAL, "Running");
  CrashedPidFile("zrnreal", 101);
  CrashedPidFile("zrnreal", 102);
  Advance(91);
  monitor_->CheckServerTaskInfo();
  EXPECT_EQ(console_->Texts(), (std::vector<std::string>{"lo zrnreal", "lo zrnreal"}));
  EXPECT_EQ(MailSubjects(), std::vector<std::string>{"Task ZRNreal stopped on Sim01/SimOrg"});
  EXPECT_EQ(monitor_->GetServerTriedNum(KV_TASK_ZRNREAL), 1u);
  EXPECT_EQ(Records(KV_TASK_ZRNREAL), 0u);
  EXPECT_EQ(Records(KV_TASK_ZRNEMF), 1u) << "the pass ends after a restart";
  EXPECT_NE(0, access((dir_ + "/zrntemp/zrnreal{101}.pid").c_str(), F_OK)) << "the crashed pid file is gone";
}

TEST_F(MonitorTest, ABusyTaskWhosePidFileIsLockedIsLeftAndLookedAtAgainLater) {
  Status(301, KV_TASK_ZRNEMF, "Running");
  LivePidFile("zrnemf");
  Advance(91);
  monitor_->CheckServerTaskInfo();
  EXPECT_TRUE(console_->Texts().empty());
  EXPECT_EQ(Records(KV_TASK_ZRNEMF), 1u);
  EXPECT_EQ(monitor_->Tasks().front()->lastMsgTime, KvTaskClock::Now()) << "its time is reset";
  Advance(90);
  monitor_->CheckServerTaskInfo();
  EXPECT_TRUE(console_->Texts().empty());
}

TEST_F(MonitorTest, ATypeRestartedFifteenTimesIsGivenUpUntilHealthyHeartbeatsForgiveIt) {
  for (int crash = 1; crash <= 16; ++crash) {
    SCOPED_TRACE(crash);
    Status(400 + crash, KV_TASK_ZRNSCH, "Running");
    CrashedPidFile("zrnsch", 400 + crash);
    Advance(91);
    size_t sent = console_->Texts().size();
    monitor_->CheckServerTaskInfo();
    EXPECT_EQ(Records(KV_TASK_ZRNSCH), 0u);
    // The 15th crash is still restarted; at the next silence the type is given up.
    EXPECT_EQ(console_->Texts().size(), sent + (crash <= 15 ? 1 : 0));
    EXPECT_EQ(monitor_->GetServerTriedNum(KV_TASK_ZRNSCH), static_cast<DWORD>(crash <= 15 ? crash : 15));
  }
  // After the last crash the count stands through 100 healthy heartbeats
  // (the first came before the give-up) and falls with the 101st.
  for (int i = 0; i < 99; ++i) Status(500, KV_TASK_ZRNSCH, "Running");
  EXPECT_EQ(monitor_->GetServerTriedNum(KV_TASK_ZRNSCH), 15u);
  Status(500, KV_TASK_ZRNSCH, "Running");
  EXPECT_EQ(monitor_->GetServerTriedNum(KV_TASK_ZRNSCH), 0u);
}

TEST_F(MonitorTest, StatusListsTheWatchedTasksAndRestartAsksForTheLoaderAgain) {
  MQHANDLE console = 0;
  monitor_->CreateCmdQueue("/opt/notes/zrnmon");
  ASSERT_EQ(NOERROR, MQOpen("MQ$ZRNMON", 0, &console));
  MQPut(console, 1, "status", 6, 0);
  EXPECT_EQ(0, monitor_->RunConsoleCmd());
  Status(101, KV_TASK_ZRNREAL, "Send the 2 msg!");
  MQPut(console, 1, "STATUS", 6, 0);
  EXPECT_EQ(0, monitor_->RunConsoleCmd());
  std::string log = e2e::ReadFile(dir_ + "/console.log");
  EXPECT_NE(log.find("Watched tasks: 0"), std::string::npos) << log;
  EXPECT_NE(log.find("Watched tasks: 1"), std::string::npos) << log;
  EXPECT_NE(log.find("ZRNreal (101)"), std::string::npos) << log;
  EXPECT_NE(log.find("Send the 2 msg!"), std::string::npos) << log;
  EXPECT_EQ(e2e::CountOf(log, std::string(54, '=')), 4u);
  MQPut(console, 1, "Restart", 7, 0);
  EXPECT_EQ(KV_MON_RESTART_REQUEST, monitor_->RunConsoleCmd());
  EXPECT_EQ(0, monitor_->RunConsoleCmd()) << "an empty queue";
  MQClose(console, 0);
}

TEST_F(MonitorTest, ThePatchLibraryIsCalledWithTheMonitorsArgumentsWhenItIsInstalled) {
  char a0[] = "zrnmon", a1[] = "-debug";
  char* argv[] = {a0, a1, nullptr};
  std::string called = dir_ + "/updzrn-called";
  setenv("UPDZRN_PROBE_OUT", called.c_str(), 1);
  OSSetEnvironmentVariable("NotesProgram", UPDZRN_PROBE_DIR);
  EXPECT_EQ(NOERROR, UpdateZRN(nullptr, 2, argv));
  EXPECT_EQ(e2e::ReadFile(called), "zrnmon\n-debug\n");
  unlink(called.c_str());
  // Not installed: only the load fails, and nothing is called.
  OSSetEnvironmentVariable("NotesProgram", dir_.c_str());
  EXPECT_NE(NOERROR, UpdateZRN(nullptr, 2, argv));
  EXPECT_EQ(e2e::ReadFile(called), "");
}

}  // namespace
