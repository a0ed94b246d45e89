// Text normalization, entity templates and entity stream matching, in
// multi-byte and single-byte mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "match_test_support.h"
#include "qxe/qxeEntityMatch.h"
#include "qxe/qxeEntityValidation.h"

namespace {

// The zeroing makes the fields a test does not set (charset, length limits, radii, pads) start as
// 0. snprintf cuts a long pattern to its field and still terminates it, so an unterminated pattern
// has to be built by hand, as the compile error test does with memset.
EntityDef makeEntity(uint64_t id, const char* pattern, uint32_t validator = 0, uint32_t type = 0) {
  EntityDef entity;
  memset(&entity, 0, sizeof entity);
  entity.id = id;
  snprintf(entity.name, sizeof entity.name, "e%llu", static_cast<unsigned long long>(id));
  snprintf(entity.pattern, sizeof entity.pattern, "%s", pattern);
  entity.validatorId = validator;
  entity.patternType = type;
  return entity;
}

// An owned copy of one EntityRecord, so that match can release the library's memory before the
// test looks at the results.
struct Found {
  uint64_t id;
  std::string value;
  std::vector<int> positions;
};

// Runs the stream matcher; returns its code and fills found and counts.
int match(const std::string& text, std::vector<EntityDef> entities, std::vector<Found>& found,
          std::vector<int>& counts) {
  // The entities arrive by value because getRegExTemplate writes pads and character sets into
  // them; the caller's definitions stay as they were and can be reused for the next scan.
  QxeRegex* templates = nullptr;
  int rc = getRegExTemplate(entities.data(), static_cast<int>(entities.size()), &templates);
  // On this early return found and counts keep what an earlier call left in them, so callers have
  // to assert the code before reading either.
  if (rc != 0) return rc;
  int* countArray = nullptr;
  EntityRecord* records = nullptr;
  int total = 0;
  // Entities and templates are parallel arrays: the matcher gets the same definitions, in the same
  // order, that the templates were compiled from.
  rc = matchPatternByStream(text.data(), static_cast<int>(text.size()), entities.data(),
                            static_cast<int>(entities.size()), templates, &countArray, &records, &total);
  // Tests reuse one pair of vectors for several calls, so old results must go before the new ones
  // are appended.
  found.clear();
  counts.clear();
  for (int i = 0; i < total; ++i)
    found.push_back({records[i].id, records[i].value,
                     std::vector<int>(records[i].positions, records[i].positions + records[i].positionCount)});
  // The array holds one count per entity, in the order passed in. If the matcher leaves it null,
  // counts ends up empty.
  if (countArray) counts.assign(countArray, countArray + entities.size());
  free(countArray);
  // Each of the three results has its own release call: free for the counts, freeEntityRecord for
  // the records and freeRegExTemplate for the templates. The record call is skipped on null
  // because it answers a null array with -3.
  if (records) freeEntityRecord(records, total);
  freeRegExTemplate(templates, static_cast<int>(entities.size()));
  return rc;
}

// The normalizer works in place and reports the new length through len. The string object keeps
// its old size, so the tail behind that length has to be cut off here.
std::string normalized(const std::string& text) {
  std::string copy = text;
  int len = static_cast<int>(copy.size());
  normalizeUTF8Text(&copy[0], &len);
  return copy.substr(0, static_cast<size_t>(len));
}

// The matcher mode is process-wide state, not part of a matcher object. TearDown returns to
// single-byte mode so that a test does not inherit the table of the one before it.
class UTF8Mode : public ::testing::Test {
 protected:
  void SetUp() override { setUTF8EntityMatcherWithOptions(1); }
  void TearDown() override { shutdownUTF8EntityMatcher(); }
};

}  // namespace

