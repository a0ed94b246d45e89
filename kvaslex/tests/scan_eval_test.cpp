// Tests of match recording in a scan section and of expression evaluation
// over the recorded matches: boundaries, repeats and the match cap, case
// confirmation, line ends, ".NEAR." word distances, ".OCCUR." counts, ".NOT."
// over absent header fields and the events written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kvaslex/start_finder.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/eval_plan.h"
#include "lumbrin/expr/exp_eval.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/regexpr_mgr.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"
#include "content_filter_engine.h"

namespace {

// Turns a library switch on for one test and restores it afterwards.
class OptionOverride {
 public:
  explicit OptionOverride(const char* key) : key_(key), old_(lb_op_GetIniOption_Bool(key, false, nullptr)) {
    lb_op_SetIniOption(key, "yes");
  }
  ~OptionOverride() { lb_op_SetIniOption(key_, old_ ? "yes" : "no"); }

 private:
  const char* key_;
  bool old_;
};

std::vector<kwtest::Keyword> keywordsOf(const std::vector<const char*>& texts, bool caseSensitive) {
  std::vector<kwtest::Keyword> keywords;
  for (const char* t : texts) keywords.push_back({t, caseSensitive});
  return keywords;
}

kwtest::EngineSettings settingsOf(unsigned nearness, unsigned occurrence, const char* extraSeparators) {
  kwtest::EngineSettings settings;
  settings.nearness = nearness;
  settings.occurrence = occurrence;
  settings.extraSeparators = extraSeparators;
  settings.selectFirstHeaderField = true;
  return settings;
}

// One content filter over the given expressions, compiled into a scan
// option (default separators, then the extra ones) with a scan section over
// it, and the classification record of the part being scanned.
class Engine : public kwtest::ContentFilterEngine {
 public:
  explicit Engine(std::vector<const char*> texts, bool caseSensitive = false, unsigned nearness = 3,
                  unsigned occurrence = 3, const char* extraSeparators = "")
      : ContentFilterEngine(keywordsOf(texts, caseSensitive), settingsOf(nearness, occurrence, extraSeparators)) {
    info.m_pScanSection = section;
    info.m_strPartName = "body";
  }
  bool recompile() {
    bool ok = ContentFilterEngine::recompile();
    info.m_pScanSection = section;
    return ok;
  }

  const LbExpTree* tree(unsigned k) const { return filter.pExpTrees->expressions->trees[k]; }
  // The pattern carrier of an expression of one keyword (the word of ".REG.").
  const LbExpNode* root(unsigned k) const {
    const LbExpNode* n = &tree(k)->nodes[tree(k)->root];
    return n->kind == EXP_REG ? &tree(k)->nodes[n->left] : n;
  }
  int idOf(unsigned k) const { return lb_core_ScanOption_patternId(compiled, root(k)); }

  void scanBody(const std::string& text, unsigned pass = 0) {
    lb_core_ScanSection_reset(section);
    body_ = text;
    lb_core_ScanSection_scan(section, body_.c_str(), (unsigned)body_.size(), false, pass, false, -1);
  }
  void scanHeader(const std::string& text, int headerIndex) {
    header_ = text;
    lb_core_ScanSection_scan(section, header_.c_str(), (unsigned)header_.size(), false, 0, true, headerIndex);
  }
  unsigned eval(unsigned k, unsigned parts = kLbEvalContent, const LbHeaderFields* fields = nullptr) {
    return _evalExpTree(section, tree(k), parts, info, expressions[k].op_wtrExpression, 0,
                        filter.fLexAnalysis.uiNearness, filter.fLexAnalysis.uiOccurrence, fields, &option, 0, 0);
  }
  std::vector<unsigned> contentOffsets(int id) const {
    std::vector<unsigned> out;
    if (id < 0 || (uint32_t)id >= section->listCount) return out;
    for (const MatchInfo* m = lb_core_ScanSection_newestContentRecord(section, id); m; m = m->next) out.insert(out.begin(), m->offset);
    return out;
  }

