// GatewayNotificationThread - the one thread that reads KV_GATEWAY_QUEUE:
// its settings, its notification period and its loop.
#include <string.h>

#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvGatewayNotification.h"
#include "KvI18NMessage.h"
#include "KvPolicy.h"
#include "KvRegKey.h"
#include "KvScanThreadContext.h"
#include "KvServerTaskContext.h"
#include "KvText.h"
#include "KvThreadinfoArray.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "notes/timedate.h"

namespace {

// Collects relay addresses from the gateway queue over a period and, when that period contained a
// report of a sender not found, mails the most frequent ones to the administrators. The thread
// procedure loads the settings and starts the period, then on each round checks for quit, reloads
// pending settings, ends a period that is due and takes one message. Settings are read through
// policy keys kept in the thread context, while the counts, the period's end and the not-found
// mark live in KvGatewayNotifyThread. The settings must be loaded before Start, which takes its
// own copy.
constexpr unsigned kRecordRoom = 256;

// A text or text-list value (list entries joined with ","); false when it
// is missing or does not fit.
bool SettingText(KvRegKey* key, const char* name, uint32_t kind, std::string& out, uint32_t room) {
  // On failure out keeps its old value, so a caller can fall back to a default or try another
  // kind.
  std::vector<char> buffer(room, '\0');
  if (KvActionHandle::GetPolicySetting(key, name, kind, buffer.data(), room, "", ',') != 0) return false;
  out = buffer.data();
  return true;
}

// Zero and negative intervals count as 1, so a period always has a length.
int32_t EffectiveInterval(int32_t interval) { return interval <= 0 ? 1 : interval; }

}  // namespace

int GetGatewayMessageInfo(const char* message, unsigned length, GatewayMsg* msg) {
  if (length == 0 || message == nullptr) {
    KVLOG(3, "GetGatewayMessageInfo error, msg size is 0!");
    return 0;
  }
  // A longer message than the record is cut: never copied beyond it.
  memcpy(msg, message, length < sizeof(GatewayMsg) ? length : sizeof(GatewayMsg));
  // The address may fill its field without a zero byte, or be cut by the copy, so the last byte is
  // forced to zero. Fields that a short message does not reach keep what the caller put there.
  msg->address[sizeof(msg->address) - 1] = '\0';
  return 1;
}

// Needs the local settings key that LoadNotificationConf puts in the thread context. Without the
// key or the value the list is emptied, and then no address is left out of the report as a
// gateway.
int LoadGatewayIpList(ZRKQ::NotificationCfg& cfg, KvScanThreadContext& thread) {
  KvTextList* list = nullptr;
  uint16_t status = KV_REG_ERR_NO_VALUE;
  if (thread.pLocalSetting != nullptr)
    status = thread.pLocalSetting->GetValue("GreyMailGatewayAddressList", &list, KV_REG_TEXTLIST, sizeof(list), nullptr);
  if (status != 0 || list == nullptr) {
    KVLOG(3, "cannot load gateway ip list [%d]", static_cast<int>(status));
    cfg.gatewayAddresses.clear();
    return 0;
  }
  cfg.gatewayAddresses = list->GetEntries();
  return 1;
}

