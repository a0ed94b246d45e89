// End-to-end tests of the simulated server: each test sets up a data
// directory, starts the real server process and drives it through its
// console socket, the smtp program and the data directory's files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "console_socket.h"
#include "e2e_support.h"
#include "mail_tracker.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "notes_runtime.h"
#include "program_runner.h"

namespace domsim {
namespace {

const std::string kBin = DOMSIM_BIN_DIR;
const std::string kSamples = DOMSIM_SAMPLES_DIR;

using e2e::CountOf;
using e2e::ReadFile;

// Waits in these tests allow up to 8 s (see e2e::WaitUntil).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 8000) { return e2e::WaitUntil(done, timeoutMs); }

// A set-up data directory with a running server; the server is stopped and
// the directory removed at the end. Its grace period is 10 s: a task that
// stops is never killed for a slow close on a busy machine (the router
// once took over 2 s to end after its shutdown line under load).
class RunningServer : public ::testing::Test {
 protected:
  virtual const char* GraceSeconds() const { return "10"; }
  void SetUp() override {
    char pattern[] = "/tmp/domsim_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--hooks", "libsimhook.so"}, &output));
    server_ = ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", GraceSeconds()}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    ASSERT_TRUE(WaitUntil([&] { return Console("show tasks", nullptr); })) << ReadFile(dir_ + "/server.out");
  }

  void TearDown() override {
    if (server_ != 0) {
      Console("quit", nullptr);
      e2e::AwaitServerStop(server_);
    }
    runtime_.Close();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  bool Console(const std::string& command, std::string* answer) {
    std::string text, error;
    bool ok = ConsoleClient::Send(dir_, command, &text, &error);
    if (answer) *answer = text;
    return ok;
  }
  std::string Log() const { return ReadFile(dir_ + "/console.log"); }
  bool WaitForLog(const std::string& part, size_t times = 1) {
    return WaitUntil([&] { return CountOf(Log(), part) >= times; });
  }
  // Starts the runtime in the test process to look into the databases.
  void OpenRuntime() { ASSERT_EQ(NOERROR, runtime_.Open(dir_)); }
  // Stops the server and returns its exit code (-1 when it did not stop).
  int StopServer() {
    Console("quit", nullptr);
    int code = -1;
    if (!ProgramRunner::WaitFor(server_, 20000, &code)) return -1;
    server_ = 0;
    return code;
  }

  std::string dir_;
  pid_t server_ = 0;
  e2e::NotesRuntime runtime_;
};

TEST_F(RunningServer, TaskThroughTheLoaderGetsTellTextsRestartsWithItsBlockAndQuits) {
  std::string answer;
  ASSERT_TRUE(Console("load simtask", &answer));
  EXPECT_NE(std::string::npos, answer.find("simtask: started")) << answer;  // written while it started
  ASSERT_TRUE(WaitForLog("simtask: started")) << Log();
  ASSERT_TRUE(Console("tell simtask hello there", &answer));
  EXPECT_NE(std::string::npos, answer.find("simtask: got 'hello there'")) << answer;  // the task's answer
  ASSERT_TRUE(WaitForLog("simtask: got 'hello there'")) << Log();
  ASSERT_TRUE(Console("tell SimTask RESTART", &answer));
  ASSERT_TRUE(WaitForLog("simtask: restarted 1, queue handle")) << Log();
  EXPECT_EQ(1u, CountOf(Log(), "simtask: started"));  // the same process went on
  // The queue handle from the block still works after the restart.
  ASSERT_TRUE(Console("tell simtask after restart", &answer));
  ASSERT_TRUE(WaitForLog("simtask: got 'after restart'")) << Log();
  ASSERT_TRUE(Console("show tasks", &answer));
  EXPECT_NE(std::string::npos, answer.find("simtask")) << answer;
  ASSERT_TRUE(Console("tell simtask quit", &answer));
  ASSERT_TRUE(WaitForLog("simtask: quit")) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    std::string tasks;
    return Console("show tasks", &tasks) && tasks.find("simtask") == std::string::npos;
  }));
  EXPECT_EQ(0, StopServer());
  EXPECT_EQ(std::string::npos, Log().find("ended abnormally")) << Log();
}

