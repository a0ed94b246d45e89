// The fast paths of the matching core against their exact references: the
// entity scans with the cheap window test against the same scans running
// the pattern on every window, the keyword matcher's prefix table against
// the plain rolling hash, and block-wise normalization against the byte walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../core/qxePatternPrefilter.h"
#include "entity_scan_outcome.h"
#include "qxe/qxeEntityMatch.h"
#include "qxe/qxeKeyword.h"

namespace {

EntityDef makeEntity(uint64_t id, const char* pattern, uint32_t type, const char* charset, uint16_t minLen,
                     uint16_t maxLen) {
  EntityDef entity;
  memset(&entity, 0, sizeof entity);
  entity.id = id;
  snprintf(entity.name, sizeof entity.name, "e%llu", static_cast<unsigned long long>(id));
  snprintf(entity.pattern, sizeof entity.pattern, "%s", pattern);
  entity.patternType = type;
  snprintf(entity.charset, sizeof entity.charset, "%s", charset);
  entity.minLen = minLen;
  entity.maxLen = maxLen;
  entity.suffixLen = 3;
  entity.minLeftRadius = 3;
  entity.maxLeftRadius = 8;
  entity.maxRightRadius = 20;
  entity.caseSensitive = 1;
  return entity;
}

// Shipped-style patterns and a few that must turn the filter off or weaken
// it (anchors, verbs, \G, alternatives, case-free letters, non-ASCII).
std::vector<EntityDef> entitySet() {
  const char* digits = "0123456789- ";
  std::vector<EntityDef> set = {
      makeEntity(1, "(?<![\\d-])((?!000|666|9\\d\\d)\\d{3}([- ]?)(?!00)\\d{2}\\2(?!0000)\\d{4})(?![\\d-])", 2, digits,
                 9, 11),
      makeEntity(2,
                 "(?<![\\d-])((?:4\\d{3}|5[1-5]\\d{2}|6011)([- ]?)\\d{4}\\2\\d{4}\\2\\d{4}|4\\d{12}|3[47]\\d{2}([- "
                 "]?)\\d{6}\\3\\d{5})(?![\\d-])",
                 2, digits, 13, 19),
      makeEntity(3, "(?<![A-Za-z\\d])([A-Z]{2}\\d{2}(?: ?[A-Z\\d]{4}){2,7}(?: ?[A-Z\\d]{1,3})?)(?![A-Za-z\\d])", 0, "",
                 15, 42),
      makeEntity(4, "(?<![\\w.+%-])([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,})(?![\\w-])", 0,
                 "", 6, 254),
      makeEntity(5, "(?<![\\w])([A-Z][a-z]{1,20} [A-Z][a-z]{1,20})(?![\\w])", 0, "", 5, 40),
      makeEntity(6, "(?<![\\d/])((?:0?[1-9]|1[0-2])/(?:0?[1-9]|[12]\\d|3[01]))(?![\\d/])", 0, "", 3, 5),
      makeEntity(7, "(?<!\\d)([1-9]\\d(?: ?\\d{3}){3})(?!\\d)", 3, "0123456789 ", 11, 14),
      makeEntity(8, "(\\d{4})#", 4, "#", 4, 10),
      makeEntity(9, "(?i)(ref-\\d{3})", 0, "", 7, 7),
      makeEntity(10, "(\xE2\x82\xAC ?\\d+)", 0, "", 2, 20),
      makeEntity(11, "^(\\w+)", 0, "", 1, 30),
      makeEntity(12, "(?:^|\\s)(\\d{3})(?=\\s|$)", 0, "", 3, 3),
      makeEntity(13, "(*COMMIT)(ab\\d)", 0, "", 3, 3),
      makeEntity(14, "\\G(\\d\\d)", 0, "", 2, 2),
      makeEntity(15, "(x*)", 0, "", 0, 10),
      makeEntity(16, "(?<=@)([a-z]+)\\.", 0, "", 2, 30),
      makeEntity(17, "\\D(\\d{2,12})\\D", 2, "0123456789\xC3\xA9\xE2\x82\xAC", 5, 9),
      makeEntity(18, "(\\w+#\\d+)", 0, "", 3, 20),
      makeEntity(19, "(?:#)?(\\d{4})(?:@|/)", 0, "", 5, 6),
      makeEntity(20, "([A-Z]{2}@[a-z]+)", 2, "ABCDEFGHIJKLMNOPQRSTUVWXYZ@", 4, 12),
  };
  set[8].caseSensitive = 0;
  return set;
}

// Mail-like text with planted values, case changes, multi-byte characters,
// invalid bytes and separator runs.
std::string plantedText(std::mt19937& rng, size_t size) {
  static const char* pieces[] = {"4111 1111 1111 1111",
                                 "4111-1111-1111-1111",
                                 "378282246310005",
                                 "123-45-6789",
                                 "123 45 6789",
                                 "GB82 WEST 1234 5698 7654 32",
                                 "DE89370400440532013000",
                                 "john.doe@example.com",
                                 "a@b.co",
                                 "Anna Smith",
                                 "12/31",
                                 "1/5",
                                 "1234#",
                                 "REF-123",
                                 "ref-456",
                                 "\xE2\x82\xAC 250",
                                 "\xE2\x82\xAC"
                                 "99",
                                 " 123 ",
                                 "@host.",
                                 "ab1",
                                 "12 345 678 901",
                                 "\xC3\xA9t\xC3\xA9",
                                 "\xF0\x9F\x98\x80",
                                 "\x80\xFF",
                                 "\r\n\t ",
                                 "  ",
                                 "x"};
  std::string text;
  while (text.size() < size) {
    const unsigned pick = rng() % 40;
    if (pick < 27) {
      text += pieces[pick];
    } else {
      const int length = 1 + static_cast<int>(rng() % 9);
      for (int i = 0; i < length; ++i) {
        const unsigned c = rng() % 40;
        if (c < 26)
          text += static_cast<char>('a' + c);
        else if (c < 30)
          text += static_cast<char>('A' + (c - 26) * 6);
        else
          text += static_cast<char>('0' + (c - 30));
      }
    }
    text += (rng() % 5 == 0) ? "" : " ";
  }
  return text;
}


}  // namespace

