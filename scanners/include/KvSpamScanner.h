// KvSpamScanner.h - the anti-spam scanner a mail thread runs before the
// policy rules.
//
// One scanner per mail-scan thread classifies an SMTP mail with the
// anti-spam engine (libkorvi, bound at run time), checks the sender against
// the approved and blocked sender lists, writes the verdict and the
// email-reputation answer into the mail as X-KV-AS- header items, and acts:
// block, pass, quarantine, or tag the mail for end-user quarantine. Relay
// addresses of mails whose sender could not be placed go to the
// gateway-notification thread (GatewayMsg on KV_GATEWAY_QUEUE).
//
// Process-wide (kv_spam_engine.cpp, written only while no scan thread runs):
// the engine, its shared context and rule set, the newest usable rule
// folder (a folder the engine refuses is removed and the next older one
// tried), the version texts, the sender lists and the reputation settings.
// Per scanner (kv_spam_scanner.cpp): the settings of the policy's
// "AntiSpam" key, the engine meta object of this thread, the queue handle
// and the reputation scanner. The content handed to the engine is prepared
// in kv_spam_content.cpp.
//
// An approved sender is never a reason to deliver phishing or malware: the
// engine still scans the mail, and those two verdicts are acted on whatever
// the approved list says (spam and suspicious verdicts are waived).
#ifndef SCANNERS_KVSPAMSCANNER_H
#define SCANNERS_KVSPAMSCANNER_H

#include <stdint.h>

#include <list>
#include <set>
#include <string>
#include <vector>

#include "KvEUQScanner.h"
#include "KvGrayMailScanner.h"
#include "KvSpamContent.h"
#include "korvi/korvi_api.h"

class KvMsgEntity;
class KvMsgMessage;

// Case-insensitive order of the sender sets (the case of entries is kept).
struct KvCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};


class KvSpamScanner : public KvEUQScanner {
 public:
  // Status codes.
  static constexpr int kErrEngine = -20320;       // engine, option or meta object failure
  static constexpr int kErrStart = -20321;        // engine, context or rule set failure at start
  static constexpr int kErrVersionBuffer = -20323;
  static constexpr int kErrNotStarted = -20328;
  static constexpr int kErrNoKey = -20329;
  static constexpr int kErrArguments = -20331;

  // One rule's settings ("AntiSpam" key).
  struct SpamSettings {
    uint32_t thresholdLevel = 4;  // 1 .. 6
    uint16_t action = kActionQuarantine;
    int32_t stampEnabled = 0;
    char stampText[1024] = {0};
    int32_t loaded = 0;
    EUQSettings euq;
  };

