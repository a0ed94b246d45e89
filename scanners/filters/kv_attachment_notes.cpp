// kv_attachment_notes.cpp - the attachment filter on a mail in Notes format:
// its embedded objects, then its file attachments one by one (exceptions and
// earlier replacement notices skipped; size, then type), then the total size.
// A removing action takes the attachment out (a ".txt" notice in its place
// unless notes.ini ZRKQNotReplaceRemovedAttaWithText is set); when it cannot
// be taken out, the whole mail goes to quarantine.
#include <string.h>

#include "KvActionHandle.h"
#include "KvAttachment.h"
#include "KvAttachmentScanner.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvLMBCS.h"
#include "KvMailMessage.h"
#include "KvOleObj.h"

namespace {

constexpr int kCauseSize = 70003;
constexpr int kCauseType = 70005;

}  // namespace

// Returns true only when the "$FILE" item is destroyed; the result of detaching is merely logged.
// The notice is made after that point, so a failed removal leaves no notice beside an attachment
// that is still there.
bool KvAttachmentScanner::_removeNotesAttachment(KvAttachment& attachment) {
  // Detaching drops the file object and its icon; the "$FILE" item itself
  // must go too, or the attachment is still listed (and delivered empty).
  int detached = _deleteObject(attachment);
  STATUS destroyed = attachment.Destroy();
  if (destroyed != NOERROR) {
    KVLOG(-4097, "unable to delete the attachment item, return %d (detach %d)", destroyed, detached);
    return false;
  }
  if (m_replaceRemovedAttachments) _replaceAttachmentWithTxtFile(&attachment, 1);
  return true;
}

// On success the source points into the entity itself, at its memory or its temp file path, so the
// entity must stay unreleased for as long as the source is used. On failure source and kind are
// left as they were, and the callers still release the entity.
bool KvAttachmentScanner::_loadEntity(KvNoteEntity* entity, KvAttachment& attachment, const char** source, int* kind) {
  if (_canScanInMem(entity)) {
    if (_load2Mem(entity, &attachment) != 0) return false;
    *source = entity->memory;
    *kind = NK_RESOURCE_MEMORY;
  } else {
    if (_load2File(entity, &attachment) != 0) return false;
    *source = entity->tempFile;
    *kind = NK_RESOURCE_FILE;
  }
  return true;
}

// An embedded object has no name or type test here: each one found is a hit with the type action.
// The walk ends early once _hit reports that the mail as a whole is dealt with.
int KvAttachmentScanner::_scanEmbededObject(KvMailMessage* mail, uint16_t* outcome) {
  KvOleObjs objects;
  STATUS status = mail->GetOleObjs(&objects);
  if (status != 0) {
    KVLOG(-4097, "Can't get the embedded object, error code [%d]", status);
    return status;
  }
  for (size_t i = 0; i < objects.GetCount(); ++i) {
    KVLOG(-4099, "Process the %d embedded object", static_cast<int>(i));
    KvNoteEntity entity = {};
    _createEmbededEntity(&objects[i], &entity);
    KvOleObj* object = &objects[i];
    // _deleteEmbededObject answers 0 for success while _hit expects true, hence the comparison.
    if (_hit(entity.originalName, kCauseType, m_settings.typeAction, mail, outcome,
             [&]() { return _deleteEmbededObject(&entity, object) == 0; }))
      return 0;
  }
  return 0;
}

// The remover for a hit on the total size. It lists the attachments afresh and skips the same
// exceptions and notices that the total left out. The first failure returns false, which makes
// _hit send the mail to quarantine; attachments removed before that stay removed.
bool KvAttachmentScanner::_deleteNotesAttachments(KvMailMessage* mail, uint16_t* outcome) {
  KvAttachments attachments;
  if (mail->GetAttachments(&attachments) != 0) return false;
  for (WORD i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[i];
    char original[256] = {0};
    attachment.GetOriginalAttachmentName(original);
    char upper[1024] = {0};
    _LMBCS_toUpperString(original, upper, sizeof(upper));
    if (_matchedInList(m_exceptions, upper)) continue;
    if (mail->IsReplacedTxtAttachment(original, attachment.GetFileSize())) continue;
    if (!_removeNotesAttachment(attachment)) return false;
    *outcome = kOutcomeModified;
  }
  return true;
}

