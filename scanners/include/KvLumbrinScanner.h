// KvLumbrinScanner.h - the content filter of a policy rule: feeds one mail
// (or, in the database scans, one Notes document) part by part into a scan
// section of the content filtering library - its header fields, every body,
// every attachment as extracted text - and reads back after each part which
// library filters fired.
//
// A content rule that fired is acted on at once with the content filter's
// action (pass, remove the attachment, block, quarantine, redirect; one
// action per policy rule). A DLP rule that fired is only recorded in the
// rule's DLP scanner (KvDLPScanner), which the task runs next and which acts
// on it: both kinds of rule share this one scan of the mail.
//
// What cannot be scanned is never passed silently: a rule whose setting has
// no usable scan option (the library did not start, the setting could not
// be built) and an attachment whose text cannot be read (a password, too
// deep, too large, damaged) each get a detection-log entry and the rule's
// unscannable-file action; the first of each kind per configuration is also
// said on the server console.
//
// Outcomes: 0 pass, 1 an attachment was removed and the changed mail goes on
// (the flow saves and delivers it), 2 blocked, 3 quarantined, 4 redirected,
// 6 attachment removed with a quarantine copy, 8 an action failed (the mail
// stays held). One scanner belongs to one scan thread's rule list.
#ifndef SCANNERS_KVLUMBRINSCANNER_H
#define SCANNERS_KVLUMBRINSCANNER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "CKvLumbrinScanSetting.h"
#include "KvScanner.h"
#include "KvUnscannableSettings.h"
#include "notes/ods.h"

class KvDLPScanner;
class KvMIMEbody;
class KvMsgResourceLocator;
struct KvMsgBodyAttributes;
struct tagLbSStr2PairLink;
struct VecTextData;
typedef tagLbSStr2PairLink LbSAttachExportField;

// Statuses of the content filter.
constexpr int KV_LMBR_ERR_NO_MAIL = -20131;
constexpr int KV_LMBR_ERR_NO_HANDLE = -20130;
constexpr int KV_LMBR_ERR_RESULT = -20126;
constexpr int KV_LMBR_ERR_FIELDS = -20127;
constexpr int KV_LMBR_ERR_CLOSE = -20128;
constexpr int KV_LMBR_ERR_HEADER_FIELDS = 45409;
constexpr int KV_LMBR_ERR_HEADER_SCAN = 45410;
constexpr int KV_LMBR_ERR_MEMORY = 45408;

class KvLumbrinScanner : public KvScanner {
 public:
  // Part outcomes inside a scan.
  enum PartOutcome { kPartNothing = 0, kPartRemoveAttachment = 1, kPartWholeMail = 2 };
  // The internal outcome of an attachment removed (reported as modified).
  static constexpr uint16_t kOutcomeAttachmentRemoved = kOutcomeDeleted;

  KvLumbrinScanner();
  ~KvLumbrinScanner() override;
  KvLumbrinScanner(const KvLumbrinScanner&) = delete;
  KvLumbrinScanner& operator=(const KvLumbrinScanner&) = delete;

  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  void DumpAllSettings() const override {}
  int LoadSettings(KvRegKey*, KvRegKey*, KvRegKey*) override { return 0; }
  // Binds the scanner to its rule's shared setting (borrowed: the filter
  // holds the reference); 0.
  int LoadSettings(KvRegKey* localSettings, CKvLumbrinScanSetting* setting);
  // The rule's unscannable-file settings.
  void LoadUnscannableSettings(KvRegKey* ruleKey) { m_unscannable.Load(ruleKey); }
  // The filter is switched on but has no setting at all: every mail is
  // reported as unscannable (problem says why).
  void SetUnusable(const std::string& problem) {
    m_unusable = problem;
    if (!problem.empty()) m_contentEnabled = true;
  }

  bool IsContentEnabled() const { return m_contentEnabled; }
  KvDLPScanner* GetDLPScanner() const { return m_dlp; }
  void SetDLPScanner(KvDLPScanner* dlp) { m_dlp = dlp; }
  bool NeedsAttachmentNames() const { return m_needNames; }
  bool NeedsAttachmentContent() const { return m_needContent; }
  const RuleMatchSet& GetMailMatches() const { return m_mailMatches; }

  // The file-type bridge: 2 for the library's type codes without plain
  // text, 1 for plain text, 0 for any other.
  static int CheckGenericFileType(int code);
  // The attachment name with ".txt" (cut to 251 bytes first), in UTF-8.
  static std::string GetTxtExtensionFileName(const char* lmbcsName);
  // Frees extracted texts made by the scanner (the mail's cache calls it).
  static void FreeExtractedTexts(VecTextData* texts);

 private:
  // --- flow, header, results, actions (kv_lumbrin_scanner.cpp) ---
  int _scanMsgHeaders(KvMailMessage* mail);
  int _extractResult(mail_part_t part, const char* partName, int* partOutcome, bool attachment, mail_type_t type,
                     const char* attachmentKey);
  void CheckDLPMailPartTriggered(const RuleMatchSet& matches, mail_part_t part, const char* key, mail_type_t type);
  void CheckDLPWholeMailTriggered(mail_type_t type);
  int _doLumbrinAction(KvMailMessage* mail, uint16_t* outcome);
  void _logDetection(const char* name);
  // A mail the setting cannot scan: logged and the rule's unscannable-file
  // action for "other reasons"; the scan's end included.
  void _cannotScan(KvMailMessage* mail, uint16_t* outcome, const std::string& problem);
  // The same for one part that cannot be read (a body, a MIME part that
  // does not parse), inside a scan.
  void _cannotScanPart(KvMailMessage* mail, uint16_t* outcome, const char* partName, const std::string& problem);
  // An attachment whose text cannot be read: its reason's action, logged
  // and notified by the catalogue text `cause` (0: the reason's own). True
  // when the mail itself was acted on (nothing more to scan).
  bool _unscannableAttachment(KvMailMessage* mail, uint16_t* outcome, const char* name, KvUnscannableSettings::Reason,
                              bool* removeIt, int cause = 0);
  std::string _detail() const;
  mail_type_t _mailType() const;