TEST(EntityPrefilter, SameRecordsAsRunningEveryWindowInEachMode) {
  std::mt19937 rng(2027);
  // 0: single-byte, 1: multi-byte normal, 2: multi-byte strict.
  for (int mode = 0; mode < 3; ++mode) {
    if (mode == 0)
      shutdownUTF8EntityMatcher();
    else
      setUTF8EntityMatcherWithOptions(mode == 1 ? 1 : 0);
    size_t found = 0;
    for (size_t size : {1u, 40u, 700u, 3000u, 20000u}) {
      for (int round = 0; round < 3; ++round) {
        const std::string text = plantedText(rng, size);
        const EntityScanOutcome fast = scanEntities(text, entitySet(), true);
        const EntityScanOutcome exact = scanEntities(text, entitySet(), false);
        expectSameOutcome(exact, fast, "mode " + std::to_string(mode) + " size " + std::to_string(size));
        found += exact.records.size();
      }
    }
    EXPECT_GT(found, 100u) << "mode " << mode;  // the texts do hold values
  }
  shutdownUTF8EntityMatcher();
}

TEST(EntityPrefilter, StudyClaimsNothingWherePcreStartsAnywhere) {
  setUTF8EntityMatcherWithOptions(1);
  struct Case {
    const char* pattern;
    bool startKnown;
    bool requiredKnown;
    const char* startMembers;     // bytes that must be in the start set
    const char* startNonMembers;  // bytes that must not be
  };
  const Case cases[] = {
      {"(?<![\\d-])(\\d{3}-\\d{2})", true, true, "0123456789", "-a "},
      {"(?i)(ref-\\d)", true, true, "rR", "x"},  // a letter without case: both cases
      {"^(\\w+)", false, false, "", ""},         // anchored
      {"(*COMMIT)(ab)", false, false, "", ""},   // verbs
      {"\\G(\\d)", false, false, "", ""},
      {"(x*)", false, false, "", ""},  // matches the empty string
      {"(?<=@)([a-z]+)\\.", true, true, "abz", "@."},
  };
  for (const Case& c : cases) {
    EntityDef entity = makeEntity(1, c.pattern, 0, "", 1, 10);
    QxeRegex* templates = nullptr;
    ASSERT_EQ(0, getRegExTemplate(&entity, 1, &templates)) << c.pattern;
    const QxePatternFacts facts = qxeStudyPatternFacts(entity.pattern, templates[0]);
    EXPECT_EQ(c.startKnown, facts.startKnown) << c.pattern;
    EXPECT_EQ(c.requiredKnown, !facts.required.empty()) << c.pattern;
    for (const char* b = c.startMembers; *b; ++b)
      EXPECT_TRUE(facts.startBytes.has(static_cast<unsigned char>(*b))) << c.pattern << " " << *b;
    for (const char* b = c.startNonMembers; *b; ++b)
      EXPECT_FALSE(facts.startBytes.has(static_cast<unsigned char>(*b))) << c.pattern << " " << *b;
    freeRegExTemplate(templates, 1);
  }
  shutdownUTF8EntityMatcher();
}

