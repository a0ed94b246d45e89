// KvZELKScanSettings.h - the virus filter's settings of one policy rule, read
// from the rule's "VirusScan", "UnscanFile" and "Notify" keys.
//
// KvZELKScanSettings::Load reads every value with its default; the virus
// scanner keeps one copy per instance and reloads it on each configuration
// change. Texts stay LMBCS as the configuration tree holds them. Action
// codes: 1 clean, 2 pass, 3 delete, 4 block, 5 quarantine.
#ifndef SCANNERS_KVZELKSCANSETTINGS_H
#define SCANNERS_KVZELKSCANSETTINGS_H

#include <stdint.h>

#include <string>
#include <vector>

class KvRegKey;

// One true-file-type entry (engine type and subtype; -1 any subtype).
struct KvZELKTypeEntry {
  int type;
  int subtype;
};

// The malware categories that can carry their own action.
enum KvZELKCategory {
  kZELKMassMailing = 0,
  kZELKJoke,
  kZELKTrojanWorm,
  kZELKAdware,
  kZELKSpyware,
  kZELKDialers,
  kZELKHacking,
  kZELKRemote,
  kZELKPasswordCracking,
  kZELKExploits,
  kZELKCategoryCount
};

// Why a file could not be scanned, each with its own switch and action.
enum KvZELKUnscanReason {
  kZELKMaxFileSize = 0,
  kZELKMaxCompressLevel,
  kZELKPassword,
  kZELKOtherReason,
  kZELKEncrypted,
  kZELKUnscanReasonCount
};

class KvZELKScanSettings {
 public:
  // Loads the filter key's values (filterKey is the rule's "VirusScan" key;
  // with a null rule key it also stands for the "UnscanFile" key). Answers 0,
  // or 44001 when the rule has no "UnscanFile" key: the values read so far
  // stay, the unscannable-file values keep their defaults and unscanKey stays
  // null. Notification templates of a missing "Notify" key keep their
  // previous values.
  uint16_t Load(const KvRegKey* ruleKey, const KvRegKey* filterKey);

  // Writes the main values to the debug log, one "name = value" line each.
  void Dump() const;

  // Whether the advanced-threat engine runs for these settings.
  bool UsesPLOM() const { return enabled && zelkAggressiveMode; }

  // Parses "type,subtype" entries; an entry without a comma is skipped and an
  // empty subtype gives emptySubtype.
  static void ParseTypeList(const std::vector<std::string>& entries, int emptySubtype,
                            std::vector<KvZELKTypeEntry>* out);
  // Splits "*.ext" entries into the extension list and other entries into
  // the file-name list, upper-cased, as ",A,B," texts of at most 2047 bytes.
  static void BuildNameLists(const std::vector<std::string>& entries, std::string* extensions, std::string* names);

  const KvRegKey* unscanKey = nullptr;  // the rule's "UnscanFile" key (borrowed)

  bool loaded = false;
  bool enabled = false;
  bool includeMode = false;   // "FileScanChoice" "Att": scan only listed files
  std::string extensionList;  // ",EXE,DOC," (upper case, commas around)
  std::string fileNameList;   // ",README.TXT,"
  std::vector<KvZELKTypeEntry> fileTypeExclude;
  bool compressedScan = true;
  bool compressedClean = true;
  bool quillnet = true;
  bool oleScan = true;
  bool macroActionEnabled = true;
  bool stripMacro = true;     // "MacroOption" "1"
  bool genericMacro = false;  // the other macro option
  int heuristicLevel = 2;
  int macroAction = 1;
  bool activeActionEnabled = true;
  int cleanableAction = 1;
  int uncleanableAction = 5;
  bool categoryEnabled[kZELKCategoryCount] = {};
  int categoryAction[kZELKCategoryCount] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  bool unscanEnabled[kZELKUnscanReasonCount] = {};
  int unscanAction[kZELKUnscanReasonCount] = {3, 3, 2, 2, 2};
  int notifyChoice = 0;                // 0 any virus, 1 uncleaned only, 2 by criteria
  std::string notifyCriteria = "PQB";  // letters A, P, Q, B, D
  int zelkAction = 5;
  std::string adminMessage, internalMessage, externalMessage, ownerMessage;
  std::string zelkAdminMessage, zelkInternalMessage, zelkExternalMessage, zelkOwnerMessage;
  bool zelkAdminNotify = false, zelkIntSenderNotify = false, zelkIntRecipientNotify = false;
  bool zelkExtSenderNotify = false, zelkExtRecipientNotify = false;
  bool zelkOwnerNotify = false, zelkManagerNotificationDisabled = false;
  // "Notify" templates: AdminSubject, AdminBody, InternalSubject, InternalBody,
  // ExternalSubject, ExternalBody, OwnerSubject, OwnerBody.
  std::string notifyTemplates[8];
  std::string unscanAdminMessage, unscanInternalMessage, unscanExternalMessage, unscanOwnerMessage;
  bool stampEnabled = false;
  std::string stampSubject;
  std::string subjectWarningMessage, subjectMacroStripWarningMessage;
  std::string subjectSafeStampMessage, bodySafeStampMessage;
  bool safeStampInfoEnabled = false;
  bool safeStampAtTop = false;  // "SaftStampInfoLocation" "2"
  bool noSafeStampOnSignedMail = false;
  bool zelkSafeStampInfoEnabled = false;
  std::string zelkSubjectSafeStampMessage;
  uint32_t extractSizeLimit = 31457280;
  uint32_t decompressLayers = 5;
  bool zelkAggressiveMode = false;
  int zelkScanLevel = 0;
  bool zelkProberServerEnabled = false;
  bool zelkOnlyInbound = false;  // "ZELKMailDirection" "1"
  bool zelkEnabled = false;
  int zelkRiskLevel = 0;
  bool zelkAttachmentRecommended = false, zelkAttachmentPLOM = false;
  bool zelkAttachmentMacro = false, zelkAttachmentScript = false, zelkAttachmentExe = false;
  bool zelkAttachmentFileType = false;
  std::vector<KvZELKTypeEntry> zelkRealTypes;
};

#endif  // SCANNERS_KVZELKSCANSETTINGS_H
