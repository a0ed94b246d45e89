// The digit clusters the entity scans share (what a pattern needs, the
// clusters of the text index) and the scans that step by them, against the
// exact form: the shipped entity patterns run on every window the scans
// pick, on digit-heavy texts with values at window and block edges.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../core/qxePatternPrefilter.h"
#include "entity_scan_outcome.h"
#include "qxe/qxeEntityMatch.h"

namespace {

struct ShippedEntity {
  const char* pattern;
  uint32_t type;  // 2 run scan, 0 window scan
  const char* charset;
  uint16_t minLen;
  uint16_t maxLen;
};

// The patterns and scan parameters of the predefined policy's entities.
const ShippedEntity kShipped[] = {
    {"(?<![\\d-])((?!000|666|9\\d\\d)\\d{3}([- ]?)(?!00)\\d{2}\\2(?!0000)\\d{4})(?![\\d-])", 2, "0123456789- ", 9, 11},
    {"(?<![\\d/-])((?:0?[1-9]|1[0-2])[/-](?:0?[1-9]|[12]\\d|3[01])[/-](?:19|20)\\d{2})(?![\\d/-])", 2, "0123456789/-",
     8, 10},
    {"(?<![\\d-])((?:4\\d{3}|5[1-5]\\d{2}|6011)([- ]?)\\d{4}\\2\\d{4}\\2\\d{4}|4\\d{12}|3[47]\\d{2}([- "
     "]?)\\d{6}\\3\\d{5}|3(?:0[0-5]|[689]\\d)\\d([- ]?)\\d{6}\\4\\d{4})(?![\\d-])",
     2, "0123456789- ", 13, 19},
    {"(?<![\\d-])((?:\\+?1[-. ]?)?(?:\\([2-9]\\d{2}\\)|[2-9]\\d{2})[-. ]?[2-9]\\d{2}[-. ]\\d{4})(?![\\d-])", 2,
     "0123456789()-. +", 10, 17},
    {"(?<![\\w.+%-])([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,})(?![\\w-])", 0, "", 6, 254},
    {"(?<![\\w])(\\d{1,6} (?:[A-Z][a-z]+ "
     "){1,4}(?:Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Court|Ct|Way|Place|Pl)\\.?)(?![\\w])",
     0, "", 10, 80},
    {"(?<![\\d/])((?:0?[1-9]|1[0-2])/(?:0?[1-9]|[12]\\d|3[01]))(?![\\d/])", 2, "0123456789/", 3, 5},
    {"(?<![\\w$])(\\$ ?\\d{1,3}(?:,\\d{3})*(?:\\.\\d{2})?)(?![\\d,])", 2, "0123456789$,. ", 2, 20},
    {"(?<![A-Za-z\\d])([A-Z][12]\\d{8})(?!\\d)", 0, "", 10, 10},
    {"(?<![\\d-])(\\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\\d|3[01])-?[1-4]\\d{6})(?![\\d-])", 2, "0123456789-", 13, 14},
    {"(?<![\\d-])([1-79]\\d{2}([- ]?)\\d{3}\\2\\d{3})(?![\\d-])", 2, "0123456789- ", 9, 11},
    {"(?<!\\d)((?:0[1-9]|[12]\\d|3[01])(?:0[1-9]|1[0-2])\\d{2} ?\\d{5})(?!\\d)", 2, "0123456789 ", 11, 12},
    {"(?<![\\w])([A-Z][a-z]{1,20} [A-Z][a-z]{1,20})(?![\\w])", 0, "", 5, 40},
    {"(?<!\\d)((?:0\\d|1[0-2]|2[1-9]|3[0-2]|6[1-9]|7[0-2]|80)\\d{7})(?!\\d)", 2, "0123456789", 9, 9},
    {"(?<![\\dXx])([1-9]\\d{5}(?:18|19|20)\\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\\d|3[01])\\d{3}[\\dXx])(?![\\dXx])", 2,
     "0123456789Xx", 18, 18},
    {"(?<!\\d)([1-9]\\d(?: ?\\d{3}){3})(?!\\d)", 2, "0123456789 ", 11, 14},
    {"(?<!\\d)([1-9]\\d{3} ?(?:0[1-9]|[12]\\d|3[01])(?:0[1-9]|1[0-2])\\d{2})(?!\\d)", 2, "0123456789 ", 10, 11},
    {"(?<![A-Za-z\\d])((?!BG|GB|NK|KN|TN|NT|ZZ)[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z] ?\\d{2} ?\\d{2} ?\\d{2} "
     "?[A-D])(?![A-Za-z\\d])",
     0, "", 9, 13},
    {"(?<![A-Za-z\\d])([A-Z]{2}\\d{2}(?: ?[A-Z\\d]{4}){2,7}(?: ?[A-Z\\d]{1,3})?)(?![A-Za-z\\d])", 0, "", 15, 42},
    {"(?<![\\d/.-])((?:0?[1-9]|[12]\\d|3[01])([/.-])(?:0?[1-9]|1[0-2])\\2(?:19|20)\\d{2})(?![\\d/.-])", 2,
     "0123456789/.-", 8, 10},
};

std::vector<EntityDef> shippedEntities() {
  std::vector<EntityDef> set;
  uint64_t id = 1;
  for (const ShippedEntity& shipped : kShipped) {
    EntityDef entity;
    memset(&entity, 0, sizeof entity);
    entity.id = id++;
    snprintf(entity.pattern, sizeof entity.pattern, "%s", shipped.pattern);
    entity.patternType = shipped.type;
    snprintf(entity.charset, sizeof entity.charset, "%s", shipped.charset);
    entity.minLen = shipped.minLen;
    entity.maxLen = shipped.maxLen;
    entity.caseSensitive = 1;
    set.push_back(entity);
  }
  // The same patterns without case, and a suffix scan of one.
  for (size_t i : {0u, 5u, 8u, 12u, 17u, 18u}) {
    EntityDef entity = set[i];
    entity.id = id++;
    entity.caseSensitive = 0;
    set.push_back(entity);
  }
  EntityDef suffix = set[15];
  suffix.id = id++;
  suffix.patternType = 3;
  suffix.suffixLen = 4;
  set.push_back(suffix);
  return set;
}

// Digit runs of every length with the separators the patterns know, values
// that match, near misses, capitals, UTF-8 and separator runs.
std::string digitHeavyText(std::mt19937& rng, size_t size) {
  static const char* values[] = {"4111 1111 1111 1111", "4111-1111-1111-1111",
                                 "378282246310005",     "123-45-6789",
                                 "123 45 6789",         "GB82 WEST 1234 5698 7654 32",
                                 "(212) 555-1234",      "+1 212.555.1234",
                                 "12/31/1999",          "31.12.2020",
                                 "$1,234.56",           "A123456789",
                                 "AB 12 34 56 C",       "110101199003071234",
                                 "12 345 678 901",      "021000021",
                                 "1234 Main Street",    "John Smith",
                                 "a.b@example.com",     "7/4",
                                 "\xE2\x82\xAC 12"};
  static const char separators[] = " -./()+,$ ";
  std::string text;
  while (text.size() < size) {
    const unsigned pick = rng() % 10;
    if (pick < 3) {
      text += values[rng() % (sizeof values / sizeof values[0])];
    } else if (pick < 7) {
      const int length = 1 + static_cast<int>(rng() % 20);
      for (int i = 0; i < length; ++i)
        text += rng() % 6 == 0 ? separators[rng() % (sizeof separators - 1)] : static_cast<char>('0' + rng() % 10);
    } else if (pick == 7) {
      text += rng() % 2 ? "\xC3\xA9" : "\xE2\x80\x94";  // two- and three-byte characters
    } else if (pick == 8) {
      text += rng() % 2 ? "\r\n\t  " : "Q";
    } else {
      const int length = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < length; ++i) text += static_cast<char>('a' + rng() % 26);
    }
    text += rng() % 3 == 0 ? "" : " ";
  }
  return text;
}

