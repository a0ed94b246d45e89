// KvMonitorServer.cpp - the watched-task list, its 60-second check, the
// restart slots and the crash mail.
#include "KvMonitorServer.h"

#include <strings.h>

#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvConsoleQueue.h"
#include "KvI18NMessage.h"
#include "KvPolicy.h"
#include "KvTaskClock.h"
#include "KvText.h"
#include "KvTokenManager.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/console.h"
#include "notes/dname.h"
#include "notes/mq.h"
#include "notes/timedate.h"

namespace {

// Keeps a list of tasks known by their messages and acts when one falls silent. GetMonMessage
// drains the queue into ProcessMonMsg, which adds, refreshes or removes records in m_tasks;
// CheckServerTaskInfo later compares their last message times with the clock and mails about and
// reloads a crashed type. Restart counts live in m_slots, apart from the records, so they survive
// when a crash drops the records. m_expected covers tasks that have no record here. The main loop
// hands over the monitor queue before the first drain and runs CheckServerTaskInfo before
// CheckExpectedTasks.
const time_t kSilenceSeconds = 90;
const DWORD kGiveUpAfter = 14;
const DWORD kHealthyReset = 100;
const WORD kMessageBuffer = 1040;

// The text of a configuration value, or false.
bool KeyText(const KvRegKey* key, const char* name, std::vector<char>* out) {
  // The caller must size the vector first, because its size is the capacity passed to GetValue; a
  // null key simply gives false.
  return key != nullptr && key->GetValue(name, out->data(), KV_REG_TEXT, static_cast<uint32_t>(out->size()), nullptr) == 0;
}

}  // namespace

// The ID counter starts at the current time and CreateUniqueID increments before returning, so the
// first ID is the start time plus one. The mail callback captures this, which ties m_expected to
// this one object.
KvMonitorServer::KvMonitorServer()
    : m_dwID(static_cast<DWORD>(time(nullptr))),
      m_expected([](const std::string& task) { KvCommonUtil::RunConsoleCommand(("lo " + task).c_str()); },
                 [this](const std::string& task) { SendDownNotification(task); }) {
  m_expected.ReadServerTasks();
}

void KvMonitorServer::CheckExpectedTasks() {
  // A task with at least one record counts as watched and is left to CheckServerTaskInfo. Once its
  // records are dropped it falls under this check, which is why RestartServer reports its loads to
  // m_expected.
  m_expected.Check(KvTaskClock::Now(), [this](const std::string& task) {
    for (const auto& record : m_tasks) {
      const char* name = PidFileName(record->taskType);
      if (name != nullptr && task == name) return true;
    }
    return false;
  });
}

STATUS KvMonitorServer::SendDownNotification(const std::string& task) {
  std::string recipients;
  KvPolicy policy;
  policy.m_loadMask = 0;
  KvRegKey* local = nullptr;
  // Failure at any of these steps leaves recipients empty rather than ending the method, so the
  // mail still goes out when the configuration cannot be read.
  if (policy.Refresh(nullptr) == 0 && policy.QueryLocalSetting(&local) == 0 && local != nullptr) {
    void* object = nullptr;
    if (local->GetValue("MonitorNotifyAdministrators", &object, KV_REG_TEXTLIST, sizeof object, nullptr) == 0 &&
        object != nullptr) {
      const KvTextList& list = *static_cast<KvTextList*>(object);
      for (WORD i = 0; i < list.GetCount(); ++i) recipients += (i > 0 ? "," : "") + list[i];
    }
  }
  policy.ReleaseKey(local);
  // Also reached when the settings are readable but the list is missing or has no entries.
  if (recipients.empty()) recipients = "LocalDomainAdmins";
  char server[MAXUSERNAME] = {0}, abbreviated[MAXUSERNAME] = {0};
  WORD length = 0;
  if (SECKFMGetUserName(server) != NOERROR ||
      DNAbbreviate(0, nullptr, server, abbreviated, sizeof abbreviated - 1, &length) != NOERROR)
    abbreviated[0] = 0;
  // If the name lookup failed, abbreviated is empty and the text ends after "on "; the mail is
  // sent all the same.
  std::string subject = "Task " + task + " is not running on " + abbreviated;
  std::string body = "The task " + task + " is not running on " + abbreviated +
                     ". The monitor loads it again, at longer intervals while it does not start; see the server "
                     "console for the reason (a configuration that cannot be read is named there).";
  KvActionHandle handle;
  return static_cast<STATUS>(handle.MailNotification(subject.c_str(), nullptr, recipients.c_str(), body.c_str()));
}

