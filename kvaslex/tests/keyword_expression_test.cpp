// Tests of the keyword expression language: tokens, grammar, tree shape,
// generated patterns and their boundary flags, and the parse lock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/pattern_rewrite.h"
#include "lumbrin/expr/string_buffer.h"

namespace {

// Lets unique_ptr free a tree through the library's own delete call.
struct TreeDeleter {
  void operator()(LbExpTree* t) const { lb_core_ExpTree_delete(t); }
};
using TreePtr = std::unique_ptr<LbExpTree, TreeDeleter>;

// Returns null when the library refuses the expression. The defaults keep nearness and occurrence
// above 0, since a .NEAR. or .OCCUR. expression is refused when its value is 0.
TreePtr parse(const std::string& text, int nearness = 10, int occurrence = 5, bool caseSensitive = false) {
  return TreePtr(lb_core_ExpTree_new(text.c_str(), (unsigned)text.size(), " \t\n\r,.", nearness, occurrence, nullptr,
                                     caseSensitive));
}

TEST(KeywordGrammar, AcceptedAndRefused) {
  // Neighbouring rows mark the borders of the grammar. Two chained .NEAR. are refused, but two
  // joined by .AND. pass; .NOT. in front of a .NEAR. pair needs the pair in parentheses; ** needs
  // a word on both sides; and an operator may touch the word before it, as in a.AND. b.
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {"apple", true},
      {"   ", false},
      {".AND.", false},
      {"a .AND. .OR. b", false},
      {".(. a .AND. b", false},
      {"a .NEAR. b .NEAR. c", false},
      {".(. a .NEAR. b .). .NEAR. c", false},
      {"a .NEAR. b .AND. c .NEAR. d", true},
      {".(. a .NEAR. b .). .AND. .(. c .NEAR. d .).", true},
      {".WILD. ** b", false},
      {".WILD. a **", false},
      {".WILD. a ** b", true},
      {"\\.AND.", true},
      {"a .and. b", true},
      {"a.AND. b", true},
      {".NOT. a .NEAR. b", false},
      {".NOT. .(. a .NEAR. b .).", true},
      {"a .NEAR. .(. b .).", false},
      {"a .NEAR. .REG. b", false},
      {"a .NEAR. .OCCUR. b", false},
      {".OCCUR. a b", true},
      {".OCCUR. .OCCUR. a", false},
      {".REG. a b", false},
      {".(. a .). b", false},
      {"a .WILD. b c", true},
      {"a .NEAR. b .WILD. c", false},
      {".WILD. a .WILD. b", false},
      {".NOT. .NOT. a", true},
      {".BEF. x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text) != nullptr, c.accepted) << c.text;
}

TEST(KeywordGrammar, TreeShapes) {
  auto t = parse("a b c");
  ASSERT_TRUE(t);
  // Children are indexes into nodes, not pointers. Neighbouring words group from the left: a and b
  // are joined first, and the result is joined with c.
  const LbExpNode& root = t->nodes[t->root];
  ASSERT_EQ(root.kind, EXP_ADJACENT);
  EXPECT_EQ(t->nodes[root.left].kind, EXP_ADJACENT);
  EXPECT_EQ(t->nodes[root.right].kind, EXP_WORD);
  EXPECT_EQ(t->nodes[0].kind, EXP_WORD);

  // Assigning frees the previous tree, so root must not be used from here on.
  t = parse("a .WILD. b c");
  ASSERT_TRUE(t);
  const LbExpNode& adj = t->nodes[t->root];
  ASSERT_EQ(adj.kind, EXP_ADJACENT);
  EXPECT_EQ(t->nodes[adj.left].kind, EXP_WORD);
  EXPECT_EQ(t->nodes[adj.right].kind, EXP_WILD);

  t = parse("a .NEAR. b c");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->nodes[t->root].kind, EXP_NEAR);
  // Adjacent words bind before .NEAR., so b c is one operand.
  EXPECT_EQ(t->nodes[t->nodes[t->root].right].kind, EXP_ADJACENT);

  // Left grouping whatever the operator; .NOT. takes the first keyword only.
  t = parse(".NOT. a .OR. b .AND. c");
  ASSERT_TRUE(t);
  const LbExpNode& top = t->nodes[t->root];
  ASSERT_EQ(top.kind, EXP_AND);
  const LbExpNode& orNode = t->nodes[top.left];
  ASSERT_EQ(orNode.kind, EXP_OR);
  EXPECT_EQ(t->nodes[orNode.left].kind, EXP_NOT);
}

TEST(KeywordGrammar, BackslashedOperatorIsAKeyword) {
  auto t = parse("\\.AND.");
  ASSERT_TRUE(t);
  const LbExpNode& w = t->nodes[t->root];
  EXPECT_EQ(w.kind, EXP_WORD);
  // The backslash is dropped from the keyword, and the pattern is quoted so that the dots stand
  // for themselves.
  EXPECT_EQ(std::string(w.text, w.textLength), ".AND.");
  EXPECT_STREQ(w.pattern, "\".AND.\"");
}

TEST(KeywordPatterns, GeneratedTextAndFlags) {
  const std::string d = "[ \t\n\r,.]+";
  // A star is literal without .WILD. and becomes .* with it; stars at both ends take away both
  // boundary flags. ** stands for one separator run or for text between two runs, and a second **
  // changes nothing. In .REG., \b at the ends becomes boundary flags instead of pattern text.
  struct Case {
    const char* expression;
    std::string pattern;
    uint32_t flags;
  } cases[] = {
      {"apple", "\"apple\"", LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY},
      {"a*b", "\"a\\*b\"", LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY},
      {".WILD. a*b", "\"a\".*\"b\"", LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY},
      {".WILD. *ab*", "\"ab\"", 0},
      {"big cat", "\"big\"" + d + "\"cat\"", LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY},
      {".WILD. big ** cat", "\"big\"(" + d + "|" + d + ".*" + d + ")\"cat\"",
       LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY},
      {".WILD. big ** ** cat", "\"big\"(" + d + "|" + d + ".*" + d + ")\"cat\"",
       LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY},
      {".REG. \\d+", "[[:digit:]]+", LB_PF_USER_REGEX},
      {".REG. \\bab\\b", "ab", LB_PF_USER_REGEX | LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY},
      {".REG. a/b", "a/b", LB_PF_USER_REGEX | LB_PF_TRAILING_CONTEXT},
  };
  for (const auto& c : cases) {
    auto t = parse(c.expression);
    ASSERT_TRUE(t) << c.expression;
    // The pattern may sit on a node other than the first, so all nodes are searched and the last
    // one carrying a pattern is compared.
    const LbExpNode* carrier = nullptr;
    for (uint32_t i = 0; i < t->count; ++i)
      if (t->nodes[i].pattern) carrier = &t->nodes[i];
    ASSERT_NE(carrier, nullptr) << c.expression;
    EXPECT_EQ(std::string(carrier->pattern), c.pattern) << c.expression;
    EXPECT_EQ(carrier->flags, c.flags) << c.expression;
  }
}

TEST(KeywordPatterns, RefusedGenerations) {
  EXPECT_FALSE(parse("a .NEAR. b", 0, 5));
  EXPECT_TRUE(parse("a .NEAR. b", 3, 5));
  EXPECT_FALSE(parse(".OCCUR. a", 10, 0));
  EXPECT_FALSE(parse(".OCCUR. .REG. a+", 10, 5));
  // \b is accepted at the ends of a pattern, as the table above shows, but not between two
  // letters, nor with nothing else beside it.
  EXPECT_FALSE(parse(".REG. a\\bb"));
  EXPECT_FALSE(parse(".REG. \\b"));
  EXPECT_FALSE(parse(".REG. \\b\\b"));
  EXPECT_FALSE(parse(".REG. a{3,1}"));
  EXPECT_FALSE(parse(".REG. (ab"));
  EXPECT_TRUE(parse(".REG. [a-z]+@[a-z]+"));
}

TEST(KeywordPatterns, NearOperandsAreMarked) {
  auto t = parse("a .NEAR. b");
  ASSERT_TRUE(t);
  const LbExpNode& n = t->nodes[t->root];
  EXPECT_TRUE(t->nodes[n.left].flags & LB_PF_NEAR_OPERAND);
  EXPECT_TRUE(t->nodes[n.right].flags & LB_PF_NEAR_OPERAND);
}

TEST(KeywordTree, DelimiterEscapesClassBytesAndNodesRelink) {
  const char* text = "x y";
  LbExpTree* t = lb_core_ExpTree_new(text, 3, "-]^ ", 1, 1, nullptr, false);
  ASSERT_NE(t, nullptr);
  // Inside a character class -, ] and ^ can have a meaning of their own, so they are escaped; the
  // blank is not.
  EXPECT_EQ(std::string(t->delimiter), "[\\-\\]\\^ ]+");
  EXPECT_EQ(lb_core_ExpTree_addToken(t, "", 0), nullptr);
  // A child that already had a parent is unlinked from it first.
  int a = lb_core_ExpTree_addNode(t, EXP_WORD, -1, -1, nullptr, 0);
  int parent1 = lb_core_ExpTree_addNode(t, EXP_NOT, a, -1, nullptr, 0);
  int parent2 = lb_core_ExpTree_addNode(t, EXP_NOT, a, -1, nullptr, 0);
  // A node has one parent: giving a to parent2 cleared the link from parent1, where -1 means no
  // child.
  EXPECT_EQ(t->nodes[parent1].left, -1);
  EXPECT_EQ(t->nodes[a].parent, parent2);
  lb_core_ExpTree_delete(t);
  lb_core_ExpTree_delete(nullptr);
}

// A finished tree is one block: the texts and patterns its nodes point at
// lie inside it, and nodes added afterwards move the node array out of it.
TEST(KeywordTree, FinishedTreeIsOneBlockThatStillGrows) {
  const std::string text = "apple .AND. big pear .OR. .REG. p[a-z]+m";
  LbExpTree* t = lb_core_ExpTree_new(text.c_str(), (unsigned)text.size(), nullptr, 1, 1, nullptr, false);
  ASSERT_NE(t, nullptr);
  ASSERT_GT(t->blockBytes, sizeof(LbExpTree));
  const char* begin = reinterpret_cast<const char*>(t);
  auto inside = [&](const char* p) { return p >= begin && p < begin + t->blockBytes; };
  EXPECT_TRUE(inside(reinterpret_cast<const char*>(t->nodes)));
  EXPECT_TRUE(inside(t->delimiter));
  EXPECT_EQ(std::string(t->delimiter), "[ \t\r\n]+");
  std::vector<std::string> texts, patterns;
  for (uint32_t i = 0; i < t->count; ++i) {
    const LbExpNode& n = t->nodes[i];
    if (n.text) {
      EXPECT_TRUE(inside(n.text));
      texts.emplace_back(n.text, n.textLength);
    }
    if (n.pattern) {
      EXPECT_TRUE(inside(n.pattern));
      EXPECT_EQ(strlen(n.pattern), n.patternLength);
      patterns.emplace_back(n.pattern);
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"apple", "big", "pear", "p[a-z]+m"}));
  // Four texts give three patterns, because the adjacent words big and pear share one.
  ASSERT_EQ(patterns.size(), 3u);
  EXPECT_NE(patterns[1].find("big"), std::string::npos);
  EXPECT_NE(patterns[1].find("[ \t\r\n]+"), std::string::npos);
  const uint32_t before = t->count;
  // Enough additions to outgrow the node array inside the block. The block itself stays where it
  // is, so begin and the text pointers of the old nodes remain valid.
  for (int i = 0; i < 70; ++i) ASSERT_GE(lb_core_ExpTree_addNode(t, EXP_WORD, -1, -1, nullptr, 0), 0);
  EXPECT_FALSE(inside(reinterpret_cast<const char*>(t->nodes)));
  EXPECT_EQ(t->count, before + 70);
  EXPECT_EQ(std::string(t->nodes[0].text, t->nodes[0].textLength), texts[0]);
  lb_core_ExpTree_delete(t);
}

