// Multi-keyword matching: the trie, Karp-Rabin and Horspool paths against a
// naive reference, and the edge cases of the keyword records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qxe/qxeKeyword.h"

namespace {

// Pairs of keyword id and byte position. Being a set, it drops report order and repeated reports,
// so comparing two Hits proves only which occurrences were found; tests that care about order use
// ordered() or search() instead.
typedef std::set<std::pair<uint64_t, uint32_t>> Hits;

// Builds a record the way the matchers expect it: text longer than MAK_KEYWORD_LEN is cut without
// error, and len carries the stored byte count. The memset leaves the bytes after the text zero.
KeywordRecord makeRecord(uint64_t id, const std::string& text, bool caseSensitive) {
  KeywordRecord record;
  memset(&record, 0, sizeof record);
  record.id = id;
  record.caseSensitive = caseSensitive ? 1 : 0;
  const size_t length = std::min<size_t>(text.size(), MAK_KEYWORD_LEN);
  memcpy(record.text, text.data(), length);
  record.len = static_cast<uint32_t>(length);
  return record;
}

// Owns the keyword records together with the two preprocessed parameter sets built from them. In
// the tests below para0 serves caseless keyword sets and para1 case-sensitive ones, so a test
// looks at the one that fits its flag.
struct Matcher {
  std::vector<KeywordRecord> records;
  KeywordMatchPara para0, para1;
  // Ids are the keyword's index plus 1, the numbering reference() uses too; changing one without
  // the other breaks the comparisons. Both paras are cleared first because they start
  // uninitialised and the destructor releases both, whichever the preprocessing filled.
  Matcher(const std::vector<std::string>& keywords, bool caseSensitive) {
    clearPara(&para0);
    clearPara(&para1);
    for (size_t i = 0; i < keywords.size(); ++i) records.push_back(makeRecord(i + 1, keywords[i], caseSensitive));
    // EXPECT and not ASSERT, since a fatal gtest assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(0, preprocessMultiPatternMatcher(records.data(), static_cast<int>(records.size()), &para0, &para1));
  }
  ~Matcher() {
    freeKeywordPara(&para0);
    freeKeywordPara(&para1);
  }
  // Runs the matcher with the same records the paras were built from and keeps its report order,
  // duplicates included. The result array belongs to the caller, so it is copied into the vector
  // before it is freed. With nothing found and the pointer still null, the empty range gives an
  // empty vector.
  std::vector<KeywordOccurrence> search(const std::string& text) const {
    KeywordOccurrence* found = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(
        0, qfluxMultiKeywordMatcher(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                                    records.data(), static_cast<int>(records.size()), &para0, &para1, &found, &count));
    std::vector<KeywordOccurrence> result(found, found + count);
    free(found);
    return result;
  }
  Hits hits(const std::string& text) const {
    Hits set;
    for (const KeywordOccurrence& o : search(text)) set.insert({o.id, o.pos});
    return set;
  }
};

// Every occurrence of every keyword of 3 bytes or more, by brute force.
Hits reference(const std::vector<std::string>& keywords, const std::string& text, bool caseSensitive) {
  // Folds ASCII letters only, 'A' (65) to 'a' (97). A caseless comparison with this reference
  // therefore needs non-ASCII letters to stand in the text in the same case as in the keyword.
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  const std::string subject = caseSensitive ? text : lower(text);
  Hits hits;
  for (size_t k = 0; k < keywords.size(); ++k) {
    // The cut at 256 bytes mirrors the cut in makeRecord, so an overlong keyword is looked for by
    // its stored front part.
    const std::string keyword = caseSensitive ? keywords[k].substr(0, 256) : lower(keywords[k].substr(0, 256));
    if (keyword.size() < 3) continue;
    // Stepping by one byte instead of the keyword length keeps overlapping hits: "aaa" in "aaaa"
    // is found at 0 and 1.
    for (size_t pos = subject.find(keyword); pos != std::string::npos; pos = subject.find(keyword, pos + 1))
      hits.insert({k + 1, static_cast<uint32_t>(pos)});
  }
  return hits;
}

// Returns distinct words in sorted order, so an id follows the alphabet and not the order of
// drawing. The count must not exceed the number of possible words or the loop would not end:
// lengths 3 to 4 over four letters allow 64 + 256 = 320 words, enough for the 120 asked for.
std::vector<std::string> randomWords(std::mt19937& rng, size_t count, size_t minLen, size_t maxLen) {
  std::set<std::string> words;
  std::uniform_int_distribution<size_t> length(minLen, maxLen);
  std::uniform_int_distribution<int> letter(0, 3);  // a small alphabet makes many overlaps
  while (words.size() < count) {
    std::string word;
    const size_t n = length(rng);
    for (size_t i = 0; i < n; ++i) word += static_cast<char>('a' + letter(rng));
    words.insert(word);
  }
  return std::vector<std::string>(words.begin(), words.end());
}

// Two separate draws make a character: the first gives 'A' one time in five, otherwise the second
// picks a letter. There 0 and 4 both map to 'a', which makes it twice as common as 'b', 'c' or
// 'd'. The capital matches 'a' only in caseless runs, so the two modes expect different hits.
std::string randomText(std::mt19937& rng, size_t size) {
  std::uniform_int_distribution<int> letter(0, 4);
  std::string text;
  for (size_t i = 0; i < size; ++i) text += static_cast<char>(letter(rng) == 4 ? 'A' : 'a' + letter(rng) % 4);
  return text;
}

}  // namespace