TEST_F(UTF8Mode, NormalizationPerMode) {
  EXPECT_EQ("a b c", normalized("  a \t\r\n b  c  "));
  EXPECT_EQ("x\xC3\xA9y", normalized("x\xC3\xA9y"));
  // The literal is split because a hex escape takes in every hex digit that follows: written as
  // one literal, the b would become part of the last escape. The same holds for the split literals
  // below.
  EXPECT_EQ("ab", normalized("a\xF0\x9F\x98\x80"
                             "b"));  // four-byte character removed, text joined
  EXPECT_EQ("ab", normalized("a\xC3"
                             "b"));  // truncated sequence
  EXPECT_EQ("ab", normalized("a\x80\xFF"
                             "b"));  // stray continuation and invalid byte
  EXPECT_EQ("ab", normalized("a\xC0\xAF"
                             "b"));  // overlong form
  EXPECT_EQ("ab", normalized("a\xED\xA0\x80"
                             "b"));  // surrogate
  EXPECT_EQ("\xE2\x82\xAC", normalized("\xE2\x82\xAC"));
  setUTF8EntityMatcherWithOptions(2);
  // The input has six characters, and substr compares the first five: space, a, tab, b, space.
  // Under option 1 the leading space would be gone and the tab would be a space.
  EXPECT_EQ(" a\tb ", normalized(" a\tb  ").substr(0, 5));  // strict: spaces and controls stay
  // The start call succeeds but does not replace the table of option 2, which the space still
  // being type 0 shows. The set call below does replace it, and the space becomes type 1.
  EXPECT_EQ(0, startUTF8EntityMatcherWithOptions(1));       // an existing table stays as it was
  EXPECT_EQ(0, getUTF8CharType(' '));
  setUTF8EntityMatcherWithOptions(1);
  EXPECT_EQ(1, getUTF8CharType(' '));
  EXPECT_EQ(7, getUTF8CharType(0x80));
  EXPECT_EQ(8, getUTF8CharType(0xFE));
}

TEST(SingleByteMode, NormalizationAndCharsets) {
  shutdownUTF8EntityMatcher();
  EXPECT_EQ(0, isUTF8Supported());
  // Without the UTF-8 table the bytes from 0x80 up are dropped like the control byte. The two
  // spaces around the removed character then meet and collapse into one.
  EXPECT_EQ("a b", normalized("\x01 a \xC3\xA9 b \n"));
  EntityDef entity = makeEntity(1, "([0-9]+)", 0, 2);
  snprintf(entity.charset, sizeof entity.charset, "0\xC3\xA9");
  QxeRegex* templates = nullptr;
  ASSERT_EQ(0, getRegExTemplate(&entity, 1, &templates));
  // The charset is turned into lookup sets while the template is compiled, so the sets can be read
  // only after getRegExTemplate.
  EXPECT_EQ(1, entity.asciiSet['0']);
  EXPECT_EQ(0, entity.asciiSet[0xC3]);  // bytes from 0x80 up are not entered
  freeRegExTemplate(templates, 1);
}

TEST_F(UTF8Mode, TemplatesPaddingsCharsetsAndCompileErrors) {
  // A pad is wanted on a side where the pattern must consume a non-digit, since a value at the
  // very edge of the text has no neighbour there. An anchor on that side cancels it:
  // "^\\D(\\d+)\\D" gets a right pad but no left one.
  struct PadCase {
    const char* pattern;
    uint32_t left, right;
  } cases[] = {{"(\\d+)", 0, 0}, {"^\\D(\\d+)\\D", 0, 1}, {"\\D(\\d+)$", 1, 0}, {"\\D(\\d+)\\D", 1, 1}};
  for (const PadCase& c : cases) {
    EntityDef entity = makeEntity(1, c.pattern);
    QxeRegex* templates = nullptr;
    ASSERT_EQ(0, getRegExTemplate(&entity, 1, &templates)) << c.pattern;
    EXPECT_EQ(c.left, entity.leftPad) << c.pattern;
    EXPECT_EQ(c.right, entity.rightPad) << c.pattern;
    freeRegExTemplate(templates, 1);
  }
  EntityDef multi = makeEntity(1, "(x)", 0, 2);
  // The charset mixes lengths: one ASCII letter, two two-byte characters and one three-byte
  // character. Lead and second bytes go to separate sets by sequence length, so C3 is looked up in
  // lead2Set, 86 in second2Set and E2 in lead3Set.
  snprintf(multi.charset, sizeof multi.charset, "a\xC3\xA9\xD1\x86\xE2\x82\xAC");
  QxeRegex* templates = nullptr;
  ASSERT_EQ(0, getRegExTemplate(&multi, 1, &templates));
  EXPECT_EQ(1, multi.asciiSet['a']);
  EXPECT_EQ(1, multi.lead2Set[0xC3]);
  EXPECT_EQ(1, multi.second2Set[0x86]);
  EXPECT_EQ(1, multi.lead3Set[0xE2]);
  freeRegExTemplate(templates, 1);

  CoreLogCapture capture;
  // One pattern that does not compile fails the whole call, although the first entity of the pair
  // is valid.
  std::vector<EntityDef> bad = {makeEntity(1, "(\\d+)"), makeEntity(2, "([0-9")};
  EXPECT_EQ(-1, getRegExTemplate(bad.data(), 2, &templates));
  EXPECT_TRUE(CoreLogCapture::contains("PCRE compilation failed at offset"));
  // A pattern filling its whole field without a terminator is refused.
  EntityDef full = makeEntity(3, "");
  memset(full.pattern, 'a', sizeof full.pattern);
  EXPECT_EQ(-1, getRegExTemplate(&full, 1, &templates));
}

