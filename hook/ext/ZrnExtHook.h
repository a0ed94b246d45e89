// libzrnext - the Extension Manager hook that every server process loads
// through notes.ini EXTMGR_ADDINS. It holds every new mail that a process
// other than the router stores into a server mailbox, forwards stored mail
// and changed documents to the event filter task as EventInfo records on
// KV_EMFILTER_QUEUE, and tags notes for end-user quarantine.
//
// The handler never stops an operation: it always answers 725 (carry on).
#ifndef HOOK_EXT_ZRNEXTHOOK_H
#define HOOK_EXT_ZRNEXTHOOK_H

#include "EventInfo.h"
#include "notes/em.h"
#include "notes/global.h"

#define ZRNEXT_EXPORT extern "C" __attribute__((visibility("default")))

// One row of the registration table.
struct ExtensionHookEntry {
  WORD eventId;
  WORD flags;  // EM_REG_BEFORE / EM_REG_AFTER
  HEMREGISTRATION registration;
  const char* eventName;
};

#define ZRNEXT_HOOK_ROWS 7
extern ExtensionHookEntry ExtensionHookTable[ZRNEXT_HOOK_ROWS];

// The process-wide state, written by MainEntryPoint before the first
// registration and only read afterwards.
struct ZrnExtProcessState {
  char taskName[260];    // ",NAME," in LMBCS, "" when unknown
  char serverName[256];  // the server's own name (logged only)
  WORD recursionId;      // shared by every registration
  EMHANDLER handler;
};
ZrnExtProcessState& ZrnExtState();
// Sets the task name from an executable path ("/x/router" -> ",ROUTER,").
void ZrnExtSetTaskName(const char* executablePath);

ZRNEXT_EXPORT STATUS MainEntryPoint(void);
ZRNEXT_EXPORT STATUS RegisterEntry(int row);
ZRNEXT_EXPORT STATUS DeregisterEntry(int row);
ZRNEXT_EXPORT STATUS ZR_EMHandlerProc(EMRECORD* record);
ZRNEXT_EXPORT int IsRouterEvent(void);
ZRNEXT_EXPORT int NeedSkipTask(const char* taskName);
ZRNEXT_EXPORT int IsEUQUpdate(EventInfo* info);
ZRNEXT_EXPORT void LogRoutingStateItem(EventInfo* info);

#endif  // HOOK_EXT_ZRNEXTHOOK_H
