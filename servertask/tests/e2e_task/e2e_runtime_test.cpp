// End-to-end check of the task runtime: the test task zrntest (a library
// built on the runtime, started through its loader copy) runs under the
// simulated server. The test process plays the monitor: it creates
// KV_MON_QUEUE and reads the heartbeats, and it looks into zrntemp and the
// product databases.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvMonitorClient.h"
#include "StringPool.h"
#include "console_socket.h"
#include "e2e_support.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "program_runner.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;

using e2e::CountOf;
using e2e::ReadFile;

// Waits in these tests allow up to 15 s (see e2e::WaitUntil).
bool WaitUntil(const std::function<bool()>& done, int limitMs = 15000) { return e2e::WaitUntil(done, limitMs); }

// Returns bare names, not paths, in whatever order readdir yields them. A folder that cannot be
// opened gives an empty list, so a zrntemp that does not exist yet looks the same as one without
// matching files, and callers can poll it from the start.
std::vector<std::string> ListFolder(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  closedir(d);
  return names;
}

// Fixture that gives each test its own data directory, Notes runtime, monitor queue and server
// process. Tests drive the task through Console and then poll console.log, zrntemp or the queue,
// because the task works in another process and its effects show up later than the command that
// caused them.
class RuntimeTaskE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrnruntime_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--hooks", ""}, &output)) << output;
    // The Notes runtime takes an argument of the form "=path" as the notes.ini to use, which ties
    // this process to the same data directory as the server started below.
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    // GoogleTest runs TearDown even when an ASSERT ends SetUp early, so this flag and the zero
    // values of server_ and monitor_ record how far setup got and what has to be undone.
    runtime_ = true;
    // The monitor's queue; setup made the detection-log database the status
    // document goes to.
    ASSERT_EQ(NOERROR, MQCreate(KV_MON_QUEUE, 0, 0));
    ASSERT_EQ(NOERROR, MQOpen(KV_MON_QUEUE, 0, &monitor_));
    DBHANDLE log = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFDbOpen(ZRNVIRUSLOGDBNAME, &log));
    NSFDbClose(log);
    // The server starts after the queue exists and the log database has been opened once, so a
    // task loaded later finds both in place.
    server_ =
        domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    // A started process does not accept commands at once; the first successful console command is
    // the sign that it is ready.
    ASSERT_TRUE(WaitUntil([&] { return Console("show tasks"); })) << ReadFile(dir_ + "/server.out");
  }

  // The order matters: the server must have stopped before its directory is deleted, and the queue
  // handle must be closed while the Notes runtime is still up.
  void TearDown() override {
    if (server_ != 0) {
      Console("quit");
      e2e::AwaitServerStop(server_);
    }
    if (monitor_ != 0) MQClose(monitor_, 0);
    if (runtime_) NotesTerm();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // True means the command was sent successfully. The reply and error text are dropped, so a test
  // has to confirm the effect through the log, files or queue.
  bool Console(const std::string& command) {
    std::string text, error;
    return domsim::ConsoleClient::Send(dir_, command, &text, &error);
  }
  std::string Log() const { return ReadFile(dir_ + "/console.log"); }
  // Counts from the beginning of console.log, not from the time of the call. To wait for a second
  // occurrence of the same text, pass 2, since the first one still counts.
  bool WaitForLog(const std::string& part, size_t times = 1) {
    return WaitUntil([&] { return CountOf(Log(), part) >= times; });
  }
  std::string Temp() const { return dir_ + "/zrntemp"; }
  // The brace in this prefix and the underscore in the next keep pid files and debug logs apart,
  // as both live in zrntemp and begin with the task name.
  std::vector<std::string> PidFiles() const { return ListFolder(Temp(), "zrntest{"); }
  std::vector<std::string> DebugLogs() const { return ListFolder(Temp(), "zrntest_"); }
  // Reads the first log listed, or gives an empty string when there is none, so it can be polled
  // before the task has written anything.
  std::string DebugLog() const {
    std::vector<std::string> logs = DebugLogs();
    return logs.empty() ? std::string() : ReadFile(Temp() + "/" + logs[0]);
  }
  // Takes every heartbeat record queued so far.
  std::vector<KvMonitorMsg> Drain() {
    std::vector<KvMonitorMsg> records;
    for (;;) {
      char buffer[2048];
      WORD length = 0;
      // Without a wait option MQGet returns at once on an empty queue, and that error status is
      // what normally ends the loop.
      if (MQGet(monitor_, buffer, sizeof(buffer), 0, 0, &length) != NOERROR) break;
      KvMonitorMsg record;
      EXPECT_EQ(0, record.ParseMessage(buffer, length)) << "malformed heartbeat of " << length << " bytes";
      records.push_back(record);
    }
    return records;
  }
  // Collects heartbeats until the predicate holds over everything seen.
  bool CollectUntil(std::vector<KvMonitorMsg>* seen,
                    const std::function<bool(const std::vector<KvMonitorMsg>&)>& done) {
    // Reading removes records from the queue, so they are gathered in the caller's vector across
    // polls and the predicate sees the whole history, not just the latest batch.
    return WaitUntil([&] {
      std::vector<KvMonitorMsg> more = Drain();
      seen->insert(seen->end(), more.begin(), more.end());
      return done(*seen);
    });
  }
  static size_t CountType(const std::vector<KvMonitorMsg>& records, DWORD type) {
    size_t n = 0;
    for (const KvMonitorMsg& r : records) n += r.msgType == type ? 1 : 0;
    return n;
  }
  bool StopTask() {
    if (!Console("tell zrntest quit")) return false;
    return WaitForLog("ZRN event filter task stopped.") && WaitUntil([&] { return PidFiles().empty(); });
  }

  std::string dir_;
  pid_t server_ = 0;
  bool runtime_ = false;
  MQHANDLE monitor_ = 0;
};