TEST(KeywordMatch, TrieKarpRabinAndHorspoolAgreeWithReference) {
  // A fixed seed repeats the same words and text on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(42);
  for (bool caseSensitive : {false, true}) {
    for (size_t count : {10u, 38u, 40u, 120u}) {
      const std::vector<std::string> shortWords = randomWords(rng, count, 3, 4);
      const std::vector<std::string> longWords = randomWords(rng, count, 5, 12);
      const std::string text = randomText(rng, 4000);
      Matcher shortMatcher(shortWords, caseSensitive);
      EXPECT_EQ(reference(shortWords, text, caseSensitive), shortMatcher.hits(text))
          << "short " << count << " case " << caseSensitive;
      Matcher longMatcher(longWords, caseSensitive);
      EXPECT_EQ(reference(longWords, text, caseSensitive), longMatcher.hits(text))
          << "long " << count << " case " << caseSensitive;
    }
  }
}

TEST(KeywordMatch, TrieAndHorspoolPathsGiveSameOccurrences) {
  // 38 four-byte keywords: a trie without case, Horspool per keyword with it.
  std::vector<std::string> words;
  // The second and fourth letters together encode i, which keeps the words distinct: 0 gives
  // "kaxa", 26 gives "kaxb" and 37 gives "klxb".
  for (int i = 0; i < 38; ++i)
    words.push_back(std::string("k") + static_cast<char>('a' + i % 26) + "x" + static_cast<char>('a' + i / 26));
  std::string text;
  // 7 and 38 share no factor, so the steps reach each of the 38 words. Words with i divisible by 3
  // get no space after them and run straight into the next one.
  for (int i = 0; i < 500; ++i) text += words[static_cast<size_t>(i * 7) % words.size()] + (i % 3 ? " " : "");
  Matcher trie(words, false);
  Matcher horspool(words, true);
  EXPECT_NE(nullptr, trie.para0.trie);
  EXPECT_EQ(nullptr, horspool.para1.trie);
  // The text and the keywords are all lower case, so the case setting changes the path taken but
  // not the expected hits.
  EXPECT_EQ(trie.hits(text), horspool.hits(text));
  // Without this, two matchers that both found nothing would pass as equal.
  EXPECT_FALSE(trie.hits(text).empty());
}

