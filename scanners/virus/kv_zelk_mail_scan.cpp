// kv_zelk_mail_scan.cpp - the virus scan of one mail: the walk over its MIME
// parts or its Notes attachments and OLE objects, the action on each file
// (clean, remove, replace), the mail-level action (block, quarantine),
// stamps, notifications and the detection log.
//
// What cannot be read is never passed: a partial MIME mail or a part whose
// content cannot be read becomes an unscannable finding handled by the
// rule's unscannable-file action (or its uncleanable action when that
// reason is not enabled), and a mail-level action that fails leaves the mail
// held (outcome kOutcomeActionFailed).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KvScanText.h"
#include "KvAttachment.h"
#include "KvCommonUtil.h"
#include "KvDetectionConsole.h"
#include "KvI18NMessage.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvOleObj.h"
#include "KvZELKScanner.h"
#include "kvmsg/kvmsg.h"
#include "notes/addin.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/ods.h"
#include "notes/osenv.h"

namespace {

const char* Message(int number) { return KvI18NMessage::GetMessage(number); }

// Deletes a locator of the MIME library when the scope ends.
struct LocatorGuard {
  KvMsgResourceLocator* locator = nullptr;
  ~LocatorGuard() {
    if (locator != nullptr) KvMsg_DeleteResourceLocator(locator);
  }
};

// Whether the cleaned file holds a line that starts with a delimiter of
// one of the mail's multiparts (read only when it holds "--" at all).
bool CleanedHoldsDelimiterLine(const std::string& path, KvMIMEBodies& parts) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string content;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
  fclose(file);
  if (content.compare(0, 2, "--") != 0 && content.find("\n--") == std::string::npos &&
      content.find("\r--") == std::string::npos)
    return false;
  return KvMIMEbody::HoldsDelimiterLine(content, parts.Boundaries());
}

}  // namespace

void KvZELKScanner::_initNKScanMembers() {
  m_safeStampText[0] = '\0';
  m_unscanAdminText[0] = '\0';
  m_unscanInternalText[0] = '\0';
  m_unscanExternalText[0] = '\0';
  m_unscanOwnerText[0] = '\0';
  m_logElements.clear();
}

int KvZELKScanner::PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                                uint32_t* statistics, KvActionHandle* handle) {
  (void)filterKey;
  KVLOG(3, "KvZELKScanner::PostsiftItem(IN)");
  m_wholeMailQuarantine = false;
  m_documentMoved = false;
  m_unreadableWhole = false;
  m_hiddenDetection = false;
  m_changedNames.clear();
  m_changedNotesFiles.clear();
  m_currentFile.clear();
  m_currentFileSize = 0;
  if (int error = _beginPostsift(mail, handle, outcome, {kErrBadMail, kErrBadHandle, 1})) return error;
  if (!m_settingsLoaded) return 0;
  m_bound = mail->GetBound();
  m_resend = mail->IsResendMsg() != 0;
  if (m_resend && IsValidForwardMail(mail)) return 0;
  char serverStatus[16] = {0};
  m_zelkServerUp = OSGetEnvironmentString("ZRKQ_ZELK_SERVER_STATUS", serverStatus, sizeof(serverStatus) - 1) &&
                   serverStatus[0] == 'U';
  KVLOG(3, "m_IsZELKServerAvailable: [%d]", m_zelkServerUp ? 1 : 0);
  if (m_runningEngine == nullptr || !m_runningEngine->IsInstanceInitSuccess()) {
    KVLOG(0, "Mail scan terminated for NOKSI init failed!!");
    return kErrEngineNotReady;
  }
  m_mail = mail;
  m_pMailMessage = mail;
  m_ruleKey = ruleKey;
  _initScanMembers(handle);
  _initNKScanMembers();
  // A clean mail reads nothing of the tokens: they are filled at the first
  // finding, which comes before anything changes the mail they are read from.
  _deferTokens(mail, Message(70058));
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);
  m_scannerType = kMailScan;
  m_detectionCandidates.clear();
  m_trueTypeCandidates.clear();
  // Only findings of a resent document look at the bypass: the setting is
  // read for those alone.
  m_rules.SetResendBypass(m_resend && OSGetEnvironmentLong("BYPASS_RESEND_UNSCANNABLE_ATTACHMENT") == 1);
  _clearZELKItems(mail);

  ScanStatus status;
  int result = mail->IsRFC822Message() ? _scanRFC822Message(mail, &status, outcome, statistics)
                                       : _scanNotesMessage(mail, &status, outcome, statistics);

  if (m_wholeMailQuarantine && (*outcome == kOutcomeModified || *outcome == kOutcomePassed)) {
    // An infected file was quarantined: the whole mail goes to quarantine as
    // well. When its file could not be removed (outcome still 0) the mail
    // itself moves, so the infected file never goes on.
    bool moveMail = OSGetEnvironmentLong("ZRNAttQuarMail") != 0 || *outcome == kOutcomePassed;
    _quarantineWholeMail(mail, "CB", moveMail, outcome);
  }
  // One log for the mail: its lines say what became of the mail as a whole.
  _settleLogElements(*outcome);
  if (!m_logElements.empty()) _writeVirusLog(mail, m_scannerLog.GetQID());
  if (!m_scannerLog.GetItems().empty()) _settleTokens();
  m_scannerLog.WriteToDB(handle->GetTaskType());

  bool directionAllowed = !m_settings.zelkOnlyInbound || m_bound == 4 || m_bound == 6;
  if (m_settings.zelkEnabled && m_settings.zelkProberServerEnabled && !m_resend && m_zelkServerUp && directionAllowed &&
      (!m_detectionCandidates.empty() || !m_trueTypeCandidates.empty()) && *outcome != kOutcomeBlocked &&
      *outcome != kOutcomeQuarantined && *outcome != kOutcomeActionFailed) {
    AddZELKXHeader(mail);
  }
  _dropDeferredTokens();  // the mail is done with
  return result;
}