TEST_F(RuntimeTaskE2E, StartWithoutDebugHeartbeatsConsoleStatusDocumentAndCleanStop) {
  ASSERT_TRUE(Console("load zrntest"));
  ASSERT_TRUE(WaitForLog("ZRN event filter task started.")) << Log();
  std::vector<std::string> pids = PidFiles();
  ASSERT_EQ(1u, pids.size());
  EXPECT_TRUE(std::regex_match(pids[0], std::regex("zrntest\\{\\d+\\}\\.pid"))) << pids[0];
  EXPECT_EQ(1, KvCommonUtil::isFileLocked((Temp() + "/" + pids[0]).c_str())) << "pid file not locked";
  // "zrntest{" is 8 characters long and stoul stops at the first non-digit, so "zrntest{4321}.pid"
  // yields 4321.
  DWORD taskPid = static_cast<DWORD>(std::stoul(pids[0].substr(8)));

  std::vector<KvMonitorMsg> seen;
  ASSERT_TRUE(CollectUntil(&seen, [](const std::vector<KvMonitorMsg>& r) { return CountType(r, KV_MON_STATUS) >= 2; }));
  EXPECT_EQ(KV_MON_REGISTER, seen[0].msgType);
  for (const KvMonitorMsg& record : seen) {
    EXPECT_EQ(taskPid, record.pid);
    EXPECT_EQ(static_cast<DWORD>(KV_TASK_ZRNEMF), record.taskType);
    if (record.msgType == KV_MON_STATUS) {
      // The explicit length of 8 keeps the terminating null in the expected string, so the record
      // must carry it as part of its data.
      EXPECT_EQ(std::string("Running\0", 8), std::string(record.data, record.dataLength));
    }
  }

  ASSERT_TRUE(Console("tell zrntest hello there"));
  ASSERT_TRUE(WaitForLog("zrntest: got 'hello there'")) << Log();
  // A console command sent by the task to its own server comes back to it.
  ASSERT_TRUE(Console("tell zrntest CONSOLE tell zrntest echo"));
  ASSERT_TRUE(WaitForLog("zrntest: got 'echo'")) << Log();
  EXPECT_EQ(1u, CountOf(Log(), "zrntest: console command status 0"));

  // The program status document of this server in zrn/zrvlog.nsf.
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(ZRNVIRUSLOGDBNAME, &db));
  // The search callback is a plain function pointer and its lambda cannot capture, so the database
  // handle and the results travel through this struct.
  struct Found {
    DBHANDLE db;
    int statusDocuments;
    std::string server;
  } found = {db, 0, ""};
  NSFSearch(
      db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
      [](void* raw, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
        Found* f = static_cast<Found*>(raw);
        // The search may also report notes that do not match. Returning NOERROR skips one and
        // continues; an error status would end the search.
        if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(f->db, match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
        char text[256] = {0};
        NSFItemGetText(note, lmbcs_IN_Status_FormName, text, sizeof(text));
        if (std::string(text) == lmbcs_IN_Status_FormValue) {
          ++f->statusDocuments;
          NSFItemGetText(note, lmbcs_IN_Status_OnServer, text, sizeof(text));
          f->server = text;
        }
        NSFNoteClose(note);
        return NOERROR;
      },
      &found, nullptr);
  NSFDbClose(db);
  EXPECT_EQ(1, found.statusDocuments);
  char serverName[256] = {0};
  OSGetEnvironmentString("ServerName", serverName, sizeof(serverName));
  // "Srv/Org" is cut to "Srv"; a name without a slash stays whole. The emptiness check below is
  // needed because find would locate an empty string in any server name.
  std::string commonName = found.server.substr(0, found.server.find('/'));
  EXPECT_FALSE(commonName.empty());
  EXPECT_NE(std::string::npos, std::string(serverName).find(commonName)) << found.server << " vs " << serverName;

  // A restart through the loader: same process, a fresh pid file.
  ASSERT_TRUE(Console("tell zrntest RESTART"));
  ASSERT_TRUE(WaitForLog("ZRN event filter task is restarting.")) << Log();
  ASSERT_TRUE(WaitUntil([&] { return PidFiles().size() == 1; }));
  // The file name contains the process id, so an unchanged name shows that the restart stayed in
  // the same process.
  EXPECT_EQ(pids, PidFiles());

  ASSERT_TRUE(StopTask()) << Log();
  EXPECT_TRUE(DebugLogs().empty()) << "a debug log was written without -debug";
  std::vector<KvMonitorMsg> rest = Drain();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(KV_MON_DEREGISTER, rest.back().msgType);
  EXPECT_EQ(0u, rest.back().taskType);
}

