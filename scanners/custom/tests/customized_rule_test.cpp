// Customized-rule language: what a rule text parses into, why an incomplete
// one is refused (debug log), and how conditions decide on real notes.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CCustomizedRule.h"
#include "KvNote.h"
#include "debug_log_capture.h"
#include "nsf_test_fixture.h"

namespace {

using Rule = CCustomizedRule;

// "exist(A) content(B)=v ... | N0 B": the conditions, then the actions in
// the order the rule holds them.
std::string Describe(const Rule& rule) {
  std::string out;
  for (const auto& condition : rule.GetConditions()) {
    const std::string& name = condition->GetItemName();
    const std::string& value = condition->GetValue();
    if (dynamic_cast<Rule::CExistExpr*>(condition.get())) out += "exist(" + name + ") ";
    if (dynamic_cast<Rule::CTextFiledEQExpr*>(condition.get())) out += "content(" + name + ")=" + value + " ";
    if (dynamic_cast<Rule::CTextFiledLikeExpr*>(condition.get())) out += "content(" + name + ")~" + value + " ";
    if (dynamic_cast<Rule::CTextListFiledEQExpr*>(condition.get())) out += "list(" + name + ")=" + value + " ";
    if (dynamic_cast<Rule::CTextListFiledLikeExpr*>(condition.get())) out += "list(" + name + ")~" + value + " ";
  }
  out += "|";
  for (const auto& action : rule.GetActions()) {
    if (auto* note = dynamic_cast<Rule::CNotificationAction*>(action.get())) {
      out += " N" + std::to_string(note->GetTemplateIndex());
    }
    if (dynamic_cast<Rule::CBlockAction*>(action.get())) out += " B";
    if (dynamic_cast<Rule::CQuarantineAction*>(action.get())) out += " Q";
    if (dynamic_cast<Rule::CForwardAction*>(action.get())) out += " F";
  }
  return out;
}

struct ValidCase {
  const char* text;
  const char* parsed;  // Describe of the rule
};

TEST(CustomizedRuleParse, CompleteRulesBuildTheirConditionsAndActions) {
  const ValidCase cases[] = {
      // each condition kind and operator
      {"exist(Subject) action(B)", "exist(Subject) | B"},
      {"content(Subject) = \"hello\" action(Q)", "content(Subject)=hello | Q"},
      {"content(Subject) like \"*virus*\" action(F)", "content(Subject)~*virus* | F"},
      {"itemcontent(SendTo) = \"a@acme.com\" action(N1)", "list(SendTo)=a@acme.com | N0"},
      {"itemcontent(SendTo) like \"*@acme.com\" action(n2)", "list(SendTo)~*@acme.com | N1"},
      // keywords in any case; the value keeps its case
      {"EXIST(Subject) AND Content(From) LiKe \"X*\" ACTION(b)", "exist(Subject) content(From)~X* | B"},
      {"ItemContent(CopyTo) = \"Bob\" Action(q)", "list(CopyTo)=Bob | Q"},
      // "and" is optional between conditions; every condition is kept
      {"exist(A) exist(B) action(B)", "exist(A) exist(B) | B"},
      {"exist(A) and exist(B) and content(C)=\"x\" action(B)", "exist(A) exist(B) content(C)=x | B"},
      // a condition without "and" makes the rule ready; a later "and" does
      // not take that back
      {"exist(A) exist(B) and action(B)", "exist(A) exist(B) | B"},
      // odd spacing: none at all, tabs and line ends
      {"exist(A)and content(B)=\"x\"action(B)", "exist(A) content(B)=x | B"},
      {"\t exist\t(\tA\t)\r\nand\ncontent ( B ) = \"x y\"   action ( B ) ", "exist(A) content(B)=x y | B"},
      // the empty string is a value
      {"content(A) = \"\" action(B)", "content(A)= | B"},
      // action letters: one terminating action, block before quarantine
      // before forward, placed after the notifications
      {"exist(A) action(BQ)", "exist(A) | B"},
      {"exist(A) action(QF)", "exist(A) | Q"},
      {"exist(A) action(fq)", "exist(A) | Q"},
      {"exist(A) action(FFF)", "exist(A) | F"},
      {"exist(A) action(N1,N2)", "exist(A) | N0 N1"},
      {"exist(A) action(N12)", "exist(A) | N11"},
      {"exist(A) action(B,N1;N2)", "exist(A) | N0 N1 B"},
      {"exist(A) action(N3BN1)", "exist(A) | N2 N0 B"},
      {"exist(A) action(,;)", "exist(A) |"},
      {"exist(A) action(N0)", "exist(A) | N-1"},
      {"exist(A) action(N007)", "exist(A) | N6"},
      {"exist(A) action(N2147483647)", "exist(A) | N2147483646"},
      // nothing after the action part is read
      {"exist(A) action(B) action(Q)", "exist(A) | B"},
      {"exist(A) action(B) \"unclosed ) garbage", "exist(A) | B"},
      // item names are plain words of any characters but the separators
      {"exist($Ref-Note.1) action(B)", "exist($Ref-Note.1) | B"},
  };
  for (const ValidCase& c : cases) {
    Rule rule(c.text);
    ASSERT_TRUE(rule.Parse()) << c.text;
    EXPECT_EQ(c.parsed, Describe(rule)) << c.text;
  }
}

TEST(CustomizedRuleParse, LongValuesAndNamesAreKeptWhole) {
  std::string value(1000, 'v');
  std::string name(200, 'n');
  std::string text = "content(" + name + ") = \"" + value + "\" action(N1)";
  Rule rule(text.c_str());
  ASSERT_TRUE(rule.Parse());
  ASSERT_EQ(1u, rule.GetConditions().size());
  EXPECT_EQ(name, rule.GetConditions()[0]->GetItemName());
  EXPECT_EQ(value, rule.GetConditions()[0]->GetValue());
}

TEST(CustomizedRuleParse, ParsingAgainGivesTheSameRuleOnce) {
  Rule rule("exist(A) content(B) = \"x\" action(N1B)");
  ASSERT_TRUE(rule.Parse());
  ASSERT_TRUE(rule.Parse());
  EXPECT_EQ("exist(A) content(B)=x | N0 B", Describe(rule));
}

struct InvalidCase {
  const char* text;
  const char* logged;  // the reason the debug log gives
};

class CustomizedRuleRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/custom-rule-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
  }
  std::string dir_;
};

