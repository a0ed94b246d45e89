// A rule's filters: built in the fixed order of the scan kind around the
// real scanners, switched by the rule's subkeys, and run on deposited mail;
// the content and DLP filters bound to a rule's shared scan setting.
#include <string>
#include <vector>

#include "CKvLumbrinScanSetting.h"
#include "CKvLumbrinScanSettingManager.h"
#include "KvPolicyFilterList.h"
#include "KvPolicyFilters.h"
#include "rules_fixture.h"
#include "virus_scan_fixture.h"

namespace {

class FilterListTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    if (HasFatalFailure()) return;
    local_ = Key("local", {});
    ASSERT_EQ(0, KvZELKScanner::StaticInit(local_, false, true));
  }
  void TearDown() override {
    held_.reset();
    CKvLumbrinScanSettingManager::getInstance()->Clear();
    KvZELKScanner::StaticCleanup();
    RulesTest::TearDown();
  }
  // A mail rule: viruses quarantined, mails over 1 KB blocked, attachments
  // and graymail switched as given; no ScriptScan subkey.
  KvRegKey* MailRule(const char* name, const char* attachment = "N") {
    KvRegKey* rule = Key(name, {Text("RuleEnabled", "Y"), Number("RulePriority", 1)});
    AddValues(rule, {Text("Enabled", "1"), Text("ActiveActionEnabled", "0"), Text("CleanableAction", "Q")},
              "VirusScan");
    AddValues(rule, {}, "UnscanFile");
    AddValues(rule,
              {Text("Enabled", "Y"), Text("MessageSizeEnabled", "Y"), Text("MessageSizeCompare", "2"),
               Number("MessageSizeThreshold", 1), Text("MessageSizeMultiplier", "K"), Text("MessageSizeAction", "B")},
              "Message");
    AddValues(rule, {Text("Enabled", attachment)}, "Attachment");
    AddValues(rule, {Text("GreyMailEnabled", "Yes")}, "GreyMail");  // too long: off
    return rule;
  }
  static std::vector<uint32_t> Types(const KvPolicyFilterList& list) {
    std::vector<uint32_t> types;
    for (unsigned i = 0; i < list.GetCount(); ++i) types.push_back(list.GetPolicyFilter(i)->GetFilterType());
    return types;
  }
  static std::vector<uint32_t> Enabled(const KvPolicyFilterList& list) {
    std::vector<uint32_t> enabled;
    for (unsigned i = 0; i < list.GetCount(); ++i) enabled.push_back(list.GetPolicyFilter(i)->IsEnabled());
    return enabled;
  }
  // Runs the enabled filters in list order on a held mail until one blocks
  // or quarantines; the outcome of each filter that ran.
  std::vector<uint16_t> Run(KvPolicyFilterList& list, NOTEID id, bool resent) {
    held_ = OpenHeld(id);
    held_->mail.SetResend(resent ? 1 : 0);
    std::vector<uint16_t> outcomes;
    for (unsigned i = 0; i < list.GetCount(); ++i) {
      KvPolicyFilter* filter = list.GetPolicyFilter(i);
      if (!filter->IsEnabled()) continue;
      uint16_t outcome = 0;
      filter->Postsift(held_->get(), &outcome, stats_, &held_->handle);
      outcomes.push_back(outcome);
      if (outcome == KvScanner::kOutcomeBlocked || outcome == KvScanner::kOutcomeQuarantined) break;
    }
    return outcomes;
  }

  KvRegKey* local_ = nullptr;
  std::unique_ptr<HeldMail> held_;
  uint32_t stats_[21] = {};
};

TEST_F(FilterListTest, EachScanKindBuildsItsFixedList) {
  struct Case {
    ZRNScannerType type;
    std::vector<uint32_t> types;
  } cases[] = {
      {ZRN_SCAN_MAIL, {7, 4, 5, 1, 6, 2, 8}}, {ZRN_SCAN_REALTIME_DB, {7, 5, 2}},
      {ZRN_SCAN_MANUAL_DB, {7, 5, 1, 6, 2}},  {ZRN_SCAN_SCHEDULED_DB, {7, 5, 1, 6, 2}},
      {static_cast<ZRNScannerType>(9), {}},
  };
  KvRegKey* rule = MailRule("ruleKinds");
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    KvPolicyFilterList list;
    EXPECT_EQ(0, list.LoadPlicyFilterList(rule, "", c.type, local_));
    EXPECT_EQ(c.types, Types(list));
    EXPECT_EQ(nullptr, list.GetPolicyFilter(list.GetCount()));
  }
}

