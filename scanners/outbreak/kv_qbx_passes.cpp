// kv_qbx_passes.cpp - the outbreak scanner's walks: over the native MIME
// parts of a mail (names, true types, body texts) and over a Notes mail
// (the body text in pieces, then the "$FILE" attachments).
//
// A dangerous attachment is removed (its notice put in its place when the
// task replaces removed attachments) or, with the block action, the whole
// mail is blocked. Body texts are converted whole, piece by piece on
// character boundaries, so no end of a non-ASCII text goes unscanned.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "KvAttachment.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvLMBCS.h"
#include "KvLumbrinCalls.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvMimeEntityWalk.h"
#include "KvQBXScanner.h"
#include "KvRichText.h"
#include "KvScanText.h"
#include "kvmsg/kvmsg.h"
#include "lumbrin/api/kvlb.h"
#include "notes/nls.h"

namespace {

constexpr int kMsgQuarantined = 70024;
constexpr int kMsgDeleted = 70021;
constexpr int kMsgRules = 70039;
constexpr int kMsgBody = 70041;
// Most bytes of a Notes body cut off as one piece. A rest of up to 65535 bytes goes as it is:
// 130000 single-byte characters make a first piece of 64512 and a last one of 65488.
constexpr size_t kPiece = 64512;

const char* Message(int number) { return KvI18NMessage::GetMessage(number); }

std::string Upper(const char* name) {
  char upper[1024] = {0};
  _LMBCS_toUpperString(name, upper, sizeof(upper));
  return upper;
}

// OSTranslate counts in WORDs and reports the length it wrote, so the result is built from that
// length and not from a terminating zero. Used for temporary file paths, which _typeMatch needs in
// the platform's character set.
std::string LmbcsToNative(const char* text) {
  char out[2048] = {0};
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text, static_cast<WORD>(strlen(text)), out, sizeof(out) - 1);
  return std::string(out, n < sizeof(out) ? n : sizeof(out) - 1);
}

}  // namespace

// Scans one MIME text part in the open scan section, described to the library by header fields
// made from the part's attributes. Returns true when this part added a match. No body texts in the
// policy, no section, no data or a failed scan all give false and leave the flags as they were.
bool KvQBXScanner::_scanRFC822MsgBody(KvMsgResourceLocator* content, const KvMsgBodyAttributes* attributes) {
  if (m_settings.bodyItems.empty() || m_section == 0) return false;
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  LbSAttachExportField* fields = kvlb_hf_allocExportedField(&err);
  if (KvLumbrinCalls::Failed(err) || fields == nullptr) {
    KVLOG(-1, "kvlb_hf_allocExportedField: %d", static_cast<int>(err));
    return false;
  }
  // A part without a content type or file name is presented as plain text named t.txt, so the
  // fields never hold an empty value for either.
  std::string type = attributes != nullptr && attributes->contentType[0] ? KvLumbrinCalls::FieldText(attributes->contentType, 64)
                                                                          : "text/plain";
  std::string name = attributes != nullptr && attributes->fileName[0] ? KvLumbrinCalls::FieldText(attributes->fileName, 256) : "t.txt";
  std::string charset = KvLumbrinCalls::BodyCharset(attributes, content, m_charset);
  kvlb_hf_addHeaderField(&err, fields, ("Content-Type\t" + type).c_str(),
                         ("name\t" + name + "\tcharset\t" + charset).c_str());
  // A part is held either in memory or in a file. data is then the bytes or the path, and
  // _scanContent uses the size for the bytes alone.
  const bool inMemory = content->GetKind() == KVMSG_RESOURCE_MEMORY;
  const char* data = inMemory ? static_cast<const char*>(content->GetData()) : content->GetPath();
  bool matched = false;
  if (data != nullptr &&
      _scanContent(data, static_cast<size_t>(content->GetSize()), fields, true, inMemory) == 0)
    _extractResult(&matched);
  // The word is set back so that a failure left by the header call is not carried into the
  // release. The fields are released whether or not the scan worked.
  err = KvLumbrinCalls::kOk;
  kvlb_hf_freeExportedField(&err, fields);
  // A body match completes the content criteria only when the name group is already met, which it
  // is from the start for a policy without names. Otherwise m_bodySatisfied keeps the match for an
  // attachment met later in the walk.
  if (matched) {
    m_bodySatisfied = true;
    if (m_nameSatisfied) m_hit = true;
  }
  return matched;
}

