// The process-wide global settings the evaluator reads: the notification
// templates of the filter kinds and the detection message templates.
#ifndef LUMBRIN_DISPATCH_GLOBAL_SETTINGS_H
#define LUMBRIN_DISPATCH_GLOBAL_SETTINGS_H

#include "lumbrin/common/lb_string.h"
#include "lumbrin/dispatch/classify_info.h"

// Placeholders: "%detected%" in the filter templates takes the detection
// text; "%action%", "%attachment%", "%expr%", "%filetype%", "%entity%",
// "%msgsize%", "%attachsize%", "%attachcount%" and "%complianceids%" take the
// current placeholder values.
struct LbSGlobalSettingInfo {
  cString contentFilterTemplate;
  cString attachFilterTemplate;
  cString standardFilterTemplate;
  cString sizeFilterTemplate;
  cString detectionTemplates[LB_TML_KIND_COUNT];
};

// The one record of the process (made on first use with the defaults).
LbSGlobalSettingInfo& lb_GetGlobalSettingInfo();

// Formats one detection message of the given kind into the reason queue.
void lb_msg_AddFormatedMessage2ReasonQueue(CClassifyInfo& info, tagTmlType kind);
// Fills the filter's notification from its template with text, or with all
// queued reasons when text is empty; sets the outcome (2 strip, else 1).
void lb_msg_AddReasonFormatedMsgTml(CClassifyInfo& info, const char* filterTemplate, int filterIndex, const char* text,
                                    bool strip);
// Replaces every placeholder of the template with the info's current values.
cString lb_msg_FillPlaceholders(const CClassifyInfo& info, const char* text);

#endif
