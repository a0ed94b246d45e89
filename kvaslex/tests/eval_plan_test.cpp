// The evaluation plan against the walk over every tree: random filters of
// many expressions (keywords, phrases, ".AND.", ".OR.", ".NOT.", ".NEAR.",
// ".OCCUR.", ".WILD.", some case-sensitive), scanned over header fields and
// texts with no, few or many hits. One scan option evaluates through its
// plans, a second one over the same filters has its plans dropped, so it
// walks every tree and looks each leaf's pattern id up; every value, event,
// reason and filter outcome must be the same.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lumbrin/config/filter_types.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/eval_plan.h"
#include "lumbrin/expr/exp_eval.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/filter_eval.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"

namespace {

const char* const kVocabulary[] = {"ab",  "abc", "bca",  "cab", "Ab", "dab", "bad", "cad",
                                   "dcb", "acd", "abcd", "dd",  "ca", "bb",  "cdc", "adc"};
const size_t kWords = sizeof kVocabulary / sizeof kVocabulary[0];

std::string word(std::mt19937& rng) { return kVocabulary[rng() % kWords]; }

std::string expression(std::mt19937& rng) {
  switch (rng() % 12) {
    case 0:
      return ".WILD. " + word(rng) + "*" + word(rng);
    case 1:
      return word(rng) + " .NEAR. " + word(rng);
    case 2:
      return word(rng) + " .AND. " + word(rng);
    case 3:
      return word(rng) + " .OR. .NOT. " + word(rng);
    case 4:
      return ".NOT. " + word(rng);
    case 5:
      return word(rng) + " " + word(rng);
    case 6:
      return ".OCCUR. " + word(rng);
    case 7:
      return word(rng) + " .OR. " + word(rng) + " .AND. " + word(rng);
    case 8:
      return ".NOT. ( " + word(rng) + " .AND. " + word(rng) + " )";
    default:
      return word(rng);
  }
}

// Filler words hold none of the keywords; a few keywords go in between.
std::string text(std::mt19937& rng, unsigned hits) {
  static const char* const filler[] = {"pq", "rst", "uvw", "xyz", "mno", "qq", "pr"};
  static const char* const gaps[] = {" ", " ", " ", "\n", ", "};
  std::string t;
  const unsigned words = 20 + rng() % 80;
  for (unsigned i = 0; i < words; ++i) {
    t += rng() % words < hits ? word(rng) : std::string(filler[rng() % 7]);
    t += gaps[rng() % 5];
  }
  return t;
}

struct Expressions {
  std::vector<std::string> texts;
  std::vector<tagLbSExpression> items;
  void fill(tagLbSLexAnalysis& a, std::mt19937& rng, unsigned count) {
    for (unsigned i = 0; i < count; ++i) texts.push_back(expression(rng));
    for (const std::string& t : texts) {
      tagLbSExpression e{};
      e.bEnable = rng() % 16 != 0;
      e.bCaseSensitive = rng() % 8 == 0;
      e.op_wtrExpression = const_cast<char*>(t.c_str());
      e.uiWeight = 1 + rng() % 3;
      items.push_back(e);
    }
    a.f_vecExpression.pExpressions = items.data();
    a.f_vecExpression.iExpressionCount = (int32_t)items.size();
    a.uiSearchThreshold = 1 + rng() % 12;
    a.uiNearness = 1 + rng() % 4;
    a.uiOccurrence = 2 + rng() % 2;
  }
};

// A content, an attachment and a standard filter, composed once.
struct Filters {
  Expressions content, names, subject, body;
  tagLbSContentFilter contentFilter{};
  tagLbSAttachFilter attachFilter{};
  tagLbSStandardFilter standardFilter{};
  tagLbSFilterOption options[3]{};
  tagLbSFilterOption* list[3] = {&options[0], &options[1], &options[2]};
  uint8_t selectedFields[2] = {1, 0};
  bool composed = false;