  KvSpamScanner();
  ~KvSpamScanner() override;

  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* antiSpamKey) override;
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  void DumpAllSettings() const override {}

  // Set by the mail flow before each scan.
  void SetSpamEnabled(int enabled) { m_spamEnabled = enabled ? 1 : 0; }
  void SetGrayMailEnabled(int enabled) { m_grayMailEnabled = enabled ? 1 : 0; }

  // --- process-wide engine (kv_spam_engine.cpp) ---
  // Starts the engine with the newest usable rule folder: 0, kErrNoKey,
  // kErrEngine or kErrStart.
  static int StaticInit(KvRegKey* antiSpamKey, KvRegKey* localSettings);
  // Stops the engine when it runs and unloads the library; 0.
  static int StaticCleanup();
  static int GetEngineVersion(char* buffer, unsigned long length);
  static int GetRuleVersion(char* buffer, unsigned long length);
  static int GetRulePatchVersion(char* buffer, unsigned long length);
  static const char* XHeaderVersion() { return mXHeader_Ver; }
  // Reads the sender lists, the gateway list and the reputation settings.
  static int _loadScanCommonSettings(KvRegKey* antiSpamKey, KvRegKey* localSettings);
  // Empties and refills a sender set; the number of list entries.
  static int LoadWhiteOrBlackList(const std::vector<std::string>& entries, std::set<std::string, KvCaseLess>* set);
  // True when a pattern of the set matches the sender (wildcards, case-insensitive).
  static bool SenderInBlackOrWhiteList(const char* sender, const std::set<std::string, KvCaseLess>& set);
  // The address between the last '<' and the next '>', or the whole text.
  static std::string GetRealSender(const char* sender);
  // The text of a graymail category number.
  static const char* getGrayMailCategoryTypeByEnum(uint32_t category);
  // The Received values of a parsed mail, top first (fields whose name
  // begins with "Received" in any case).
  static void parseReciveHeaderfromMailHeader(KvMsgMessage* message, std::vector<std::string>* values);

  static const std::set<std::string, KvCaseLess>& WhiteList() { return m_WhiteList; }
  static const std::set<std::string, KvCaseLess>& BlackList() { return m_BlackList; }
  static bool WhiteListEnabled() { return msCommCfg.enableWhiteList != 0; }
  static bool BlackListEnabled() { return msCommCfg.enableBlackList != 0; }

  // --- engine callbacks ---
  static int convCharsetCallback(const char* from, const char* to, const char* in, unsigned int inLength, char* out,
                                 unsigned int* outSize);
  static int UrlExtractCallback(const KV_AS_URL* urls, int count, void* scanner);

  // --- content preparation (kv_spam_content.cpp): records added to meta ---
  int _prepareHeadersEx(KvMailMessage* mail, KvASContent* content);
  int _prepareBodyEx(KvMailMessage* mail, KvASContent* content);
  int _prepareHeaders(KvMailMessage* mail, KvASContent* content);
  int _prepareBody(KvMailMessage* mail, KvASContent* content);
  // Adds one record; logs a refusal.
  void _addRecord(const KV_AS_CONTENT& record);
  // Makes the meta object of this scanner when it has none; false on failure.
  bool _ensureMeta();
  KV_AS_META Meta() const { return m_meta; }

  // True for mail submitted inside, which the anti-spam scan skips: the
  // direction the caller set from the envelope sender is local to local or
  // local to outside, and the newest Received hop is a configured gateway.
  // A local From header alone never makes a mail internal.
  static bool IsInternalSubmission(KvMailMessage* mail);

  // The Received values of one mail (parseReciveHeaderfromMailHeader), read
  // at the first use: the internal-submission look and the reputation step
  // of the same scan share one reading.
  class ReceivedValues {
   public:
    explicit ReceivedValues(KvMailMessage* mail) : m_mail(mail) {}
    const std::vector<std::string>& Get();

   private:
    KvMailMessage* m_mail;
    bool m_read = false;
    std::vector<std::string> m_values;
  };
  static bool IsInternalSubmission(KvMailMessage* mail, ReceivedValues* received);

  const SpamSettings& Settings() const { return m_settings; }
  KvMailMessage* CurrentMail() const { return m_currentMail; }

 protected:
  const char* _euqTagItem() const override { return "ZRKQ_IS_SPAM_MAIL"; }
  const char* _blockType() const override { return "SP"; }
  bool _notifyRecipients() const override { return true; }
  void _writeLog(KvMailMessage* mail, int actionMessage, const char* qid) override;

 private:
  struct CommonConfig {
    uint32_t enableWhiteList = 0;
    uint32_t enableBlackList = 0;
  };

  int _loadScanSettings(KvRegKey* filterKey, KvRegKey* localSettings);
  // The reputation step; false when the scan ends here (relay addresses
  // sent to the gateway queue). The headers it writes are not saved here.
  bool _reputationStep(KvMailMessage* mail, ReceivedValues* received);
  // Sends the relay addresses and the end record to KV_GATEWAY_QUEUE.
  void CountMTAs(const std::vector<std::string>& relays, bool found);
  // The verdict headers on the open note, saved (or left to the mail's
  // next save when the mail lets saves wait; an action stores them first).
  void _writeVerdictHeaders(KvMailMessage* mail, KvASContent* content);
  void _doAction(KvMailMessage* mail, uint16_t* outcome);
  void _writeQrvResult(const std::string& sender, const std::string& answer) const;

  static bool _loadKORVI();
  static void _getVersion();
  static void RollbackKORVIPattern(const char* folder);
  static void ClearKORVIPatternVersionInDB();
  static void ClearePXCache();

  int m_spamEnabled = 0;
  int m_grayMailEnabled = 0;
  SpamSettings m_settings;
  int32_t m_gatewayNotify = 0;
  KV_AS_META m_meta = nullptr;          // owned; made by the first scan
  KvMailMessage* m_currentMail = nullptr;  // borrowed during PostsiftItem
  ZRKQ::KvGrayMailScanner m_reputation;
  uint32_t m_gatewayQueue = 0;
  std::string m_logDetail;  // what the log entry names as found

  static KV_AS_CTX m_Context;
  static KV_AS_RULESET m_RuleSet;
  static CommonConfig msCommCfg;
  static std::set<std::string, KvCaseLess> m_WhiteList;
  static std::set<std::string, KvCaseLess> m_BlackList;
  static char msEngineVer[128];
  static char msRuleVer[128];
  static char msRulePatchVer[128];
  static char mXHeader_Ver[128];
};

#endif  // SCANNERS_KVSPAMSCANNER_H
