// One record of the mail queue through the whole flow, with the shipped
// configuration loaded as the real-time task loads it and the real
// scanners: held mails deposited through the simulated server are released,
// cleaned, quarantined or blocked; a failed action keeps the mail held; and
// no item a sender can write makes an infected mail skip the scan.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EventInfo.h"
#include "flow_held_mail.h"
#include "KvMailPolicyFlow.h"
#include "KvPolicyRuleList.h"
#include "KvScanThreadContext.h"
#include "KvZELKScanner.h"
#include "notes/nsfitem.h"
#include "notes/sa_faults.h"
#include "rules_fixture.h"
#include "sample_files.h"
#include "virus_scan_fixture.h"

namespace {

class FlowPostsiftTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    if (HasFatalFailure()) return;
    root_ = LoadConfiguration();
    KvRegKey* local = Find(root_, "local");
    ASSERT_NE(nullptr, local);
    ASSERT_EQ(0, KvZELKScanner::StaticInit(local, false, true));
    rules_.reset(new KvPolicyRuleList());
    ASSERT_EQ(0, rules_->LoadAllPolicyRule(Find(root_, "policy/settingdocument"), ZRN_SCAN_MAIL, local, nullptr));
    context_.pEffKey = Find(root_, "policy");
    context_.pLocalSetting = local;
    context_.ruleList = rules_.get();
    context_.dwThreadType = KV_SCAN_THREAD_MAIL;
    context_.nMailBoxKind = 1;
  }
  void TearDown() override {
    NotesSAClearFailures();
    rules_.reset();  // the filters' scanners go before the engine
    KvZELKScanner::StaticCleanup();
    RulesTest::TearDown();
  }

  // A mail as the hook holds it in mail.box, with extra text items.
  NOTEID Held(const std::string& source, const std::vector<std::pair<std::string, std::string>>& items = {}) {
    NOTEID id = DepositMime(source);
    auto held = OpenHeld(id);
    HoldAsTheHookDoes(held->note.get(), items);
    return id;
  }
  void Run(NOTEID id) { RunFlowOverHeldMail(&context_, id, kMailBoxDb, counters_); }
  bool Released(NOTEID id) {
    return HasDocument(kMailBoxDb, id) && ItemText(kMailBoxDb, id, "RoutingState") == "<absent>";
  }
  bool StillHeld(NOTEID id) {
    return HasDocument(kMailBoxDb, id) && ItemText(kMailBoxDb, id, "RoutingState") == "HOLD";
  }
  static std::string Infected(const char* subject) { return MimeMail(subject, {{"eicar.com", noksi_test::Eicar()}}); }
  // The virus action of every mail rule becomes "quarantine", and the rules
  // are loaded again.
  void QuarantineEveryVirus() {
    {
      domsim::DbGuard conf;
      ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
      std::vector<NOTEID> docs;
      ASSERT_EQ(NOERROR, domsim::ListDocuments(conf.get(), &docs));
      for (NOTEID id : docs) {
        domsim::NoteGuard note;
        if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != "MailConfiguration" ||
            note.Text("EnableVirusScan") != "Y")
          continue;
        ASSERT_EQ(NOERROR, note.SetText("ActiveAction", "0"));
        ASSERT_EQ(NOERROR, note.SetText("ActiononVirus", "Q"));
        ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
      }
    }
    root_ = LoadConfiguration();
    rules_.reset(new KvPolicyRuleList());
    ASSERT_EQ(0, rules_->LoadAllPolicyRule(Find(root_, "policy/settingdocument"), ZRN_SCAN_MAIL, Find(root_, "local"),
                                           nullptr));
    context_.pEffKey = Find(root_, "policy");
    context_.pLocalSetting = Find(root_, "local");
    context_.ruleList = rules_.get();
  }

  KvRegKey* root_ = nullptr;
  std::unique_ptr<KvPolicyRuleList> rules_;
  KvScanThreadContext context_;
  uint32_t counters_[KV_MAIL_RECORD_COUNTERS] = {0};
};

TEST_F(FlowPostsiftTest, CleanMailIsReleasedToTheRouter) {
  NOTEID id = Held(MimeMail("clean", {{"notes.txt", "nothing to see"}}));
  Run(id);
  EXPECT_TRUE(Released(id));
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, id, "Mailbox_AppLock"));
  EXPECT_EQ("<absent>", ItemText(kMailBoxDb, id, "ZRN_Skip_Mail")) << "the scanning tag is not left behind";
}

