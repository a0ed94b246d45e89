// kv_url_scanner.cpp - the URL scanner's process-wide start, settings, the
// choice of the rating server, the rating of a URL list and the entry of
// one mail (KvUrlScanner.h). The walks of Notes and MIME mail are in
// kv_url_scan_mail.cpp, the action on a detection in kv_url_action.cpp.
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "CUrlExtractor.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvText.h"
#include "KvUrlScanner.h"
#include "StringPool.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "../filters/kv_filter_settings.h"

// Becomes 1 once StaticInit has started the engine. While it is 0, LoadScanSetting leaves the
// settings untouched and PostsiftItem returns kErrNotStarted.
int KvUrlScanner::msInitialized_ = 0;
uint32_t KvUrlScanner::ms_sizeLimit = 10u << 20;

namespace {

constexpr int kMsgDisplayName = 70046;
constexpr int kMsgFilterName = 90208;

// Indexed by the rating's type, 0 to 3, and used for the log line alone. ScanUrls checks the range
// first, so a new type needs both an entry here and a wider check there.
const char* const kResultTypes[] = {"Unknown", "Dangerous", "Suspicious", "Safe"};

// Tests the first character against a set of letters, not a prefix: with "1Y" both "1" and "Yes"
// pass, while "y" and an empty value fail.
bool FirstIs(const std::string& value, const char* letters) {
  return !value.empty() && strchr(letters, value[0]) != nullptr;
}

}  // namespace

int KvUrlScanner::StaticInit(bool startStatusThread) {
  // Cleared first, so that a failed engine start leaves the scanner marked as not started, even
  // after an earlier successful start.
  msInitialized_ = 0;
  if (!CDelvaWrapper::StaticInit()) {
    KVLOG(0, "CDelvaWrapper::StaticInit() failed");
    return kErrNotStarted;
  }
  CCloudwellSetting::StaticInit(startStatusThread);
  msInitialized_ = 1;
  // A missing, zero or negative value falls back to 10, and the shift turns megabytes into bytes:
  // 10 << 20 is 10485760.
  long megabytes = OSGetEnvironmentLong("ZRKQ_ZQV_SCAN_SIZE_RESTRICTION_M");
  if (megabytes <= 0) megabytes = 10;
  ms_sizeLimit = static_cast<uint32_t>(megabytes) << 20;
  return 0;
}

// Undoes StaticInit in reverse order: the cloud settings go first, then the engine they were
// started after.
int KvUrlScanner::StaticCleanup() {
  CCloudwellSetting::StaticCleanup();
  CDelvaWrapper::StaticCleanup();
  msInitialized_ = 0;
  return 0;
}

// Copies the version as LMBCS, cut to the caller's buffer and ended with a zero byte. With a
// length of 5, "10.0.1" becomes "10.0". A length of 0 counts as success and writes nothing.
int KvUrlScanner::GetEngineVersion(char* buffer, unsigned long length) {
  if (buffer == nullptr) return kErrVersionBuffer;
  if (length == 0) return 0;
  std::string version = CDelvaWrapper::GetEngineVer();
  char converted[512];
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, version.c_str(), static_cast<WORD>(version.size()), converted,
                       sizeof converted - 1);
  size_t copied = n < length - 1 ? n : length - 1;
  memcpy(buffer, converted, copied);
  buffer[copied] = 0;
  return 0;
}

// The variable is read on each call, so no value is cached here; zero, negative or missing gives
// 5.
unsigned long KvUrlScanner::GetMaxURLToScan() {
  long value = OSGetEnvironmentLong("ZRN_MAX_SCAN_URLS");
  if (value <= 0) value = 5;
  KVLOG(3, "max url to scan: %d", static_cast<int>(value));
  return static_cast<unsigned long>(value);
}

std::string KvUrlScanner::EncodeURL(const std::string& url) {
  std::string encoded = url;
  for (char& c : encoded)
    if (c == '.') c = '_';
  return encoded;
}

