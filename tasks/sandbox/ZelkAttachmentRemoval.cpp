// ZELKActionHandler: removing condemned attachments (MIME entities or
// Notes attachments, each replaced by a notice file unless notes.ini
// ZRKQNotReplaceRemovedAttaWithText is set), the quarantine copy of the
// parked mail, and the rule's safe stamp on the subject.
//
// Notice work files get UUID names in the temp folder and are created
// exclusively.
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "KvAttachment.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMIMEBody.h"
#include "KvMailHold.h"
#include "KvMailMessage.h"
#include "KvString.h"
#include "ZelkActionHandler.h"
#include "kvmsg/kvmsg.h"
#include "notes/console.h"
#include "notes/mailcalls.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/timedate.h"

namespace {

const int kMsgNotice = 90040;
const int kMsgNoticePrefix = 90042;
const int kMsgFilterName = 70057;
// Size of the buffer RewriteMIMEbody tries first, 2 MiB; a part that needs more is written through
// a temp file instead.
const DWORD kRewriteBuffer = 2097152;
const char kQuarantineDb[] = "zrn/zrquar.nsf";

// Converts LMBCS to UTF-8 and keeps at most limit bytes, not characters. The output buffer allows
// three bytes per input byte plus four, so a 10-byte name gets 34. Both lengths are passed as
// 16-bit WORDs, so the input has to stay at or below 21843 bytes: that gives 65533, while one byte
// more gives 65536, which no longer fits.
std::string ToUtf8(const std::string& lmbcs, size_t limit) {
  std::string out(lmbcs.size() * 3 + 4, '\0');
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, lmbcs.data(), static_cast<WORD>(lmbcs.size()), &out[0],
                       static_cast<WORD>(out.size()));
  out.resize(n);
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Number 2 gives the catalogue prefix followed by _2.txt. For a Notes attachment the number is its
// position in the attachment list, for a MIME entity it is m_replacedNumber.
std::string NoticeName(int number) {
  char name[256];
  kv_snprintf(name, sizeof name, "%s_%d.txt", CatalogueText(kMsgNoticePrefix).c_str(), number);
  return name;
}

// Writes a notice into a new work file; its path, or "".
std::string WriteNotice(const std::string& content, bool byteOrderMark) {
  // Directory and UUID are joined without a separator, so the directory string has to end in one.
  // The caller owns the finished file and unlinks it.
  std::string path = ZELKHiddenKey::GetZELKTempDir() + CreateUUID();
  FILE* file = CreateExclusiveFile(path);
  if (file == nullptr) return std::string();
  // These three bytes are the UTF-8 byte order mark. ReplaceNotesAttachment asks for it,
  // AddReplacedTxtAttachment does not.
  if (byteOrderMark) fwrite("\xEF\xBB\xBF", 1, 3, file);
  fwrite(content.data(), 1, content.size(), file);
  fclose(file);
  return path;
}

// Turns an entity into an empty text part.
void EmptyEntity(KvMsgEntity* entity) {
  // The new body is a single line break, two bytes long. The locator belongs to this function and
  // is deleted once the entity has been given its body.
  KvMsgResourceLocator* body = KvMsg_CreateResourceLocator("\r\n", KVMSG_RESOURCE_MEMORY, 2, 2, 0);
  if (body != nullptr) {
    entity->SetBody(body, "text/plain", nullptr, "base64");
    KvMsg_DeleteResourceLocator(body);
  }
  // Both headers can carry the old file name, as the filename and name parameters. Content-Type is
  // removed before it is set so that no old parameter survives on the emptied part.
  entity->RemoveHeaderField("Content-Disposition");
  entity->RemoveHeaderField("Content-Type");
  entity->SetHeaderField("Content-Type", "text/plain");
}

}  // namespace

// Expects the file name in UTF-8 already, while the filter name comes from the catalogue and is
// converted here, cut to 255 bytes.
std::string ZELKActionHandler::NoticeText(const std::string& fileNameUtf8) {
  std::string notice = CatalogueText(kMsgNotice);
  notice = StringReplace(notice, "%FILE_NAME%", fileNameUtf8);
  return StringReplace(notice, "%FILTER_NAME%", ToUtf8(CatalogueText(kMsgFilterName), 255));
}