TEST(EntityPrefilter, LiteralsAndDigitsEveryMatchConsumes) {
  struct Case {
    const char* pattern;
    bool read;
    const char* literals;
    int digits;
  };
  const Case cases[] = {
      {"(?<![\\w.+%-])([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,})(?![\\w-])", true, "@.", 0},
      {"(?<![\\d-])((?!000|666|9\\d\\d)\\d{3}([- ]?)(?!00)\\d{2}\\2(?!0000)\\d{4})(?![\\d-])", true, "", 9},
      {"((?:4\\d{3}|5[1-5]\\d{2}|6011)([- ]?)\\d{4}\\2\\d{4}\\2\\d{4}|4\\d{12}|3[47]\\d{2}([- ]?)\\d{6}\\3\\d{5})",
       true, "", 13},  // the poorest branch
      {"((?:0?[1-9]|1[0-2])[/-](?:19|20)\\d{2})", true, "", 5},
      {"([A-Z][12]\\d{8})|([0-9]{2}[:digit:]?)", true, "", 2},
      {"[0-9A]\\d?[^0-9][[:digit:]]{3}[\\d.]", true, "", 3},
      {"(a|b)c", true, "c", 0},
      {"a?b*c+d{0,2}e{2}f{1,}?", true, "cef", 0},
      {"(?:x@)?y(?>z)", true, "yz", 0},
      {"[@\\]#]z[[:alpha:]@]", true, "z", 0},
      {"(?=@1)q(?<!#)", true, "q", 0},
      {"\\x40\\d\\@\\p{L}\\k<n>", true, "@", 1},
      {"\\Q@\\E", false, "", 0},
      {"(?i)@", false, "", 0},
      {"(?<name>@)", false, "", 0},
      {"x{,3}@", false, "", 0},  // a literal brace to PCRE
      {"(@", false, "", 0},
      {"@)", false, "", 0},
      {"(*UCP)\\d", false, "", 0},
  };
  for (const Case& c : cases) {
    QxePatternNeeds needs;
    EXPECT_EQ(c.read, qxeReadPatternNeeds(c.pattern, needs)) << c.pattern;
    if (c.read) {
      EXPECT_EQ(std::string(c.literals), std::string(needs.literals.begin(), needs.literals.end())) << c.pattern;
      EXPECT_EQ(c.digits, needs.digits) << c.pattern;
    }
  }
}

