// lb_state.cpp - the library's process-wide state: start-up, update and
// teardown, the DLP engine start and the deferred deletion of temporary
// files (see lb_state.h).
#include "lumbrin/api/lb_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <new>

#include "lumbrin/api/icu_detect.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/noksi_wrapper.h"
#include "lumbrin/extract/text_extract_wrapper.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/common/file_handler.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "varnexapi/VarnexApi.h"
#include "varnexapi/varnex_log.h"

// Starts and stops the library around a set of shared globals. initializeState, common to the
// plain and SaaS entry points, holds the state write lock while it settles the home directory,
// loads the scan engine, starts the DLP engine and then builds the settings copy, handle manager,
// dispatcher, file lists and separators; a memory failure in that last stage tears the built state
// down again. The getters prefer a value from the scan option over the global settings. Temporary
// files that cannot be deleted wait in a list under a separate mutex.
LbSGlobalSettingInfo* g_pGlobalSettingInfo = nullptr;
CHandleMgr* g_pGlobalHandleMgr = nullptr;
CFilterDispatcher* g_pGlobalDisp = nullptr;
LbFileNameList* g_pGlobalSkippedAsciiFileList = nullptr;
LbFileNameList* g_pGlobalSkippedAsciiFileListEx = nullptr;
bool g_bUseInclude = false;
int g_nMaxNumOfExtraction = 2000;
std::vector<std::string> g_TextFileExtList;
std::string defaultPolicyXML;

