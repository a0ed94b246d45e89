// KvLumbrinCalls.h - what the content-filter, DLP and outbreak scanners
// share around the filtering library's calls: its success word and failure
// test, the mail's header texts with the notification tokens made of them,
// a content locator's guard and texts made fit for one tab-separated field.
#ifndef SCANNERS_KV_LUMBRIN_CALLS_H
#define SCANNERS_KV_LUMBRIN_CALLS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "kvmsg/kvmsg.h"
#include "lumbrin/api/kvlb.h"

class KvMailMessage;
class KvTextList;
class KvTokenManager;

class KvLumbrinCalls {
 public:
  static constexpr KvlbErrorCode kOk = 0x01D10000u;
  // A failure word has bit 31 set.
  static bool Failed(KvlbErrorCode word) { return static_cast<int32_t>(word) < 0; }

  // The header texts of a mail (LMBCS) that filters and notifications read.
  struct MailHeaders {
    std::string subject;
    std::string sender;
    std::string to;          // the SendTo list joined with ";"
    std::string cc;          // the CopyTo list joined with ";"
    std::string sendTime;
    std::string recipients;  // To, then CC
  };
  static MailHeaders ReadHeaders(KvMailMessage* mail);
  // Fills the notification tokens of one scan from the headers (the tokens
  // cleared first).
  static void SetHeaderTokens(KvTokenManager* tokens, const MailHeaders& headers, const char* filterName,
                              const char* engineVersion);

  // The entries joined with ";".
  static std::string Joined(const KvTextList& list);
  // A text with tabs made blanks, at most size - 1 bytes.
  static std::string FieldText(const char* text, size_t size);
  // True when the content holds no byte over 0x7F and no escape (read to
  // the first one).
  static bool IsPlainAscii(KvMsgResourceLocator* content);
  // The charset a body part is handed to the library with: the declared
  // one; for an undeclared body of plain ASCII the default; else empty,
  // which makes the library detect it (an undeclared Shift_JIS body is not
  // read as the default).
  static std::string BodyCharset(const KvMsgBodyAttributes* attributes, KvMsgResourceLocator* content,
                                 const std::string& defaultCharset);
};

// Deletes a content locator of the MIME library on every way out.
struct KvLocatorGuard {
  KvLocatorGuard() = default;
  KvLocatorGuard(const KvLocatorGuard&) = delete;
  KvLocatorGuard& operator=(const KvLocatorGuard&) = delete;
  ~KvLocatorGuard() {
    if (locator != nullptr) KvMsg_DeleteResourceLocator(locator);
  }
  KvMsgResourceLocator* locator = nullptr;
};

#endif  // SCANNERS_KV_LUMBRIN_CALLS_H
