// kv_zelk_scan_settings.cpp - reads the virus filter's settings of one rule
// from the configuration tree: every value with its default, letter switches
// by their first letter, action letters mapped to action codes.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "KvCommonUtil.h"
#include "KvRegKey.h"
#include "KvText.h"
#include "KvZELKScanSettings.h"

namespace {

// Both limits include room for a terminator, so a text holds at most 1023 bytes and a name list
// 2047.
constexpr size_t kTextRoom = 1024;
constexpr size_t kListRoom = 2048;

// Reads values of one key; a null key has no values.
class KeyReader {
 public:
  // Keeps the pointer without owning the key, so the key must outlive the reader.
  explicit KeyReader(const KvRegKey* key) : key_(key) {}

  // The text value, or fallback when absent. A list value gives its first
  // entry. Cut at 1023 bytes like the configuration texts.
  std::string Text(const char* name, const char* fallback) const {
    std::string value;
    return Read(name, &value) ? value : std::string(fallback);
  }
  // An empty text still counts as present; only a null key or a value that cannot be read gives
  // false.
  bool Present(const char* name) const {
    std::string ignored;
    return Read(name, &ignored);
  }
  // The entries of a text list (a single text counts as one entry).
  bool List(const char* name, std::vector<std::string>* out) const {
    // Cleared before anything can fail. Load reuses one vector for several lists, so entries of an
    // earlier list never leak into the next.
    out->clear();
    if (key_ == nullptr) return false;
    KvTextList* list = nullptr;
    uint16_t status = key_->GetValue(name, &list, KV_REG_TEXTLIST, sizeof(list), nullptr);
    if (status == 0 && list != nullptr) {
      *out = list->GetEntries();
      return true;
    }
    std::string single;
    if (!Read(name, &single)) return false;
    // An empty single text is a list that exists but has no entries, so the result is still true.
    if (!single.empty()) out->push_back(single);
    return true;
  }
  // Starts with one of the letters; absent values use fallback.
  bool Switch(const char* name, const char* fallback, const char* letters) const {
    std::string value = Text(name, fallback);
    // The test for empty is needed because strchr also finds the terminating zero, which would
    // turn an empty value into "on". Case matters: with letters "Y", "Yes" is on and "yes" is off.
    return !value.empty() && strchr(letters, value[0]) != nullptr;
  }

 private:
  // Tries the value as text first, then again with a larger buffer if it did not fit, then as a
  // list and as a number if its type differs. False means that no form could be read, and callers
  // then use their fallback.
  bool Read(const char* name, std::string* out) const {
    if (key_ == nullptr) return false;
    char buffer[kTextRoom] = {0};
    uint32_t length = 0;
    uint16_t status = key_->GetValue(name, buffer, KV_REG_TEXT, sizeof(buffer), &length);
    if (status == KV_REG_ERR_VALUE_BUFFER && length > 0) {
      // The extra zero byte keeps the text terminated even if the reported length does not count a
      // terminator.
      std::vector<char> large(length + 1, 0);
      status = key_->GetValue(name, large.data(), KV_REG_TEXT, length, nullptr);
      if (status == 0) {
        out->assign(large.data(), strnlen(large.data(), kTextRoom - 1));
        return true;
      }
    }
    if (status == 0) {
      out->assign(buffer, strnlen(buffer, kTextRoom - 1));
      return true;
    }
    if (status == KV_REG_ERR_TYPE) {
      KvTextList* list = nullptr;
      if (key_->GetValue(name, &list, KV_REG_TEXTLIST, sizeof(list), nullptr) == 0 && list != nullptr) {
        // An empty list gives an empty text and still counts as read, so the caller's fallback is
        // not used.
        out->assign(list->GetCount() > 0 ? (*list)[0].substr(0, kTextRoom - 1) : std::string());
        return true;
      }
      // A number is turned into its decimal text, so a numeric 1 works with switches that look for
      // the letter "1".
      int32_t number = 0;
      if (key_->GetValue(name, &number, KV_REG_NUMBER, sizeof(number), nullptr) == 0) {
        *out = std::to_string(number);
        return true;
      }
    }
    return false;
  }