// The shipped default rule removes what the engine cannot clean and
// delivers the rest of the mail.
TEST_F(FlowPostsiftTest, InfectedMailIsCleanedWithItsDetectionLogAndReleased) {
  size_t logged = Documents(kVirusLogDb).size();
  NOTEID id = Held(Infected("infected"));
  Run(id);
  EXPECT_TRUE(Released(id));
  EXPECT_LT(logged, Documents(kVirusLogDb).size());
  EXPECT_EQ(1u, counters_[2]) << "cleaned mails";
  EXPECT_EQ(1u, counters_[6]) << "infected mails";
  EXPECT_LT(0u, counters_[10]) << "scanned amount";
  EXPECT_EQ(1u, counters_[5]) << "infected files";
}

// The shipped attachment rule quarantines executables.
TEST_F(FlowPostsiftTest, BlockedFileTypeIsQuarantined) {
  size_t quarantined = Documents(kQuarantineDb).size();
  NOTEID id = Held(MimeMail("program", {{"setup.exe", noksi_test::PeExecutable()}}));
  Run(id);
  EXPECT_EQ(quarantined + 1, Documents(kQuarantineDb).size());
  EXPECT_FALSE(StillHeld(id)) << "acted on, not left waiting";
}

TEST_F(FlowPostsiftTest, AMailThatCannotBeStoredAfterItsScanStaysHeld) {
  NOTEID id = Held(Infected("cannot store"));
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteUpdate", 0, 1000, 0x0222));
  Run(id);
  NotesSAClearFailures();
  EXPECT_TRUE(StillHeld(id));
}

// The disk fills at one save of the mail's flow after another. Whenever
// the stored mail is left held with the scan's mark on, the flow says so
// (the held-mail sweep hands only such a mail to the scan again; a mark it
// is not told of reads as a task's end, left to a start that never comes).
// That holds for the scan that stored the mark and for the next one while
// the disk is still full, which cannot store anything; once there is room,
// a further scan acts on the mail once.
TEST_F(FlowPostsiftTest, AScanMarkLeftOnAHeldMailIsToldWhileTheDiskStaysFull) {
  struct Case {
    const char* name;
    std::string source;
    bool virusQuarantined;  // the virus action "Q" instead of the shipped one
    bool quarantined;       // else released
  } cases[] = {
      {"cleaned", Infected("full disk"), false, false},
      {"file type quarantined", MimeMail("full disk program", {{"setup.exe", noksi_test::PeExecutable()}}), false,
       true},
      {"virus quarantined", Infected("full disk quarantine"), true, true},
  };
  auto markLeft = [this](NOTEID id) {
    return StillHeld(id) && ItemText(kMailBoxDb, id, "ZRN_Skip_Mail") == "Crash_Sample";
  };
  for (const Case& c : cases) {
    if (c.virusQuarantined) QuarantineEveryVirus();
    const DWORD kMostSaves = 40;
    DWORD saves = 0;
    int marksLeft = 0;  // scans that left the mark on: the path under test
    for (; saves < kMostSaves; ++saves) {
      const std::string step = std::string(c.name) + ", the disk full after " + std::to_string(saves) + " saves";
      size_t quarantined = Documents(kQuarantineDb).size();
      NOTEID id = Held(c.source);
      ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteUpdate", saves, 1000, ERR_SA_DISK_FULL));
      Run(id);
      NotesSAClearFailures();
      if (markLeft(id)) {
        ++marksLeft;
        EXPECT_TRUE(context_.lastMailMarkLeft) << step;
      }
      if (!StillHeld(id)) break;  // every save of the flow went through

      for (const char* call : {"NSFNoteUpdate", "NSFDbCopyNote", "NSFNoteDelete"})
        ASSERT_EQ(NOERROR, NotesSAFailCall(call, 0, 1000, ERR_SA_DISK_FULL));
      Run(id);
      NotesSAClearFailures();
      ASSERT_TRUE(StillHeld(id)) << step << ": nothing could be stored";
      if (markLeft(id)) {
        ++marksLeft;
        EXPECT_TRUE(context_.lastMailMarkLeft) << step << ", the next scan stored nothing";
      }

      Run(id);
      EXPECT_FALSE(StillHeld(id)) << step << ": room again";
      if (c.quarantined) {
        EXPECT_EQ(quarantined + 1, Documents(kQuarantineDb).size()) << step;
      } else {
        EXPECT_TRUE(Released(id)) << step;
        EXPECT_EQ("<absent>", ItemText(kMailBoxDb, id, "ZRN_Skip_Mail")) << step;
      }
    }
    EXPECT_LT(0, marksLeft) << c.name;
    EXPECT_GT(kMostSaves, saves) << c.name;
  }
}

