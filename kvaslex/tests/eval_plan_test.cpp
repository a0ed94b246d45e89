// The evaluation plan against the walk over every tree: random filters of
// many expressions (keywords, phrases, ".AND.", ".OR.", ".NOT.", ".NEAR.",
// ".OCCUR.", ".WILD.", some case-sensitive), scanned over header fields and
// texts with no, few or many hits. One scan option evaluates through its
// plans, a second one over the same filters has its plans dropped, so it
// walks every tree and looks each leaf's pattern id up; every value, event,
// reason and filter outcome must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "content_filter_engine.h"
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

// The words use only the letters a to d, so many lie inside others ("ab" in "abc", "dab" and
// "abcd"). "Ab" differs from "ab" only in case, which makes the case-sensitive flag matter.
const char* const kVocabulary[] = {"ab",  "abc", "bca",  "cab", "Ab", "dab", "bad", "cad",
                                   "dcb", "acd", "abcd", "dd",  "ca", "bb",  "cdc", "adc"};
const size_t kWords = sizeof kVocabulary / sizeof kVocabulary[0];

std::string word(std::mt19937& rng) { return kVocabulary[rng() % kWords]; }

std::string expression(std::mt19937& rng) {
  // Nine of the twelve draws build a special form. The draws 9, 10 and 11 fall to the default, so
  // about a quarter of the expressions are one plain word.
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
  // Three of the five gaps are a plain space. The newline and the comma vary what stands between
  // two words.
  static const char* const gaps[] = {" ", " ", " ", "\n", ", "};
  std::string t;
  const unsigned words = 20 + rng() % 80;
  for (unsigned i = 0; i < words; ++i) {
    // On average about as many keywords as asked for go in. With 0 hits the test never passes, so
    // the text holds none; with 60 hits and a text of 60 words or fewer, every word is a keyword.
    t += rng() % words < hits ? word(rng) : std::string(filler[rng() % 7]);
    t += gaps[rng() % 5];
  }
  return t;
}

struct Expressions {
  std::vector<std::string> texts;
  // Each item points at the characters of the string with the same index in texts, so texts must
  // neither grow nor shrink once the items exist.
  std::vector<tagLbSExpression> items;
  // Works in two passes on purpose: all strings are stored first, and only then are their
  // character pointers taken, since a growing vector moves its strings and with them the
  // characters of short ones. It is meant to be called once per object, as a second call would add
  // items for the earlier texts again.
  void fill(tagLbSLexAnalysis& a, std::mt19937& rng, unsigned count) {
    for (unsigned i = 0; i < count; ++i) texts.push_back(expression(rng));
    for (const std::string& t : texts) {
      tagLbSExpression e{};
      // About one expression in sixteen is disabled and one in eight is case-sensitive, so nearly
      // every large filter mixes these kinds.
      e.bEnable = rng() % 16 != 0;
      e.bCaseSensitive = rng() % 8 == 0;
      e.op_wtrExpression = const_cast<char*>(t.c_str());
      e.uiWeight = 1 + rng() % 3;
      items.push_back(e);
    }
    // The filter borrows the array, so the pointer is taken after the last push_back, and this
    // object has to outlive every use of the filter.
    a.f_vecExpression.pExpressions = items.data();
    a.f_vecExpression.iExpressionCount = (int32_t)items.size();
    // The ranges are 1 to 12 for the threshold, 1 to 4 for the nearness and 2 to 3 for the
    // occurrence.
    a.uiSearchThreshold = 1 + rng() % 12;
    a.uiNearness = 1 + rng() % 4;
    a.uiOccurrence = 2 + rng() % 2;
  }
};

// A content, an attachment and a standard filter, composed once.
struct Filters {
  // Each filter part borrows its expressions from one of these four. The standard filter takes two
  // of them, one for its subject and one for its body.
  Expressions content, names, subject, body;
  tagLbSContentFilter contentFilter{};
  tagLbSAttachFilter attachFilter{};
  tagLbSStandardFilter standardFilter{};
  tagLbSFilterOption options[3]{};
  // The list points at the options of this very object, and the options point at its filters, so a
  // Filters must stay where it was built; a copy would still refer to the first object.
  tagLbSFilterOption* list[3] = {&options[0], &options[1], &options[2]};
  // One flag per header field. The test scans two header texts with the indexes 0 and 1, and only
  // the flag of the first is set.
  uint8_t selectedFields[2] = {1, 0};
  bool composed = false;

