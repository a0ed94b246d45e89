// Filter evaluation after a scan pass over one part of a message: size,
// attachment, standard, content and imported-rule filters are decided from
// the section's match lists and the part's properties; a fired filter gets
// its outcome, events, reasons and notification in the classification record
// and is not evaluated again for the same message.
#ifndef LUMBRIN_EXPR_FILTER_EVAL_H
#define LUMBRIN_EXPR_FILTER_EVAL_H

#include <ctime>

#include "lumbrin/common/lb_string.h"
#include "lumbrin/expr/exp_eval.h"

class CClassifyInfo;
struct tagLbSContentFilter;
struct tagLbSAttachFilter;
struct tagLbSSizeFilter;
struct tagLbSStandardFilter;
struct tagLbSFilterOption;

// Pass flag of a part extracted from inside another file.
const unsigned kLbPassInsideFile = 4;

// 0, or -1 for a missing section or a filter option of an unknown type.
int lb_core_ScanSection_eval(CClassifyInfo* info, bool isBody, const LbHeaderFields* headerFields,
                             unsigned separatorIndex, unsigned passFlags);

bool _evalContentFilter(CClassifyInfo& info, tagLbSContentFilter* filter, int filterIndex, bool isBody,
                        const LbHeaderFields* headerFields, const tagLbSFilterOption* filterOption);
int _evalAttachFilter(CClassifyInfo& info, tagLbSAttachFilter* filter, int filterIndex, bool isBody,
                      const LbHeaderFields* headerFields, const tagLbSFilterOption* filterOption);
int _evalSizeFilter(CClassifyInfo& info, tagLbSSizeFilter* filter, int filterIndex, bool isBody);
unsigned _evalStandardFilter(CClassifyInfo& info, tagLbSStandardFilter* filter, int filterIndex, bool isBody,
                             const LbHeaderFields* headerFields, unsigned priorFlags,
                             const tagLbSFilterOption* filterOption);
bool _isStandardFilterTriggered(tagLbSStandardFilter* filter, unsigned partFlags, unsigned scanPartBits);

int lb_core_ContentFilter_postProcess(CClassifyInfo* info, int filterIndex);
int lb_core_AttachFilter_postProcess(CClassifyInfo* info, int filterIndex);
int lb_core_StandardFilter_postProcess(CClassifyInfo* info, int filterIndex);
int lb_core_SizeFilter_postProcess(CClassifyInfo* info, int filterIndex);
int lb_core_DLPFilter_postProcess(CClassifyInfo* info, int filterIndex);

// Week-hour bitmap: 3 bytes per weekday (Sunday first), bit h % 8 of byte
// h / 8 for hour h.
struct tagLbUWeek {
  unsigned char bytes[21];
};

class CSizeJobWorker {
 public:
  ~CSizeJobWorker() {}
  static void TransformTimeStruc2CharStream(const struct tm& time, tagLbUWeek& week);
  static void TransformString2LbUWeek(const cString& text, tagLbUWeek& week);
  // True when a size filter may fire at that time (always for an empty text).
  static bool IsTimeRestricted(const struct tm& time, const cString& text);
};

// The clock the size filters read; tests replace it.
typedef time_t (*LbClockFn)();
void lb_core_SetEvalClock(LbClockFn clock);

#endif
