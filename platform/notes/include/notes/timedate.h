// timedate.h - TIMEDATE values and the clock.
//
// Encoding (the stand-in's own; product code never reads the bytes):
// Innards[0] = hundredths of a second since midnight GMT,
// Innards[1] = Julian day number (bits 0-23); the upper byte is reserved for
// zone information and is 0 for values the stand-in makes.
// The clock can be set by tests: in-process with OSSetTestTime, or for whole
// processes with the environment variable NOTES_SA_TIME_OFFSET (seconds added
// to the real time). NOTES_SA_TIME_SCALE (a factor, default 1) makes test
// time run faster for the clock, AddInIdleDelay and AddInSecondsHaveElapsed
// alike, anchored at NOTES_SA_TIME_ANCHOR (Unix seconds; set by the first
// process that needs it, inherited by the processes it starts).
#ifndef NOTES_TIMEDATE_H
#define NOTES_TIMEDATE_H

#include "notes/global.h"

NOTES_BEGIN_C

NOTES_API void OSCurrentTIMEDATE(TIMEDATE* retTimeDate);
// Freezes the clock of this process at *timeDate; null lets it run again.
NOTES_API void OSSetTestTime(const TIMEDATE* timeDate);

NOTES_END_C

// TimeConstant selectors.
#define TIMEDATE_MINIMUM 0   // 1 Jan 0001 00:00:00.00 GMT
#define TIMEDATE_MAXIMUM 1   // 31 Dec 9999 23:59:59.99 GMT
#define TIMEDATE_WILDCARD 2  // no date and no time

// Local or zoned time broken into fields. zone: the offset WEST of GMT as
// hours + 100 * minutes, negative east of GMT (UTC+05:30 is -3005; callers
// get minutes as zone / 100 + (zone % 100) * 60); dst: 1 while daylight
// saving applies; weekday: 1 Sunday .. 7 Saturday.
typedef struct {
  int year;     // four digits
  int month;    // 1..12
  int day;      // 1..31
  int weekday;  // 1 Sunday .. 7 Saturday
  int hour;     // 0..23
  int minute;
  int second;
  int hundredth;
  int dst;
  int zone;
  TIMEDATE GM;
} TIME;

// Text formats of ConvertTIMEDATEToText / ConvertTextToTIMEDATE.
#define TDFMT_FULL 0     // date with year
#define TTFMT_FULL 0     // hours, minutes and seconds
#define TTFMT_PARTIAL 1  // hours and minutes
#define TZFMT_NEVER 0
#define TZFMT_SOMETIMES 1
#define TZFMT_ALWAYS 2
#define TSFMT_DATE 0
#define TSFMT_TIME 1
#define TSFMT_DATETIME 2
#define TSFMT_CDATETIME 3  // date and time, as TSFMT_DATETIME here
typedef struct {
  BYTE Date;       // TDFMT_*
  BYTE Time;       // TTFMT_*
  BYTE Zone;       // TZFMT_*
  BYTE Structure;  // TSFMT_*
} TFMT;

// International settings (the parts the stand-in reads). A null INTLFORMAT
// pointer means the defaults: month/day/year, four-digit year, "/" and ":",
// 24-hour clock.
#define DATE_MDY 0x0000
#define DATE_DMY 0x0001
#define DATE_YMD 0x0002
#define DATE_ORDER_MASK 0x0003
#define DATE_4DIGIT_YEAR 0x0010
#define CLOCK_24_HOUR 0x0020
#define INTL_SEPARATOR_SIZE 4
typedef struct {
  WORD Flags;                            // DATE_* order, DATE_4DIGIT_YEAR, CLOCK_24_HOUR
  char DateString[INTL_SEPARATOR_SIZE];  // date separator, e.g. "/"
  char TimeString[INTL_SEPARATOR_SIZE];  // time separator, e.g. ":"
  char AMString[8];
  char PMString[8];
} INTLFORMAT;

NOTES_BEGIN_C

// Fills *retSettings with the defaults named above.
NOTES_API void OSGetIntlSettings(INTLFORMAT* retSettings, WORD size);

NOTES_API void TimeConstant(WORD selector, TIMEDATE* retTimeDate);
// Breaks time->GM into local time of this machine (TZ), setting zone and
// dst. FALSE on success, TRUE when the value is not a valid time.
NOTES_API BOOL TimeGMToLocal(TIME* time);
// The same for an explicit zone and daylight-saving flag (zone 0, dst 0:
// the fields of GMT itself).
NOTES_API BOOL TimeGMToLocalZone(TIME* time, int zone, int dst);
// Builds time->GM from the fields, read in the zone and dst of the record;
// fills weekday. FALSE on success, TRUE when the fields are out of range.
NOTES_API BOOL TimeLocalToGM(TIME* time);
// Hundredths of a second since midnight GMT.
NOTES_API DWORD TimeExtractTicks(const TIMEDATE* timeDate);
// t1 - t2 in whole seconds (rounded toward zero).
NOTES_API LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2);
// Adds the given amounts (each may be negative). ERR_SA_BAD_ARGUMENT when
// the result leaves the TIMEDATE range.
NOTES_API STATUS TimeDateAdjust(TIMEDATE* timeDate, int seconds, int minutes, int hours, int days, int months,
                                int years);
// -1, 0 or 1 as t1 is before, equal to or after t2.
NOTES_API int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2);
// Writes the local time as text: date in the settings' order and separator,
// time as HH:MM[:SS] on a 24-hour clock (or with AM/PM), zone as "GMT" or
// "+HHMM"/"-HHMM" (TZFMT_ALWAYS; TZFMT_SOMETIMES writes it only when the
// local zone is not GMT). A null format means date and time with seconds,
// no zone. ERR_SA_BUFFER_TOO_SMALL when the text does not fit bufferSize - 1
// bytes (the buffer then holds an empty text).
NOTES_API STATUS ConvertTIMEDATEToText(const INTLFORMAT* intl, const TFMT* format, const TIMEDATE* timeDate,
                                       char* retBuffer, WORD bufferSize, WORD* retLength);
// Reads text written in the same form (date, time or both; seconds and a
// trailing zone optional) as local time unless a zone is given, at most
// textLength bytes from *ppText, and moves *ppText past what it read.
// ERR_SA_BAD_ARGUMENT when the text is not a date or time of the format.
NOTES_API STATUS ConvertTextToTIMEDATE(const INTLFORMAT* intl, const TFMT* format, const char** ppText, WORD textLength,
                                       TIMEDATE* retTimeDate);
// The machine's standard zone (see TIME.zone) and 1 when daylight saving
// applies now, else 0.
NOTES_API void OSCurrentTimeZone(int* retZone, int* retDst);

NOTES_END_C

#ifdef __cplusplus
#include <cstdint>
namespace notes_sa {
// Conversions between TIMEDATE and microseconds since the Unix epoch (UTC);
// TIMEDATE keeps hundredths of a second.
// Exported for the simulated server's programs, which stamp items with
// times read from mail headers.
__attribute__((visibility("default"))) TIMEDATE TimeDateFromUnixMicros(int64_t micros);
__attribute__((visibility("default"))) int64_t UnixMicrosFromTimeDate(const TIMEDATE& td);
}  // namespace notes_sa
#endif

#endif  // NOTES_TIMEDATE_H