int KvZELKScanner::_quarantineWholeMail(KvMailMessage* mail, const char* blockType, bool moveMail, uint16_t* outcome) {
  KvActionHandle::QuarantineLogInfoItem record;
  memset(&record, 0, sizeof(record));
  kv_strncpy(record.blockType, blockType, sizeof(record.blockType), 2);
  int status;
  if (moveMail) {
    m_pActionHandle->SendNotification(mail, 0);
    status = m_pActionHandle->QuarantineMail(mail, &record, 1);
    if (status == 0) {
      m_documentMoved = true;
      m_scannerLog.SetQID(record.noteId);
      *outcome = kOutcomeQuarantined;
    }
  } else {
    status = _toQuarantineDeliverMsg(mail, record);
    if (status == 0) *outcome = kOutcomeModifiedQuarantineCopy;
  }
  if (status != 0) {
    // Without its quarantine copy the mail must not go on: it stays held.
    KVLOG(0, "quarantine of the mail failed (%d): the mail stays held", status);
    *outcome = kOutcomeActionFailed;
  }
  return status;
}

// ---- MIME mail -------------------------------------------------------------------

void KvZELKScanner::_addUnscannableFinding(const char* name, int32_t code, ScanStatus* status) {
  _settleTokens();
  // The reason "other" when it is enabled, else the uncleanable action: what
  // could not be read is never passed unless the rule says so.
  int action = m_settings.unscanEnabled[kZELKOtherReason] ? m_settings.unscanAction[kZELKOtherReason]
                                                          : m_settings.uncleanableAction;
  ScanStatus file;
  KvZELKActionRules::CalcAction(action, &file);
  if (file.mailAction == 5 || file.mailAction == 3) {
    file.blockAction = 5;  // the part cannot be removed alone: the whole mail goes
    m_unreadableWhole = true;
  }
  KvZELKScanInfo finding;
  finding.fileName = name;
  finding.status = code;
  finding.configuredAction = action;
  KvZELKActionRules::Verdict verdict = KvZELKActionRules::ForUnscannable(finding, file);
  std::string cause;
  _parseNOKSIErr(code, name, &file, &cause);
  NKLogElement element;
  element.fileName = name;
  element.virusName = Message(70055);
  element.detail = "unscannable file";
  element.letter = verdict.letter;
  element.logText = verdict.logText;
  element.notifyText = verdict.notifyText;
  element.actualAction[0] = 'U';
  element.actualAction[1] = verdict.letter;
  // A mail quarantined whole for its unreadable content is logged by the
  // quarantine itself.
  if (file.blockAction != 5) m_logElements.push_back(element);
  status->MergeFile(file);
  if (file.blockAction == 5) status->blockAction = 5;
  status->unscannable = 1;
}

