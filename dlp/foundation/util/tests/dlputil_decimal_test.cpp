// The integer and calendar parsers read the written forms themselves and
// leave every other text to sscanf: both roads against sscanf itself, the
// reference, on the written forms, on the texts around the limits of the
// direct road and on random texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "qfbasic/QFStringUtil.h"

using namespace qfbasic;

namespace {

// The value counts only when sscanf reports one conversion. An empty text and "x5" both give 0,
// while "12abc" gives 12 because sscanf stops at the first letter.
int referenceInt(const std::string& text) {
  int value = 0;
  return std::sscanf(text.c_str(), "%d", &value) == 1 ? value : 0;
}

long long referenceLongLong(const std::string& text) {
  long long value = 0;
  return std::sscanf(text.c_str(), "%lld", &value) == 1 ? value : 0;
}

struct tm referenceTime(const std::string& text) {
  struct tm calendar;
  // The whole struct is cleared, not just the six fields read below, because expectSameAsReference
  // compares it byte for byte. Fields that sscanf never reaches, such as the hour of "2013-05-07",
  // stay zero too.
  std::memset(&calendar, 0, sizeof calendar);
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &calendar.tm_year, &calendar.tm_mon, &calendar.tm_mday,
              &calendar.tm_hour, &calendar.tm_min, &calendar.tm_sec);
  // This runs even when no month was read, so an empty text ends with tm_mon at -1.
  calendar.tm_mon -= 1;
  // Only years from 1900 on are rebased: 2013 becomes 113, but 1899 stays 1899.
  if (calendar.tm_year > 1899) calendar.tm_year -= 1900;
  return calendar;
}

void expectSameAsReference(const std::string& text) {
  EXPECT_EQ(referenceInt(text), parseInt(text)) << '"' << text << '"';
  EXPECT_EQ(referenceLongLong(text), parseLongLong(text)) << '"' << text << '"';
  const struct tm expected = referenceTime(text);
  const struct tm read = parseStdTime(text);
  // Comparing raw bytes also covers the members no text sets, such as tm_wday and tm_isdst, so
  // parseStdTime has to leave them zero.
  EXPECT_EQ(0, std::memcmp(&expected, &read, sizeof read)) << '"' << text << '"';
}

TEST(DlpUtilDecimal, WrittenFormsAndTheLimitsOfTheDirectRoad) {
  // Nine digits fit a 32-bit int whatever they are, ten may not. The table therefore steps from
  // 999999999 to 1000000000 and then across both ends of the int range.
  const char* const numbers[] = {"0",          "-0",          "7",           "-1",         "007",
                                 "123456789",  "-123456789",  "999999999",   "1000000000", "2147483647",
                                 "2147483648", "-2147483648", "-2147483649", "4294967296", "99999999999"};
  // The same step for 64 bits: eighteen digits fit, nineteen may not.
  const char* const longNumbers[] = {"999999999999999999",  "1000000000000000000",  "9223372036854775807",
                                     "9223372036854775808", "-9223372036854775809", "123456789012345678901234567890"};
  const char* const others[] = {"", "-", "--1", "+5", " 5", "\t-5", "5 ", "5x", "x5", "12abc", "1-2"};
  const char* const times[] = {"1900-01-00 00:00:00",
                               "2013-05-07 09:03:01",
                               "2013-05-07",
                               "2013-05-07 09",
                               "2013-05-07  09:03:01",
                               "2013-05-07\t09:03:01",
                               "2013--5-07 09:03:01",
                               "2013-05-07 09:03:01.5",
                               "2013-05-07 09:03",
                               " 2013-05-07 09:03:01",
                               "+2013-05-07 09:03:01",
                               "2013-05-07 09:03:-1",
                               "9999999999-05-07 09:03:01",
                               "2013-05-07 09:03:1234567890",
                               "1899-12-31 23:59:59",
                               "-1-1-1 1:1:1",
                               "2013-5-7 9:3:1x"};
  for (const char* text : numbers) expectSameAsReference(text);
  for (const char* text : longNumbers) expectSameAsReference(text);
  for (const char* text : others) expectSameAsReference(text);
  for (const char* text : times) expectSameAsReference(text);
  // The explicit length 3 keeps the NUL and the "2" behind it inside the string. The reference
  // reads through c_str() and stops at the NUL, so the expected value is 4.
  expectSameAsReference(
      std::string("4\0"
                  "2",
                  3));
  // Fixed values stand beside the comparisons, so that a mistake shared with the reference helpers
  // would still show.
  EXPECT_EQ(-123456789, parseInt("-123456789"));
  EXPECT_EQ(999999999999999999LL, parseLongLong("999999999999999999"));
  EXPECT_EQ(113, parseStdTime("2013-05-07 09:03:01").tm_year);
}

TEST(DlpUtilDecimal, RandomTextsReadAsSscanfReadsThem) {
  // The fixed seed repeats the same random sequence in each run, so a failing text can be met
  // again.
  std::mt19937 random(7);
  const char kBytes[] = "0123456789012345678901234567890123456789-- :+\tx";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      // Near a written time: its fields of random widths and signs.
      text = std::to_string(random() % 3000) + "-" + std::to_string(random() % 13) + "-" +
             std::to_string(random() % 32) + " " + std::to_string(random() % 25) + ":" + std::to_string(random() % 61) +
             ":" + std::to_string(random() % 61);
      // Damages no, one or two bytes. The length stays the same, and a digit may simply be
      // replaced by another digit.
      for (int damage = random() % 3; damage > 0; --damage)
        text[random() % text.size()] = kBytes[random() % (sizeof kBytes - 1)];
    } else {
      // Lengths run from 0 to 23, so empty texts come up as well. The "- 1" keeps the array's
      // closing NUL out of the draw.
      for (size_t length = random() % 24; length > 0; --length) text += kBytes[random() % (sizeof kBytes - 1)];
    }
    expectSameAsReference(text);
  }
}

}  // namespace