// Returns 1 at once when nothing is pending. Otherwise both keys are released and queried again,
// and cfg is filled step by step. A failure returns 0 with configPending still set, so the
// thread's loop tries again on its next round; cfg may by then hold some of the new values.
int LoadNotificationConf(ZRKQ::NotificationCfg& cfg, KvPolicy* policy, KvThreadInfo& record,
                         KvScanThreadContext& thread, KvThreadinfoArray* registry) {
  if (policy == nullptr) return 0;
  if (!record.configPending) return 1;
  if (thread.pEffKey != nullptr) policy->ReleaseKey(thread.pEffKey);
  // Cleared right after the release, so that a failed query cannot leave a released key behind to
  // be released again at thread end.
  thread.pEffKey = nullptr;
  if (policy->QueryEffectivePolicy(&thread.pEffKey) != 0 || thread.pEffKey == nullptr) {
    thread.pEffKey = nullptr;
    KVLOG(3, "No Effective policy Setting!");
    return 0;
  }
  if (thread.pLocalSetting != nullptr) policy->ReleaseKey(thread.pLocalSetting);
  thread.pLocalSetting = nullptr;
  if (policy->QueryLocalSetting(&thread.pLocalSetting) != 0 || thread.pLocalSetting == nullptr) {
    thread.pLocalSetting = nullptr;
    KVLOG(3, "No Effective local Setting!");
    return 0;
  }
  KvRegKey* local = thread.pLocalSetting;
  std::string text;
  // A missing switch counts as on. Only the first character is tested, and only '1' or a capital
  // 'Y' turns it on.
  if (!SettingText(local, "bGrayMailNotifyGatewayAdmin", KV_REG_TEXT, text, 1024)) text = "Y";
  cfg.enabled = (!text.empty() && (text[0] == '1' || text[0] == 'Y')) ? 1 : 0;
  if (cfg.enabled) {
    if (!SettingText(local, "GrayMailGatewayNotifySubject", KV_REG_TEXT, cfg.subject, 1024) || cfg.subject.empty())
      cfg.subject = KvI18NMessage::GetMessage(70085);
    if (!SettingText(local, "GrayMailGatewayNotifyContent", KV_REG_TEXT, cfg.contentTemplate, 1024) ||
        cfg.contentTemplate.empty())
      cfg.contentTemplate = KvI18NMessage::GetMessage(70086);
    int32_t interval = 1;
    if (local->GetValue("GrayMailGatewayNotifyInterval", &interval, KV_REG_NUMBER, sizeof(interval), nullptr) != 0)
      interval = 1;
    cfg.interval = interval;
  }
  int32_t separated = 0;
  if (thread.pEffKey->GetValue("SeparatedAdminEnabled", &separated, KV_REG_NUMBER, sizeof(separated), nullptr) != 0) {
    KVLOG(3, "get PRK_POLICY_SEPARATEDADMINENABLED_STR error");
    return 0;
  }
  const char* recipientsName = separated ? "GrayMailGatewayNotifyAdminEmail" : "AllMailRecipients";
  std::string recipients;
  // The recipients may be stored as a list or as plain text; the list is tried first and its
  // entries are joined with commas.
  if (!SettingText(thread.pEffKey, recipientsName, KV_REG_TEXTLIST, recipients, 4096) &&
      !SettingText(thread.pEffKey, recipientsName, KV_REG_TEXT, recipients, 4096)) {
    KVLOG(3, separated ? "get PRK_GREYMAIL_GATEWAY_NOTIFY_ADMIN_EMAIL_STR error"
                       : "get PRK_POLICY_ALLMAILRECIPIENTS_STR error");
    return 0;
  }
  cfg.adminAddresses = recipients.empty() ? std::string(KvI18NMessage::GetMessage(80002)) : recipients;
  // Cleared only after every setting has been read, then handed back to the pool, where the loop
  // fetches its record on each round.
  record.configPending = 0;
  if (registry != nullptr) registry->Set(record);
  return 1;
}

// A period unit is a day unless the environment variable is 1, which makes it a minute: an
// interval of 7 lasts 604800 seconds or 420.
long KvGatewayNotifyThread::UnitSeconds() { return OSGetEnvironmentLong("ZRN_NOTIFICATION_IN_MINUTE") == 1 ? 60 : 86400; }

void KvGatewayNotifyThread::Start(const ZRKQ::NotificationCfg& cfg, long now) {
  m_cfg = cfg;
  if (m_cfg.interval <= 0) KVLOG(3, "Invalid interval is find and change value to 1");
  m_interval = EffectiveInterval(m_cfg.interval);
  m_period = m_interval * UnitSeconds();
  m_periodEnd = now + m_period;
  m_allFound = true;
  m_table.clear();
}

// An unchanged interval returns early and keeps the running deadline; otherwise each settings
// reload would push the report further away. A changed one starts a full period from now, while
// the counts and the not-found mark carry over.
void KvGatewayNotifyThread::IntervalMaybeChanged(long now) {
  int32_t interval = EffectiveInterval(m_cfg.interval);
  if (interval == m_interval) return;
  m_interval = interval;
  m_period = m_interval * UnitSeconds();
  m_periodEnd = now + m_period;
}

// Returns true when a notification was handed over, whatever the outcome of sending it. The counts
// and the mark are reset at the end of each period, with or without a mail.
bool KvGatewayNotifyThread::EndPeriodIfDue(long now) {
  if (now < m_periodEnd) return false;
  bool sent = false;
  if (!m_allFound && m_notifier != nullptr) {
    std::vector<ZRKQ::CountEntity> top;
    ZRKQ::KvGatewayNotification::GetTopNElement(m_table, KV_GATEWAY_TOP_N, m_cfg.gatewayAddresses, top);
    std::string content;
    ZRKQ::KvGatewayNotification::InsertTopNElementIntoEmailContent(top, m_cfg.contentTemplate, content,
                                                                   KV_GATEWAY_TOP_N);
    m_notifier->SendNotification(m_cfg.adminAddresses, m_cfg.subject, content);
    sent = true;
  }
  m_table.clear();
  // The next end is counted from now, not from the old end: a period due at 86400 but noticed at
  // 86405 is followed by one that ends at 172805.
  m_periodEnd = now + m_period;
  m_allFound = true;
  return sent;
}

