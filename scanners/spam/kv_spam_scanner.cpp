// kv_spam_scanner.cpp - one mail through the anti-spam scanner: settings,
// skips, the reputation step, the engine scan, sender lists, verdict
// headers, the action and the gateway feed (see KvSpamScanner.h).
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "KvCommonUtil.h"
#include "KvGrayMailScanner.h"
#include "KvI18NMessage.h"
#include "KvMailAddress.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvSpamScanner.h"
#include "KvString.h"
#include "KvTaskGlobals.h"
#include "dynKORVI.h"
#include "kvmsg/kvmsg.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "../filters/kv_filter_settings.h"

namespace {

// Takes one mail through the anti-spam step: LoadSettings fills m_settings, then PostsiftItem runs
// the skips, the reputation headers, the engine scan and, where the verdict asks for it, an
// action. The engine is called through run-time function pointers and works on m_meta, which is
// created once and cleaned after a mail. Its callbacks find their way back to the mail through
// m_currentMail. The text for the log entry travels in m_logDetail, and header changes are stored
// before an action touches the mail.
constexpr int kMsgDisplayName = 70037;
constexpr int kMsgFilterName = 70002;
constexpr int kMsgWholeMail = 70028;
constexpr int kMsgBlockedSender = 71006;
constexpr int kMsgSpamScore = 71002;
constexpr int kMsgPhishing = 71003;
constexpr int kMsgSuspicious = 71005;

// The 68-byte record of KV_GATEWAY_QUEUE (the gateway-notification thread
// reads it).
struct GatewayRecord {
  // The fields fill 4 + 1 + 60 + 3 = 68 bytes, so the tail padding is spelled out and memset
  // clears it with the rest.
  int32_t type;
  uint8_t found;
  char address[60];
  uint8_t padding[3];
};
static_assert(sizeof(GatewayRecord) == 68, "GatewayMsg is 68 bytes");

// Header items of the verdict a sender must never supply himself.
constexpr const char* const kVerdictItems[] = {"X-KV-AS-IS_GRAYMAIL", "X-KV-AS-GRAYMAIL_TYPE"};

// Indexed by the engine's category number, so the order matters. The bound of 3 in
// getGrayMailCategoryTypeByEnum must change together with the length of this table.
const char* const kGrayCategories[] = {"KV_AS_GRAY_EMAIL_CAT_UNKNOWN", "KV_AS_GRAY_EMAIL_CAT_MML",
                                       "KV_AS_GRAY_EMAIL_CAT_SOCIAL_NETWORK"};

// Only the first character counts: "2" and "25" both give 2. An empty or unknown value gives 4,
// the same level as '1'.
uint32_t ThresholdLevel(const std::string& value) {
  switch (value.empty() ? 0 : value[0]) {
    case '0': return 6;
    case '1': return 4;
    case '2': return 2;
    case '3': return 5;
    case '4': return 3;
    case '5': return 1;
    default: return 4;
  }
}

// A note can hold several items of one name, hence the loop. It gives up on a failed delete,
// because the item would still be present and the loop would never end.
void RemoveItem(NOTEHANDLE note, const char* name) {
  WORD length = static_cast<WORD>(strlen(name));
  while (NSFItemIsPresent(note, name, length)) {
    if (NSFItemDelete(note, name, length) != NOERROR) break;
  }
}

}  // namespace

KvSpamScanner::KvSpamScanner() {
  _initMembers(KvI18NMessage::GetMessage(kMsgDisplayName));
  _initNotificationToken();
  MQHANDLE queue = 0;
  // The handle is kept only when the open succeeds. CountMTAs and the destructor take 0 to mean
  // that there is no queue.
  if (MQOpen("KV_GATEWAY_QUEUE", 0, &queue) == NOERROR) m_gatewayQueue = queue;
}