bool KvUrlScanner::IsApprovedHost(const std::string& host, const std::vector<std::string>& approved) {
  for (const std::string& entry : approved) {
    // The length test must come before the subtraction below, which would wrap around for an entry
    // longer than the host.
    if (entry.empty() || entry.size() > host.size()) continue;
    size_t at = host.size() - entry.size();
    if (strcasecmp(host.c_str() + at, entry.c_str()) != 0) continue;
    if (at == 0 || host[at - 1] == '.') return true;
  }
  return false;
}

KvUrlScanner::KvUrlScanner() {
  // The scan context lives as long as the scanner; the destructor releases it.
  m_delva.InitScanContext(true);
  _initMembers(KvI18NMessage::GetMessage(kMsgDisplayName));
  _initNotificationToken();
  m_notifyTokens.AddOneToken(lmbcsTKN_DATABASE);
  m_notifyTokens.AddOneToken(lmbcsTKN_OWNER_DETECTED);
}

KvUrlScanner::~KvUrlScanner() { m_delva.CleanScanContext(); }

int KvUrlScanner::LoadSettings(KvRegKey* localSettings, KvRegKey* policy, KvRegKey* zqvKey) {
  _loadServerSetting(localSettings);
  m_unscannable.Load(policy);  // the rule's: its unscannable-file settings
  return LoadScanSetting(zqvKey, policy, localSettings);
}

// Reads the filter's settings into the members that ScanUrls and PostsiftItem use. Some values
// have a default, others keep what an earlier load set when they are absent, so a reload on the
// same object is not a full reset.
int KvUrlScanner::LoadScanSetting(KvRegKey* filterKey, KvRegKey* policy, KvRegKey* localSettings) {
  if (!msInitialized_) return 0;
  KvFilterSettingReader reader(filterKey);
  m_enabled = FirstIs(reader.TextOr("DelvaEnable", ""), "1");
  m_settings.smtpOnly = FirstIs(reader.TextOr("ZQVPostsiftType", ""), "1");
  if (CCloudwellSetting* cloud = CCloudwellSetting::GetInstance()) cloud->ReloadConfig(filterKey, localSettings, policy);
  m_settings.bodyEnabled = FirstIs(reader.TextOr("ZQVMailBodyEnabled", ""), "1");
  m_settings.attachmentEnabled = FirstIs(reader.TextOr("ZQVMailAttaEnabled", ""), "1");
  std::string action = reader.TextOr("ActionOnUrl", "Q");
  // A missing value is read as "Q". An empty or unknown one reaches the default branch and changes
  // neither the action nor actionSet.
  switch (action.empty() ? 0 : action[0]) {
    case 'P': m_settings.action = kActionNone; m_settings.actionSet = true; break;
    case 'Q': m_settings.action = kActionQuarantine; m_settings.actionSet = true; break;
    case 'B': m_settings.action = kActionBlock; m_settings.actionSet = true; break;
    default: break;  // the action stays as it was
  }
  m_settings.deleteAttachmentOnly = FirstIs(reader.TextOr("DeleteAttaWhenOnlyAttaViolate", ""), "1");
  std::string threshold = reader.TextOr("DelvaThreshold", "1");
  // A URL is detected when its score is at or below this limit, so 80 catches the most and 50 the
  // least. A missing setting counts as "1" and gives 65; anything not starting with 1 or 2 gives
  // 80.
  m_settings.threshold = FirstIs(threshold, "1") ? 65 : FirstIs(threshold, "2") ? 50 : 80;
  m_settings.stampEnabled = FirstIs(reader.TextOr("UrlStampEnabled", ""), "1Y");
  // Cleared before the switch is tested, so that turning the stamp off also drops the text of an
  // earlier load. The approved domains below are handled the same way.
  m_settings.stampText.clear();
  if (m_settings.stampEnabled) m_settings.stampText = reader.TextOr("UrlStampSubject", "").substr(0, 255);
  m_settings.approvedEnabled = FirstIs(reader.TextOr("UrlWhiteListEnable", ""), "Y1");
  m_settings.approvedDomains.clear();
  if (m_settings.approvedEnabled) {
    if (const KvTextList* list = reader.List("UrlWhiteList"))
      for (WORD i = 0; i < list->GetCount(); ++i) m_settings.approvedDomains.push_back((*list)[i]);
  }
  const std::pair<const char*, std::string*> templates[] = {{"AdminMessage", &m_settings.adminMessage},
                                                            {"InternalMessage", &m_settings.internalMessage},
                                                            {"ExternalMessage", &m_settings.externalMessage},
                                                            {"OwnerMessage", &m_settings.ownerMessage}};
  // A marker passed as the default, to tell a missing template from one that is set: a missing one
  // keeps its earlier text, a set one replaces it, cut to 1023 bytes.
  const std::string kAbsent = "\x01";
  for (const auto& entry : templates) {
    std::string text = reader.TextOr(entry.first, kAbsent.c_str());
    if (text != kAbsent) *entry.second = text.substr(0, 1023);
  }
  return 0;
}

