// kvlb_sections.cpp - opening, scanning, querying, resetting and closing
// scan sections, and the header-field lists that travel with a part.
//
// The plain calls name a section by handle: it is looked up in the handle
// map under the read side of the state lock and used after the lock is
// released. The per-scan-option calls (4SaaS) carry the section in a kind-4
// record and take no lock.
#include <cstring>
#include <new>

#include "lumbrin/api/kvlb_export.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/exported_field.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"
#include "varnexapi/varnex_log.h"

namespace {

// Prepares a scan option once; the second test inside mutex 0 keeps two
// threads from preparing it twice. False (word 0x81D11303) on failure.
bool prepareOnce(CLbSScanOption* option, KvlbErrorCode* err) {
  // An option that is already prepared returns here without touching the mutex, so the lock is
  // paid for only until the first preparation has succeeded.
  if (option->IsPrepared()) return true;
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexPrepare, LB_LOCK_MUTEX, __FILE__, __LINE__);
  if (option->IsPrepared()) return true;
  // The chain stops at the first step that returns false and keeps its name for the trace. The
  // caller gets the same word for all four steps, so the trace is the only place that tells them
  // apart.
  const char* failed = nullptr;
  if (!option->BuildSortedSeperator(""))
    failed = "BuildSortedSeperator";
  else if (!option->InitLbScanOption())
    failed = "InitLbScanOption";
  else if (!option->InitializeExportedFieldVect())
    failed = "InitializeExportedFieldVect";
  else if (!option->InitializeScanFlag())
    failed = "InitializeScanFlag";
  if (failed) {
    *err = 0x81D11303u;
    LB_TRACEF(kLbTraceError, "<<<lb_hf_prepareScanSection>>>, %s() failed. [out] ErrorCode=%x", failed, *err);
    return false;
  }
  // Marked last, after all four steps have succeeded: the first test above runs without the mutex
  // and must not see the mark on a half-built option. A failure leaves it unset, so the next call
  // runs the steps again from the start.
  option->SetPrepared();
  return true;
}

// Copies the option's attachment and DLP settings into the section's own fields. Both prepare
// calls use it, so a setting added here reaches handle sections and record sections alike.
void copyNeeds(CClassifyInfo& info, CLbSScanOption* option) {
  info.m_bNeedAttachment = option->NeedAttachment() != 0;
  // The unsigned maximum becomes -1 in the signed field, while other values are carried over by
  // the cast: 1048576 stays 1048576, UINT64_MAX gives -1.
  uint64_t max = option->MaxAttachSize();
  info.m_lMaxAttachSize = max == UINT64_MAX ? -1 : (int64_t)max;
  // The sense is inverted here: the option says that content is needed, the section that it is
  // not.
  info.m_bNoAttachContent = option->NeedAttachContent() == 0;
  info.m_bDLPScanBody = option->DLPScanBody() != 0;
  info.m_bDLPScanAttachment = option->DLPScanAttachment() != 0;
}

void traceMessage(const LbSGlobalMsgInfo* msg) {
  LB_TRACEF(kLbTraceApi, "    message size [%u]", msg->uiMsgSize);
  LB_TRACEF(kLbTraceApi, "    attachment number [%u]", msg->uiAttachCount);
}

// A section named by a call. The plain form reports 0x81D11303 without
// handle map and 0x81D1000B for a handle that names nothing.
CClassifyInfo* sectionOf(const tagSaaSOptor& call, KvlbErrorCode* word) {
  // Kind 1 is set by saasCall and means that slot points to the caller's record. With kind 0, slot
  // points to a handle, which the cast further down relies on.
  if (call.kind == 1) {
    CClassifyInfo* info = CFilterDispatcher::FindSession(&call);
    if (!info) *word = 0x81D1000Bu;
    return info;
  }
  // The guard ends with this function and covers the lookup alone. A handle must therefore not be
  // closed while another call is still working on its section.
  CLockSentry guard(g_fLockOp, LB_SYNC_RWLOCK, kLbRwState, LB_READ_LOCK, __FILE__, __LINE__);
  if (!g_pGlobalHandleMgr) {
    *word = 0x81D11303u;
    return nullptr;
  }
  CClassifyInfo* info = g_pGlobalHandleMgr->GetClassifyInfoByHandle(*static_cast<const lb_handle_t*>(call.slot));
  if (!info) *word = 0x81D1000Bu;
  return info;
}

