// Tests of filter evaluation after a scan pass: content filter scores and
// separator passes, size filters with comparisons and week-hour
// restrictions, attachment filters in except mode, standard filters that
// collect their conditions over the parts of a message, imported-rule
// filters, and the DLP identifiers a scan option gathers.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/common/qklib.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/filter_eval.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"

namespace {

// The expressions of one lexical analysis.
struct Lex {
  // fill() hands out a raw pointer to this storage, so nothing may be appended once an analysis
  // has been filled from it.
  std::vector<tagLbSExpression> expressions;
  char fieldName[8] = "subject";
  char* fieldNames[1] = {fieldName};
  tagLbSVecSz field{};

  // Turns the texts into enabled expressions of equal weight and connects them to the analysis,
  // which afterwards points into this Lex; the object must therefore stay in place and outlive it.
  // An empty list gives an expression count of 0. A second call would append to the earlier
  // expressions, so the filters below use a separate Lex for each analysis.
  void fill(tagLbSLexAnalysis& a, std::vector<const char*> texts, unsigned weight = 1, unsigned threshold = 1) {
    for (const char* t : texts) {
      tagLbSExpression e{};
      e.bEnable = 1;
      e.op_wtrExpression = const_cast<char*>(t);
      e.uiWeight = weight;
      expressions.push_back(e);
    }
    // Taken after the loop, because push_back may move the storage.
    a.f_vecExpression.pExpressions = expressions.data();
    a.f_vecExpression.iExpressionCount = (int32_t)expressions.size();
    a.uiSearchThreshold = threshold;
    a.uiNearness = 3;
    a.uiOccurrence = 3;
    field.szVecName = fieldName;
    a.fScanPart.f_map_strExportedFields.pVecs = &field;
    a.fScanPart.f_map_strExportedFields.iVecCount = 1;
  }
};

// A message scanned against a scan option of the given filter options.
class Message {
 public:
  // Compiles the options and builds a section from the result. A failed compilation leaves
  // compiled and section null, which is why many tests check section before they scan. The
  // position of an option in the list is its index in triggered() and outcome().
  Message(std::vector<tagLbSFilterOption*> options, std::vector<const char*> separatorSets = {""}) : options_(options) {
    for (const char* s : separatorSets) sets_.push_back(const_cast<char*>(s));
    lb_core_ScanOption_Init(options_.data(), (int)options_.size(), sets_.data(), (unsigned)sets_.size(), &compiled, 0);
    if (compiled) section = lb_core_ScanSection_new(compiled);
    info.m_pScanSection = section;
  }
  // The section was made from the compiled option, so it goes first.
  ~Message() {
    lb_core_ScanSection_delete(section);
    lb_core_ScanOption_delete(compiled);
  }
  // Scans a part (header fields first, all selected as field 0) and evaluates it.
  int part(const char* name, bool isBody, const char* text, std::vector<const char*> headers = {}, unsigned pass = 0,
           unsigned passFlags = 0) {
    info.m_strPartName = name;
    lb_core_ScanSection_reset(section);
    for (const char* h : headers) lb_core_ScanSection_scan(section, h, (unsigned)strlen(h), false, pass, true, -1);
    if (text) lb_core_ScanSection_scan(section, text, (unsigned)strlen(text), false, pass, false, -1);
    // A null text means the part has no content; an empty string is still scanned, with length 0,
    // and counts as content.
    info.m_bNoContent = text == nullptr;
    return lb_core_ScanSection_eval(&info, isBody, nullptr, pass, passFlags);
  }
  int triggered(unsigned i) const { return section->results[i].triggered; }
  int outcome(unsigned i) const { return section->results[i].outcome; }

  LbScanOption* compiled = nullptr;
  LbScanSection* section = nullptr;
  CClassifyInfo info;

