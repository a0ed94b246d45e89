// KvDumpMailScanner - writes a mail's header, body text and attachments to
// files (see the header). Failures are only debug-logged: the dump never
// changes the mail, its outcome or the scan's result.
#include "KvDumpMailScanner.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "KvAttachment.h"
#include "KvCommonUtil.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvMimeEntityContent.h"
#include "KvRichText.h"
#include "KvText.h"
#include "KvZrnTempFolder.h"
#include "kvmsg/kvmsg.h"
#include "notes/nls.h"

namespace {

const size_t kSubjectLimit = 1024;
const size_t kSenderLimit = 512;
// In bytes. Keeps a folder or file name below the 255 bytes that common Linux file systems allow
// for one name.
const size_t kComponentLimit = 200;

// The separator goes before every entry but the first: two entries give "a;b", one gives "a", and
// none gives "".
std::string Joined(const std::vector<std::string>& entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) text += (i ? ";" : "") + entries[i];
  return text;
}

// Translates into a buffer larger than the limit and cuts afterwards. A limit of 1024 makes 3073
// bytes, of which OSTranslate may fill 3072, and the result is then cut to 1024. The limit counts
// bytes, not characters.
std::string LmbcsToNative(const std::string& lmbcs, size_t limit) {
  std::vector<char> native(limit * 3 + 1, '\0');
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), static_cast<WORD>(lmbcs.size()), native.data(),
                       static_cast<WORD>(native.size() - 1));
  // The length is checked against the buffer before it is used, so the copy cannot run past the
  // end.
  std::string text(native.data(), n < native.size() ? n : native.size() - 1);
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Closes a FILE* on every path.
struct FileCloser {
  void operator()(FILE* file) const {
    if (file != nullptr) fclose(file);
  }
};

}  // namespace

KvDumpMailScanner::KvDumpMailScanner() { ResolveDumpRoot(); }

// Does nothing once the folder is known. The constructor calls it, and so does each dump, so a
// folder that could not be found at the start is looked for again with the next mail.
bool KvDumpMailScanner::ResolveDumpRoot() {
  if (!m_dumpRoot.empty()) return true;
  m_dumpRoot = KvZrnTempFolder();
  if (m_dumpRoot.empty()) return false;
  // Paths are put together by plain appending, so the root must end in a slash.
  if (m_dumpRoot.back() != '/') m_dumpRoot += '/';
  return true;
}

// Makes one folder or file name out of text from the mail. Separators become '_', so "a/b" gives
// "a_b" and "../x" gives ".._x", which stays a single name. Empty text stays empty, and the
// callers decide what that means.
std::string KvDumpMailScanner::PathComponent(const std::string& text) {
  std::string component = text.substr(0, text.find('\0'));
  if (component.size() > kComponentLimit) component.resize(kComponentLimit);
  // The cast matters: where char is signed, bytes from 0x80 up are negative and would all be
  // replaced as control characters.
  for (char& c : component)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  // These two contain no separator and pass the loop unchanged, but as a folder they would mean
  // the current or the parent one.
  if (component == "." || component == "..") component = "_";
  return component;
}

// Each field is read by itself: one that cannot be read stays empty and does not keep the others
// from being filled.
void KvDumpMailScanner::GetCommonHeader(KvMailMessage* mail, COMMON_HEADER* header) {
  *header = COMMON_HEADER();
  KvText subject;
  std::string value;
  if (mail->GetSubject(&subject) == 0 && subject.GetValue(&value) == NOERROR)
    header->subject = LmbcsToNative(value, kSubjectLimit);
  char sender[kSenderLimit + 1] = {0};
  mail->GetSender(sender, sizeof sender);
  header->sender = sender;
  KvTextList sendTo;
  if (mail->GetSendTo(&sendTo) == 0) header->sendTo = Joined(sendTo.GetEntries());
  KvTextList cc;
  if (mail->GetCC(&cc) == 0) header->cc = Joined(cc.GetEntries());
}

// Writes the bytes as they are, over any file of that name. No bytes still make an empty file and
// count as success; a short write gives false.
bool KvDumpMailScanner::DumpAttachment(const std::string& path, const std::string& bytes) {
  std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "wb"));
  if (!file) {
    KVLOG(0, "DumpAttachment Leave,unable to open %s for write.", path.c_str());
    return false;
  }
  return fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

int KvDumpMailScanner::ScanDBItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                                  uint32_t* statistics, KvActionHandle* handle) {
  return PostsiftItem(mail, filterKey, ruleKey, outcome, statistics, handle);
}