// How far an attempt reads from its start: each character up to four bytes
// on, assertions' reading included (a look-ahead inside a look-behind too),
// and nothing claimed for unbounded repeats or for attempts whose
// backtracking could come near PCRE's limits.
TEST(EntityPrefilter, ReachOfAnAttemptCoversItsAssertions) {
  struct Case {
    const char* pattern;
    int reach;  // INT_MAX: not known
  };
  const Case cases[] = {
      {"(\\d{3})", 6},
      {"(\\d{3})(?!\\d{0,5}x)", 12},  // the look-ahead reads nine bytes past the match's start
      {"(?<![\\d-])(\\d{3}-\\d{2})(?![\\d-])", 10},
      {"(?<![\\d-])((?!000|666|9\\d\\d)\\d{3}([- ]?)(?!00)\\d{2}\\2(?!0000)\\d{4})(?![\\d-])", 15},
      {"(\\d{2})$", 6},
      {"(ab)\\b", 6},
      {"(ab)\\Z", 6},
      {"(?=\\d{5})(\\d{2})", 8},
      {"(?<=(?=\\d{6})\\d)(x)", 9},
      {"(\\d)\\1{2}", 6},
      {"(.{3})", 12},
      {"(x{0,3}y)", 7},
      {"(?:ab|c{2,4}d)", 8},
      {"(a+)", INT_MAX},
      {"(\\d{2})(?=\\d*x)", INT_MAX},
      {"(\\d)\\1", INT_MAX},  // a reference without case may match another form
  };
  for (const Case& c : cases) {
    QxePatternNeeds needs;
    ASSERT_TRUE(qxeReadPatternNeeds(c.pattern, needs, false, false)) << c.pattern;
    if (strcmp(c.pattern, "(\\d)\\1") == 0) {
      ASSERT_TRUE(qxeReadPatternNeeds(c.pattern, needs, true, true));
    }
    EXPECT_EQ(c.reach, needs.reach) << c.pattern;
  }

  // The facts claim the reach only where an attempt's backtracking stays
  // small: twenty optional groups in a row may end in a million ways.
  setUTF8EntityMatcherWithOptions(1);
  const struct {
    const char* pattern;
    bool claimed;
  } facts[] = {
      {"(?<!\\d)(\\d{4})(?!\\d)", true},
      {"((?:\\d|[a-z]{2})?(?: ?\\d{2}){4}x)", true},
      {"((?:a?b?){20}c)", false},
  };
  for (const auto& f : facts) {
    QxePatternNeeds needs;
    ASSERT_TRUE(qxeReadPatternNeeds(f.pattern, needs, false, false)) << f.pattern;
    EXPECT_NE(INT_MAX, needs.reach) << f.pattern;
    EntityDef entity = makeEntity(1, f.pattern, 0, "", 1, 10);
    QxeRegex* templates = nullptr;
    ASSERT_EQ(0, getRegExTemplate(&entity, 1, &templates)) << f.pattern;
    const QxePatternFacts studied = qxeStudyPatternFacts(entity.pattern, templates[0]);
    EXPECT_EQ(f.claimed ? needs.reach : INT_MAX, studied.reach) << f.pattern;
    freeRegExTemplate(templates, 1);
  }
  shutdownUTF8EntityMatcher();
}

// Cut behind the last acceptable attempt's reach, a window's text must give
// the values the whole look-ahead gives: look-aheads that read past the
// match find their byte exactly at the reach or one past it, values sit at
// the window's end, at the text's end and across the windows' overlap, and
// two- and three-byte characters stand where the cut falls.
TEST(EntityPrefilter, SameValuesWithTheTextCutBehindTheReach) {
  const std::vector<EntityDef> set = {
      makeEntity(1, "(?<!\\d)(\\d{4})(?!\\d{0,6}x)", 2, "0123456789", 4, 6),
      makeEntity(2, "(?<!\\d)(\\d{4})(?![^x ]{0,3}x)", 0, "", 4, 4),
      makeEntity(3, "(?<![a-z])([a-z]{2}\\d{3})(?=[a-z\\d]{0,2}\\d)", 2, "abcdefghijklmnopqrstuvwxyz0123456789", 5, 8),
      makeEntity(4, "(?<!\\d)(\\d{3})(?!\\d)", 0, "", 3, 3),
      makeEntity(5, "(?<!\\d)(\\d{4})(?![a-z]{0,2}x)", 0, "", 4, 4),
  };
  const char* tails[] = {
      "", "x", "y", "mx", "mmx", "\xC3\xA9x", "\xE2\x82\xACx", "\xC3\xA9\xE2\x82\xACx", "\xE2\x82\xAC\xC3\xA9y"};
  std::vector<std::string> texts;
  for (int pad : {0, 1, 2, 3, 5, 8, 13, 930, 931, 932, 933, 934, 935, 1017, 1018, 1019, 1020, 1021, 1022, 1023}) {
    for (int digits : {0, 1, 2, 4, 8}) {
      for (const char* tail : tails) {
        const std::string value =
            "ab" + std::string("1234567890").substr(0, 4) + std::string(static_cast<size_t>(digits), '7');
        const std::string head = "q " + std::string(static_cast<size_t>(pad), 'm') + " ";
        texts.push_back(head + value + tail);                        // at the text's end
        texts.push_back(head + value + tail + " z 555 w ab123x 1");  // more text behind
        texts.push_back("q " + value + tail + " " + std::string(static_cast<size_t>(pad), 'm') + " 9");  // long windows
      }
    }
  }
  size_t found = 0, empty = 0;
  for (int mode = 0; mode < 2; ++mode) {
    if (mode == 0)
      shutdownUTF8EntityMatcher();
    else
      setUTF8EntityMatcherWithOptions(1);
    for (const std::string& text : texts) {
      const EntityScanOutcome fast = scanEntities(text, set, true);
      const EntityScanOutcome exact = scanEntities(text, set, false);
      expectSameOutcome(exact, fast, "mode " + std::to_string(mode) + " text [" + text + "]");
      for (int count : exact.counts) (count > 0 ? found : empty) += 1;
    }
  }
  // Texts of ASCII alone, where attempts are made only next to digit
  // clusters, with the patterns of the shipped kind.
  std::mt19937 rng(2029);
  size_t planted = 0;
  for (int mode = 0; mode < 2; ++mode) {
    if (mode == 0)
      shutdownUTF8EntityMatcher();
    else
      setUTF8EntityMatcherWithOptions(1);
    for (size_t size : {900u, 3000u, 20000u}) {
      std::string text = plantedText(rng, size);
      text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }), text.end());
      const EntityScanOutcome fast = scanEntities(text, entitySet(), true);
      const EntityScanOutcome exact = scanEntities(text, entitySet(), false);
      expectSameOutcome(exact, fast, "mode " + std::to_string(mode) + " ASCII size " + std::to_string(size));
      planted += exact.records.size();
    }
  }
  shutdownUTF8EntityMatcher();
  // The look-aheads do turn values down as well as let them through.
  EXPECT_GT(found, texts.size());
  EXPECT_GT(empty, texts.size());
  EXPECT_GT(planted, 100u);
}

