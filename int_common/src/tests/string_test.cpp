// lbString / cString: inline and heap capacities, the edit operations and
// formatting with its size estimate.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "lumbrin/common/lb_string.h"

namespace {
// guess__buffer_size takes a va_list, so this wrapper turns ordinary arguments into one.
int estimate(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = cString::guess__buffer_size(fmt, args);
  va_end(args);
  return n;
}
}  // namespace

TEST(LbString, CapacityFollowsTheGrowthRule) {
  struct Case {
    int length;
    int capacity;
    // Capacities are multiples of 511 and include the terminator. Length 510 needs 511 bytes and
    // fits inline, 511 needs 512 and moves to a heap block of 1022, and 1022 needs 1023 and takes
    // 1533.
    bool heap;
  } cases[] = {{0, 511, false}, {510, 511, false}, {511, 1022, true}, {1021, 1022, true}, {1022, 1533, true}};
  for (const Case& c : cases) {
    lbString s(std::string(static_cast<size_t>(c.length), 'x').c_str());
    EXPECT_EQ(s.length(), c.length);
    EXPECT_EQ(s.capacity(), c.capacity) << c.length;
    EXPECT_EQ(s.ownsHeap(), c.heap) << c.length;
  }
  lbString grow(std::string(510, 'a').c_str());
  // Appending follows the same rule as construction: one character more makes 511 and leaves the
  // inline buffer.
  grow += 'b';
  EXPECT_EQ(grow.capacity(), 1022);
  EXPECT_TRUE(grow.ownsHeap());
  lbString big(std::string(1021, 'a').c_str());
  big += "b";
  EXPECT_EQ(big.capacity(), 1533);
  big.erase(3, -1);
  EXPECT_EQ(big.capacity(), 1533);  // a heap block once taken stays
  big = "ab";
  EXPECT_EQ(big.capacity(), 1533);
  EXPECT_STREQ(big.c_str(), "ab");
}

TEST(LbString, AssignmentAndAppendEdgeCases) {
  cString s("abc");
  // The cast selects the overload for C strings. Assigning null empties the text, while appending
  // null leaves it alone.
  s = static_cast<const char*>(nullptr);
  EXPECT_STREQ(s.c_str(), "");
  s = "abc";
  s += static_cast<const char*>(nullptr);
  EXPECT_STREQ(s.c_str(), "abc");
  s = s.c_str();  // own text: unchanged
  EXPECT_STREQ(s.c_str(), "abc");
  // Source and target overlap here, so the old text must not be overwritten or released before the
  // tail has been copied.
  s = s.c_str() + 1;  // a tail of our own text
  EXPECT_STREQ(s.c_str(), "bc");
  // The source is the string being extended, so its length must be settled before the append
  // changes it.
  s += s;
  EXPECT_STREQ(s.c_str(), "bcbc");
  cString copy(s);
  copy += "x";
  EXPECT_STREQ(s.c_str(), "bcbc");  // deep copies
  EXPECT_STREQ(("<" + lbString("x")).c_str(), "<x");
  cString fromNull(static_cast<const char*>(nullptr));
  EXPECT_TRUE(fromNull.empty());
}

TEST(LbString, SubstrEraseReplace) {
  lbString t("abcdef");
  struct Sub {
    int pos, n;
    // A count of -1 means up to the end, and a count that is too large is cut to what is left. A
    // position equal to the length gives an empty result.
    const char* out;
  } subs[] = {{3, -1, "def"}, {3, 10, "def"}, {6, 1, ""}, {0, 0, ""}, {1, 2, "bc"}};
  for (const Sub& c : subs) EXPECT_STREQ(t.substr(c.pos, c.n).c_str(), c.out) << c.pos << "," << c.n;
  struct Edit {
    int pos, n;
    const char* out;
  } erases[] = {{2, -1, "ab"}, {0, 0, "abcdef"}, {6, 1, "abcdef"}, {1, 2, "adef"}};
  for (const Edit& c : erases) {
    lbString e("abcdef");
    e.erase(c.pos, c.n);
    EXPECT_STREQ(e.c_str(), c.out);
  }
  // A count of 0 does not insert: {1, 0} leaves the text as it was. A position at the end changes
  // nothing either.
  Edit replaces[] = {{1, 2, "aXYZdef"}, {1, 0, "abcdef"}, {6, 1, "abcdef"}, {0, 6, "XYZ"}};
  for (const Edit& c : replaces) {
    lbString r("abcdef");
    r.replace(c.pos, c.n, lbString("XYZ"));
    EXPECT_STREQ(r.c_str(), c.out);
  }
  lbString longer(std::string(500, 'a').c_str());
  longer.replace(0, 1, lbString(std::string(100, 'b').c_str()));
  // 500 - 1 + 100 = 599 characters, which no longer fit inline, so replacing also has to move the
  // text to the heap.
  EXPECT_EQ(longer.length(), 599);
  EXPECT_TRUE(longer.ownsHeap());
}