// Judges a MIME mail part by part, then what lies beside the parts. The verdict is in outcome; the
// return value is 0 on every path. Notices for removed attachments are queued during the walk and
// put in the mail at the very end, so each path that blocks the mail must drop the queue first.
int KvQBXScanner::_scanRFC822Message(KvMailMessage* mail, uint16_t* outcome) {
  // The decision on one part: go on, part removed, or stop because the mail was blocked. The name
  // is tested before the type and the text, since either order of name and body match must be able
  // to complete the hit.
  auto visit = [&](const KvMimeEntityWalk::Part& part) {
    char name[256] = {0};
    _getAttachnameLMBCS(part.entity, name, sizeof(name));
    std::string upper = Upper(name);
    const bool isAttachment = _isAttachment(part.attributes);
    if (m_pending && _nameMatches(upper.c_str())) {
      m_nameSatisfied = true;
      if (m_bodySatisfied) m_hit = true;
    }
    const bool inMemory = part.content->GetKind() == KVMSG_RESOURCE_MEMORY;
    const char* source = inMemory ? static_cast<const char*>(part.content->GetData()) : part.content->GetPath();
    const bool typed = m_typeCriteria && _typeMatch(upper.c_str(), source, inMemory ? kResourceMemory : kResourceFile,
                                                    static_cast<uint32_t>(part.content->GetSize()), name);
    // Texts are matched in parts that are not attachments; an attachment is judged by name and
    // type. A part already caught by its type needs no text scan.
    if (!typed && !isAttachment && m_pending) _scanRFC822MsgBody(part.content, part.attributes);
    if (!typed && !m_hit) return KvMimeEntityWalk::kNext;
    // A part of another reading cannot be taken out alone: the mail goes.
    if (m_settings.action == kActionBlock || !isAttachment || part.inReading) {
      // The part that completes the criteria decides what happens. A matching text followed by a
      // listed attachment costs the mail that attachment; a listed attachment followed by the
      // matching text ends here, because the text part is no attachment to take out.
      _toBlockMsg(mail, outcome, isAttachment ? name : Message(kMsgBody), true);
      return KvMimeEntityWalk::kStop;
    }
    // The hit is used up by this attachment, and a policy with names must see a listed name again.
    // The body match is kept, so a second listed attachment after the same body is a hit of its
    // own.
    m_hit = false;
    m_nameSatisfied = m_settings.attachmentNames.empty();
    // Just a mark: PostsiftItem makes one quarantine copy after the walk, however many attachments
    // were removed.
    if (m_settings.backup) m_quarantineCopyPending = 1;
    *part.deleteMode = DeleteMimeEntity(part.entity);
    if (m_replaceRemovedAttachments) _queueReplacedTxtAttachment(name);
    m_scannerLog.AddLog(name, Message(kMsgRules), m_settings.backup ? kMsgQuarantined : kMsgDeleted, 'B', nullptr,
                        'N');
    KVLOG(-1, "QBX removed one attachment: %s", name);
    return KvMimeEntityWalk::kRemoved;
  };
  auto write = [this](KvMIMEbody& body, int mode) { return _rewriteMIMEbody(body, mode); };
  // Once neither a content criterion waits nor a type criterion applies,
  // the rest of the mail cannot change the verdict.
  auto more = [this] { return m_pending || m_typeCriteria; };
  bool rewritten = false;
  switch (KvMimeEntityWalk::Walk(mail, visit, write, more, &rewritten)) {
    // visit has already blocked the mail and set outcome, so only the queued notices are left to
    // discard.
    case KvMimeEntityWalk::kStopped:
      _dropQueuedTxtAttachments();
      return 0;
    case KvMimeEntityWalk::kRewriteFailed:
      // The dangerous attachment is still in the mail: block it whole.
      _dropQueuedTxtAttachments();
      _toBlockMsg(mail, outcome, nullptr, true);
      return 0;
    // These results mean that parts stayed unread. They are treated alike, and a mail is not
    // passed on the strength of the parts that could be read.
    case KvMimeEntityWalk::kTooLarge:
    case KvMimeEntityWalk::kUnparsed:
    case KvMimeEntityWalk::kNoBodies:
      // A part the policy's criteria could not read might have matched
      // them: while a criterion still waits, the mail is blocked.
      if (m_pending || m_typeCriteria) {
        KVLOG(-1, "QBX: a MIME part cannot be read, the mail is blocked");
        _dropQueuedTxtAttachments();
        _toBlockMsg(mail, outcome, nullptr, true);
        return 0;
      }
      break;
    default:
      break;
  }
  // Raises a plain pass to modified and leaves a result that is already set alone.
  if (rewritten && *outcome == kOutcomePassed) *outcome = kOutcomeModified;
  // Must come before the notices are added: a block found here makes them void.
  if (_scanBesideMime(mail, outcome)) {
    _dropQueuedTxtAttachments();
    return 0;
  }
  _addQueuedTxtAttachments();
  return 0;
}

