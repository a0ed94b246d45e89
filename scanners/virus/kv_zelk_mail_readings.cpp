// kv_zelk_mail_readings.cpp - the virus scan of what a MIME part holds
// beside its tree: the other readings the MIME library finds (text before
// or after a multipart's delimiters, a repeated boundary, Content-Type or
// Content-Transfer-Encoding, files uuencoded or yEnc-encoded into a text
// body). Each reading's files are scanned like attachments and logged; a
// detection there cannot be taken out of the mail alone, so the rule's
// uncleanable action decides for the whole mail. A reading that cannot be
// made is an unscannable finding. The files of a rich-text body beside a
// mail's MIME parts (which no part holds) are scanned the same way.
#include <unistd.h>

#include <set>
#include <utility>
#include <string>

#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvAttachment.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvMimeReadings.h"
#include "KvZELKScanner.h"
#include "kvmsg/kvmsg.h"

namespace {

struct ReadingContent {
  KvMsgResourceLocator* locator = nullptr;
  ~ReadingContent() {
    if (locator != nullptr) KvMsg_DeleteResourceLocator(locator);
  }
};

}  // namespace

void KvZELKScanner::_dropRepeatedLines(size_t firstNewLine) {
  // Readings overlap (a part after the closing delimiter is in the text
  // reading and in the parts reading): a detection is logged once a file.
  std::set<std::pair<std::string, std::string>> logged;
  auto line = m_logElements.begin();
  for (size_t i = 0; i < firstNewLine && line != m_logElements.end(); ++i, ++line)
    logged.insert({line->fileName, line->virusName});
  while (line != m_logElements.end()) {
    if (logged.count({line->fileName, line->virusName}) != 0) {
      line = m_logElements.erase(line);
    } else {
      logged.insert({line->fileName, line->virusName});
      ++line;
    }
  }
}

bool KvZELKScanner::_scanReadingContent(KvMsgResourceLocator* content, const char* name, ScanStatus* status,
                                        uint32_t* stats) {
  if (!_checkName(name)) return false;
  m_currentFile = name;
  m_currentFileSize = static_cast<DWORD>(content->GetSize());
  if (!m_settings.includeMode && _realtypeResMatch(content, name)) return false;
  ParaInfo para;
  ScanStatus file;
  std::string cleanedPath;
  int scanned = _scanMsgResource(content, name, &para, &file, &cleanedPath, m_resend);
  if (scanned < 0) _onScanError(scanned, para, &file);
  const size_t linesBefore = m_logElements.size();
  _extractResult(name, &para, &file);
  _quarantineWhenLogged(linesBefore);
  _dropRepeatedLines(linesBefore);
  _updateStatistics(file, stats);
  if (!cleanedPath.empty()) unlink(cleanedPath.c_str());
  status->MergeFile(file);
  if (file.blockAction != 0) return true;
  if (file.mailAction == 5 && !file.zelkCandidate) m_wholeMailQuarantine = true;
  if ((file.mailAction == 3 || file.mailAction == 5 || !cleanedPath.empty()) && !file.zelkCandidate) {
    KVLOG(1, "%s: a detection in another reading of the mail", name);
    m_hiddenDetection = true;
  }
  return false;
}

bool KvZELKScanner::_scanReadings(KvMsgMessage* message, ScanStatus* status, uint32_t* stats) {
  auto visit = [&](KvMsgEntity* entity) {
    if (entity->GetBodyAttributes() == nullptr) return false;
    ReadingContent content;
    int got = entity->GetContent(&content.locator);
    if (content.locator == nullptr) {
      if (got == 0 || got == KVMSG_CONTENT_NONE) return false;
      KVLOG(1, "content of another reading of the mail cannot be read (%d)", got);
      _cannotReadReading(got, status);
      return true;
    }
    char name[257] = {0};
    _getAttachnameLMBCS(entity, name, sizeof(name));
    return _scanReadingContent(content.locator, name, status, stats);
  };
  int code = 0;
  switch (KvMimeReadings::Walk(message, visit, &code)) {
    case KvMimeReadings::kCannotMake:
      _cannotReadReading(code, status);
      return true;
    case KvMimeReadings::kStopped:
      return true;
    default:
      return false;
  }
}

void KvZELKScanner::_cannotReadReading(int code, ScanStatus* status) {
  _addUnscannableFinding(KvI18NMessage::GetMessage(70019), code, status);
  status->blockAction = 5;
  m_unreadableWhole = true;
}

bool KvZELKScanner::_scanEpilogue(KvMIMEbody& part, ScanStatus* status, uint32_t* stats) {
  KvMsgMessage* message = nullptr;
  int parsed = part.ParseEpilogue(&message);
  if (parsed != 0) {
    KVLOG(1, "the text after a closing delimiter cannot be read (%d)", parsed);
    _cannotReadReading(parsed, status);
    return true;
  }
  if (message == nullptr) return false;
  bool stop = _scanReadings(message, status, stats);
  KvMsg_DeleteMailMessage(message);
  return stop;
}

bool KvZELKScanner::_scanFilesBesideMime(KvMailMessage* mail, ScanStatus* status, uint32_t* stats) {
  std::set<std::string> beside;
  int listed = mail->GetFilesBesideMime(&beside);
  if (listed != 0) {
    KVLOG(1, "the files beside the MIME parts cannot be listed (%d)", listed);
    _cannotReadReading(listed, status);
    return true;
  }
  if (beside.empty()) return false;
  KvAttachments attachments;
  int got = mail->GetAttachments(&attachments);
  if (got != 0) {
    _cannotReadReading(got, status);
    return true;
  }
  for (WORD i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[i];
    if (beside.count(attachment.GetAttachmentName()) == 0) continue;
    char name[1024] = {0};
    attachment.GetOriginalAttachmentName(name);
    const DWORD size = attachment.GetFileSize();
    std::string bytes(size, '\0');
    int read = size == 0 ? 0 : attachment.GetAttachmentToMem(&bytes[0], size);
    ReadingContent content;
    if (read == 0) content.locator = KvMsg_CreateResourceLocator(bytes.data(), KVMSG_RESOURCE_MEMORY, size, size, 0);
    if (content.locator == nullptr) {
      KVLOG(1, "%s beside the MIME parts cannot be read (%d)", name, read);
      _cannotReadReading(read != 0 ? read : -1, status);
      return true;
    }
    if (_scanReadingContent(content.locator, name, status, stats)) return true;
  }
  return false;
}
