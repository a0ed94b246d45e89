// kv_scanner_attach.cpp - attachments and embedded objects of a Notes mail
// as the scanners handle them: the entity handed to an engine (loaded into
// the scanner's reusable memory buffer or into a temporary file), removal of
// attachments and OLE objects, and the text file that takes the place of a
// removed attachment (Notes and MIME forms).
//
// The memory buffer is shared by every entity of the scanner: loading the
// next attachment replaces what an earlier entity points to. Temporary
// files are made exclusively in the scanner's temporary folder and deleted
// as soon as the entity is released.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "KvAttachment.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailHold.h"
#include "KvMailMessage.h"
#include "KvOleObj.h"
#include "KvPolicy.h"
#include "KvScanner.h"
#include "KvString.h"
#include "notes/mailcalls.h"
#include "notes/nsfitem.h"
#include "notes/nls.h"
#include "notes/osenv.h"

namespace {

constexpr int kMsgEmbeddedObject = 70032;
constexpr int kMsgReplacedNotice = 90040;
constexpr int kMsgReplacedPrefix = 90042;
constexpr WORD kReplacedFileEncoding = 0x3002;
constexpr int kErrNameTooLong = -20123;

std::string LmbcsToUtf8(const std::string& text, size_t limit) {
  std::string out(text.size() * 3 + 4, '\0');
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, text.data(), static_cast<WORD>(text.size()), &out[0],
                       static_cast<WORD>(out.size()));
  out.resize(n);
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string LmbcsToNative(const char* text, size_t size) {
  std::string out(size, '\0');
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text, static_cast<WORD>(strlen(text)), &out[0],
                       static_cast<WORD>(size));
  out.resize(n);
  return out;
}

// Writes the notice file (UTF-8 byte-order mark, then the text) into a new
// temporary file; its path, or "" when none could be made. written gets
// the notice bytes written (the notice length when no file was made).
std::string WriteNoticeFile(const char* folder, const std::string& notice, size_t* written) {
  *written = notice.size();
  char path[1024] = {0};
  int fd = -1;
  if (!MakeTempFile(folder, path, sizeof(path), ".txt", &fd)) return "";
  FILE* file = fdopen(fd, "w+b");
  if (!file) {
    close(fd);
    unlink(path);
    return "";
  }
  static const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
  fwrite(kBom, 1, sizeof(kBom), file);
  *written = fwrite(notice.data(), 1, notice.size(), file);
  fclose(file);
  return path;
}

// Deletes an attachment's "$FILE" item unless a MIME part still holds a
// reference to it (that part's writer deletes it). A deleted item leaves the
// object holding one reference, so that a caller's own Destroy afterwards
// (the attachment filter cleans up after removals) is a no-op and not a
// failure.
int DestroyFileItem(KvAttachment& attachment) {
  int status = attachment.Destroy();
  if (status != 0) return status;
  WORD type = 0;
  bool gone = NSFItemQuery(attachment.GetNoteHandle(), attachment.GetItemBlock(), nullptr, 0, nullptr, nullptr, &type,
                           nullptr, nullptr) != NOERROR;
  if (gone) {
    // Destroy counted down below zero: back to one.
    attachment.AddAttachmentRefCount();
    attachment.AddAttachmentRefCount();
  }
  return 0;
}

}  // namespace

int KvScanner::_createEntity(KvAttachment* attachment, KvNoteEntity* entity) {
  if (!attachment || !entity) return kErrNameTooLong;
  if (attachment->GetAttachmentNameLen() > 1023) return kErrNameTooLong;
  entity->name[0] = '\0';
  attachment->GetAttachmentName(entity->name);
  char original[1024] = {0};
  attachment->GetOriginalAttachmentName(original);
  kv_strncpy(entity->originalName, original, sizeof(entity->originalName), (size_t)-1);
  entity->size = attachment->GetFileSize();
  entity->tempFile[0] = '\0';
  return 0;
}

