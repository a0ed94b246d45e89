// The DLP filter on mails deposited through the simulated server: the
// rule's content filter scans the mail once with the filtering library and
// the predefined DLP policy, and the DLP scanner acts part by part on what
// fired - which mails DLP applies to, the action and what it leaves, the
// template names in the detection log, a pass that goes on to later parts,
// and a filter joining a header rule and a body rule on the whole mail.
#include <gtest/gtest.h>

#include "lumbrin_fixture.h"
#include "notes/attach.h"
#include "notes/compound.h"

namespace {

const char kPII[] = "00000000-0000-0000-0004-000000000001";
const char kPCI[] = "00000000-0000-0000-0004-000000000002";
const char kValidSSN[] = "536-22-8726";
const char kInvalidSSN[] = "666-22-8726";  // never issued
const char kValidCards[] = "4111 1111 1111 1111 and 5555 5555 5555 4444";
const char kInvalidCards[] = "4111 1111 1111 1112 and 5555 5555 5555 4445";  // check digits wrong

std::string TextMail(const std::string& subject, const std::string& body) {
  return "From: alice@acme.example\r\nTo: someone@outside.example\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body + "\r\n";
}

class DLPScannerTest : public LumbrinTest {
 protected:
  explicit DLPScannerTest(const char* ini = "") : LumbrinTest(ini) {}
  void SetUp() override {
    LumbrinTest::SetUp();
    if (HasFatalFailure()) return;
    ComposePolicy({kPII, kPCI});
  }
  // A rule whose content filter is off and whose DLP filter holds the given
  // rules; its two scanners.
  KvLumbrinScanner* DLPRule(const std::string& name, const std::string& action, const std::vector<DLPRuleSpec>& rules,
                            KvDLPScanner** dlp) {
    KvRegKey* rule = RuleKey(name, "Q", {}, {Text("Enabled", "N")});
    AddDLPFilter(rule, action, rules);
    return Scanners(rule, dlp);
  }
  // Deposits, opens as outgoing (or with the given direction) and runs the
  // rule's two scanners.
  std::pair<uint16_t, uint16_t> Run(KvLumbrinScanner* content, KvDLPScanner* dlp, const std::string& mail,
                                    NOTEID* id, int bound = 2) {
    *id = DepositMime(mail);
    auto held = OpenHeld(*id);
    held->mail.SetBound(bound);
    return RunRule(content, dlp, held.get());
  }
  // "<file name>|<detection>|<action letters>|<templates>" per row since before.
  std::vector<std::string> LoggedSince(size_t before) { return LumbrinTest::LoggedSince(before, "TemplateDisplay"); }
};

TEST_F(DLPScannerTest, OutgoingMailIsActedOnForValidNumbersOnly) {
  struct Case {
    const char* what;
    std::string body;
    const char* action;
    uint16_t outcome;
    const char* logged;  // null: nothing
  } cases[] = {
      {"a valid SSN, quarantined", std::string("ssn ") + kValidSSN, "Q", KvScanner::kOutcomeQuarantined,
       "Mail body|DLP rule matched - Card filter(\"Numbers\")|DQ|U.S. Personally Identifiable Information (PII)"},
      {"an SSN that was never issued passes", std::string("ssn ") + kInvalidSSN, "Q", KvScanner::kOutcomePassed,
       nullptr},
      {"two valid card numbers, blocked", std::string("cards ") + kValidCards, "B", KvScanner::kOutcomeBlocked,
       "Mail body|DLP rule matched - Card filter(\"Numbers\")|DB|Payment Card Industry Data Security Standard "
       "(PCI-DSS)"},
      {"card numbers with wrong check digits pass", std::string("cards ") + kInvalidCards, "B",
       KvScanner::kOutcomePassed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvDLPScanner* dlp = nullptr;
    KvLumbrinScanner* content =
        DLPRule(std::string("rule") + std::to_string(&c - cases), c.action,
                {{"Numbers", std::string(kPII) + "," + kPCI}}, &dlp);
    size_t logged = Documents(kVirusLogDb).size();
    size_t quarantined = Documents(kQuarantineDb).size();
    NOTEID id = 0;
    std::pair<uint16_t, uint16_t> outcomes = Run(content, dlp, TextMail("numbers", c.body), &id);
    EXPECT_EQ(KvScanner::kOutcomePassed, outcomes.first);
    EXPECT_EQ(c.outcome, outcomes.second);
    std::vector<std::string> rows = LoggedSince(logged);
    if (c.logged == nullptr) {
      EXPECT_TRUE(rows.empty()) << rows[0];
      EXPECT_TRUE(InMailBox(id));
      continue;
    }
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(c.logged, rows[0]);
    EXPECT_FALSE(InMailBox(id));
    if (c.outcome == KvScanner::kOutcomeQuarantined) {
      ASSERT_EQ(quarantined + 1, Documents(kQuarantineDb).size());
      EXPECT_EQ("DP", ItemText(kQuarantineDb, Documents(kQuarantineDb).back(), "I_Blocktype"));
    }
  }
}

TEST_F(DLPScannerTest, OnlyOutgoingMailUnlessInboundScanIsOn) {
  KvDLPScanner* dlp = nullptr;
  KvLumbrinScanner* content = DLPRule("ruleBound", "B", {{"Numbers", kPII}}, &dlp);
  const std::string mail = TextMail("numbers", std::string("ssn ") + kValidSSN);
  struct {
    int bound;
    uint16_t outcome;
  } cases[] = {{1, KvScanner::kOutcomePassed}, {2, KvScanner::kOutcomeBlocked}, {3, KvScanner::kOutcomeBlocked},
               {4, KvScanner::kOutcomePassed}, {5, KvScanner::kOutcomePassed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    NOTEID id = 0;
    EXPECT_EQ(c.outcome, Run(content, dlp, mail, &id, c.bound).second);
  }
}

class InboundDLPTest : public DLPScannerTest {
 protected:
  InboundDLPTest() : DLPScannerTest("ZRKQ_DLP_ENABLE_INBOUND_SCAN=1") {}
};

TEST_F(InboundDLPTest, InboundMailIsActedOnWhenSwitchedOn) {
  KvDLPScanner* dlp = nullptr;
  KvLumbrinScanner* content = DLPRule("ruleInbound", "B", {{"Numbers", kPII}}, &dlp);
  NOTEID id = 0;
  EXPECT_EQ(KvScanner::kOutcomeBlocked,
            Run(content, dlp, TextMail("numbers", std::string("ssn ") + kValidSSN), &id, 4).second);
}

TEST_F(DLPScannerTest, APassLogsEachPartAndGoesOn) {
  KvDLPScanner* dlp = nullptr;
  KvLumbrinScanner* content = DLPRule("rulePass", "P", {{"Numbers", kPII, {"1"}, "Y"}}, &dlp);
  size_t logged = Documents(kVirusLogDb).size();
  NOTEID id = 0;
  std::pair<uint16_t, uint16_t> outcomes =
      Run(content, dlp, TextMail(std::string("ssn ") + kValidSSN, std::string("again ") + kValidSSN), &id);
  EXPECT_EQ(KvScanner::kOutcomePassed, outcomes.second);
  std::vector<std::string> rows = LoggedSince(logged);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(0u, rows[0].find("Mail header|DLP rule matched - Card filter(\"Numbers\")|DP|")) << rows[0];
  EXPECT_EQ(0u, rows[1].find("Mail body|DLP rule matched - Card filter(\"Numbers\")|DP|")) << rows[1];
  EXPECT_TRUE(InMailBox(id));
}

// A file of a rich-text "Body" beside a mail's MIME parts (what a client set
// to show Notes bodies opens) that no part holds is one of the mail's
// attachments for the DLP rules too: it cannot be taken out of the parts
// alone, so the removal the rule asks for takes the whole mail to
// quarantine. A file of the same shape without a valid number passes
// unlogged.
TEST_F(DLPScannerTest, AFileOfARichTextBodyBesideTheMimePartsIsActedOn) {
  KvDLPScanner* dlp = nullptr;
  KvLumbrinScanner* content = DLPRule("ruleBeside", "B", {{"Files", kPII, {}, "N", {"1"}}}, &dlp);
  for (bool valid : {true, false}) {
    SCOPED_TRACE(valid ? "a valid SSN in the file" : "an SSN never issued in the file");
    const std::string file = std::string("ssn ") + (valid ? kValidSSN : kInvalidSSN) + "\r\n";
    NOTEID id = DepositMime(TextMail("files", "see the file"));
    {
      auto held = OpenHeld(id);
      NOTEHANDLE note = held->note.get();
      char stored[64] = {0};
      ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", "data.txt", file.data(), static_cast<DWORD>(file.size()),
                                               0, stored, sizeof stored));
      HCOMPOUNDTEXT body = NULLHANDLE;
      ASSERT_EQ(NOERROR, CompoundTextCreate(note, "Body", &body));
      ASSERT_EQ(NOERROR, CompoundTextAddFileHotspotSA(body, stored, "data.txt"));
      ASSERT_EQ(NOERROR, CompoundTextClose(body, nullptr, nullptr, nullptr, 0));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    }
    size_t logged = Documents(kVirusLogDb).size();
    auto held = OpenHeld(id);
    held->mail.SetBound(2);
    std::pair<uint16_t, uint16_t> outcomes = RunRule(content, dlp, held.get());
    EXPECT_EQ(KvScanner::kOutcomePassed, outcomes.first);
    EXPECT_EQ(valid ? KvScanner::kOutcomeQuarantined : KvScanner::kOutcomePassed, outcomes.second);
    held.reset();
    EXPECT_EQ(!valid, InMailBox(id));
    std::vector<std::string> rows = LoggedSince(logged);
    if (!valid) {
      EXPECT_TRUE(rows.empty()) << ::testing::PrintToString(rows);
      continue;
    }
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(0u, rows[0].find("data.txt|DLP rule matched - Card filter(\"Files\")|")) << rows[0];
  }
}

TEST_F(DLPScannerTest, AFilterJoiningHeaderAndBodyRulesActsOnTheWholeMail) {
  KvDLPScanner* dlp = nullptr;
  KvLumbrinScanner* content =
      DLPRule("ruleWhole", "Q", {{"Subject SSN", kPII, {"1"}, "N", {}}, {"Body cards", kPCI, {}, "Y", {}}}, &dlp);
  struct {
    std::string subject, body;
    uint16_t outcome;
  } cases[] = {{std::string("ssn ") + kValidSSN, "nothing", KvScanner::kOutcomePassed},
               {"nothing", std::string("cards ") + kValidCards, KvScanner::kOutcomePassed},
               {std::string("ssn ") + kValidSSN, std::string("cards ") + kValidCards, KvScanner::kOutcomeQuarantined}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject + " / " + c.body);
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = 0;
    EXPECT_EQ(c.outcome, Run(content, dlp, TextMail(c.subject, c.body), &id).second);
    std::vector<std::string> rows = LoggedSince(logged);
    if (c.outcome == KvScanner::kOutcomePassed) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(0u, rows[0].find("Whole mail|DLP rule matched - Card filter(\"Subject SSN\",\"Body cards\")|DQ|"))
        << rows[0];
  }
}

}  // namespace
