// The DLP bridge: filters of the three forms judged from the engine's
// findings, and the text forms of a result event. The policy forms run
// against the DLP engine library started by the filtering library with the
// shipped data files and a policy attached to the scan option.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dlp/dlp_match_result.h"
#include "lumbrin/dlp/dlp_scan.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"
#include "test_host.h"
#include "varnexapi/VarnexApi.h"

namespace {

// Tests the DLP bridge at three depths. The policy fixture takes the whole way through the
// library: an option with a filter and a policy, a section, a scan, then events, excerpt and
// outcome. The evaluator tests skip the engine and hand made-up findings straight to the functions
// that judge a filter, with a small section to collect the events. The last test fills a result by
// hand and compares its short, detailed and XML texts to the byte, so any change of wording or
// line ends shows there.
const KvlbErrorCode kOk = 0x01D10000u;

// The "<" of each lookbehind is written as &lt; because the expressions stand inside XML. \2
// repeats the first separator, so 123-45-6789 fits and 123-45 6789 does not. The SSN expression
// itself refuses the areas 000, 666 and 900 to 999, the group 00 and the serial 0000, before its
// validator is asked.
const char kPolicy[] = R"(<SAPolicy name="mail">
  <digitalAssets>
    <entity name="Card" validator="CREDIT_CARD" type="RUN" minLength="13" maxLength="19" caseSensitive="true">
      <regularExpression>(?&lt;![\d-])((?:4\d{3}|5[1-5]\d{2}|6011)([- ]?)\d{4}\2\d{4}\2\d{4}|4\d{12})(?![\d-])</regularExpression>
      <alphabetCharset>0123456789- </alphabetCharset>
    </entity>
    <entity name="SSN" validator="SSN" type="RUN" minLength="9" maxLength="11" caseSensitive="true">
      <regularExpression>(?&lt;![\d-])((?!000|666|9\d\d)\d{3}([- ]?)(?!00)\d{2}\2(?!0000)\d{4})(?![\d-])</regularExpression>
      <alphabetCharset>0123456789- </alphabetCharset>
    </entity>
  </digitalAssets>
  <complianceTemplates>
    <template name="Cards"><matchRule><buildingBlock sourceType="ENTITY" sourceName="Card" entityHits="1"/></matchRule></template>
    <template name="SSNs"><matchRule><buildingBlock sourceType="ENTITY" sourceName="SSN" entityHits="1"/></matchRule></template>
  </complianceTemplates>
</SAPolicy>)";