  CClassifyInfo info;

 private:
  std::string body_, header_;
};

TEST(ScanSection, WordBoundariesAroundAKeyword) {
  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"apple", true},
      {"an apple pie", true},
      {"pineapple", false},
      {"apples", false},
      {"x,apple.", true},
      {"(apple)", false},
      {"\tapple\n", true},
      {"APPLE", true},
      {"\xE6\x9D\xB1"
       "apple",
       true},  // a multi-byte character before needs no separator
  };
  Engine e({"apple"});
  ASSERT_TRUE(e.ready());
  for (const Case& c : cases) {
    e.scanBody(c.text);
    EXPECT_EQ(e.eval(0) == kLbEvalContent, c.found) << c.text;
  }
}

TEST(ScanSection, PassSeparatorsAndHeaderSeparators) {
  Engine e({"apple"}, false, 3, 3, "(");
  ASSERT_TRUE(e.ready());
  e.scanBody("(apple", 1);
  EXPECT_EQ(e.contentOffsets(e.idOf(0)), std::vector<unsigned>{1});
  e.scanBody("(apple", 0);
  EXPECT_TRUE(e.contentOffsets(e.idOf(0)).empty());
  // ';' separates words in header fields only.
  e.scanBody("a;apple");
  EXPECT_TRUE(e.contentOffsets(e.idOf(0)).empty());
  e.scanHeader("a;apple", 0);
  ASSERT_NE(e.section->headerLists[e.idOf(0)].first, nullptr);
  EXPECT_EQ(e.section->headerLists[e.idOf(0)].first->offset, 2u);
  // Back again: each scan answers by its own pass and part.
  e.scanBody("a;apple");
  EXPECT_TRUE(e.contentOffsets(e.idOf(0)).empty());
  e.scanBody("(apple", 1);
  EXPECT_EQ(e.contentOffsets(e.idOf(0)), std::vector<unsigned>{1});
}

TEST(ScanSection, RepeatsOverlapsAndTheMatchCap) {
  Engine e({".REG. ab+", "apple"});
  ASSERT_TRUE(e.ready());
  // The longer match at one offset wins; a later overlapping one is dropped.
  e.scanBody("abbb ab");
  const MatchInfo* m = lb_core_ScanSection_newestContentRecord(e.section, e.idOf(0));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(e.contentOffsets(e.idOf(0)), (std::vector<unsigned>{0, 5}));
  EXPECT_EQ(m->next->length, 4u);

  std::string text;
  for (int i = 0; i < 40; ++i) text += "apple ";
  e.scanBody(text);
  ASSERT_NE(lb_core_ScanSection_contentList(e.section, e.idOf(1)), nullptr);
  EXPECT_EQ(lb_core_ScanSection_contentList(e.section, e.idOf(1))->count, 32u);
  // For headers the cap applies per field.
  lb_core_ScanSection_reset(e.section);
  e.scanHeader(text, 0);
  e.scanHeader(text, 1);
  EXPECT_EQ(e.section->headerLists[e.idOf(1)].count, 64u);
}

