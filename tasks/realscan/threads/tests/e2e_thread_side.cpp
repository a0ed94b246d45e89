// zrnreal's thread side under the simulated server (hook and zrnemf
// beside it): a configuration change reaches every scan thread, and the
// delayed-mail pass returns a mail in its window to the mail queue, with
// the stand-in's test time scale making the 300-second pass come in seconds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <dirent.h>

#include "console_socket.h"
#include "e2e_support.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "notes/timedate.h"
#include "program_runner.h"
#include "../../tests/realscan_server_fixture.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;

bool WaitUntil(const std::function<bool()>& done, int limitMs = 120000) { return e2e::WaitUntil(done, limitMs); }

class ThreadSideE2E : public RealscanServerTest {
 protected:
  ThreadSideE2E() : RealscanServerTest("zrnthreads_e2e", 120000) {}
  // Thread ids of the debug lines holding text, from offset on.
  static std::set<std::string> ThreadsLogging(const std::string& log, const std::string& text, size_t from = 0) {
    std::set<std::string> threads;
    std::istringstream lines(log.substr(from));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(text) == std::string::npos) continue;
      size_t tid = line.find("[tid=");
      if (tid != std::string::npos) threads.insert(line.substr(tid, line.find(']', tid) - tid));
    }
    return threads;
  }

};

TEST_F(ThreadSideE2E, ConfigurationChangeReachesEveryScanThread) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const std::string loaded = "LoadPolicySetting:Have load the policy for realtime";
  std::set<std::string> scanThreads;
  ASSERT_TRUE(WaitUntil([&] {
    scanThreads = ThreadsLogging(DebugLog(), loaded);
    return scanThreads.size() >= 2;
  })) << DebugLog();
  // The published settings were written by the start's configuration load.
  char stopMail[16] = {0};
  EXPECT_TRUE(OSGetEnvironmentString("ZrStopMail", stopMail, sizeof stopMail)) << e2e::ReadFile(dir_ + "/notes.ini");

  // The administrator's change, as the event filter signals it.
  MQHANDLE config = 0;
  ASSERT_EQ(NOERROR, MQOpen("KV_CONFIG_QUEUE", 0, &config));
  unsigned char old[8];
  WORD length = 0;
  while (MQGet(config, old, sizeof old, 0, 0, &length) == NOERROR) {
  }
  int64_t stamp = static_cast<int64_t>(time(nullptr)) + 100000;
  ASSERT_EQ(NOERROR, MQPut(config, 1, &stamp, sizeof stamp, 0));
  MQClose(config, 0);

  size_t eventAt = std::string::npos;
  ASSERT_TRUE(WaitUntil([&] { return (eventAt = DebugLog().find("Got the policy update event!")) != std::string::npos; }))
      << DebugLog();
  // Every scan thread that was running takes the new configuration.
  ASSERT_TRUE(WaitUntil([&] {
    std::set<std::string> reloaded = ThreadsLogging(DebugLog(), loaded, eventAt);
    for (const std::string& thread : scanThreads) {
      if (!reloaded.count(thread)) return false;
    }
    return true;
  })) << DebugLog().substr(eventAt);
  // The stamp stays for the other tasks; the same stamp is not taken twice.
  ASSERT_TRUE(Console("tell zrnreal status"));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("Mails scanned: ") != std::string::npos; })) << Log();
  std::string log = DebugLog();
  EXPECT_EQ(log.find("Got the policy update event!"), log.rfind("Got the policy update event!"));
}

TEST_F(ThreadSideE2E, DelayedMailReturnsToTheMailQueueInItsWindow) {
  // 300 seconds of test time pass in about three.
  setenv("NOTES_SA_TIME_SCALE", "100", 1);
  DBHANDLE delay = NULLHANDLE;
  if (NSFDbOpen("zrn/zrtime.nsf", &delay) != NOERROR) {
    ASSERT_EQ(NOERROR, NSFDbCreate("zrn/zrtime.nsf", DBCLASS_NOTEFILE, FALSE));
    ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrtime.nsf", &delay));
  }
  NOTEHANDLE note;
  ASSERT_EQ(NOERROR, NSFNoteCreate(delay, &note));
  NSFItemSetText(note, "Form", "Memo", MAXWORD);
  NSFItemSetText(note, "Subject", "delayed", MAXWORD);
  NSFItemSetText(note, "From", "CN=Alice/O=SimOrg", MAXWORD);
  NSFItemSetText(note, "SendTo", "CN=Bob/O=SimOrg", MAXWORD);
  NSFItemSetText(note, "Recipients", "CN=Bob/O=SimOrg", MAXWORD);
  NSFItemSetText(note, "$$DelayMail_WeekDay", "11111111", MAXWORD);
  TIME start = {};
  start.year = 2026;
  start.month = 1;
  start.day = 5;
  OSCurrentTimeZone(&start.zone, &start.dst);
  TIME end = start;
  end.hour = 23;
  end.minute = 59;
  TimeLocalToGM(&start);
  TimeLocalToGM(&end);
  NSFItemSetTime(note, "$$DelayMail_StartTime", &start.GM);
  NSFItemSetTime(note, "$$DelayMail_EndTime", &end.GM);
  ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  NSFDbClose(delay);

  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The pass stamps the mail and queues it; the mail thread then takes the
  // delay items off (or moves the mail on).
  auto released = [&] {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen("zrn/zrtime.nsf", &db) != NOERROR) return false;
    NOTEHANDLE n = NULLHANDLE;
    bool done = true;
    if (NSFNoteOpen(db, id, 0, &n) == NOERROR) {
      done = NSFItemIsPresent(n, "$$DelayMail_ProcessTime", 0) || !NSFItemIsPresent(n, "$$DelayMail_WeekDay", 0);
      NSFNoteClose(n);
    }
    NSFDbClose(db);
    return done;
  };
  EXPECT_TRUE(WaitUntil(released)) << DebugLog();
  char line[64];
  snprintf(line, sizeof line, "Delayed mail %x returned to the mail queue", static_cast<unsigned>(id));
  // The task writes its line after it has marked the mail: wait for it.
  EXPECT_TRUE(WaitUntil([&] { return DebugLog().find(line) != std::string::npos; }, 30000)) << DebugLog();
}

}  // namespace