// The two branches report differently: the MIME branch returns 0 even after an error it has
// logged, the Notes branch returns -1 or the status of a failed icon removal.
int ZELKActionHandler::DeleteAttachment(KvMailMessage* mail, const std::vector<KvZELKHelper::TriggeredFileInfo>& files) {
  return mail->IsRFC822Message() ? DeleteRFC822Attachment(mail, files) : DeletePureNoteAttachment(mail, files);
}

// Removes the entity and climbs as long as that leaves a container without children. An attachment
// beside a text part is simply taken out, with false as the result. An attachment that is the only
// child of the root is removed, then the root itself becomes an empty text part and the result is
// true. The caller hands the result to RewriteMIMEbody as wholePart.
bool ZELKActionHandler::DeleteMimeEntity(KvMsgEntity* entity) {
  KvMsgEntity* current = entity;
  bool removed = false;
  for (KvMsgEntity* parent = current->GetParent(); parent != nullptr; parent = current->GetParent()) {
    // An enclosing message entity is the upper limit of the climb: it keeps its child, which is
    // emptied below instead of removed.
    if (parent->GetEntityType() == KVMSG_ENTITY_MESSAGE) break;
    // Siblings remain, so the container stays and the climb ends here. RemoveChild wants a
    // position, which is found by comparing pointers.
    if (parent->GetChildCount() != 1) {
      int count = parent->GetChildCount();
      int index = 0;
      while (index < count && parent->GetChild(index) != current) ++index;
      if (index == count) break;
      if (parent->RemoveChild(index) != 0) return false;
      return false;
    }
    // A container left without children goes in turn.
    if (parent->RemoveChild(0) != 0) return false;
    removed = true;
    current = parent;
  }
  KvMsgEntity* parent = current->GetParent();
  // Reached when the parent did not list the entity among its children and nothing has been
  // removed yet; the tree is left as it is.
  if (!removed && parent != nullptr && parent->GetEntityType() != KVMSG_ENTITY_MESSAGE) return false;
  // What is left here is the root or the direct child of a message entity. It cannot be taken out
  // of a container, so it is blanked in place.
  EmptyEntity(current);
  return parent == nullptr;
}

// Writes the changed entity tree back, first through memory and, only when the buffer proves too
// small, through a temp file. Other errors are returned at once. If no temp file can be made, the
// too-small status stays and reaches the caller as the failure.
int ZELKActionHandler::RewriteMIMEbody(KvMIMEbody& part, bool wholePart) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kRewriteBuffer]);
  if (!buffer) return KV_MIME_ERR_RESOURCE;
  int status = part.CreateOuputResource(buffer.get(), kRewriteBuffer, KVMSG_RESOURCE_MEMORY, nullptr);
  if (status == 0) status = part.WriteTo(buffer.get(), wholePart ? 1 : 0, KVMSG_RESOURCE_MEMORY, 0);
  if (status == KV_MIME_ERR_OUTPUT_SMALL) {
    char path[1024] = {0};
    int fd = -1;
    if (MakeTempFile(ZELKHiddenKey::GetZELKTempDir().c_str(), path, sizeof path, nullptr, &fd) != nullptr) {
      // Only the path is used from here on, so the descriptor that came with the new file is
      // closed first.
      if (fd >= 0) close(fd);
      status = part.CreateOuputResource(nullptr, 0, KVMSG_RESOURCE_FILE, path);
      if (status == 0) status = part.WriteTo(path, 0, KVMSG_RESOURCE_FILE, 0);
      // Runs whether or not writing succeeded, so no work file with mail content stays behind.
      unlink(path);
    }
  }
  return status;
}

// Attaches the notice to the note itself through its handle, not as a new entity in the MIME tree,
// so the entity walk in DeleteRFC822Attachment is not affected by it.
void ZELKActionHandler::AddReplacedTxtAttachment(KvMailMessage* mail, const std::string& fileNameUtf8) {
  KVLOG(3, "Enter _addReplacedTxtAttachment");
  std::string work = WriteNotice(NoticeText(fileNameUtf8), false);
  std::string name = NoticeName(m_replacedNumber);
  // The path handed over is cut to 254 bytes; the unlink below uses the full one.
  STATUS status = MailAddMessageAttachment(mail->GetNotehandle(), work.substr(0, 254).c_str(), name.c_str());
  if (status != NOERROR) KVLOG(3, "MailAddMessageAttachment failed, error=%s", GetNotesError(status).c_str());
  if (!work.empty()) unlink(work.c_str());
  KVLOG(3, "Leave _addReplacedTxtAttachment");
}

