// Filter evaluation (see filter_eval.h): per filter kind, which parts of a
// message it is decided on, how its test is made and what it writes into the
// classification record when it fires.
#include "lumbrin/expr/filter_eval.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lumbrin/api/file_type_info.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/common/qklib.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/msg_template.h"
#include "lumbrin/expr/eval_plan.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"

namespace {

// Holds for the tags FTYPE, MSGSZ, ATTNM and ATTSZ with their brackets; the longer OLEFTYPE tag is
// 14 characters and is cut with its own length.
const int kTagLength = 11;  // "<<<FTYPE>>>", "<<<MSGSZ>>>" ...
// Null means the system time. Only the size filter's time window reads it, through now().
LbClockFn g_clock = nullptr;

time_t now() { return g_clock ? g_clock() : time(nullptr); }

LbScanSection* sectionOf(CClassifyInfo& info) { return info.m_pScanSection; }

cString printed(const char* format, unsigned value) {
  cString s;
  s.format(format, value);
  return s;
}

// The comparison text when value compares with threshold as asked, else "".
bool compareSize(unsigned compare, uint32_t value, uint32_t threshold, cString* text) {
  // The text is written before the result is known, so callers use it only after a true return.
  // Value 5 against threshold 10 with compare 1 gives "<<<LT>>> 10" and true; every compare code
  // other than 1, 2 and 3 asks for greater.
  switch (compare) {
    case 1:
      *text = printed("<<<LT>>> %u", threshold);
      return value < threshold;
    case 2:
      *text = printed("<<<ET>>> %u", value);
      return value == threshold;
    case 3:
      *text = printed("<<<NE>>> %u", threshold);
      return value != threshold;
    default:
      *text = printed("<<<GT>>> %u", threshold);
      return value > threshold;
  }
}

// Points into text, so the result must be used while text is alive and unchanged.
// "<<<MSGSZ>>>2048<<<GT>>> 1000" yields "2048<<<GT>>> 1000"; a bare tag yields "".
const char* textAfterTag(const cString& text, int tagLength) {
  return text.length() > tagLength ? text.c_str() + tagLength : "";
}

// The reason queue is shared by all filters of the record. Without the clear, a filter would
// report the reasons left behind by the one before it.
void beginFilter(CClassifyInfo& info) {
  info.m_reasonQueue.clear();
  info.SetMsgTmlValue(LB_TML_ACTION, "NOT MODIFY");
}

bool inList(const tagLbSVecInt& list, int value) {
  for (int i = 0; list.piItems && i < list.iItemCount; ++i)
    if (list.piItems[i] == value) return true;
  return false;
}

// Tree k and expression k belong together. An index past the expressions gives "", and weightOf
// gives such a tree 0, so it cannot move a content score.
const char* expressionText(const tagLbSLexAnalysis& a, uint32_t k) {
  if (!a.f_vecExpression.pExpressions || (int32_t)k >= a.f_vecExpression.iExpressionCount) return "";
  const char* t = a.f_vecExpression.pExpressions[k].op_wtrExpression;
  return t ? t : "";
}

uint32_t weightOf(const tagLbSLexAnalysis& a, uint32_t k) {
  if (!a.f_vecExpression.pExpressions || (int32_t)k >= a.f_vecExpression.iExpressionCount) return 0;
  return a.f_vecExpression.pExpressions[k].uiWeight;
}

// Separator set of a content filter's own pass.
int separatorSetOf(CClassifyInfo& info, const tagLbSContentFilter* f) {
  // No separators means pass 0. Without a scan option the result is -1, which differs from pass 0
  // and from every small pass number, so the filter is passed over.
  const char* sep = f->fLexAnalysis.wtrSeparator;
  if (!sep || !*sep) return 0;
  return info.m_pScanOption ? info.m_pScanOption->GetIndexOfSeperator(sep) : -1;
}

int postProcess(CClassifyInfo* info, int filterIndex, const char* name) {
  if (!info) return 0;
  info->PostProcess(filterIndex, name);
  return 1;
}

// One standard-filter section: every tree over the given parts; each tree
// that holds sets the flag and appends the reasons queued so far.
void standardSection(CClassifyInfo& info, const LbExpTreeVec* trees, const tagLbSLexAnalysis& a, unsigned parts,
                     int filterIndex, const LbHeaderFields* fields, const tagLbSFilterOption* option, unsigned flag,
                     unsigned* flags, cString* reasons) {
  // Cleared per section, so that the text dumped below holds no reasons of an earlier section.
  info.m_reasonQueue.clear();
  LbTreeWalk walk(sectionOf(info), trees);
  LbWalkedTree w;
  while (walk.next(&w)) {
    if (!w.tree) continue;
    unsigned v = _evalExpTree(sectionOf(info), w.tree, parts, info, expressionText(a, w.index), filterIndex,
                              a.uiNearness, a.uiOccurrence, fields, option, 0, 0, w.nodeIds, w.leaf);
    // One held part among those asked for is enough; the trees of a section are alternatives, and
    // each further one that holds adds its reasons.
    if (v & parts) {
      *flags |= flag;
      cString queued;
      info.DumpFormatedReasonString(queued);
      *reasons += queued;
    }
  }
}

// A vector may exist and still hold nothing but null entries; that counts as no trees.
bool hasTrees(const LbExpTreeVec* v) {
  for (uint32_t k = 0; v && v->trees && k < v->count; ++k)
    if (v->trees[k]) return true;
  return false;
}

}  // namespace

