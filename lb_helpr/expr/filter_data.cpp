// Filter expression data and scan flags (see filter_data.h).
#include "lumbrin/expr/filter_data.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/config/synonyms.h"
#include "lumbrin/expr/exp_tree.h"

namespace {

// Turns the expressions of content, attachment and standard filters into sets of expression trees,
// and derives from each filter's settings which message parts must be scanned. The compose
// functions build a tree vector per lexical analysis and hang the manager on the filter, and the
// matching free functions release it. The scan flag functions read only the settings, so they do
// not depend on composing. A small bit vector, stored highest bit first, stands on its own at the
// end.
const uint64_t kAnySize = ~0ull;

// True for an empty string too, as no character fails the test.
bool isBlankOnly(const char* s) {
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

bool hasEnabledExpression(const tagLbSLexAnalysis& a) {
  for (int i = 0; i < a.f_vecExpression.iExpressionCount; ++i) {
    const tagLbSExpression& e = a.f_vecExpression.pExpressions[i];
    if (e.bEnable && e.op_wtrExpression && *e.op_wtrExpression) return true;
  }
  return false;
}

void clearFlags(uint32_t* f, uint8_t* need, uint64_t* size, uint8_t* content) {
  *f = 0;
  *need = 0;
  *size = 0;
  *content = 0;
}

// Scan-part rules shared by content and DLP filters.
void scanPartFlags(const tagLbSScanPart& part, uint32_t* f, uint8_t* need, uint64_t* size, uint8_t* content) {
  // The switch alone is not enough: without exported fields there is nothing to look up in the
  // header.
  if (part.bScanHeader && part.f_map_strExportedFields.iVecCount > 0) *f |= 0x0001;
  if (part.bScanBody) *f |= 0x0002;
  if (part.bScanAttachHeadInfo) {
    *need = 1;
    *size = kAnySize;
    // Need and size are set even when no attachment fields are listed; only the flag bits depend
    // on the list. Body plus attachment scanning, for example, gives 0x1002.
    if (part.f_map_strAttachFields.iVecCount > 0) *f |= 0x0300;
  }
  if (part.bScanAttachment) {
    *need = 1;
    *size = kAnySize;
    *content = 1;
    *f |= 0x1000;
  }
}

}  // namespace

// Slot i belongs to expression i, and a skipped expression leaves its slot null. The build is all
// or nothing: one expression that fails to parse discards the whole vector.
LbExpTreeVec* _buildExpTree(tagLbSLexAnalysis* a) {
  LbExpTreeVec* v = static_cast<LbExpTreeVec*>(calloc(1, sizeof(LbExpTreeVec)));
  if (!v) return nullptr;
  // A negative count is treated as zero, which yields a valid empty vector rather than a failure.
  int count = a->f_vecExpression.iExpressionCount > 0 ? a->f_vecExpression.iExpressionCount : 0;
  v->count = (uint32_t)count;
  if (count) {
    v->trees = static_cast<LbExpTree**>(calloc((size_t)count, sizeof(LbExpTree*)));
    if (!v->trees) {
      free(v);
      return nullptr;
    }
  }
  std::string separators = g_szDefaultSeparators ? g_szDefaultSeparators : " \t\n\r,.";
  if (a->wtrSeparator) separators += a->wtrSeparator;
  std::string sorted = separators;
  // The sort works in place on the raw characters, so the string is then cut to the length up to
  // the first zero byte.
  lb_fs_SortCharacters(&sorted[0]);
  sorted.resize(strlen(sorted.c_str()));
  for (int i = 0; i < count; ++i) {
    tagLbSExpression& e = a->f_vecExpression.pExpressions[i];
    // The blank test also guarantees that some text is left once leading blanks are stepped over,
    // since the tree builder rejects a zero length.
    if (!e.bEnable || !e.op_wtrExpression || !*e.op_wtrExpression || isBlankOnly(e.op_wtrExpression)) continue;
    const char* text = e.op_wtrExpression;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    v->trees[i] =
        lb_core_ExpTree_new(text, (unsigned)strlen(text), sorted.c_str(), (int)a->uiNearness, (int)a->uiOccurrence,
                            e.bEnableSynonym ? &a->f_map_wtrSynonyms : nullptr, e.bCaseSensitive != 0);
    if (!v->trees[i]) {
      // Slots not reached yet are still null from calloc, so the partly filled vector can be
      // deleted as it is.
      _lb_core_ExpTreePtrVec_delete(v);
      return nullptr;
    }
  }
  // A null arena is not an error: the trees then simply stay in their own blocks.
  v->arena = lb_core_ExpTree_packAll(v->trees, v->count);
  return v;
}

// Zeroed members let a half-built manager go straight to its delete function.
LbExpTreeMgr* _lb_core_ExpTreeMgr_new() { return static_cast<LbExpTreeMgr*>(calloc(1, sizeof(LbExpTreeMgr))); }

void _lb_core_ExpTreePtrVec_delete(LbExpTreeVec* v) {
  if (!v) return;
  // Trees go before the arena because their records may lie inside it and are read while deleting.
  // Pieces outside the arena are freed here one by one.
  for (uint32_t i = 0; i < v->count && v->trees; ++i) lb_core_ExpTree_delete(v->trees[i]);
  free(v->trees);
  free(v->arena);
  free(v);
}

void _lb_core_ExpTreeMgr_delete(LbExpTreeMgr* m) {
  if (!m) return;
  _lb_core_ExpTreePtrVec_delete(m->expressions);
  _lb_core_ExpTreePtrVec_delete(m->subject);
  _lb_core_ExpTreePtrVec_delete(m->body);
  _lb_core_ExpTreePtrVec_delete(m->attachName);
  free(m);
}

namespace {

// The slot is written only on success, and its former value is not released, so a filter must be
// freed before it is composed again.
int composeOne(tagLbSLexAnalysis* a, LbExpTreeMgr** slot) {
  LbExpTreeMgr* m = _lb_core_ExpTreeMgr_new();
  if (!m) return -1;
  m->expressions = _buildExpTree(a);
  if (!m->expressions) {
    _lb_core_ExpTreeMgr_delete(m);
    return -1;
  }
  *slot = m;
  return 0;
}

}  // namespace

int lb_core_composeContentFilterData(tagLbSContentFilter* f) {
  return f ? composeOne(&f->fLexAnalysis, &f->pExpTrees) : -1;
}

int lb_core_composeAttachFilterData(tagLbSAttachFilter* f) {
  return f ? composeOne(&f->fLexAnalysis, &f->pExpTrees) : -1;
}

int lb_core_composeStandardFilterData(tagLbSStandardFilter* f) {
  if (!f) return -1;
  LbExpTreeMgr* m = _lb_core_ExpTreeMgr_new();
  if (!m) return -1;
  m->subject = _buildExpTree(&f->fSubjectAnalysis);
  // Each step runs only if the one before succeeded, so testing the last pointer covers all three.
  m->body = m->subject ? _buildExpTree(&f->fContentAnalysis) : nullptr;
  m->attachName = m->body ? _buildExpTree(&f->fAttachAnalysis) : nullptr;
  if (!m->attachName) {
    _lb_core_ExpTreeMgr_delete(m);
    return -1;
  }
  f->pExpTrees = m;
  return 0;
}

// Size filters carry no expressions; the pointer is only cleared, and a null filter also counts as
// success.
int lb_core_composeSizeFilterData(tagLbSSizeFilter* f) {
  if (f) f->pExpTrees = nullptr;
  return 0;
}

void lb_core_freeContentFilterData(tagLbSContentFilter* f) {
  if (!f) return;
  _lb_core_ExpTreeMgr_delete(f->pExpTrees);
  // Clearing the pointer makes a second free harmless.
  f->pExpTrees = nullptr;
}

void lb_core_freeAttachFilterData(tagLbSAttachFilter* f) {
  if (!f) return;
  _lb_core_ExpTreeMgr_delete(f->pExpTrees);
  f->pExpTrees = nullptr;
}

void lb_core_freeStandardFilterData(tagLbSStandardFilter* f) {
  if (!f) return;
  _lb_core_ExpTreeMgr_delete(f->pExpTrees);
  f->pExpTrees = nullptr;
}

void lb_core_freeSizeFilterData() {}

bool lb_core_ContentFilter_getScanFlag(tagLbSContentFilter* f, uint32_t* flags, uint8_t* need, uint64_t* size,
                                       uint8_t* content) {
  // False means bad arguments or the wrong filter type and leaves the outputs untouched; true with
  // all outputs zero means nothing needs scanning.
  if (!f || !flags || !need || !size || !content || f->fBasicInfo.eFilterType != LB_STRUC_CONTENT) return false;
  clearFlags(flags, need, size, content);
  if (f->fLexAnalysis.uiSearchThreshold == 0 || !hasEnabledExpression(f->fLexAnalysis)) return true;
  scanPartFlags(f->fLexAnalysis.fScanPart, flags, need, size, content);
  return true;
}

bool lb_core_DLPFilter_getScanFlag(tagLbSDLPFilter* f, uint32_t* flags, uint8_t* need, uint64_t* size,
                                   uint8_t* content) {
  if (!f || !flags || !need || !size || !content || f->fBasicInfo.eFilterType != LB_STRUC_DLP) return false;
  clearFlags(flags, need, size, content);
  // Unlike the content filter, no threshold or enabled expression is required first.
  scanPartFlags(f->fScanPart, flags, need, size, content);
  return true;
}

bool lb_core_AttachFilter_getScanFlag(tagLbSAttachFilter* f, uint32_t* flags, uint8_t* need, uint64_t* size,
                                      uint8_t* content) {
  if (!f || !flags || !need || !size || !content || f->fBasicInfo.eFilterType != LB_STRUC_ATTACH) return false;
  clearFlags(flags, need, size, content);
  *need = 1;
  *size = kAnySize;
  const tagLbSDataTypeConfig& t = f->fDataTypeConfig;
  // Options 1 to 4 use the subformat list, while the extension list below has its own switch, so
  // both bits can be set together.
  if (f->eDetectOptions >= 1 && f->eDetectOptions <= 4 && t.vec_iSubformat.bEnableVecName &&
      t.vec_iSubformat.iItemCount > 0)
    *flags |= 0x0400;
  if (t.eApply2Ext != 0 && t.vec_iExtension.bEnableVecName && t.vec_iExtension.iItemCount > 0) *flags |= 0x0800;
  const tagLbSScanPart& part = f->fLexAnalysis.fScanPart;
  if (part.bScanAttachHeadInfo && part.f_map_strAttachFields.iVecCount > 0 && f->eDetectOptions != 1 &&
      hasEnabledExpression(f->fLexAnalysis))
    *flags |= 0x0300;
  return true;
}

bool lb_core_StandardFilter_getScanFlag(tagLbSStandardFilter* f, uint32_t* flags, uint8_t* need, uint64_t* size,
                                        uint8_t* content) {
  if (!f || !flags || !need || !size || !content || f->fBasicInfo.eFilterType != LB_STRUC_STANDARD) return false;
  clearFlags(flags, need, size, content);
  const tagLbSLexAnalysis& s = f->fSubjectAnalysis;
  const tagLbSLexAnalysis& b = f->fContentAnalysis;
  const tagLbSLexAnalysis& n = f->fAttachAnalysis;
  // The filter is idle only when all three thresholds are zero and the size check is off.
  if (!s.uiSearchThreshold && !b.uiSearchThreshold && !n.uiSearchThreshold && !f->fSizeThreshold.bEnableThreshold)
    return true;
  if (s.fScanPart.bScanHeader && s.fScanPart.f_map_strExportedFields.iVecCount > 0 && hasEnabledExpression(s))
    *flags |= 0x0001;
  if (b.fScanPart.bScanBody && hasEnabledExpression(b)) *flags |= 0x0002;
  if (n.fScanPart.bScanAttachHeadInfo) {
    *need = 1;
    *size = kAnySize;
    // Attachment information is requested even without an enabled expression; the expression
    // decides only the flag bits.
    if (hasEnabledExpression(n)) *flags |= 0x0300;
  }
  return true;
}

bool lb_core_SizeFilter_getScanFlag(tagLbSSizeFilter* f, uint32_t* flags, uint8_t* need, uint64_t* size,
                                    uint8_t* content) {
  if (!f || !flags || !need || !size || !content || f->fBasicInfo.eFilterType != LB_STRUC_SIZE) return false;
  clearFlags(flags, need, size, content);
  // Only need and size can change here; the flags and content outputs stay zero.
  if (f->fSizeThreshold.bEnableThreshold && f->eSizeOptions == 1) {
    *need = 1;
    *size = kAnySize;
  }
  return true;
}

LbBitVector* lb_BitVector_new(unsigned long long bitCount) {
  LbBitVector* v = static_cast<LbBitVector*>(calloc(1, sizeof(LbBitVector)));
  if (!v) return nullptr;
  v->bitCount = bitCount;
  // Rounds up to whole bytes, so 10 bits take 2.
  v->byteCount = (bitCount + 7) / 8;
  // At least one byte is requested, so a null result means failure even for an empty vector.
  v->bytes = static_cast<uint8_t*>(calloc(v->byteCount ? v->byteCount : 1, 1));
  if (!v->bytes) {
    free(v);
    return nullptr;
  }
  return v;
}

LbBitVector* lb_BitVector_copy(const LbBitVector* src) {
  if (!src) return nullptr;
  LbBitVector* v = lb_BitVector_new(src->bitCount);
  if (v && src->byteCount) memcpy(v->bytes, src->bytes, src->byteCount);
  return v;
}

void lb_BitVector_delete(LbBitVector* v) {
  if (!v) return;
  free(v->bytes);
  free(v);
}

void lb_BitVector_set(LbBitVector* v, unsigned long long i, bool on) {
  if (!v || i >= v->bitCount) return;
  // Bit 0 is the top bit of the first byte; bit 10 lands in byte 1 with mask 0x20.
  uint8_t mask = (uint8_t)(0x80u >> (i % 8));
  if (on)
    v->bytes[i / 8] |= mask;
  else
    v->bytes[i / 8] &= (uint8_t)~mask;
}

int lb_BitVector_get(const LbBitVector* v, unsigned long long i) {
  // An index past the end reads as 0, the same as a cleared bit.
  if (!v || i >= v->bitCount) return 0;
  return (v->bytes[i / 8] & (0x80u >> (i % 8))) ? 1 : 0;
}