TEST(KeywordMatch, EdgeCases) {
  Matcher tiny({"ab", "a", "abc"}, false);
  const Hits hits = tiny.hits("abcab");
  EXPECT_EQ((Hits{{3, 0}}), hits);  // 1- and 2-byte keywords are never reported

  Matcher caseless({"ABC"}, false);
  EXPECT_EQ((Hits{{1, 1}}), caseless.hits("xabcx"));
  EXPECT_EQ((Hits{{1, 1}}), caseless.hits("XABCX"));
  Matcher exact({"ABC"}, true);
  EXPECT_TRUE(exact.hits("xabcx").empty());
  EXPECT_EQ((Hits{{1, 1}}), exact.hits("XABCX"));

  Matcher overlapping({"aaa"}, false);
  EXPECT_EQ((Hits{{1, 0}, {1, 1}}), overlapping.hits("aaaa"));
  Matcher longer({"abcdefgh"}, false);
  // The text is one byte shorter than the keyword, so even its full agreement with the front of
  // the keyword must not count.
  EXPECT_TRUE(longer.hits("abcdefg").empty());

  // Long keywords sharing their first bytes are told apart by the full comparison.
  std::vector<std::string> shared;
  for (int i = 0; i < 45; ++i) shared.push_back("prefix-shared-" + std::to_string(i * 1000));
  Matcher karpRabin(shared, false);
  EXPECT_NE(nullptr, karpRabin.para0.hashTable);
  // The id is i + 1, so 3000 is id 4, and "== " puts it at byte 3.
  EXPECT_EQ((Hits{{4, 3}}), karpRabin.hits("== prefix-shared-3000 =="));
  EXPECT_EQ((Hits{{5, 0}, {41, 0}}), karpRabin.hits("prefix-shared-40000"));  // 4000 is a prefix of 40000
}

TEST(KeywordMatch, CyrillicAndLatinCaseFolding) {
  // Writable arrays, because lowering works in place; the length leaves out the closing zero so
  // that the string comparison still ends there. The small letters have the same byte length,
  // though the lead byte may change: D0 A0 becomes D1 80.
  uint8_t text[] = "\xD0\x9F\xD0\xA0\xD0\x81 \xC4\x8C \xC5\x85";
  dlp_utf8_tolower(text, sizeof text - 1);
  EXPECT_STREQ("\xD0\xBF\xD1\x80\xD1\x91 \xC4\x8D \xC5\x86", reinterpret_cast<char*>(text));
  // U+0146 is even and small, while in the pair U+010C and U+010D above the even one is the
  // capital. A single even-or-odd rule for both would wrongly change this letter.
  uint8_t small[] = "\xC5\x86";  // already small: stays
  dlp_utf8_tolower(small, 2);
  EXPECT_STREQ("\xC5\x86", reinterpret_cast<char*>(small));
  Matcher cyrillic({"\xD0\x9F\xD0\xA0\xD0\x98"}, false);  // ПРИ
  // Positions count bytes, not characters. The keyword's capitals match the small letters after "a
  // ", at byte 2.
  EXPECT_EQ((Hits{{1, 2}}), cyrillic.hits("a \xD0\xBF\xD1\x80\xD0\xB8 b"));
}

TEST(KeywordMatch, EmptySetsAndArguments) {
  KeywordMatchPara para0, para1;
  clearPara(&para0);
  clearPara(&para1);
  EXPECT_EQ(-3, preprocessMultiPatternMatcher(nullptr, 0, &para0, nullptr));
  KeywordOccurrence* found = nullptr;
  // Starts nonzero so that a matcher that leaves the count untouched fails the check below. The
  // paras are only cleared here, never preprocessed, and an empty keyword set must still succeed
  // with them.
  uint32_t count = 7;
  EXPECT_EQ(0, qfluxMultiKeywordMatcher(reinterpret_cast<const uint8_t*>("text"), 4, nullptr, 0, &para0, &para1, &found,
                                        &count));
  EXPECT_EQ(0u, count);
  free(found);
  // First argument 0 compares without case, 1 compares exactly.
  EXPECT_EQ(0, qflux_strncmp(0, reinterpret_cast<const uint8_t*>("AbC"), reinterpret_cast<const uint8_t*>("aBc"), 3));
  EXPECT_NE(0, qflux_strncmp(1, reinterpret_cast<const uint8_t*>("AbC"), reinterpret_cast<const uint8_t*>("aBc"), 3));
}