// Passing null goes back to the system time. The setting is global, so it reaches every later size
// filter evaluation in the process.
void lb_core_SetEvalClock(LbClockFn clock) { g_clock = clock; }

int lb_core_ContentFilter_postProcess(CClassifyInfo* info, int i) {
  return postProcess(info, i, "Advanced Content Filter");
}
int lb_core_AttachFilter_postProcess(CClassifyInfo* info, int i) {
  return postProcess(info, i, "Message Attachment Filter");
}
int lb_core_StandardFilter_postProcess(CClassifyInfo* info, int i) {
  return postProcess(info, i, "General Content Filter");
}
int lb_core_SizeFilter_postProcess(CClassifyInfo* info, int i) { return postProcess(info, i, "Message Size Filter"); }
int lb_core_DLPFilter_postProcess(CClassifyInfo* info, int i) { return postProcess(info, i, "DLP Compliance Filter"); }

// A week is 21 bytes: three per day from Sunday, one bit per hour. Tuesday 14:00 has tm_wday 2, so
// byte 3 * 2 + 14 / 8 = 7 gets bit 14 % 8 = 6, the value 0x40.
void CSizeJobWorker::TransformTimeStruc2CharStream(const struct tm& time, tagLbUWeek& week) {
  memset(week.bytes, 0, sizeof week.bytes);
  // Guards the index below, whose largest value is 3 * 6 + 23 / 8 = 20. A time out of range leaves
  // the week empty, which overlaps with no window.
  if (time.tm_wday < 0 || time.tm_wday > 6 || time.tm_hour < 0 || time.tm_hour > 23) return;
  week.bytes[3 * time.tm_wday + time.tm_hour / 8] |= (unsigned char)(1u << (time.tm_hour % 8));
}

void CSizeJobWorker::TransformString2LbUWeek(const cString& text, tagLbUWeek& week) {
  memset(week.bytes, 0, sizeof week.bytes);
  // Two characters make one byte, so a full week takes 42 characters. Fewer than two leave the
  // week all zero, which allows no hour.
  int size = text.length() / 2;
  if (size <= 0) return;
  char* scratch = static_cast<char*>(calloc((size_t)size, 1));
  if (!scratch) throw CLbError(LB_ERR_NO_MEMORY, "../SizeJobWorker", __LINE__);
  int written = CSimpleEncoder::fromEncodedString(text, scratch, size);
  // Longer texts are cut at the 21 bytes of the week; after a shorter one the remaining hours stay
  // zero and so not allowed.
  if (written > 0) memcpy(week.bytes, scratch, (size_t)std::min(written, 21));
  free(scratch);
}

