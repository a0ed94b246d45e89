// time_convert.cpp - TIMEDATE arithmetic, local-time fields and text.
//
// Calendar days are counted with the proleptic Gregorian formulas of
// days-from-civil (no libc limits for the years 1 to 9999); only the
// machine's zone rules come from localtime_r. Zones are Domino's form (see
// TIME in timedate.h): hours west of GMT plus 100 times the minutes.
#include <strings.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "notes/timedate.h"

namespace notes_sa {
namespace {

constexpr int64_t kJulianDayOfUnixEpoch = 2440588;
// 24 * 3600 * 100: a day in hundredths of a second.
constexpr DWORD kTicksPerDay = 8640000;
// All 24 date bits set, far above the Julian day of the year 9999, so the range check in
// ToHundredths refuses it.
constexpr DWORD kWildcardDate = 0x00FFFFFF;

// Days since 1970-01-01, negative before it. For 1970-01-01 itself the year becomes 1969, era 4,
// yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of its year and needs no special
  // case.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March = 0 to February = 11; (153 * month + 2) / 5 gives the days before that
  // month: 0, 31, 61 and so on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same 400-year eras of 146097 days and years starting in
// March.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. Day 1460, the leap day ending the fourth year,
  // gives 1459 / 365 = 3; without the correction it would land in year 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}

// The month must be 1 to 12, as it indexes the table directly.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

const int64_t kMinDays = DaysFromCivil(1, 1, 1);
const int64_t kMaxDays = DaysFromCivil(9999, 12, 31);

// Hundredths since 1970-01-01 GMT; false for a wildcard or damaged value.
bool ToHundredths(const TIMEDATE& td, int64_t* hundredths) {
  // Only the low 24 bits are the Julian day; the top byte is ignored.
  int64_t days = static_cast<int64_t>(td.Innards[1] & 0xFFFFFF) - kJulianDayOfUnixEpoch;
  // Also keeps out the wildcards: ticks of 0xFFFFFFFF fail the first test and the wildcard date
  // fails the last. The output is left unwritten then.
  if (td.Innards[0] >= kTicksPerDay || days < kMinDays || days > kMaxDays) return false;
  *hundredths = days * kTicksPerDay + td.Innards[0];
  return true;
}

bool FromHundredths(int64_t hundredths, TIMEDATE* td) {
  // Rounds down, not towards zero, so the ticks are never negative: -1 becomes day -1 with 8639999
  // ticks.
  int64_t days = hundredths >= 0 ? hundredths / kTicksPerDay : -((-hundredths + kTicksPerDay - 1) / kTicksPerDay);
  int64_t ticks = hundredths - days * kTicksPerDay;
  // Tested before anything is stored, so a failed call leaves the TIMEDATE as it was.
  if (days < kMinDays || days > kMaxDays) return false;
  td->Innards[0] = static_cast<DWORD>(ticks);
  td->Innards[1] = static_cast<DWORD>(days + kJulianDayOfUnixEpoch);
  return true;
}

// West-of-GMT seconds of a Domino zone value.
int64_t ZoneWestSeconds(int zone) { return (static_cast<int64_t>(zone % 100) * 60 + zone / 100) * 60; }

// Hours and minutes carry the same sign. 19800 seconds east is -19800 west: -5 hours and 30
// minutes, giving -3005, which ZoneWestSeconds turns back into -19800.
int ZoneFromWestSeconds(long west) {
  int hours = static_cast<int>(west / 3600);
  int minutes = static_cast<int>((west < 0 ? -west : west) % 3600 / 60);
  return hours + (west < 0 ? -1 : 1) * minutes * 100;
}

// The machine's zone and daylight flag at a moment (seconds since epoch).
void LocalZoneAt(int64_t seconds, int* zone, int* dst, long* gmtoff) {
  // The zone is the standard one, with the daylight hour taken out, while gmtoff keeps the full
  // offset. An offset of -14400 with daylight time on gives zone 5 and dst 1.
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  // A moment the C library cannot convert counts as GMT without daylight time.
  if (!localtime_r(&t, &local)) {
    *zone = 0, *dst = 0, *gmtoff = 0;
    return;
  }
  *dst = local.tm_isdst > 0 ? 1 : 0;
  *gmtoff = local.tm_gmtoff;
  *zone = ZoneFromWestSeconds(-(local.tm_gmtoff - (*dst ? 3600 : 0)));
}

// Sets the calendar and clock fields only; GM, zone and dst remain the caller's business.
void FillFields(int64_t local_hundredths, TIME* time) {
  int64_t days = local_hundredths >= 0 ? local_hundredths / kTicksPerDay
                                       : -((-local_hundredths + kTicksPerDay - 1) / kTicksPerDay);
  int64_t ticks = local_hundredths - days * kTicksPerDay;
  CivilFromDays(days, &time->year, &time->month, &time->day);
  // Adding 11 keeps the sum positive for days before 1970: day -1 gives 10 % 7 + 1 = 4, a
  // Wednesday.
  time->weekday = static_cast<int>(((days % 7) + 11) % 7) + 1;  // 1970-01-01 was a Thursday (5)
  time->hour = static_cast<int>(ticks / 360000);
  time->minute = static_cast<int>(ticks / 6000 % 60);
  time->second = static_cast<int>(ticks / 100 % 60);
  time->hundredth = static_cast<int>(ticks % 100);
}

// These defaults repeat what OSGetIntlSettings reports, so passing null and passing its result
// give the same text. Change both together.
struct TextSettings {
  WORD flags = DATE_MDY | DATE_4DIGIT_YEAR | CLOCK_24_HOUR;
  std::string date_separator = "/";
  std::string time_separator = ":";
  std::string am = "AM";
  std::string pm = "PM";
};

TextSettings SettingsOf(const INTLFORMAT* intl) {
  TextSettings settings;
  if (!intl) return settings;
  settings.flags = intl->Flags;
  // Bounded by the field size, so a field filled to its last byte without a terminator is read
  // correctly. An empty field takes the fallback.
  auto text = [](const char* field, size_t size, const char* fallback) {
    size_t n = strnlen(field, size);
    return n ? std::string(field, n) : std::string(fallback);
  };
  settings.date_separator = text(intl->DateString, sizeof intl->DateString, "/");
  settings.time_separator = text(intl->TimeString, sizeof intl->TimeString, ":");
  settings.am = text(intl->AMString, sizeof intl->AMString, "AM");
  settings.pm = text(intl->PMString, sizeof intl->PMString, "PM");
  return settings;
}

TFMT FormatOf(const TFMT* format) {
  if (format) return *format;
  // Without a format: full date and time, and no zone.
  return TFMT{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
}

// Reads an unsigned number of 1..max_digits digits.
bool ReadNumber(const char*& p, const char* end, int max_digits, int* value, int* digits = nullptr) {
  // Stops after max_digits and leaves further digits unread: with a limit of 4, "12345" yields
  // 1234 and p stands on the 5.
  int n = 0, count = 0;
  while (p < end && std::isdigit(static_cast<unsigned char>(*p)) && count < max_digits) {
    n = n * 10 + (*p++ - '0');
    ++count;
  }
  // Lets callers tell "49" from "0049", and a four-digit zone from a shorter one.
  if (digits) *digits = count;
  *value = n;
  // Without a digit p has not moved, but the value has been set to 0.
  return count > 0;
}

void SkipBlanks(const char*& p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
}

bool ReadSeparator(const char*& p, const char* end, const std::string& separator, const char* others) {
  // The configured separator goes first since it may be longer than one character.
  if (static_cast<size_t>(end - p) >= separator.size() && std::memcmp(p, separator.data(), separator.size()) == 0) {
    p += separator.size();
    return true;
  }
  // The test for a zero byte is needed because strchr would find the terminator of others and
  // report a match.
  if (p < end && *p && std::strchr(others, *p)) {
    ++p;
    return true;
  }
  return false;
}

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

void OSGetIntlSettings(INTLFORMAT* retSettings, WORD size) {
  // A size below the structure's leaves the caller's memory untouched.
  if (!retSettings || size < sizeof(INTLFORMAT)) return;
  std::memset(retSettings, 0, sizeof *retSettings);
  retSettings->Flags = DATE_MDY | DATE_4DIGIT_YEAR | CLOCK_24_HOUR;
  std::strcpy(retSettings->DateString, "/");
  std::strcpy(retSettings->TimeString, ":");
  std::strcpy(retSettings->AMString, "AM");
  std::strcpy(retSettings->PMString, "PM");
}

void TimeConstant(WORD selector, TIMEDATE* retTimeDate) {
  if (!retTimeDate) return;
  switch (selector) {
    case TIMEDATE_MINIMUM:
      retTimeDate->Innards[0] = 0;
      retTimeDate->Innards[1] = static_cast<DWORD>(kMinDays + kJulianDayOfUnixEpoch);
      break;
    case TIMEDATE_MAXIMUM:
      retTimeDate->Innards[0] = kTicksPerDay - 1;
      retTimeDate->Innards[1] = static_cast<DWORD>(kMaxDays + kJulianDayOfUnixEpoch);
      break;
    // Any other selector yields the wildcard, which ToHundredths refuses and TimeDateCompare sorts
    // after the maximum.
    default:
      retTimeDate->Innards[0] = 0xFFFFFFFF;
      retTimeDate->Innards[1] = kWildcardDate;
      break;
  }
}

// TRUE means failure, here and in the two functions below. GM itself is only read.
BOOL TimeGMToLocalZone(TIME* time, int zone, int dst) {
  int64_t hundredths;
  if (!time || !ToHundredths(time->GM, &hundredths)) return TRUE;
  // The zone counts westwards, hence the minus: zone 5 with daylight time gives -18000 + 3600 =
  // -14400 seconds.
  int64_t shift = -ZoneWestSeconds(zone) + (dst ? 3600 : 0);
  FillFields(hundredths + shift * 100, time);
  time->zone = zone;
  time->dst = dst ? 1 : 0;
  return FALSE;
}

BOOL TimeGMToLocal(TIME* time) {
  int64_t hundredths;
  if (!time || !ToHundredths(time->GM, &hundredths)) return TRUE;
  int zone, dst;
  long gmtoff;
  // Rounds down to whole seconds, so a hundredth before 1970 belongs to second -1, not 0.
  LocalZoneAt(hundredths >= 0 ? hundredths / 100 : -((-hundredths + 99) / 100), &zone, &dst, &gmtoff);
  return TimeGMToLocalZone(time, zone, dst);
}

BOOL TimeLocalToGM(TIME* time) {
  if (!time) return TRUE;
  // The month is tested before the day because DaysInMonth uses it as an index.
  if (time->year < 1 || time->year > 9999 || time->month < 1 || time->month > 12 || time->day < 1 ||
      time->day > DaysInMonth(time->year, time->month) || time->hour < 0 || time->hour > 23 || time->minute < 0 ||
      time->minute > 59 || time->second < 0 || time->second > 59 || time->hundredth < 0 || time->hundredth > 99) {
    return TRUE;
  }
  int64_t days = DaysFromCivil(time->year, static_cast<unsigned>(time->month), static_cast<unsigned>(time->day));
  int64_t local =
      days * kTicksPerDay + time->hour * 360000LL + time->minute * 6000LL + time->second * 100LL + time->hundredth;
  // The opposite sign of TimeGMToLocalZone: zone 5 with daylight time adds 14400 seconds to reach
  // GMT.
  int64_t shift = ZoneWestSeconds(time->zone) - (time->dst ? 3600 : 0);
  // Valid local fields can still fall outside the years 1 to 9999 once shifted, at either end of
  // the range.
  if (!FromHundredths(local + shift * 100, &time->GM)) return TRUE;
  // Taken from the local day, which can differ from the day in GM.
  time->weekday = static_cast<int>(((days % 7) + 11) % 7) + 1;
  return FALSE;
}

DWORD TimeExtractTicks(const TIMEDATE* timeDate) { return timeDate ? timeDate->Innards[0] : 0; }

LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2) {
  int64_t a, b;
  // A null, wildcard or damaged value gives 0, the same answer as two equal times.
  if (!t1 || !t2 || !ToHundredths(*t1, &a) || !ToHundredths(*t2, &b)) return 0;
  int64_t seconds = (a - b) / 100;
  // Clamped because 32 bits of seconds cover only about 68 years either way.
  if (seconds > INT32_MAX) return INT32_MAX;
  if (seconds < INT32_MIN) return INT32_MIN;
  return static_cast<LONG>(seconds);
}

// Months and years are applied first, then the fixed-length units. All of it is done in GMT, so a
// day is always 24 hours whatever the local daylight rules.
STATUS TimeDateAdjust(TIMEDATE* timeDate, int seconds, int minutes, int hours, int days, int months, int years) {
  int64_t hundredths;
  if (!timeDate || !ToHundredths(*timeDate, &hundredths)) return ERR_SA_BAD_ARGUMENT;
  if (months || years) {
    TIME fields;
    FillFields(hundredths, &fields);
    // Months counted from year 0. January 31, 2024 plus one month gives 24289: year 2024, month 2,
    // and the day is cut to 29 below.
    int64_t month_index =
        static_cast<int64_t>(fields.year) * 12 + (fields.month - 1) + static_cast<int64_t>(years) * 12 + months;
    int64_t year = month_index / 12;
    int month = static_cast<int>(month_index % 12) + 1;
    // A negative index makes the month meaningless, but its year is then below 1, so this returns
    // before the month is used.
    if (year < 1 || year > 9999) return ERR_SA_BAD_ARGUMENT;
    int day = fields.day > DaysInMonth(static_cast<int>(year), month) ? DaysInMonth(static_cast<int>(year), month)
                                                                      : fields.day;
    // The time of day, rounded down as in FromHundredths, is carried over to the new date.
    int64_t ticks = hundredths -
                    (hundredths >= 0 ? hundredths / kTicksPerDay : -((-hundredths + kTicksPerDay - 1) / kTicksPerDay)) *
                        kTicksPerDay;
    hundredths = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kTicksPerDay + ticks;
  }
  // Widened to 64 bits before multiplying, so large arguments do not overflow an int.
  hundredths += (static_cast<int64_t>(seconds) + static_cast<int64_t>(minutes) * 60 +
                 static_cast<int64_t>(hours) * 3600 + static_cast<int64_t>(days) * 86400) *
                100;
  // Built aside, so the caller's value stays unchanged when the result is out of range.
  TIMEDATE adjusted;
  if (!FromHundredths(hundredths, &adjusted)) return ERR_SA_BAD_ARGUMENT;
  *timeDate = adjusted;
  return NOERROR;
}

// Compares the raw fields, so wildcards can be ordered too, unlike in TimeDateDifference. A null
// argument gives 0, as equality does.
int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2) {
  if (!t1 || !t2) return 0;
  DWORD d1 = t1->Innards[1] & 0xFFFFFF, d2 = t2->Innards[1] & 0xFFFFFF;
  if (d1 != d2) return d1 < d2 ? -1 : 1;
  if (t1->Innards[0] != t2->Innards[0]) return t1->Innards[0] < t2->Innards[0] ? -1 : 1;
  return 0;
}

STATUS ConvertTIMEDATEToText(const INTLFORMAT* intl, const TFMT* format, const TIMEDATE* timeDate, char* retBuffer,
                             WORD bufferSize, WORD* retLength) {
  if (retLength) *retLength = 0;
  if (!timeDate || !retBuffer || bufferSize == 0) return ERR_SA_BAD_ARGUMENT;
  // From here on every failure leaves an empty string in the buffer.
  retBuffer[0] = '\0';
  TIME time = {};
  time.GM = *timeDate;
  if (TimeGMToLocal(&time)) return ERR_SA_BAD_ARGUMENT;
  TextSettings settings = SettingsOf(intl);
  TFMT tfmt = FormatOf(format);
  std::string text;
  char piece[64];
  if (tfmt.Structure != TSFMT_TIME) {
    int year = settings.flags & DATE_4DIGIT_YEAR ? time.year : time.year % 100;
    const char* year_format = settings.flags & DATE_4DIGIT_YEAR ? "%04d" : "%02d";
    char y[8], m[4], d[4];
    std::snprintf(y, sizeof y, year_format, year);
    std::snprintf(m, sizeof m, "%02d", time.month);
    std::snprintf(d, sizeof d, "%02d", time.day);
    const std::string& sep = settings.date_separator;
    switch (settings.flags & DATE_ORDER_MASK) {
      case DATE_DMY:
        text = std::string(d) + sep + m + sep + y;
        break;
      case DATE_YMD:
        text = std::string(y) + sep + m + sep + d;
        break;
      default:
        text = std::string(m) + sep + d + sep + y;
        break;
    }
  }
  if (tfmt.Structure != TSFMT_DATE) {
    // The blank is needed only when a date precedes the time.
    if (!text.empty()) text += ' ';
    int hour = time.hour;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    if (!(settings.flags & CLOCK_24_HOUR)) hour = hour % 12 == 0 ? 12 : hour % 12;
    const std::string& sep = settings.time_separator;
    std::snprintf(piece, sizeof piece, "%02d%s%02d", hour, sep.c_str(), time.minute);
    text += piece;
    if (tfmt.Time != TTFMT_PARTIAL) {
      std::snprintf(piece, sizeof piece, "%s%02d", sep.c_str(), time.second);
      text += piece;
    }
    // Chosen by the 24-hour value, since the converted hour no longer tells morning from
    // afternoon.
    if (!(settings.flags & CLOCK_24_HOUR)) text += " " + (time.hour < 12 ? settings.am : settings.pm);
    int64_t hundredths = 0;
    // Cannot fail here: TimeGMToLocal has already accepted the same value.
    ToHundredths(*timeDate, &hundredths);
    int zone, dst;
    long gmtoff;
    // Asked again because the fields hold only zone and dst, while the text needs the full offset
    // east of GMT.
    LocalZoneAt(hundredths / 100, &zone, &dst, &gmtoff);
    if (tfmt.Zone == TZFMT_ALWAYS || (tfmt.Zone == TZFMT_SOMETIMES && gmtoff != 0)) {
      if (gmtoff == 0) {
        text += " GMT";
      } else {
        // The sign is printed separately, so hours and minutes come from the magnitude: -12600
        // gives " -0330".
        long magnitude = gmtoff < 0 ? -gmtoff : gmtoff;
        std::snprintf(piece, sizeof piece, " %c%02ld%02ld", gmtoff < 0 ? '-' : '+', magnitude / 3600,
                      magnitude % 3600 / 60);
        text += piece;
      }
    }
  }
  // Counts the terminator. Text that does not fit is refused whole, never cut short.
  if (text.size() + 1 > bufferSize) return ERR_SA_BUFFER_TOO_SMALL;
  std::memcpy(retBuffer, text.c_str(), text.size() + 1);
  if (retLength) *retLength = static_cast<WORD>(text.size());
  return NOERROR;
}

// On success *ppText moves past what was read, so the caller can go on from there; on failure it
// stays put.
STATUS ConvertTextToTIMEDATE(const INTLFORMAT* intl, const TFMT* format, const char** ppText, WORD textLength,
                             TIMEDATE* retTimeDate) {
  if (!ppText || !*ppText || !retTimeDate) return ERR_SA_BAD_ARGUMENT;
  TextSettings settings = SettingsOf(intl);
  TFMT tfmt = FormatOf(format);
  const char* p = *ppText;
  // textLength is an upper limit; a terminator before it ends the text earlier.
  const char* end = p + strnlen(p, textLength);
  SkipBlanks(p, end);
  TIME time = {};
  bool has_date = tfmt.Structure != TSFMT_TIME;
  bool has_time = tfmt.Structure != TSFMT_DATE;
  if (has_date) {
    int parts[3], digits[3];
    for (int i = 0; i < 3; ++i) {
      // The usual separators are accepted besides the configured one, so "1-2-2024" also parses
      // with "/" set.
      if (i > 0 && !ReadSeparator(p, end, settings.date_separator, "/-.")) return ERR_SA_BAD_ARGUMENT;
      if (!ReadNumber(p, end, 4, &parts[i], &digits[i])) return ERR_SA_BAD_ARGUMENT;
    }
    int year_index = 2, month_index = 0, day_index = 1;
    switch (settings.flags & DATE_ORDER_MASK) {
      case DATE_DMY:
        day_index = 0, month_index = 1, year_index = 2;
        break;
      case DATE_YMD:
        year_index = 0, month_index = 1, day_index = 2;
        break;
      default:
        break;
    }
    time.year = parts[year_index];
    // Goes by the digits typed, not the value: "49" is 2049, "50" is 1950 and "0049" stays the
    // year 49.
    if (digits[year_index] <= 2) time.year += time.year < 50 ? 2000 : 1900;
    time.month = parts[month_index];
    time.day = parts[day_index];
    SkipBlanks(p, end);
  } else {
    // Any valid date would do: TimeLocalToGM needs one, and the result drops it.
    time.year = 1970, time.month = 1, time.day = 1;
  }
  bool zone_given = false;
  long zone_seconds = 0;
  // Text that ends after the date is accepted and means midnight.
  if (has_time && p < end) {
    if (!ReadNumber(p, end, 2, &time.hour)) return ERR_SA_BAD_ARGUMENT;
    if (!ReadSeparator(p, end, settings.time_separator, ":.") || !ReadNumber(p, end, 2, &time.minute)) {
      return ERR_SA_BAD_ARGUMENT;
    }
    const char* before_seconds = p;
    if (ReadSeparator(p, end, settings.time_separator, ":") && !ReadNumber(p, end, 2, &time.second)) {
      // A separator with no number after it is not part of the time, so p goes back in front of
      // it.
      p = before_seconds;
    }
    if (p < end && (*p == '.' || *p == ',')) {
      const char* before_hundredths = p++;
      if (!ReadNumber(p, end, 2, &time.hundredth)) p = before_hundredths;
    }
    SkipBlanks(p, end);
    for (const std::string* marker : {&settings.am, &settings.pm}) {
      if (!marker->empty() && static_cast<size_t>(end - p) >= marker->size() &&
          strncasecmp(p, marker->c_str(), marker->size()) == 0) {
        if (time.hour < 1 || time.hour > 12) return ERR_SA_BAD_ARGUMENT;
        // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
        time.hour = time.hour % 12 + (marker == &settings.pm ? 12 : 0);
        p += marker->size();
        SkipBlanks(p, end);
        break;
      }
    }
    if (end - p >= 3 && (strncasecmp(p, "GMT", 3) == 0 || strncasecmp(p, "UTC", 3) == 0)) {
      zone_given = true;
      p += 3;
    } else if (end - p >= 5 && (*p == '+' || *p == '-')) {
      int hhmm;
      const char* sign = p++;
      int digits = 0;
      // All four digits are required, so "+530 " is refused instead of being read as another
      // offset.
      if (!ReadNumber(p, end, 4, &hhmm, &digits) || digits != 4) return ERR_SA_BAD_ARGUMENT;
      zone_given = true;
      // Seconds east of GMT: "+0530" gives 5 * 3600 + 30 * 60 = 19800.
      zone_seconds = (hhmm / 100 * 3600 + hhmm % 100 * 60) * (*sign == '-' ? -1 : 1);
    }
  } else if (has_time && tfmt.Structure == TSFMT_TIME) {
    // With a time-only format an empty text has nothing to convert.
    return ERR_SA_BAD_ARGUMENT;
  }
  // Zone 0 makes the conversion a plain check and count of the fields; the real offset is taken
  // off further down.
  time.zone = 0;
  time.dst = 0;
  if (TimeLocalToGM(&time)) return ERR_SA_BAD_ARGUMENT;  // fields read as GMT first
  if (!has_date) {
    // A time without a date: the time of day on no particular date.
    retTimeDate->Innards[0] = time.GM.Innards[0];
    retTimeDate->Innards[1] = kWildcardDate;
    *ppText = p;
    return NOERROR;
  }
  int64_t hundredths = 0;
  ToHundredths(time.GM, &hundredths);
  if (zone_given) {
    // East is ahead of GMT, so the offset is subtracted: 12:00 +0530 is 06:30 GMT.
    hundredths -= static_cast<int64_t>(zone_seconds) * 100;
  } else {
    // Local time: the offset in force at that local moment (two passes
    // settle the daylight-saving edge).
    int zone, dst;
    long gmtoff;
    LocalZoneAt(hundredths / 100, &zone, &dst, &gmtoff);
    // Where the offset goes from -18000 to -14400 at 07:00 GMT, local 03:30 first finds -18000;
    // the second look, at 08:30 GMT, finds -14400, so the result is 07:30 GMT.
    LocalZoneAt(hundredths / 100 - gmtoff, &zone, &dst, &gmtoff);
    hundredths -= static_cast<int64_t>(gmtoff) * 100;
  }
  // The offset can push a date at either end of the range out of it.
  if (!FromHundredths(hundredths, retTimeDate)) return ERR_SA_BAD_ARGUMENT;
  *ppText = p;
  return NOERROR;
}

void OSCurrentTimeZone(int* retZone, int* retDst) {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  int zone, dst;
  long gmtoff;
  // Uses the time OSCurrentTIMEDATE reports, so the daylight flag fits the clock that callers see.
  LocalZoneAt(UnixMicrosFromTimeDate(now) / 1000000, &zone, &dst, &gmtoff);
  if (retZone) *retZone = zone;
  if (retDst) *retDst = dst;
}