TEST(LbString, Searches) {
  lbString s("a;b,c");
  EXPECT_EQ(s.find_first_of(",;", 0), 1);
  EXPECT_EQ(s.find_first_of(",;", 5), -1);
  EXPECT_EQ(s.find_first_of(",;", -1), -1);
  EXPECT_EQ(s.find_first_of(nullptr, 0), -1);
  // For a backward search -1 means from the end, while the forward search above refuses it. From
  // position 2 the comma at 3 is out of reach, so the next check finds the semicolon at 1.
  EXPECT_EQ(s.find_last_of(",;", -1), 3);
  EXPECT_EQ(s.find_last_of(",;", 2), 1);
  EXPECT_EQ(lbString(";ab").find_last_of(";", -1), -1);  // position 0 is not examined
  EXPECT_EQ(s.find("b,", 0), 2);
  // An empty pattern is found at the start position itself.
  EXPECT_EQ(s.find("", 3), 3);
  EXPECT_EQ(s.find("zz", 0), -1);
  EXPECT_EQ(s.find_first_of('c', 0), 4);
  EXPECT_EQ(s.find_last_of(';', -1), 1);
  EXPECT_EQ(s.find_last_of(';', 0), -1);
}

TEST(LbString, TrimsAndCase) {
  lbString blanks("   ");
  blanks.trim(" ", 1);
  EXPECT_STREQ(blanks.c_str(), "");
  lbString x("xxab");
  x.trim("x", 0);
  EXPECT_STREQ(x.c_str(), "ab");
  cString a("ab; ");
  // The blank goes first and then the semicolon, although only the semicolon is in the given set.
  a.trim_right(";");
  EXPECT_STREQ(a.c_str(), "ab");
  cString b("ab ; ");
  b.trim_right(";");
  EXPECT_STREQ(b.c_str(), "ab ");  // white space first, then the set, once each
  cString c("\t;ab");
  c.trim_left(";");
  EXPECT_STREQ(c.c_str(), "ab");
  // The literal is split because a hex escape takes every hex digit that follows, and B and C are
  // such digits. The byte 0xC4 must stay as it is, since only the ASCII letters change case.
  cString latin(
      "\xC4"
      "BC");
  latin.make_lower();
  EXPECT_STREQ(latin.c_str(),
               "\xC4"
               "bc");
  EXPECT_STREQ(cString("aBc").make_upper().c_str(), "ABC");
  EXPECT_EQ(cString("  42x").str_to_l(), 42);
  EXPECT_EQ(cString::str_to_l(nullptr), 0);
}

TEST(CString, FormatEstimateAndResult) {
  // A number counts 32, the dash 1 and a null string 6, which makes 39. With "abc" the string
  // counts its 3 characters, giving 36.
  EXPECT_EQ(estimate("%d-%s", 7, static_cast<const char*>(nullptr)), 39);
  EXPECT_EQ(estimate("%d-%s", 7, "abc"), 36);
  // In order: 64 for %ld, 128 for the floating-point value, 2 for %c and 1 for the percent sign,
  // with 1 for each of the three bars.
  EXPECT_EQ(estimate("%ld|%5.2f|%c|%%", 1L, 1.0, 'x'), 64 + 1 + 128 + 1 + 2 + 1 + 1);
  // A width larger than the text sets the estimate, here 10 instead of 2. In the next check the
  // precision cuts three characters to 1.
  EXPECT_EQ(estimate("%-10s", "ab"), 10);
  EXPECT_EQ(estimate("%.1s", "abc"), 1);
  cString s;
  EXPECT_EQ(s.format("%s", std::string(600, 'q').c_str()), 0);
  EXPECT_EQ(s.length(), 600);
  EXPECT_TRUE(s.ownsHeap());
  // Longer than the estimate: still produced whole, never past the buffer.
  cString f;
  // The value prints as 301 digits, a point and six decimals, 308 characters in all, far more than
  // a floating-point field is estimated at.
  EXPECT_EQ(f.format("%f", 1e300), 0);
  EXPECT_GT(f.length(), 300);
  EXPECT_EQ(f.c_str()[f.length()], 0);
  cString g;
  g.format("%05d|%x|%s", 42, 255, "end");
  EXPECT_STREQ(g.c_str(), "00042|ff|end");
}

TEST(CString, ComparisonOrdersByBytes) {
  EXPECT_TRUE(cString("abc") == cString("abc"));
  EXPECT_TRUE(cString("ab") < cString("abc"));
  // 'B' is 66 and 'a' is 97, so upper case sorts before lower case and no locale order is applied.
  EXPECT_TRUE(cString("B") < cString("a"));
  EXPECT_TRUE(cString("x") == "x");
  // Comparing with a null pointer is allowed and gives false.
  EXPECT_FALSE(cString("x") == static_cast<const char*>(nullptr));
}