int KvZELKScanner::_scanRFC822Message(KvMailMessage* mail, ScanStatus* status, uint16_t* outcome, uint32_t* stats) {
  KvMIMEBodies parts;
  int result = mail->GetMIMEBodies(&parts);
  if (result != 0) {
    KVLOG(1, "encountered an error in getting MIME bodies: %d", result);
    if (KvIsPartialMailStatus(result)) KVLOG(1, "encountered partial mail, break");
    // Parts that cannot be collected cannot be scanned: never a pass.
    _addUnscannableFinding(Message(70019), result, status);
    return _doAction(mail, status, outcome);
  }
  bool stopped = false;
  for (size_t index = 0; index < parts.GetItemCount() && !stopped; ++index) {
    KvMIMEbody& part = parts[index];
    if (part.IsEpilogue()) {
      stopped = _scanEpilogue(part, status, stats);
      continue;
    }
    if (part.IsTooLargeToRead()) {
      KVLOG(1, "MIME body %d is too large to read", static_cast<int>(index));
      _addUnscannableFinding(Message(70019), KV_MIME_ERR_RESOURCE, status);
      continue;
    }
    if (!part.IsRealBody()) continue;
    DWORD length = part.GetRawContentLen();
    if (length == 0) continue;
    // A multipart's header section alone holds no file and no other reading.
    if (part.IsBareMultipartHead()) continue;
    int read = _parseMimePart(parts, index);
    if (read != 0) {
      if (KvIsPartialMailStatus(read)) {
        KVLOG(1, "encountered partial mail, break");
        _addUnscannableFinding(Message(70019), read, status);
        break;
      }
      KVLOG(1, "encountered an error in parsing MIME body: %d", read);
      _addUnscannableFinding(Message(70019), read, status);
      break;
    }
    bool removed = false;
    bool modified = false;
    std::vector<KvMsgEntity*> stack;
    if (KvMsgEntity* root = part.GetRootEntity()) stack.push_back(root);
    while (!stack.empty() && !stopped) {
      KvMsgEntity* entity = stack.back();
      stack.pop_back();
      for (int child = entity->GetChildCount() - 1; child >= 0; --child) {
        if (KvMsgEntity* next = entity->GetChild(child)) stack.push_back(next);
      }
      if (entity->GetBodyAttributes() == nullptr) continue;
      LocatorGuard locator;
      int contentError = entity->GetContent(&locator.locator);
      if (locator.locator == nullptr || (contentError != 0 && contentError != KVMSG_CONTENT_DAMAGED)) {
        if (contentError == 0 || contentError == 10 || contentError == 20 || contentError == KVMSG_CONTENT_NONE) {
          continue;
        }
        KVLOG(1, "This mail will be quarantine.");
        _addUnscannableFinding(Message(70019), contentError, status);
        status->blockAction = 5;
        m_unreadableWhole = true;
        stopped = true;
        break;
      }
      char name[257] = {0};
      _getAttachnameLMBCS(entity, name, sizeof(name));
      if (!_checkName(name)) {
        KVLOG(3, "%s, skipped scanning by filename", name);
        continue;
      }
      if (mail->IsReplacedTxtAttachment(name, static_cast<DWORD>(locator.locator->GetSize()))) {
        KVLOG(3, "%s is a replaced txt attachment, do not scan it", name);
        continue;
      }
      m_currentFile = name;
      m_currentFileSize = length;
      bool typeMatched = _realtypeResMatch(locator.locator, name);
      if (!m_settings.includeMode && typeMatched) {
        KVLOG(3, "%s, skipped scanning by realtype", name);
        continue;
      }
      ParaInfo para;
      ScanStatus file;
      std::string cleanedPath;
      int scanned = _scanMsgResource(locator.locator, name, &para, &file, &cleanedPath, m_resend);
      if (scanned < 0) _onScanError(scanned, para, &file);
      const size_t linesBefore = m_logElements.size();
      _extractResult(name, &para, &file);
      _quarantineWhenLogged(linesBefore);
      _updateStatistics(file, stats);
      if (file.spoofed) m_pActionHandle->SetNotificationType(0x1110);
      status->MergeFile(file);
      if (file.blockAction != 0) {
        KVLOG(1, "encountered a unkown error in scaning");
        if (!cleanedPath.empty()) unlink(cleanedPath.c_str());
        stopped = true;
        break;
      }
      // A file to quarantine sends a copy of the mail to quarantine, also
      // when its archive was repaired in place.
      if (file.mailAction == 5 && !file.zelkCandidate) m_wholeMailQuarantine = true;
      if ((file.mailAction == 3 || file.mailAction == 5) && !para.repaired && !file.zelkCandidate) {
        // The part of a mail's top entity holds the mail's headers: it is
        // rewritten emptied, never taken out of the note.
        if (DeleteMimeEntity(entity) == 0 || part.GetBoundaryLen() == 0) {
          removed = part.GetBoundaryLen() != 0;
          modified = true;
          m_changedNames.insert(name);
          if (m_replaceRemovedAttachments) _queueReplacedTxtAttachment(name);
        } else {
          KVLOG(0, "could not remove %s: the rule's uncleanable action decides", name);
          _takeUncleanableAction(status);
          stopped = status->blockAction != 0;
        }
      } else if (!cleanedPath.empty()) {
        LocatorGuard cleaned;
        cleaned.locator = KvMsg_CreateResourceLocator(cleanedPath.c_str(), KVMSG_RESOURCE_FILE, 0, 0, 0);
        const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
        // The part is parsed alone: a cleaned body that holds a delimiter of
        // the mail's multiparts at a line start would end the part there
        // when written as text, and what follows would become parts.
        const char* encoding = attributes->transferEncoding;
        if (strcasecmp(encoding, "base64") != 0 && CleanedHoldsDelimiterLine(cleanedPath, parts)) encoding = "base64";
        int set = cleaned.locator == nullptr
                      ? -1
                      : entity->SetBody(cleaned.locator, attributes->contentType, attributes->charset, encoding);
        if (set == 0) {
          modified = true;
          m_changedNames.insert(name);
        } else {
          KVLOG(0, "could not write the cleaned %s back: the rule's uncleanable action decides", name);
          _takeUncleanableAction(status);
          stopped = status->blockAction != 0;
        }
      }
      if (!cleanedPath.empty()) unlink(cleanedPath.c_str());
    }
    // What the part holds beside its tree is scanned as well.
    if (!stopped) stopped = _scanReadings(part.GetParsedMessage(), status, stats);
    if (modified && !stopped) {
      int written = _rewriteMIMEbody(part, removed ? 1 : 0);
      if (written != 0) {
        KVLOG(0, "could not write the changed MIME part back (%d): the rule's uncleanable action decides", written);
        _takeUncleanableAction(status);
        stopped = status->blockAction != 0;
      } else if (*outcome == kOutcomePassed) {
        *outcome = kOutcomeModified;
      }
    }
  }
  // The files of a rich-text body beside the parts, which a client set to
  // show Notes bodies opens from it.
  if (!stopped && status->blockAction == 0) stopped = _scanFilesBesideMime(mail, status, stats);
  if (m_hiddenDetection && status->blockAction == 0) {
    KVLOG(0, "a detection outside the mail's parts cannot be removed alone: taking the uncleanable action");
    _takeUncleanableAction(status);
  }
  if (status->blockAction == 0) {
    _addQueuedTxtAttachments();
    // A clean or removal counts only once the note no longer holds what it
    // took out; else the rule's uncleanable action decides for the mail.
    if (!_changesHold(mail)) {
      KVLOG(0, "a cleaned or removed file is still in the mail: taking the uncleanable action");
      _takeUncleanableAction(status);
    }
  } else {
    _dropQueuedTxtAttachments();
  }
  int acted = _doAction(mail, status, outcome);
  if (*outcome < kOutcomeBlocked) _insertMailStamp(mail, *status);
  return acted;
}

