// KvServerTaskContext: construction, the restart-block hand-over, the task's
// message queues, start-up and release of its shared resources, the marks of
// notes being scanned and the program-status document.
#include "KvServerTaskContext.h"

#include <string.h>

#include "KvActionHandle.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvFileLock.h"
#include "KvRealtimeBuild.h"
#include "KvRegKey.h"
#include "KvRuleMatching.h"
#include "KvSpamScanner.h"
#include "KvUrlScanner.h"
#include "KvZELKScanner.h"
#include "PLOMScanEngine.h"
#include "NOKSIScanEngine.h"
#include "kvmsg/kvmsg.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

// Brings up and releases what a scan task shares: message queues, the message library, scan
// engines, caches and the status record. InitServerTask starts them in that order, and a step that
// fails releases the earlier ones; ReleaseServerTask ends them after the scan threads. The task
// kind decides which queues, engines and caches are used. With the restart flag set, the shared
// queues are neither opened nor closed here, and their handles travel through the restart block.
// Notes being scanned are marked by messages in the scanned-OID queue, which are found again by
// their bytes.
long KvServerTaskContext::m_lDefaultThreadNum = 5;

namespace {

const WORD kMarkSize = 256;

bool SplitMailRecallEnabled() { return OSGetEnvironmentInt("ZRN_SPLITMAIL_RECALL_ENABLED") == 1; }

// The text goes through "%s", so a percent sign in it is not taken for a format.
void LogCatalogue(int number) { AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(number)); }

// The data directory in the native character set.
void NativeDataDirectory(char* out, WORD size) {
  char lmbcs[256];
  OSGetDataDirectory(lmbcs);
  // OSTranslate does not terminate its output: one byte is kept back for the zero set below.
  WORD length = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), out, size - 1);
  out[length < size ? length : size - 1] = 0;
}

// Creates and opens one queue; 0 or the Domino status. ignoreCreate: only
// the open counts.
STATUS CreateAndOpen(const char* name, bool ignoreCreate, uint32_t* handle) {
  STATUS status = MQCreate(name, 0, 0);
  // A queue that exists already is no error, since queue names are shared by the whole server and
  // another task may have created it.
  if (!ignoreCreate && status != NOERROR && status != ERR_MQ_EXISTS) return status;
  MQHANDLE opened = 0;
  status = MQOpen(name, 0, &opened);
  // Written only on success, so a handle that was 0 stays 0 and is skipped when the queues are
  // closed.
  if (status == NOERROR) *handle = opened;
  return status;
}

// Sets the handle to 0, which makes a second close do nothing.
void CloseHandle(uint32_t* handle) {
  if (*handle != 0) MQClose(*handle, 0);
  *handle = 0;
}

// MQScan action: deletes every message equal in length and bytes to the
// record.
STATUS MQ_ActionRoutine_destroy(const unsigned char* message, WORD length, WORD, void* context) {
  auto* record = static_cast<const std::pair<const char*, unsigned>*>(context);
  // ERR_MQ_DELETE_MSG makes MQScan delete this message and go on. The length is compared first, so
  // memcmp stays within both records.
  if (length == record->second && memcmp(message, record->first, length) == 0) return ERR_MQ_DELETE_MSG;
  return NOERROR;
}

// A text value of a key path in a configuration tree, "" when absent.
void KeyText(KvRegKey* root, const char* path, const char* value, char* out, uint32_t size) {
  // A null root, a missing subkey and a failed read all end in "". The size must be at least 1,
  // because the last byte is always set to zero.
  out[0] = 0;
  if (root == nullptr) return;
  KvRegKey* key = root;
  // Without a path the value is read from the root itself, as for the policy's DocID and Name.
  if (path != nullptr && root->GetSubkey(path, &key) != 0) return;
  uint32_t length = 0;
  if (key->GetValue(value, out, KV_REG_TEXT, size, &length) != 0) out[0] = 0;
  out[size - 1] = 0;
}

char FlagOf(KvRegKey* root, const char* path, const char* value) {
  char text[16];
  KeyText(root, path, value, text, sizeof text);
  // Only the first character counts, and its case matters: "Yes" and "1" give '1', while "yes",
  // "0" and an absent value give '0'.
  return text[0] == 'Y' || text[0] == '1' ? '1' : '0';
}

}  // namespace

