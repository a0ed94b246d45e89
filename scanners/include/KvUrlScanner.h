// KvUrlScanner.h - the URL-reputation scanner ("ZQV" filter of a policy).
//
// It finds the URLs in the bodies and attachments of a mail (CUrlExtractor),
// has each rated by the URL-filtering engine (CDelvaWrapper) against the
// cloud protection server in use (CCloudwellSetting), and acts on the mail
// at the first URL whose score is at or below the threshold: pass, block
// (delete) or quarantine the mail, or remove only the offending attachment.
// Each detection writes one detection-log document and queues notifications
// of filter type 7 (URL).
//
// One scanner per scan thread (the real-time task's mail and database-event
// threads, the database scan task's workers); the engine, the cloud-server
// settings and the attachment size limit are process-wide and started once
// by StaticInit. With no server in use, nothing is rated and mail passes.
//
// A mail-level action that fails (the quarantine copy cannot be made, the
// mail cannot be deleted) leaves the mail held (kOutcomeActionFailed) and is
// never logged as done.
#ifndef SCANNERS_KVURLSCANNER_H
#define SCANNERS_KVURLSCANNER_H

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "CCloudwellSetting.h"
#include "CDelvaWrapper.h"
#include "KvScanner.h"
#include "KvUnscannableSettings.h"
#include "notes/ods.h"

class KvAttachment;
class KvMIMEbody;
class KvMsgEntity;

// The engine's record of the last URL rated and the malicious URL found.
struct URLScanResult {
  KV_UF_RATING_DATA_EX rating;
  std::vector<std::string> maliciousUrls;  // empty or one (LMBCS)
};

// What an action needs of the place a URL was found.
struct URLActionParas {
  KvActionHandle* handle = nullptr;
  KvMsgEntity* entity = nullptr;  // MIME attachment entity
  KvMailMessage* mail = nullptr;
  std::string attachmentName;        // LMBCS; empty for a body
  KvAttachment* attachment = nullptr;  // Notes attachment
  std::string url;                   // for the URL token (EncodeURL)
};

class KvUrlScanner : public KvScanner {
 public:
  static constexpr int kErrNotStarted = -19332;
  static constexpr int kErrNoMail = -19333;
  static constexpr int kErrNoHandle = -19934;
  static constexpr int kErrVersionBuffer = -20323;
  static constexpr int kErrRichTextLinks = -22495;

  KvUrlScanner();
  ~KvUrlScanner() override;

