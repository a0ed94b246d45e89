// The plug-in's long-running threads (see ZrkqThreads.h).
#include "ZrkqThreads.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <mutex>

#include "CommandProcessor.h"
#include "HgConfigure.h"
#include "HostInfo.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvStatusInfo.h"
#include "ZrkqGlobals.h"
#include "ZrkqInfo.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "qn/Qn_Utility.h"

// Runs the agent's background loops: answering console commands, waiting for usable server
// settings, registering with the management server, and reporting status and scan logs.
// ZrkqHgManager owns the list of managed threads and, on quitting, stops and joins each.
// ZRKQMonitorActive follows setting changes by unregistering and logging on again, and starts a
// ZrkqLogSender that runs only while connected. Host actions answer asynchronously through
// TaskNotify, which writes one of these three words: 0 is pending, 1 failed or cancelled, 2
// succeeded. The loops poll AddInIdle, where true means the server wants the task to quit.
std::atomic<uint32_t> g_logonStatus{0}, g_unregisterStatus{0}, g_logoffStatus{0};

ZrkqHgManager* ZrkqHgManager::instance_ = nullptr;

namespace {

// Guards instance_, so that concurrent first calls of GetInst create and start just one manager.
std::mutex g_managerMutex;

// The pause between two passes of a loop: well within the monitor's
// heartbeat limit, short enough for a prompt stop.
const unsigned kPassPauseMs = 200;
// The pause between two tests of a host action's status word.
const unsigned kActionPollMs = 50;
// Longest time without a full status report; between two of them only changed components are sent.
const time_t kFullStatusSeconds = 1800;

// The catalogue text may hold at most one %s, since one argument is passed. An unknown number logs
// an empty line, and text beyond 1023 bytes is cut. The finished text goes out through "%s", so a
// percent sign in a server name is not read as a format again.
void ConsoleMessage(int number, const char* argument) {
  const char* format = KvI18NMessage::GetMessage(number);
  if (format == nullptr) format = "";
  char text[1024];
  snprintf(text, sizeof text, format, argument != nullptr ? argument : "");
  AddInLogMessageText("%s", NOERROR, text);
}

// Keeps at most 255 bytes: a name of 300 ASCII characters loses its last 45. A character the
// locale can't convert makes wcstombs return -1, which leaves the name empty. The copy writes all
// 256 bytes, so szCurrentHgServer must be at least that large.
void NarrowServer(const wchar_t* server) {
  char text[256] = {0};
  size_t n = wcstombs(text, server, sizeof text - 1);
  if (n == static_cast<size_t>(-1)) n = 0;
  text[n] = 0;
  memcpy(szCurrentHgServer, text, sizeof text);
}

// Waits for a host action's answer, testing the server's quit request on
// every turn: false on a quit request.
bool AwaitAction(const std::atomic<uint32_t>& word) {
  // Any answer ends the wait, so true means "answered", not "succeeded": 1 and 2 are treated
  // alike. There is no time limit; a host that never answers is left only by a quit request.
  while (word.load() == 0) {
    if (AddInIdle()) return false;
    KvCommonUtil::KvSleep(kActionPollMs);
  }
  return true;
}

}  // namespace

const char ZRKQMonitorAttach::kWaitingForSettings[] = "Waiting for the management server settings";

ZrkqHgManager::ZrkqHgManager() : monitor_(KV_TASK_ZRNHG) { monitor_.SetStatus("Starting"); }

// The first call also starts the thread, and a call after DeInit creates a new manager.
ZrkqHgManager* ZrkqHgManager::GetInst() {
  std::lock_guard<std::mutex> guard(g_managerMutex);
  if (instance_ == nullptr) {
    instance_ = new ZrkqHgManager();
    instance_->Start();
  }
  return instance_;
}

void ZrkqHgManager::DeInit() {
  std::lock_guard<std::mutex> guard(g_managerMutex);
  delete instance_;
  instance_ = nullptr;
}