TEST_F(FlowPostsiftTest, ProductMarksASenderCanWriteNeverSkipTheScan) {
  context_.vecTrustedDominoServers = {"*"};
  context_.vecTrustedSMTPServers = {"*gateway.acme.example*", "*10.9.9.9*"};
  const std::string trustedHelo =
      "Received: from gateway.acme.example [10.9.9.9] by mailhub (SMTP deposit)\r\n" + Infected("helo");
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::pair<std::string, std::string>> items;
  } cases[] = {
      {"sandbox marks", Infected("zelk"), {{"X_ZELK_Sample", "1"}, {"X_ZELK_Result", "clean"}}},
      {"crash sample tag", Infected("skip"), {{"ZRN_Skip_Mail", "Crash_Sample"}}},
      {"delay marks",
       Infected("delay"),
       {{"$$DelayMail_WeekDay", "01111111"}, {"$$DelayMail_StartTime", "1"}, {"$$DelayMail_EndTime", "2"}}},
      {"product mailer header", "X-Mailer: Quorvantix_ZRN\r\n" + Infected("mailer"), {}},
      {"product mailer item", Infected("mailer item"), {{"$Mailer", "Quorvantix_ZRN"}}},
      {"quarantine counter", Infected("count"), {{"I_Count", "1"}}},
      {"release reference", Infected("ref"), {{"I_Count", "1"}, {"RefUNID", "0123456789ABCDEF0123456789ABCDEF"}}},
      {"routed by a trusted server", Infected("routed"), {{"RouteServers", "CN=Hub/O=Acme"}}},
      {"trusted HELO", trustedHelo, {}},
      {"additional headers", Infected("headers"), {{"$AdditionalHeaders", "from gateway.acme.example by hub"}}},
  };
  for (const Case& c : cases) {
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = Held(c.source, c.items);
    Run(id);
    EXPECT_LT(logged, Documents(kVirusLogDb).size()) << c.name << ": not scanned";
    EXPECT_EQ(1u, counters_[5]) << c.name;
  }
}

TEST_F(FlowPostsiftTest, MailFromTheServersTrustedPeerIsReleasedUnscanned) {
  context_.vecTrustedSMTPServers = {"*127.0.0.1*"};
  size_t logged = Documents(kVirusLogDb).size();
  NOTEID id = Held(Infected("trusted peer"));
  Run(id);
  EXPECT_TRUE(Released(id));
  EXPECT_EQ(logged, Documents(kVirusLogDb).size());
  EXPECT_EQ(0u, counters_[10]) << "nothing scanned";
}

TEST_F(FlowPostsiftTest, ARecordForAMissingNoteChangesNothing) {
  NOTEID id = Held(MimeMail("kept", {}));
  size_t box = Documents(kMailBoxDb).size();
  Run(id + 4000);
  EXPECT_TRUE(context_.lastMailNotScanned) << "a record for no mail is not counted";
  ScanEventInfo empty = {};
  uint32_t counters[KV_MAIL_RECORD_COUNTERS] = {0};
  EXPECT_EQ(0, KvMailPolicyFlow::DoPostsift(nullptr, &context_, &empty, counters));
  EXPECT_EQ(box, Documents(kMailBoxDb).size());
  EXPECT_TRUE(StillHeld(id));
}

// A record that arrives after the mail's scan (another update forwarded
// while it was held, a hand-over at a start) must not scan it again: the
// second scan would log, count and act on the mail a second time.
TEST_F(FlowPostsiftTest, AMailNoLongerHeldForTheProductIsNotScannedAgain) {
  NOTEID released = Held(Infected("scanned once"));
  Run(released);
  ASSERT_TRUE(Released(released));
  EXPECT_FALSE(context_.lastMailNotScanned) << "a scanned mail counts";
  struct Case {
    const char* name;
    NOTEID id;
    const char* routingState;  // after the record was handled
  };
  const Case cases[] = {
      {"released after its scan", released, "<absent>"},
      {"held only by another application", Held(Infected("other lock"), {{"Mailbox_AppLock", "OtherApp"}}), "HOLD"},
      {"a lock that only begins like the product's",
       Held(Infected("look-alike lock"), {{"Mailbox_AppLock", "Quorvantix_ZRNX,OtherApp"}}), "HOLD"},
  };
  for (const Case& c : cases) {
    size_t logged = Documents(kVirusLogDb).size();
    Run(c.id);
    EXPECT_EQ(logged, Documents(kVirusLogDb).size()) << c.name;
    EXPECT_EQ(0u, counters_[6]) << c.name << ": infected mails";
    EXPECT_EQ(0u, counters_[10]) << c.name << ": scanned amount";
    EXPECT_EQ(c.routingState, ItemText(kMailBoxDb, c.id, "RoutingState")) << c.name;
    EXPECT_TRUE(context_.lastMailNotScanned) << c.name << ": the record is not counted";
  }
}

}  // namespace