int KvScanner::_visitFilesBesideMime(const std::set<std::string>& beside, KvAttachments& attachments,
                                     const std::function<int(KvAttachment&, KvNoteEntity&)>& visit) {
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[static_cast<WORD>(i)];
    if (beside.count(attachment.GetAttachmentName()) == 0) continue;
    KvNoteEntity entity;
    memset(&entity, 0, sizeof(entity));
    if (_createEntity(&attachment, &entity) != 0) continue;
    const int answer = visit(attachment, entity);
    if (answer != 0) return answer;
  }
  return 0;
}

int KvScanner::_createEmbededEntity(KvOleObj* /*object*/, KvNoteEntity* entity) {
  if (!entity) return 0;
  const char* text = KvI18NMessage::GetMessage(kMsgEmbeddedObject);
  kv_strncpy(entity->name, text, sizeof(entity->name), 1023);
  kv_strncpy(entity->originalName, text, sizeof(entity->originalName), 1023);
  return 0;
}

bool KvScanner::_canScanInMem(const KvNoteEntity* entity) const { return entity && entity->size < m_inMemSize; }

int KvScanner::_load2Mem(KvNoteEntity* entity, KvAttachment* attachment) {
  if (!entity || !attachment || m_inMemSize == 0) return -1;
  // A settings reload may have changed the in-memory size since the buffer
  // was made: it is made again at the new size.
  if (m_memBuffer && m_memBufferSize != m_inMemSize) {
    delete[] m_memBuffer;
    m_memBuffer = nullptr;
  }
  if (!m_memBuffer) {
    m_memBuffer = new (std::nothrow) char[m_inMemSize];
    if (!m_memBuffer) return -1;
    m_memBufferSize = m_inMemSize;
  }
  int status = attachment->GetAttachmentToMem(m_memBuffer, m_inMemSize - 1);
  if (status == 0) {
    entity->memory = m_memBuffer;
    entity->tempFile[0] = '\0';
    m_memBuffer[entity->size < m_inMemSize - 1 ? entity->size : m_inMemSize - 1] = '\0';
  }
  return status;
}

int KvScanner::_load2File(KvNoteEntity* entity, KvAttachment* attachment) {
  if (!entity || !attachment) return -1;
  _releaseResEntity(entity);
  char path[1024] = {0};
  if (!MakeTempFile(m_tempDir, path, sizeof(path), nullptr)) {
    KVLOG0("can't create a temporary filename");
    return -1;
  }
  KVLOG1("dump infected memory into file: %s", path);
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, path, static_cast<WORD>(strlen(path)), entity->tempFile, 1024);
  int status = attachment->Extract(path);
  if (status == 0) entity->memory = nullptr;
  return status;
}

int KvScanner::_releaseResEntity(KvNoteEntity* entity) {
  if (!entity || !entity->tempFile[0]) return 0;
  std::string native = LmbcsToNative(entity->tempFile, 2048);
  unlink(native.c_str());
  entity->tempFile[0] = '\0';
  return 0;
}

bool KvScanner::_isAttachment(const KvMsgBodyAttributes* attributes) {
  return attributes && attributes->fileName && attributes->fileName[0];
}

int KvScanner::_deleteObject(KvAttachment& attachment) {
  m_removedAttachment = &attachment;
  m_removedOriginalName[0] = '\0';
  attachment.GetOriginalAttachmentName(m_removedOriginalName);
  int status = attachment.Detach();
  // Detaching drops the file's bytes only; the "$FILE" item goes too, or
  // the mail would still list an (empty) attachment.
  if (status == 0) status = DestroyFileItem(attachment);
  if (status != 0) KVLOG1("unable to delete attachment file, return %d", status);
  int icon = attachment.DeleteIcon();
  if (icon != 0) KVLOG1("unable to remove attachment icon, return %d", icon);
  // A file that is still there is never reported removed.
  return status != 0 ? status : icon;
}

int KvScanner::_deleteEmbededObject(KvNoteEntity* /*entity*/, KvOleObj* object) {
  return object ? object->Remove() : -1;
}

