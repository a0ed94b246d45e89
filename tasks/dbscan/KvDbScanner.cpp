// KvDbScanner: the run's mode from the arguments, the start data (shared-mail
// link, product databases, engine versions), the recovery of stopped runs
// and the settings of the mode.
//
// Argument rules: a last argument beginning with "=" is the notes.ini path
// the server appends and is not counted; "-debug <level>" may come first;
// "-manual <list>" and "-schedule <DocID>" choose their modes, any other
// option word the default scan.
#include "KvDbScanner.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "CCloudwellSetting.h"
#include "KvActionHandle.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvDbScanJournal.h"
#include "KvDbScanSeams.h"
#include "KvDbScanWorker.h"
#include "KvI18NMessage.h"
#include "KvPolicy.h"
#include "KvRealtimeBuild.h"
#include "KvRegKey.h"
#include "KvRegRead.h"
#include "KvServerTaskContext.h"
#include "KvTaskClock.h"
#include "KvUrlScanner.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

// Paths relative to the data directory, in native characters. Init translates each one into
// m_excludeNames, whose slots hold 29 characters plus the zero, so a longer entry added here would
// be cut and no longer match. KV_ZRN_EXCLUDE_FILE_COUNT has to grow with the list, because the
// loops in Init and IsRequiredScan run up to it.
const char* const ZRNExcludeFiles[KV_ZRN_EXCLUDE_FILE_COUNT] = {
    "zrn/zrconf.nsf", "zrn/zrvlog.nsf",   "zrn/zrency.nsf",      "zrn/zrtime.nsf",  "zrn/zrquar.nsf", "zrn/zrhelp.nsf",
    "zrn/zrmsg.nsf",  "zrn/zrftypes.nsf", "zrn/zrnapproved.nsf", "zrn/zrlists.nsf", "zrn/zrnzelk.nsf"};

// Despite its name this is an absolute point in time, not a remaining span; 0 means that the run
// has no time limit.
time_t g_dwSecondBeforeStop = 0;
char g_szNativeTempDir[512] = {0};

// GetNextDBName picks one of the two by mode: the first for the "-manual" list, the second for
// lists read from the settings.
const char* const KvDbScanner::m_pNamelistSepInArg = ";";
const char* const KvDbScanner::m_pNamelistSepInSetting = ";";

namespace {

// Longest accepted duration, a little under seven days. SetStopScanTime treats a larger value like
// a missing one, as no limit.
const int kMaxDurationMinutes = 10000;
const uint32_t kSecondsPerDay = 86400;
const int kRecoveredMessage = 22159;

void NativeDataDirectory(char* out, size_t size) {
  char lmbcs[256] = {0};
  OSGetDataDirectory(lmbcs);
  WORD length = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), out,
                            static_cast<WORD>(size - 1));
  // The translation does not end its output with a zero, so it is set here; the clamp keeps the
  // index inside the buffer.
  out[length < size ? length : size - 1] = 0;
}

// The text value into a buffer of size bytes; false when missing or longer.
bool BoundedText(const KvRegKey* key, const char* name, char* out, size_t size) {
  std::string text;
  // The >= leaves room for the zero: a buffer of 127 takes at most 126 characters. On failure the
  // buffer is left untouched, so callers clear it first.
  if (!KvRegRead::Text(key, name, &text) || text.size() >= size) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// The temporary folder of the run: the local setting, or the data directory.
void SetNativeTempDir(KvRegKey* local, const char* name) {
  char lmbcs[256] = {0};
  // A missing, unreadable or overlong setting (256 bytes or more) falls back to the data
  // directory, so the folder is set in every case.
  if (local == nullptr || !BoundedText(local, name, lmbcs, 256)) OSGetDataDirectory(lmbcs);
  WORD length = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), g_szNativeTempDir,
                            sizeof g_szNativeTempDir - 1);
  g_szNativeTempDir[length] = 0;
}