// Parses each MIME part, removes the entities whose names are listed in files, and writes back
// only parts that changed. The result is 0 on every path, so failures show up in the log alone. An
// error in fetching or parsing a part leaves at once, without reaching the Save at the end.
int ZELKActionHandler::DeleteRFC822Attachment(KvMailMessage* mail,
                                              const std::vector<KvZELKHelper::TriggeredFileInfo>& files) {
  KVLOG(3, "ZELKActionHandler::DeleteRFC822Attachment Enter");
  KvMIMEBodies bodies;
  int status = mail->GetMIMEBodies(&bodies);
  if (status != 0) {
    KVLOG(3, "ZELKActionHandler::DeleteRFC822Attachment: encountered an error in getting MIME bodies: %d", status);
    return 0;
  }
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    KvMIMEbody& part = bodies[i];
    DWORD length = part.GetRawContentLen();
    if (!part.IsRealBody() || length == 0) continue;
    std::unique_ptr<char[]> raw(new (std::nothrow) char[length]);
    // A part too large for the memory at hand is skipped, and the remaining parts are still
    // handled.
    if (!raw) {
      KVLOG(3, "ZELKActionHandler::DeleteRFC822Attachment malloc(%d) failed, skip this entity", static_cast<int>(length));
      continue;
    }
    status = part.GetRawContent(raw.get());
    // The entity tree is parsed from raw, which stays allocated until this pass of the loop ends
    // and so outlives both the walk and the rewrite.
    if (status == 0) status = part.CreateInputResource(raw.get(), length, 1, nullptr);
    if (status != 0) {
      if (status == KV_MIME_ERR_PARTIAL)
        KVLOG(3, "ZELKActionHandler::DeleteRFC822Attachment encountered partial mail, break");
      else
        KVLOG(3, "ZELKActionHandler::DeleteRFC822Attachment encountered an error in parsing MIME body: %d", status);
      return 0;
    }
    bool removedAny = false;
    bool wholePart = false;
    KvMsgEntity* entity = part.GetRootEntity();
    while (entity != nullptr) {
      KvMsgEntity* next = entity->GetNextEntity();
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      // Entities without a file name, such as plain text bodies, are passed over.
      if (attributes != nullptr && attributes->fileName != nullptr && attributes->fileName[0] != '\0') {
        std::string name = Utf8ToLmbcs(attributes->fileName);
        // Names are compared in LMBCS, hence the conversion. The size passed along is the raw
        // length of the whole part, the same for each entity in it.
        if (IsAttachemntNameExist(files, name, static_cast<int32_t>(length))) {
          KVLOG(3, "ZELKActionHandler::DeleteRFC822Attachment about to delete attachment: %s", name.c_str());
          // Copied before the removal, because attributes was obtained from the entity that is
          // about to go. The UTF-8 form is kept since NoticeText expects it.
          std::string original = attributes->fileName;
          // The walk goes on after the removed entity: the next one was
          // taken first, unless it lay inside the removed one.
          KvMsgEntity* parent = entity->GetParent();
          wholePart = DeleteMimeEntity(entity);
          removedAny = true;
          if (m_replaceWithText) AddReplacedTxtAttachment(mail, original);
          if (next != nullptr && parent != nullptr && next->GetParent() != parent && next->GetParent() == entity)
            next = nullptr;
        }
      }
      entity = next;
    }
    if (removedAny) {
      int written = RewriteMIMEbody(part, wholePart);
      if (written != 0) KVLOG(0, "ZELKActionHandler::DeleteRFC822Attachment rewriting a part failed (%d)", written);
    }
  }
  // One save covers all rewritten parts and added notices. A part whose rewrite failed was only
  // logged and does not prevent it.
  mail->Save(1);
  KVLOG(3, "ZELKActionHandler::DeleteRFC822Attachment Leave");
  return 0;
}