// ---- Notes mail ------------------------------------------------------------------

int KvZELKScanner::_scanNotesMessage(KvMailMessage* mail, ScanStatus* status, uint16_t* outcome, uint32_t* stats) {
  return _scanPureNote(mail, status, outcome, stats);
}

int KvZELKScanner::_scanPureNote(KvMailMessage* mail, ScanStatus* status, uint16_t* outcome, uint32_t* stats) {
  const bool databaseTask = m_scannerType != kMailScan;
  if (databaseTask && _scanEncryptedDocument(mail, status, outcome)) return 0;
  // Attachments or objects that cannot be read are not passed unscanned:
  // they become unscannable findings and the mail-level action follows.
  KvAttachments attachments;
  int result = mail->GetAttachments(&attachments);
  if (result != 0) {
    KVLOG(1, "failed to get the attachments: %d", result);
    _addUnscannableFinding(Message(70019), result, status);
  } else {
    int walked = _scanAttachments(mail, attachments, _storagesOfEmbeddedObjects(mail), status, outcome, stats);
    if (walked != 0) KVLOG(1, "scanning the attachments ended with %d", walked);
  }
  if (status->blockAction == 0 && m_settings.oleScan) {
    KvOleObjs objects;
    result = mail->GetOleObjs(&objects);
    if (result != 0) {
      KVLOG(1, "failed to get the embedded objects: %d", result);
      _addUnscannableFinding(Message(70032), result, status);
    } else {
      _scanEmbededObject(mail, objects, status, outcome, stats);
    }
  }
  // A clean or removal counts only once the note, read back, no longer
  // holds a detection in what it changed; else the rule's uncleanable
  // action decides for the mail (as for MIME mail).
  if (status->blockAction == 0 && !_notesChangesHold(mail)) {
    KVLOG(0, "a cleaned or removed attachment still holds a detection: taking the uncleanable action");
    _takeUncleanableAction(status);
  }
  if (databaseTask) return _doDBAction(mail, status, outcome, false);
  int acted = _doAction(mail, status, outcome);
  if (*outcome != kOutcomeBlocked && *outcome != kOutcomeActionFailed) _insertMailStamp4Note(mail, *status);
  return acted;
}

std::set<std::string> KvZELKScanner::_storagesOfEmbeddedObjects(KvMailMessage* mail) {
  std::set<std::string> names;
  KvOleObjs objects;
  if (mail->GetOleObjs(&objects) != 0) return names;
  for (size_t i = 0; i < objects.GetCount(); ++i) names.insert(objects[i].GetObjectName());
  return names;
}

int KvZELKScanner::_scanAttachments(KvMailMessage* mail, KvAttachments& attachments,
                                    const std::set<std::string>& objectStorages, ScanStatus* status,
                                    uint16_t* outcome, uint32_t* stats) {
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[static_cast<WORD>(i)];
    // The storage of an embedded object is scanned with the objects (when
    // the rule scans them); one that no object description names is no
    // embedded object but a file the client still opens through its
    // hotspot, so it is scanned here like any other.
    if ((attachment.GetAttachmentType() & HOST_MASK) == HOST_OLE &&
        objectStorages.count(attachment.GetAttachmentName()) != 0)
      continue;
    KvNoteEntity entity;
    memset(&entity, 0, sizeof(entity));
    if (_createEntity(&attachment, &entity) != 0) continue;
    m_currentFile = entity.originalName;
    m_currentFileSize = entity.size;
    if (!_checkName(entity.originalName)) {
      KVLOG(3, "%s: Needn't scan it", entity.originalName);
      continue;
    }
    if (mail->IsReplacedTxtAttachment(entity.originalName, entity.size)) continue;
    bool inMemory = _canScanInMem(&entity);
    int loaded = inMemory ? _load2Mem(&entity, &attachment) : _load2File(&entity, &attachment);
    if (loaded != 0) {
      KVLOG(1, "Something wrong when load the attachment.");
      _releaseResEntity(&entity);
      _addUnscannableFinding(entity.originalName, loaded, status);
      return loaded;
    }
    if (!_isNeedScan4TureType(&entity)) {
      _releaseResEntity(&entity);
      continue;
    }
    ParaInfo para;
    ScanStatus file;
    int scanned = _scanVirusInEntity(&entity, inMemory && entity.memory != nullptr, &para, &file, m_resend);
    if (scanned < 0) _onScanError(scanned, para, &file);
    const size_t linesBefore = m_logElements.size();
    _extractResult(entity.originalName, &para, &file);
    _quarantineWhenLogged(linesBefore);
    _updateStatistics(file, stats);
    status->MergeFile(file);
    if (status->spoofed) m_pActionHandle->SetNotificationType(0x1110);
    if (!IsNeedSendFileToZELKServer(entity.originalName, file.zelkCandidate != 0)) {
      _doActionOnObject(file, &entity, &attachment, nullptr, outcome, para.repaired != 0);
    }
    _releaseResEntity(&entity);
    if (file.blockAction == 4) break;
  }
  return 0;
}

