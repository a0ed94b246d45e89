// kv_lumbrin_manager.cpp - the start and stop of the content filtering
// library in a scanning task, its lock pool, and the map of the rules'
// compiled scan settings.
//
// Start (InitLumbrin): the library's calls share one error word; most skip
// their work while it holds a failure, kvlb_hf_loadICU_ex always runs and
// writes its own word, so a failed "TempPath" option is overwritten there,
// and the word of the later options is logged once and reset before the
// start proper. Any failure of the ICU binding or of the start leaves the
// library stopped for the life of the process: the task runs on, the
// settings get no scan option, and the scanners report every mail they
// cannot scan.
#include "CKvLumbrinScanSettingManager.h"

#include <stdio.h>
#include <string.h>

#include <climits>

#include "CKvLumbrinScanSetting.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvLumbrinCalls.h"
#include "KvPathUtil.h"
#include "KvRegKey.h"
#include "KvZRNInit.h"
#include "lumbrin/api/kvlb.h"
#include "notes/addin.h"
#include "notes/nls.h"
#include "notes/osenv.h"

namespace {

// The lock pools handed to the library through RWCallBack: sized by the
// library at its first start and kept for the life of the process. They are
// not freed at the library's clean-up: the library keeps the first lock
// callback it was given across a clean-up and a new start, so the pools it
// reaches through it must outlive every start.
int g_nObjRW = 0;
int g_nObjCS = 0;
kv_LOG_CRWLock* g_rwPool = nullptr;
KvMutex* g_csPool = nullptr;

// The library's lock around the one-time binding of its text-extraction kit
// is the task's virus-engine mutex: every hold of it is exclusive.
constexpr uint16_t kEngineLockIndex = 4;

const char kNotifyDefault[] = "%filter_type% -- %detected%";

constexpr int kMsgNotStarted = 70090;
constexpr int kMsgFilterRefused = 70092;

}  // namespace

CKvLumbrinScanSettingManager::CKvLumbrinScanSettingManager() = default;

CKvLumbrinScanSettingManager::~CKvLumbrinScanSettingManager() {
  // At process exit the library may be gone already: the scan options of
  // settings still stored are left to the end of the process.
  m_started = false;
  Clear();
}

CKvLumbrinScanSettingManager* CKvLumbrinScanSettingManager::getInstance() {
  // Created on first use (thread-safe), destroyed at process exit.
  static CKvLumbrinScanSettingManager instance;
  return &instance;
}

int32_t CKvLumbrinScanSettingManager::DLPSizeLimitOf(long megabytes) {
  if (megabytes <= 0) return 0;
  // 2048 MB and more does not fit a signed 32-bit byte count: the largest
  // count it can hold keeps the meaning "only very large files skipped".
  if (megabytes >= 2048) return INT32_MAX;
  return static_cast<int32_t>(megabytes << 20);
}