// Handles mail in Notes format. Returns -1 when the attachments cannot be listed, otherwise 0 or
// the status of the last icon that could not be deleted; a failed Detach is logged but does not
// change the result.
int ZELKActionHandler::DeletePureNoteAttachment(KvMailMessage* mail,
                                                const std::vector<KvZELKHelper::TriggeredFileInfo>& files) {
  KVLOG(3, "ZELKActionHandler::DeletePureNoteAttachment Enter");
  KvAttachments attachments;
  if (mail->GetAttachments(&attachments) != 0) return -1;
  int result = 0;
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[static_cast<WORD>(i)];
    char name[1024] = {0};
    attachment.GetOriginalAttachmentName(name);
    // Names are compared by their first 255 bytes, the same cut ReplaceNotesAttachment makes.
    name[255] = 0;
    if (!IsAttachemntNameExist(files, name, static_cast<int32_t>(attachment.GetFileSize()))) continue;
    if (m_replaceWithText) {
      ReplaceNotesAttachment(mail, attachment, static_cast<int>(i));
      continue;
    }
    STATUS detached = attachment.Detach();
    if (detached != 0) KVLOG(1, "unable to delete attachment file, return %d", detached);
    // The object is destroyed only after a successful Detach. The icon is a separate piece of the
    // note and is deleted in either case.
    if (detached == 0) attachment.Destroy();
    STATUS icon = attachment.DeleteIcon();
    if (icon != 0) {
      KVLOG(1, "ZELKActionHandler::DeletePureNoteAttachment Leave,unable to remove attachment icon ,%s",
            GetNotesError(icon).c_str());
      result = icon;
    }
  }
  mail->Save(1);
  KVLOG(3, "ZELKActionHandler::DeletePureNoteAttachment Leave");
  return result;
}

// Swaps one attachment for its notice, reusing the same attachment object. If the name cannot be
// read, it returns before anything is changed. Failures are logged and not passed on, so they do
// not show in the caller's result.
void ZELKActionHandler::ReplaceNotesAttachment(KvMailMessage*, KvAttachment& attachment, int index) {
  KVLOG(3, "Enter ZELKActionHandler::_replaceAttachmentWithTxtFile");
  char name[1024] = {0};
  STATUS status = attachment.GetOriginalAttachmentName(name);
  if (status != 0) {
    KVLOG(1, "unable to GetOriginalAttachmentName, return %d", status);
    return;
  }
  name[255] = 0;
  std::string work = WriteNotice(NoticeText(ToUtf8(name, 255)), true);
  // Read while the old attachment is still in place, because Detach and Destroy follow and the
  // notice is attached with these flags.
  WORD compression = static_cast<WORD>(attachment.GetAttachmentCompressedType() | attachment.GetAttachmentType() | 0x2000);
  STATUS detached = attachment.Detach();
  if (detached != 0) KVLOG(1, "unable to delete attachment file, return %d", detached);
  if (detached == 0) attachment.Destroy();
  STATUS icon = attachment.DeleteIcon();
  if (icon != 0) KVLOG(1, "unable to remove attachment icon, return %d", icon);
  status = attachment.Attach(NoticeName(index).c_str(), work.c_str(), compression);
  if (status != 0) KVLOG(1, "unable to Attach, return %d", status);
  if (!work.empty()) unlink(work.c_str());
  KVLOG(3, "ZELKActionHandler::_replaceAttachmentWithTxtFile Leave");
}