  // Everything a filter needs is filled in before it is composed at the end. The position in
  // options has to match the filter type: 0 is the content, 1 the attachment and 2 the standard
  // filter.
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
    // The chain stops at the first filter that fails to compose, so the later ones may hold no
    // composed data. The test checks this flag before it builds a Side.
    composed = lb_core_composeContentFilterData(&contentFilter) == 0 &&
               lb_core_composeAttachFilterData(&attachFilter) == 0 &&
               lb_core_composeStandardFilterData(&standardFilter) == 0;
  }
  // The body runs before the members are destroyed, so the expressions are still there while the
  // composed data is freed. A Side compiled from these filters has to be gone by then, which the
  // test ensures by declaring the filters first.
  ~Filters() {
    lb_core_freeContentFilterData(&contentFilter);
    lb_core_freeAttachFilterData(&attachFilter);
    lb_core_freeStandardFilterData(&standardFilter);
  }
};

// One scan option over the filters and its message state.
class Side {
 public:
  Side(Filters& f, bool planned, bool advanced, bool keepContent) : Side(f.list, 3, planned, advanced, keepContent) {}
  // The constructor can return early and leave section null, and compiled too when the compilation
  // gave nothing. Tests have to check section before they call scan, trees or evaluate.
  Side(tagLbSFilterOption** list, int count, bool planned, bool advanced, bool keepContent) {
    char* sets[1] = {const_cast<char*>("")};
    lb_core_ScanOption_Init(list, count, sets, 1, &compiled, false);
    if (!compiled) return;
    // The plans go before the section is made, so the section never works with an option that
    // still has them. The pointer is cleared because the option lives on and is later passed to
    // lb_core_ScanOption_delete, which must not meet a freed object.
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
  // The section was made from the option, so it is deleted first. After an early return in the
  // constructor either pointer can still be null here.
  ~Side() {
    lb_core_ScanSection_delete(section);
    lb_core_ScanOption_delete(compiled);
  }

  // The reset comes first, so records of an earlier part cannot count for this one. Each header
  // text is scanned with its position as the header index; the body is passed as no header, with
  // the index -1.
  void scan(const std::string& body, const std::vector<std::string>& headers) {
    lb_core_ScanSection_reset(section);
    for (size_t i = 0; i < headers.size(); ++i)
      lb_core_ScanSection_scan(section, headers[i].data(), (unsigned)headers[i].size(), false, 0, true, (int)i);
    lb_core_ScanSection_scan(section, body.data(), (unsigned)body.size(), false, 0, false, -1);
  }

  // Every tree of a vector over both parts, as the walk hands them out
  // (the others count as 0): value, events and reasons of each.
  std::vector<std::string> trees(const LbExpTreeVec* v, const tagLbSFilterOption* option, unsigned nearness) {
    // A tree that the walk leaves out keeps "0", the same string that an evaluated tree gives when
    // its value is 0 and it adds no event or reason. This is what makes a planned walk comparable
    // with a full one: leaving out a tree that does hold shows up as a difference.
    std::vector<std::string> out(v->count, "0");
    // A separate info on the same section, so the events and reasons of this tree-by-tree run do
    // not get into the info that evaluate() reports from.
    CClassifyInfo scratch;
    scratch.m_pScanSection = section;
    scratch.m_strPartName = "part";
    LbTreeWalk walk(section, v);
    LbWalkedTree w;
    while (walk.next(&w)) {
      // Disabled and blank expressions have no tree but still own a place in the vector, so they
      // keep their "0" and the indexes stay in step with the expression texts.
      if (!w.tree) continue;
      EXPECT_EQ(w.tree, v->trees[w.index]);
      // Both counters add up over calls, so a caller that wants the numbers of one scan has to
      // zero them first.
      ++walked;
      if (w.leaf) ++leavesWalked;
      // Cleared for each tree, so the string built below shows only what this tree added.
      scratch.m_events.clear();
      scratch.m_reasonQueue.clear();
      // The walk's node ids and leaf record go along with the tree. The side with plans can thus
      // be valued from planned ids or from a leaf alone, while the side without plans gets no leaf
      // and has to work from the tree itself.
      unsigned value = _evalExpTree(section, w.tree, kLbEvalHeader | kLbEvalContent, scratch, "e", 0, nearness, 2,
                                    nullptr, option, 0, 0, w.nodeIds, w.leaf);
      std::string s = std::to_string(value);
      for (const CEventDetail& e : scratch.m_events)
        s += " | " + std::string(e.name.c_str()) + " " + e.text.c_str() + " " + std::to_string(e.offset) + "+" +
             std::to_string(e.length) + " " + e.matched.c_str();
      for (const cString& r : scratch.m_reasonQueue) s += " / " + std::string(r.c_str());
      out[w.index] = s;
    }
    return out;
  }

  // Turns the outcome into lines of text, so one vector comparison covers events, reasons,
  // notifications and filter results, including their order. The info is kept from part to part
  // and is not cleared here, so two sides are comparable only if they went through the same
  // sequence of scan and evaluate calls.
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
  unsigned walked = 0, leavesWalked = 0;  // by trees()
};

TEST(EvalPlan, EvaluatesAsTheWalkOverEveryTree) {
  // The seed is fixed, so the test does not draw a new sequence in each run, and the counts
  // checked at the end do not depend on luck.
  std::mt19937 rng(2718);
  // These counts guard against a test that passes without testing: two sides that agree because no
  // tree was left out, or because none held, would fail the checks at the end.
  int rounds = 0, skipped = 0, held = 0;
  for (int round = 0; round < 40; ++round) {
    Filters f(rng);
    ASSERT_TRUE(f.composed);
    const bool advanced = rng() % 3 == 0, keep = rng() % 2 == 0;
    // Both sides are compiled from the same filters and get the same options; only the plans
    // differ, so any difference in the results comes from them.
    Side planned(f, true, advanced, keep), every(f, false, advanced, keep);
    ASSERT_NE(planned.section, nullptr);
    ASSERT_NE(every.section, nullptr);
    ASSERT_NE(planned.compiled->evalPlans, nullptr);
    ++rounds;
    const LbExpTreeVec* v = f.contentFilter.pExpTrees->expressions;
    for (int part = 0; part < 6; ++part) {
      // The first part has a body without keywords, the last one a body crowded with them, and
      // those between have about 0 to 3. The headers are drawn apart from this and can hold a
      // keyword even in the first part.
      const unsigned hits = part == 0 ? 0 : part == 5 ? 60 : (unsigned)(rng() % 4);
      const std::string body = text(rng, hits);
      std::vector<std::string> headers;
      for (int h = 0; h < 2; ++h) headers.push_back(text(rng, rng() % 2));
      planned.scan(body, headers);
      every.scan(body, headers);
      const unsigned nearness = f.contentFilter.fLexAnalysis.uiNearness;
      auto a = planned.trees(v, &f.options[0], nearness);
      auto b = every.trees(v, &f.options[0], nearness);
      // Place k means the same expression in both vectors and in the texts, since the tree vector
      // keeps an entry even for expressions without a tree.
      for (size_t k = 0; k < a.size(); ++k) {
        if (b[k] != "0") ++held;
        EXPECT_EQ(a[k], b[k]) << f.content.texts[k] << "\n" << body;
      }
      LbEvalScratch chosen;
      const LbTreeVecPlan* plan = planned.compiled->evalPlans->find(v);
      ASSERT_NE(plan, nullptr);
      // When the plan makes a choice, the trees it does not name count as skipped: 15 chosen out
      // of 120 add 105. When it returns false there is no choice to count.
      if (plan->treesToEvaluate(planned.section, &chosen)) skipped += (int)(v->count - chosen.trees.size());
      // Even parts are evaluated as the message body and odd ones under a file name as a part that
      // is not the body, so both ways through the evaluation are compared.
      const bool isBody = part % 2 == 0;
      const char* name = isBody ? "body" : "file.abc";
      EXPECT_EQ(planned.evaluate(name, isBody), every.evaluate(name, isBody)) << "round " << round << " part " << part;
      // One mismatch tends to be followed by many more, as the infos carry over to the next part,
      // so the test ends at the first part that differs.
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
// The enabled expressions of weight 1, each case-sensitive when asked, and
// a content filter over them that scans the body (the vector must outlive it).
std::vector<tagLbSExpression> ExpressionsOf(const std::vector<const char*>& texts,
                                            const std::function<bool(size_t)>& caseSensitive) {
  std::vector<tagLbSExpression> items;
  for (size_t i = 0; i < texts.size(); ++i) {
    tagLbSExpression e{};
    e.bEnable = 1;
    e.bCaseSensitive = caseSensitive(i) ? 1 : 0;
    // Only the pointer is stored, so the caller's characters have to outlive the returned items.
    e.op_wtrExpression = const_cast<char*>(texts[i]);
    e.uiWeight = 1;
    items.push_back(e);
  }
  return items;
}

// The filter is returned by value before anything is composed, so only borrowed pointers are
// copied. Callers set their limits on the result, compose it and then free the composed data once.
tagLbSContentFilter BodyFilterOf(std::vector<tagLbSExpression>& items) {
  tagLbSContentFilter filter{};
  filter.fBasicInfo.eFilterType = LB_STRUC_CONTENT;
  filter.fLexAnalysis.f_vecExpression.pExpressions = items.data();
  filter.fLexAnalysis.f_vecExpression.iExpressionCount = (int32_t)items.size();
  filter.fLexAnalysis.fScanPart.bScanBody = 1;
  return filter;
}

TEST(EvalPlan, WalksTheTreesOfTheRecordsInOrder) {
  struct Case {
    const char* text;
    std::vector<uint32_t> walked;
  };
  // The expected lists below refer to these positions: 0 is "alpha", 1 to 3 are the operator
  // trees, and 4 to 11 are single keywords ending with "mu".
  const char* expressions[] = {
      "alpha", "beta .AND. gamma", ".NOT. delta", "gamma .NEAR. alpha", "epsilon", "zeta", "eta", "theta", "iota",
      "kappa", "lambda",           "mu"};
  std::vector<tagLbSExpression> items =
      ExpressionsOf(std::vector<const char*>(std::begin(expressions), std::end(expressions)), [](size_t) { return false; });
  tagLbSContentFilter filter = BodyFilterOf(items);
  // The limits have to be set before composing, since the trees are built with the nearness and
  // occurrence values.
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
  // Being walked does not mean that a tree holds. "alpha" brings out 0 and also 3, which reads its
  // list although "gamma" is absent; "gamma beta" brings out 1 and again 3. Tree 2 comes every
  // time because of its ".NOT.". The last text follows one with hits and must bring out tree 2
  // alone.
  const Case cases[] = {
      {"nothing here", {2}}, {"alpha", {0, 2, 3}},   {"gamma beta", {1, 2, 3}},
      {"delta mu", {2, 11}}, {"nothing again", {2}},
  };
  for (const Case& c : cases) {
    lb_core_ScanSection_reset(section);
    lb_core_ScanSection_scan(section, c.text, (unsigned)strlen(c.text), false, 0, false, -1);
    LbTreeWalk walk(section, filter.pExpTrees->expressions);
    std::vector<uint32_t> walked;
    LbWalkedTree w;
    while (walk.next(&w)) {
      walked.push_back(w.index);
      EXPECT_EQ(w.tree, filter.pExpTrees->expressions->trees[w.index]);
      // One keyword is valued from its record; an operator tree from its
      // nodes' planned ids.
      const bool lone = w.index == 0 || w.index >= 4;
      EXPECT_EQ(w.leaf != nullptr, lone) << w.index;
      EXPECT_EQ(w.nodeIds != nullptr, !lone) << w.index;
      if (w.leaf) {
        EXPECT_EQ(w.leaf->tree, w.tree);
        EXPECT_EQ(w.leaf->kind, EXP_WORD);
      }
    }
    EXPECT_EQ(walked, c.walked) << c.text;
  }
  // Taken down in the reverse of the order of creation: the section uses the option, and the
  // option was compiled from the filter's trees.
  lb_core_ScanSection_delete(section);
  lb_core_ScanOption_delete(compiled);
  lb_core_freeContentFilterData(&filter);
}

// Trees of one keyword are valued from the plan's record of their leaf,
// without the tree: values, events and reasons must be the ones the walk
// over the trees gives. Hundreds of one-keyword trees (ASCII, Cyrillic,
// Japanese, phrases, ".WILD.", ".OCCUR.", some case-sensitive) beside
// trees of several keywords, over texts with hits at the text's first and
// last bytes, overlapping hits and dense hits (enough held trees for the
// walk to fetch ahead).
TEST(EvalPlan, OneKeywordTreesValueAsTheirTrees) {
  std::mt19937 rng(4711);
  // Draws characters from count code points starting at first, so ('a', 16) gives a to p. The
  // length counts characters and not bytes: a Japanese word of 2 characters takes 6 bytes in
  // UTF-8.
  auto letters = [&](unsigned first, unsigned count, int length) {
    std::string w;
    for (int i = 0; i < length; ++i) w += kwtest::utf8Of(first + (unsigned)(rng() % count));
    return w;
  };
  std::set<std::string> seen;
  std::vector<std::string> keywords;  // every text of a lone keyword or phrase, as it hits
  // Draws again until the word is new, so no two keywords have the same text. This ends because
  // each range offers far more words than are asked for; the smallest has 32 * 32 = 1024 words of
  // two characters for 60 requests.
  auto fresh = [&](std::function<std::string()> make) {
    for (;;) {
      std::string w = make();
      if (seen.insert(w).second) return w;
    }
  };
  std::vector<std::string> texts;  // the expressions
  // The 360 rounds give 60 expressions for each value of i % 6, which makes 120 Latin words, as
  // two of the values share that case.
  for (int i = 0; i < 360; ++i) {
    std::string w;
    switch (i % 6) {
      case 0:
      case 1:
        w = fresh([&] { return letters('a', 16, 3 + (int)(rng() % 5)); });
        break;
      case 2:
        w = fresh([&] { return letters(0x3041, 32, 2 + (int)(rng() % 2)); });
        break;
      case 3:
        w = fresh([&] { return letters(0x430, 16, 3 + (int)(rng() % 3)); });
        break;
      case 4:
        w = fresh([&] { return letters('a', 16, 3) + " " + letters('a', 16, 4); });
        break;
      default:
        w = fresh([&] { return letters('a', 16, 5); });
        // For "abcde" the wildcard form is "ab*de", with the star in place of the "c". The keyword
        // list gets the plain word instead of the expression, because the scanned texts are made
        // from that list and need something that hits.
        texts.push_back(i % 12 == 5 ? ".OCCUR. " + w : ".WILD. " + w.substr(0, 2) + "*" + w.substr(3));
        keywords.push_back(w);
        continue;
    }
    texts.push_back(w);
    keywords.push_back(w);
  }
  // Overlapping hits: a keyword inside a phrase, two phrases sharing a word.
  for (const char* t :
       {"ovr", "ovr lap", "lap ping", "\xe3\x81\x82\xe3\x81\x84", "\xe3\x81\x82\xe3\x81\x84 \xe3\x81\x86"})
    texts.push_back(t);
  // Trees below this index have one keyword or phrase each, 360 drawn ones and the 5 overlapping
  // ones, and must be valued from leaf records. The 40 added next use operators.
  const size_t lone = texts.size();
  for (int i = 0; i < 40; ++i) {
    const std::string& a = keywords[rng() % keywords.size()];
    const std::string& b = keywords[rng() % keywords.size()];
    static const char* const ops[] = {" .AND. ", " .OR. ", " .NEAR. "};
    // Every fourth of these is a ".NOT." over one keyword; the others join two keywords with the
    // operator picked by i % 3.
    texts.push_back(i % 4 == 3 ? ".NOT. " + a : a + ops[i % 3] + b);
  }
  // The pointers are collected only now, after texts has stopped growing, since they point into
  // its strings.
  std::vector<const char*> expressionTexts;
  for (const std::string& t : texts) expressionTexts.push_back(t.c_str());
  // Every seventh expression is case-sensitive, counted over the single-keyword and the operator
  // trees alike.
  std::vector<tagLbSExpression> items = ExpressionsOf(expressionTexts, [](size_t i) { return i % 7 == 0; });
  tagLbSContentFilter filter = BodyFilterOf(items);
  filter.fLexAnalysis.fScanPart.bScanHeader = 1;
  filter.fLexAnalysis.uiSearchThreshold = 3;
  filter.fLexAnalysis.uiNearness = 3;
  filter.fLexAnalysis.uiOccurrence = 2;
  ASSERT_EQ(lb_core_composeContentFilterData(&filter), 0);
  uint8_t selectedFields[1] = {1};
  tagLbSFilterOption option{};
  option.eType = LB_OPT_CONTENT;
  option.pFilter = &filter;
  option.pHeaderFieldFlags = selectedFields;
  option.iHeaderFieldFlagCount = 1;
  tagLbSFilterOption* list[1] = {&option};

  std::string dense, twice;
  std::vector<std::string> shuffled = keywords;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (size_t i = 0; i < shuffled.size(); ++i) dense += shuffled[i] + (i % 9 == 8 ? "\n" : " ");
  dense.pop_back();  // the last hit ends on the text's last byte
  // Each keyword appears twice with a filler word in between, which gives the ".OCCUR."
  // expressions the two hits that an occurrence limit of 2 asks for.
  for (size_t i = 0; i < shuffled.size(); ++i) twice += shuffled[i] + " xyz " + shuffled[i] + ", ";
  const std::string& k0 = keywords[0];
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    bool manyHeld;  // enough held trees for the walk to fetch ahead
  };
  const Case cases[] = {
      {"no hit", "xyz qrs tuv", {"xyz"}, false},
      {"a hit on the first byte", k0 + " xyz qrs", {}, false},
      {"a hit on the last byte", "xyz qrs " + k0, {}, false},
      {"a text of one hit", k0, {k0}, false},
      {"overlapping hits", "ovr lap ping ovr", {"lap ping"}, false},
      {"Japanese hits",
       "\xe3\x81\x82\xe3\x81\x84 \xe3\x81\x86 " + keywords[2] + keywords[8] + " " + keywords[14],
       {keywords[2]},
       false},
      {"every keyword once", dense, {keywords[1] + " " + keywords[3]}, true},
      {"every keyword twice", twice, {}, true},
      {"every keyword, split over header and text",
       dense.substr(dense.size() / 2),
       {dense.substr(0, dense.size() / 2)},
       true},
  };
  unsigned allLoneHeld = 0;
  for (const bool advanced : {false, true}) {
    Side planned(list, 1, true, advanced, true), every(list, 1, false, advanced, true);
    ASSERT_NE(planned.section, nullptr);
    ASSERT_NE(every.section, nullptr);
    const LbExpTreeVec* v = filter.pExpTrees->expressions;
    for (const Case& c : cases) {
      planned.scan(c.body, c.headers);
      every.scan(c.body, c.headers);
      // trees() only adds to these counters, so they start from zero for each case.
      planned.walked = planned.leavesWalked = every.leavesWalked = 0;
      auto a = planned.trees(v, &option, 3);
      auto b = every.trees(v, &option, 3);
      unsigned held = 0, loneHeld = 0;
      for (size_t k = 0; k < a.size(); ++k) {
        if (b[k] != "0") ++held;
        // Held trees of one keyword are counted apart, using the side without plans as the
        // reference, to compare them with the leaves that the planned side handed out.
        if (b[k] != "0" && k < lone) ++loneHeld;
        EXPECT_EQ(a[k], b[k]) << c.name << ": " << texts[k];
      }
      allLoneHeld += loneHeld;
      // Leaf records come from the plans, so the side without them must not hand out a single one.
      EXPECT_EQ(every.leavesWalked, 0u);
      if (c.manyHeld) {
        EXPECT_GE(planned.walked, 256u) << c.name;
        EXPECT_GE(held, 256u) << c.name;
      }
      // Each single-keyword tree that held must have come with a leaf record. More leaves than
      // held trees are fine, as a leaf that was handed out can still be valued 0, for example when
      // an ".OCCUR." word appears only once.
      EXPECT_GE(planned.leavesWalked, loneHeld) << c.name;
      EXPECT_EQ(planned.evaluate("body", true), every.evaluate("body", true)) << c.name;
      // This leaves only the loop over the cases. The next pass builds new sides, but as the
      // failure stays recorded it stops after its first case as well.
      if (HasFailure()) break;
    }
  }
  EXPECT_GT(allLoneHeld, 1000u);  // the records did value trees that held
  // The sides of both passes have ended with their loop body, so no option compiled from these
  // trees is left when they are freed.
  lb_core_freeContentFilterData(&filter);
}

}  // namespace
