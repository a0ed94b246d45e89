// kv_script_bomb_scanner.cpp - one document through the script filter: the
// settings, the signer exemption, the tokens of the notifications, and what
// is done after the items were examined (stored-form action, warnings,
// notification, quarantine copy, detection-log document).
#include <locale.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "KvScanText.h"
#include "KvCommonUtil.h"
#include "KvDateTimes.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvScriptBombScanner.h"
#include "KvStatusInfo.h"
#include "KvText.h"
#include "KvTokenManager.h"
#include "StringPool.h"
#include "kv_script_log_word.h"
#include "kv_script_text.h"
#include "notes/nsfdb.h"

namespace {

// InitTokens registers these names in every new token manager. DATABASE is missing here on purpose
// of use: FillTokens adds it only for tasks other than real-time mail.
const char* const kTokenNames[] = {"CAUSE",
                                   "KEYWORDS",
                                   "FORM_PART",
                                   "SENDER",
                                   "RECIPIENTS",
                                   "SUBJECT",
                                   "SEND_TIME",
                                   "ADMIN_FILTER_INFORMATION",
                                   "INTERNAL_FILTER_INFORMATION",
                                   "EXTERNAL_FILTER_INFORMATION",
                                   "FINAL_ACTION",
                                   "MATCHING_FILTER",
                                   "SCAN_TIME",
                                   "ACTION",
                                   "OWNER_FILTER_INFORMATION",
                                   "PRODUCTVERSION",
                                   "PATTERNVERSION",
                                   "SCANENGINEVERSION"};


}  // namespace

KvScriptBombScanner::KvScriptBombScanner() {
  m_adminInfo[0] = m_internalInfo[0] = m_externalInfo[0] = m_ownerInfo[0] = '\0';
}

KvScriptBombScanner::~KvScriptBombScanner() = default;

// Scan calls this before it checks its arguments, so even a refused call leaves nothing of the
// previous document behind. The settings, the signer list and the kept key are not touched, which
// is what lets ScanDBItem reuse them for the next document.
void KvScriptBombScanner::ClearDocumentState() {
  m_marks = Marks();
  // The record's constructor leaves its texts unset; every field starts empty.
  std::memset(static_cast<void*>(&m_log), 0, sizeof(m_log));
  m_itemNames.clear();
  m_matchingEntry.clear();
  m_hitKind = kScriptHitNone;
  m_result = 0;
  m_adminInfo[0] = m_internalInfo[0] = m_externalInfo[0] = m_ownerInfo[0] = '\0';
  m_tokens.reset();
}

// A setting that cannot be read is logged and becomes 0. For the switches that means off: with
// "enabled" at 0, Scan returns before it looks at an item.
void KvScriptBombScanner::ReadNumber(const char* name, const char* poolName, int32_t* out) {
  int32_t value = 0;
  if (KvActionHandle::GetPolicySetting(m_filterKey, name, KV_REG_NUMBER, &value, sizeof(value), nullptr, 0) != 0) {
    KvCommonUtil::LogDebugMessage(kvscript::LogWord(3), "%s:%d Scripts Scan  can't get policy %s\n",
                                  KvCommonUtil::SourceBaseName(__FILE__), __LINE__, poolName);
    value = 0;
  }
  *out = value;
}

// The text is handed over even when the read failed, so out then holds whatever the buffer
// contains, possibly the fallback text. The returned status is the caller's way to tell a
// configured text from that, and GetConfig uses it for the two warnings.
int KvScriptBombScanner::ReadText(const char* name, const char* poolName, uint32_t kind, char separator,
                                  std::string* out) {
  char buffer[kSettingSize] = {0};
  const char* fallback = KvI18NMessage::GetMessage(80002);
  int status = KvActionHandle::GetPolicySetting(m_filterKey, name, kind, buffer, sizeof(buffer), fallback, separator);
  if (status != 0 && kind == KV_REG_TEXTLIST) {
    // A list the configuration stored as a single text is still a list.
    status = KvActionHandle::GetPolicySetting(m_filterKey, name, KV_REG_TEXT, buffer, sizeof(buffer), fallback, 0);
  }
  if (status != 0) {
    KvCommonUtil::LogDebugMessage(kvscript::LogWord(3), "%s:%d Scripts Scan  can't get policy %s\n",
                                  KvCommonUtil::SourceBaseName(__FILE__), __LINE__, poolName);
  }
  out->assign(buffer);
  return status;
}

