// KvCommonMsgScanner.h - the message-property filter of a mail rule: looks at
// properties of the whole mail - its size, whether it is encrypted (inside
// the organisation, inbound or outbound, by the mail's direction), whether it
// is a partial MIME message, and the charsets of its MIME text parts - and
// hands each property that is switched on and present to its action (block,
// quarantine, redirect, delay or pass). Encrypted mail that goes on can get a
// stamp on its subject.
//
// A MIME part that cannot be parsed while the charset check is on is a
// charset hit ("unreadable MIME content"): its charsets cannot be known, and
// the mail is not passed on a guess. One scanner belongs to one scan thread's
// filter list; nothing is locked.
#ifndef SCANNERS_KVCOMMONMSGSCANNER_H
#define SCANNERS_KVCOMMONMSGSCANNER_H

#include <stdint.h>

#include <set>
#include <string>

#include "KvMailProperties.h"
#include "KvScanner.h"

constexpr int KV_MSG_ERR_NO_MAIL = 45601;
constexpr int KV_MSG_ERR_NO_HANDLE = 45602;
// LoadSettings without a filter key (both filters).
constexpr int KV_SCAN_ERR_NO_FILTER_KEY = 45603;

class KvCommonMsgScanner : public KvScanner {
 public:
  struct CommonMsgScanSettings {
    uint32_t sizeCheck = 0;
    uint32_t encryptedInternal = 0;
    uint32_t encryptedInbound = 0;
    uint32_t encryptedOutbound = 0;
    uint32_t partialCheck = 0;
    uint32_t stampOn = 0;
    uint32_t charsetCheck = 0;
    uint16_t sizeCompare = 2;  // 2 greater, 3 equal, 4 less
    uint32_t sizeThreshold = 0;
    uint16_t sizeAction = 5;
    uint16_t internalAction = 5;
    uint16_t inboundAction = 5;
    uint16_t outboundAction = 5;
    uint16_t partialAction = 5;
    uint16_t charsetAction = 5;
    char stamp[1024] = {0};
    char adminTemplate[1024] = {0};
    char internalTemplate[1024] = {0};
    char externalTemplate[1024] = {0};
    uint32_t loaded = 0;
    std::set<std::string> charsets;  // upper case
  };

  // The result of looking at the charsets of a mail's text parts.
  enum CharsetResult { kNoMatch = 0, kMatch = 1, kUnreadable = 2 };

  KvCommonMsgScanner();
  ~KvCommonMsgScanner() override = default;
  KvCommonMsgScanner(const KvCommonMsgScanner&) = delete;
  KvCommonMsgScanner& operator=(const KvCommonMsgScanner&) = delete;

  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  void DumpAllSettings() const override {}
  // 0, or 45603 without a filter key (the scanner then passes every mail).
  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey) override;

  const CommonMsgScanSettings& Settings() const { return m_settings; }

 private:
  int _loadScanSettings(KvRegKey* filterKey);
  // Records one detected property and acts; 1 when the mail is gone.
  int _prepareDetected(KvMailMessage* mail, uint16_t* outcome, int cause, uint16_t action, char kind,
                       const char* blockType);
  bool _isPartialMail(KvMailMessage* mail);
  // The same, kept with the mail's properties.
  bool _isPartialMailKnown(KvMailMessage* mail);
  bool _sizeHits(DWORD size) const;
  // Whether any check switched on finds its property on the mail (or the
  // stamp applies): else the scan has nothing to do.
  bool _anyCheckHits(KvMailMessage* mail);
  // The notification tokens of the mail, read on the first hit only: most
  // mails hit nothing, and every rule with this filter runs it.
  void _readTokensOnce(KvMailMessage* mail);
  // The charsets of the text parts against the charset set; the parts are
  // read once per mail (the mail's properties).
  CharsetResult _isMessageBodyCharsetMatch(KvMailMessage* mail);
  KvMailProperties::CharsetReading _readBodyCharsets(KvMailMessage* mail);

  CommonMsgScanSettings m_settings;
  bool m_tokensRead = false;
};

#endif  // SCANNERS_KVCOMMONMSGSCANNER_H
