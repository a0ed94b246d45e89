// ZELKUploadCommand - submits one parked mail's suspicious files: extracts
// them, packs each into a sample archive (<sha1>.dat the file, <sha1>.log
// the mail's date, recipients, sender, subject and message id, <sha1>.meta
// the client UUID and the file's SHA-1 and name), asks the analysis server
// whether it knows the sample, uploads it when not, and records on the mail
// which samples it waits for. A failed upload stops the submission and
// sends the mail to the action handler as unanalysed.
#include <string.h>
#include <unistd.h>

#include <vector>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvZELKHelper.h"
#include "ZelkClient.h"
#include "ZelkCommands.h"
#include "ZelkDigest.h"
#include "ZelkMetaDB.h"
#include "ZelkQueues.h"
#include "ZelkSupport.h"
#include "ZelkThreads.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"

namespace {

// Takes one parked mail from stage 0 to its next stage by sending its suspicious files for
// analysis. Execute locks and opens the note, collects the mail data with GetMailInfo, has the
// files extracted, and packs all of them with PackSample before the first is sent. It records each
// file's SHA-1 on the note and in the registry before any upload of that file. Success leaves the
// mail at stage 1; a mail without files or with a failed upload moves to stage 3 and the reprocess
// worker is woken.
std::string ItemText(NOTEHANDLE note, const char* name) {
  char text[1024];
  memset(text, 0, sizeof text);
  NSFItemGetText(note, name, text, sizeof text - 1);
  return text;
}

// Appends to the list, so GetMailInfo can gather SendTo and CopyTo in one vector.
void ItemList(NOTEHANDLE note, const char* name, std::vector<std::string>* list) {
  WORD count = NSFItemGetTextListEntries(note, name);
  std::vector<char> entry(8192);
  for (WORD i = 0; i < count; ++i) {
    WORD length = NSFItemGetTextListEntry(note, name, i, entry.data(), static_cast<WORD>(entry.size() - 1));
    list->push_back(std::string(entry.data(), length));
  }
}

// The risk level is 0 because the upload has no report to take one from.
std::string TriggeredRecord(const AttachmentInfo& attachment) {
  KvZELKHelper::TriggeredFileInfo record;
  record.fileName = attachment.fileName;
  record.fileSize = static_cast<int32_t>(attachment.size);
  record.riskLevel = 0;
  KvZELKHelper helper;
  return helper.SerializeTriggeredFileInfo(record).Output();
}

// Builds the sample archive of one attachment and names it.
void PackSample(const MailInfo& mail, AttachmentInfo* attachment) {
  {
    // The inner block destroys zip before the hash below is taken, so FileSHA1Hex reads the
    // archive only once the wrapper is done with it.
    ZlibWrapper zip(attachment->archivePath.c_str());
    if (!zip.IsOpen()) KVLOG(1, "ZELKUploadCommand: cannot create the archive %s", attachment->archivePath.c_str());
    zip.AddFileToZip(attachment->dataName.c_str(), attachment->dumpPath.c_str());
    std::string log = ZELKUploadCommand::GenerateLogContent(mail);
    zip.AddFileToZip(attachment->logName.c_str(), log.data(), log.size());
    std::string meta = ZELKUploadCommand::GenerateMetaContent(*attachment);
    zip.AddFileToZip(attachment->metaName.c_str(), meta.data(), meta.size());
  }
  attachment->archiveSHA1 = OpenSSLWrapper::FileSHA1Hex(attachment->archivePath);
  if (attachment->archiveSHA1.empty()) attachment->archiveSHA1 = std::string(40, '0');
  attachment->archiveName = GetCurrentDateTime() + "_" + attachment->archiveSHA1 + ".zip";
}

void RemoveFile(const std::string& path) {
  int result = unlink(path.c_str());
  KVLOG(3, "ZELKUploadCommand::Execute unlink(%s) return %d", path.c_str(), result);
}

}  // namespace

