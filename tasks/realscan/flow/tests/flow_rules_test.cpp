// The rule loop on held mails: rules apply in priority order until one says
// no later rule applies; a re-sent mail made by the product skips the basic
// actions, a sender's imitation of it does not.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EventInfo.h"
#include "flow_held_mail.h"
#include "KvMailPolicyFlow.h"
#include "KvPolicyMailRule.h"
#include "KvPolicyRule.h"
#include "KvPolicyRuleList.h"
#include "KvScanThreadContext.h"
#include "KvScanThreadStatistics.h"
#include "KvStatistics.h"
#include "notes/nsfitem.h"
#include "notes/stats.h"
#include "notes/timedate.h"
#include "rules_fixture.h"

namespace {

const char kMail[] = "From: alice@outside.example\r\nTo: bob@acme.example\r\nSubject: hello\r\n\r\nhello\r\n";

class FlowRulesTest : public RulesTest {
 protected:
  // Mail rules for every sender and recipient, in this priority order.
  void LoadRules(const std::vector<std::vector<KeyValue>>& rules) {
    KvRegKey* root = Key("settingdocument", {});
    KvRegKey* list = AddValues(root, {Text("Enabled", "Y")}, "mailscan");
    for (size_t i = 0; i < rules.size(); ++i) {
      std::string name = "rule" + std::to_string(i + 1);
      std::vector<KeyValue> values = {Text("RuleEnabled", "Y"), Text("RuleName", name),
                                      Number("RulePriority", static_cast<long>(i + 1)), Text("AllSenderEnabled", "1"),
                                      Text("AllRecipientsEnabled", "1")};
      values.insert(values.end(), rules[i].begin(), rules[i].end());
      AddValues(list, values, name);
    }
    rules_.reset(new KvPolicyRuleList());
    ASSERT_EQ(0, rules_->LoadAllPolicyRule(root, ZRN_SCAN_MAIL, nullptr, nullptr));
    context_.ruleList = rules_.get();
    context_.nMailBoxKind = 1;
  }
  NOTEID Held(NOTEID id, const std::vector<std::pair<std::string, std::string>>& items = {}) {
    auto held = OpenHeld(id);
    HoldAsTheHookDoes(held->note.get(), items);
    return id;
  }
  void Run(NOTEID id) {
    uint32_t counters[KV_MAIL_RECORD_COUNTERS];
    RunFlowOverHeldMail(&context_, id, kMailBoxDb, counters);
  }
  bool Released(NOTEID id) {
    return HasDocument(kMailBoxDb, id) && ItemText(kMailBoxDb, id, "RoutingState") == "<absent>";
  }

  // The item "Window" of a scratch note: one time range from now + 2 h to
  // now + 3 h, never open now.
  void ClosedWindow() {
    EXPECT_EQ(NOERROR, scratch_.Open("scannertest.nsf"));
    EXPECT_EQ(NOERROR, window_.Create(scratch_.get()));
    TIMEDATE start, end;
    OSCurrentTIMEDATE(&start);
    end = start;
    TimeDateAdjust(&start, 0, 0, 2, 0, 0, 0);
    TimeDateAdjust(&end, 0, 0, 3, 0, 0, 0);
    struct {
      WORD lists;
      WORD ranges;
      TIMEDATE_PAIR pair;
    } value = {0, 1, {start, end}};
    EXPECT_EQ(NOERROR, NSFItemAppend(window_.get(), 0, "Window", 6, TYPE_TIME_RANGE, &value, sizeof(value)));
  }
  void TearDown() override {
    rules_.reset();
    window_.Close();
    scratch_.Close();
    RulesTest::TearDown();
  }

