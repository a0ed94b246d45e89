// ZrkqGlobals.h - the process-wide state of the plug-in that several of
// its parts share.
#ifndef AGENT_HG_ZRKQGLOBALS_H
#define AGENT_HG_ZRKQGLOBALS_H

#include <stdint.h>
#include <wchar.h>

#include "notes/oslib.h"
#include "qn/Qn_Utility.h"

// The host handle of PL_ProLibInfo: first argument of every host call.
extern QN_HOST g_hHandle;
// "<data>/zrn/hgagent/Product.ini".
extern char szProductIniPath[MAXPATH + 32];  // the data directory and "/zrn/hgagent/Product.ini"
// The management server last logged on to (console STATUS).
extern char szCurrentHgServer[256];
// The agent GUID (36 characters).
extern wchar_t wszAgentGUID[37];
// The new management server and port of a change-server command.
extern char szKVHG_Server[1024];
extern char szKVHG_Server_Port[1024];

// The fixed 14-byte value of item 2067 of the registration reply and the
// status message.
extern const unsigned char kProtocolConstant2067[14];

#endif  // AGENT_HG_ZRKQGLOBALS_H