// The entities' scans run a block of the text at a time, all of them on one
// block before the next, and each goes on where it stopped: whatever the
// block (one byte, a few, the one scans use), the records are those of each
// entity scanning the whole text on its own, with and without the filter.
// The texts are over the blocks' size, with values dense around the block
// ends (at every phase), at the text's start and end, and repeated many times.
TEST(EntityPrefilter, SameRecordsWhateverTheScanBlock) {
  std::mt19937 rng(2031);
  const std::string dense = "4111 1111 1111 1111 123-45-6789 GB82 WEST 1234 5698 7654 32 john.doe@example.com 1234# ";
  std::vector<std::string> texts;
  for (int pad : {0, 1, 2, 5}) {
    std::string text = "123-45-6789 " + std::string(static_cast<size_t>(pad), 'q');
    text += plantedText(rng, (64u << 10) - 3000);
    while (text.size() < (64u << 10) + 3000) text += dense;
    text += plantedText(rng, 64u << 10);
    while (text.size() < (200u << 10)) text += dense;
    text += "4111 1111 1111 1111";
    texts.push_back(text);
  }
  const std::vector<int> blocks = {0, 1, 7, 1000, 4096, 65536};
  for (int mode = 0; mode < 3; ++mode) {
    if (mode == 0)
      shutdownUTF8EntityMatcher();
    else
      setUTF8EntityMatcherWithOptions(mode == 1 ? 1 : 0);
    for (size_t t = 0; t < texts.size(); ++t) {
      std::string text = texts[t];
      if (t % 2 == 1)  // ASCII alone: the run scans' stepping over quiet probes
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }), text.end());
      const EntityScanOutcome whole = scanEntities(text, entitySet(), true, INT_MAX);
      const std::string label = "mode " + std::to_string(mode) + " text " + std::to_string(t);
      EXPECT_EQ(0, whole.rc) << label;
      EXPECT_GT(whole.records.size(), 20u) << label;
      size_t positions = 0;
      for (const std::string& record : whole.records) positions += std::count(record.begin(), record.end(), ' ');
      EXPECT_GT(positions, 4000u) << label;  // values repeated over and over
      for (int block : blocks)
        expectSameOutcome(whole, scanEntities(text, entitySet(), true, block),
                          label + " block " + std::to_string(block));
      if (t == 0) {
        const EntityScanOutcome exact = scanEntities(text, entitySet(), false, INT_MAX);
        expectSameOutcome(exact, whole, label + " unfiltered");
        expectSameOutcome(exact, scanEntities(text, entitySet(), false, 1), label + " unfiltered block 1");
      }
    }
    // Two entities of one id finding the same values by different scans
    // (a window scan records a value long before a run scan's probe gets
    // there): the merged record and the counts are those of entity order.
    const char* ssn = "(?<![\\d-])(\\d{3}-\\d{2}-\\d{4})(?![\\d-])";
    const std::vector<EntityDef> twins = {makeEntity(7, ssn, 2, "0123456789-", 11, 12),
                                           makeEntity(7, ssn, 0, "", 11, 11)};
    const EntityScanOutcome whole = scanEntities(texts[0], twins, true, INT_MAX);
    ASSERT_EQ(2u, whole.counts.size());
    EXPECT_GT(whole.counts[0], 0) << "mode " << mode;
    for (int block : blocks)
      expectSameOutcome(whole, scanEntities(texts[0], twins, true, block),
                        "twins mode " + std::to_string(mode) + " block " + std::to_string(block));
  }
  shutdownUTF8EntityMatcher();
}

