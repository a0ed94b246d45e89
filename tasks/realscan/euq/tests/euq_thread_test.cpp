// The end-user-quarantine and gateway-notification threads as the thread
// pool runs them: they take records from their queues, act on them, drop
// oversized ones and end when their pool record asks them to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "CEuqMailHandler.h"
#include "KvGatewayNotification.h"
#include "KvServerTaskContext.h"
#include "euq_fixture.h"
#include "notes/mq.h"

namespace {

using euq_test::EuqFixture;

// Fixture that runs the real thread procedures in a thread pool of its own and feeds them through
// message queues. A test opens its queue, puts records, adds the thread and polls for the effect.
class EuqThreadTest : public EuqFixture {
 protected:
  // The handle is remembered so that TearDown can close it. A failed call is reported but does not
  // stop the test here.
  MQHANDLE Queue(const char* name) {
    EXPECT_EQ(MQCreate(name, 0, 0), NOERROR);
    MQHANDLE q = 0;
    EXPECT_EQ(MQOpen(name, 0, &q), NOERROR);
    queues_.push_back(q);
    return q;
  }
  // The threads are stopped before their queues are closed, as they may still be reading from
  // them. This also ends threads left over when a test stops early at a failed assertion.
  void TearDown() override {
    StopAll();
    for (MQHANDLE q : queues_) MQClose(q, 0);
    EuqFixture::TearDown();
  }
  // Waits (bounded, for a slow machine) until the condition holds.
  template <typename Condition>
  bool WaitFor(Condition condition) {
    // 2000 rounds of 10 ms give about 20 seconds, and the condition is tried once more after the
    // last sleep.
    for (int i = 0; i < 2000; ++i) {
      if (condition()) return true;
      usleep(10000);
    }
    return condition();
  }
  void StopAll() {
    // The loop works on copies of the pool's records, so the changed state has to be written back
    // with Set before a thread can see it. A thread id of 0 marks the end of the walk.
    for (KvThreadInfo r = pool().GetFirst(); r.threadId != 0; r = pool().GetNext(r.threadId)) {
      r.state = 0;
      pool().Set(r);
    }
    EXPECT_TRUE(WaitFor([this] { return pool().CheckThread() == 0; }));
  }
  KvThreadinfoArray& pool() { return *context_.GetThreadPool(); }

  KvServerTaskContext context_;
  std::vector<MQHANDLE> queues_;
};

TEST_F(EuqThreadTest, EuqThreadMovesQueuedMailAndEndsOnRequest) {
  context_.m_hEUQQueue = Queue("KV_EUQ_QUEUE");
  NOTEID spam = Deliver(db_, {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"x@y.org"}}});
  NOTEID later = Deliver(db_, {{"ZRKQ_IS_GRAY_MAIL", {"1"}}, {"From", {"x@y.org"}}});
  std::string oversized = Record(later, kMailFile);
  oversized.resize(256, '\0');
  // The oversized record is put ahead of the good one, so the move of the spam mail also shows
  // that a refused record does not end the thread.
  for (const std::string& record : {oversized, Record(spam, kMailFile)})
    ASSERT_EQ(MQPut(context_.m_hEUQQueue, 1, record.data(), static_cast<WORD>(record.size()), 0), NOERROR);
  ASSERT_EQ(pool().AddThread(&context_, KV_THREAD_EUQ, EUQThreadProc), 0);
  EXPECT_TRUE(WaitFor([&] { return Contains(Folder(db_, "($JunkMail)"), spam); }));
  EXPECT_TRUE(WaitFor([&] { return MQGetCount(context_.m_hEUQQueue) == 0; }));
  EXPECT_TRUE(Contains(Folder(db_, "($Inbox)"), later));  // its record was dropped
  StopAll();
}

TEST_F(EuqThreadTest, GatewayThreadDrainsItsQueueAndEndsOnRequest) {
  context_.m_hGatewayQueue = Queue("KV_GATEWAY_QUEUE");
  GatewayMsg msg = {};
  msg.type = KV_GATEWAY_MSG_ADDRESS;
  strcpy(msg.address, "192.0.2.1");
  // These are address records only, with no end-of-mail record among them; the thread must empty
  // the queue all the same.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(MQPut(context_.m_hGatewayQueue, 1, &msg, sizeof msg, 0), NOERROR);
  ASSERT_EQ(pool().AddThread(&context_, KV_THREAD_GATEWAY_NOTIFY, GatewayNotificationThreadProc), 0);
  EXPECT_TRUE(WaitFor([&] { return MQGetCount(context_.m_hGatewayQueue) == 0; }));
  StopAll();
}

}  // namespace