// Only the first character counts, and the 'Y' must be a capital; "Yes" and "1" pass, "yes" and ""
// do not.
bool BeginsYesOrOne(const std::string& text) { return !text.empty() && (text[0] == 'Y' || text[0] == '1'); }

}  // namespace

// Turns the duration in minutes into the end time. With 90 minutes the limit lies 90 * 60 = 5400
// seconds after now; a missing rule, 0, a negative value or more than 10000 clears the limit left
// by an earlier call.
void SetStopScanTime(KvRegKey* rule) {
  int minutes = 0;
  if (rule != nullptr && KvRegRead::Number(rule, "ScanDuration", &minutes) && minutes >= 1 &&
      minutes <= kMaxDurationMinutes) {
    g_dwSecondBeforeStop = KvTaskClock::Now() + static_cast<time_t>(minutes) * 60;
  } else {
    g_dwSecondBeforeStop = 0;
  }
}

// The zero test has to come first: without it "no limit" would look like a time long past and end
// every scan. The limit itself still counts as in time; stopping begins one second later.
int IsRequiredStopScan() { return g_dwSecondBeforeStop != 0 && g_dwSecondBeforeStop < KvTaskClock::Now() ? 1 : 0; }

void LogScanEnd() {
  // The message goes through "%s" so that a percent sign in its text is not read as a format.
  // Number 22156 is chosen when the time limit has passed, 22155 otherwise.
  AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(IsRequiredStopScan() ? 22156 : 22155));
}

KvDbScanner::KvDbScanner()
    : m_iMode(KV_DBSCAN_MODE_NONE),
      m_pArgList(nullptr),
      m_pDocID(nullptr),
      m_iManualIncremental(0),
      m_pLocalKey(nullptr),
      m_pEffectiveKey(nullptr),
      m_pWebReputationKey(nullptr),
      m_iUrlScan(0),
      m_iPatternCondition(0),
      m_iEngineCondition(0),
      m_dwRescanInterval(0),
      m_iScheduleIncremental(0),
      m_iWorkerCount(0),
      m_hWorkerQueue(0),
      m_hScannedOIDQueue(0),
      m_iTaskType(KvActionHandle::kManualScan),
      m_progress(new KvDbScanProgress()) {
  m_szSharedMailDB[0] = 0;
  m_szEngineVersion[0] = 0;
  m_szPatternVersion[0] = 0;
  // Empty slots make IsRequiredScan fall back to the untranslated ZRNExcludeFiles names, so the
  // product's databases stay excluded even before Init has run.
  memset(m_excludeNames, 0, sizeof m_excludeNames);
}

KvDbScanner::~KvDbScanner() {
  // Zero marks a queue that was not opened, as the constructor leaves it.
  if (m_hWorkerQueue != 0) MQClose(m_hWorkerQueue, 0);
  if (m_hScannedOIDQueue != 0) MQClose(m_hScannedOIDQueue, 0);
}

// Stores the mode and pointers into argv without copying the text, so argv has to outlive the
// scanner. With "-debug 2 -manual a.nsf =notes.ini" argc is 6, the last argument is dropped, count
// is 5 and the option is taken from argv[3].
int KvDbScanner::ParseArguments(int argc, char** argv) {
  int count = argc;
  if (count > 1 && argv[count - 1] != nullptr && argv[count - 1][0] == '=') --count;
  if (count <= 1) {
    m_iMode = KV_DBSCAN_MODE_DEFAULT;
    return 0;
  }
  const char* option = nullptr;
  const char* value = nullptr;
  if (strcasecmp(argv[1], "-debug") != 0) {
    // Without "-debug" exactly one option and its value are accepted; a lone "-manual" gives count
    // 2 and is refused.
    if (count != 3) return KV_DBS_ERR_BAD_ARGUMENTS;
    option = argv[1];
    value = argv[2];
  } else if (count == 3) {
    m_iMode = KV_DBSCAN_MODE_DEFAULT;  // a debug level and nothing else
    return 0;
  } else if (count == 5) {
    option = argv[3];
    value = argv[4];
  } else {
    return KV_DBS_ERR_BAD_ARGUMENTS;
  }
  if (strcasecmp(option, "-manual") == 0) {
    m_iMode = KV_DBSCAN_MODE_MANUAL;
    m_pArgList = value;
  } else if (strcasecmp(option, "-schedule") == 0) {
    m_iMode = KV_DBSCAN_MODE_SCHEDULE;
    m_pDocID = value;
  } else {
    m_iMode = KV_DBSCAN_MODE_DEFAULT;
  }
  return 0;
}