// Content lists are made at the first report of an id, in chunks kept
// from text to text, and the touched ids grow as they come: texts reaching
// more ids than a chunk or the first growth holds, in varying orders, then
// fewer, keep each id's records and nothing of the text before.
TEST(ScanSection, ListsMadeOnDemandAcrossChunksAndResets) {
  const unsigned kWords = 200;
  std::vector<std::string> words;
  for (unsigned k = 0; k < kWords; ++k) words.push_back("kw" + std::to_string(k));
  std::vector<const char*> texts;
  for (const std::string& w : words) texts.push_back(w.c_str());
  Engine e(texts);
  ASSERT_TRUE(e.ready());
  auto range = [](unsigned from, unsigned to) {
    std::vector<unsigned> out;
    for (unsigned k = from; k < to; ++k) out.push_back(k);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<unsigned> present;  // in text order; repeats give two records
  } cases[] = {
      {"every word", range(0, kWords)},
      {"one word", {5}},
      {"the last chunk, twice", [&] {
         std::vector<unsigned> v = range(130, kWords), again = range(130, kWords);
         v.insert(v.end(), again.begin(), again.end());
         return v;
       }()},
      {"no word", {}},
      {"around a chunk edge, out of order", {199, 0, 64, 63, 65, 128, 127}},
  };
  for (const Case& c : cases) {
    std::string text;
    std::vector<std::vector<unsigned>> offsets(kWords);
    for (unsigned k : c.present) {
      offsets[k].push_back((unsigned)text.size());
      text += words[k] + " ";
    }
    e.scanBody(text);
    std::vector<uint32_t> walked;
    LbTreeWalk walk(e.section, e.filter.pExpTrees->expressions);
    LbWalkedTree w;
    while (walk.next(&w)) walked.push_back(w.index);
    std::vector<uint32_t> expectWalked;
    for (unsigned k = 0; k < kWords; ++k) {
      EXPECT_EQ(e.contentOffsets(e.idOf(k)), offsets[k]) << c.name << " " << words[k];
      EXPECT_EQ(e.eval(k) == kLbEvalContent, !offsets[k].empty()) << c.name << " " << words[k];
      if (!offsets[k].empty()) expectWalked.push_back(k);
    }
    EXPECT_EQ(walked, expectWalked) << c.name;
  }
}

TEST(ScanSection, CaseSensitiveKeywordsAreConfirmed) {
  Engine e({"Apple", "apple"}, true);
  ASSERT_TRUE(e.ready());
  int upper = e.idOf(0), lower = e.idOf(1);
  EXPECT_NE(upper, lower);
  EXPECT_GT(upper, e.compiled->caseInsensitive->highestPatternId);
  e.scanBody("APPLE apple Apple");
  EXPECT_EQ(e.contentOffsets(upper), std::vector<unsigned>{12});
  EXPECT_EQ(e.contentOffsets(lower), std::vector<unsigned>{6});
}

TEST(ScanSection, LineEndAnchor) {
  Engine e({".REG. end$"});
  ASSERT_TRUE(e.ready());
  struct Case {
    const char* text;
    bool found;
  } cases[] = {{"the end", true}, {"the end\nmore", true}, {"the end\r\n", true}, {"the end is near", false}};
  for (const Case& c : cases) {
    e.scanBody(c.text);
    EXPECT_EQ(e.eval(0) != 0, c.found) << c.text;
  }
}

TEST(ScanSection, NeverLooksBeforeTheTextStart) {
  // A match at offset 1 or 2 after continuation bytes: the lead byte two or
  // three bytes back would lie before the text.
  Engine e({"apple"});
  ASSERT_TRUE(e.ready());
  for (const char* text : {"\x80"
                           "apple",
                           "\x80\x80"
                           "apple",
                           "\xA9"
                           "apple"}) {
    e.scanBody(text);
    EXPECT_EQ(e.eval(0), kLbEvalContent) << text;
  }
}

TEST(ScanSection, ARecompiledOptionScansAsBefore) {
  Engine e({"apple"});
  ASSERT_TRUE(e.ready());
  LbScanOption* record = e.compiled;
  ASSERT_TRUE(e.recompile());
  EXPECT_EQ(e.compiled, record);
  EXPECT_EQ(e.compiled->separatorVectors.size(), 2u);
  e.scanBody("an apple");
  EXPECT_EQ(e.eval(0), kLbEvalContent);
}