// Handles and pointers start at 0 because the release functions take 0 for "not open". The kind is
// manual scan until it is set otherwise.
KvServerTaskContext::KvServerTaskContext()
    : m_hConfigQueue(0), m_hMailQueue(0), m_hDBQueue(0), m_hEUQQueue(0), m_hAdjustUNIDQueue(0),
      m_hScannedOIDQueue(0), m_hMailSlot(0), m_hGatewayQueue(0), m_dwMailsTotal(0), m_dwDBTotal(0),
      m_iRestartFlag(0), m_llLastConfigTime(0), m_iMailThreadNum(0), m_iDBThreadNum(0), m_iEUQThreadNum(0),
      m_iUNIDThreadNum(0), m_iGatewayThreadNum(0), m_pLocalSettings(nullptr), m_pEffectivePolicy(nullptr),
      m_pRACache(nullptr), m_pEUQCache(nullptr), m_dwTaskKind(KV_TASK_KIND_MANUAL_DB), m_pSpamList(nullptr),
      m_pGreyMailMonitor(nullptr), m_dwAntiSpamStarted(0), m_dwUrlStarted(0) {
  m_szMailScanTempDir[0] = 0;
  m_szRealtimeDBScanTempDir[0] = 0;
  m_szManualDBScanTempDir[0] = 0;
  m_szScheduleDBScanTempDir[0] = 0;
}

// Frees the two caches, which ReleaseServerTask leaves alone. The setting keys are released here
// only if that call has not already done so and set them to null.
KvServerTaskContext::~KvServerTaskContext() {
  ReleaseListSnapshots();
  if (m_pRACache != nullptr) KvRACacheRelease(m_pRACache);
  m_pRACache = nullptr;
  if (m_pEUQCache != nullptr) KvEUQCacheRelease(m_pEUQCache);
  m_pEUQCache = nullptr;
  if (m_pLocalSettings != nullptr) m_policy.ReleaseKey(m_pLocalSettings);
  m_pLocalSettings = nullptr;
  if (m_pEffectivePolicy != nullptr) m_policy.ReleaseKey(m_pEffectivePolicy);
  m_pEffectivePolicy = nullptr;
}

// Takes over handles and totals from the restart block. The word order must match
// SetAllMessageQueue; for instance, the EUQ queue is word 7 in both.
void KvServerTaskContext::GetAllMessageQueue(const uint32_t* words) {
  m_hConfigQueue = words[0];
  m_hMailQueue = words[1];
  m_hDBQueue = words[2];
  m_hScannedOIDQueue = words[3];
  m_hMailSlot = words[4];
  m_dwMailsTotal = words[5];
  m_dwDBTotal = words[6];
  m_hEUQQueue = words[7];
  m_hGatewayQueue = words[8];
  // Word 9 is used only with split-mail recall on; the block then needs ten words, otherwise nine.
  if (SplitMailRecallEnabled()) m_hAdjustUNIDQueue = words[9];
}

void KvServerTaskContext::SetAllMessageQueue(uint32_t* words) const {
  words[0] = m_hConfigQueue;
  words[1] = m_hMailQueue;
  words[2] = m_hDBQueue;
  words[3] = m_hScannedOIDQueue;
  words[4] = m_hMailSlot;
  words[5] = m_dwMailsTotal;
  words[6] = m_dwDBTotal;
  words[7] = m_hEUQQueue;
  words[8] = m_hGatewayQueue;
  // Word 9 is left untouched when recall is off.
  if (SplitMailRecallEnabled()) words[9] = m_hAdjustUNIDQueue;
}

