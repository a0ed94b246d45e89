// kv_spam_engine.cpp - the process-wide side of the anti-spam scanner: the
// engine library, its shared context, the newest usable rule folder with
// the roll-back of folders the engine refuses, the version texts and the
// common settings (sender lists, gateway list, reputation service).
//
// StaticInit and StaticCleanup run on the task's main thread while no scan
// thread exists and while the pattern lock is held shared; everything they
// write is only read by the scan threads afterwards.
//
// The rule-folder search remembers every folder it tried: a refused folder
// that cannot be deleted would otherwise be found again and again. Such a
// folder ends the start with kErrStart.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <set>
#include <string>

#include "KvCommonUtil.h"
#include "KvEngineBinding.h"
#include "KvPathUtil.h"
#include "KvRegKey.h"
#include "KvSpamScanner.h"
#include "KvText.h"
#include "KvZRNFileOpUtil.h"
#include "KvZRNInit.h"
#include "dynKORVI.h"
#include "notes/formula.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osenv.h"
#include "notes/osmem.h"
#include "notes/runtime.h"
#include "../filters/kv_filter_settings.h"

// Set by StaticInit and put back to null by StaticCleanup. The rule set is loaded last, so scans
// may rely on either handle only while msInitialized is 1.
KV_AS_CTX KvSpamScanner::m_Context = nullptr;
KV_AS_RULESET KvSpamScanner::m_RuleSet = nullptr;
KvSpamScanner::CommonConfig KvSpamScanner::msCommCfg;
std::set<std::string, KvCaseLess> KvSpamScanner::m_WhiteList;
std::set<std::string, KvCaseLess> KvSpamScanner::m_BlackList;
// These texts stay empty until _getVersion fills them after a rule set has loaded, so a getter
// called earlier hands out an empty string and still returns 0.
char KvSpamScanner::msEngineVer[128] = {0};
char KvSpamScanner::msRuleVer[128] = {0};
char KvSpamScanner::msRulePatchVer[128] = {0};
char KvSpamScanner::mXHeader_Ver[128] = {0};

namespace {

// The product build the X-KV-AS-Product-Ver header names.
constexpr const char kProductBuild[] = "5.6.1.4751";

struct IntOption {
  int id;
  int value;
};

// Converts native text to LMBCS into out: at most size - 1 bytes and a
// terminating zero.
void NativeToLmbcs(const char* text, char* out, unsigned long size) {
  // size is unsigned: with 0, size - 1 would wrap to a huge value and the terminating zero would
  // land outside the buffer.
  if (size == 0) return;
  char converted[1024];
  // Reading stops at 512 input bytes, which also keeps the cast to WORD lossless.
  WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, text, static_cast<WORD>(strnlen(text, 512)), converted,
                            sizeof converted - 1);
  // A translation of 200 bytes into a 128-byte buffer copies 127 bytes and puts the zero at
  // out[127].
  size_t copied = length < size - 1 ? length : size - 1;
  memcpy(out, converted, copied);
  out[copied] = 0;
}

// Shared by the three version getters. A null buffer is an error, while a length of 0 succeeds and
// writes nothing. The length counts the terminating zero, so "9.1.3" read with length 4 arrives as
// "9.1".
int CopyVersion(const char* version, char* buffer, unsigned long length) {
  if (buffer == nullptr) return KvSpamScanner::kErrVersionBuffer;
  if (length == 0) return 0;
  NativeToLmbcs(version, buffer, length);
  buffer[length - 1] = 0;
  return 0;
}

// NSFSearch calls this for the notes it visits, and a result other than NOERROR would end the
// search. A note that cannot be opened is therefore logged and passed over, so the remaining ones
// are still cleared.
STATUS RestPatternNumberCallback(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  // The parameter is the address of the database handle that ClearKORVIPatternVersionInDB keeps
  // open during the search.
  DBHANDLE db = *static_cast<DBHANDLE*>(parameter);
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpen(db, match->ID.NoteID, 0, &note) != NOERROR) {
    KVLOG(1, "RestPatternNumberCallback, open note failed.");
    return NOERROR;
  }
  for (const char* item : {"RuleVer", "PatchVer", "spamdbnumber"}) NSFItemSetText(note, item, "", 0);
  // UPDATE_FORCE writes the note even if someone else changed it after it was opened here.
  NSFNoteUpdate(note, UPDATE_FORCE);
  NSFNoteClose(note);
  return NOERROR;
}

