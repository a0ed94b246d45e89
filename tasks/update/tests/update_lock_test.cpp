// One update run at a time: the lock file of the installation folder, held
// by a process until it ends, the wait for it and its end by a quit on the
// task's console queue; and the marker the queue carries for the instances.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KvUpdateLock.h"
#include "notes/mq.h"
#include "update_fixture.h"

namespace {

// Checks LockUpdate against a lock file that a separate process holds, and PupdateTellcmd against
// a real message queue. The argument of LockUpdate bounds the wait, so a large value with a short
// time limit shows that something else ended it. Instances on the queue share the static
// m_dwCmdNum, which the tests reset to 0 where the next value has to come from the queue.
class UpdateLockTest : public UpdateTest {
 protected:
  void TearDown() override {
    // Queue and holder are let go before the base class closes the directory, because the held
    // lock file lies in it.
    PupdateTellcmd.Close();
    holder_.Release();
    UpdateTest::TearDown();
  }
  // A process that holds the update lock until it is released.
  void HoldLockElsewhere() { ASSERT_TRUE(holder_.Hold(install_ + "/update_file_lock")); }
  e2e::LockHolder holder_;
};

TEST_F(UpdateLockTest, WithoutTheInstallationFolderTheLockIsRefusedAtOnce) {
  OSSetEnvironmentVariable("PostsiftInstallPath", (dir_ + "/missing").c_str());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, LockUpdate(3600));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  OSSetEnvironmentVariable("PostsiftInstallPath", "");
  EXPECT_EQ(0, LockUpdate(3600));
}

TEST_F(UpdateLockTest, ASecondRunWaitsUntilTheFirstProcessEnds) {
  HoldLockElsewhere();
  EXPECT_EQ(0, LockUpdate(2)) << "held elsewhere for longer than two tries";
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holder_.Release();
  });
  // The holder lets go after 1.5 seconds, well inside the allowance of 30, so the lock is won by
  // waiting.
  EXPECT_EQ(1, LockUpdate(30)) << "taken once the holder is gone";
  release.join();
}

TEST_F(UpdateLockTest, AQuitEndsTheWaitWithinASecond) {
  HoldLockElsewhere();
  ASSERT_EQ(NOERROR, PupdateTellcmd.InitConsoleQueue("/opt/notes/zrnupd"));
  MQHANDLE queue = 0;
  ASSERT_EQ(NOERROR, MQOpen("MQ$ZRNUPD", 0, &queue));
  // The quit comes after 1.2 seconds; one more second for the wait to notice it makes 2.2, which
  // leaves slack below the limit of 4.
  std::thread quit([queue] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    MQPutQuitMsg(queue);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, LockUpdate(3600));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  quit.join();
  MQClose(queue, 0);
}

TEST_F(UpdateLockTest, TheFirstInstanceMarksTheQueueAndLaterOnesReadTheMarker) {
  ASSERT_EQ(NOERROR, PupdateTellcmd.InitConsoleQueue("/opt/notes/zrnupd"));
  EXPECT_EQ(PupdateTellcmd.m_bFirstInstance, 1u);
  EXPECT_EQ(KvTellCommandZRNUpd::m_dwCmdNum, 1u);
  KvTellCommandZRNUpd::m_dwCmdNum = 0;
  KvTellCommandZRNUpd second;
  ASSERT_EQ(NOERROR, second.InitConsoleQueue("zrnupd"));
  EXPECT_EQ(second.m_bQueueExisted, 1u);
  EXPECT_EQ(KvTellCommandZRNUpd::m_dwCmdNum, 1u);
  char message[257] = {0};
  WORD length = 0;
  ASSERT_EQ(NOERROR, MQGet(second.m_hQueue, message, 256, 0, 0, &length));
  EXPECT_EQ(std::string(message, length), " KV_ZRN_#1") << "the marker stays in the queue";
  // The character before KV_ZRN_# may differ: the marker above has a space there, this text an A.
  // The digits after # give 17, and a text without the marker gives 0.
  EXPECT_EQ(KvTellCommandZRNUpd::GetCmdNum("AKV_ZRN_#17", 11), 17u);
  EXPECT_EQ(KvTellCommandZRNUpd::GetCmdNum("STATUS", 6), 0u);
}

TEST_F(UpdateLockTest, AQueueWithoutMarkerIsNotWaitedOnForEver) {
  ASSERT_EQ(NOERROR, MQCreate("MQ$ZRNUPD", 0, 0));
  MQHANDLE queue = 0;
  ASSERT_EQ(NOERROR, MQOpen("MQ$ZRNUPD", 0, &queue));
  ASSERT_EQ(NOERROR, MQPut(queue, 1, "STATUS", 6, 0));
  KvTellCommandZRNUpd::m_dwCmdNum = 0;
  // Bounds the search for a marker, since this queue holds just STATUS.
  KvTellCommandZRNUpd::s_markerTries = 3;
  KvTellCommandZRNUpd reader;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(NOERROR, reader.InitConsoleQueue("zrnupd"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(KvTellCommandZRNUpd::m_dwCmdNum, 0u);
  EXPECT_NE(reader.m_hQueue, 0u) << "the queue is open all the same";
  reader.Close();
  MQClose(queue, 0);
}

}  // namespace
