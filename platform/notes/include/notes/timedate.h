// timedate.h - TIMEDATE values and the clock.
//
// Encoding (the stand-in's own; product code never reads the bytes):
// Innards[0] = hundredths of a second since midnight GMT,
// Innards[1] = Julian day number (bits 0-23); the upper byte is reserved for
// zone information and is 0 for values the stand-in makes.
// The clock can be set by tests: in-process with OSSetTestTime, or for whole
// processes with the environment variable NOTES_SA_TIME_OFFSET (seconds added
// to the real time).
#ifndef NOTES_TIMEDATE_H
#define NOTES_TIMEDATE_H

#include "notes/global.h"

NOTES_BEGIN_C

NOTES_API void OSCurrentTIMEDATE(TIMEDATE* retTimeDate);
// Freezes the clock of this process at *timeDate; null lets it run again.
NOTES_API void OSSetTestTime(const TIMEDATE* timeDate);

NOTES_END_C

#ifdef __cplusplus
#include <cstdint>
namespace notes_sa {
// Conversions between TIMEDATE and microseconds since the Unix epoch (UTC);
// TIMEDATE keeps hundredths of a second.
TIMEDATE TimeDateFromUnixMicros(int64_t micros);
int64_t UnixMicrosFromTimeDate(const TIMEDATE& td);
}  // namespace notes_sa
#endif

#endif  // NOTES_TIMEDATE_H