TEST_F(RunningServer, HookHoldsSmtpMailAndTheRouterWaitsForTheRelease) {
  std::string output;
  ASSERT_EQ(0, ProgramRunner::Run(kBin + "/smtp", {dir_, kSamples + "/01-plain-text.eml"}, &output));
  std::string hookLog = ReadFile(dir_ + "/simhook.log");
  EXPECT_NE(std::string::npos, hookLog.find("47 before smtp")) << hookLog;
  EXPECT_NE(std::string::npos, hookLog.find("47 after smtp")) << hookLog;
  OpenRuntime();
  MailTracker tracker(dir_);
  // A mail stored by this process (not held) passes the router after the
  // held one was there: once it is delivered the router has seen both.
  {
    DbGuard box;
    ASSERT_EQ(NOERROR, box.Open("mail.box"));
    NoteGuard barrier;
    ASSERT_EQ(NOERROR, barrier.Create(box.get()));
    ASSERT_EQ(NOERROR, barrier.SetText("Form", "Memo"));
    ASSERT_EQ(NOERROR, barrier.SetText("$MessageID", "<barrier@test>"));
    ASSERT_EQ(NOERROR, barrier.SetTextList("Recipients", {"bob@example.test"}));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(barrier.get(), 0));
  }
  ASSERT_TRUE(WaitUntil([&] { return !tracker.Locate("<barrier@test>").mailFiles.empty(); })) << Log();
  MailLocation held = tracker.Locate("<plain-0001@outside.test>");
  EXPECT_TRUE(held.inMailBox);
  EXPECT_EQ("HOLD", held.routingState);
  EXPECT_EQ("SimHold", held.lock);
  EXPECT_TRUE(held.mailFiles.empty());
  EXPECT_TRUE(tracker.RouterIsIdle());

  // Release the hold, as a scanner does when it is done.
  {
    DbGuard box;
    ASSERT_EQ(NOERROR, box.Open("mail.box"));
    std::vector<NOTEID> ids;
    ASSERT_EQ(NOERROR, ListDocuments(box.get(), &ids));
    ASSERT_EQ(1u, ids.size());
    NoteGuard mail;
    ASSERT_EQ(NOERROR, mail.Open(box.get(), ids[0]));
    NSFItemDelete(mail.get(), "RoutingState", 12);
    NSFItemDelete(mail.get(), "Mailbox_AppLock", 15);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(mail.get(), 0));
  }
  ASSERT_TRUE(WaitUntil([&] { return !tracker.Locate("<plain-0001@outside.test>").mailFiles.empty(); })) << Log();
  MailLocation delivered = tracker.Locate("<plain-0001@outside.test>");
  EXPECT_EQ(std::vector<std::string>{"mail/aable.nsf"}, delivered.mailFiles);
  EXPECT_FALSE(delivered.inMailBox);
}

TEST_F(RunningServer, TaskRunsConsoleCommandsThroughRemoteConsole) {
  ASSERT_TRUE(Console("load simtask", nullptr));
  ASSERT_TRUE(WaitForLog("simtask: started")) << Log();
  ASSERT_TRUE(Console("tell simtask CONSOLE tell simtask from the console", nullptr));
  ASSERT_TRUE(WaitForLog("simtask: got 'from the console'")) << Log();
  // A task's own tell is not held for the task's answer (it could not
  // answer while it waits): the server answers it at once.
  EXPECT_NE(std::string::npos, Log().find("simtask: console status 0 answered ''")) << Log();
  ASSERT_TRUE(Console("tell simtask CONSOLE frobnicate", nullptr));
  ASSERT_TRUE(WaitForLog("Unknown command: 'frobnicate'")) << Log();
}

TEST_F(RunningServer, CrashedTaskIsReportedAndNotRestarted) {
  ASSERT_TRUE(Console("load simtask", nullptr));
  ASSERT_TRUE(WaitForLog("simtask: started")) << Log();
  ASSERT_TRUE(Console("tell simtask CRASH", nullptr));
  ASSERT_TRUE(WaitForLog("ended abnormally")) << Log();
  // Whoever wants it back loads it again.
  ASSERT_TRUE(Console("load simtask", nullptr));
  ASSERT_TRUE(WaitForLog("simtask: started", 2)) << Log();
  EXPECT_EQ(0, StopServer());
  EXPECT_EQ(2u, CountOf(Log(), "simtask: started"));
}

// The same with a grace period of 2 s, for a task that ignores the quit.
class RunningServerShortGrace : public RunningServer {
 protected:
  const char* GraceSeconds() const override { return "2"; }
};

