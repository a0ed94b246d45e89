// Text, number and time utilities, address utilities and the keyword
// distance search: tables of inputs against their documented results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qfbasic/QFAddressUtil.h"
#include "qfbasic/QFKeywordDistance.h"
#include "qfbasic/QFStringUtil.h"

using namespace qfbasic;

namespace {

// Sets TZ for one scope and restores it.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    // The text is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    // tzset makes the C library take up the new zone. Changing the variable alone isn't enough for
    // each time function.
    tzset();
  }
  // A TZ that was not set must be removed again and not set to "", since an empty value selects
  // UTC and not the system's zone.
  ~ZoneScope() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

TEST(DlpUtilText, ScalarTexts) {
  EXPECT_EQ("true", toString(true));
  // A NUL character becomes an empty text, not a string of length one.
  EXPECT_EQ("", toString('\0'));
  EXPECT_EQ("A", toString(static_cast<unsigned char>(65)));
  // All bits set as the precision stands for the default of six decimals.
  EXPECT_EQ("2.500000", toString(2.5, 0xFFFFFFFFu));
  EXPECT_EQ("2.5", toString(2.5, 1));
  // Where long double has the extended range, the product is 1e600 and would need 601 digits
  // before the point. The text is cut at 511 characters.
  EXPECT_EQ(511u, toString(1e300L * 1e300L, 0xFFFFFFFFu).size());
  EXPECT_EQ("FF", toHexString(255ULL));
  EXPECT_EQ("FFFFFFFFFFFFFFFF", toHexString(-1LL));
  EXPECT_EQ("0", toHexString(0ULL));
}

TEST(DlpUtilText, Parsers) {
  EXPECT_TRUE(parseBool("YES"));
  EXPECT_TRUE(parseBool(std::string("True")));
  EXPECT_FALSE(parseBool("1"));
  EXPECT_FALSE(parseBool(static_cast<const char*>(nullptr)));
  // The explicit length keeps the NUL and the "x" in the string, so it must not pass as "yes".
  EXPECT_FALSE(parseBool(std::string("yes\0x", 5)));
  EXPECT_EQ(' ', parseChar(" x"));
  EXPECT_EQ(0, parseChar(""));
  // Values too wide for the type keep their low 16 bits: 65537 - 65536 = 1, and 40000 - 65536 =
  // -25536 on the next line.
  EXPECT_EQ(1, parseUnsignedShort("65537"));
  EXPECT_EQ(-25536, parseShort("40000"));
  EXPECT_EQ(12, parseInt("12abc"));
  EXPECT_EQ(0, parseInt("abc"));
  EXPECT_EQ(0u, parseHexInt(""));
  EXPECT_EQ(255u, parseHexInt("ff"));
  // The units are powers of 1024 in either letter case, with an optional B. The fraction is
  // dropped before scaling, so "1.5m" is 1048576, and a unit without a number gives 0.
  const std::pair<const char*, unsigned long long> counts[] = {
      {"", 0}, {"10K", 10240}, {"2GB", 2147483648ULL}, {"1.5m", 1048576}, {"k", 0}, {"3t", 3ULL << 40}, {"7", 7}};
  for (const auto& c : counts) EXPECT_EQ(c.second, parseITUnsignedLongLong(c.first)) << c.first;
  EXPECT_EQ(0ULL, parseITUnsignedLongLong(static_cast<const char*>(nullptr)));
  EXPECT_EQ(-2048, parseITLongLong("-2k"));
}