KvMonitorServer::~KvMonitorServer() {
  // Only the command queue is closed here; MainEntryPoint opened the monitor queue and closes it
  // itself.
  if (m_hCmdQueue != 0) MQClose(m_hCmdQueue, 0);
}

// Must cover the same types as PidFileName: the crash path tests only that one for null before
// this name goes into the mail.
const char* KvMonitorServer::DisplayName(DWORD type) {
  switch (type) {
    case KV_TASK_ZRNREAL: return lmbcs_TaskName_RealScanner;
    case KV_TASK_ZRNSCH: return lmbcs_TaskName_IntSched;
    case KV_TASK_ZRNEMF: return lmbcs_TaskName_Emfilter;
    case KV_TASK_ZRNHG: return lmbcs_TaskName_HgAgent;
    default: return nullptr;
  }
}

// The name does three jobs: it finds the pid files, completes the "lo" command and is compared
// with the names in m_expected, so the spelling must suit all three.
const char* KvMonitorServer::PidFileName(DWORD type) {
  switch (type) {
    case KV_TASK_ZRNREAL: return "zrnreal";
    case KV_TASK_ZRNSCH: return "zrnsch";
    case KV_TASK_ZRNEMF: return "zrnemf";
    case KV_TASK_ZRNHG: return "zrnhg";
    default: return nullptr;
  }
}

void KvMonitorServer::CreateCmdQueue(const char* taskPath) {
  char name[260];
  GetServerTaskQueueName(name, sizeof name, taskPath);
  MQCreate(name, 0, 0);
  // The result of MQCreate is not looked at, since a queue that already exists can still be
  // opened; MQOpen alone decides. With handle 0, RunConsoleCmd returns at once.
  if (MQOpen(name, 0, &m_hCmdQueue) != NOERROR) m_hCmdQueue = 0;
}

STATUS KvMonitorServer::GetMonMessage() {
  char buffer[kMessageBuffer];
  for (;;) {
    WORD length = 0;
    STATUS status = MQGet(m_hMonQueue, buffer, sizeof buffer, 0, 0, &length);
    if (status != NOERROR) return status;
    KvMonitorMsg message;
    // A record that does not parse is skipped and the drain goes on, so one bad message cannot
    // hold up those behind it.
    if (message.ParseMessage(buffer, length) == 0) ProcessMonMsg(message);
  }
}

void KvMonitorServer::ProcessMonMsg(const KvMonitorMsg& message) {
  switch (message.msgType) {
    case KV_MON_DEREGISTER:
      // The type comes from the stored record, not from the message, so this must run before
      // RemoveServerTask erases that record.
      for (auto& record : m_tasks) {
        const char* name = record->pid == message.pid ? PidFileName(record->taskType) : nullptr;
        if (name != nullptr) m_expected.NoteStopped(name);
      }
      RemoveServerTask(message.pid);
      break;
    case KV_MON_STATUS:
      StoreTaskInfo(message);
      break;
    case KV_MON_REGISTER:
      if (message.pid == 0) {
        DWORD id = CreateUniqueID();
        KvMonitorMsg answer;
        answer.CreateMessage(0, KV_MON_IDENTITY_REPLY, sizeof id, 0, &id);
        SendMonitorMessage(m_hMonQueue, &answer);
      } else if (message.dataLength == 4) {
        AddServerTask(message.pid, message.taskType);
      }
      break;
    default:
      break;
  }
}

void KvMonitorServer::StoreTaskInfo(const KvMonitorMsg& message) {
  KvServerTaskInfo* record = AddServerTask(message.pid, message.taskType);
  record->SetServerTaskInfo(message);
  ResetServerTriedNum(message.taskType);
}

// A known pid gets its record back unchanged: neither the type nor the last message time is
// touched. The list keeps ownership, so the pointer is valid only until the record is erased.
KvServerTaskInfo* KvMonitorServer::AddServerTask(DWORD pid, DWORD type) {
  for (auto& record : m_tasks) {
    if (record->pid == pid) return record.get();
  }
  std::unique_ptr<KvServerTaskInfo> record(new KvServerTaskInfo(type));
  record->pid = pid;
  record->lastMsgTime = KvTaskClock::Now();
  m_tasks.push_back(std::move(record));
  return m_tasks.back().get();
}

void KvMonitorServer::RemoveServerTask(DWORD pid) {
  for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
    if ((*it)->pid == pid) {
      m_tasks.erase(it);
      return;
    }
  }
}