// Places value so that it ends exactly at offset end of text (when it fits).
void plantEndingAt(std::string& text, const std::string& value, size_t end) {
  if (end < value.size() || end > text.size()) return;
  text.replace(end - value.size(), value.size(), value);
}


}  // namespace

TEST(DigitClusters, ShippedEntitiesFindWhatEveryWindowRunFinds) {
  std::mt19937 rng(4099);
  const std::vector<std::string> edgeValues = {"4111 1111 1111 1111", "123-45-6789", "GB82 WEST 1234 5698 7654 32",
                                               "(212) 555-1234", "A123456789"};
  for (int mode = 0; mode < 3; ++mode) {  // single-byte, multi-byte normal, strict
    if (mode == 0)
      shutdownUTF8EntityMatcher();
    else
      setUTF8EntityMatcherWithOptions(mode == 1 ? 1 : 0);
    size_t found = 0;
    // The last size is over the blocks the index and the scans go through at a time.
    for (size_t size : {12u, 200u, 1023u, 1025u, 2100u, 9000u, 30000u, 140000u}) {
      std::string text = digitHeavyText(rng, size);
      // Values ending at window edges (1024-byte windows 934 and 935 bytes
      // apart) and at 16-byte block edges, and at both ends of the text.
      for (size_t end : {934u, 935u, 1024u, 1869u, 1870u, 2048u, 4096u, 16u, 33u})
        plantEndingAt(text, edgeValues[end % edgeValues.size()], end);
      plantEndingAt(text, edgeValues[size % edgeValues.size()], text.size());
      plantEndingAt(text, "123-45-6789", 11);  // at the start
      const EntityScanOutcome fast = scanEntities(text, shippedEntities(), true);
      const EntityScanOutcome exact = scanEntities(text, shippedEntities(), false);
      expectSameOutcome(exact, fast, "mode " + std::to_string(mode) + " size " + std::to_string(size));
      found += exact.records.size();
    }
    EXPECT_GT(found, 200u) << "mode " << mode;  // the texts do hold values
  }
  shutdownUTF8EntityMatcher();
}