TEST_F(FilterListTest, RuleSubkeysSwitchTheFilters) {
  KvPolicyFilterList list;
  ASSERT_EQ(0, list.LoadPlicyFilterList(MailRule("ruleSwitch", "1"), "", ZRN_SCAN_MAIL, local_));
  // virus, message, attachment on; content and DLP without a shared
  // setting, script without its subkey, graymail with "Yes": off.
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 1, 0, 0, 0, 0}), Enabled(list));
  KvPolicyFilter* message = list.GetPolicyFilter(1);
  EXPECT_NE(nullptr, message->GetFilterKey());
  EXPECT_EQ(nullptr, list.GetPolicyFilter(5)->GetFilterKey());
}

// A filter the rule switches off keeps its place, type, switch and key but
// carries no scanner; one switched on is the filter of its type. The
// content and DLP filters come as a pair when either is on.
TEST_F(FilterListTest, SwitchedOffFiltersKeepTheirPlaceWithoutAScanner) {
  struct Case {
    const char* name;
    const char* attachment;
    const char* content;  // ContentFilter "Enabled"; null: no subkey
    const char* dlp;      // DLPFilter "Enabled"; null: no subkey
    std::vector<uint32_t> built;  // 1: the filter of its type, 0: switched off
  } cases[] = {
      {"ruleOffA", "N", nullptr, nullptr, {1, 1, 0, 0, 0, 0, 0}},
      {"ruleOffB", "Y", "N", "N", {1, 1, 1, 0, 0, 0, 0}},
      {"ruleOffC", "N", "Y", nullptr, {1, 1, 0, 1, 1, 0, 0}},
      {"ruleOffD", "N", "N", "1", {1, 1, 0, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvRegKey* rule = MailRule(c.name, c.attachment);
    if (c.content) AddValues(rule, {Text("Enabled", c.content)}, "ContentFilter");
    if (c.dlp) AddValues(rule, {Text("Enabled", c.dlp)}, "DLPFilter");
    KvPolicyFilterList list;
    ASSERT_EQ(0, list.LoadPlicyFilterList(rule, "", ZRN_SCAN_MAIL, local_));
    EXPECT_EQ((std::vector<uint32_t>{7, 4, 5, 1, 6, 2, 8}), Types(list));
    std::vector<uint32_t> built;
    for (unsigned i = 0; i < list.GetCount(); ++i) {
      KvPolicyFilter* filter = list.GetPolicyFilter(i);
      built.push_back(dynamic_cast<KvSwitchedOffFilter*>(filter) == nullptr ? 1u : 0u);
      if (built.back() == 0) {
        EXPECT_EQ(0u, filter->IsEnabled()) << i;
      }
    }
    EXPECT_EQ(c.built, built);
    // A switched-off filter still names its subkey when the rule has one.
    KvRegKey* attachmentKey = nullptr;
    ASSERT_EQ(0, rule->GetSubkey("Attachment", &attachmentKey));
    EXPECT_EQ(attachmentKey, list.GetPolicyFilter(2)->GetFilterKey());
  }
}

// Loading the rules again builds the list anew: a filter switched off, then
// on, then off again by the next loads runs exactly when it is on, as the
// filter of its type, on the same kind of mail.
TEST_F(FilterListTest, AFilterSwitchedOnByAReloadRunsAsItsOwnType) {
  const std::string padding(3000, 'x');
  struct Step {
    const char* message;  // Message "Enabled"
    std::vector<uint16_t> outcomes;
  } steps[] = {
      {"N", {KvScanner::kOutcomePassed}},
      {"Y", {KvScanner::kOutcomePassed, KvScanner::kOutcomeBlocked}},
      {"N", {KvScanner::kOutcomePassed}},
  };
  KvPolicyFilterList list;  // one list, loaded again at each step as a thread's rules are
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index);
    KvRegKey* rule = MailRule(("ruleReload" + std::to_string(index++)).c_str());
    KvRegKey* message = nullptr;
    ASSERT_EQ(0, rule->GetSubkey("Message", &message));
    AddValues(message, {Text("Enabled", step.message)});
    ASSERT_EQ(0, list.LoadPlicyFilterList(rule, "", ZRN_SCAN_MAIL, local_));
    EXPECT_EQ(step.message[0] == 'Y', dynamic_cast<KvPolicyCommFilter*>(list.GetPolicyFilter(1)) != nullptr);
    NOTEID big = DepositMime(MimeMail("big and clean", {{"a.txt", padding}}));  // a blocked mail is gone
    EXPECT_EQ(step.outcomes, Run(list, big, false));
  }
}

