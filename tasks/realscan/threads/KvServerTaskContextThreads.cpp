// The thread side of KvServerTaskContext: the thread pool and engine reload,
// the configuration change with the settings it publishes, and the
// delayed-mail pass. The work itself lives in KvScanThreadPool,
// KvPublishedSettings, the list snapshots and KvDelayMailRelease; these
// members bind it to the context's fields.
#include <string.h>

#include "KvCommonUtil.h"
#include "KvConfigStamp.h"
#include "KvDelayMailRelease.h"
#include "KvGreyMailGatewayListMonitor.h"
#include "KvI18NMessage.h"
#include "KvPublishedSettings.h"
#include "KvRegRead.h"
#include "KvRuleMatching.h"
#include "KvScanThread.h"
#include "KvScanThreadPool.h"
#include "KvServerTaskContext.h"
#include "KvSpamBlackWhiteList.h"
#include "KvSplitMailUnidRestorer.h"
#include "KvStatistics.h"
#include "CDLPXMLPolicyManager.h"
#include "CKvLumbrinScanSettingManager.h"
#include "CEuqMailHandler.h"
#include "KvGatewayNotification.h"
#include "StringPool.h"
#include "notes/addin.h"


namespace {

// Registry counter 6: records scanned.
constexpr int kScannedCounter = 6;

// Mail and database-event threads both start in work_thread, so the start routine alone does not
// tell the two kinds apart.
KvThreadProcedures TaskProcedures() {
  KvThreadProcedures procedures;
  procedures.mail = &work_thread;
  procedures.dbEvent = &work_thread;
  procedures.euq = &EUQThreadProc;
  procedures.gateway = &GatewayNotificationThreadProc;
  procedures.unid = &AdjustUNIDProc;
  procedures.showError = &DispErrorOnConsole;
  return procedures;
}

// Runs one pool operation on a copy of the context's five targets.
class KvContextPool {
 public:
  // Copies the targets in the order mail, database, EUQ, UNID, gateway. That order has to agree
  // with the KV_TARGET_ indexes the destructor reads by, or two thread kinds would swap their
  // counts.
  explicit KvContextPool(KvServerTaskContext* context)
      : m_context(context),
        m_targets{context->m_iMailThreadNum, context->m_iDBThreadNum, context->m_iEUQThreadNum,
                  context->m_iUNIDThreadNum, context->m_iGatewayThreadNum},
        m_pool(&context->m_threadPool, m_targets, context, TaskProcedures()) {}
  // Stores whatever the pool made of the targets back into the context. This overwrites all five
  // fields, so a value written to them directly while this object lives is lost.
  ~KvContextPool() {
    m_context->m_iMailThreadNum = m_targets[KV_TARGET_MAIL];
    m_context->m_iDBThreadNum = m_targets[KV_TARGET_DB];
    m_context->m_iEUQThreadNum = m_targets[KV_TARGET_EUQ];
    m_context->m_iUNIDThreadNum = m_targets[KV_TARGET_UNID];
    m_context->m_iGatewayThreadNum = m_targets[KV_TARGET_GATEWAY];
  }
  KvScanThreadPool* operator->() { return &m_pool; }

 private:
  KvServerTaskContext* m_context;
  int m_targets[KV_POOL_TARGET_COUNT];
  // Declared after m_targets, because members are initialized in declaration order: the copies are
  // filled before the pool is constructed on them.
  KvScanThreadPool m_pool;
};

// One bit for each kind of scan: 1 manual, 2 scheduled, 4 real-time. Any other kind gets 7 = 1 + 2
// + 4, so it loads all three.
uint32_t LoadMaskOfKind(uint32_t kind) {
  switch (kind) {
    case KV_TASK_KIND_MANUAL_DB:
      return 1;
    case KV_TASK_KIND_SCHEDULE_DB:
      return 2;
    case KV_TASK_KIND_REALTIME:
      return 4;
    default:
      return 7;
  }
}

}  // namespace

// ---- thread pool ----

void KvServerTaskContext::CreateThreadPool() {
  // The temporary lives to the end of the statement, so the new targets reach the context only
  // after the pool call has returned. The sizes come from m_pLocalSettings, which DoUpdateConfig
  // sets.
  KvContextPool(this)->CreateThreadPool(KvScanThreadPool::ReadSizes(m_pLocalSettings));
}

void KvServerTaskContext::AdjustThreadPool(int current, int* target, unsigned kind) {
  KvContextPool(this)->AdjustThreadPool(current, target, kind);
}

int KvServerTaskContext::CheckThreadPool() {
  return KvContextPool(this)->CheckThreadPool(KvScanThreadPool::SplitMailRecallEnabled());
}

void KvServerTaskContext::TerminateAllThreads() {
  KvContextPool(this)->TerminateAllThreads(KvScanThreadPool::SplitMailRecallEnabled());
}

