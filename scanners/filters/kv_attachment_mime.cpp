// kv_attachment_mime.cpp - the attachment filter on a mail with MIME parts.
//
// Each "Body" part of the note is parsed on its own; its named entities are
// collected first (so removing one never disturbs the walk) and checked in
// document order: exceptions and earlier replacement notices skipped, then
// size and type for attachment entities. A removed entity leaves a ".txt"
// notice attachment, and the part is written back into the note once all
// its entities are done. A part that does not parse (a partial mail
// included) or an attachment whose content is cut short cannot be checked:
// that is a hit of its own, never a pass.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvAttachmentScanner.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvLMBCS.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvMimeReadings.h"
#include "kvmsg/kvmsg.h"

namespace {

constexpr int kCauseSize = 70003;
constexpr int kCauseUnreadable = 70042;
constexpr int kTextMimeBody = 70041;

// Named entities of a parsed part, in document order.
std::vector<KvMsgEntity*> NamedEntities(KvMIMEbody& body) {
  std::vector<KvMsgEntity*> entities;
  for (KvMsgEntity* entity = body.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
    const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
    if (attributes != nullptr && attributes->fileName != nullptr && attributes->fileName[0] != '\0')
      entities.push_back(entity);
  }
  return entities;
}

// Deletes a content locator on every way out.
class LocatorGuard {
 public:
  LocatorGuard() = default;
  ~LocatorGuard() {
    if (locator != nullptr) KvMsg_DeleteResourceLocator(locator);
  }
  LocatorGuard(const LocatorGuard&) = delete;
  LocatorGuard& operator=(const LocatorGuard&) = delete;
  KvMsgResourceLocator* locator = nullptr;
};

// The file names of the attachments whose content the whole mail shows cut
// short or unreadable (a mail truncated in transit: the parts stored in the
// note each parse on their own, only the whole mail shows the damage).
std::multiset<std::string> DamagedAttachments(KvMailMessage* mail) {
  std::multiset<std::string> damaged;
  KvMsgMessage* whole = mail->GetMimeMsg();
  if (whole == nullptr) return damaged;
  // The library names every damage of a parsed mail in its error text, and
  // only a damaged mail has entities cut short: a clean mail needs no second
  // decode of its attachments (the per-part walk reads each one itself).
  const char* damage = whole->GetErrorText();
  if (damage == nullptr || damage[0] == '\0') return damaged;
  for (KvMsgEntity* entity = whole->GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
    const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
    if (attributes == nullptr || attributes->fileName == nullptr || attributes->fileName[0] == '\0') continue;
    LocatorGuard content;
    int got = entity->GetContent(&content.locator);
    if (got != 0 && got != KVMSG_CONTENT_NONE) damaged.insert(attributes->fileName);
  }
  return damaged;
}

// Takes one entry of name out of the set; true when there was one.
bool TakeDamaged(std::multiset<std::string>* damaged, const char* name) {
  auto found = damaged->find(name != nullptr ? name : "");
  if (found == damaged->end()) return false;
  damaged->erase(found);
  return true;
}

}  // namespace

bool KvAttachmentScanner::_entityName(KvMsgEntity* entity, char* upperName, char* name, size_t size) {
  if (!_getAttachnameLMBCS(entity, name, static_cast<int>(size))) return false;
  _LMBCS_toUpperString(name, upperName, size);
  return true;
}

void KvAttachmentScanner::_removeEntity(KvMsgEntity* entity, const char* name, int* lastDelete) {
  *lastDelete = DeleteMimeEntity(entity);
  if (m_replaceRemovedAttachments) _queueReplacedTxtAttachment(name);
  m_notificationPending = 1;
}

bool KvAttachmentScanner::_deleteRFC822Attachments(KvMailMessage* mail, uint16_t* outcome) {
  KvMIMEBodies bodies;
  if (mail->GetMIMEBodies(&bodies) != 0) return false;
  bool simple = bodies.bIsSimpleMIMEMail();
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    KvMIMEbody& body = bodies[i];
    // A body too large to read cannot have its attachments taken out.
    if (body.IsTooLargeToRead()) return false;
    if (!body.IsRealBody() || body.GetRawContentLen() == 0) continue;
    if (body.ParseRawContent(simple) != 0) return false;
    bool deleted = false;
    int lastDelete = 0;
    for (KvMsgEntity* entity : NamedEntities(body)) {
      if (!_isAttachment(entity->GetBodyAttributes())) continue;
      char name[1024] = {0};
      char upper[1024] = {0};
      _entityName(entity, upper, name, sizeof(name));
      if (_matchedInList(m_exceptions, upper)) continue;
      _removeEntity(entity, name, &lastDelete);
      deleted = true;
    }
    if (deleted) {
      if (_rewriteMIMEbody(body, lastDelete) != 0) return false;
      *outcome = kOutcomeModified;
    }
  }
  return true;
}