// Checks the rich text and the files a mail carries outside its MIME parts. Returns true when it
// has blocked the mail, with outcome set. Nothing is removed singly here; a match or an unreadable
// item blocks the whole mail.
bool KvQBXScanner::_scanBesideMime(KvMailMessage* mail, uint16_t* outcome) {
  if (!m_pending && !m_typeCriteria) return false;
  // A rich-text body beside the parts is what a client set to show Notes
  // bodies shows; what of it cannot be read might have matched.
  KvRichTexts bodies;
  std::string lmbcs;
  std::set<std::string> beside;
  if (mail->GetNoteShownBody(&bodies, &lmbcs) != 0 || mail->GetFilesBesideMime(&beside) != 0) {
    KVLOG(-1, "QBX: the rich text beside the MIME parts cannot be read, the mail is blocked");
    _toBlockMsg(mail, outcome, nullptr, true);
    return true;
  }
  // Skipped when a MIME part has already met the body group, or when the policy has no body texts,
  // as m_bodySatisfied is then true from the start.
  if (m_pending && !m_bodySatisfied && !lmbcs.empty()) {
    _scanNotesMsgBody(mail);
    if (m_hit) {
      _toBlockMsg(mail, outcome, Message(kMsgBody), true);
      return true;
    }
  }
  // The flags are tested again because _scanNotesMsgBody clears m_pending when the text does not
  // match. The files are then visited for the type criteria alone.
  if (beside.empty() || (!m_pending && !m_typeCriteria)) return false;
  KvAttachments attachments;
  if (mail->GetAttachments(&attachments) != 0) {
    _toBlockMsg(mail, outcome, nullptr, true);
    return true;
  }
  // Returns 1 once the mail is blocked and 0 to go on to the next file. The entity must be
  // released on both ways out.
  auto visit = [&](KvAttachment& attachment, KvNoteEntity& entity) -> int {
    char original[256] = {0};
    attachment.GetOriginalAttachmentName(original);
    int loaded = _canScanInMem(&entity) ? _load2Mem(&entity, &attachment) : _load2File(&entity, &attachment);
    if (loaded != 0) {
      _releaseResEntity(&entity);
      _toBlockMsg(mail, outcome, original, true);
      return 1;
    }
    std::string upper = Upper(original);
    if (m_pending && _nameMatches(upper.c_str())) {
      m_nameSatisfied = true;
      if (m_bodySatisfied) m_hit = true;
    }
    // The temporary file's name is in LMBCS and the type test needs a native path. source points
    // into path or into the entity's memory, so both must live until _typeMatch is done.
    std::string path = entity.memory == nullptr ? LmbcsToNative(entity.tempFile) : "";
    const char* source = entity.memory != nullptr ? entity.memory : path.c_str();
    const bool typed =
        m_typeCriteria && _typeMatch(upper.c_str(), source, entity.memory != nullptr ? kResourceMemory : kResourceFile,
                                     entity.size, original);
    _releaseResEntity(&entity);
    // A file of another reading cannot be taken out alone: the mail goes.
    if (typed || m_hit) {
      _toBlockMsg(mail, outcome, original, true);
      return 1;
    }
    return 0;
  };
  // A result other than 0 is passed on as a blocked mail.
  return _visitFilesBesideMime(beside, attachments, visit) != 0;
}

