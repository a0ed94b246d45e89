// virus_sandbox_marks_test.cpp - files the virus filter sets aside for the
// sandbox-analysis server: heuristic detections and files of listed true
// types are not acted on but marked on the mail, with a rule record that
// reads back; marks a sender wrote himself are dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvZELKHelper.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "virus_scan_fixture.h"

namespace {

using noksi_test::ArchiveKind;
using noksi_test::MakeArchive;

class VirusSandboxMarksTest : public VirusScanTest {
 protected:
  VirusSandboxMarksTest() : VirusScanTest("ZRKQ_ZELK_SERVER_STATUS=Up") {}

  std::vector<KeyValue> SandboxRule() {
    return {Text("ZELK_PROBER_SERVER_ENABLED", "1"),
            Text("ZELKEnabled", "1"),
            Text("ZELKAttachmentRecommended", "1"),
            Text("ZELKAttachmentPLOM", "1"),
            Text("ZELKAttachmentFILETYPE", "1"),
            List("AttTypeGroup1", {"7,"}),
            Text("ZELK_RiskLevel", "2"),
            Text("ZELKAction", "B")};
  }
};

TEST_F(VirusSandboxMarksTest, SuspiciousFilesAreMarkedNotActedOn) {
  Load(SandboxRule());
  std::string suspicious = MakeArchive({{"setup.exe", noksi_test::PeExecutable()}}, ArchiveKind::kZip);
  NOTEID id = DepositMime(MimeMail("sandbox", {{"tools.zip", suspicious}, {"run.exe", noksi_test::PeExecutable()}}));
  held_ = OpenHeld(id);
  // Marks the sender wrote himself are not trusted.
  NSFItemSetText(held_->note.get(), "X_ZELK_SUSPICIOUSFILE", "forged.exe", MAXWORD);
  uint16_t outcome = 0;
  ASSERT_EQ(0, scanner_->PostsiftItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle));
  EXPECT_EQ(KvScanner::kOutcomePassed, outcome);
  EXPECT_TRUE(LogItems("I_Actual_Action").empty());  // set aside, not logged as a virus

  EXPECT_EQ("tools.zip,run.exe", ItemText(kMailBoxDb, id, "X_ZELK_SUSPICIOUSFILE"));
  EXPECT_EQ("1", ItemText(kMailBoxDb, id, "X_ZELK_SCAN_TYPE"));
  std::string record = ItemText(kMailBoxDb, id, "X_ZELK_RULE_SETTING");
  KvZELKHelper::SCAN_INFO info;
  ASSERT_EQ(0, KvZELKHelper::DeSerializeScanInfo(record.c_str(), &info));
  ASSERT_EQ(2u, info.files.size());
  EXPECT_EQ("tools.zip", info.files[0].fileName);
  EXPECT_EQ("EXPL_EXE_IN_ARCHIVE", info.files[0].detectionName);
  EXPECT_EQ(2, info.files[0].riskLevel);
  EXPECT_EQ("run.exe", info.files[1].fileName);
  EXPECT_EQ(KvZELKHelper::kTrueTypeDetectionName, info.files[1].detectionName);
  EXPECT_EQ("Virus rule", info.ruleCfg.ruleName);
  EXPECT_EQ("3", info.ruleCfg.rulePriority);
  EXPECT_EQ("4", info.ruleCfg.zelkAction);  // block
}

// The virus filters of two rules mark the same mail: both records and both
// rules' files stay.
TEST_F(VirusSandboxMarksTest, TwoRulesMarkTheSameMail) {
  NOTEID id = DepositMime(MimeMail("two rules", {{"run.exe", noksi_test::PeExecutable()}}));
  held_ = OpenHeld(id);
  std::vector<std::unique_ptr<KvZELKScanner>> scanners;
  for (const char* name : {"First rule", "Second rule"}) {
    KvRegKey* rule = Key(name, {Text("RuleName", name)});
    std::vector<KeyValue> values = SandboxRule();
    values.push_back(Text("Enabled", "1"));
    KvRegKey* filter = AddValues(rule, values, "VirusScan");
    AddValues(rule, {}, "UnscanFile");
    scanners.emplace_back(new KvZELKScanner());
    scanners.back()->LoadSettings(local_, rule, filter);
    uint16_t outcome = 0;
    ASSERT_EQ(0, scanners.back()->PostsiftItem(held_->get(), filter, rule, &outcome, stats_, &held_->handle));
  }
  EXPECT_EQ("run.exe,run.exe", ItemText(kMailBoxDb, id, "X_ZELK_SUSPICIOUSFILE"));
  domsim::DbGuard db;
  ASSERT_EQ(NOERROR, db.Open(kMailBoxDb));
  domsim::NoteGuard note;
  ASSERT_EQ(NOERROR, note.Open(db.get(), id));
  std::vector<std::string> records = note.TextList("X_ZELK_RULE_SETTING");
  ASSERT_EQ(2u, records.size());
  KvZELKHelper::SCAN_INFO second;
  ASSERT_EQ(0, KvZELKHelper::DeSerializeScanInfo(records[1].c_str(), &second));
  EXPECT_EQ("Second rule", second.ruleCfg.ruleName);
}

