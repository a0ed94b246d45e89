// KvRunningVersions.cpp - which versions the scanning tasks run (from this
// server's program-status document) and the folder of every component below
// the download area D: where the update library downloads it, or where it is
// extracted from the component store. Folders of this platform's engines and
// of the program carry the version ("V" and a normalised version text);
// those of other platforms the platform's folder name.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvStatusInfo.h"
#include "KvUpdateRun.h"
#include "KvZRNFileOpUtil.h"
#include "notes/nls.h"

namespace {

// Pads the part between the only two dots on the right with '0' to width.
void PadMiddle(char* text, size_t width) {
  // Only a text with exactly two dots is changed: with width 3, "9.85.1009" has a middle of 2
  // characters, gets one '0' and becomes "9.850.1009". Fewer or more dots, or a middle that is
  // already wide enough, leave it as it is.
  char* first = strchr(text, '.');
  char* second = first != nullptr ? strchr(first + 1, '.') : nullptr;
  if (second == nullptr || strchr(second + 1, '.') != nullptr) return;
  size_t middle = static_cast<size_t>(second - first - 1);
  if (middle >= width) return;
  size_t pad = width - middle;
  size_t length = strlen(text);
  // The text grows in place, so callers must pass a buffer of at least 64 bytes; a result that
  // would not fit with its terminator is not padded at all.
  if (length + pad >= 64) return;
  // The tail from the second dot moves first, terminator included (the + 1), and then the gap is
  // filled. The ranges can overlap, hence memmove.
  memmove(second + pad, second, length - static_cast<size_t>(second - text) + 1);
  memset(second, '0', pad);
}

// Reads at most 127 bytes of the field, and the zero-filled buffer keeps its last byte out of the
// translation, so the result is terminated.
std::string Native(const char* lmbcs) {
  char native[128] = {0};
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strnlen(lmbcs, 127)), native, sizeof native - 1);
  return native;
}

// Only the version member is set. Parsing stops at the first non-digit and the division drops the
// remainder: "2345006" gives 2345 with divisor 1000; a text without leading digits gives 0.
tag_Version Decimal(const std::string& text, uint32_t divisor) {
  tag_Version version = {static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10) / divisor), 0, 0};
  return version;
}

// Works on a local copy because KvNormalizeRunningText edits its argument in place; the status
// record stays unchanged.
tag_Version EngineVersion(const char* lmbcs, bool normalise) {
  char text[128];
  kv_strncpy(text, Native(lmbcs).c_str(), sizeof text, static_cast<size_t>(-1));
  if (normalise) KvNormalizeRunningText(text);
  return KvuMakeVersionBuild(text);
}

// Strict comparison: equal versions are not newer, so a component that is already current is not
// handled again.
bool IsNewer(const tag_Version& a, const tag_Version& b) { return KvuCompareVersion(a, b) > 0; }

// The folder text of a component: this platform's (with the version text of
// `version`) or another platform's; null when there is none.
char* FolderOf(_KvUpdateInfo& component, const tag_Version& version, _KvUpdateContext* context) {
  // The area text already ends in "/" (KvInitUpdateContext appends it), so the formats below add
  // no separator after it. The returned pointer refers to a buffer inside the context and is valid
  // only as long as the context is.
  const char* area = context->downloadFolder;
  if (component.klass == KV_CLASS_PATTERN) {
    // Pattern folders carry no version. Both spam rule types share one buffer and the remaining
    // patterns another, which works because the types sharing a buffer also have the same
    // component.folder.
    char* folder = component.type == KV_TYPE_SPAM_RULE || component.type == KV_TYPE_SPAM_RULE_FULL
                       ? context->spamRuleFolder
                       : context->patternFolder;
    kv_snprintf(folder, 256, "%s%s", area, component.folder);
    return folder;
  }
  char text[64];
  KvuMakeVersionBuildString(version, text, sizeof text);
  if (component.klass == KV_CLASS_PROGRAM) {
    if (component.platform == KV_OWN_PROGRAM_PLATFORM) {
      KvNormalizeProduct(text, version);
      kv_snprintf(context->programFolder, 256, "%s%s/V%s", area, component.folder, text);
      return context->programFolder;
    }
    const KvPlatform* row = KvPlatformOfProgram(component.platform);
    if (row == nullptr) return nullptr;
    // Row 0 of otherFolders belongs to the program and row family + 1 to an engine family; the
    // column is the platform's index in the platform table. Each pair has its own buffer, so no
    // folder overwrites another.
    char* folder = context->otherFolders[0][row - KvPlatformTable()];
    kv_snprintf(folder, 256, "%s%s/%s", area, component.folder, row->programFolderName);
    return folder;
  }
  KvEngineFamily family = KvEngineFamilyOf(component.type);
  const KvPlatform* row = KvPlatformOfEngine(component.type);
  if (row == nullptr) return nullptr;
  if (row->letter != KV_OWN_PLATFORM) {
    char* folder = context->otherFolders[family + 1][row - KvPlatformTable()];
    kv_snprintf(folder, 256, "%s%s/%s", area, component.folder, row->engineFolderName);
    return folder;
  }
  char* folder = nullptr;
  switch (family) {
    case KV_FAMILY_KORVI:
      // KORVI and DELVA pad the middle part to two digits, PLOM and NOKSI to three. The folder
      // name depends on this width, so changing it makes the code look for a different folder.
      KvNormalizeKORVI(text);
      folder = context->korviEngineFolder;
      break;
    case KV_FAMILY_DELVA:
      KvNormalizeKORVI(text);
      folder = context->delvaEngineFolder;
      break;
    case KV_FAMILY_PLOM:
      KvNormalize(text);
      folder = context->plomEngineFolder;
      break;
    default:
      KvNormalize(text);
      folder = context->noksiEngineFolder;
      break;
  }
  kv_snprintf(folder, 256, "%s%s/V%s", area, component.folder, text);
  return folder;
}

}  // namespace