int KvAttachmentScanner::_scanRFC822Message(KvMailMessage* mail, uint16_t* outcome) {
  KvMIMEBodies bodies;
  int status = mail->GetMIMEBodies(&bodies);
  if (status != 0) {
    KVLOG(-4097, "encountered an error in getting MIME bodies: %d", status);
    _unreadable(KvI18NMessage::GetMessage(kTextMimeBody), mail, outcome);
    return 0;
  }
  bool sizeApplies = m_settings.sizeCheck && !_skipDelayAction(mail, m_settings.sizeAction);
  bool typeApplies = m_settings.typeCheck && !_skipDelayAction(mail, m_settings.typeAction);
  if (!sizeApplies && !typeApplies) return 0;
  bool simple = bodies.bIsSimpleMIMEMail();
  std::multiset<std::string> damaged = DamagedAttachments(mail);

  uint64_t total = 0;
  char totalNames[1024] = {0};
  bool gone = false;
  bool unreadable = false;
  for (size_t i = 0; i < bodies.GetItemCount() && !gone; ++i) {
    KvMIMEbody& body = bodies[i];
    if (body.IsTooLargeToRead()) {
      // Neither its type nor its members can be checked: a hit, never a pass.
      KVLOG(-4097, "MIME body %d is too large to read", static_cast<int>(i));
      gone = _unreadable(KvI18NMessage::GetMessage(kTextMimeBody), mail, outcome) != 0;
      unreadable = true;
      break;
    }
    if (body.IsEpilogue()) {
      // Text after a closing delimiter: its readings are checked too.
      KvMsgMessage* epilogue = nullptr;
      if (body.ParseEpilogue(&epilogue) != 0) {
        gone = _unreadable(KvI18NMessage::GetMessage(kTextMimeBody), mail, outcome) != 0;
        unreadable = true;
        break;
      }
      if (epilogue != nullptr) {
        gone = _checkReadings(epilogue, sizeApplies, typeApplies, mail, outcome) != 0;
        KvMsg_DeleteMailMessage(epilogue);
      }
      continue;
    }
    if (!body.IsRealBody() || body.GetRawContentLen() == 0) continue;
    // A multipart's header section alone holds no attachment and no other reading.
    if (body.IsBareMultipartHead()) continue;
    status = body.ParseRawContent(simple);
    if (status != 0) {
      if (KvIsPartialMailStatus(status))
        KVLOG(-4097, "encountered partial mail, break");
      else
        KVLOG(-4097, "encountered an error in parsing MIME body: %d", status);
      gone = _unreadable(KvI18NMessage::GetMessage(kTextMimeBody), mail, outcome) != 0;
      unreadable = true;
      break;
    }

    bool deleted = false;
    int lastDelete = 0;
    for (KvMsgEntity* entity : NamedEntities(body)) {
      if (gone) break;
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      bool isAttachment = _isAttachment(attributes);
      char name[1024] = {0};
      char upper[1024] = {0};
      if (!_entityName(entity, upper, name, sizeof(name))) continue;
      if (_matchedInList(m_exceptions, upper)) continue;
      LocatorGuard content;
      int got = entity->GetContent(&content.locator);
      uint64_t size = content.locator != nullptr ? content.locator->GetSize() : 0;
      if (isAttachment && mail->IsReplacedTxtAttachment(name, static_cast<DWORD>(size))) continue;
      if (!isAttachment) continue;
      if (got == KVMSG_CONTENT_NONE) continue;
      auto removeIt = [&]() {
        _removeEntity(entity, name, &lastDelete);
        deleted = true;
        return true;
      };
      if (got != 0 || content.locator == nullptr || TakeDamaged(&damaged, attributes->fileName)) {
        // Content cut short or unreadable: the entity itself is the hit.
        KVLOG(-4097, "failed to GetContent: %d", got);
        gone = _hit(name, kCauseUnreadable, _configuredAction(), mail, outcome, removeIt) != 0;
        continue;
      }

      bool removed = false;
      if (sizeApplies && m_settings.eachAttachment) {
        if (_sizeTriggered(size)) {
          bool before = deleted;
          gone = _hit(name, kCauseSize, m_settings.sizeAction, mail, outcome, removeIt) != 0;
          removed = deleted && !before;
        }
      } else if (sizeApplies) {
        total += size;
        if (totalNames[0] != '\0') kv_strncat(totalNames, ",", sizeof(totalNames), -1);
        kv_strncat(totalNames, name, sizeof(totalNames), -1);
      }
      if (gone || removed || !typeApplies) continue;

      bool inMemory = content.locator->GetKind() == KVMSG_RESOURCE_MEMORY;
      const char* source = inMemory ? static_cast<const char*>(content.locator->GetData()) : content.locator->GetPath();
      if (source == nullptr) source = "";
      uint16_t action = m_settings.typeAction;
      int cause = _typeCheck(upper, source, inMemory ? NK_RESOURCE_MEMORY : NK_RESOURCE_FILE, size, &action);
      if (cause != 0) gone = _hit(name, cause, action, mail, outcome, removeIt) != 0;
    }
    if (!gone) gone = _checkReadings(body.GetParsedMessage(), sizeApplies, typeApplies, mail, outcome) != 0;
    if (deleted && !gone) {
      int written = _rewriteMIMEbody(body, lastDelete);
      if (written != 0) {
        // The part could not be written back: what should be gone is still
        // in the mail, which goes to quarantine whole.
        KVLOG(-4097, "unable to write the MIME part back, return %d", written);
        gone = _mailAction(kActionQuarantine, mail, outcome) != 0;
      } else if (*outcome == kOutcomePassed) {
        *outcome = kOutcomeModified;
      }
    }
  }

  // The files of a rich-text body beside the parts, which a client set to
  // show Notes bodies opens from it.
  if (!gone && !unreadable) gone = _checkFilesBesideMime(sizeApplies, typeApplies, mail, outcome) != 0;
  if (!gone && !unreadable && sizeApplies && !m_settings.eachAttachment && total != 0 && *outcome < 2 &&
      _sizeTriggered(total)) {
    gone = _hit(totalNames, kCauseSize, m_settings.sizeAction, mail, outcome,
                [&]() { return _deleteRFC822Attachments(mail, outcome); }) != 0;
  }
  // The notices go in once every part is written back.
  if (gone) {
    _dropQueuedTxtAttachments();
  } else {
    _addQueuedTxtAttachments();
  }
  if (m_detected && !unreadable) _insertSubjectStamp(mail, *outcome);
  return 0;
}

