// kv_zelk_mail_verify.cpp - reading a mail's MIME parts for the virus walk,
// and checking that what a clean or a removal wrote is what reaches the
// recipients.
//
// A removal or clean is reported only once the note, read back, no longer
// holds a detection in the entities this scan changed; otherwise the rule's
// uncleanable action is taken for the whole mail. After the mail-level
// action the detection-log lines say what became of the mail as a whole
// (quarantined or blocked with everything in it), so the log never claims a
// file was deleted that went to quarantine with its mail.
#include <string.h>

#include <string>
#include <vector>

#include "KvAttachment.h"
#include "KvCommonUtil.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvZELKScanner.h"
#include "kvmsg/kvmsg.h"

namespace {

// Deletes a content locator of the MIME library when the scope ends.
struct ContentGuard {
  KvMsgResourceLocator* locator = nullptr;
  ~ContentGuard() {
    if (locator != nullptr) KvMsg_DeleteResourceLocator(locator);
  }
};

// Whether a parsed entity carries the header fields of a MIME message.
bool HasMimeHeaders(KvMsgEntity* entity) {
  if (entity == nullptr) return false;
  char charset[KVMSG_CHARSET_MAX] = {0};
  return entity->GetHeaderValue("mime-version", charset) != nullptr ||
         entity->GetHeaderValue("content-type", charset) != nullptr;
}

}  // namespace

int KvZELKScanner::_parseMimePart(KvMIMEBodies& parts, size_t index) {
  KvMIMEbody& part = parts[index];
  // A top part without headers whose content starts with a MIME header
  // section holds the whole mail (its store lost the structure): it is read
  // as the mail it is, so that no attachment hides in what would otherwise
  // be taken for plain text.
  if (index == 0 && part.GetHeaderLen() == 0 && part.GetBoundaryLen() == 0 && part.ParseRawContent(false) == 0 &&
      HasMimeHeaders(part.GetRootEntity())) {
    KVLOG(1, "the mail's top part holds a whole mail without headers of its own: read as a mail");
    return 0;
  }
  return part.ParseRawContent(parts.bIsSimpleMIMEMail());
}

bool KvZELKScanner::_detectedIn(KvMsgResourceLocator* locator) {
  ParaInfo para;
  para.owner = this;
  para.phase = 1;
  RESOURCE resource;
  memset(&resource, 0, sizeof(resource));
  std::string display = m_currentFile;
  resource.name = &display[0];
  char memoryPlaceholder[] = "[n/a] memory scan";
  _NKHANDLE* opened = nullptr;
  if (locator->GetKind() == KVMSG_RESOURCE_MEMORY && locator->GetData() != nullptr) {
    if (m_runningEngine->OpenResource(static_cast<const char*>(locator->GetData()), NK_RESOURCE_MEMORY, 0, 0,
                                      static_cast<long>(locator->GetSize()), &opened) < 0) {
      return true;  // what cannot be checked does not count as clean
    }
    resource.path = memoryPlaceholder;
    resource.handle = opened;
    resource.kind = NK_RESOURCE_MEMORY;
  } else if (locator->GetPath() != nullptr) {
    resource.path = const_cast<char*>(locator->GetPath());
    resource.kind = NK_RESOURCE_FILE;
  } else {
    return true;
  }
  m_runningEngine->SetVirusAction(0);
  m_runningEngine->ScanResource(&resource, &para);
  if (opened != nullptr) m_runningEngine->CloseResource(opened);
  for (const ScanInfo& finding : para.detections) {
    if (finding.HasDetection()) return true;
  }
  return false;
}

bool KvZELKScanner::_changesHold(KvMailMessage* mail) {
  if (m_changedNames.empty()) return true;
  KvMIMEBodies parts;
  if (mail->GetMIMEBodies(&parts) != 0) return false;
  for (size_t index = 0; index < parts.GetItemCount(); ++index) {
    KvMIMEbody& part = parts[index];
    if (!part.IsRealBody() || part.GetRawContentLen() == 0) continue;
    if (_parseMimePart(parts, index) != 0) return false;
    for (KvMsgEntity* entity = part.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
      if (entity->GetBodyAttributes() == nullptr) continue;
      char name[257] = {0};
      _getAttachnameLMBCS(entity, name, sizeof(name));
      if (m_changedNames.count(name) == 0) continue;
      ContentGuard content;
      int got = entity->GetContent(&content.locator);
      if (content.locator == nullptr) {
        if (got == KVMSG_CONTENT_NONE) continue;  // emptied
        return false;
      }
      if (_detectedIn(content.locator)) {
        KVLOG(0, "%s still holds a detection after it was written back", name);
        return false;
      }
    }
  }
  return true;
}

bool KvZELKScanner::_notesChangesHold(KvMailMessage* mail) {
  if (m_changedNotesFiles.empty()) return true;
  KvAttachments attachments;
  if (mail->GetAttachments(&attachments) != 0) return false;
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[static_cast<WORD>(i)];
    const std::string name = attachment.GetAttachmentName();
    if (m_changedNotesFiles.count(name) == 0) continue;
    const DWORD size = attachment.GetFileSize();
    if (size == 0 && attachment.GetFileObject().FileSize != 0) return false;  // too large to read back
    std::vector<char> bytes(size + 1u);
    if (attachment.GetAttachmentToMem(bytes.data(), size) != NOERROR) return false;
    ContentGuard content;
    content.locator = KvMsg_CreateResourceLocator(bytes.data(), KVMSG_RESOURCE_MEMORY, size, size, 0);
    if (content.locator == nullptr) return false;
    if (_detectedIn(content.locator)) {
      KVLOG(0, "%s still holds a detection after it was written back", name.c_str());
      return false;
    }
  }
  return true;
}

void KvZELKScanner::_quarantineWhenLogged(size_t firstNewLine) {
  // A line that says "Quarantined" has a quarantine copy behind it, also
  // when the engine repaired the archive in place.
  size_t index = 0;
  for (const NKLogElement& element : m_logElements) {
    if (index++ >= firstNewLine && element.letter == 'Q') m_wholeMailQuarantine = true;
  }
}

void KvZELKScanner::_takeUncleanableAction(ScanStatus* status) {
  switch (m_settings.uncleanableAction) {
    case 2:  // the rule lets uncleaned files pass
      _settleLogElements(kOutcomePassed);
      break;
    case 4:
      status->blockAction = 4;
      break;
    default:  // delete or quarantine: what cannot be removed goes with its mail
      status->blockAction = 5;
      m_wholeMailQuarantine = true;
      break;
  }
  status->uncleaned = 1;
}

void KvZELKScanner::_settleLogElements(uint16_t outcome) {
  char letter;
  int logText, notifyText;
  switch (outcome) {
    case kOutcomeQuarantined:
      letter = 'Q', logText = 70054, notifyText = 70024;
      break;
    case kOutcomeBlocked:
      letter = 'B', logText = 70053, notifyText = 70023;
      break;
    case kOutcomePassed:
      letter = 'P', logText = 70050, notifyText = 70020;
      break;
    default:
      return;  // the mail went on: each line says what became of its file
  }
  for (NKLogElement& element : m_logElements) {
    if (outcome == kOutcomePassed && element.letter != 'C' && element.letter != 'D' && element.letter != 'Q') continue;
    if (outcome == kOutcomePassed) element.firstAction = 'C';
    element.letter = letter;
    element.logText = logText;
    element.notifyText = notifyText;
    element.actualAction[1] = letter;
  }
}