TEST_F(RuntimeTaskE2E, DebugStartMarksThePidFileAndWritesTheDebugLogLineFormat) {
  ASSERT_TRUE(Console("load zrntest -debug 2"));
  ASSERT_TRUE(WaitForLog("ZRN event filter task started.")) << Log();
  std::vector<std::string> pids = PidFiles();
  ASSERT_EQ(1u, pids.size());
  EXPECT_TRUE(std::regex_match(pids[0], std::regex("zrntest\\{\\d+\\}d\\.pid"))) << pids[0];
  // The length is the position of the brace minus 8: in "zrntest{4321}d.pid" the brace is at 12,
  // which leaves the 4 digits.
  std::string taskPid = pids[0].substr(8, pids[0].find('}') - 8);

  ASSERT_TRUE(Console("tell zrntest LOG hello from the test"));
  ASSERT_TRUE(WaitUntil([&] { return DebugLog().find("hello from the test") != std::string::npos; }));
  std::string text = DebugLog();
  // One line, byte for byte: time, pid, thread, level word as 8 hex digits,
  // the source file right-aligned in 35 columns, the line in 4.
  std::regex line("\\[\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\]\\[pid=" + taskPid +
                  "\\]\\[tid=\\d+\\]\\[module=00000001\\] \\[ {19}zrntest_task\\.cpp\\((?= *\\d+\\))[ \\d]{4}\\)\\]:"
                  "hello from the test\n");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
  EXPECT_NE(std::string::npos, text.find("zrntest starting, debug level 2, mode 2"));
  // Level words above the task's level are filtered: level 2 shows 1 and 2 only.
  ASSERT_TRUE(StopTask()) << Log();
  EXPECT_NE(std::string::npos, DebugLog().find("zrntest stopping with 0"));
}

TEST_F(RuntimeTaskE2E, CrashedInstanceLeavesAPidFileThatTheNextStartRemovesAndTurnsIntoAutoDebug) {
  // Set before both loads. The first start finds no leftover pid file and so must stay without
  // debug, which the empty log list further down confirms.
  ASSERT_EQ(NOERROR, OSSetEnvironmentVariable("ZRNAutoDebug", "1"));
  ASSERT_TRUE(Console("load zrntest"));
  ASSERT_TRUE(WaitForLog("ZRN event filter task started.")) << Log();
  std::vector<std::string> crashed = PidFiles();
  ASSERT_EQ(1u, crashed.size());
  std::string crashedPath = Temp() + "/" + crashed[0];
  ASSERT_TRUE(Console("tell zrntest CRASH"));
  // The kernel drops the lock with the process; the file stays behind.
  ASSERT_TRUE(WaitUntil([&] { return KvCommonUtil::isFileLocked(crashedPath.c_str()) == 0; }));
  EXPECT_EQ(crashed, PidFiles());
  EXPECT_TRUE(DebugLogs().empty());

  ASSERT_TRUE(Console("load zrntest"));
  // The crashed instance already logged this line once, so the second start is proven only by a
  // count of 2.
  ASSERT_TRUE(WaitForLog("ZRN event filter task started.", 2)) << Log();
  std::vector<std::string> now = PidFiles();
  ASSERT_EQ(1u, now.size());
  // One file in total with a different name means that the old file is gone and the new process
  // has created its own.
  EXPECT_NE(crashed[0], now[0]) << "the stale pid file was not removed";
  // The mark follows the level at creation (3), although the mode stays 0.
  EXPECT_TRUE(std::regex_match(now[0], std::regex("zrntest\\{\\d+\\}d\\.pid"))) << now[0];
  ASSERT_TRUE(WaitUntil([&] {
    return DebugLog().find("zrntest starting, debug level 3, mode 0") != std::string::npos;
  })) << DebugLog();
  ASSERT_TRUE(StopTask()) << Log();
}

TEST_F(RuntimeTaskE2E, MissingMessageDatabaseShowsTheFixedTextAndStops) {
  // Removed after setup has finished and before the load, so the server is already running and
  // just the task's start meets the missing database.
  ASSERT_EQ(0, unlink((dir_ + "/" + KV_MESSAGE_DB_NAME).c_str()));
  ASSERT_TRUE(Console("load zrntest"));
  ASSERT_TRUE(WaitForLog("The message database is missing.")) << Log();
  EXPECT_TRUE(WaitUntil([&] { return PidFiles().empty(); }));
  EXPECT_EQ(0u, CountOf(Log(), "ZRN event filter task started."));
}

}  // namespace