bool KvGatewayNotifyThread::HandleMessage(const char* message, unsigned length) {
  if (length >= kRecordRoom) return false;
  GatewayMsg msg;
  memset(&msg, 0, sizeof msg);
  // Presets the type for a message too short to carry one.
  msg.type = KV_GATEWAY_MSG_END;
  if (!GetGatewayMessageInfo(message, length, &msg)) return false;
  switch (msg.type) {
    case KV_GATEWAY_MSG_ADDRESS:
      KVLOG(3, "GatewayNotificationThread: Get an ip %s:", msg.address);
      if (m_notifier != nullptr) m_notifier->countMTA(m_table, msg.address);
      return true;
    case KV_GATEWAY_MSG_END:
      // One report with found equal to 0 marks the whole period; later reports with a sender found
      // do not undo it.
      if (msg.found == 0) m_allFound = false;
      return true;
    default:
      KVLOG(3, "unkonw gateway message type: %d", static_cast<int>(msg.type));
      return false;
  }
}

extern "C" void* GatewayNotificationThreadProc(void* serverTaskContext) {
  KvServerTaskContext* context = static_cast<KvServerTaskContext*>(serverTaskContext);
  KvScanThreadContext thread;
  ZRKQ::NotificationCfg cfg;
  ZRKQ::KvGatewayNotification notifier;
  KvGatewayNotifyThread state(&notifier);
  NotesInitThread();
  KvPolicy* policy = context != nullptr ? context->GetScanPolicy() : nullptr;
  KvThreadinfoArray* pool = context != nullptr ? context->GetThreadPool() : nullptr;
  pthread_t self = pthread_self();
  KvThreadInfo record;
  if (pool == nullptr) {
    NotesTermThread();
    return nullptr;
  }
  pool->SetStatus(self, KV_THREAD_IDLE);
  if (pool->Get(self, record) != 0) {
    KVLOG(3, "The Thread ID doesn't exist in Thread Pool!");
    NotesTermThread();
    return nullptr;
  }
  long capacity = OSGetEnvironmentLong("ZRN_NOTIFICATION_STATISTIC_CAPACITY");
  // A capacity of 2 or less, which covers an unset variable, selects the default; 3 is the
  // smallest value taken as given.
  notifier.SetCapacity(capacity <= 2 ? KV_GATEWAY_DEFAULT_CAPACITY : static_cast<size_t>(capacity));
  LoadNotificationConf(cfg, policy, record, thread, pool);
  LoadGatewayIpList(cfg, thread);

  // Seconds since the thread started, on the server's clock.
  TIMEDATE started;
  OSCurrentTIMEDATE(&started);
  auto now = [&started]() {
    TIMEDATE current;
    OSCurrentTIMEDATE(&current);
    return static_cast<long>(TimeDateDifference(&current, &started));
  };
  state.Start(cfg, now());
  bool busy = false;
  for (;;) {
    if (pool->Get(self, record) != 0) {
      KVLOG(3, "The Thread ID doesn't exist in Thread Pool!");
      break;
    }
    if (record.state == 0) {
      KVLOG(3, "GatewayNotificationThreadProc Received Quit command");
      break;
    }
    // Settings are reloaded before the period is checked, so a period that ends in this round is
    // reported with the new texts and recipients.
    if (record.configPending && LoadNotificationConf(state.Config(), policy, record, thread, pool))
      state.IntervalMaybeChanged(now());
    // Checked on each round before the queue is read, so a period ends on time whether the queue
    // is empty or busy.
    state.EndPeriodIfDue(now());

    char message[kRecordRoom];
    WORD length = 0;
    STATUS status = MQGet(context->GetGatewayQueueHandle(), message, sizeof message, 0, 0, &length);
    if (ERR(status) == ERR_MQ_EMPTY) {
      if (busy) pool->SetStatus(self, KV_THREAD_IDLE);
      busy = false;
      AddInIdle();
      continue;
    }
    if (status != NOERROR || length >= kRecordRoom) continue;
    if (!busy) pool->SetStatus(self, KV_THREAD_WORKING);
    busy = true;
    state.HandleMessage(message, length);
  }
  // The keys from the last load are still held here and go back to the policy before the Notes
  // runtime is closed for this thread.
  if (policy != nullptr) {
    if (thread.pEffKey != nullptr) policy->ReleaseKey(thread.pEffKey);
    if (thread.pLocalSetting != nullptr) policy->ReleaseKey(thread.pLocalSetting);
  }
  NotesTermThread();
  return nullptr;
}
