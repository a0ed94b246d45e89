// kv_common_msg_scanner.cpp - the message-property filter: settings, and the
// scan of one mail in the order size, encryption (with the stamp), partial
// message, body charset. A property whose action disposes of the mail ends
// the scan; the others log, notify and go on.
#include "KvCommonMsgScanner.h"

#include <string.h>

#include <vector>

#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvLMBCS.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvText.h"
#include "kv_filter_settings.h"
#include "kvmsg/kvmsg.h"

namespace {

// These are ids of texts fetched through KvI18NMessage::GetMessage. A cause id passed to
// _prepareDetected becomes both the CAUSE token of the notification and the text of the log entry.
constexpr int kFilterName = 70006;
constexpr int kLogName = 70028;
constexpr int kCauseSize = 70007;
constexpr int kCauseInternal = 70008;
constexpr int kCauseInbound = 70009;
constexpr int kCauseOutbound = 70010;
constexpr int kCausePartial = 70011;
constexpr int kCauseCharset = 70048;
constexpr int kCauseUnreadable = 70042;

}  // namespace

// The token names added here must be the same ones _prepareDetected fills with SetItem.
KvCommonMsgScanner::KvCommonMsgScanner() {
  _initMembers(KvI18NMessage::GetMessage(kFilterName));
  _initNotificationToken();
  m_filterName = KvI18NMessage::GetMessage(kFilterName);
  m_detectTokens.Initialize(2, m_charsetInfo);
  m_detectTokens.AddOneToken("CAUSE");
  m_detectTokens.AddOneToken("ACTION");
}

// The returned status is that of the filter key alone; the rule key is not used by this filter.
int KvCommonMsgScanner::LoadSettings(KvRegKey* localSettings, KvRegKey*, KvRegKey* filterKey) {
  _loadServerSetting(localSettings);
  return _loadScanSettings(filterKey);
}

// A null key returns before anything is reset, so the current settings stay as they are. Otherwise
// everything is rebuilt from the key, and an action is read only when its check is on.
int KvCommonMsgScanner::_loadScanSettings(KvRegKey* key) {
  if (key == nullptr) return KV_SCAN_ERR_NO_FILTER_KEY;
  m_adminText[0] = m_internalText[0] = m_externalText[0] = '\0';
  // Starting from a fresh object keeps a check that is now off from carrying over the action,
  // stamp or charset list of the previous load.
  m_settings = CommonMsgScanSettings();
  KvFilterSettingReader read(key);
  CommonMsgScanSettings& s = m_settings;
  // Only a size delay reads a window; any other delay waits for one that
  // never opens rather than for whatever the last load left.
  _resetDelayWindow();
  s.sizeCheck = read.Text("MessageSizeEnabled") == "Y";
  s.encryptedInternal = read.Text("EncryptedWithinEnabled") == "Y";
  s.encryptedInbound = read.Text("EncryptedInboundEnabled") == "Y";
  s.encryptedOutbound = read.Text("EncryptedOutboundEnabled") == "Y";
  s.partialCheck = read.Text("PartialEnabled") == "Y";
  s.stampOn = read.Text("EncryptedStampEnabled") == "1";
  std::string charset = read.Text("CharsetEnabled");
  s.charsetCheck = charset == "Y" || charset == "y";

  if (s.sizeCheck) {
    s.sizeCompare = KvFilterSettingReader::Comparison(read.Text("MessageSizeCompare"));
    int32_t threshold = 0;
    if (!read.Number("MessageSizeThreshold", &threshold)) {
      // The configuration stores a threshold with the check; without one
      // nothing can be compared, so the size check stays off.
      KVLOG(-2049, "MessageSizeThreshold missing, size check off");
      // The rest of the block still runs with a threshold of 0. That has no effect on a scan,
      // because _anyCheckHits and PostsiftItem both test sizeCheck before they compare a size.
      s.sizeCheck = 0;
    }
    s.sizeThreshold =
        KvFilterSettingReader::Multiply(static_cast<uint32_t>(threshold), read.Text("MessageSizeMultiplier"));
    s.sizeAction = _transferMailAction(read.Text("MessageSizeAction").c_str());
    _resetDelayWindow();
    if (s.sizeAction == 11) {
      const KvTextList* days = read.List("MessageSizeSendDaysRange");
      if (days != nullptr) _parseDelayDays(const_cast<KvTextList*>(days));
      read.FirstPair("MessageSizeSendTimeRange", &m_delayStart, &m_delayEnd);
    }
  }
  if (s.encryptedInternal) s.internalAction = _transferMailAction(read.Text("EncryptedWithinAction").c_str());
  if (s.encryptedInbound) s.inboundAction = _transferMailAction(read.Text("EncryptedInboundAction").c_str());
  if (s.encryptedOutbound) s.outboundAction = _transferMailAction(read.Text("EncryptedOutboundAction").c_str());
  if (s.partialCheck) s.partialAction = _transferMailAction(read.Text("PartialAction").c_str());
  if (s.stampOn)
    kv_strncpy(s.stamp, read.Text("EncryptedStampMessage").c_str(), sizeof(s.stamp), static_cast<size_t>(-1));
  s.charsets.clear();
  // Listed names are upper-cased by the same function as the charsets found in a mail, so "utf-8"
  // in the list and "Utf-8" in a part both become "UTF-8" and compare equal. Empty entries are
  // skipped. With no list the set stays empty: no charset can match, but a mail that cannot be
  // read still counts as a hit.
  if (s.charsetCheck) {
    s.charsetAction = _transferMailAction(read.Text("CharsetAction").c_str());
    const KvTextList* names = read.List("CharsetSetting");
    for (WORD i = 0; names != nullptr && i < names->GetCount(); ++i) {
      if ((*names)[i].empty()) continue;
      char upper[1024] = {0};
      _LMBCS_toUpperString((*names)[i].c_str(), upper, sizeof(upper));
      s.charsets.insert(upper);
    }
  }
  kv_strncpy(s.adminTemplate, read.Text("AdminMessage").c_str(), sizeof(s.adminTemplate), static_cast<size_t>(-1));
  kv_strncpy(s.internalTemplate, read.Text("InternalMessage").c_str(), sizeof(s.internalTemplate),
             static_cast<size_t>(-1));
  kv_strncpy(s.externalTemplate, read.Text("ExternalMessage").c_str(), sizeof(s.externalTemplate),
             static_cast<size_t>(-1));
  // Set last, after every setting is in place; PostsiftItem does nothing while it is 0.
  s.loaded = 1;
  return 0;
}