void KvNormalize(char* text) { PadMiddle(text, 3); }
void KvNormalizeKORVI(char* text) { PadMiddle(text, 2); }

// Inserts ".0" after the leading version text: with version text "5.6", "5.6.1234" becomes
// "5.6.0.1234". The buffer must hold 64 bytes.
void KvNormalizeProduct(char* text, tag_Version version) {
  char versionText[32];
  KvuMakeVersionString(version.version, versionText, sizeof versionText);
  size_t skip = strlen(versionText);
  // The remainder is copied out first, since the print below overwrites the text it comes from.
  std::string rest = strlen(text) > skip ? std::string(text + skip) : std::string();
  kv_snprintf(text, 64, "%s.0%s", versionText, rest.c_str());
}

// Brings a running version to three parts by dropping the third of four: "12.500.1004-1009"
// becomes "12.500.1004.1009" and then "12.500.1009". With fewer than three dots only the dash is
// replaced.
void KvNormalizeRunningText(char* text) {
  char* dash = strchr(text, '-');
  if (dash != nullptr) *dash = '.';
  char* first = strchr(text, '.');
  char* second = first != nullptr ? strchr(first + 1, '.') : nullptr;
  char* third = second != nullptr ? strchr(second + 1, '.') : nullptr;
  if (third != nullptr) memmove(second + 1, third + 1, strlen(third + 1) + 1);
}

void KvGetRunningComponentVer(_KvUpdateContext* context) {
  // Components that match no branch below keep version zero, among them the engines and programs
  // of other platforms. Any stored version above zero then counts as newer than the running one.
  for (_KvUpdateInfo& component : context->components) component.running = {0, 0, 0};
  KvStatusInfo status;
  status.SetManageFlag(false);
  Status_StatusInfo record;
  memset(&record, 0, sizeof record);
  status.GetStatusInVlog(&record);
  int language = KvGetZRNLanguage();
  for (_KvUpdateInfo& component : context->components) {
    tag_Version& running = component.running;
    if (component.klass == KV_CLASS_PATTERN) {
      // pattern_noksi_type is a variable that KvInitUpdateContext may switch to the legacy type,
      // so it cannot be a case label.
      if (component.type == pattern_noksi_type) {
        running = KvuMakeNoksiPtnVersion(Native(record.patternVersion).c_str());
      } else if (component.type == KV_TYPE_SPAM_RULE_FULL) {
        // The full rule's version is the internal number without its last three digits: 2345006 is
        // full rule 2345 and small rule 2345006.
        running = Decimal(Native(record.spamVersionInternal), 1000);
      } else if (component.type == KV_TYPE_SPAM_RULE) {
        running = Decimal(Native(record.spamVersionInternal), 1);
      } else if (component.type == KV_TYPE_EXCEPTION_LIST) {
        running = KvuMakeNoksiPtnVersion(Native(record.whiteListVersion).c_str());
      } else if (component.type == KV_TYPE_BLOCK_LIST) {
        running = KvuMakeNoksiPtnVersion(Native(record.blackListVersion).c_str());
      } else if (component.type == KV_TYPE_SPYWARE_PATTERN) {
        running = KvuMakeNoksiPtnVersion(Native(record.spywareVersion).c_str());
      }
    } else if (component.klass == KV_CLASS_ENGINE) {
      if (component.type == KV_OWN_PLOM) {
        running = EngineVersion(record.aptVersion, true);
        KVLOG3("Running PLOM engine version is %s", Native(record.aptVersion).c_str());
      } else if (component.type == KV_OWN_NOKSI) {
        running = EngineVersion(record.noksiVersion, true);
        KVLOG3("Running NOKSI engine version is %s", Native(record.noksiVersion).c_str());
      } else if (component.type == KV_OWN_KORVI) {
        running = EngineVersion(record.spamEngineVersion, false);
        KVLOG3("Running KORVI engine version is %s", Native(record.spamEngineVersion).c_str());
      } else if (component.type == KV_OWN_DELVA) {
        running = EngineVersion(record.urlEngineVersion, false);
        KVLOG3("Running DELVA engine version is %s", Native(record.urlEngineVersion).c_str());
      }
    } else if (component.type == KV_TYPE_PROGRAM && component.platform == KV_OWN_PROGRAM_PLATFORM &&
               component.language == static_cast<uint32_t>(language)) {
      running = EngineVersion(record.productVersion, false);
    }
  }
}