// Despite the name, true means that the filter may run at this time: either no window is set, or
// the current hour's bit is among the allowed ones.
bool CSizeJobWorker::IsTimeRestricted(const struct tm& time, const cString& text) {
  if (text.empty()) return true;
  tagLbUWeek allowed, current;
  TransformString2LbUWeek(text, allowed);
  TransformTimeStruc2CharStream(time, current);
  // The current week has at most one bit set, so any overlap decides.
  for (int i = 0; i < 21; ++i)
    if (current.bytes[i] & allowed.bytes[i]) return true;
  return false;
}

// Scores the filter by adding the weight of each tree that holds, and fires when the sum reaches
// the search threshold. The header and text switches are read from different settings for the body
// and for an attachment.
bool _evalContentFilter(CClassifyInfo& info, tagLbSContentFilter* f, int filterIndex, bool isBody,
                        const LbHeaderFields* fields, const tagLbSFilterOption* option) {
  const tagLbSLexAnalysis& a = f->fLexAnalysis;
  const tagLbSScanPart& part = a.fScanPart;
  bool headerOn = isBody ? part.bScanHeader != 0 : part.bScanAttachHeadInfo != 0;
  bool textOn = (isBody ? part.bScanBody != 0 : part.bScanAttachment != 0) && !info.m_bNoContent;
  // Leaves before beginFilter, so a filter with nothing to look at does not touch the queue or the
  // action value.
  if (!headerOn && !textOn) return false;
  beginFilter(info);
  const unsigned parts = (headerOn ? kLbEvalHeader : 0) | (textOn ? kLbEvalContent : 0);
  uint32_t score = 0;
  const LbExpTreeVec* trees = f->pExpTrees ? f->pExpTrees->expressions : nullptr;
  LbTreeWalk walk(sectionOf(info), trees);
  LbWalkedTree w;
  while (walk.next(&w)) {
    if (!w.tree) continue;
    unsigned v = _evalExpTree(sectionOf(info), w.tree, parts, info, expressionText(a, w.index), filterIndex,
                              a.uiNearness, a.uiOccurrence, fields, option, 0, 0, w.nodeIds, w.leaf);
    // Header and text count separately: a tree of weight 5 that holds in both adds 10.
    if (headerOn && (v & 1)) score += weightOf(a, w.index);
    if (textOn && (v & 2)) score += weightOf(a, w.index);
  }
  // The sum wraps in 32 bits, so a weight holding the bits of -3 takes 3 off: 10 and -3 make 7. A
  // total with the top bit set is read as negative and does not fire, although as an unsigned
  // number it would pass a small threshold. A threshold of 0 fires without any tree holding.
  if ((int32_t)score < 0 || score < a.uiSearchThreshold) return false;
  lb_msg_AddReasonFormatedMsgTml(info, lb_msg_FilterTemplate(LB_TEMPLATE_CONTENT), filterIndex, "",
                                 f->bStripWhenTrigger != 0);
  lb_core_ContentFilter_postProcess(&info, filterIndex);
  return true;
}