  int LoadSettings(KvRegKey* localSettings, KvRegKey* policy, KvRegKey* zqvKey) override;
  virtual int LoadScanSetting(KvRegKey* filterKey, KvRegKey* policy, KvRegKey* localSettings);
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  void DumpAllSettings() const override {}
  // For the database scan task: a note without SendTo or sender is skipped.
  int ScanDBItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                 KvActionHandle* handle);

  void SetTaskType(int type) { m_taskType = type; }
  int GetTaskType() const { return m_taskType; }
  bool IsEnabled() const { return m_enabled; }

  static int StaticInit(bool startStatusThread);
  static int StaticCleanup();
  static int GetEngineVersion(char* buffer, unsigned long length);
  // True once StaticInit has started an engine that can rate URLs.
  static bool IsAvailable() { return msInitialized_ != 0; }
  static uint32_t SizeLimit() { return ms_sizeLimit; }
  // notes.ini ZRN_MAX_SCAN_URLS, 5 when 0 or absent.
  static unsigned long GetMaxURLToScan();
  // The URL with every '.' made '_' (a notification link that is not live).
  static std::string EncodeURL(const std::string& url);
  // True when the host ends with an approved entry at a label boundary.
  static bool IsApprovedHost(const std::string& host, const std::vector<std::string>& approved);

  // Settings read by LoadScanSetting (for tests).
  struct Settings {
    bool bodyEnabled = false;
    bool attachmentEnabled = false;
    bool deleteAttachmentOnly = false;
    bool smtpOnly = false;
    int threshold = 65;
    uint16_t action = kActionNone;  // set by the first valid "ActionOnUrl"
    bool actionSet = false;
    bool stampEnabled = false;
    std::string stampText;
    bool approvedEnabled = false;
    std::vector<std::string> approvedDomains;
    std::string adminMessage, internalMessage, externalMessage, ownerMessage;
  };
  const Settings& GetSettings() const { return m_settings; }
  const std::vector<int>& Categories() const { return m_categories; }

  // Rates the URLs in order until the first malicious one (kept in result).
  int ScanUrls(KvMailMessage* mail, std::vector<std::string>& urls, URLScanResult& result);

 private:
  bool SelectRatingServer();
  int ScanNotesMessage(KvMailMessage* mail, uint16_t* outcome);
  int ScanRFC822Message(KvMailMessage* mail, uint16_t* outcome);
  int extractUrlsFromNotesMessageBody(KvMailMessage* mail, std::vector<std::string>& urls);
  // The URLs of a rich-text body beside a mail's MIME parts (the body a
  // client set to show Notes bodies shows), those not seen in the parts.
  void ScanRichBodyBesideMime(KvMailMessage* mail, uint16_t* outcome);
  void extractUrlsFromNotesMessageAtta(KvMailMessage* mail, KvAttachment& attachment, std::vector<std::string>& urls);
  // The URLs of the text a scanner of this mail kept for the attachment;
  // false when none was kept.
  bool UrlsFromKeptText(KvMailMessage* mail, const FILEOBJECT& object, std::vector<std::string>& urls);
  // The URLs of an attachment's content (text when it converts, else its
  // raw bytes; an HTML page's links too, as a browser opening it reads
  // them); false when the type has no plain text. contentType and charset
  // are a MIME part's ("" for a Notes attachment).
  bool ExtractAttachmentUrls(KvMailMessage* mail, const std::string& name, const char* data, size_t size,
                             const std::string& path, KvAttachment* attachment, std::vector<std::string>& urls,
                             const char* contentType = "", const char* charset = "");
  // A detection in a reading no part of which can be acted on alone (another
  // reading, the rich text beside the parts): the mail is acted on whole.
  // True when the scan of the mail stops.
  bool ActOnWholeMail(KvMailMessage* mail, const URLScanResult& result, uint16_t* outcome);
  // The steps of one detection; true when the scan of the mail stops.
  bool HandleDetection(KvMailMessage* mail, const URLScanResult& result, bool inAttachment, bool mime,
                       URLActionParas& parameters, uint16_t* outcome, bool* modified, int* entityRemoved);
  void DoURLAction(bool inAttachment, bool mime, URLActionParas& parameters, uint16_t* outcome,
                   KvActionHandle::VirusLogInfoItem& record, bool* modified, int* entityRemoved, bool* goOn);
  void FillLogRecord(KvMailMessage* mail, const URLScanResult& result, bool inAttachment, bool mime,
                     const std::string& attachmentName, KvActionHandle::VirusLogInfoItem& record);
  // A part whose URLs cannot be read (too large, not parsed): the rule's
  // unscannable action for any other reason, logged; never a silent pass.
  // True when the mail is gone or held and the scan stops.
  bool UnreadablePart(KvMailMessage* mail, uint16_t* outcome, const std::string& problem);

  static int msInitialized_;
  static uint32_t ms_sizeLimit;

  bool m_enabled = false;
  Settings m_settings;
  std::vector<int> m_categories;  // of the malicious URL found last
  std::set<std::string> m_seenUrls;  // text-body URLs of the current MIME mail
  int m_taskType = KvActionHandle::kRealTimeMail;
  CDelvaWrapper m_delva;
  CCloudwellServer m_currentServer;
  bool m_stamped = false;
  bool m_stopped = false;
  KvUnscannableSettings m_unscannable;  // the rule's, read with the settings
};

#endif  // SCANNERS_KVURLSCANNER_H
