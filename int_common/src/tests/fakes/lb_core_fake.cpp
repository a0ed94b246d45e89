// lb_core_fake.cpp - test stand-in for the keyword engine calls the
// configuration layer makes. Linked after the library, so the engine's real
// functions win once they exist. Scan flags follow the engine's contract;
// compose refuses any enabled expression whose text contains "@@BAD".
#include <cstdlib>
#include <cstring>

#include "lumbrin/config/filter_types.h"
#include "lumbrin/config/lb_core_calls.h"

namespace {
// A plain int without a lock, so the count is exact only while a single thread composes and frees.
int g_trees = 0;  // live fake tree holders, to catch leaks and double frees

// With a count of 0 the array is not touched, so pExpressions may then be null.
bool anyEnabled(const tagLbSVecExp& v) {
  for (int i = 0; i < v.iExpressionCount; ++i)
    if (v.pExpressions[i].bEnable) return true;
  return false;
}
bool refused(const tagLbSLexAnalysis& a) {
  for (int i = 0; i < a.f_vecExpression.iExpressionCount; ++i) {
    const tagLbSExpression& e = a.f_vecExpression.pExpressions[i];
    // A disabled expression may contain the marker and still compose. The null test has to come
    // before strstr, which must not get a null pointer.
    if (e.bEnable && e.op_wtrExpression && strstr(e.op_wtrExpression, "@@BAD")) return true;
  }
  return false;
}
LbExpTreeMgr* newTrees() {
  ++g_trees;
  // Nothing here reads or writes these eight bytes; the non-null address is the sign that compose
  // succeeded.
  return static_cast<LbExpTreeMgr*>(malloc(8));
}
// Taking the pointer by reference sets the filter's own pExpTrees to null, so a second free of the
// same filter neither frees nor counts again.
void freeTrees(LbExpTreeMgr*& p) {
  if (p) {
    --g_trees;
    free(p);
    p = nullptr;
  }
}
template <typename T>
bool zeroOut(T* f, uint32_t* s, uint8_t* na, uint64_t* m, uint8_t* nc) {
  // The five pointers are tested before the first write, so a false result leaves the outputs as
  // they were. The scan-flag functions call this last in their condition, so a filter of the wrong
  // type doesn't clear them either.
  if (!f || !s || !na || !m || !nc) return false;
  *s = 0;
  *na = 0;
  *m = 0;
  *nc = 0;
  return true;
}
}  // namespace

int lb_fake_live_trees() { return g_trees; }

int lb_core_composeContentFilterData(tagLbSContentFilter* f) {
  // A refusal returns before pExpTrees is assigned, so the live count doesn't change.
  if (!f || refused(f->fLexAnalysis)) return -1;
  // The old pointer is overwritten, so a filter that already holds trees must go through the
  // matching free call before it is composed again.
  f->pExpTrees = newTrees();
  return 0;
}
int lb_core_composeAttachFilterData(tagLbSAttachFilter* f) {
  if (!f || refused(f->fLexAnalysis)) return -1;
  f->pExpTrees = newTrees();
  return 0;
}
int lb_core_composeStandardFilterData(tagLbSStandardFilter* f) {
  // One refused expression in the subject, content or attachment part refuses the whole filter.
  if (!f || refused(f->fSubjectAnalysis) || refused(f->fContentAnalysis) || refused(f->fAttachAnalysis)) return -1;
  f->pExpTrees = newTrees();
  return 0;
}
int lb_core_composeSizeFilterData(tagLbSSizeFilter* f) {
  if (!f) return -1;
  // A size filter has no expressions, so it gets no holder and its free function has nothing to
  // do.
  f->pExpTrees = nullptr;
  return 0;
}
void lb_core_freeContentFilterData(tagLbSContentFilter* f) {
  if (f) freeTrees(f->pExpTrees);
}
void lb_core_freeAttachFilterData(tagLbSAttachFilter* f) {
  if (f) freeTrees(f->pExpTrees);
}
void lb_core_freeStandardFilterData(tagLbSStandardFilter* f) {
  if (f) freeTrees(f->pExpTrees);
}
void lb_core_freeSizeFilterData() {}