// Decides an attachment in three steps: name patterns, detected file type, and, when these two do
// not fire, the types of embedded objects. eDetectOptions says how name and type combine, while
// eApply2Data and eApply2Ext say how the type lists are read. Returns 1 when fired, and 0 for the
// message body.
int _evalAttachFilter(CClassifyInfo& info, tagLbSAttachFilter* f, int filterIndex, bool isBody,
                      const LbHeaderFields* fields, const tagLbSFilterOption* option) {
  if (isBody) return 0;
  const tagLbSDataTypeConfig& d = f->fDataTypeConfig;
  const unsigned detect = f->eDetectOptions;
  const bool noContent = info.m_bNoContent;
  // Names are left out only for option 1 and types only for option 0. Type and embedded checks
  // also need content, while a name can be tested without it.
  bool useName = detect != 1;
  bool useType = detect != 0 && !noContent;
  bool useEmbedded = d.eApply2Ext != 0 && info.m_bHasEmbeddedObjects && !noContent;
  if (!useName && !useType && !useEmbedded) return 0;
  beginFilter(info);
  const cString& partName = info.m_strPartName;
  bool nameHolds = false, typeHolds = false;
  if (useName) {
    const tagLbSLexAnalysis& a = f->fLexAnalysis;
    const LbExpTreeVec* trees = f->pExpTrees ? f->pExpTrees->expressions : nullptr;
    cString collected;
    LbTreeWalk walk(sectionOf(info), trees);
    // Goes by index instead of walk.next() because the text of each tree passed is collected, also
    // of those the walk does not want. It stops at the first name that holds.
    for (uint32_t k = 0; trees && trees->trees && k < trees->count && !nameHolds; ++k) {
      if (!trees->trees[k]) continue;
      collected += expressionText(a, k);
      collected += "\t";
      const int32_t* ids = nullptr;
      const LbLoneLeaf* leaf = nullptr;
      // A tree the walk does not want is not evaluated and counts as not holding.
      if (!walk.wants(k, &ids, &leaf)) continue;
      unsigned v = _evalExpTree(sectionOf(info), trees->trees[k], kLbEvalHeader, info, expressionText(a, k),
                                filterIndex, a.uiNearness, a.uiOccurrence, fields, option, d.eApply2Data, detect, ids,
                                leaf);
      if (v & 1) nameHolds = true;
    }
    // Here the patterns are exceptions: a matching name keeps the filter from firing, and a name
    // matching none of them fires it. With patterns *.txt and *.doc the text becomes
    // "<<<FTYPE>>>", both patterns each followed by a tab, then "<<<EXCEPT>>>". Without any trees
    // every attachment fires.
    if (d.eApply2Data == 3 && detect == 0) {
      if (nameHolds) {
        nameHolds = false;
      } else {
        cString text("<<<FTYPE>>>");
        text += collected;
        text += "<<<EXCEPT>>>";
        info.AddEventDetail(CEventDetail(0, filterIndex, partName, text, 0, 0, nullptr));
        info.SetMsgTmlValue(LB_TML_FILE_TYPE, textAfterTag(text, kTagLength));
        info.SetMsgTmlValue(LB_TML_ATTACHMENT, partName);
        lb_msg_AddFormatedMessage2ReasonQueue(info, LB_TML_FILE_TYPE);
        nameHolds = true;
      }
    }
  }
  if (useType) {
    const unsigned mode = d.eApply2Data;
    bool listed = inList(d.vec_iSubformat, info.m_iTrueFileType);
    // Mode 0 takes every type, 1 and 3 take listed types, 2 takes unlisted ones, and other modes
    // take none. With types 4 and 7 listed, type 7 holds in mode 1 and type 9 in mode 2.
    typeHolds = mode == 0 || ((mode == 1 || mode == 3) && listed) || (mode == 2 && !listed);
    if (typeHolds) {
      cString text("<<<FTYPE>>>");
      text += CFileTypeInfo::getFileTypeDescript(info.m_iTrueFileType);
      text += mode == 1 ? "<<<IN SELECT>>>" : mode == 0 ? "<<<ALWAYS>>>" : mode == 2 ? "<<<NOT IN SELECT>>>" : "";
      info.AddEventDetail(CEventDetail(0, filterIndex, partName, text, 0, 0, nullptr));
      info.SetMsgTmlValue(LB_TML_FILE_TYPE, textAfterTag(text, kTagLength));
      info.SetMsgTmlValue(LB_TML_ATTACHMENT, partName);
      lb_msg_AddFormatedMessage2ReasonQueue(info, LB_TML_FILE_TYPE);
    }
  }
  bool fired = false;
  // Option 0 asks for the name, 1 for the type, 2 for either, 3 for both, and 4 for the type with
  // the name as a stand-by.
  switch (detect) {
    case 0:
      fired = nameHolds;
      break;
    case 1:
      fired = typeHolds;
      break;
    case 2:
      fired = noContent ? nameHolds : (nameHolds || typeHolds);
      break;
    case 3:
      // Without content typeHolds stays false, so asking for both could not succeed; the name then
      // decides alone.
      fired = noContent ? nameHolds : (nameHolds && typeHolds);
      break;
    case 4:
      // The name counts only when the file type is unknown, that is negative. A known type that
      // does not hold is not overruled by a matching name.
      fired = typeHolds || (info.m_iTrueFileType < 0 && nameHolds);
      break;
    default:
      return 0;
  }
  // Embedded objects are looked at only when the attachment itself did not fire.
  if (!fired && useEmbedded) {
    int found = -1;
    for (int t : info.m_embeddedTypes)
      if (inList(d.vec_iExtension, t)) {
        found = t;
        break;
      }
    const unsigned mode = d.eApply2Ext;
    // Mode 1 needs a listed embedded type and mode 2 needs that none is listed, so a single listed
    // object stops mode 2. Other modes reaching this point fire either way.
    if ((found >= 0 && mode == 2) || (found < 0 && mode == 1)) return 0;
    cString text("<<<OLEFTYPE>>>");
    // When nothing listed was found there is no single type to name, and the description of type 0
    // is used.
    text += CFileTypeInfo::getFileTypeDescript(found >= 0 ? found : 0);
    text += mode == 1 ? "<<<IN SELECT>>>" : mode == 2 ? "<<<NOT IN SELECT>>>" : "";
    info.AddEventDetail(CEventDetail(0, filterIndex, partName, text, 0, 0, nullptr));
    info.SetMsgTmlValue(LB_TML_FILE_TYPE, textAfterTag(text, 14));
    info.SetMsgTmlValue(LB_TML_ATTACHMENT, partName);
    lb_msg_AddFormatedMessage2ReasonQueue(info, LB_TML_FILE_TYPE);
    fired = true;
  }
  if (!fired) return 0;
  // An empty queue still leaves the filter fired; only the templated reason and the
  // post-processing are skipped.
  if (!info.m_reasonQueue.empty()) {
    lb_msg_AddReasonFormatedMsgTml(info, lb_msg_FilterTemplate(LB_TEMPLATE_ATTACHMENT), filterIndex, "",
                                   f->bStripWhenTrigger != 0);
    lb_core_AttachFilter_postProcess(&info, filterIndex);
  }
  return 1;
}

