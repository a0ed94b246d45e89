// zrnreal under the simulated server: its end-user-quarantine threads take
// a record of a delivered spam-tagged mail from KV_EUQ_QUEUE and move the
// mail from the owner's inbox into the junk folder, in the task's process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "e2e_support.h"
#include "euq_fixture.h"
#include "notes/mq.h"
#include "notes/runtime.h"
#include "program_runner.h"
#include "console_socket.h"

namespace {

const std::string kBin = DOMSIM_BIN_DIR;
const char kMailFile[] = "mail/aable.nsf";

using Fixture = euq_test::EuqFixture;

class EuqThreadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrneuq_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--tasks", "zrnemf,zrnreal"}, &output))
        << output;
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "e2e";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
    runtime_ = true;
  }
  void TearDown() override {
    if (server_ != 0) {
      std::string text, error;
      domsim::ConsoleClient::Send(dir_, "quit", &text, &error);
      e2e::AwaitServerStop(server_);
    }
    if (runtime_) NotesTerm();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Log() const { return e2e::ReadFile(dir_ + "/console.log"); }

  std::string dir_;
  pid_t server_ = 0;
  bool runtime_ = false;
};

TEST_F(EuqThreadE2E, QueuedSpamMovesToTheJunkFolder) {
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbOpen(kMailFile, &db));
  NOTEID spam = Fixture::Deliver(db, {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"bulk@spam.test"}}});
  NOTEID approved = Fixture::Deliver(db, {{"ZRKQ_IS_SPAM_MAIL", {"1"}}, {"From", {"friend@partner.test"}}});
  {
    NOTEHANDLE profile = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFProfileOpen(db, "CalendarProfile", MAXWORD, nullptr, 0, TRUE, &profile));
    NSFItemCreateTextList(profile, "$Filter_ApprovedSenderList", "@partner.test", MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(profile, 0));
    NSFNoteClose(profile);
  }

  server_ = domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
  ASSERT_NE(0, server_);
  ASSERT_TRUE(e2e::WaitUntil([&] { return Log().find("ZRN real-time scan task is starting.") != std::string::npos; },
                             30000))
      << Log();
  MQHANDLE queue = 0;
  ASSERT_TRUE(e2e::WaitUntil([&] { return MQOpen("KV_EUQ_QUEUE", 0, &queue) == NOERROR; }, 30000)) << Log();
  for (NOTEID id : {approved, spam}) {
    std::string record = Fixture::Record(id, kMailFile);
    ASSERT_EQ(NOERROR, MQPut(queue, 1, record.data(), static_cast<WORD>(record.size()), 0));
  }
  MQClose(queue, 0);

  EXPECT_TRUE(e2e::WaitUntil([&] { return Fixture::Contains(Fixture::Folder(db, "($JunkMail)"), spam); }, 30000))
      << Log();
  EXPECT_FALSE(Fixture::Contains(Fixture::Folder(db, "($Inbox)"), spam));
  EXPECT_TRUE(Fixture::Contains(Fixture::Folder(db, "($Inbox)"), approved));
  EXPECT_FALSE(Fixture::Contains(Fixture::Folder(db, "($JunkMail)"), approved));
  NSFDbClose(db);
}

}  // namespace