KvSpamScanner::~KvSpamScanner() {
  // The meta belongs to the engine library, so it is released only while the function pointer is
  // set and the library is still loaded; a scanner may outlive the engine.
  if (m_meta != nullptr && dynamic_KV_AS_uninitMeta != nullptr && KORVI_is_loaded()) dynamic_KV_AS_uninitMeta(m_meta);
  m_meta = nullptr;
  if (m_gatewayQueue != 0) MQClose(m_gatewayQueue, 0);
}

// The second key is not used. The result is that of _loadScanSettings, so a null antiSpamKey gives
// kErrNoKey, while a null localSettings is accepted there.
int KvSpamScanner::LoadSettings(KvRegKey* localSettings, KvRegKey*, KvRegKey* antiSpamKey) {
  _loadServerSetting(localSettings);
  return _loadScanSettings(antiSpamKey, localSettings);
}

int KvSpamScanner::_loadScanSettings(KvRegKey* filterKey, KvRegKey* localSettings) {
  if (filterKey == nullptr) return kErrNoKey;
  KvFilterSettingReader reader(filterKey);
  uint32_t level = ThresholdLevel(reader.TextOr("Threshold", ""));
  // The engine gets the level before m_settings is changed, so a refused option leaves the
  // previous settings as they were. Without a started engine or a context the level is only
  // remembered.
  if (msInitialized && m_Context != nullptr) {
    int value = static_cast<int>(level);
    int result = dynamic_KV_AS_setCtxOption(m_Context, 303, &value, 4);
    if (result <= 0) {
      KVLOG(0, "KV_AS_setCtxOption(%d) error(%d)", 303, result);
      return kErrEngine;
    }
  }
  m_settings.thresholdLevel = level;
  m_settings.action = _transferAction(reader.TextOr("Action", "Q").c_str());
  // Only a leading '1' switches the stamp on, so the default "2" means off.
  std::string stamp = reader.TextOr("StampEnabled", "2");
  m_settings.stampEnabled = !stamp.empty() && stamp[0] == '1' ? 1 : 0;
  // Cleared first so that a reload with the stamp off drops the old text; PostsiftItem takes an
  // empty text as the sign to leave the subject alone.
  m_settings.stampText[0] = 0;
  if (m_settings.stampEnabled)
    kv_strncpy(m_settings.stampText, reader.TextOr("StampSubject", "").c_str(), sizeof m_settings.stampText, 1023);
  ReadEUQSettings(filterKey, &m_settings.euq);
  if (localSettings != nullptr) {
    // An absent value counts as "Y". The test looks at the first character and is case-sensitive:
    // "Yes" and "1" switch the feed on, "y" and "N" switch it off. Without local settings the
    // earlier choice stays.
    std::string notify = KvFilterSettingReader(localSettings).TextOr("bGrayMailNotifyGatewayAdmin", "Y");
    m_gatewayNotify = !notify.empty() && (notify[0] == '1' || notify[0] == 'Y') ? 1 : 0;
  }
  // Set last, after the steps that can fail; PostsiftItem does not scan until it is set.
  m_settings.loaded = 1;
  return 0;
}

std::string KvSpamScanner::GetRealSender(const char* sender) { return KvMailAddress::Of(sender ? sender : ""); }

// The entries are wildcard patterns, so the set cannot be searched by key and is walked until one
// matches. wildcardComp returns 0 for a match, and an empty set matches nobody.
bool KvSpamScanner::SenderInBlackOrWhiteList(const char* sender, const std::set<std::string, KvCaseLess>& set) {
  for (const std::string& pattern : set)
    if (wildcardComp(pattern.c_str(), sender) == 0) return true;
  return false;
}

const char* KvSpamScanner::getGrayMailCategoryTypeByEnum(uint32_t category) {
  // A number the table does not know counts as the unknown category.
  return category < 3 ? kGrayCategories[category] : kGrayCategories[0];
}