// The log line is written whatever the deletion achieved. StaticInit notices a folder that stayed
// only when the search returns it again.
void RemoveFolder(const char* path) {
  KvZRNFileOpUtil::xunlink(path);
  KVLOG(2, "remove pattern file %s", path);
}

}  // namespace

// Entries that differ only in case count as one key, so "*@Acme.com" and "*@acme.com" take a
// single place in a sender set.
bool KvCaseLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Has to succeed before the first dynamic_KV_AS call, as those go into the library loaded here.
// The loader reports success with 0, whereas the engine calls report it with a value above 0.
bool KvSpamScanner::_loadKORVI() {
  char path[1100] = {0};
  KvEngineBinding::LibraryPath(KV_COMPONENT_ENGINE_KORVI, 1023, "libkorvi.so", path, sizeof path);
  if (KORVI_dynamic_load(path) != 0) {
    KVLOG(0, "failed to load Anti-Spam Engine %s", path);
    return false;
  }
  return true;
}

// Needs m_RuleSet, so it runs only after initRuleSet has succeeded. Engine numbers 9, 1, 3, 7 give
// "9.1.3", the fourth being dropped; of the rule numbers only the last becomes msRuleVer.
void KvSpamScanner::_getVersion() {
  int a = 0, b = 0, c = 0, d = 0;
  msEngineVer[0] = 0;
  if (dynamic_KV_AS_getEngineVer(&a, &b, &c, &d) > 0) snprintf(msEngineVer, sizeof msEngineVer, "%d.%d.%d", a, b, c);
  int major = 0, minor = 0, count = 0, rule = 0;
  msRulePatchVer[0] = 0;
  msRuleVer[0] = 0;
  if (dynamic_KV_AS_getRuleVer(m_RuleSet, &major, &minor, &count, &rule, msRulePatchVer, sizeof msRulePatchVer) > 0)
    snprintf(msRuleVer, sizeof msRuleVer, "%d", rule);
  // The engine fills this buffer itself, so the zero is forced before the text is formatted with
  // %s below.
  msRulePatchVer[sizeof msRulePatchVer - 1] = 0;
  char native[400];
  // With engine "9.1.3" and patch "1234.005" this gives "ZRXY-5.6.1.4751-9.1.3-1234.005". A failed
  // engine query leaves its place between the dashes empty.
  snprintf(native, sizeof native, "ZRXY-%s-%s-%s", kProductBuild, msEngineVer, msRulePatchVer);
  NativeToLmbcs(native, mXHeader_Ver, 128);
  KVLOG(1, "KORVI Engine version is %s", msEngineVer);
  KVLOG(1, "KORVI Rule version is %s", msRuleVer);
}

void KvSpamScanner::RollbackKORVIPattern(const char* folder) { RemoveFolder(folder); }

// Blanks the version items of the SpamDB notes after a rule folder was refused. It reports nothing
// to its caller: if the database cannot be opened, the roll-back goes on without it.
void KvSpamScanner::ClearKORVIPatternVersionInDB() {
  DBHANDLE db = NULLHANDLE;
  STATUS status = KvCommonUtil::KvDbOpen("zrn/zrency.nsf", &db);
  if (status != NOERROR) {
    KVLOG(0, "Open zrency.nsf fail! ret value = %d", status);
    return;
  }
  const char formula[] = "Form=\"SpamDB\"";
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  STATUS error = NOERROR;
  WORD line = 0, column = 0, offset = 0, errorLength = 0;
  if (NSFFormulaCompile(nullptr, 0, formula, static_cast<WORD>(strlen(formula)), &compiled, &length, &error, &line,
                        &column, &offset, &errorLength) == NOERROR) {
    // The null time argument makes the search cover documents of any age. The callback gets &db,
    // so the database may be closed only after the search returns.
    NSFSearch(db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, RestPatternNumberCallback, &db, nullptr);
    OSMemFree(compiled);
  }
  NSFDbClose(db);
}

void KvSpamScanner::ClearePXCache() {
  char program[1024] = {0};
  // Without a program folder the cache path would start at the file system root, so nothing is
  // removed at all, the temporary pattern folder included.
  if (KvGetLatestPath(KV_COMPONENT_PROGRAM, program, sizeof program) == nullptr || !program[0]) return;
  std::string cache = std::string(program) + "/PX_Data/PX_Cache";
  if (cache.size() <= 255) RemoveFolder(cache.c_str());
  std::string temp = std::string(gZRNInit.tempDir) + "/px/pattern/korvi";
  if (temp.size() < 256) RemoveFolder(temp.c_str());
}