// Reloads every setting from m_filterKey, so Scan must have set that key first. The kept key is
// dropped at the start and only Scan sets it again, after the load. In the macros, #pool turns the
// constant's name as written into text, so the log shows that name while the lookup uses its
// value.
void KvScriptBombScanner::GetConfig() {
  m_keptSettingsKey = nullptr;
  m_config = Config();
  m_hitKind = kScriptHitNone;
  m_result = 0;
#define KV_SCRIPT_NUMBER(field, pool) ReadNumber(pool, #pool, &m_config.field)
#define KV_SCRIPT_TEXT(field, pool, kind, sep) ReadText(pool, #pool, kind, sep, &m_config.field)
  KV_SCRIPT_NUMBER(enabled, PRK_FILTER_SCRIPTSCAN_ENABLED_STR);
  KV_SCRIPT_TEXT(formulaList, PRK_FILTER_SCRIPTSCAN_FORMULALIST_STR, KV_REG_TEXTLIST, ';');
  KV_SCRIPT_TEXT(commandList, PRK_FILTER_SCRIPTSCAN_COMMANDLIST_STR, KV_REG_TEXTLIST, ';');
  KV_SCRIPT_TEXT(scriptList, PRK_FILTER_SCRIPTSCAN_SCRIPTLIST_STR, KV_REG_TEXTLIST, ';');
  KV_SCRIPT_TEXT(urlList, PRK_FILTER_SCRIPTSCAN_URLLIST_STR, KV_REG_TEXTLIST, ';');
  KV_SCRIPT_NUMBER(storedFormActionEnabled, PRK_FILTER_SCRIPTSCAN_STOREDFORMACTIONENABLED_STR);
  KV_SCRIPT_TEXT(storedFormAction, PRK_FILTER_SCRIPTSCAN_STOREDFORMACTION_STR, KV_REG_TEXT, 0);
  KV_SCRIPT_NUMBER(richTextActionEnabled, PRK_FILTER_SCRIPTSCAN_RICHTEXTACTIONENABLED_STR);
  KV_SCRIPT_TEXT(richTextAction, PRK_FILTER_SCRIPTSCAN_RICHTEXTACTION_STR, KV_REG_TEXT, 0);
  KV_SCRIPT_TEXT(allowedSigners, PRK_FILTER_SCRIPTSCAN_ALLOWEDSIGNERS_STR, KV_REG_TEXTLIST, '\r');
  // A warning that is not configured is no warning: the placeholder text of
  // a missing setting must not end up in the subject or the body.
  if (KV_SCRIPT_TEXT(subjectWarning, PRK_FILTER_SCRIPTSCAN_SUBJECTWARNINGMESSAGE_STR, KV_REG_TEXTLIST, '\r') != 0)
    m_config.subjectWarning.clear();
  if (KV_SCRIPT_TEXT(bodyWarning, PRK_FILTER_SCRIPTSCAN_BODYWARNINGMESSAGE_STR, KV_REG_TEXTLIST, '\r') != 0)
    m_config.bodyWarning.clear();
  KV_SCRIPT_NUMBER(popupWarningEnabled, PRK_FILTER_SCRIPTSCAN_HOTSPOTPOPUPWARNINGENABLED_STR);
  KV_SCRIPT_TEXT(popupWarningMessage, PRK_FILTER_SCRIPTSCAN_HOTSPOTPOPUPWARNINGMESSAGE_STR, KV_REG_TEXT, 0);
  KV_SCRIPT_TEXT(adminMessage, PRK_FILTER_NOTIFY_ADMINMESSAGE_STR, KV_REG_TEXT, 0);
  KV_SCRIPT_TEXT(internalMessage, PRK_FILTER_NOTIFY_INTERNALMESSAGE_STR, KV_REG_TEXT, 0);
  KV_SCRIPT_TEXT(externalMessage, PRK_FILTER_NOTIFY_EXTERNALMESSAGE_STR, KV_REG_TEXT, 0);
  KV_SCRIPT_TEXT(ownerMessage, PRK_FILTER_NOTIFY_OWNERMESSAGE_STR, KV_REG_TEXT, 0);
#undef KV_SCRIPT_NUMBER
#undef KV_SCRIPT_TEXT
  // The signers are parsed once per load of the settings, not per document, and this must follow
  // the read of allowedSigners. Scan asks m_signers and uses the raw text only for its log line.
  m_signers.Load(m_config.allowedSigners);
}