// The values keep the order of the header, which matters because IsInternalSubmission looks at the
// first relay derived from them. The list is cleared first, so a mail without a MIME message or
// root gives an empty list, not the previous one.
void KvSpamScanner::parseReciveHeaderfromMailHeader(KvMsgMessage* message, std::vector<std::string>* values) {
  values->clear();
  KvMsgEntity* root = message ? message->GetRootEntity() : nullptr;
  if (root == nullptr) return;
  int count = root->GetHeaderFieldCount();
  for (int i = 0; i < count; ++i) {
    KvMsgHeaderField field;
    if (root->GetHeaderField(i, &field) != 0 || field.name == nullptr) continue;
    if (strncasecmp(field.name, "Received", 8) == 0) values->push_back(field.value ? field.value : "");
  }
}

// Sends one type 0 record per relay and then a type 1 record that closes the mail and carries the
// found flag. Two relays give three messages; no relays still give the closing one.
void KvSpamScanner::CountMTAs(const std::vector<std::string>& relays, bool found) {
  if (!m_gatewayNotify || m_gatewayQueue == 0) return;
  for (const std::string& relay : relays) {
    // The address field has 60 bytes, and a text of 59 leaves the last one as the zero that memset
    // put there. A longer relay is left out, not cut.
    if (relay.size() > 59) continue;
    GatewayRecord record;
    memset(&record, 0, sizeof record);
    record.type = 0;
    memcpy(record.address, relay.data(), relay.size());
    MQPut(m_gatewayQueue, 1, &record, sizeof record, 0);
  }
  GatewayRecord end;
  memset(&end, 0, sizeof end);
  end.type = 1;
  end.found = found ? 1 : 0;
  MQPut(m_gatewayQueue, 1, &end, sizeof end, 0);
}

// Appends one line per mail to a file in the current directory, for the QA test switch only. A
// file that cannot be opened is ignored, so the scan does not depend on it.
void KvSpamScanner::_writeQrvResult(const std::string& sender, const std::string& answer) const {
  FILE* file = fopen("qrv.result", "a");
  if (file == nullptr) return;
  fprintf(file, "SenderIP: %s ==> %s\n", sender.empty() ? "Not Find" : sender.c_str(),
          answer.empty() ? "Not block" : answer.c_str());
  fclose(file);
}

// Parses the headers on the first call and hands out the same list afterwards. The separate m_read
// flag keeps a mail without such headers from being parsed again. The reference is valid as long
// as this object lives.
const std::vector<std::string>& KvSpamScanner::ReceivedValues::Get() {
  if (!m_read) parseReciveHeaderfromMailHeader(m_mail->GetMimeMsg(), &m_values);
  m_read = true;
  return m_values;
}

// For callers without a parsed list; PostsiftItem uses the other overload so that the reputation
// step can reuse the values.
bool KvSpamScanner::IsInternalSubmission(KvMailMessage* mail) {
  ReceivedValues received(mail);
  return IsInternalSubmission(mail, &received);
}

bool KvSpamScanner::IsInternalSubmission(KvMailMessage* mail, ReceivedValues* received) {
  // Directions 1 (local to local) and 2 (local to outside).
  KV_MAIL_BOUND bound = mail->GetBound();
  // The direction is checked before Get is called, so mails of other directions cost no header
  // parsing here.
  if (bound != 1 && bound != 2) return false;
  std::vector<std::string> relays;
  ZRKQ::KvGrayMailScanner::parseMTAsfromReceiveHeader(received->Get(), &relays);
  // With no relay to compare, the mail does not count as internal and goes on to the scan.
  if (relays.empty()) return false;
  for (const ZRKQ::InternetAddress& gateway : ZRKQ::KvGrayMailScanner::GatewayAddresses())
    if (ZRKQ::KvGrayMailScanner::MatchesGateway(relays.front(), gateway)) return true;
  return false;
}

