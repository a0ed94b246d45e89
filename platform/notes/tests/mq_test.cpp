// Tests of the message queues: codes, order, scans, quits, limits and the
// sharing between processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "notes/addin.h"
#include "mq_internal.h"
#include "notes/mq.h"
#include "os_test_support.h"

namespace {

class MqTest : public os_test::DataDirTest {
 protected:
  MQHANDLE CreateAndOpen(const char* name) {
    EXPECT_EQ(MQCreate(name, 0, 0), 0);
    MQHANDLE queue = NULLHANDLE;
    EXPECT_EQ(MQOpen(name, 0, &queue), 0);
    return queue;
  }
  static STATUS Put(MQHANDLE queue, const std::string& text, WORD priority = 1) {
    return MQPut(queue, priority, text.data(), static_cast<WORD>(text.size()), 0);
  }
  // Opens and closes the queue twice, putting the record through the second
  // open, which reuses what the first mapped.
  static void PutThroughASecondOpen(const char* name, const std::string& record) {
    for (int i = 0; i < 2; ++i) {
      MQHANDLE q = NULLHANDLE;
      ASSERT_EQ(MQOpen(name, 0, &q), 0);
      if (i == 1) {
        EXPECT_EQ(Put(q, record), 0);
      }
      ASSERT_EQ(MQClose(q, 0), 0);
    }
  }
  static std::string Get(MQHANDLE queue, STATUS* status = nullptr) {
    char buffer[256];
    WORD length = 0;
    STATUS s = MQGet(queue, buffer, sizeof buffer, 0, 0, &length);
    if (status) *status = s;
    return s == 0 ? std::string(buffer, length) : std::string();
  }
};

TEST_F(MqTest, CreateOpenAndCloseCodes) {
  MQHANDLE queue = NULLHANDLE;
  EXPECT_EQ(MQOpen("KV_MAIL_QUEUE", 0, &queue), ERR_SA_MQ_NOT_FOUND);
  EXPECT_EQ(MQCreate("KV_MAIL_QUEUE", 0, 0), 0);
  EXPECT_EQ(MQCreate("kv_mail_queue", 0, 0), ERR_MQ_EXISTS);  // names ignore case
  ASSERT_EQ(MQOpen("KV_MAIL_QUEUE", 0, &queue), 0);
  MQHANDLE second = NULLHANDLE;
  ASSERT_EQ(MQOpen("KV_MAIL_QUEUE", 0, &second), 0);
  EXPECT_NE(queue, second);
  EXPECT_EQ(MQClose(second, 0), 0);
  EXPECT_EQ(MQClose(second, 0), ERR_SA_INVALID_HANDLE);
  // The creator's last close deletes the queue.
  EXPECT_EQ(MQClose(queue, 0), 0);
  EXPECT_EQ(MQOpen("KV_MAIL_QUEUE", 0, &queue), ERR_SA_MQ_NOT_FOUND);
  EXPECT_EQ(MQCreate("KV_MAIL_QUEUE", 0, 0), 0);
}

TEST_F(MqTest, BadArgumentsGetAStatus) {
  MQHANDLE queue = NULLHANDLE;
  const std::string too_long(MQ_MAX_NAME + 1, 'Q');
  EXPECT_EQ(MQCreate(nullptr, 0, 0), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(MQCreate("", 0, 0), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(MQCreate(too_long.c_str(), 0, 0), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(MQOpen("X", 0, nullptr), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(MQPut(12345, 1, "a", 1, 0), ERR_SA_INVALID_HANDLE);
  EXPECT_EQ(MQGet(12345, nullptr, 0, 0, 0, nullptr), ERR_SA_INVALID_HANDLE);
  EXPECT_EQ(MQGetCount(12345), 0);
  EXPECT_FALSE(MQIsQuitPending(12345));
  queue = CreateAndOpen("ARGS");
  EXPECT_EQ(MQPut(queue, MQ_MAX_PRIORITY + 1, "a", 1, 0), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(MQPut(queue, 1, nullptr, 4, 0), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(MQScan(queue, nullptr, 0, 0, nullptr, nullptr, nullptr), ERR_SA_BAD_ARGUMENT);
}

TEST_F(MqTest, NamesCannotReachOutsideTheQueueFolder) {
  const char* names[] = {"../notes.ini", "a/b", "..", "MQ$ZRN REAL"};
  for (const char* name : names) {
    EXPECT_EQ(MQCreate(name, 0, 0), 0) << name;
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen(name, 0, &queue), 0) << name;
    EXPECT_EQ(Put(queue, name), 0);
    EXPECT_EQ(Get(queue), name);
  }
  EXPECT_EQ(os_test::ReadFile(Path("notes.ini")), "[Notes]\nDirectory=" + dir_ + "\n");
}

TEST_F(MqTest, FirstInFirstOutWithinPriorityHigherPriorityFirst) {
  MQHANDLE queue = CreateAndOpen("ORDER");
  STATUS status;
  EXPECT_EQ(Get(queue, &status), "");
  EXPECT_EQ(status, ERR_MQ_EMPTY);
  ASSERT_EQ(Put(queue, "one"), 0);
  ASSERT_EQ(Put(queue, "two"), 0);
  ASSERT_EQ(Put(queue, "urgent", 5), 0);
  ASSERT_EQ(Put(queue, ""), 0);  // an empty record is a record
  ASSERT_EQ(Put(queue, "three"), 0);
  EXPECT_EQ(MQGetCount(queue), 5);
  EXPECT_EQ(Get(queue), "urgent");
  EXPECT_EQ(Get(queue), "one");
  EXPECT_EQ(Get(queue), "two");
  EXPECT_EQ(Get(queue, &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Get(queue), "three");
  EXPECT_EQ(Get(queue, &status), "");
  EXPECT_EQ(status, ERR_MQ_EMPTY);
}

TEST_F(MqTest, RecordSizeLimits) {
  MQHANDLE queue = CreateAndOpen("SIZES");
  std::vector<char> big(MQ_MAX_MSGSIZE + 1, 'x');
  EXPECT_EQ(MQPut(queue, 1, big.data(), MQ_MAX_MSGSIZE + 1, 0), ERR_SA_MQ_RECORD_TOO_BIG);
  EXPECT_EQ(MQGetCount(queue), 0);
  ASSERT_EQ(MQPut(queue, 1, big.data(), MQ_MAX_MSGSIZE, 0), 0);
  // A record longer than the reader's buffer is taken off, reported and logged.
  ASSERT_EQ(Put(queue, "0123456789"), 0);
  char small[4] = {};
  WORD length = 0;
  EXPECT_EQ(MQGet(queue, small, sizeof small, 0, 0, &length), ERR_SA_MQ_MSG_TRUNCATED);
  EXPECT_EQ(length, MQ_MAX_MSGSIZE);
  EXPECT_EQ(std::string(small, 4), "xxxx");
  EXPECT_EQ(MQGet(queue, small, sizeof small, 0, 0, &length), ERR_SA_MQ_MSG_TRUNCATED);
  EXPECT_EQ(std::string(small, 4), "0123");
  EXPECT_EQ(MQGet(queue, small, sizeof small, 0, 0, &length), ERR_MQ_EMPTY);
  std::string log = os_test::ReadFile(Path("console.log"));
  EXPECT_NE(log.find("Message queue SIZES: a message of 10 bytes did not fit"), std::string::npos) << log;
}

TEST_F(MqTest, AFullQueueRefusesAndRecoversAfterGets) {
  MQHANDLE queue = CreateAndOpen("FULL");
  std::vector<char> record(60000, 'r');
  int puts = 0;
  STATUS status;
  while ((status = MQPut(queue, 1, record.data(), 60000, 0)) == 0) ++puts;
  EXPECT_EQ(status, ERR_MQ_EXCEEDED_QUOTA);
  EXPECT_GT(puts, 100);
  std::vector<char> buffer(60000);
  WORD length;
  // The ring wraps around many times without losing or reordering records.
  for (int round = 0; round < 3 * puts; ++round) {
    record[0] = static_cast<char>(round);
    ASSERT_EQ(MQGet(queue, buffer.data(), 60000, 0, 0, &length), 0);
    ASSERT_EQ(MQPut(queue, 1, record.data(), 60000, 0), 0) << round;
  }
  EXPECT_EQ(MQGetCount(queue), puts);
}

struct ScanLog {
  std::vector<std::string> seen;
  std::string stop_at;
  std::string delete_prefix;
};

STATUS ScanRoutine(const unsigned char* message, WORD length, WORD, void* context) {
  ScanLog* log = static_cast<ScanLog*>(context);
  std::string text(reinterpret_cast<const char*>(message), length);
  log->seen.push_back(text);
  if (text == log->stop_at) return ERR_MQ_SCAN_STOPPED;
  if (!log->delete_prefix.empty() && text.compare(0, log->delete_prefix.size(), log->delete_prefix) == 0) {
    return ERR_MQ_DELETE_MSG;
  }
  return 0;
}

TEST_F(MqTest, ScanStopsDeletesAndReachesTheEnd) {
  struct Case {
    const char* label;
    std::string stop_at;
    std::string delete_prefix;
    STATUS result;
    std::vector<std::string> seen;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"stop at a match", "b1", "", ERR_MQ_SCAN_STOPPED, {"a1", "b1"}, {"a1", "b1", "a2", "b2"}},
      {"end without stop", "", "", ERR_MQ_EMPTY, {"a1", "b1", "a2", "b2"}, {"a1", "b1", "a2", "b2"}},
      {"delete and go on", "", "a", ERR_MQ_EMPTY, {"a1", "b1", "a2", "b2"}, {"b1", "b2"}},
      {"delete then stop", "a2", "b", ERR_MQ_SCAN_STOPPED, {"a1", "b1", "a2"}, {"a1", "a2", "b2"}},
  };
  for (const Case& c : cases) {
    MQHANDLE queue = CreateAndOpen("SCAN");
    for (const char* text : {"a1", "b1", "a2", "b2"}) ASSERT_EQ(Put(queue, text), 0);
    ScanLog log{{}, c.stop_at, c.delete_prefix};
    char buffer[8] = {};
    WORD length = 0;
    EXPECT_EQ(MQScan(queue, buffer, sizeof buffer, 0, ScanRoutine, &log, &length), c.result) << c.label;
    EXPECT_EQ(log.seen, c.seen) << c.label;
    if (c.result == ERR_MQ_SCAN_STOPPED) {
      EXPECT_EQ(std::string(buffer, length), c.stop_at) << c.label;
    }
    std::vector<std::string> left;
    for (std::string text = Get(queue); !text.empty(); text = Get(queue)) left.push_back(text);
    EXPECT_EQ(left, c.left) << c.label;
    ASSERT_EQ(MQClose(queue, 0), 0);
  }
  MQHANDLE empty = CreateAndOpen("EMPTY");
  ScanLog log;
  EXPECT_EQ(MQScan(empty, nullptr, 0, 0, ScanRoutine, &log, nullptr), ERR_MQ_EMPTY);
}

STATUS TakeAndPutBack(const unsigned char* message, WORD length, WORD, void* context) {
  // A routine may use the queue it scans (as the slot and token queues do).
  MQHANDLE queue = *static_cast<MQHANDLE*>(context);
  MQPut(queue, 1, message, length, 0);
  return ERR_MQ_DELETE_MSG;
}

TEST_F(MqTest, ScanRoutinesMayUseTheirOwnQueue) {
  MQHANDLE queue = CreateAndOpen("REENTER");
  ASSERT_EQ(Put(queue, "token"), 0);
  EXPECT_EQ(MQScan(queue, nullptr, 0, 0, TakeAndPutBack, &queue, nullptr), ERR_MQ_EMPTY);
  EXPECT_EQ(MQGetCount(queue), 1);
  EXPECT_EQ(Get(queue), "token");
}

struct TakeTwoContext {
  MQHANDLE queue;
  std::vector<std::string> seen;
};

STATUS TakeTwoAndPutOne(const unsigned char* message, WORD length, WORD, void* context) {
  TakeTwoContext* c = static_cast<TakeTwoContext*>(context);
  c->seen.emplace_back(reinterpret_cast<const char*>(message), length);
  if (c->seen.size() == 1) {
    char buffer[16];
    WORD taken = 0;
    for (int i = 0; i < 2; ++i) MQGet(c->queue, buffer, sizeof buffer, 0, 0, &taken);
    MQPut(c->queue, 1, "c1", 2, 0);
  }
  return 0;
}

// The scan walks the records as they are queued, not a copy of them: what
// its routine takes is not visited any more, what it puts is not visited.
TEST_F(MqTest, AScanDoesNotVisitWhatItsRoutineTookOrPut) {
  MQHANDLE queue = CreateAndOpen("INPLACE");
  for (const char* text : {"a1", "b1", "a2", "b2"}) ASSERT_EQ(Put(queue, text), 0);
  TakeTwoContext context{queue, {}};
  EXPECT_EQ(MQScan(queue, nullptr, 0, 0, TakeTwoAndPutOne, &context, nullptr), ERR_MQ_EMPTY);
  EXPECT_EQ(context.seen, (std::vector<std::string>{"a1", "a2", "b2"}));
  std::vector<std::string> left;
  for (std::string text = Get(queue); !text.empty(); text = Get(queue)) left.push_back(text);
  EXPECT_EQ(left, (std::vector<std::string>{"a2", "b2", "c1"}));
}

// A scanning process killed inside its routine (which runs with the queue
// locked) leaves the queue usable and its deletions counted.
TEST_F(MqTest, AScannerKilledInsideItsRoutineLeavesTheQueueUsable) {
  MQHANDLE queue = CreateAndOpen("SCANKILL");
  for (const char* text : {"a", "b", "c"}) ASSERT_EQ(Put(queue, text), 0);
  int inRoutine[2];
  ASSERT_EQ(pipe(inRoutine), 0);
  pid_t child = fork();
  if (child == 0) {
    MQHANDLE q;
    if (MQOpen("SCANKILL", 0, &q) != 0) _exit(1);
    static int signalFd = inRoutine[1];
    MQScan(
        q, nullptr, 0, 0,
        [](const unsigned char* message, WORD, WORD, void*) -> STATUS {
          if (message[0] == 'a') return ERR_MQ_DELETE_MSG;
          if (write(signalFd, "s", 1) != 1) _exit(2);
          for (;;) pause();  // killed here, the queue locked
        },
        nullptr, nullptr);
    _exit(3);
  }
  char byte = 0;
  ASSERT_EQ(read(inRoutine[0], &byte, 1), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(inRoutine[0]);
  close(inRoutine[1]);
  EXPECT_EQ(MQGetCount(queue), 2);
  EXPECT_EQ(Put(queue, "d"), 0);
  EXPECT_EQ(Get(queue), "b");
  EXPECT_EQ(Get(queue), "c");
  EXPECT_EQ(Get(queue), "d");
}

// The duplicate test's index: a queued record is always found in it (a miss
// would put a duplicate), and a record taken, deleted or never put is not
// (else every test walks the backlog again).
struct EqualProbe {
  std::string wanted;
  bool found = false;
};

STATUS FindEqualRoutine(const unsigned char* message, WORD length, WORD, void* context) {
  EqualProbe* probe = static_cast<EqualProbe*>(context);
  if (std::string(reinterpret_cast<const char*>(message), length) == probe->wanted) probe->found = true;
  return 0;
}

struct TakeFirstContext {
  MQHANDLE queue;
  bool took = false;
};

// Takes the record it is shown through a get of its own, then asks for it
// to be deleted as well: one record must leave the index once.
STATUS TakeThenDelete(const unsigned char*, WORD, WORD, void* context) {
  TakeFirstContext* c = static_cast<TakeFirstContext*>(context);
  if (c->took) return 0;
  c->took = true;
  char buffer[16];
  WORD taken = 0;
  MQGet(c->queue, buffer, sizeof buffer, 0, 0, &taken);
  return ERR_MQ_DELETE_MSG;
}

TEST_F(MqTest, TheIndexOfEqualRecordsFollowsPutsTakesAndDeletions) {
  MQHANDLE queue = CreateAndOpen("EQUALS");
  const std::string longA = std::string(300, 'a') + "1" + std::string(300, 'a');
  const std::string longB = std::string(300, 'a') + "2" + std::string(300, 'a');
  std::vector<std::string> probes = {"alpha", "beta", "gamma", "twin", "child", longA, longB, ""};
  auto expectIndexAgrees = [&](const char* step, const std::vector<std::string>& queued) {
    for (const std::string& probe : probes) {
      EqualProbe scan{probe};
      MQScan(queue, nullptr, 0, 0, FindEqualRoutine, &scan, nullptr);
      bool expected = std::find(queued.begin(), queued.end(), probe) != queued.end();
      ASSERT_EQ(scan.found, expected) << step << ": " << probe.substr(0, 8);
      EXPECT_EQ(NotesSAMQMayHoldEqual(queue, probe.data(), static_cast<WORD>(probe.size())) != FALSE, expected)
          << step << ": " << probe.substr(0, 8);
    }
  };
  expectIndexAgrees("empty", {});
  for (const char* text : {"alpha", "beta", "alpha"}) ASSERT_EQ(Put(queue, text), 0);
  expectIndexAgrees("puts", {"alpha", "beta"});
  EXPECT_EQ(Get(queue), "alpha");
  expectIndexAgrees("one of two equal records taken", {"alpha", "beta"});
  EXPECT_EQ(Get(queue), "beta");
  expectIndexAgrees("the other record taken", {"alpha"});
  ScanLog deleting{{}, "", "a"};
  EXPECT_EQ(MQScan(queue, nullptr, 0, 0, ScanRoutine, &deleting, nullptr), ERR_MQ_EMPTY);
  expectIndexAgrees("deleted by a scan", {});
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Put(queue, "twin"), 0);
  TakeFirstContext takeFirst{queue};
  EXPECT_EQ(MQScan(queue, nullptr, 0, 0, TakeThenDelete, &takeFirst, nullptr), ERR_MQ_EMPTY);
  expectIndexAgrees("a routine took what it deleted", {"twin"});
  EXPECT_EQ(Get(queue), "twin");
  ASSERT_EQ(Put(queue, longA), 0);
  char small[8];
  WORD length = 0;
  EXPECT_EQ(MQGet(queue, small, sizeof small, 0, 0, &length), ERR_SA_MQ_MSG_TRUNCATED);
  expectIndexAgrees("taken by a get too small for it", {});
  ASSERT_EQ(Put(queue, longA), 0);
  // Long records are filed by their ends: one differing only inside shares
  // the bucket, and the scan tells them apart.
  EXPECT_NE(NotesSAMQMayHoldEqual(queue, longB.data(), static_cast<WORD>(longB.size())), FALSE);
  EXPECT_NE(NotesSAMQMayHoldEqual(queue, longA.data(), static_cast<WORD>(longA.size())), FALSE);
  char whole[1024];
  EXPECT_EQ(MQGet(queue, whole, sizeof whole, 0, 0, &length), NOERROR);
  expectIndexAgrees("the long record taken", {});
  pid_t child = fork();
  if (child == 0) {
    MQHANDLE q;
    _exit(MQOpen("EQUALS", 0, &q) == 0 && Put(q, "child") == 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expectIndexAgrees("put by another process", {"child"});
  EXPECT_NE(NotesSAMQMayHoldEqual(NULLHANDLE, "child", 5), FALSE) << "an unknown handle leaves it to the scan";
}

// The count is a WORD: more records than it can hold answer its largest
// value, never a count that wrapped around to a small one.
TEST_F(MqTest, ACountAboveAWordSaturates) {
  MQHANDLE queue = CreateAndOpen("MANY");
  for (int i = 0; i < 65535 + 4500; ++i) ASSERT_EQ(MQPut(queue, 1, "r", 1, 0), 0) << i;
  EXPECT_EQ(MQGetCount(queue), 65535);
  for (int i = 0; i < 4500; ++i) ASSERT_EQ(Get(queue), "r");
  EXPECT_EQ(MQGetCount(queue), 65535);
  ASSERT_EQ(Get(queue), "r");
  EXPECT_EQ(MQGetCount(queue), 65534);
}

TEST_F(MqTest, WaitingGetsEndWithMessagesTimeoutsAndQuit) {
  MQHANDLE queue = CreateAndOpen("WAIT");
  char buffer[64];
  WORD length = 0;
  EXPECT_EQ(MQGet(queue, buffer, sizeof buffer, MQ_WAIT_FOR_MSG, 30, &length), ERR_MQ_TIMEOUT);
  std::thread writer([queue] {
    usleep(20000);
    MQPut(queue, 1, "late", 4, 0);
  });
  EXPECT_EQ(MQGet(queue, buffer, sizeof buffer, MQ_WAIT_FOR_MSG, 0, &length), 0);
  EXPECT_EQ(std::string(buffer, length), "late");
  writer.join();

  std::atomic<int> quitting{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([queue, &quitting] {
      char b[16];
      WORD n;
      if (MQGet(queue, b, sizeof b, MQ_WAIT_FOR_MSG, 0, &n) == ERR_MQ_QUITTING) ++quitting;
    });
  }
  usleep(20000);
  EXPECT_FALSE(MQIsQuitPending(queue));
  ASSERT_EQ(MQPutQuitMsg(queue), 0);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(quitting.load(), 3);
  EXPECT_TRUE(MQIsQuitPending(queue));
  EXPECT_EQ(MQCreate("WAIT", 0, 0), ERR_MQ_QUITTING);
  EXPECT_EQ(Put(queue, "after quit"), ERR_MQ_QUITTING);
  EXPECT_EQ(MQClose(queue, 0), 0);  // the creator closes: the queue is gone
  EXPECT_EQ(MQCreate("WAIT", 0, 0), 0);
}

// A put or a quit wakes the readers that wait. A reader that was not woken
// would still find the record when its pause (200 ms) ends, only late: 20
// records put one at a time while the reader waits, then a quit to three
// waiting readers, take far less than the 21 pauses.
TEST_F(MqTest, PutsAndQuitsWakeTheWaitingReadersAtOnce) {
  using Clock = std::chrono::steady_clock;
  constexpr int kRecords = 20;
  constexpr int kPauseMs = 200;
  MQHANDLE queue = CreateAndOpen("WAKE");
  std::atomic<int> taken{0};
  const Clock::time_point start = Clock::now();
  std::thread reader([queue, &taken] {
    for (int i = 0; i < kRecords; ++i) {
      char buffer[16];
      WORD length = 0;
      if (MQGet(queue, buffer, sizeof buffer, MQ_WAIT_FOR_MSG, 0, &length) != NOERROR) return;
      taken.fetch_add(1);
    }
  });
  for (int i = 0; i < kRecords; ++i) {
    while (taken.load() < i) std::this_thread::yield();
    usleep(2000);  // the reader waits again
    ASSERT_EQ(Put(queue, "r" + std::to_string(i)), 0);
  }
  reader.join();
  EXPECT_EQ(taken.load(), kRecords);
  std::atomic<int> quitting{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([queue, &quitting] {
      char buffer[16];
      WORD length = 0;
      if (MQGet(queue, buffer, sizeof buffer, MQ_WAIT_FOR_MSG, 0, &length) == ERR_MQ_QUITTING) ++quitting;
    });
  }
  usleep(20000);
  ASSERT_EQ(MQPutQuitMsg(queue), 0);
  for (std::thread& each : readers) each.join();
  EXPECT_EQ(quitting.load(), 3);
  // A lost wake leaves each record to the pause: 21 of them take 4.2 s.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds((kRecords + 1) * kPauseMs / 2));
}

TEST_F(MqTest, RecordsTravelBetweenProcessesInOrder) {
  MQHANDLE queue = CreateAndOpen("KV_EMFILTER_QUEUE");
  const int kRecords = 2000;
  int child = os_test::RunInChild([] {
    // The hook's way: open, put, close per record.
    for (int i = 0; i < kRecords; ++i) {
      MQHANDLE q;
      if (MQOpen("KV_EMFILTER_QUEUE", 0, &q) != 0) return 1;
      std::string text = "record " + std::to_string(i);
      if (MQPut(q, 1, text.data(), static_cast<WORD>(text.size()), 0) != 0) return 2;
      if (MQClose(q, 0) != 0) return 3;
    }
    return 0;
  });
  ASSERT_EQ(child, 0);
  char buffer[64];
  WORD length;
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(MQGet(queue, buffer, sizeof buffer, MQ_WAIT_FOR_MSG, 2000, &length), 0);
    ASSERT_EQ(std::string(buffer, length), "record " + std::to_string(i));
  }
  EXPECT_EQ(MQGetCount(queue), 0);
}

TEST_F(MqTest, AQuitFromAnotherProcessWakesTheWaitingReader) {
  MQHANDLE queue = CreateAndOpen("MQ$ZRNZELK");
  pid_t child = fork();
  if (child == 0) {
    usleep(30000);
    MQHANDLE q;
    if (MQOpen("MQ$ZRNZELK", 0, &q) != 0) _exit(1);
    _exit(MQPutQuitMsg(q) == 0 ? 0 : 2);
  }
  char buffer[16];
  WORD length;
  EXPECT_EQ(MQGet(queue, buffer, sizeof buffer, MQ_WAIT_FOR_MSG, 0, &length), ERR_MQ_QUITTING);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MqTest, AQueueEndsWithItsCreatorProcess) {
  int child = os_test::RunInChild([] { return MQCreate("KV_CONFIG_QUEUE", 0, 0) == 0 ? 0 : 1; });
  ASSERT_EQ(child, 0);
  MQHANDLE queue = NULLHANDLE;
  EXPECT_EQ(MQOpen("KV_CONFIG_QUEUE", 0, &queue), ERR_SA_MQ_NOT_FOUND);
  EXPECT_EQ(MQCreate("KV_CONFIG_QUEUE", 0, 0), 0);  // the name is free again
  ASSERT_EQ(MQOpen("KV_CONFIG_QUEUE", 0, &queue), 0);
  EXPECT_EQ(Put(queue, "time"), 0);
}

// A creator that was killed and not yet reaped by its parent (a zombie) has
// ended: its queue is gone for an open, and a create takes the name at once.
TEST_F(MqTest, AQueueEndsWithItsCreatorBeforeTheCreatorIsReaped) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t creator = fork();
  if (creator == 0) {
    if (MQCreate("ZRN_ZELK_REPROCESS", 0, 0) != 0 || write(ready[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  MQHANDLE queue = NULLHANDLE;
  ASSERT_EQ(MQOpen("ZRN_ZELK_REPROCESS", 0, &queue), 0);  // alive while it runs
  ASSERT_EQ(MQClose(queue, 0), 0);
  ASSERT_EQ(kill(creator, SIGKILL), 0);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(creator), &info, WEXITED | WNOWAIT), 0);  // ended, left unreaped
  EXPECT_EQ(MQOpen("ZRN_ZELK_REPROCESS", 0, &queue), ERR_SA_MQ_NOT_FOUND);
  EXPECT_EQ(MQCreate("ZRN_ZELK_REPROCESS", 0, 0), 0);
  ASSERT_EQ(MQOpen("ZRN_ZELK_REPROCESS", 0, &queue), 0);
  EXPECT_EQ(Put(queue, "reprocess"), 0);
  EXPECT_EQ(Get(queue), "reprocess");
  waitpid(creator, nullptr, 0);
  for (int fd : ready) close(fd);
}

// A writer that opens, puts and closes per record (the hook) reaches each
// new owner of a queue name, and never a queue whose owner is gone.
TEST_F(MqTest, AWriterPerRecordFollowsTheQueueFromOwnerToOwner) {
  for (const char* record : {"first owner", "second owner"}) {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t owner = fork();
    if (owner == 0) {
      char byte = 0;
      MQHANDLE q = NULLHANDLE;
      if (MQCreate("KV_EMFILTER_QUEUE", 0, 0) != 0 || MQOpen("KV_EMFILTER_QUEUE", 0, &q) != 0) _exit(1);
      if (write(ready[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(2);
      char buffer[64];
      WORD length = 0;
      if (MQGet(q, buffer, sizeof buffer, 0, 0, &length) != 0) _exit(3);
      _exit(std::string(buffer, length) == record ? 0 : 4);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    PutThroughASecondOpen("KV_EMFILTER_QUEUE", record);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(owner, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << record;
    MQHANDLE gone = NULLHANDLE;
    EXPECT_EQ(MQOpen("KV_EMFILTER_QUEUE", 0, &gone), ERR_SA_MQ_NOT_FOUND) << "its owner has ended";
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  }
}

// An owner that ends its queue and creates the name again, in the same
// process: a writer per record that kept the first queue mapped finds the
// name gone in between and reaches the new queue after.
TEST_F(MqTest, AWriterPerRecordFollowsAnOwnerThatCreatesItsQueueAgain) {
  int toWriter[2], toOwner[2];
  ASSERT_EQ(pipe(toWriter), 0);
  ASSERT_EQ(pipe(toOwner), 0);
  pid_t owner = fork();
  if (owner == 0) {
    for (const char* record : {"to the first queue", "to the second queue"}) {
      char byte = 0;
      MQHANDLE q = NULLHANDLE;
      if (MQCreate("KV_EMFILTER_QUEUE", 0, 0) != 0 || MQOpen("KV_EMFILTER_QUEUE", 0, &q) != 0) _exit(1);
      if (write(toWriter[1], "r", 1) != 1 || read(toOwner[0], &byte, 1) != 1) _exit(2);
      char buffer[64];
      WORD length = 0;
      if (MQGet(q, buffer, sizeof buffer, 0, 0, &length) != 0 || std::string(buffer, length) != record) _exit(3);
      if (MQClose(q, 0) != 0) _exit(4);  // the owner's last handle: the queue ends
      if (write(toWriter[1], "c", 1) != 1 || read(toOwner[0], &byte, 1) != 1) _exit(5);
    }
    _exit(0);
  }
  // Only the owner writes to the writer and reads from it: an owner that
  // ended early ends the writer's reads too.
  close(toWriter[1]);
  close(toOwner[0]);
  struct PipeSignalIgnored {
    void (*before)(int) = signal(SIGPIPE, SIG_IGN);
    ~PipeSignalIgnored() { signal(SIGPIPE, before); }
  } quietPipes;
  for (const char* record : {"to the first queue", "to the second queue"}) {
    SCOPED_TRACE(record);
    char byte = 0;
    ASSERT_EQ(read(toWriter[0], &byte, 1), 1);
    PutThroughASecondOpen("KV_EMFILTER_QUEUE", record);
    ASSERT_EQ(write(toOwner[1], "g", 1), 1);
    ASSERT_EQ(read(toWriter[0], &byte, 1), 1);
    MQHANDLE gone = NULLHANDLE;
    EXPECT_EQ(MQOpen("KV_EMFILTER_QUEUE", 0, &gone), ERR_SA_MQ_NOT_FOUND) << "its owner has closed it";
    ASSERT_EQ(write(toOwner[1], "g", 1), 1);
  }
  int status = 0;
  waitpid(owner, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the owner's gets";
  for (int fd : {toWriter[0], toOwner[1]}) close(fd);
}

// A child forked by a queue's creator is a writer like any other process:
// its last close (here of the handle it inherited, then of its own) leaves
// the queue, as only the creator's ends it; it finds the queue alive while
// the creator runs and gone once the creator has ended it.
TEST_F(MqTest, AChildOfTheCreatorIsNotItsCreator) {
  MQHANDLE queue = CreateAndOpen("KV_EMFILTER_QUEUE");
  int child = os_test::RunInChild([queue] {
    if (MQClose(queue, 0) != 0) return 4;
    for (int record = 0; record < 2; ++record) {
      MQHANDLE q = NULLHANDLE;
      if (MQOpen("KV_EMFILTER_QUEUE", 0, &q) != 0) return 1;
      if (MQPut(q, 1, "c", 1, 0) != 0) return 2;
      if (MQClose(q, 0) != 0) return 3;
    }
    return 0;
  });
  EXPECT_EQ(child, 0) << "the child's opens and puts";
  EXPECT_EQ(Get(queue), "c");
  EXPECT_EQ(Get(queue), "c");
  EXPECT_EQ(Put(queue, "after the child"), 0) << "the child's closes ended the queue";
  EXPECT_EQ(Get(queue), "after the child");
  ASSERT_EQ(MQClose(queue, 0), 0);
  int later = os_test::RunInChild([] {
    MQHANDLE q = NULLHANDLE;
    return MQOpen("KV_EMFILTER_QUEUE", 0, &q) == ERR_SA_MQ_NOT_FOUND ? 0 : 1;
  });
  EXPECT_EQ(later, 0) << "the creator's last close ends the queue";
}

// Threads of another process that open, put and close per record share
// what the process keeps of the queue between records: every record
// arrives, and their closes leave the owner's queue alive.
TEST_F(MqTest, ThreadsOfAWriterPerRecordShareTheQueueOfAnotherProcess) {
  constexpr int kThreads = 4;
  constexpr int kRecordsEach = 200;
  MQHANDLE queue = CreateAndOpen("KV_EMFILTER_QUEUE");
  int writer = os_test::RunInChild([] {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&failures] {
        for (int record = 0; record < kRecordsEach; ++record) {
          MQHANDLE q = NULLHANDLE;
          if (MQOpen("KV_EMFILTER_QUEUE", 0, &q) != 0 || MQPut(q, 1, "t", 1, 0) != 0 || MQClose(q, 0) != 0)
            ++failures;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return failures.load() == 0 ? 0 : 1;
  });
  EXPECT_EQ(writer, 0) << "an open, put or close failed";
  EXPECT_EQ(MQGetCount(queue), kThreads * kRecordsEach);
  EXPECT_EQ(Put(queue, "owner"), 0);
  ASSERT_EQ(MQClose(queue, 0), 0);
}

TEST_F(MqTest, HandlesStayValidAcrossRepeatedUse) {
  // A restart block keeps a handle across MainEntryPoint calls of one
  // process: nothing but MQClose may invalidate it.
  MQHANDLE queue = CreateAndOpen("KV_DB_QUEUE");
  for (int call = 0; call < 3; ++call) {
    ASSERT_EQ(Put(queue, "n" + std::to_string(call)), 0);
    MQHANDLE other;
    ASSERT_EQ(MQOpen("KV_DB_QUEUE", 0, &other), 0);
    ASSERT_EQ(MQClose(other, 0), 0);  // closing another handle leaves the queue
    EXPECT_EQ(Get(queue), "n" + std::to_string(call));
  }
}

TEST_F(MqTest, AReaderKilledWhileWaitingLeavesTheQueueUsable) {
  MQHANDLE queue = CreateAndOpen("ROBUST");
  pid_t child = fork();
  if (child == 0) {
    MQHANDLE q;
    if (MQOpen("ROBUST", 0, &q) != 0) _exit(1);
    char b[8];
    WORD n;
    MQGet(q, b, sizeof b, MQ_WAIT_FOR_MSG, 0, &n);
    _exit(0);
  }
  usleep(30000);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Put(queue, "still works"), 0);
  EXPECT_EQ(Get(queue), "still works");
}

}  // namespace

namespace {

// The server's console waits for a task to be done with a tell: the command
// must have been taken, and the thread that took it must have come back to
// an idle point (or found its queue empty); another thread's idle point, an
// untaken command or a taker still at work keep the answer waiting.
TEST_F(MqTest, AConsoleCommandIsDoneWhenItsTakerComesBackToIdle) {
  MQHANDLE queue = CreateAndOpen("MQ$SIMTASK");
  unsigned long long first = 0, second = 0;
  ASSERT_EQ(NotesSAMQPutCommand(queue, "status", 6, &first), 0);
  ASSERT_EQ(NotesSAMQPutCommand(queue, "reload", 6, &second), 0);
  EXPECT_LT(first, second);
  EXPECT_FALSE(NotesSAMQCommandDone(queue, first));  // not taken yet
  EXPECT_EQ(Get(queue), "status");
  EXPECT_FALSE(NotesSAMQCommandDone(queue, first));  // taken, being handled
  std::thread([] { AddInShouldTerminate(); }).join();
  EXPECT_FALSE(NotesSAMQCommandDone(queue, first));  // another thread's idle point says nothing
  AddInShouldTerminate();
  EXPECT_TRUE(NotesSAMQCommandDone(queue, first));
  EXPECT_FALSE(NotesSAMQCommandDone(queue, second));

  // A taker that reads on until its queue is empty is done too.
  EXPECT_EQ(Get(queue), "reload");
  EXPECT_FALSE(NotesSAMQCommandDone(queue, second));
  STATUS status = 0;
  Get(queue, &status);
  EXPECT_EQ(status, ERR_MQ_EMPTY);
  EXPECT_TRUE(NotesSAMQCommandDone(queue, second));

  // A taker that ended without coming back is no reason to wait.
  unsigned long long third = 0;
  ASSERT_EQ(NotesSAMQPutCommand(queue, "restart", 7, &third), 0);
  int child = os_test::RunInChild([] {
    MQHANDLE q;
    if (MQOpen("MQ$SIMTASK", 0, &q) != 0) return 1;
    char text[16];
    WORD length = 0;
    return MQGet(q, text, sizeof text, 0, 0, &length) == 0 ? 0 : 2;
  });
  ASSERT_EQ(child, 0);
  EXPECT_EQ(MQGetCount(queue), 0);
  EXPECT_TRUE(NotesSAMQCommandDone(queue, third));

  // Other queues put the same way but keep no takers: a get is no answer.
  MQHANDLE work = CreateAndOpen("KV_MAIL_QUEUE");
  unsigned long long record = 0;
  ASSERT_EQ(NotesSAMQPutCommand(work, "x", 1, &record), 0);
  EXPECT_FALSE(NotesSAMQCommandDone(work, record));
  EXPECT_EQ(Get(work), "x");
  EXPECT_TRUE(NotesSAMQCommandDone(work, record));
}

// A thread that found its one work queue empty idles until a record is put
// there: the put wakes it long before the wait's end. A thread that found
// nothing empty, two queues empty, or took a record since does not wait on
// a queue at its idle point.
TEST_F(MqTest, AnIdleThreadWakesWhenItsEmptyWorkQueueGetsARecord) {
  using Clock = std::chrono::steady_clock;
  constexpr int kLongWaitMs = 60000;
  MQHANDLE work = CreateAndOpen("KV_MAIL_QUEUE");
  MQHANDLE other = CreateAndOpen("KV_DB_QUEUE");
  STATUS status = 0;
  EXPECT_FALSE(notes_sa::IdleOnEmptyQueue(kLongWaitMs));  // nothing found empty

  Get(work, &status);
  ASSERT_EQ(status, ERR_MQ_EMPTY);
  Clock::time_point start = Clock::now();
  std::thread putter([work] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Put(work, "mail");
  });
  EXPECT_TRUE(notes_sa::IdleOnEmptyQueue(kLongWaitMs));
  Clock::duration waited = Clock::now() - start;
  putter.join();
  EXPECT_GE(waited, std::chrono::milliseconds(100));  // it waited for the put
  EXPECT_LT(waited, std::chrono::milliseconds(kLongWaitMs / 2));
  EXPECT_EQ(Get(work), "mail");
  EXPECT_FALSE(notes_sa::IdleOnEmptyQueue(kLongWaitMs));  // the wait was used up

  struct Case {
    const char* what;
    bool emptyWork, emptyOther, takeAfter;
  } cases[] = {
      {"two queues found empty", true, true, false},
      {"a record taken after the empty get", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.emptyWork) Get(work, &status);
    if (c.emptyOther) Get(other, &status);
    if (c.takeAfter) {
      ASSERT_EQ(Put(work, "x"), 0);
      EXPECT_EQ(Get(work), "x");
    }
    start = Clock::now();
    EXPECT_FALSE(notes_sa::IdleOnEmptyQueue(kLongWaitMs));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kLongWaitMs / 2));
  }

  // A record put between the empty get and the idle point: no wait at all.
  Get(work, &status);
  ASSERT_EQ(Put(work, "y"), 0);
  start = Clock::now();
  EXPECT_TRUE(notes_sa::IdleOnEmptyQueue(kLongWaitMs));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kLongWaitMs / 2));
  EXPECT_EQ(Get(work), "y");
}

}  // namespace
