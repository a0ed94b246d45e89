// KvDbScanner: the run's mode from the arguments, the start data (shared-mail
// link, product databases, engine versions) and the settings of the mode.
//
// Argument rules: a last argument beginning with "=" is the notes.ini path
// the server appends and is not counted; "-debug <level>" may come first;
// "-manual <list>" and "-schedule <DocID>" choose their modes, any other
// option word the default scan.
//
// This build takes up the databases of the manual list for their mailboxes
// only: the incremental scan of other databases, and the default and
// scheduled modes, are not part of it (each says so in the log).
#include "KvDbScanner.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvPolicy.h"
#include "KvRealtimeBuild.h"
#include "KvRegKey.h"
#include "KvRegRead.h"
#include "KvServerTaskContext.h"
#include "notes/addin.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

const char* const ZRNExcludeFiles[KV_ZRN_EXCLUDE_FILE_COUNT] = {
    "zrn/zrconf.nsf", "zrn/zrvlog.nsf",   "zrn/zrency.nsf",      "zrn/zrtime.nsf",  "zrn/zrquar.nsf", "zrn/zrhelp.nsf",
    "zrn/zrmsg.nsf",  "zrn/zrftypes.nsf", "zrn/zrnapproved.nsf", "zrn/zrlists.nsf", "zrn/zrnzelk.nsf"};

time_t g_dwSecondBeforeStop = 0;
char g_szNativeTempDir[512] = {0};

const char* const KvDbScanner::m_pNamelistSepInArg = ";";
const char* const KvDbScanner::m_pNamelistSepInSetting = ";";

namespace {

const int kMaxDurationMinutes = 10000;

void NativeDataDirectory(char* out, size_t size) {
  char lmbcs[256] = {0};
  OSGetDataDirectory(lmbcs);
  WORD length = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), out,
                            static_cast<WORD>(size - 1));
  out[length < size ? length : size - 1] = 0;
}

// The text value into a buffer of size bytes; false when missing or longer.
bool BoundedText(const KvRegKey* key, const char* name, char* out, size_t size) {
  std::string text;
  if (!KvRegRead::Text(key, name, &text) || text.size() >= size) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// The temporary folder of the run: the local setting, or the data directory.
void SetNativeTempDir(KvRegKey* local, const char* name) {
  char lmbcs[256] = {0};
  if (local == nullptr || !BoundedText(local, name, lmbcs, 256)) OSGetDataDirectory(lmbcs);
  WORD length = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), g_szNativeTempDir,
                            sizeof g_szNativeTempDir - 1);
  g_szNativeTempDir[length] = 0;
}

}  // namespace

void SetStopScanTime(KvRegKey* rule) {
  int minutes = 0;
  if (rule != nullptr && KvRegRead::Number(rule, "ScanDuration", &minutes) && minutes >= 1 &&
      minutes <= kMaxDurationMinutes) {
    g_dwSecondBeforeStop = time(nullptr) + static_cast<time_t>(minutes) * 60;
  } else {
    g_dwSecondBeforeStop = 0;
  }
}

int IsRequiredStopScan() { return g_dwSecondBeforeStop != 0 && g_dwSecondBeforeStop < time(nullptr) ? 1 : 0; }

void LogScanEnd() {
  AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(IsRequiredStopScan() ? 22156 : 22155));
}

KvDbScanner::KvDbScanner()
    : m_iMode(KV_DBSCAN_MODE_NONE), m_pArgList(nullptr), m_pDocID(nullptr), m_iManualIncremental(0), m_iUrlScan(0) {
  m_szSharedMailDB[0] = 0;
  m_szEngineVersion[0] = 0;
  m_szPatternVersion[0] = 0;
  memset(m_excludeNames, 0, sizeof m_excludeNames);
}

KvDbScanner::~KvDbScanner() {}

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

int KvDbScanner::Init() {
  char directory[512];
  NativeDataDirectory(directory, sizeof directory);
  char linkPath[1024];
  kv_snprintf(linkPath, sizeof linkPath, "%s/mailobj.nsf", directory);
  m_szSharedMailDB[0] = 0;
  if (FILE* link = fopen(linkPath, "r")) {
    char line[1024] = {0};
    if (fgets(line, sizeof line, link) != nullptr) {
      line[strcspn(line, "\n")] = 0;
      line[strcspn(line, "\r")] = 0;
      char lmbcs[1024] = {0};
      WORD length =
          OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, line, static_cast<WORD>(strlen(line)), lmbcs, sizeof lmbcs - 1);
      lmbcs[length] = 0;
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

int KvDbScanner::StartDBScan(KvServerTaskContext* context) {
  KvPolicy* policy = context->GetScanPolicy();
  KvRegKey* local = nullptr;
  KvRegKey* effective = nullptr;
  if (policy->QueryLocalSetting(&local) != 0 || local == nullptr) return KV_DBS_ERR_NO_LOCAL;
  if (policy->QueryEffectivePolicy(&effective) != 0 || effective == nullptr) {
    policy->ReleaseKey(local);
    return KV_DBS_ERR_NO_POLICY;
  }
  int code = 0;
  if (m_iMode == KV_DBSCAN_MODE_SCHEDULE) {
    KvRegKey* settingDocument = KvRegRead::Subkey(effective, "settingdocument");
    if (settingDocument == nullptr) {
      KVLOG0("No Policy document!");
      code = KV_DBS_ERR_NO_SETTINGDOCUMENT;
    } else {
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
  policy->ReleaseKey(local);
  policy->ReleaseKey(effective);
  return code;
}

int KvDbScanner::ManualDBScan(KvServerTaskContext* context, KvRegKey* action) {
  KvRegKey* rule = KvRegRead::Subkey(action, "dbscan");
  if (rule == nullptr) return KV_DBS_ERR_NO_POLICY;
  // The URL reputation scan belongs to the database scan proper, which this
  // build does not run: the switch is only recorded.
  char urlSwitch[10] = {0};
  KvRegKey* zqv = KvRegRead::Subkey(rule, "ZQV");
  m_iUrlScan = zqv != nullptr && BoundedText(zqv, "DelvaEnable", urlSwitch, sizeof urlSwitch) && urlSwitch[0] == '1';
  std::string incremental;
  if (KvRegRead::Text(rule, "IncrementalEnabled", &incremental)) {
    m_iManualIncremental = !incremental.empty() && incremental[0] == '1';
  } else {
    m_iManualIncremental = 0;
    KVLOG0(" Can't get the incremental setting!");
  }
  return ScanDBForRule(context, rule);
}

int KvDbScanner::ScheduleDBScan(KvServerTaskContext*, KvRegKey*) {
  KVLOG0("zrndbs: the scheduled database scan (DocID %s) is not available in this build; nothing is scanned",
         m_pDocID ? m_pDocID : "");
  AddInLogMessageText("zrndbs: the scheduled database scan is not available in this build; nothing is scanned",
                      NOERROR);
  return 0;
}
