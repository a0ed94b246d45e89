// kv_graymail_handler.cpp - the graymail filter of a mail rule (see
// KvGrayMailHandler.h).
#include <string.h>
#include <strings.h>

#include "KvCommonUtil.h"
#include "KvGrayMailHandler.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "../filters/kv_filter_settings.h"

namespace ZRKQ {

namespace {

// Acts on the graymail verdict that a mail already carries in its headers. LoadSettings reads an
// action, a stamp and the EUQ options for each kind of graymail, and it must succeed before
// PostsiftItem will touch a mail. PostsiftItem then takes the kind from the category header,
// stamps the subject if asked and lets _doAction block, quarantine or pass the mail. One table
// ties each kind to its registry names, log message and letter; the last two travel to _writeLog
// through m_detailMessage and m_kindLetter.
constexpr int kMsgDisplayName = 70080;
constexpr int kMsgWholeMail = 70028;
constexpr const char kDefaultStamp[] = "Graymail-Marketing";  // defaultMMLStamp

struct KindKeys {
  const char* category;  // "" matches anything
  const char* actionSwitch;
  const char* actionCode;
  const char* stampSwitch;
  const char* stampText;
  int detailMessage;
  char letter;
};

// In the order the category test runs: social first, then marketing.
const KindKeys kKindKeys[] = {
    {"KV_AS_GRAY_EMAIL_CAT_SOCIAL_NETWORK", "GreyMailSocialActionEnabled", "GreyMailSocialActionContent",
     "GreyMailSocialStampEnabled", "GreyMailSocialStampContent", 70082, 'S'},
    {"KV_AS_GRAY_EMAIL_CAT_MML", "GreyMailMMLEnabled", "GreyMailMMLActionContent", "GreyMailMMLStampEnabled",
     "GreyMailStampContent", 70081, 'M'},
    {"", "GreyMailOtherActionEnabled", "GreyMailOtherActionContent", "GreyMailOtherStampEnabled",
     "GreyMailOtherStampContent", 70083, 'O'},
};

// The table's row order is independent of the enum's values, so the rows are chosen by name here;
// a new kind needs its own branch or it gets the last row.
const KindKeys& KeysOf(KvGrayMailHandler::Kind kind) {
  return kind == KvGrayMailHandler::kSocial ? kKindKeys[0]
         : kind == KvGrayMailHandler::kMarketing ? kKindKeys[1]
                                                 : kKindKeys[2];
}

// Only the first character counts, and case matters: "Y", "Yes" and "10" are on, while "y", "true"
// and an empty text are off.
bool IsOn(const std::string& value) { return !value.empty() && (value[0] == 'Y' || value[0] == '1'); }

}  // namespace

KvGrayMailHandler::KvGrayMailHandler() {
  _initMembers(KvI18NMessage::GetMessage(kMsgDisplayName));
  _initNotificationToken();
}

// Compares only as many characters as the table's category has, ignoring case, so text after the
// name does no harm. A null category is read as empty and ends as kOther.
KvGrayMailHandler::Kind KvGrayMailHandler::KindOfCategory(const char* category) {
  const char* text = category ? category : "";
  if (strncasecmp(text, kKindKeys[0].category, strlen(kKindKeys[0].category)) == 0) return kSocial;
  if (strncasecmp(text, kKindKeys[1].category, strlen(kKindKeys[1].category)) == 0) return kMarketing;
  return kOther;
}

// Case matters here too: 'b' is not 'B' and ends in quarantine, as does any other unknown letter.
uint16_t KvGrayMailHandler::changeCharToMailAction(char letter) {
  switch (letter) {
    case 'B': return kActionBlock;
    case 'P': return kActionPass;
    case 'Q': return kActionQuarantine;
    default:
      // A letter of 0 stands for an empty setting and is logged as a space, since %c would put a
      // NUL into the line.
      KVLOG(2, "cannot parse action for action: %c", letter ? letter : ' ');
      return kActionQuarantine;
  }
}

// Everything is read into a local copy that replaces m_cfg only at the end, so a failed load
// leaves the earlier settings and m_loaded as they were. The list key has to be set before the
// call, because the EUQ options come from its AntiSpam subkey.
int KvGrayMailHandler::LoadSettings(KvRegKey*, KvRegKey*, KvRegKey* grayMailKey) {
  if (grayMailKey == nullptr) return kErrNoFilterKey;
  KvFilterSettingReader reader(grayMailKey);
  GrayMailFilterActionSetting cfg;
  for (Kind kind : {kMarketing, kSocial, kOther}) {
    const KindKeys& keys = KeysOf(kind);
    KindSetting& setting = cfg.kinds[kind];
    setting.actionEnabled = IsOn(reader.TextOr(keys.actionSwitch, ""));
    setting.stampEnabled = IsOn(reader.TextOr(keys.stampSwitch, ""));
    // A kind that is switched off keeps its default action and stamp text; PostsiftItem returns
    // before it would use them.
    if (!setting.actionEnabled) continue;
    std::string code = reader.TextOr(keys.actionCode, "Q");
    setting.action = changeCharToMailAction(code.empty() ? 0 : code[0]);
    // The default stamp text serves all three kinds, not just marketing.
    kv_strncpy(setting.stampText, reader.TextOr(keys.stampText, kDefaultStamp).c_str(), sizeof setting.stampText,
               1023);
  }
  KvRegKey* antiSpam = nullptr;
  if (m_listKey == nullptr || m_listKey->GetSubkey("AntiSpam", &antiSpam) != 0 || antiSpam == nullptr) {
    KVLOG(1, "cannot access anti-spam register, load EUQ setting");
    return kErrNoAntiSpamKey;
  }
  ReadEUQSettings(antiSpam, &cfg.euq);
  m_cfg = cfg;
  m_loaded = true;
  return 0;
}

void KvGrayMailHandler::_writeLog(KvMailMessage* mail, int actionMessage, const char* qid) {
  m_scannerLog.SetLogSection(m_pActionHandle, mail, &m_notifyTokens);
  // The quarantine id is recorded only with the quarantined message and only when there is one.
  if (actionMessage == kMsgQuarantined && qid != nullptr && qid[0]) m_scannerLog.SetQID(qid);
  m_scannerLog.AddLog(KvI18NMessage::GetMessage(kMsgWholeMail), KvI18NMessage::GetMessage(m_detailMessage),
                      static_cast<unsigned>(actionMessage), 'G', nullptr, m_kindLetter);
  if (m_pActionHandle) m_scannerLog.WriteToDB(KvActionHandle::kRealTimeMail);
}

// Quarantine goes through _doEUQAction with the loaded EUQ options, so the mail may be tagged and
// left in the mailbox instead. Codes other than block and quarantine only write a log entry.
void KvGrayMailHandler::_doAction(KvMailMessage* mail, uint16_t action, uint16_t* outcome) {
  *outcome = kOutcomePassed;
  switch (action) {
    case kActionBlock:
      _doBlockAction(mail, false, outcome);
      return;
    case kActionQuarantine:
      _doEUQAction(mail, m_cfg.euq, outcome);
      return;
    default:
      _writeLog(mail, kMsgPassed, nullptr);
      return;
  }
}

int KvGrayMailHandler::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                                    KvActionHandle* handle) {
  if (int error = _beginPostsift(mail, handle, outcome, {kErrNoMail, kErrNoHandle, 0})) return error;
  // Missing settings are not reported as an error to the caller: the mail goes on without any
  // graymail action.
  if (!m_loaded) {
    KVLOG(1, "error KvGrayMailHandler::mCfg is not initialized!");
    return 0;
  }
  std::string isGray, category;
  // Both headers must be there, so a verdict without a category leaves the mail alone. The verdict
  // is a prefix test without regard to case: "yes" and "YES;1" count, "NO" does not.
  if (mail->GetRFC822Text("X-KV-AS-IS_GRAYMAIL", &isGray) != 0 ||
      mail->GetRFC822Text("X-KV-AS-GRAYMAIL_TYPE", &category) != 0 || strncasecmp(isGray.c_str(), "YES", 3) != 0)
    return 0;
  _initScanMembers(handle);
  _initTokens(mail, KvI18NMessage::GetMessage(kMsgDisplayName));
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);
  Kind kind = KindOfCategory(category.c_str());
  // Both members must be set before _doAction, since _writeLog reads them for the log entry.
  m_detailMessage = KeysOf(kind).detailMessage;
  m_kindLetter = KeysOf(kind).letter;
  const KindSetting& setting = m_cfg.kinds[kind];
  if (!setting.actionEnabled) return 0;
  if (setting.stampEnabled && setting.stampText[0]) {
    mail->InsertDisclaimer(KV_INSERT_BEFORE_SUBJECT, setting.stampText, static_cast<int>(strlen(setting.stampText)),
                           nullptr);
    *outcome = kOutcomeModified;
  }
  _doAction(mail, setting.action, outcome);
  return 0;
}

}  // namespace ZRKQ