  explicit Filters(std::mt19937& rng) {
    contentFilter.fBasicInfo.eFilterType = LB_STRUC_CONTENT;
    content.fill(contentFilter.fLexAnalysis, rng, 40 + rng() % 160);
    contentFilter.fLexAnalysis.fScanPart.bScanBody = 1;
    contentFilter.fLexAnalysis.fScanPart.bScanHeader = 1;
    contentFilter.fLexAnalysis.fScanPart.bScanAttachment = 1;
    contentFilter.fLexAnalysis.fScanPart.bScanAttachHeadInfo = rng() % 2;
    attachFilter.fBasicInfo.eFilterType = LB_STRUC_ATTACH;
    names.fill(attachFilter.fLexAnalysis, rng, 5 + rng() % 20);
    attachFilter.fLexAnalysis.fScanPart.bScanAttachHeadInfo = 1;
    attachFilter.eDetectOptions = rng() % 2 ? 0 : 2;
    attachFilter.fDataTypeConfig.eApply2Data = rng() % 4;
    standardFilter.fBasicInfo.eFilterType = LB_STRUC_STANDARD;
    subject.fill(standardFilter.fSubjectAnalysis, rng, 5 + rng() % 20);
    standardFilter.fSubjectAnalysis.fScanPart.bScanHeader = 1;
    body.fill(standardFilter.fContentAnalysis, rng, 5 + rng() % 20);
    standardFilter.fContentAnalysis.fScanPart.bScanBody = 1;
    options[0].eType = LB_OPT_CONTENT;
    options[0].pFilter = &contentFilter;
    options[0].pHeaderFieldFlags = selectedFields;
    options[0].iHeaderFieldFlagCount = 2;
    options[1].eType = LB_OPT_ATTACHMENT;
    options[1].pFilter = &attachFilter;
    options[2].eType = LB_OPT_STANDARD;
    options[2].pFilter = &standardFilter;
    composed = lb_core_composeContentFilterData(&contentFilter) == 0 &&
               lb_core_composeAttachFilterData(&attachFilter) == 0 &&
               lb_core_composeStandardFilterData(&standardFilter) == 0;
  }
  ~Filters() {
    lb_core_freeContentFilterData(&contentFilter);
    lb_core_freeAttachFilterData(&attachFilter);
    lb_core_freeStandardFilterData(&standardFilter);
  }
};

// One scan option over the filters and its message state.
class Side {
 public:
  Side(Filters& f, bool planned, bool advanced, bool keepContent) {
    char* sets[1] = {const_cast<char*>("")};
    lb_core_ScanOption_Init(f.list, 3, sets, 1, &compiled, false);
    if (!compiled) return;
    if (!planned) {
      delete compiled->evalPlans;
      compiled->evalPlans = nullptr;
    }
    section = lb_core_ScanSection_new(compiled);
    if (!section) return;
    section->advancedEvents = advanced;
    section->keepMatchedContent = keepContent;
    info.m_pScanSection = section;
  }
  ~Side() {
    lb_core_ScanSection_delete(section);
    lb_core_ScanOption_delete(compiled);
  }

  void scan(const std::string& body, const std::vector<std::string>& headers) {
    lb_core_ScanSection_reset(section);
    for (size_t i = 0; i < headers.size(); ++i)
      lb_core_ScanSection_scan(section, headers[i].data(), (unsigned)headers[i].size(), false, 0, true, (int)i);
    lb_core_ScanSection_scan(section, body.data(), (unsigned)body.size(), false, 0, false, -1);
  }

  // Every tree of a vector over both parts, as the walk hands them out
  // (the others count as 0): value, events and reasons of each.
  std::vector<std::string> trees(const LbExpTreeVec* v, const tagLbSFilterOption* option, unsigned nearness) {
    std::vector<std::string> out(v->count, "0");
    CClassifyInfo scratch;
    scratch.m_pScanSection = section;
    scratch.m_strPartName = "part";
    LbTreeWalk walk(section, v);
    uint32_t k = 0;
    const int32_t* ids = nullptr;
    while (walk.next(&k, &ids)) {
      if (!v->trees[k]) continue;
      scratch.m_events.clear();
      scratch.m_reasonQueue.clear();
      unsigned value = _evalExpTree(section, v->trees[k], kLbEvalHeader | kLbEvalContent, scratch, "e", 0, nearness, 2,
                                    nullptr, option, 0, 0, ids);
      std::string s = std::to_string(value);
      for (const CEventDetail& e : scratch.m_events)
        s += " | " + std::string(e.name.c_str()) + " " + e.text.c_str() + " " + std::to_string(e.offset) + "+" +
             std::to_string(e.length) + " " + e.matched.c_str();
      for (const cString& r : scratch.m_reasonQueue) s += " / " + std::string(r.c_str());
      out[k] = s;
    }
    return out;
  }

  std::vector<std::string> evaluate(const char* partName, bool isBody) {
    info.m_strPartName = partName;
    lb_core_ScanSection_eval(&info, isBody, nullptr, 0, 0);
    std::vector<std::string> out;
    for (const CEventDetail& e : info.m_events)
      out.push_back("event " + std::to_string(e.filterIndex) + " " + e.name.c_str() + " " + e.text.c_str() + " " +
                    std::to_string(e.offset) + "+" + std::to_string(e.length) + " " + e.matched.c_str());
    for (const cString& r : info.m_reasonQueue) out.push_back(std::string("reason ") + r.c_str());
    for (uint32_t row = 0; row < info.RowCount(); ++row)
      out.push_back("notification " + std::to_string(row) + " " + info.GetRow((int)row)->notification.c_str() + " " +
                    std::to_string(info.GetRow((int)row)->outcome));
    for (uint32_t i = 0; i < section->resultCount; ++i)
      out.push_back("result " + std::to_string(section->results[i].triggered) + " " +
                    std::to_string(section->results[i].outcome) + " " + std::to_string(section->results[i].partFlags));
    return out;
  }