uint16_t KvServerTaskContext::InitServerTask(char* taskPath) {
  // The catalogue comes first, since the console lines below take their texts from it.
  int status = KvI18NMessage::Init();
  if (status != 0) return static_cast<uint16_t>(status);
  bool realtime = m_dwTaskKind == KV_TASK_KIND_REALTIME;

  HMODULE module = 0;
  DHANDLE oldStatusLine = NULLHANDLE;
  AddInQueryDefaults(&module, &oldStatusLine);
  // The default status line is replaced by the task's own, which then becomes the new default for
  // the add-in calls.
  if (oldStatusLine != NULLHANDLE) AddInDeleteStatusLine(oldStatusLine);
  LogCatalogue(realtime ? 21151 : 22151);
  int lineName = realtime ? 20101 : (m_dwTaskKind == KV_TASK_KIND_MANUAL_DB ? 20102 : 20103);
  DHANDLE statusLine = AddInCreateStatusLine(KvI18NMessage::GetMessage(lineName));
  AddInSetDefaults(module, statusLine);
  AddInSetStatusLine(statusLine, KvI18NMessage::GetMessage(20201));

  // The two message sets lie 1000 apart: a real-time task logs 21003, 21001 and 21002, the other
  // kinds 22003, 22001 and 22002. Number 3 is logged again after the build line.
  int base = realtime ? 21000 : 22000;
  LogCatalogue(base + 3);
  LogCatalogue(base + 1);
  LogCatalogue(base + 2);
  char native[256];
  kv_snprintf(native, sizeof native, "%s: Build %s %s %s", KvI18NMessage::GetMessage(1112), g_szZrnBuildVersion,
              g_szZrnBuildDate, g_szZrnBuildTime);
  char buildLine[256];
  // The console takes LMBCS, so the line built in the native character set is translated before it
  // is logged.
  WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, static_cast<WORD>(strlen(native)), buildLine,
                            sizeof buildLine - 1);
  buildLine[length] = 0;
  AddInLogMessageText("%s", NOERROR, buildLine);
  KVLOG0("%s", buildLine);
  LogCatalogue(base + 3);

  // When this fails it has already closed the queues it opened from its table, so there are none
  // to release here.
  if (InitMessageQueue(m_dwTaskKind, taskPath) != 0) return static_cast<uint16_t>(KV_ERR_INIT_QUEUE);
  if (InitCommMessage() != 0) {
    ReleaseMessageQueue();
    return static_cast<uint16_t>(KV_ERR_INIT_COMM);
  }
  status = InitScanner(m_pLocalSettings);
  if (status != 0) {
    ReleaseCommMessage();
    ReleaseMessageQueue();
    KVLOG0("InitScanner returns %d", status);
    return static_cast<uint16_t>(KV_ERR_INIT_SCANNER);
  }
  if (realtime) {
    int size = OSGetEnvironmentInt("MemNAB_CacheSize");
    m_pRACache = KvRACacheInit(2, size);
    m_pEUQCache = KvEUQCacheInit(2, size);
    // One missing cache is enough to fail. The other, if it was made, stays in its member and is
    // released by the destructor.
    if (m_pRACache == nullptr || m_pEUQCache == nullptr) {
      ReleaseCommMessage();
      ReleaseMessageQueue();
      ReleaseScanner();
      return static_cast<uint16_t>(KV_ERR_INIT_CACHE);
    }
    m_statusInfo.InitStatsInVlog();
    UpdateStatusInVlog();
  } else {
    m_pRACache = nullptr;
    m_pEUQCache = nullptr;
  }
  KvActionHandle::InitMailBoxsNumber();
  InitListSnapshots();
  return 0;
}

int KvServerTaskContext::InitMessageQueue(unsigned kind, const char* taskPath) {
  // The console queue is set up for every kind and also after a restart; the shared queues below
  // are not.
  int status = m_tellCommand.InitConsoleQueue(taskPath);
  if (status != 0) return status;
  if (m_iRestartFlag != 0 || kind < KV_TASK_KIND_REALTIME) return 0;

  struct Queue {
    const char* name;
    uint32_t* handle;
    bool ignoreCreate;
  };
  // The order matters: the recall queue must stay last, because the loop stops there when recall
  // is off, and the undo step relies on the opened queues being the first ones of the table.
  const Queue queues[] = {
      {"KV_CONFIG_QUEUE", &m_hConfigQueue, false},
      {"KV_MAIL_QUEUE", &m_hMailQueue, false},
      {"KV_DB_QUEUE", &m_hDBQueue, false},
      {"KV_SCANNED_OID_QUEUE", &m_hScannedOIDQueue, false},
      {"KV_MAIL_SLOT", &m_hMailSlot, true},
      {"KV_EUQ_QUEUE", &m_hEUQQueue, true},
      {"KV_GATEWAY_QUEUE", &m_hGatewayQueue, true},
      {"KV_AdjustUNID_QUEUE", &m_hAdjustUNIDQueue, true},
  };
  bool recall = SplitMailRecallEnabled();
  size_t opened = 0;
  for (const Queue& queue : queues) {
    if (queue.handle == &m_hAdjustUNIDQueue && !recall) break;
    status = CreateAndOpen(queue.name, queue.ignoreCreate, queue.handle);
    if (status != NOERROR) {
      // If the fourth queue fails, opened is 3 and entries 0 to 2 are closed. The failed entry's
      // handle was never set.
      for (size_t i = 0; i < opened; ++i) CloseHandle(queues[i].handle);
      return status;
    }
    ++opened;
    // Marks left by a run that ended without clean-up are dropped, but only
    // when no other instance is scanning: their marks are still in use.
    if (queue.handle == &m_hScannedOIDQueue && m_tellCommand.IsFirstInstance()) DeleteAllMessageOpenedQueue();
  }
  return 0;
}

