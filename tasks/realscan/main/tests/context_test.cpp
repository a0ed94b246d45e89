// Tests of the server task context: the restart-block hand-over, which
// queues a start opens, the marks of notes being scanned, and the error
// display.
#include <gtest/gtest.h>

#include <string>

#include "KvServerTaskContext.h"
#include "notes/mq.h"
#include "runtime_fixture.h"

namespace {

// Adds two probes that ask the message queue API directly, so a test can compare what a context
// reports with the queues that really exist.
class ContextTest : public RuntimeTest {
 protected:
  // Any failure to open counts as "no such queue". The handle is closed again at once, so the
  // probe itself does not keep a queue in use.
  static bool QueueExists(const char* name) {
    MQHANDLE q = 0;
    if (MQOpen(name, 0, &q) != NOERROR) return false;
    MQClose(q, 0);
    return true;
  }
  static WORD Count(uint32_t handle) { return MQGetCount(handle); }
};

TEST_F(ContextTest, TheRestartBlockCarriesQueuesAndTotals) {
  for (const char* recall : {"0", "1"}) {
    SetIni("ZRN_SPLITMAIL_RECALL_ENABLED", recall);
    uint32_t words[11];
    // Every word gets its own value, so two swapped slots would show. The block is passed from
    // word 1, which makes the first slot 101 and the tenth 110; word 0 stays outside it.
    for (uint32_t i = 0; i < 11; ++i) words[i] = 100 + i;
    KvServerTaskContext restarted;
    restarted.GetAllMessageQueue(words + 1);
    EXPECT_EQ(restarted.GetConfigQueueHandle(), 101u);
    EXPECT_EQ(restarted.GetMailQueueHandle(), 102u);
    EXPECT_EQ(restarted.GetDBQueueHandle(), 103u);
    EXPECT_EQ(restarted.GetScannedOIDQueueHandle(), 104u);
    EXPECT_EQ(restarted.GetMailSlotHandle(), 105u);
    // The sixth and seventh slots carry running totals, not queue handles.
    EXPECT_EQ(restarted.m_dwMailsTotal, 106u);
    EXPECT_EQ(restarted.m_dwDBTotal, 107u);
    EXPECT_EQ(restarted.GetEUQQueueHandle(), 108u);
    EXPECT_EQ(restarted.GetGatewayQueueHandle(), 109u);
    bool withRecall = recall[0] == '1';
    EXPECT_EQ(restarted.GetAdjustUNIDQueueHandle(), withRecall ? 110u : 0u) << recall;

    uint32_t out[11] = {0};
    // Without recall the context's handle is 0, so a wrongly written word 10 would look just like
    // the zeroed array. The 77 makes such a write visible.
    out[10] = 77;
    restarted.m_dwMailsTotal = 5000;
    restarted.SetAllMessageQueue(out + 1);
    EXPECT_EQ(out[6], 5000u);
    EXPECT_EQ(out[9], 109u);
    EXPECT_EQ(out[10], withRecall ? 110u : 77u) << "word 10 untouched without recall";
    // These handles are invented numbers. They are zeroed before the context goes out of scope, so
    // that its end cannot take them for open queues.
    restarted.m_hConfigQueue = restarted.m_hMailQueue = restarted.m_hDBQueue = restarted.m_hScannedOIDQueue = 0;
    restarted.m_hMailSlot = restarted.m_hEUQQueue = restarted.m_hGatewayQueue = restarted.m_hAdjustUNIDQueue = 0;
  }
}

// Only a real-time task that is not restarting opens the shared queues. A restarted one gets its
// handles from the restart block instead, while the console queue is opened in all four cases.
TEST_F(ContextTest, WhichQueuesAStartOpens) {
  struct Case {
    unsigned kind;
    int restart;
    bool shared;  // the shared scan queues are created and opened
  } cases[] = {{KV_TASK_KIND_MANUAL_DB, 0, false},
               {KV_TASK_KIND_SCHEDULE_DB, 0, false},
               {KV_TASK_KIND_REALTIME, 1, false},
               {KV_TASK_KIND_REALTIME, 0, true}};
  for (const Case& c : cases) {
    KvServerTaskContext context;
    context.SetTaskKind(c.kind);
    context.SetRestartFlag(c.restart);
    ASSERT_EQ(0, context.InitMessageQueue(c.kind, "zrnreal"));
    EXPECT_NE(context.GetTellCommand()->GetQueueHandle(), 0u);
    EXPECT_EQ(QueueExists("KV_MAIL_QUEUE"), c.shared) << c.kind << "/" << c.restart;
    EXPECT_EQ(context.GetMailQueueHandle() != 0, c.shared);
    EXPECT_EQ(QueueExists("KV_GATEWAY_QUEUE"), c.shared);
    EXPECT_FALSE(QueueExists("KV_AdjustUNID_QUEUE"));  // recall is off
    // Clears the flag so that the restart case, too, is released as an ordinary end and not as a
    // hand-over.
    context.SetRestartFlag(0);
    context.ReleaseMessageQueue();
    EXPECT_FALSE(QueueExists("KV_MAIL_QUEUE"));
  }
}

TEST_F(ContextTest, StaleMarksGoOnlyWhenNoOtherInstanceRuns) {
  // A mark is a four-byte note id, the database path and a closing zero, 13 bytes here. The
  // explicit length 4 matters: without it the string would stop after \x09.
  const std::string mark = std::string("\x09\0\0\0", 4) + "mail.box" + std::string(1, '\0');
  // Another instance runs: it holds the console queue and its marks.
  ASSERT_EQ(NOERROR, MQCreate("MQ$ZRNREAL", 0, 0));
  MQHANDLE console = 0;
  ASSERT_EQ(NOERROR, MQOpen("MQ$ZRNREAL", 0, &console));
  const char token[] = " KV_ZRN_#1";
  ASSERT_EQ(NOERROR, MQPut(console, 1, token, sizeof token - 1, 0));
  ASSERT_EQ(NOERROR, MQCreate("KV_SCANNED_OID_QUEUE", 0, 0));
  MQHANDLE marks = 0;
  // The test keeps its own handle across both contexts, so the queue and its mark outlast the
  // release of the second one. The final count of 0 then shows that the first one dropped the
  // mark.
  ASSERT_EQ(NOERROR, MQOpen("KV_SCANNED_OID_QUEUE", 0, &marks));
  ASSERT_EQ(NOERROR, MQPut(marks, 1, mark.data(), static_cast<WORD>(mark.size()), 0));
  {
    KvServerTaskContext second;
    second.SetTaskKind(KV_TASK_KIND_REALTIME);
    ASSERT_EQ(0, second.InitMessageQueue(KV_TASK_KIND_REALTIME, "zrnreal"));
    EXPECT_EQ(Count(marks), 1) << "the running instance's mark must stay";
    second.ReleaseMessageQueue();
  }
  MQClose(console, 0);  // the other instance is gone
  KvServerTaskContext first;
  first.SetTaskKind(KV_TASK_KIND_REALTIME);
  ASSERT_EQ(0, first.InitMessageQueue(KV_TASK_KIND_REALTIME, "zrnreal"));
  EXPECT_EQ(Count(marks), 0) << "a mark left by a crashed run is dropped";
  first.ReleaseMessageQueue();
  MQClose(marks, 0);
}

TEST_F(ContextTest, RemovingAMarkRemovesEveryEqualOne) {
  KvServerTaskContext context;
  context.SetTaskKind(KV_TASK_KIND_REALTIME);
  ASSERT_EQ(0, context.InitMessageQueue(KV_TASK_KIND_REALTIME, "zrnreal"));
  std::string mark = std::string("\x05\0\0\0", 4) + "mail.box" + std::string(1, '\0');
  std::string other = std::string("\x06\0\0\0", 4) + "mail.box" + std::string(1, '\0');
  // Begins with all 13 bytes of the mark and has one more, so a comparison by prefix alone would
  // remove it as well.
  std::string longer = mark + "x";
  for (std::string* record : {&mark, &other, &mark, &longer})
    ASSERT_EQ(NOERROR, context.PutMessage2OpenedQueue(&(*record)[0], static_cast<uint16_t>(record->size())));
  // Four records went in, two of them equal to the mark. Stopping at the first match would leave
  // 3, and matching by prefix would leave 1.
  context.RemoveMessageOpenedQueue(&mark[0], static_cast<unsigned>(mark.size()));
  EXPECT_EQ(Count(context.GetScannedOIDQueueHandle()), 2);  // the other note and the longer record
  context.ReleaseMessageQueue();
}

TEST_F(ContextTest, ErrorCodesOnTheConsole) {
  ASSERT_EQ(NOERROR, DispErrorOnConsole(40106));
  ASSERT_EQ(NOERROR, DispErrorOnConsole(static_cast<unsigned>(KV_ERR_CATALOGUE)));  // -25523 without a catalogue
  ASSERT_EQ(NOERROR, DispErrorOnConsole(40101));                                    // nothing shown
  // All three calls return NOERROR, even the one that shows nothing, so only the console log tells
  // them apart.
  std::string log = Read(dir_ + "/console.log");
  EXPECT_NE(log.find("Unknown: Error ID is 40106."), std::string::npos) << log;
  EXPECT_NE(log.find("Unable to start Postsift server tasks. The message database is missing."), std::string::npos);
  EXPECT_EQ(log.find("40101"), std::string::npos);
}

}  // namespace