// Compares one number with the threshold: the attachment count for option 0, an attachment's size
// for option 1, the message size otherwise. It fires only inside the allowed hours, which are
// checked in local time, and a failed time conversion means no firing.
int _evalSizeFilter(CClassifyInfo& info, tagLbSSizeFilter* f, int filterIndex, bool isBody) {
  unsigned option = f->eSizeOptions;
  // Option 1 runs on attachments only, 0 and 2 on the body only, and higher values on both before
  // they are treated as 2.
  if (option == 1 ? isBody : (option <= 2 && !isBody)) return 0;
  if (option > 2) option = 2;
  info.SetMsgTmlValue(LB_TML_ACTION, "NOT MODIFY");
  time_t t = now();
  struct tm local;
  if (!localtime_r(&t, &local)) return 0;
  if (!CSizeJobWorker::IsTimeRestricted(local, cString(f->strTimeRestriction))) return 0;
  info.m_reasonQueue.clear();
  uint32_t value = 0;
  tagTmlType kind = LB_TML_MSG_SIZE;
  const char* tag = "<<<MSGSZ>>>%u";
  if (option == 0) {
    value = info.m_uiAttachCount;
    kind = LB_TML_ATTACH_COUNT;
    tag = "<<<ATTNM>>>%u";
  } else if (option == 1) {
    if (info.m_bNoContent) return 0;
    // Depth 0 compares the size of the top attachment, any other depth that of the part itself.
    // The default of 1 therefore selects the part.
    int depth =
        lb_op_GetIniOption_Integer("AttachmentSizeScanDepth", 1, sectionOf(info) ? sectionOf(info)->option : nullptr);
    value = (uint32_t)(depth == 0 ? info.m_ulTopAttachSize : info.m_ulPartSize);
    kind = LB_TML_ATTACH_SIZE;
    tag = "<<<ATTSZ>>>%u";
    info.SetMsgTmlValue(LB_TML_ATTACHMENT, info.m_strPartName);
  } else {
    value = (uint32_t)info.m_ulMsgSize;
  }
  cString comparison;
  if (!compareSize(f->fSizeThreshold.eCompare, value, f->fSizeThreshold.uiThreshold, &comparison)) return 0;
  // A message of 2048 over a threshold of 1000 gives "<<<MSGSZ>>>2048<<<GT>>> 1000"; the event
  // keeps the tag, the template value drops it.
  cString text = printed(tag, value);
  text += comparison;
  info.AddEventDetail(CEventDetail(0, filterIndex, info.m_strPartName, text, 0, 0, nullptr));
  info.SetMsgTmlValue(kind, textAfterTag(text, kTagLength));
  lb_msg_AddFormatedMessage2ReasonQueue(info, kind);
  lb_msg_AddReasonFormatedMsgTml(info, lb_msg_FilterTemplate(LB_TEMPLATE_SIZE), filterIndex, "",
                                 f->bStripWhenTrigger != 0);
  lb_core_SizeFilter_postProcess(&info, filterIndex);
  return 1;
}