int KvZELKScanner::_scanEmbededObject(KvMailMessage* mail, KvOleObjs& objects, ScanStatus* status, uint16_t* outcome,
                                      uint32_t* stats) {
  (void)mail;
  for (size_t i = 0; i < objects.GetCount(); ++i) {
    KvOleObj& object = objects[i];
    KvNoteEntity entity;
    memset(&entity, 0, sizeof(entity));
    _createEmbededEntity(&object, &entity);
    std::string path = std::string(m_tempDir) + "/zrnoXXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0) {
      KVLOG(1, "Can't create a temporary filename.");
      _addUnscannableFinding(entity.originalName, -1, status);
      return -1;
    }
    close(fd);
    int extracted = object.Extract(path.c_str());
    if (extracted != 0) {
      KVLOG(1, "[%s:%d]Can't get the embeded object, error code[%d]. Quit!", __FILE__, __LINE__, extracted);
      unlink(path.c_str());
      _addUnscannableFinding(entity.originalName, extracted, status);
      return extracted;
    }
    std::string lmbcs = KvScanText::NativeToLmbcs(path);
    kv_strncpy(entity.tempFile, lmbcs.c_str(), sizeof(entity.tempFile), (size_t)-1);
    FILE* file = fopen(path.c_str(), "rb");
    if (file != nullptr) {
      fseek(file, 0, SEEK_END);
      entity.size = static_cast<uint32_t>(ftell(file));
      fclose(file);
    }
    m_currentFile = entity.originalName;
    m_currentFileSize = entity.size;
    ParaInfo para;
    ScanStatus fileStatus;
    int scanned = _scanVirusInEntity(&entity, false, &para, &fileStatus, m_resend);
    if (scanned < 0) _onScanError(scanned, para, &fileStatus);
    const size_t linesBefore = m_logElements.size();
    _extractResult(entity.originalName, &para, &fileStatus);
    _quarantineWhenLogged(linesBefore);
    _updateStatistics(fileStatus, stats);
    status->MergeFile(fileStatus);
    if (!IsNeedSendFileToZELKServer(entity.originalName, fileStatus.zelkCandidate != 0)) {
      _doActionOnObject(fileStatus, &entity, nullptr, &object, outcome, para.repaired != 0);
    }
    _releaseResEntity(&entity);
    if (fileStatus.blockAction == 4) break;
  }
  return 0;
}

int KvZELKScanner::_doActionOnObject(const ScanStatus& fileStatus, KvNoteEntity* entity, KvAttachment* attachment,
                                     KvOleObj* object, uint16_t* outcome, bool repaired) {
  auto removeObject = [&]() -> int {
    if (object != nullptr) return object->Remove();
    if (m_replaceRemovedAttachments) {
      _replaceAttachmentWithTxtFile(attachment, 0);
      return 0;
    }
    return _deleteObject(*attachment);
  };
  auto replaceObject = [&]() -> int {
    char native[1024] = {0};
    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, entity->tempFile, static_cast<WORD>(strlen(entity->tempFile)),
                         native, sizeof(native) - 1);
    native[n] = '\0';
    char absolute[4096] = {0};
    const char* path = realpath(native, absolute) != nullptr ? absolute : native;
    std::string lmbcs = KvScanText::NativeToLmbcs(path);
    if (object != nullptr) return object->Replace(path);
    WORD compression = attachment->GetAttachmentCompressedType();
    // The cleaned file takes the old one's place and name; the old one stays
    // until the cleaned one is in.
    return static_cast<int>(attachment->ReplaceWith(entity->name, lmbcs.c_str(), compression));
  };
  // The stored name, read before an action takes the item away (the
  // read-back after the walk looks for what is under it then), and only
  // when one is taken: it is wanted for nothing else.
  const bool blocks = fileStatus.blockAction != 0 && m_scannerType != kMailScan;
  const bool removesOrCleans = fileStatus.blockAction == 0 && (fileStatus.mailAction == 3 ||
                                                               fileStatus.mailAction == 5 ||
                                                               (fileStatus.cleaned && entity->tempFile[0] != '\0'));
  const std::string storedName =
      attachment != nullptr && (blocks || removesOrCleans) ? attachment->GetAttachmentName() : std::string();
  int status = 0;
  bool changed = false;
  if (fileStatus.blockAction != 0) {
    if (m_scannerType == kMailScan) return 0;
    status = removeObject();
    changed = status == 0;
  } else if (fileStatus.mailAction == 3 || fileStatus.mailAction == 5) {
    status = (repaired && entity->tempFile[0] != '\0') ? replaceObject() : removeObject();
    changed = status == 0;
  } else if (fileStatus.cleaned && entity->tempFile[0] != '\0') {
    status = replaceObject();
    changed = status == 0;
  }
  if (status != 0) {
    // The infected file is still in the note: the note goes to quarantine whole.
    KVLOG(0, "could not remove or replace %s (%d): the mail is quarantined whole", entity->originalName, status);
    m_wholeMailQuarantine = true;
  }
  if (attachment != nullptr && (changed || status != 0) && !storedName.empty()) m_changedNotesFiles.insert(storedName);
  if (changed && *outcome == kOutcomePassed) *outcome = kOutcomeModified;
  return status;
}

