// kv_zelk_scanner.cpp - the virus filter's life: process-wide engine loading,
// construction, the settings of one rule and the configuration they push
// into the running engine, version texts.
//
// Each instance owns an engine object of both kinds and runs one of them:
// the advanced-threat engine when the rule turns on virus scanning and the
// aggressive mode, else the virus-scan engine. The configuration of any
// instance's engine is serialised by one process-wide lock.
#include <stdio.h>
#include <string.h>

#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvPathUtil.h"
#include "KvRegKey.h"
#include "KvScanEngineCallbacks.h"
#include "KvText.h"
#include "KvZELKScanner.h"
#include "notes/nls.h"
#include "notes/osenv.h"

// Shared by all instances and filled only in StaticInit; an empty text means no pattern directory
// was found.
char KvZELKScanner::msPatternDir[1024] = {0};
// Holds 0, 1 or 2 as chosen in StaticInit. The constructor hands it to both engine objects, so an
// instance built before StaticInit gets the default 0.
uint16_t KvZELKScanner::msCharEnv = 0;
kv_LOG_CRWLock KvZELKScanner::m_lock;

namespace {

const char* const kNotifyTokens[] = {"DATABASE", "OWNER_FILTER_INFORMATION", "PATTERNVERSION", "SCANENGINEVERSION",
                                     "PRODUCTVERSION"};
const char* const kFileTokens[] = {"FILE",
                                   "DETECTION",
                                   "ACTION",
                                   "MAXENTITYCOUNT",
                                   "MAXDECOMPRESSSIZE",
                                   "MAXDECOMPRESSDEPTH",
                                   "MAXDECOMPRESSCOUNT",
                                   "MAXSCANSIZE",
                                   "CAUSE"};

// Reads a text value of at most 1023 characters. A null key or a failed read gives an empty
// string, so callers that must tell an absent value from an empty one have to look at *present.
std::string LocalText(KvRegKey* key, const char* name, bool* present) {
  char buffer[1024] = {0};
  *present = key != nullptr && key->GetValue(name, buffer, KV_REG_TEXT, sizeof(buffer), nullptr) == 0;
  return buffer;
}

}  // namespace

// The rules object works on m_settings itself, so values loaded later by LoadSettings take effect
// without rebuilding it. Its callback captures this, which ties it to the address of this very
// instance.
KvZELKScanner::KvZELKScanner()
    : m_plom(new PLOMScanEngine(msCharEnv)),
      m_noksi(new NOKSIScanEngine(msCharEnv)),
      m_rules(m_settings,
              [this](const std::string& name, bool heuristic) { return IsNeedSendFileToZELKServer(name, heuristic); }) {
  const char* filterName = KvI18NMessage::GetMessage(70058);
  _initMembers(filterName);
  _initNotificationToken();
  for (const char* token : kNotifyTokens) m_notifyTokens.AddOneToken(token);
  m_filterName = filterName;
  m_detectTokens.Initialize(20, m_charsetInfo);
  for (const char* token : kFileTokens) m_detectTokens.AddOneToken(token);
  _initNKScanMembers();
}

KvZELKScanner::~KvZELKScanner() {
  KVLOG(3, "Before NKQuit in ~KvZELKScanner");
  // m_runningEngine only points at one of the two owned engines, so it is cleared before they are
  // freed. The explicit resets make the engines go away between the two log lines rather than
  // after the destructor body.
  m_runningEngine = nullptr;
  m_plom.reset();
  m_noksi.reset();
  KVLOG(3, "After NKQuit in ~KvZELKScanner");
}

// Runs once per process, ahead of the instances, because they take over msCharEnv. The character
// environment and the callbacks are set before either engine is loaded, and a failed load returns
// at once with kErrEngineLoad.
uint16_t KvZELKScanner::StaticInit(KvRegKey* localSettings, bool loadPLOM, bool loadNOKSI) {
  KVLOG(3, "KvZELKScanner staticInit(IN)");
  if (localSettings == nullptr) {
    KVLOG(1, "invalid policy handle in parameter");
    return kErrBadKey;
  }
  bool present = false;
  std::string charset = LocalText(localSettings, "ZRCharset", &present);
  char native[1024] = {0};
  // The setting is stored in LMBCS, while the search below needs native text. Passing one byte
  // less than the zeroed buffer holds keeps the result terminated.
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, charset.c_str(), static_cast<WORD>(charset.size()), native,
              sizeof(native) - 1);
  // The match is case-sensitive and looks anywhere in the text: a value containing "chinese" gives
  // 1, one containing "japanese" gives 2, and anything else, including an absent setting, gives 0.
  msCharEnv = strstr(native, "chinese") != nullptr ? 1 : (strstr(native, "japanese") != nullptr ? 2 : 0);
  msPatternDir[0] = '\0';
  KvGetLatestPath(KV_COMPONENT_PATTERN_NOKSI, msPatternDir, sizeof(msPatternDir));

  KvScanEngineCallbacks::Register(&KvZELKScanner::_collectInfo_callback, &KvZELKScanner::_afi_callback);
  if (loadPLOM && PLOMScanEngine::StaticInit(msCharEnv) != 0) {
    KVLOG(0, "failed to load PLOM Engine");
    return kErrEngineLoad;
  }
  // The NOKSI side is initialised even when only PLOM was asked for; the second argument then is
  // false, telling it that NOKSI itself was not requested.
  if (loadNOKSI || loadPLOM) {
    if (NOKSIScanEngine::StaticInit(msCharEnv, loadNOKSI) != 0) {
      KVLOG(0, "failed to load NOKSI Engine");
      return kErrEngineLoad;
    }
  }
  KvScanner::msNLSstruct = OSGetLMBCSCLS();
  return 0;
}