// All conditions in use must have been met. In flags, 1 is the subject, 2 the body, 4 the
// attachment names and 8 the size. With bits 0x3, flags 1 is not enough and flags 3 is, provided
// no size threshold is enabled.
bool _isStandardFilterTriggered(tagLbSStandardFilter* f, unsigned flags, unsigned bits) {
  bool inUse = false;
  if (bits & 0x1) {
    inUse = true;
    if (!(flags & 1)) return false;
  }
  if (bits & 0x2) {
    inUse = true;
    if (!(flags & 2)) return false;
  }
  // Either of these two bits puts the attachment name condition in use; both are answered by the
  // one flag 4.
  if (bits & 0x300) {
    inUse = true;
    if (!(flags & 4)) return false;
  }
  if (f->fSizeThreshold.bEnableThreshold) {
    inUse = true;
    if (!(flags & 8)) return false;
  }
  // A filter with no condition in use does not fire.
  return inUse;
}

// Evaluates the conditions this part can answer and returns the flags with the new ones added.
// Subject, body and size are answered on the body, names on attachments, so the caller must keep
// the flags and pass them in again. A condition already met is not evaluated a second time.
unsigned _evalStandardFilter(CClassifyInfo& info, tagLbSStandardFilter* f, int filterIndex, bool isBody,
                             const LbHeaderFields* fields, unsigned flags, const tagLbSFilterOption* option) {
  info.SetMsgTmlValue(LB_TML_ACTION, "NOT MODIFY");
  cString reasons;
  const LbExpTreeMgr* m = f->pExpTrees;
  if (isBody && f->fSubjectAnalysis.fScanPart.bScanHeader && !(flags & 1) && m && hasTrees(m->subject))
    standardSection(info, m->subject, f->fSubjectAnalysis, kLbEvalHeader, filterIndex, fields, option, 1, &flags,
                    &reasons);
  if (isBody && !(flags & 2)) {
    // Without content the body condition counts as met, so the other conditions decide.
    if (info.m_bNoContent) {
      flags |= 2;
    } else if (f->fContentAnalysis.fScanPart.bScanBody && m && hasTrees(m->body)) {
      standardSection(info, m->body, f->fContentAnalysis, kLbEvalContent, filterIndex, fields, option, 2, &flags,
                      &reasons);
    }
  }
  if (!isBody && f->fAttachAnalysis.fScanPart.bScanAttachHeadInfo && !(flags & 4) && m && hasTrees(m->attachName))
    standardSection(info, m->attachName, f->fAttachAnalysis, kLbEvalHeader, filterIndex, fields, option, 4, &flags,
                    &reasons);
  if (isBody && f->fSizeThreshold.bEnableThreshold && !(flags & 8)) {
    info.m_reasonQueue.clear();
    cString comparison;
    uint32_t size = (uint32_t)info.m_ulMsgSize;
    if (compareSize(f->fSizeThreshold.eCompare, size, f->fSizeThreshold.uiThreshold, &comparison)) {
      flags |= 8;
      cString text = printed("<<<MSGSZ>>>%u", size);
      text += comparison;
      info.AddEventDetail(CEventDetail(0, filterIndex, info.m_strPartName, text, 0, 0, nullptr));
      info.SetMsgTmlValue(LB_TML_MSG_SIZE, textAfterTag(text, kTagLength));
      lb_msg_AddFormatedMessage2ReasonQueue(info, LB_TML_MSG_SIZE);
      cString queued;
      info.DumpFormatedReasonString(queued);
      reasons += queued;
    }
  }
  uint32_t bits = 0;
  uint8_t need = 0, content = 0;
  uint64_t size = 0;
  // Only bits is used here; the other three values are required by the call.
  lb_core_StandardFilter_getScanFlag(f, &bits, &need, &size, &content);
  if (_isStandardFilterTriggered(f, flags, bits)) {
    // This filter has no strip setting, hence the fixed false here and the outcome 1 in the
    // callers.
    lb_msg_AddReasonFormatedMsgTml(info, lb_msg_FilterTemplate(LB_TEMPLATE_STANDARD), filterIndex,
                                   reasons.c_str(), false);
    lb_core_StandardFilter_postProcess(&info, filterIndex);
  }
  return flags;
}