// Walks the registry by thread id, because each record is a copy; a record with id 0 ends the
// walk. With a mail total of 20 and a counter of 5, one call leaves 25 and 0, and the next adds
// nothing more.
void KvServerTaskContext::GetLatestScanNum() {
  m_threadPool.CheckThread();
  // Counter 6 moves into the totals, so a later call (or the status display,
  // which adds the counters to the totals) never counts a record twice.
  for (KvThreadInfo record = m_threadPool.GetFirst(); record.threadId != 0;
       record = m_threadPool.GetNext(record.threadId)) {
    if (record.threadType != KV_THREAD_MAIL_SCAN && record.threadType != KV_THREAD_DB_EVENT_SCAN) continue;
    DWORD taken = 0;
    // Reads and clears the counter in one callback on the registry's own record. Using the copy in
    // record instead would lose what the thread counted since that copy was made.
    m_threadPool.Modify(record.threadId, [&taken](KvThreadInfo& info) {
      // The counter lies at offset 6 * 4 = 24; memcpy reads it without relying on the alignment of
      // the statistics bytes.
      memcpy(&taken, info.statistics + kScannedCounter * sizeof(DWORD), sizeof(DWORD));
      memset(info.statistics + kScannedCounter * sizeof(DWORD), 0, sizeof(DWORD));
    });
    if (record.threadType == KV_THREAD_MAIL_SCAN) {
      m_dwMailsTotal += taken;
    } else {
      m_dwDBTotal += taken;
    }
  }
}

// The order matters: counts are collected while the threads are still registered, the threads end
// before the scanner they use is released, and new ones start only once a scanner exists again. If
// InitScanner fails, the method returns with the old threads ended and no new ones created; its
// own code goes to the log and the caller gets KV_ERR_INIT_SCANNER.
int KvServerTaskContext::ReloadEngine(bool announce) {
  GetLatestScanNum();
  TerminateAllThreads();
  ReleaseScanner();
  int code = InitScanner(m_pLocalSettings);
  if (code != 0) {
    KVLOG(0, "[%s:%d] Can't init the scanner! Error number is: %d", __FILE__, __LINE__, code);
    return KV_ERR_INIT_SCANNER;
  }
  CreateThreadPool();
  if (announce) UpdateStatusInVlog();
  KvStatistics::UpdateEnginePatternVersion();
  return 0;
}

// ---- configuration change ----

int KvServerTaskContext::CheckConfigurationUpdate() {
  int64_t previous = m_llLastConfigTime;
  // Taking a stamp also moves m_llLastConfigTime forward, so one change is handled once. The
  // result 0 means either that nothing is new or that the change was fully applied.
  if (!KvConfigStamp::TakeNewer(m_hConfigQueue, &m_llLastConfigTime)) return 0;
  KVLOG(1, "Got the policy update event! time %d lasttime %d", static_cast<int>(m_llLastConfigTime),
        static_cast<int>(previous));
  // Handed over before DoUpdateConfig, which loads the filter settings. The policy's own flag is
  // reset only after that load succeeded, so a failure leaves it set.
  CDLPXMLPolicyManager::getInstance().m_rebuild = static_cast<unsigned char>(m_policy.IsDLPConfigUpdated());
  // These four switches are read before the policy is refreshed; afterwards a difference in any
  // one of them forces an engine reload.
  unsigned char mailPLOM = KvPolicy::MailScanPLOMEnabled.load();
  unsigned char mailNOKSI = KvPolicy::MailScanNOKSIEnabled.load();
  unsigned char dbPLOM = KvPolicy::RealTimeDBScanPLOMEnabled.load();
  unsigned char dbNOKSI = KvPolicy::RealTimeDBScanNOKSIEnabled.load();

  int code = DoUpdateConfig();
  if (code != 0) return code;
  m_policy.ResetDLPConfigUpdated();

  bool engineChoiceChanged = mailPLOM != KvPolicy::MailScanPLOMEnabled.load() ||
                             mailNOKSI != KvPolicy::MailScanNOKSIEnabled.load() ||
                             dbPLOM != KvPolicy::RealTimeDBScanPLOMEnabled.load() ||
                             dbNOKSI != KvPolicy::RealTimeDBScanNOKSIEnabled.load();
  // Snapshots made here already hold the new policy, so on the first change the list tests find
  // nothing to reload for and the engine switches decide.
  if (m_pSpamList == nullptr || m_pGreyMailMonitor == nullptr) InitListSnapshots();
  // The first test that fires decides; later snapshots keep their old state.
  bool reload = m_pSpamList->IsChanged(m_pEffectivePolicy) || engineChoiceChanged ||
                m_pGreyMailMonitor->IsChanged(m_pEffectivePolicy, m_pLocalSettings);
  if (reload) {
    code = ReloadEngine(false);
    if (code != 0) {
      KVLOG(0, "reload engine error!");
      return code;
    }
  }
  // Needed without a reload too: it passes the thread counts from the newly loaded local settings
  // to the pool.
  CreateThreadPool();
  // Constructed after CreateThreadPool, so that it copies the new targets; an earlier copy would
  // put the old ones back when it is destroyed at the end of this method.
  KvContextPool pool(this);
  // Marking comes before waiting, since the wait is for the threads to take over the configuration
  // marked here.
  pool->MarkConfigurationPending();
  pool->WaitScanThreadsConfigured(KvScanThreadPool::ConfigWaitSeconds());
  // The status time and the stamp taken announce the change only now.
  UpdateStatusInVlog();
  return 0;
}