// Counts by lock action, for read-write lock 5 alone.
int g_lockCalls[6];
int8_t recordLock(LbESync kind, uint16_t index, LbELockAct act, const char*, int) {
  if (kind == LB_SYNC_RWLOCK && index == 5) ++g_lockCalls[act];
  return 1;
}

TEST(KeywordTree, ParseHoldsWriteLockFive) {
  LbLockCallback saved = g_fLockOp;
  g_fLockOp = recordLock;
  memset(g_lockCalls, 0, sizeof g_lockCalls);
  // One accepted and one refused expression: two locks and two unlocks show that a refusal
  // releases the lock as well.
  parse("a .AND. b");
  parse(".AND.");
  // Restored before the checks, so later tests do not run with the recording callback.
  g_fLockOp = saved;
  EXPECT_EQ(g_lockCalls[LB_WRITE_LOCK], 2);
  EXPECT_EQ(g_lockCalls[LB_WRITE_UNLOCK], 2);
}

TEST(KeywordTree, HugeExpressionsAreRefusedNotCrashing) {
  // The parentheses are balanced, so the refusal comes from the size of the expression and not
  // from a syntax error.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += ".(. ";
  deep += "a";
  for (int i = 0; i < 5000; ++i) deep += " .).";
  EXPECT_FALSE(parse(deep));
  std::string wide = "a";
  // 20001 words and 20000 .OR. nodes make 40001, above the limit; the 200 operators further down
  // make 401 and pass.
  for (int i = 0; i < 20000; ++i) wide += " .OR. b";
  EXPECT_FALSE(parse(wide));  // more than 32767 nodes
  std::string fine = "a";
  for (int i = 0; i < 200; ++i) fine += " .OR. b" + std::to_string(i);
  EXPECT_TRUE(parse(fine));
}