TEST(DlpUtilText, Shaping) {
  // A carriage return isn't trimmed, so it also ends the trimming from the right once the newline
  // is gone.
  EXPECT_EQ("a\r", trimBegingAndEnd(" \t a\r\n"));
  EXPECT_EQ("", trimBegingAndEnd(" \v\f"));
  struct Case {
    const char* text;
    // An empty text gives no pieces at all, but a closing comma gives an empty last piece. The
    // blank after a comma doesn't become part of the next piece.
    std::vector<std::string> pieces;
  } cases[] = {{"", {}}, {"a", {"a"}}, {"a, b,", {"a", "b", ""}}, {",a,,b", {"", "a", "", "b"}}};
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    delimit(c.text, ',', pieces);
    EXPECT_EQ(c.pieces, pieces) << c.text;
  }
  // The empty search text is skipped. It would otherwise match at every position.
  EXPECT_EQ("xbx", replace("aba", {{"a", "x"}, {"", "never"}}));
  EXPECT_EQ("aa", replace("a", {{"a", "aa"}}));  // inserted value not searched again
  // Each tab and newline turns into a space of its own, so two of them leave two spaces, and the
  // carriage return stays.
  EXPECT_EQ("a  b\r", trimAnyMultiSpacesToOne("a\t\nb\r"));
  EXPECT_TRUE(isAsciiString(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(isAsciiString(std::string("\x80")));
  // An empty text passes because it holds no character that isn't a digit. Callers that need a
  // number have to check for emptiness themselves.
  EXPECT_TRUE(isDigitString(""));
  EXPECT_FALSE(isHexDigitString("fg"));

  std::vector<std::string> args = {"prog", "-x"};
  int argc = 0;
  char** argv = nullptr;
  // Going by the results, argv2args turns the vector into a C array that ends with a null pointer,
  // and args2argv turns it back. The array must be released with freeargs.
  argv2args(args, argc, argv);
  ASSERT_EQ(2, argc);
  EXPECT_EQ(nullptr, argv[2]);
  std::vector<std::string> back;
  args2argv(argc, argv, back);
  EXPECT_EQ(args, back);
  freeargs(argc, argv);
}

TEST(DlpUtilText, CalendarTexts) {
  struct tm calendar = parseStdTime("2013-05-07 09:03:01");
  EXPECT_EQ("2013-05-07 09:03:01", toString(calendar));
  struct tm zero = parseStdTime(static_cast<const char*>(nullptr));
  EXPECT_EQ(0, zero.tm_year);
  // Both texts below show local time, so the zone is pinned until the end of the test.
  ZoneScope utc("UTC");
  EXPECT_EQ("2013-05-07 09:03:01", toAnsiTime(1367917381UL));
  // The day is padded with a blank as in asctime, but there is no closing newline.
  EXPECT_EQ("Tue May  7 09:03:01 2013", toAsciiTime(1367917381UL));
}

TEST(DlpUtilText, XsdTimeRoundTripsAcrossZones) {
  const unsigned long moment = 1367917381UL;  // 2013-05-07 09:03:01 UTC
  struct Case {
    // In POSIX zone texts the sign is the reverse of the written offset: "CST-8" lies east of UTC,
    // so 09:03 becomes 17:03 with +08:00. A zero offset is written without a suffix.
    const char* zone;
    const char* text;
  } cases[] = {{"UTC", "2013-05-07T09:03:01"},
               {"CST-8", "2013-05-07T17:03:01+08:00"},
               {"EST5", "2013-05-07T04:03:01-05:00"},
               {"IST-5:30", "2013-05-07T14:33:01+05:30"}};
  for (const Case& c : cases) {
    // The scope ends with each round, so every case starts from the original zone.
    ZoneScope zone(c.zone);
    EXPECT_EQ(c.text, toXsdTime(moment)) << c.zone;
    EXPECT_EQ(moment, parseXsdTime(c.text)) << c.zone;
  }
  // No zone is set here, so the offset in the text alone has to fix the moment. In the next line
  // the fraction of a second is ignored.
  EXPECT_EQ(moment, parseXsdTime("2013-05-07T09:03:01Z"));
  EXPECT_EQ(moment, parseXsdTime("2013-05-07T17:03:01.123+08:00"));
}

TEST(DlpUtilText, FnvHashes) {
  EXPECT_EQ(7ULL, fnv_64_buf("", 0, 7));
  // FNV-1 multiplies before it mixes in the byte. From seed 0 the product is 0, and only the byte
  // 0x61 remains.
  EXPECT_EQ(0x61ULL, fnv_64_buf("a", 1, 0));
  const unsigned long long basis = 0xcbf29ce484222325ULL;
  EXPECT_EQ(0xaf63bd4c8601b7beULL, fnv_64_str("a", basis));   // published FNV-1 of "a"
  EXPECT_EQ(0xaf63dc4c8601ec8cULL, fnv_64a_str("a", basis));  // published FNV-1a of "a"
  // Blocks chain: hashing in two steps equals one step.
  EXPECT_EQ(fnv_64a_buf("abcd", 4, 5), fnv_64a_buf("cd", 2, fnv_64a_buf("ab", 2, 5)));
}

TEST(DlpUtilAddress, Guids) {
  EXPECT_EQ("00000000-0000-0000-0000-000000000000", toGuidString(0, 0));
  // The high number fills the groups of 8, 4 and 4 digits, the low one those of 4 and 12.
  EXPECT_EQ("01234567-89AB-CDEF-FEDC-BA9876543210", toGuidString(0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL));
  unsigned long long high = 1, low = 1;
  EXPECT_TRUE(parseGuid(high, low, toGuidString(0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL)));
  EXPECT_EQ(0x0123456789ABCDEFULL, high);
  EXPECT_EQ(0xFEDCBA9876543210ULL, low);
  for (const char* bad : {"1-2-3-4", "1-2-3-4-5-6", ""}) {
    // The outputs start at 9 to prove that a failed parse sets them to zero and doesn't leave them
    // alone.
    high = low = 9;
    EXPECT_FALSE(parseGuid(high, low, bad)) << bad;
    EXPECT_EQ(0ULL, high);
    EXPECT_EQ(0ULL, low);
  }
  EXPECT_TRUE(parseGuid(high, low, "1FFFFFFFF-0-0-0-0"));
  EXPECT_EQ(0xFFFFFFFF00000000ULL, high);  // a group wider than its field is cut
}

TEST(DlpUtilAddress, IpNumbersAndPatterns) {
  unsigned int number = 0;
  EXPECT_TRUE(parseOutIpNum(number, "1.2.3.4"));
  // Here the first octet is the highest byte, the opposite of ip2num, so numbers from the two must
  // not be mixed.
  EXPECT_EQ(0x01020304u, number);
  // One trailing dot is accepted, and an empty group inside the address counts as 0.
  EXPECT_TRUE(parseOutIpNum(number, "1.2.3.4."));
  EXPECT_TRUE(parseOutIpNum(number, "1..3.4"));
  EXPECT_EQ(0x01000304u, number);
  // 4294967296 is 2 to the 32nd and would wrap to 0 in 32 bits, so the range must be checked
  // before the value can wrap.
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "1.2.3.256", "1.2.3.4294967296", "1.2.x.4"})
    EXPECT_FALSE(parseOutIpNum(number, bad)) << bad;

  unsigned int prefix = 0, parts = 0;
  // The prefix holds only the fixed octets, shifted to the low end: 10 and 1 give 0x0A01 with two
  // parts. Wildcards at the end and octets left out mean the same.
  for (const char* text : {"10.1.*.*", "10.1.*", "10.1"}) {
    EXPECT_TRUE(parseOutIpPrefixNum(prefix, parts, text)) << text;
    EXPECT_EQ(0x0A01u, prefix);
    EXPECT_EQ(2u, parts);
  }
  for (const char* text : {"*", "*.*", ".*"}) {
    EXPECT_TRUE(parseOutIpPrefixNum(prefix, parts, text)) << text;
    EXPECT_EQ(0u, parts);
  }
  // After a wildcard no fixed octet may follow, and a wildcard must stand for a whole octet.
  EXPECT_FALSE(parseOutIpPrefixNum(prefix, parts, "10.*.3.4"));
  EXPECT_FALSE(parseOutIpPrefixNum(prefix, parts, "10.1*"));

  // The part behind the slash may be a bit count or a mask. With /24 the third octet counts and 2
  // differs from 0, so there is no match, while /0 matches any valid address. A count above 32
  // makes the pattern fail.
  const std::pair<const char*, bool> patterns[] = {{"10.1.*.*", true},
                                                   {"10.1", true},
                                                   {"10.0.0.0/8", true},
                                                   {"10.1.0.0/255.255.0.0", true},
                                                   {"0.0.0.0/0", true},
                                                   {"*", true},
                                                   {"", true},
                                                   {"10.1.2.3", true},
                                                   {"10.2.*", false},
                                                   {"10.1.0.0/24", false},
                                                   {"10.0.0.0/33", false},
                                                   {"10.1.2.4", false}};
  for (const auto& p : patterns) EXPECT_EQ(p.second, matchIpPattern("10.1.2.3", p.first)) << p.first;
  // The address is checked as well, so an incomplete one fails even against "*".
  EXPECT_FALSE(matchIpPattern("10.1.2", "*"));
}