uint16_t KvZELKScanner::StaticCleanup() {
  PLOMScanEngine::StaticCleanup();
  NOKSIScanEngine::StaticCleanup();
  return 0;
}

int KvZELKScanner::LoadLocalSetting(KvRegKey* localSettings) {
  // The rows must stay in the order of the scanner types, because the type minus 1 is used as the
  // row index. A type outside the range falls back to row 0, the mail scan keys.
  static const char* const kKeys[][2] = {{"MailScanTempDir", "MailScanMemSize"},
                                         {"RealtimeDBScanTempDir", "RealtimeDBScanMemSize"},
                                         {"ManualDBScanTempDir", "ManualDBScanMemSize"},
                                         {"ScheduleDBScanTempDir", "ScheduleDBScanMemSize"}};
  int kind = (m_scannerType >= kMailScan && m_scannerType <= kScheduleDBScan) ? m_scannerType - 1 : 0;
  bool present = false;
  std::string folder = LocalText(localSettings, kKeys[kind][0], &present);
  int32_t megabytes = -1;
  if (localSettings == nullptr ||
      localSettings->GetValue(kKeys[kind][1], &megabytes, KV_REG_NUMBER, sizeof(megabytes), nullptr) != 0) {
    megabytes = -1;
  }
  // The base's server settings (the mail-scan folder and size) replace these
  // in LoadSettings for every task kind; they are only reported here.
  uint32_t bytes = (megabytes >= 0 && megabytes <= 10) ? static_cast<uint32_t>(megabytes) * 1048576u : 2097152u;
  KVLOG(3, "%s = %s, %s = %u", kKeys[kind][0], folder.c_str(), kKeys[kind][1], bytes);

  // Absent: every detection also goes to the console. Present: only with an
  // entry beginning "1".
  m_consoleLog = true;
  KvTextList* choices = nullptr;
  // The value may be stored as a single text or as a list. The single text is read first but
  // counts only when the list read fails; a list that was read but holds no matching entry
  // switches the console off.
  std::string single = LocalText(localSettings, "VirusFoundLogChoice", &present);
  if (localSettings != nullptr &&
      localSettings->GetValue("VirusFoundLogChoice", &choices, KV_REG_TEXTLIST, sizeof(choices), nullptr) == 0 &&
      choices != nullptr) {
    m_consoleLog = false;
    for (const std::string& entry : choices->GetEntries()) {
      if (!entry.empty() && entry[0] == '1') m_consoleLog = true;
    }
  } else if (present) {
    m_consoleLog = !single.empty() && single[0] == '1';
  }
  return 0;
}

// The order matters: the rule must be loaded before UsesPLOM can choose the engine, and the engine
// must be chosen before the versions are read, since the version getters return empty text without
// one. The result is the status of the rule load; engine configuration errors are only logged.
int KvZELKScanner::LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey) {
  _loadServerSetting(localSettings);
  uint16_t status = m_settings.Load(ruleKey, filterKey);
  m_settingsLoaded = m_settings.loaded;
  m_runningEngine =
      m_settings.UsesPLOM() ? static_cast<KvScanEngine*>(m_plom.get()) : static_cast<KvScanEngine*>(m_noksi.get());
  _refreshVersions();
  m_safeStateText = m_settings.safeStampInfoEnabled ? KvI18NMessage::GetMessage(70033) : "";

  // Held until the function returns, so the common configuration and the PLOM-only calls after it
  // form one unit that no other instance can interleave with.
  kv_LOG_CWriterSentry guard(m_lock);
  _setScanEngine();
  if (RunsPLOM()) {
    int result = m_plom->SetConfig(0x1010002, static_cast<unsigned>(m_settings.zelkScanLevel), nullptr);
    if (result < 0) {
      KVLOG(3, "NKSetConfig set NKCFG_PLOM_AGGRESSIVE_LEVEL returned error: %d, level is %d.", result,
            m_settings.zelkScanLevel);
    }
    if (m_settings.zelkAttachmentMacro) {
      NKCONFIGEX_RULE rule = {"HEUR_HAS_MACRO", 1};
      result = m_plom->SetConfigEx(0x1010001, &rule, nullptr);
      if (result < 0) KVLOG(3, "NKSetConfigEx HEUR_HAS_MACRO returned error: %d", result);
    }
  }
  return status;
}