bool lb_core_ContentFilter_getScanFlag(tagLbSContentFilter* f, uint32_t* s, uint8_t* na, uint64_t* m, uint8_t* nc) {
  // False means a null pointer or another filter type. True with zeroed outputs means a valid
  // filter that needs no scan.
  if (!f || f->fBasicInfo.eFilterType != 1 || !zeroOut(f, s, na, m, nc)) return false;
  const tagLbSLexAnalysis& a = f->fLexAnalysis;
  if (a.uiSearchThreshold == 0 || !anyEnabled(a.f_vecExpression)) return true;
  const tagLbSScanPart& p = a.fScanPart;
  // The header bit needs at least one exported field besides its switch, while the body bit needs
  // the switch alone.
  if (p.bScanHeader && p.f_map_strExportedFields.iVecCount) *s |= 0x1;
  if (p.bScanBody) *s |= 0x2;
  if (p.bScanAttachHeadInfo && p.f_map_strAttachFields.iVecCount) *s |= 0x300;
  if (p.bScanAttachment) *s |= 0x1000;
  // These two outputs follow the switches, not the field count: bScanAttachHeadInfo without
  // attachment fields still sets them although 0x300 stays out of *s.
  if (p.bScanAttachHeadInfo || p.bScanAttachment) {
    *na = 1;
    *m = ~0ull;
  }
  if (p.bScanAttachment) *nc = 1;
  return true;
}
bool lb_core_AttachFilter_getScanFlag(tagLbSAttachFilter* f, uint32_t* s, uint8_t* na, uint64_t* m, uint8_t* nc) {
  if (!f || f->fBasicInfo.eFilterType != 2 || !zeroOut(f, s, na, m, nc)) return false;
  *na = 1;
  *m = ~0ull;
  const tagLbSDataTypeConfig& d = f->fDataTypeConfig;
  // The lists count only when enabled and not empty. With eDetectOptions 2, both lists filled and
  // name expressions enabled, *s becomes 0x400 | 0x800 | 0x300 = 0xF00.
  if (f->eDetectOptions >= 1 && f->eDetectOptions <= 4 && d.vec_iSubformat.bEnableVecName &&
      d.vec_iSubformat.iItemCount > 0)
    *s |= 0x400;
  if (d.eApply2Ext && d.vec_iExtension.bEnableVecName && d.vec_iExtension.iItemCount > 0) *s |= 0x800;
  const tagLbSLexAnalysis& a = f->fLexAnalysis;
  // uiSearchThreshold is not consulted here, unlike in the content filter; eDetectOptions 1 is
  // what leaves the name expressions out.
  if (a.fScanPart.bScanAttachHeadInfo && a.fScanPart.f_map_strAttachFields.iVecCount && f->eDetectOptions != 1 &&
      anyEnabled(a.f_vecExpression))
    *s |= 0x300;
  return true;
}
bool lb_core_StandardFilter_getScanFlag(tagLbSStandardFilter* f, uint32_t* s, uint8_t* na, uint64_t* m, uint8_t* nc) {
  if (!f || f->fBasicInfo.eFilterType != 3 || !zeroOut(f, s, na, m, nc)) return false;
  // One non-zero threshold, or an enabled size threshold, is enough to go on. The tests below then
  // don't look at each part's own threshold, so a subject with threshold 0 can still set 0x1.
  if (f->fSubjectAnalysis.uiSearchThreshold == 0 && f->fContentAnalysis.uiSearchThreshold == 0 &&
      f->fAttachAnalysis.uiSearchThreshold == 0 && f->fSizeThreshold.bEnableThreshold == 0)
    return true;
  if (f->fSubjectAnalysis.fScanPart.bScanHeader && f->fSubjectAnalysis.fScanPart.f_map_strExportedFields.iVecCount &&
      anyEnabled(f->fSubjectAnalysis.f_vecExpression))
    *s |= 0x1;
  if (f->fContentAnalysis.fScanPart.bScanBody && anyEnabled(f->fContentAnalysis.f_vecExpression)) *s |= 0x2;
  // Unlike the two filters above, this doesn't ask for attachment fields.
  if (f->fAttachAnalysis.fScanPart.bScanAttachHeadInfo && anyEnabled(f->fAttachAnalysis.f_vecExpression)) *s |= 0x300;
  if (f->fAttachAnalysis.fScanPart.bScanAttachHeadInfo) {
    *na = 1;
    *m = ~0ull;
  }
  return true;
}
bool lb_core_SizeFilter_getScanFlag(tagLbSSizeFilter* f, uint32_t* s, uint8_t* na, uint64_t* m, uint8_t* nc) {
  if (!f || f->fBasicInfo.eFilterType != 4 || !zeroOut(f, s, na, m, nc)) return false;
  // *s stays 0 in every case: a size filter can ask for attachments without asking for text to
  // scan.
  if (f->fSizeThreshold.bEnableThreshold && f->eSizeOptions == 1) {
    *na = 1;
    *m = ~0ull;
  }
  return true;
}

LbScanOption* lb_core_ScanOption_new() { return static_cast<LbScanOption*>(calloc(1, 64)); }
void lb_core_ScanOption_Init(tagLbSFilterOption**, int, char**, unsigned, LbScanOption** compiled, char) {
  // An existing object is kept, so repeated calls don't leak. The caller releases it with
  // lb_core_ScanOption_delete, which also accepts null because free does.
  if (compiled && !*compiled) *compiled = lb_core_ScanOption_new();
}
void lb_core_ScanOption_delete(LbScanOption* compiled) { free(compiled); }