// Returns false only when the spam part is off and no outside sender was found; PostsiftItem then
// ends, and the mail is merely reported to the gateway feed. Otherwise the headers are added and
// the caller must see that they are stored.
bool KvSpamScanner::_reputationStep(KvMailMessage* mail, ReceivedValues* received) {
  std::string sender, answer;
  std::vector<std::string> relays;
  bool found = m_reputation.PostsiftItem(received->Get(), sender, answer, relays);
  bool outside = found && sender != ZRKQ::KvGrayMailScanner::kInternalIP;
  if (outside || m_spamEnabled) {
    std::string value = outside ? sender + "-" + (answer.empty() ? "0.0.0.0" : answer) : "0.0.0.0-0.0.0.0";
    const std::pair<const char*, std::string> headers[] = {
        {"X-KV-AS-QRV", value}, {"X-KV-AS-GCONF", "11"}, {"X-KV-AS-SMTP", "1.0 LQ== LQ=="}};
    for (const auto& header : headers) {
      mail->AddXHeader(header.first, header.second.c_str(), header.first);
      mail->InsertMIMEXheader(header.first, header.second.c_str());
    }
    if (g_mEnableQATest) _writeQrvResult(found ? sender : std::string(), answer);
    return true;
  }
  CountMTAs(relays, found);
  return false;
}

void KvSpamScanner::_writeLog(KvMailMessage* mail, int actionMessage, const char* qid) {
  // The tokens must be settled before SetLogSection, which is handed them for the entry.
  _settleTokens();
  m_scannerLog.SetLogSection(m_pActionHandle, mail, &m_notifyTokens);
  // A quarantine id is recorded only for a mail that was quarantined and has a non-empty id.
  if (actionMessage == kMsgQuarantined && qid != nullptr && qid[0]) m_scannerLog.SetQID(qid);
  m_scannerLog.AddLog(KvI18NMessage::GetMessage(kMsgWholeMail), m_logDetail.c_str(),
                      static_cast<unsigned>(actionMessage), 'L', nullptr, 'N');
  if (m_pActionHandle) m_scannerLog.WriteToDB(KvActionHandle::kRealTimeMail);
}

void KvSpamScanner::_doAction(KvMailMessage* mail, uint16_t* outcome) {
  *outcome = kOutcomePassed;
  switch (m_settings.action) {
    case kActionBlock:
      _doBlockAction(mail, true, outcome);
      return;
    case kActionQuarantine:
      _doEUQAction(mail, m_settings.euq, outcome);
      return;
    // Any other action value leaves the mail alone and only writes a log entry.
    default:
      _writeLog(mail, kMsgPassed, nullptr);
      return;
  }
}

