// kv_zelk_db_scan.cpp - the virus scan of one document of a Notes database
// for the real-time, manual and scheduled database scans: the same file walk
// as a mail, with document-level actions (delete, quarantine) instead of the
// mail's, encrypted documents handled by the rule's "Encrypted" setting, and
// the database path in the detection log.
#include <locale.h>
#include <string.h>
#include <time.h>

#include <string>

#include "KvScanText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvZELKScanner.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

namespace {

const char* Message(int number) { return KvI18NMessage::GetMessage(number); }

}  // namespace

int KvZELKScanner::ScanDBItem(KvMailMessage* document, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                              uint32_t* statistics, KvActionHandle* handle) {
  _initScanMembers(handle);
  _initNKScanMembers();
  m_wholeMailQuarantine = false;
  m_documentMoved = false;
  m_unreadableWhole = false;
  m_changedNames.clear();
  m_changedNotesFiles.clear();
  m_scannerLog.SetQID("");  // no log section per document: no id of the one before
  if (document == nullptr) {
    KVLOG(1, "invalid message handle in parameter");
    return kErrBadMail;
  }
  if (filterKey == nullptr) {
    KVLOG(1, "invalid policy handle in parameter");
    return kErrBadKey;
  }
  if (m_runningEngine == nullptr || !m_runningEngine->IsInstanceInitSuccess()) {
    KVLOG(0, "DB scan terminated for NOKSI init failed!!");
    return kErrEngineNotReady;
  }
  uint16_t ignored = 0;
  if (outcome == nullptr) outcome = &ignored;
  m_currentFile.clear();
  m_currentFileSize = 0;
  m_detectionCandidates.clear();
  m_trueTypeCandidates.clear();
  m_mail = document;
  m_pMailMessage = document;
  m_ruleKey = ruleKey;
  m_resend = document->IsResendMsg() != 0;
  // The analysis server's state changes while a scan runs: it is read for
  // every document that could be handed to it (the rule hands files over
  // and the document is no resend), and only for those, since nothing else
  // looks at it.
  char serverStatus[16] = {0};
  m_zelkServerUp = m_settings.zelkEnabled && m_settings.zelkProberServerEnabled && !m_resend &&
                   OSGetEnvironmentString("ZRKQ_ZELK_SERVER_STATUS", serverStatus, sizeof(serverStatus) - 1) &&
                   serverStatus[0] == 'U';
  m_bound = document->GetBound();
  // Only findings of a resent document look at the bypass: the setting is
  // read for those alone.
  m_rules.SetResendBypass(m_resend && OSGetEnvironmentLong("BYPASS_RESEND_UNSCANNABLE_ATTACHMENT") == 1);
  if (m_scannerType == kMailScan) m_scannerType = kRealtimeDBScan;

  char path[1024] = {0};
  DBHANDLE db = NULLHANDLE;
  NSFNoteGetInfo(document->GetNotehandle(), _NOTE_DB, &db);
  if (db != NULLHANDLE) NSFDbPathGet(db, path, nullptr);
  m_notifyTokens.SetItem("DATABASE", path, 0);
  m_notifyTokens.SetItem("MATCHING_FILTER", Message(70058), 0);
  m_notifyTokens.SetItemPointer("ADMIN_FILTER_INFORMATION", m_adminText);
  m_notifyTokens.SetItemPointer("OWNER_FILTER_INFORMATION", m_ownerText);
  m_notifyTokens.SetItem("SCAN_TIME", KvScanText::LocalTimeLmbcs().c_str(), 0);
  *outcome = kOutcomePassed;
  handle->SetRulePolicy(ruleKey);
  _clearZELKItems(document);

  ScanStatus status;
  if (document->IsRFC822Message()) {
    _scanRFC822Message(document, &status, outcome, statistics);
  } else {
    _scanPureNote(document, &status, outcome, statistics);
  }
  if (m_settings.zelkEnabled && (!m_detectionCandidates.empty() || !m_trueTypeCandidates.empty()) &&
      *outcome != kOutcomeBlocked && *outcome != kOutcomeQuarantined && *outcome != kOutcomeActionFailed) {
    AddZELKXHeader(document);
  }
  return 0;
}

bool KvZELKScanner::_scanEncryptedDocument(KvMailMessage* document, ScanStatus* status, uint16_t* outcome) {
  if (!document->IsEncrypted() || !m_settings.unscanEnabled[kZELKEncrypted]) return false;
  const bool quarantine = m_settings.unscanAction[kZELKEncrypted] == 5;
  NKLogElement element;
  element.fileName = Message(70036);
  element.virusName = Message(70035);
  element.detail = Message(70060);
  element.letter = quarantine ? 'Q' : 'P';
  element.logText = quarantine ? 70054 : 70050;
  element.notifyText = quarantine ? 70024 : 70020;
  element.actualAction[0] = 'U';
  element.actualAction[1] = element.letter;
  m_logElements.push_back(element);
  if (quarantine) m_wholeMailQuarantine = true;
  m_detectTokens.SetItem("FILE", Message(70036), 0);
  m_detectTokens.SetItem("ACTION", Message(element.notifyText), 0);
  m_detectTokens.SetItem("CAUSE", Message(70034), 0);
  _appendLine(m_unscanAdminText, m_settings.unscanAdminMessage);
  _appendLine(m_unscanInternalText, m_settings.unscanInternalMessage);
  _appendLine(m_unscanExternalText, m_settings.unscanExternalMessage);
  _appendLine(m_unscanOwnerText, m_settings.unscanOwnerMessage);
  status->unscannableNotify = 1;
  _doDBAction(document, status, outcome, quarantine);
  return true;
}

int KvZELKScanner::_doDBAction(KvMailMessage* document, ScanStatus* status, uint16_t* outcome, bool move) {
  if (status->blockAction == 4) {
    KvScanner::_doAction(kActionBlock, document, outcome, KvActionHandle::kVirus, "CB");
    if (*outcome == kOutcomeBlocked) m_documentMoved = true;
  } else if (status->blockAction == 5) {
    m_wholeMailQuarantine = true;
    move = true;
  } else if (_notificationWanted(*status)) {
    m_notifyTokens.SetItem("FINAL_ACTION", Message(70027), 0);
    m_pActionHandle->Notification(&m_notifyTokens, document, KvActionHandle::kVirus);
  }
  if (status->unscannableNotify) _sendUnscanNotification(document, Message(move ? 70024 : 70020));
  if (m_wholeMailQuarantine && *outcome != kOutcomeBlocked && *outcome != kOutcomeActionFailed) {
    _quarantineWholeMail(document, move ? "EB" : "CB", move, outcome);
  }
  _settleLogElements(*outcome);
  if (!m_logElements.empty()) _writeVirusLog(document, m_scannerLog.GetQID());
  return 0;
}
