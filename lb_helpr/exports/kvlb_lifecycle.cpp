// kvlb_lifecycle.cpp - start, update and clean-up of the library, options,
// tracing, the ICU binding, the virus-scan engine path and three queries.
#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "lumbrin/api/icu_detect.h"
#include "lumbrin/api/kvlb_export.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/noksi_wrapper.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/config/scan_option.h"
#include "varnexapi/varnex_log.h"

namespace {

struct FilterVersion {
  int kind;
  const char* name;
  const char* version;
};
const FilterVersion gtabFilterInfo[] = {
    {1, "CONTENT FILTER", "7.5.0.1242"},     {2, "ATTACHMENT FILTER", "7.5.0.1242"},
    {3, "STANDARD FILTER", "7.5.0.1242"},    {4, "SIZE FILTER", "7.5.0.1242"},
    {5, "DISCLAIMER MANAGER", "7.5.0.1242"}, {6, "SPAM FILTER", "7.5.0.1242"},
};

// Spent by the first kvlb_hf_debugFlag call that gets through InitDebug; if InitDebug throws, the
// flag stays unset and the next call tries again.
std::once_flag g_tracingStarted;

// Binds ICU in two steps: initICU on the common library, then load_icu on both paths. A failure of
// the second step is traced, and the word kept from the first step is returned.
KvlbErrorCode bindICU(const char* commonPath, const char* i18nPath) {
  KvlbErrorCode word = CUtf8Converter::initICU(commonPath);
  // This one code is cleared so that load_icu is still tried; another failing word ends the call
  // here.
  if (word == 0x81D11B01u) {
    word = 0;
  } else if (lbFailed(word)) {
    return word;
  }
  if (lbicu::load_icu(commonPath, i18nPath)) return kLbSuccess;
  LB_TRACEF(kLbTraceError, "error load icu, icuuc: %s, icuin: %s", commonPath ? commonPath : "",
            i18nPath ? i18nPath : "");
  return word;
}

// Both init exports end here; saas only selects which global initialiser runs last. A step that
// reports failure leaves its word in err and stops the rest, without undoing the steps already
// done.
void startUp(KvlbErrorCode* err, const LbSGlobalSettingInfo* settings, LbLockCallback lockOp,
             LbQueryDirtyBitFunc queryDirtyBit, const char* noksiPath, LbSPidTidQuery* idQuery, bool saas) {
  if (!err) return;
  if (!settings) {
    *err = kLbBadArgument;
    return;
  }
  // The caller must set the word before the call, as lbSkip can end the call on it. Null settings
  // are reported ahead of this test and so replace whatever the word held.
  if (lbSkip(err)) return;
  *err = bindICU("./libicuuc.so", "./libicui18n.so");
  if (lbFailed(*err)) return;
  if (!lb_op_SetIniOption("Noksi_Path", noksiPath ? noksiPath : "")) {
    *err = 0x81D11302u;
    return;
  }
  LB_TRACEF(kLbTraceApi, "<<<lbStartup>>> [load] global settings.");
  lb_TraceGlobalSettings(settings);
  lb_SetHostCallbacks(lockOp, queryDirtyBit);
  // Traced after lb_SetHostCallbacks so that the stored pointer is shown; the cast keeps only its
  // low 32 bits where pointers are wider.
  LB_TRACEF(kLbTraceApi, "  Locking mechanism = %x", (unsigned)(uintptr_t)g_fLockOp);
  if (!lb_op_InitIniOptions()) {
    LB_TRACEF(kLbTraceError, "file: %s, line: %d, Option Variables Initialization fails", __FILE__, __LINE__);
    *err = 0x81D11302u;
    return;
  }
  LbGetIdFunc getPid = idQuery && idQuery->fpGetPid ? idQuery->fpGetPid : lb_hf_getProcessId;
  LbGetIdFunc getTid = idQuery && idQuery->fpGetTid ? idQuery->fpGetTid : lb_hf_getThreadId;
  // The chosen functions are written back, so a host that left one of them null finds the
  // library's own function there afterwards; the structure must be writable.
  if (idQuery) {
    idQuery->fpGetPid = getPid;
    idQuery->fpGetTid = getTid;
  }
  lb_Set_Pid_Tid_QueryFunc(getPid, getTid);
  try {
    bool ok = saas ? lb_InitializeGlobalVar4SaaS(settings) : lb_InitializeGlobalVar(settings);
    *err = ok ? kLbSuccess : 0x81D11302u;
  } catch (const CLbError& e) {
    LB_TRACE_CAUGHT(e);
    *err = e.GetErrorCode();
  }
}

void update(KvlbErrorCode* err, const LbSGlobalSettingInfo* settings) {
  if (!err) return;
  if (!settings) {
    *err = kLbBadArgument;
    return;
  }
  if (lbSkip(err)) return;
  LB_TRACEF(kLbTraceApi, "<<<lbReset>>> [reload] global settings.");
  lb_TraceGlobalSettings(settings);
  *err = lb_InitializeGlobalSettingInfo(settings) ? kLbSuccess : 0x81D11302u;
}

// Has no lbSkip test, so clean-up also runs when the word holds an earlier failure, and its own
// result then replaces that word. Pass the same saas value as at start-up, since each mode has its
// own pair of functions.
void cleanUp(KvlbErrorCode* err, bool saas) {
  if (!err) return;
  LB_TRACEF(kLbTraceApi, "<<<lbCleanup>>> [release] global settings.");
  try {
    if (saas)
      lb_UninitializeGlobalVar4SaaS();
    else
      lb_UninitializeGlobalVar();
    *err = kLbSuccess;
  } catch (const CLbError& e) {
    LB_TRACE_CAUGHT(e);
    *err = e.GetErrorCode();
  }
}

}  // namespace

