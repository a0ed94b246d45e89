// zrnemf, the event filter task: it owns KV_EMFILTER_QUEUE, drains the
// EventInfo records the hook puts there and routes each (KvEventFilter).
//
// Start: catalogue, status line, console queue, event-hook log; the queue is
// created and opened at the first start, or taken from the restart block.
// Loop (until quit): drain the queue without waiting, send "Running" to the
// monitor about once a second, read one console command; "RESTART" hands the
// queue to the restart block (it stays open, so the hooks keep putting
// events that wait in it) and answers 10240.
//
// A drain is bounded: a receive error that does not go away ends the pass
// after a few tries instead of spinning, and a record too long for the
// 256-byte buffer is taken off by the receive that reports it, so it can
// neither stall the drain nor come back.
#include <string.h>
#include <strings.h>
#include <time.h>

#include "KvConsoleQueue.h"
#include "KvEventFilter.h"
#include "KvEventQueue.h"
#include "KvI18NMessage.h"
#include "KvMailHold.h"
#include "KvMonitorClient.h"
#include "KvZRNInit.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/console.h"
#include "notes/oslib.h"
#include "notes/osenv.h"

namespace {

const int kStatusLineName = 20104;
const int kStatusIdle = 20202;
const int kStartedMessage = 29001;
const int kStoppedMessage = 29002;
const int kRestartMessage = 29003;
const int kMaxReceiveErrors = 16;  // consecutive failed receives that end a drain
const DWORD kPassDelayMs = 20;

void LogCatalogueText(int number) { AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(number)); }

void LogStatusText(STATUS status) {
  char text[256] = {0};
  OSLoadString(NULLHANDLE, static_cast<STATUS>(status & 0x3FFF), text, sizeof(text) - 1);
  AddInLogMessageText("%s", NOERROR, text);
}

// One drain of the queue; the status of the last receive. The first receive
// waits up to waitMs for an event when none is queued, so that an event is
// taken as it comes rather than at the next pass.
STATUS Drain(KvEventQueue& queue, KvEventFilter& filter, EventInfo& info, DWORD waitMs) {
  unsigned char buffer[KV_EVENTINFO_MAX_QUEUED];
  int errors = 0;
  for (bool first = true;; first = false) {
    WORD length = 0;
    STATUS status = first ? queue.Receive(buffer, sizeof buffer, &length, waitMs)
                          : queue.Receive(buffer, sizeof buffer, &length);
    if (status == ERR_MQ_EMPTY) return status;
    if (status != NOERROR) {
      if (++errors >= kMaxReceiveErrors) return status;
      continue;
    }
    errors = 0;
    if (!IsAcceptableEventMessage(buffer, length)) continue;
    SetEventInfoFromQueue(&info, buffer, length);
    LogEMEvent(&info, "Get a Event from Queue");
    filter.Route(&info);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void*, int argc, char** argv,
                                                                        DWORD* restartBlock) {
  KvServerTaskInfo taskInfo(KV_TASK_ZRNEMF);
  KvMonitorClient monitor(&taskInfo);
  KvConsoleQueue console;
  gZRNInit.CheckParameter(argc, argv);
  gZRNInit.InitDebugLevel();
  char serverName[MAXUSERNAME] = {0};
  SECKFMGetUserName(serverName);
  KvI18NMessage::Init();  // without a catalogue the texts are empty

  DHANDLE oldStatusLine = NULLHANDLE;
  HMODULE module = 0;
  AddInQueryDefaults(&module, &oldStatusLine);
  if (oldStatusLine != NULLHANDLE) AddInDeleteStatusLine(oldStatusLine);
  DHANDLE statusLine = AddInCreateStatusLine(KvI18NMessage::GetMessage(kStatusLineName));
  AddInSetDefaults(module, statusLine);
  AddInSetStatusLine(statusLine, KvI18NMessage::GetMessage(kStatusIdle));
  LogCatalogueText(kStartedMessage);

  console.Init(argc > 0 ? argv[0] : "zrnemf");
  InitLogEM("zrntemp/zrnemf.dbg");

  KvEventQueue queue;
  if (restartBlock != nullptr && restartBlock[0] != 0) {
    queue.Adopt(restartBlock[1]);
  } else {
    STATUS status = KvEventQueue::Create(KV_EMFILTER_QUEUE);
    bool created = status == NOERROR;
    if (created) status = queue.Open(KV_EMFILTER_QUEUE);
    if (status != NOERROR) {
      LogStatusText(status);
      if (created) LogEMEvent(nullptr, "Cannot open queue to receive message from EM");
      AddInDeleteStatusLine(statusLine);
      gZRNInit.DeletePidFile();
      ReleaseLogEM();
      return NOERROR;
    }
  }

  monitor.Register();
  taskInfo.SetStatus("Starting");
  monitor.SendInfo();

  KvEventFilter filter(serverName);
  EventInfo info;
  memset(&info, 0, sizeof info);
  STATUS result = NOERROR;
  bool restart = false;
  time_t lastStatus = 0;
  while (!AddInIdle()) {
    result = Drain(queue, filter, info, kPassDelayMs);
    time_t now = time(nullptr);
    if (filter.DeferredMailCount() > 0) filter.RetryDeferredMail(now);
    if (filter.MailAwaitingRoomCount() > 0) filter.RetryMailAwaitingRoom(now);
    filter.CloseIdleDatabases();
    if (now != lastStatus) {
      taskInfo.SetStatus("Running");
      monitor.SendInfo();
      lastStatus = now;
    }
    char command[257];
    command[0] = 0;
    console.GetCommand(command, 257);
    if (strcasecmp(command, "RESTART") == 0) {
      restart = true;
      break;
    }
    // A drain that emptied the queue has waited for the next event already;
    // after a failed receive the pause keeps the loop from spinning.
    if (result != ERR_MQ_EMPTY) AddInIdleDelay(kPassDelayMs);
  }

  monitor.Deregister();
  if (filter.MailAwaitingRoomCount() > 0) {
    // Fail closed: the mails stay held, and the held-mail sweep of the
    // real-time task hands them over.
    AddInLogMessageText("ZRN: %u held mails still waited for room on %s when the event filter stopped", NOERROR,
                        static_cast<unsigned>(filter.MailAwaitingRoomCount()), KV_MAIL_QUEUE);
  }
  if (restart && restartBlock != nullptr) {
    ++restartBlock[0];
    restartBlock[1] = queue.Release();
    LogCatalogueText(kRestartMessage);
    result = ADDIN_RESTART_REQUEST;
  } else {
    queue.Close();
    LogCatalogueText(kStoppedMessage);
    if (result == ERR_MQ_EMPTY) result = NOERROR;
  }
  AddInDeleteStatusLine(statusLine);
  gZRNInit.DeletePidFile();
  ReleaseLogEM();
  return result;
}
