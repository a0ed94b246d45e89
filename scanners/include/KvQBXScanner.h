// KvQBXScanner.h - the outbreak-prevention scanner: applies the outbreak
// policy the central management server pushes during a virus outbreak (the
// "qbx" key below "hgagent", from a "QBX" document). The policy names
// subject texts, body texts and attachment names that together identify
// the outbreak mail, and attachment name masks and true file types that
// identify dangerous attachments. A mail that meets the content criteria is
// blocked (or quarantined with the backup switch); a dangerous attachment is
// removed or the whole mail blocked, as the policy's action says.
//
// Subject and body texts are matched by the content filtering library in a
// scan option of the scanner's own (one content filter per text); true file
// types come from the virus-scan engine through an engine handle of the
// scanner's own. A mail thread owns one scanner and runs it first for every
// mail that is not re-sent, until the policy expires.
//
// Outcomes: 0 nothing done (also after removing attachments of a Notes
// mail), 1 attachments removed from a MIME mail, 2 blocked, 3 quarantined,
// 6 attachments removed with a quarantine copy, 8 an action failed (the
// mail stays held).
#ifndef SCANNERS_KVQBXSCANNER_H
#define SCANNERS_KVQBXSCANNER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "KvScanner.h"

class KvAttachment;
class KvMsgResourceLocator;
struct KvMsgBodyAttributes;
struct tagLbData;

constexpr int KV_QBX_ERR_ARGUMENTS = -19535;

class KvQBXScanner : public KvScanner {
 public:
  // One subject or body text (UTF-8).
  struct ContentItem {
    std::string text;
  };

  struct QBXScanSettings {
    RealTypeList realTypes;       // owned
    std::string attachmentMasks;  // ",A,B," upper case; "" when none
    std::vector<ContentItem> subjectItems;
    std::vector<ContentItem> bodyItems;
    std::string attachmentNames;  // ",A,B," upper case; "" when none
    uint16_t action = kActionBlock;  // kActionDelete removes the attachment, kActionBlock the mail
    int32_t backup = 0;              // quarantine instead of block; copy on removal
    int32_t loaded = 0;
  };

  KvQBXScanner();
  ~KvQBXScanner() override;
  KvQBXScanner(const KvQBXScanner&) = delete;
  KvQBXScanner& operator=(const KvQBXScanner&) = delete;

  // The caller passes the "qbx" key as the policy key; 0.
  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* policyKey) override;
  // 0, or -19535 without a mail or a handle.
  int PostsiftItem(KvMailMessage* mail, KvRegKey* policyKey, KvRegKey* ruleKey, uint16_t* outcome,
                   uint32_t* statistics, KvActionHandle* handle) override;
  void DumpAllSettings() const override {}

  const QBXScanSettings& Settings() const { return m_settings; }
  bool HasScanOption() const { return m_scanOption != nullptr; }
  bool HasEngine() const { return m_engineOpened; }

  // The comma list (",A,B,", upper case) of the non-empty entries, stopping
  // before the entry that would take it past 1024 bytes.
  static std::string CommaList(const std::vector<std::string>& entries);

 private:
  // --- settings (kv_qbx_settings.cpp) ---
  int _loadScanSettings(KvRegKey* policyKey);
  void _parseRealtypes(const std::vector<std::string>& entries);
  void _clearRealTypes();
  void _initContentFilters();

  // --- scan (kv_qbx_scanner.cpp) ---
  void _initScanSection();
  void _uninitScanSection();
  int _extractResult(bool* matched);
  int _scanContent(const char* data, size_t size, const void* fields, bool body, bool inMemory);
  void _scanMsgSubject(KvMailMessage* mail);
  bool _nameMatches(const char* upperName) const;
  // The true-type and mask test of one attachment.
  bool _typeMatch(const char* upperName, const char* source, int kind, uint32_t size, const char* name);
  // Blocks (or, with backup, quarantines) the mail; name logged when given.
  void _toBlockMsg(KvMailMessage* mail, uint16_t* outcome, const char* name, bool deleteMail);

  // --- MIME and Notes passes (kv_qbx_passes.cpp) ---
  int _scanRFC822Message(KvMailMessage* mail, uint16_t* outcome);
  bool _scanRFC822MsgBody(KvMsgResourceLocator* content, const KvMsgBodyAttributes* attributes);
  int _scanNotesMessage(KvMailMessage* mail, uint16_t* outcome);
  void _scanNotesMsgBody(KvMailMessage* mail);
  // The rich-text body beside a mail's MIME parts and its files that no
  // part holds, as another reading; true when the mail was blocked.
  bool _scanBesideMime(KvMailMessage* mail, uint16_t* outcome);

  QBXScanSettings m_settings;
  tagLbData* m_scanOption = nullptr;
  int32_t m_section = 0;
  long m_engine = 0;
  bool m_engineOpened = false;
  // Per mail.
  bool m_pending = false;
  bool m_typeCriteria = false;
  bool m_nameSatisfied = false;
  bool m_bodySatisfied = false;
  bool m_hit = false;
  uint64_t m_eventCount = 0;
};

#endif  // SCANNERS_KVQBXSCANNER_H
