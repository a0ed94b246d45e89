// KvScanner.h - the abstract base of every scanner a policy filter runs on
// one mail or document, with the services they share.
//
// A scan thread's filter list creates one scanner object per rule and
// filter and calls PostsiftItem for each mail; only that thread uses the
// object, so nothing here locks. The base holds the per-mail state (mail,
// action handle, detection texts, flags, notification tokens, detection
// log), the server settings (temporary folder, in-memory size, charset),
// the delay window, and the services: action letters to action codes and
// catalogue texts, mail-level actions with their notifications, the delay
// window, quarantine copies (kv_scanner.cpp), the quarantine-release test
// (kv_scanner_release.cpp), and the attachment, MIME-entity, name-list and
// true-file-type services (kv_scanner_attach.cpp, kv_scanner_mime.cpp,
// kv_scanner_lists.cpp).
//
// A derived PostsiftItem uses the base in this order: reject a null mail or
// handle; *outcome = 0; set m_pMailMessage when it may remove or replace
// attachments; _initScanMembers; _initTokens; m_scannerLog.SetLogSection;
// scan (calling _doAction and the attachment services); _sendNotification
// when m_notificationPending; the quarantine copy when
// m_quarantineCopyPending and the outcome is below kOutcomeBlocked;
// m_scannerLog.WriteToDB (the last three steps are _finishScan).
//
// A failed mail-level action is never reported as done: _doAction then
// answers kOutcomeActionFailed, the mail stays where it was (held), no
// notification is sent and the scanner logs catalogue 70027 (see
// _loggedActionId).
#ifndef SCANNERS_KVSCANNER_H
#define SCANNERS_KVSCANNER_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <list>
#include <set>
#include <string>

#include "KvActionHandle.h"
#include "KvScannerLog.h"
#include "KvTokenManager.h"
#include "kvmsg/kvmsg.h"
#include "notes/global.h"
#include "notes/nls.h"
#include "notes/timedate.h"

struct NKDTYPE;  // the engine's true file type (noksi/nkapi.h)

class KvAttachment;
class KvAttachments;
class KvMailMessage;
class KvMIMEbody;
class KvOleObj;
class KvRegKey;
class KvTextList;

class KvScanner {
 public:
  // Action codes (the administrator's letters, see _transferAction).
  static constexpr uint16_t kActionPass = 0;
  static constexpr uint16_t kActionNone = 2;
  static constexpr uint16_t kActionDelete = 3;
  static constexpr uint16_t kActionBlock = 4;
  static constexpr uint16_t kActionQuarantine = 5;
  static constexpr uint16_t kActionRedirect = 10;
  static constexpr uint16_t kActionDelay = 11;

  // Outcome codes written through PostsiftItem's outcome pointer.
  static constexpr uint16_t kOutcomePassed = 0;
  static constexpr uint16_t kOutcomeModified = 1;
  static constexpr uint16_t kOutcomeBlocked = 2;
  static constexpr uint16_t kOutcomeQuarantined = 3;
  static constexpr uint16_t kOutcomeRedirected = 4;
  static constexpr uint16_t kOutcomeDelayed = 5;
  static constexpr uint16_t kOutcomeModifiedQuarantineCopy = 6;
  static constexpr uint16_t kOutcomeDeleted = 7;
  // The mail-level action (block, quarantine, redirect, delay) failed: the
  // mail is still where it was and must stay held; nothing is counted.
  static constexpr uint16_t kOutcomeActionFailed = 8;

  // Indexes of the task's per-mail counters the scanners add to.
  static constexpr int kStatCleanedFiles = 3;
  static constexpr int kStatDeletedFiles = 4;
  static constexpr int kStatInfectedFiles = 5;
  static constexpr int kStatRemovedMacros = 9;
  static constexpr int kStatScannedFiles = 11;

  static constexpr size_t kDetectionTextSize = 4096;
  static constexpr uint32_t kDefaultInMemSize = 2097152;

  // Resource kinds of _realtypeMatch's source.
  static constexpr int kResourceFile = 0;
  static constexpr int kResourceMemory = 32;