TEST(DlpUtilAddress, MacNumbersAndPatterns) {
  unsigned long long mac = 0;
  EXPECT_TRUE(parseOutMacNum(mac, "00:1A:2B:3C:4D:5E", ':'));
  EXPECT_EQ(0x001A2B3C4D5EULL, mac);
  EXPECT_FALSE(parseOutMacNum(mac, "00:1A:2B:3C:4D:5E", '-'));
  // Letter case doesn't matter, and a pattern with fewer groups matches as a prefix, with or
  // without the star.
  const std::pair<const char*, bool> patterns[] = {
      {"00:1A:2B:*", true}, {"00:1a:2b", true}, {"*", true}, {"", true}, {"00:1A:2C:*", false}};
  for (const auto& p : patterns) EXPECT_EQ(p.second, matchMacPattern("00:1A:2B:3C:4D:5E", p.first, ':')) << p.first;
}

TEST(DlpUtilAddress, Validators) {
  // This check is stricter than parseOutIpNum, which accepts a trailing dot. Leading zeros pass, a
  // leading blank doesn't.
  const std::pair<const char*, bool> ip[] = {{"1.2.3.4", true}, {"01.002.3.4", true}, {" 1.2.3.4", false},
                                             {"1.2.3", false},  {"1.2.3.4.", false},  {"1.2.3.256", false}};
  for (const auto& c : ip) EXPECT_EQ(c.second, isIpString(c.first)) << c.first;
  EXPECT_FALSE(isIpString(static_cast<const char*>(nullptr)));
  const std::pair<const char*, bool> ipPort[] = {{"1.2.3.4:80", true}, {"1.2.3.4:65536", false}, {"1.2.3.4", false}};
  for (const auto& c : ipPort) EXPECT_EQ(c.second, isIpPortString(c.first)) << c.first;
  // Unlike isIpString, this one tolerates blanks around the text.
  const std::pair<const char*, bool> subnet[] = {{"10.0.0.0/8", true},
                                                 {"10.0.0.0/255.0.0.0", true},
                                                 {"10.0.0.0/33", false},
                                                 {"10.0.0/8", false},
                                                 {" 10.0.0.1 ", true}};
  for (const auto& c : subnet) EXPECT_EQ(c.second, validateIpOrSubnetString(c.first)) << c.first;
  EXPECT_TRUE(validateIpPortListString("80 443"));
  // Doubled blanks are allowed between ports but not between addresses, as the address list below
  // shows.
  EXPECT_TRUE(validateIpPortListString("80  443"));
  EXPECT_FALSE(validateIpPortListString("80 70000"));
  EXPECT_FALSE(validateIpPortListString(""));
  EXPECT_TRUE(validateIpListString("1.2.3.4 5.6.7.8"));
  EXPECT_FALSE(validateIpListString("1.2.3.4  5.6.7.8"));
  EXPECT_TRUE(validateIpOrSubnetListString("1.2.3.4 10.0.0.0/8"));
  EXPECT_FALSE(validateIpOrSubnetListString(""));
}