  const KvRegKey* key_;
};

// letters and actions run in parallel. With "BDPQ" and {4, 3, 2, 5}, the value "Quarantine" hits
// index 3 and gives 5. Empty or unknown values give the fallback; empty must be caught first,
// since strchr would match the terminator and index past the actions.
int FirstLetterAction(const std::string& value, const char* letters, const int* actions, int fallback) {
  if (value.empty()) return fallback;
  const char* hit = strchr(letters, value[0]);
  return hit != nullptr ? actions[hit - letters] : fallback;
}

// "D" delete, "Q" quarantine, "B" block, anything else pass.
int TransferAction(const std::string& value) {
  static const int kActions[] = {3, 5, 4};
  return FirstLetterAction(value, "DQB", kActions, 2);
}

// Leading digits are enough: "12abc" gives 12. Text without a number, such as "abc", leaves end at
// the start and gives the fallback.
long Decimal(const std::string& text, long fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  return end == text.c_str() ? fallback : value;
}

// A null parent gives null, so lookups can be chained without a test at each step.
const KvRegKey* Subkey(const KvRegKey* key, const char* name) {
  if (key == nullptr) return nullptr;
  KvRegKey* found = nullptr;
  return key->GetSubkey(name, &found) == 0 ? found : nullptr;
}

struct CategoryKeys {
  const char* enabled;
  const char* action;
};
// Indexed by KvZELKCategory.
const CategoryKeys kCategoryKeys[kZELKCategoryCount] = {
    {"MassMailingActionEnabled", "MassMailingAction"}, {"JokeActionEnabled", "JokeAction"},
    {"TrojanWormActionEnabled", "TrojanWormAction"},   {"ADWareActionEnabled", "ADWareAction"},
    {"SPYWareActionEnabled", "SPYWareAction"},         {"DialersActionEnabled", "DialersAction"},
    {"HackingActionEnabled", "HackingAction"},         {"RemoteActionEnabled", "RemoteAction"},
    {"PWCrackingActionEnabled", "PWCrackingAction"},   {"ExploitsActionEnabled", "ExploitsAction"},
};
// Indexed by KvZELKUnscanReason.
const CategoryKeys kUnscanKeys[kZELKUnscanReasonCount] = {
    {"MaxFileSizeEnabled", "MaxFileSizeAction"}, {"MaxCompressLevelEnabled", "MaxCompressLevelAction"},
    {"PasswordEnabled", "PasswordAction"},       {"OtherReasonEnabled", "OtherReasonAction"},
    {"EncryptedEnabled", "EncryptedAction"},
};
// Used when the action value is absent: the size and level limits then delete (3), the other three
// reasons pass (2). The order must match kUnscanKeys.
const char* const kUnscanDefaults[kZELKUnscanReasonCount] = {"D", "D", "P", "P", "P"};
// Load stores the texts under these positions and AddZELKXHeader reads them back by number, so the
// order is fixed.
const char* const kNotifyTemplateKeys[8] = {"AdminSubject",    "AdminBody",    "InternalSubject", "InternalBody",
                                            "ExternalSubject", "ExternalBody", "OwnerSubject",    "OwnerBody"};
const char* const kZELKTypeGroups[] = {"ZELKAttachmentType", "AttTypeGroup1", "AttTypeGroup2", "AttTypeGroup3",
                                       "AttTypeGroup4",      "AttTypeGroup5", "AttTypeGroup6", "AttTypeGroup9"};

// Builds a list such as ",EXE,DLL,". With a comma on both sides of each entry, a search for
// ",EXE," finds whole entries only.
void AppendListEntry(std::string* list, const std::string& entry) {
  std::string upper = entry;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (list->empty()) *list = ",";
  // The room is checked for each entry with its closing comma, so after a long entry is left out a
  // shorter one can still be added.
  if (list->size() + upper.size() + 1 > kListRoom - 1) return;  // full: later entries are dropped
  *list += upper;
  *list += ",";
}

}  // namespace

// "*.exe" goes to the extensions as "EXE", while "setup.exe" goes to the names. A bare "*." is too
// short for an extension and is kept as a name.
void KvZELKScanSettings::BuildNameLists(const std::vector<std::string>& entries, std::string* extensions,
                                        std::string* names) {
  extensions->clear();
  names->clear();
  for (const std::string& entry : entries) {
    if (entry.size() > 2 && entry[0] == '*' && entry[1] == '.') {
      AppendListEntry(extensions, entry.substr(2));
    } else if (!entry.empty()) {
      AppendListEntry(names, entry);
    }
  }
}