TEST(ScanSection, OutcomesAndNullArguments) {
  Engine e({"apple"});
  ASSERT_TRUE(e.ready());
  e.section->results[0].triggered = 1;
  int outcomes[1] = {0};
  EXPECT_EQ(lb_core_ScanSection_getOutcome(e.section, outcomes, 1), 0);
  EXPECT_EQ(outcomes[0], 1);
  EXPECT_EQ(lb_core_ScanSection_getOutcome(e.section, outcomes, 0), -1);
  EXPECT_EQ(lb_core_ScanSection_resetOutcome(e.section), 0);
  EXPECT_EQ(e.section->results[0].triggered, 0);
  EXPECT_EQ(lb_core_ScanSection_scan(nullptr, "x", 1, false, 0, false, -1), -1);
  EXPECT_EQ(lb_core_ScanSection_scan(e.section, nullptr, 1, false, 0, false, -1), -1);
  EXPECT_EQ(lb_core_ScanSection_new(nullptr), nullptr);
  EXPECT_EQ(lb_core_ScanSection_resetOutcome(nullptr), -1);
}

TEST(ExpressionEval, NearMeasuresWordDistance) {
  Engine e({"apple .NEAR. pear"}, false, 3);
  ASSERT_TRUE(e.ready());
  struct Case {
    const char* text;
    bool holds;
  } cases[] = {
      {"w1 w2 w3 w4 apple w6 w7 pear", true},      // words 5 and 8
      {"w1 w2 w3 w4 apple w6 w7 w8 pear", false},  // words 5 and 9
      {"pear x apple", true},                      // either order
      {"w1, w2. w3 apple w5 w6 pear", true},       // separator runs count once
  };
  for (const Case& c : cases) {
    e.scanBody(c.text);
    EXPECT_EQ(e.eval(0) == kLbEvalContent, c.holds) << c.text;
  }
  // Multi-byte characters are words of their own.
  Engine cjk({"\xE6\x9D\xB1 .NEAR. \xE4\xBA\xAC"}, false, 1);
  ASSERT_TRUE(cjk.ready());
  cjk.scanBody("\xE6\x9D\xB1\xE4\xBA\xAC");
  EXPECT_EQ(cjk.eval(0), kLbEvalContent);
  cjk.scanBody("\xE6\x9D\xB1\xE6\x97\xA5\xE4\xBA\xAC");
  EXPECT_EQ(cjk.eval(0), 0u);
}

TEST(ExpressionEval, NearInTheSameWordDoesNotHold) {
  Engine e({".WILD. app* .NEAR. .WILD. *pear"}, false, 3);
  ASSERT_TRUE(e.ready());
  e.scanBody("xx applepear yy");
  EXPECT_EQ(e.eval(0), 0u);
  e.scanBody("xx applejack pearl yy");
  EXPECT_EQ(e.eval(0), 0u);  // "*pear" must end its word
  e.scanBody("xx applejack bigpear yy");
  EXPECT_EQ(e.eval(0), kLbEvalContent);
}

// Of two pairs equally far apart the one examined later is kept; the
// records are examined newest first, so that is the pair earlier in the text.
TEST(ExpressionEval, NearKeepsTheLaterPairOfEqualDistance) {
  Engine e({"apple .NEAR. pear"}, false, 3);
  ASSERT_TRUE(e.ready());
  struct Case {
    const char* text;
    int offset, length;
  } cases[] = {
      {"apple x pear y apple", 0, 12},    // words 1-3 and 5-3: the pair at words 1 and 3
      {"pear x apple y pear", 0, 12},     // words 1-3 and 3-5: the pair at words 1 and 3
      {"apple x pear y z apple", 8, 14},  // distances 2 and 3: the greater one, words 3 and 6
  };
  for (const Case& c : cases) {
    e.info.m_events.clear();
    e.scanBody(c.text);
    ASSERT_EQ(e.eval(0), kLbEvalContent) << c.text;
    ASSERT_EQ(e.info.m_events.size(), 1u) << c.text;
    EXPECT_EQ(e.info.m_events[0].offset, c.offset) << c.text;
    EXPECT_EQ(e.info.m_events[0].length, c.length) << c.text;
  }
}