// The manager is built on first use, so a document without findings costs no lookups of sender,
// recipients or subject. InitTokens must come first because FillTokens writes through m_tokens
// directly. Scan has to set m_mail and m_taskType before the first call.
KvTokenManager& KvScriptBombScanner::Tokens() {
  if (!m_tokens) {
    InitTokens();
    FillTokens();
  }
  return *m_tokens;
}

void KvScriptBombScanner::InitTokens() {
  m_tokens.reset(new KvTokenManager());
  m_tokens->Initialize(30, OSGetLMBCSCLS());
  for (const char* name : kTokenNames) m_tokens->AddOneToken(name);
}

// The tokens that describe the document, set before the items are
// examined so that the per-finding texts can name sender and subject.
void KvScriptBombScanner::FillTokens() {
  // The buffer starts zeroed and the result of GetSender is not checked: if nothing is written,
  // the token becomes an empty text.
  std::vector<char> sender(4096, '\0');
  m_mail->GetSender(sender.data(), static_cast<int>(sender.size()));
  m_tokens->SetItem("SENDER", sender.data(), 0);

  std::string recipients;
  KvTextList list;
  if (m_mail->GetRecipients(&list) == 0) {
    // Joins with commas and no leading one: two recipients a and b give "a,b". If the list cannot
    // be read, the token is empty.
    for (WORD i = 0; i < list.GetCount(); ++i) recipients += (i ? "," : "") + list[i];
  }
  m_tokens->SetItem("RECIPIENTS", recipients.c_str(), 0);

  std::string subject;
  KvText subjectItem;
  if (m_mail->GetSubject(&subjectItem) == 0) subjectItem.GetValue(&subject);
  m_tokens->SetItem("SUBJECT", subject.c_str(), 0);

  m_tokens->SetItem("PRODUCTVERSION", KvStatusInfo::kProductVersion, 0);
  m_tokens->SetItem("SCANENGINEVERSION", KvI18NMessage::GetMessage(70001), 0);
  m_tokens->SetItem("PATTERNVERSION", KvI18NMessage::GetMessage(70001), 0);
  m_tokens->SetItem("SCAN_TIME", KvScanText::LocalTime().c_str(), 1);

  std::string sent;
  KvDateTimes posted;
  if (m_mail->GetDateSent(&posted) == NOERROR) posted.GetText(&sent);
  m_tokens->SetItem("SEND_TIME", sent.c_str(), 0);
  m_tokens->SetItem("MATCHING_FILTER", KvI18NMessage::GetMessage(82007), 0);

  // ActOnFindings reads DATABASE back for the log's user field under the same task type test, so
  // the two conditions must change together.
  if (m_taskType != KvActionHandle::kRealTimeMail) {
    char path[MAXPATH] = {0};
    NSFDbPathGet(m_mail->GetDBhandle(), path, nullptr);
    m_tokens->AddOneToken("DATABASE");
    m_tokens->SetItem("DATABASE", path, 0);
  }
}

