// ZELKActionHandler: the condemned file that cannot be taken out of the
// mail alone. The virus scanner hands over files of every reading of a
// MIME mail; a file found only outside the parts' trees (another reading)
// has no part of its own to remove, so the whole mail is quarantined, as
// the other filters do for a hit in another reading.
#include <memory>
#include <new>
#include <set>
#include <string>

#include "KvCommonUtil.h"
#include "KvMIMEBody.h"
#include "KvMimeReadings.h"
#include "KvMailMessage.h"
#include "ZelkActionHandler.h"
#include "kvmsg/kvmsg.h"
#include "notes/addin.h"
#include "notes/nls.h"

bool ZELKActionHandler::AllInTheParts(KvMailMessage* mail, const std::vector<KvZELKHelper::TriggeredFileInfo>& files) {
  if (!mail->IsRFC822Message()) return true;
  std::vector<bool> found(files.size(), false);
  std::set<std::string> inReadings;  // names of the files of the parts' other readings
  bool readingsMade = true;
  auto walkReadings = [&](KvMIMEbody& part) {
    auto visit = [&](KvMsgEntity* entity) {
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      if (attributes != nullptr && attributes->fileName != nullptr && attributes->fileName[0] != '\0')
        inReadings.insert(Utf8ToLmbcs(attributes->fileName));
      return false;
    };
    int code = 0;
    KvMimeReadings::Result walked = part.IsEpilogue() ? KvMimeReadings::WalkEpilogue(part, visit, &code)
                                                      : KvMimeReadings::Walk(part.GetParsedMessage(), visit, &code);
    if (walked == KvMimeReadings::kCannotMake) readingsMade = false;
  };
  KvMIMEBodies bodies;
  if (mail->GetMIMEBodies(&bodies) != 0) return false;
  for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
    KvMIMEbody& part = bodies[i];
    if (part.IsEpilogue()) {
      walkReadings(part);
      continue;
    }
    DWORD length = part.GetRawContentLen();
    if (!part.IsRealBody() || length == 0) continue;
    std::unique_ptr<char[]> raw(new (std::nothrow) char[length]);
    int status = raw ? part.GetRawContent(raw.get()) : KV_MIME_ERR_RESOURCE;
    if (status == 0) status = part.CreateInputResource(raw.get(), length, 1, nullptr);
    if (status != 0) return false;
    for (KvMsgEntity* entity = part.GetRootEntity(); entity != nullptr; entity = entity->GetNextEntity()) {
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      if (attributes == nullptr || attributes->fileName == nullptr || attributes->fileName[0] == '\0') continue;
      std::string name = Utf8ToLmbcs(attributes->fileName);
      for (size_t f = 0; f < files.size(); ++f) {
        if (!found[f] && IsAttachemntNameExist({files[f]}, name, static_cast<int32_t>(length))) found[f] = true;
      }
    }
    walkReadings(part);
  }
  if (!readingsMade) return false;
  for (size_t f = 0; f < files.size(); ++f) {
    if (found[f]) continue;
    if (inReadings.count(files[f].fileName) != 0) {
      KVLOG(1, "ZELKActionHandler: %s lies outside the mail's parts and cannot be taken out alone",
            files[f].fileName.c_str());
      return false;
    }
    // In no part and no reading: taken out already (an earlier pass that
    // was cut short), nothing of it is left to remove.
    KVLOG(1, "ZELKActionHandler: %s is no longer in the mail", files[f].fileName.c_str());
  }
  return true;
}

void ZELKActionHandler::QuarantineWhole(KvMailMessage* mail) {
  int action = kQuarantine;
  std::string codeText, actionText;
  GetMailAction(8, &action, &codeText, &actionText);
  for (LOG_ITEM& item : m_logItems) {
    item.action = action;
    item.actionCode = codeText;
    item.actionText = actionText;
  }
  STATUS copied = CopyToQuarDB(mail);
  if (copied != NOERROR) {
    AddInLogMessageText("zrnzelk: a mail whose analysed file cannot be removed alone cannot be quarantined (%d); it "
                        "stays held",
                        NOERROR, static_cast<int>(copied));
    m_keepParked = true;
    return;
  }
  GenerateZELKLog(mail);
}
