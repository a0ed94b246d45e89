// lb_globals.h - library-wide state set at start-up: the host lock callback,
// the id query functions, the option table and the default separators.
#ifndef LUMBRIN_API_LB_GLOBALS_H
#define LUMBRIN_API_LB_GLOBALS_H

#include <cstdint>

#include "lumbrin/common/lock_sentry.h"

struct LbScanOption;

// Host lock pool sizes.
const int kLbMutexCount = 3;
const int kLbRwLockCount = 6;

extern LbLockCallback g_fLockOp;  // null until the host registers one
typedef int (*LbGetIdFunc)();
extern LbGetIdFunc g_fpGetPid;
extern LbGetIdFunc g_fpGetTid;

// Stores the host callback only when none is stored yet; ids default to the
// library's own queries.
void lb_SetHostCallbacks(LbLockCallback lockOp, LbGetIdFunc getPid, LbGetIdFunc getTid);
int lb_hf_getProcessId();
int lb_hf_getThreadId();
int lb_queryNumberOfLocks(int kind);

// Library options: the process-wide table with its defaults. When a scan
// option is given and holds its own value of the key (its optionOverrides),
// that value is returned; otherwise the table value. dflt is used only for a
// key that neither holds. The text stays valid until that value changes.
const char* lb_op_GetIniOption_String(const char* key, const char* dflt, LbScanOption* option);
bool lb_op_GetIniOption_Bool(const char* key, bool dflt, LbScanOption* option);
int lb_op_GetIniOption_Integer(const char* key, int dflt, LbScanOption* option);
// Sets a process-wide option value (start-up only); false for an unknown key.
bool lb_op_SetIniOption(const char* key, const char* value);

// Start-up: temp folder from "TempPath", default and header separators.
void lb_InitializeGlobalVar();
extern char* g_szDefaultSeparators;           // sorted, distinct
extern uint8_t g_defaultSeparatorVector[32];  // bit per byte value
extern uint8_t g_headerSeparatorVector[32];   // default + , ; < > "

#endif
