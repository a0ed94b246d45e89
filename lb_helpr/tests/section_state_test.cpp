// Scan-section state without the interface: result rows and their events,
// the merge of DLP result events, matched-content texts, the scan-result
// chain, and the notification texts built from the host's templates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumbrin/api/lb_state.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/msg_template.h"
#include "test_host.h"

namespace {

// A section of `rows` filters with the scan tasks' templates in force.
class Section : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = scanTaskSettings("./");
    ASSERT_TRUE(lb_InitializeGlobalSettingInfo(&settings_));
  }
  LbSGlobalSettingInfo settings_;
};

kvdlppe::_KVDLPPEResultRule rule(const char* name, const char* entity, size_t offset) {
  kvdlppe::_KVDLPPEResultRule r;
  r.ruleId = 1;
  r.ruleName = name;
  kvdlppe::_KVDLPPEResultRuleTmplMatchedItem item;
  item.templateName = name;
  kvdlppe::_KVDLPPEResultRuleEMItem em;
  em.entityName = entity;
  em.entityOccurence = 1;
  em.matchPosAndLen[offset] = 4;
  item.emItems.push_back(em);
  r.tmplMatchedItems.push_back(item);
  return r;
}

CEventDetail dlpEvent(int row, const char* name, std::vector<kvdlppe::_KVDLPPEResultRule> rules,
                      const char* excerpt) {
  CEventDetail e(0, row, name, "", 0, 0, nullptr);
  e.kind = kLbEventKindDLPResult;
  e.DlpPart().result.rules = rules;
  e.DlpPart().forensicText = excerpt;
  e.DlpPart().forensicLength = (int64_t)strlen(excerpt);
  return e;
}

}  // namespace

TEST_F(Section, RowsTakeOutcomesAndEventsFollowThem) {
  LbSGlobalMsgInfo msg = {10, 0};
  CClassifyInfo info(&msg, 5, nullptr, nullptr);
  EXPECT_TRUE(info.AddEventDetail(CEventDetail(0, 1, "MAILBODY:CONTENT", "<<<EXPSN>>>a", 0, 1, nullptr)));
  EXPECT_FALSE(info.AddEventDetail(CEventDetail(0, 5, "MAILBODY:CONTENT", "x", 0, 1, nullptr)));  // no such row
  EXPECT_TRUE(info.SetResultOutcome(1, 2));
  EXPECT_EQ(info.m_events[0].outcome, 2);
  EXPECT_FALSE(info.SetResultOutcome(5, 1));
  // A kind-0 event is appended even when an equal one exists.
  EXPECT_TRUE(info.AddEventDetail(CEventDetail(0, 1, "MAILBODY:CONTENT", "<<<EXPSN>>>a", 0, 1, nullptr)));
  EXPECT_EQ(info.m_events.size(), 2u);
  // Placeholder kinds outside 0..8 read the entity text and set nothing.
  info.SetMsgTmlValue(LB_TML_ENTITY, "where");
  info.SetMsgTmlValue((tagTmlType)12, "ignored");
  EXPECT_STREQ(info.GetMsgTmlValue((tagTmlType)12).c_str(), "where");
}

