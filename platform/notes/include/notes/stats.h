// stats.h - server statistics shared by every process of a data directory.
//
// Statistics are kept in the SQLite file "<data directory>/.stats.db" under
// a facility and a name (both matched without regard to ASCII case). Values
// keep the type of their last update.
#ifndef NOTES_STATS_H
#define NOTES_STATS_H

#include "notes/global.h"

// StatUpdate flags.
#define ST_UNIQUE 0x0001
#define ST_ADDITIVE 0x0002  // add the value to a number instead of replacing it
#define ST_RESETABLE 0x0003

// Value types.
#define VT_LONG 0      // LONG (32-bit number)
#define VT_TEXT 1      // zero-terminated text
#define VT_TIMEDATE 2  // TIMEDATE
#define VT_NUMBER 3    // NUMBER (double)

NOTES_BEGIN_C

// Called for every statistic of a traverse; value points to a LONG, a
// NUMBER, a TIMEDATE or a zero-terminated text after valueType. A non-zero
// answer stops the traverse and is returned by StatTraverse.
typedef STATUS (*STATTRAVERSEPROC)(void* context, const char* facility, const char* statName, WORD valueType,
                                   void* value);

// Sets a statistic, creating it. With ST_ADDITIVE a VT_LONG or VT_NUMBER
// value is added to the stored number of the same type (a missing one counts
// as 0). ERR_SA_BAD_ARGUMENT for null names or value, or an unknown type.
NOTES_API STATUS StatUpdate(const char* facility, const char* statName, WORD flags, WORD valueType, const void* value);
// Removes a statistic (removing a missing one is no error).
NOTES_API STATUS StatDelete(const char* facility, const char* statName);
// Calls routine for each statistic of facility (null: every facility) and
// name (null: every name), ordered by facility and name. NOERROR when the
// walk ended without a stop.
NOTES_API STATUS StatTraverse(const char* facility, const char* statName, STATTRAVERSEPROC routine, void* context);

NOTES_END_C

#endif  // NOTES_STATS_H