// Handles one hit: fills the three notification texts from their templates, runs the action, then
// logs it. Each hit overwrites the texts of the one before. Returns 1 when the scan must stop and
// 0 when the next check may run. blockType needs at least two characters, as its first two are
// copied into the code given to _doAction.
int KvCommonMsgScanner::_prepareDetected(KvMailMessage* mail, uint16_t* outcome, int cause, uint16_t action, char kind,
                                         const char* blockType) {
  _readTokensOnce(mail);
  int actionId = _getActionIndex(action);
  const char* causeText = KvI18NMessage::GetMessage(cause);
  m_detectTokens.CleanValue();
  m_detectTokens.SetItem("CAUSE", causeText, 0);
  m_detectTokens.SetItem("ACTION", KvI18NMessage::GetMessage(actionId), 0);
  m_detectTokens.TokenReplace(m_settings.adminTemplate, m_adminText, sizeof(m_adminText), 1);
  m_detectTokens.TokenReplace(m_settings.internalTemplate, m_internalText, sizeof(m_internalText), 1);
  m_detectTokens.TokenReplace(m_settings.externalTemplate, m_externalText, sizeof(m_externalText), 1);
  char code[3] = {blockType[0], blockType[1], '\0'};
  int gone = _doAction(action, mail, outcome, KvActionHandle::kMessage, code);
  // An action may write the note through its handle: what the next checks
  // read is read again.
  mail->GetProperties().Forget();
  // Logged after the action because the logged id depends on the outcome the action has just set.
  m_scannerLog.AddLog(KvI18NMessage::GetMessage(kLogName), causeText, _loggedActionId(action, *outcome), kind, nullptr,
                      'N');
  // A failed action leaves the mail held: nothing more is checked.
  return gone != 0 || *outcome == kOutcomeActionFailed ? 1 : 0;
}

// Reads the mail's tokens at most once per scan, so later hits reuse the values of the first read
// even if an action has changed the mail since. PostsiftItem must clear m_tokensRead for each
// mail, or the tokens of the previous mail would be used.
void KvCommonMsgScanner::_readTokensOnce(KvMailMessage* mail) {
  if (m_tokensRead) return;
  _initTokens(mail, KvI18NMessage::GetMessage(kFilterName));
  m_tokensRead = true;
}

// Stops at the first body whose parse status means a partial mail. When the bodies cannot be
// fetched the answer is false, so an unreadable mail is not reported as partial.
bool KvCommonMsgScanner::_isPartialMail(KvMailMessage* mail) {
  KvMIMEBodies bodies;
  int status = mail->GetMIMEBodies(&bodies);
  if (status != 0) {
    KVLOG(-2049, "encountered an error in getting MIME bodies: %d", status);
    return false;
  }
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    KVLOG(-2051, "entered No. %d body item", static_cast<int>(i));
    KvMIMEbody& body = bodies[i];
    if (!body.IsRealBody() || body.GetRawContentLen() == 0) continue;
    KVLOG(-2051, "No. %d body item is a real body", static_cast<int>(i));
    if (KvIsPartialMailStatus(body.ParseStatus(bodies.bIsSimpleMIMEMail(), &mail->GetMimeParseMemo()))) return true;
  }
  return false;
}