// A started library with DLP on and two scan options under the policy
// above: one holding a second-form filter of the template Cards, one a
// third-form filter of Cards and SSNs (an option that holds a third-form
// filter judges its pieces with the third form only).
class PolicyScan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lib_.word(), kOk);
    KvlbErrorCode err = kOk;
    second_ = optionWith(kvlb_hf_composeDLPFilter2(&err, "us-ascii", "form2", 0x1 | 0x2, "", 0x1, "Cards", 0));
    third_ = optionWith(kvlb_hf_composeDLPFilter3(&err, "us-ascii", "form3", 0x1, "", 0x1, "Cards,SSNs", 0));
  }
  // The options go before lib_ is destroyed, that is, while the library is still started.
  void TearDown() override {
    KvlbErrorCode err = kOk;
    kvlb_hf_freeScanOption(&err, second_);
    kvlb_hf_freeScanOption(&err, third_);
  }
  // Puts the filter and then the policy into a new option. The filter is not freed by the tests:
  // TearDown frees the option only.
  static tagLbData* optionWith(tagLbData* filter) {
    KvlbErrorCode err = kOk;
    tagLbData* option = kvlb_hf_allocScanOption(&err, "us-ascii", "dlp");
    kvlb_hf_addFiltertoScanOption(&err, option, filter);
    kvlb_hf_AddFullXMLPolicyToScanOption(&err, option, kPolicy);
    EXPECT_EQ(err, kOk);
    return option;
  }
  // Scans one body in a new section; the outcome of the option's filter.
  lb_outcome_t scanBody(tagLbData* option, const std::string& text, std::vector<std::string>* events = nullptr,
                        std::string* excerpt = nullptr, const char* subject = nullptr) {
    KvlbErrorCode err = kOk;
    LbSGlobalMsgInfo msg = {(uint32_t)text.size(), 0};
    lb_handle_t handle = kvlb_hf_prepareScanSection(&err, option, &msg);
    EXPECT_EQ(err, kOk);
    // A subject is scanned first, as a piece with header fields and no content, in the same
    // section as the body. The outcome at the end therefore covers both, and the event's name
    // tells which of them matched.
    if (subject) {
      HeaderFields header;
      header.add("Subject", subject);
      EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, header.get(), nullptr, 0, nullptr), kOk);
    }
    HeaderFields body;
    EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, body.get(), text.data(), text.size(), nullptr), kOk);
    // Events and excerpt are read and copied before the section is closed below.
    if (events) {
      const LbSActionInfo** list = nullptr;
      size_t count = 0;
      EXPECT_EQ(kvlb_hf_queryEvents(&err, handle, &list, &count, nullptr), kOk);
      // Name and text are joined by one blank, which is the form the tests compare:
      // "MAILBODY:CONTENT Template:Cards".
      for (size_t i = 0; i < count; ++i) events->push_back(std::string(list[i]->pszName) + " " + list[i]->pszExpression);
    }
    if (excerpt) {
      // The query is given no size, so the buffer has to hold the longest excerpt: 100 characters
      // and the closing zero.
      char buffer[101];
      EXPECT_EQ(kvlb_hf_queryDlpMatchedContent(&err, handle, buffer), kOk);
      *excerpt = buffer;
    }
    // Starts at a value no test expects, so an outcome that was never written cannot pass.
    lb_outcome_t outcome = 9;
    EXPECT_EQ(kvlb_hf_closeScanSection(&err, handle, &outcome, 1, nullptr), kOk);
    return outcome;
  }
  static bool setOption(tagLbData* option, const char* key, const char* value) {
    KvlbErrorCode err = kOk;
    // Both the return value and err have to agree that the option was taken.
    return kvlb_hf_setOption(&err, option, key, value, 0) && err == kOk;
  }

  StartedLibrary lib_{true};
  tagLbData* second_ = nullptr;
  tagLbData* third_ = nullptr;
};

}  // namespace

TEST_F(PolicyScan, TemplatesTriggerTheirFilters) {
  struct Case {
    const char* text;
    lb_outcome_t second, third;
  } cases[] = {
      {"Please charge 4111 1111 1111 1111 today.", 1, 1},
      {"A card 4111 1111 1111 1112 that fails its check.", 0, 0},
      {"Employee SSN: 123-45-6789 on file.", 0, 1},  // only the third-form filter names SSNs
      {"Nothing sensitive here.", 0, 0},
  };
  for (const Case& c : cases) {
    // The second text fits the card expression, but its check-digit sum is 31, not a multiple of
    // ten, so the validator turns it down for both forms.
    EXPECT_EQ(scanBody(second_, c.text), c.second) << c.text;
    EXPECT_EQ(scanBody(third_, c.text), c.third) << c.text;
  }
}