// Works from the token values, so a caller sets KEYWORDS, FORM_PART and CAUSE for its finding
// before calling. The finding goes into the log's fileName field as one line, and the four
// configured messages are expanded with the same tokens into the info buffers that ActOnFindings
// later passes on.
void KvScriptBombScanner::RecordFinding() {
  char line[256] = {0};
  snprintf(line, sizeof(line), "%s %s %s %s %s %s ;", KvI18NMessage::GetMessage(82011),
           Tokens().GetItemValue("KEYWORDS"), KvI18NMessage::GetMessage(82012), Tokens().GetItemValue("FORM_PART"),
           KvI18NMessage::GetMessage(82013), Tokens().GetItemValue("CAUSE"));
  // A finding is added whole or not at all, so the field does not end in half an entry. With 200
  // characters present, a line of 54 is added (254), while one of 55 is left out (255).
  if (std::strlen(m_log.fileName) + std::strlen(line) < 255) kvscript::AppendBounded(m_log.fileName, 256, line);

  struct Collected {
    const std::string* text;
    char* into;
  } texts[] = {{&m_config.adminMessage, m_adminInfo},
               {&m_config.internalMessage, m_internalInfo},
               {&m_config.externalMessage, m_externalInfo},
               {&m_config.ownerMessage, m_ownerInfo}};
  for (const Collected& collected : texts) {
    // TokenReplace takes a writable, zero-terminated text. Giving it a copy keeps m_config
    // unchanged, which matters because the settings may serve the following documents too.
    std::vector<char> tmpl(collected.text->begin(), collected.text->end());
    tmpl.push_back('\0');
    Tokens().TokenReplace(tmpl.data(), collected.into, kSettingSize, 1);
  }
}

// Names are joined with ", ". ScanScripts runs before the stored-form step, so a document with
// both kinds of finding lists the rich-text name (82005) first and the stored-form name (82002)
// second.
void KvScriptBombScanner::AppendDetectionName(int secondPart) {
  std::string name;
  if (m_log.detectionName[0]) name = ", ";
  name += KvI18NMessage::GetMessage(82001);
  name += " ";
  name += KvI18NMessage::GetMessage(secondPart);
  kvscript::AppendBounded(m_log.detectionName, 256, name);
}

// The shared actionText collects the actions of both kinds, joined with ", ". The separate field
// gets no separator because it receives one verdict per document: rtfAction from ScanScripts,
// storedFormAction from either CleanStoreForm or Scan.
void KvScriptBombScanner::AppendActionText(int action, char* field, size_t fieldSize) {
  const char* text = KvI18NMessage::GetMessage(action);
  if (m_log.actionText[0]) kvscript::AppendBounded(m_log.actionText, sizeof(m_log.actionText), ", ");
  kvscript::AppendBounded(m_log.actionText, sizeof(m_log.actionText), text);
  if (field) kvscript::AppendBounded(field, fieldSize, text);
}

// Mail scans read the settings afresh for each document.
STATUS KvScriptBombScanner::PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                                         uint32_t* /*statistics*/, KvActionHandle* handle) {
  return Scan(mail, filterKey, ruleKey, outcome, handle, false);
}

// Database scans keep the settings from one document to the next while the same filter key object
// is passed.
STATUS KvScriptBombScanner::ScanDBItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                                       uint32_t* /*statistics*/, KvActionHandle* handle) {
  return Scan(mail, filterKey, ruleKey, outcome, handle, true);
}