  // What the scan of one attachment reads: extracted texts, its raw bytes,
  // or (neither) its name only; or nothing at all, or why it cannot be read.
  struct AttachmentText {
    ~AttachmentText();
    const VecTextData* texts = nullptr;  // cached on the mail, or ownedTexts
    const char* raw = nullptr;           // cached on the mail, or ownedRaw
    size_t rawLength = 0;
    VecTextData* ownedTexts = nullptr;  // made for an attachment the mail cannot cache
    char* ownedRaw = nullptr;
    bool skip = false;
    bool unreadable = false;
    KvUnscannableSettings::Reason reason = KvUnscannableSettings::kOther;
    int cause = 0;  // the catalogue text naming why, when not the reason's own
  };

  // --- scan calls (kv_lumbrin_content.cpp) ---
  int _scanContent(const char* data, size_t length, const LbSAttachExportField* fields, bool body, bool inMemory);
  // Extracted texts of an attachment (a memory buffer or a file), cached on
  // the mail; the library's word of the extraction in *word.
  VecTextData* _extractText(const char* name, const char* data, size_t size, const char* path, int* type,
                            uint32_t* word);
  // Finds or makes the text of one attachment (object: its file object when
  // the mail can cache it, else null; data/size or path: its content).
  void _prepareAttachmentText(KvMailMessage* mail, const FILEOBJECT* object, const char* name, const char* data,
                              size_t size, const char* path, bool tooBig, AttachmentText* out);
  // Scans the extracted texts, or the raw text, of one attachment; 0.
  int _scanAttachmentTexts(const char* name, const VecTextData* texts, const char* raw, size_t rawLength, bool notes);

  // --- MIME mail (kv_lumbrin_mime.cpp) ---
  int _scanRFC822Message(KvMailMessage* mail, uint16_t* outcome);
  int _scanMsgResourceBody(KvMsgResourceLocator* locator, const KvMsgBodyAttributes* attributes);
  int _scanMsgResourceAttachment(KvMailMessage* mail, KvMIMEbody& body, KvMsgResourceLocator* locator,
                                 const char* name, const KvMsgBodyAttributes* attributes,
                                 KvUnscannableSettings::Reason* unreadable, int* cause, bool* isUnreadable);

  // --- Notes mail and documents (kv_lumbrin_notes.cpp) ---
  // Scans a body text (LMBCS) as the mail's body and reads its results.
  void _scanBodyText(const std::string& lmbcs, mail_type_t type, int* partOutcome);
  int _scanNotesMessage(KvMailMessage* mail, uint16_t* outcome);
  int _scanNotesMessageAttachment(KvMailMessage* mail, uint16_t* outcome);
  // The files of a rich-text body beside a mail's MIME parts (no part holds
  // them), scanned as another reading's: a hit that would remove one takes
  // the whole mail instead.
  enum BesideStep { kBesideGoOn, kBesideStop, kBesideCannotRemove, kBesideUnreadable };
  // Loads an attachment whose text is to be extracted (its content wanted,
  // not too big, no text kept for it, of a type with text) into memory
  // (data) or a file (path); 0, also when nothing is to be loaded, or the
  // load's status.
  int _loadForExtraction(KvMailMessage* mail, KvAttachment* attachment, KvNoteEntity* entity, bool tooBig,
                         const char** data, std::string* path);
  BesideStep _scanFilesBesideMime(KvMailMessage* mail, uint16_t* outcome, bool* loggedPass);

  tagLbData* m_scanOption = nullptr;
  int32_t m_section = 0;
  int32_t m_dlpSizeLimit = 0;
  std::vector<CContentFilterSeting::UserFilter> m_userFilters;
  const CDLPSetting* m_dlpSetting = nullptr;                               // in the shared setting
  const std::vector<CContentFilterSeting::AddedFilter>* m_added = nullptr;  // in the shared setting
  const CContentFilterSeting* m_actionRecord = nullptr;                     // in the shared setting
  CKvLumbrinScanSetting* m_setting = nullptr;                               // borrowed
  uint16_t m_ruleCount = 0;
  uint16_t m_currentAction = 0;
  bool m_contentEnabled = false;
  int m_passMarker = 0;
  KvDLPScanner* m_dlp = nullptr;  // bound by the filter list, not owned
  bool m_needNames = false;
  bool m_needContent = false;
  RuleMatchSet m_mailMatches;
  KvUnscannableSettings m_unscannable;
  std::string m_unusable;  // the filter is on without any setting
  uint32_t m_keyNumber = 0;  // running number of the content-bearing MIME entities
  bool m_finalAction = false;
  std::string m_wholeMailPart;  // the part whose hit acts on the whole mail
};

#endif  // SCANNERS_KVLUMBRINSCANNER_H
