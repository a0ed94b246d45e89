// KvAttachmentScanner.h - the attachment filter of a policy rule: checks the
// size of each attachment (or of all of them together) and the type of each
// attachment - its name and extension against the configured lists, its true
// file type as the virus-scan engine recognises it, and, when asked, the names
// and types of the files inside an archive - plus the embedded objects of a
// Notes mail, and acts on a hit.
//
// A hit removes the attachment (delete), removes it and keeps a quarantine
// copy of the mail (quarantine), or hands the whole mail to block, redirect or
// delay; pass only logs and notifies. Content that cannot be read (a MIME part
// that does not parse, a partial mail, an attachment whose encoding is cut
// short) is a hit of its own ("unreadable content") with the same action, so
// such a mail is never passed unchecked. A removal that fails puts the whole
// mail into quarantine instead.
//
// The scanner owns one engine instance of the virus-scan engine, used only to
// type data and to unpack archives. One scanner belongs to one scan thread's
// filter list; nothing here is locked except the creation and the end of the
// engine instance (SimpleMutex::nk_lock).
#ifndef SCANNERS_KVATTACHMENTSCANNER_H
#define SCANNERS_KVATTACHMENTSCANNER_H

#include <stdint.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "KvCommonMsgScanner.h"
#include "KvScanner.h"
#include "KvUnscannableSettings.h"
#include "noksi/nkapi.h"

class KvAttachment;
class KvMIMEbody;
class KvMsgEntity;
class KvMsgResourceLocator;
class KvTextList;

// Scanner statuses of PostsiftItem and LoadSettings.
constexpr int KV_ATT_ERR_NO_MAIL = 45801;
constexpr int KV_ATT_ERR_NO_HANDLE = 45802;

class KvAttachmentScanner : public KvScanner {
 public:
  // Size comparisons and blocking choices of the settings.
  enum Compare : uint16_t { kGreater = 2, kEqual = 3, kLess = 4 };
  enum Blocking : uint16_t { kBlockAll = 0, kBlockListed = 1, kBlockUnlisted = 2 };

  // The match lists are comma lists that begin and end with a comma (an empty
  // list is ","; a list that could not be read is ",,"), all upper case.
  struct AttachmentScanSettings {
    ~AttachmentScanSettings();
    uint32_t sizeCheck = 0;
    uint16_t sizeAction = 0;
    uint16_t eachAttachment = 1;  // 1 each attachment, 0 the total
    uint16_t sizeCompare = kGreater;
    uint32_t sizeThreshold = 0;
    uint32_t typeCheck = 0;
    uint32_t embeddedObjects = 0;
    uint16_t blocking = kBlockAll;
    uint32_t archiveMembers = 0;
    uint16_t typeAction = 0;
    RealTypeList realTypes;  // owned
  };

  // One row of the type check: the attachment itself (first row) or one
  // file inside it.
  struct MatchStat {
    std::string name;
    int nameMatched = 0;
    int typeMatched = 0;
  };