int KvZELKScanner::_setScanEngine() {
  KvScanEngine* engine = m_runningEngine;
  if (engine == nullptr) return 0;
  // Any nonzero result here ends the configuration before a single option is set, whereas the
  // options below count only negative results as errors.
  int result = engine->SetTempPath(0, m_tempDir);
  if (result != 0) {
    KVLOG(1, "NKSetTempPath(%s) returned error: %d", m_tempDir, result);
    return result;
  }
  const KvZELKScanSettings& s = m_settings;
  struct Step {
    const char* name;
    int result;
  };
  // The variable is a switch for turning the option off, so the test is inverted: unset reads as 0
  // and gives 1, while a value of 1 gives 0.
  long aggressiveDisable = OSGetEnvironmentLong("PostsiftAggressiveDisable");
  // The engine calls happen while this array is being initialised, in the order written. One
  // failing call therefore doesn't stop the following ones, and the loop afterwards merely logs
  // the negative results. The heuristic level is sent only with generic macro scanning on;
  // otherwise its entry is a plain 0.
  const Step steps[] = {
      {"SetExtractFileSizeLimit", engine->SetExtractFileSizeLimit(s.extractSizeLimit)},
      {"SetDecompressLayer", engine->SetDecompressLayer(static_cast<int>(s.decompressLayers))},
      {"SetExtractArchiveFlag", engine->SetExtractArchiveFlag(s.compressedScan ? 1 : 0)},
      {"SetSmartDecompressFlag", engine->SetSmartDecompressFlag(s.compressedScan ? 1 : 0)},
      {"SetConfig(heuristics)", engine->SetConfig(0xFF000003u, s.quillnet ? 1u : 0u, nullptr)},
      {"SetConfig(aggressive)", engine->SetConfig(0xFF000007u, aggressiveDisable <= 0 ? 1u : 0u, nullptr)},
      {"SetCleanZipFlag", engine->SetCleanZipFlag(s.compressedClean ? 1 : 0)},
      {"SetStripMacroFlag", engine->SetStripMacroFlag(s.stripMacro ? 1 : 0)},
      {"SetScanGenericMacroFlag", engine->SetScanGenericMacroFlag(s.genericMacro ? 1 : 0)},
      {"SetHeuristicLevel",
       s.genericMacro ? engine->SetHeuristicLevel(static_cast<unsigned short>(s.heuristicLevel)) : 0},
      {"SetScanMacroFlag", engine->SetScanMacroFlag(1)},
  };
  for (const Step& step : steps) {
    if (step.result < 0) KVLOG(3, "%s returned error: %d", step.name, step.result);
  }
  return 0;
}

void KvZELKScanner::_refreshVersions() {
  GetPatternVersion(m_patternVersion, sizeof(m_patternVersion));
  GetEngineVersion(m_engineVersion, sizeof(m_engineVersion));
}

// The result doesn't tell whether a version was found when no engine is chosen: that case returns
// 0 with an empty text. A null buffer or zero size is left untouched. The other version getters
// follow the same pattern.
int KvZELKScanner::GetPatternVersion(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (m_runningEngine == nullptr) return 0;
  if (RunsPLOM()) return PLOMScanEngine::GetPatternVersion(buffer, size);
  return NOKSIScanEngine::GetPatternVersion(buffer, size);
}

int KvZELKScanner::GetEngineVersion(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (m_runningEngine == nullptr) return 0;
  NKVERSION version;
  memset(&version, 0, sizeof(version));
  if (m_runningEngine->GetVersion(&version) != 0) return 0;
  char native[64];
  snprintf(native, sizeof(native), "%d.%d.%d", version.major, version.minor, version.build);
  // One byte is kept back for the terminator, which is then written at the translated length. For
  // version 9.8 build 1012 the text "9.8.1012" has n = 8, so buffer[8] ends it; a small buffer is
  // ended at its last byte.
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, static_cast<WORD>(strlen(native)), buffer,
                       static_cast<WORD>(size - 1));
  buffer[n < size ? n : size - 1] = '\0';
  return 0;
}

int KvZELKScanner::GetKVWhitePatternVersion(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (m_runningEngine == nullptr) return 0;
  return RunsPLOM() ? PLOMScanEngine::GetKVWhitePatternVersion(buffer, size)
                    : NOKSIScanEngine::GetKVWhitePatternVersion(buffer, size);
}

int KvZELKScanner::GetKVBlackPatternVersion(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (m_runningEngine == nullptr) return 0;
  return RunsPLOM() ? PLOMScanEngine::GetKVBlackPatternVersion(buffer, size)
                    : NOKSIScanEngine::GetKVBlackPatternVersion(buffer, size);
}

int KvZELKScanner::GetKVAPatternVersion(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (m_runningEngine == nullptr) return 0;
  return RunsPLOM() ? PLOMScanEngine::GetKVAPatternVersion(buffer, size)
                    : NOKSIScanEngine::GetKVAPatternVersion(buffer, size);
}

void KvZELKScanner::DumpAllSettings() const {
  KVLOG(3, "All Comm Scan Settings:");
  KVLOG(3, "%s = %d", "EngineCharacterEnv", msCharEnv);
  KVLOG(3, "%s = %s", "EnginePatternDirectory", msPatternDir);
  m_settings.Dump();
}