TEST_F(UTF8Mode, WindowScanFindsValidatesAndMerges) {
  std::vector<Found> found;
  std::vector<int> counts;
  const std::string text = "card 4111 1111 1111 1111 and 4111 1111 1111 1112 again 4111 1111 1111 1111.";
  ASSERT_EQ(0, match(text, {makeEntity(7, "\\D(\\d{4} \\d{4} \\d{4} \\d{4})\\D", 4)}, found, counts));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("4111 1111 1111 1111", found[0].value);
  // The number ending in 1112 starts at 29 and fits the pattern, but validator 4 rejects it, so 29
  // is missing here. The other two occurrences share one record: 5 is the length of "card ", and
  // 55 is the start of the last number.
  EXPECT_EQ((std::vector<int>{5, 55}), found[0].positions);
  EXPECT_EQ(1, counts[0]);  // distinct values

  // One value found by two entities: two records, by entity id.
  ASSERT_EQ(
      0, match("id 123-45-6789 end", {makeEntity(9, "(\\d{3}-\\d{2}-\\d{4})"), makeEntity(3, "(\\d{3}-\\d{2}-\\d{4})")},
               found, counts));
  ASSERT_EQ(2u, found.size());
  // Entity 9 was passed in first, so this order comes from the sorting by id and not from the
  // order of the entities.
  EXPECT_EQ(3u, found[0].id);
  EXPECT_EQ(9u, found[1].id);
  EXPECT_EQ(3, found[0].positions[0]);
}

// Values repeated from once to many times, interleaved, found by two
// entities of one id and one of another: one record per value and id, by
// value then id, with every position of both entities in text order (each
// twice), and each entity counting the records it kept.
TEST_F(UTF8Mode, MergesEveryRunOfOneValue) {
  const std::vector<std::string> values = {"345-67-8901", "123-45-6789", "234-56-7890", "123-45-6780"};
  // Repeats run parallel to values: all four values appear in round 0, two of them in rounds 2 to
  // 16, and from round 17 on just the last one.
  const std::vector<int> repeats = {1, 2, 17, 40};
  std::string text;
  std::vector<std::vector<int>> at(values.size());
  for (int round = 0; round < 40; ++round) {
    for (size_t v = 0; v < values.size(); ++v) {
      if (round >= repeats[v]) continue;
      text += round % 3 == 0 ? "no " : "n ";
      // The offset is taken after the filler word and before the value, so it is the start of the
      // capture. The filler alternates between two and three characters to keep the distances
      // uneven.
      at[v].push_back(static_cast<int>(text.size()));
      text += values[v] + " ";
    }
  }
  text += "end";
  const char* ssn = "(\\d{3}-\\d{2}-\\d{4})";
  std::vector<Found> found;
  std::vector<int> counts;
  ASSERT_EQ(0, match(text, {makeEntity(5, ssn), makeEntity(5, ssn), makeEntity(2, ssn)}, found, counts));
  const std::vector<size_t> byValue = {3, 1, 2, 0};  // the values in byte order
  // Two distinct ids times four values gives eight records. For value k the record of id 2 is at
  // 2k and that of id 5 at 2k + 1.
  ASSERT_EQ(2 * values.size(), found.size());
  for (size_t k = 0; k < byValue.size(); ++k) {
    const size_t v = byValue[k];
    std::vector<int> twice;
    // Both entities of id 5 report the same place, and merging keeps both reports, so the expected
    // list reads p, p, q, q for occurrences p and q.
    for (int pos : at[v]) twice.insert(twice.end(), {pos, pos});
    EXPECT_EQ(values[v], found[2 * k].value);
    EXPECT_EQ(2u, found[2 * k].id);
    EXPECT_EQ(at[v], found[2 * k].positions) << values[v];
    EXPECT_EQ(values[v], found[2 * k + 1].value);
    EXPECT_EQ(5u, found[2 * k + 1].id);
    EXPECT_EQ(twice, found[2 * k + 1].positions) << values[v];
  }
  // The merged records of id 5 are credited to the first of its two entities. The second therefore
  // counts 0, although its matches are in the positions.
  EXPECT_EQ((std::vector<int>{4, 0, 4}), counts);
}