TEST(DigitClusters, PatternShapeClassesAndLongestMatch) {
  struct Case {
    const char* pattern;
    bool valueIsMatch;
    int maxBytes;              // INT_MAX: unknown
    const char* classMembers;  // the bytes of the first required class ("" none)
  };
  const Case cases[] = {
      {"(?<![\\d-])(\\d{3}([- ]?)\\d{2}\\2\\d{4})(?![\\d-])", true, 11, ""},
      {"(?<![\\d/-])((?:0?[1-9]|1[0-2])[/-](?:19|20)\\d{2})", true, 7, "-/"},
      {"(?<![A-Za-z\\d])([A-Z][12]\\d{8})(?!\\d)", true, 10, "12"},
      {"([A-Z]{2}\\d{2}(?: ?[A-Z\\d]{4}){2,7}(?: ?[A-Z\\d]{1,3})?)", true, 43, ""},
      {"(\\$ ?\\d{1,3}(?:,\\d{3})*)", true, INT_MAX, ""},  // unbounded repeat
      {"(\\d+)@", false, INT_MAX, ""},                     // text after the value
      {"x(\\d{2})", false, 3, ""},                         // text before it
      {"(a)(b)", false, 2, ""},                            // a second group after it
      {"(?<=(\\d))(\\d{3})", false, 3, ""},                // a capture inside an assertion is group 1
      {"(\\d{3})?", false, 3, ""},                         // a repeated value group
      {"(\\d\\K\\d)", false, 2, ""},                       // \K moves the start of the match
      {"(.{2}[^a]\\w)", true, 14, ""},                     // any character: up to four bytes
      {"([\\--/]\\d)", true, 5, ""},                       // a range from an escape: members unknown
      {"([-.\\d]x)", true, 2, "-.0123456789"},
      {"(\\x41\\d)", true, INT_MAX, ""},
      {"(caf\xC3\xA9)", true, INT_MAX, ""},  // a character beyond ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.valueIsMatch, qxePatternValueIsMatch(c.pattern)) << c.pattern;
    QxePatternNeeds needs;
    ASSERT_TRUE(qxeReadPatternNeeds(c.pattern, needs, false)) << c.pattern;
    EXPECT_EQ(c.maxBytes, needs.maxBytes) << c.pattern;
    std::string members;
    if (!needs.classes.empty())
      for (int b = 0; b < 256; ++b)
        if (needs.classes[0].has(static_cast<unsigned char>(b))) members += static_cast<char>(b);
    EXPECT_EQ(std::string(c.classMembers), members) << c.pattern;
  }
  // A letter may match a three-byte sign without case in UTF-8 mode.
  QxePatternNeeds wide;
  ASSERT_TRUE(qxeReadPatternNeeds("([A-Z]k\\d)", wide, true));
  EXPECT_EQ(7, wide.maxBytes);
  ASSERT_TRUE(qxeReadPatternNeeds("(\\d)\\1", wide, true));
  EXPECT_EQ(INT_MAX, wide.maxBytes);  // a reference without case: another form of the text
}

