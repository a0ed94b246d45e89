// ExtractSuspicousAttachments - writes the attachments of a parked mail
// that the virus scanner marked for the sandbox (X_ZELK_SUSPICIOUSFILE_EX:
// name and size) into the temp folder as
// <temp folder><note prefix><index>, and fills the mail info the upload
// packs and sends. MIME mail is taken through ZelkMimeExtraction (the
// parts' trees and their other readings), Notes attachments are matched
// by their file size.
//
// Dump files are created exclusively (no file or link of that name is
// written through).
#include <string.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "KvAttachment.h"
#include "KvCommonUtil.h"
#include "KvMailMessage.h"
#include "KvZELKHelper.h"
#include "ZelkDigest.h"
#include "ZelkMimeExtraction.h"
#include "ZelkThreads.h"
#include "kvmsg/kvmsg.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

const char kSuspiciousEx[] = "X_ZELK_SUSPICIOUSFILE_EX";
const char kSuspicious[] = "X_ZELK_SUSPICIOUSFILE";

bool ExtractSuspicousPureNotesAttachments(KvMailMessage& mail, const std::vector<std::string>& list,
                                          const std::string& prefix, MailInfo* info) {
  KvAttachments attachments;
  if (mail.GetAttachments(&attachments) != 0) {
    KVLOG(3, "ExtractSuspicousPureNotesAttachments Leave, unable to get attachments");
    return false;
  }
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[static_cast<WORD>(i)];
    char name[1024] = {0};
    attachment.GetOriginalAttachmentName(name);
    name[255] = 0;
    if (name[0] == '\0') continue;
    uint32_t size = attachment.GetFileSize();
    if (!IsAttachmentNeedProcess(list, name, size)) continue;
    AttachmentInfo extracted;
    extracted.fileName = name;
    extracted.size = size;
    extracted.dumpPath = ZELKHiddenKey::GetZELKTempDir() + prefix + std::to_string(i);
    // Extract writes the path itself: it must not find a file or link
    // there first.
    FILE* reserved = CreateExclusiveFile(extracted.dumpPath);
    if (reserved != nullptr) fclose(reserved);
    if (reserved == nullptr || attachment.Extract(extracted.dumpPath.c_str()) != 0) {
      KVLOG(3, "ExtractSuspicousPureNotesAttachments Leave, unable to extract attachment");
      return false;
    }
    info->attachments.push_back(extracted);
  }
  mail.Save(UPDATE_FORCE);
  KVLOG(3, "ExtractSuspicousPureNotesAttachments Leave");
  return true;
}

// The mail cannot be analysed: it goes to the action handler as
// unanalysed, so the action for unanalysed mail applies.
void MarkUnanalysed(NOTEHANDLE note) {
  NSFItemSetText(note, "X_ZELK_STAGE", "3", 1);
  NSFItemSetText(note, "X_ZELK_ERROR_REPROCESS", "1", 1);
  NSFNoteUpdate(note, UPDATE_FORCE);
}

}  // namespace

bool IsAttachmentNeedProcess(const std::vector<std::string>& list, const std::string& fileName, uint32_t number) {
  for (const std::string& entry : list) {
    std::string name;
    int32_t size = 0;
    if (DecodeFileName(entry.c_str(), &name, &size) < 0) continue;
    if (name == fileName && static_cast<uint32_t>(size) == number) return true;
  }
  return false;
}

bool ExtractSuspicousAttachments(NOTEHANDLE note, MailInfo* info) {
  KVLOG(3, "ExtractSuspicousAttachments Enter");
  // "%u-%u-" of the parked note's id and the note part of its UNID: unique
  // among the parked mails, which upload threads handle side by side. (The
  // database part of the id is the same for every mail of one mailbox, so
  // names made of it alone would let two uploads overwrite each other's
  // files.)
  ORIGINATORID oid;
  memset(&oid, 0, sizeof oid);
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  ORIGINATORID named;
  memset(&named, 0, sizeof named);
  uint32_t words[2] = {static_cast<uint32_t>(id), oid.Note.Innards[0]};
  memcpy(&named, words, sizeof words);
  info->notePrefix = ToString(named);

  KvMailMessage mail;
  mail.Initialize(note);
  std::vector<std::string> list;
  WORD entries = NSFItemGetTextListEntries(note, kSuspiciousEx);
  for (WORD i = 0; i < entries; ++i) {
    char entry[1024];
    memset(entry, 0, sizeof entry);
    WORD length = NSFItemGetTextListEntry(note, kSuspiciousEx, i, entry, sizeof entry - 1);
    if (length > 0) list.push_back(std::string(entry, length));
  }
  if (mail.IsRFC822Message()) {
    ZelkMimeExtraction mime(list, info->notePrefix, info);
    if (mime.Extract(mail) != ZelkMimeExtraction::kExtracted) {
      // A marked file may lie in what cannot be read: never passed as if
      // it had been handed over.
      KVLOG(0, "ExtractSuspicousAttachments: the mail cannot be read whole, it goes on as unanalysed");
      MarkUnanalysed(note);
      return false;
    }
  } else {
    ExtractSuspicousPureNotesAttachments(mail, list, info->notePrefix, info);
  }

  for (AttachmentInfo& attachment : info->attachments) {
    attachment.archivePath = attachment.dumpPath + ".zip";
    attachment.fileSHA1 = OpenSSLWrapper::FileSHA1Hex(attachment.dumpPath);
    if (attachment.fileSHA1.empty()) {
      MarkUnanalysed(note);
      KVLOG(3, "ExtractSuspicousAttachments , Calcuate SHA1 fail.");
      return false;
    }
    attachment.logName = attachment.fileSHA1 + ".log";
    attachment.metaName = attachment.fileSHA1 + ".meta";
    attachment.dataName = attachment.fileSHA1 + ".dat";
  }
  if (info->attachments.size() != list.size()) {
    KVLOG(3, "ExtractSuspicousAttachments modify suspicious file list");
    NSFItemDelete(note, kSuspicious, sizeof kSuspicious - 1);
    for (const AttachmentInfo& attachment : info->attachments)
      NSFItemAppendTextList(note, kSuspicious, attachment.fileName.c_str(),
                            static_cast<WORD>(attachment.fileName.size()), TRUE);
    NSFNoteUpdate(note, UPDATE_FORCE);
  }
  KVLOG(3, "ExtractSuspicousAttachments Leave");
  return true;
}
