// kv_lumbrin_notes.cpp - the content filter's walk over a Notes mail (rich
// text) or a Notes document of the database scans: the plain text of the
// body items (for a mail also its "Body" items of text, for a document its
// text fields) as one UTF-8 body, then every "$FILE" attachment as
// extracted text, keyed by its stored file name for the DLP scanner. A body
// that cannot be read takes the rule's action for unreadable content.
//
// The body text is converted whole, however long and whatever its
// characters: no end of a non-ASCII text goes unscanned. An attachment
// larger than the scanner's in-memory size is read through a temporary
// file rather than skipped.
#include <string.h>

#include <set>
#include <string>

#include "KvAttachment.h"
#include "KvCommonUtil.h"
#include "KvDLPScanner.h"
#include "KvI18NMessage.h"
#include "KvLumbrinCalls.h"
#include "KvLumbrinScanner.h"
#include "KvMailMessage.h"
#include "KvRichText.h"
#include "KvScanText.h"
#include "lumbrin/api/kvlb.h"
#include "notes/nls.h"

namespace {

constexpr int kMsgBody = 70041;

const char* Message(int number) { return KvI18NMessage::GetMessage(number); }

std::string LmbcsToNative(const char* text) {
  char out[2048] = {0};
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text, static_cast<WORD>(strlen(text)), out, sizeof(out) - 1);
  return std::string(out, n < sizeof(out) ? n : sizeof(out) - 1);
}

}  // namespace

void KvLumbrinScanner::_scanBodyText(const std::string& lmbcs, mail_type_t type, int* part) {
  *part = kPartNothing;
  std::string utf8 = KvScanText::LmbcsToUtf8(lmbcs);
  // A zero byte is the line break of a Notes text.
  for (char& c : utf8)
    if (c == '\0') c = '\n';
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  LbSAttachExportField* fields = kvlb_hf_allocExportedField(&err);
  if (KvLumbrinCalls::Failed(err) || fields == nullptr) {
    KVLOG(-1, "kvlb_hf_allocExportedField: %d", static_cast<int>(err));
  } else {
    std::string name = Message(kMsgBody);
    for (char& c : name)
      if (c == '\t') c = ' ';
    if (name.size() > 255) name.resize(255);
    kvlb_hf_addHeaderField(&err, fields, "Content-Type\ttext/plain", ("name\t" + name + "\tcharset\tutf-8").c_str());
    _scanContent(utf8.data(), utf8.size(), fields, true, true);
    err = KvLumbrinCalls::kOk;
    kvlb_hf_freeExportedField(&err, fields);
  }
  _extractResult(MAIL_PART_BODY, Message(kMsgBody), part, false, type, nullptr);
}

int KvLumbrinScanner::_scanNotesMessage(KvMailMessage* mail, uint16_t* outcome) {
  const bool isMail = mail->IsMail();
  KvRichTexts bodies;
  std::string lmbcs;
  if (isMail) {
    // The body as the client shows it: a body of no rich text (a text, or
    // none at all) is no reason to skip the rest, a body split over items
    // keeps its line breaks between them. What is not read is not scanned:
    // the rule's action for unreadable content.
    int status = mail->GetNoteShownBody(&bodies, &lmbcs);
    if (status != 0) {
      KVLOG(-1, "can't read notes bodies: %d", status);
      _cannotScanPart(mail, outcome, Message(kMsgBody), "the rich text cannot be read");
      return 0;
    }
  } else {
    std::string fieldText;
    std::vector<std::string> forms = m_dlpSetting != nullptr ? m_dlpSetting->forms : std::vector<std::string>();
    bool restricted = m_dlpSetting != nullptr && m_dlpSetting->formRestriction;
    int status = mail->GetNoteBodiesByForms(forms, restricted, &bodies, &fieldText);
    if (status != 0) {
      KVLOG(-1, "GetNoteBodiesByForms error: %d", status);
      return status;
    }
    if (bodies.GetCount() == 0 && fieldText.empty()) {
      KVLOG(-1, "non-mail document is empty, skip scan");
      return 0;
    }
    if (bodies.GetShownText(&lmbcs) != 0) {
      // Not read is not scanned, and said so: the rule's action for
      // unreadable content; a document left in place has its fields scanned.
      KVLOG(-1, "get body content error");
      lmbcs.clear();
      _cannotScanPart(mail, outcome, Message(kMsgBody), "the rich text cannot be read");
      if (*outcome != kOutcomePassed) return 0;
    }
    lmbcs += "\n" + fieldText;
  }

  m_actionTaken = 0;
  int part = kPartNothing;
  _scanBodyText(lmbcs, _mailType(), &part);
  if (isMail && part == kPartWholeMail) {
    _doLumbrinAction(mail, outcome);
    m_scannerLog.AddLog(Message(kMsgBody), _detail().c_str(), _loggedActionId(m_currentAction, *outcome), 'N',
                        nullptr, 'N');
    return 0;
  }
  if (m_actionTaken && isMail) {
    _logDetection(Message(kMsgBody));
    m_finalAction = true;
  }
  if (m_needNames || m_needContent) return _scanNotesMessageAttachment(mail, outcome);
  KVLOG(-1, "Attachment is not required to be scanned for CF or DLP");
  if (m_finalAction && isMail) _doLumbrinAction(mail, outcome);
  return 0;
}