  LbScanOption* compiled = nullptr;
  LbScanSection* section = nullptr;
  CClassifyInfo info;
};

TEST(EvalPlan, EvaluatesAsTheWalkOverEveryTree) {
  std::mt19937 rng(2718);
  int rounds = 0, skipped = 0, held = 0;
  for (int round = 0; round < 40; ++round) {
    Filters f(rng);
    ASSERT_TRUE(f.composed);
    const bool advanced = rng() % 3 == 0, keep = rng() % 2 == 0;
    Side planned(f, true, advanced, keep), every(f, false, advanced, keep);
    ASSERT_NE(planned.section, nullptr);
    ASSERT_NE(every.section, nullptr);
    ASSERT_NE(planned.compiled->evalPlans, nullptr);
    ++rounds;
    const LbExpTreeVec* v = f.contentFilter.pExpTrees->expressions;
    for (int part = 0; part < 6; ++part) {
      const unsigned hits = part == 0 ? 0 : part == 5 ? 60 : (unsigned)(rng() % 4);
      const std::string body = text(rng, hits);
      std::vector<std::string> headers;
      for (int h = 0; h < 2; ++h) headers.push_back(text(rng, rng() % 2));
      planned.scan(body, headers);
      every.scan(body, headers);
      const unsigned nearness = f.contentFilter.fLexAnalysis.uiNearness;
      auto a = planned.trees(v, &f.options[0], nearness);
      auto b = every.trees(v, &f.options[0], nearness);
      for (size_t k = 0; k < a.size(); ++k) {
        if (b[k] != "0") ++held;
        EXPECT_EQ(a[k], b[k]) << f.content.texts[k] << "\n" << body;
      }
      LbEvalScratch chosen;
      const LbTreeVecPlan* plan = planned.compiled->evalPlans->find(v);
      ASSERT_NE(plan, nullptr);
      if (plan->treesToEvaluate(planned.section, &chosen)) skipped += (int)(v->count - chosen.trees.size());
      const bool isBody = part % 2 == 0;
      const char* name = isBody ? "body" : "file.abc";
      EXPECT_EQ(planned.evaluate(name, isBody), every.evaluate(name, isBody)) << "round " << round << " part " << part;
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(rounds, 40);
  EXPECT_GT(skipped, 1000);  // the plans did leave trees out
  EXPECT_GT(held, 100);      // and trees did hold
}

// The walk keeps the vector's order, hands out the trees with ".NOT."
// on every part, the trees reading a list that took a record, and after a
// reset no tree of an earlier part.
TEST(EvalPlan, WalksTheTreesOfTheRecordsInOrder) {
  struct Case {
    const char* text;
    std::vector<uint32_t> walked;
  };
  const char* expressions[] = {
      "alpha", "beta .AND. gamma", ".NOT. delta", "gamma .NEAR. alpha", "epsilon", "zeta", "eta", "theta", "iota",
      "kappa", "lambda",           "mu"};
  std::vector<tagLbSExpression> items;
  for (const char* t : expressions) {
    tagLbSExpression e{};
    e.bEnable = 1;
    e.op_wtrExpression = const_cast<char*>(t);
    e.uiWeight = 1;
    items.push_back(e);
  }
  tagLbSContentFilter filter{};
  filter.fBasicInfo.eFilterType = LB_STRUC_CONTENT;
  filter.fLexAnalysis.f_vecExpression.pExpressions = items.data();
  filter.fLexAnalysis.f_vecExpression.iExpressionCount = (int32_t)items.size();
  filter.fLexAnalysis.fScanPart.bScanBody = 1;
  filter.fLexAnalysis.uiSearchThreshold = 1;
  filter.fLexAnalysis.uiNearness = 3;
  filter.fLexAnalysis.uiOccurrence = 3;
  ASSERT_EQ(lb_core_composeContentFilterData(&filter), 0);
  tagLbSFilterOption option{};
  option.eType = LB_OPT_CONTENT;
  option.pFilter = &filter;
  tagLbSFilterOption* list[1] = {&option};
  char* sets[1] = {const_cast<char*>("")};
  LbScanOption* compiled = nullptr;
  lb_core_ScanOption_Init(list, 1, sets, 1, &compiled, false);
  ASSERT_NE(compiled, nullptr);
  LbScanSection* section = lb_core_ScanSection_new(compiled);
  ASSERT_NE(section, nullptr);
  const Case cases[] = {
      {"nothing here", {2}}, {"alpha", {0, 2, 3}},   {"gamma beta", {1, 2, 3}},
      {"delta mu", {2, 11}}, {"nothing again", {2}},
  };
  for (const Case& c : cases) {
    lb_core_ScanSection_reset(section);
    lb_core_ScanSection_scan(section, c.text, (unsigned)strlen(c.text), false, 0, false, -1);
    LbTreeWalk walk(section, filter.pExpTrees->expressions);
    std::vector<uint32_t> walked;
    uint32_t k = 0;
    const int32_t* ids = nullptr;
    while (walk.next(&k, &ids)) {
      walked.push_back(k);
      EXPECT_NE(ids, nullptr);
    }
    EXPECT_EQ(walked, c.walked) << c.text;
  }
  lb_core_ScanSection_delete(section);
  lb_core_ScanOption_delete(compiled);
  lb_core_freeContentFilterData(&filter);
}

}  // namespace