TEST(KeywordMatch, HorspoolVariantsAndSequences) {
  const KeywordRecord abc = makeRecord(1, "abc", false);
  const std::string text = "xxABCyyabczz";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Starts as an empty list that the matchers fill; the caller frees the items.
  QxeOccurrences plain{nullptr, 0, 0}, noFirst{nullptr, 0, 0};
  ASSERT_EQ(0, qfluxBMHRPatternMatcher(bytes, static_cast<uint32_t>(text.size()), abc, 0, &plain));
  ASSERT_EQ(0, qfluxBMHPatternMatcher(bytes, static_cast<uint32_t>(text.size()), abc, 0, &noFirst));
  ASSERT_EQ(2u, plain.count);
  ASSERT_EQ(plain.count, noFirst.count);
  EXPECT_EQ(7u, noFirst.items[1].pos);
  free(plain.items);
  free(noFirst.items);

  KeywordOccurrence one{0, 0};
  // The return value is the position just after the occurrence: found at 2, length 3, gives 5.
  // Passing it as the next start finds the second occurrence at 7 and returns 10. From 11 only one
  // byte is left, nothing fits, and 11 itself comes back.
  EXPECT_EQ(5u, qfluxBMHROnePatternInstanceMatcher(bytes, static_cast<uint32_t>(text.size()), abc, 0, 0, &one));
  EXPECT_EQ(2u, one.pos);
  EXPECT_EQ(10u, qfluxBMHROnePatternInstanceMatcher(bytes, static_cast<uint32_t>(text.size()), abc, 0, 5, &one));
  EXPECT_EQ(11u, qfluxBMHROnePatternInstanceMatcher(bytes, static_cast<uint32_t>(text.size()), abc, 0, 11, &one));

  const KeywordRecord sequence[3] = {makeRecord(1, "abc", false), makeRecord(2, "yyy", false),
                                     makeRecord(3, "abc", false)};
  KeywordOccurrence* records = nullptr;
  int count = 0, found = 0;
  // With the flag at 1 a missing keyword does not end the sequence. There is still one record per
  // keyword, so the third keyword's result stays at index 2.
  ASSERT_EQ(0, qfluxKeywordSequenceMatcher(bytes, static_cast<uint32_t>(text.size()), sequence, 3, 1, &records, &count,
                                           &found));
  EXPECT_EQ(3, count);
  EXPECT_EQ(2, found);  // "yyy" is missing; the second "abc" is found after the first
  EXPECT_EQ(7u, records[2].pos);
  free(records);
  // With the flag at 0 the missing "yyy" makes the number found 0, although "abc" is in the text.
  // The earlier array had to be freed first, because this call overwrites the pointer.
  ASSERT_EQ(0, qfluxKeywordSequenceMatcher(bytes, static_cast<uint32_t>(text.size()), sequence, 3, 0, &records, &count,
                                           &found));
  EXPECT_EQ(0, found);
  free(records);
}

namespace {

// Keeps the report order and any repeats, which Hits would hide.
std::vector<std::pair<uint64_t, uint32_t>> ordered(const QxeOccurrences& found) {
  std::vector<std::pair<uint64_t, uint32_t>> list;
  for (uint32_t i = 0; i < found.count; ++i) list.push_back({found.items[i].id, found.items[i].pos});
  return list;
}

// Mixed text: ASCII runs of any length with capitals, Cyrillic and Latin
// Extended-A capitals, stray lead bytes at run edges.
std::string mixedText(std::mt19937& rng, size_t size) {
  static const char* const kPieces[] = {"\xD0\x9F", "\xD0\x81", "\xD0\xA0", "\xC4\x8C", "\xC5\x85", "\xD0",
                                        "\xC4",     "\xC5",     "\xD1\x91", "\x90",     "\xA5"};
  std::string text;
  while (text.size() < size) {
    if (rng() % 4 == 0) {
      text += kPieces[rng() % 11];
    } else {
      // Runs of 0 to 39 bytes start at arbitrary offsets, so some fill whole 16-byte blocks and
      // others end inside one. The text is finished piece by piece and can end up longer than the
      // size asked for.
      const size_t run = rng() % 40;
      for (size_t i = 0; i < run; ++i) text += static_cast<char>(rng() % 3 == 0 ? 'A' + rng() % 3 : 'a' + rng() % 3);
    }
  }
  return text;
}

}  // namespace

// Lowering 16 ASCII bytes at a time gives the byte-by-byte result: the same
// buffer lowered through two-byte windows (each sees its byte before) agrees.
TEST(KeywordMatch, BlockLoweringAgreesWithByteByByte) {
  std::mt19937 rng(5);
  for (size_t size : {0u, 1u, 15u, 16u, 17u, 33u, 4096u}) {
    std::string text = mixedText(rng, size);
    // Cuts to the exact size under test, which can split a two-byte letter and leave its lead byte
    // last.
    text.resize(size);
    std::string bytewise = text;
    auto* p = reinterpret_cast<uint8_t*>(&bytewise[0]);
    if (size) dlp_utf8_tolower(p, 1);
    // Two bytes are too few for a 16-byte block, so this cannot take the block path. Each window
    // passes the previous byte again after it was lowered, which works only because lowering
    // leaves small letters alone. A window may also change that byte: D0 A0 turns into D1 80.
    for (size_t i = 1; i < size; ++i) dlp_utf8_tolower(p + i - 1, 2);
    dlp_utf8_tolower(reinterpret_cast<uint8_t*>(&text[0]), static_cast<uint32_t>(size));
    EXPECT_EQ(bytewise, text) << size;
  }
}