void KvSpamScanner::_writeVerdictHeaders(KvMailMessage* mail, KvASContent* content) {
  char native[64];
  // Four decimals, so a score of 7.25 becomes "7.2500". The text is then turned into LMBCS, the
  // character set of Notes texts.
  snprintf(native, sizeof native, "%.4f", content->score);
  char score[32];
  WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, static_cast<WORD>(strlen(native)), score, 31);
  // OSTranslate returns a length and does not terminate the text. It may fill 31 of the 32 bytes,
  // which leaves room for this zero: "7.2500" is ended at index 6.
  score[length < 32 ? length : 31] = 0;
  // An environment variable that is not set reads as 0, so the console messages are on by default.
  const bool verbose = m_spamEnabled && OSGetEnvironmentLong("SpamVerboseDisabled") == 0;
  char verdict[256] = {0};
  switch (content->mailType) {
    case KV_AS_TYPE_SPAM:
    case KV_AS_TYPE_MALWARE:
      kv_snprintf(verdict, sizeof verdict, KvI18NMessage::GetMessage(kMsgSpamScore), score);
      if (verbose) AddInLogMessageText(KvI18NMessage::GetMessage(kMsgSpamScore), NOERROR, score);
      break;
    case KV_AS_TYPE_PHISHING:
      kv_strncpy(verdict, KvI18NMessage::GetMessage(kMsgPhishing), sizeof verdict, sizeof verdict - 1);
      if (verbose) AddInLogMessageText("%s", NOERROR, verdict);
      break;
    case KV_AS_TYPE_SUSPICIOUS:
      kv_strncpy(verdict, KvI18NMessage::GetMessage(kMsgSuspicious), sizeof verdict, sizeof verdict - 1);
      if (verbose) AddInLogMessageText("%s", NOERROR, verdict);
      break;
    // Graymail gets headers but no verdict text, so m_logDetail keeps what PostsiftItem put there.
    // If the category cannot be read, the value already in content is used.
    case KV_AS_TYPE_GRAYMAIL: {
      uint32_t category = 0;
      int size = 4;
      if (dynamic_KV_AS_getMetaResult(m_meta, KV_AS_RESULT_GRAY_CATEGORY, &category, &size) > 0)
        content->grayCategory = category;
      mail->AddXHeader("X-KV-AS-IS_GRAYMAIL", "YES", "X-KV-AS-IS_GRAYMAIL");
      mail->AddXHeader("X-KV-AS-GRAYMAIL_TYPE", getGrayMailCategoryTypeByEnum(content->grayCategory),
                       "X-KV-AS-GRAYMAIL_TYPE");
      break;
    }
    default:
      break;
  }
  // Replaces the text PostsiftItem chose, so a blocked sender whose mail was scanned and found to
  // be spam is logged with the spam score.
  if (verdict[0]) m_logDetail = verdict;
  mail->AddXHeader("X_KV_AS_Product_Ver", mXHeader_Ver, "X-KV-AS-Product-Ver");
  const struct {
    int id;
    const char* name;
  } engineHeaders[] = {{KV_AS_XHDR_RESULT, "X-KV-AS-Result"},
                       {KV_AS_XHDR_VERSION, "X-KORVI-Version"},
                       {KV_AS_XHDR_MATCHED_RID, "X-KORVI-MatchedRID"}};
  for (const auto& header : engineHeaders) {
    // The engine may have no value for a header; that header is then left out.
    const char* value = dynamic_KV_AS_getXHeader(m_meta, header.id);
    if (value != nullptr) mail->AddXHeader(header.name, value, header.name);
  }
  // This save also covers the reputation headers added earlier, and it may be held back;
  // PostsiftItem calls StorePendingSave before it acts.
  mail->SaveOrLetWait(UPDATE_FORCE);
}

// The meta is created for the first mail that needs it and reused until the destructor. After a
// failure the pointer is null again, so the next mail makes a new attempt.
bool KvSpamScanner::_ensureMeta() {
  if (m_meta != nullptr) return true;
  int result = dynamic_KV_AS_initMeta(&m_meta);
  if (result <= 0) {
    KVLOG(0, "KV_AS_initMeta error(%d).", result);
    m_meta = nullptr;
    return false;
  }
  return true;
}