void KvDbScanner::PrintUsage() {
  for (int number = 22101; number <= 22104; ++number)
    AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(number));
}

// Has to run before the selection: it fills the shared-mail name and the translated exclusion
// names that IsRequiredScan compares. A missing link file is no error and leaves the shared-mail
// name empty.
int KvDbScanner::Init() {
  char directory[512];
  NativeDataDirectory(directory, sizeof directory);
  char linkPath[1024];
  kv_snprintf(linkPath, sizeof linkPath, "%s/mailobj.nsf", directory);
  m_szSharedMailDB[0] = 0;
  // "mailobj.nsf" is read as a text file whose first line is the path of the shared-mail database.
  if (FILE* link = fopen(linkPath, "r")) {
    char line[1024] = {0};
    if (fgets(line, sizeof line, link) != nullptr) {
      line[strcspn(line, "\n")] = 0;
      line[strcspn(line, "\r")] = 0;
      char lmbcs[1024] = {0};
      WORD length =
          OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, line, static_cast<WORD>(strlen(line)), lmbcs, sizeof lmbcs - 1);
      lmbcs[length] = 0;
      // Only the last path part is kept: "/data/mail/store1.nsf" becomes "store1.nsf". A line
      // without a slash is taken whole.
      const char* slash = strrchr(lmbcs, '/');
      kv_strncpy(m_szSharedMailDB, slash ? slash + 1 : lmbcs, sizeof m_szSharedMailDB, 255);
    }
    fclose(link);
  }
  for (int i = 0; i < KV_ZRN_EXCLUDE_FILE_COUNT; ++i) {
    WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, ZRNExcludeFiles[i],
                              static_cast<WORD>(strlen(ZRNExcludeFiles[i])), m_excludeNames[i], 29);
    m_excludeNames[i][length < 30 ? length : 29] = 0;
  }
  GetScanEngineVersions(m_szEngineVersion, 256, m_szPatternVersion, 256);
  return 0;
}

// Overwrites the versions that Init stored, so it has to be called after Init to have an effect.
void KvDbScanner::SetVersionsForTests(const char* engine, const char* pattern) {
  kv_strncpy(m_szEngineVersion, engine, sizeof m_szEngineVersion, static_cast<size_t>(-1));
  kv_strncpy(m_szPatternVersion, pattern, sizeof m_szPatternVersion, static_cast<size_t>(-1));
}

void KvDbScanner::RecoverStoppedRuns() {
  const std::string folder = gZRNInit.tempDir;
  // Without a temporary folder nothing is recovered and m_journal stays empty.
  if (folder.empty()) return;
  // Recovery comes before this run opens its own journal in the same folder, so the search for
  // stopped runs cannot come across it.
  KvDbScanJournal::Recovery recovered = KvDbScanJournal::Recover(folder);
  if (recovered.journals > 0) {
    AddInLogMessageText(KvI18NMessage::GetMessage(kRecoveredMessage), NOERROR, recovered.journals,
                        recovered.quotasRestored, recovered.marksRemoved);
  }
  m_journal.reset(new KvDbScanJournal());
  int error = m_journal->Open(folder);
  KVLOG(1, "Scan journal %s (%d journals of stopped runs recovered)", m_journal->Path().c_str(), recovered.journals);
  if (error != 0) {
    // Without a journal the run still scans; a kill could then leave a
    // raised quota or a mark behind, so the log says why.
    KVLOG0("No scan journal in %s (errno %d): a stopped run cannot be recovered by the next one", folder.c_str(),
           error);
    m_journal.reset();
  }
}