TEST_F(FilterListTest, FiltersScanDepositedMailInListOrder) {
  KvPolicyFilterList list;
  ASSERT_EQ(0, list.LoadPlicyFilterList(MailRule("ruleRun"), "", ZRN_SCAN_MAIL, local_));
  const std::string padding(3000, 'x');

  // A clean mail over 1 KB passes the virus scan and is blocked for its size.
  NOTEID clean = DepositMime(MimeMail("big and clean", {{"a.txt", padding}}));
  EXPECT_EQ((std::vector<uint16_t>{KvScanner::kOutcomePassed, KvScanner::kOutcomeBlocked}), Run(list, clean, false));

  // A re-sent mail: only the virus filter looks at it.
  NOTEID resent = DepositMime(MimeMail("re-sent and clean", {{"a.txt", padding}}));
  EXPECT_EQ((std::vector<uint16_t>{KvScanner::kOutcomePassed, KvScanner::kOutcomePassed}), Run(list, resent, true));
  NOTEID infected = DepositMime(MimeMail("re-sent with a virus", {{"eicar.com", noksi_test::Eicar()}}));
  std::vector<uint16_t> outcomes = Run(list, infected, true);
  ASSERT_FALSE(outcomes.empty());
  EXPECT_TRUE(outcomes[0] == KvScanner::kOutcomeQuarantined || outcomes[0] == KvScanner::kOutcomeModifiedQuarantineCopy)
      << outcomes[0];
  for (size_t i = 1; i < outcomes.size(); ++i) EXPECT_EQ(KvScanner::kOutcomePassed, outcomes[i]);
}

TEST_F(FilterListTest, ContentAndDLPFiltersShareTheRulesScanSetting) {
  CKvLumbrinScanSettingManager* manager = CKvLumbrinScanSettingManager::getInstance();
  KvRegKey* rule = MailRule("ruleContent");
  AddValues(rule, {Text("Enabled", "N")}, "ContentFilter");
  AddValues(rule, {Text("Enabled", "Y")}, "DLPFilter");
  // Loaded from the rule's keys (the library is not started in this test:
  // the setting knows its switches but has no scan option).
  CKvLumbrinScanSetting* setting = new CKvLumbrinScanSetting();
  setting->LoadSetting(rule);
  manager->AddLumbrinScanSetting(rule->GetPath(), setting);
  {
    KvPolicyFilterList list;
    ASSERT_EQ(0, list.LoadPlicyFilterList(rule, "", ZRN_SCAN_MAIL, local_));
    auto* content = static_cast<KvPolicyLMbrFilter*>(list.GetPolicyFilter(3));
    auto* dlp = static_cast<KvPolicyDLPFilter*>(list.GetPolicyFilter(4));
    // The disabled content filter is switched on to run the DLP part.
    EXPECT_EQ(1u, content->IsEnabled());
    EXPECT_EQ(1u, dlp->IsEnabled());
    EXPECT_FALSE(content->Scanner().IsContentEnabled());
    EXPECT_EQ(&dlp->Scanner(), content->Scanner().GetDLPScanner());
    EXPECT_TRUE(dlp->Scanner().IsDLPEnabled());
    // Both filters hold the setting, besides the map.
    EXPECT_EQ(3, setting->RefCount());
  }
  EXPECT_EQ(1, setting->RefCount());
  // A rule without a DLPFilter subkey: the DLP filter is off and its
  // scanner unloaded, and the content filter still consults that scanner.
  KvRegKey* noDlp = MailRule("ruleNoDlp");
  AddValues(noDlp, {Text("Enabled", "Y")}, "ContentFilter");
  manager->AddLumbrinScanSetting(noDlp->GetPath(), setting);
  {
    KvPolicyFilterList list;
    ASSERT_EQ(0, list.LoadPlicyFilterList(noDlp, "", ZRN_SCAN_MAIL, local_));
    auto* content = static_cast<KvPolicyLMbrFilter*>(list.GetPolicyFilter(3));
    auto* dlp = static_cast<KvPolicyDLPFilter*>(list.GetPolicyFilter(4));
    EXPECT_EQ(0u, dlp->IsEnabled());
    EXPECT_EQ(1u, content->IsEnabled());
    EXPECT_EQ(&dlp->Scanner(), content->Scanner().GetDLPScanner());
    EXPECT_FALSE(dlp->Scanner().IsDLPEnabled());
  }
}