bool KvZELKScanner::_checkName(const char* name) const {
  if (name == nullptr || name[0] == '\0') return !m_settings.includeMode;
  // Empty lists match no name: the name needs no translation to tell.
  if (m_settings.extensionList.empty() && m_settings.fileNameList.empty()) return !m_settings.includeMode;
  char upper[257] = {0};
  kv_strncpy(upper, name, sizeof(upper), (size_t)-1);
  OSTranslate(OS_TRANSLATE_UPPER, name, static_cast<WORD>(strlen(upper)), upper, sizeof(upper) - 1);
  char native[1024] = {0};
  WORD n =
      OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, upper, static_cast<WORD>(strlen(upper)), native, sizeof(native) - 1);
  native[n] = '\0';
  bool matched = _matchedInTwoList(native, m_settings.extensionList.c_str(), m_settings.fileNameList.c_str());
  return m_settings.includeMode ? matched : !matched;
}

// Typing a file costs an engine call: only when a type list can use it.
bool KvZELKScanner::_trueTypeWanted() const {
  return m_settings.zelkAttachmentFileType || (!m_settings.includeMode && !m_settings.fileTypeExclude.empty());
}

namespace {

void ToRealTypeList(const std::vector<KvZELKTypeEntry>& entries, std::vector<KvScanner::RealTypeItem>* storage,
                    KvScanner::RealTypeList* list) {
  storage->clear();
  for (const KvZELKTypeEntry& entry : entries) {
    storage->push_back({static_cast<int16_t>(entry.type), static_cast<int16_t>(entry.subtype)});
  }
  list->clear();
  for (KvScanner::RealTypeItem& item : *storage) list->push_back(&item);
}

}  // namespace

bool KvZELKScanner::_isNeedScan4TureType(KvNoteEntity* entity) {
  if (!_trueTypeWanted()) return true;
  std::vector<RealTypeItem> storage;
  RealTypeList list;
  if (!m_settings.includeMode) ToRealTypeList(m_settings.fileTypeExclude, &storage, &list);
  long handle = m_runningEngine->GetRunningHandle();
  bool matched = false;
  if (entity->memory != nullptr) {
    matched = _realtypeMatch(handle, entity->memory, kResourceMemory, entity->size, list, entity->originalName);
  } else if (entity->tempFile[0] != '\0') {
    char native[1024] = {0};
    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, entity->tempFile, static_cast<WORD>(strlen(entity->tempFile)),
                         native, sizeof(native) - 1);
    native[n] = '\0';
    matched = _realtypeMatch(handle, native, kResourceFile, entity->size, list, entity->originalName);
  }
  if (matched && !m_settings.includeMode) {
    KVLOG(3, "%s, skipped scanning by realtype", entity->originalName);
    return false;
  }
  return true;
}

bool KvZELKScanner::_realtypeResMatch(KvMsgResourceLocator* locator, const char* name) {
  if (!_trueTypeWanted()) return false;
  std::vector<RealTypeItem> storage;
  RealTypeList list;
  if (!m_settings.includeMode) ToRealTypeList(m_settings.fileTypeExclude, &storage, &list);
  long handle = m_runningEngine->GetRunningHandle();
  char fileName[1024] = {0};
  kv_strncpy(fileName, name, sizeof(fileName), (size_t)-1);
  if (locator->GetKind() == KVMSG_RESOURCE_MEMORY && locator->GetData() != nullptr) {
    return _realtypeMatch(handle, static_cast<char*>(const_cast<void*>(locator->GetData())), kResourceMemory,
                          static_cast<uint32_t>(locator->GetSize()), list, fileName);
  }
  if (locator->GetPath() != nullptr) {
    return _realtypeMatch(handle, const_cast<char*>(locator->GetPath()), kResourceFile,
                          static_cast<uint32_t>(locator->GetSize()), list, fileName);
  }
  return false;
}

// ---- mail-level action, notifications, stamps, log --------------------------------------

bool KvZELKScanner::_notificationWanted(const ScanStatus& status) const {
  switch (m_settings.notifyChoice) {
    case 0:
      return status.virusFound != 0;
    case 1:
      return status.uncleaned != 0;
    default:
      return status.criteriaMatched != 0;
  }
}

int KvZELKScanner::_doAction(KvMailMessage* mail, ScanStatus* status, uint16_t* outcome) {
  if (m_scannerType != kMailScan) return _doDBAction(mail, status, outcome, false);
  const bool notify = _notificationWanted(*status);
  // What notifies or acts reads the tokens; a clean mail's are read by nothing.
  if (notify || status->blockAction != 0 || status->unscannableNotify) _settleTokens();
  m_notifyTokens.SetItem("PATTERNVERSION", m_patternVersion, 0);
  m_notifyTokens.SetItem("SCANENGINEVERSION", m_engineVersion, 0);
  if (notify) {
    m_notifyTokens.SetItemPointer("ADMIN_FILTER_INFORMATION", m_adminText);
    m_notifyTokens.SetItemPointer("INTERNAL_FILTER_INFORMATION", m_internalText);
    m_notifyTokens.SetItemPointer("EXTERNAL_FILTER_INFORMATION", m_externalText);
    m_notifyTokens.SetItemPointer("OWNER_FILTER_INFORMATION", m_ownerText);
  }
  if (status->blockAction == 4) {
    if (OSGetEnvironmentLong("ZRNBackupInfected") != 0) {
      KvActionHandle::QuarantineLogInfoItem record;
      memset(&record, 0, sizeof(record));
      kv_strncpy(record.blockType, "CB", sizeof(record.blockType), 2);
      if (_toQuarantineDeliverMsg(mail, record) != 0) {
        KVLOG(0, "the backup copy of the infected mail failed: the mail stays held");
        *outcome = kOutcomeActionFailed;
        return 0;
      }
    }
    if (status->unscannableNotify) _sendUnscanNotification(mail, Message(70023));
    if (notify) {
      KvScanner::_doAction(kActionBlock, mail, outcome, KvActionHandle::kVirus, "CB");
    } else {
      int blocked = m_pActionHandle->BlockMail(mail);
      *outcome = blocked == 0 ? kOutcomeBlocked : kOutcomeActionFailed;
      if (blocked == 0) m_pActionHandle->SendNotification(mail, 0);
    }
    return 0;
  }
  if (status->blockAction == 5) {
    // Unreadable content: the whole mail goes to quarantine.
    KvScanner::_doAction(kActionQuarantine, mail, outcome, KvActionHandle::kVirus, "CB");
    if (*outcome == kOutcomeQuarantined && m_unreadableWhole) {
      m_scannerLog.AddLog(Message(70028), Message(70019), 70024, 'L', nullptr, 'N');
    }
    return 0;
  }
  if (!notify && !status->unscannableNotify) return 0;  // nothing to tell
  const char* finalAction = Message(OSGetEnvironmentLong("ZRNAttQuarMail") != 0 ? 70024 : 70027);
  if (notify) {
    m_notifyTokens.SetItem("FINAL_ACTION", finalAction, 0);
    m_pActionHandle->Notification(&m_notifyTokens, mail, KvActionHandle::kVirus);
  }
  if (status->unscannableNotify) _sendUnscanNotification(mail, finalAction);
  return 0;
}

