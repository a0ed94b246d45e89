// The dispatcher side of keyword scanning: per message one scan section over
// the scan option's compiled form; per scanned part and separator set a
// reset, the scan of the selected header fields and of the part's UTF-8
// text, then the evaluation of the filters. The time spent is added to the
// section's accumulated keyword time.
#ifndef LUMBRIN_DISPATCH_FILTER_DISPATCHER_H
#define LUMBRIN_DISPATCH_FILTER_DISPATCHER_H

#include "lumbrin/expr/exp_eval.h"

class CClassifyInfo;
class CLbSScanOption;

class CFilterDispatcher {
 public:
  // 0, or -1 when the scan option is not prepared or memory runs out.
  int OpenMessage(CClassifyInfo& info, CLbSScanOption* scanOption);
  // Scans one part in every separator pass and evaluates the filters after
  // each; text may be null for a part that carries only header fields.
  // 0, or -1 when no message is open or the evaluation failed.
  int ScanPart(CClassifyInfo& info, bool isBody, const LbHeaderFields& fields, const char* text, unsigned length,
               bool singleByte, unsigned passFlags);
  void CloseMessage(CClassifyInfo& info);
};

#endif