int KvMonitorServer::RunConsoleCmd() {
  if (m_hCmdQueue == 0) return 0;
  char command[257] = {0};
  WORD length = 0;
  // At most 256 bytes are read into 257, so the terminator written at command[length] fits even at
  // full length.
  if (MQGet(m_hCmdQueue, command, 256, 0, 0, &length) != NOERROR || length == 0 || length > 256) return 0;
  command[length] = 0;
  if (strcasecmp(command, lmbcsTellCmdStatus) == 0) DispStatus();
  if (strcasecmp(command, CMD_RESTART_TASK) == 0) return KV_MON_RESTART_REQUEST;
  return 0;
}

void KvMonitorServer::DispStatus() {
  AddInLogMessageText(KvI18NMessage::GetMessage(29524), NOERROR, static_cast<int>(m_tasks.size()));
  AddInLogMessageText("%s", NOERROR, "======================================================\n");
  for (auto& record : m_tasks) record->DisplayStatus();
  AddInLogMessageText("%s", NOERROR, "======================================================\n\n");
}

// The value -1 marks a free slot, so callers must pass a real type.
KvMonitorServer::Slot* KvMonitorServer::SlotOf(DWORD type) {
  for (Slot& slot : m_slots) {
    if (slot.type == type) return &slot;
  }
  return nullptr;
}

const KvMonitorServer::Slot* KvMonitorServer::SlotOf(DWORD type) const {
  return const_cast<KvMonitorServer*>(this)->SlotOf(type);
}

// Slots are not given back, so a type keeps its count for the life of the monitor. When all four
// are taken a further type gets none and its count reads as 0.
void KvMonitorServer::AddServerType(DWORD type) {
  if (SlotOf(type) != nullptr) return;
  for (Slot& slot : m_slots) {
    if (slot.type == static_cast<DWORD>(-1)) {
      slot = Slot();
      slot.type = type;
      return;
    }
  }
}

void KvMonitorServer::IncreaseServerTriedNum(DWORD type) {
  if (Slot* slot = SlotOf(type)) ++slot->restarts;
}

void KvMonitorServer::SetServerFailedTime(DWORD type) {
  // Stores no time: it restarts the run of healthy heartbeats at 1, so earlier good ones do not
  // count towards forgiveness.
  if (Slot* slot = SlotOf(type)) slot->healthy = 1;
}

void KvMonitorServer::ResetServerTriedNum(DWORD type) {
  if (Slot* slot = SlotOf(type)) {
    // After a crash healthy is 1; 100 heartbeats raise it to 101, and the 101st finds 101 > 100
    // and clears the count.
    if (slot->healthy > kHealthyReset) {
      slot->restarts = 0;
      slot->healthy = 0;
    } else {
      ++slot->healthy;
    }
  }
  // Comes last, so a type's first heartbeat only creates its slot. A crash before that heartbeat
  // is not counted.
  AddServerType(type);
}

DWORD KvMonitorServer::GetServerTriedNum(DWORD type) const {
  const Slot* slot = SlotOf(type);
  return slot != nullptr ? slot->restarts : 0;
}

// Erasing destroys the records, so the caller's iterator and references to them are dead
// afterwards. Records ahead of from stay.
void KvMonitorServer::DropType(std::list<std::unique_ptr<KvServerTaskInfo>>::iterator from, DWORD type,
                               bool logGiveUp) {
  while (from != m_tasks.end()) {
    if ((*from)->taskType != type) {
      ++from;
      continue;
    }
    if (logGiveUp)
      KVLOG0("Have restart server task(%d) for %d times, so give up restart it!", static_cast<int>(type),
             static_cast<int>(kGiveUpAfter + 1));
    from = m_tasks.erase(from);
  }
}

void KvMonitorServer::CheckServerTaskInfo() {
  time_t now = KvTaskClock::Now();
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    KvServerTaskInfo& record = **it;
    // Silence of exactly 90 seconds still passes; 91 is examined.
    if (now - record.lastMsgTime <= kSilenceSeconds) {
      ++it;
      continue;
    }
    // Copied because DropType destroys the record while the type is still needed.
    DWORD type = record.taskType;
    // The 15th crash finds a count of 14 and is restarted; the next silence finds 15 > 14 and
    // drops the type without a load.
    if (GetServerTriedNum(type) > kGiveUpAfter) {
      DropType(it, type, true);
      return;
    }
    const char* name = PidFileName(type);
    if (name == nullptr) {
      ++it;
      continue;
    }
    int running = 0, crashed = 0;
    KvCommonUtil::CheckTaskStatus(name, &running, &crashed, true, nullptr);
    // Count and mail are per type, loads per instance: two crashed zrnreal instances add 1 to the
    // count, send one mail and issue "lo zrnreal" twice. A surviving instance whose record is
    // dropped too returns with its next heartbeat.
    if (crashed > 0) {
      KVLOG0("the servertask: %s is crashed.", name);
      IncreaseServerTriedNum(type);
      SetServerFailedTime(type);
      SendNotification(type);
      DropType(it, type, false);
      for (int i = 0; i < crashed; ++i) RestartServer(type);
      KVLOG0("There is %d of server task(%s) is crashed, restart them again.", crashed, name);
      // The iterator is no longer valid, so the pass ends; other silent tasks wait for the next
      // check.
      return;
    }
    // With no crashed instance found, the task counts as busy and gets another 90 seconds.
    record.lastMsgTime = now;
    KVLOG0("The server task(%d) is busy, so reset the latest update time!", static_cast<int>(type));
    ++it;
  }
}