TEST_F(UTF8Mode, PaddingLetsBoundaryClassesMatchAtTheEnds) {
  std::vector<Found> found;
  std::vector<int> counts;
  ASSERT_EQ(0, match("12345", {makeEntity(1, "\\D(\\d{5})\\D")}, found, counts));
  ASSERT_EQ(1u, found.size());
  // The pad that satisfies the leading \\D is not part of the caller's text, so the position is 0
  // and not 1.
  EXPECT_EQ(0, found[0].positions[0]);
  ASSERT_EQ(0, match("12345", {makeEntity(1, "(\\d{5})\\D")}, found, counts));
  EXPECT_EQ(1u, found.size());  // right pad still there
  ASSERT_EQ(0, match("12345", {makeEntity(1, "\\D(\\d{5})$")}, found, counts));
  EXPECT_EQ(1u, found.size());
}

// A pattern's look-behind sees the text before the window its scan runs it
// on: on texts of digit groups, where windows start inside numbers, the
// window and run scans find exactly the values one PCRE run over the whole
// text finds.
TEST_F(UTF8Mode, LookBehindSeesTheTextBeforeTheWindow) {
  // Group 1 is the value and group 2 its separator, which \\2 demands again: 123-45-6789 and
  // 123456789 fit, 123-45 6789 does not. The look-arounds refuse a value that touches another
  // digit or hyphen.
  const char* pattern = "(?<![\\d-])(\\d{3}([- ]?)\\d{2}\\2\\d{4})(?![\\d-])";
  const char* message = nullptr;
  int offset = 0;
  pcre* whole = pcre_compile(pattern, PCRE_UTF8, &message, &offset, nullptr);
  ASSERT_NE(nullptr, whole);
  // The fixed seed makes each run build the same texts, so a failing round can be repeated.
  std::mt19937 rng(31);
  for (int round = 0; round < 40; ++round) {
    std::string text = "start";
    while (text.size() < 3000) {
      text += rng() % 3 ? " " : "-";
      for (int d = 1 + static_cast<int>(rng() % 5); d > 0; --d) text += static_cast<char>('0' + rng() % 10);
      if (rng() % 6 == 0) text += " word";
    }
    std::vector<int> expected;
    for (int start = 0, ovector[30]; start < static_cast<int>(text.size());) {
      // A result below 2 covers an error, no match and a match without group 1, and each ends the
      // loop. The vector of 30 ints has room for ten pairs; the last third is PCRE's work space.
      if (pcre_exec(whole, nullptr, text.data(), static_cast<int>(text.size()), start, 0, ovector, 30) < 2) break;
      expected.push_back(ovector[2]);
      // The next search starts behind the match; an empty match would otherwise be found at the
      // same place for ever, so it moves on by one byte.
      start = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
    }
    EntityDef run = makeEntity(1, pattern, 0, 2);
    snprintf(run.charset, sizeof run.charset, "0123456789- ");
    // The limits follow from the pattern: nine digits without separators, eleven characters with
    // two of them.
    run.minLen = 9;
    run.maxLen = 11;
    for (const EntityDef& entity : {makeEntity(1, pattern), run}) {
      std::vector<Found> found;
      std::vector<int> counts;
      ASSERT_EQ(0, match(text, {entity}, found, counts));
      std::vector<int> positions;
      // Records are ordered by value, while the expected list is in text order, so the positions
      // are flattened and sorted before the comparison.
      for (const Found& f : found) positions.insert(positions.end(), f.positions.begin(), f.positions.end());
      std::sort(positions.begin(), positions.end());
      EXPECT_EQ(expected, positions) << "round " << round << ", pattern type " << entity.patternType;
    }
    // Leaving by break after the first failing round keeps the output short and still reaches
    // pcre_free.
    if (HasFailure()) break;
  }
  pcre_free(whole);
}