// The state indexes both tables, so their order must follow the values of the ZRKQ_ states. A
// value outside 0 to 3 is still stored, but changes neither status text.
void ZrkqHgManager::SetState(int state) {
  state_ = state;
  static const char* const kLine[] = {"Starting", "Registering", "Idle", "Stopping"};
  static const char* const kMonitor[] = {"Starting", "Registering", "Running", "Stopping"};
  if (state < 0 || state > 3) return;
  AddInSetStatusText(kLine[state]);
  monitor_.SetStatus(kMonitor[state]);
}

void ZrkqHgManager::AddManagedThread(ZrkqThread* thread) {
  lock_.StartWriting();
  // Run leaves its loop only once quitting and then takes the same lock, so a thread is either
  // listed before the joins or not listed at all. A refused thread is not joined by Run, and the
  // caller isn't told.
  if (!IsQuit()) threads_.push_back(thread);
  lock_.EndWriting();
}

// An unlisted thread is ignored. The call blocks while Run joins the managed threads, because Run
// holds the write lock throughout.
void ZrkqHgManager::RemoveManagedThread(ZrkqThread* thread) {
  lock_.StartWriting();
  auto found = std::find(threads_.begin(), threads_.end(), thread);
  if (found != threads_.end()) threads_.erase(found);
  lock_.EndWriting();
}

// Case is ignored but the whole text must match: "status" is answered, "status all" gets the
// unknown-command message.
void ZrkqHgManager::HandleConsoleCommand(const char* text) {
  KVLOG3("Received console command: %s.", text);
  if (strcasecmp(text, "STATUS") == 0) {
    ConsoleMessage(90020, KvStatusInfo::kProductVersion);
    switch (state_.load()) {
      case ZRKQ_STARTING: ConsoleMessage(90021, nullptr); break;
      case ZRKQ_REGISTERING: ConsoleMessage(90022, szCurrentHgServer); break;
      case ZRKQ_IDLE: ConsoleMessage(90023, szCurrentHgServer); break;
      case ZRKQ_STOPPING: ConsoleMessage(90024, nullptr); break;
      default: break;
    }
    return;
  }
  ConsoleMessage(90026, nullptr);
  KVLOG2("Unknown console command.");
}