void KvMonitorServer::RestartServer(DWORD type) {
  const char* name = PidFileName(type);
  if (name == nullptr) return;
  std::string command = std::string("lo ") + name;
  KvCommonUtil::RunConsoleCommand(command.c_str());
  // Tells the expected-task check about this load, so that it gives the task time to start.
  m_expected.NoteLoaded(name, KvTaskClock::Now());
}

STATUS KvMonitorServer::SendNotification(DWORD type) {
  KvPolicy policy;
  policy.m_loadMask = 0;
  if (policy.Refresh(nullptr) != 0) return 1;
  KvRegKey* local = nullptr;
  KvRegKey* effective = nullptr;
  STATUS status = 1;
  if (policy.QueryLocalSetting(&local) == 0 && policy.QueryEffectivePolicy(&effective) == 0) {
    uint32_t count = 0, longestName = 0, longestData = 0;
    local->QueryValueInfo(&count, &longestName, &longestData);
    // One byte is added for the terminator, with a floor of 64: a longest value of 200 gives 201,
    // one of 10 gives 64.
    size_t size = longestData + 1 > 64 ? longestData + 1 : 64;
    std::vector<char> enabled(64), subject(size), message(size);
    void* object = nullptr;
    std::string recipients;
    // Only a leading 'Y' or '1' enables the mail. If it is off, or the message or subject is
    // missing, nothing is sent and the status stays 1.
    if (KeyText(local, "MonitorNotifyEnabled", &enabled) && (enabled[0] == 'Y' || enabled[0] == '1') &&
        KeyText(local, "MonitorNotifyMessage", &message) && KeyText(local, "MonitorNotifySubject", &subject)) {
      if (local->GetValue("MonitorNotifyAdministrators", &object, KV_REG_TEXTLIST, sizeof object, nullptr) == 0 &&
          object != nullptr) {
        const KvTextList& list = *static_cast<KvTextList*>(object);
        for (WORD i = 0; i < list.GetCount(); ++i) recipients += (i > 0 ? "," : "") + list[i];
      }
      TIMEDATE now;
      OSCurrentTIMEDATE(&now);
      char time[81] = {0};
      WORD length = 0;
      ConvertTIMEDATEToText(nullptr, nullptr, &now, time, 80, &length);
      // The index is capped at 80, the last byte of the array.
      time[length < 80 ? length : 80] = 0;
      char server[MAXUSERNAME] = {0}, abbreviated[MAXUSERNAME] = {0};
      bool haveServer = SECKFMGetUserName(server) == NOERROR &&
                        DNAbbreviate(0, nullptr, server, abbreviated, sizeof abbreviated - 1, &length) == NOERROR;
      KvTokenManager tokens;
      tokens.Initialize(3, OSGetLMBCSCLS());
      tokens.AddOneToken("TASK");
      tokens.AddOneToken("TIME");
      tokens.SetItem("TASK", DisplayName(type), 0);
      tokens.SetItem("TIME", time, 0);
      if (haveServer) {
        tokens.AddOneToken("SERVER");
        tokens.SetItem("SERVER", abbreviated, 0);
      }
      // Twice the template size leaves room for tokens that grow when replaced; the size is passed
      // along as the limit.
      std::vector<char> subjectText(size * 2), body(size * 2);
      tokens.TokenReplace(subject.data(), subjectText.data(), subjectText.size(), 0);
      tokens.TokenReplace(message.data(), body.data(), body.size(), 1);
      KvActionHandle handle;
      handle.SetEffectivePolicy(effective);
      status = static_cast<STATUS>(handle.MailNotification(subjectText.data(), nullptr, recipients.c_str(), body.data()));
    }
  }
  // Reached after failed queries as well, so a key obtained before the failure is still released.
  policy.ReleaseKey(local);
  policy.ReleaseKey(effective);
  return status;
}