// A set is rare when it is not empty and holds no space, small letter or
// continuation byte: every one-byte set, and sets adding each byte to a
// rare one, answer as that byte-by-byte definition.
TEST(TextIndex, RareSetsAsTheByteDefinition) {
  const auto byDefinition = [](const QxeByteSet& set) {
    if (set.empty() || set.has(' ')) return false;
    for (int b = 'a'; b <= 'z'; ++b)
      if (set.has(static_cast<unsigned char>(b))) return false;
    for (int b = 0x80; b <= 0xBF; ++b)
      if (set.has(static_cast<unsigned char>(b))) return false;
    return true;
  };
  EXPECT_FALSE(QxeByteSet().rare());
  for (const QxeByteSet& base : {QxeByteSet(), QxeByteSet::digits()}) {
    for (int b = 0; b < 256; ++b) {
      QxeByteSet set = base;
      set.add(static_cast<unsigned char>(b));
      EXPECT_EQ(byDefinition(set), set.rare()) << b;
    }
  }
}

// Cursors of the text index answer as a walk over the text does, for sets
// with a list of their own, sets picked out of the digit or capital list,
// and grams anchored on either, on a text over several of the index's
// blocks and an index reused for shorter texts.
TEST(TextIndex, CursorsAnswerAsTheTextWalk) {
  std::mt19937 rng(23);
  const auto setOf = [](const char* bytes) {
    QxeByteSet set;
    for (const char* b = bytes; *b; ++b) set.add(static_cast<unsigned char>(*b));
    return set;
  };
  const std::vector<QxeByteSet> sets = {QxeByteSet::digits(),
                                        setOf("123456789"),
                                        setOf("2345"),
                                        setOf("0"),
                                        setOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                                        setOf("ABC"),
                                        setOf("@"),
                                        setOf("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")};
  const std::vector<std::vector<QxeByteSet>> grams = {{setOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), QxeByteSet::digits()},
                                                      {QxeByteSet::digits(), setOf("ABC")},
                                                      {setOf("@"), setOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), setOf("@")}};
  QxeTextIndex index;
  for (const size_t size : {200000u, 3000u, 700u}) {
    std::string text;
    while (text.size() < size) {
      const unsigned pick = rng() % 10;
      text += pick < 3    ? static_cast<char>('0' + rng() % 10)
              : pick < 5  ? static_cast<char>('A' + rng() % 26)
              : pick == 5 ? '@'
              : pick == 6 ? ' '
                          : static_cast<char>('a' + rng() % 26);
    }
    index.reset();
    std::vector<int> ids;
    for (const QxeByteSet& set : sets) ids.push_back(index.addSet(set));
    std::vector<int> gramIds;
    for (const std::vector<QxeByteSet>& gram : grams) gramIds.push_back(index.addGram(gram));
    index.build(text.data(), static_cast<int>(text.size()));
    // Every offset listed, in order, as the walk finds them, and no other
    // entry in the list (-1 marks one listed twice or out of order).
    const auto listed = [](QxeOffsetCursor cursor) {
      std::vector<int> offsets;
      for (int at = cursor.next(0); at != INT_MAX; at = cursor.next(at + 1)) {
        offsets.push_back(cursor.at() == offsets.size() ? at : -1);
        if (offsets.back() < 0) break;
      }
      return offsets;
    };
    for (size_t g = 0; g < grams.size(); ++g) {
      ASSERT_GE(gramIds[g], 0) << g;
      std::vector<int> starts;
      for (size_t at = 0; at + grams[g].size() <= text.size(); ++at) {
        bool whole = true;
        for (size_t k = 0; k < grams[g].size(); ++k)
          whole = whole && grams[g][k].has(static_cast<unsigned char>(text[at + k]));
        if (whole) starts.push_back(static_cast<int>(at));
      }
      if (size > 100000) {
        EXPECT_FALSE(starts.empty()) << g;
      }
      EXPECT_EQ(starts, listed(index.grams(gramIds[g]))) << "gram " << g << " size " << size;
    }
    for (size_t k = 0; k < sets.size(); ++k) {
      std::vector<int> offsets;
      for (size_t at = 0; at < text.size(); ++at)
        if (sets[k].has(static_cast<unsigned char>(text[at]))) offsets.push_back(static_cast<int>(at));
      EXPECT_EQ(offsets, listed(index.cursor(ids[k]))) << "set " << k << " size " << size;
    }
    for (size_t k = 0; k < sets.size(); ++k) {
      SCOPED_TRACE(k);
      ASSERT_GE(ids[k], 0);
      QxeOffsetCursor cursor = index.cursor(ids[k]);
      const auto firstFrom = [&](int from) {
        for (int at = std::max(from, 0); at < static_cast<int>(text.size()); ++at)
          if (sets[k].has(static_cast<unsigned char>(text[static_cast<size_t>(at)]))) return at;
        return INT_MAX;
      };
      int from = 0;
      for (int query = 0; query < 400; ++query) {
        // Mostly forward, now and then far ahead or back.
        const unsigned move = rng() % 10;
        from = move == 0 ? static_cast<int>(rng() % size) : from + static_cast<int>(rng() % 12);
        EXPECT_EQ(firstFrom(from), cursor.next(from)) << from;
        const int end = from + static_cast<int>(rng() % 40);
        const int count = 1 + static_cast<int>(rng() % 4);
        int inside = 0;
        for (int at = firstFrom(from); at < end; at = firstFrom(at + 1)) ++inside;
        EXPECT_EQ(inside >= count, cursor.holds(from, end, count)) << from << " " << end << " " << count;
      }
    }
  }
}