TEST_F(PolicyScan, EventsNameTheirPartAndCarryTheResult) {
  std::vector<std::string> events;
  std::string excerpt;
  scanBody(second_, "Header\r\nPay 4111 1111 1111 1111\nthanks", &events, &excerpt);
  EXPECT_EQ(events, std::vector<std::string>{"MAILBODY:CONTENT Template:Cards"});
  // Sixteen digits and three blanks: the excerpt starts at the match and not at the start of the
  // text. The line break that follows the card in the text must not appear in it, as the next
  // check shows.
  EXPECT_EQ(excerpt.substr(0, 19), "4111 1111 1111 1111");
  EXPECT_EQ(excerpt.find('\n'), std::string::npos);

  // scanBody appends to the list, so it is emptied before each scan.
  events.clear();
  scanBody(third_, "Pay 4111 1111 1111 1111 now", &events);
  EXPECT_EQ(events, std::vector<std::string>{"MAILBODY:CONTENT Template:Cards"});
  // Stays set on third_ for the rest of the test; the two formats tried below are forms of this
  // detailed result.
  ASSERT_TRUE(setOption(third_, "DLP_EnableDetailScanResult", "yes"));
  events.clear();
  scanBody(third_, "Pay 4111 1111 1111 1111 now", &events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("File:MAILBODY:CONTENT\r\nTemplate:Cards\r\nEntity:Card\r\nEntityCount:1\r\n"),
            std::string::npos)
      << events[0];
  // The offset counts from the start of the excerpt, not of the body: the card stands at offset 4
  // of "Pay 4111 ..." and is reported at 0.
  EXPECT_NE(events[0].find("ForensicEntity:Card\r\nPositionOffset:0\r\nLength:19\r\n"), std::string::npos)
      << events[0];
  ASSERT_TRUE(setOption(third_, "DLP_ScanResultFormat", "xml"));
  events.clear();
  scanBody(third_, "Pay 4111 1111 1111 1111 now", &events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("<Event>\r\n\t<File Name=\"MAILBODY:CONTENT\">\r\n\t\t<Template Name=\"Cards\">\r\n"
                           "\t\t\t<Entity Name=\"Card\" Count=\"1\"/>"),
            std::string::npos)
      << events[0];
  // Back from XML with the value in capitals: the format's name is taken without regard to case.
  ASSERT_TRUE(setOption(third_, "DLP_ScanResultFormat", "PLAIN_TEXT"));
  events.clear();
  scanBody(third_, "Pay 4111 1111 1111 1111 now", &events);
  ASSERT_EQ(events.size(), 1u);
  // Position 0 pins the whole start: the event's name, the blank added by scanBody, then the File
  // line of the detailed text.
  EXPECT_EQ(events[0].find("MAILBODY:CONTENT File:MAILBODY:CONTENT\r\n"), 0u) << events[0];
}

TEST_F(PolicyScan, HeaderFieldsLimitsAndBypassWords) {
  // A header field named by the filter: judged on its own, located as a header.
  std::vector<std::string> events;
  scanBody(second_, "nothing", &events, nullptr, "card 4111 1111 1111 1111");
  EXPECT_EQ(events, std::vector<std::string>{"MAILBODY:HEADER Template:Cards"});
  // Only the first DLP_MaxScanSize bytes reach the policy forms.
  std::string padded = std::string(200, 'x') + " 4111 1111 1111 1111";
  // The card starts at byte 201. Without the limit it is found; with 100 bytes only part of the
  // run of x is judged, and the outcome turns to 0.
  EXPECT_EQ(scanBody(second_, padded), 1);
  ASSERT_TRUE(setOption(second_, "DLP_MaxScanSize", "100"));
  EXPECT_EQ(scanBody(second_, padded), 0);
  // A bypass word blanks the rest of its line only.
  KvlbErrorCode err = kOk;
  // Given without an option, the setting is not tied to third_, so the last line of the test sets
  // it again.
  ASSERT_TRUE(kvlb_hf_setOption(&err, nullptr, "BypassKeywords", "Ref:", 0));
  EXPECT_EQ(scanBody(third_, "Ref: 4111 1111 1111 1111\nnothing"), 0);
  // The same card on the next line still counts, which shows that the blanking ends at the line
  // break.
  EXPECT_EQ(scanBody(third_, "Ref: 4111 1111 1111 1111\n4111 1111 1111 1111"), 1);
  kvlb_hf_setOption(&err, nullptr, "BypassKeywords", "", 0);
}