// Runs one document through the filter in a fixed order: settings, signer exemption, collecting
// item names, examining and cleaning the items, the stored-form action, then warnings,
// notification and log. The outcome stays 0 on every return before ActOnFindings. A disabled
// filter, an exempt signer or an RFC822 message returns 0, like a document without findings.
STATUS KvScriptBombScanner::Scan(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                                 KvActionHandle* handle, bool keptSettings) {
  ClearDocumentState();
  uint16_t ignored = 0;
  // A caller that does not want the outcome may pass null; the writes below then go to a local.
  if (!outcome) outcome = &ignored;
  *outcome = 0;
  if (!mail || !handle || mail->GetNotehandle() == NULLHANDLE) return KV_SCRIPT_ERR_NO_NOTE;
  if (mail->IsRFC822Message()) return 0;

  m_mail = mail;
  m_filterKey = filterKey;
  m_ruleKey = ruleKey;
  m_handle = handle;
  m_taskType = handle->GetTaskType();
  KvCommonUtil::LogDebugMessage(kvscript::LogWord(0), "%s:%d Task type is %d\n", KvCommonUtil::SourceBaseName(__FILE__),
                                __LINE__, m_taskType);
  // Keys are compared by address, not by content. The null test matters when filterKey is null as
  // well: without it, null would match null and the scan could run on settings that were not
  // loaded. A mail scan leaves the kept key null, so the next database scan loads again.
  if (!keptSettings || m_keptSettingsKey == nullptr || m_keptSettingsKey != filterKey) {
    GetConfig();
    m_keptSettingsKey = keptSettings ? filterKey : nullptr;
  }
  if (m_config.enabled == 0) return 0;

  std::string signer;
  mail->GetSigner(&signer);
  // An unsigned document has no exemption and is always examined.
  if (!signer.empty()) {
    KvCommonUtil::LogDebugMessage(kvscript::LogWord(0), "%s:%d Signer is %s setting is '%s'\n",
                                  KvCommonUtil::SourceBaseName(__FILE__), __LINE__, signer.c_str(),
                                  m_config.allowedSigners.c_str());
    if (m_signers.Contains(signer)) return 0;
  }

  // field_action only collects the names of the rich-text items, each once. ScanScripts then
  // fetches and rewrites the items by name, so none is changed while the note is still being
  // enumerated.
  STATUS status = NSFItemScan(mail->GetNotehandle(), field_action, this);
  if (status != NOERROR) return status;
  status = ScanScripts();
  if (status != NOERROR) return status;

  // 'A' deletes the items of CleanStoreForm(1), 'D' those of CleanStoreForm(2), and other letters
  // such as 'P' delete nothing.
  if (m_marks.storedFormFound) {
    char action = m_config.storedFormAction.empty() ? '\0' : m_config.storedFormAction[0];
    if (action == 'A' || action == 'D') {
      status = CleanStoreForm(action == 'A' ? 1 : 2);
      if (status != NOERROR) return status;
    }
    // CleanStoreForm writes name and action itself when it deleted something, so this branch keeps
    // it to one stored-form verdict. It is also reached with 'A' or 'D' when the document holds
    // none of the items to delete.
    if (!m_marks.storedFormDeleted) {
      // Nothing deleted: the form's code was either rewritten out of it
      // (cleaned, when none of it is left) or left in place.
      bool cleaned = m_marks.storedFormRewritten && !m_marks.storedFormCodeLeft;
      AppendDetectionName(82002);
      AppendActionText(cleaned ? 82003 : 82004, m_log.storedFormAction, sizeof(m_log.storedFormAction));
    }
  }
  // The outcome is taken after this call because an inserted warning also sets m_result. The
  // tokens describe this document alone and are released once the notification and the log are
  // done.
  status = ActOnFindings();
  *outcome = static_cast<uint16_t>(m_result);
  m_tokens.reset();
  return status;
}