// Collects the upper-cased charsets of the body entities in order, up to the first body that fails
// to parse. Charsets found before the failure are kept and unreadableAfter is set. If a first body
// gives UTF-8 and the second fails, the reading is {"UTF-8"} with the flag set: a match when UTF-8
// is listed, unreadable otherwise.
KvMailProperties::CharsetReading KvCommonMsgScanner::_readBodyCharsets(KvMailMessage* mail) {
  KVLOG(-2051, "KvCommonMsgScanner::_readBodyCharsets enter");
  KvMailProperties::CharsetReading reading;
  KvMIMEBodies bodies;
  int status = mail->GetMIMEBodies(&bodies);
  if (status != 0) {
    KVLOG(-2049, "encountered an error in getting MIME bodies: %d", status);
    reading.unreadableAfter = true;
    return reading;
  }
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    KvMIMEbody& body = bodies[i];
    if (!body.IsRealBody() || body.GetRawContentLen() == 0) continue;
    status = body.ParseRawContent(bodies.bIsSimpleMIMEMail());
    if (status != 0) {
      if (KvIsPartialMailStatus(status))
        KVLOG(-2049, "encountered partial mail, break");
      else
        KVLOG(-2049, "encountered an error in parsing MIME body: %d", status);
      reading.unreadableAfter = true;
      break;
    }
    for (KvMsgEntity* entity = body.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      // Attachments are passed over, so the charset of an attached text file does not trigger the
      // check.
      if (attributes == nullptr || _isAttachment(attributes)) continue;
      if (attributes->charset == nullptr || attributes->charset[0] == '\0') continue;
      KVLOG(-2051, "KvCommonMsgScanner::_readBodyCharsets body entity charset:%s", attributes->charset);
      char upper[1024] = {0};
      _LMBCS_toUpperString(attributes->charset, upper, sizeof(upper));
      reading.charsets.push_back(upper);
    }
  }
  return reading;
}

// What is kept with the mail is the full reading, not the match result, so it does not depend on
// this rule's list and a rule with another list can use it too.
KvCommonMsgScanner::CharsetResult KvCommonMsgScanner::_isMessageBodyCharsetMatch(KvMailMessage* mail) {
  KvMailProperties& properties = mail->GetProperties();
  const KvMailProperties::CharsetReading* reading = properties.FindCharsets();
  if (reading == nullptr) reading = &properties.KeepCharsets(_readBodyCharsets(mail));
  // In the parts' order: a listed charset before a part that cannot be
  // parsed is a match, a part that cannot be parsed before one is not.
  CharsetResult result = reading->unreadableAfter ? kUnreadable : kNoMatch;
  for (const std::string& charset : reading->charsets) {
    if (m_settings.charsets.count(charset) != 0) {
      result = kMatch;
      break;
    }
  }
  KVLOG(-2051, "KvCommonMsgScanner::_isMessageBodyCharsetMatch return %d", static_cast<int>(result));
  return result;
}

bool KvCommonMsgScanner::_isPartialMailKnown(KvMailMessage* mail) {
  KvMailProperties& properties = mail->GetProperties();
  // FindPartial returns a pointer so that "not yet determined" (null) stays distinct from a known
  // answer of false, which must not cause another parse.
  if (const bool* known = properties.FindPartial()) return *known;
  bool partial = _isPartialMail(mail);
  properties.KeepPartial(partial);
  return partial;
}

// Compare value 3 means equal and 4 means smaller; any other value means larger. With a threshold
// of 1000, a mail of exactly 1000 hits only under 3.
bool KvCommonMsgScanner::_sizeHits(DWORD size) const {
  const CommonMsgScanSettings& s = m_settings;
  return s.sizeCompare == 3   ? size == s.sizeThreshold
         : s.sizeCompare == 4 ? size < s.sizeThreshold
                              : size > s.sizeThreshold;
}

