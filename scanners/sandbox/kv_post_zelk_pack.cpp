// kv_post_zelk_pack.cpp - sample packing of a mail forwarded out of
// quarantine: its attachments go into one password-protected zip archive
// that is attached to the mail in their place.
//
// Order matters so that no attachment is lost: every file is first packed,
// then the archive is attached, and only then are the packed originals
// removed. A file that could not be packed stays on the mail; when the
// archive cannot be attached every original stays. The changed mail is not
// saved here: the policy flow stores it when it releases the mail.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KvAttachment.h"
#include "KvCommonUtil.h"
#include "KvMIMEBody.h"
#include "KvMailHold.h"
#include "KvMailMessage.h"
#include "KvMimeEntityContent.h"
#include "KvPostZELKScanner.h"
#include "addFile2Zip.h"
#include "kvmsg/kvmsg.h"
#include "notes/mailcalls.h"
#include "notes/nls.h"

namespace {

const WORD kArchiveEncoding = 12290;

std::string LmbcsToNative(const char* lmbcs) {
  char native[1024] = {0};
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strnlen(lmbcs, 1023)), native,
                       sizeof native - 1);
  native[n < sizeof native ? n : sizeof native - 1] = '\0';
  return native;
}

// The archive file in the temporary folder; removed when the packing ends.
class SampleArchive {
 public:
  explicit SampleArchive(const char* folder) {
    char path[1024] = {0};
    if (MakeTempFile(folder, path, sizeof path, ".zip") != nullptr) path_ = path;
  }
  ~SampleArchive() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  SampleArchive(const SampleArchive&) = delete;
  SampleArchive& operator=(const SampleArchive&) = delete;

  bool Made() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  // Adds a file; the first file added creates the archive afresh.
  int Add(const char* file, const char* name, const std::string& password) {
    int rc = addFile2Zip(path_.c_str(), file, password.c_str(), name, entries_ == 0 ? 1 : 0);
    if (rc == kZipOk) ++entries_;
    return rc;
  }
  int Entries() const { return entries_; }

 private:
  std::string path_;
  int entries_ = 0;
};

}  // namespace

int KvPostZELKScanner::_packNotesMessage(KvMailMessage* mail) {
  KvAttachments attachments;
  STATUS status = mail->GetAttachments(&attachments);
  if (status != NOERROR) {
    KVLOG(0, "can't get attachment: %d", status);
    return status;
  }
  SampleArchive archive(WorkFolder());
  if (!archive.Made()) {
    KVLOG(0, "can't create a temporary filename");
    return -1;
  }
  const std::string password = SampleArchivePassword();
  std::vector<size_t> packed;
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    KvNoteEntity entity = {};
    int rc = _createEntity(&attachments[static_cast<WORD>(i)], &entity);
    if (rc != 0) {
      KVLOG(0, "Create entity failed, i=[%d], error=[%d]", static_cast<int>(i), rc);
      continue;
    }
    rc = _load2File(&entity, &attachments[static_cast<WORD>(i)]);
    if (rc != 0) {
      KVLOG(0, "Load attachment to file failed, i=[%d], error=[%d]", static_cast<int>(i), rc);
      _releaseResEntity(&entity);
      continue;
    }
    std::string name = LmbcsToNative(entity.originalName[0] ? entity.originalName : entity.name);
    rc = archive.Add(LmbcsToNative(entity.tempFile).c_str(), name.c_str(), password);
    _releaseResEntity(&entity);
    if (rc != kZipOk) {
      KVLOG(0, "can't pack [%s] into the sample archive (%d), it stays on the mail", name.c_str(), rc);
      continue;
    }
    packed.push_back(i);
  }
  if (archive.Entries() == 0) return 0;

  const std::string attachmentName = SampleArchiveAttachmentName(password);
  KvAttachment target;
  target.Initialize(mail->GetNotehandle());
  status = target.Attach(attachmentName.c_str(), archive.Path().c_str(), kArchiveEncoding);
  if (status != NOERROR) {
    KVLOG(0, "Unable to attach [%s], return %d", attachmentName.c_str(), status);
    return 0;
  }
  for (size_t index : packed) _deleteObject(attachments[static_cast<WORD>(index)]);
  return 0;
}

