// The whole way of a suspicious file to the sandbox: the virus scanner
// marks it on a deposited mail, the post-rule scanner parks the mail in the
// sandbox queue with the record the virus scanner wrote, and the mail
// leaves the mailbox. Marks a sender forged never get that far.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../virus/tests/virus_scan_fixture.h"
#include "KvPostZELKScanner.h"
#include "KvZELKHelper.h"
#include "notes/nsfitem.h"

namespace {

class SandboxHandOffFlowTest : public VirusScanTest {
 protected:
  SandboxHandOffFlowTest() : VirusScanTest("ZRKQ_ZELK_SERVER_STATUS=Up") {}

  void SetUp() override {
    VirusScanTest::SetUp();
    post_.reset(new KvPostZELKScanner);
    // Files of true type group 7 (executables) go to the sandbox.
    Load({Text("ZELK_PROBER_SERVER_ENABLED", "1"), Text("ZELKEnabled", "1"), Text("ZELKAttachmentFILETYPE", "1"),
          List("AttTypeGroup1", {"7,"}), Text("ZELK_RiskLevel", "2"), Text("ZELKAction", "B")});
  }
  // The post-rule pass over the mail the virus scanner just scanned.
  int HandOff(uint16_t* outcome) {
    return post_->PostsiftItem(held_->get(), nullptr, nullptr, outcome, nullptr, &held_->handle);
  }

  std::unique_ptr<KvPostZELKScanner> post_;
};

TEST_F(SandboxHandOffFlowTest, MarkedFileParksTheMailWithItsRecord) {
  NOTEID id = DepositMime(MimeMail("to the sandbox", {{"run.exe", noksi_test::PeExecutable()}}));
  ASSERT_EQ(KvScanner::kOutcomePassed, Scan(id));
  uint16_t outcome = 0;
  ASSERT_EQ(0, HandOff(&outcome));
  EXPECT_EQ(KvScanner::kOutcomeQuarantined, outcome);
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));

  std::vector<NOTEID> parked = Documents(kSandboxDb);
  ASSERT_EQ(1u, parked.size());
  EXPECT_EQ("ZELK", ItemText(kSandboxDb, parked[0], "Form"));
  EXPECT_EQ("0", ItemText(kSandboxDb, parked[0], "X_ZELK_STAGE"));
  EXPECT_EQ("run.exe", ItemText(kSandboxDb, parked[0], "X_ZELK_SUSPICIOUSFILE"));
  KvZELKHelper::SCAN_INFO info;
  std::string record = ItemText(kSandboxDb, parked[0], "X_ZELK_RULE_SETTING");
  ASSERT_EQ(0, KvZELKHelper::DeSerializeScanInfo(record.c_str(), &info));
  EXPECT_EQ("Virus rule", info.ruleCfg.ruleName);
  ASSERT_EQ(1u, info.files.size());
  EXPECT_EQ("run.exe", info.files[0].fileName);
  EXPECT_EQ(KvZELKHelper::kTrueTypeDetectionName, info.files[0].detectionName);
  EXPECT_EQ(2, info.files[0].riskLevel);
}

TEST_F(SandboxHandOffFlowTest, ForgedMarksOfACleanMailAreNotHandedOff) {
  NOTEID id = DepositMime(MimeMail("forged", {{"notes.txt", "plain words"}}));
  {
    auto held = OpenHeld(id);
    KvZELKHelper helper;
    KvZELKHelper::SCAN_INFO forged;
    forged.ruleCfg.adminBody = "sender-written notification";
    ASSERT_EQ(NOERROR, held->note.SetTextList("X_ZELK_SUSPICIOUSFILE", {"notes.txt"}));
    ASSERT_EQ(NOERROR, held->note.SetTextList("X_ZELK_RULE_SETTING", {helper.SerializeScanInfo(forged).Output()}));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
  }
  ASSERT_EQ(KvScanner::kOutcomePassed, Scan(id));
  uint16_t outcome = 0;
  ASSERT_EQ(0, HandOff(&outcome));
  EXPECT_EQ(KvScanner::kOutcomePassed, outcome);
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  EXPECT_TRUE(Documents(kSandboxDb).empty());
}

}  // namespace
