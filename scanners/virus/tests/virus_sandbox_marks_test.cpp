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
    return {Text("ZELK_PROBER_SERVER_ENABLED", "1"), Text("ZELKEnabled", "1"),
            Text("ZELKAttachmentRecommended", "1"),  Text("ZELKAttachmentPLOM", "1"),
            Text("ZELKAttachmentFILETYPE", "1"),     List("AttTypeGroup1", {"7,"}),
            Text("ZELK_RiskLevel", "2"),             Text("ZELKAction", "B")};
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

TEST_F(VirusSandboxMarksTest, NoMarksWithoutTheServerOrFromLocalSenders) {
  struct Case {
    const char* what;
    std::vector<KeyValue> extra;
    const char* serverStatus;
  };
  const Case cases[] = {
      {"server down", {}, "Down"},
      {"only mail from outside", {Text("ZELKMailDirection", "1")}, "Up"},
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