// Asks the same questions as PostsiftItem but changes nothing in the mail. The conditions in both
// must stay in step: a check added only there would not run for a mail that hits nothing else,
// because PostsiftItem returns early on false. The bodies are parsed only when the size and
// encryption checks have not already given a hit.
bool KvCommonMsgScanner::_anyCheckHits(KvMailMessage* mail) {
  const CommonMsgScanSettings& s = m_settings;
  if (s.sizeCheck && !_skipDelayAction(mail, s.sizeAction) && _sizeHits(mail->GetPropertySize())) return true;
  if ((s.encryptedInternal || s.encryptedInbound || s.encryptedOutbound || s.stampOn) && mail->IsPropertyEncrypted()) {
    int bound = mail->GetBound();
    // The stamp applies to encrypted mail of any bound, while the three checks each need their
    // own: 1 internal, 2 to 3 outbound, 4 to 6 inbound.
    if (s.stampOn || (s.encryptedInternal && bound == 1) || (s.encryptedInbound && bound >= 4 && bound <= 6) ||
        (s.encryptedOutbound && (bound == 2 || bound == 3)))
      return true;
  }
  if (!(s.partialCheck || s.charsetCheck) || !mail->IsPropertyMime()) return false;
  if (s.partialCheck && _isPartialMailKnown(mail)) return true;
  // An unreadable mail counts as a hit here, since PostsiftItem acts on it as well.
  return s.charsetCheck && _isMessageBodyCharsetMatch(mail) != kNoMatch;
}

// Returns 0 whether or not a check hit; the result of the scan is passed back through outcome.
// Only a failed _beginPostsift gives another value.
int KvCommonMsgScanner::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                                     KvActionHandle* handle) {
  if (int error = _beginPostsift(mail, handle, outcome, {KV_MSG_ERR_NO_MAIL, KV_MSG_ERR_NO_HANDLE, -2049, true}))
    return error;
  const CommonMsgScanSettings& s = m_settings;
  if (!s.loaded) return 0;
  // Most mails hit nothing, and every rule with this filter asks: what the
  // checks read is the mail's, read once while it stays as it is, and a
  // rule none of whose checks hits does nothing more.
  if (!_anyCheckHits(mail)) return 0;
  _initScanMembers(handle);
  m_tokensRead = false;
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);

  bool gone = false;
  // Tested again because _anyCheckHits tells only that some check hits, not which one.
  if (s.sizeCheck && !_skipDelayAction(mail, s.sizeAction)) {
    if (_sizeHits(mail->GetPropertySize()))
      gone = _prepareDetected(mail, outcome, kCauseSize, s.sizeAction, 'M', "FB") != 0;
  }

  if (!gone && mail->IsPropertyEncrypted()) {
    int bound = mail->GetBound();
    KVLOG(-2050, "Encrypted. Mail bound is: %d", bound);
    // The three bound ranges do not overlap, so at most one of these checks fires for a mail.
    if (s.encryptedInternal && bound == 1)
      gone = _prepareDetected(mail, outcome, kCauseInternal, s.internalAction, 'W', "EB") != 0;
    if (!gone && s.encryptedInbound && bound >= 4 && bound <= 6)
      gone = _prepareDetected(mail, outcome, kCauseInbound, s.inboundAction, 'I', "EB") != 0;
    if (!gone && s.encryptedOutbound && (bound == 2 || bound == 3))
      gone = _prepareDetected(mail, outcome, kCauseOutbound, s.outboundAction, 'O', "EB") != 0;
    // Not reached when an earlier action disposed of the mail or failed. Outcome is changed only
    // if the stamp was really inserted.
    if (!gone && s.stampOn) {
      // The tokens name the subject as it came, before the stamp.
      _readTokensOnce(mail);
      int status = mail->InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, s.stamp, static_cast<int>(strlen(s.stamp)), nullptr);
      if (status == 0)
        *outcome = 1;
      else
        KVLOG(-2049, "unable to stamp the subject, return %d", status);
    }
  }

  // Asked only now, because _prepareDetected makes the mail forget its properties after an action,
  // and the answer must fit the mail as it is after the earlier checks.
  bool mime = !gone && mail->IsPropertyMime();
  if (mime && s.partialCheck && _isPartialMailKnown(mail))
    gone = _prepareDetected(mail, outcome, kCausePartial, s.partialAction, 'P', "FB") != 0;

  // A listed charset and an unreadable mail lead to the same action; only the reported cause
  // differs.
  if (!gone && mime && s.charsetCheck) {
    CharsetResult charset = _isMessageBodyCharsetMatch(mail);
    if (charset != kNoMatch)
      gone = _prepareDetected(mail, outcome, charset == kMatch ? kCauseCharset : kCauseUnreadable, s.charsetAction, 'P',
                              "FB") != 0;
  }

  // Every scan that got past the early returns ends here, even when the mail is gone, so that a
  // pending notification is sent and the collected log entries are written.
  if (m_notificationPending) _sendNotification(mail, KvActionHandle::kMessage, nullptr);
  m_scannerLog.WriteToDB(handle->GetTaskType());
  return 0;
}