void KvServerTaskContext::DeleteAllMessageOpenedQueue() {
  if (m_hScannedOIDQueue == 0) return;
  char buffer[kMarkSize];
  WORD length = 0;
  // Each MQGet takes one message out. It does not wait, so the loop ends once the queue is empty.
  while (MQGet(m_hScannedOIDQueue, buffer, sizeof buffer, 0, 0, &length) == NOERROR) {
  }
}

void KvServerTaskContext::ReleaseMessageQueue() {
  // After a restart the handles came from the restart block and stay open.
  if (m_iRestartFlag != 0) return;
  CloseHandle(&m_hConfigQueue);
  CloseHandle(&m_hMailQueue);
  CloseHandle(&m_hDBQueue);
  CloseHandle(&m_hScannedOIDQueue);
  CloseHandle(&m_hMailSlot);
  CloseHandle(&m_hEUQQueue);
  CloseHandle(&m_hGatewayQueue);
  if (SplitMailRecallEnabled()) CloseHandle(&m_hAdjustUNIDQueue);
  m_llLastConfigTime = 0;
}

int KvServerTaskContext::InitCommMessage() {
  if (!KvMsg_Initialize()) return KV_ERR_INIT_COMM;
  KvMsg_SetMaxBytesUsingMemResource(2097152);
  char directory[512];
  NativeDataDirectory(directory, sizeof directory);
  char temp[512];
  // The message library's temporary files go below the data directory, for example
  // /local/data/zrntemp.
  kv_snprintf(temp, sizeof temp, "%s/zrntemp", directory);
  KvMsg_SetTmpDirPath(temp);
  return 0;
}

void KvServerTaskContext::ReleaseCommMessage() { KvMsg_UnInitialize(); }

int KvServerTaskContext::InitScanner(KvRegKey* localSettings) {
  KvPatternLock patternLock;
  // The lock covers the start of all engines below, so every return after this point must be
  // preceded by UnLock.
  if (!patternLock.Lock(1800, 1)) {
    KVLOG0("Pattern Locked by other processes!!");
    return KV_ERR_INIT_SCANNER;
  }
  bool usePLOM = false;
  bool useNOKSI = false;
  if (m_dwTaskKind == KV_TASK_KIND_REALTIME) {
    // A real-time task scans both mail and databases with the same engines, so an engine is needed
    // as soon as one of the two uses it.
    usePLOM = KvPolicy::MailScanPLOMEnabled || KvPolicy::RealTimeDBScanPLOMEnabled;
    useNOKSI = KvPolicy::MailScanNOKSIEnabled || KvPolicy::RealTimeDBScanNOKSIEnabled;
  } else if (m_dwTaskKind == KV_TASK_KIND_SCHEDULE_DB) {
    usePLOM = KvPolicy::ScheduleDBScanPLOMEnabled;
    useNOKSI = KvPolicy::ScheduleDBScanNOKSIEnabled;
  } else {
    usePLOM = KvPolicy::ManualDBScanPLOMEnabled;
    useNOKSI = KvPolicy::ManualDBScanNOKSIEnabled;
  }
  KVLOG1("NOKSI enabled(%d) PLOM enabled(%d)", useNOKSI ? 1 : 0, usePLOM ? 1 : 0);
  // The NOKSI setting counts only when PLOM is on. With PLOM off, true is passed whatever the
  // setting says, so both settings off still ask for NOKSI.
  if (KvZELKScanner::StaticInit(localSettings, usePLOM, usePLOM ? useNOKSI : true) != 0) {
    KVLOG0("Virus Scanner StaticInit() failed!!");
    patternLock.UnLock();
    return KV_ERR_INIT_SCANNER;
  }
  char engine[1024];
  char pattern[1024];
  GetScanEngineVersions(engine, sizeof engine, pattern, sizeof pattern);
  // Here the catalogue text is itself the format, so message 21402 must have places for exactly
  // these two texts, engine first.
  AddInLogMessageText(KvI18NMessage::GetMessage(21402), NOERROR, engine, pattern);
  // These flags tell ReleaseScanner which optional engines to clean up; they are set only after a
  // successful start.
  m_dwAntiSpamStarted = 0;
  m_dwUrlStarted = 0;
  if (m_dwTaskKind == KV_TASK_KIND_REALTIME) {
    // The anti-spam engine's result is not the task's: its scanners then
    // answer "not started" for every mail; the console says why once.
    KvRegKey* antiSpam = nullptr;
    if (m_pEffectivePolicy != nullptr &&
        m_pEffectivePolicy->GetSubkey("settingdocument/mailscan/AntiSpam", &antiSpam) == 0 && antiSpam != nullptr) {
      int spam = KvSpamScanner::StaticInit(antiSpam, localSettings);
      if (spam != 0) {
        KVLOG0("KvSpamScanner::StaticInit returns %d", spam);
        AddInLogMessageText(KvI18NMessage::GetMessage(70093), NOERROR, spam);
      }
      m_dwAntiSpamStarted = spam == 0 ? 1 : 0;
    }
    KvRegKey* zqv = nullptr;
    if (m_pEffectivePolicy != nullptr &&
        m_pEffectivePolicy->GetSubkey("settingdocument/mailscan/ZQV", &zqv) == 0 && zqv != nullptr) {
      int url = KvUrlScanner::StaticInit(true);
      // Unlike the anti-spam engine, a URL scanner that does not start fails InitScanner, and with
      // it the start of the task.
      if (url != 0) {
        KVLOG0("KvServerTaskContext::InitScanner failed!! Error number: %d", url);
        patternLock.UnLock();
        return KV_ERR_INIT_SCANNER;
      }
      m_dwUrlStarted = 1;
    }
  }
  patternLock.UnLock();
  return 0;
}

