// The hook's start in each process: the process's task name, the server's
// name, one recursion id and the registration of the table's rows (the three
// open events only while notes.ini ZRNEnableOpenEvent is set at load).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "KvBoundedText.h"
#include "KvMailHold.h"
#include "StringPool.h"
#include "ZrnExtHook.h"
#include "notes/addin.h"
#include "notes/console.h"
#include "notes/nls.h"
#include "notes/osenv.h"

// Starts the extension in the process that loads it and registers the handler for the events in
// this table. MainEntryPoint fills the process state first, with task name, server name and
// recursion id, because RegisterEntry passes that id on with every row. Each successful
// registration is stored in its own row, where DeregisterEntry finds it again. Update events have
// two rows each, one before and one after the operation.
ExtensionHookEntry ExtensionHookTable[ZRNEXT_HOOK_ROWS] = {
    {EM_NSFNOTEOPEN, EM_REG_AFTER, 0, "EM_NSFNOTEOPEN"},
    {EM_NSFNOTEOPENBYUNID, EM_REG_AFTER, 0, "EM_NSFNOTEOPENBYUNID"},
    {EM_NSFNOTEOPENEXTENDED, EM_REG_AFTER, 0, "EM_NSFNOTEOPENEXTENDED"},
    {EM_NSFNOTEUPDATE, EM_REG_AFTER, 0, "EM_NSFNOTEUPDATE"},
    {EM_NSFNOTEUPDATEXTENDED, EM_REG_AFTER, 0, "EM_NSFNOTEUPDATEXTENDED"},
    {EM_NSFNOTEUPDATE, EM_REG_BEFORE, 0, "EM_NSFNOTEUPDATE"},
    {EM_NSFNOTEUPDATEXTENDED, EM_REG_BEFORE, 0, "EM_NSFNOTEUPDATEXTENDED"},
};

namespace {

ZrnExtProcessState gState;

bool IsOpenEvent(WORD eventId) {
  return eventId == EM_NSFNOTEOPEN || eventId == EM_NSFNOTEOPENBYUNID || eventId == EM_NSFNOTEOPENEXTENDED;
}

void LogStatusText(STATUS status) {
  char text[256] = {0};
  // Only the low 14 bits number the message string; the bits above are flags and would spoil the
  // lookup.
  OSLoadString(NULLHANDLE, static_cast<STATUS>(status & 0x3FFF), text, sizeof(text) - 1);
  AddInLogMessageText("%s", NOERROR, text);
}

}  // namespace

ZrnExtProcessState& ZrnExtState() { return gState; }

// Takes the file name, raises ASCII letters to upper case and frames it with commas:
// "/opt/bin/router" becomes ",ROUTER,". The commas let a plain substring search in a comma-framed
// list match whole entries only. A null or empty path leaves the name empty.
void ZrnExtSetTaskName(const char* executablePath) {
  gState.taskName[0] = 0;
  if (executablePath == nullptr || executablePath[0] == 0) return;
  const char* slash = strrchr(executablePath, '/');
  char native[256] = {0};
  kv_strncat(native, slash ? slash + 1 : executablePath, sizeof native, static_cast<size_t>(-1));
  for (char* c = native; *c; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  char lmbcs[256] = {0};
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, static_cast<WORD>(strlen(native)), lmbcs, 254);
  lmbcs[n < 254 ? n : 254] = 0;
  kv_snprintf(gState.taskName, sizeof gState.taskName, ",%s,", lmbcs);
}

STATUS MainEntryPoint(void) {
  // The variable's presence alone counts, whatever its value; the load then succeeds with nothing
  // registered.
  if (getenv("KV_DISABLE_EM") != nullptr) return NOERROR;
  InitLogEM("zrntemp/zrnext.dbg");

  char link[64];
  kv_snprintf(link, sizeof link, "/proc/%-d/exe", static_cast<int>(getpid()));
  char target[256] = {0};
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  if (n > 0) {
    // readlink does not end its result with a zero, and one byte of the buffer was held back for
    // it.
    target[n] = 0;
    ZrnExtSetTaskName(target);
  } else {
    gState.taskName[0] = 0;
  }
  LogEMEventLMBCS(nullptr, gState.taskName);

  gState.handler = ZR_EMHandlerProc;
  gState.serverName[0] = 0;
  SECKFMGetUserName(gState.serverName);
  LogEMEventLMBCS(nullptr, gState.serverName);

  STATUS status = EMCreateRecursionID(&gState.recursionId);
  if (status != NOERROR) return status;
  for (int row = 0; row < ZRNEXT_HOOK_ROWS; ++row) {
    status = RegisterEntry(row);
    if (status != NOERROR) return status;
  }
  return NOERROR;
}

// NOERROR does not prove that a row is registered: a row out of range, or an open event that is
// switched off, is passed over with the same answer so that the startup loop goes on.
STATUS RegisterEntry(int row) {
  if (row < 0 || row >= ZRNEXT_HOOK_ROWS) return NOERROR;
  ExtensionHookEntry& entry = ExtensionHookTable[row];
  if (IsOpenEvent(entry.eventId) && OSGetEnvironmentLong(lmbc_EnableOpenEvent) == 0) return NOERROR;
  // The fallback handler covers a call made before MainEntryPoint has set the state.
  STATUS status = EMRegister(entry.eventId, entry.flags, gState.handler ? gState.handler : ZR_EMHandlerProc,
                             gState.recursionId, &entry.registration);
  if (status != NOERROR) LogStatusText(status);
  return status;
}

STATUS DeregisterEntry(int row) {
  if (row < 0 || row >= ZRNEXT_HOOK_ROWS) return NOERROR;
  STATUS status = EMDeregister(ExtensionHookTable[row].registration);
  if (status != NOERROR) LogStatusText(status);
  return status;
}