// The name "<prefix>_<n>.txt" of the next replacement file of the mail.
static std::string ReplacementName(KvMailMessage* mail) {
  std::string prefix = KvPolicy::GetReplacedFileNamePrefix();
  if (prefix.empty()) prefix = KvI18NMessage::GetMessage(kMsgReplacedPrefix);
  char name[256] = {0};
  kv_snprintf(name, sizeof(name), "%s_%d.txt", prefix.c_str(),
              static_cast<int>(mail ? mail->GetReplacedTxtAttachmentCount() : 0));
  return name;
}

void KvScanner::_replaceAttachmentWithTxtFile(KvAttachment* attachment, int alreadyRemoved) {
  KVLOG3("Enter _replaceAttachmentWithTxtFile");
  if (!attachment) {
    KVLOG3("pAtta=NULL, return");
    return;
  }
  if (!m_pMailMessage) {
    KVLOG3("m_pMailMessage==NULL, return");
    return;
  }
  char original[1024] = {0};
  int status = 0;
  if (alreadyRemoved && attachment == m_removedAttachment)
    kv_strncpy(original, m_removedOriginalName, sizeof(original), (size_t)-1);
  else
    status = attachment->GetOriginalAttachmentName(original);
  if (status != 0) {
    KVLOG1("unable to GetOriginalAttachmentName, return %d", status);
    return;
  }
  std::string notice = KvPolicy::GetReplacedFileContent();
  if (notice.empty()) notice = LmbcsToUtf8(KvI18NMessage::GetMessage(kMsgReplacedNotice), (size_t)-1);
  notice = StringReplace(notice, msFileNameToken, LmbcsToUtf8(original, 255));
  notice = StringReplace(notice, msFilterNameToken, LmbcsToUtf8(m_filterName, 255));

  size_t written = 0;
  std::string file = WriteNoticeFile(m_tempDir, notice, &written);
  if (!alreadyRemoved) _deleteObject(*attachment);
  std::string name = ReplacementName(m_pMailMessage);
  status = attachment->Attach(name.c_str(), file.c_str(), kReplacedFileEncoding);
  if (status != 0)
    KVLOG1("unable to Attach, return %d", status);
  else
    m_pMailMessage->AddReplacedTxtAttachment(name, static_cast<DWORD>(written + 3));
  if (!file.empty()) unlink(file.c_str());
  KVLOG3("Leave _replaceAttachmentWithTxtFile");
}

void KvScanner::_addReplacedTxtAttachment(const char* removedName) {
  KVLOG3("Enter _addReplacedTxtAttachment");
  if (!m_pMailMessage) {
    KVLOG3("m_pMailMessage==NULL, return");
    return;
  }
  std::string name = ReplacementName(m_pMailMessage);
  std::string notice = KvPolicy::GetReplacedFileContent();
  if (notice.empty()) notice = KvI18NMessage::GetMessage(kMsgReplacedNotice);
  notice = StringReplace(notice, msFileNameToken, LmbcsToUtf8(removedName ? removedName : "", 255));
  notice = StringReplace(notice, msFilterNameToken, LmbcsToUtf8(m_filterName, 255));

  size_t written = 0;
  std::string file = WriteNoticeFile(m_tempDir, notice, &written);
  STATUS status = MailAddMessageAttachment(m_pMailMessage->GetNotehandle(), file.c_str(), name.c_str());
  if (status != NOERROR) {
    char text[256] = {0};
    OSLoadString(NULLHANDLE, static_cast<STATUS>(status & 0x3FFF), text, sizeof(text));
    KVLOG3("MailAddMessageAttachment failed, error=%s", text);
  } else {
    m_pMailMessage->AddReplacedTxtAttachment(name, static_cast<DWORD>(written + 3));
  }
  if (!file.empty()) unlink(file.c_str());
  KVLOG3("Leave _addReplacedTxtAttachment");
}

void KvScanner::_queueReplacedTxtAttachment(const char* removedName) {
  m_queuedNotices.push_back(removedName != nullptr ? removedName : "");
}

void KvScanner::_addQueuedTxtAttachments() {
  std::list<std::string> names;
  names.swap(m_queuedNotices);
  for (const std::string& name : names) _addReplacedTxtAttachment(name.c_str());
}