// Lengths are passed as WORD, so input and output are each held to 65535 bytes and longer text is
// cut. The buffer is at least 16384 bytes, and from that size on the input plus 1024: 20000 bytes
// get 21024.
std::string LMBC2UTF8(const std::string& text) {
  if (text.empty()) return text;
  std::vector<char> out(text.size() < 16384 ? 16384 : text.size() + 1024);
  size_t capacity = out.size() > 0xFFFF ? 0xFFFF : out.size();
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, text.data(), static_cast<WORD>(text.size() > 0xFFFF ? 0xFFFF : text.size()),
                       out.data(), static_cast<WORD>(capacity));
  return std::string(out.data(), n);
}

// Subject, sender and recipients are converted to UTF-8 once, here; the message id is taken as it
// stands.
void GetMailInfo(NOTEHANDLE note, MailInfo* info) {
  info->subject = LMBC2UTF8(ItemText(note, "Subject"));
  info->from = LMBC2UTF8(ItemText(note, "From"));
  std::vector<std::string> recipients;
  ItemList(note, "SendTo", &recipients);
  ItemList(note, "CopyTo", &recipients);
  for (std::string& recipient : recipients) recipient = LMBC2UTF8(recipient);
  info->recipients = recipients;
  info->messageId = ItemText(note, "$MessageID");
}

// The attachment's name is still in LMBCS, unlike the converted MailInfo fields, so it is
// translated here before ToURLString. The whole line has to fit the 1023-byte buffer.
std::string ZELKUploadCommand::GenerateMetaContent(const AttachmentInfo& attachment) {
  char meta[1023];
  kv_snprintf(meta, sizeof meta, "ClientUUID=%s&SourceID=105&SampleFileSHA1=%s&SampleFileExist=1&OrigFileName=%s",
              ZELKHiddenKey::GetUUID().c_str(), attachment.fileSHA1.c_str(),
              ToURLString(LMBC2UTF8(attachment.fileName)).c_str());
  return meta;
}

// Expects the fields as GetMailInfo left them; converting them to UTF-8 again would garble them.
std::string ZELKUploadCommand::GenerateLogContent(const MailInfo& mail) {
  return "Date=" + ToURLString(GetCurrentDateTime2()) + "&Recipient=" + ToURLString(mail.recipients) +
         "&Sender=" + ToURLString(mail.from) + "&Subject=" + ToURLString(mail.subject) +
         "&MessageID=" + ToURLString(mail.messageId);
}