void KvZELKScanner::_sendUnscanNotification(KvMailMessage* mail, const char* finalAction) {
  _settleTokens();
  if (m_settings.unscanKey == nullptr) {
    KVLOG(1, "can't send Restriction notification");
    return;
  }
  if (m_resend && OSGetEnvironmentLong("BYPASS_RESEND_UNSCANNABLE_ATTACHMENT") == 1) return;
  m_pActionHandle->SetFilterPolicy(const_cast<KvRegKey*>(m_settings.unscanKey));
  m_notifyTokens.SetItem("MATCHING_FILTER", Message(70029), 0);
  m_notifyTokens.SetItemPointer("ADMIN_FILTER_INFORMATION", m_unscanAdminText);
  m_notifyTokens.SetItemPointer("INTERNAL_FILTER_INFORMATION", m_unscanInternalText);
  m_notifyTokens.SetItemPointer("EXTERNAL_FILTER_INFORMATION", m_unscanExternalText);
  m_notifyTokens.SetItemPointer("OWNER_FILTER_INFORMATION", m_unscanOwnerText);
  m_notifyTokens.SetItem("FINAL_ACTION", finalAction != nullptr ? finalAction : Message(70027), 0);
  m_pActionHandle->Notification(&m_notifyTokens, mail, KvActionHandle::kUnscannable);
}

// The subject warnings of a scan that found something, alike for MIME and
// Notes mail: a virus, a stripped macro, an unscannable attachment.
void KvZELKScanner::_insertSubjectWarnings(KvMailMessage* mail, const ScanStatus& status) {
  const KvZELKScanSettings& s = m_settings;
  if (status.virusFound && !s.subjectWarningMessage.empty()) {
    mail->InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, s.subjectWarningMessage.c_str(),
                           static_cast<int>(s.subjectWarningMessage.size()), nullptr);
  }
  if (status.macroStripped && !s.subjectMacroStripWarningMessage.empty()) {
    mail->InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, s.subjectMacroStripWarningMessage.c_str(),
                           static_cast<int>(s.subjectMacroStripWarningMessage.size()), nullptr);
  }
  if (status.unscannableNotify && s.stampEnabled && !s.stampSubject.empty()) {
    mail->InsertDisclaimer(KV_INSERT_BEFORE_SUBJECT, s.stampSubject.c_str(), static_cast<int>(s.stampSubject.size()),
                           nullptr);
  }
}

void KvZELKScanner::_insertMailStamp(KvMailMessage* mail, const ScanStatus& status) {
  const KvZELKScanSettings& s = m_settings;
  _insertSubjectWarnings(mail, status);
  if (!status.virusFound && !status.macroStripped && !status.unscannableNotify) {
    if (s.noSafeStampOnSignedMail && mail->IsSigned()) return;
    NOTEHANDLE note = mail->GetNotehandle();
    if (NSFItemIsPresent(note, "HasSafeStamp", 12)) return;
    NSFItemSetText(note, "HasSafeStamp", "", 0);
    if (!s.subjectSafeStampMessage.empty()) {
      mail->InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, s.subjectSafeStampMessage.c_str(),
                             static_cast<int>(s.subjectSafeStampMessage.size()), nullptr);
    }
    if (!s.bodySafeStampMessage.empty()) {
      size_t used = strlen(m_safeStampText);
      if (used <= 4091) strcat(m_safeStampText, "\r\n");
      if (strlen(m_safeStampText) + s.bodySafeStampMessage.size() < kTextSize - 1) {
        strcat(m_safeStampText, s.bodySafeStampMessage.c_str());
      }
    }
  }
  size_t length = strnlen(m_safeStampText, 4095);
  if (length > 0) {
    mail->InsertDisclaimer(s.safeStampAtTop ? KV_INSERT_BODY_BOTTOM : KV_INSERT_BODY_TOP, m_safeStampText,
                           static_cast<int>(length), nullptr);
  }
}