// Borrows the policy keys for the length of one run and releases them on each way out. A scheduled
// run takes its rule from the effective policy; manual and default runs both go through
// ManualDBScan with the action setting.
int KvDbScanner::StartDBScan(KvServerTaskContext* context) {
  KvPolicy* policy = context->GetScanPolicy();
  KvRegKey* local = nullptr;
  KvRegKey* effective = nullptr;
  if (policy->QueryLocalSetting(&local) != 0 || local == nullptr) return KV_DBS_ERR_NO_LOCAL;
  if (policy->QueryEffectivePolicy(&effective) != 0 || effective == nullptr) {
    // The second query failed, so the key of the first has to be given back here; the common
    // release below is not reached.
    policy->ReleaseKey(local);
    return KV_DBS_ERR_NO_POLICY;
  }
  m_pLocalKey = local;
  m_pEffectiveKey = effective;
  int code = 0;
  if (m_iMode == KV_DBSCAN_MODE_SCHEDULE) {
    KvRegKey* settingDocument = KvRegRead::Subkey(effective, "settingdocument");
    if (settingDocument == nullptr) {
      KVLOG0("No Policy document!");
      code = KV_DBS_ERR_NO_SETTINGDOCUMENT;
    } else {
      // Set before the scan starts, because g_szNativeTempDir is shared by the whole task; each of
      // the two paths has its own setting name.
      SetNativeTempDir(local, "ScheduleDBScanTempDir");
      code = ScheduleDBScan(context, settingDocument);
    }
  } else {
    KvRegKey* action = nullptr;
    if (policy->QueryActionSetting(&action) != 0 || action == nullptr) {
      code = KV_DBS_ERR_NO_POLICY;
    } else {
      SetNativeTempDir(local, "ManualDBScanTempDir");
      code = ManualDBScan(context, action);
      policy->ReleaseKey(action);
    }
  }
  // The members are cleared so that the scanner holds no pointer to a released key once this
  // method returns.
  m_pWebReputationKey = nullptr;
  m_pLocalKey = nullptr;
  m_pEffectiveKey = nullptr;
  policy->ReleaseKey(local);
  policy->ReleaseKey(effective);
  // Matches the StaticInit in ReadUrlSwitch, which sets m_iUrlScan only when the engine really
  // started.
  if (m_iUrlScan) KvUrlScanner::StaticCleanup();
  return code;
}

// Settles whether this run rates URLs. m_iUrlScan holds the outcome, not the wish: a rule that
// says '1' while the engine fails to start leaves it at 0.
void KvDbScanner::ReadUrlSwitch(KvRegKey* rule) {
  char urlSwitch[10] = {0};
  m_pWebReputationKey = KvRegRead::Subkey(rule, "ZQV");
  bool on = m_pWebReputationKey != nullptr &&
            BoundedText(m_pWebReputationKey, "DelvaEnable", urlSwitch, sizeof urlSwitch) && urlSwitch[0] == '1';
  m_iUrlScan = 0;
  if (on) {
    // The rating runs only when its engine starts; a rule that switches it
    // on while it cannot start is reported (KvDbScanSeams), not passed.
    m_iUrlScan = KvUrlScanner::StaticInit(false) == 0 ? 1 : 0;
    if (!m_iUrlScan) KVLOG0("URL reputation is switched on but the URL engine cannot start");
  }
  // Called after the engine start, so the shared setting receives the actual state, including a 0
  // that resets an earlier run's value.
  if (CCloudwellSetting* cloud = CCloudwellSetting::GetInstance()) cloud->SetDevlaEnable(m_iUrlScan);
  std::vector<std::string> unavailable = KvDbScanSeams::UnavailableSteps(rule, on && !m_iUrlScan);
  KvDbScanSeams::Report(
      unavailable, rule, m_pEffectiveKey,
      m_iMode == KV_DBSCAN_MODE_SCHEDULE ? KvActionHandle::kScheduledScan : KvActionHandle::kManualScan);
}