// Brings the engine in line with the server now elected by the cloud settings. A false result
// makes PostsiftItem leave the mail unrated.
bool KvUrlScanner::SelectRatingServer() {
  CCloudwellSetting* cloud = CCloudwellSetting::GetInstance();
  CCloudwellServer server = CCloudwellServer::EMPTY_SERVER;
  if (cloud != nullptr) cloud->SelectServer(server);
  if (server == CCloudwellServer::EMPTY_SERVER) {
    // Forgetting the old server makes the next one found count as a change, even if it is the
    // same, so the engine is given it again.
    m_currentServer = CCloudwellServer::EMPTY_SERVER;
    KVLOG(2, "No rating server is available.");
    return false;
  }
  // The engine is set up anew only when the server differs from the last one, not for each mail.
  if (server != m_currentServer) {
    KVLOG(2, "Rating server change from %s to %s", m_currentServer.GetDisplayIdentity().c_str(),
          server.GetDisplayIdentity().c_str());
    m_delva.SetSmartServer(server);
    m_currentServer = server;
  }
  KVLOG(3, "Use server %s as rating server", server.GetDisplayIdentity().c_str());
  return true;
}

// Rates the URLs in order and stops at the first detection, so maliciousUrls ends with one entry
// or none. The return value is 0 either way; callers learn of a detection from that list.
int KvUrlScanner::ScanUrls(KvMailMessage*, std::vector<std::string>& urls, URLScanResult& result) {
  result.maliciousUrls.clear();
  // Drops repeats that stand next to each other: {a, a, b, a} becomes {a, b, a}. The caller's list
  // is changed.
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
  for (const std::string& url : urls) {
    memset(&result.rating, 0, sizeof result.rating);
    KV_UF_URLREQ_INFO request;
    memset(&request, 0, sizeof request);
    CUrlEntry entry(url);
    const std::string& host = entry.GetDomain();
    const std::string& path = entry.GetPath();
    request.https = entry.GetProtocol() == CUrlEntry::HTTPS_PROTOCOL ? 1 : 0;
    // The request keeps bare pointers into host and path, which therefore have to live until
    // RateURL and GetResult are done.
    request.host = host.c_str();
    request.host_length = static_cast<int32_t>(host.size());
    request.path = path.c_str();
    request.path_length = static_cast<int32_t>(path.size());
    request.extra = "";
    request.port = entry.GetPort();
    if (m_settings.approvedEnabled && IsApprovedHost(host, m_settings.approvedDomains)) {
      KVLOG(3, "Found Url [%s] in white list %d, skip", url.c_str(), 1);
      continue;
    }
    // A URL that can't be rated is passed over like a clean score, and the next one is tried.
    if (!m_delva.RateURL(request) || !m_delva.GetResult(result.rating)) {
      KVLOG(2, "Fail to rate URL [%s]", url.c_str());
      continue;
    }
    int type = result.rating.type;
    KVLOG(3, "Rate URL [%s] result: %s (%d)", url.c_str(), type >= 0 && type <= 3 ? kResultTypes[type] : "Unknown",
          result.rating.score);
    // Low scores are the bad ones: with a threshold of 65, a score of 65 is a detection and 66 is
    // not.
    if (result.rating.score > m_settings.threshold) continue;
    // The recorded URL is limited to 255 bytes of LMBCS, so a longer one is reported cut. The
    // input length is capped at 0xFFFF because OSTranslate takes a WORD.
    char lmbcs[256] = {0};
    WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, url.c_str(), static_cast<WORD>(std::min<size_t>(url.size(), 0xFFFF)),
                         lmbcs, 255);
    result.maliciousUrls.push_back(std::string(lmbcs, n < 255 ? n : 255));
    // Holds the categories of this detection, positive ones once each in the order found: {5, 0,
    // 5, 7} gives {5, 7}.
    m_categories.clear();
    for (int8_t category : result.rating.categories) {
      if (category <= 0) continue;
      if (std::find(m_categories.begin(), m_categories.end(), category) == m_categories.end())
        m_categories.push_back(category);
    }
    break;
  }
  return 0;
}

