// The task's queues in one runtime (the manager is made once per process,
// so this program holds one test): the configuration stamp that every
// reader sees until one remembers it and that stays in the queue, console
// commands taken once, commands put on their own queue, report queries
// only for samples some mail waits for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZelkCommands.h"
#include "ZelkMetaDB.h"
#include "ZelkQueues.h"
#include "notes/mq.h"
#include "zelk_fixture.h"

namespace {

class ZelkQueueTest : public ZelkTest {};

TEST_F(ZelkQueueTest, StampsConsoleCommandsAndWorkQueues) {
  MessageQueueManager* manager = MessageQueueManager::Instance();
  ASSERT_NE(nullptr, manager);
  MQHANDLE config = 0, console = 0, report = 0, upload = 0;
  ASSERT_EQ(NOERROR, MQOpen("KV_CONFIG_QUEUE", 0, &config));
  ASSERT_EQ(NOERROR, MQOpen("MQ$ZRNZELK", 0, &console));
  ASSERT_EQ(NOERROR, MQOpen("ZRN_ZELK_REPORT", 0, &report));
  ASSERT_EQ(NOERROR, MQOpen("ZRN_ZELK_UPLOAD", 0, &upload));

  EXPECT_FALSE(manager->HasConfigUpdateEvent(false));  // empty queue
  int64_t stamp = 1700000000;
  ASSERT_EQ(NOERROR, MQPut(config, 1, &stamp, sizeof stamp, 0));
  EXPECT_TRUE(manager->HasConfigUpdateEvent(false));
  EXPECT_TRUE(manager->HasConfigUpdateEvent(false));
  EXPECT_TRUE(manager->HasConfigUpdateEvent(true));
  EXPECT_FALSE(manager->HasConfigUpdateEvent(true));
  EXPECT_FALSE(manager->HasConfigUpdateEvent(false));
  EXPECT_EQ(1, MQGetCount(config));  // the other tasks still find it

  std::string text;
  EXPECT_FALSE(manager->GetConsoleCommand(&text));
  ASSERT_EQ(NOERROR, MQPut(console, 1, "STATUS", 6, 0));
  EXPECT_TRUE(manager->GetConsoleCommand(&text));
  EXPECT_EQ("STATUS", text);
  EXPECT_FALSE(manager->GetConsoleCommand(&text));

  EXPECT_EQ(NOERROR, manager->WakeupQueryReportThread());
  EXPECT_EQ(0, MQGetCount(report));  // nobody waits for a sample
  ZELKMetaDB::Instance()->WaitForSample("BB", 1);
  ZELKMetaDB::Instance()->WaitForSample("AA", 2);
  EXPECT_EQ(NOERROR, manager->WakeupQueryReportThread());
  char buffer[1025] = {0};
  WORD length = 0;
  for (const char* expected : {"AA", "BB"}) {
    memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(NOERROR, MQGet(report, buffer, 1024, 0, 0, &length));
    EXPECT_EQ(std::string(1, static_cast<char>(kCmdQueryReportBySHA1)) + expected, std::string(buffer, length));
  }
  EXPECT_EQ(NOERROR, manager->WakeupUploadThread(1234));
  memset(buffer, 0, sizeof buffer);
  ASSERT_EQ(NOERROR, MQGet(upload, buffer, 1024, 0, 0, &length));
  EXPECT_EQ(std::string("\x05") + "1234", std::string(buffer, length));
  // A command whose queue is unknown goes nowhere.
  EXPECT_EQ(static_cast<STATUS>(-1), manager->SendMessage(ZELKDummyCommand()));
  for (MQHANDLE handle : {config, console, report, upload}) MQClose(handle, 0);
}

}  // namespace
