// kv_lumbrin_mime.cpp - the content filter's walk over a mail with native
// MIME parts: every body and every attachment of every "Body" part, each
// handed to the scan section with header fields that describe it, its
// results read after it, an attachment removed when its part outcome asks
// for it, and the walk ended at the first part that calls for an action on
// the whole mail.
//
// Attachment keys ("<n>-<name>", n counting the content-bearing entities of
// the whole mail) name the attachments for the DLP scanner, which walks the
// mail the same way. A part that does not parse cannot be scanned: it takes
// the rule's unscannable-file action rather than passing unread.
#include <stdio.h>
#include <string.h>

#include <string>

#include "KvCommonUtil.h"
#include "KvDLPScanner.h"
#include "KvI18NMessage.h"
#include "KvLumbrinCalls.h"
#include "KvLumbrinScanner.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvMimeEntityWalk.h"
#include "KvRichText.h"
#include "StringPool.h"
#include "kvmsg/kvmsg.h"
#include "lumbrin/api/kvlb.h"

namespace {

constexpr int kMsgNoAction = 70027;
constexpr int kMsgBody = 70041;

const char* Message(int number) { return KvI18NMessage::GetMessage(number); }

}  // namespace

int KvLumbrinScanner::_scanMsgResourceBody(KvMsgResourceLocator* locator, const KvMsgBodyAttributes* attributes) {
  const bool inMemory = locator->GetKind() == KVMSG_RESOURCE_MEMORY;
  const char* data = inMemory ? static_cast<const char*>(locator->GetData()) : locator->GetPath();
  const size_t size = static_cast<size_t>(locator->GetSize());
  if (data == nullptr) return 0;
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  LbSAttachExportField* fields = kvlb_hf_allocExportedField(&err);
  if (KvLumbrinCalls::Failed(err) || fields == nullptr) {
    KVLOG(-1, "kvlb_hf_allocExportedField: %d", static_cast<int>(err));
    return KV_LMBR_ERR_FIELDS;
  }
  std::string type = attributes != nullptr && attributes->contentType[0] ? KvLumbrinCalls::FieldText(attributes->contentType, 64)
                                                                          : "text/plain";
  std::string fallback = m_charset;
  if (strcasecmp(fallback.c_str(), "EUC-JP") == 0 || strcasecmp(fallback.c_str(), "shift_jis") == 0)
    fallback = "ISO-2022-JP";
  const std::string charset = KvLumbrinCalls::BodyCharset(attributes, locator, fallback);
  kvlb_hf_addHeaderField(&err, fields, ("Content-Type\t" + type).c_str(), ("charset\t" + charset).c_str());
  if (KvLumbrinCalls::Failed(err)) KVLOG(-1, "kvlb_hf_addHeaderField: %d", static_cast<int>(err));
  _scanContent(data, size, fields, true, inMemory);
  err = KvLumbrinCalls::kOk;
  kvlb_hf_freeExportedField(&err, fields);
  return 0;
}

int KvLumbrinScanner::_scanMsgResourceAttachment(KvMailMessage* mail, KvMIMEbody& body, KvMsgResourceLocator* locator,
                                                 const char* name, const KvMsgBodyAttributes*,
                                                 KvUnscannableSettings::Reason* unreadable, int* cause,
                                                 bool* isUnreadable) {
  const bool inMemory = locator->GetKind() == KVMSG_RESOURCE_MEMORY;
  const char* data = inMemory ? static_cast<const char*>(locator->GetData()) : nullptr;
  const char* path = inMemory ? nullptr : locator->GetPath();
  const size_t size = static_cast<size_t>(locator->GetSize());
  if (data == nullptr && path == nullptr) {
    KVLOG(-1, "Skip this attachment");
    return 0;
  }
  if (data == nullptr && size == 0) data = "";
  // The part's own attachment object counts only when it is this entity:
  // same size and name.
  KvAttachment* attachment = body.GetAttachment();
  if (attachment != nullptr) {
    char stored[1024] = {0};
    char original[1024] = {0};
    attachment->GetAttachmentName(stored);
    attachment->GetOriginalAttachmentName(original);
    if (attachment->GetFileSize() != size || (strcmp(stored, name) != 0 && strcmp(original, name) != 0)) {
      KVLOG(-1,
            "msg_rl does not equal to the attachment mimeBody.GetAttachment() returns, pAtta is invalid, reset it");
      attachment = nullptr;
    }
  }
  const bool tooBig = m_dlpSizeLimit > 0 && size > static_cast<size_t>(m_dlpSizeLimit);
  AttachmentText text;
  _prepareAttachmentText(mail, attachment != nullptr ? &attachment->GetFileObject() : nullptr, name, data, size, path,
                         tooBig, &text);
  if (text.skip) return 0;
  if (text.unreadable) {
    *isUnreadable = true;
    *unreadable = text.reason;
    *cause = text.cause;
  }
  return _scanAttachmentTexts(name, text.texts, text.raw, text.rawLength, false);
}