int KvAttachmentScanner::_checkReadings(KvMsgMessage* message, bool sizeApplies, bool typeApplies,
                                        KvMailMessage* mail, uint16_t* outcome) {
  auto cannotRemove = []() { return false; };
  auto visit = [&](KvMsgEntity* entity) {
    const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
    if (attributes == nullptr || attributes->fileName == nullptr || attributes->fileName[0] == '\0' ||
        !_isAttachment(attributes))
      return false;
    char name[1024] = {0};
    char upper[1024] = {0};
    if (!_entityName(entity, upper, name, sizeof(name))) return false;
    if (_matchedInList(m_exceptions, upper)) return false;
    LocatorGuard content;
    int got = entity->GetContent(&content.locator);
    if (got == KVMSG_CONTENT_NONE) return false;
    if (got != 0 || content.locator == nullptr)
      return _hit(name, kCauseUnreadable, _configuredAction(), mail, outcome, cannotRemove) != 0;
    uint64_t size = content.locator->GetSize();
    if (sizeApplies && m_settings.eachAttachment && _sizeTriggered(size))
      return _hit(name, kCauseSize, m_settings.sizeAction, mail, outcome, cannotRemove) != 0;
    if (!typeApplies) return false;
    bool inMemory = content.locator->GetKind() == KVMSG_RESOURCE_MEMORY;
    const char* source = inMemory ? static_cast<const char*>(content.locator->GetData()) : content.locator->GetPath();
    if (source == nullptr) source = "";
    uint16_t action = m_settings.typeAction;
    int cause = _typeCheck(upper, source, inMemory ? NK_RESOURCE_MEMORY : NK_RESOURCE_FILE, size, &action);
    return cause != 0 && _hit(name, cause, action, mail, outcome, cannotRemove) != 0;
  };
  switch (KvMimeReadings::Walk(message, visit)) {
    case KvMimeReadings::kCannotMake:
      return _unreadable(KvI18NMessage::GetMessage(kTextMimeBody), mail, outcome) != 0 ? 1 : 0;
    case KvMimeReadings::kStopped:
      return 1;
    default:
      return 0;
  }
}

int KvAttachmentScanner::_checkFilesBesideMime(bool sizeApplies, bool typeApplies, KvMailMessage* mail,
                                               uint16_t* outcome) {
  std::set<std::string> beside;
  KvAttachments attachments;
  if (mail->GetFilesBesideMime(&beside) != 0 || (!beside.empty() && mail->GetAttachments(&attachments) != 0))
    return _unreadable(KvI18NMessage::GetMessage(kTextMimeBody), mail, outcome) != 0 ? 1 : 0;
  // Such a file is another reading's: it cannot be taken out alone.
  auto cannotRemove = []() { return false; };
  auto visit = [&](KvAttachment& attachment, KvNoteEntity& entity) -> int {
    const char* attached = entity.originalName;
    char upper[1024] = {0};
    _LMBCS_toUpperString(attached, upper, sizeof(upper));
    if (_matchedInList(m_exceptions, upper)) return 0;
    const char* source = nullptr;
    int kind = 0;
    int gone = 0;
    if (!_loadEntity(&entity, attachment, &source, &kind)) {
      gone = _hit(attached, kCauseUnreadable, _configuredAction(), mail, outcome, cannotRemove);
    } else if (sizeApplies && m_settings.eachAttachment && _sizeTriggered(entity.size)) {
      gone = _hit(attached, kCauseSize, m_settings.sizeAction, mail, outcome, cannotRemove);
    } else if (typeApplies) {
      uint16_t action = m_settings.typeAction;
      int cause = _typeCheck(upper, source, kind, entity.size, &action);
      if (cause != 0) gone = _hit(attached, cause, action, mail, outcome, cannotRemove);
    }
    _releaseResEntity(&entity);
    return gone != 0 ? 1 : 0;
  };
  return _visitFilesBesideMime(beside, attachments, visit);
}