TEST_F(CustomizedRuleRefusal, IncompleteRulesAreRefusedWithTheirReason) {
  const char* kUnknown = "KvCustomizedScanner::Parse() syntax error unknown keyword <<";
  const char* kThrown = "KvCustomizedScanner::Parse() syntax error\n";
  const InvalidCase cases[] = {
      {"", nullptr},
      {"  \t ", nullptr},
      {"exist(A)", nullptr},      // no action part
      {"exist(A) and", nullptr},  // no action part
      {"action(B)", "unknown keyword <<action>>"},
      {"exist(A) and action(B)", "unknown keyword <<action>>"},
      {"exist(A) and exist(B) and action(B)", "unknown keyword <<action>>"},
      {"and exist(A) action(B)", "unknown keyword <<and>>"},
      {"Subject exist(A) action(B)", "unknown keyword <<Subject>>"},
      {"exist(A) like action(B)", "unknown keyword <<like>>"},
      {"exist(A) = action(B)", "unknown keyword <<>>"},
      {"exist(A) \"x\" action(B)", "unknown keyword <<x>>"},
      // a condition broken inside
      {"exist A action(B)", kThrown},
      {"exist(A action(B)", kThrown},
      {"exist(\"A\") action(B)", kThrown},
      {"exist(and) action(B)", kThrown},
      {"exist(content) action(B)", kThrown},
      {"content(A) \"x\" action(B)", kThrown},
      {"content(A) = x action(B)", kThrown},
      {"content(A) like like action(B)", kThrown},
      {"itemcontent(A) = ", kThrown},
      {"content(A) = \"unclosed action(B)", "unmatched <<\">>"},
      // a broken action part
      {"exist(A) action()", kThrown},
      {"exist(A) action(B", kThrown},
      {"exist(A) action B", kThrown},
      {"exist(A) action(N1, B)", kThrown},
      {"exist(A) action(N1 B)", kThrown},
      {"exist(A) action(N)", "is not number"},
      {"exist(A) action(Nx)", "follow notification action char <<\"x\">> is not number"},
      {"exist(A) action(X)", "unknown action <<\"X\">>"},
      {"exist(A) action(B-)", "unknown action <<\"-\">>"},
      {"exist(A) action(D)", "unknown action <<\"D\">>"},
      // a number past the int range
      {"exist(A) action(N2147483648)", "notification number too large"},
      {"exist(A) action(N99999999999999999999999)", "notification number too large"},
  };
  for (const InvalidCase& c : cases) {
    std::string folder = dir_ + "/" + std::to_string(&c - cases);
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    DebugLogCapture log(folder, "ruletest");
    Rule rule(c.text);
    EXPECT_FALSE(rule.Parse()) << c.text;
    if (c.logged == nullptr) continue;
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find(c.logged)) << c.text << "\nlog:\n" << text;
    if (c.logged == kThrown || strstr(c.logged, "action <<") || strstr(c.logged, "number")) {
      EXPECT_NE(std::string::npos, text.find(kThrown)) << c.text;
    }
    if (strstr(c.logged, "keyword")) {
      EXPECT_NE(std::string::npos, text.find(kUnknown)) << c.text;
    }
    EXPECT_NE(std::string::npos, text.find("[module=ffffdfff]")) << c.text;
  }
}