TEST(KeywordPrefixTable, SameOccurrencesInTheSameOrderAsTheRollingHash) {
  std::mt19937 rng(99);
  // The shortest keyword sets the hashed length: one below the hash's
  // five-byte step, and ones that take two and four steps and a rest.
  for (const int shortest : {5, 11, 23})
    for (int caseSensitive = 0; caseSensitive < 2; ++caseSensitive) {
      SCOPED_TRACE(shortest);
      std::vector<KeywordRecord> records;
      std::vector<std::string> words;
      for (int i = 0; i < 300; ++i) {
        std::string word;
        const int length = shortest + static_cast<int>(rng() % 8);
        for (int k = 0; k < length; ++k) word += static_cast<char>((rng() % 3 == 0 ? 'A' : 'a') + rng() % 4);
        if (i % 50 == 0)
          word =
              "Pr\xC3\xA9"
              "fix" +
              std::to_string(i);  // shared start, non-ASCII
        if (word.size() < static_cast<size_t>(shortest)) word.resize(static_cast<size_t>(shortest), 'q');
        words.push_back(word);
        KeywordRecord record;
        memset(&record, 0, sizeof record);
        record.id = static_cast<uint64_t>(i + 1);
        record.caseSensitive = static_cast<uint16_t>(caseSensitive);
        memcpy(record.text, word.data(), word.size());
        record.len = static_cast<uint32_t>(word.size());
        records.push_back(record);
      }
      KeywordMatchPara para0, para1;
      clearPara(&para0);
      clearPara(&para1);
      ASSERT_EQ(0, preprocessMultiPatternMatcher(records.data(), static_cast<int>(records.size()), &para0, &para1));
      KeywordMatchPara& para = caseSensitive ? para1 : para0;
      ASSERT_NE(nullptr, para.prefixFilter);
      for (int round = 0; round < 5; ++round) {
        std::string text;
        while (text.size() < 5000) {
          if (rng() % 4 == 0) {
            text += words[rng() % words.size()];
          } else {
            text += static_cast<char>((rng() % 3 == 0 ? 'A' : 'a') + rng() % 4);
            if (rng() % 7 == 0) text += "\xC3\xA9 ";
          }
        }
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const uint32_t size = static_cast<uint32_t>(text.size()) - static_cast<uint32_t>(round);
        QxeOccurrences fast{nullptr, 0, 0}, narrow{nullptr, 0, 0}, exact{nullptr, 0, 0};
        ASSERT_EQ(0, qfluxKRRPatternMatcher(bytes, size, records.data(), &para, caseSensitive, &fast));
        const bool wide = qxeKeywordWideFilter(false);  // one position at a time
        ASSERT_EQ(0, qfluxKRRPatternMatcher(bytes, size, records.data(), &para, caseSensitive, &narrow));
        qxeKeywordWideFilter(wide);
        uint64_t* table = para.prefixFilter;
        para.prefixFilter = nullptr;  // the plain rolling hash
        ASSERT_EQ(0, qfluxKRRPatternMatcher(bytes, size, records.data(), &para, caseSensitive, &exact));
        para.prefixFilter = table;
        ASSERT_GT(exact.count, 100u);
        ASSERT_EQ(exact.count, fast.count);
        ASSERT_EQ(exact.count, narrow.count);
        for (uint32_t i = 0; i < exact.count; ++i) {
          EXPECT_EQ(exact.items[i].id, fast.items[i].id) << i;
          EXPECT_EQ(exact.items[i].pos, fast.items[i].pos) << i;
          EXPECT_EQ(exact.items[i].id, narrow.items[i].id) << i;
          EXPECT_EQ(exact.items[i].pos, narrow.items[i].pos) << i;
        }
        free(fast.items);
        free(narrow.items);
        free(exact.items);
      }
      freeKeywordPara(&para0);
      freeKeywordPara(&para1);
    }
}