  KvAttachmentScanner();
  ~KvAttachmentScanner() override;
  KvAttachmentScanner(const KvAttachmentScanner&) = delete;
  KvAttachmentScanner& operator=(const KvAttachmentScanner&) = delete;

  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  void DumpAllSettings() const override {}
  // 0, or 45603 without a filter key (the scanner then passes every mail).
  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey) override;

  // Read access for tests and diagnostics.
  const AttachmentScanSettings& Settings() const { return m_settings; }
  const char* ExtensionList() const { return m_extensions; }
  const char* NameList() const { return m_names; }
  const char* ExceptionList() const { return m_exceptions; }
  bool IsLoaded() const { return m_loaded != 0; }
  bool IsEngineReady() const { return m_engineReady != 0; }

  // The cause of a type hit from the rows (70004 name, 70005 true type), or
  // 0 for no hit. emptyExtensionList: the extension list is exactly ",".
  static int DecideTypeHit(uint16_t blocking, bool archiveMembers, bool emptyExtensionList,
                           const std::vector<MatchStat>& rows);
  // The engine's type-5 correction: small files not named *.com are text.
  static void CorrectComType(NKDTYPE* type, uint64_t length, const char* name, int16_t* subtype);

 private:
  // --- settings (kv_attachment_settings.cpp) ---
  int _loadScanSettings(KvRegKey* filterKey);
  void _parseExtNames(const KvTextList* entries);
  void _parseExceptions(const KvTextList* entries);
  void _parseRealtypes(const KvTextList* entries);
  // Gives the engine the rule's extraction size limit.
  void _boundUnpacking();
  void _excludeOfficeArchives();
  void _clearRealTypes();

  // --- type check (kv_attachment_typecheck.cpp) ---
  bool _filenameMatch(const char* upperName) const;
  // Types the content (memory when kind is NK_RESOURCE_MEMORY, else a file
  // path); false when the engine cannot say.
  bool _dataType(const char* source, int kind, uint64_t length, NKDTYPE* type);
  // True when the engine may unpack members from the content (its type is
  // an archive's, or any but text: the engine opens what it reads as one);
  // `known` is the engine's type of exactly these bytes when the caller has
  // it already.
  bool _isCompressedFile(const char* source, int kind, uint64_t length, const NKDTYPE* known);
  // Appends one row per member of the archive to rows; false when members
  // could not be unpacked (too large, nested too deep, damaged archive), so
  // the archive cannot be checked whole.
  bool _zippedFilenameMatch(const char* source, int kind, uint64_t length, std::vector<MatchStat>* rows);
  static int _extractName_callback(NKCONTEXT h, RESOURCE* member, void* user);
  // The engine's report on members it does not extract: an encrypted member
  // (its name is still matched) or one past the unpacking limits.
  static int _memberStatus_callback(NKCONTEXT h, NKPFCB* block, int stage, int* action);
  // Builds the rows of one attachment and decides; 0 or the cause text id,
  // and in *action the action of the hit (the type action; for an archive
  // that could decide it but cannot be unpacked, 70042 with the rule's
  // unscannable-file action, see _unpackVerdict).
  int _typeCheck(const char* name, const char* source, int kind, uint64_t length, uint16_t* action);
  // Members the engine could not unpack (engine code): the verdict belongs
  // to the rule's unscannable-file settings. With the rule's virus filter on
  // that filter owns it (no hit here); otherwise the reason's setting
  // decides: off, or pass, is no hit; else 70042 with its action.
  int _unpackVerdict(int engineCode, uint16_t* action) const;

  // --- detection and actions (kv_attachment_scanner.cpp) ---
  bool _sizeTriggered(uint64_t size) const;
  // One hit: the detail lines and flags, the action, then the detection-log
  // entry with the action actually taken. A removing action (delete,
  // quarantine) calls remove; when there is none or it fails, the whole mail
  // goes to quarantine. 1 when the mail is gone (or must stay held because
  // its action failed): nothing more is checked.
  int _hit(const char* name, int cause, uint16_t action, KvMailMessage* mail, uint16_t* outcome,
           const std::function<bool()>& remove);
  void _prepareDetectedAndLog(const char* name, int cause, uint16_t action);
  void _insertSubjectStamp(KvMailMessage* mail, uint16_t outcome);
  // A mail-level action; 1 when the mail is gone or held.
  int _mailAction(uint16_t action, KvMailMessage* mail, uint16_t* outcome);
  // Content that cannot be checked: a hit with the active check's action,
  // carried out on the whole mail (a removing action quarantines it).
  int _unreadable(const char* name, KvMailMessage* mail, uint16_t* outcome);
  uint16_t _configuredAction() const;

  // --- Notes mail (kv_attachment_notes.cpp) ---
  int _scanNotesMessage(KvMailMessage* mail, uint16_t* outcome);
  int _scanEmbededObject(KvMailMessage* mail, uint16_t* outcome);
  // Removes one attachment (notice or detach); false when it stays.
  bool _removeNotesAttachment(KvAttachment& attachment);
  // Removes every attachment not excepted; false when one stays.
  bool _deleteNotesAttachments(KvMailMessage* mail, uint16_t* outcome);
  bool _loadEntity(KvNoteEntity* entity, KvAttachment& attachment, const char** source, int* kind);

  // --- MIME mail (kv_attachment_mime.cpp) ---
  int _scanRFC822Message(KvMailMessage* mail, uint16_t* outcome);
  bool _deleteRFC822Attachments(KvMailMessage* mail, uint16_t* outcome);
  // The attachments of a part's other readings (files encoded into text
  // bodies, parts outside the tree, repeated content fields): checked for
  // size and type like the others; a hit there cannot be removed alone, so
  // the mail goes whole. Answers 1 when the mail is gone.
  // The files of a rich-text body beside a mail's MIME parts (no part holds
  // them), checked as another reading's; 1 when the mail was acted on.
  int _checkFilesBesideMime(bool sizeApplies, bool typeApplies, KvMailMessage* mail, uint16_t* outcome);
  int _checkReadings(KvMsgMessage* message, bool sizeApplies, bool typeApplies, KvMailMessage* mail,
                     uint16_t* outcome);
  bool _entityName(KvMsgEntity* entity, char* upperName, char* name, size_t size);
  // Removes a MIME entity (with a notice when asked for).
  void _removeEntity(KvMsgEntity* entity, const char* name, int* lastDelete);

  AttachmentScanSettings m_settings;
  char m_extensions[1024];
  char m_names[1024];
  char m_exceptions[1024];
  uint32_t m_stampOn = 0;
  char m_stamp[1024];
  char m_adminTemplate[1024];
  char m_internalTemplate[1024];
  char m_externalTemplate[1024];
  char m_ownerTemplate[1024];
  uint32_t m_loaded = 0;
  NKCONTEXT m_engine = 0;
  uint32_t m_engineReady = 0;
  bool m_officeExcluded = false;  // the engine's exclusion list is filled once
  int m_unpackFailure = 0;        // engine code of the last archive left partly unpacked
  // The rule's unscannable-file settings (password, layers, size, other).
  KvUnscannableSettings m_unscannable;
  bool m_detected = false;  // a hit in the current mail (the stamp)
};

#endif  // SCANNERS_KVATTACHMENTSCANNER_H