// Adds to out without clearing it, so that several groups can be collected in one list; callers
// clear it first.
void KvZELKScanSettings::ParseTypeList(const std::vector<std::string>& entries, int emptySubtype,
                                       std::vector<KvZELKTypeEntry>* out) {
  for (const std::string& entry : entries) {
    size_t comma = entry.find(',');
    if (comma == std::string::npos) continue;
    KvZELKTypeEntry item;
    item.type = static_cast<int>(Decimal(entry.substr(0, comma), 0));
    std::string subtype = entry.substr(comma + 1);
    // "7,2" gives type 7 and subtype 2, and "7," gives the caller's emptySubtype. A subtype that
    // is not a number becomes 0, and an entry without a comma was skipped above.
    item.subtype = subtype.empty() ? emptySubtype : static_cast<int>(Decimal(subtype, 0));
    out->push_back(item);
  }
}

// Reads the filter's values from filterKey and the unscannable-file values from a subkey of the
// rule. Returns 0, or 44001 when that subkey is missing, in which case only enabled and unscanKey
// have been set.
uint16_t KvZELKScanSettings::Load(const KvRegKey* ruleKey, const KvRegKey* filterKey) {
  unscanKey = nullptr;
  KeyReader scan(filterKey);
  enabled = scan.Switch("Enabled", "", "1Y");

  // Without a rule key the unscannable-file values are read from filterKey itself, and there are
  // no notification templates.
  const KvRegKey* unscan = ruleKey == nullptr ? filterKey : Subkey(ruleKey, "UnscanFile");
  if (unscan == nullptr) {
    KVLOG(1, "the rule has no UnscanFile settings");
    return 44001;
  }
  unscanKey = unscan;
  KeyReader unscanReader(unscan);
  const KvRegKey* notifyKey = Subkey(ruleKey, "Notify");

  std::string choice = scan.Text("FileScanChoice", "All");
  // Any choice starting with "Att", in either case, scans only the listed names; everything else
  // scans all but the listed ones. The mode decides which of the two lists is loaded.
  includeMode = strncasecmp(choice.c_str(), "Att", 3) == 0;
  std::vector<std::string> entries;
  scan.List(includeMode ? "FileExtInclude" : "FileExtExclude", &entries);
  BuildNameLists(entries, &extensionList, &fileNameList);
  fileTypeExclude.clear();
  if (!includeMode && scan.List("FileTypeExclude", &entries)) ParseTypeList(entries, 0, &fileTypeExclude);

  compressedScan = scan.Switch("CompressedScanEnabled", "Y", "Y");
  compressedClean = scan.Switch("CompressedCleanEnabled", "Y", "Y");
  quillnet = scan.Switch("QuillnetEnabled", "Y", "Y1");
  oleScan = scan.Switch("OleScanEnabled", "Y", "Y1");
  macroActionEnabled = scan.Switch("MacroActionEnabled", "Y", "Y1");
  bool stripOption = scan.Switch("MacroOption", "1", "1");
  // At most one of stripMacro and genericMacro is true, and both are false when macro actions are
  // off. A missing MacroOption means strip.
  stripMacro = macroActionEnabled && stripOption;
  genericMacro = macroActionEnabled && !stripOption;
  std::string level = scan.Text("HeuristicLevel", "2");
  // The whole text is compared, so "13" is not taken as level 1 but falls back to 2.
  heuristicLevel = (level == "1" || level == "3" || level == "4") ? level[0] - '0' : 2;
  static const int kMacroActions[] = {2, 5};
  macroAction = FirstLetterAction(scan.Text("MacroAction", ""), "PQ", kMacroActions, 1);
  activeActionEnabled = scan.Switch("ActiveActionEnabled", "1", "1");
  static const int kCleanable[] = {4, 3, 2, 5};
  // The default "C" is deliberately not among the letters: it and unknown values give 1.
  cleanableAction = FirstLetterAction(scan.Text("CleanableAction", "C"), "BDPQ", kCleanable, 1);
  static const int kUncleanable[] = {3, 2, 4};
  // Unknown values end at 5 here, not at pass as in TransferAction. _takeUncleanableAction has
  // cases of its own for 2 and 4 and treats 3 and 5 alike.
  uncleanableAction = FirstLetterAction(scan.Text("UncleanableAction", "Q"), "DPB", kUncleanable, 5);
  for (int i = 0; i < kZELKCategoryCount; ++i) {
    categoryEnabled[i] = scan.Switch(kCategoryKeys[i].enabled, "", "Y");
    categoryAction[i] = TransferAction(scan.Text(kCategoryKeys[i].action, "D"));
  }
  for (int i = 0; i < kZELKUnscanReasonCount; ++i) {
    unscanEnabled[i] = unscanReader.Switch(kUnscanKeys[i].enabled, "", "Y");
    unscanAction[i] = TransferAction(unscanReader.Text(kUnscanKeys[i].action, kUnscanDefaults[i]));
  }

  std::string notify = scan.Text("NotifyChoice", "0");
  notifyChoice = notify == "0" ? 0 : (notify == "2" ? 2 : 1);
  // These criteria stay for choices 0 and 1, and for choice 2 when no list is stored. A list that
  // exists replaces them, even if none of its entries starts with a known letter.
  notifyCriteria = "PQB";
  if (notifyChoice == 2 && scan.List("NotifyActionCriteria", &entries)) {
    notifyCriteria.clear();
    for (const std::string& entry : entries) {
      if (!entry.empty() && strchr("APQBD", entry[0]) != nullptr) notifyCriteria += entry[0];
    }
  }
  // AddZELKXHeader turns these codes into its action bits: D is 3 and becomes 2, P is 2 and
  // becomes 1, B stays 4, and Q or anything else is 5 and becomes 8.
  static const int kZELKActions[] = {3, 2, 4};
  zelkAction = FirstLetterAction(scan.Text("ZELKAction", "Q"), "DPB", kZELKActions, 5);

  adminMessage = scan.Text("AdminMessage", "");
  internalMessage = scan.Text("InternalMessage", "");
  externalMessage = scan.Text("ExternalMessage", "");
  ownerMessage = scan.Text("OwnerMessage", "");
  zelkAdminMessage = scan.Text("ZELKAdminMessage", "");
  zelkInternalMessage = scan.Text("ZELKInternalMessage", "");
  zelkExternalMessage = scan.Text("ZELKExternalMessage", "");
  zelkOwnerMessage = scan.Text("ZELKOwnerMessage", "");
  zelkAdminNotify = scan.Switch("ZELKAdminNotifyEnabled", "0", "1");
  zelkIntSenderNotify = scan.Switch("ZELKIntSenderNotifyEnabled", "0", "1");
  zelkIntRecipientNotify = scan.Switch("ZELKIntRecipientNotifyEnabled", "0", "1");
  zelkExtSenderNotify = scan.Switch("ZELKExtSenderNotifyEnabled", "0", "1");
  zelkExtRecipientNotify = scan.Switch("ZELKExtRecipientNotifyEnabled", "0", "1");
  // This switch and the next are on with "Y", whereas the four above need "1".
  zelkOwnerNotify = scan.Switch("ZELKOwnerNotifyEnabled", "0", "Y");
  zelkManagerNotificationDisabled = scan.Switch("ZELKManagerNotificationDisabled", "0", "Y");
  // Without a Notify subkey the templates are not touched and keep the values they had before.
  if (notifyKey != nullptr) {
    KeyReader notifyReader(notifyKey);
    for (int i = 0; i < 8; ++i) notifyTemplates[i] = notifyReader.Text(kNotifyTemplateKeys[i], "");
  }
  unscanAdminMessage = unscanReader.Text("AdminMessage", "");
  unscanInternalMessage = unscanReader.Text("InternalMessage", "");
  unscanExternalMessage = unscanReader.Text("ExternalMessage", "");
  unscanOwnerMessage = unscanReader.Text("OwnerMessage", "");
  stampEnabled = unscanReader.Switch("StampEnabled", "", "1");
  stampSubject = unscanReader.Text("StampSubject", "");
  subjectWarningMessage = scan.Text("SubjectWarningMessage", "");
  subjectMacroStripWarningMessage = scan.Text("SubjectMacroStripWarningMessage", "");
  subjectSafeStampMessage = scan.Text("SubjectSafeStampMessage", "");
  bodySafeStampMessage = scan.Text("BodySafeStampMessage", "");
  // The spelling "Saft" is part of the key names looked up in the configuration; with another
  // spelling the value would be read as absent and the default used.
  safeStampInfoEnabled = scan.Switch("SaftStampInfoEnabled", "0", "1");
  safeStampAtTop = scan.Switch("SaftStampInfoLocation", "1", "2");
  zelkSafeStampInfoEnabled = scan.Switch("ZELKSaftStampInfoEnabled", "0", "1");
  zelkSubjectSafeStampMessage = scan.Text("ZELKSubjectSafeStampMessage", "");

  // 30 MB, the same as the 30720 kilobytes used when the threshold is not a number. It stays in
  // force unless the size check is enabled and a threshold is stored.
  extractSizeLimit = 31457280;
  if (unscanEnabled[kZELKMaxFileSize] && unscanReader.Present("MaxFileSizeThreshold")) {
    long kilobytes = Decimal(unscanReader.Text("MaxFileSizeThreshold", ""), 30720);
    // Bounded so that the byte count fits the engine's 32-bit limit.
    if (kilobytes < 1) kilobytes = 1;
    // 4194303 * 1024 = 4294966272 still fits 32 bits; one kilobyte more would wrap to 0.
    if (kilobytes > 4194303) kilobytes = 4194303;
    extractSizeLimit = static_cast<uint32_t>(kilobytes) * 1024u;
  }
  decompressLayers = 5;
  if (unscanEnabled[kZELKMaxCompressLevel] && unscanReader.Present("MaxCompressLevelThreshold")) {
    long layers = Decimal(unscanReader.Text("MaxCompressLevelThreshold", ""), 5);
    // Kept between 1 and 20: "0" gives 1, "50" gives 20, and text without a number gives 5.
    decompressLayers = static_cast<uint32_t>(layers < 1 ? 1 : (layers > 20 ? 20 : layers));
  }
  zelkAggressiveMode = scan.Switch("ZELKEnableAggressiveMode", "", "1");
  zelkScanLevel = static_cast<int>(Decimal(scan.Text("ZELKScanLevel", ""), 0));
  zelkProberServerEnabled = scan.Switch("ZELK_PROBER_SERVER_ENABLED", "", "1");
  zelkOnlyInbound = scan.Switch("ZELKMailDirection", "", "1");
  zelkEnabled = scan.Switch("ZELKEnabled", "", "1");
  zelkRiskLevel = static_cast<int>(Decimal(scan.Text("ZELK_RiskLevel", ""), 0));
  zelkAttachmentRecommended = scan.Switch("ZELKAttachmentRecommended", "", "1");
  zelkAttachmentPLOM = scan.Switch("ZELKAttachmentPLOM", "", "1");
  zelkAttachmentMacro = scan.Switch("ZELKAttachmentMACRO", "", "1");
  zelkAttachmentScript = scan.Switch("ZELKAttachmentSCRIPT", "", "1");
  zelkAttachmentExe = scan.Switch("ZELKAttachmentEXE", "", "1");
  zelkAttachmentFileType = scan.Switch("ZELKAttachmentFILETYPE", "", "1");
  zelkRealTypes.clear();
  if (zelkAttachmentFileType) {
    for (const char* group : kZELKTypeGroups) {
      // An empty subtype becomes -1 here, while the exclusion list above uses 0. All groups add to
      // the same list.
      if (scan.List(group, &entries)) ParseTypeList(entries, -1, &zelkRealTypes);
    }
  }
  // Reached only when the unscannable-file settings were found; the early return leaves loaded as
  // it was.
  loaded = true;
  noSafeStampOnSignedMail = scan.Switch("NoSafeStampOnSignedMail", "", "1Y");
  return 0;
}

