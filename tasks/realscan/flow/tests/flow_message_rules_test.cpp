// Message-filter rules on one held mail through the whole rule flow: what
// the filters read of the mail is read once for its rules, so each case
// lets a rule change the mail (a disclaimer, a stamp, a recipient split)
// between rules that look at it, and mixes rules that hit with rules that
// do not. Each rule's verdict must be the one the mail as it is then gives,
// in rule order, with its detection-log entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EventInfo.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvMailPolicyFlow.h"
#include "KvMailRuleDigest.h"
#include "KvPolicyMailRule.h"
#include "KvPolicyRuleList.h"
#include "KvScanThreadContext.h"
#include "flow_held_mail.h"
#include "rules_fixture.h"

extern "C" {
KvRACache* KvRACacheInit(int mode, int nabSize);
int KvRACacheRelease(KvRACache* cache);
}

namespace {

const char kPartial[] =
    "From: alice@acme.example\r\nTo: bob@acme.example\r\nSubject: part 1\r\nMIME-Version: 1.0\r\n"
    "Content-Type: message/partial; id=\"abc@acme\"; number=1; total=2\r\n\r\n"
    "Content-Type: text/plain; charset=iso-8859-2\r\n\r\nfirst half of the text\r\n";

constexpr int kCauseSize = 70007;
constexpr int kCausePartial = 70011;
constexpr int kCauseUnreadable = 70042;

// One rule: who it covers, its message filter, its disclaimer.
struct RuleSetup {
  std::vector<KeyValue> message;        // the Message subkey (Enabled added); empty: no message filter
  std::vector<KeyValue> disclaimer;     // the Disclaimer subkey; empty: none
  std::vector<std::string> recipients;  // covered recipients; empty: every recipient
  bool attachmentFilter = false;        // an attachment filter switched on, with no check
  bool enabled = true;                  // RuleEnabled
  bool outOfTime = false;               // a time scope that no time of the week lies in
  bool stop = false;                    // RuleStop: no later rule applies after this one
};

class FlowMessageRulesTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    if (HasFatalFailure()) return;
    context_.pRACache = KvRACacheInit(2, 1000);
    ASSERT_NE(nullptr, context_.pRACache);
    context_.bSplitMail = 1;
    context_.nMailBoxKind = 1;
  }
  void TearDown() override {
    rules_.reset();
    if (context_.pRACache) KvRACacheRelease(context_.pRACache);
    RulesTest::TearDown();
  }

  // `again`: loaded into the list the last call made, as a scan thread
  // loads a changed configuration.
  void LoadRules(const std::vector<RuleSetup>& rules, bool again = false) {
    KvRegKey* root = Key("settingdocument", {});
    KvRegKey* list = AddValues(root, {Text("Enabled", "Y")}, "mailscan");
    for (size_t i = 0; i < rules.size(); ++i) {
      const RuleSetup& setup = rules[i];
      std::string name = "rule" + std::to_string(i + 1);
      std::vector<KeyValue> values = {Text("RuleEnabled", setup.enabled ? "Y" : "N"), Text("RuleName", name),
                                      Number("RulePriority", static_cast<long>(i + 1)), Text("AllSenderEnabled", "1")};
      if (setup.recipients.empty()) {
        values.push_back(Text("AllRecipientsEnabled", "1"));
      } else {
        values.push_back(Text("AllRecipientsEnabled", "0"));
        values.push_back(List("MailRecipientInclude", setup.recipients));
      }
      KvRegKey* rule = AddValues(list, values, name);
      if (!setup.message.empty()) {
        std::vector<KeyValue> message = {Text("Enabled", "Y"), Text("AdminMessage", "%CAUSE%")};
        message.insert(message.end(), setup.message.begin(), setup.message.end());
        AddValues(rule, message, "Message");
      }
      if (!setup.disclaimer.empty()) AddValues(rule, setup.disclaimer, "Disclaimer");
      if (setup.attachmentFilter) AddValues(rule, {Text("Enabled", "Y")}, "Attachment");
      if (setup.outOfTime) AddValues(rule, {Text("AlwaysEnabled", "1"), List("DaysRange", {"0"})}, "TimeScope");
      if (setup.stop) AddValues(rule, {Text("RuleStop", "Y")});
    }
    if (!again || !rules_) rules_.reset(new KvPolicyRuleList());
    ASSERT_EQ(0, rules_->LoadAllPolicyRule(root, ZRN_SCAN_MAIL, nullptr, nullptr));
    context_.ruleList = rules_.get();
  }
  // The bytes the run counted for the statistics.
  uint32_t Run(NOTEID id) {
    uint32_t counters[KV_MAIL_RECORD_COUNTERS];
    RunFlowOverHeldMail(&context_, id, kMailBoxDb, counters);
    return counters[10];
  }
  // The size of a held mail as the rules first see it.
  DWORD SizeOf(NOTEID id) { return OpenHeld(id)->mail.GetSize(); }
  // The detection causes logged from the entry `from` on, in order.
  std::vector<std::string> CausesFrom(size_t from) {
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    std::vector<std::string> causes;
    for (size_t i = from; i < logs.size(); ++i) causes.push_back(ItemText(kVirusLogDb, logs[i], "I_VirusName"));
    return causes;
  }

  std::unique_ptr<KvPolicyRuleList> rules_;
  KvScanThreadContext context_;
};

