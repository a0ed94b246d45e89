// kv_lumbrin_scan_setting.cpp - one rule's compiled content-filter and DLP
// setting: its reference count, its scan option, and the load that fills the
// content part, the DLP part and the table of added filters.
#include "CKvLumbrinScanSetting.h"

#include "CKvLumbrinScanSettingManager.h"
#include "KvCommonUtil.h"
#include "KvLumbrinCalls.h"
#include "KvRegKey.h"
#include "lumbrin/api/kvlb.h"

namespace {
}  // namespace

CKvLumbrinScanSetting::CKvLumbrinScanSetting() = default;

CKvLumbrinScanSetting::~CKvLumbrinScanSetting() {
  if (m_allocated || m_scanOption != nullptr) UninitScanOption();
}

void CKvLumbrinScanSetting::AddRef() {
  KvMutexGuard guard(m_mutex.mutex);
  ++m_refs;
}

void CKvLumbrinScanSetting::Release() {
  bool last = false;
  {
    KvMutexGuard guard(m_mutex.mutex);
    if (m_refs > 0) --m_refs;
    last = m_refs == 0;
  }
  if (last) delete this;
}

int32_t CKvLumbrinScanSetting::RefCount() {
  KvMutexGuard guard(m_mutex.mutex);
  return m_refs;
}

bool CKvLumbrinScanSetting::InitScanOption() {
  if (!CKvLumbrinScanSettingManager::getInstance()->IsStarted()) {
    KVLOG(-1, "Lumbrin engine is not initialized");
    m_scanOption = nullptr;
    return false;
  }
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  m_scanOption = kvlb_hf_allocScanOption(&err, "us-ascii", "Global Policy");
  if (KvLumbrinCalls::Failed(err) || m_scanOption == nullptr) {
    KVLOG(-1, "Lumbrin alloc ScanOption error: %0x", err);
    m_scanOption = nullptr;
    return false;
  }
  return true;
}

bool CKvLumbrinScanSetting::UninitScanOption() {
  bool ok = true;
  // A scan option outliving the library (a filter still held the setting
  // when the task stopped) is left to the end of the process.
  if (m_scanOption != nullptr && CKvLumbrinScanSettingManager::getInstance()->IsStarted()) {
    KvlbErrorCode err = KvLumbrinCalls::kOk;
    kvlb_hf_freeScanOption(&err, m_scanOption);
    if (KvLumbrinCalls::Failed(err)) {
      KVLOG(-1, "Lumbrin free ScanOption error: %d", static_cast<int>(err));
      ok = false;
    }
  }
  m_scanOption = nullptr;
  m_content.scanOption = nullptr;
  m_dlp.scanOption = nullptr;
  return ok;
}

int CKvLumbrinScanSetting::LoadSetting(KvRegKey* key) {
  if (key == nullptr) return 0;
  m_name = key->GetPath();
  if (m_allocated) {
    UninitScanOption();
    m_allocated = false;
  }
  m_problem.clear();
  if (!InitScanOption()) {
    CKvLumbrinScanSettingManager* manager = CKvLumbrinScanSettingManager::getInstance();
    m_problem = manager->IsStarted() ? "the scan option cannot be allocated"
                                     : "the content filtering library is not started";
  }
  // The load goes on with whatever handle there is: a library call with an
  // empty handle is refused and logged by its own step, and the switches and
  // rules read stay known to the scanners.
  m_content.scanOption = m_scanOption;
  m_dlp.scanOption = m_scanOption;

  KvRegKey* content = nullptr;
  if (key->GetSubkey("ContentFilter", &content) != 0 || content == nullptr) {
    KVLOG(-1, "Can't get the filter(%s) for %s!", "ContentFilter", m_name.c_str());
    UninitScanOption();
    if (m_problem.empty()) m_problem = "the rule has no content-filter settings";
    return 0;
  }
  m_content.LoadSetting(content);
  KvRegKey* dlp = nullptr;
  if (key->GetSubkey("DLPFilter", &dlp) != 0 || dlp == nullptr) {
    KVLOG(-1, "Can't get the filter(%s) for %s!", "DLPFilter", m_name.c_str());
    UninitScanOption();
    if (m_problem.empty()) m_problem = "the rule has no DLP-filter settings";
    return 0;
  }
  m_dlp.LoadSetting(dlp);

  // One added filter per DLP rule whose library filter the option holds, in
  // global order after the content filters; every DLP rule counts.
  for (const CDLPSetting::DLPRule& rule : m_dlp.rules) {
    if (rule.inScanOption) {
      CContentFilterSeting::AddedFilter added;
      added.name = rule.nameUtf8;
      added.templateNames = rule.templateNames;
      added.partMask = CContentFilterSeting::kPartAll;
      added.owner = m_content.count;
      m_content.addedFilters.push_back(added);
    }
    ++m_content.count;
  }
  m_allocated = true;
  return 1;
}

std::string CKvLumbrinScanSetting::ContentProblem() const {
  if (!m_content.enabled) return "";
  if (m_scanOption == nullptr) return m_problem.empty() ? "no scan option" : m_problem;
  return "";
}

std::string CKvLumbrinScanSetting::DLPProblem() const {
  if (!m_dlp.enabled) return "";
  if (m_scanOption == nullptr) return m_problem.empty() ? "no scan option" : m_problem;
  return m_dlp.loadError;
}