namespace {

// A section with filters of the first and second forms for the evaluators.
struct Evaluation {
  // The compiled option comes first, since the section is made from it; info then points at that
  // section, and its events are what the tests read.
  Evaluation() : info(nullptr, 4, nullptr, nullptr) {
    compiled = lb_core_ScanOption_new();
    info.m_pScanSection = lb_core_ScanSection_new(compiled);
    info.m_strPartName = "MAILBODY";
  }
  // The reverse order: the section before the option it was made from. The pointer is cleared
  // because info is destroyed after this body and must not find a deleted section.
  ~Evaluation() {
    lb_core_ScanSection_delete(info.m_pScanSection);
    info.m_pScanSection = nullptr;
    lb_core_ScanOption_delete(compiled);
  }
  LbScanOption* compiled;
  CClassifyInfo info;
};

}  // namespace

TEST(DlpEvaluation, FirstFormDescriptionAndTriggers) {
  long long templateIds[] = {3, 7, 8}, entityIds[] = {12, 13}, entityMins[] = {1, 5}, dictIds[] = {5};
  // Each result stands at the index of its id in the input: template 8 was not found, entity 12
  // was found 4 times and entity 13 3 times. The least counts are 1 and 5, so 12 reaches its own
  // and 13 does not.
  long long templateOut[] = {1, 1, 0}, entityOut[] = {4, 3}, dictOut[] = {3};
  DLPScanParamInfo input = {templateIds, 3, entityIds, entityMins, 2, dictIds, nullptr, 1};
  DLPScanParamResult output = {templateOut, entityOut, dictOut};
  int64_t filterTemplates[] = {3, 7}, filterEntities[] = {12, 13}, filterMins[] = {1, 5}, filterDicts[] = {5},
          filterDictMins[] = {1};
  // Zeroed first, so fields not set below hold no chance values. The filter only points at the
  // arrays above, which must outlive each evaluation.
  tagLbSDLPFilter filter = {};
  filter.plTemplateIds = filterTemplates;
  filter.lTemplateCount = 2;
  filter.pllEntityIds = filterEntities;
  filter.plEntityMinCounts = filterMins;
  filter.lEntityCount = 2;
  filter.plDictionaryIds = filterDicts;
  filter.plDictionaryMinCounts = filterDictMins;
  filter.lDictionaryCount = 1;
  struct Case {
    bool listAll;
    int allFlag;
    const char* description;
    // The flag asks for everything the filter names. Entity 13 has 3 of the 5 needed, so the third
    // case gives 0, yet its event still describes what was found. In the second case the entity is
    // left out of the text for the same reason.
    int result;
  } cases[] = {
      {true, 0, "Template:3,7; Pattern:12(4),13(3); Dictionary:5(3)", 1},
      {false, 0, "Template:3,7; Pattern:12(4); Dictionary:5(3)", 1},
      {true, 1, "Template:3,7; Pattern:12(4),13(3); Dictionary:5(3)", 0},  // entity 13 below its threshold
  };
  for (const Case& c : cases) {
    // A new section for each case, so the list of events holds this case's event alone.
    Evaluation e;
    ASSERT_TRUE(setOption4SaaS(nullptr, "DLP_PatternMatchInfoAll", c.listAll ? "yes" : "no", e.compiled));
    filter.iDLPFlag = c.allFlag;
    EXPECT_EQ(_evalDLPFilter(&e.info, &filter, 2, 1, input, output), c.result) << c.description;
    ASSERT_EQ(e.info.m_events.size(), 1u);
    EXPECT_STREQ(e.info.m_events[0].text.c_str(), c.description);
    EXPECT_STREQ(e.info.m_events[0].name.c_str(), "MAILBODY:CONTENT");
    EXPECT_STREQ(e.info.GetRow(2)->keyText.c_str(), "2");
  }
  // Only a dictionary found: an event, no trigger.
  long long none[] = {0, 0, 0}, noEntities[] = {0, 0};
  // The dictionary's 3 hits are above its least count of 1, and still the result is 0: without a
  // template or an entity it is reported but does not trigger.
  DLPScanParamResult dictOnly = {none, noEntities, dictOut};
  Evaluation e;
  filter.iDLPFlag = 0;
  EXPECT_EQ(_evalDLPFilter(&e.info, &filter, 0, 1, input, dictOnly), 0);
  ASSERT_EQ(e.info.m_events.size(), 1u);
  EXPECT_STREQ(e.info.m_events[0].text.c_str(), "Dictionary:5(3)");
  // The result is an index, not an id: 7 is the second of {3, 7}. A count of 0 or a null array
  // gives -1, the latter even with a count of 2.
  EXPECT_EQ(_Find_DLPTemplate(filterTemplates, 2, 7), 1);
  EXPECT_EQ(_Find_DLPTemplate(filterTemplates, 0, 7), -1);
  EXPECT_EQ(_Find_DLPTemplate(nullptr, 2, 7), -1);
}