namespace {

std::list<std::string> g_KQD_TempFileList;  // guarded by host mutex 2

// Null stays null, while a failed copy throws, so the caller can tell an absent text from lack of
// memory.
char* dupText(const char* text) {
  if (!text) return nullptr;
  char* copy = strdup(text);
  if (!copy) LB_THROW(LB_ERR_NO_MEMORY);
  return copy;
}

// Works on the addresses of the fields so that each one is nulled after its free and a second call
// does no harm. The texts must be heap copies made by dupText, not pointers borrowed from a
// caller.
void freeTexts(LbSGlobalSettingInfo& s) {
  for (const char** text : {&s.DefaultCharset, &s.HomePath, &s.NotifyCharset, &s.NotifyContentFilter,
                            &s.NotifyAttachmentFilter, &s.NotifyStandardFilter, &s.NotifySizeFilter,
                            &s.NotifyReserved, &s.NotifyMsgSizeDetected, &s.NotifyAttachSizeDetected,
                            &s.NotifyAttachNumDetected, &s.NotifyRealFileTypeDetected, &s.NotifyExpressionDetected,
                            &s.NotifyComplianceDetected}) {
    free(const_cast<char*>(*text));
    *text = nullptr;
  }
}

// Zero becomes 1 and larger values are cut: with a maximum of 200, 0 gives 1, 150 stays and 250
// gives 200.
uint32_t clampSize(uint32_t value, uint32_t max) { return value == 0 ? 1 : value > max ? max : value; }

void traceSettings(const LbSGlobalSettingInfo* s) {
  if (!IsEnable(kLbTraceApi)) return;
  // Passing null for %s is undefined, so absent texts are replaced before they reach the trace.
  auto shown = [](const char* t) { return t ? t : "(null)"; };
  LB_TRACEF(kLbTraceApi, "    default charset [%s]", shown(s->DefaultCharset));
  LB_TRACEF(kLbTraceApi, "    max decompose depth [%u]", s->MaxDeComposeDepth);
  LB_TRACEF(kLbTraceApi, "    max front-end scan size [%u] MB", s->MaxFrontScanSize);
  LB_TRACEF(kLbTraceApi, "    extract file size limit [%u] MB", s->ExtractFileSizeLimit);
  LB_TRACEF(kLbTraceApi, "    home [%s]", shown(s->HomePath));
  LB_TRACEF(kLbTraceApi, "    charset of notification [%s]", shown(s->NotifyCharset));
  for (const char* t : {s->NotifyContentFilter, s->NotifyAttachmentFilter, s->NotifyStandardFilter,
                        s->NotifySizeFilter, s->NotifyMsgSizeDetected, s->NotifyAttachSizeDetected,
                        s->NotifyAttachNumDetected, s->NotifyRealFileTypeDetected, s->NotifyExpressionDetected})
    LB_TRACEF(kLbTraceApi, "    notification [%s]", shown(t));
}

// The list object is kept across start-ups and refilled. Its names are read only when the enabling
// option is on, so a disabled list is empty.
void fillList(LbFileNameList*& list, const char* enableKey, const char* namesKey) {
  if (!list) list = new (std::nothrow) LbFileNameList;
  if (!list) LB_THROW(LB_ERR_NO_MEMORY);
  list->names.clear();
  list->enabled = lb_op_GetIniOption_Bool(enableKey, false, nullptr);
  if (list->enabled) list->names = lb_SplitNameList(lb_op_GetIniOption_String(namesKey, "", nullptr));
}

// Releases what the memory-bound steps of start-up build.
void releaseBuiltState() {
  // Each pointer is nulled after its delete, so this may run on partly built state or twice, and
  // the next start-up sees that it must allocate again.
  if (g_pGlobalSettingInfo) {
    freeTexts(*g_pGlobalSettingInfo);
    delete g_pGlobalSettingInfo;
    g_pGlobalSettingInfo = nullptr;
  }
  delete g_pGlobalHandleMgr;
  g_pGlobalHandleMgr = nullptr;
  delete g_pGlobalDisp;
  g_pGlobalDisp = nullptr;
  delete g_pGlobalSkippedAsciiFileList;
  g_pGlobalSkippedAsciiFileList = nullptr;
  delete g_pGlobalSkippedAsciiFileListEx;
  g_pGlobalSkippedAsciiFileListEx = nullptr;
}

// The shared start-up of both modes.
bool initializeState(const LbSGlobalSettingInfo* settings, bool saas) {
  CLockSentry guard(g_fLockOp, LB_SYNC_RWLOCK, kLbRwState, LB_WRITE_LOCK, __FILE__, __LINE__);
  // A non-empty path in the settings wins, then the HomePath option, then the current directory.
  std::string home = settings && settings->HomePath && *settings->HomePath
                         ? settings->HomePath
                         : lb_op_GetIniOption_String("HomePath", "./", nullptr);
  if (home.empty()) home = "./";
  // joinHome appends file names directly, so the separator must be part of the stored path:
  // "/data" becomes "/data/".
  if (home.back() != '/' && home.back() != '\\') home += '/';
  if (!CFileHandler::CheckIfPathExist(home.c_str())) {
    LB_TRACEF(kLbTraceError, "The specified Lumbrin home directory \"%s\" doesn't exist!", home.c_str());
    LB_THROW(LB_ERR_HOME_MISSING);
  }
  // Must come before the DLP start below, which finds its files through this option.
  lb_op_SetIniOption("HomePath", home.c_str());
  const char* noksi = lb_op_GetIniOption_String("Noksi_Path", "", nullptr);
  LB_TRACEF(kLbTraceApi, "The noksi path is %s", noksi);
  if (!CNoksiWrapper::loadNoksi(noksi)) LB_THROW(LB_ERR_NOKSI_LOAD);
  if (!(saas ? initDLP4SaaS() : initDLP())) LB_THROW(LB_ERR_DLP_START);
  if (!saas) {
    defaultPolicyXML.clear();
    ExportDefaultPolicy(defaultPolicyXML);
  }
  initLbTimer(lb_op_GetIniOption_Integer("ScanTimeLimit", 0, nullptr),
              lb_op_GetIniOption_Integer("TimerCheckGranularity", 0, nullptr));
  const char* temp = lb_op_GetIniOption_String("TempPath", "temp", nullptr);
  CFileHandler::SetTempPath(temp);
  LB_TRACEF(kLbTraceResult, "[set temp path]: %s", temp);
  // From here on the globals are allocated, and the handlers below undo them when memory runs out.
  try {
    if (!lb_InitializeGlobalSettingInfo(settings)) LB_THROW(LB_ERR_NO_MEMORY);
    // Objects left from an earlier start-up are reused, so a repeated call does not leak them.
    if (!g_pGlobalHandleMgr) g_pGlobalHandleMgr = new (std::nothrow) CHandleMgr;
    if (!g_pGlobalDisp) g_pGlobalDisp = new (std::nothrow) CFilterDispatcher;
    if (!g_pGlobalHandleMgr || !g_pGlobalDisp) LB_THROW(LB_ERR_NO_MEMORY);
    g_bUseInclude = lb_op_GetIniOption_Bool("UseIncludeList", false, nullptr);
    fillList(g_pGlobalSkippedAsciiFileList, "EnableSkipAsciiFile", "SkippedAsciiFileList");
    fillList(g_pGlobalSkippedAsciiFileListEx, "EnableIncludeAsciiFile", "IncludedAsciiFileList");
    g_nMaxNumOfExtraction = lb_op_GetIniOption_Integer("Noksi_NumLimitOfExtraction", 2000, nullptr);
    if (!lb_InitializeSeparators()) LB_THROW(LB_ERR_NO_MEMORY);
    if (!saas) {
      g_TextFileExtList.clear();
      const char* extensions = lb_op_GetIniOption_String("TextFileExtList", "", nullptr);
      LB_TRACEF(kLbTraceResult, "[TextFileExtList] %s", extensions);
      g_TextFileExtList = lb_SplitNameList(extensions);
    }
  } catch (const CLbError& e) {
    // Other error codes pass through with the state left as it is; only lack of memory rolls back.
    if (e.GetCode() != LB_ERR_NO_MEMORY) throw;
    releaseBuiltState();
    lb_op_RelesaeIniOptions();
    lb_ReleaseSeparators();
    throw;
  } catch (const std::bad_alloc&) {
    // Strings and vectors report exhaustion with bad_alloc. It gets the same rollback and is
    // turned into a CLbError, so callers see one kind of memory error.
    releaseBuiltState();
    lb_op_RelesaeIniOptions();
    lb_ReleaseSeparators();
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  return true;
}

bool uninitializeState(bool saas) {
  {
    // The inner block ends the lock's scope before the DLP engine is stopped, so that stop runs
    // without the state lock.
    CLockSentry guard(g_fLockOp, LB_SYNC_RWLOCK, kLbRwState, LB_WRITE_LOCK, __FILE__, __LINE__);
    releaseBuiltState();
    CNoksiWrapper::unloadNoksi();
    lb_op_RelesaeIniOptions();
    lb_ReleaseSeparators();
    CUtf8Converter::uninitICU();
    CTextExtractWrapper::Uninit();
  }
  if (saas)
    UnInitVarnex4SaaS();
  else
    UnInitVarnex();
  return true;
}

// Relies on HomePath ending in a separator, which initializeState ensures before it stores the
// option.
std::string joinHome(const char* file) {
  return std::string(lb_op_GetIniOption_String("HomePath", "./", nullptr)) + file;
}

bool startDLP(bool saas) {
  // A disabled compliance scan counts as success; otherwise start-up would fail with
  // LB_ERR_DLP_START.
  if (!lb_op_GetIniOption_Bool("DLP_EnableComplianceScan", false, nullptr)) return true;
  bool strict = lb_op_GetIniOption_Bool("EnableStrictEntityMatch", false, nullptr);
  if (saas) strict = !strict;  // the per-scan-option engine reads the flag inverted
  VarnexArgs args;
  // With EnableStrictEntityMatch off, the plain engine gets "normal" and the SaaS engine "strict";
  // with it on, the two swap.
  args["KVDLPPE_ENTITY_MATCH_MODE"] = strict ? "strict" : "normal";
  // The two modes differ in the policy store, policy.xml against kvpe.pol; the other four files
  // are shared.
  std::string enumPath = joinHome("kvpeEnum.xml"), store = joinHome(saas ? "policy.xml" : "kvpe.pol"),
              names = joinHome("american-name.txt"), entities = joinHome("etyv"), search = joinHome("qxe.conf");
  int started = saas ? InitVarnex4SaaS(enumPath.c_str(), store.c_str(), names.c_str(), entities.c_str(),
                                       search.c_str(), args)
                     : InitVarnex(enumPath.c_str(), store.c_str(), names.c_str(), entities.c_str(), search.c_str(),
                                  args);
  return started != 0;
}

}  // namespace

bool lb_InitializeGlobalVar(const LbSGlobalSettingInfo* settings) { return initializeState(settings, false); }
bool lb_InitializeGlobalVar4SaaS(const LbSGlobalSettingInfo* settings) { return initializeState(settings, true); }
bool lb_UninitializeGlobalVar() { return uninitializeState(false); }
bool lb_UninitializeGlobalVar4SaaS() { return uninitializeState(true); }
bool initDLP() { return startDLP(false); }
bool initDLP4SaaS() { return startDLP(true); }

bool lb_InitializeGlobalSettingInfo(const LbSGlobalSettingInfo* settings) {
  srand((unsigned)time(nullptr));
  if (!settings) return false;
  // An existing struct is refilled in place, so its address stays the same across repeated calls.
  LbSGlobalSettingInfo* copy = g_pGlobalSettingInfo;
  if (copy) {
    // The old texts must be freed before the struct is reset below, or their pointers are lost.
    // For the same reason settings must not be the global struct itself: its texts would be gone
    // before they are copied.
    freeTexts(*copy);
  } else {
    copy = new (std::nothrow) LbSGlobalSettingInfo();
    if (!copy) return false;
    g_pGlobalSettingInfo = copy;
  }
  *copy = LbSGlobalSettingInfo();
  try {
    copy->DefaultCharset = dupText(settings->DefaultCharset);
    copy->HomePath = dupText(settings->HomePath);
    copy->NotifyCharset = dupText(settings->NotifyCharset);
    copy->NotifyContentFilter = dupText(settings->NotifyContentFilter);
    copy->NotifyAttachmentFilter = dupText(settings->NotifyAttachmentFilter);
    copy->NotifyStandardFilter = dupText(settings->NotifyStandardFilter);
    copy->NotifySizeFilter = dupText(settings->NotifySizeFilter);
    copy->NotifyReserved = dupText(settings->NotifyReserved);
    copy->NotifyMsgSizeDetected = dupText(settings->NotifyMsgSizeDetected);
    copy->NotifyAttachSizeDetected = dupText(settings->NotifyAttachSizeDetected);
    copy->NotifyAttachNumDetected = dupText(settings->NotifyAttachNumDetected);
    copy->NotifyRealFileTypeDetected = dupText(settings->NotifyRealFileTypeDetected);
    copy->NotifyExpressionDetected = dupText(settings->NotifyExpressionDetected);
    copy->NotifyComplianceDetected = dupText(settings->NotifyComplianceDetected);
  } catch (const CLbError&) {
    // Texts copied before the failure are freed and the rest are still null. The emptied struct
    // stays in the global, and the start-up code removes it.
    freeTexts(*copy);
    return false;
  }
  // The depth has an upper bound but no lower one: 80 becomes 50, while 0 stays 0.
  copy->MaxDeComposeDepth = settings->MaxDeComposeDepth > 50 ? 50 : settings->MaxDeComposeDepth;
  // The sizes are held between 1 and their own maximum, so a zero from the caller does not become
  // a limit of nothing; a back scan size of 500 becomes 400.
  copy->MaxFrontScanSize = clampSize(settings->MaxFrontScanSize, 200);
  copy->MaxBackScanSize = clampSize(settings->MaxBackScanSize, 400);
  copy->ExtractFileSizeLimit = clampSize(settings->ExtractFileSizeLimit, 100);
  copy->Reserved1 = settings->Reserved1;
  // These pointers are not taken over, so the copy holds nothing that points into the caller's
  // memory.
  copy->Reserved2 = nullptr;
  copy->Reserved3 = nullptr;
  return true;
}

void lb_TraceGlobalSettings(const LbSGlobalSettingInfo* settings) { traceSettings(settings); }

// Each call first retries the files that earlier calls could not delete, then tries its own path
// and queues it on failure. There is no other retry here, so a queued file waits for the next
// call.
void lb_unlink_KQD_tempfile(const cString& path) {
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexTempFiles, LB_LOCK_MUTEX, __FILE__, __LINE__);
  for (auto it = g_KQD_TempFileList.begin(); it != g_KQD_TempFileList.end();) {
    // A file that is already gone counts as deleted; without the ENOENT test its entry would stay
    // in the list for good.
    if (unlink(it->c_str()) == 0 || errno == ENOENT) {
      LB_TRACEF(kLbTraceApi, "remove temp file from list : %s", it->c_str());
      // erase destroys the text that the trace above prints, hence that order, and returns the
      // next entry, so the iterator advances separately only when an entry is kept.
      it = g_KQD_TempFileList.erase(it);
    } else {
      ++it;
    }
  }
  if (unlink(path.c_str()) == 0) {
    LB_TRACEF(kLbTraceApi, "unlink temp file: %s", path.c_str());
  } else {
    g_KQD_TempFileList.push_back(path.c_str());
    LB_TRACEF(kLbTraceApi, "put temp file to list : %s", path.c_str());
  }
}