// Without records the stored versions decide, with records the latest ones do. The records must
// run parallel to context->components, one for each in the same order.
int KvPrepareDestination(KvuComponentRecord* records, _KvUpdateContext* context) {
  KvGetRunningComponentVer(context);
  std::vector<_KvUpdateInfo>& components = context->components;
  if (records == nullptr) {
    for (_KvUpdateInfo& component : components) {
      // Only engines are skipped here; patterns and programs get a folder whatever version is
      // running.
      if (component.klass == KV_CLASS_ENGINE && !IsNewer(component.stored, component.running)) {
        KVLOG0("Create folder: Considered no need to update (engine runcom), Class=%d:Type=0X%X", component.klass,
               component.type);
        component.destination = nullptr;
        continue;
      }
      component.destination = FolderOf(component, component.stored, context);
      if (component.destination != nullptr && !KvZRNFileOpUtil::isDir(component.destination)) {
        KVLOG0("Prepare Destination: CreateDir at %s", component.destination);
        KvZRNFileOpUtil::createDir(component.destination);
      }
    }
    return 0;
  }
  for (size_t i = 0; i < components.size(); ++i) {
    _KvUpdateInfo& component = components[i];
    KvuComponentRecord& record = records[i];
    // Relies on KvGetUpdateComponent placing the full rule directly before the small one. Small
    // rule 2345006 fits full rule 2345 (2345006 / 1000); with full rule 2344 both are left alone,
    // which also takes back the update action the previous pass may have set.
    if (component.klass == KV_CLASS_PATTERN && component.type == KV_TYPE_SPAM_RULE && i > 0 &&
        components[i - 1].type == KV_TYPE_SPAM_RULE_FULL && record.latest.version / 1000 != records[i - 1].latest.version) {
      record.action = KVU_ACTION_LEAVE;
      records[i - 1].action = KVU_ACTION_LEAVE;
      KVLOG0("Inconsistent Korvi full pattern and small pattern, do not update it!");
      continue;
    }
    // Either step is enough: a latest version above the stored one, or a stored one above the
    // running one. With latest and stored at 105 and running at 103 the component is still
    // updated.
    if (!IsNewer(record.latest, component.stored) && !IsNewer(component.stored, component.running)) {
      KVLOG0("Create folder: Considered no need to update, Class=%d:Type=0X%X:Orig version=%d:Result version=%d",
             component.klass, component.type, component.stored.version, record.latest.version);
      continue;
    }
    record.action = KVU_ACTION_UPDATE;
    component.destination = FolderOf(component, record.latest, context);
    if (component.destination != nullptr && !KvZRNFileOpUtil::isDir(component.destination)) {
      KVLOG0("CreateDir at %s", component.destination);
      KvZRNFileOpUtil::createDir(component.destination);
      // A pattern folder that had to be created holds no earlier pattern, so the full download
      // option is set. It is global and applies to the run, not just to this component.
      if (component.klass == KV_CLASS_PATTERN) g_option |= KVU_OPT_FULL_DOWNLOAD;
    }
  }
  return 0;
}
