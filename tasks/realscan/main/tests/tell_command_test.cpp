// Tests of the console commands: the token protocol on the shared console
// queue, as one instance sees it and as it sees the commands another
// instance took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvServerTaskContext.h"
#include "KvTellCommand.h"
#include "notes/mq.h"
#include "runtime_fixture.h"

namespace {

class TellCommandTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    KvTellCommand::m_dwCmdNum = 0;
  }
  void TearDown() override {
    if (other_ != 0) MQClose(other_, 0);
    RuntimeTest::TearDown();
  }
  // What the console (or another instance) puts on the queue.
  void Put(const std::string& text) {
    if (other_ == 0) {
      ASSERT_EQ(NOERROR, MQOpen("MQ$ZRNREAL", 0, &other_));
    }
    ASSERT_EQ(NOERROR, MQPut(other_, 1, text.data(), static_cast<WORD>(text.size()), 0));
  }
  // The queued messages, in order, left in place.
  std::vector<std::string> Queued() {
    std::vector<std::string> out;
    MQHANDLE q = 0;
    if (MQOpen("MQ$ZRNREAL", 0, &q) != NOERROR) return out;
    char buffer[300];
    MQScan(
        q, buffer, sizeof buffer, 0,
        [](const unsigned char* message, WORD length, WORD, void* context) -> STATUS {
          static_cast<std::vector<std::string>*>(context)->emplace_back(reinterpret_cast<const char*>(message), length);
          return NOERROR;
        },
        &out, nullptr);
    MQClose(q, 0);
    return out;
  }
  uint16_t Step(KvTellCommand& tell, TellCmd* cmd) { return tell.GetConsoleCmd(cmd, nullptr); }

  MQHANDLE other_ = 0;
};

TEST_F(TellCommandTest, TokenNumbersAreReadFromTheTextAfterTheLetter) {
  struct Case {
    const char* text;
    uint32_t number;
  } cases[] = {{" KV_ZRN_#1", 1}, {"AKV_ZRN_#42", 42}, {"CKV_ZRN_#7x", 7},
               {"KV_ZRN_#3", 0},  {"AKV_ZRN_#0", 0},   {"STATUS", 0},
               {"", 0},           {"AKV_ZRN_", 0}};
  for (const Case& c : cases) EXPECT_EQ(KvTellCommand::GetCmdNum(c.text), c.number) << c.text;
}

TEST_F(TellCommandTest, TheFirstInstanceWritesTheFirstTokenAndTakesCommands) {
  KvTellCommand tell;
  ASSERT_EQ(0, tell.InitConsoleQueue("/opt/bin/zrnreal"));
  EXPECT_EQ(tell.IsFirstInstance(), 1u);
  EXPECT_EQ(Queued(), std::vector<std::string>{" KV_ZRN_#1"});
  TellCmd cmd = -1;
  EXPECT_EQ(Step(tell, &cmd), static_cast<uint16_t>(KV_ERR_NO_CONSOLE_CMD));  // only the token, seen already
  EXPECT_EQ(cmd, 0);

  struct Case {
    const char* word;
    TellCmd cmd;
    const char* token;
  } cases[] = {{"status", 'A', "AKV_ZRN_#2"}, {"Reload", 'B', "BKV_ZRN_#3"}, {"RESTART", 'C', "CKV_ZRN_#4"}};
  for (const Case& c : cases) {
    Put(c.word);
    EXPECT_EQ(Step(tell, &cmd), 0) << c.word;
    EXPECT_EQ(cmd, c.cmd) << c.word;
    EXPECT_EQ(Queued(), std::vector<std::string>{c.token}) << c.word;
    EXPECT_EQ(Step(tell, &cmd), static_cast<uint16_t>(KV_ERR_NO_CONSOLE_CMD)) << "taken twice: " << c.word;
  }
}

TEST_F(TellCommandTest, AnUnknownWordAsksForTheHelpAndLeavesTheToken) {
  KvTellCommand tell;
  ASSERT_EQ(0, tell.InitConsoleQueue("zrnreal"));
  Put("frobnicate");
  TellCmd cmd = -1;
  EXPECT_EQ(Step(tell, &cmd), static_cast<uint16_t>(KV_ERR_BAD_CONSOLE_CMD));
  EXPECT_EQ(cmd, 0);
  EXPECT_EQ(Queued(), std::vector<std::string>{" KV_ZRN_#1"});
  // Through the context the help is shown and the step answers 0.
  KvServerTaskContext context;
  ASSERT_EQ(0, context.GetTellCommand()->InitConsoleQueue("zrnreal"));
  Put("help");
  EXPECT_EQ(context.DoConsoleAction(), 0);
  Put("restart");
  EXPECT_EQ(context.DoConsoleAction(), KV_TASK_RESTART);
}

TEST_F(TellCommandTest, ACommandTakenByAnotherInstanceIsDoneOnceHere) {
  KvTellCommand tell;
  ASSERT_EQ(0, tell.InitConsoleQueue("zrnreal"));
  // Another instance took "reload" and replaced the token.
  TellCmd cmd = -1;
  MQHANDLE q = 0;
  ASSERT_EQ(NOERROR, MQOpen("MQ$ZRNREAL", 0, &q));
  char buffer[300];
  WORD length = 0;
  ASSERT_EQ(NOERROR, MQGet(q, buffer, sizeof buffer, 0, 0, &length));
  MQClose(q, 0);
  Put("BKV_ZRN_#2");
  EXPECT_EQ(Step(tell, &cmd), 0);
  EXPECT_EQ(cmd, 'B');
  EXPECT_EQ(KvTellCommand::m_dwCmdNum, 2u);
  EXPECT_EQ(Queued(), std::vector<std::string>{"BKV_ZRN_#2"});  // the token stays for the others
  EXPECT_EQ(Step(tell, &cmd), static_cast<uint16_t>(KV_ERR_NO_CONSOLE_CMD));
  EXPECT_EQ(cmd, 0);
}

TEST_F(TellCommandTest, AJoiningInstanceLearnsTheCurrentNumber) {
  // The queue exists with a token written by an instance in another process.
  ASSERT_EQ(NOERROR, MQCreate("MQ$ZRNREAL", 0, 0));
  Put("words before");
  Put("AKV_ZRN_#5");
  KvTellCommand tell;
  ASSERT_EQ(0, tell.InitConsoleQueue("zrnreal"));
  EXPECT_EQ(tell.IsFirstInstance(), 0u);
  EXPECT_EQ(KvTellCommand::m_dwCmdNum, 5u);
  EXPECT_EQ(Queued(), (std::vector<std::string>{"words before", "AKV_ZRN_#5"}));  // order kept
  TellCmd cmd = -1;
  // A word and the token: the word is the command, and not one of the three.
  EXPECT_EQ(Step(tell, &cmd), static_cast<uint16_t>(KV_ERR_BAD_CONSOLE_CMD));
  EXPECT_EQ(cmd, 0);
  EXPECT_EQ(Queued(), std::vector<std::string>{"AKV_ZRN_#5"});
}

}  // namespace
