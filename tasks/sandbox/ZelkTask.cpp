// zrnzelk, the sandbox analysis task: MainEntryPoint, the one-second main
// loop that posts the periodic commands, registration with the analysis
// server, the console commands STATUS and Forcereprocess, and the stop.
//
// Server state (notes.ini ZRKQ_ZELK_SERVER_STATUS, read by the scanning
// tasks before they park a mail): "D" until the analysis server has
// accepted this server and again from the stop on; "U" once registered,
// then kept by the notification command after every request. While the
// task waits for a registration the REPROCESS worker runs already and the
// check-up and reprocess periods keep going, so mail parked earlier still
// reaches its action (as unanalysed after the maximum waiting time).
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvZRNInit.h"
#include "StringPool.h"
#include "ZelkClient.h"
#include "ZelkCommands.h"
#include "ZelkDigest.h"
#include "ZelkMetaDB.h"
#include "ZelkQueues.h"
#include "ZelkSettings.h"
#include "ZelkSupport.h"
#include "ZelkThreads.h"
#include "kvmsg/kvmsg.h"
#include "notes/addin.h"
#include "notes/osenv.h"

namespace {

const char kBuildVersion[] = "1.0.0.1015";
const int kMsgStopped = 90034;
const int kMsgStarting = 90035;
const int kMsgOtherInstance = 90036;
const int kMsgStatusLine = 90041;
const int kMsgStatusIdle = 20202;
const int kCheckupPeriod = 60;
const DWORD kPassDelayMs = 20;

long Period(const char* name, long high, long fallback) {
  long value = OSGetEnvironmentLong(name);
  return value >= 1 && value <= high ? value : fallback;
}

void LogCatalogueText(int number) { AddInLogMessageText("%s", NOERROR, CatalogueText(number).c_str()); }

// The task's main thread: registration, the timers, the console.
class ZelkMainLoop {
 public:
  ZelkMainLoop()
      : m_dispatchPeriod(Period("ZRKQ_ZELK_DISPATCH_INTERVAL", 599, 60)),
        m_queryPeriod(Period("ZRKQ_ZELK_QUERY_REPORT_INTERVAL", 1799, 300)),
        m_reprocessPeriod(Period("ZRKQ_ZELK_REPROCESS_INTERVAL", 1799, 600)),
        m_testPeriod(Period("ZRKQ_ZELK_TEST_CONNECTION_INTERVAL", 1799, 300)) {}

  // Waits until the analysis server accepts this server; false when the
  // task was told to quit first.
  bool TryRegister();
  void Run();
  bool Registered() const { return m_registered; }

 private:
  bool ZELKSettingChanged();
  bool RegisterOnce(ZELKClient& client);
  void ServeConsole();
  void HandleConsoleCommand(const std::string& text);
  void ShowZELKStatus();
  // Check-up and reprocess on their periods (also while registering).
  void KeepParkedMailMoving(uint32_t second);