int KvLumbrinScanner::_scanRFC822Message(KvMailMessage* mail, uint16_t* outcome) {
  const bool isMail = mail->IsMail();
  bool loggedPass = false;
  auto visit = [&](const KvMimeEntityWalk::Part& piece) {
    char name[256] = {0};
    _getAttachnameLMBCS(piece.entity, name, sizeof(name));
    char key[300];
    snprintf(key, sizeof(key), "%u%c%s", m_keyNumber, '-', name);
    ++m_keyNumber;
    const size_t size = static_cast<size_t>(piece.content->GetSize());
    const bool isAttachment = _isAttachment(piece.attributes);
    bool isUnreadable = false;
    KvUnscannableSettings::Reason reason = KvUnscannableSettings::kOther;
    int cause = 0;
    if (isAttachment) {
      if (!m_needNames && !m_needContent) {
        KVLOG(-1, "Attachment is not required to scan for CF and DLP filter,skip");
        return KvMimeEntityWalk::kNext;
      }
      if (m_dlpSizeLimit > 0 && size > static_cast<size_t>(m_dlpSizeLimit) && !m_needNames) {
        KVLOG(-1,
              "skip scan attachment \"%s\" due to file size(%d) is bigger than ZRKQ_DLP_SCAN_SIZE_RESTRICTION_M "
              "setting:(%d)",
              name, static_cast<int>(size), m_dlpSizeLimit);
        return KvMimeEntityWalk::kNext;
      }
      if (!m_contentEnabled && m_dlp != nullptr && m_dlp->IsFileNameInExcludeList(name)) {
        KVLOG(-1, "skip scan attachment \"%s\" due to file is in exclude list", name);
        return KvMimeEntityWalk::kNext;
      }
      if (mail->IsReplacedTxtAttachment(name, static_cast<DWORD>(size))) {
        KVLOG(-1, "%s is a replaced txt attachment, do not scan it", name);
        return KvMimeEntityWalk::kNext;
      }
      _scanMsgResourceAttachment(mail, *piece.body, piece.content, name, piece.attributes, &reason, &cause,
                                 &isUnreadable);
    } else {
      _scanMsgResourceBody(piece.content, piece.attributes);
    }

    m_passMarker = 0;
    int part = kPartNothing;
    if (isAttachment)
      _extractResult(MAIL_PART_ATTACHMENT, name, &part, true, MAIL_TYPE_MESSAGE, key);
    else
      _extractResult(MAIL_PART_BODY, Message(kMsgBody), &part, false, MAIL_TYPE_MESSAGE, nullptr);
    const char* logName = isAttachment ? name : Message(kMsgBody);
    if (!isMail) return KvMimeEntityWalk::kNext;  // documents: the DLP rules only
    if (part == kPartNothing && !m_passMarker && isUnreadable) {
      bool removeIt = false;
      if (_unscannableAttachment(mail, outcome, name, reason, &removeIt, cause)) return KvMimeEntityWalk::kStop;
      if (!removeIt) return KvMimeEntityWalk::kNext;
      if (piece.inReading) return KvMimeEntityWalk::kCannotRemove;  // the mail goes to quarantine whole
      *piece.deleteMode = DeleteMimeEntity(piece.entity);
      if (m_replaceRemovedAttachments) _queueReplacedTxtAttachment(name);
      if (*outcome == kOutcomePassed) *outcome = kOutcomeAttachmentRemoved;
      return KvMimeEntityWalk::kRemoved;
    }
    if (part == kPartRemoveAttachment && piece.inReading) {
      // A file of another reading cannot be taken out alone.
      _logDetection(logName);
      return KvMimeEntityWalk::kCannotRemove;
    }
    if (part == kPartRemoveAttachment) {
      *piece.deleteMode = DeleteMimeEntity(piece.entity);
      if (m_replaceRemovedAttachments) _queueReplacedTxtAttachment(name);
      _logDetection(logName);
      *outcome = kOutcomeAttachmentRemoved;
      m_finalAction = true;
      return KvMimeEntityWalk::kRemoved;
    }
    if (part == kPartWholeMail) {
      m_finalAction = true;
      // Logged once the action is known (a failed one is logged as such).
      m_wholeMailPart = logName;
      return KvMimeEntityWalk::kStop;
    }
    if (m_passMarker && !loggedPass) {
      _logDetection(logName);
      m_finalAction = true;
      loggedPass = true;
    }
    return KvMimeEntityWalk::kNext;
  };
  auto write = [this](KvMIMEbody& body, int mode) { return _rewriteMIMEbody(body, mode); };
  const KvMimeEntityWalk::Result walked = KvMimeEntityWalk::Walk(mail, visit, write);
  if (walked == KvMimeEntityWalk::kNoBodies) {
    _cannotScanPart(mail, outcome, Message(kMsgBody), "the MIME parts cannot be read");
    return 0;
  }
  if (walked == KvMimeEntityWalk::kRewriteFailed) {
    // What should be gone is still in the mail (not written back, or in
    // another reading): the whole mail goes to quarantine instead.
    _dropQueuedTxtAttachments();
    _doAction(kActionQuarantine, mail, outcome, KvActionHandle::kContent, "CT");
    return 0;
  }
  bool stopped = walked == KvMimeEntityWalk::kStopped;
  const bool unparsed = walked == KvMimeEntityWalk::kUnparsed;
  const bool tooLarge = walked == KvMimeEntityWalk::kTooLarge;
  // A rich-text body beside the MIME parts is the body a client set to
  // show Notes bodies shows instead: it is scanned as well.
  std::string besideProblem;  // what of the reading beside the parts was not read
  if (!stopped) {
    KvRichTexts bodies;
    std::string lmbcs;
    int status = mail->GetNoteShownBody(&bodies, &lmbcs);
    if (status != 0) {
      KVLOG(-1, "can't read the notes bodies beside the MIME parts: %d", status);
      besideProblem = "the rich text cannot be read";
    } else if (bodies.GetCount() != 0 || !lmbcs.empty()) {
      int part = kPartNothing;
      m_passMarker = 0;
      _scanBodyText(lmbcs, MAIL_TYPE_MESSAGE, &part);
      if (isMail && part == kPartWholeMail) {
        m_finalAction = true;
        m_wholeMailPart = Message(kMsgBody);
        stopped = true;
      } else if (isMail && m_passMarker && !loggedPass) {
        _logDetection(Message(kMsgBody));
        m_finalAction = true;
        loggedPass = true;
      }
    }
  }
  if (!stopped && besideProblem.empty() && (m_needNames || m_needContent)) {
    switch (_scanFilesBesideMime(mail, outcome, &loggedPass)) {
      case kBesideStop:
        stopped = true;
        break;
      case kBesideCannotRemove:
        _dropQueuedTxtAttachments();
        _doAction(kActionQuarantine, mail, outcome, KvActionHandle::kContent, "CT");
        return 0;
      case kBesideUnreadable:
        besideProblem = "a file beside the MIME parts cannot be read";
        break;
      case kBesideGoOn:
        break;
    }
  }
  // The notices of removed attachments go in once every part is written
  // back, unless the mail as a whole is about to be acted on.
  if (stopped || unparsed || tooLarge)
    _dropQueuedTxtAttachments();
  else
    _addQueuedTxtAttachments();
  m_notifyTokens.SetItem(lmbcsTKN_FINALACTION, Message(kMsgNoAction), 0);
  if (m_finalAction && *outcome < kOutcomeBlocked) {
    _doLumbrinAction(mail, outcome);
    if (!m_wholeMailPart.empty()) {
      m_scannerLog.AddLog(m_wholeMailPart.c_str(), _detail().c_str(), _loggedActionId(m_currentAction, *outcome), 'N',
                          nullptr, 'N');
      m_wholeMailPart.clear();
    }
  }
  // A part that does not parse was not scanned: the rule's unscannable-file
  // action, unless a hit already took the mail away.
  if (unparsed && (*outcome == kOutcomePassed || *outcome == kOutcomeAttachmentRemoved))
    _cannotScanPart(mail, outcome, Message(kMsgBody), "a MIME part does not parse");
  else if (tooLarge && (*outcome == kOutcomePassed || *outcome == kOutcomeAttachmentRemoved))
    _cannotScanPart(mail, outcome, Message(kMsgBody), "a MIME part is too large to read");
  else if (!besideProblem.empty() && (*outcome == kOutcomePassed || *outcome == kOutcomeAttachmentRemoved))
    _cannotScanPart(mail, outcome, Message(kMsgBody), besideProblem);
  return 0;
}