int KvPostZELKScanner::_packRFC822Message(KvMailMessage* mail) {
  KvMIMEBodies bodies;
  int status = mail->GetMIMEBodies(&bodies);
  if (status != 0) {
    KVLOG(0, "encountered an error in getting MIME bodies: %d", status);
    return 0;
  }
  KVLOG(0, "this mail contains %d body items", static_cast<int>(bodies.GetItemCount()));
  SampleArchive archive(WorkFolder());
  if (!archive.Made()) {
    KVLOG(0, "can't create a temporary filename");
    return -1;
  }
  const std::string password = SampleArchivePassword();

  // Pass 1: pack; the parsed bodies stay alive with the entities packed.
  struct Packed {
    size_t body;
    KvMsgEntity* entity;
  };
  std::vector<Packed> packed;
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    KvMIMEbody& body = bodies[i];
    KVLOG(0, "entered No. %d body item", static_cast<int>(i));
    if (!body.IsRealBody()) continue;
    KVLOG(0, "No. %d body item is a real body", static_cast<int>(i));
    int parsed = body.ParseRawContent(bodies.bIsSimpleMIMEMail());
    if (parsed != 0) {
      if (KvIsPartialMailStatus(parsed)) {
        KVLOG(0, "encountered partial mail, break");
        break;
      }
      KVLOG(0, "encountered an error in parsing MIME body: %d", parsed);
      continue;
    }
    for (KvMsgEntity* entity = body.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
      char name[256] = {0};
      _getAttachname(entity, name, sizeof name);
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      if (attributes == nullptr || attributes->fileName == nullptr || attributes->fileName[0] == '\0') {
        KVLOG(0, "[%s] is not a file name, skipped scanning by filename", name);
        continue;
      }
      char path[1024] = {0};
      int fd = -1;
      if (MakeTempFile(WorkFolder(), path, sizeof path, nullptr, &fd) == nullptr) {
        KVLOG(0, "can't create a temporary filename");
        return -1;
      }
      FILE* file = fdopen(fd, "wb");
      if (file == nullptr) {
        close(fd);
        unlink(path);
        KVLOG(0, "fopen failed.");
        continue;
      }
      int code = KvMimeEntityContent::ToFile(entity, file);
      bool written = fclose(file) == 0 && KvMimeEntityContent::HasContent(code);
      if (!written) {
        unlink(path);
        if (code == KvMimeEntityContent::kCopyFailed) {
          KVLOG(0, "can't write to a temporary file: %s", path);
          continue;
        }
        KVLOG(0, "failed to GetContent");
        if (!KvMimeEntityContent::IsSkippable(code)) {
          KVLOG(0, "Resource error: %d", code);
          break;
        }
        continue;
      }
      int rc = archive.Add(path, name, password);
      unlink(path);
      if (rc != kZipOk) {
        KVLOG(0, "can't pack [%s] into the sample archive (%d), it stays on the mail", name, rc);
        continue;
      }
      packed.push_back({i, entity});
    }
  }
  if (archive.Entries() == 0) return 0;

  // Pass 2: the archive goes on first; only then do the packed parts go.
  const std::string attachmentName = SampleArchiveAttachmentName(password);
  STATUS attached = MailAddMessageAttachment(mail->GetNotehandle(), archive.Path().c_str(), attachmentName.c_str());
  if (attached != NOERROR) {
    KVLOG(0, "MailAddMessageAttachment failed, error=%d", attached);
    return 1;
  }
  for (size_t p = 0; p < packed.size();) {
    size_t body = packed[p].body;
    int wholeBody = 0;
    for (; p < packed.size() && packed[p].body == body; ++p) wholeBody |= DeleteMimeEntity(packed[p].entity);
    // A part that was one attachment as a whole goes with its item.
    if (_rewriteMIMEbody(bodies[body], wholeBody) != 0)
      KVLOG(0, "the packed parts of body item %d could not be removed", static_cast<int>(body));
  }
  return 0;
}