size_t lb_PendingTempFileCount() {
  // Other threads may be changing the list, so even reading its size needs the mutex.
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexTempFiles, LB_LOCK_MUTEX, __FILE__, __LINE__);
  return g_KQD_TempFileList.size();
}

std::string lb_GetDefaultCharset(LbScanOption* option) {
  std::string value;
  // A value found for the scan option is returned even when it is empty; the global charset serves
  // only when the lookup fails.
  if (getGlobalInfo4SaaS_string("DefaultCharset", value, option)) return value;
  return g_pGlobalSettingInfo && g_pGlobalSettingInfo->DefaultCharset ? g_pGlobalSettingInfo->DefaultCharset : "";
}

uint32_t lb_GetMaxDecomposeDepth(LbScanOption* option) {
  uint32_t value = 0;
  // An option value above 50 is ignored, not cut: with 60 in the option and 20 in the global
  // settings the result is 20.
  if (getGlobalInfo4SaaS_integer("MaxDeComposeDepth", value, option) && value <= 50) return value;
  return g_pGlobalSettingInfo ? g_pGlobalSettingInfo->MaxDeComposeDepth : 0;
}

uint32_t lb_GetExtractFileSizeLimit(LbScanOption* option) {
  uint32_t value = 0;
  // Values outside 1 to 100 fall through to the global limit, so 0 or 150 in the option has no
  // effect. Without global settings the result is 1.
  if (getGlobalInfo4SaaS_integer("ExtractFileSizeLimit", value, option) && value >= 1 && value <= 100) return value;
  return g_pGlobalSettingInfo ? g_pGlobalSettingInfo->ExtractFileSizeLimit : 1;
}

// Splits at semicolons, trims blanks and drops empty pieces, keeping order and duplicates: " exe;
// ;txt " gives "exe" and "txt". Null gives an empty list.
std::vector<std::string> lb_SplitNameList(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  static const char* const kBlanks = " \t\r\n";
  std::string all(text);
  size_t start = 0;
  // The last piece sets semi to the text's length, so start ends one past it and the loop stops.
  // The equal case covers an empty text or a trailing semicolon, whose empty piece is dropped.
  while (start <= all.size()) {
    size_t semi = all.find(';', start);
    if (semi == std::string::npos) semi = all.size();
    std::string piece = all.substr(start, semi - start);
    size_t a = piece.find_first_not_of(kBlanks);
    if (a != std::string::npos) out.push_back(piece.substr(a, piece.find_last_not_of(kBlanks) - a + 1));
    start = semi + 1;
  }
  return out;
}
