// KvUpdateContext.cpp - the run's arguments, its settings in the
// configuration tree and the list of components it updates.
//
// The settings key of the run ("run key") depends on the run mode: on
// demand the action setting "update"; scheduled the rule of "schupdate"
// whose DocID the scheduler passed; real-time deploy "schupdate" itself;
// from the management server "hgupdate" of the management-agent subtree.
#include <string.h>
#include <strings.h>

#include <string>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvPolicy.h"
#include "KvRegKey.h"
#include "KvText.h"
#include "KvUpdateRun.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

namespace {

// One component code of "ComponentType" (its first character).
struct ComponentCode {
  char code;
  uint32_t klass;
  int family;  // engines: the family; -1 otherwise
  const char* folder;
  const char* notifySwitch;
  bool switchPerPlatformOnly;  // read only when records are made per platform
  const char* debugLine;
};

// Codes 1, 4, 6 and 7 share one folder, and 6 and 7 one notify switch. A new pattern code also
// needs its own case in KvGetUpdateComponent, where the default branch makes an exception list
// record.
const ComponentCode kCodes[] = {
    {'0', KV_CLASS_PROGRAM, -1, "program", "ProgramNotifyEnabled", true, "ZRN product is updating!"},
    {'1', KV_CLASS_PATTERN, -1, "pattern/noksi", "PatternNotifyEnabled", false, "Virus pattern is updating!"},
    {'2', KV_CLASS_ENGINE, KV_FAMILY_NOKSI, "engine/noksi", "EngineNotifyEnabled", true, "Virus engine is updating!"},
    {'3', KV_CLASS_ENGINE, KV_FAMILY_KORVI, "engine/korvi", "SpamNotifyEnabled", false, "Anti spam engine is updating!"},
    {'4', KV_CLASS_PATTERN, -1, "pattern/noksi", "SpywareNotifyEnabled", false, "Spyware pattern is updating!"},
    {'5', KV_CLASS_PATTERN, -1, "pattern/korvi", "SpamRuleNotifyEnabled", false, "Anti-spam rule is updating!"},
    {'6', KV_CLASS_PATTERN, -1, "pattern/noksi", "QuillnetNotifyEnabled", false,
     "BlackList of Quillnet pattern is updating!"},
    {'7', KV_CLASS_PATTERN, -1, "pattern/noksi", "QuillnetNotifyEnabled", false,
     "WhiteList of Quillnet pattern is updating!"},
    {'8', KV_CLASS_ENGINE, KV_FAMILY_DELVA, "engine/delva", "DelvaNotifyEnabled", false, "DELVA engine is updating!"},
    {'9', KV_CLASS_ENGINE, KV_FAMILY_PLOM, "engine/plom", "PLOMEngineNotifyEnabled", true, "PLOM engine is updating!"},
};

// Null for an unknown code; the caller skips such entries instead of failing the run.
const ComponentCode* CodeOf(char code) {
  for (const ComponentCode& entry : kCodes) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// GetValue stores a pointer to the list in object, so the size passed is that of a pointer. A null
// key and an unreadable value both give null.
KvTextList* TextList(const KvRegKey* key, const char* name) {
  void* object = nullptr;
  if (key == nullptr || key->GetValue(name, &object, KV_REG_TEXTLIST, sizeof object, nullptr) != 0) return nullptr;
  return static_cast<KvTextList*>(object);
}

// The notify flag of a switch: 1 when its text begins with '1'.
uint32_t NotifyFlag(const KvRegKey* key, const char* name) {
  // A missing value counts as off.
  char text[64];
  return KvKeyText(key, name, text, sizeof text) && text[0] == '1' ? 1 : 0;
}

// Sets only what the code table decides; KvGetUpdateComponent adds platform, language, notify flag
// and stored version afterwards.
_KvUpdateInfo Record(uint32_t klass, uint32_t type, const char* folder) {
  _KvUpdateInfo record;
  record.klass = klass;
  record.type = type;
  kv_strncpy(record.folder, folder, sizeof record.folder, static_cast<size_t>(-1));
  return record;
}

}  // namespace

// Must run before KvInitUpdateContext, which chooses the run key by runMode and finds the
// scheduled rule by docId. Options match in any letter case, but the argument count must be exact;
// anything else returns an error and leaves runMode untouched.
int KvParseArguments(int argc, char** argv, _KvUpdateContext* context) {
  if (argc == 1) {
    context->runMode = KV_RUN_ON_DEMAND;
    KVLOG0("On demand update!!!");
    return 0;
  }
  if (argc == 2 && strcasecmp(argv[1], "-hgagent") == 0) {
    context->runMode = KV_RUN_HGAGENT;
    KVLOG0("Update from HG server!!!");
    return 0;
  }
  if (argc == 2 && strcasecmp(argv[1], "-realtime") == 0) {
    context->runMode = KV_RUN_REALTIME;
    KVLOG0("Real Time Deploy!!!");
    return 0;
  }
  if (argc == 3 && strcasecmp(argv[1], "-schedule") == 0) {
    context->runMode = KV_RUN_SCHEDULED;
    kv_strncpy(context->docId, argv[2], sizeof context->docId, static_cast<size_t>(-1));
    KVLOG0("Schedule update,DocID is %s!!!", context->docId);
    return 0;
  }
  // The second argument is not read here; the run is otherwise an ordinary on-demand one.
  if (argc == 3 && strcasecmp(argv[1], "-debug") == 0) {
    context->runMode = KV_RUN_ON_DEMAND;
    KVLOG0("On demand update in debug mode");
    return 0;
  }
  return KV_UPD_ERR_ARGUMENTS;
}

int KvInitUpdateContext(KvPolicy* policy, _KvUpdateContext* context) {
  context->policy = policy;
  // All key pointers are cleared before the first query that can fail, so KvReleaseContext never
  // meets an undefined pointer after an early return.
  context->effectivePolicy = context->action = context->runKey = context->local = context->runCopy = nullptr;
  context->recipients = nullptr;
  context->keepEngines = context->keepPatterns = context->retryCount = 0;
  context->noDeploy = context->failureNotify = context->downloadLog = context->deployLog = 0;
  context->source[0] = context->password[0] = context->userName[0] = 0;
  context->proxyAddress[0] = context->proxyPassword[0] = context->proxyUserName[0] = 0;
  context->successTemplate[0] = context->failureTemplate[0] = 0;
  // The trailing "/" is needed: FolderOf joins the area and the component folder without a
  // separator.
  kv_strncpy(context->downloadFolder, (KvDownloadArea() + "/").c_str(), sizeof context->downloadFolder,
             static_cast<size_t>(-1));

  // Has to happen before the component list is built, because the virus pattern record takes its
  // type from this variable and KvGetRunningComponentVer compares against it. Any nonzero setting
  // switches it.
  if (OSGetEnvironmentLong("ZRNUseAltVirusPattern") != 0) {
    pattern_noksi_type = KV_TYPE_LEGACY_VIRUS_PATTERN;
    KVLOG0("Legacy Virus Pattern used!");
  }
  if (policy->QueryLocalSetting(&context->local) != 0) {
    KVLOG0("QueryLocalSetting fail!");
    return KV_UPD_ERR_ARGUMENTS;
  }
  char flag[8];
  // Each log choice is on only when the value can be read and begins with '1'.
  context->downloadLog = KvKeyText(context->local, "NewComDownloadLogChoice", flag, sizeof flag) && flag[0] == '1';
  context->deployLog = KvKeyText(context->local, "NewComDeployLogChoice", flag, sizeof flag) && flag[0] == '1';
  if (policy->QueryEffectivePolicy(&context->effectivePolicy) != 0) {
    KVLOG0("QueryEffectivePolicy fail!");
    return KV_UPD_ERR_ARGUMENTS;
  }

  uint16_t status = 0;
  // On-demand and management server runs return from inside the switch; only scheduled and
  // real-time runs continue to the schedule settings below.
  switch (context->runMode) {
    case KV_RUN_ON_DEMAND:
      status = policy->QueryActionSetting(&context->action);
      if (status != 0) {
        KVLOG0("QUERY EFFECTIVE POLICY FAILED!!!n");
        return status;
      }
      status = context->action->GetSubkey("update", &context->runKey);
      if (status != 0) {
        KVLOG0("GET POLICY SUB KEY FAILED!!!");
        return status;
      }
      return 0;
    case KV_RUN_HGAGENT:
      status = policy->QueryHGSetting(&context->runCopy);
      if (status != 0) {
        KVLOG0("QUERY QBX SETTING FAILED");
        return status;
      }
      status = context->runCopy->GetSubkey("hgupdate", &context->runKey);
      if (status != 0) {
        KVLOG0("GET UPDATE SETTING FAILED");
        return status;
      }
      return 0;
    default:
      break;
  }
  // This is a second key on the effective policy, besides effectivePolicy. The run key is reached
  // through it, and KvReleaseContext releases both.
  status = policy->QueryEffectivePolicy(&context->runCopy);
  if (status != 0) {
    KVLOG0("QUERY EFFECTIVE POLICY FAILED");
    return status;
  }
  KvRegKey* settings = nullptr;
  if (context->runCopy->GetSubkey("settingdocument", &settings) != 0) {
    KVLOG0("No Policy document!");
    return KV_UPD_ERR_NO_POLICY_DOCUMENT;
  }
  KvRegKey* schedule = nullptr;
  if (settings->GetSubkey("schupdate", &schedule) != 0) {
    KVLOG0("Get subkey failed!!!");
    return 1;
  }
  bool realtime = context->runMode == KV_RUN_REALTIME;
  char enabled[8];
  // The two modes have separate switches under the same subkey. A missing "ActiveDeploy" means
  // real-time deploy is switched off, while a missing "Enabled" is a plain error (1) for a
  // scheduled run.
  if (!KvKeyText(schedule, realtime ? "ActiveDeploy" : "Enabled", enabled, sizeof enabled)) {
    if (realtime) {
      KVLOG0("Error1: ZRNERR_UPDATE_REALTIME_DISABLE");
      return KV_UPD_ERR_SWITCHED_OFF;
    }
    KVLOG0("Error: GetValue->SCHEUPDATE_ENABLE");
    return 1;
  }
  // Only a capital 'Y' or '1' as first character counts as on; this test serves both modes.
  if (enabled[0] != 'Y' && enabled[0] != '1') {
    KVLOG0("Error2: ZRNERR_UPDATE_REALTIME_DISABLE");
    return KV_UPD_ERR_SWITCHED_OFF;
  }
  // Real-time deploy keeps this key; a scheduled run goes on to look for its own rule among the
  // subkeys.
  context->runKey = schedule;
  if (realtime) return 0;
  char name[256];
  uint32_t length = 0;
  // The enumeration ends at the first nonzero return. Rules are read in order up to the match, so
  // one without a DocID before it ends the run with an error, whereas those after it are not
  // looked at.
  for (uint32_t index = 0; schedule->EnumSubkey(index, name, sizeof name, &length) == 0; ++index) {
    KvRegKey* rule = nullptr;
    if (schedule->GetSubkey(name, &rule) != 0) {
      KVLOG0("Get rule name failed!");
      return 1;
    }
    char docId[256];
    if (!KvKeyText(rule, "DocID", docId, sizeof docId)) {
      KVLOG0("Get doc id failed!");
      return 1;
    }
    // Unlike the options on the command line, the DocID must match in letter case too.
    if (strcmp(docId, context->docId) == 0) {
      context->runKey = rule;
      break;
    }
  }
  return 0;
}

// The first matching entry wins; without a match record->stored is left as it was.
void KvPickComVer(_KvUpdateInfo* record, const std::vector<_KvUpdateInfo>& stored) {
  for (const _KvUpdateInfo& entry : stored) {
    if (entry.klass != record->klass || entry.type != record->type) continue;
    // Programs share one type on all platforms, so the platform must match as well. Engines need
    // no such test, since their type already differs by platform.
    if (record->klass == KV_CLASS_PROGRAM && entry.platform != record->platform) continue;
    record->stored = entry.stored;
    return;
  }
}

// Needs the runKey set by KvInitUpdateContext. It rebuilds context->components from
// "ComponentType", one or more records per code, and then reads the notification and deploy
// settings of the run.
int KvGetUpdateComponent(const std::vector<_KvUpdateInfo>& stored, _KvUpdateContext* context) {
  const KvRegKey* run = context->runKey;
  KvTextList* types = TextList(run, "ComponentType");
  if (types == nullptr) return KV_UPD_ERR_ARGUMENTS;
  int32_t number = 0;
  // A value out of range is replaced by the default, not clamped: 12 pattern files gives 3, not
  // 10. Patterns allow 2 to 10, engines 1 to 10 with a default of 2.
  context->keepPatterns = KvKeyNumber(run, "MaxPatternFiles", &number) && number >= 2 && number <= 10 ? number : 3;
  number = 0;
  context->keepEngines = KvKeyNumber(run, "MaxScanEngines", &number) && number >= 1 && number <= 10 ? number : 2;
  KvTextList* platforms = nullptr;
  // In store mode the platform list is neither read nor required, as only this platform's builds
  // are used.
  if (!context->storeFlag) {
    platforms = TextList(run, "ComponentPlatform");
    if (platforms == nullptr) {
      KVLOG0("unable to get the setting from HGAagentUpdate->OS.");
      return KV_UPD_ERR_ARGUMENTS;
    }
  }
  // 0 means not read yet. KvGetZRNLanguage opens a database and returns at least 1, so it is
  // called at most once here, and only when a program record is made.
  int language = 0;
  std::vector<_KvUpdateInfo>& list = context->components;
  list.clear();
  for (WORD i = 0; i < types->GetCount(); ++i) {
    const std::string& entry = (*types)[i];
    // Only the first character of an entry counts.
    const ComponentCode* code = entry.empty() ? nullptr : CodeOf(entry[0]);
    if (code == nullptr) continue;
    KVLOG0("%s", code->debugLine);
    // Marks where this code's records begin, so that the loop at the end sets the notify flag and
    // stored version on these alone.
    size_t first = list.size();
    if (code->klass == KV_CLASS_PATTERN) {
      switch (code->code) {
        case '1': list.push_back(Record(KV_CLASS_PATTERN, pattern_noksi_type, code->folder)); break;
        case '4': list.push_back(Record(KV_CLASS_PATTERN, KV_TYPE_SPYWARE_PATTERN, code->folder)); break;
        case '5':
          // The full rule must stay directly before the small one: KvPrepareDestination compares
          // each small rule with the record just before it.
          list.push_back(Record(KV_CLASS_PATTERN, KV_TYPE_SPAM_RULE_FULL, code->folder));
          list.push_back(Record(KV_CLASS_PATTERN, KV_TYPE_SPAM_RULE, code->folder));
          break;
        case '6': list.push_back(Record(KV_CLASS_PATTERN, KV_TYPE_BLOCK_LIST, code->folder)); break;
        default: list.push_back(Record(KV_CLASS_PATTERN, KV_TYPE_EXCEPTION_LIST, code->folder)); break;
      }
    } else {
      // One record per platform letter with a build of this kind; in store
      // mode only this platform's.
      std::vector<const KvPlatform*> rows;
      if (context->storeFlag) {
        rows.push_back(KvPlatformOfLetter(KV_OWN_PLATFORM));
      } else {
        for (WORD p = 0; p < platforms->GetCount(); ++p) {
          const std::string& letter = (*platforms)[p];
          const KvPlatform* row = letter.empty() ? nullptr : KvPlatformOfLetter(letter[0]);
          // Empty entries and letters without a platform row are dropped silently.
          if (row != nullptr) rows.push_back(row);
        }
      }
      for (const KvPlatform* row : rows) {
        if (code->klass == KV_CLASS_PROGRAM) {
          _KvUpdateInfo record = Record(KV_CLASS_PROGRAM, KV_TYPE_PROGRAM, code->folder);
          record.platform = row->programPlatform;
          if (language == 0) language = KvGetZRNLanguage();
          record.language = static_cast<uint32_t>(language);
          list.push_back(record);
        } else if (row->engineType[code->family] != 0) {
          // An engine type of 0 means the platform has no build of this family, and no record is
          // made for it.
          list.push_back(Record(KV_CLASS_ENGINE, row->engineType[code->family], code->folder));
        }
      }
    }
    // For codes 0, 2 and 9 the switch is read only outside store mode; in store mode their notify
    // flag is 0. The other codes read theirs in both modes.
    bool readSwitch = !code->switchPerPlatformOnly || !context->storeFlag;
    uint32_t notify = readSwitch ? NotifyFlag(run, code->notifySwitch) : 0;
    for (size_t r = first; r < list.size(); ++r) {
      list[r].notify = notify;
      KvPickComVer(&list[r], stored);
    }
  }
  // Reached when every code was unknown, or when none of the chosen platforms has a build of the
  // chosen engines.
  if (list.empty()) {
    KVLOG0("No component selected !");
    return KV_UPD_ERR_NO_COMPONENT;
  }
  char flag[8];
  context->failureNotify = KvKeyText(run, "FailureNotifyEnabled", flag, sizeof flag) && flag[0] == '1';
  KvKeyText(run, "NotifyMessage", context->successTemplate, sizeof context->successTemplate);
  KvKeyText(run, "FailureNotifyMessage", context->failureTemplate, sizeof context->failureTemplate);
  context->recipients = nullptr;
  // On-demand runs take the recipients from the run key, scheduled ones from the effective policy,
  // where a nonzero "SeparatedAdminEnabled" picks the update list instead of the common one.
  // Real-time and management server runs have none.
  if (context->runMode == KV_RUN_ON_DEMAND) {
    context->recipients = TextList(run, "NotifyAdministrators");
  } else if (context->runMode == KV_RUN_SCHEDULED) {
    int32_t separated = 1;
    KvKeyNumber(context->effectivePolicy, "SeparatedAdminEnabled", &separated);
    context->recipients =
        TextList(context->effectivePolicy, separated != 0 ? "UpdateMailRecipients" : "AllMailRecipients");
  }
  // Deployment is held back only by an explicit '0'; a missing value means deploy.
  // KvDoReloadRestart returns at once when this flag is set.
  context->noDeploy = KvKeyText(run, "ComponentApply", flag, sizeof flag) && flag[0] == '0';
  return 0;
}

// Returns 8 for zh-CN, 4 for ja-JP and 1 for everything else, including a database or note that
// cannot be opened. The number goes into the program records and is compared again in
// KvGetRunningComponentVer, so both sides must use this function.
int KvGetZRNLanguage() {
  DBHANDLE db = NULLHANDLE;
  if (KvCommonUtil::KvDbOpen("zrn/zrconf.nsf", &db) != NOERROR) return 1;
  int language = 1;
  NOTEID id = 0;
  NOTEHANDLE note = NULLHANDLE;
  if (NSFDbGetSpecialNoteID(db, SPECIAL_ID_NOTE | NOTE_CLASS_HELP, &id) == NOERROR &&
      NSFNoteOpen(db, id, 0, &note) == NOERROR) {
    // Zero-filled, so a missing item leaves an empty text, which matches neither language and
    // keeps the default 1.
    char text[257] = {0};
    NSFItemGetText(note, "$Language", text, sizeof text - 1);
    if (strcmp(text, "zh-CN") == 0) language = 8;
    if (strcmp(text, "ja-JP") == 0) language = 4;
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  return language;
}

// A context whose policy was never set is left untouched. Afterwards the keys and the recipients
// list must no longer be used.
void KvReleaseContext(_KvUpdateContext* context) {
  KvPolicy* policy = context->policy;
  if (policy == nullptr) return;
  for (KvRegKey** key : {&context->action, &context->effectivePolicy, &context->local, &context->runCopy}) {
    policy->ReleaseKey(*key);
    *key = nullptr;
  }
  // The run key is not released by itself: it was opened below action or runCopy, which the loop
  // has just released. The recipients pointer is likewise only dropped.
  context->runKey = nullptr;
  context->recipients = nullptr;
}