  // One attachment or embedded object being scanned.
  struct KvNoteEntity {
    char name[1024];          // stored ("$FILE") name, LMBCS; 70032 for an OLE object
    char originalName[1024];  // the name the note records, LMBCS
    char tempFile[1024];      // LMBCS path of the extracted copy; "" when none
    uint32_t size;            // file size
    char* memory;             // content in the scanner's memory buffer, or null
  };

  // One entry of a true-file-type list (engine NKDTYPE numbering).
  struct RealTypeItem {
    int16_t type;
    int16_t subtype;  // -1: any subtype
  };
  typedef std::list<RealTypeItem*> RealTypeList;

  KvScanner();
  virtual ~KvScanner();
  KvScanner(const KvScanner&) = delete;
  KvScanner& operator=(const KvScanner&) = delete;

  // Scans one mail and acts: 0, or the scanner's own negative code.
  virtual int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                           uint32_t* statistics, KvActionHandle* handle) = 0;
  // Writes the loaded settings to the debug log.
  virtual void DumpAllSettings() const = 0;
  // Loads one rule's filter settings.
  virtual int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey) = 0;
  // True-file-type test: true when the engine's type of source (a buffer
  // for kind kResourceMemory, a native path otherwise) is in types.
  virtual bool _realtypeMatch(long engineHandle, char* source, int resourceKind, uint32_t length,
                              const RealTypeList& types, char* fileName);
  // The two halves of _realtypeMatch: the engine's type of source (its
  // status, negative when the engine cannot say), and whether a type found
  // for a file of that length and name is in types.
  static int _engineDataType(long engineHandle, char* source, int resourceKind, uint32_t length, NKDTYPE* found);
  static bool _realtypeIn(const NKDTYPE& found, uint32_t length, const RealTypeList& types, const char* fileName);

  // 1 when the mail's "RefUNID" names a quarantine document that records
  // this very mail as its release (see WriteReleaseRecord); 0 otherwise.
  static int IsValidForwardMail(KvMailMessage* mail);
  // The release record: the product's release of a quarantined document
  // writes the UNID of the released mail into it. 0 or a Domino status.
  static int WriteReleaseRecord(const char* refUnid, KvMailMessage* released);
  // A RefUNID text (4 groups of 8 hex digits) as a UNID; bad groups read 0.
  static void convertStringToUNID(char* text, UNIVERSALNOTEID* unid);
  // A UNID as its 32-digit RefUNID text (33 bytes).
  static void convertUNIDToString(const UNIVERSALNOTEID& unid, char* out);

  // Action mapping (pure).
  static uint16_t _transferAction(const char* letters);
  static uint16_t _transferMailAction(const char* letters);

  // Name lists (",a,b*,") and true file types.
  static bool _matchedInList(const char* list, const char* name);
  static bool _wc_find_substr(const char* list, const char* name);
  static bool _matchedInTwoList(const char* fileName, const char* extensionList, const char* nameList);
  static bool _typeTriggered(short type, short subtype, const RealTypeList& types);
  static char* KvStrlwr(char* text);

  static NLS_PINFO msNLSstruct;                // set by the virus scanner's StaticInit
  static int msInitialized;                    // the anti-spam engine is ready
  static const char* const msFileNameToken;    // "%FILE_NAME%"
  static const char* const msFilterNameToken;  // "%FILTER_NAME%"

  // Read access for the tasks and tests.
  const char* GetTempDir() const { return m_tempDir; }
  uint32_t GetInMemSize() const { return m_inMemSize; }
  const char* GetCharset() const { return m_charset; }
  const std::string& GetFilterName() const { return m_filterName; }
  KvScannerLog& GetScannerLog() { return m_scannerLog; }
  KvTokenManager& GetNotificationTokens() {
    _settleTokens();
    return m_notifyTokens;
  }
  const char* GetDelayWeekdays() const { return m_delayWeekdays; }

 protected:
  // Construction and settings.
  void _initMembers(const char* logEventName);
  void _initNotificationToken();
  int _loadServerSetting(KvRegKey* localSettings);
  // Resets the delay window to zero times and the mask to "00000000".
  void _resetDelayWindow();

  // What a PostsiftItem answers for an argument it cannot do without.
  struct PostsiftArgumentErrors {
    int noMail;
    int noHandle;              // also for a missing outcome word when outcomeRequired
    int logLevel;              // of the "invalid message handle" line
    bool outcomeRequired = false;
  };
  // The start every PostsiftItem shares: the outcome word (the scanner's
  // scratch word when the caller passed none and none is required) set to
  // kOutcomePassed, then the arguments checked. 0 when all are given, else
  // the matching error of errors, logged.
  int _beginPostsift(const KvMailMessage* mail, const KvActionHandle* handle, uint16_t*& outcome,
                     const PostsiftArgumentErrors& errors);

  // Per mail.
  void _initScanMembers(KvActionHandle* handle);
  void _initTokens(KvMailMessage* mail, const char* filterName);
  // _initTokens put off until something reads the tokens: the mail, the
  // filter name and the scan time are kept, and _settleTokens fills the
  // tokens from them as _initTokens would have (the scan time is the one
  // kept). Actions, notifications and the token accessor settle first; a
  // scanner that defers settles before its first detection, which comes
  // before anything it changes in the mail, so a clean mail never reads its
  // subject, parties and dates for tokens nothing reads.
  void _deferTokens(KvMailMessage* mail, const char* filterName);
  void _settleTokens();
  // A deferred set no longer to be filled (the mail is done with).
  void _dropDeferredTokens() { m_deferredTokens.pending = false; }
  void _sendNotification(KvMailMessage* mail, KvActionHandle::FilterType filterType, const char* finalActionText);
  int _doAction(uint16_t action, KvMailMessage* mail, uint16_t* outcome, KvActionHandle::FilterType filterType,
                const char* blockType);
  // A copy into quarantine; the mail goes on. 0 or the action's status.
  int _toQuarantineDeliverMsg(KvMailMessage* mail, KvActionHandle::QuarantineLogInfoItem& item);
  // The end of a derived PostsiftItem: queues the pending notifications
  // (finalActionText, null for "No action"); when an attachment was
  // quarantined and the outcome is below kOutcomeBlocked, quarantines the
  // whole mail (notes.ini ZRNAttQuarMail non-zero: outcome 3) or a copy of
  // it (outcome 6) under blockType - a failure gives kOutcomeActionFailed;
  // then writes the detection log. Answers 0, or the failed action's status.
  int _finishScan(KvMailMessage* mail, uint16_t* outcome, KvActionHandle::FilterType filterType, const char* blockType,
                  const char* finalActionText);

  // Catalogue numbers and texts of actions.
  int _getActionIndex(uint16_t action) const;
  const char* _prepareAction(uint16_t action) const;
  // The catalogue number to log after _doAction: 70027 when the action
  // failed (outcome kOutcomeActionFailed), else _getActionIndex(action).
  int _loggedActionId(uint16_t action, uint16_t outcome) const;
  int _isToDelete(uint16_t action);
  int _parseDelayDays(KvTextList* days);
  int _skipDelayAction(KvMailMessage* mail, uint16_t action);

  // Attachment entities.
  int _createEntity(KvAttachment* attachment, KvNoteEntity* entity);
  // Hands visit each file of attachments that beside names (the files
  // beside a mail's MIME parts) with its entity made; a file whose entity
  // cannot be made is passed over. A non-zero answer of visit ends the walk
  // and is returned; 0 when every file was visited.
  int _visitFilesBesideMime(const std::set<std::string>& beside, KvAttachments& attachments,
                            const std::function<int(KvAttachment&, KvNoteEntity&)>& visit);
  int _createEmbededEntity(KvOleObj* object, KvNoteEntity* entity);
  bool _canScanInMem(const KvNoteEntity* entity) const;
  int _load2Mem(KvNoteEntity* entity, KvAttachment* attachment);
  int _load2File(KvNoteEntity* entity, KvAttachment* attachment);
  int _releaseResEntity(KvNoteEntity* entity);

  // Removal.
  static bool _isAttachment(const KvMsgBodyAttributes* attributes);
  int _deleteObject(KvAttachment& attachment);
  int _deleteEmbededObject(KvNoteEntity* entity, KvOleObj* object);
  static int DeleteMimeEntity(KvMsgEntity* entity);
  // Writes a changed MIME part back into the note: 0, or the failing
  // status (the caller then treats the part as uncleanable).
  int _rewriteMIMEbody(KvMIMEbody& body, int mode);

  // MIME attachment names.
  int _getAttachnameLMBCS(KvMsgEntity* entity, char* out, size_t size);
  int _getAttachname(KvMsgEntity* entity, char* out, size_t size);

  // Replacement text files.
  void _replaceAttachmentWithTxtFile(KvAttachment* attachment, int alreadyRemoved);
  void _addReplacedTxtAttachment(const char* removedName);
  // A notice for an entity removed from a parsed MIME part waits until the
  // part is written back: adding an attachment rewrites the note's MIME
  // parts, which the pending write would then overwrite.
  void _queueReplacedTxtAttachment(const char* removedName);
  void _addQueuedTxtAttachments();
  void _dropQueuedTxtAttachments() { m_queuedNotices.clear(); }

  // Appends a piece of text with tabs turned into spaces, never past
  // destinationSize bytes (the detection texts by default).
  void _cleantab_ncat(char* destination, const char* source, int length, int translate,
                      size_t destinationSize = kDetectionTextSize) const;

  KvMailMessage* m_pMailMessage;  // borrowed; the mail being scanned
  NLS_PINFO m_charsetInfo;        // LMBCS character-set info
  TIMEDATE m_delayStart;          // delivery window of a delay action
  TIMEDATE m_delayEnd;
  char m_delayWeekdays[9];               // '1' per Domino weekday 1..7 in the window
  KvTokenManager m_detectTokens;         // the derived scanner's detection lines
  KvTokenManager m_notifyTokens;         // notification template tokens
  char m_adminText[kDetectionTextSize];  // detection texts, borrowed by the tokens
  char m_internalText[kDetectionTextSize];
  char m_externalText[kDetectionTextSize];
  char m_ownerText[kDetectionTextSize];
  int32_t m_actionTaken;            // a mail-level action was taken
  int32_t m_notificationPending;    // notifications still to queue
  int32_t m_quarantineCopyPending;  // an attachment was quarantined
  KvActionHandle* m_pActionHandle;  // borrowed; bound per mail
  KvScannerLog m_scannerLog;
  int32_t m_replaceRemovedAttachments;  // replace removed files by a text notice
  std::string m_filterName;             // LMBCS; "%FILTER_NAME%" in notices
  char m_patternVersion[128];
  char m_engineVersion[128];
  char m_tempDir[257];   // native path
  uint32_t m_inMemSize;  // attachments below this scan in memory
  char* m_memBuffer;     // owned; m_inMemSize bytes once allocated
  char m_charset[128];   // assumed charset of undeclared MIME names

 private:
  // The last attachment _deleteObject removed and its original name: its
  // item is gone, but its notice still has to name it.
  const KvAttachment* m_removedAttachment = nullptr;
  uint32_t m_memBufferSize = 0;  // bytes of m_memBuffer (the in-memory size when it was made)
  uint16_t m_scratchOutcome = 0;  // the outcome word of a caller that wants none
  char m_removedOriginalName[1024] = {0};
  std::list<std::string> m_queuedNotices;  // LMBCS names of removed MIME entities
  // What _deferTokens kept for _settleTokens.
  struct DeferredTokens {
    bool pending = false;
    KvMailMessage* mail = nullptr;
    std::string filterName;
    time_t scanTime = 0;
  } m_deferredTokens;
  void _fillTokens(KvMailMessage* mail, const char* filterName, time_t scanTime);
};

#endif  // SCANNERS_KVSCANNER_H