// ".AND." with a false left operand and ".OR." with a left operand true in
// both parts skip the right one: a ".NEAR." there (it binds tighter), whose
// events are written whatever the operators around it say, leaves no event.
TEST(ExpressionEval, AndOrSkipTheRightOperandWhenTheLeftDecides) {
  Engine e({"plum .AND. apple .NEAR. pear", "apple .NEAR. pear .AND. plum", "apple .OR. apple .NEAR. pear"});
  ASSERT_TRUE(e.ready());
  LbHeaderFields none;
  struct Outcome {
    unsigned value;
    bool nearEvent;  // an event spanning "apple x pear"
    size_t events;
  };
  auto evaluate = [&](unsigned k, unsigned parts) {
    e.info.m_events.clear();
    Outcome o{e.eval(k, parts, &none), false, e.info.m_events.size()};
    for (const auto& ev : e.info.m_events) o.nearEvent = o.nearEvent || (ev.offset == 0 && ev.length == 12);
    return o;
  };
  e.scanBody("apple x pear");
  Outcome skipped = evaluate(0, kLbEvalContent);
  EXPECT_EQ(skipped.value, 0u);
  EXPECT_FALSE(skipped.nearEvent);
  // The same ".NEAR." on the left is evaluated and writes its event.
  Outcome run = evaluate(1, kLbEvalContent);
  EXPECT_EQ(run.value, 0u);
  EXPECT_TRUE(run.nearEvent);
  // ".OR." whose left holds in the text only (value 2): the right runs.
  e.scanBody("apple x pear");
  e.scanHeader("a plum", 0);
  Outcome partial = evaluate(2, kLbEvalHeader | kLbEvalContent);
  EXPECT_EQ(partial.value, kLbEvalContent);
  EXPECT_TRUE(partial.nearEvent);
  // Left true in both parts (value 3): the right operand is skipped.
  e.scanBody("apple x pear");
  e.scanHeader("an apple", 0);
  Outcome both = evaluate(2, kLbEvalHeader | kLbEvalContent);
  EXPECT_EQ(both.value, kLbEvalHeader | kLbEvalContent);
  EXPECT_FALSE(both.nearEvent);
  EXPECT_EQ(both.events, 2u);  // the left leaf's, one per part
}

TEST(ExpressionEval, OccurCountsAcceptedMatches) {
  Engine e({".OCCUR. apple"}, false, 3, 3);
  ASSERT_TRUE(e.ready());
  e.scanBody("apple x apple pineapple");
  EXPECT_EQ(e.eval(0), 0u);
  e.scanBody("apple x apple apple");
  EXPECT_EQ(e.eval(0), kLbEvalContent);
}

TEST(ExpressionEval, BooleanOperatorsPerPart) {
  Engine e({"apple .AND. pear", "apple .OR. pear", ".NOT. apple", "apple .AND. .NOT. pear"});
  ASSERT_TRUE(e.ready());
  struct Case {
    const char* text;
    unsigned results[4];
  } cases[] = {
      {"apple pear", {2, 2, 0, 0}},
      {"apple", {0, 2, 0, 2}},
      {"pear", {0, 2, 2, 0}},
      {"plum", {0, 0, 2, 0}},
  };
  for (const Case& c : cases) {
    e.scanBody(c.text);
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(e.eval(k), c.results[k]) << c.text << " #" << k;
  }
}

TEST(ExpressionEval, NotWithoutSelectedHeaderFields) {
  Engine e({".NOT. apple"});
  ASSERT_TRUE(e.ready());
  e.scanBody("plum");
  LbHeaderFields none;
  // No header field of the filter was present: the header part is 0.
  EXPECT_EQ(e.eval(0, kLbEvalHeader | kLbEvalContent, &none), kLbEvalContent);
  // A selected field that holds the keyword: the header part is decided.
  e.scanHeader("an apple", 0);
  EXPECT_EQ(e.eval(0, kLbEvalHeader | kLbEvalContent, &none), kLbEvalContent);
  e.scanBody("plum");
  e.scanHeader("a plum", 0);
  e.scanHeader("an apple", 1);  // field 1 is not selected by the filter
  // The field holding "apple" is not selected and no selected field matched.
  EXPECT_EQ(e.eval(0, kLbEvalHeader | kLbEvalContent, &none), kLbEvalContent);
}

