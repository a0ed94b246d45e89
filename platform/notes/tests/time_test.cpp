// Tests of the TIMEDATE calls: fields, arithmetic, text and zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "notes/timedate.h"

namespace {

// Runs a test body under a fixed TZ and restores the old one.
class ZoneScope {
 public:
  // Whether TZ was set is remembered apart from its value, because an unset TZ and an empty one
  // are different states to restore.
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied into a string, since the pointer from getenv may not outlive the setenv below.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps its own reading of TZ, so it has to be told about the restored value as
    // well.
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The zeroed TIME leaves zone and dst at 0, so the fields are taken as GMT whatever TZ is in
// force.
TIMEDATE Gmt(int year, int month, int day, int hour, int minute, int second, int hundredth = 0) {
  TIME t = {};
  t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute, t.second = second;
  t.hundredth = hundredth;
  // The conversion returns true on failure. EXPECT is used because ASSERT cannot return from a
  // function that has a result.
  EXPECT_FALSE(TimeLocalToGM(&t));
  return t.GM;
}

TEST(TimeFields, BreakGmtIntoFieldsWithWeekdayFromSunday) {
  struct Case {
    int year, month, day, hour, minute, second, hundredth, weekday;
  };
  // Weekdays count from 1 for Sunday: 1970-01-01, a Thursday, gives 5, and 2023-12-31, a Sunday,
  // gives 1. The first and last rows cover the years 1 and 9999.
  const Case cases[] = {{1970, 1, 1, 0, 0, 0, 0, 5},     {2024, 2, 29, 23, 59, 59, 99, 5},
                        {2023, 12, 31, 12, 0, 0, 50, 1}, {1999, 12, 31, 23, 59, 59, 0, 6},
                        {1, 1, 1, 0, 0, 0, 0, 2},        {9999, 12, 31, 23, 59, 59, 99, 6}};
  for (const Case& c : cases) {
    TIME t = {};
    t.GM = Gmt(c.year, c.month, c.day, c.hour, c.minute, c.second, c.hundredth);
    ASSERT_FALSE(TimeGMToLocalZone(&t, 0, 0));
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
    EXPECT_EQ(t.hundredth, c.hundredth);
    EXPECT_EQ(t.weekday, c.weekday) << c.year << "-" << c.month << "-" << c.day;
    // Ticks are hundredths of a second since midnight, 6000 to the minute. For 23:59:59.99 the
    // division drops the seconds and leaves 23 * 60 + 59 = 1439.
    EXPECT_EQ(TimeExtractTicks(&t.GM) / 6000, static_cast<DWORD>(c.hour * 60 + c.minute));
  }
}

TEST(TimeFields, ZonesAndDaylightSaving) {
  TIMEDATE noon = Gmt(2024, 7, 1, 12, 0, 0);
  struct Case {
    int zone, dst, hour, minute;
  };
  // Zone: hours west of GMT + 100 * minutes.
  const Case cases[] = {{0, 0, 12, 0}, {5, 0, 7, 0}, {5, 1, 8, 0}, {-1, 1, 14, 0}, {-3005, 0, 17, 30}};
  // A dst of 1 adds an hour to the local time: zone 5 turns 12:00 into 7:00, or 8:00 with dst.
  // Zone -3005 is 5 hours and 30 minutes east, hence 17:30.
  for (const Case& c : cases) {
    TIME t = {};
    t.GM = noon;
    ASSERT_FALSE(TimeGMToLocalZone(&t, c.zone, c.dst));
    EXPECT_EQ(t.hour, c.hour) << c.zone;
    EXPECT_EQ(t.minute, c.minute) << c.zone;
    // And back: the fields in that zone give the same instant.
    ASSERT_FALSE(TimeLocalToGM(&t));
    EXPECT_EQ(TimeDateCompare(&t.GM, &noon), 0) << c.zone;
  }
  // A POSIX rule one hour east of GMT, with summer time from the last Sunday of March to the last
  // Sunday of October.
  ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  TIME summer = {};
  summer.GM = noon;
  ASSERT_FALSE(TimeGMToLocal(&summer));
  EXPECT_EQ(summer.hour, 14);
  // The zone stays at its standard value in summer; the extra hour shows only in dst, so 12:00 GMT
  // becomes 14:00.
  EXPECT_EQ(summer.zone, -1);
  EXPECT_EQ(summer.dst, 1);
  TIME winter = {};
  winter.GM = Gmt(2024, 1, 15, 12, 0, 0);
  ASSERT_FALSE(TimeGMToLocal(&winter));
  EXPECT_EQ(winter.hour, 13);
  EXPECT_EQ(winter.dst, 0);
}

TEST(TimeFields, CurrentZoneUsesTheProductsFormula) {
  struct Case {
    const char* tz;
    int minutes_to_utc;  // z / 100 + (z % 100) * 60
  };
  const Case cases[] = {{"UTC0", 0}, {"EST5", 300}, {"IST-5:30", -330}, {"NPT-5:45", -345}};
  for (const Case& c : cases) {
    ZoneScope zone(c.tz);
    // Neither 99 is an expected result, so an output that the call leaves unwritten fails the
    // checks.
    int z = 99, dst = 99;
    OSCurrentTimeZone(&z, &dst);
    // The remainder keeps the sign of z in C++, so the formula also holds east of GMT: -3005 gives
    // -30 + -5 * 60 = -330.
    EXPECT_EQ(z / 100 + (z % 100) * 60, c.minutes_to_utc) << c.tz;
    EXPECT_EQ(dst, 0);
  }
}

TEST(TimeFields, RejectsValuesOutOfRange) {
  TIME t = {};
  // 2024 is a leap year, yet February ends at 29; the day must be refused, not carried over into
  // March.
  t.year = 2024, t.month = 2, t.day = 30;
  EXPECT_TRUE(TimeLocalToGM(&t));
  // The day is valid again, which leaves hour 24 as the only reason to refuse.
  t.day = 1, t.hour = 24;
  EXPECT_TRUE(TimeLocalToGM(&t));
  TIME wild = {};
  // A wildcard stands for no single instant, so it has no fields to break into.
  TimeConstant(TIMEDATE_WILDCARD, &wild.GM);
  EXPECT_TRUE(TimeGMToLocalZone(&wild, 0, 0));
  EXPECT_TRUE(TimeGMToLocal(nullptr));
}

TEST(TimeArithmetic, ConstantsDifferencesAdjustmentsAndCompare) {
  TIMEDATE minimum, maximum, now;
  TimeConstant(TIMEDATE_MINIMUM, &minimum);
  TimeConstant(TIMEDATE_MAXIMUM, &maximum);
  OSCurrentTIMEDATE(&now);
  EXPECT_EQ(TimeDateCompare(&minimum, &now), -1);
  EXPECT_EQ(TimeDateCompare(&maximum, &now), 1);
  EXPECT_EQ(TimeDateCompare(&now, &now), 0);

  TIMEDATE a = Gmt(2024, 1, 31, 10, 0, 0);
  TIMEDATE b = Gmt(2024, 1, 31, 9, 58, 30, 75);
  // The gap is 89.25 seconds. The fraction is cut toward zero in both directions, so the reverse
  // gives -89 and not -90.
  EXPECT_EQ(TimeDateDifference(&a, &b), 89);
  EXPECT_EQ(TimeDateDifference(&b, &a), -89);

  struct Case {
    // Same order as the arguments of TimeDateAdjust.
    int seconds, minutes, hours, days, months, years;
    TIMEDATE expected;
  };
  const Case cases[] = {{0, 90, 0, 0, 0, 0, Gmt(2024, 1, 31, 11, 30, 0)},
                        {0, -600, 0, 0, 0, 0, Gmt(2024, 1, 31, 0, 0, 0)},
                        {0, 0, 14, 0, 0, 0, Gmt(2024, 2, 1, 0, 0, 0)},
                        {0, 0, 0, 0, 1, 0, Gmt(2024, 2, 29, 10, 0, 0)},  // day clamped to the month
                        {0, 0, 0, 0, 0, -1, Gmt(2023, 1, 31, 10, 0, 0)},
                        {-1, 0, 0, 366, 0, 0, Gmt(2025, 1, 31, 9, 59, 59)}};
  // Each row starts again from a, 2024-01-31 10:00:00. In the last row 366 days span the leap day
  // and land on 2025-01-31, and the second taken off gives 9:59:59.
  for (const Case& c : cases) {
    TIMEDATE t = a;
    ASSERT_EQ(TimeDateAdjust(&t, c.seconds, c.minutes, c.hours, c.days, c.months, c.years), 0);
    EXPECT_EQ(TimeDateCompare(&t, &c.expected), 0) << c.minutes << " " << c.months;
  }
  // The maximum plus one second leaves the valid range.
  TIMEDATE t = maximum;
  EXPECT_EQ(TimeDateAdjust(&t, 1, 0, 0, 0, 0, 0), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(TimeDateCompare(&t, &maximum), 0);  // unchanged on error
}

TEST(TimeText, FixedInternationalFormatRoundTrips) {
  // With local time equal to GMT, the text shows the same fields that Gmt was given.
  ZoneScope zone("UTC0");
  INTLFORMAT intl;
  OSGetIntlSettings(&intl, sizeof intl);
  // The flags and both separators are set explicitly, so the expected text does not depend on the
  // default settings.
  intl.Flags = DATE_YMD | DATE_4DIGIT_YEAR | CLOCK_24_HOUR;
  std::strcpy(intl.DateString, "-");
  std::strcpy(intl.TimeString, ":");
  TFMT format = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
  TIMEDATE td = Gmt(2024, 3, 9, 7, 5, 3);
  char text[80];
  WORD length = 0;
  ASSERT_EQ(ConvertTIMEDATEToText(&intl, &format, &td, text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "2024-03-09 07:05:03");
  // The length leaves out the terminating NUL.
  EXPECT_EQ(length, 19);
  const char* p = text;
  TIMEDATE back;
  ASSERT_EQ(ConvertTextToTIMEDATE(&intl, &format, &p, length, &back), 0);
  EXPECT_EQ(TimeDateCompare(&back, &td), 0);
  // The parser moves the caller's pointer to the end of the text it consumed.
  EXPECT_EQ(p, text + length);
}

TEST(TimeText, DefaultFormatsZonesAndErrors) {
  ZoneScope zone("EST5");
  TIMEDATE td = Gmt(2024, 3, 9, 17, 5, 3);
  char text[80];
  WORD length = 0;
  // Null settings and format select the defaults. The text is in local time: 17:05:03 GMT is
  // 12:05:03 in EST5.
  ASSERT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &td, text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "03/09/2024 12:05:03");
  TFMT with_zone = {TDFMT_FULL, TTFMT_PARTIAL, TZFMT_ALWAYS, TSFMT_DATETIME};
  ASSERT_EQ(ConvertTIMEDATEToText(nullptr, &with_zone, &td, text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "03/09/2024 12:05 -0500");
  TFMT date_only = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE};
  ASSERT_EQ(ConvertTIMEDATEToText(nullptr, &date_only, &td, text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "03/09/2024");
  // The full text needs 19 characters and a NUL. A buffer that is too small ends up as an empty
  // string, not a truncated date.
  EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &td, text, 10, &length), ERR_SA_BUFFER_TOO_SMALL);
  EXPECT_STREQ(text, "");

  struct Case {
    const char* text;
    STATUS status;
    TIMEDATE expected;
  };
  // Text without a zone is read as local time, so 12:05 becomes 17:05 GMT. A zone in the text
  // takes precedence: 01:05 PM +0100 is 13:05 one hour east, or 12:05 GMT. The two-digit year 24
  // means 2024.
  const Case cases[] = {{"03/09/2024 12:05:03", 0, Gmt(2024, 3, 9, 17, 5, 3)},
                        {"3/9/24 12:05", 0, Gmt(2024, 3, 9, 17, 5, 0)},
                        {"03/09/2024 12:05:03 GMT", 0, Gmt(2024, 3, 9, 12, 5, 3)},
                        {"03/09/2024 01:05 PM +0100", 0, Gmt(2024, 3, 9, 12, 5, 0)},
                        {"02/30/2024 10:00", ERR_SA_BAD_ARGUMENT, {}},
                        {"not a date", ERR_SA_BAD_ARGUMENT, {}},
                        {"", ERR_SA_BAD_ARGUMENT, {}}};
  for (const Case& c : cases) {
    const char* p = c.text;
    TIMEDATE parsed;
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &p, static_cast<WORD>(std::strlen(c.text)), &parsed), c.status)
        << c.text;
    // Rows that expect an error carry an empty TIMEDATE, which is not compared.
    if (c.status == 0) {
      EXPECT_EQ(TimeDateCompare(&parsed, &c.expected), 0) << c.text;
    }
  }
  TIMEDATE parsed;
  EXPECT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, nullptr, 0, &parsed), ERR_SA_BAD_ARGUMENT);
}

}  // namespace
