// Setup, SMTP deposit and routing in one process on a temporary data directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "data_directory_setup.h"
#include "domino_directory.h"
#include "mail_router.h"
#include "mail_tracker.h"
#include "mime_itemizer.h"
#include "notes/osmem.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "smtp_deposit.h"

namespace domsim {
namespace {

class SetUpDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/domsim_nsf_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    SetupOptions options;
    options.dataDirectory = dir_;
    options.programFolder = "/nonexistent";
    options.mailBoxes = 2;
    std::string error;
    ASSERT_TRUE(DataDirectorySetup::Run(options, &error)) << error;
    std::string arg = "=" + dir_ + "/notes.ini";
    char program[] = "nsftest";
    char* argv[] = {program, &arg[0], nullptr};
    ASSERT_EQ(NOERROR, NotesInitExtended(2, argv));
  }
  void TearDown() override {
    NotesTerm();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
};

TEST_F(SetUpDirectory, SetupRefusesASecondRunAndMakesTheMailBoxes) {
  EXPECT_EQ(0, access((dir_ + "/mail1.box").c_str(), F_OK));
  EXPECT_EQ(0, access((dir_ + "/mail2.box").c_str(), F_OK));
  EXPECT_NE(0, access((dir_ + "/mail.box").c_str(), F_OK));
  SetupOptions again;
  again.dataDirectory = dir_;
  std::string error;
  EXPECT_FALSE(DataDirectorySetup::Run(again, &error));
  EXPECT_NE(std::string::npos, error.find("already set up")) << error;
  EXPECT_TRUE(DataDirectorySetup::CheckSetUp(dir_, &error)) << error;
}

TEST_F(SetUpDirectory, DirectoryResolvesEveryNameFormAndExpandsGroups) {
  DominoDirectory directory;
  std::string error;
  ASSERT_EQ(NOERROR, directory.Load(&error)) << error;
  const struct {
    const char* recipient;
    std::vector<std::string> files;
  } cases[] = {
      {"alice@example.test", {"mail/aable.nsf"}},
      {"ALICE@EXAMPLE.TEST", {"mail/aable.nsf"}},
      {"<bob@example.test>", {"mail/bbaker.nsf"}},
      {"CN=Carol Clark/O=SimOrg", {"mail/cclark.nsf"}},
      {"Carol Clark/SimOrg", {"mail/cclark.nsf"}},
      {"Kenji Sato", {"mail/ksato.nsf"}},
      {"sadmin", {"mail/sadmin.nsf"}},
      {"Alice Able/SimOrg@SimDomain", {"mail/aable.nsf"}},
      {"sales@example.test", {"mail/aable.nsf", "mail/bbaker.nsf"}},
      {"LocalDomainAdmins", {"mail/sadmin.nsf"}},
      {"nobody@example.test", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipient);
    EXPECT_EQ(c.files, directory.MailFilesFor(c.recipient));
  }
}

TEST_F(SetUpDirectory, DepositStoresNativeMimeAndTheRouterDeliversOrKeepsTheDead) {
  SmtpDeposit deposit(DataDirectorySetup::MailBoxNames(2));
  std::string mail =
      "From: Pat <pat@outside.test>\nTo: alice@example.test, nobody@example.test\n"
      "Subject: =?UTF-8?B?5pel5pys6Kqe?=\nMessage-ID: <mixed@outside.test>\n\nbody\n";
  DepositResult result;
  std::string error;
  ASSERT_TRUE(deposit.Deposit(mail, Envelope(), &result, &error)) << error;
  EXPECT_EQ((std::vector<std::string>{"alice@example.test", "nobody@example.test"}), result.recipients);
  {
    DbGuard box;
    ASSERT_EQ(NOERROR, box.Open(result.mailBox));
    NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(box.get(), result.noteId));
    EXPECT_EQ("pat@outside.test", note.Text("SMTPOriginator"));
    EXPECT_EQ("1", note.Text("$NoteHasNativeMIME"));
    EXPECT_EQ(NativeToLmbcs("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), note.Text("Subject"));
    // The Body parts give back the mail with the Received line in front.
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NOERROR, NSFItemInfo(note.get(), "Body", 4, &item, &type, &value, &length));
    EXPECT_EQ(TYPE_MIME_PART, type);
    const char* bytes = OSLockBlock(char, value);
    MimeSegment part;
    ASSERT_TRUE(MimeItemizer::Decode(std::string(bytes + 2, length - 2), &part));
    OSUnlockBlock(value);
    EXPECT_EQ(0u, part.headers.find("Received: from localhost"));
    EXPECT_EQ("body\r\n", part.body);
  }
  // Refused input leaves the mail boxes as they were.
  EXPECT_FALSE(deposit.Deposit("no headers here\n", Envelope(), &result, &error));
  EXPECT_FALSE(deposit.Deposit("Subject: nobody to send to\n\nx\n", Envelope(), &result, &error));
  EXPECT_NE(std::string::npos, error.find("no recipients")) << error;

  MailRouter router(DataDirectorySetup::MailBoxNames(2));
  std::vector<RoutingEvent> events;
  ASSERT_EQ(1, router.RoutePass(&events, &error)) << error;
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(RoutingEvent::kDead, events[0].kind);
  MailTracker tracker(dir_);
  MailLocation location = tracker.Locate("<mixed@outside.test>");
  EXPECT_EQ(std::vector<std::string>{"mail/aable.nsf"}, location.mailFiles);
  EXPECT_EQ("DEAD", location.routingState);
  EXPECT_NE(std::string::npos, location.failureReason.find("nobody@example.test not listed")) << location.failureReason;
  // The dead mail keeps only the recipient it could not reach, and a second
  // pass neither delivers it again nor touches it.
  events.clear();
  EXPECT_EQ(0, router.RoutePass(&events, &error));
  EXPECT_EQ(std::vector<std::string>{"mail/aable.nsf"}, tracker.Locate("<mixed@outside.test>").mailFiles);
  EXPECT_TRUE(tracker.RouterIsIdle());
}

}  // namespace
}  // namespace domsim