// The common path of the four scan calls. With fileForm set, data is a path and size is not used;
// otherwise data and size describe a buffer. The dispatcher receives the call record itself and
// its return value becomes the word, so no section is looked up here.
KvlbErrorCode scanPart(KvlbErrorCode* err, const tagSaaSOptor& call, kvlb_bool isBody,
                       const LbSAttachExportField* fields, const char* data, size_t size, bool fileForm) {
  if (!err) return kLbBadArgument;
  if (lbSkip(err)) return *err;
  if (!fields) return *err = kLbBadArgument;
  // Paired with lb_TimerClear below. A CLbError is caught in between and turned into a word, so
  // both outcomes reach the clear; a return added between the two would skip it.
  lb_TimerReset();
  if (IsEnable(kLbTraceApi)) {
    // Only the plain form has a handle to print; for a record call the slot is a tagLbData and
    // must not be read as a number.
    if (call.kind == 0) LB_TRACEF(kLbTraceApi, "  handle: %d", *static_cast<const lb_handle_t*>(call.slot));
    dump_str_2_pair(fields);
    if (fileForm)
      LB_TRACEF(kLbTraceApi, "  file [%s]", data ? data : "(null)");
    else
      LB_TRACEF(kLbTraceApi, "  data [%p] size [%zu]", (const void*)data, size);
    LB_TRACEF(kLbTraceApi, "  [IsBody]:%s", isBody ? "Yes" : "No");
  }
  try {
    if (!g_pGlobalDisp)
      *err = 0x81D11303u;
    else
      *err = fileForm ? g_pGlobalDisp->DoDispatch(&call, isBody, fields, data)
                      : g_pGlobalDisp->DoDispatch(&call, isBody, fields, data, size);
  } catch (const CLbError& e) {
    LB_TRACE_CAUGHT(e);
    *err = e.GetErrorCode();
  }
  lb_TimerClear();
  return *err;
}

// A query that finds its section and asks it: the word of the answer, or of
// a caught CLbError.
template <typename Ask>
KvlbErrorCode askSection(KvlbErrorCode* err, const tagSaaSOptor& call, bool argumentsOk, Ask ask) {
  if (!err) return kLbBadArgument;
  if (lbSkip(err)) return *err;
  if (!argumentsOk) return *err = kLbBadArgument;
  // The lookup is inside the try as well as the question, so a CLbError from either becomes a word
  // and does not leave through the C interface.
  try {
    CClassifyInfo* info = sectionOf(call, err);
    // sectionOf has already stored the reason in *err, so it is passed on as it stands.
    if (!info) return *err;
    *err = ask(*info) ? kLbSuccess : 0x81D11306u;
  } catch (const CLbError& e) {
    LB_TRACE_CAUGHT(e);
    *err = e.GetErrorCode();
  }
  return *err;
}

KvlbErrorCode queryEvents(KvlbErrorCode* err, const tagSaaSOptor& call, const LbSActionInfo*** events,
                          size_t* count) {
  // Both pointers are tested before the lambda can write through them. The count is cleared once
  // the section is found and before the query runs; when the lookup fails, the caller's count is
  // left as it was.
  return askSection(err, call, events && count, [&](CClassifyInfo& info) {
    *count = 0;
    return info.QueryEventDetail(events, count);
  });
}

KvlbErrorCode queryScanResult(KvlbErrorCode* err, const tagSaaSOptor& call, const LbSScanResultDetail** result) {
  return askSection(err, call, result != nullptr, [&](CClassifyInfo& info) { return info.QueryScanResult(result); });
}

KvlbErrorCode queryOutcome(KvlbErrorCode* err, const tagSaaSOptor& call, lb_outcome_t* outcomes, kvlb_int32 count) {
  if (!err) return kLbBadArgument;
  if (lbSkip(err)) return *err;
  // The count is signed and must be positive before it is cast to size_t for the memset below,
  // where -1 would turn into an enormous length.
  if (count <= 0 || !outcomes) return *err = kLbBadArgument;
  CClassifyInfo* info = sectionOf(call, err);
  if (!info) return *err;
  if (!info->m_pScanOption) return *err = 0x81D11306u;
  // The whole array is cleared first, so an entry that the core does not fill reads as zero and
  // not as whatever the caller had there.
  memset(outcomes, 0, sizeof(lb_outcome_t) * (size_t)count);
  lb_core_ScanSection_getOutcome(info->m_pScanSection, outcomes, count);
  return *err = kLbSuccess;
}