int CKvLumbrinScanSettingManager::InitLumbrin(const char* dataDirectory) {
  m_started = false;
  m_filterVersion.clear();
  m_startProblem.clear();
  if (dataDirectory == nullptr) {
    KVLOG(-1, "invalid parameter for Lumbrin scanner StaticInit");
    m_startProblem = "no data directory";
    return 0;
  }
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  if (OSGetEnvironmentLong("LumbrinDebugEnabled") != 0) {
    char path[256] = {0};
    const int written = snprintf(path, sizeof(path), "%s/ZRN_Lmbr.log", gZRNInit.tempDir);
    if (written < 0 || (size_t)written >= sizeof(path)) {
      printf("Error opening debug log (kvlb_hf_debugFlag): the temporary folder's path is too long\n");
    } else {
      kvlb_hf_debugFlag(&err, 1, 80, path, nullptr, nullptr);
      if (KvLumbrinCalls::Failed(err)) printf("Error opening debug log (kvlb_hf_debugFlag)\n");
    }
  }

  // The record lives on this stack: the library copies what it keeps.
  LbSGlobalSettingInfo settings;
  memset(&settings, 0, sizeof(settings));
  settings.DefaultCharset = m_charset.c_str();
  settings.MaxDeComposeDepth = 20;
  settings.MaxFrontScanSize = 100;
  settings.MaxBackScanSize = 100;
  settings.ExtractFileSizeLimit = 100;
  settings.Reserved1 = 0;
  settings.HomePath = "./";
  settings.NotifyCharset = "us-ascii";
  settings.NotifyContentFilter = kNotifyDefault;
  settings.NotifyAttachmentFilter = kNotifyDefault;
  settings.NotifyStandardFilter = kNotifyDefault;
  settings.NotifySizeFilter = kNotifyDefault;
  settings.NotifyReserved = nullptr;
  settings.NotifyMsgSizeDetected = "message size: %msg_size%%CRLF%";
  settings.NotifyAttachSizeDetected = "attachment: %attachment%, size: %attach_size%%CRLF%";
  settings.NotifyAttachNumDetected = "attachment number: %attach_count%%CRLF%";
  settings.NotifyRealFileTypeDetected = "attachment: %attachment%, type: %file_type%%CRLF%";
  settings.NotifyExpressionDetected = "%entity%";
  settings.NotifyComplianceDetected = nullptr;

  char native[257] = {0};
  WORD length = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, dataDirectory, static_cast<WORD>(strlen(dataDirectory)),
                            native, sizeof(native) - 1);
  native[length < sizeof(native) ? length : sizeof(native) - 1] = '\0';
  kvlb_hf_setOption(&err, nullptr, "TempPath", native, 0);

  if (g_rwPool == nullptr && g_csPool == nullptr) {
    g_nObjRW = kvlb_queryNumberOfLocks(1);
    g_nObjCS = kvlb_queryNumberOfLocks(0);
    if (g_nObjRW < 0) g_nObjRW = 0;
    if (g_nObjCS < 0) g_nObjCS = 0;
    g_rwPool = new kv_LOG_CRWLock[g_nObjRW > 0 ? g_nObjRW : 1];
    g_csPool = new KvMutex[g_nObjCS > 0 ? g_nObjCS : 1];
  }
  KVLOG(-1, "Lumbrin lock pools: %d reader/writer locks, %d mutexes", g_nObjRW, g_nObjCS);

  char common[1024] = {0};
  char i18n[1024] = {0};
  KvGetLatestPath(KV_COMPONENT_PROGRAM, common, sizeof(common));
  KvGetLatestPath(KV_COMPONENT_PROGRAM, i18n, sizeof(i18n));
  kv_strncat(common, "/libicuuc.so.51", sizeof(common), (size_t)-1);
  kv_strncat(i18n, "/libicui18n.so.51", sizeof(i18n), (size_t)-1);
  kvlb_hf_loadICU_ex(&err, common, i18n);
  KVLOG(-1, "Lumbrin kvlb_hf_loadICU_ex ret: %0x", err);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "Error loading icu module, err = %0x", err);
    char text[64];
    snprintf(text, sizeof(text), "ICU not loaded, error %08x", err);
    m_startProblem = text;
    return 0;
  }

  char noksi[1024] = {0};
  KvGetLatestPath(KV_COMPONENT_ENGINE_NOKSI, noksi, sizeof(noksi));
  kv_strncat(noksi, "/libnoksi.so", sizeof(noksi), (size_t)-1);

  kvlb_hf_setOption(&err, nullptr, "DefaultSeparators", " \n\r\t,.;<>&", 0);
  kvlb_hf_setOption(&err, nullptr, "DLP_EnableComplianceScan", "yes", 4);
  if (OSGetEnvironmentLong("ZRN_ENABLE_STRICT_ENTITY_MATCH") == 1) {
    kvlb_hf_setOption(&err, nullptr, "EnableStrictEntityMatch", "yes", 4);
    KVLOG(-1, "hidden key ZRN_ENABLE_STRICT_ENTITY_MATCH is enabled");
  }
  // Base64 parts written into a body or an attachment's text (a forwarded
  // mail saved as text) are decoded and scanned as attachments only when
  // the site asks: the library leaves them alone by default.
  if (OSGetEnvironmentLong("ZRN_ENABLE_EMBEDDED_BASE64_SCAN") == 1) {
    kvlb_hf_setOption(&err, nullptr, "AllowScanEmbeddedBase64Attachment", "yes", 4);
    KVLOG(-1, "hidden key ZRN_ENABLE_EMBEDDED_BASE64_SCAN is enabled");
  }
  KVLOG(-1, "Lumbrin kvlb_hf_setOption ret: %0x", err);
  err = KvLumbrinCalls::kOk;

  const char* ignored = "";
  kvlb_hf_staticInit(&err, &settings, &ignored, nullptr, &CKvLumbrinScanSettingManager::RWCallBack, nullptr, noksi,
                     nullptr);
  KVLOG(-1, "Lumbrin static init ret: %0x", err);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "Lumbrin static init error: %0x", err);
    char text[64];
    snprintf(text, sizeof(text), "start refused, error %08x", err);
    m_startProblem = text;
    return 0;
  }

  err = KvLumbrinCalls::kOk;
  const char* version = kvlb_getFilterVersion("CONTENT FILTER", &err);
  if (version != nullptr && !KvLumbrinCalls::Failed(err))
    m_filterVersion = version;
  else
    KVLOG(-1, "Lumbrin get filter version error: %0x", err);

  m_dlpSizeLimit = DLPSizeLimitOf(OSGetEnvironmentLong("ZRKQ_DLP_SCAN_SIZE_RESTRICTION_M"));
  m_started = true;
  return 0;
}

