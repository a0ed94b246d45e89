// What the keyword engine reads of the filtering library, at its defaults:
// the checker registers no host lock callback and changes no option, so the
// parse lock is empty and every option answers with its default.
#include <cstring>

#include "lumbrin/api/lb_globals.h"

LbLockCallback g_fLockOp = nullptr;

bool lb_op_GetIniOption_Bool(const char*, bool dflt, LbScanOption*) { return dflt; }