// The per-keyword scan of the multi-keyword matcher gives Horspool's
// occurrences in Horspool's order, at every keyword length and text end.
TEST(KeywordMatch, BlockScanAgreesWithHorspoolInOrder) {
  std::mt19937 rng(17);
  for (int round = 0; round < 40; ++round) {
    const bool caseSensitive = round % 2 == 1;
    const std::string text = mixedText(rng, 20 + rng() % 300);
    std::vector<std::string> words = randomWords(rng, 12, 1, round < 20 ? 6 : 30);
    // The text has at least 20 bytes, so taking its last five is in range.
    words.push_back(text.substr(text.size() - 5));  // ends the text
    words.push_back(text.substr(0, 3));             // starts it
    words.push_back(text);                          // the whole text
    Matcher matcher(words, caseSensitive);
    ASSERT_EQ(nullptr, matcher.para0.trie);
    ASSERT_EQ(nullptr, matcher.para0.hashTable);
    // Lowering keeps the length, so positions in the lowered copy equal those in the text given to
    // search().
    std::string subject = text;
    if (!caseSensitive)
      dlp_utf8_tolower(reinterpret_cast<uint8_t*>(&subject[0]), static_cast<uint32_t>(subject.size()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(subject.data());
    const auto size = static_cast<uint32_t>(subject.size());
    const KeywordMatchPara& para = caseSensitive ? matcher.para1 : matcher.para0;
    // One list collects the results of successive calls, short keywords first and then long ones,
    // each keyword's hits together. This is the order the matcher has to reproduce; shortIdx and
    // longIdx hold indexes into the records.
    QxeOccurrences expected{nullptr, 0, 0};
    for (uint32_t k = 0; k < para.shortCount; ++k)
      ASSERT_EQ(0, qfluxBMHRPatternMatcher(bytes, size, matcher.records[para.shortIdx[k]], caseSensitive, &expected));
    for (uint32_t k = 0; k < para.longCount; ++k)
      ASSERT_EQ(0, qfluxBMHRPatternMatcher(bytes, size, matcher.records[para.longIdx[k]], caseSensitive, &expected));
    std::vector<std::pair<uint64_t, uint32_t>> got;
    for (const KeywordOccurrence& o : matcher.search(text)) got.push_back({o.id, o.pos});
    EXPECT_EQ(ordered(expected), got) << "round " << round;
    // Cannot be empty for a working matcher, since keywords were cut from the text itself.
    EXPECT_FALSE(got.empty());
    free(expected.items);
  }
}

// The one-pass matcher's packed keyword heads give the occurrences of the
// bucket lists, in their order: keywords sharing their first eight bytes or
// shorter than eight, case variants, UTF-8, keywords planted at block
// boundaries and at the very end of the text (fewer than eight bytes left).
TEST(KeywordMatch, PackedHeadsAgreeWithBucketLists) {
  std::mt19937 rng(29);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> words = randomWords(rng, 60, 5, round % 3 == 0 ? 7 : 20);
    for (int i = 0; i < 8; ++i) {  // same first eight bytes, different tails
      std::string shared = words[i].substr(0, 5) + "abc";
      // The tail is one to four copies of a letter: for i = 2 a word starting "abbca" becomes
      // "abbcaabc" plus "ccc", 11 bytes. Tails repeat after four steps, so equal starts can give
      // two ids with the same text, and both must be reported.
      words.push_back(shared + std::string(1 + i % 4, static_cast<char>('a' + i % 4)));
    }
    words.push_back("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");  // Cyrillic, capital first
    words.push_back("AbCdAbCdA");
    const bool caseSensitive = round % 2 == 1;
    Matcher matcher(words, caseSensitive);
    const KeywordMatchPara& para = caseSensitive ? matcher.para1 : matcher.para0;
    ASSERT_NE(nullptr, para.hashTable);
    ASSERT_NE(nullptr, para.heads);

    std::string text = randomText(rng, 200 + rng() % 600);
    for (size_t at : {size_t{0}, size_t{60}, size_t{63}, size_t{127}, size_t{128}}) {
      const std::string& w = words[rng() % words.size()];
      // Replacing the same number of bytes keeps the later offsets in place. The text has at least
      // 200 bytes and the longest keyword 20, so even the one at 128 fits.
      text.replace(at, w.size(), w);
    }
    text += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 abcdABCDa";
    // Only the first 60 words are drawn from, the random ASCII ones.
    const std::string& last = words[rng() % 60];
    // Up to seven leading bytes of the word come right before the whole word, so for longer words
    // a broken-off beginning precedes the real match.
    text += last.substr(0, 7) + last;  // a keyword ending the text
    std::string subject = text;
    if (!caseSensitive)
      dlp_utf8_tolower(reinterpret_cast<uint8_t*>(&subject[0]), static_cast<uint32_t>(subject.size()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(subject.data());
    const auto size = static_cast<uint32_t>(subject.size());
    QxeOccurrences listed{nullptr, 0, 0}, packed{nullptr, 0, 0};
    // Folding matches by the bucket lists; on lowered or exact text it finds what exact matching does.
    if (!caseSensitive) {
      ASSERT_EQ(0, qfluxKRRPatternMatcher(bytes, size, matcher.records.data(), &para, 0, &listed));
    } else {
      // A shallow copy whose null heads pointer sends the matcher to the bucket lists. It shares
      // its tables with the Matcher's para, so it must not be passed to freeKeywordPara.
      KeywordMatchPara lists = para;
      lists.heads = nullptr;
      ASSERT_EQ(0, qfluxKRRPatternMatcher(bytes, size, matcher.records.data(), &lists, 1, &listed));
    }
    ASSERT_EQ(0, qfluxKRRPatternMatcher(bytes, size, matcher.records.data(), &para, 1, &packed));
    EXPECT_EQ(ordered(listed), ordered(packed)) << "round " << round;
    // Guards against two equal but nearly empty lists.
    EXPECT_GE(packed.count, 5u) << "round " << round;
    free(listed.items);
    free(packed.items);
    EXPECT_EQ(reference(words, text, caseSensitive), matcher.hits(text)) << "round " << round;
  }
}

// Lowering while copying gives the copy lowered byte by byte, with capitals
// (ASCII, Cyrillic, Latin Extended-A) on either side of every block edge.
TEST(KeywordMatch, CopyLoweringAgreesWithInPlace) {
  std::mt19937 rng(31);
  static const char* const kCapitals[] = {"A", "Z", "\xD0\x81", "\xD0\x90", "\xD0\xAF", "\xC4\x86", "\xC5\x85", "\xC5\xBD"};
  for (int round = 0; round < 300; ++round) {
    std::string text = mixedText(rng, rng() % 200);
    for (int k = 0; k < 6 && !text.empty(); ++k) {
      // Aims at one byte before, on or after a multiple of 16: a multiple of 48 gives 47, 48 or
      // 49. A two-byte capital inserted at 47 has its bytes on both sides of the edge. The
      // remainder keeps the offset within the text, where its size means appending.
      const size_t at = (16 * (1 + rng() % 12) - 1 + rng() % 3) % (text.size() + 1);
      text.insert(at, kCapitals[rng() % 8]);
    }
    // The reference lowers byte by byte through two-byte windows.
    std::string inPlace = text;
    auto* p = reinterpret_cast<uint8_t*>(&inPlace[0]);
    if (!inPlace.empty()) dlp_utf8_tolower(p, 1);
    for (size_t i = 1; i < inPlace.size(); ++i) dlp_utf8_tolower(p + i - 1, 2);
    // One byte longer than the text, with a marker that the copy must leave alone.
    std::string copied(text.size() + 1, '#');
    dlp_utf8_tolower_copy(reinterpret_cast<const uint8_t*>(text.data()), reinterpret_cast<uint8_t*>(&copied[0]),
                          static_cast<uint32_t>(text.size()));
    EXPECT_EQ('#', copied.back()) << "round " << round;  // nothing written past the end
    copied.pop_back();
    ASSERT_EQ(inPlace, copied) << "round " << round;
  }
}