int CKvLumbrinScanSettingManager::CleanupLumbrin() {
  if (!m_started) {
    KVLOG(-1, "Lumbrin not initialized, return");
    Clear();
    return 1;
  }
  // The settings' scan options are freed while the library still runs (a
  // scan option holds the DLP engine's policy of its rule); a setting some
  // filter still holds keeps its option until the process ends.
  Clear();
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  kvlb_hf_staticCleanup(&err);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "kvlb_hf_staticCleanup error: %0x", err);
    return 0;
  }
  m_started = false;
  m_filterVersion.clear();
  return 1;
}

std::string CKvLumbrinScanSettingManager::GetFilterVersion() const { return m_started ? m_filterVersion : ""; }

CKvLumbrinScanSetting* CKvLumbrinScanSettingManager::GetLumbrinScanSetting(const std::string& keyName) {
  kv_LOG_CReaderSentry guard(m_lock);
  auto found = m_settings.find(keyName);
  return found == m_settings.end() ? nullptr : found->second;
}

void CKvLumbrinScanSettingManager::AddLumbrinScanSetting(const std::string& keyName, CKvLumbrinScanSetting* setting) {
  if (setting == nullptr) return;
  CKvLumbrinScanSetting* old = nullptr;
  {
    kv_LOG_CWriterSentry guard(m_lock);
    CKvLumbrinScanSetting*& slot = m_settings[keyName];
    old = slot;
    slot = setting;
    setting->AddRef();
  }
  // Released outside the lock: the last reference frees a scan option.
  if (old != nullptr) old->Release();
}

int CKvLumbrinScanSettingManager::LoadLumbrinScanSetting(const std::vector<KvRegKey*>& ruleKeys) {
  {
    // A new configuration: problems are said again once.
    std::lock_guard<std::mutex> guard(m_reportedLock);
    m_reported.clear();
  }
  if (!m_started && !ruleKeys.empty()) {
    char text[512];
    snprintf(text, sizeof(text), KvI18NMessage::GetMessage(kMsgNotStarted), m_startProblem.c_str());
    ReportOnce("library", text);
  }
  for (KvRegKey* key : ruleKeys) {
    if (key == nullptr) continue;
    CKvLumbrinScanSetting* setting = new CKvLumbrinScanSetting();
    // A partly loaded setting is stored all the same: its scanners report
    // what they cannot scan.
    setting->LoadSetting(key);
    // The rule scans with its other filters; the one left out is said.
    for (const std::string& refused : setting->GetContentPart().failedRules) {
      char text[1024];
      snprintf(text, sizeof(text), KvI18NMessage::GetMessage(kMsgFilterRefused), refused.c_str(), key->GetPath());
      ReportOnce(std::string("filter:") + key->GetPath() + "/" + refused, text);
    }
    AddLumbrinScanSetting(key->GetPath(), setting);
  }
  return 1;
}

void CKvLumbrinScanSettingManager::Clear() {
  std::map<std::string, CKvLumbrinScanSetting*> taken;
  {
    kv_LOG_CWriterSentry guard(m_lock);
    taken.swap(m_settings);
  }
  for (auto& entry : taken) {
    if (entry.second != nullptr) entry.second->Release();
  }
}

bool CKvLumbrinScanSettingManager::ReportOnce(const std::string& key, const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(m_reportedLock);
    if (!m_reported.insert(key).second) return false;
  }
  KVLOG(-1, "%s", text.c_str());
  AddInLogMessageText("%s", NOERROR, text.c_str());
  return true;
}

int8_t CKvLumbrinScanSettingManager::RWCallBack(LbESync kind, uint16_t index, LbELockAct act, const char*, int) {
  if (kind != LB_SYNC_MUTEX && kind != LB_SYNC_RWLOCK) return 1;
  const int pool = kind == LB_SYNC_MUTEX ? g_nObjCS : g_nObjRW;
  if (index >= pool) return 0;
  if (kind == LB_SYNC_MUTEX) {
    if (index == kEngineLockIndex) return 0;
    if (act == LB_LOCK_MUTEX) {
      pthread_mutex_lock(&g_csPool[index].mutex);
    } else if (act == LB_UNLOCK_MUTEX) {
      pthread_mutex_unlock(&g_csPool[index].mutex);
    }
    return 1;
  }
  if (index == kEngineLockIndex) {
    if (act == LB_READ_LOCK || act == LB_WRITE_LOCK) {
      pthread_mutex_lock(&SimpleMutex::nk_lock);
    } else if (act == LB_READ_UNLOCK || act == LB_WRITE_UNLOCK) {
      pthread_mutex_unlock(&SimpleMutex::nk_lock);
    }
    return 1;
  }
  kv_LOG_CRWLock& lock = g_rwPool[index];
  if (!lock.Ok()) return 0;
  switch (act) {
    case LB_READ_LOCK:
      lock.StartReading();
      break;
    case LB_READ_UNLOCK:
      lock.EndReading();
      break;
    case LB_WRITE_LOCK:
      lock.StartWriting();
      break;
    case LB_WRITE_UNLOCK:
      lock.EndWriting();
      break;
    default:
      break;
  }
  return 1;
}