// Copies the parked mail into the quarantine database, records the copy's id in m_quarantineId and
// fills in the quarantine items. Once NSFDbCopyNote has succeeded the result is NOERROR: failing
// to open or save the copy afterwards is only logged.
STATUS ZELKActionHandler::CopyToQuarDB(KvMailMessage*) {
  KVLOG(3, "ZELKActionHandler::CopyToQuarDB Enter");
  CNotesDatabase quarantine(kQuarantineDb);
  if (quarantine.Handle() == NULLHANDLE) {
    KVLOG(0, "ZELKActionHandler::CopyToQuarDB cannot open %s: %s", kQuarantineDb,
          GetNotesError(quarantine.OpenStatus()).c_str());
    return quarantine.OpenStatus();
  }
  // A copy made by an earlier, interrupted pass stays as it was: it holds
  // the mail before its attachments were removed.
  UNID unid = NoteUnid(m_document->Handle());
  NOTEID copyId = 0;
  // The lookup goes by the UNID of the parked mail, so it relies on the copy carrying the same
  // one. On a hit only m_quarantineId is set.
  if (NSFDbGetNoteInfoByUNID(quarantine.Handle(), &unid, &copyId, nullptr, nullptr, nullptr) == NOERROR) {
    char id[16];
    snprintf(id, sizeof id, "NT%8.8X", copyId);
    m_quarantineId = id;
    return NOERROR;
  }
  STATUS status =
      NSFDbCopyNote(m_db, nullptr, nullptr, m_id, quarantine.Handle(), nullptr, nullptr, &copyId, nullptr);
  if (status != NOERROR) {
    KVLOG(0, "ZELKActionHandler::CopyToQuarDB Leave NSFDbCopyNote %d error: %s.", status,
          GetNotesError(status).c_str());
    return status;
  }
  char id[16];
  // Eight hex digits with leading zeros: note id 0x8F6 becomes NT000008F6, ten characters that fit
  // the array with their terminator.
  snprintf(id, sizeof id, "NT%8.8X", copyId);
  m_quarantineId = id;
  CNotesDocument copy(quarantine.Handle(), copyId);
  if (!copy.IsOpen()) {
    KVLOG(0, "ZELKActionHandler::CopyToQuarDB Leave , unable to open quarantined document(%d) :%s",
          static_cast<int>(copyId), GetNotesError(copy.OpenStatus()).c_str());
    return status;
  }
  if (m_scanType != 0) copy.SetItemText("I_OrgDb", m_originDb.c_str());
  std::string receipt = copy.GetItemStringValue("ReturnReceipt");
  // A value of 1 asks for a return receipt. The copy is switched to 0 so that it no longer asks
  // for one, and the marker item keeps the fact that the sender did.
  if (!receipt.empty() && receipt[0] == '1') {
    copy.SetItemNumber("ZRN_HasReturnReceipt", 1);
    copy.SetItemText("ReturnReceipt", "0");
  }
  // This is the id of the copy in the quarantine database, not that of the parked mail.
  copy.SetItemText("I_OrgNoteId", m_quarantineId.c_str());
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  NSFItemSetTime(copy.Handle(), "QuarantineTime", &now);
  copy.SetItemNumber("I_Count", 0);
  copy.SetItemNumber("I_Archive", 0);
  copy.SetItemText("I_Blocktype", CatalogueText(kMsgFilterName).c_str());
  // Stored as text and counted from one: scan type 0 is written as 1.
  copy.SetItemText("I_Scanner", std::to_string(m_scanType + 1).c_str());
  char server[MAXUSERNAME + 1] = {0};
  SECKFMGetUserName(server);
  copy.SetItemText("I_Servername", server);
  copy.SetItemText("Form", m_originForm.c_str());
  STATUS saved = copy.Close();
  if (saved != NOERROR) KVLOG(0, "ZELKActionHandler::CopyToQuarDB saving the copy failed: %d", saved);
  return status;
}

// Joins the stamps of the rules that were logged, without a separator. Only neighbouring repeats
// are dropped: rule indexes 0, 0, 2 give the stamps of 0 and 2, while 0, 2, 0 would give that of
// rule 0 twice. Log items therefore have to be grouped by rule.
std::string ZELKActionHandler::GetEffectiveSafeStamp() const {
  std::string stamp;
  int previous = -1;
  for (const LOG_ITEM& item : m_logItems) {
    if (item.ruleIndex == previous) continue;
    previous = item.ruleIndex;
    // An index outside the rule list adds nothing to the stamp.
    if (item.ruleIndex < 0 || item.ruleIndex >= static_cast<int>(m_rules.size())) continue;
    const KvZELKHelper::RULE_CFG& cfg = m_rules[item.ruleIndex].ruleCfg;
    if (cfg.safeStampEnabled == "1") stamp += cfg.subjectSafeStampMessage;
  }
  return stamp;
}

// Returns 0 both when no rule asks for a stamp and when the MIME bodies cannot be read. Mail in
// Notes format has no such bodies, so null is passed for them.
int ZELKActionHandler::InsertSafeStamp(KvMailMessage* mail) {
  std::string stamp = GetEffectiveSafeStamp();
  if (stamp.empty()) return 0;
  if (mail->IsRFC822Message()) {
    KvMIMEBodies bodies;
    int status = mail->GetMIMEBodies(&bodies);
    if (status != 0) {
      KVLOG(3, "ZELKActionHandler::InsertSafeStamp encountered an error in getting MIME bodies: %d", status);
      return 0;
    }
    return mail->InsertDisclaimer(1, stamp.c_str(), static_cast<int>(stamp.size()), &bodies);
  }
  return mail->InsertDisclaimer(1, stamp.c_str(), static_cast<int>(stamp.size()), nullptr);
}