// "0-9| |A-Z": one set of bytes per position, ranges written with '-'.
std::string gramText(const std::vector<QxeByteSet>& gram) {
  std::string text;
  for (size_t i = 0; i < gram.size(); ++i) {
    if (i > 0) text += '|';
    for (int b = 0; b < 256; ++b) {
      if (!gram[i].has(static_cast<unsigned char>(b))) continue;
      int end = b;
      while (end + 1 < 256 && gram[i].has(static_cast<unsigned char>(end + 1))) ++end;
      text += static_cast<char>(b);
      if (end > b + 1) text += '-';
      if (end > b) text += static_cast<char>(end);
      b = end;
    }
  }
  return text;
}

TEST(DigitClusters, GramsEveryMatchHoldsOneAfterAnother) {
  struct Case {
    const char* pattern;
    bool wideLetters;
    bool caseless;
    const char* gram;
  };
  const Case cases[] = {
      {"(?<![\\w])(\\d{1,6} (?:[A-Z][a-z]+ ){1,4}(?:Street|St)\\.?)(?![\\w])", false, false, "0-9| |A-Z|a-z"},
      {"([A-Z]{2}\\d{2}(?: ?[A-Z\\d]{4}){2,7})", false, false, "A-Z|A-Z|0-9|0-9"},
      {"([A-Z][a-z]{1,20} [A-Z])", false, true, ""},  // both cases: no rare set
      {"([A-Z]#[a-z])", true, true, "#"},             // letters may be three-byte signs
      {"(ab|cd)X", false, false, "X"},                // alternatives require nothing
      {"(A-?B)", false, false, "A"},                  // an optional byte parts them
      {"(A(?=B)B)", false, false, "A|B"},             // an assertion consumes nothing
      {"(A)\\1B", false, false, "A"},                 // a reference is no one byte
      {"(A.B)", false, false, "A"},                   // nor is any character
      {"(\\$[,.])", false, false, "$|,."},
  };
  for (const Case& c : cases) {
    QxePatternNeeds needs;
    ASSERT_TRUE(qxeReadPatternNeeds(c.pattern, needs, c.wideLetters, c.caseless)) << c.pattern;
    EXPECT_EQ(std::string(c.gram), gramText(needs.gram)) << c.pattern;
  }
}

// The clusters of the text index answer as a walk over the text's digits.
TEST(DigitClusters, IndexClustersAnswerAsTheTextWalk) {
  std::mt19937 rng(31);
  QxeTextIndex index;
  const std::vector<std::pair<int, int>> specs = {{2, 3}, {6, 10}, {9, 11}, {13, 19}, {9, 90}, {16, 17}};
  for (size_t size : {40u, 5000u, 20000u}) {
    const std::string text = digitHeavyText(rng, size);
    index.reset();
    std::vector<int> ids;
    for (const auto& spec : specs) ids.push_back(index.addCluster(spec.first, spec.second));
    EXPECT_EQ(-1, index.addCluster(1, 10));       // one digit: the digit list itself
    EXPECT_EQ(-1, index.addCluster(3, INT_MAX));  // no span
    EXPECT_EQ(ids[1], index.addCluster(6, 10));   // registered once
    index.build(text.data(), static_cast<int>(text.size()));
    std::vector<int> digits;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] >= '0' && text[i] <= '9') digits.push_back(static_cast<int>(i));
    for (size_t s = 0; s < specs.size(); ++s) {
      const size_t count = static_cast<size_t>(specs[s].first);
      QxeClusterCursor cursor = index.clusters(ids[s]);
      ASSERT_TRUE(cursor.active());
      for (int from = 0; from <= static_cast<int>(text.size()); from += 1 + static_cast<int>(rng() % 7)) {
        int wantFirst = INT_MAX, wantLast = INT_MAX;
        for (size_t k = 0; k + count <= digits.size(); ++k) {
          if (digits[k] < from || digits[k + count - 1] - digits[k] >= specs[s].second) continue;
          wantFirst = digits[k];
          wantLast = digits[k + count - 1];
          break;
        }
        int last = 0;
        EXPECT_EQ(wantFirst, cursor.next(from, last)) << "spec " << s << " from " << from;
        EXPECT_EQ(wantLast, last) << "spec " << s << " from " << from;
      }
    }
  }
}