// Only a missing antiSpamKey makes this fail. Absent lists or gateway settings leave the start
// running.
int KvSpamScanner::_loadScanCommonSettings(KvRegKey* antiSpamKey, KvRegKey* localSettings) {
  if (antiSpamKey == nullptr) return kErrNoKey;
  KvFilterSettingReader reader(antiSpamKey);
  struct ListSetting {
    const char* enabled;
    const char* list;
    uint32_t* flag;
    std::set<std::string, KvCaseLess>* set;
  } lists[] = {{"ApproveListEnabled", "ApproveList", &msCommCfg.enableWhiteList, &m_WhiteList},
               {"BlockListEnabled", "BlockList", &msCommCfg.enableBlackList, &m_BlackList}};
  for (const ListSetting& setting : lists) {
    std::string enabled = reader.Text(setting.enabled);
    // The configuration stores "Y" for a list switched on (the policy
    // loader fills the list for 'Y' and '1' alike); both turn it on here.
    *setting.flag = !enabled.empty() && (enabled[0] == '1' || enabled[0] == 'Y' || enabled[0] == 'y') ? 1 : 0;
    if (!*setting.flag) continue;
    const KvTextList* entries = reader.List(setting.list);
    // A list that is switched on but cannot be read keeps its flag at 1 and leaves the set as it
    // was.
    if (entries != nullptr) LoadWhiteOrBlackList(entries->GetEntries(), setting.set);
  }
  ZRKQ::KvGrayMailScanner::LoadServiceSettings();
  if (localSettings != nullptr) {
    KvTextList* gateways = nullptr;
    int status = localSettings->GetValue("GreyMailGatewayAddressList", &gateways, KV_REG_TEXTLIST, sizeof gateways,
                                         nullptr);
    if (status != 0 || gateways == nullptr) {
      KVLOG(1, "cannot load inbound gateway IP list in KvSpamScanner! %d", status);
    } else {
      std::vector<std::string> addresses;
      for (WORD i = 0; i < gateways->GetCount(); ++i)
        if (!(*gateways)[i].empty()) addresses.push_back((*gateways)[i]);
      ZRKQ::KvGrayMailScanner::loadGatewayAddresses(addresses);
    }
  }
  KVLOG(1, "KvSpamScanner::_loadScanCommonSettings msCommCfg.EnableBlackList=%d,msCommCfg.EnableWhiteList=%d",
        msCommCfg.enableBlackList, msCommCfg.enableWhiteList);
  return 0;
}

int KvSpamScanner::LoadWhiteOrBlackList(const std::vector<std::string>& entries,
                                        std::set<std::string, KvCaseLess>* set) {
  set->clear();
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    std::string pattern = entry;
    if (pattern.find('@') == std::string::npos) pattern = "@" + pattern;
    if (pattern[0] == '@') pattern = "*" + pattern;
    set->insert(pattern);
  }
  return static_cast<int>(entries.size());
}