namespace {

// Outcome of a fired filter, 0 when it did not fire.
int evalSubFilter(CClassifyInfo& info, tagLbSFilterOption* sub, LbFilterResult& r, int row, bool isBody,
                  const LbHeaderFields* fields, unsigned separatorIndex) {
  // Runs one member of a spam filter. The outcome is 2 when the fired filter asks for stripping,
  // otherwise 1. The row passed on is that of the enclosing filter, so reasons and events are
  // booked there.
  if (!sub || !sub->pFilter) return 0;
  switch (sub->eType) {
    case LB_OPT_SIZE: {
      // Only content filters depend on the separator set. The others run in pass 0 alone, or they
      // would be evaluated again for each set.
      if (separatorIndex != 0) return 0;
      tagLbSSizeFilter* f = static_cast<tagLbSSizeFilter*>(sub->pFilter);
      return _evalSizeFilter(info, f, row, isBody) ? (f->bStripWhenTrigger ? 2 : 1) : 0;
    }
    case LB_OPT_STANDARD: {
      if (separatorIndex != 0) return 0;
      tagLbSStandardFilter* f = static_cast<tagLbSStandardFilter*>(sub->pFilter);
      r.partFlags = _evalStandardFilter(info, f, row, isBody, fields, r.partFlags, sub);
      uint32_t bits = 0;
      uint8_t need = 0, content = 0;
      uint64_t size = 0;
      lb_core_StandardFilter_getScanFlag(f, &bits, &need, &size, &content);
      // The evaluation returns flags and not a verdict, so the verdict is worked out again from
      // the stored flags.
      return _isStandardFilterTriggered(f, r.partFlags, bits) ? 1 : 0;
    }
    case LB_OPT_ATTACHMENT: {
      if (separatorIndex != 0 || isBody) return 0;
      tagLbSAttachFilter* f = static_cast<tagLbSAttachFilter*>(sub->pFilter);
      return _evalAttachFilter(info, f, row, isBody, fields, sub) ? (f->bStripWhenTrigger ? 2 : 1) : 0;
    }
    case LB_OPT_CONTENT: {
      tagLbSContentFilter* f = static_cast<tagLbSContentFilter*>(sub->pFilter);
      if (separatorSetOf(info, f) != (int)separatorIndex) return 0;
      return _evalContentFilter(info, f, row, isBody, fields, sub) ? (f->bStripWhenTrigger ? 2 : 1) : 0;
    }
    default:
      return 0;
  }
}

// The triggered mark is what makes later parts and passes skip this row.
void fire(CClassifyInfo& info, LbFilterResult& r, int row, int outcome) {
  r.triggered = 1;
  r.outcome = outcome;
  info.SetResultOutcome(row, outcome);
}

}  // namespace