// Matches the Notes body against the policy's texts and leaves the result in the flags: a match
// sets m_bodySatisfied, and m_hit too when no names are asked for; a scan without a match clears
// m_pending.
void KvQBXScanner::_scanNotesMsgBody(KvMailMessage* mail) {
  if (m_settings.bodyItems.empty() || m_section == 0) return;
  // The body as the client shows it: its rich-text items one after the
  // other, then its items of text.
  KvRichTexts bodies;
  std::string lmbcs;
  if (mail->GetNoteShownBody(&bodies, &lmbcs) != 0) return;
  if (lmbcs.empty()) return;
  std::string name = KvLumbrinCalls::FieldText(Message(kMsgBody), 256);
  bool matched = false;
  size_t done = 0;
  NLS_PINFO info = OSGetLMBCSCLS();
  // Stops at the first piece that matches, since one match meets the body group.
  while (done < lmbcs.size() && !matched) {
    // A piece of at most 64512 bytes that ends on a character boundary.
    size_t piece = lmbcs.size() - done;
    // Cutting starts above 65535 bytes but ends at 64512, so at least 1025 bytes follow any
    // position read below. The fixed length given to NLS_get therefore never makes it read a
    // character past the end of the text.
    if (piece > 65535) {
      piece = 0;
      while (piece < kPiece) {
        const BYTE* at = reinterpret_cast<const BYTE*>(lmbcs.data() + done + piece);
        WORD size = 0;
        // A byte that forms no valid character counts as one, so the loop always moves forward.
        if (NLS_get(&at, static_cast<WORD>(65535), &size, info) != NLS_SUCCESS || size == 0) size = 1;
        // A character that would cross the limit is left to the next piece: at 64511 bytes a
        // two-byte character would make 64513, so the piece ends at 64511.
        if (piece + size > kPiece) break;
        piece += size;
      }
    }
    // The piece is converted to match the utf-8 charset declared in its header fields.
    std::string utf8 = KvScanText::LmbcsToUtf8(lmbcs.data() + done, piece);
    done += piece;
    KvlbErrorCode err = KvLumbrinCalls::kOk;
    LbSAttachExportField* fields = kvlb_hf_allocExportedField(&err);
    if (KvLumbrinCalls::Failed(err) || fields == nullptr) break;
    kvlb_hf_addHeaderField(&err, fields, "Content-Type\ttext/plain", ("name\t" + name + "\tcharset\tutf-8").c_str());
    int status = _scanContent(utf8.data(), utf8.size(), fields, true, true);
    // The release has its own error word and comes before the status test, so the fields are freed
    // when the scan failed as well.
    KvlbErrorCode freeWord = KvLumbrinCalls::kOk;
    kvlb_hf_freeExportedField(&freeWord, fields);
    if (status != 0) break;
    _extractResult(&matched);
  }
  if (!matched) {
    // All groups must match, so without a body match the names need no test any more. Type
    // criteria still apply to the attachments.
    m_pending = false;
    return;
  }
  m_bodySatisfied = true;
  if (m_settings.attachmentNames.empty()) m_hit = true;
}

// Judges a Notes mail: body first, then the attachments in turn. The return value is 0 on every
// path and the verdict is in outcome. Dangerous attachments are taken out of the note at once,
// without the queue of the MIME walk.
int KvQBXScanner::_scanNotesMessage(KvMailMessage* mail, uint16_t* outcome) {
  if (m_pending) {
    _scanNotesMsgBody(mail);
    // Set here when the policy asks for no names. The matching text cannot be taken out, so the
    // mail is blocked whole.
    if (m_hit) {
      _toBlockMsg(mail, outcome, Message(kMsgBody), true);
      return 0;
    }
  }
  if (!m_pending && !m_typeCriteria) return 0;
  KvAttachments attachments;
  int status = mail->GetAttachments(&attachments);
  if (status != 0) {
    KVLOG(-1, "can't get attachment: %d", status);
    return 0;
  }
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[static_cast<WORD>(i)];
    KvNoteEntity entity;
    // Cleared first because the code below tells memory from file by whether entity.memory is
    // null.
    memset(&entity, 0, sizeof(entity));
    if (_createEntity(&attachment, &entity) != 0) continue;
    int loaded = _canScanInMem(&entity) ? _load2Mem(&entity, &attachment) : _load2File(&entity, &attachment);
    if (loaded != 0) {
      _releaseResEntity(&entity);
      break;
    }
    char original[256] = {0};
    attachment.GetOriginalAttachmentName(original);
    std::string upper = Upper(original);
    // The body was scanned before this loop and a mismatch cleared m_pending, so a listed name is
    // enough for a hit.
    if (m_pending && _nameMatches(upper.c_str())) m_hit = true;
    std::string path = entity.memory == nullptr ? LmbcsToNative(entity.tempFile) : "";
    const char* source = entity.memory != nullptr ? entity.memory : path.c_str();
    const bool typed =
        m_typeCriteria &&
        _typeMatch(upper.c_str(), source, entity.memory != nullptr ? kResourceMemory : kResourceFile, entity.size,
                   original);
    if (typed || m_hit) {
      if (m_settings.action == kActionBlock) {
        _releaseResEntity(&entity);
        _toBlockMsg(mail, outcome, original, true);
        return 0;
      }
      if (m_replaceRemovedAttachments)
        _replaceAttachmentWithTxtFile(&attachment, 0);
      else
        _deleteObject(attachment);
      // Cleared so that the next attachment is judged by its own name and type.
      m_hit = false;
      if (m_settings.backup) m_quarantineCopyPending = 1;
      m_scannerLog.AddLog(original, Message(kMsgRules), m_settings.backup ? kMsgQuarantined : kMsgDeleted, 'B',
                          nullptr, 'N');
      KVLOG(-1, "QBX removed one attachment: %s", original);
      // The note changed: the flow saves it.
      if (*outcome == kOutcomePassed) *outcome = kOutcomeModified;
    }
    // Comes last because source may point into the entity's memory or name its temporary file.
    _releaseResEntity(&entity);
  }
  return 0;
}