TEST(NegationRewrite, CaseSensitiveNegatedClasses) {
  // The rewrite adds, as an alternative, the other case of the letters a negated class leaves out:
  // [^ab] gains [AB]. [^aA] already excludes both cases and stays as it is, as do quoted text and
  // classes that are not negated. The call returns 1 even when nothing changes.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"[^ab]x", "([^ab]|[AB])x"},
      {"[^aA]", "[^aA]"},
      {"[^A-C]", "([^A-C]|[abc])"},
      {"\"[^a]\"[ab]", "\"[^a]\"[ab]"},
      {"[^[:upper:]]", "([^[:upper:]]|[abcdefghijklmnopqrstuvwxyz])"},
  };
  for (const auto& c : cases) {
    LbStringBuffer b;
    ASSERT_TRUE(lb_core_StringBuffer_new(&b));
    EXPECT_EQ(lb_pt_replace_NegationCharacterClass_inExpression(&b, c.in), 1);
    EXPECT_STREQ(b.text, c.out) << c.in;
    lb_core_StringBuffer_delete(&b);
  }
}

TEST(StringBuffer, AppendGrowAndRefuse) {
  LbStringBuffer* b = lb_core_StringBuffer_new2(nullptr, 4);
  ASSERT_NE(b, nullptr);
  // An embedded zero byte is refused, and the refused append leaves nothing behind: the length
  // below is 5000 + 3.
  EXPECT_FALSE(lb_core_StringBuffer_append(b, "\0x", 2));
  std::string big(5000, 'q');
  EXPECT_TRUE(lb_core_StringBuffer_append(b, big.data(), (unsigned)big.size()));
  EXPECT_TRUE(lb_core_StringBuffer_append(b, "end", 3));
  EXPECT_EQ(b->length, 5003u);
  EXPECT_EQ(std::string(b->text).substr(5000), "end");
  // Empties the text but keeps the buffer, which still has to be deleted.
  EXPECT_TRUE(lb_core_StringBuffer_reset(b));
  EXPECT_STREQ(b->text, "");
  lb_core_StringBuffer_delete(b);
}

}  // namespace
