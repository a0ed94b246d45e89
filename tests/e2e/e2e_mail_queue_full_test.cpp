// A full mail scan queue on the road: zrnreal is stopped while its queue
// KV_MAIL_QUEUE is filled to the last byte, mail comes in, and zrnemf finds
// no room for it. The mail stays held (also with the shipped ZrStopMail "N"),
// the console says so, and once zrnreal takes records again zrnemf puts the
// mail on the queue itself: every mail is scanned and delivered once, none
// is released unscanned, and none needs the held-mail sweep.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KvHeldMailSweep.h"
#include "KvMailHold.h"
#include "demo_samples.h"
#include "e2e_support.h"
#include "mail_road_fixture.h"
#include "notes/mq.h"
#include "notes/stats.h"

namespace {

const size_t kFillerLarge = 60000;

// The filler records: no ScanEventInfo is 1 or 60,000 bytes long.
STATUS DeleteFiller(const unsigned char*, WORD length, WORD, void*) {
  return length == 1 || length == kFillerLarge ? ERR_MQ_DELETE_MSG : NOERROR;
}

class MailQueueFullE2E : public MailRoadE2E {
 protected:
  std::string ConsoleLog() const { return e2e::ReadFile(dir_ + "/console.log"); }
  void Signal(const std::string& task, int signal) {
    std::vector<pid_t> pids = TaskProcesses(task);
    ASSERT_EQ(pids.size(), 1u) << task;
    ASSERT_EQ(kill(pids[0], signal), 0) << task;
  }
  // Stops zrnreal where none of its threads holds a queue the road still
  // needs: a thread stopped inside a queue call would hold that queue's lock
  // for good, and every other process would wait on it. The queues are
  // probed from a thread of their own; when a probe does not get through,
  // zrnreal runs on a moment and is stopped again.
  bool StopZrnrealHoldingNoQueue() {
    const char* queues[] = {"KV_MAIL_QUEUE", "KV_SCANNED_OID_QUEUE", "KV_DB_QUEUE", "KV_CONFIG_QUEUE"};
    const int probes = static_cast<int>(sizeof queues / sizeof queues[0]);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::vector<pid_t> pids = TaskProcesses("zrnreal");
      if (pids.size() != 1 || kill(pids[0], SIGSTOP) != 0) return false;
      std::atomic<int> through{0};
      std::thread probe([&] {
        for (const char* name : queues) {
          KvEventQueue queue;
          if (queue.Open(name) == NOERROR) MQGetCount(queue.Handle());
          ++through;
        }
      });
      const bool free = e2e::WaitUntil([&] { return through.load() == probes; }, 1000);
      if (!free) kill(pids[0], SIGCONT);
      probe.join();
      if (free) return true;
    }
    return false;
  }
  // Fills the mail queue to the last byte; the number of records put.
  static int FillMailQueue(MQHANDLE queue) {
    std::string large(kFillerLarge, 'F');
    int records = 0;
    while (MQPut(queue, 1, large.data(), static_cast<WORD>(large.size()), 0) == NOERROR) ++records;
    while (MQPut(queue, 1, "F", 1, 0) == NOERROR) ++records;
    return records;
  }
  static std::string MessageIdOf(const std::string& id) { return "<" + id + "@outside.test>"; }
  std::vector<std::string> WriteMails(int count, std::vector<std::string>* ids) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
      std::string id = "full-" + std::to_string(i);
      files.push_back(Write(id + ".eml", domsim::DemoSamples::Compose(id, "alice@example.test", "Full " + id,
                                                                       "Mail " + id, {})));
      ids->push_back(id);
    }
    return files;
  }
  // The mails not waiting undelivered in mail.box, and where they are.
  std::string NotHeld(const std::vector<std::string>& ids) const {
    domsim::MailTracker tracker(dir_);
    std::string found;
    for (const std::string& id : ids) {
      domsim::MailLocation where = tracker.Locate(MessageIdOf(id));
      if (!where.inMailBox || !where.mailFiles.empty())
        found += id + (where.inMailBox ? " in mail.box" : "") + " delivered " + std::to_string(where.mailFiles.size()) +
                 "; ";
    }
    return found;
  }
  bool AllDelivered(const std::vector<std::string>& ids) const {
    std::map<std::string, Copies> alice = CopiesByMessageId("mail/aable.nsf");
    for (const std::string& id : ids) {
      if (alice[MessageIdOf(id)].plain == 0) return false;
    }
    return true;
  }
};

TEST_F(MailQueueFullE2E, MailAFullScanQueueRefusesStaysHeldAndIsHandedOverOnceThereIsRoom) {
  StartServer();
  ASSERT_TRUE(e2e::WaitUntil([&] { return ConsoleLog().find("ZRN database scan finished.") != std::string::npos; },
                             60000))
      << Logs();

  // zrnreal takes nothing while stopped; its queue stays (its process lives).
  ASSERT_TRUE(StopZrnrealHoldingNoQueue()) << Logs();
  KvEventQueue mailQueue;
  ASSERT_EQ(mailQueue.Open(KV_MAIL_QUEUE), NOERROR);
  ASSERT_GT(FillMailQueue(mailQueue.Handle()), 100);

  std::vector<std::string> ids;
  Deposit(WriteMails(20, &ids));
  bool told = e2e::WaitUntil(
      [&] { return ConsoleLog().find("the mail scan queue KV_MAIL_QUEUE is full") != std::string::npos; }, 20000);
  if (!told) Signal("zrnreal", SIGCONT);
  ASSERT_TRUE(told) << Logs();
  // Every event has reached zrnemf, and no mail moved on.
  ASSERT_TRUE(e2e::WaitUntil(
      [] {
        KvEventQueue events;
        return events.Open(KV_EMFILTER_QUEUE) == NOERROR && MQGetCount(events.Handle()) == 0;
      },
      20000));
  EXPECT_EQ(NotHeld(ids), "");

  // zrnreal's threads take records again: room for the held mail.
  ASSERT_EQ(MQScan(mailQueue.Handle(), nullptr, 0, 0, DeleteFiller, nullptr, nullptr), ERR_MQ_EMPTY);
  ASSERT_NO_FATAL_FAILURE(Signal("zrnreal", SIGCONT));
  // The router takes a mail out of the mail box just after its copies are
  // stored: wait for both.
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return AllDelivered(ids) && domsim::ProductOutcomeReader(dir_).PendingInMailBoxes() == 0; }, 120000))
      << Logs() << NotHeld(ids);

  std::map<std::string, Copies> alice = CopiesByMessageId("mail/aable.nsf");
  for (const std::string& id : ids) {
    EXPECT_EQ(alice[MessageIdOf(id)].plain, 1) << id;
    EXPECT_EQ(alice[MessageIdOf(id)].stamped, 0) << id;
  }
  std::string log = ConsoleLog();
  EXPECT_NE(log.find("has room again"), std::string::npos) << log;
  EXPECT_EQ(log.find("had no scan on its way"), std::string::npos) << "the sweep had to hand mail over:\n" << log;
  EXPECT_EQ(Statistic(KV_HELD_MAIL_HANDED_OVER_STAT), 0);
  EXPECT_EQ(Statistic(KV_UNSCANNED_RELEASE_STAT), 0);
}

}  // namespace
