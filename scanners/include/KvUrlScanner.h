// KvUrlScanner.h - the URL reputation scanner a mail thread runs before the
// policy rules, and a database scan runs on each document.
//
// The URL-filtering engine and its cloud protection servers come with the
// spam and URL scanners. Until then this build has no URL engine: StaticInit
// answers kNotAvailable, IsAvailable() is false and the scans leave every
// mail and document as they are - the tasks that switch URL rating on must
// say so where an administrator looks (the database scan writes a console
// line and a detection-log entry), never pass silently.
#ifndef SCANNERS_KVURLSCANNER_H
#define SCANNERS_KVURLSCANNER_H

#include <stdint.h>

class KvActionHandle;
class KvMailMessage;
class KvRegKey;

class KvUrlScanner {
 public:
  // StaticInit's answer while the build has no URL engine.
  static constexpr int kNotAvailable = -1;

  KvUrlScanner() = default;
  KvUrlScanner(const KvUrlScanner&) = delete;
  KvUrlScanner& operator=(const KvUrlScanner&) = delete;

  // Starts the URL engine and the cloud-server settings once per process
  // (withStatusThread: the periodic server check; the database scan passes
  // false). 0, or kNotAvailable.
  static int StaticInit(bool withStatusThread);
  // Stops what StaticInit started; nothing when it did not start.
  static void StaticCleanup();
  // True once StaticInit has started an engine that can rate URLs.
  static bool IsAvailable();

  // Settings from the local settings, the effective policy and the ZQV key; 0.
  int LoadSettings(KvRegKey* localSettings, KvRegKey* policy, KvRegKey* zqvKey);
  // The task type the detection records carry (1 to 4).
  void SetTaskType(int type) { m_taskType = type; }
  int GetTaskType() const { return m_taskType; }
  // Outcome 0 (pass) until the URL engine exists; 0.
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle);
  // Rates the URLs of a database document that is a mail (it has recipients
  // and a sender); other documents give outcome 0. Outcome 0 until the URL
  // engine exists; 0.
  int ScanDBItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                 KvActionHandle* handle);

 private:
  int m_taskType = 1;
};

#endif  // SCANNERS_KVURLSCANNER_H