TEST_F(Section, DlpEventsOfOneLocationMerge) {
  CClassifyInfo info(nullptr, 2, nullptr, nullptr);
  ASSERT_TRUE(info.AddEventDetail(dlpEvent(0, "a.doc:CONTENT", {rule("Cards", "Card", 4)}, "first")));
  ASSERT_TRUE(info.AddEventDetail(dlpEvent(0, "a.doc:CONTENT", {rule("Cards", "IBAN", 9), rule("SSNs", "SSN", 1)},
                                           "second")));
  ASSERT_TRUE(info.AddEventDetail(dlpEvent(0, "MAILBODY:CONTENT", {rule("Cards", "Card", 2)}, "")));
  ASSERT_EQ(info.m_events.size(), 2u);
  const CEventDetail& merged = info.m_events[0];
  ASSERT_EQ(merged.DlpPartView().result.rules.size(), 2u);  // Cards merged, SSNs appended
  const auto& items = merged.DlpPartView().result.rules[0].tmplMatchedItems[0].emItems;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].entityName, "IBAN");  // the newer first
  EXPECT_EQ(items[1].entityName, "Card");
  EXPECT_EQ(merged.DlpPartView().forensicText, "second");
  // An empty excerpt of a newer event keeps the older one.
  ASSERT_TRUE(info.AddEventDetail(dlpEvent(0, "a.doc:CONTENT", {rule("Cards", "Card", 4)}, "")));
  ASSERT_EQ(info.m_events.size(), 2u);
  for (const CEventDetail& e : info.m_events) {
    if (e.name == "a.doc:CONTENT") {
      EXPECT_EQ(e.DlpPartView().forensicText, "second");
    }
  }
  // Rows list their events sorted by name after a DLP event.
  const LbSActionInfo** events = nullptr;
  size_t count = 0;
  ASSERT_TRUE(info.QueryEventDetail(&events, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(events[0]->pszName, "MAILBODY:CONTENT");
  EXPECT_STREQ(events[1]->pszName, "a.doc:CONTENT");
  EXPECT_STREQ(events[1]->pszExpression, "Template:Cards,SSNs");  // the short form by default
}

TEST_F(Section, MatchedContentOfNegatedRegularClasses) {
  struct Case {
    const char* expression;
    const char* matched;
    int offset, length;
    const char* content;
    int contentOffset, contentLength;
  } cases[] = {
      {"<<<EXPSN>>>.REG. [^a-z]B[^a-z]", "ABC", 10, 3, "[MATCHED CONTENT]B", 11, 2},
      {"<<<EXPSN>>>.REG. [^a-z]BC", "ABC", 10, 3, "[MATCHED CONTENT]BC", 11, 3},
      {"<<<EXPSN>>>[^a-z] .REG. x", "ABC", 10, 3, "[MATCHED CONTENT]ABC", 10, 3},
      {"<<<EXPSN>>>apple", "apple", 0, 5, "[MATCHED CONTENT]apple", 0, 5},
      {"<<<EXPSN>>>apple", "", 0, 5, "", 0, 5},
      {"<<<EXPSN>>>apple", nullptr, 0, 5, "", 0, 5},
  };
  for (const Case& c : cases) {
    CEventDetail e(0, 0, "n", c.expression, c.offset, c.length, c.matched);
    EXPECT_STREQ(e.pszMatchedContent, c.content) << c.expression;
    EXPECT_EQ(e.offset, c.contentOffset) << c.expression;
    EXPECT_EQ(e.length, c.contentLength) << c.expression;
    CEventDetail copy = e;
    EXPECT_EQ(copy.pszName, copy.name.c_str());  // the record points at the copy's own texts
  }
}

// Event texts up to 47 bytes live inside the event, longer ones on the
// heap: every length around that edge keeps its bytes through the two-part
// constructor, copies, moves (a growing row), assignments and a text made
// from a piece of itself.
TEST_F(Section, EventTextsOnBothSidesOfTheInlineEdge) {
  const std::string tag = "<<<EXPSN>>>";
  for (size_t tail : {0, 1, 35, 36, 37, 200}) {
    const std::string expression(tail, 'x');
    const std::string whole = tag + expression;
    SCOPED_TRACE(whole.size());
    CEventText location("MAILBODY:CONTENT", 16);
    std::vector<CEventDetail> row;
    for (int i = 0; i < 20; ++i)  // the row reallocates: every event moves
      row.emplace_back(0, 0, location, tag.c_str(), (int)tag.size(), expression.c_str(), (int)expression.size(), i,
                       1, i % 2 ? "word" : nullptr);
    for (const CEventDetail& e : row) {
      EXPECT_EQ(std::string(e.text.c_str()), whole);
      EXPECT_EQ(e.text.length(), (int)whole.size());
      EXPECT_EQ(e.pszExpression, e.text.c_str());
      EXPECT_STREQ(e.pszName, "MAILBODY:CONTENT");
      EXPECT_STREQ(e.pszMatchedContent, e.offset % 2 ? "[MATCHED CONTENT]word" : "");
    }
    CEventDetail copy = row[1];
    row[1] = row[2];  // copy-assigned over an event of the same length
    EXPECT_EQ(std::string(copy.pszExpression), whole);
    EXPECT_EQ(row[1].pszExpression, row[1].text.c_str());
    EXPECT_EQ(row[1].offset, 2);
    // The matched content, kept apart from the inline texts, follows too:
    // dropped by an assignment from an event without it, copied into its
    // own block by one from an event with it.
    EXPECT_STREQ(copy.pszMatchedContent, "[MATCHED CONTENT]word");
    EXPECT_STREQ(row[1].pszMatchedContent, "");
    row[2] = copy;
    EXPECT_STREQ(row[2].pszMatchedContent, "[MATCHED CONTENT]word");
    EXPECT_NE(row[2].pszMatchedContent, copy.pszMatchedContent);
    row[3] = std::move(row[2]);
    EXPECT_STREQ(row[3].pszMatchedContent, "[MATCHED CONTENT]word");
    CEventText t(whole.c_str(), (int)whole.size());
    t = t;
    EXPECT_EQ(std::string(t.c_str()), whole);
    t.assign(t.c_str() + 3, t.length() - 3, t.c_str(), 3);  // rotated, from its own bytes
    EXPECT_EQ(std::string(t.c_str()), whole.substr(3) + whole.substr(0, 3));
    CEventText moved(std::move(t));
    EXPECT_EQ(std::string(moved.c_str()), whole.substr(3) + whole.substr(0, 3));
    EXPECT_TRUE(t.empty());
    EXPECT_STREQ(t.c_str(), "");
  }
}

// The locations of expression events follow the part name, whatever its
// length, also back to a name seen before and to the empty name; so do the
// entity values of expression events, which are copied only when they
// change (also after another entity value was set in between).
TEST_F(Section, ExpressionLocationsFollowThePartName) {
  CClassifyInfo info;
  const std::string longName(60, 'n');
  for (const std::string& part : {std::string("MAILBODY"), std::string("a.doc"), longName, std::string(""),
                                  std::string("MAILBODY")}) {
    info.m_strPartName = part.c_str();
    EXPECT_EQ(std::string(info.ExpressionLocation(true).c_str()), part + ":HEADER");
    EXPECT_EQ(std::string(info.ExpressionLocation(false).c_str()), part + ":CONTENT");
    for (bool header : {false, false, true, true, false}) {
      info.SetExpressionValues("a .AND. b", 9, info.ExpressionLocation(header));
      EXPECT_EQ(std::string(info.GetMsgTmlValue(LB_TML_ENTITY).c_str()), part + (header ? ":HEADER" : ":CONTENT"));
      EXPECT_STREQ(info.GetMsgTmlValue(LB_TML_EXPR).c_str(), "a .AND. b");
    }
    for (int form = 0; form < 3; ++form) {  // each way of setting a value
      if (form == 0) info.SetMsgTmlValue(LB_TML_ENTITY, "elsewhere");
      if (form == 1) info.SetMsgTmlValue(LB_TML_ENTITY, "elsewhere", 9);
      if (form == 2) info.SetMsgTmlValue(LB_TML_ENTITY, cString("elsewhere"));
      EXPECT_STREQ(info.GetMsgTmlValue(LB_TML_ENTITY).c_str(), "elsewhere");
      info.SetExpressionValues("c", 1, info.ExpressionLocation(false));
      EXPECT_EQ(std::string(info.GetMsgTmlValue(LB_TML_ENTITY).c_str()), part + ":CONTENT");
      EXPECT_STREQ(info.GetMsgTmlValue(LB_TML_EXPR).c_str(), "c");
    }
    const CEventText other("attachment.txt", 14);  // not one of the section's locations
    info.SetExpressionValues("d", 1, other);
    EXPECT_STREQ(info.GetMsgTmlValue(LB_TML_ENTITY).c_str(), "attachment.txt");
    info.SetExpressionValues("d", 1, info.ExpressionLocation(false));
    EXPECT_EQ(std::string(info.GetMsgTmlValue(LB_TML_ENTITY).c_str()), part + ":CONTENT");
  }
}

TEST_F(Section, ScanResultChainsTenPairsABlock) {
  struct Case {
    int triggered;
    int blocks;
    int pairsInLast;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {10, 2, 0}, {11, 2, 1}};
  for (const Case& c : cases) {
    CClassifyInfo info(nullptr, 12, nullptr, nullptr);
    for (int row = 0; row < c.triggered; ++row) {
      info.SetResultOutcome_Msg(row, 1, "note %CRLF%%filter_version%");
      info.SetRowKey(row);
    }
    const LbSScanResultDetail* result = nullptr;
    ASSERT_TRUE(info.QueryScanResult(&result));
    int blocks = 0, pairs = 0;
    for (const LbSScanResultDetail* b = result; b; b = b->pNext, ++blocks) {
      pairs = 0;
      while (pairs < 10 && b->pszKeys[pairs]) ++pairs;
    }
    EXPECT_EQ(blocks, c.blocks) << c.triggered;
    EXPECT_EQ(pairs, c.pairsInLast) << c.triggered;
    if (result) {
      EXPECT_STREQ(result->pszKeys[0], "0");
      EXPECT_STREQ(result->pszValues[0], "note \n7.5.0.1242");
    }
  }
}

TEST_F(Section, NotificationsFromTheHostTemplates) {
  CClassifyInfo info(nullptr, 3, nullptr, nullptr);
  // Two expressions in the body: the expression template is the entity alone.
  info.SetMsgTmlValue(LB_TML_ENTITY, "MAILBODY:CONTENT");
  lb_msg_AddFormatedMessage2ReasonQueue(info, LB_TML_EXPR);
  lb_msg_AddFormatedMessage2ReasonQueue(info, LB_TML_EXPR);
  info.SetMsgTmlValue(LB_TML_ACTION, "NOT MODIFY");
  lb_msg_AddReasonFormatedMsgTml(info, settings_.NotifyContentFilter, 0, "", false);
  ASSERT_TRUE(info.PostProcess(0, "Advanced Content Filter"));
  EXPECT_STREQ(info.GetRow(0)->notification.c_str(), "Advanced Content Filter -- MAILBODY:CONTENTMAILBODY:CONTENT");
  EXPECT_EQ(info.GetRow(0)->outcome, 1);
  EXPECT_STREQ(info.GetRow(0)->keyText.c_str(), "0");

  // A size detection; an attachment name holding a placeholder is inserted once.
  struct Case {
    tagTmlType kind;
    const char* value;
    const char* reason;
  } cases[] = {
      {LB_TML_MSG_SIZE, "2048", "message size: 2048\n"},
      {LB_TML_ATTACH_SIZE, "77", "attachment: %attachment%.exe, size: 77\n"},
      {LB_TML_COMPLIANCE_IDS, "1", nullptr},  // no compliance template: nothing queued
  };
  info.SetMsgTmlValue(LB_TML_ATTACHMENT, "%attachment%.exe");
  for (const Case& c : cases) {
    info.m_reasonQueue.clear();
    info.SetMsgTmlValue(c.kind, c.value);
    lb_msg_AddFormatedMessage2ReasonQueue(info, c.kind);
    if (!c.reason) {
      EXPECT_TRUE(info.m_reasonQueue.empty());
      continue;
    }
    ASSERT_EQ(info.m_reasonQueue.size(), 1u);
    EXPECT_STREQ(info.m_reasonQueue.front().c_str(), c.reason);
  }
  // Without reasons and detection nothing changes; a template without
  // "%detected%" is used as it is, and stripping sets the action.
  info.m_reasonQueue.clear();
  lb_msg_AddReasonFormatedMsgTml(info, "t", 1, "", true);
  EXPECT_EQ(info.GetRow(1)->outcome, 0);
  lb_msg_AddReasonFormatedMsgTml(info, "[%action%] fixed", 1, "given", true);
  info.PostProcess(1, "Message Size Filter");
  EXPECT_EQ(info.GetRow(1)->outcome, 2);
  EXPECT_STREQ(info.GetRow(1)->notification.c_str(), "[STRIP] fixed");
}

TEST_F(Section, NotificationsAreConvertedIntoTheNotificationCharset) {
  ASSERT_TRUE(bindTestICU());
  settings_.NotifyCharset = "us-ascii";
  cString text("caf\xC3\xA9");
  lb_msg_ConvertToNotifyCharset(text);
  EXPECT_STREQ(text.c_str(), "caf\xC3\xA9");  // no conversion needed for ASCII names: kept
  LbSGlobalSettingInfo latin = settings_;
  latin.NotifyCharset = "iso-8859-1";
  ASSERT_TRUE(lb_InitializeGlobalSettingInfo(&latin));
  lb_msg_ConvertToNotifyCharset(text);
  EXPECT_STREQ(text.c_str(), "caf\xE9");
  LbSGlobalSettingInfo japanese = settings_;
  japanese.NotifyCharset = "Shift_JIS";
  ASSERT_TRUE(lb_InitializeGlobalSettingInfo(&japanese));
  cString kana("\xE3\x81\x82");  // HIRAGANA LETTER A
  lb_msg_ConvertToNotifyCharset(kana);
  EXPECT_STREQ(kana.c_str(), "\x82\xA0");
}