TEST(DlpUtilKeywordDistance, SmallestWindowWithinLimit) {
  // Each entry pairs a position with the indexes of the keywords found there. The tables list the
  // positions in ascending order.
  typedef std::vector<std::pair<unsigned long, std::vector<unsigned long>>> Positions;
  struct Case {
    size_t maxDist;
    size_t keywordCount;
    Positions positions;
    // The distance runs from the first to the last position of the smallest window holding all
    // keywords. In the first case that is 3 to 7, so 4; with a limit of 3 nothing is reported. A
    // keyword that never occurs, or a count of zero, gives no result either.
    std::vector<unsigned long> expected;
  } cases[] = {
      {5, 2, {{1, {0}}, {3, {0}}, {7, {1}}}, {4}},
      {3, 2, {{1, {0}}, {3, {0}}, {7, {1}}}, {}},
      {0, 2, {{2, {0, 1}}}, {0}},
      {10, 3, {{1, {0}}, {2, {}}, {4, {1}}}, {}},
      // keyword 0 moves on, so the window shrinks from 9 to 2
      {2, 2, {{1, {0}}, {10, {1}}, {12, {0}}}, {2}},
      {5, 2, {{1, {0}}, {2, {7}}, {3, {1}}}, {2}},  // out-of-range index skipped
      {5, 0, {{1, {0}}, {2, {1}}}, {}},
  };
  for (const Case& c : cases) {
    // The 99 put in beforehand shows that results are appended and earlier ones kept.
    std::vector<unsigned long> dists = {99};
    searchMinCutSetDists(dists, c.maxDist, c.keywordCount, c.positions);
    std::vector<unsigned long> expected = {99};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(expected, dists);
  }
}

}  // namespace