  std::unique_ptr<KvPolicyRuleList> rules_;
  KvScanThreadContext context_;
  domsim::DbGuard scratch_;
  domsim::NoteGuard window_;
};

TEST_F(FlowRulesTest, AStopRuleEndsTheRulesForTheMailItCovers) {
  struct Case {
    const char* stop;
    bool blocked;  // by the second rule
  } cases[] = {{"Y", false}, {"1", false}, {"N", true}};
  for (const Case& c : cases) {
    LoadRules({{Text("RuleStop", c.stop)}, {Text("BlockAlwaysEnabled", "1")}});
    NOTEID id = Held(DepositMime(kMail));
    Run(id);
    EXPECT_EQ(c.blocked, !HasDocument(kMailBoxDb, id)) << c.stop;
    if (!c.blocked) {
      EXPECT_TRUE(Released(id)) << c.stop;
    }
  }
}

// The mail statistics of the scan counters (not those others publish, such
// as the hook's count of mail released unscanned).
std::map<std::string, double> PublishedStatistics() {
  std::map<std::string, double> all;
  StatTraverse(
      "ZRN", nullptr,
      [](void* context, const char*, const char* name, WORD type, void* value) -> STATUS {
        if (type == VT_NUMBER)
          (*static_cast<std::map<std::string, double>*>(context))[name] = *static_cast<NUMBER*>(value);
        return NOERROR;
      },
      &all);
  std::map<std::string, double> found;
  for (unsigned index = 0; index < KvStatistics::kCounters; ++index) {
    const char* name = KvStatistics::StatName(KV_STAT_MAIL, index);
    if (name != nullptr && all.count(name) != 0) found[name] = all[name];
  }
  return found;
}

TEST_F(FlowRulesTest, TheScanThreadsTalliesPublishWhatEachMailWouldHavePublished) {
  // A passed mail and one a rule blocks, each counted the same way whether
  // published at once or kept by the thread until it publishes.
  LoadRules({{Text("RuleStop", "N")}, {Text("BlockAlwaysEnabled", "1")}});
  // Message ids of one length: one the deposit makes holds its process id,
  // whose digits vary, and the tallies count the mails' bytes.
  auto mail = [](int n) { return "Message-ID: <tally-" + std::to_string(n) + "@outside.example>\r\n" + kMail; };
  KvStatistics::Release();
  Run(Held(DepositMime(mail(1))));
  Run(Held(DepositMime(mail(2))));
  const std::map<std::string, double> alone = PublishedStatistics();
  ASSERT_EQ(alone.at("Mail.AmountMails"), 2);
  ASSERT_EQ(alone.at("Mail.BlockedMails"), 2);

  KvStatistics::Release();
  {
    KvScanThreadStatistics thread(std::chrono::milliseconds(1000000));
    context_.pStatistics = &thread;
    Run(Held(DepositMime(mail(3))));
    Run(Held(DepositMime(mail(4))));
    EXPECT_TRUE(PublishedStatistics().empty()) << "kept by the thread until it publishes";
    EXPECT_EQ(thread.Waiting(), 2u);
    context_.pStatistics = nullptr;
  }  // the thread ends
  EXPECT_EQ(PublishedStatistics(), alone);
}

TEST_F(FlowRulesTest, OnlyTheProductsOwnMailSkipsTheBasicActions) {
  LoadRules({{Text("BlockAlwaysEnabled", "1")}});
  NOTEID productMade = Held(DepositNotes("From \"CN=ZRN/O=Acme\"\nTo \"CN=Bob/O=Acme\"\nSubject \"n\"\nText \"x\"\n"),
                            {{"$Mailer", "Quorvantix_ZRN"}});
  Run(productMade);
  EXPECT_TRUE(Released(productMade));

  NOTEID imitation = Held(DepositMime("X-Mailer: Quorvantix_ZRN\r\n" + std::string(kMail)));
  Run(imitation);
  EXPECT_FALSE(HasDocument(kMailBoxDb, imitation));
}

TEST_F(FlowRulesTest, AHoldRuleMovesTheMailToTheDelayDatabaseAndEndsTheRules) {
  LoadRules({{Text("HoldSendEnabled", "1"), List("SendDaysRange", {"1", "2", "3", "4", "5", "6", "7"})},
             {Text("BlockAlwaysEnabled", "1")}});
  ClosedWindow();
  // The rule reads its key at each mail: the window added now is seen.
  KvRegKey* rule = rules_->GetPlicyRule(0)->GetRuleKey();
  ASSERT_NE(nullptr, rule);
  ASSERT_EQ(0, rule->SetValue("SendTimeRange", KV_REG_TIMERANGE, window_.get(), "Window"));
  size_t delayed = Documents(kDelayDb).size();
  NOTEID id = Held(DepositMime(kMail));
  Run(id);
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));
  EXPECT_EQ(delayed + 1, Documents(kDelayDb).size()) << "delayed, not blocked by the second rule";
}

}  // namespace

// The stored mail carries the scanning mark ("ZRN_Skip_Mail" "Crash_Sample")
// while each rule's filters run: a task that dies mid-scan leaves the mark
// for the sweep that releases such a mail. Nothing saves the mail after a
// clean rule's filters, so the stored mail after a rule is what it was
// during that rule's scan. The open note loses the mark after each rule; a
// save between two rules (the recipient split saves changed recipients)
// stores the mail without it, and the next rule must store it again.
TEST_F(FlowRulesTest, TheStoredMailCarriesTheScanningMarkDuringEveryRulesScan) {
  LoadRules({{}, {}, {}});
  struct Case {
    const char* name;
    bool saveBetweenRules;
  } cases[] = {{"rules one after another", false}, {"a save between rules", true}};
  for (const Case& c : cases) {
    NOTEID id = Held(DepositMime(kMail));
    auto held = OpenHeld(id);
    uint32_t counters[KV_MAIL_RECORD_COUNTERS] = {0};
    for (unsigned index = 0; index < rules_->GetRuleNumber(); ++index) {
      if (c.saveBetweenRules && index > 0) {
        ASSERT_EQ(NOERROR, held->mail.Save(UPDATE_FORCE));
        ASSERT_EQ("<absent>", ItemText(kMailBoxDb, id, "ZRN_Skip_Mail")) << c.name;
      }
      auto* rule = static_cast<KvPolicyMailRule*>(rules_->GetPlicyRule(index));
      KVZRNScanResult result = KV_SCAN_RESULT_MODIFIED;
      uint16_t actionWord = 0;
      KvMailPolicyFlow::ScanMessage(&held->mail, &result, rule, &context_, counters, &held->handle, &actionWord);
      EXPECT_EQ(KV_SCAN_RESULT_CLEAN, result) << c.name << ", rule " << index;
      EXPECT_EQ("Crash_Sample", ItemText(kMailBoxDb, id, "ZRN_Skip_Mail")) << c.name << ", rule " << index;
      EXPECT_FALSE(NSFItemIsPresent(held->note.get(), "ZRN_Skip_Mail", 13)) << c.name << ", rule " << index;
    }
  }
}