TEST(DlpEvaluation, SecondFormNamesAndAllTemplates) {
  // An array and not a literal, because the filter takes a pointer to characters that may be
  // changed.
  char names[] = "A,B";
  tagLbSDLPFilter2 filter = {};
  filter.szIdList = names;
  const std::set<std::string> all = {"A", "B", "Z"};  // the option holds another filter's Z
  struct Case {
    std::set<std::string> triggered;
    int allFlag;
    // Without the flag the result is the number of the filter's own names that triggered, 2 for A
    // and B; with it, 1 once all of them did and 0 before. C is triggered in two cases but belongs
    // to another filter and is not counted or named.
    int result;
    const char* description;  // null: no event
  } cases[] = {
      {{"A", "C"}, 0, 1, "Template:A"},
      {{"A", "B"}, 0, 2, "Template:A,B"},
      {{"A"}, 1, 0, "Template:A"},  // all asked, one found: an event without trigger
      {{"A", "B"}, 1, 1, "Template:A,B"},  // the filter's own names decide, not the option's
      {{"C"}, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    Evaluation e;
    filter.iDLPFlag = c.allFlag;
    EXPECT_EQ(EvalDLPFilter2(&e.info, &filter, 1, 1, all, c.triggered), c.result);
    if (!c.description) {
      EXPECT_TRUE(e.info.m_events.empty());
      // With no event there is no first element to compare.
      continue;
    }
    ASSERT_EQ(e.info.m_events.size(), 1u);
    EXPECT_STREQ(e.info.m_events[0].text.c_str(), c.description);
  }
}

namespace {

// Makes a rule with one template item and one entity. The map goes from start to length and is
// sorted by start, so its first entry is the earliest match: {40, 85, 10} gives a count of 3 and a
// forensic position of 10. It must not be empty, since its first entry is read.
kvdlppe::_KVDLPPEResultRule resultRule(long long id, const char* name, const char* entity,
                                       std::map<size_t, size_t> positions) {
  kvdlppe::_KVDLPPEResultRule rule;
  rule.ruleId = id;
  rule.ruleName = name;
  kvdlppe::_KVDLPPEResultRuleTmplMatchedItem item;
  item.templateName = name;
  kvdlppe::_KVDLPPEResultRuleEMItem em;
  em.entityName = entity;
  em.entityOccurence = positions.size();
  em.matchPosAndLen = positions;
  item.emItems.push_back(em);
  item.forensicData = "excerpt of " + std::string(name);
  item.forensicPos = (long long)positions.begin()->first;
  item.forensicLen = 20;
  rule.tmplMatchedItems.push_back(item);
  return rule;
}

}  // namespace

TEST(DlpResultText, ShortDetailedAndXmlForms) {
  kvdlpxmlresult::_KVDLPXmlMatchResult r;
  r.name = "MAILBODY:CONTENT";
  r.result.rules = {resultRule(1, "PCI & <DSS>", "Credit Card Number", {{40, 19}, {85, 19}, {10, 19}}),
                    resultRule(2, "Second", "Credit Card Number", {{40, 19}}), resultRule(-1, "Broken", "X", {{1, 1}})};
  r.forensicData = "4111 1111 1111 1111 ...";
  // With the length below, the window runs from 40 to 139. The matches at 40 and 85 become the
  // offsets 0 and 45, the one at 10 lies before it; the entity's count stays at 3 all the same.
  r.forensicPosition = 40;
  r.forensicLength = 100;
  // The short form lists every rule, even the one with id -1, whose entity X appears in none of
  // the longer texts. Names are written as they are here, while the XML below escapes them.
  EXPECT_EQ(r.toSimpleResultString(), "Template:PCI & <DSS>,Second,Broken");
  // The entity is named once; the occurrence before the window is left out.
  EXPECT_EQ(r.toString(),
            "File:MAILBODY:CONTENT\r\nTemplate:PCI & <DSS>,Second,Broken\r\nEntity:Credit Card Number\r\n"
            "EntityCount:3\r\nForensicDataPosition:40\r\nForensicDataLength:100\r\nForensicData:4111 1111 1111 1111 "
            "...\r\nForensicEntity:Credit Card Number\r\nPositionOffset:0,45\r\nLength:19,19\r\n");
  // No occurrence in the window: no forensic block.
  r.forensicPosition = 500;
  // Looking for the bare word covers all the forensic lines at once, since each of them starts
  // with it.
  EXPECT_EQ(r.toString().find("Forensic"), std::string::npos);
  std::string xml;
  // The excerpt in the XML is the first item's own, at 10 with length 20, so it is written
  // although the window now starts at 500.
  ASSERT_TRUE(r.serialize(xml, kvxsdrdom::INDENT_TAB));
  EXPECT_EQ(xml,
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<Event>\r\n"
            "\t<File Name=\"MAILBODY:CONTENT\">\r\n"
            "\t\t<Template Name=\"PCI &amp; &lt;DSS&gt;\">\r\n"
            "\t\t\t<Entity Name=\"Credit Card Number\" Count=\"3\"/>\r\n"
            "\t\t</Template>\r\n"
            "\t\t<Template Name=\"Second\"/>\r\n"
            "\t\t<Template Name=\"Broken\"/>\r\n"
            "\t\t<ForensicData PositionOffset=\"10\" Length=\"20\">\r\n"
            "\t\t\t<ForensicDataContent>excerpt of PCI &amp; &lt;DSS&gt;</ForensicDataContent>\r\n"
            "\t\t</ForensicData>\r\n"
            "\t</File>\r\n"
            "</Event>\r\n");
  // Every item's excerpt with its occurrences, when asked.
  r.allForensicDetail = true;
  xml.clear();
  r.serialize(xml, kvxsdrdom::INDENT_TAB);
  // The offset is counted from the item's own forensic position: the match at 10 in an excerpt
  // that starts at 10 gives 0.
  EXPECT_NE(xml.find("<ForensicEntity Name=\"Credit Card Number\">\r\n\t\t\t\t\t<EntityDetails PositionOffset=\"0\" "
                     "Length=\"19\"/>\r\n"),
            std::string::npos)
      << xml;
  // A result without rules keeps its labels with nothing after them, and has no entity or forensic
  // lines.
  kvdlpxmlresult::_KVDLPXmlMatchResult empty;
  empty.name = "a.doc:CONTENT";
  EXPECT_EQ(empty.toSimpleResultString(), "Template:");
  EXPECT_EQ(empty.toString(), "File:a.doc:CONTENT\r\nTemplate:\r\n");
}