TEST_F(FilterListTest, FiltersWithoutASettingReportEveryMailInsteadOfPassingIt) {
  // A rule the manager built no setting for, its content and DLP filters
  // switched on, unscannable files quarantined: the filters stay on, and
  // each mail is logged as unscannable and takes that action.
  KvRegKey* unknown = MailRule("ruleUnknown");
  AddValues(unknown, {Text("Enabled", "Y")}, "ContentFilter");
  AddValues(unknown, {Text("Enabled", "Y")}, "DLPFilter");
  KvRegKey* unscan = nullptr;
  ASSERT_EQ(0, unknown->GetSubkey("UnscanFile", &unscan));
  AddValues(unscan, {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", "Q")});
  KvPolicyFilterList list;
  ASSERT_EQ(0, list.LoadPlicyFilterList(unknown, "", ZRN_SCAN_MAIL, local_));
  EXPECT_EQ(1u, list.GetPolicyFilter(3)->IsEnabled());
  EXPECT_EQ(1u, list.GetPolicyFilter(4)->IsEnabled());
  NOTEID id = DepositMime(MimeMail("content", {}));
  held_ = OpenHeld(id);
  uint16_t outcome = 9;
  EXPECT_EQ(0, list.GetPolicyFilter(3)->Postsift(held_->get(), &outcome, stats_, &held_->handle));
  EXPECT_EQ(KvScanner::kOutcomeQuarantined, outcome);
  EXPECT_EQ(1u, Documents(kQuarantineDb).size());
  std::vector<std::string> logged = ItemTexts(kVirusLogDb, "I_VirusName");
  ASSERT_EQ(1u, logged.size());
  EXPECT_NE(std::string::npos, logged[0].find("no content-filter setting")) << logged[0];
}

TEST_F(FilterListTest, GraymailFilterRefusesMissingArguments) {
  KvRegKey* rule = MailRule("ruleGray");
  KvRegKey* grayKey = nullptr;
  ASSERT_EQ(0, rule->GetSubkey("GreyMail", &grayKey));
  AddValues(grayKey, {Text("GreyMailEnabled", "Y")});  // replaces the unreadable "Yes"
  KvPolicyFilterList list;
  ASSERT_EQ(0, list.LoadPlicyFilterList(rule, "", ZRN_SCAN_MAIL, local_));
  KvPolicyFilter* gray = list.GetPolicyFilter(6);
  ASSERT_EQ(1u, gray->IsEnabled());
  ASSERT_EQ(static_cast<uint32_t>(KV_FILTER_GRAYMAIL), gray->GetFilterType());
  uint16_t outcome = 0;
  EXPECT_EQ(KV_FILTER_ERR_GRAYMAIL_ARGS, gray->Postsift(nullptr, &outcome, stats_, nullptr));
}

}  // namespace