int KvLumbrinScanner::_scanNotesMessageAttachment(KvMailMessage* mail, uint16_t* outcome) {
  const bool isMail = mail->IsMail();
  KvAttachments attachments;
  int status = mail->GetAttachments(&attachments);
  if (status != 0) {
    KVLOG(-1, "can't get attachment: %d", status);
    if (m_finalAction && isMail) _doLumbrinAction(mail, outcome);
    return status;
  }
  int result = 0;
  bool stopped = false;
  for (size_t i = 0; i < attachments.GetItemCount() && !stopped; ++i) {
    KvAttachment& attachment = attachments[static_cast<WORD>(i)];
    KvNoteEntity entity;
    memset(&entity, 0, sizeof(entity));
    if (_createEntity(&attachment, &entity) != 0) continue;
    const char* userName = entity.originalName;
    if (mail->IsReplacedTxtAttachment(userName, entity.size)) {
      KVLOG(-1, "%s is a replaced txt file, do not scan it", userName);
      continue;
    }
    if (!m_contentEnabled && m_dlp != nullptr && m_dlp->IsFileNameInExcludeList(userName)) {
      KVLOG(-1, "skip scan attachment \"%s\" due to file is in exclude list", userName);
      continue;
    }
    const bool tooBig = m_dlpSizeLimit > 0 && entity.size > static_cast<uint32_t>(m_dlpSizeLimit);
    if (tooBig && !m_needNames) {
      KVLOG(-1,
            "skip scan attachment \"%s\" due to file size(%d) is bigger than ZRKQ_DLP_SCAN_SIZE_RESTRICTION_M "
            "setting:(%d) ",
            userName, static_cast<int>(entity.size), m_dlpSizeLimit);
      continue;
    }
    const FILEOBJECT& object = attachment.GetFileObject();
    if (!m_needNames && mail->IsNoPlainTextAttachment(object)) {
      KVLOG(-1, "skip scan attachment \"%s\" due to file has no text that could be extracted", userName);
      continue;
    }
    // The content is read only when it has to be extracted.
    const char* data = nullptr;
    std::string path;
    if (_loadForExtraction(mail, &attachment, &entity, tooBig, &data, &path) != 0) {
      KVLOG(-1, "Fail to load to memory");
      _releaseResEntity(&entity);
      // Not read is not scanned: the rule's action for unreadable files.
      bool removeIt = false;
      if (isMail && _unscannableAttachment(mail, outcome, userName, KvUnscannableSettings::kOther, &removeIt)) break;
      if (isMail && removeIt) {
        if (m_replaceRemovedAttachments)
          _replaceAttachmentWithTxtFile(&attachment, 0);
        else
          _deleteObject(attachment);
        if (*outcome == kOutcomePassed) *outcome = kOutcomeAttachmentRemoved;
      }
      continue;
    }
    AttachmentText text;
    _prepareAttachmentText(mail, &object, userName, data != nullptr ? data : "", entity.size,
                           data == nullptr && !path.empty() ? path.c_str() : nullptr, tooBig, &text);
    if (text.skip) {
      _releaseResEntity(&entity);
      continue;
    }
    status = _scanAttachmentTexts(userName, text.texts, text.raw, text.rawLength, true);
    if (status != 0) {
      result = status;
      _releaseResEntity(&entity);
      break;
    }
    m_passMarker = 0;
    int part = kPartNothing;
    if (_extractResult(MAIL_PART_ATTACHMENT, userName, &part, true, _mailType(), entity.name) != 0) {
      KVLOG(-1, "Fail to get scan result");
      _releaseResEntity(&entity);
      continue;
    }
    if (isMail) {
      if (part == kPartNothing && !m_passMarker && text.unreadable) {
        bool removeIt = false;
        if (_unscannableAttachment(mail, outcome, userName, text.reason, &removeIt, text.cause)) {
          stopped = true;
        } else if (removeIt) {
          if (m_replaceRemovedAttachments)
            _replaceAttachmentWithTxtFile(&attachment, 0);
          else
            _deleteObject(attachment);
          if (*outcome == kOutcomePassed) *outcome = kOutcomeAttachmentRemoved;
        }
      } else if (part == kPartRemoveAttachment) {
        if (m_replaceRemovedAttachments)
          _replaceAttachmentWithTxtFile(&attachment, 0);
        else
          _deleteObject(attachment);
        *outcome = kOutcomeAttachmentRemoved;
        _logDetection(userName);
        m_finalAction = true;
      } else if (part == kPartWholeMail) {
        _doLumbrinAction(mail, outcome);
        m_scannerLog.AddLog(userName, _detail().c_str(), _loggedActionId(m_currentAction, *outcome), 'N', nullptr,
                            'N');
        m_finalAction = false;
        stopped = true;
      } else if (m_passMarker) {
        _logDetection(userName);
        m_finalAction = true;
      }
    }
    _releaseResEntity(&entity);
  }
  if (m_finalAction && isMail && !stopped) _doLumbrinAction(mail, outcome);
  return result;
}