// Returns the answer, not a word: 0 stands for "no" as well as for a failure, and only *err
// separates them. This function does not write *err on success, so the caller has to set it
// beforehand to be able to tell.
kvlb_bool queryAttachNeed(KvlbErrorCode* err, const tagSaaSOptor& call, size_t* size) {
  if (!err || lbSkip(err)) return 0;
  if (!size) {
    *err = kLbBadArgument;
    return 0;
  }
  *size = 0;
  kvlb_bool answer = 0;
  try {
    if (!g_pGlobalDisp) {
      *err = 0x81D11303u;
      return 0;
    }
    answer = g_pGlobalDisp->QueryAttachNeedToScan(&call, size);
    // The division drops the remainder: 1536 needed bytes are traced as 1(k).
    LB_TRACEF(kLbTraceResult, "  result = %d, needed = %d(k)", answer, (int)(*size / 1024));
  } catch (const CLbError& e) {
    LB_TRACE_CAUGHT(e);
    *err = e.GetErrorCode();
  }
  return answer;
}

// Clears the results but keeps the section open, so the same handle or record can be scanned with
// again. Unlike the scan and query helpers, it does not consult lbSkip.
KvlbErrorCode resetSection(KvlbErrorCode* err, const tagSaaSOptor& call) {
  if (!err) return kLbBadArgument;
  CClassifyInfo* info = sectionOf(call, err);
  if (!info) return *err;
  if (!info->m_pScanSection) return *err = 0x81D11306u;
  // Results live in two places, the rows in the CClassifyInfo and the outcome in the core section.
  // Both have to be cleared, or the two would disagree after a reset.
  info->ResetRows();
  lb_core_ScanSection_resetOutcome(info->m_pScanSection);
  return *err = kLbSuccess;
}

// Reads only the caller's array, which is why both close calls can use it after the section is
// gone.
void traceOutcomes(const lb_outcome_t* outcomes, kvlb_uint32 count) {
  if (outcomes && count) {
    LB_TRACEF(kLbTraceResult, "outcome data:");
    DumpA(__FILE__, __LINE__, kLbTraceInternal, count * sizeof(lb_outcome_t), outcomes);
  } else {
    LB_TRACEF(kLbTraceResult, "peOutcomeBuffer or uiNumOfOutcome equals NULL, doesn't dump content.");
  }
}

// A null result with a non-null err comes with the reason in *err. On success the word is not
// written here, so the pointer is what shows success.
const LbSPerfCounter* perfCounter(KvlbErrorCode* err, const tagSaaSOptor& call) {
  if (!err) return nullptr;
  CClassifyInfo* info = sectionOf(call, err);
  if (!info) return nullptr;
  LbSPerfCounter* counters = info->PerfCounter();
  if (!counters) *err = 0x81D11306u;
  return counters;
}

// Fills the caller's buffer with the kept matched text. The buffer has no size argument: it must
// hold one byte more than the DLP_MaxForensicDataSize setting, 101 bytes for the default of 100.
KvlbErrorCode dlpMatchedContent(KvlbErrorCode* err, const tagSaaSOptor& call, char* buffer) {
  if (!err) {
    LB_TRACEF(kLbTraceError, "pErrorCode == NULL in kvlb_hf_queryDlpMatchedContent!");
    return kLbBadArgument;
  }
  if (!buffer) return *err = kLbBadArgument;
  if (lbSkip(err)) return *err;
  CClassifyInfo* info = sectionOf(call, err);
  if (!info) return *err;
  LbScanOption* compiled = info->m_pScanSection ? info->m_pScanSection->option : nullptr;
  int n = lb_op_GetIniOption_Integer("DLP_MaxForensicDataSize", 100, compiled);
  // The kept bytes need not end in a zero, so the search for one is bounded by their size; an
  // empty container is not searched at all.
  size_t kept = info->m_forensic.empty() ? 0 : strnlen(info->m_forensic.data(), info->m_forensic.size());
  size_t copy = kept < (size_t)n ? kept : (size_t)n;
  if (copy) memcpy(buffer, info->m_forensic.data(), copy);
  // Zeroes the rest and the terminator. With n = 100 and 30 kept bytes, 30 are copied and 71
  // cleared, offsets 30 to 100. With 200 kept bytes, 100 are copied and one is cleared, so the
  // text is cut but still terminated.
  memset(buffer + copy, 0, (size_t)n - copy + 1);
  return *err = kLbSuccess;
}