void KvZELKScanner::_insertMailStamp4Note(KvMailMessage* mail, const ScanStatus& status) {
  const KvZELKScanSettings& s = m_settings;
  const bool flagged = status.virusFound || status.macroStripped || status.unscannableNotify;
  _insertSubjectWarnings(mail, status);
  if (!flagged) {
    if (s.noSafeStampOnSignedMail && mail->IsSigned()) return;
    NOTEHANDLE note = mail->GetNotehandle();
    if (NSFItemIsPresent(note, "HasSafeStamp", 12)) return;
    NSFItemSetText(note, "HasSafeStamp", "", 0);
    if (!s.bodySafeStampMessage.empty()) {
      std::string text = m_safeStampText;
      text = s.safeStampAtTop ? text + "\r\n" + s.bodySafeStampMessage : text + s.bodySafeStampMessage + "\r\n";
      text = text.substr(0, kTextSize - 1);
      mail->InsertDisclaimer(s.safeStampAtTop ? KV_INSERT_BODY_BOTTOM : KV_INSERT_BODY_TOP, text.c_str(),
                             static_cast<int>(text.size()), nullptr);
    }
    if (!s.subjectSafeStampMessage.empty()) {
      mail->InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, s.subjectSafeStampMessage.c_str(),
                             static_cast<int>(s.subjectSafeStampMessage.size()), nullptr);
    }
    return;
  }
  size_t length = strnlen(m_safeStampText, 4095);
  if (length > 0) {
    mail->InsertDisclaimer(KV_INSERT_BODY_TOP, m_safeStampText, static_cast<int>(length), nullptr);
  }
}

void KvZELKScanner::_writeVirusLog(KvMailMessage* mail, const char* quarantineId) {
  _settleTokens();
  const bool mailTask = m_scannerType == kMailScan;
  m_pActionHandle->SetTaskType(static_cast<KvActionHandle::TaskType>(m_scannerType));
  char databasePath[1024] = {0};
  NOTEID noteId = 0;
  NOTEHANDLE note = mail->GetNotehandle();
  if (!mailTask) {
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    if (db != NULLHANDLE) NSFDbPathGet(db, databasePath, nullptr);
    NSFNoteGetInfo(note, _NOTE_ID, &noteId);
  }
  ORIGINATORID oid;
  memset(&oid, 0, sizeof(oid));
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  for (const NKLogElement& element : m_logElements) {
    std::unique_ptr<KvActionHandle::VirusLogInfoItem> record(new KvActionHandle::VirusLogInfoItem());
    // The record's constructor leaves most fields as they were: start zeroed.
    memset(static_cast<void*>(record.get()), 0, sizeof(*record));
    kv_strncpy(record->event, Message(70058), sizeof(record->event), (size_t)-1);
    record->unid.File = oid.File;
    record->unid.Note = oid.Note;
    if (mailTask) {
      kv_strncpy(record->user, m_notifyTokens.GetItemValue("SENDER"), sizeof(record->user), (size_t)-1);
      kv_strncpy(record->subject, m_notifyTokens.GetItemValue("SUBJECT"), 255, (size_t)-1);
      kv_strncpy(record->recipients, m_notifyTokens.GetItemValue("RECIPIENTS"), sizeof(record->recipients), (size_t)-1);
    } else {
      kv_strncpy(record->user, databasePath, sizeof(record->user), (size_t)-1);
      kv_strncpy(record->recipients, databasePath, sizeof(record->recipients), (size_t)-1);
      // A manual or scheduled database scan names the document by its
      // subject (the database is in "I_OrgDb"); the real-time database-event
      // scan of held mail keeps the subject to the mail's own entry.
      if (note != NULLHANDLE && (m_scannerType == kManualDBScan || m_scannerType == kScheduleDBScan))
        NSFItemGetText(note, "Subject", record->subject, 255);
      // A moved document is linked through its quarantine copy only: a link
      // to where it was would fail and lose the log document.
      if (!m_documentMoved) record->sourceNoteId = noteId;
    }
    if (quarantineId != nullptr && quarantineId[0] != '\0') {
      kv_strncpy(record->quarantineId, quarantineId, sizeof(record->quarantineId), (size_t)-1);
    }
    kv_strncpy(record->fileName, element.fileName.c_str(), sizeof(record->fileName), (size_t)-1);
    kv_strncpy(record->detectionName, element.virusName.c_str(), sizeof(record->detectionName), (size_t)-1);
    kv_strncpy(record->actionText, Message(element.notifyText), sizeof(record->actionText), (size_t)-1);
    kv_strncpy(record->actualAction, element.actualAction, sizeof(record->actualAction), (size_t)-1);
    record->firstAction[0] = element.firstAction;
    record->spywareType = element.spywareType;
    kv_strncpy(record->scanEngine, Message(RunsPLOM() ? 90063 : 90062), sizeof(record->scanEngine), (size_t)-1);
    if (m_pActionHandle->WriteToVirusLog(record.get()) != 0) {
      KVLOG(0, "could not write the detection log of %s", element.fileName.c_str());
    }
    if (m_consoleLog) {
      // The console names the action with the detection log's own word.
      int console = mailTask ? 20500 : (m_scannerType == kRealtimeDBScan ? 20501 : 20502);
      const std::string& what = element.detail.empty() ? element.virusName : element.detail;
      if (mailTask)
        KvDetectionConsole::Show(console, what, record->actionText, KvDetectionConsole::MailName(note));
      else
        KvDetectionConsole::Show(console, what, record->actionText,
                                 KvDetectionConsole::DocumentName(note, databasePath), "document");
    }
  }
}
