// KvGrayMailHandler.h - the graymail filter of a mail rule: acts on the
// graymail verdict the anti-spam scanner wrote into the mail earlier in the
// same scan (X-KV-AS-IS_GRAYMAIL "YES" and X-KV-AS-GRAYMAIL_TYPE).
//
// The category text picks one of three kinds - social network, marketing
// (mailing lists), other - each with its own action switch, action (pass,
// block, quarantine with end-user quarantine) and subject stamp. The EUQ
// settings are the anti-spam filter's ("AntiSpam" below the policy's
// "mailscan" key, which the task hands over with SetListKey).
//
// One handler per rule of a scan thread; it acts only after LoadSettings
// succeeded. A mail without the verdict items (every Notes mail) is left
// alone.
#ifndef SCANNERS_KVGRAYMAILHANDLER_H
#define SCANNERS_KVGRAYMAILHANDLER_H

#include <stdint.h>

#include <string>

#include "KvEUQScanner.h"

namespace ZRKQ {

class KvGrayMailHandler : public KvEUQScanner {
 public:
  static constexpr int kErrNoFilterKey = -19933;
  static constexpr int kErrNoHandle = -19934;
  static constexpr int kErrNoMail = -19935;
  static constexpr int kErrNoAntiSpamKey = -19928;

  enum Kind { kMarketing = 0, kSocial = 1, kOther = 2, kKinds = 3 };

  struct KindSetting {
    bool actionEnabled = false;
    uint16_t action = 0;  // 0 pass, 4 block, 5 quarantine
    bool stampEnabled = false;
    char stampText[1024] = {0};
  };
  struct GrayMailFilterActionSetting {
    KindSetting kinds[kKinds];
    EUQSettings euq;
  };

  KvGrayMailHandler();
  ~KvGrayMailHandler() override = default;

  // 0, kErrNoFilterKey or kErrNoAntiSpamKey.
  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* grayMailKey) override;
  // 0, kErrNoMail or kErrNoHandle.
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  void DumpAllSettings() const override {}

  // The policy's "mailscan" key (borrowed).
  void SetListKey(KvRegKey* key) { m_listKey = key; }
  KvRegKey* GetListKey() const { return m_listKey; }

  // The kind of a category text (case-insensitive prefix; social first).
  static Kind KindOfCategory(const char* category);
  // 'B' block, 'P' pass, 'Q' quarantine; any other letter quarantines.
  static uint16_t changeCharToMailAction(char letter);
  bool IsLoaded() const { return m_loaded; }
  const GrayMailFilterActionSetting& Settings() const { return m_cfg; }

 protected:
  const char* _euqTagItem() const override { return "ZRKQ_IS_GRAY_MAIL"; }
  const char* _blockType() const override { return "GM"; }
  bool _notifyRecipients() const override { return false; }
  void _writeLog(KvMailMessage* mail, int actionMessage, const char* qid) override;

 private:
  void _doAction(KvMailMessage* mail, uint16_t action, uint16_t* outcome);

  GrayMailFilterActionSetting m_cfg;
  bool m_loaded = false;
  KvRegKey* m_listKey = nullptr;  // borrowed
  int m_detailMessage = 70084;
  char m_kindLetter = 'N';
};

}  // namespace ZRKQ

#endif  // SCANNERS_KVGRAYMAILHANDLER_H