int KvDbScanner::ManualDBScan(KvServerTaskContext* context, KvRegKey* action) {
  KvRegKey* rule = KvRegRead::Subkey(action, "dbscan");
  if (rule == nullptr) return KV_DBS_ERR_NO_POLICY;
  ReadUrlSwitch(rule);
  std::string incremental;
  if (KvRegRead::Text(rule, "IncrementalEnabled", &incremental)) {
    // Only '1' switches this on; the scheduled counterpart in GetIncrementalSetting also takes
    // 'Y'.
    m_iManualIncremental = !incremental.empty() && incremental[0] == '1';
  } else {
    m_iManualIncremental = 0;
    KVLOG0(" Can't get the incremental setting!");
  }
  return ScanDBForRule(context, rule);
}

// Reads the incremental switch and the conditions for scanning a database again. All fields are
// reset first, so a missing "ScanConditions" leaves both conditions and the interval at 0; the
// interval is read only after that list. ScheduleDBScan goes on whatever is returned.
int KvDbScanner::GetIncrementalSetting(KvRegKey* rule) {
  std::string text;
  m_iScheduleIncremental = KvRegRead::Text(rule, "IncrementalEnabled", &text) && BeginsYesOrOne(text) ? 1 : 0;
  m_iPatternCondition = 0;
  m_iEngineCondition = 0;
  m_dwRescanInterval = 0;
  std::vector<std::string> conditions;
  if (!KvRegRead::TextList(rule, "ScanConditions", &conditions)) return KV_REG_ERR_NO_VALUE;
  for (const std::string& entry : conditions) {
    // The first character of an entry selects the condition, and both may be set by one list, such
    // as "1" and "2".
    if (!entry.empty() && entry[0] == '1') m_iPatternCondition = 1;
    if (!entry.empty() && entry[0] == '2') m_iEngineCondition = 1;
  }
  int days = 0;
  // Days are stored as seconds: 7 becomes 604800. Zero, negative or missing leaves 0.
  if (KvRegRead::Number(rule, "RescanInterval", &days) && days > 0)
    m_dwRescanInterval = static_cast<uint32_t>(days) * kSecondsPerDay;
  return 0;
}

// Finds the rule whose "DocID" equals the "-schedule" value by going through the subkeys in order.
// A subkey that cannot be read, or has no usable DocID, ends the search with an error even if a
// later one would match; reaching the end without a match counts as success with nothing scanned.
int KvDbScanner::ScheduleDBScan(KvServerTaskContext* context, KvRegKey* settingDocument) {
  KvRegKey* schedule = KvRegRead::Subkey(settingDocument, "schdbscan");
  std::string enabled;
  if (schedule == nullptr || !KvRegRead::Text(schedule, "Enabled", &enabled)) return KV_DBS_ERR_NO_SETTING;
  if (!BeginsYesOrOne(enabled)) return KV_DBS_ERR_SCHEDULE_OFF;
  KvRegKey* rule = nullptr;
  for (unsigned index = 0;; ++index) {
    char name[255] = {0};
    uint32_t length = 0;
    if (schedule->EnumSubkey(index, name, sizeof name, &length) != 0) return 0;  // no rule of that DocID
    KvRegKey* candidate = nullptr;
    if (schedule->GetSubkey(name, &candidate) != 0 || candidate == nullptr) return KV_DBS_ERR_NO_SETTING;
    char docId[127] = {0};
    if (!BoundedText(candidate, "DocID", docId, sizeof docId)) return KV_DBS_ERR_NO_SETTING;
    // The comparison is exact, including case.
    if (m_pDocID != nullptr && strcmp(docId, m_pDocID) == 0) {
      rule = candidate;
      break;
    }
  }
  GetIncrementalSetting(rule);
  ReadUrlSwitch(rule);
  return ScanDBForRule(context, rule);
}
