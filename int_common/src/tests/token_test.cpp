// Token parser, thesaurus lookup, keyword listing and separator normal form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lumbrin/common/token_parser.h"
#include "lumbrin/config/synonyms.h"
#include "test_support.h"

namespace {
// Collects tokens until GetNextToken returns 0. A nonzero return means that a token was read, not
// that it has text, so empty tokens land in the result too. count takes tokenCount(), which leaves
// the empty ones out.
std::vector<std::string> tokens(const std::string& text, const char* separators, bool lineEndOnly, bool addLineEnds,
                                int* count = nullptr) {
  CTokenParser parser(text.data(), text.size(), cString(separators), lineEndOnly, addLineEnds);
  std::vector<std::string> out;
  cString token;
  if (parser.FindFirstToken(token)) {
    do out.push_back(token.c_str());
    while (parser.GetNextToken(token));
  }
  if (count) *count = parser.tokenCount();
  return out;
}
typedef std::vector<std::string> Words;
}  // namespace

TEST(TokenParser, SplitsAsciiAndUtf8) {
  int count = 0;
  EXPECT_EQ(tokens("a,b c", ",", false, true, &count), (Words{"a", "b", "c"}));
  EXPECT_EQ(count, 3);
  // Three tokens but a count of 2: the second call starts at the second comma, gives an empty
  // token and moves on to b.
  EXPECT_EQ(tokens("a,,b", ",", false, true, &count), (Words{"a", "", "b"}));
  EXPECT_EQ(count, 2);
  const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";
  EXPECT_EQ(tokens(cjk, "", false, false), (Words{"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE5\xAD\x97"}));
  EXPECT_EQ(tokens("\xE4\xB8\xAD"
                   "x",
                   "\xE4\xB8\xAD", false, false),
            (Words{"", "x"}));
  // The run ab stops before C3 without consuming it, so the accented letter and cd follow as
  // separate tokens.
  EXPECT_EQ(tokens("ab\xC3\xA9"
                   "cd",
                   "", false, false),
            (Words{"ab", "\xC3\xA9", "cd"}));
  EXPECT_EQ(tokens("ab\r\ncd\r", "", false, true), (Words{"ab", "cd"}));
  EXPECT_EQ(tokens("one\ntwo", "", true, true), (Words{"one", "two"}));
}

TEST(TokenParser, SortedSeparators) {
  // The repeated semicolon is kept once, and the order is by byte value: hex 20, 2C, 3B.
  CTokenParser parser("", 0, cString("; ,;"), false, false);
  EXPECT_STREQ(parser.GetSortedSeparator().c_str(), " ,;");
  EXPECT_TRUE(parser.IsSeparator(cString(",")));
  EXPECT_FALSE(parser.IsSeparator(cString("x")));
  cString empty;
  EXPECT_EQ(parser.FindFirstToken(empty), 0);  // no line in an empty text
}

TEST(ExpressionKeywords, OperatorsAreSkipped) {
  // Operators match by exact case: .AND. is dropped, while .and. counts as a word. Text holding
  // only an operator still gets an empty buffer; empty text gets none.
  struct Case {
    const char* text;
    int count;
    const char* out;  // null: no buffer
  } cases[] = {{"cat .AND. dog", 2, "cat\tdog"},
               {".and.", 1, ".and."},
               {".AND.", 0, ""},
               {"", 0, nullptr},
               {".(. a .OR. b .).", 2, "a\tb"}};
  for (const Case& c : cases) {
    // A non-null start value, so the null check below holds only if the call itself wrote null.
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(lb_fs_ParseExpTokens(c.text, &out), c.count) << c.text;
    if (c.out) {
      ASSERT_NE(out, nullptr) << c.text;
      EXPECT_STREQ(out, c.out);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    delete[] out;
  }
  char* out = nullptr;
  EXPECT_EQ(lb_fs_ParseExpTokens(nullptr, &out), 0);
}

TEST(SeparatorSets, NormalForm) {
  char text[] = "zz a";
  EXPECT_STREQ(lb_fs_SortCharacters(text), " az");
  char empty[] = "";
  EXPECT_STREQ(lb_fs_SortCharacters(empty), "");
  // Bytes are ordered as unsigned: as a signed char, FF would be -1 and come first.
  char high[] = "\xff,\x01";
  EXPECT_STREQ(lb_fs_SortCharacters(high), "\x01,\xff");
  EXPECT_EQ(lb_fs_SortCharacters(nullptr), nullptr);
  char mixed[] = "AbC";
  lb_fs_make_lowercase(mixed);
  EXPECT_STREQ(mixed, "abc");
  lb_fs_make_lowercase(nullptr);
}

namespace {
// A tiny thesaurus: index lines sorted by word, data records at offsets.
struct Thesaurus {
  // The noun line of cat reads P 1, one text @, S 2, then the offsets 0 and 29, 29 being the
  // length of the first record with its newline. No adj or adv files are written, so a lookup also
  // has to pass over missing parts.
  explicit Thesaurus(const TempDir& dir) : base(dir.file("th_")) {
    std::string nounData = "00 00 x 2 bobcat 0 wildcat 0\n";
    long catOffset = static_cast<long>(nounData.size());
    nounData += "00 00 x 3 cat 0 big_cat 0 bobcat 0\n";
    writeFile(base + "noun.dat", nounData);
    writeFile(base + "noun.idx",
              "aaa header line\nbobcat n 1 0 1 0\ncat n 1 1 @ 2 0 " + std::to_string(catOffset) + "\nzebra n 1 0 0\n");
    writeFile(base + "verb.dat", "00 00 x 2 cat 0 vomit 0\n");
    writeFile(base + "verb.idx", "header\ncat v 1 0 1 0\n");
  }
  std::string base;
};
}  // namespace

// The key is lowered to cat. Noun offset 0 gives bobcat and wildcat, offset 29 adds cat and
// big_cat and drops the repeated bobcat, then the verb record adds vomit.
TEST(Thesaurus, LooksUpEverySenseOncePerWord) {
  TempDir dir;
  Thesaurus th(dir);
  CSynonym synonym(th.base.c_str());
  std::vector<cString> words;
  synonym.getSynonym("Cat", words);
  std::vector<std::string> got;
  for (const cString& w : words) got.push_back(w.c_str());
  // Whole entries are compared: "cat" is added although "bobcat" came first.
  EXPECT_EQ(got, (Words{"bobcat", "wildcat", "cat", "big cat", "vomit"}));
  char* out = nullptr;
  EXPECT_EQ(lb_fs_QuerySynonyms("cat", &out, th.base.c_str()), 5);
  EXPECT_STREQ(out, "bobcat\twildcat\tcat\tbig cat\tvomit");
  delete[] out;
  EXPECT_EQ(lb_fs_QuerySynonyms("aaa", &out, th.base.c_str()), 0);  // the first line never matches
  // out still held the freed pointer before the call, so null here shows that the call resets it.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(lb_fs_QuerySynonyms(std::string(256, 'a').c_str(), &out, th.base.c_str()), 0);
  EXPECT_EQ(lb_fs_QuerySynonyms("\xC3\xA9t\xC3\xA9", &out, th.base.c_str()), 0);
  EXPECT_EQ(lb_fs_QuerySynonyms("cat", &out, dir.file("none_").c_str()), 0);
}
