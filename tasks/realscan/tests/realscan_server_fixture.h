// realscan_server_fixture.h - the end-to-end fixture of zrnreal: a data
// directory set up with zrnemf and zrnreal in ServerTasks, the test process
// attached to it as a Notes runtime, the simulated server started and
// stopped, and the console, console log and zrnreal's debug logs read back.
#ifndef TASKS_REALSCAN_TESTS_REALSCAN_SERVER_FIXTURE_H
#define TASKS_REALSCAN_TESTS_REALSCAN_SERVER_FIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "console_socket.h"
#include "e2e_support.h"
#include "notes/mq.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "program_runner.h"

class RealscanServerTest : public ::testing::Test {
 protected:
  // dirPrefix names the test's folder under /tmp; startLimitMs bounds the
  // wait for zrnreal's queues after the server starts.
  explicit RealscanServerTest(const char* dirPrefix, int startLimitMs = 30000)
      : dirPrefix_(dirPrefix), startLimitMs_(startLimitMs) {}

  void SetUp() override {
    std::string pattern = std::string("/tmp/") + dirPrefix_ + "_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(bin_ + "/domsim", {"setup", dir_, "--tasks", "zrnemf,zrnreal"}, &output))
        << output;
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    runtime_ = true;
    OSSetEnvironmentVariable("ZRNRTScanDebug", "1");
  }
  void TearDown() override {
    if (server_ != 0) {
      Console("quit");
      e2e::AwaitServerStop(server_);
    }
    if (runtime_) NotesTerm();
    unsetenv("NOTES_SA_TIME_SCALE");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Starts the server and waits until zrnreal has opened its queues (or has
  // ended early, which the last assertion then shows with the logs).
  void StartServer() {
    server_ =
        domsim::ProgramRunner::Start(bin_ + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          // The event filter's queue too: mail stored before it is there
          // is not held while ZrStopMail is 0.
          return (QueueExists("KV_GATEWAY_QUEUE") && QueueExists("MQ$ZRNREAL") && QueueExists("KV_EMFILTER_QUEUE")) ||
                 Log().find("Task zrnreal (pid") != std::string::npos;
        },
        startLimitMs_))
        << Log();
    ASSERT_TRUE(QueueExists("KV_GATEWAY_QUEUE")) << e2e::ReadFile(dir_ + "/server.out") << Log();
  }
  static bool QueueExists(const char* name) {
    MQHANDLE q = 0;
    if (MQOpen(name, 0, &q) != NOERROR) return false;
    MQClose(q, 0);
    return true;
  }
  bool Console(const std::string& command, std::string* answer = nullptr) {
    std::string text, error;
    bool sent = domsim::ConsoleClient::Send(dir_, command, &text, &error);
    if (answer != nullptr) *answer = sent ? text : error;
    return sent;
  }
  std::string Log() const { return e2e::ReadFile(dir_ + "/console.log"); }
  // zrnreal's debug logs, one after the other.
  std::string DebugLog() const {
    std::string text;
    DIR* folder = opendir((dir_ + "/zrntemp").c_str());
    if (folder == nullptr) return text;
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name.rfind("zrnreal", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".dbg")
        text += e2e::ReadFile(dir_ + "/zrntemp/" + name);
    }
    closedir(folder);
    return text;
  }

  const std::string bin_ = DOMSIM_BIN_DIR;
  std::string dir_;
  pid_t server_ = 0;
  bool runtime_ = false;

 private:
  const char* dirPrefix_;
  int startLimitMs_;
};

#endif  // TASKS_REALSCAN_TESTS_REALSCAN_SERVER_FIXTURE_H