// One pattern shared by a leaf with word boundaries and one without: the
// recorder keeps every match (the shared flags ask for no boundary), and
// the leaf that asks for them holds only on the records that have them.
// Its event is the oldest such record, not the oldest record.
TEST(ExpressionEval, SharedPatternLeavesKeepTheirOwnBoundaries) {
  Engine e({".REG. apple", ".REG. \\bapple\\b"});
  ASSERT_TRUE(e.ready());
  ASSERT_EQ(e.idOf(0), e.idOf(1));
  struct Case {
    const char* text;
    unsigned bare, bounded;
    int boundedOffset;  // of the bounded leaf's event, -1 for none
  } cases[] = {
      {"pineapple", kLbEvalContent, 0, -1},
      {"pineapple an apple", kLbEvalContent, kLbEvalContent, 13},
      {"an apple pineapple", kLbEvalContent, kLbEvalContent, 3},
  };
  for (const Case& c : cases) {
    e.scanBody(c.text);
    EXPECT_EQ(e.eval(0), c.bare) << c.text;
    e.info.m_events.clear();
    EXPECT_EQ(e.eval(1), c.bounded) << c.text;
    if (c.boundedOffset < 0) {
      EXPECT_TRUE(e.info.m_events.empty()) << c.text;
    } else {
      ASSERT_EQ(e.info.m_events.size(), 1u) << c.text;
      EXPECT_EQ(e.info.m_events[0].offset, c.boundedOffset) << c.text;
    }
  }
}

TEST(ExpressionEval, EventsPerLeafAndInAdvancedMode) {
  // Reasons are formatted from the host's expression template.
  LbSGlobalSettingInfo settings = {};
  settings.NotifyExpressionDetected = "%entity%";
  ASSERT_TRUE(lb_InitializeGlobalSettingInfo(&settings));
  {
    Engine e({"apple"});
    ASSERT_TRUE(e.ready());
    e.scanBody("apple b apple c apple d apple");
    ASSERT_EQ(e.eval(0), kLbEvalContent);
    ASSERT_EQ(e.info.m_events.size(), 1u);
    EXPECT_EQ(e.info.m_events[0].offset, 0);  // the first match in the text
    EXPECT_EQ(e.info.m_events[0].length, 5);
    EXPECT_STREQ(e.info.m_events[0].name.c_str(), "body:CONTENT");
    EXPECT_STREQ(e.info.m_events[0].text.c_str(), "<<<EXPSN>>>apple");
    EXPECT_EQ(e.info.m_reasonQueue.size(), 1u);
  }
  {
    OptionOverride advanced("EnableAdvancedEventInfo");
    Engine e({"apple"});
    ASSERT_TRUE(e.ready());
    e.scanBody("apple b apple c apple d apple");
    ASSERT_EQ(e.eval(0), kLbEvalContent);
    EXPECT_EQ(e.info.m_events.size(), 4u);
  }
}

TEST(ExpressionEval, LeadingWildcardSpanStartsAtTheText) {
  Engine e({".WILD. *pple"});
  ASSERT_TRUE(e.ready());
  e.scanBody("one pineapple");
  ASSERT_EQ(e.eval(0), kLbEvalContent);
  ASSERT_FALSE(e.info.m_events.empty());
  EXPECT_EQ(e.info.m_events.back().offset, 0);
}

TEST(ExpressionEval, MatchedContentIsKeptWhenAsked) {
  OptionOverride keep("EnableMatchedContent");
  Engine e({"apple"});
  ASSERT_TRUE(e.ready());
  e.scanBody("an APPLE");
  ASSERT_EQ(e.eval(0), kLbEvalContent);
  EXPECT_STREQ(e.info.m_events.back().matched.c_str(), "[MATCHED CONTENT]APPLE");
}

