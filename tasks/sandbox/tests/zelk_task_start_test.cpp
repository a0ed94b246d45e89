// The task's start when one of its work queues cannot be made (the queue
// manager is made once per process, so this program holds one test): the
// commands of that queue would never run, so the task says so on the
// console and stops instead of going on as if healthy.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>

#include "notes/mq.h"
#include "zelk_fixture.h"

extern "C" STATUS MainEntryPoint(void*, int argc, char** argv);

namespace {

class ZelkTaskStartTest : public ZelkTest {};

TEST_F(ZelkTaskStartTest, AWorkQueueThatCannotBeMadeStopsTheTaskWithAConsoleMessage) {
  // A queue of that name that is quitting cannot be created anew.
  MQHANDLE upload = 0;
  ASSERT_EQ(NOERROR, MQCreate("ZRN_ZELK_UPLOAD", 0, 0));
  ASSERT_EQ(NOERROR, MQOpen("ZRN_ZELK_UPLOAD", 0, &upload));
  ASSERT_EQ(NOERROR, MQPutQuitMsg(upload));
  ASSERT_EQ(ERR_MQ_QUITTING, MQCreate("ZRN_ZELK_UPLOAD", 0, 0));

  char name[] = "zrnzelk";
  char* argv[] = {name, nullptr};
  std::future<STATUS> run = std::async(std::launch::async, [&argv] { return MainEntryPoint(nullptr, 1, argv); });
  bool ended = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) raise(SIGTERM);  // the quit that a running task obeys
  EXPECT_EQ(NOERROR, run.get());
  EXPECT_TRUE(ended) << "the task went on without its upload queue";
  std::string console = ReadFile(dir_ + "/console.log");
  EXPECT_NE(std::string::npos, console.find("cannot use its message queue ZRN_ZELK_UPLOAD and stops")) << console;
  EXPECT_NE(std::string::npos, console.find("ZRN sandbox task stopped.")) << console;
  EXPECT_EQ("D", Ini("ZRKQ_ZELK_SERVER_STATUS"));
  MQClose(upload, 0);
}

}  // namespace