// Runs in a fixed order: library, optional log, engine, context, common settings, context options,
// rule set. Once the engine is initialised, each failing exit must shut it down itself, because
// StaticCleanup does so only when msInitialized is 1.
int KvSpamScanner::StaticInit(KvRegKey* antiSpamKey, KvRegKey* localSettings) {
  msInitialized = 0;
  if (antiSpamKey == nullptr) return kErrNoKey;
  if (!_loadKORVI()) return kErrEngine;
  // The log is started ahead of initEngine, and only if notes.ini sets ZRNSPAMLog to a non-zero
  // value.
  if (OSGetEnvironmentLong("ZRNSPAMLog") != 0) {
    char data[MAXPATH] = {0};
    OSGetDataDirectory(data);
    char path[MAXPATH + 32];
    snprintf(path, sizeof path, "%s/zrntemp/ZRN_Spam.dbg", data);
    dynamic_KV_AS_startLog(path, 40, 838860800u);
  }
  int result = dynamic_KV_AS_initEngine();
  if (result <= 0) {
    KVLOG(0, "Init KORVI engine result:%d", result);
    return kErrStart;
  }
  result = dynamic_KV_AS_initCtx(&m_Context);
  if (result <= 0) {
    KVLOG(0, "KV_AS_initCtx result:%d", result);
    dynamic_KV_AS_uninitEngine();
    return kErrStart;
  }
  if (_loadScanCommonSettings(antiSpamKey, localSettings) != 0) {
    KVLOG(0, "failed to load Anti-Spam Common Settings");
    dynamic_KV_AS_uninitEngine();
    return kErrEngine;
  }
  // Option 102 is the part limit in KB that the content builder also applies when it reads body
  // parts, so the two limits have to change together.
  const IntOption options[] = {{402, 10}, {101, 0}, {102, 2000}, {201, 1}, {202, 5}};
  // Options in their order: 402, the two product texts, then the rest.
  auto setInt = [](const IntOption& option) {
    int value = option.value;
    int result = dynamic_KV_AS_setCtxOption(m_Context, option.id, &value, 4);
    if (result <= 0) KVLOG(0, "KV_AS_setCtxOption(%d) error(%d)", option.id, result);
    return result > 0;
  };
  bool ok = setInt(options[0]);
  // The length is passed without the terminating zero: 4 for "ZRXY" and 3 for "5.6". The first
  // option refused clears ok, and the later ones are then not attempted.
  if (ok && (result = dynamic_KV_AS_setCtxOption(m_Context, 301, "ZRXY", 4)) <= 0) {
    KVLOG(0, "KV_AS_setCtxOption(%d) error(%d)", 301, result);
    ok = false;
  }
  if (ok && (result = dynamic_KV_AS_setCtxOption(m_Context, 302, "5.6", 3)) <= 0) {
    KVLOG(0, "KV_AS_setCtxOption(%d) error(%d)", 302, result);
    ok = false;
  }
  // Starts at 1 because options[0] was set before the two texts.
  for (size_t i = 1; ok && i < sizeof options / sizeof options[0]; ++i) ok = setInt(options[i]);
  if (!ok) {
    dynamic_KV_AS_uninitEngine();
    return kErrEngine;
  }

  std::set<std::string> tried;
  // Each pass returns or adds a new folder to tried, so the loop ends. If the newest folder is
  // refused and deleted, the next pass finds the one before it; if the deletion failed, the same
  // path comes back, insert reports a duplicate and the start fails.
  for (;;) {
    char folder[1024] = {0};
    if (KvGetLatestPath(KV_COMPONENT_PATTERN_KORVI, folder, sizeof folder) == nullptr || !folder[0]) {
      KVLOG(0, "No KORVI pattern is available");
      dynamic_KV_AS_uninitEngine();
      return kErrStart;
    }
    if (!tried.insert(folder).second) {
      KVLOG(0, "The refused KORVI pattern %s could not be removed; no older pattern is tried", folder);
      dynamic_KV_AS_uninitEngine();
      return kErrStart;
    }
    KVLOG(1, "try Load KORVI pattern %s ", folder);
    result = dynamic_KV_AS_initRuleSet(0, folder, folder, &m_RuleSet);
    if (result > 0) {
      _getVersion();
      ZRKQ::KvGrayMailScanner::staticInit();
      // Set last, once the rule set, the version texts and the grey mail scanner are ready.
      msInitialized = 1;
      return 0;
    }
    KVLOG(0, "Load KORVI pattern %s result:%d", folder, result);
    RollbackKORVIPattern(folder);
    ClearKORVIPatternVersionInDB();
    ClearePXCache();
  }
}

// The rule set is released before the engine, and both before the library their functions live in
// is unloaded. A second call, or one after a failed start, skips the engine part but still unloads
// the library and cleans up the grey mail scanner.
int KvSpamScanner::StaticCleanup() {
  KVLOG(1, "KvSpamScanner::StaticCleanup EnableBlackList=%d EnableWhiteList=%d", msCommCfg.enableBlackList,
        msCommCfg.enableWhiteList);
  if (msInitialized == 1) {
    dynamic_KV_AS_uninitRuleSet(m_RuleSet);
    dynamic_KV_AS_uninitEngine();
    m_RuleSet = nullptr;
    m_Context = nullptr;
    msInitialized = 0;
  }
  KORVI_dynamic_unload();
  ZRKQ::KvGrayMailScanner::staticCleanUP();
  return 0;
}

int KvSpamScanner::GetEngineVersion(char* buffer, unsigned long length) { return CopyVersion(msEngineVer, buffer, length); }
int KvSpamScanner::GetRuleVersion(char* buffer, unsigned long length) { return CopyVersion(msRuleVer, buffer, length); }
int KvSpamScanner::GetRulePatchVersion(char* buffer, unsigned long length) {
  return CopyVersion(msRulePatchVer, buffer, length);
}
