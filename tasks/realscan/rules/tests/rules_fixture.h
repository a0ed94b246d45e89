// rules_fixture.h - the scanners' data-directory fixture plus what the rule
// tests add: the configuration databases loaded into a policy tree, rule
// keys built value by value, and times of the week.
#ifndef REALSCAN_RULES_TESTS_RULES_FIXTURE_H
#define REALSCAN_RULES_TESTS_RULES_FIXTURE_H

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "CDLPXMLPolicyManager.h"
#include "KvPolicy.h"
#include "KvZRNInit.h"
#include "notes/timedate.h"
#include "scanner_fixture.h"

class RulesTest : public ScannerTest {
 protected:
  explicit RulesTest(const char* ini = "") : ScannerTest(ini) {}

  void SetUp() override {
    ScannerTest::SetUp();
    if (HasFatalFailure()) return;
    mkdir((dir_ + "/zrntemp").c_str(), 0755);
    snprintf(gZRNInit.tempDir, sizeof(gZRNInit.tempDir), "%s/zrntemp", dir_.c_str());
    snprintf(gZRNInit.taskName, sizeof(gZRNInit.taskName), "zrnreal");
  }
  void TearDown() override {
    trees_.clear();
    CDLPXMLPolicyManager::getInstance().ResetForTest();
    ScannerTest::TearDown();
  }

  // The configuration databases of the data directory as the real-time
  // task loads them; the root of the tree (owned by the fixture).
  KvRegKey* LoadConfiguration() {
    CDLPXMLPolicyManager& manager = CDLPXMLPolicyManager::getInstance();
    manager.ResetForTest();
    EXPECT_TRUE(manager.LoadPredefinedDLPPolicy((dir_ + "/zrn/PredefinedDLPPolicy.dat").c_str()));
    manager.m_rebuild = 1;
    KvPolicy policy;
    policy.m_loadMask = KV_LOAD_REALTIME;
    trees_.emplace_back(new KvRegKey());
    EXPECT_EQ(0, policy.LoadConfig(trees_.back().get(), nullptr));
    return trees_.back().get();
  }
  static KvRegKey* Find(KvRegKey* root, const std::string& path) {
    KvRegKey* key = nullptr;
    return root != nullptr && root->GetSubkey(path.c_str(), &key) == 0 ? key : nullptr;
  }

  // A GMT time: the given weekday of the week of 2026-12-13 (a Sunday; 1
  // Sunday ... 7 Saturday) at hour:minute.
  static TIMEDATE At(int weekday, int hour, int minute) {
    TIME parts;
    memset(&parts, 0, sizeof(parts));
    parts.year = 2026;
    parts.month = 12;
    parts.day = 12 + weekday;
    parts.hour = hour;
    parts.minute = minute;
    parts.zone = 0;
    parts.dst = 0;
    TimeLocalToGM(&parts);
    return parts.GM;
  }

  std::vector<std::unique_ptr<KvRegKey>> trees_;
};

#endif  // REALSCAN_RULES_TESTS_RULES_FIXTURE_H