  long m_dispatchPeriod, m_queryPeriod, m_reprocessPeriod, m_testPeriod;
  bool m_registered = false;
  ZELKClient m_client;
  bool m_copiesTaken = false;
  std::string m_server, m_port, m_apiKey;
};

bool ZelkMainLoop::RegisterOnce(ZELKClient& client) {
  std::string server = ZELKSettingManager::GetZELKServer();
  std::string port = ZELKSettingManager::GetZELKPort();
  std::string key = ZELKSettingManager::GetAPIKey();
  if (server.empty() || port.empty() || key.empty()) return false;
  return client.Register();
}

void ZelkMainLoop::KeepParkedMailMoving(uint32_t second) {
  MessageQueueManager* queues = MessageQueueManager::Instance();
  if (queues == nullptr) return;
  if (second % m_reprocessPeriod == 0) queues->WakeupReprocessThread();
  if (second % kCheckupPeriod == 0) queues->SendMessage(ZELKCheckupCommand());
}

bool ZelkMainLoop::TryRegister() {
  SetZelkRegistered(false);
  m_registered = false;
  ZELKHiddenKey::SetZELKServerStatus("D");
  ZELKClient client;
  m_registered = RegisterOnce(client);
  uint32_t second = 0;
  MessageQueueManager* queues = MessageQueueManager::Instance();
  while (!m_registered && !AddInIdle() && !ThreadManager::WorkerLost()) {
    if (AddInSecondsHaveElapsed(1)) {
      ++second;
      bool changed = queues != nullptr && queues->HasConfigUpdateEvent(false);
      if (changed || second % m_testPeriod == 0) m_registered = RegisterOnce(client);
      if (!m_registered) KeepParkedMailMoving(second);
    }
    if (!m_registered) {
      ServeConsole();
      AddInIdleDelay(kPassDelayMs);
    }
  }
  if (m_registered) {
    SetZelkRegistered(true);
    ZELKHiddenKey::SetZELKServerStatus("U");
  }
  return m_registered;
}

bool ZelkMainLoop::ZELKSettingChanged() {
  if (!m_copiesTaken) {
    m_server = ZELKSettingManager::GetZELKServer();
    m_port = ZELKSettingManager::GetZELKPort();
    m_apiKey = ZELKSettingManager::GetAPIKey();
    m_copiesTaken = true;
  }
  MessageQueueManager* queues = MessageQueueManager::Instance();
  if (queues == nullptr || !queues->HasConfigUpdateEvent(false)) return false;
  std::string server = ZELKSettingManager::GetZELKServer();
  std::string port = ZELKSettingManager::GetZELKPort();
  std::string key = ZELKSettingManager::GetAPIKey();
  if (server == m_server && port == m_port && key == m_apiKey) return false;
  m_server = server;
  m_port = port;
  m_apiKey = key;
  return true;
}

void ZelkMainLoop::Run() {
  MessageQueueManager* queues = MessageQueueManager::Instance();
  uint32_t second = 0;
  // A worker that lost its queue has said so; its commands would never run.
  while (!AddInIdle() && !ThreadManager::WorkerLost()) {
    if (!AddInSecondsHaveElapsed(1)) {
      // A second is a long time for this loop: it need not look more often
      // than every few hundredths of one.
      AddInIdleDelay(kPassDelayMs);
      continue;
    }
    ++second;
    if (ZELKSettingChanged()) {
      if (!TryRegister()) break;
      RevertInprogressDocument();
    }
    if (second % m_dispatchPeriod == 0) queues->WakeupDispatchThread();
    if (second % m_queryPeriod == 0) queues->WakeupQueryReportThread();
    if (second % m_reprocessPeriod == 0) queues->WakeupReprocessThread();
    if (second % m_testPeriod == 0) {
      if (!m_registered) {
        m_registered = m_client.Register();
        SetZelkRegistered(m_registered);
      }
      if (ZELKHiddenKey::GetLastZELKServerStatus() == 'D') queues->SendMessage(ZELKTestConnectionCommand());
    }
    if (second % kCheckupPeriod == 0) queues->SendMessage(ZELKCheckupCommand());
    ServeConsole();
  }
}

void ZelkMainLoop::ServeConsole() {
  MessageQueueManager* queues = MessageQueueManager::Instance();
  std::string text;
  if (queues == nullptr || !queues->GetConsoleCommand(&text)) return;
  KVLOG(3, "MainEntryPoint : get console command \"%s\"", text.c_str());
  HandleConsoleCommand(text);
}

void ZelkMainLoop::HandleConsoleCommand(const std::string& text) {
  if (strcasecmp(text.c_str(), lmbcsTellCmdStatus) == 0) {
    ShowZELKStatus();
  } else if (strcasecmp(text.c_str(), "Forcereprocess") == 0) {
    if (MessageQueueManager* queues = MessageQueueManager::Instance())
      queues->SendMessage(ZELKForceReprocessAllCommand());
  }
}

// Pending: the mails of every stage (and those whose return is pending).
uint32_t GetPendingDocumentNum() {
  std::vector<NOTEID> ids;
  for (const char* stage : {"0", "1", "2", "3", "R"}) SearchZELKDocuments(stage, GetDocIDProc, &ids);
  return static_cast<uint32_t>(ids.size());
}

void ZelkMainLoop::ShowZELKStatus() {
  ThreadLock::Guard guard(ZELKSettingManager::m_Lock);
  AddInLogMessageText(CatalogueText(90051).c_str(), NOERROR, static_cast<int>(getpid()));
  AddInLogMessageText(CatalogueText(90052).c_str(), NOERROR, kBuildVersion);
  std::string server = ZELKSettingManager::GetZELKServer();
  if (!ZELKSettingManager::GetEnableZELKServer()) {
    AddInLogMessageText("%s", NOERROR, ZelkDisabledStatusText(server).c_str());
    return;
  }
  AddInLogMessageText(CatalogueText(90053).c_str(), NOERROR, server.c_str());
  AddInLogMessageText(CatalogueText(90054).c_str(), NOERROR,
                      CatalogueText(ZELKHiddenKey::GetLastZELKServerStatus() == 'U' ? 90058 : 90059).c_str());
  AddInLogMessageText(CatalogueText(90055).c_str(), NOERROR, CatalogueText(m_registered ? 90060 : 90061).c_str());
  ZELKMetaDB* registry = ZELKMetaDB::Instance();
  AddInLogMessageText(CatalogueText(90056).c_str(), NOERROR, static_cast<int>(registry ? registry->Processed() : 0));
  AddInLogMessageText(CatalogueText(90057).c_str(), NOERROR, static_cast<int>(GetPendingDocumentNum()));
}

void ShortStop() {
  LogCatalogueText(kMsgStopped);
  gZRNInit.DeletePidFile();
  KvI18NMessage::Release();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void*, int argc, char** argv, DWORD*) {
  ZelkMainLoop loop;
  gZRNInit.CheckParameter(argc, argv);
  gZRNInit.InitDebugLevel();
  int running = 0, crashed = 0;
  KvCommonUtil::CheckTaskStatus(gZRNInit.GetTaskName(), &running, &crashed, true, nullptr);
  KVLOG(0, "ZRNZELK Agent:Build %s %s %s", kBuildVersion, __DATE__, __TIME__);
  KvI18NMessage::Init();  // without a catalogue every text is empty

  HMODULE module = 0;
  DHANDLE oldStatusLine = NULLHANDLE;
  AddInQueryDefaults(&module, &oldStatusLine);
  if (oldStatusLine != NULLHANDLE) AddInDeleteStatusLine(oldStatusLine);
  DHANDLE statusLine = AddInCreateStatusLine(CatalogueText(kMsgStatusLine).c_str());
  AddInSetDefaults(module, statusLine);
  LogCatalogueText(kMsgStarting);
  AddInSetStatusLine(statusLine, CatalogueText(kMsgStatusIdle).c_str());
  ZELKSettingManager::m_DebugMode = gZRNInit.GetDebugMode() > 1;

  if (running >= 2) {
    LogCatalogueText(kMsgOtherInstance);
    KVLOG(0, "Unable to run multiple ZRN ZELK Agent instances.");
    ShortStop();
    return NOERROR;
  }
  if (!OpenSSLMultiThreadInit()) {
    KVLOG(0, "OpenSSLMultiThreadInit error");
    ShortStop();
    return NOERROR;
  }
  MessageQueueManager* queues = MessageQueueManager::Instance();
  // Without every work queue some commands would never run: the task says
  // so and stops, as the other tasks do when their queues cannot be made.
  std::string unopened = queues != nullptr ? queues->FirstUnopenedWorkQueue() : std::string(kMiscQueue);
  if (!unopened.empty()) {
    AddInLogMessageText(CatalogueText(kMsgQueueUnusable).c_str(), NOERROR, unopened.c_str());
    KVLOG(0, "Message queue %s cannot be used, the task stops.", unopened.c_str());
    if (queues != nullptr) queues->Delete();
    ZELKHiddenKey::SetZELKServerStatus("D");
    OpenSSLMultiThreadUnInit();
    ShortStop();
    return NOERROR;
  }
  ThreadManager* threads = ThreadManager::Instance();
  bool mime = KvMsg_Initialize();
  if (!mime) KVLOG(0, "KvMsg_Initialize error!");
  // Parked mail keeps moving to its action while registration waits.
  if (threads != nullptr) threads->StartReprocessThread();
  ZELKSettingManager::GetZELKServer();  // loads the settings

  if (!loop.TryRegister()) {
    LogCatalogueText(kMsgStopped);
    if (queues != nullptr) queues->BroadCastQuitMessage();
    if (threads != nullptr) threads->WaitforWorkingThreadFinished();
    gZRNInit.DeletePidFile();
    KvI18NMessage::Release();
    if (queues != nullptr) queues->Delete();
    ZELKHiddenKey::SetZELKServerStatus("D");
    OpenSSLMultiThreadUnInit();
    if (mime) KvMsg_UnInitialize();
    KVLOG(0, "Leave %s\n", "MainEntryPoint");
    return NOERROR;
  }
  if (queues != nullptr && threads != nullptr && mime) {
    threads->StartAllWorkingThread();
    RevertInprogressDocument();
    loop.Run();
  }
  if (queues != nullptr) queues->BroadCastQuitMessage();
  if (threads != nullptr) threads->WaitforWorkingThreadFinished();
  if (queues != nullptr) queues->Delete();
  LogCatalogueText(kMsgStopped);
  gZRNInit.DeletePidFile();
  KvI18NMessage::Release();
  ZELKHiddenKey::SetZELKServerStatus("D");
  DeleteUploadTempFile();
  OpenSSLMultiThreadUnInit();
  if (mime) KvMsg_UnInitialize();
  KVLOG(0, "Leave %s\n", "MainEntryPoint");
  return NOERROR;
}
