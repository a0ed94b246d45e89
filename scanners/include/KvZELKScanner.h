// KvZELKScanner.h - the virus filter of the policy rules (filter type 7,
// configuration key "VirusScan"): scans a mail or a database document with
// the virus-scan engine (or the advanced-threat engine), cleans, deletes or
// quarantines infected files, blocks or quarantines the mail, stamps it,
// notifies, writes the detection log, and marks suspicious files for the
// sandbox-analysis server.
//
// Calling order: StaticInit once per process; per instance SetScannerType,
// LoadLocalSetting, LoadSettings (again on every configuration reload); then
// any number of PostsiftItem / ScanDBItem calls on the owning thread;
// StaticCleanup after every instance is gone.
//
// The class is split over scanners/virus/: settings and engine binding
// (kv_zelk_scanner.cpp), one file's engine passes (kv_zelk_file_scan.cpp),
// the mail walk and actions (kv_zelk_mail_scan.cpp), the sandbox marks
// (kv_zelk_sandbox_marks.cpp) and the database document scan
// (kv_zelk_db_scan.cpp).
//
// The scanner never passes what it could not read: a partial MIME mail or an
// unreadable part or attachment ends in the rule's unscannable-file action,
// and a failed mail-level action (block, quarantine) reports
// kOutcomeActionFailed so the task keeps the mail held.
#ifndef SCANNERS_KVZELKSCANNER_H
#define SCANNERS_KVZELKSCANNER_H

#include <stdint.h>

#include <list>
#include <memory>
#include <set>
#include <string>

#include "KvRWLock.h"
#include "KvScanner.h"
#include "KvZELKActionRules.h"
#include "KvZELKScanSettings.h"
#include "KvZELKScanTypes.h"
#include "NOKSIScanEngine.h"
#include "PLOMScanEngine.h"

class KvAttachments;
class KvMIMEBodies;
class KvMIMEbody;
class KvOleObjs;

class KvZELKScanner : public KvScanner {
 public:
  enum ZRNScannerType { kMailScan = 1, kRealtimeDBScan = 2, kManualDBScan = 3, kScheduleDBScan = 4 };

  // Status codes.
  static constexpr uint16_t kErrBadKey = 44001;
  static constexpr uint16_t kErrBadHandle = 44002;
  static constexpr uint16_t kErrBadMail = 44004;
  static constexpr uint16_t kErrEngineNotReady = 44005;
  static constexpr uint16_t kErrEngineLoad = 44006;

  using ScanStatus = KvZELKScanStatus;
  using ScanInfo = KvZELKScanInfo;
  using ParaInfo = KvZELKParaInfo;
  using NKLogElement = KvZELKLogElement;

  // A file set aside for the sandbox.
  struct ScanFileInfo {
    std::string fileName;
    uint32_t size = 0;
    std::string detectionName;  // detection candidates
    int type = 0;               // true-type candidates
    int subtype = 0;
  };

  KvZELKScanner();
  ~KvZELKScanner() override;

  // Loads the engine libraries for the process: 0, 44001 for a null key,
  // 44006 when an engine fails to load.
  static uint16_t StaticInit(KvRegKey* localSettings, bool loadPLOM, bool loadNOKSI);
  static uint16_t StaticCleanup();