// A database scan reads the server's state for each document it could hand
// over: a heuristic finding is set aside for the server (not acted on, not
// logged) only while the server is up, a document scanned after the state
// changed follows the new state, and a resent document is never set aside.
TEST_F(VirusSandboxMarksTest, DatabaseScanFollowsTheServerStateOfEachDocument) {
  struct Case {
    const char* serverStatus;
    bool resend;
    bool setAside;
  } cases[] = {
      {"Up", false, true},  {"Down", false, false}, {"Up", false, true}, {"", false, false},
      {"Up", true, false},  {"Up", false, true},    {"Down", true, false},
  };
  WriteFile("tools.zip", MakeArchive({{"setup.exe", noksi_test::PeExecutable()}}, ArchiveKind::kZip));
  Load(SandboxRule(), {}, KvZELKScanner::kManualDBScan);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("server \"") + c.serverStatus + "\"" + (c.resend ? ", resent" : ""));
    OSSetEnvironmentVariable("ZRKQ_ZELK_SERVER_STATUS", c.serverStatus);
    NOTEID id = DepositNotes(
        "From \"CN=Alice Sender/O=Acme\"\nTo \"bob@example.test\"\nSubject \"tools\"\nAttach \"tools.zip\" "
        "\"tools.zip\"\n");
    const size_t logged = LogItems("I_Actual_Action").size();
    held_ = OpenHeld(id);
    held_->mail.SetResend(c.resend ? 1 : 0);
    held_->handle.SetTaskType(KvActionHandle::kManualScan);
    uint16_t outcome = 0;
    ASSERT_EQ(0, scanner_->ScanDBItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle));
    EXPECT_EQ(c.setAside, LogItems("I_Actual_Action").size() == logged);
  }
  OSSetEnvironmentVariable("ZRKQ_ZELK_SERVER_STATUS", "Up");
}

TEST_F(VirusSandboxMarksTest, NoMarksWithoutTheServerOrFromLocalSenders) {
  struct Case {
    const char* what;
    std::vector<KeyValue> extra;
    const char* serverStatus;
  };
  const Case cases[] = {
      {"server down", {}, "Down"},
      {"only mail from outside", {Text("ZELKMailDirection", "1")}, "Up"},
      {"the rule hands nothing over", {Text("ZELKEnabled", "0")}, "Up"},
      {"the analysis server is off in the rule", {Text("ZELK_PROBER_SERVER_ENABLED", "0")}, "Up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OSSetEnvironmentVariable("ZRKQ_ZELK_SERVER_STATUS", c.serverStatus);
    std::vector<KeyValue> rule = SandboxRule();
    rule.insert(rule.end(), c.extra.begin(), c.extra.end());
    Load(rule);
    NOTEID id = DepositMime(MimeMail("no sandbox", {{"run.exe", noksi_test::PeExecutable()}}));
    Scan(id);
    EXPECT_EQ("<absent>", ItemText(kMailBoxDb, id, "X_ZELK_SUSPICIOUSFILE"));
  }
}

}  // namespace

namespace {

// The advanced-threat engine runs for rules in aggressive mode and reports
// the files it opens layer by layer: a script inside an archive makes the
// archive a candidate with no detection name.
class VirusPlomMarksTest : public VirusSandboxMarksTest {
 protected:
  void SetUp() override {
    VirusSandboxMarksTest::SetUp();
    if (HasFatalFailure()) return;
    KvZELKScanner::StaticCleanup();
    ASSERT_EQ(0, KvZELKScanner::StaticInit(local_, true, false));
  }
};

TEST_F(VirusPlomMarksTest, ScriptInsideAnArchiveMarksTheArchive) {
  std::vector<KeyValue> rule = {
      Text("ZELK_PROBER_SERVER_ENABLED", "1"), Text("ZELKEnabled", "1"),       Text("ZELKEnableAggressiveMode", "1"),
      Text("ZELKAttachmentSCRIPT", "1"),       Text("QuillnetEnabled", "N"),   Text("ZELKScanLevel", "2"),
      Text("ZELKAttachmentRecommended", "1"),  Text("ZELKAttachmentPLOM", "1")};
  Load(rule);
  ASSERT_TRUE(scanner_->RunsPLOM());
  std::string zip = MakeArchive({{"run.ps1", "Write-Host hello\n"}}, ArchiveKind::kZip);
  NOTEID id = DepositMime(MimeMail("script", {{"scripts.zip", zip}}));
  EXPECT_EQ(KvScanner::kOutcomePassed, Scan(id));
  ASSERT_EQ(1u, scanner_->DetectionCandidates().size());
  EXPECT_EQ("scripts.zip", scanner_->DetectionCandidates().front().fileName);
  EXPECT_EQ("", scanner_->DetectionCandidates().front().detectionName);
  EXPECT_EQ("scripts.zip", ItemText(kMailBoxDb, id, "X_ZELK_SUSPICIOUSFILE"));

  // Without the aggressive mode the virus-scan engine runs instead.
  rule[2] = Text("ZELKEnableAggressiveMode", "0");
  Load(rule);
  EXPECT_FALSE(scanner_->RunsPLOM());
}

}  // namespace