TEST(NormalizationBlocks, SameTextAsTheByteWalk) {
  std::mt19937 rng(5);
  const char* pieces[] = {"word",
                          " ",
                          "  ",
                          "\r\n",
                          "\t",
                          "x.y",
                          "\xC3\xA9",
                          "\xE2\x82\xAC",
                          "\xF0\x9F\x98\x80",
                          "\x80",
                          "\xFF",
                          "\x7F",
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                          "a b c d e f g h i j k l",
                          "\xED\xA0\x80"};
  for (int mode = 0; mode < 2; ++mode) {
    setUTF8EntityMatcherWithOptions(mode == 0 ? 1 : 0);
    for (int round = 0; round < 200; ++round) {
      std::string text;
      const size_t size = rng() % 400;
      while (text.size() < size) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      std::string fast = text, walked = text;
      int fastLength = static_cast<int>(fast.size()), walkedLength = static_cast<int>(walked.size());
      std::vector<QxeCharInfo> map(walked.size() + 1);
      ASSERT_EQ(0, normalizeUTF8Text4PatternMatch(&fast[0], &fastLength));
      ASSERT_EQ(0, normalizeUTF8Text4PatternMatch2(&walked[0], &walkedLength, map.data()));  // byte by byte
      ASSERT_EQ(walkedLength, fastLength);
      EXPECT_EQ(walked.substr(0, static_cast<size_t>(walkedLength)), fast.substr(0, static_cast<size_t>(fastLength)));
      // In normal mode, normalized text (what the scans hand on) comes out
      // unchanged; strict mode keeps spaces and trims one at each pass.
      if (mode != 0) continue;
      std::string again = fast.substr(0, static_cast<size_t>(fastLength));
      int againLength = fastLength;
      ASSERT_EQ(0, normalizeUTF8Text4PatternMatch(&again[0], &againLength));
      EXPECT_EQ(fast.substr(0, static_cast<size_t>(fastLength)), again.substr(0, static_cast<size_t>(againLength)));
    }
  }
  shutdownUTF8EntityMatcher();
}

// Sixteen plain bytes that end on a space, then more separators or none:
// the space stands for the whole run, or goes at the end of the text.
TEST(NormalizationBlocks, ABlockEndingOnASpace) {
  const struct {
    std::string text, normalized;
  } cases[] = {
      {"_abcdefghijklmno \tz", "_abcdefghijklmno z"},
      {"_abcdefghijklmno  z", "_abcdefghijklmno z"},
      {"_abcdefghijklmno \r\n", "_abcdefghijklmno"},
      {"_abcdefghijklmno z", "_abcdefghijklmno z"},
      {"_a b c d e f g h \xC3\xA9", "_a b c d e f g h \xC3\xA9"},
      {"_a b c d e f g h \x80 i", "_a b c d e f g h i"},
      {"_abcdefghijklmno abcdefghijklmn  z", "_abcdefghijklmno abcdefghijklmn z"},
  };
  setUTF8EntityMatcherWithOptions(1);
  for (const auto& c : cases) {
    std::string text = c.text;
    int length = static_cast<int>(text.size());
    ASSERT_EQ(0, normalizeUTF8Text4PatternMatch(&text[0], &length));
    EXPECT_EQ(c.normalized, text.substr(0, static_cast<size_t>(length))) << c.text;
  }
  shutdownUTF8EntityMatcher();
}