int KvUrlScanner::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                               KvActionHandle* handle) {
  if (int error = _beginPostsift(mail, handle, outcome, {kErrNoMail, kErrNoHandle, 0})) return error;
  if (!msInitialized_) {
    KVLOG(0, "DELVA not initialized");
    return kErrNotStarted;
  }
  if (!m_enabled || !SelectRatingServer()) return 0;
  // The mail the replacement notices of removed attachments go into.
  m_pMailMessage = mail;
  // Clears m_pMailMessage on each way out from here, the early return for non-SMTP mail included,
  // so the scanner keeps no pointer to a mail after the call.
  struct MailReset {
    KvScanner* scanner;
    KvMailMessage** slot;
    ~MailReset() { *slot = nullptr; }
  } reset{this, &m_pMailMessage};
  _initScanMembers(handle);
  handle->SetTaskType(static_cast<KvActionHandle::TaskType>(m_taskType));
  _initTokens(mail, KvI18NMessage::GetMessage(kMsgFilterName));
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);
  // Per-mail state, reset before either walk starts, since the same scanner may have handled
  // another mail.
  m_stamped = false;
  m_stopped = false;
  // With smtpOnly set, a mail must be in RFC822 form and must not be one that Notes itself sent
  // over SMTP.
  if (m_settings.smtpOnly && (!mail->IsRFC822Message() || mail->IsSMTPFromNotes())) {
    KVLOG(3, "Leave KvUrlScanner::PostsiftItem (not smtp mail.)");
    return 0;
  }
  if (mail->IsRFC822Message())
    ScanRFC822Message(mail, outcome);
  else
    ScanNotesMessage(mail, outcome);
  return 0;
}

int KvUrlScanner::ScanDBItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                             uint32_t* statistics, KvActionHandle* handle) {
  // Set before the checks below, so a document that is skipped is reported as passed.
  if (outcome != nullptr) *outcome = kOutcomePassed;
  KvTextList sendTo;
  char sender[512] = {0};
  if (mail != nullptr) mail->GetSender(sender, sizeof sender);
  // A database holds documents that are not mail. One without a sender or recipients, or whose
  // recipients can't be read, is skipped with success; the zeroed buffer makes an unset sender
  // look empty.
  if (mail == nullptr || mail->GetSendTo(&sendTo) != 0 || sendTo.GetCount() == 0 || sender[0] == 0) {
    KVLOG(3, "it is not a email, skip to scan");
    return 0;
  }
  return PostsiftItem(mail, filterKey, ruleKey, outcome, statistics, handle);
}