int ZELKUploadCommand::Execute() {
  KVLOG(3, "ZELKUploadCommand::Execute(noteid=%s) Enter", m_argument.c_str());
  NOTEID id = static_cast<NOTEID>(strtoul(m_argument.c_str(), nullptr, 10));
  ZELKMetaDB* registry = ZELKMetaDB::Instance();
  MessageQueueManager* queues = MessageQueueManager::Instance();
  // Declared before db and note, so C++ destroys it after them and the lock object outlives the
  // open note.
  ZELKMetaDB::NoteLock lock(id);
  CNotesDatabase db(kZelkDbName);
  CNotesDocument note(db.Handle(), id);
  if (db.Handle() == NULLHANDLE || !note.IsOpen()) {
    KVLOG(3, "ZELKUploadCommand::Execute unable to open document(%s): %s", m_argument.c_str(),
          GetNotesError(db.Handle() == NULLHANDLE ? db.OpenStatus() : note.OpenStatus()).c_str());
    if (registry != nullptr) registry->Release(id);
    return 1;
  }
  // A mail reset or forced meanwhile is no longer this upload's.
  if (note.GetItemStringValue("X_ZELK_STAGE") != "0") {
    KVLOG(3, "ZELKUploadCommand::Execute document(%s) is no longer at stage 0", m_argument.c_str());
    return 1;
  }
  MailInfo mail;
  GetMailInfo(note.Handle(), &mail);
  if (!ExtractSuspicousAttachments(note.Handle(), &mail)) {
    // Files dumped before the failure are removed here, as the submission loop that normally does
    // so is not reached.
    for (const AttachmentInfo& attachment : mail.attachments) unlink(attachment.dumpPath.c_str());
    note.Discard();
    if (queues != nullptr) queues->WakeupReprocessThread();
    KVLOG(3, "ZELKUploadCommand::Execute failed to ExtractSuspicousAttachments");
    return 0;
  }
  for (AttachmentInfo& attachment : mail.attachments) PackSample(mail, &attachment);

  std::vector<std::string> duplicates;
  bool failed = false;
  size_t submitted = 0;
  for (AttachmentInfo& attachment : mail.attachments) {
    ZELKClient client;
    bool duplicate = client.CheckDuplicateSample(attachment.fileSHA1);
    note.AppendUniqueText("X_ZELK_SHA1_LIST", attachment.fileSHA1);
    note.AppendUniqueText(attachment.fileSHA1.c_str(), TriggeredRecord(attachment));
    // The mail is registered as waiting before the upload starts, so a report that comes in
    // quickly finds it in the registry.
    if (registry != nullptr) registry->WaitForSample(attachment.fileSHA1, id);
    bool ok = true;
    if (duplicate) {
      KVLOG(3, "ZELKUploadCommand::Execute file:%s SHA1:%s is duplicated", attachment.fileName.c_str(),
            attachment.fileSHA1.c_str());
      duplicates.push_back(attachment.fileSHA1);
    } else {
      ok = client.UploadFile(attachment.archiveName, attachment.archivePath, attachment.archiveSHA1);
    }
    RemoveFile(attachment.dumpPath);
    RemoveFile(attachment.archivePath);
    // Counts the failed file too, since its dump and archive are already handled. If the second of
    // three fails, submitted is 2 and only index 2 is left for the cleanup below.
    ++submitted;
    if (!ok) {
      KVLOG(3, "ZELKUploadCommand::UploadFile(%s) failed", attachment.fileName.c_str());
      failed = true;
      break;
    }
  }
  // Files after a failed upload were never sent: they go now, not at stop.
  for (size_t i = submitted; i < mail.attachments.size(); ++i) {
    unlink(mail.attachments[i].dumpPath.c_str());
    unlink(mail.attachments[i].archivePath.c_str());
  }
  if (queues != nullptr) {
    for (const std::string& sha1 : duplicates) queues->SendMessage(ZELKQueryReportBySHA1Command(sha1));
  }

  bool wake = false;
  if (mail.attachments.empty()) {
    note.SetItemText("X_ZELK_STAGE", "3");
    wake = true;
  } else if (!failed) {
    note.SetItemText("X_ZELK_STAGE", "1");
  } else {
    note.SetItemText("X_ZELK_STAGE", "3");
    note.SetItemText("X_ZELK_ERROR_REPROCESS", "1");
    // Covers every attachment, including those the loop did not reach. AppendUniqueText is used
    // because the submitted ones already carry their record.
    for (const AttachmentInfo& attachment : mail.attachments) {
      note.AppendUniqueText(attachment.fileSHA1.c_str(), TriggeredRecord(attachment));
      note.AppendUniqueText("X_ZELK_TRIGGERED_RESULT", attachment.fileSHA1);
    }
    KVLOG(3, "ZELKUploadCommand::Execute due to network/ZELK server issue, by pass mail.");
    wake = true;
  }
  STATUS saved = note.Close();
  if (saved != NOERROR) KVLOG(0, "ZELKUploadCommand::Execute saving document(%s) failed: %d", m_argument.c_str(), saved);
  // Sent after Close, so that the reprocess worker finds the new stage on the saved mail.
  if (wake && queues != nullptr) queues->WakeupReprocessThread();
  KVLOG(3, "ZELKUploadCommand::Execute return:%d", failed ? 0 : 1);
  return failed ? 0 : 1;
}