void KvServerTaskContext::ReleaseScanner() {
  KvZELKScanner::StaticCleanup();
  // msInitialized is asked as well, so clean-up also runs if a start returned an error but left
  // that flag set.
  if (m_dwAntiSpamStarted || KvScanner::msInitialized) KvSpamScanner::StaticCleanup();
  if (m_dwUrlStarted) KvUrlScanner::StaticCleanup();
  m_dwAntiSpamStarted = 0;
  m_dwUrlStarted = 0;
}

int KvServerTaskContext::ReleaseServerTask() {
  // Goes first, while everything else is still up. The setting keys go last, since the engines
  // were started with them.
  m_heldDatabases.CloseAll();  // the scan threads have ended
  ReleaseScanner();
  ReleaseCommMessage();
  ReleaseMessageQueue();
  m_statusInfo.RemoveStatusInVlog();
  if (m_pLocalSettings != nullptr) m_policy.ReleaseKey(m_pLocalSettings);
  m_pLocalSettings = nullptr;
  if (m_pEffectivePolicy != nullptr) m_policy.ReleaseKey(m_pEffectivePolicy);
  m_pEffectivePolicy = nullptr;
  return 0;
}

// Marks a note as being scanned. RemoveMessageOpenedQueue must later get exactly the same bytes
// and length, or the mark stays in the queue.
int KvServerTaskContext::PutMessage2OpenedQueue(char* record, uint16_t length) {
  if (m_hScannedOIDQueue == 0) return KV_ERR_INIT_QUEUE;
  return MQPut(m_hScannedOIDQueue, 1, record, length, 0);
}

int KvServerTaskContext::RemoveMessageOpenedQueue(char* record, unsigned length) {
  if (m_hScannedOIDQueue == 0) return KV_ERR_INIT_QUEUE;
  // Only points to the caller's record, which is enough because MQScan has finished before this
  // function returns.
  std::pair<const char*, unsigned> wanted(record, length);
  char buffer[kMarkSize];
  return MQScan(m_hScannedOIDQueue, buffer, sizeof buffer, 0, MQ_ActionRoutine_destroy, &wanted, nullptr);
}

