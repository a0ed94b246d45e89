// zrnmon, the monitor task: first brings the product's databases to the
// installed build through the patch library libupdzrn (when it is
// installed), then watches the tasks that register on KV_MON_QUEUE and
// restarts a crashed one (KvMonitorServer). Ends on a quit or server
// shutdown, or answers 10240 after "tell zrnmon RESTART".
#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMonitorServer.h"
#include "KvTaskStatusLine.h"
#include "KvZRNInit.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/oslib.h"
#include "notes/osenv.h"

#define ZRNMON_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

typedef STATUS (*PatchLibraryEntry)(void* module, int argc, char** argv);

// One pass of the main loop is at most this long: the loop only drains
// queues, so it need not spin.
const DWORD kPassPauseMs = 100;

void LogQueueError(STATUS status) {
  char text[256] = {0};
  OSLoadString(NULLHANDLE, status & 0x3FFF, text, sizeof text - 1);
  AddInLogMessageText("%s", NOERROR, text);
}

}  // namespace

STATUS UpdateZRN(void* module, int argc, char** argv) {
  HMODULE library = NULLHANDLE;
  void* entry = nullptr;
  STATUS status = OSLoadLibrary("libupdzrn.so", 0, &library, &entry);
  if (status != NOERROR) return status;
  if (entry != nullptr) reinterpret_cast<PatchLibraryEntry>(entry)(module, argc, argv);
  OSFreeLibrary(library);
  return NOERROR;
}

ZRNMON_EXPORT STATUS MainEntryPoint(void* module, int argc, char** argv, DWORD*) {
  KvMonitorServer server;
  UpdateZRN(module, argc, argv);  // a missing or failing library changes nothing here
  KvI18NMessage::Init();
  gZRNInit.CheckParameter(argc, argv);
  gZRNInit.InitDebugLevel();
  KvActionHandle::InitMailBoxsNumber();
  KvStartTaskStatusLine(20105, 20202);
  AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(29521));

  STATUS status = MQCreate(KV_MON_QUEUE, 0, 0);
  MQHANDLE queue = 0;
  if (status == NOERROR || status == ERR_MQ_EXISTS) {
    status = MQOpen(KV_MON_QUEUE, 0, &queue);
    if (status != NOERROR) KVLOG0("Cannot open queue to receive Server task Information!");
  }
  if (status != NOERROR) {
    LogQueueError(status);
    gZRNInit.DeletePidFile();
    KvI18NMessage::Release();
    return NOERROR;
  }
  server.CreateMonitorQueue(queue);
  server.CreateCmdQueue(argc > 0 && argv != nullptr ? argv[0] : "zrnmon");

  bool restart = false;
  while (!AddInIdle()) {
    server.GetMonMessage();
    if (server.RunConsoleCmd() == KV_MON_RESTART_REQUEST) {
      restart = true;
      break;
    }
    if (AddInSecondsHaveElapsed(60)) {
      server.CheckServerTaskInfo();
      server.CheckExpectedTasks();
    }
    if (AddInIdleDelay(kPassPauseMs)) break;
  }
  MQClose(queue, 0);
  AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(restart ? 29522 : 29523));
  gZRNInit.DeletePidFile();
  KvI18NMessage::Release();
  return restart ? static_cast<STATUS>(KV_MON_RESTART_REQUEST) : NOERROR;
}