extern "C" {

void kvlb_hf_staticInit(KvlbErrorCode* err, const LbSGlobalSettingInfo* settings, const void*, const void*,
                        LbLockCallback lockOp, LbQueryDirtyBitFunc queryDirtyBit, const char* noksiPath,
                        LbSPidTidQuery* idQuery) {
  startUp(err, settings, lockOp, queryDirtyBit, noksiPath, idQuery, false);
}

void kvlb_hf_staticInit4SaaS(KvlbErrorCode* err, const LbSGlobalSettingInfo* settings, const void*, const void*,
                             LbLockCallback lockOp, LbQueryDirtyBitFunc queryDirtyBit, const char* noksiPath,
                             LbSPidTidQuery* idQuery) {
  startUp(err, settings, lockOp, queryDirtyBit, noksiPath, idQuery, true);
}

void kvlb_hf_staticUpdate(KvlbErrorCode* err, const LbSGlobalSettingInfo* settings) { update(err, settings); }
void kvlb_hf_staticUpdate4SaaS(KvlbErrorCode* err, const LbSGlobalSettingInfo* settings) { update(err, settings); }
void kvlb_hf_staticCleanup(KvlbErrorCode* err) { cleanUp(err, false); }
void kvlb_hf_staticCleanup4SaaS(KvlbErrorCode* err) { cleanUp(err, true); }

// Stores the raw word of initICU, so 0x81D11B01 can reach the caller here, while
// kvlb_hf_loadICU_ex goes through bindICU, which clears it.
void kvlb_hf_loadICU(KvlbErrorCode* err, const char* commonPath) {
  if (err) *err = CUtf8Converter::initICU(commonPath);
}

void kvlb_hf_loadICU_ex(KvlbErrorCode* err, const char* commonPath, const char* i18nPath) {
  if (err) *err = bindICU(commonPath, i18nPath);
}

// Sets an option either for one scan option or for the whole library. The scoped path returns 1
// unless a CLbError is thrown, so err has to be read to learn whether the key was taken.
kvlb_bool kvlb_hf_setOption(KvlbErrorCode* err, tagLbData* scope, const char* key, const char* value, kvlb_uint32) {
  if (!err) return 0;
  if (!key || !*key || !value) {
    *err = 0x81D1000Au;
    LB_TRACEF(kLbTraceError, "<<<lb_hf_setOption>>> [out] ErrorCode=%x", *err);
    return 0;
  }
  if (lbSkip(err)) return 0;
  LB_TRACEF(kLbTraceApi, "<<<lb_hf_setOption>>> key [%s] value [%.63s]", key, value);
  try {
    // A scope of another kind, or one without data, falls through to the library-wide
    // lb_op_SetOption.
    if (lbIsKind(scope, LB_DATA_SCAN_OPTION) && scope->pData) {
      if (!lb_IsSupCustOpt(key)) {
        *err = 0x81D1000Au;
      } else {
        CLbSScanOption* option = static_cast<CLbSScanOption*>(scope->pData);
        setOption4SaaS(err, key, value, option->GetCompiledOption());
      }
      return 1;
    }
    if (!lb_op_SetOption(key, value)) {
      *err = 0x81D1000Au;
      LB_TRACEF(kLbTraceError, "<<<lb_hf_setOption>>> [out] ErrorCode=%x", *err);
      return 0;
    }
    return 1;
  } catch (const CLbError& e) {
    *err = e.GetErrorCode();
    return 0;
  }
}

kvlb_bool kvlb_hf_setCstGlobalInfo4SaaS(KvlbErrorCode* err, tagLbData* scanOption, const char* key,
                                        const char* value) {
  if (!err) return 0;
  if (!key || !value || !lbIsKind(scanOption, LB_DATA_SCAN_OPTION) || !scanOption->pData) {
    *err = kLbBadArgument;
    return 0;
  }
  if (!lb_IsSupCustGbl(key)) {
    *err = 0x81D1000Au;
    return 0;
  }
  CLbSScanOption* option = static_cast<CLbSScanOption*>(scanOption->pData);
  return setGlobalInfo4SaaS(err, key, value, option->GetCompiledOption()) ? 1 : 0;
}

void kvlb_hf_debugFlag(KvlbErrorCode* err, kvlb_bool enable, kvlb_uint16 level, const char* logPath,
                       LbGetIdFunc getPid, LbGetIdFunc getTid) {
  if (!err) return;
  if (!logPath) {
    *err = kLbBadArgument;
    return;
  }
  if (lbSkip(err)) return;
  // The first successful pass fixes the log path and the id functions; later calls cannot change
  // them and act only through the lines below.
  std::call_once(g_tracingStarted, [&] {
    InitDebug(logPath, getPid ? getPid : lb_hf_getProcessId, getTid ? getTid : lb_hf_getThreadId, nullptr, nullptr);
  });
  SetFlag(enable ? 1 : 0, (int16_t)level);
  if (enable) setVarnexLogFunc(isEnableDLPLog, TraceDLPLog);
}

void kvlb_hf_reloadNoksi(KvlbErrorCode* err, const char* path) {
  if (!err) return;
  if (!path || !*path) {
    *err = kLbBadArgument;
    return;
  }
  // Only a failure is written, so the word must be cleared beforehand if it is to tell the
  // outcome.
  if (!CNoksiWrapper::loadNoksi(path)) *err = 0x81D1130Bu;
}

void kvlb_hf_setNoksiCallback(KvlbErrorCode* err, LbNoksiLoadCallback callback) {
  try {
    CNoksiWrapper::setLoadNotify(callback);
  } catch (const CLbError& e) {
    if (err) *err = e.GetErrorCode();
  }
}

// Names match in any letter case: "size filter" finds SIZE FILTER and yields 7.5.0.1242. An
// unknown name stores 0x81D11102, while a null name gives the same empty text with the word
// untouched. The results are string literals and must not be freed.
const char* kvlb_getFilterVersion(const char* filterName, KvlbErrorCode* err) {
  if (!err || lbSkip(err) || !filterName) return "";
  for (const FilterVersion& row : gtabFilterInfo)
    if (strcasecmp(row.name, filterName) == 0) return row.version;
  *err = 0x81D11102u;
  return "";
}

const char* kvlb_getProductName() { return "Lumbrin"; }

kvlb_int32 kvlb_queryNumberOfLocks(kvlb_int32 kind) { return lb_queryNumberOfLocks(kind); }

}  // extern "C"