// Returns 0 throughout: a failed warning, quarantine copy or log write is logged and does not fail
// the scan. All detection names and action texts must be in m_log by now, since FINAL_ACTION is
// built from them.
STATUS KvScriptBombScanner::ActOnFindings() {
  // Nothing found: no notification, no log record, nothing to fill them.
  if (!m_marks.richTextFound && !m_marks.storedFormFound) return 0;
  Tokens().SetItem("ADMIN_FILTER_INFORMATION", m_adminInfo, 0);
  Tokens().SetItem("INTERNAL_FILTER_INFORMATION", m_internalInfo, 0);
  Tokens().SetItem("EXTERNAL_FILTER_INFORMATION", m_externalInfo, 0);
  Tokens().SetItem("OWNER_FILTER_INFORMATION", m_ownerInfo, 0);
  std::string finalAction = std::string(m_log.detectionName) + " " + m_log.actionText;
  Tokens().SetItem("FINAL_ACTION", finalAction.c_str(), 0);
  Tokens().SetItem("ACTION", m_log.actionText, 0);

  if (m_taskType == KvActionHandle::kRealTimeMail) {
    snprintf(m_log.user, sizeof(m_log.user), "%s", Tokens().GetItemValue("SENDER"));
  } else {
    snprintf(m_log.user, sizeof(m_log.user), "%s", Tokens().GetItemValue("DATABASE"));
    m_log.sourceNoteId = m_mail->GetNoteID();
  }

  if (m_taskType == KvActionHandle::kRealTimeMail) {
    struct Warning {
      const std::string* text;
      WORD where;
    } warnings[] = {{&m_config.bodyWarning, KV_INSERT_BODY_TOP}, {&m_config.subjectWarning, KV_INSERT_AFTER_SUBJECT}};
    // An inserted warning changes the document, so it counts as a result even when no code was
    // cleaned. Unconfigured warnings were emptied by GetConfig and are skipped here.
    for (const Warning& warning : warnings) {
      if (warning.text->empty()) continue;
      int rc = m_mail->InsertDisclaimer(warning.where, warning.text->c_str(), static_cast<int>(warning.text->size()),
                                        nullptr);
      if (rc == 0) {
        m_result = 1;
      } else {
        KvCommonUtil::LogDebugMessage(kvscript::LogWord(0), "%s:%d Scripts Scan  warning not inserted (%d)\n",
                                      KvCommonUtil::SourceBaseName(__FILE__), __LINE__, rc);
      }
    }
  }
  m_handle->Notification(&Tokens(), m_mail, KvActionHandle::kScript);

  snprintf(m_log.event, sizeof(m_log.event), "%s", KvI18NMessage::GetMessage(82007));
  snprintf(m_log.recipients, sizeof(m_log.recipients), "%s", Tokens().GetItemValue("RECIPIENTS"));
  snprintf(m_log.script, sizeof(m_log.script), "%s", Tokens().GetItemValue("MATCHING_FILTER"));
  kvscript::AppendBounded(m_log.subject, 256, Tokens().GetItemValue("SUBJECT"));
  // This is the value without a quarantine copy; it is replaced below once a copy exists.
  snprintf(m_log.actualAction, sizeof(m_log.actualAction), "PD");
  m_log.unid = m_mail->GetNoteUNID();

  // Wanted after code was cleaned, an item was deleted or an item could not be read. Readable code
  // that was merely reported and left in place asks for no copy.
  if (m_marks.quarantineWanted) {
    KvActionHandle::QuarantineLogInfoItem record;
    // The zeroed record makes the noteId test below meaningful: a call that returns 0 without
    // filling in an id counts as no copy.
    std::memset(&record, 0, sizeof(record));
    snprintf(record.blockType, sizeof(record.blockType), "SC");
    // The copy comes from the document as stored, before the cleaning; the
    // log names it only when it was made.
    int rc = m_handle->QuarantineMail(m_mail, &record, 0);
    if (rc == 0 && record.noteId[0]) {
      snprintf(m_log.quarantineId, sizeof(m_log.quarantineId), "%s", record.noteId);
      snprintf(m_log.actualAction, sizeof(m_log.actualAction), "PQ");
    } else {
      KvCommonUtil::LogDebugMessage(kvscript::LogWord(0), "%s:%d Scripts Scan  no quarantine copy (%d)\n",
                                    KvCommonUtil::SourceBaseName(__FILE__), __LINE__, rc);
    }
  }
  // Written last so that the entry carries the quarantine id and the final actualAction.
  int rc = m_handle->WriteToVirusLog(&m_log);
  if (rc != 0) {
    KvCommonUtil::LogDebugMessage(kvscript::LogWord(0), "%s:%d Scripts Scan  detection log not written (%d)\n",
                                  KvCommonUtil::SourceBaseName(__FILE__), __LINE__, rc);
  }
  return 0;
}
