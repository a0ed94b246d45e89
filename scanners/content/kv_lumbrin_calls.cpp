// kv_lumbrin_calls.cpp - header texts, notification tokens and field texts
// shared by the scanners that use the filtering library.
#include "KvLumbrinCalls.h"

#include <stdio.h>

#include "KvDateTimes.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvScanText.h"
#include "KvText.h"
#include "KvTokenManager.h"
#include "StringPool.h"

namespace {

// Number of the message text that fills the pattern number token in SetHeaderTokens.
constexpr int kMsgNotAvailable = 70001;

}  // namespace

// A value whose getter fails stays empty instead of failing the call, so callers always receive a
// complete structure.
KvLumbrinCalls::MailHeaders KvLumbrinCalls::ReadHeaders(KvMailMessage* mail) {
  MailHeaders headers;
  KvText subject;
  if (mail->GetSubject(&subject) == 0) subject.GetValue(&headers.subject);
  // Zeroed beforehand, so that the buffer reads as an empty sender if the call writes nothing.
  char sender[512] = {0};
  mail->GetSender(sender, sizeof(sender));
  headers.sender = sender;
  KvTextList to, cc;
  if (mail->GetSendTo(&to) == 0) headers.to = Joined(to);
  if (mail->GetCC(&cc) == 0) headers.cc = Joined(cc);
  KvDateTimes sent;
  if (mail->GetDateSent(&sent) == 0) sent.GetText(&headers.sendTime);
  headers.recipients = headers.to;
  if (!headers.cc.empty()) headers.recipients += ";" + headers.cc;
  return headers;
}

void KvLumbrinCalls::SetHeaderTokens(KvTokenManager* tokens, const MailHeaders& headers, const char* filterName,
                                     const char* engineVersion) {
  tokens->CleanValue();
  tokens->SetItem(lmbcsTKN_SUBJECT, headers.subject.c_str(), 0);
  tokens->SetItem(lmbcsTKN_SENDER, headers.sender.c_str(), 0);
  tokens->SetItem(lmbcsTKN_RECIPIENTS, headers.recipients.c_str(), 0);
  tokens->SetItem(lmbcsTKN_SEND_TIME, headers.sendTime.c_str(), 0);
  // The scan time is the moment of this call, not a property of the mail.
  tokens->SetItem(lmbcsTKN_SCAN_TIME, KvScanText::LocalTimeLmbcs().c_str(), 0);
  tokens->SetItem(lmbcsTKN_FILTERNAME, filterName, 0);
  tokens->SetItem(lmbcsTKN_PATTERN_NUM, KvI18NMessage::GetMessage(kMsgNotAvailable), 0);
  tokens->SetItem(lmbcsTKN_ENGINE_VER, engineVersion, 0);
}

// Puts ';' between entries: "a" and "b" become "a;b". No separator is written while the result is
// still empty.
std::string KvLumbrinCalls::Joined(const KvTextList& list) {
  std::string joined;
  for (const std::string& entry : list.GetEntries()) joined += (joined.empty() ? "" : ";") + entry;
  return joined;
}

// Makes text fit for a library field, where tabs separate names from values: a tab inside the text
// would split it, so it becomes a space. The size includes a terminator, so 64 keeps 63 bytes, and
// it must be at least 1. Null gives an empty text.
std::string KvLumbrinCalls::FieldText(const char* text, size_t size) {
  std::string out(text != nullptr ? text : "");
  if (out.size() > size - 1) out.resize(size - 1);
  for (char& c : out)
    if (c == '\t') c = ' ';
  return out;
}

// Missing content or null data counts as plain, since there is nothing to misread.
bool KvLumbrinCalls::IsPlainAscii(KvMsgResourceLocator* content) {
  auto ascii = [](const unsigned char* bytes, size_t n) {
    // An escape starts an ISO-2022 charset (a Japanese text in 7 bits).
    for (size_t i = 0; i < n; ++i)
      if (bytes[i] > 0x7F || bytes[i] == 0x1B) return false;
    return true;
  };
  if (content == nullptr) return true;
  if (content->GetKind() == KVMSG_RESOURCE_MEMORY) {
    const unsigned char* data = static_cast<const unsigned char*>(content->GetData());
    return data == nullptr || ascii(data, static_cast<size_t>(content->GetSize()));
  }
  FILE* file = content->GetPath() != nullptr ? fopen(content->GetPath(), "rb") : nullptr;
  if (file == nullptr) return false;  // unread: let the library look
  unsigned char block[65536];
  // The test looks at single bytes, so each block can be judged alone, and the first failing block
  // ends the reading.
  bool plain = true;
  size_t got;
  while (plain && (got = fread(block, 1, sizeof block, file)) > 0) plain = ascii(block, got);
  fclose(file);
  return plain;
}

// A charset declared by the part wins. Otherwise plain ASCII gets an empty charset, and the
// default is used only for content with other bytes or a file that cannot be opened.
std::string KvLumbrinCalls::BodyCharset(const KvMsgBodyAttributes* attributes, KvMsgResourceLocator* content,
                                        const std::string& defaultCharset) {
  if (attributes != nullptr && attributes->charset[0]) return FieldText(attributes->charset, 64);
  if (!IsPlainAscii(content)) return "";
  return defaultCharset;
}