 private:
  std::vector<tagLbSFilterOption*> options_;
  std::vector<char*> sets_;
};

// A content filter over body and header, together with the option that refers to it. The option
// holds the address of the filter in the same object, so an instance must not be moved or copied
// and must outlive the Message built from it.
struct ContentFilter {
  Lex lex;
  tagLbSContentFilter filter{};
  tagLbSFilterOption option{};
  ContentFilter(std::vector<const char*> texts, unsigned weight, unsigned threshold, const char* separators = "") {
    filter.fBasicInfo.eFilterType = LB_STRUC_CONTENT;
    lex.fill(filter.fLexAnalysis, texts, weight, threshold);
    filter.fLexAnalysis.wtrSeparator = const_cast<char*>(separators);
    filter.fLexAnalysis.fScanPart.bScanBody = 1;
    filter.fLexAnalysis.fScanPart.bScanHeader = 1;
    option.eType = LB_OPT_CONTENT;
    option.pFilter = &filter;
    // Comes last because composing works on the expressions and separators set above. A return of
    // 0 is success.
    composed = lb_core_composeContentFilterData(&filter) == 0;
  }
  ~ContentFilter() { lb_core_freeContentFilterData(&filter); }
  bool composed;
};

// With weight 3 and threshold 5, one hit gives 3 and stays below, while two give 6 and fire. Hits
// in the subject and in the body go into the same sum, so one apple in each also makes 6. A part
// that is switched off adds nothing: the last row stays at 0 although its subject holds both
// words.
TEST(FilterEval, ContentFilterAddsWeightsPerPart) {
  struct Case {
    bool header, body;
    const char* text;
    const char* subject;
    bool fires;
  } cases[] = {
      {true, true, "apple and pear", nullptr, true},  // 3 + 3 in the body
      {true, true, "apple only", nullptr, false},     // 3 < 5
      {true, false, "nothing", "apple pear", true},   // both in the subject
      {true, true, "an apple", "an apple", true},     // one found twice counts twice
      {false, true, "nothing", "apple pear", false},  // header part off
  };
  for (const Case& c : cases) {
    ContentFilter f({"apple", "pear"}, 3, 5);
    ASSERT_TRUE(f.composed);
    f.filter.fLexAnalysis.fScanPart.bScanHeader = c.header;
    f.filter.fLexAnalysis.fScanPart.bScanBody = c.body;
    // Selects field 0. The option keeps a pointer to this array, so it is declared before the
    // Message and outlives it.
    uint8_t selected[1] = {1};
    f.option.pHeaderFieldFlags = selected;
    f.option.iHeaderFieldFlagCount = 1;
    Message m({&f.option});
    ASSERT_NE(m.section, nullptr);
    std::vector<const char*> headers;
    if (c.subject) headers.push_back(c.subject);
    EXPECT_EQ(m.part("body", true, c.text, headers), 0);
    EXPECT_EQ(m.triggered(0), c.fires ? 1 : 0) << c.text;
    if (c.fires) {
      EXPECT_EQ(m.info.GetResultOutcome(0), 1);
      EXPECT_STREQ(m.info.GetRow(0)->filterTypeName.c_str(), "Advanced Content Filter");
    }
  }
}

// The filter separates on an opening parenthesis, and the scan option gets that set as its second
// one, while part() evaluates pass 0 by default. The text holds the keyword, yet the filter stays
// untriggered and the evaluation still returns 0.
TEST(FilterEval, ContentFilterDecidedInItsOwnSeparatorPassOnly) {
  ContentFilter f({"apple"}, 1, 1, "(");
  ASSERT_TRUE(f.composed);
  Message m({&f.option}, {"", "("});
  ASSERT_NE(m.section, nullptr);
  // Without the scan option's separator table the filter's pass is unknown.
  EXPECT_EQ(m.part("body", true, "(apple"), 0);
  EXPECT_EQ(m.triggered(0), 0);
}

// Nothing matches plum, so the sum is 0, which already reaches a threshold of 0.
TEST(FilterEval, ThresholdZeroFiresOnAnyPart) {
  ContentFilter f({"apple"}, 1, 0);
  ASSERT_TRUE(f.composed);
  Message m({&f.option});
  EXPECT_EQ(m.part("body", true, "plum"), 0);
  EXPECT_EQ(m.triggered(0), 1);
}

// A size filter with its option. Size option 2 is compared with the message size and 1 with the
// part size. Compare code 0 fires above the threshold, 1 below it and 2 when both are equal.
struct SizeFilter {
  tagLbSSizeFilter filter{};
  tagLbSFilterOption option{};
  // Owns the restriction text the filter points into, so the object must stay in place after
  // construction.
  std::string letters;
  SizeFilter(unsigned sizeOption, unsigned compare, unsigned threshold, const char* restriction = "") {
    filter.fBasicInfo.eFilterType = LB_STRUC_SIZE;
    filter.eSizeOptions = sizeOption;
    letters = restriction;
    filter.strTimeRestriction = const_cast<char*>(letters.c_str());
    filter.fSizeThreshold.bEnableThreshold = 1;
    filter.fSizeThreshold.eCompare = compare;
    filter.fSizeThreshold.uiThreshold = threshold;
    option.eType = LB_OPT_SIZE;
    option.pFilter = &filter;
  }
};

TEST(FilterEval, SizeFilterComparisons) {
  struct Case {
    unsigned compare, threshold;
    uint64_t size;
    bool fires;
    const char* placeholder;
  } cases[] = {
      {2, 1000, 1000, true, "1000<<<ET>>> 1000"}, {2, 1000, 999, false, ""},
      {1, 1000, 999, true, "999<<<LT>>> 1000"},   {3, 1000, 1000, false, ""},
      {0, 1000, 1001, true, "1001<<<GT>>> 1000"},
  };
  for (const Case& c : cases) {
    SizeFilter f(2, c.compare, c.threshold);
    Message m({&f.option});
    m.info.m_ulMsgSize = c.size;
    EXPECT_EQ(m.part("body", true, "text"), 0);
    EXPECT_EQ(m.triggered(0), c.fires ? 1 : 0) << c.size;
    if (c.fires) {
      EXPECT_STREQ(m.info.GetMsgTmlValue(LB_TML_MSG_SIZE).c_str(), c.placeholder);
      ASSERT_EQ(m.info.m_events.size(), 1u);
      EXPECT_STREQ(m.info.m_events[0].name.c_str(), "body");
    }
  }
}

// Gives the local time of an hour on a weekday counted from Sunday as 0. tm_year counts from 1900
// and tm_mon from 0, so 126 and 11 mean December 2026; wday 1 gives day 14, a Monday. With
// tm_isdst at -1, mktime works out daylight saving itself.
time_t fixedTime(int wday, int hour) {
  // 2026-12-13 is a Sunday.
  struct tm t {};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 13 + wday;
  t.tm_hour = hour;
  t.tm_isdst = -1;
  return mktime(&t);
}
time_t g_fixed = 0;
// The clock hook is given a plain function, so the time to report passes through g_fixed and can
// change between cases without installing the clock again.
time_t fixedClock() { return g_fixed; }

TEST(FilterEval, SizeFilterWeekHourRestriction) {
  // One bit for each hour of the week, 7 times 24 bits in 21 bytes, starting at Sunday hour 0 with
  // the lowest bit of a byte first. Hour 9 is bit 1 of byte 1, and hour 17 is bit 1 of byte 2.
  unsigned char week[21] = {0};
  for (int h = 9; h <= 17; ++h) week[h / 8] |= (unsigned char)(1u << (h % 8));  // Sunday 9 to 17
  cString letters;
  CSimpleEncoder::toEncodedString(week, 21, letters);
  lb_core_SetEvalClock(fixedClock);
  // Size 100 is above threshold 10 in all rows, so the restriction alone decides. Monday 10 is bit
  // 34 of the week and Sunday 18 is bit 18, both clear. An empty restriction lets the filter fire
  // on Monday at 3.
  struct Case {
    int wday, hour;
    const char* restriction;
    bool fires;
  } cases[] = {
      {0, 10, letters.c_str(), true},
      {1, 10, letters.c_str(), false},
      {0, 18, letters.c_str(), false},
      {1, 3, "", true},
  };
  for (const Case& c : cases) {
    g_fixed = fixedTime(c.wday, c.hour);
    SizeFilter f(2, 0, 10, c.restriction);
    Message m({&f.option});
    m.info.m_ulMsgSize = 100;
    m.part("body", true, "text");
    EXPECT_EQ(m.triggered(0), c.fires ? 1 : 0) << c.wday << " " << c.hour;
  }
  // The clock is global, so it is reset for the tests that follow. The loop uses EXPECT rather
  // than ASSERT, so a failing row cannot skip this line.
  lb_core_SetEvalClock(nullptr);
}

TEST(FilterEval, AttachmentSizeNotForPartsInsideCompressedFiles) {
  SizeFilter f(1, 0, 10);
  f.filter.bStripWhenTrigger = 1;
  Message m({&f.option});
  // 100 is above the threshold of 10 for all three parts, so the pass flag and the kind of part
  // make the difference.
  m.info.m_ulPartSize = 100;
  EXPECT_EQ(m.part("inner.txt", false, "x", {}, 0, kLbPassInsideFile), 0);
  EXPECT_EQ(m.triggered(0), 0);
  EXPECT_EQ(m.part("body", true, "x"), 0);  // never on the body part
  EXPECT_EQ(m.triggered(0), 0);
  EXPECT_EQ(m.part("a.zip", false, "x"), 0);
  EXPECT_EQ(m.triggered(0), 1);
  EXPECT_EQ(m.outcome(0), 2);  // strips
}

// An attachment name filter. Weight and threshold keep their defaults of 1, so one matching name
// is enough. The name is matched as scanned header text, which is why the tests pass it both as
// part name and as header.
struct AttachFilter {
  Lex lex;
  tagLbSAttachFilter filter{};
  tagLbSFilterOption option{};
  explicit AttachFilter(std::vector<const char*> names) {
    filter.fBasicInfo.eFilterType = LB_STRUC_ATTACH;
    lex.fill(filter.fLexAnalysis, names);
    filter.fLexAnalysis.fScanPart.bScanAttachHeadInfo = 1;
    option.eType = LB_OPT_ATTACHMENT;
    option.pFilter = &filter;
    composed = lb_core_composeAttachFilterData(&filter) == 0;
  }
  ~AttachFilter() { lb_core_freeAttachFilterData(&filter); }
  bool composed;
};

TEST(FilterEval, AttachmentFilterExceptModeFiresOnUnmatchedNames) {
  AttachFilter f({".WILD. *.pdf"});
  ASSERT_TRUE(f.composed);
  f.filter.eDetectOptions = 0;
  f.filter.fDataTypeConfig.eApply2Data = 3;
  Message m({&f.option});
  ASSERT_NE(m.section, nullptr);
  m.part("report.pdf", false, "x", {"report.pdf"});
  EXPECT_EQ(m.triggered(0), 0);
  m.part("tool.exe", false, "x", {"tool.exe"});
  EXPECT_EQ(m.triggered(0), 1);
  ASSERT_FALSE(m.info.m_events.empty());
  EXPECT_STREQ(m.info.m_events.back().text.c_str(), "<<<FTYPE>>>.WILD. *.pdf\t<<<EXCEPT>>>");
  size_t events = m.info.m_events.size();
  m.part("other.doc", false, "x", {"other.doc"});  // tried again on later attachments
  EXPECT_GT(m.info.m_events.size(), events);
  m.part("body", true, "x", {"tool.exe"});  // never on the body
  // One more event than before other.doc: that attachment added exactly one and the body none.
  EXPECT_EQ(m.info.m_events.size(), events + 1);
}

struct StandardFilter {
  Lex subject, body, names;
  tagLbSStandardFilter filter{};
  tagLbSFilterOption option{};
  StandardFilter(const char* subjectExpr, const char* bodyExpr) {
    filter.fBasicInfo.eFilterType = LB_STRUC_STANDARD;
    subject.fill(filter.fSubjectAnalysis, {subjectExpr});
    filter.fSubjectAnalysis.fScanPart.bScanHeader = 1;
    body.fill(filter.fContentAnalysis, {bodyExpr});
    filter.fContentAnalysis.fScanPart.bScanBody = 1;
    names.fill(filter.fAttachAnalysis, {});
    // With no name expressions and a threshold of 0, the attachment condition asks for nothing, so
    // subject and body decide.
    filter.fAttachAnalysis.uiSearchThreshold = 0;
    option.eType = LB_OPT_STANDARD;
    option.pFilter = &filter;
    composed = lb_core_composeStandardFilterData(&filter) == 0;
  }
  ~StandardFilter() { lb_core_freeStandardFilterData(&filter); }
  bool composed;
};

TEST(FilterEval, StandardFilterCollectsConditionsAcrossParts) {
  {
    StandardFilter f("urgent", "invoice");
    ASSERT_TRUE(f.composed);
    Message m({&f.option});
    m.part("body", true, "see the invoice", {"urgent note"});
    EXPECT_EQ(m.triggered(0), 1);
    EXPECT_STREQ(m.info.GetRow(0)->filterTypeName.c_str(), "General Content Filter");
  }
  {
    StandardFilter f("urgent", "invoice");
    Message m({&f.option});
    m.part("body", true, "no bill here", {"urgent note"});
    EXPECT_EQ(m.triggered(0), 0);
    // The subject condition is remembered although the filter has not fired.
    EXPECT_EQ(m.section->results[0].partFlags, 1u);
    m.part("a.txt", false, "an invoice");  // the body condition is met on the body part only
    EXPECT_EQ(m.triggered(0), 0);
  }
  {
    StandardFilter f("urgent", "invoice");
    Message m({&f.option});
    m.part("body", true, nullptr, {"urgent note"});  // no content satisfies the body
    EXPECT_EQ(m.triggered(0), 1);
  }
}

TEST(FilterEval, ImportedRuleFiresOnItsFirstFiringSubFilter) {
  SizeFilter size(2, 0, 1000000);  // does not fire
  ContentFilter content({"apple"}, 1, 1);
  content.filter.bStripWhenTrigger = 1;
  ContentFilter second({"apple"}, 1, 1);
  ASSERT_TRUE(content.composed && second.composed);
  // The sub-filters are tried in this order. The size filter fails on 10 against 1000000, the
  // first content filter fires, and the second, which would match the same text, is left alone.
  tagLbSFilterOption* subs[3] = {&size.option, &content.option, &second.option};
  tagLbSSpamFilter spam{};
  spam.fBasicInfo.eFilterType = LB_STRUC_SPAM;
  spam.ppSubFilters = subs;
  spam.iSubFilterCount = 3;
  tagLbSFilterOption option{};
  option.eType = LB_OPT_SPAM;
  option.pFilter = &spam;
  Message m({&option});
  ASSERT_NE(m.section, nullptr);
  m.info.m_ulMsgSize = 10;
  EXPECT_EQ(m.part("body", true, "an apple"), 0);
  EXPECT_EQ(m.triggered(0), 1);
  // The strip setting of the sub-filter that fired shows up as the outcome of the whole rule.
  EXPECT_EQ(m.outcome(0), 2);
  ASSERT_EQ(m.section->results[0].subCount, 3u);
  EXPECT_EQ(m.section->results[0].subResults[1].triggered, 1);
  EXPECT_EQ(m.section->results[0].subResults[2].triggered, 0);  // not tried after the first
}

TEST(FilterEval, UnknownFilterTypeStopsTheEvaluation) {
  ContentFilter f({"apple"}, 1, 1);
  tagLbSFilterOption bad{};
  // Placed before a filter that would fire on the text, so the untouched second result shows that
  // evaluation ended here. The section is still built; the type is refused at evaluation.
  bad.eType = 3;
  Message m({&bad, &f.option});
  ASSERT_NE(m.section, nullptr);
  EXPECT_EQ(m.part("body", true, "apple"), -1);
  EXPECT_EQ(m.triggered(1), 0);
  EXPECT_EQ(lb_core_ScanSection_eval(nullptr, true, nullptr, 0, 0), -1);
}

TEST(ScanOption, GathersDlpIdentifiers) {
  int64_t templates[] = {9, 3, 9};
  // Repeated identifiers are merged: entity 5 with counts 3 and 7 keeps 7. The count -2 of entity
  // 6 comes out as 1, whereas the dictionary's -4 stays as it is. Identifiers come out ascending,
  // so templates 9, 3, 9 become 3, 9.
  int64_t entities[] = {5, 5, 6, 7};
  int64_t entityWeights[] = {3, 7, -2, 1};
  int64_t dictionaries[] = {2};
  int64_t dictionaryWeights[] = {-4};
  tagLbSDLPFilter first{};
  first.fBasicInfo.eFilterType = LB_STRUC_DLP;
  first.plTemplateIds = templates;
  first.lTemplateCount = 3;
  first.pllEntityIds = entities;
  first.plEntityMinCounts = entityWeights;
  first.lEntityCount = 4;
  first.plDictionaryIds = dictionaries;
  first.plDictionaryMinCounts = dictionaryWeights;
  first.lDictionaryCount = 1;
  char ids[] = "b, a,,c";
  tagLbSDLPFilter2 second{};
  second.szIdList = ids;
  tagLbSFilterOption o1{}, o2{};
  o1.eType = LB_OPT_DLP;
  o1.pFilter = &first;
  o2.eType = LB_OPT_DLP2;
  o2.pFilter = &second;
  {
    // The setting takes effect when a scan option is compiled: both and textOnly are built while
    // it is on, and off after the earlier value is back. The checks on off expect that earlier
    // value to be no.
    const char* keep = lb_op_GetIniOption_Bool("DLP_EnableComplianceScan", false, nullptr) ? "yes" : "no";
    lb_op_SetIniOption("DLP_EnableComplianceScan", "yes");
    Message both({&o1, &o2});
    Message textOnly({&o2});
    lb_op_SetIniOption("DLP_EnableComplianceScan", keep);
    Message off({&o1, &o2});
    ASSERT_TRUE(both.compiled && textOnly.compiled && off.compiled);
    EXPECT_EQ(both.compiled->templateIds, (std::vector<int64_t>{3, 9}));
    EXPECT_EQ(both.compiled->entityIds, (std::vector<int64_t>{5, 6, 7}));
    EXPECT_EQ(both.compiled->entityValues, (std::vector<int64_t>{7, 1, 1}));
    EXPECT_EQ(both.compiled->dictionaryValues, (std::vector<int64_t>{-4}));
    // Next to a filter with numeric identifiers, the names of the second filter are not gathered;
    // alone in textOnly they are.
    EXPECT_TRUE(both.compiled->textIds.empty());
    // The names as the list writes them: blanks kept, the empty name too.
  EXPECT_EQ(textOnly.compiled->textIds, (std::vector<std::string>{"", " a", "b", "c"}));
    EXPECT_TRUE(off.compiled->templateIds.empty());
    EXPECT_TRUE(off.compiled->textIds.empty());
    // Without keyword filters nothing is recorded.
    EXPECT_EQ(both.part("body", true, "anything"), 0);
    EXPECT_EQ(both.section->listCount, 0u);
  }
}

}  // namespace