int KvLumbrinScanner::_loadForExtraction(KvMailMessage* mail, KvAttachment* attachment, KvNoteEntity* entity,
                                         bool tooBig, const char** data, std::string* path) {
  const FILEOBJECT& object = attachment->GetFileObject();
  const bool cached = mail->FindMailAttachmentText(object) != nullptr;
  const bool read = m_needContent && !tooBig && !cached && !mail->IsNoPlainTextAttachment(object);
  if (!read) return 0;
  int loaded = _canScanInMem(entity) ? _load2Mem(entity, attachment) : _load2File(entity, attachment);
  if (loaded != 0) return loaded;
  if (entity->memory != nullptr)
    *data = entity->memory;
  else
    *path = LmbcsToNative(entity->tempFile);
  return 0;
}

KvLumbrinScanner::BesideStep KvLumbrinScanner::_scanFilesBesideMime(KvMailMessage* mail, uint16_t* outcome,
                                                                    bool* loggedPass) {
  const bool isMail = mail->IsMail();
  std::set<std::string> beside;
  KvAttachments attachments;
  if (mail->GetFilesBesideMime(&beside) != 0 || (!beside.empty() && mail->GetAttachments(&attachments) != 0)) {
    KVLOG(-1, "the files beside the MIME parts cannot be read");
    return kBesideUnreadable;
  }
  auto visit = [&](KvAttachment& attachment, KvNoteEntity& entity) -> int {
    const char* userName = entity.originalName;
    if (!m_contentEnabled && m_dlp != nullptr && m_dlp->IsFileNameInExcludeList(userName)) return kBesideGoOn;
    const bool tooBig = m_dlpSizeLimit > 0 && entity.size > static_cast<uint32_t>(m_dlpSizeLimit);
    if (tooBig && !m_needNames) return kBesideGoOn;
    const FILEOBJECT& object = attachment.GetFileObject();
    const char* data = nullptr;
    std::string path;
    if (_loadForExtraction(mail, &attachment, &entity, tooBig, &data, &path) != 0) {
      _releaseResEntity(&entity);
      return kBesideUnreadable;
    }
    AttachmentText text;
    _prepareAttachmentText(mail, &object, userName, data != nullptr ? data : "", entity.size,
                           data == nullptr && !path.empty() ? path.c_str() : nullptr, tooBig, &text);
    if (text.skip) {
      _releaseResEntity(&entity);
      return kBesideGoOn;
    }
    _scanAttachmentTexts(userName, text.texts, text.raw, text.rawLength, true);
    m_passMarker = 0;
    int part = kPartNothing;
    const int extracted = _extractResult(MAIL_PART_ATTACHMENT, userName, &part, true, MAIL_TYPE_MESSAGE, entity.name);
    const std::string name = userName;
    _releaseResEntity(&entity);
    if (extracted != 0 || !isMail) return kBesideGoOn;
    if (part == kPartNothing && !m_passMarker && text.unreadable) {
      bool removeIt = false;
      if (_unscannableAttachment(mail, outcome, name.c_str(), text.reason, &removeIt, text.cause)) return kBesideStop;
      if (removeIt) return kBesideCannotRemove;
    } else if (part == kPartRemoveAttachment) {
      // A file of another reading cannot be taken out alone.
      _logDetection(name.c_str());
      return kBesideCannotRemove;
    } else if (part == kPartWholeMail) {
      m_finalAction = true;
      m_wholeMailPart = name;
      return kBesideStop;
    } else if (m_passMarker && !*loggedPass) {
      _logDetection(name.c_str());
      m_finalAction = true;
      *loggedPass = true;
    }
    return kBesideGoOn;
  };
  return static_cast<BesideStep>(_visitFilesBesideMime(beside, attachments, visit));
}