TEST(CustomizedRuleParse, NullTextIsAnIncompleteRule) {
  Rule rule(nullptr);
  EXPECT_FALSE(rule.Parse());
  EXPECT_TRUE(rule.GetConditions().empty());
}

// Conditions on a note of the stand-in database.
class CustomizedRuleEval : public DataDirTest {
 protected:
  CustomizedRuleEval() : DataDirTest("custom-eval") {}
};

struct EvalCase {
  std::string conditions;  // the rule without its action part
  bool holds;
};

TEST_F(CustomizedRuleEval, ConditionsDecideOnTheNotesItems) {
  DBHANDLE db = CreateOpen("eval.nsf");
  NOTEHANDLE handle = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db, &handle));
  const std::string longText = std::string(2000, 'a') + "END";
  ASSERT_EQ(NOERROR, NSFItemSetText(handle, "Subject", "Quarterly Report", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemSetText(handle, "From", "CN=Alice/O=Acme", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemSetText(handle, "Empty", "", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemSetText(handle, "Long", longText.c_str(), MAXWORD));
  for (const char* entry : {"bob@acme.com", "carol@example.org"}) {
    ASSERT_EQ(NOERROR, NSFItemAppendTextList(handle, "SendTo", entry, MAXWORD, TRUE));
  }
  NUMBER five = 5;
  ASSERT_EQ(NOERROR, NSFItemSetNumber(handle, "Count", &five));
  KvNote note;
  note.Initialize(handle);

  const EvalCase cases[] = {
      {"exist(Subject)", true},
      {"exist(SUBJECT)", true},  // item names ignore case
      {"exist(Empty)", true},
      {"exist(Count)", true},
      {"exist(Missing)", false},
      {"content(Subject) = \"Quarterly Report\"", true},
      {"content(Subject) = \"quarterly report\"", false},  // equality is byte for byte
      {"content(Subject) = \"Quarterly\"", false},
      {"content(Empty) = \"\"", false},  // an empty text is never equal
      {"content(Missing) = \"\"", false},
      {"content(SendTo) = \"bob@acme.com\"", true},  // a list's text is its first entry
      {"content(SendTo) = \"carol@example.org\"", false},
      {"content(Subject) like \"*REPORT\"", true},  // patterns ignore case
      {"content(Subject) like \"Q?arterly*\"", true},
      {"content(Subject) like \"*x*\"", false},
      {"content(Empty) like \"*\"", false},
      {"content(Missing) like \"*\"", false},
      {"itemcontent(SendTo) = \"carol@example.org\"", true},  // any one entry
      {"itemcontent(SendTo) = \"CAROL@example.org\"", false},
      {"itemcontent(SendTo) like \"*@EXAMPLE.ORG\"", true},
      {"itemcontent(SendTo) like \"*@nowhere*\"", false},
      {"itemcontent(Subject) = \"Quarterly Report\"", true},  // a text is a list of one
      {"itemcontent(Empty) = \"\"", false},                   // no entries
      {"itemcontent(Empty) like \"*\"", false},
      {"itemcontent(Missing) like \"*\"", false},
      {"itemcontent(Count) = \"5\"", false},  // not text
      // all conditions must hold
      {"exist(Subject) content(From) = \"CN=Alice/O=Acme\"", true},
      {"exist(Subject) and exist(Missing)", false},
      {"exist(Missing) exist(Subject)", false},
      // a text longer than what is read is never equal to its beginning
      {"content(Long) = \"" + longText.substr(0, 1023) + "\"", false},
      {"content(Long) like \"aaa*\"", true},
  };
  for (const EvalCase& c : cases) {
    std::string text = c.conditions + " action(N1)";
    Rule rule(text.c_str());
    ASSERT_TRUE(rule.Parse()) << text;
    EXPECT_EQ(c.holds, rule.Execute(&note, nullptr)) << c.conditions;
  }
  Rule rule("exist(Subject) action(B)");
  ASSERT_TRUE(rule.Parse());
  EXPECT_FALSE(rule.Execute(nullptr, nullptr));
  NSFNoteClose(handle);
  NSFDbClose(db);
}

}  // namespace