int KvAttachmentScanner::_scanNotesMessage(KvMailMessage* mail, uint16_t* outcome) {
  KvAttachments attachments;
  STATUS status = mail->GetAttachments(&attachments);
  if (status != 0) {
    KVLOG(-4097, "can't get attachment: %d", status);
    // The attachments cannot be listed, so none can be checked.
    _unreadable(KvI18NMessage::GetMessage(70041), mail, outcome);
    return 0;
  }
  // A check applies only if it is switched on and _skipDelayAction does not rule out its action
  // for this mail. With neither left, the mail is passed over before any object is looked at.
  bool sizeApplies = m_settings.sizeCheck && !_skipDelayAction(mail, m_settings.sizeAction);
  bool typeApplies = m_settings.typeCheck && !_skipDelayAction(mail, m_settings.typeAction);
  if (!sizeApplies && !typeApplies) return 0;

  if (typeApplies && m_settings.embeddedObjects) {
    _scanEmbededObject(mail, outcome);
    // The outcome, not the return value, tells whether the objects settled the mail. Above 1 the
    // attachments are not scanned and the subject gets no stamp.
    if (*outcome > 1) {
      KVLOG(-4097, "embeded object triggered Attachment Filter");
      return 0;
    }
  }

  uint64_t total = 0;
  char totalNames[1024] = {0};
  bool gone = false;
  for (WORD i = 0; i < attachments.GetItemCount() && !gone; ++i) {
    KvAttachment& attachment = attachments[i];
    KvNoteEntity entity = {};
    if (_createEntity(&attachment, &entity) != 0) continue;
    const char* attached = entity.originalName;
    char upper[1024] = {0};
    _LMBCS_toUpperString(attached, upper, sizeof(upper));
    if (_matchedInList(m_exceptions, upper)) continue;
    if (mail->IsReplacedTxtAttachment(attached, static_cast<DWORD>(entity.size))) {
      KVLOG(-4099, "%s is a replaced txt attachment, do not scan it", attached);
      continue;
    }
    const char* source = nullptr;
    int kind = 0;
    // Content that cannot be loaded is a hit without a remover, so a delete action becomes
    // quarantine of the whole mail. The entity is released here because the continue skips the
    // release at the end of the loop.
    if (!_loadEntity(&entity, attachment, &source, &kind)) {
      gone = _unreadable(attached, mail, outcome) != 0;
      _releaseResEntity(&entity);
      continue;
    }

    // The result of _hit only says whether the whole mail is dealt with, and it is 0 after a
    // successful removal. This flag keeps the type check from running on an attachment that the
    // size check has just destroyed.
    bool removed = false;
    auto removeIt = [&]() {
      removed = _removeNotesAttachment(attachment);
      if (removed) *outcome = kOutcomeModified;
      return removed;
    };
    if (sizeApplies && m_settings.eachAttachment) {
      if (_sizeTriggered(entity.size))
        gone = _hit(attached, kCauseSize, m_settings.sizeAction, mail, outcome, removeIt);
    } else if (sizeApplies) {
      // Without the per-attachment setting the sizes are only summed here and judged after the
      // loop. The names gather as "a.doc,b.xls", bounded by the buffer, to serve as the file name
      // of that single hit.
      total += entity.size;
      if (totalNames[0] != '\0') kv_strncat(totalNames, ",", sizeof(totalNames), -1);
      kv_strncat(totalNames, attached, sizeof(totalNames), -1);
    }
    if (!gone && !removed && typeApplies) {
      uint16_t action = m_settings.typeAction;
      // A cause of 0 means no match. The action is passed by address, so the check can replace the
      // configured type action for this one hit.
      int cause = _typeCheck(upper, source, kind, entity.size, &action);
      if (cause != 0) gone = _hit(attached, cause, action, mail, outcome, removeIt);
    }
    // Release comes after the type check because source points into the entity.
    _releaseResEntity(&entity);
  }

  // With a "greater" threshold of 5000, attachments of 3000 and 4000 trigger together as 7000. A
  // total of 0 is left out, since a "less" comparison would otherwise trigger on a mail with
  // nothing to count. An outcome of 2 or more means the mail is already settled.
  if (!gone && sizeApplies && !m_settings.eachAttachment && total != 0 && *outcome < 2 && _sizeTriggered(total)) {
    gone = _hit(totalNames, kCauseSize, m_settings.sizeAction, mail, outcome,
                [&]() { return _deleteNotesAttachments(mail, outcome); });
  }
  if (m_detected) _insertSubjectStamp(mail, *outcome);
  return 0;
}