// A null mail is the one case with a status other than 0. If the folder or a file cannot be had,
// the dump is left out and the answer is still 0.
int KvDumpMailScanner::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t*, uint32_t*, KvActionHandle*) {
  if (mail == nullptr) {
    KVLOG(0, "invalid message handle in parameter");
    return kNoMailStatus;
  }
  // Never a folder relative to wherever the process runs.
  if (!ResolveDumpRoot()) {
    KVLOG(0, "no temporary folder to dump the mail into");
    return 0;
  }
  COMMON_HEADER header;
  GetCommonHeader(mail, &header);
  std::string subjectFolder = PathComponent(header.subject);
  // An empty subject puts the files straight into the root. The subject "a/b" gives the folder
  // "a_b/" below it, with "a_b/attachment/" for the files.
  std::string mailFolder = m_dumpRoot + (subjectFolder.empty() ? "" : subjectFolder + "/");
  std::string attachmentFolder = mailFolder + "attachment/";
  // mkdir makes one level at a time, so the order runs from the outside in. The results are not
  // looked at, because a folder that already exists also counts as an error there; a folder that
  // is really missing shows when a file in it cannot be opened.
  mkdir(m_dumpRoot.c_str(), 0755);
  mkdir(mailFolder.c_str(), 0755);
  mkdir(attachmentFolder.c_str(), 0755);

  std::string headerPath = mailFolder + "header.txt";
  {
    std::unique_ptr<FILE, FileCloser> file(fopen(headerPath.c_str(), "w"));
    if (!file) {
      KVLOG(0, "KvDumpMailScanner::DumpHeader Leave,unable to open %s for write.", headerPath.c_str());
    } else {
      fprintf(file.get(), "sender:%s\n", header.sender.c_str());
      fprintf(file.get(), "to:%s\n", header.sendTo.c_str());
      fprintf(file.get(), "cc:%s\n", header.cc.c_str());
      fprintf(file.get(), "subject:%s\n", header.subject.c_str());
    }
  }

  if (mail->IsRFC822Message()) {
    std::string bodyText;
    // body.txt is written after all parts have been walked, since each may add to the text. A
    // partial mail gets none, but attachments written before it was noticed stay.
    if (DumpMimeParts(mail, attachmentFolder, &bodyText) == 0) DumpAttachment(mailFolder + "body.txt", bodyText);
  } else {
    DumpNotesMail(mail, mailFolder, attachmentFolder);
  }
  return 0;
}

// Answers 1 for a partial mail alone. Bodies that cannot be had, or a part that cannot be parsed,
// still give 0 with whatever text was gathered.
int KvDumpMailScanner::DumpMimeParts(KvMailMessage* mail, const std::string& attachmentFolder, std::string* bodyText) {
  KvMIMEBodies bodies;
  if (mail->GetMIMEBodies(&bodies) != 0) return 0;
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    KvMIMEbody& body = bodies[i];
    if (!body.IsRealBody()) continue;
    int parsed = body.ParseRawContent(bodies.bIsSimpleMIMEMail());
    if (parsed != 0) {
      // A partial mail ends the whole walk, while any other parse error costs just this body and
      // the next one is tried.
      if (KvIsPartialMailStatus(parsed)) {
        KVLOG(0, "encountered partial mail, break");
        return 1;
      }
      KVLOG(0, "encountered an error in parsing MIME body: %d", parsed);
      continue;
    }
    for (KvMsgEntity* entity = body.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      if (attributes == nullptr) continue;
      std::string content;
      int code = KvMimeEntityContent::ToText(entity, &content);
      // A skippable part is passed over. Any other part without content ends the walk through this
      // body's entities, and the outer loop goes on with the next body.
      if (!KvMimeEntityContent::HasContent(code)) {
        if (KvMimeEntityContent::IsSkippable(code)) continue;
        break;
      }
      std::string name = PathComponent(attributes->fileName != nullptr ? attributes->fileName : "");
      // The file name alone decides: a named part becomes a file, even if it is text, and a part
      // without a name is added to the body text.
      if (!name.empty())
        DumpAttachment(attachmentFolder + name, content);
      else
        bodyText->append(content);
    }
  }
  return 0;
}

void KvDumpMailScanner::DumpNotesMail(KvMailMessage* mail, const std::string& mailFolder,
                                      const std::string& attachmentFolder) {
  // The body as the client shows it, its items of text too.
  KvRichTexts bodies;
  std::string text;
  // A failed read may have left part of the text, so it is cleared; body.txt is then written
  // empty.
  if (mail->GetNoteShownBody(&bodies, &text) != 0) text.clear();
  DumpAttachment(mailFolder + "body.txt", text);

  KvAttachments attachments;
  if (mail->GetAttachments(&attachments) != NOERROR) return;
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[static_cast<WORD>(i)];
    char original[1024] = {0};
    attachment.GetOriginalAttachmentName(original);
    std::string name = PathComponent(LmbcsToNative(original, 1023));
    // An attachment without a usable name is passed over, because the path would be that of the
    // folder itself.
    if (name.empty()) continue;
    std::string path = attachmentFolder + name;
    // Unlike a missing name, a failed extraction ends the dump of attachments; those after it are
    // not tried.
    if (attachment.Extract(path.c_str()) != NOERROR) {
      KVLOG(0, "DumpPureNotesAttachments Leave, unable to extract attachment");
      return;
    }
  }
}