TEST_F(UTF8Mode, NothingToSearch) {
  CoreLogCapture capture;
  std::vector<Found> found;
  std::vector<int> counts;
  // The text normalizes to nothing, which counts as success with no records rather than as an
  // error.
  EXPECT_EQ(0, match(" \t\n  ", {makeEntity(1, "(\\d+)")}, found, counts));
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(CoreLogCapture::contains("norm siz"));
  EXPECT_EQ(0, match("12345", {makeEntity(1, "\\d+")}, found, counts));  // no capture group
  EXPECT_TRUE(found.empty());
  int* c = nullptr;
  EntityRecord* r = nullptr;
  // The 5 shows that the matcher writes the total even when it has no text to search.
  int total = 5;
  EXPECT_EQ(0, matchPatternByStream(nullptr, 3, nullptr, 0, nullptr, &c, &r, &total));
  EXPECT_EQ(0, total);
  EXPECT_EQ(-3, freeEntityRecord(nullptr, 0));
}

TEST_F(UTF8Mode, TypedScansAgreeWithTheWindowScan) {
  // Values between text of other characters, with multi-byte neighbours.
  std::string text;
  // The values step by 7 from 100000 to 101393, so they stay six digits long and distinct. Their
  // byte order equals their text order, which lets the results be compared index by index.
  for (int i = 0; i < 200; ++i) text += "\xC3\xA9t\xC3\xA9 n\xC2\xB0 " + std::to_string(100000 + i * 7) + " ; ";
  const char* pattern = "\\D(\\d{6})\\D";
  std::vector<Found> window, run, suffix;
  std::vector<int> counts;
  ASSERT_EQ(0, match(text, {makeEntity(1, pattern)}, window, counts));
  EntityDef runEntity = makeEntity(1, pattern, 0, 2);
  snprintf(runEntity.charset, sizeof runEntity.charset, "0123456789");
  runEntity.minLen = 6;
  runEntity.maxLen = 6;
  ASSERT_EQ(0, match(text, {runEntity}, run, counts));
  // The suffix scan gets the same pattern, charset and limits as the run scan, so a difference in
  // the results can only come from the type and the suffix length.
  EntityDef suffixEntity = runEntity;
  suffixEntity.patternType = 3;
  suffixEntity.suffixLen = 3;
  ASSERT_EQ(0, match(text, {suffixEntity}, suffix, counts));
  EXPECT_EQ(200u, window.size());
  ASSERT_EQ(window.size(), run.size());
  ASSERT_EQ(window.size(), suffix.size());
  for (size_t i = 0; i < window.size(); ++i) {
    EXPECT_EQ(window[i].value, run[i].value);
    EXPECT_EQ(window[i].positions, run[i].positions);
    EXPECT_EQ(window[i].positions, suffix[i].positions);
  }
  // The radius scan: an anchor "#" with the value to its left.
  EntityDef radius = makeEntity(2, "(\\d{4})#", 0, 4);
  snprintf(radius.charset, sizeof radius.charset, "#");
  radius.minLeftRadius = 4;
  radius.maxLeftRadius = 10;
  radius.maxRightRadius = 12;
  std::vector<Found> anchors;
  ASSERT_EQ(0, match("ref 1234# and 5678# end", {radius}, anchors, counts));
  ASSERT_EQ(2u, anchors.size());
  EXPECT_EQ("1234", anchors[0].value);
  EXPECT_EQ("5678", anchors[1].value);
}