int KvServerTaskContext::DoUpdateConfig() {
  // Both keys go back to m_policy and are cleared before the refresh, so an early return leaves
  // null pointers rather than released keys.
  if (m_pEffectivePolicy != nullptr) m_policy.ReleaseKey(m_pEffectivePolicy);
  if (m_pLocalSettings != nullptr) m_policy.ReleaseKey(m_pLocalSettings);
  m_pEffectivePolicy = nullptr;
  m_pLocalSettings = nullptr;

  // Set before Refresh, which loads under this mask.
  m_policy.m_loadMask = LoadMaskOfKind(m_dwTaskKind);
  uint16_t status = m_policy.Refresh(nullptr);
  if (status != 0) {
    KVLOG(0, "Can't load the policy! Error code %d", status);
    return KV_ERR_BAD_CONFIG;
  }
  // Every rule's content-filter and DLP setting, compiled for the filtering
  // library and shared by the scan threads' filters.
  CKvLumbrinScanSettingManager::getInstance()->LoadLumbrinScanSetting(m_policy.GetLumbrinSettingKey());

  status = m_policy.QueryLocalSetting(&m_pLocalSettings);
  if (status != 0) {
    KVLOG(0, "Can't get the local settings in policy! Error code %d", status);
    return KV_ERR_BAD_CONFIG;
  }
  // A null key is treated as a failure even with status 0, because the steps below read their
  // settings from it.
  if (m_pLocalSettings == nullptr) {
    KVLOG(0, "Can't get the local settings in policy! NULL pointer");
    return KV_ERR_BAD_CONFIG;
  }
  UpdateEnvironment(m_pLocalSettings);
  std::vector<std::string> choices;
  if (KvRegRead::TextList(m_pLocalSettings, PRK_LOCAL_NEWCONFIGURATIONLOGCHOICE_STR, &choices)) {
    for (const std::string& choice : choices) {
      // Logs one message for each entry that starts with '1': the list "1", "0", "1" logs two. The
      // empty test guards choice[0].
      if (!choice.empty() && choice[0] == '1') AddInLogMessageText("%s", 0, KvI18NMessage::GetMessage(20205));
    }
  }
  CreateTempFolder(m_pLocalSettings);
  status = m_policy.QueryEffectivePolicy(&m_pEffectivePolicy);
  if (status != 0) {
    KVLOG(0, "Can't get the effective policy settings in policy! Error code %d", status);
    return KV_ERR_BAD_CONFIG;
  }
  // Runs after UpdateEnvironment, which can publish the local trusted servers under the same
  // notes.ini name; the policy's cluster list then replaces them.
  UpdateTrustServer();
  RACacheUpdate();
  return 0;
}

void KvServerTaskContext::UpdateEnvironment(KvRegKey* localSettings) {
  KvPublishedSettings::UpdateEnvironment(localSettings);
}

void KvServerTaskContext::UpdateTrustServer() { KvPublishedSettings::UpdateTrustServer(m_pEffectivePolicy); }

void KvServerTaskContext::CreateTempFolder(KvRegKey* localSettings) {
  KvPublishedSettings::CreateTempFolder(localSettings, &m_tempFolders);
  // Listed in the order of the KV_TEMP_ indexes, since the loop pairs field i with folder i.
  char* fields[KV_TEMP_FOLDER_COUNT] = {m_szMailScanTempDir, m_szRealtimeDBScanTempDir, m_szManualDBScanTempDir,
                                        m_szScheduleDBScanTempDir};
  for (int i = 0; i < KV_TEMP_FOLDER_COUNT && i < static_cast<int>(m_tempFolders.size()); ++i) {
    kv_strncpy(fields[i], m_tempFolders[i].c_str(), 256, static_cast<size_t>(-1));
  }
}

// Refills both snapshots even if only one was missing, so the two describe the same policy.
void KvServerTaskContext::InitListSnapshots() {
  if (m_pSpamList == nullptr) m_pSpamList = new KvSpamBlackWhiteList();
  if (m_pGreyMailMonitor == nullptr) m_pGreyMailMonitor = new KvGreyMailGatewayListMonitor();
  m_pSpamList->InitList(m_pEffectivePolicy);
  m_pGreyMailMonitor->InitList(m_pEffectivePolicy, m_pLocalSettings);
}

// Clearing the pointers makes a second call harmless and lets the next configuration change build
// new snapshots.
void KvServerTaskContext::ReleaseListSnapshots() {
  delete m_pSpamList;
  m_pSpamList = nullptr;
  delete m_pGreyMailMonitor;
  m_pGreyMailMonitor = nullptr;
}

// ---- delayed mail ----

int KvServerTaskContext::ProcessDelayMail() {
  return KvDelayMailRelease(m_hMailSlot, m_hMailQueue, m_hScannedOIDQueue).Process();
}