// Evaluates every filter of the section on one part of the message in one separator pass, and is
// meant to be called repeatedly: triggered marks, standard filter flags and sub-results stay in
// the section between calls. Returns 0 normally, and -1 when the section or its option is absent
// or a filter type is not accepted.
int lb_core_ScanSection_eval(CClassifyInfo* infoPtr, bool isBody, const LbHeaderFields* fields, unsigned separatorIndex,
                             unsigned passFlags) {
  if (!infoPtr || !infoPtr->m_pScanSection || !infoPtr->m_pScanSection->option) return -1;
  CClassifyInfo& info = *infoPtr;
  LbScanSection* s = info.m_pScanSection;
  LbScanOption* o = s->option;
  // Filter i writes to result i; the loop ends with the shorter of the two arrays.
  for (uint32_t i = 0; i < o->filterCount && i < s->resultCount; ++i) {
    tagLbSFilterOption* fo = o->filters[i];
    LbFilterResult& r = s->results[i];
    const int row = (int)i;
    const unsigned type = fo ? fo->eType : 0;
    // Handled before the general triggered test because mode 3 must see further attachments after
    // it has fired. In other modes a fired filter is skipped as usual.
    if (type == LB_OPT_ATTACHMENT) {
      if (isBody || separatorIndex != 0 || !fo->pFilter) continue;
      tagLbSAttachFilter* f = static_cast<tagLbSAttachFilter*>(fo->pFilter);
      if (r.triggered && f->fDataTypeConfig.eApply2Data != 3) continue;
      if (_evalAttachFilter(info, f, row, isBody, fields, fo)) fire(info, r, row, f->bStripWhenTrigger ? 2 : 1);
      continue;
    }
    if (r.triggered) continue;
    // A null filter entry has type 0 and ends up here too. The return leaves the filters after it
    // unevaluated for this call.
    if (type == 0 || type == 3 || type > 9) return -1;
    if (!fo->pFilter) continue;
    switch (type) {
      case LB_OPT_SIZE: {
        // Size filters are not run in a pass inside a file.
        if (separatorIndex != 0 || (passFlags & kLbPassInsideFile)) break;
        tagLbSSizeFilter* f = static_cast<tagLbSSizeFilter*>(fo->pFilter);
        if (_evalSizeFilter(info, f, row, isBody)) fire(info, r, row, f->bStripWhenTrigger ? 2 : 1);
        break;
      }
      case LB_OPT_STANDARD: {
        if (separatorIndex != 0) break;
        tagLbSStandardFilter* f = static_cast<tagLbSStandardFilter*>(fo->pFilter);
        // Stored even when the filter does not fire yet, so that a later attachment can supply the
        // missing condition.
        r.partFlags = _evalStandardFilter(info, f, row, isBody, fields, r.partFlags, fo);
        uint32_t bits = 0;
        uint8_t need = 0, content = 0;
        uint64_t size = 0;
        lb_core_StandardFilter_getScanFlag(f, &bits, &need, &size, &content);
        if (_isStandardFilterTriggered(f, r.partFlags, bits)) fire(info, r, row, 1);
        break;
      }
      case LB_OPT_CONTENT: {
        tagLbSContentFilter* f = static_cast<tagLbSContentFilter*>(fo->pFilter);
        if (separatorSetOf(info, f) != (int)separatorIndex) break;
        if (_evalContentFilter(info, f, row, isBody, fields, fo)) fire(info, r, row, f->bStripWhenTrigger ? 2 : 1);
        break;
      }
      case LB_OPT_SPAM: {
        tagLbSSpamFilter* f = static_cast<tagLbSSpamFilter*>(fo->pFilter);
        if (f->iSubFilterCount <= 0 || !f->ppSubFilters) break;
        // Allocated at the first need and kept in the result, since the members must remember
        // their flags across calls. On failure the filter is left undecided and the next call
        // tries again.
        if (!r.subResults) {
          r.subResults = lb_core_allocFilterResult((unsigned)f->iSubFilterCount);
          if (!r.subResults) break;
          r.subCount = (uint32_t)f->iSubFilterCount;
        }
        // The first member to fire settles the whole filter, and the members after it are not
        // evaluated.
        for (uint32_t k = 0; k < r.subCount; ++k) {
          LbFilterResult& sr = r.subResults[k];
          if (sr.triggered) continue;
          int outcome = evalSubFilter(info, f->ppSubFilters[k], sr, row, isBody, fields, separatorIndex);
          if (outcome) {
            sr.triggered = 1;
            sr.outcome = outcome;
            fire(info, r, row, outcome);
            break;
          }
        }
        break;
      }
      default:
        break;  // the DLP forms are decided elsewhere
    }
  }
  return 0;
}