// The kind-4 record of a per-scan-option call, null (0x81D10008) otherwise.
bool saasCall(KvlbErrorCode* err, tagLbData* section, tagSaaSOptor& call) {
  // A null err is tolerated: a bad record is still refused, and a good one passes on to the
  // helper, whose own test answers the null. The kind must be checked before pData is later taken
  // for a CClassifyInfo.
  if (!lbIsKind(section, LB_DATA_SCAN_SECTION) || !section->pData) {
    if (err) *err = kLbBadArgument;
    return false;
  }
  call.slot = section;
  // This 1 is the form of the call, not the record's iKind; sectionOf and scanPart branch on it.
  call.kind = 1;
  return true;
}

}  // namespace

extern "C" {

lb_handle_t kvlb_hf_prepareScanSection(KvlbErrorCode* err, tagLbData* scanOption, const LbSGlobalMsgInfo* msgInfo) {
  if (!err) return 0;
  // Bad arguments are reported before lbSkip is consulted, so they replace the word that the
  // caller passed in.
  if (!msgInfo || !lbIsKind(scanOption, LB_DATA_SCAN_OPTION)) {
    *err = kLbBadArgument;
    return 0;
  }
  if (lbSkip(err)) return 0;
  LB_TRACEF(kLbTraceApi, "<<<lb_hf_prepareScanSection>>>");
  try {
    CLbSScanOption* option = static_cast<CLbSScanOption*>(scanOption->pData);
    if (!option) {
      *err = 0x81D1000Au;
      return 0;
    }
    // prepareOnce has already set the word. It runs before the compiled option is asked for, so
    // the core section is made from a fully prepared option.
    if (!prepareOnce(option, err)) return 0;
    traceMessage(msgInfo);
    // Until PublishHandle succeeds the section belongs to this function, and each failing exit
    // below deletes it. An exit added in that stretch has to do the same.
    LbScanSection* section = lb_core_ScanSection_new(option->GetCompiledOption());
    if (!section) {
      *err = 0x81D1000Au;
      return 0;
    }
    lb_handle_t handle = 0;
    {
      // The write side is needed because the handle map changes. The block ends before the read
      // side of the same lock is taken further down; holding both in one thread could block it on
      // itself.
      CLockSentry guard(g_fLockOp, LB_SYNC_RWLOCK, kLbRwState, LB_WRITE_LOCK, __FILE__, __LINE__);
      if (!g_pGlobalHandleMgr) {
        lb_core_ScanSection_delete(section);
        *err = 0x81D11303u;
        return 0;
      }
      bool published = false;
      // Caught here only to delete the unpublished section; the rethrow lets the outer handler
      // produce the word.
      try {
        published = g_pGlobalHandleMgr->PublishHandle(handle, msgInfo, option->GetFilterCount(), option, section);
      } catch (const CLbError&) {
        lb_core_ScanSection_delete(section);
        throw;
      }
      if (!published) {
        lb_core_ScanSection_delete(section);
        *err = 0x81D11304u;
        return 0;
      }
    }
    LB_TRACEF(kLbTraceResult, "  handle: %d", handle);
    // The handle is already published at this point, so it is returned even if the step below
    // fails, with the reason in *err. Callers need to look at both.
    KvlbErrorCode word = kLbSuccess;
    {
      CLockSentry guard(g_fLockOp, LB_SYNC_RWLOCK, kLbRwState, LB_READ_LOCK, __FILE__, __LINE__);
      // The lock was free between the two blocks, so the globals and the handle are looked up
      // afresh and not assumed to be still there.
      CClassifyInfo* info = g_pGlobalHandleMgr && g_pGlobalDisp ? g_pGlobalHandleMgr->GetClassifyInfoByHandle(handle)
                                                                : nullptr;
      if (!g_pGlobalHandleMgr || !g_pGlobalDisp)
        word = 0x81D11303u;
      else if (!info)
        word = 0x81D1000Bu;
      else
        copyNeeds(*info, option);
    }
    *err = word;
    return handle;
  } catch (const CLbError& e) {
    LB_TRACE_CAUGHT(e);
    *err = e.GetErrorCode();
    return 0;
  }
}

// Builds the section without the handle map and hands it out as a record. The caller owns that
// record until kvlb_hf_closeScanSection4SaaS, which deletes the CClassifyInfo and frees the
// record.
tagLbData* kvlb_hf_prepareScanSection4SaaS(KvlbErrorCode* err, tagLbData* scanOption,
                                           const LbSGlobalMsgInfo* msgInfo) {
  if (!err) return nullptr;
  if (!msgInfo || !lbIsKind(scanOption, LB_DATA_SCAN_OPTION)) {
    *err = kLbBadArgument;
    return nullptr;
  }
  if (lbSkip(err)) return nullptr;
  try {
    CLbSScanOption* option = static_cast<CLbSScanOption*>(scanOption->pData);
    if (!option) {
      *err = 0x81D1000Au;
      return nullptr;
    }
    if (!prepareOnce(option, err)) return nullptr;
    traceMessage(msgInfo);
    LbScanSection* section = lb_core_ScanSection_new(option->GetCompiledOption());
    if (!section) {
      *err = 0x81D1000Au;
      return nullptr;
    }
    // Missing settings stop the call here; lb_IsTooLargeMessage below would otherwise take them
    // for "no limit".
    if (!g_pGlobalSettingInfo) {
      lb_core_ScanSection_delete(section);
      *err = 0x81D10026u;
      return nullptr;
    }
    // From here on cleanup goes through info alone: the later failure exit and the close call
    // delete info and do not delete the core section separately.
    CClassifyInfo* info = new (std::nothrow) CClassifyInfo(msgInfo, option->GetFilterCount(), option, section);
    if (!info) {
      lb_core_ScanSection_delete(section);
      *err = 0x81D10005u;
      return nullptr;
    }
    info->m_bTooLarge = lb_IsTooLargeMessage(msgInfo->uiMsgSize);
    copyNeeds(*info, option);
    // Allocated with malloc because the close call releases it with free. No constructor runs, so
    // both fields are set by hand below.
    tagLbData* record = static_cast<tagLbData*>(malloc(sizeof(tagLbData)));
    if (!record) {
      delete info;
      *err = 0x81D10005u;
      return nullptr;
    }
    record->iKind = LB_DATA_SCAN_SECTION;
    record->pData = info;
    *err = kLbSuccess;
    return record;
  } catch (const CLbError& e) {
    LB_TRACE_CAUGHT(e);
    *err = e.GetErrorCode();
    return nullptr;
  }
}

KvlbErrorCode kvlb_hf_scanContentM(KvlbErrorCode* err, lb_handle_t handle, kvlb_bool isBody,
                                   const LbSAttachExportField* fields, const char* data, size_t size, void*) {
  // Slot holds the address of the by-value parameter, so the call record is good only until this
  // function returns. The other plain calls build theirs the same way.
  tagSaaSOptor call = {&handle, 0};
  return scanPart(err, call, isBody, fields, data, size, false);
}

KvlbErrorCode kvlb_hf_scanContentM4SaaS(KvlbErrorCode* err, tagLbData* section, kvlb_bool isBody,
                                        const LbSAttachExportField* fields, const char* data, size_t size, void*) {
  tagSaaSOptor call;
  // The word is returned as a constant, not read from *err, because err may be null when saasCall
  // refuses.
  if (!saasCall(err, section, call)) return kLbBadArgument;
  return scanPart(err, call, isBody, fields, data, size, false);
}

KvlbErrorCode kvlb_hf_scanContentF(KvlbErrorCode* err, lb_handle_t handle, kvlb_bool isBody,
                                   const LbSAttachExportField* fields, const char* path, void*) {
  tagSaaSOptor call = {&handle, 0};
  // The path travels in the data argument; the 0 for the size is not used in the file form.
  return scanPart(err, call, isBody, fields, path, 0, true);
}

KvlbErrorCode kvlb_hf_scanContentF4SaaS(KvlbErrorCode* err, tagLbData* section, kvlb_bool isBody,
                                        const LbSAttachExportField* fields, const char* path, void*) {
  tagSaaSOptor call;
  if (!saasCall(err, section, call)) return kLbBadArgument;
  return scanPart(err, call, isBody, fields, path, 0, true);
}

KvlbErrorCode kvlb_hf_queryEvents(KvlbErrorCode* err, lb_handle_t handle, const LbSActionInfo*** events,
                                  size_t* count, void*) {
  tagSaaSOptor call = {&handle, 0};
  return queryEvents(err, call, events, count);
}

KvlbErrorCode kvlb_hf_queryEvents4SaaS(KvlbErrorCode* err, tagLbData* section, const LbSActionInfo*** events,
                                       size_t* count, void*) {
  tagSaaSOptor call;
  if (!saasCall(err, section, call)) return kLbBadArgument;
  return queryEvents(err, call, events, count);
}

KvlbErrorCode kvlb_hf_queryScanResult(KvlbErrorCode* err, lb_handle_t handle, const LbSScanResultDetail** result,
                                      void*) {
  tagSaaSOptor call = {&handle, 0};
  return queryScanResult(err, call, result);
}

KvlbErrorCode kvlb_hf_queryScanResult4SaaS(KvlbErrorCode* err, tagLbData* section,
                                           const LbSScanResultDetail** result, void*) {
  tagSaaSOptor call;
  if (!saasCall(err, section, call)) return kLbBadArgument;
  return queryScanResult(err, call, result);
}

KvlbErrorCode kvlb_hf_queryOutcome(KvlbErrorCode* err, lb_handle_t handle, lb_outcome_t* outcomes, kvlb_int32 count) {
  tagSaaSOptor call = {&handle, 0};
  return queryOutcome(err, call, outcomes, count);
}

KvlbErrorCode kvlb_hf_queryOutcome4SaaS(KvlbErrorCode* err, tagLbData* section, lb_outcome_t* outcomes,
                                        kvlb_int32 count) {
  tagSaaSOptor call;
  if (!saasCall(err, section, call)) return kLbBadArgument;
  return queryOutcome(err, call, outcomes, count);
}

kvlb_bool kvlb_hf_queryIfAttachShouldBeScanned(KvlbErrorCode* err, lb_handle_t handle, size_t* size) {
  tagSaaSOptor call = {&handle, 0};
  return queryAttachNeed(err, call, size);
}

kvlb_bool kvlb_hf_queryIfAttachShouldBeScanned4SaaS(KvlbErrorCode* err, tagLbData* section, size_t* size) {
  tagSaaSOptor call;
  if (!saasCall(err, section, call)) return 0;
  return queryAttachNeed(err, call, size);
}

KvlbErrorCode kvlb_hf_resetScanSectionResult(KvlbErrorCode* err, lb_handle_t handle) {
  tagSaaSOptor call = {&handle, 0};
  return resetSection(err, call);
}

KvlbErrorCode kvlb_hf_resetScanSectionResult4SaaS(KvlbErrorCode* err, tagLbData* section) {
  tagSaaSOptor call;
  if (!saasCall(err, section, call)) return kLbBadArgument;
  return resetSection(err, call);
}

KvlbErrorCode kvlb_hf_closeScanSection(KvlbErrorCode* err, lb_handle_t handle, lb_outcome_t* outcomes,
                                       kvlb_uint32 count, void* unused) {
  if (!err) return kLbBadArgument;
  if (lbSkip(err)) return *err;
  LB_TRACEF(kLbTraceApi, "<<<lb_hf_lbclosemsg>>> lb_handle [%d], num of outcomes [%u]", handle, count);
  try {
    // Held across both the lookup and AbandonHandle, so no other call can find the handle between
    // the two. The early returns inside release it through the guard.
    CLockSentry guard(g_fLockOp, LB_SYNC_RWLOCK, kLbRwState, LB_WRITE_LOCK, __FILE__, __LINE__);
    if (!g_pGlobalHandleMgr) return *err = 0x81D11303u;
    CClassifyInfo* info = g_pGlobalHandleMgr->GetClassifyInfoByHandle(handle);
    // A handle that names no section is refused before AbandonHandle is called.
    if (!info || !info->m_pScanOption) return *err = 0x81D1000Bu;
    g_pGlobalHandleMgr->AbandonHandle(handle, outcomes, count, unused);
  } catch (const CLbError& e) {
    LB_TRACE_CAUGHT(e);
    return *err = e.GetErrorCode();
  }
  // Traced after the guard's scope has ended, so that dumping the outcome does not hold up calls
  // waiting for the state lock.
  traceOutcomes(outcomes, count);
  return *err = kLbSuccess;
}

KvlbErrorCode kvlb_hf_closeScanSection4SaaS(KvlbErrorCode* err, tagLbData* section, lb_outcome_t* outcomes,
                                            kvlb_uint32 count, void*) {
  if (!err) return kLbBadArgument;
  if (lbSkip(err)) return *err;
  if (!lbIsKind(section, LB_DATA_SCAN_SECTION) || !section->pData) return *err = kLbBadArgument;
  CClassifyInfo* info = static_cast<CClassifyInfo*>(section->pData);
  // The outcome has to be fetched before the section is deleted. A null array or a count of 0 only
  // skips this step; the section is closed all the same.
  if (outcomes && count) {
    memset(outcomes, 0, count * sizeof(lb_outcome_t));
    lb_core_ScanSection_getOutcome(info->m_pScanSection, outcomes, (int)count);
  }
  // Info was taken out of the record above, so it can go first and the record after it. The
  // caller's pointer is dead from here on and must not be passed to another call.
  delete info;
  free(section);
  traceOutcomes(outcomes, count);
  return *err = kLbSuccess;
}

const LbSPerfCounter* kvlb_hf_queryPerfCounter(KvlbErrorCode* err, lb_handle_t handle) {
  tagSaaSOptor call = {&handle, 0};
  return perfCounter(err, call);
}

const LbSPerfCounter* kvlb_hf_queryPerfCounter4SaaS(KvlbErrorCode* err, tagLbData* section) {
  tagSaaSOptor call;
  if (!saasCall(err, section, call)) return nullptr;
  return perfCounter(err, call);
}

KvlbErrorCode kvlb_hf_queryDlpMatchedContent(KvlbErrorCode* err, lb_handle_t handle, char* buffer) {
  tagSaaSOptor call = {&handle, 0};
  return dlpMatchedContent(err, call, buffer);
}

KvlbErrorCode kvlb_hf_queryDlpMatchedContent4SaaS(KvlbErrorCode* err, tagLbData* section, char* buffer) {
  // Sends a null err straight to the helper so that it is traced there, even when the record is
  // bad too. The helper returns before it looks at the slot, so the null slot is harmless.
  if (!err) return dlpMatchedContent(err, tagSaaSOptor{nullptr, 1}, buffer);
  tagSaaSOptor call;
  if (!saasCall(err, section, call)) return kLbBadArgument;
  return dlpMatchedContent(err, call, buffer);
}

// On success the word is left alone; the non-null list is the sign of success. Such a list is
// given back through kvlb_hf_freeExportedField.
LbSAttachExportField* kvlb_hf_allocExportedField(KvlbErrorCode* err) {
  if (!err || lbSkip(err)) return nullptr;
  LbSAttachExportField* list = CExportedField::AllocExportedField();
  if (!list) *err = 0x81D10005u;
  return list;
}

void kvlb_hf_addHeaderField(KvlbErrorCode* err, LbSAttachExportField* fields, const char* field,
                            const char* subFields) {
  if (!err) return;
  if (!fields || !field || !subFields) {
    *err = kLbBadArgument;
    return;
  }
  if (lbSkip(err)) return;
  LB_TRACEF(kLbTraceApi, "<<<lb_hf_addHeaderField>>> field [%s] sub-fields [%s]", field, subFields);
  // A refusal is reported with the word that this code also uses for failed allocations.
  if (!CExportedField::AddHeaderField(fields, field, subFields)) {
    *err = 0x81D10005u;
    LB_TRACEF(kLbTraceError, "<<<lb_hf_addHeaderField>>> [out] ErrorCode=%x", *err);
  }
}

void kvlb_hf_freeExportedField(KvlbErrorCode* err, LbSAttachExportField* fields) {
  if (!err) return;
  if (!fields) {
    *err = kLbBadArgument;
    return;
  }
  if (lbSkip(err)) return;
  CExportedField::FreeExportedField(fields);
}

}  // extern "C"

// A limit of 0, or no settings at all, means that no message counts as too large.
bool lb_IsTooLargeMessage(uint32_t messageSize) {
  uint32_t limit = g_pGlobalSettingInfo ? g_pGlobalSettingInfo->MaxFrontScanSize : 0;
  if (!limit) return false;
  // The limit is in units of 1048576 bytes and is itself already too large: with a limit of 10, a
  // message of 10485760 bytes gives true and one of 10485759 gives false.
  return messageSize >= (uint32_t)(limit << 20);
}