TEST_F(RunningServerShortGrace, QuitKillsATaskThatIgnoresItAfterTheGracePeriod) {
  ASSERT_TRUE(Console("load simtask -ignorequit", nullptr));
  ASSERT_TRUE(WaitForLog("simtask: started")) << Log();
  EXPECT_EQ(0, StopServer());
  std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("did not stop within 2 seconds and was killed")) << log;
  EXPECT_NE(std::string::npos, log.find("Router: shutdown")) << log;
  EXPECT_NE(std::string::npos, log.find("Server shutdown complete")) << log;
  // Nothing of the server is left: no simtask or router process of this directory.
  // pgrep answers 0 (found) or 1 (none); anything else (127: not
  // installed) means nothing was checked.
  std::string processes;
  const int searched = ProgramRunner::Run("/usr/bin/pgrep", {"-x", "simtask"}, &processes);
  ASSERT_TRUE(searched == 0 || searched == 1) << "pgrep (procps) did not run: " << searched;
  std::stringstream pids(processes);
  int pid;
  while (pids >> pid) {
    std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_EQ(std::string::npos, environment.find(dir_)) << "simtask " << pid << " left behind";
  }
}

TEST_F(RunningServer, BadInputGetsClearErrorsAndLosesNothing) {
  std::string answer;
  ASSERT_TRUE(Console("frobnicate now", &answer));
  EXPECT_NE(std::string::npos, answer.find("Unknown command: 'frobnicate'")) << answer;
  ASSERT_TRUE(Console("load nosuchtask", &answer));
  EXPECT_NE(std::string::npos, answer.find("Unable to load nosuchtask")) << answer;
  ASSERT_TRUE(Console("tell nosuchtask hello", &answer));
  EXPECT_NE(std::string::npos, answer.find("not running")) << answer;

  std::string notMail = dir_ + "/not-a-mail.txt";
  {
    std::ofstream file(notMail);
    file << "just some text\nwithout headers\n";
  }
  std::string output;
  EXPECT_EQ(1, ProgramRunner::Run(kBin + "/smtp", {dir_, notMail}, &output));
  EXPECT_EQ(std::string::npos, output.find("not-a-mail"));
  EXPECT_NE(std::string::npos, Log().find("refused " + notMail + ": not an RFC 822 message")) << Log();
  OpenRuntime();
  DbGuard box;
  ASSERT_EQ(NOERROR, box.Open("mail.box"));
  std::vector<NOTEID> ids;
  ASSERT_EQ(NOERROR, ListDocuments(box.get(), &ids));
  EXPECT_TRUE(ids.empty());
}

// A paced sender stores and acknowledges each mail under its own commit;
// a rate that is no positive number is a usage error and stores nothing.
TEST_F(RunningServer, PacedSenderStoresEachMailOnItsOwn) {
  std::string output;
  const std::string mail = kSamples + "/01-plain-text.eml";
  for (const char* rate : {"0", "-5", "fast", "2x"}) {
    EXPECT_EQ(2, ProgramRunner::Run(kBin + "/smtp", {dir_, "--paced", rate, mail}, &output)) << rate;
  }
  ASSERT_EQ(0, ProgramRunner::Run(kBin + "/smtp", {dir_, "--paced", "200", mail, mail, mail}, &output)) << output;
  EXPECT_EQ(3u, CountOf(output, mail + "\t")) << output;
  // Three commits: three different note ids acknowledged.
  std::set<std::string> ids;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) ids.insert(line.substr(line.find_last_of('\t') + 1));
  EXPECT_EQ(3u, ids.size()) << output;
  EXPECT_EQ(3u, CountOf(Log(), "SMTP Server: Message ")) << Log();
}

TEST(DataDirectory, MissingOrNotSetUpDirectoriesAreRefusedClearly) {
  char pattern[] = "/tmp/domsim_e2e_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string empty = pattern;
  const struct {
    std::string dir;
    const char* message;
  } cases[] = {
      {empty + "/absent", "does not exist"},
      {empty, "is not set up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    std::string output;
    std::string outFile = empty + "/out.txt";
    pid_t server = ProgramRunner::Start(kBin + "/server", {c.dir, "--no-stdin"}, outFile);
    int code = 0;
    ASSERT_TRUE(ProgramRunner::WaitFor(server, 10000, &code));
    EXPECT_EQ(1, code);
    EXPECT_NE(std::string::npos, ReadFile(outFile).find(c.message)) << ReadFile(outFile);
    unlink(outFile.c_str());
    EXPECT_EQ(2, ProgramRunner::Run(kBin + "/smtp", {c.dir, kSamples + "/01-plain-text.eml"}, &output));
  }
  std::string output;
  EXPECT_EQ(1, ProgramRunner::Run(kBin + "/domsim", {"console", empty, "show tasks"}, &output));
  std::system(("rm -rf '" + empty + "'").c_str());
}

}  // namespace
}  // namespace domsim