TEST_F(UTF8Mode, CatastrophicPatternEndsWithinItsLimit) {
  CoreLogCapture capture;
  std::vector<Found> found;
  std::vector<int> counts;
  const std::string text = std::string(3000, 'a') + "!";
  // Nested repeats can split a run of a's in exponentially many ways, and with no b in the text
  // they would all be tried. The limit ends that run alone: the call still returns 0.
  ASSERT_EQ(0, match(text, {makeEntity(1, "((a+)+)b"), makeEntity(2, "(!)")}, found, counts));
  ASSERT_EQ(1u, found.size());  // the other entity still finds its value
  EXPECT_EQ(2u, found[0].id);
  EXPECT_TRUE(CoreLogCapture::contains("pattern run ended by its limit"));
}

TEST_F(UTF8Mode, OverlongValueIsSkippedNotFatal) {
  CoreLogCapture capture;
  // A hundred digits satisfy both the pattern and maxLen, so neither of them turns the value down.
  // It is skipped for its length with a log line, and the scan goes on to 12345.
  EntityDef entity = makeEntity(1, "\\D(\\d{5,120})\\D", 0, 2);
  snprintf(entity.charset, sizeof entity.charset, "0123456789");
  entity.minLen = 5;
  entity.maxLen = 120;
  std::vector<Found> found;
  std::vector<int> counts;
  ASSERT_EQ(0, match("x " + std::string(100, '7') + " y 12345 z", {entity}, found, counts));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("12345", found[0].value);
  EXPECT_TRUE(CoreLogCapture::contains("too long on entity idx 0"));
}

TEST(SingleByteStream, ScansAndContextPhrases) {
  shutdownUTF8EntityMatcher();
  std::vector<Found> found;
  std::vector<int> counts;
  ASSERT_EQ(0, match("ssn: 123-45-6789 ok", {makeEntity(5, "\\D(\\d{3}-\\d{2}-\\d{4})\\D")}, found, counts));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(5, found[0].positions[0]);

  EntityDef run = makeEntity(1, "\\D(\\d{6,8})\\D", 0, 2);
  snprintf(run.charset, sizeof run.charset, "0123456789");
  run.minLen = 6;
  run.maxLen = 8;
  // The group "22" is shorter than minLen. The order of the two results is by bytes, so 1234567
  // comes before 987654 although it is the larger number.
  ASSERT_EQ(0, match("a 1234567 b 22 c 987654 d", {run}, found, counts));
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ("1234567", found[0].value);
  EXPECT_EQ("987654", found[1].value);
}

TEST(EntityStreamStress, RandomBytesThroughEveryScanInBothModes) {
  std::mt19937 rng(1234);
  std::vector<EntityDef> entities;
  // One entity for each pattern type from 0 to 4, all with the same settings, so that one text
  // passes through all five scans in a single call.
  for (uint32_t type = 0; type <= 4; ++type) {
    EntityDef e = makeEntity(type + 1, "\\D(\\d{2,12})\\D", 0, type);
    snprintf(e.charset, sizeof e.charset, "0123456789\xC3\xA9\xE2\x82\xAC");
    e.minLen = 5;
    e.maxLen = 9;
    e.suffixLen = 3;
    e.minLeftRadius = 3;
    e.maxLeftRadius = 6;
    e.maxRightRadius = 9;
    entities.push_back(e);
  }
  const char alphabet[] = "0123456789 -/x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xFF\n";
  for (int mode = 0; mode < 2; ++mode) {
    if (mode == 0)
      shutdownUTF8EntityMatcher();
    else
      setUTF8EntityMatcherWithOptions(1);
    for (int round = 0; round < 60; ++round) {
      std::string text;
      const size_t length = rng() % 3000;
      // Single bytes are drawn, not characters, so multi-byte sequences are mostly broken or out
      // of order. The minus one keeps the literal's terminating zero out of the text.
      for (size_t i = 0; i < length; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
      std::vector<Found> found;
      std::vector<int> counts;
      EXPECT_EQ(0, match(text, entities, found, counts));
      // What is found cannot be predicted for random bytes, so the check is on the range: a value
      // may end at most one byte past the end of the text.
      for (const Found& f : found)
        for (int pos : f.positions) EXPECT_LE(static_cast<size_t>(pos) + f.value.size(), text.size() + 1);
    }
  }
  shutdownUTF8EntityMatcher();
}