// A result of 0 covers skipped mails as well as scanned ones. Failures while the engine is being
// set up return kErrEngine; a failed scan call is logged and the mail goes on with the values
// already in content.
int KvSpamScanner::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                                KvActionHandle* handle) {
  if (int error = _beginPostsift(mail, handle, outcome, {kErrArguments, kErrArguments, 0})) return error;
  // The graymail verdict items are this scan's to write: a mail that
  // arrives with them carries a sender's words, which never count.
  for (const char* item : kVerdictItems) RemoveItem(mail->GetNotehandle(), item);
  if (!mail->IsRFC822Message()) {
    KVLOG(2, "Not a valid RFC message, Skip SPAM scan");
    return 0;
  }
  if (mail->IsSMTPFromNotes()) {
    KVLOG(2, "It is a SMTP mail sent by Notes client, Skip SPAM scan");
    return 0;
  }
  ReceivedValues received(mail);
  if (IsInternalSubmission(mail, &received)) {
    KVLOG(2, "It is a internal SMTP mail, skip scan");
    return 0;
  }
  // Checked after the skips, so a mail that needs no scan is not reported as an error while the
  // engine is down.
  if (!msInitialized) {
    KVLOG(0, "KORVI uninitialized");
    return kErrNotStarted;
  }
  if (!m_settings.loaded) return 0;
  // UrlExtractCallback adds to this mail. The guard below clears the pointer on every way out, so
  // a later callback cannot reach a mail that is gone.
  m_currentMail = mail;
  struct CurrentMailReset {
    KvSpamScanner* scanner;
    ~CurrentMailReset() { scanner->m_currentMail = nullptr; }
  } reset{this};

  // The reputation headers are stored with the verdict headers in one
  // update; a scan that ends before the verdict stores them on its own.
  struct ReputationSave {
    KvMailMessage* mail;
    bool pending;
    ~ReputationSave() {
      if (pending) mail->Save(UPDATE_FORCE);
    }
  } reputationSave{mail, false};
  if (m_grayMailEnabled) {
    if (!_reputationStep(mail, &received)) return 0;
    reputationSave.pending = true;
  }

  _initScanMembers(handle);
  handle->SetTaskType(KvActionHandle::kRealTimeMail);
  // Most mails take no action: the subject, parties and send time are read
  // for the tokens only when one is taken, before anything changes the mail.
  _deferTokens(mail, KvI18NMessage::GetMessage(kMsgFilterName));
  // The deferred tokens refer to this mail, so they are dropped on each return from here on,
  // whether or not an action settled them.
  struct DeferredTokensDrop {
    KvSpamScanner* scanner;
    ~DeferredTokensDrop() { scanner->_dropDeferredTokens(); }
  } dropTokens{this};
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);
  if (!_ensureMeta()) return kErrEngine;
  int result = dynamic_KV_AS_setMetaCallback(m_meta, KV_AS_CB_CHARSET, reinterpret_cast<void*>(&convCharsetCallback),
                                             this);
  if (result > 0)
    result = dynamic_KV_AS_setMetaCallback(m_meta, KV_AS_CB_URL, reinterpret_cast<void*>(&UrlExtractCallback), this);
  if (result <= 0) {
    KVLOG(0, "KV_AS_setMetaCallback error(%d).", result);
    return kErrEngine;
  }

  KvASContent content;
  // Empties the meta for the next mail on every later return. It is declared after content and
  // therefore destroyed first, so the records in content still exist while the engine cleans up.
  struct MetaCleaner {
    KV_AS_META meta;
    ~MetaCleaner() { dynamic_KV_AS_cleanMeta(meta); }
  } cleaner{m_meta};
  // Two ways to fill the same content: from the Notes items when the variable is set, otherwise
  // from the MIME message.
  if (OSGetEnvironmentLong("ZRNExtractMailWithNotesStyle") != 0) {
    _prepareHeaders(mail, &content);
    _prepareBody(mail, &content);
  } else {
    _prepareHeadersEx(mail, &content);
    _prepareBodyEx(mail, &content);
  }

  char from[512] = {0};
  mail->GetSender(from, sizeof from);
  std::string sender = GetRealSender(from);
  bool blocked = false, approved = false, triggered = false;
  // The sender lists belong to the spam part; with graymail alone both flags stay false.
  if (m_spamEnabled) {
    if (msCommCfg.enableBlackList && SenderInBlackOrWhiteList(sender.c_str(), m_BlackList)) {
      mail->AddXHeader("X_KV_AS_User_Blocked_Sender", "Yes", "X-KV-AS-User-Blocked-Sender");
      blocked = true;
    }
    if (msCommCfg.enableWhiteList && SenderInBlackOrWhiteList(sender.c_str(), m_WhiteList)) {
      mail->AddXHeader("X_KV_AS_User_Approved_Sender", "Yes", "X-KV-AS-User-Approved-Sender");
      approved = true;
    }
  }
  // A blocked sender needs no verdict; an approved one still does, since
  // approval never covers phishing or malware.
  bool scan = !blocked || m_grayMailEnabled;
  m_logDetail = KvI18NMessage::GetMessage(blocked ? kMsgBlockedSender : kMsgDisplayName);
  bool dangerous = false;
  if (scan) {
    result = dynamic_KV_AS_scanContent(m_RuleSet, m_Context, m_meta);
    if (result <= 0) KVLOG(0, "KV_AS_scanContent error(%d)", result);
    // The size tells the engine how large the result buffer is, 4 bytes for the type and 8 for the
    // score. It is passed by pointer, so it is set anew before the second call.
    int size = 4;
    uint32_t type = 0;
    result = dynamic_KV_AS_getMetaResult(m_meta, KV_AS_RESULT_TYPE, &type, &size);
    if (result <= 0) KVLOG(0, "KV_AS_getMetaResult error(%d)", result);
    else content.mailType = type;
    size = 8;
    double score = 0;
    result = dynamic_KV_AS_getMetaResult(m_meta, KV_AS_RESULT_SCORE, &score, &size);
    if (result <= 0) KVLOG(0, "KV_AS_getMetaResult error(%d)", result);
    else content.score = score;
    switch (content.mailType) {
      case KV_AS_TYPE_PHISHING:
      case KV_AS_TYPE_MALWARE:
        // Dangerous types override an approved sender below, while spam and suspicious mail only
        // trigger. Graymail does neither and is just marked.
        dangerous = true;
        triggered = true;
        break;
      case KV_AS_TYPE_SPAM:
      case KV_AS_TYPE_SUSPICIOUS:
        triggered = true;
        break;
      default:
        break;
    }
    _writeVerdictHeaders(mail, &content);
    // The verdict save has taken the reputation headers along, so the guard must not save a second
    // time.
    reputationSave.pending = false;
  }
  bool act = false;
  if (m_spamEnabled) {
    // The two orders differ for a sender on both lists. With the value 1 approval wins and a
    // harmless mail passes; with any other value the block wins. Phishing and malware lead to an
    // action either way.
    if (OSGetEnvironmentLong("ZRKQ_APPROVED_SENDER_FIRST") == 1)
      act = dangerous || (!approved && (blocked || triggered));
    else
      act = blocked || dangerous || (triggered && !approved);
  }
  KVLOG(2, "take Action: %d, bWList: %d, bBList: %d, bTriger: %d", act ? 1 : 0, approved ? 1 : 0, blocked ? 1 : 0,
        triggered ? 1 : 0);
  if (act) {
    mail->StorePendingSave();  // the verdict is stored before any action on the mail
    _settleTokens();  // before the stamp changes the subject
    if (m_settings.stampText[0]) {
      mail->InsertDisclaimer(KV_INSERT_BEFORE_SUBJECT, m_settings.stampText,
                             static_cast<int>(strlen(m_settings.stampText)), nullptr);
      *outcome = kOutcomeModified;
    }
    _doAction(mail, outcome);
  }
  return 0;
}

// The user pointer is the scanner given at registration in PostsiftItem. The texts are copied by
// their stated length, so they need no terminating zero.
int KvSpamScanner::UrlExtractCallback(const KV_AS_URL* urls, int count, void* user) {
  KvSpamScanner* scanner = static_cast<KvSpamScanner*>(user);
  if (scanner == nullptr || scanner->m_currentMail == nullptr || urls == nullptr) return 0;
  for (int i = 0; i < count; ++i)
    if (urls[i].text != nullptr) scanner->m_currentMail->GetURLs().insert(std::string(urls[i].text, urls[i].length));
  return 0;
}

int KvSpamScanner::convCharsetCallback(const char* from, const char* to, const char* in, unsigned int, char* out,
                                       unsigned int* outSize) {
  if (outSize == nullptr) return -1;
  // The size goes in as the room in the output and comes back as the converted length. The
  // converter works with size_t, which can be wider than unsigned int, so a local variable stands
  // between the two.
  size_t length = *outSize;
  int result = KvMsg_CharsetConverterString(in, from, out, to, &length, KVMSG_CONVERT_SUBSTITUTE, '?');
  *outSize = static_cast<unsigned int>(length);
  return result;
}
