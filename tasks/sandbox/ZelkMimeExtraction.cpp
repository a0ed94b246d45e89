// ZelkMimeExtraction - writes the marked files of a parked MIME mail into
// the temp folder as <temp folder><note prefix><index>.
//
// Dump files are created exclusively (no file or link of that name is
// written through).
#include "ZelkMimeExtraction.h"

#include <unistd.h>

#include <memory>
#include <new>

#include "KvCommonUtil.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvMimeEntityContent.h"
#include "KvMimeReadings.h"
#include "KvZELKHelper.h"
#include "ZelkCommands.h"
#include "ZelkThreads.h"
#include "kvmsg/kvmsg.h"
#include "notes/nsfnote.h"

namespace {

bool DumpEntity(const std::string& path, KvMsgEntity* entity) {
  FILE* file = CreateExclusiveFile(path);
  if (file == nullptr) {
    // Still counted as extracted: its SHA-1 fails, and the mail goes to the
    // action handler as unanalysed instead of passing with a file unseen.
    KVLOG(3, "DumpEntity: unable to open %s for write.", path.c_str());
    return true;
  }
  int code = KvMimeEntityContent::ToFile(entity, file);
  fclose(file);
  if (KvMimeEntityContent::HasContent(code)) return true;
  unlink(path.c_str());
  return false;
}

std::string FileName(KvMsgEntity* entity) {
  const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
  if (attributes == nullptr || attributes->fileName == nullptr || attributes->fileName[0] == '\0') return "";
  return Utf8ToLmbcs(attributes->fileName);
}

// The decoded size of an entity's content, as the virus scanner recorded
// a file of another reading; false when it has none.
bool DecodedSize(KvMsgEntity* entity, uint32_t* size) {
  KvMsgResourceLocator* content = nullptr;
  entity->GetContent(&content);
  if (content == nullptr) return false;
  *size = static_cast<uint32_t>(content->GetSize());
  KvMsg_DeleteResourceLocator(content);
  return true;
}

}  // namespace

void ZelkMimeExtraction::Take(KvMsgEntity* entity, uint32_t number) {
  std::string name = FileName(entity);
  if (name.empty() || !IsAttachmentNeedProcess(m_list, name, number)) return;
  KVLOG(3, "ZelkMimeExtraction: %s is in the suspicious file list.", name.c_str());
  AttachmentInfo attachment;
  attachment.fileName = name;
  attachment.size = number;
  attachment.dumpPath = ZELKHiddenKey::GetZELKTempDir() + m_prefix + std::to_string(m_counter);
  if (DumpEntity(attachment.dumpPath, entity)) m_info->attachments.push_back(attachment);
  ++m_counter;
}

bool ZelkMimeExtraction::TakeReadings(KvMIMEbody& part) {
  auto visit = [this](KvMsgEntity* entity) {
    std::string name = FileName(entity);
    uint32_t size = 0;
    if (name.empty() || !DecodedSize(entity, &size)) return false;
    if (m_fromReadings.insert({name, size}).second) Take(entity, size);
    return false;
  };
  int code = 0;
  KvMimeReadings::Result walked = part.IsEpilogue() ? KvMimeReadings::WalkEpilogue(part, visit, &code)
                                                    : KvMimeReadings::Walk(part.GetParsedMessage(), visit, &code);
  if (walked != KvMimeReadings::kCannotMake) return true;
  KVLOG(0, "ZelkMimeExtraction: another reading of the mail cannot be made (%d)", code);
  return false;
}

ZelkMimeExtraction::Result ZelkMimeExtraction::Extract(KvMailMessage& mail) {
  KvMIMEBodies bodies;
  int status = mail.GetMIMEBodies(&bodies);
  if (status != 0) {
    KVLOG(0, "ZelkMimeExtraction: the MIME parts cannot be read (%d)", status);
    return kUnreadable;
  }
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    KvMIMEbody& part = bodies[i];
    if (part.IsEpilogue()) {
      if (!TakeReadings(part)) return kUnreadable;
      continue;
    }
    DWORD length = part.GetRawContentLen();
    if (!part.IsRealBody() || length == 0) continue;
    std::unique_ptr<char[]> raw(new (std::nothrow) char[length]);
    status = raw ? part.GetRawContent(raw.get()) : KV_MIME_ERR_RESOURCE;
    if (status == 0) status = part.CreateInputResource(raw.get(), length, 1, nullptr);
    if (status != 0) {
      // What the part holds, in its tree or its readings, cannot be handed over.
      KVLOG(0, "ZelkMimeExtraction: MIME part %d cannot be read (%d)", static_cast<int>(i), status);
      return kUnreadable;
    }
    for (KvMsgEntity* entity = part.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity())
      Take(entity, length);
    if (!TakeReadings(part)) return kUnreadable;
  }
  mail.Save(UPDATE_FORCE);
  return kExtracted;
}
