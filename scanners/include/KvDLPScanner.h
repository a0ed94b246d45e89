// KvDLPScanner.h - the DLP filter of a policy rule. It scans nothing
// itself: the rule's content filter (KvLumbrinScanner) runs first over the
// same mail and records here which DLP filters fired on the header, the
// body, each attachment and the whole mail, and which compliance templates
// matched. PostsiftItem then applies the DLP action part by part - header,
// body, attachments, whole mail - and stops at the first part whose action
// ends the mail's journey.
//
// It also decides which mails DLP applies to (outgoing mail in the real-time
// task unless notes.ini ZRKQ_DLP_ENABLE_INBOUND_SCAN is 1; the listed forms
// of documents in database scans) and keeps the attachment names DLP never
// acts on. A DLP scanner the task made for a rule without a DLP filter is
// never loaded, stays off and records nothing.
//
// Outcomes as the content filter's: 0 pass, 1 attachments removed and the
// changed mail goes on, 2 blocked, 3 quarantined, 4 redirected, 8 an action
// failed (the mail stays held).
#ifndef SCANNERS_KVDLPSCANNER_H
#define SCANNERS_KVDLPSCANNER_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CKvLumbrinScanSetting.h"
#include "KvScanner.h"

constexpr int KV_DLP_ERR_NO_MAIL = -20131;
constexpr int KV_DLP_ERR_NO_HANDLE = -20130;

class KvDLPScanner : public KvScanner {
 public:
  // Part results of DoDLPAction.
  enum PartResult { kGoOn = 0, kRemoveAttachment = 1, kStop = 2 };

  KvDLPScanner();
  ~KvDLPScanner() override;
  KvDLPScanner(const KvDLPScanner&) = delete;
  KvDLPScanner& operator=(const KvDLPScanner&) = delete;

  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  void DumpAllSettings() const override {}
  int LoadSettings(KvRegKey*, KvRegKey*, KvRegKey*) override { return 0; }
  // Binds the scanner to the DLP part of its rule's shared setting; 0.
  int LoadSettings(KvRegKey* localSettings, CKvLumbrinScanSetting* setting);

  bool IsDLPEnabled() const { return m_enabled; }
  // Switches the scanner on for a rule whose setting could not be built:
  // the content filter then reports the mails it cannot scan for DLP.
  void SetEnabled(bool on) { m_enabled = on; }
  bool IsMailBoundNeedScan(KvMailMessage* mail, KvActionHandle* handle) const;
  bool IsFileNameInExcludeList(const char* lmbcsName) const;
  std::string GetTriggerReason(mail_part_t part, const std::string& key) const;

  // Filled by the content filter of the same rule; cleared at every mail.
  void ClearRecords();
  std::vector<int>& HeaderFilters() { return m_headerFilters; }
  std::vector<int>& BodyFilters() { return m_bodyFilters; }
  std::vector<int>& WholeMailFilters() { return m_wholeFilters; }
  std::map<std::string, std::set<int>>& AttachmentFilters() { return m_attachmentFilters; }
  std::set<std::string>& HeaderTemplates() { return m_headerTemplates; }
  std::set<std::string>& BodyTemplates() { return m_bodyTemplates; }
  std::map<std::string, std::set<std::string>>& AttachmentTemplates() { return m_attachmentTemplates; }
  const CDLPSetting* GetDLPPart() const { return m_dlp; }

 private:
  int GetMsgHeaders(KvMailMessage* mail);
  int DoDLPAction(mail_part_t part, KvMailMessage* mail, uint16_t* outcome, const std::string& key, const char* name);
  int HandleRFC822Attachment(KvMailMessage* mail, uint16_t* outcome);
  // The files of a rich-text body beside the MIME parts that a rule named:
  // such a file cannot be taken out alone.
  void HandleFilesBesideMime(KvMailMessage* mail, uint16_t* outcome);
  int HandleNotesAttachment(KvMailMessage* mail, uint16_t* outcome);
  std::string _templateText(mail_part_t part, const std::string& key) const;

  const CDLPSetting* m_dlp = nullptr;  // in the shared setting
  uint16_t m_currentAction = 0;
  bool m_enabled = false;
  std::vector<int> m_headerFilters, m_bodyFilters, m_wholeFilters;
  std::map<std::string, std::set<int>> m_attachmentFilters;
  std::set<std::string> m_headerTemplates, m_bodyTemplates;
  std::map<std::string, std::set<std::string>> m_attachmentTemplates;
};

#endif  // SCANNERS_KVDLPSCANNER_H