void ZrkqHgManager::Run() {
  KVLOG2("ZrkqHgManager::Run");
  NotesInitThread();
  KvMonitorClient monitor(&monitor_);
  monitor.Register();
  char name[32] = {0};
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "MQ$ZRNHG", 8, name, sizeof name - 1);
  MQHANDLE console = 0;
  STATUS created = MQCreate(name, 0, 0);
  // A queue that already exists is opened and used. Without a queue the loop still runs: heartbeat
  // and quit request don't depend on it, only console commands are lost.
  if ((created != NOERROR && created != ERR_MQ_EXISTS) || MQOpen(name, 0, &console) != NOERROR) {
    console = 0;
    KVLOG0("Fail to open message queue %s, can't handle tell command from Domino console.", name);
  } else {
    KVLOG3("Succeed open message queue %s.", name);
  }
  while (!IsQuit()) {
    monitor.SendInfo();
    if (AddInIdle()) {
      KVLOG2("Get quit command from console");
      Quit();
      break;
    }
    // One byte more than the 256 that MQGet may fill, leaving room for the terminator.
    char command[257] = {0};
    WORD length = 0;
    if (console != 0 && MQGet(console, command, 256, 0, 0, &length) == NOERROR && length > 0) {
      command[length <= 256 ? length : 256] = 0;
      HandleConsoleCommand(command);
      // Skips the pause, so several waiting commands are handled without 200 ms between them.
      continue;
    }
    KvCommonUtil::KvSleep(kPassPauseMs);
  }
  if (console != 0) MQClose(console, 0);
  // No heartbeat is sent during the joins below, so the monitor registration ends first.
  monitor.Deregister();
  lock_.StartWriting();
  KVLOG2("%d threads to wait", static_cast<int>(threads_.size()));
  for (ZrkqThread* thread : threads_) {
    KVLOG2("Thread: %08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(thread)));
    if (thread == nullptr) continue;
    // Threads are stopped one after the other, so the time each needs to finish adds up.
    thread->Quit();
    KVLOG3("Before Join: %X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(thread)));
    thread->Join();
    KVLOG3("After Join: %X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(thread)));
  }
  lock_.EndWriting();
  NotesTermThread();
  // Tested after the joins, so a state set by a managed thread on its way out counts;
  // ZRKQMonitorActive leaves ZRKQ_STOPPING when a quit interrupts an action.
  if (state_ != ZRKQ_IDLE) Qn_Agent_DoAction(g_hHandle, QN_ACTION_STOP_AGENT, 0, 0, nullptr, nullptr);
  KVLOG2("ZrkqHgManager::Run Quit");
}

// IsHgInfoAvail returns 0 when the settings are usable. If they are not, they are tested again
// only after CheckUpdatePolicy reports a change.
void ZRKQMonitorAttach::Run() {
  KVLOG2("ZRKQMonitorAttach::Run");
  NotesInitThread();
  HgConfigure* configure = HgConfigure::GetInstance();
  bool valid = configure->IsHgInfoAvail() == 0;
  // Without usable management server settings the agent waits for them:
  // its status line says so instead of "Starting".
  if (!valid) AddInSetStatusText(kWaitingForSettings);
  while (!valid && !IsQuit()) {
    if (AddInIdle()) {
      // Set only for the server's quit request; a plain Quit() on this thread leaves quitResult_
      // as it was.
      quitResult_ = 1;
      break;
    }
    if (configure->CheckUpdatePolicy() && configure->IsHgInfoAvail() == 0) {
      valid = true;
      break;
    }
    KvCommonUtil::KvSleep(kPassPauseMs);
  }
  if (valid) {
    NarrowServer(configure->settings().server);
    ConsoleMessage(90010, szCurrentHgServer);
  }
  NotesTermThread();
  KVLOG2("ZRKQMonitorAttach::Run Quit");
}

// The context must be the status word given to Qn_Agent_DoAction. Other event types leave it
// alone, so AwaitAction keeps waiting.
void ZRKQMonitorActive::TaskNotify(void* context, int eventType, int result) {
  KVLOG3("Notify with Type: %d, Result:%d", eventType, result);
  std::atomic<uint32_t>* word = static_cast<std::atomic<uint32_t>*>(context);
  if (word == nullptr) return;
  if (eventType == QN_EVENT_DONE) {
    *word = result == 0 ? 2 : 1;
  } else if (eventType == QN_EVENT_CANCELLED) {
    *word = 1;
  }
}

void ZRKQMonitorActive::Run() {
  KVLOG2("ZRKQMonitorActive::Run");
  ZrkqLogSender sender;
  sender.Start();
  NotesInitThread();
  HgConfigure* configure = HgConfigure::GetInstance();
  ZrkqHgManager* manager = ZrkqHgManager::GetInst();
  SendStatusLog(ZRKQ_ALL_COMPONENTS);
  time_t lastFull = time(nullptr);
  // Assumes the agent is already logged on when this thread starts; the first setting change
  // therefore unregisters first.
  bool connected = true;
  bool quitAtOnce = false;
  while (!IsQuit()) {
    if (AddInIdle()) break;
    if (configure->CheckUpdatePolicy()) {
      if (connected) {
        // The log sender ends before the agent unregisters, so no scan log is sent during the
        // change.
        sender.Quit();
        sender.Join();
        // Cleared before the action starts: clearing it afterwards could wipe out an answer that
        // came quickly and leave AwaitAction waiting.
        g_unregisterStatus = 0;
        Qn_Agent_DoAction(g_hHandle, QN_ACTION_UNREGISTER, 0, 0, TaskNotify, &g_unregisterStatus);
        ConsoleMessage(90011, szCurrentHgServer);
        if (!AwaitAction(g_unregisterStatus)) {
          manager->SetState(ZRKQ_STOPPING);
          Quit();
          // connected is still true here, so this flag is what keeps the logoff below from
          // following an interrupted unregistration.
          quitAtOnce = true;
          break;
        }
        manager->SetState(ZRKQ_STARTING);
        connected = false;
      }
      if (configure->IsHgInfoAvail() == 0) {
        manager->SetState(ZRKQ_REGISTERING);
        g_logonStatus = 0;
        Qn_Agent_DoAction(g_hHandle, QN_ACTION_LOGON, 0, 0, TaskNotify, &g_logonStatus);
        NarrowServer(configure->settings().server);
        ConsoleMessage(90010, szCurrentHgServer);
        if (!AwaitAction(g_logonStatus)) {
          manager->SetState(ZRKQ_STOPPING);
          Quit();
          break;
        }
        manager->SetState(ZRKQ_IDLE);
        sender.Restart();
        SendStatusLog(ZRKQ_ALL_COMPONENTS);
        lastFull = time(nullptr);
        connected = true;
      } else {
        // Still disconnected: nothing is reported until a later policy change brings usable
        // settings.
        KvCommonUtil::KvSleep(kPassPauseMs);
        continue;
      }
    }
    if (connected) {
      int components;
      if (time(nullptr) - lastFull > kFullStatusSeconds) {
        lastFull = time(nullptr);
        CheckZrkqStatusChange(1);
        components = ZRKQ_ALL_COMPONENTS;
      } else {
        components = CheckZrkqStatusChange(0);
      }
      if (components != 0) SendStatusLog(components);
    }
    KvCommonUtil::KvSleep(kPassPauseMs);
  }
  if (connected && !quitAtOnce) {
    KVLOG2("Wait for logs send thread to quit!");
    sender.Quit();
    sender.Join();
    g_logoffStatus = 0;
    Qn_Agent_DoAction(g_hHandle, QN_ACTION_LOGOFF, 0, 0, TaskNotify, &g_logoffStatus);
    ConsoleMessage(90011, szCurrentHgServer);
    // Waits at most 20 times one second. AwaitAction won't do here, as it gives up at once while
    // the server's quit request stands.
    for (int i = 0; i < 20 && g_logoffStatus.load() == 0; ++i) KvCommonUtil::KvSleep(1000);
  }
  sender.Quit();
  sender.Join();
  NotesTermThread();
  KVLOG2("ZRKQMonitorActive::Run Quit");
}

// With ZRKQ_BIT_REALTIME a separate entity message goes first; if its handle can't be created, the
// status message is dropped too. A failed send is only logged.
void ZRKQMonitorActive::SendStatusLog(int components) {
  KVLOG3("Send status log with components: %08X", static_cast<unsigned>(components));
  const _ProductInfo& p = ProductInfo;
  QN_MSG message = nullptr;
  if (components & ZRKQ_BIT_REALTIME) {
    KVLOG3("About to Set Entity Property");
    if (Qn_Msg_CreateHandle(&message) != 0) {
      KVLOG1("Qn_Msg_CreateHandle() failed!");
      return;
    }
    wchar_t info[4096] = {0};
    int size = sizeof info;
    if (Qn_Agent_GetInfo(g_hHandle, QN_INFO_AGENT_TEXT, info, &size) != 0) info[0] = 0;
    Qn_Msg_Push_WString(message, 1001, wszAgentGUID);
    Qn_Msg_Push_UInt32(message, 11, 8001);
    Qn_Msg_Push_WString(message, 12, info);
    Qn_Msg_Push_Int16(message, 2036, p.realtimeState);
    Qn_Msg_Push_WString(message, 2052, p.entityName);
    int result = Qn_Msg_Send(g_hHandle, message, 2, 16);
    if (result != 0) KVLOG1("ZRKQMonitorActive Set Entity Property failed, error code is %d", result);
    Qn_Msg_CloseHandle(message);
  }
  KVLOG3("About to send status log");
  if (Qn_Msg_CreateHandle(&message) != 0) {
    KVLOG1("Qn_Msg_CreateHandle() failed!");
    return;
  }
  _TimeInfo now;
  GetCurrentTimeInfo(&now, TIMEINFO_TEXT);
  const wchar_t* hostName = GetHostName(&g_SysInfo);
  Qn_Msg_Push_UInt32(message, 11, 1701);
  Qn_Msg_Push_WString(message, 1001, wszAgentGUID);
  Qn_Msg_Push_UInt32(message, 2021, static_cast<uint32_t>(p.productId));
  Qn_Msg_Push_UInt16(message, 2183, 1);
  Qn_Msg_Push_UInt16(message, 2055, 2);
  Qn_Msg_Push_WString(message, 2008, hostName != nullptr ? hostName : L"");
  Qn_Msg_Push_WString(message, 2189, now.utcText);
  Qn_Msg_Push_WString(message, 2190, now.localText);
  Qn_Msg_Push_Int16(message, 2191, static_cast<int16_t>(p.timeZone));
  Qn_Msg_Push_Int16(message, 2192, static_cast<int16_t>(p.daylight * 60));
  Qn_Msg_Push_Int16(message, 2036, p.realtimeState);
  Qn_Msg_Push_Byte(message, 2067, kProtocolConstant2067, sizeof kProtocolConstant2067);
  // PushGroup opens a group with 1 and closes it with 0, so the calls must stay paired and nested.
  // The outer groups are sent even when empty; the component bits only decide what goes inside.
  Qn_Msg_PushGroup(message, 3018, 1);
  Qn_Msg_PushGroup(message, 3018, 0);
  Qn_Msg_PushGroup(message, 3019, 1);
  if (components & ZRKQ_BIT_PROGRAM) {
    Qn_Msg_PushGroup(message, 3001, 1);
    Qn_Msg_Push_WString(message, 2014, p.productVersion);
    Qn_Msg_Push_UInt32(message, 2015, static_cast<uint32_t>(p.buildNumber));
    Qn_Msg_Push_UInt32(message, 2057, static_cast<uint32_t>(p.productLanguageId));
    Qn_Msg_Push_UInt32(message, 2056, static_cast<uint32_t>(p.productTypeCode));
    Qn_Msg_Push_WString(message, 2016, L"");
    Qn_Msg_Push_UInt32(message, 2278, 0);
    Qn_Msg_Push_WString(message, 2279, L"");
    Qn_Msg_Push_UInt32(message, 2280, 0);
    Qn_Msg_PushGroup(message, 3001, 0);
  }
  Qn_Msg_PushGroup(message, 3019, 0);
  Qn_Msg_PushGroup(message, 3022, 1);
  if (components & ZRKQ_PATTERN_BITS) {
    Qn_Msg_PushGroup(message, 3001, 1);
    Qn_Msg_Push_Int32(message, 2239, 3002);
    Qn_Msg_PushGroup(message, 3001, 0);
  }
  if (components & ZRKQ_ENGINE_BITS) {
    Qn_Msg_PushGroup(message, 3001, 1);
    Qn_Msg_Push_Int32(message, 2239, 3003);
    Qn_Msg_PushGroup(message, 3001, 0);
  }
  Qn_Msg_PushGroup(message, 3022, 0);
  Qn_Msg_PushGroup(message, 3020, 1);
  Qn_Msg_PushGroup(message, 3020, 0);
  Qn_Msg_PushGroup(message, 3002, 1);
  if (components & ZRKQ_PATTERN_BITS) PushPatternGroups(message);
  Qn_Msg_PushGroup(message, 3002, 0);
  Qn_Msg_PushGroup(message, 3003, 1);
  if (components & ZRKQ_ENGINE_BITS) PushEngineGroups(message, true);
  Qn_Msg_PushGroup(message, 3003, 0);
  int result = Qn_Msg_Send(g_hHandle, message, 0, 1);
  if (result != 0) KVLOG1("ZRKQMonitorActive::SendStatusLog failed, error code is %d", result);
  Qn_Msg_CloseHandle(message);
}

// Seconds between scan logs: 0 gives 1800 and 7200 is cut to 3600. A negative value such as -1
// turns into a huge unsigned number and also ends as 3600.
unsigned ZrkqLogSender::Interval() {
  long value = OSGetEnvironmentLong("ZRNHGLogInterval");
  unsigned interval = static_cast<unsigned>(value);
  if (interval == 0) return 1800;
  if (interval > 3600) return 3600;
  return interval;
}

void ZrkqLogSender::Run() {
  NotesInitThread();
  unsigned interval = Interval();
  // Zero makes the first pass send at once; after that more than the interval must have passed.
  time_t last = 0;
  while (!IsQuit()) {
    if (AddInIdle()) break;
    if (time(nullptr) - last > static_cast<time_t>(interval)) {
      last = time(nullptr);
      SendScanLog();
    }
    KvCommonUtil::KvSleep(kPassPauseMs);
  }
  NotesTermThread();
}