// Logs a selection of the loaded values at level 3. For the two stamp messages it shows only
// whether a text is set.
void KvZELKScanSettings::Dump() const {
  KVLOG(3, "All Scan Settings:");
  KVLOG(3, "%s = %d", "SubjectSafeStamp", subjectSafeStampMessage.empty() ? 0 : 1);
  KVLOG(3, "%s = %d", "BodySafeStamp", bodySafeStampMessage.empty() ? 0 : 1);
  KVLOG(3, "%s = %d", "CompressedScan", compressedScan ? 1 : 0);
  KVLOG(3, "%s = %d", "EnableActiveAction", activeActionEnabled ? 1 : 0);
  KVLOG(3, "%s = %d", "MaxDecompressDepth", static_cast<int>(decompressLayers));
  KVLOG(3, "%s = %d", "MaxDecompressSize", static_cast<int>(extractSizeLimit));
  KVLOG(3, "%s = %d", "ScanExtLevel", includeMode ? 1 : 0);
  KVLOG(3, "%s = %s", "UserExtensions", extensionList.c_str());
  KVLOG(3, "%s = %s", "UserFilenames", fileNameList.c_str());
  KVLOG(3, "%s = %d", "SafeStateMsg", safeStampInfoEnabled ? 1 : 0);
}
