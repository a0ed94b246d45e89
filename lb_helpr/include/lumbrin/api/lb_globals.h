// lb_globals.h - process-wide services every part of the library reads: the
// host's lock callback and id query functions, the option table and the
// default word separators.
#ifndef LUMBRIN_API_LB_GLOBALS_H
#define LUMBRIN_API_LB_GLOBALS_H

#include <cstdint>

#include "lumbrin/api/option_table.h"
#include "lumbrin/common/lock_sentry.h"

struct LbScanOption;

// Host lock pool sizes.
const int kLbMutexCount = 3;
const int kLbRwLockCount = 6;

// Lock pool indexes the library uses.
const int kLbMutexPrepare = 0;    // one-time preparation of a scan option
const int kLbMutexNoksi = 1;      // the virus-scan engine binding
const int kLbMutexTempFiles = 2;  // temporary files whose deletion failed
const int kLbRwState = 0;         // library state and handle map
const int kLbRwTextKit = 4;       // one-time binding of the text-extraction kit
const int kLbRwParser = 5;        // the keyword-expression parser

typedef int (*LbGetIdFunc)();
typedef int8_t (*LbQueryDirtyBitFunc)();
extern LbLockCallback g_fLockOp;             // null until a start call registers one
extern LbQueryDirtyBitFunc g_fQueryDirtyBit;  // stored once, never called
extern LbGetIdFunc g_fpGetPid;
extern LbGetIdFunc g_fpGetTid;

// Stores the host lock callback and the dirty-bit callback when none is
// stored yet (a later start keeps the first ones).
void lb_SetHostCallbacks(LbLockCallback lockOp, LbQueryDirtyBitFunc queryDirtyBit);
// Stores the id query functions; null members get the library's own.
void lb_Set_Pid_Tid_QueryFunc(LbGetIdFunc getPid, LbGetIdFunc getTid);
int lb_hf_getProcessId();
int lb_hf_getThreadId();
int lb_queryNumberOfLocks(int kind);

// Default separators from the option "DefaultSeparators": "\n", "\r", "\t"
// written as backslash sequences stand for the control characters; the text
// is kept sorted and distinct, the characters below 128 as a bit set, and a
// header set adds , ; < > ". false when memory runs out.
bool lb_InitializeSeparators();
void lb_ReleaseSeparators();
extern char* g_szDefaultSeparators;           // sorted, distinct; null before set-up
extern uint8_t g_defaultSeparatorVector[32];  // bit per byte value
extern uint8_t g_headerSeparatorVector[32];   // default + , ; < > "

#endif
