// virus_action_rules_test.cpp - the action decision of the virus scanner:
// merging actions, the decision after an engine pass, per archive member,
// and the log letter of a finding.
#include <gtest/gtest.h>

#include <string>

#include "KvZELKActionRules.h"

namespace {

// The heuristic flag follows from the first five letters of the name, ignoring case: "EXPL_X" sets
// it and "EICAR" doesn't. In the cases below, status 3 stands for cleaned by the engine, 4 for
// deleted and 0 for not treated.
KvZELKScanInfo Virus(const char* name, int32_t status = 0) {
  KvZELKScanInfo info;
  info.fileName = "a.doc";
  info.virusName = name;
  info.status = status;
  info.heuristic = (strncasecmp(name, "HEUR_", 5) == 0 || strncasecmp(name, "EXPL_", 5) == 0) ? 1 : 0;
  return info;
}

// Leaves the virus name unset; the negative status code carries the reason why the file could not
// be scanned.
KvZELKScanInfo Unscannable(int32_t code) {
  KvZELKScanInfo info;
  info.fileName = "a.zip";
  info.status = code;
  return info;
}

// Each list is fed into one status, action by action. Mail and block actions merge separately, so
// {1, 4} ends with 1 in one field and 4 in the other. Among the block actions 11 beats 10 in
// either order, and a 4 already set survives a later 11.
TEST(VirusActionRules, MergeOrder) {
  struct Case {
    std::vector<int> actions;
    int mail;
    int block;
  };
  const Case cases[] = {
      {{1, 3}, 3, 0},  {{3, 1}, 3, 0},    {{5, 3, 1}, 5, 0}, {{5, 2}, 2, 0},  // a pass after quarantine wins
      {{4, 11}, 0, 4}, {{10, 11}, 0, 11}, {{11, 10}, 0, 11}, {{1, 4}, 1, 4},
  };
  for (const Case& c : cases) {
    KvZELKScanStatus status;
    for (int action : c.actions) KvZELKActionRules::CalcAction(action, &status);
    EXPECT_EQ(c.mail, status.mailAction) << c.actions.size();
    EXPECT_EQ(c.block, status.blockAction);
  }
}

// One finding with its expected outcome. The sandbox field is the answer the rules' callback will
// give, and afterAct selects the decision after the engine has acted instead of the one after
// detection.
struct DetectCase {
  const char* what;
  KvZELKScanInfo finding;
  bool afterAct;
  bool sandbox;
  int expectedMail;
  int expectedBlock;
};

class DetectActionTest : public ::testing::Test {
 protected:
  // Only two unscannable reasons are switched on, with different actions, so a result of 5 or 3
  // shows which setting was used. The fixture is built anew for each test, so later changes to
  // settings_ don't leak between tests.
  DetectActionTest() {
    settings_.unscanEnabled[kZELKPassword] = true;
    settings_.unscanAction[kZELKPassword] = 5;
    settings_.unscanEnabled[kZELKMaxCompressLevel] = true;
    settings_.unscanAction[kZELKMaxCompressLevel] = 3;
  }
  // Builds the rules, the finding list and the status afresh for each case, so no merged action
  // carries over from the previous one. The mail action is returned and the block action goes out
  // through the pointer.
  int Run(const DetectCase& c, int* block) {
    KvZELKActionRules rules(settings_, [&c](const std::string&, bool) { return c.sandbox; });
    KvZELKParaInfo para;
    para.detections.push_back(c.finding);
    KvZELKScanStatus status;
    rules.DetectAction(&para, &status, c.afterAct, false);
    *block = status.blockAction;
    return status.mailAction;
  }
  KvZELKScanSettings settings_;
};

TEST_F(DetectActionTest, ActiveActionAndUnscannableReasons) {
  KvZELKScanInfo recommendedDelete = Virus("EICAR", 0);
  // The engine's recommendation has its own numbering: 4 here is expected to become mail action 3,
  // delete, and not block action 4.
  recommendedDelete.activeAction = 4;
  KvZELKScanInfo cleaned = Virus("NK_TEST_CLEANABLE.A", 3);
  cleaned.activeAction = 3;
  KvZELKScanInfo notCleaned = Virus("NK_TEST_CLEANABLE.A", 0);
  notCleaned.activeAction = 3;
  // The two clean cases differ only in the finding's status: with 3 nothing remains to be done and
  // the mail action stays 0, with 0 the file goes to quarantine, 5. Codes -92 and -74 both lead to
  // the password setting.
  const DetectCase cases[] = {
      {"detection pass cleans", Virus("EICAR"), false, false, 1, 0},
      {"engine recommends delete", recommendedDelete, true, false, 3, 0},
      {"cleaned by the engine", cleaned, true, false, 0, 0},
      {"clean failed", notCleaned, true, false, 5, 0},
      {"password zip", Unscannable(-92), false, false, 5, 0},
      {"office password", Unscannable(-74), false, false, 5, 0},
      {"too deep", Unscannable(-78), false, false, 3, 0},
      {"size not enabled", Unscannable(-76), false, false, 0, 0},
      {"same crc", Unscannable(-70), false, false, 0, 0},
      {"heuristic for the sandbox", Virus("HEUR_Suspicious"), false, true, 2, 0},
      {"heuristic without sandbox", Virus("EXPL_X"), false, false, 5, 0},
  };
  for (const DetectCase& c : cases) {
    int block = 0;
    EXPECT_EQ(c.expectedMail, Run(c, &block)) << c.what;
    EXPECT_EQ(c.expectedBlock, block) << c.what;
  }
}

TEST_F(DetectActionTest, CategoriesAndConfiguredActions) {
  // With the recommended actions off, the category switches and configured actions decide. The
  // trojan's 4 is a block action, so it lands in the block field and the mail action stays 0.
  settings_.activeActionEnabled = false;
  settings_.categoryEnabled[kZELKTrojanWorm] = true;
  settings_.categoryAction[kZELKTrojanWorm] = 4;
  settings_.categoryEnabled[kZELKExploits] = true;
  settings_.categoryAction[kZELKExploits] = 3;
  settings_.uncleanableAction = 3;
  KvZELKScanInfo trojan = Virus("TROJ_X");
  trojan.trojan = 1;
  KvZELKScanInfo dialer = Virus("DIAL_X");
  dialer.dialer = 1;  // flagged but its switch is off
  const DetectCase cases[] = {
      {"trojan blocks", trojan, false, false, 0, 4},
      {"dialer falls back to cleanable", dialer, false, false, 1, 0},
      {"exploit action", Virus("HEUR_X"), false, false, 3, 0},
      {"cleaned keeps clean", Virus("V", 3), true, false, 1, 0},
      {"engine deleted", Virus("V", 4), true, false, 3, 0},
      {"not cleaned", Virus("V", 0), true, false, 3, 0},
      {"not cleaned, sandbox candidate", Virus("V", 0), true, true, 2, 0},
  };
  for (const DetectCase& c : cases) {
    int block = 0;
    EXPECT_EQ(c.expectedMail, Run(c, &block)) << c.what;
    EXPECT_EQ(c.expectedBlock, block) << c.what;
  }
}

TEST_F(DetectActionTest, ArchiveMemberAction) {
  // The rules are built once while settings_ changes further down, so the later expectations also
  // depend on the rules reading the live settings rather than a copy.
  KvZELKActionRules rules(settings_, nullptr);
  EXPECT_EQ(1, rules.DetectActionOnVirus(Virus("EICAR")));
  EXPECT_EQ(5, rules.DetectActionOnVirus(Unscannable(-92)));
  EXPECT_EQ(2, rules.DetectActionOnVirus(Unscannable(-76)));  // reason off: pass
  settings_.activeActionEnabled = false;
  settings_.categoryEnabled[kZELKMassMailing] = true;
  settings_.categoryAction[kZELKMassMailing] = 5;
  KvZELKScanInfo mailer = Virus("NK_TEST_MASSMAILER.A");
  mailer.massMailing = 1;
  EXPECT_EQ(5, rules.DetectActionOnVirus(mailer));
  settings_.cleanableAction = 4;  // a block setting leaves the member at pass
  EXPECT_EQ(2, rules.DetectActionOnVirus(Virus("EICAR")));
}

// The letter depends on the merged mail and block actions, the engine's status and the configured
// action together. For example, mail action 3 gives 'D' when 3 was configured but 'Q' when 5 was.
TEST(VirusActionRules, LogLetters) {
  struct Case {
    int16_t mail;
    int16_t block;
    int32_t findingStatus;
    int32_t configured;
    char letter;
    // Names the status counter that must become 1; with nullptr the counters are not checked at
    // all for that case.
    int32_t KvZELKScanStatus::*flag;
  };
  const Case cases[] = {
      {0, 4, 0, 0, 'B', nullptr},
      {5, 0, 0, 0, 'Q', nullptr},
      {3, 0, 0, 3, 'D', &KvZELKScanStatus::deleted},
      {3, 0, 0, 5, 'Q', nullptr},
      {0, 0, 3, 1, 'C', &KvZELKScanStatus::cleaned},
      {0, 0, 3, 2, 'P', &KvZELKScanStatus::passed},
      {0, 0, 0, 3, 'D', nullptr},
      {0, 0, 0, 1, 'P', &KvZELKScanStatus::passed},
      {0, 0, 4, 1, 'D', &KvZELKScanStatus::deleted},
  };
  for (const Case& c : cases) {
    KvZELKScanStatus status;
    status.mailAction = c.mail;
    status.blockAction = c.block;
    KvZELKScanInfo finding = Virus("EICAR", c.findingStatus);
    finding.configuredAction = c.configured;
    KvZELKActionRules::Verdict verdict = KvZELKActionRules::ForDetection(finding, &status);
    EXPECT_EQ(c.letter, verdict.letter) << c.mail << "/" << c.block << "/" << c.findingStatus;
    if (c.flag != nullptr) {
      EXPECT_EQ(1, status.*c.flag) << c.letter;
    }
  }
  // A file already deleted by the engine, status 4, can't be quarantined on its own, so a
  // configured 5 must ask for the whole mail.
  KvZELKScanStatus status;
  KvZELKScanInfo deletedButQuarantine = Virus("EICAR", 4);
  deletedButQuarantine.configuredAction = 5;
  EXPECT_TRUE(KvZELKActionRules::ForDetection(deletedButQuarantine, &status).wholeMailQuarantine);
}

TEST(VirusActionRules, NotifyCriteria) {
  KvZELKScanSettings settings;
  // The criteria use the log letters: "D" matches a status with the deleted flag and must not
  // match one that is merely cleaned.
  settings.notifyCriteria = "D";
  KvZELKActionRules rules(settings, nullptr);
  KvZELKScanStatus deleted;
  deleted.deleted = 1;
  KvZELKScanStatus cleaned;
  cleaned.cleaned = 1;
  EXPECT_TRUE(rules.CriteriaMatched(deleted));
  EXPECT_FALSE(rules.CriteriaMatched(cleaned));
}

}  // namespace