std::vector<KeyValue> Size(const char* compare, long bytes, const char* action) {
  return {Text("MessageSizeEnabled", "Y"), Text("MessageSizeCompare", compare), Number("MessageSizeThreshold", bytes),
          Text("MessageSizeMultiplier", "B"), Text("MessageSizeAction", action)};
}
std::vector<KeyValue> Partial(const char* action) {
  return {Text("PartialEnabled", "Y"), Text("PartialAction", action)};
}
std::vector<KeyValue> Charset(const char* action) {
  return {Text("CharsetEnabled", "Y"), Text("CharsetAction", action), List("CharsetSetting", {"koi8-r"})};
}
std::vector<KeyValue> Encrypted(const char* action) {
  return {Text("EncryptedWithinEnabled", "Y"),   Text("EncryptedWithinAction", action),
          Text("EncryptedInboundEnabled", "Y"),  Text("EncryptedInboundAction", action),
          Text("EncryptedOutboundEnabled", "Y"), Text("EncryptedOutboundAction", action)};
}
std::vector<KeyValue> Stamp(const std::string& text) {
  return {Text("EncryptedStampEnabled", "1"), Text("EncryptedStampMessage", text)};
}
std::vector<KeyValue> SubjectDisclaimer(const std::string& text) {
  return {Text("Enabled", "1"), Text("Subject", text)};
}
RuleSetup Filter(std::vector<KeyValue> message) {
  RuleSetup rule;
  rule.message = std::move(message);
  return rule;
}
RuleSetup WithDisclaimer(std::vector<KeyValue> disclaimer) {
  RuleSetup rule;
  rule.disclaimer = std::move(disclaimer);
  return rule;
}
RuleSetup Covering(std::vector<std::string> recipients) {
  RuleSetup rule;
  rule.recipients = std::move(recipients);
  return rule;
}
std::vector<KeyValue> Plus(std::vector<KeyValue> a, const std::vector<KeyValue>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(FlowMessageRulesTest, EveryRuleJudgesTheMailAsItIsWhenItRuns) {
  const std::string grown(1000, 'g');
  std::string others;  // 30 more recipients, far more bytes than the margin
  for (int i = 0; i < 30; ++i) others += ",recipient-with-a-long-name-" + std::to_string(i) + "@far-away.example";
  enum Kind { kMime, kNotes, kPartialMime, kSealed };
  struct Case {
    const char* what;
    Kind kind;
    std::string to;  // extra deposit recipients after bob (MIME only)
    // Rules; a size threshold of kOver / kUnder is the mail's size as
    // deposited plus / minus 500 bytes.
    std::vector<RuleSetup> rules;
    bool quarantined;
    std::vector<int> causes;
  };
  const long kOver = -1, kUnder = -2;
  const Case cases[] = {
      {"a disclaimer grows the mail past the size limit of a later rule",
       kMime,
       "",
       {Filter(Size("2", kOver, "P")), WithDisclaimer(SubjectDisclaimer(grown)), Filter(Size("2", kOver, "Q"))},
       true,
       {kCauseSize}},
      {"the limit not reached without the disclaimer",
       kMime,
       "",
       {Filter(Size("2", kOver, "P")), RuleSetup(), Filter(Size("2", kOver, "Q"))},
       false,
       {}},
      {"an encryption stamp grows the mail past the size limit",
       kSealed,
       "",
       {Filter(Size("2", kOver, "P")), Filter(Stamp(grown)), Filter(Size("2", kOver, "Q"))},
       true,
       {kCauseSize}},
      {"a split leaves the covered mail under a size limit",
       kMime,
       others,
       {Filter(Size("0", kUnder, "P")), Covering({"bob@acme.example"}), Filter(Size("0", kUnder, "Q"))},
       true,
       {kCauseSize}},
      {"hits and misses in turn on a partial mail",
       kPartialMime,
       "",
       {Filter(Size("2", kOver, "P")), Filter(Partial("P")), Filter(Encrypted("Q")),
        Filter(Plus(Size("0", kUnder, "Q"), Partial("Q"))), Filter(Size("2", kOver, "Q"))},
       true,
       {kCausePartial, kCausePartial}},
      {"a Notes mail is never partial nor of a charset",
       kNotes,
       "",
       {Filter(Partial("Q")), Filter(Charset("Q")), Filter(Partial("Q")), Filter(Size("2", kOver, "Q"))},
       false,
       {}},
      {"a partial mail's charsets cannot be read, and every rule says so",
       kPartialMime,
       "",
       {Filter(Charset("P")), Filter(Size("2", kOver, "P")), Filter(Charset("P")), Filter(Charset("Q"))},
       true,
       {kCauseUnreadable, kCauseUnreadable, kCauseUnreadable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NOTEID id = 0;
    switch (c.kind) {
      case kMime:
      case kSealed:
        id = DepositMime("From: alice@acme.example\r\nTo: bob@acme.example\r\nSubject: rules\r\n\r\nhello\r\n",
                         {"--to", "bob@acme.example" + c.to});
        break;
      case kNotes:
        id = DepositNotes("From \"CN=Alice/O=Acme\"\nTo \"CN=Bob/O=Acme\"\nSubject \"rules\"\nText \"hello\"\n");
        break;
      case kPartialMime:
        id = DepositMime(kPartial);
        break;
    }
    ASSERT_NE(0u, id);
    {
      auto held = OpenHeld(id);
      std::vector<std::pair<std::string, std::string>> items;
      if (c.kind == kSealed) items.push_back({"$Seal", "sealed"});
      HoldAsTheHookDoes(held->note.get(), items);
    }
    const long size = static_cast<long>(SizeOf(id));
    std::vector<RuleSetup> rules = c.rules;
    for (RuleSetup& rule : rules)
      for (KeyValue& value : rule.message)
        if (value.name == "MessageSizeThreshold" && (value.entries[0] == "-1" || value.entries[0] == "-2"))
          value.entries[0] = std::to_string(size + (value.entries[0] == "-1" ? 500 : -500));
    LoadRules(rules);
    size_t logged = Documents(kVirusLogDb).size();
    size_t quarantined = Documents(kQuarantineDb).size();
    Run(id);
    EXPECT_EQ(c.quarantined, !HasDocument(kMailBoxDb, id) && Documents(kQuarantineDb).size() == quarantined + 1);
    if (!c.quarantined) {
      EXPECT_EQ("<absent>", ItemText(kMailBoxDb, id, "RoutingState")) << "released";
    }
    std::vector<std::string> expected;
    for (int cause : c.causes) expected.push_back(KvI18NMessage::GetMessage(cause));
    EXPECT_EQ(expected, CausesFrom(logged));
  }
}

// Rules that find nothing in a row: whatever the scanning mark's item does
// from one rule to the next, it is gone from the mail and from every copy a
// later split makes, and each rule counts the mail's size without it, as a
// rule whose filters write the note (an attachment filter) counts it.
TEST_F(FlowMessageRulesTest, RulesThatFindNothingLeaveNoMarkAndCountTheMailWithoutIt) {
  const std::vector<KeyValue> nothing = Plus(Size("2", 50L * 1024 * 1024, "Q"), Partial("Q"));
  RuleSetup withAttachments = Filter(nothing);
  withAttachments.attachmentFilter = true;
  RuleSetup coveringBob = Filter(nothing);
  coveringBob.recipients = {"bob@acme.example"};
  struct Case {
    const char* what;
    std::vector<RuleSetup> rules;
    std::vector<RuleSetup> counted;  // rules counting the same bytes; empty: not compared
    std::string to;                  // extra deposit recipients after bob
    size_t documents;                // in mail.box after the run
  };
  const Case cases[] = {
      {"three rules",
       {Filter(nothing), Filter(nothing), Filter(nothing)},
       {withAttachments, withAttachments, withAttachments},
       "",
       1},
      {"a rule without filters among them",
       {Filter(nothing), RuleSetup(), Filter(nothing)},
       {withAttachments, withAttachments, withAttachments},
       "",
       1},
      {"an attachment filter among them",
       {Filter(nothing), withAttachments, Filter(nothing), Filter(nothing)},
       {withAttachments, withAttachments, withAttachments, withAttachments},
       "",
       1},
      {"a disclaimer after them",
       {Filter(nothing), Filter(nothing), WithDisclaimer(SubjectDisclaimer("[ok]"))},
       {},
       "",
       1},
      {"a split as the last rule", {Filter(nothing), Filter(nothing), coveringBob}, {}, ",carol@acme.example", 2},
      {"a split between them",
       {Filter(nothing), Filter(nothing), coveringBob, Filter(nothing)},
       {},
       ",carol@acme.example",
       2},
  };
  const std::string source = "From: alice@acme.example\r\nTo: bob@acme.example\r\nSubject: rules\r\n\r\nhello\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> counted;
    for (const std::vector<RuleSetup>* rules : {&c.rules, &c.counted}) {
      if (rules->empty()) continue;
      for (NOTEID old : Documents(kMailBoxDb)) {
        domsim::DbGuard box;
        ASSERT_EQ(NOERROR, box.Open(kMailBoxDb));
        ASSERT_EQ(NOERROR, NSFNoteDelete(box.get(), old, 0));
      }
      NOTEID id = DepositMime(source, {"--to", "bob@acme.example" + c.to});
      ASSERT_NE(0u, id);
      HoldAsTheHookDoes(OpenHeld(id)->note.get(), {});
      LoadRules(*rules);
      counted.push_back(Run(id));
      EXPECT_EQ(c.documents, Documents(kMailBoxDb).size());
      for (NOTEID left : Documents(kMailBoxDb)) {
        EXPECT_EQ("<absent>", ItemText(kMailBoxDb, left, "ZRN_Skip_Mail")) << "note " << left;
        EXPECT_EQ("<absent>", ItemText(kMailBoxDb, left, "RoutingState")) << "released: note " << left;
      }
    }
    if (counted.size() == 2) {
      EXPECT_EQ(counted[1], counted[0]);
    }
    EXPECT_GT(counted[0], 0u);
  }
}

// What one run left: each mail in mail.box as (recipients, subject), and
// the mails quarantined.
struct RunOutcome {
  std::vector<std::pair<std::string, std::string>> delivered;  // sorted
  size_t quarantined = 0;
  std::vector<std::string> causes;  // logged, in order
};

class FlowRuleOrderTest : public FlowMessageRulesTest {
 protected:
  void SetUp() override {
    FlowMessageRulesTest::SetUp();
    size_ = KvI18NMessage::GetMessage(kCauseSize);  // the messages are loaded by now
  }
  RunOutcome RunMail(const std::string& to) {
    RunOutcome outcome;
    for (NOTEID old : Documents(kMailBoxDb)) {
      domsim::DbGuard box;
      EXPECT_EQ(NOERROR, box.Open(kMailBoxDb));
      EXPECT_EQ(NOERROR, NSFNoteDelete(box.get(), old, 0));
    }
    NOTEID id = DepositMime("From: alice@acme.example\r\nTo: bob@acme.example\r\nSubject: rules\r\n\r\nhello\r\n",
                            {"--to", to});
    EXPECT_NE(0u, id);
    if (id == 0) return outcome;
    HoldAsTheHookDoes(OpenHeld(id)->note.get(), {});
    const size_t logged = Documents(kVirusLogDb).size();
    const size_t quarantined = Documents(kQuarantineDb).size();
    Run(id);
    for (NOTEID left : Documents(kMailBoxDb)) {
      EXPECT_EQ("<absent>", ItemText(kMailBoxDb, left, "RoutingState")) << "released: note " << left;
      outcome.delivered.push_back({ItemText(kMailBoxDb, left, "Recipients"), ItemText(kMailBoxDb, left, "Subject")});
    }
    std::sort(outcome.delivered.begin(), outcome.delivered.end());
    outcome.quarantined = Documents(kQuarantineDb).size() - quarantined;
    outcome.causes = CausesFrom(logged);
    return outcome;
  }
  static RuleSetup Marked(std::vector<KeyValue> message, const std::string& mark) {
    RuleSetup rule;
    rule.message = std::move(message);
    if (!mark.empty()) rule.disclaimer = SubjectDisclaimer(mark);
    return rule;
  }
  static RuleSetup Stopping(RuleSetup rule) {
    rule.stop = true;
    return rule;
  }
  static RuleSetup Disabled(RuleSetup rule) {
    rule.enabled = false;
    return rule;
  }
  static RuleSetup OutOfTime(RuleSetup rule) {
    rule.outOfTime = true;
    return rule;
  }
  static RuleSetup For(std::vector<std::string> recipients, RuleSetup rule) {
    rule.recipients = std::move(recipients);
    return rule;
  }

  // A check that never finds anything on the test's mail, one that finds
  // its size and passes it, one that finds its size and quarantines it.
  const std::vector<KeyValue> nothing_ = Plus(Size("2", 50L * 1024 * 1024, "Q"), Partial("Q"));
  const std::vector<KeyValue> sizePasses_ = Size("2", 1, "P");
  const std::vector<KeyValue> sizeQuarantines_ = Plus(Size("2", 1, "Q"), Partial("Q"));
  const std::string bob_ = "bob@acme.example";
  std::string size_;  // the size check's cause, as logged
};

// Which rules apply to a mail, in which order, and what each does: every
// rule that lets the mail through adds its mark to the subject, and every
// check that finds its property logs its cause.
TEST_F(FlowRuleOrderTest, RulesApplyInTheirOrderWithTheirActions) {
  const std::string carol = "carol@acme.example";
  std::vector<RuleSetup> many;
  for (int i = 0; i < 80; ++i) many.push_back(Marked(nothing_, ""));
  many.push_back(Stopping(Marked(sizePasses_, "[81]")));
  for (int i = 0; i < 19; ++i) many.push_back(Marked(nothing_, "[late]"));
  many.push_back(Marked(sizeQuarantines_, ""));
  std::vector<RuleSetup> manyQuarantined(many.begin(), many.begin() + 80);
  manyQuarantined.push_back(Marked(sizePasses_, "[81]"));
  manyQuarantined.push_back(Marked(sizeQuarantines_, ""));
  struct Case {
    const char* what;
    std::vector<RuleSetup> rules;
    std::string to;
    RunOutcome expected;
  };
  const Case cases[] = {
      {"no rule finds anything",
       {Marked(nothing_, "[1]"), Marked(nothing_, "[2]"), Marked(nothing_, "[3]")},
       bob_,
       {{{bob_, "rules[1][2][3]"}}, 0, {}}},
      {"a check that passes the mail among them",
       {Marked(nothing_, "[1]"), Marked(sizePasses_, "[2]"), Marked(nothing_, "[3]")},
       bob_,
       {{{bob_, "rules[1][2][3]"}}, 0, {size_}}},
      {"the first rule that stops ends the walk",
       {Marked(nothing_, "[1]"), Stopping(Marked(sizePasses_, "[2]")), Marked(sizePasses_, "[3]")},
       bob_,
       {{{bob_, "rules[1][2]"}}, 0, {size_}}},
      {"a rule that finds nothing stops as well",
       {Stopping(Marked(nothing_, "[1]")), Marked(sizePasses_, "[2]")},
       bob_,
       {{{bob_, "rules[1]"}}, 0, {}}},
      {"a disabled rule",
       {Disabled(Marked(sizePasses_, "[1]")), Marked(nothing_, "[2]")},
       bob_,
       {{{bob_, "rules[2]"}}, 0, {}}},
      {"a rule out of its time",
       {OutOfTime(Marked(sizePasses_, "[1]")), Marked(nothing_, "[2]")},
       bob_,
       {{{bob_, "rules[2]"}}, 0, {}}},
      {"a disabled rule and one out of its time stop nothing",
       {Disabled(Stopping(Marked(nothing_, "[1]"))), OutOfTime(Stopping(Marked(nothing_, "[2]"))),
        Marked(nothing_, "[3]")},
       bob_,
       {{{bob_, "rules[3]"}}, 0, {}}},
      {"a rule for some recipients only",
       {For({carol}, Marked(sizePasses_, "[c]")), Marked(nothing_, "[2]")},
       bob_ + "," + carol,
       {{{bob_, "rules[2]"}, {carol, "rules[c][2]"}}, 0, {size_}}},
      {"a rule for recipients the mail does not have",
       {For({carol}, Marked(sizeQuarantines_, "[c]")), Marked(nothing_, "[2]")},
       bob_,
       {{{bob_, "rules[2]"}}, 0, {}}},
      {"a size rule after rules that find nothing quarantines",
       {Marked(nothing_, "[1]"), Marked(nothing_, "[2]"), Marked(sizeQuarantines_, "")},
       bob_,
       {{}, 1, {size_}}},
      {"a stop before the size rule",
       {Marked(nothing_, ""), Stopping(Marked(nothing_, "[2]")), Marked(sizeQuarantines_, "")},
       bob_,
       {{{bob_, "rules[2]"}}, 0, {}}},
      {"a size rule out of its time",
       {OutOfTime(Marked(sizeQuarantines_, "")), Marked(nothing_, "[2]")},
       bob_,
       {{{bob_, "rules[2]"}}, 0, {}}},
      {"a disabled size rule",
       {Disabled(Marked(sizeQuarantines_, "")), Marked(nothing_, "[2]")},
       bob_,
       {{{bob_, "rules[2]"}}, 0, {}}},
      {"many rules, one of them stopping before the size rule", many, bob_, {{{bob_, "rules[81]"}}, 0, {size_}}},
      {"many rules and the size rule", manyQuarantined, bob_, {{}, 1, {size_}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadRules(c.rules);
    RunOutcome outcome = RunMail(c.to);
    EXPECT_EQ(c.expected.delivered, outcome.delivered);
    EXPECT_EQ(c.expected.quarantined, outcome.quarantined);
    EXPECT_EQ(c.expected.causes, outcome.causes);
  }
}

// A scan thread loads a changed configuration into the list it has: each
// mail meets the rules of the last load, never what an earlier one held.
TEST_F(FlowRuleOrderTest, AReloadedListAppliesTheRulesOfTheLastLoad) {
  struct Load {
    const char* what;
    std::vector<RuleSetup> rules;
    RunOutcome expected;
  };
  const Load loads[] = {
      {"a size rule that quarantines", {Marked(sizeQuarantines_, "")}, {{}, 1, {size_}}},
      {"the same rule made to find nothing", {Marked(nothing_, "[1]")}, {{{bob_, "rules[1]"}}, 0, {}}},
      {"more rules, the first one stopping",
       {Stopping(Marked(nothing_, "[1]")), Marked(sizePasses_, "[2]"), Marked(sizeQuarantines_, "")},
       {{{bob_, "rules[1]"}}, 0, {}}},
      {"the first one going on",
       {Marked(nothing_, "[1]"), Marked(sizePasses_, "[2]"), Marked(nothing_, "[3]")},
       {{{bob_, "rules[1][2][3]"}}, 0, {size_}}},
      {"the first one out of its time",
       {OutOfTime(Marked(nothing_, "[1]")), Marked(sizePasses_, "[2]"), Marked(nothing_, "[3]")},
       {{{bob_, "rules[2][3]"}}, 0, {size_}}},
      {"the first one disabled, the last one quarantining",
       {Disabled(Marked(nothing_, "[1]")), Marked(nothing_, "[2]"), Marked(sizeQuarantines_, "")},
       {{}, 1, {size_}}},
      {"fewer rules", {Marked(sizePasses_, "[1]")}, {{{bob_, "rules[1]"}}, 0, {size_}}},
  };
  for (const Load& load : loads) {
    SCOPED_TRACE(load.what);
    LoadRules(load.rules, true);
    RunOutcome outcome = RunMail(bob_);
    EXPECT_EQ(load.expected.delivered, outcome.delivered);
    EXPECT_EQ(load.expected.quarantined, outcome.quarantined);
    EXPECT_EQ(load.expected.causes, outcome.causes);
  }
}

// Each rule on its own, with its digest from the list and without one (the
// rule's filters asked themselves), on the same mails in the same order:
// the verdict, the outcome word and the causes logged must be the same.
TEST_F(FlowRuleOrderTest, ARuleJudgedFromItsDigestAsByItsFilters) {
  RuleSetup withAttachments = Marked(nothing_, "");
  withAttachments.attachmentFilter = true;
  LoadRules({Marked(nothing_, ""), Marked(sizePasses_, ""), Marked(Partial("P"), ""), Marked(Encrypted("P"), ""),
             Marked(Stamp("[sealed]"), ""), Marked(Charset("P"), ""), Marked(Size("0", 1, "P"), ""),
             Marked(Size("0", 50L * 1024 * 1024, "P"), ""), Marked(Size("1", 1, "P"), ""), withAttachments,
             Marked({}, "[d]"), Marked(nothing_, "")});
  const std::string plain = "From: alice@acme.example\r\nTo: bob@acme.example\r\nSubject: rules\r\n\r\nhello\r\n";
  struct Mail {
    const char* what;
    std::string source;
    bool sealed;
  };
  const Mail mails[] = {{"a plain MIME mail", plain, false},
                        {"a partial MIME mail", kPartial, false},
                        {"a sealed MIME mail", plain, true}};
  for (const Mail& m : mails) {
    SCOPED_TRACE(m.what);
    struct Side {
      KVZRNScanResult result;
      uint16_t actionWord;
      std::vector<std::string> causes;
    };
    std::vector<Side> sides[2];  // [0] with the digests, [1] without
    for (int side = 0; side < 2; ++side) {
      NOTEID id = DepositMime(m.source);
      ASSERT_NE(0u, id);
      std::vector<std::pair<std::string, std::string>> items;
      if (m.sealed) items.push_back({"$Seal", "sealed"});
      HoldAsTheHookDoes(OpenHeld(id)->note.get(), items);
      auto held = OpenHeld(id);
      KvMailPropertiesKept kept(&held->mail);
      uint32_t counters[KV_MAIL_RECORD_COUNTERS] = {0};
      for (unsigned index = 0; index < rules_->GetRuleNumber(); ++index) {
        const size_t logged = Documents(kVirusLogDb).size();
        auto* rule = static_cast<KvPolicyMailRule*>(rules_->GetPlicyRule(index));
        const KvMailRuleDigest* digest = side == 0 ? rules_->GetMailRuleDigest(index) : nullptr;
        if (side == 0) ASSERT_NE(nullptr, digest);
        Side seen{KV_SCAN_RESULT_MODIFIED, 0xFFFF, {}};
        KvMailPolicyFlow::ScanMessage(&held->mail, &seen.result, rule, &context_, counters, &held->handle,
                                      &seen.actionWord, nullptr, digest);
        seen.causes = CausesFrom(logged);
        sides[side].push_back(seen);
      }
    }
    ASSERT_EQ(sides[1].size(), sides[0].size());
    for (size_t index = 0; index < sides[0].size(); ++index) {
      EXPECT_EQ(sides[1][index].result, sides[0][index].result) << "rule " << index + 1;
      EXPECT_EQ(sides[1][index].actionWord, sides[0][index].actionWord) << "rule " << index + 1;
      EXPECT_EQ(sides[1][index].causes, sides[0][index].causes) << "rule " << index + 1;
    }
  }
}

}  // namespace