// What dump_lblexer prints for the tables.
std::string dumpOf(const _lb_lexer* tables) {
  testing::internal::CaptureStdout();
  dump_lblexer(tables);
  return testing::internal::GetCapturedStdout();
}

TEST(PatternManager, SharedIdsAndFinalStateLists) {
  LbExpTree* a = lb_core_ExpTree_new("ab", 2, nullptr, 1, 1, nullptr, false);
  LbExpTree* b = lb_core_ExpTree_new("AB", 2, nullptr, 1, 1, nullptr, false);
  LbExpTree* c = lb_core_ExpTree_new(".REG. a[b]", 10, nullptr, 1, 1, nullptr, false);
  ASSERT_TRUE(a && b && c);
  LbRegExprMgr* m = lb_core_RegExprMgr_new(nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(lb_core_RegExprMgr_addExpr2(m, a, &a->nodes[a->root]), 1);
  ASSERT_EQ(lb_core_RegExprMgr_addExpr2(m, b, &b->nodes[b->root]), 1);
  LbExpNode* regWord = &c->nodes[c->nodes[c->root].left];
  ASSERT_EQ(lb_core_RegExprMgr_addExpr2(m, c, regWord), 1);
  EXPECT_EQ(lb_core_RegExprMgr_addExpr2(m, nullptr, regWord), 0);
  // No ids before the tables are made.
  EXPECT_EQ(lb_core_RegExprMgr_getPatternID_ByExpNodePtr(m, regWord), 0);
  EXPECT_EQ(lb_core_RegExprMgr_getMaxPatternID(m), 0);
  LbLexer* folded = lb_core_Lexer_new();
  LbLexer* exact = lb_core_Lexer_new();
  ASSERT_EQ(lb_core_RegExprMgr_makeDFATables(m, folded, exact), 1);
  int idA = lb_core_RegExprMgr_getPatternID_ByExpNodePtr(m, &a->nodes[a->root]);
  int idB = lb_core_RegExprMgr_getPatternID_ByExpNodePtr(m, &b->nodes[b->root]);
  int idC = lb_core_RegExprMgr_getPatternID_ByExpNodePtr(m, regWord);
  EXPECT_EQ(idA, idB);
  EXPECT_NE(idA, idC);
  EXPECT_EQ(lb_core_RegExprMgr_getMaxPatternID(m), 5);
  EXPECT_EQ(lb_core_RegExprMgr_getPatternID_ByExpNodePtr(m, &c->nodes[c->root]), 0);  // not registered
  EXPECT_NE(lb_core_RegExprMgr_getFlagWord(m, idA) & kLbPatternCaseInsensitive, 0u);
  // Once the tables are made the records are gone: no later add, and no
  // second build.
  EXPECT_EQ(lb_core_RegExprMgr_addExpr2(m, a, &a->nodes[a->root]), 0);
  LbLexer* again = lb_core_Lexer_new();
  EXPECT_EQ(lb_core_RegExprMgr_makeDFATables(m, again, again), 0);
  lb_core_Lexer_delete(again);
  EXPECT_EQ(lb_core_RegExprMgr_getPatternID_ByExpNodePtr(m, &a->nodes[a->root]), idA);
  // "ab" and "a[b]" accept in one state: its list holds both ids.
  struct Seen {
    std::vector<int> ids;
    const LbLexer* lexer;
  } seen{{}, folded};
  auto callback = [](int state, int rule, unsigned, unsigned, void* context, int) {
    Seen* s = static_cast<Seen*>(context);
    const int* list = lb_core_Lexer_getPatternIdList(s->lexer, state);
    if (list) {
      for (; *list; ++list) s->ids.push_back(*list);
    } else {
      s->ids.push_back(rule);
    }
    return 0;
  };
  EXPECT_EQ(lb_runLexerEx(0, 0, folded, "xab", 0, 3, callback, &seen, 0), 1);
  EXPECT_NE(std::find(seen.ids.begin(), seen.ids.end(), idA), seen.ids.end());
  EXPECT_NE(std::find(seen.ids.begin(), seen.ids.end(), idC), seen.ids.end());
  EXPECT_EQ(lb_runLexerEx(0, 0, folded, "xyz", 0, 3, callback, &seen, 0), -1);
  EXPECT_EQ(lb_runLexerEx(0, 0, folded, "xyz", 3, 3, callback, &seen, 0), -1);
  const std::string dump = dumpOf(&folded->tables);
  EXPECT_EQ(dump.rfind("total states = ", 0), 0u);
  EXPECT_NE(dump.find("plex->pAcceptTable("), std::string::npos);
  EXPECT_NE(dump.find("plex->ec_table(256)\t = "), std::string::npos);
  // A finite set: its reports are looked up, the token loop keeps the
  // chains and no flat rows are made.
  ASSERT_TRUE(folded->startFinder && folded->startFinder->hasLiteralReports());
  EXPECT_EQ(dump.find("plex->pDefTable(0)\t = \n"), std::string::npos);
  EXPECT_EQ(dump.find("plex->flat rows("), std::string::npos);
  lb_core_Lexer_delete(folded);
  lb_core_Lexer_delete(exact);
  lb_core_RegExprMgr_delete(m);
  lb_core_ExpTree_delete(a);
  lb_core_ExpTree_delete(b);
  lb_core_ExpTree_delete(c);
}

// A set with a cycle runs the token loop on the flat rows: the chains are
// dropped and print empty, the rows print.
TEST(PatternManager, DumpOfASetWithACyclePrintsTheFlatRows) {
  LbExpTree* t = lb_core_ExpTree_new(".REG. ab+c", 10, nullptr, 1, 1, nullptr, false);
  ASSERT_TRUE(t);
  LbRegExprMgr* m = lb_core_RegExprMgr_new(nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(lb_core_RegExprMgr_addExpr2(m, t, &t->nodes[t->nodes[t->root].left]), 1);
  LbLexer* folded = lb_core_Lexer_new();
  LbLexer* exact = lb_core_Lexer_new();
  ASSERT_EQ(lb_core_RegExprMgr_makeDFATables(m, folded, exact), 1);
  EXPECT_FALSE(folded->startFinder && folded->startFinder->hasLiteralReports());
  const std::string dump = dumpOf(&folded->tables);
  EXPECT_NE(dump.find("plex->pDefTable(0)\t = \n"), std::string::npos);
  EXPECT_NE(dump.find("plex->flat rows("), std::string::npos);
  lb_core_Lexer_delete(folded);
  lb_core_Lexer_delete(exact);
  lb_core_RegExprMgr_delete(m);
  lb_core_ExpTree_delete(t);
}

}  // namespace

namespace {

TEST(ScanSection, LettersOutsideAsciiMatchInEitherCase) {
  struct Case {
    const char* keyword;
    bool caseSensitive;
    const char* text;
    bool found;
  } cases[] = {
      {"\xC3\x84pfel", false, "gr\xC3\xBCne \xC3\xA4pfel", true},  // Äpfel / äpfel
      {"\xC3\x84pfel", false, "\xC3\x84PFEL", true},
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", false, "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",
       true},  // Москва / МОСКВА
      {"\xC3\x84pfel", true, "\xC3\xA4pfel", false},
      {"\xC3\x84pfel", true, "\xC3\x84pfel", true},
      {"\xE6\x9D\xB1\xE4\xBA\xAC", false, "\xE7\xA7\x81\xE3\x81\xAF\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xB8", true},
  };
  for (const Case& c : cases) {
    Engine e({c.keyword}, c.caseSensitive);
    ASSERT_TRUE(e.ready()) << c.keyword;
    e.scanBody(c.text);
    EXPECT_EQ(e.eval(0) == kLbEvalContent, c.found) << c.keyword << " in " << c.text;
  }
}

}  // namespace