int KvServerTaskContext::UpdateStatusInVlog() {
  if (m_dwTaskKind < KV_TASK_KIND_REALTIME) return 0;
  Status_StatusInfo record;
  // Zeroed so that a text no engine fills in reads as empty; the fallback to PLOM below tests for
  // just that.
  memset(&record, 0, sizeof record);
  NOKSIScanEngine::GetEngineVersion(record.noksiVersion, sizeof record.noksiVersion);
  PLOMScanEngine::GetEngineVersion(record.aptVersion, sizeof record.aptVersion);
  struct Pattern {
    char* out;
    int (*noksi)(char*, unsigned long);
    int (*plom)(char*, unsigned long);
  } patterns[] = {
      {record.patternVersion, NOKSIScanEngine::GetPatternVersion, PLOMScanEngine::GetPatternVersion},
      {record.spywareVersion, NOKSIScanEngine::GetKVAPatternVersion, PLOMScanEngine::GetKVAPatternVersion},
      {record.blackListVersion, NOKSIScanEngine::GetKVBlackPatternVersion, PLOMScanEngine::GetKVBlackPatternVersion},
      {record.whiteListVersion, NOKSIScanEngine::GetKVWhitePatternVersion, PLOMScanEngine::GetKVWhitePatternVersion},
  };
  for (const Pattern& p : patterns) {
    p.noksi(p.out, 64);
    // Each version falls back to PLOM on its own, so one record can hold texts from both engines.
    if (p.out[0] == 0) p.plom(p.out, 64);
  }
  KvSpamScanner::GetRuleVersion(record.spamVersionInternal, sizeof record.spamVersionInternal);
  KvSpamScanner::GetRulePatchVersion(record.spamVersion, sizeof record.spamVersion);
  KvSpamScanner::GetEngineVersion(record.spamEngineVersion, sizeof record.spamEngineVersion);
  KvUrlScanner::GetEngineVersion(record.urlEngineVersion, sizeof record.urlEngineVersion);
  kv_strncpy(record.productVersion, g_szZrnBuildVersion, sizeof record.productVersion, static_cast<size_t>(-1));
  // KeyText puts its final zero at index 126 here, so at most 126 characters of the DocID are
  // kept.
  KeyText(m_pEffectivePolicy, nullptr, "DocID", record.activePolicyUNID, 127);
  KeyText(m_pEffectivePolicy, nullptr, "Name", record.activePolicyName, 255);
  record.mailScanEnabled = FlagOf(m_pEffectivePolicy, "settingdocument/mailscan", "Enabled");
  record.urlReputationEnabled = FlagOf(m_pEffectivePolicy, "settingdocument/mailscan/ZQV", "DelvaEnable");
  record.dbScanEnabled = FlagOf(m_pEffectivePolicy, "settingdocument/rtdbscan", "Enabled");
  KvRegKey* mailScan = nullptr;
  // The text is written only if the policy has a mail scan key and URL reputation is off. FlagOf
  // also gives '0' for an absent value, so a missing setting counts as off.
  if (m_pEffectivePolicy != nullptr && m_pEffectivePolicy->GetSubkey("settingdocument/mailscan", &mailScan) == 0 &&
      record.urlReputationEnabled == '0')
    m_statusInfo.UpdateSmartServerInVlog(KvI18NMessage::GetMessage(82037));
  m_statusInfo.UpdateStatusInVlog(&record, m_llLastConfigTime);
  return 0;
}

void KvServerTaskContext::RACacheUpdate() {
  // Only real-time tasks create this cache; for other kinds the call does nothing.
  if (m_pRACache != nullptr) KvRACacheEmpty(m_pRACache);
}

extern "C" void DoNotification(KvActionHandle* handle) {
  if (handle != nullptr) handle->SendNotificationAll();
}

extern "C" int DispErrorOnConsole(unsigned code) {
  static const struct {
    unsigned code;
    int message;  // 0: nothing shown
  } kMessages[] = {{40001, 21501}, {40002, 21502}, {40004, 21503}, {40005, 21504}, {40006, 21505}, {40011, 21506},
                   {40012, 21507},
                   {40014, 21511}, {40101, 0},     {40102, 21507}, {40103, 21507}, {40104, 21507},
                   {40105, 21507}, {40107, 0},     {40502, 21509}, {40503, 21510}, {40505, 21513}};
  // Only the low 16 bits are looked up: 0x19C41 becomes 40001 and shows message 21501.
  unsigned value = code & 0xFFFF;
  // This text is fixed in the code because the catalogue texts cannot be relied on when the
  // message database is missing.
  if (value == 40013)
    return AddInLogMessageText(
        "%s", NOERROR,
        "Unable to start Postsift server tasks. The message database is missing. Verify the database has not been "
        "moved or deleted, and then try again. If the problem persists, reinstall the message database.");
  for (const auto& entry : kMessages) {
    if (entry.code != value) continue;
    // Known codes with message 0 end here silently and do not reach the "Unknown" text below.
    if (entry.message == 0) return NOERROR;
    return AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(entry.message));
  }
  char text[1024];
  kv_snprintf(text, sizeof text, "Unknown: Error ID is %d.", value);
  return AddInLogMessageText("%s", NOERROR, text);
}