  void SetScannerType(ZRNScannerType type) { m_scannerType = type; }
  ZRNScannerType GetScannerType() const { return m_scannerType; }
  int LoadLocalSetting(KvRegKey* localSettings);
  // 0, or 44001 when the rule has no "UnscanFile" key (what was read stays).
  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey) override;
  void DumpAllSettings() const override;

  // Scans one mail and acts on it; 0, 44002, 44004, 44005 or the walk's status.
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  // Scans one database document; 0 after a scan, 44004, 44001 or 44005.
  int ScanDBItem(KvMailMessage* document, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                 uint32_t* statistics, KvActionHandle* handle);

  bool _realtypeMatch(long engineHandle, char* source, int resourceKind, uint32_t length, const RealTypeList& types,
                      char* fileName) override;

  // The sandbox test of one file (see kv_zelk_sandbox_marks.cpp).
  bool IsNeedSendFileToZELKServer(const std::string& name, bool heuristic) const;
  // Writes the sandbox marks on the note and saves it; the save status.
  uint16_t AddZELKXHeader(KvMailMessage* mail);

  int GetPatternVersion(char* buffer, size_t size) const;
  int GetEngineVersion(char* buffer, size_t size) const;
  // Versions of the side patterns ("kvwhite.", "kvblack.", "xwaptn.") of the
  // running engine's kind; empty when none is loaded.
  int GetKVWhitePatternVersion(char* buffer, size_t size) const;
  int GetKVBlackPatternVersion(char* buffer, size_t size) const;
  int GetKVAPatternVersion(char* buffer, size_t size) const;

  // Engine callbacks (registered through KvScanEngineCallbacks by StaticInit).
  static int _collectInfo_callback(NKCONTEXT handle, NKPFCB* block, int stage, int* action);
  static int _afi_callback(NKCONTEXT handle, _NKAFIH* records, void* user);

  // For tests and the tasks.
  const KvZELKScanSettings& Settings() const { return m_settings; }
  KvScanEngine* RunningEngine() const { return m_runningEngine; }
  bool RunsPLOM() const { return m_runningEngine == m_plom.get() && m_runningEngine != nullptr; }
  const std::list<ScanFileInfo>& DetectionCandidates() const { return m_detectionCandidates; }
  const std::list<ScanFileInfo>& TrueTypeCandidates() const { return m_trueTypeCandidates; }
  const std::list<NKLogElement>& LogElements() const { return m_logElements; }

  static constexpr size_t kTextSize = 4096;

 private:
  friend class KvZELKFileScan;

  // Settings and engine (kv_zelk_scanner.cpp).
  int _setScanEngine();
  void _refreshVersions();

  // One file (kv_zelk_file_scan.cpp). Memory resources are scanned from
  // data/size; file resources from path (native).
  int _scanFile(const char* data, uint32_t size, const char* path, ParaInfo* para, ScanStatus* status, bool resend,
                std::string* workFile, bool cleanInCopy = false);
  int _copyTempFile(const char* source, std::string* path);
  int _scanVirusInEntity(KvNoteEntity* entity, bool inMemory, ParaInfo* para, ScanStatus* status, bool resend);
  int _scanMsgResource(KvMsgResourceLocator* locator, const char* name, ParaInfo* para, ScanStatus* status,
                       std::string* cleanedPath, bool resend);
  int _dumpTempFile(const char* data, uint32_t size, std::string* path);
  void _extractResult(const char* fileName, ParaInfo* para, ScanStatus* status);
  bool _parseNOKSIErr(int32_t code, const char* fileName, ScanStatus* status, std::string* cause);
  void _updateStatistics(const ScanStatus& status, uint32_t* stats) const;
  void _appendLine(char* text, const std::string& tmpl);
  void _onScanError(int result, const ParaInfo& para, ScanStatus* status);
  int _collectBefore(NKCONTEXT handle, NKPFCB* block, ParaInfo* para, int* action);
  void _collectAfter(NKPFCB* block, ParaInfo* para, int action);
  void _getActiveAction(NKCONTEXT handle, ScanInfo* finding, ParaInfo* para, int* action);
  ScanInfo* _findVirus(const ScanInfo& found, ParaInfo* para);
  std::string _fillFilename(const NKPFCB* block) const;

  // Mail walk (kv_zelk_mail_scan.cpp).
  void _initNKScanMembers();
  int _scanRFC822Message(KvMailMessage* mail, ScanStatus* status, uint16_t* outcome, uint32_t* stats);
  // The other readings of a parsed MIME part (kv_zelk_mail_readings.cpp):
  // true when the walk must stop.
  // One file of another reading, scanned and logged; true when the walk
  // stops there.
  bool _scanReadingContent(KvMsgResourceLocator* content, const char* name, ScanStatus* status, uint32_t* stats);
  bool _scanReadings(KvMsgMessage* message, ScanStatus* status, uint32_t* stats);
  // The files of a rich-text body beside the MIME parts, as another reading.
  bool _scanFilesBesideMime(KvMailMessage* mail, ScanStatus* status, uint32_t* stats);
  // A reading that cannot be made or read: the mail cannot be scanned whole.
  void _cannotReadReading(int code, ScanStatus* status);
  // The text after a multipart's closing delimiter, kept as a part of its
  // own: read as the readings of that multipart's end.
  bool _scanEpilogue(KvMIMEbody& part, ScanStatus* status, uint32_t* stats);
  void _dropRepeatedLines(size_t firstNewLine);
  int _scanNotesMessage(KvMailMessage* mail, ScanStatus* status, uint16_t* outcome, uint32_t* stats);
  int _scanPureNote(KvMailMessage* mail, ScanStatus* status, uint16_t* outcome, uint32_t* stats);
  // The stored names of the OLE storages an object description names (the
  // embedded-object scan's files); none when the descriptions cannot be read.
  std::set<std::string> _storagesOfEmbeddedObjects(KvMailMessage* mail);
  int _scanAttachments(KvMailMessage* mail, KvAttachments& attachments, const std::set<std::string>& objectStorages,
                       ScanStatus* status, uint16_t* outcome, uint32_t* stats);
  int _scanEmbededObject(KvMailMessage* mail, KvOleObjs& objects, ScanStatus* status, uint16_t* outcome,
                         uint32_t* stats);
  int _doActionOnObject(const ScanStatus& fileStatus, KvNoteEntity* entity, KvAttachment* attachment, KvOleObj* object,
                        uint16_t* outcome, bool repaired);
  bool _checkName(const char* name) const;
  bool _isNeedScan4TureType(KvNoteEntity* entity);
  bool _realtypeResMatch(KvMsgResourceLocator* locator, const char* name);
  bool _trueTypeWanted() const;
  void _addUnscannableFinding(const char* name, int32_t code, ScanStatus* status);
  int _doAction(KvMailMessage* mail, ScanStatus* status, uint16_t* outcome);
  void _sendUnscanNotification(KvMailMessage* mail, const char* finalAction);
  void _insertSubjectWarnings(KvMailMessage* mail, const ScanStatus& status);
  void _insertMailStamp(KvMailMessage* mail, const ScanStatus& status);
  void _insertMailStamp4Note(KvMailMessage* mail, const ScanStatus& status);
  void _writeVirusLog(KvMailMessage* mail, const char* quarantineId);
  int _quarantineWholeMail(KvMailMessage* mail, const char* blockType, bool moveMail, uint16_t* outcome);
  bool _notificationWanted(const ScanStatus& status) const;

  // Reading MIME parts and checking what a clean left (kv_zelk_mail_verify.cpp).
  int _parseMimePart(KvMIMEBodies& parts, size_t index);
  bool _detectedIn(KvMsgResourceLocator* locator);
  bool _changesHold(KvMailMessage* mail);
  // The same for a Notes mail: the attachments this scan cleaned, replaced
  // or removed, read back from the note, hold no detection.
  bool _notesChangesHold(KvMailMessage* mail);
  void _quarantineWhenLogged(size_t firstNewLine);
  void _takeUncleanableAction(ScanStatus* status);
  void _settleLogElements(uint16_t outcome);

  // Database documents (kv_zelk_db_scan.cpp).
  int _doDBAction(KvMailMessage* document, ScanStatus* status, uint16_t* outcome, bool move);
  bool _scanEncryptedDocument(KvMailMessage* document, ScanStatus* status, uint16_t* outcome);

  // Sandbox marks (kv_zelk_sandbox_marks.cpp).
  void _clearZELKItems(KvMailMessage* mail);
  void _recordTrueTypeCandidate(const char* name, int type, int subtype);

  static kv_LOG_CRWLock m_lock;  // serialises the engine configuration of all instances

  // Class-wide engine configuration.
  static char msPatternDir[1024];
  static uint16_t msCharEnv;

  std::unique_ptr<PLOMScanEngine> m_plom;
  std::unique_ptr<NOKSIScanEngine> m_noksi;
  KvScanEngine* m_runningEngine = nullptr;
  ZRNScannerType m_scannerType = kMailScan;
  bool m_consoleLog = true;
  bool m_settingsLoaded = false;
  KvZELKScanSettings m_settings;
  KvZELKActionRules m_rules;
  KvRegKey* m_ruleKey = nullptr;  // borrowed; the rule of the current scan

  // Per mail.
  KvMailMessage* m_mail = nullptr;
  int m_bound = 0;
  bool m_resend = false;
  bool m_zelkServerUp = false;
  bool m_wholeMailQuarantine = false;
  bool m_documentMoved = false;          // the note left its database (quarantined or blocked)
  bool m_unreadableWhole = false;        // content that cannot be read sends the whole mail
  bool m_hiddenDetection = false;        // found in another reading: cannot be removed from the mail alone
  std::set<std::string> m_changedNames;  // MIME entities this scan removed or cleaned
  // Stored names of the Notes attachments this scan cleaned or removed.
  std::set<std::string> m_changedNotesFiles;
  std::string m_currentFile;
  uint32_t m_currentFileSize = 0;
  std::list<NKLogElement> m_logElements;
  std::list<ScanFileInfo> m_detectionCandidates;
  std::list<ScanFileInfo> m_trueTypeCandidates;
  char m_unscanAdminText[kTextSize];
  char m_unscanInternalText[kTextSize];
  char m_unscanExternalText[kTextSize];
  char m_unscanOwnerText[kTextSize];
  char m_safeStampText[kTextSize];
  std::string m_safeStateText;  // catalogue 70033 when safe-state lines are on
};

#endif  // SCANNERS_KVZELKSCANNER_H
