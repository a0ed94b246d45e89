// msg_template.h - notification texts of triggered filters.
//
// The host's templates (global settings) hold placeholders spelled with
// percent signs. A detection queues a reason formatted from the template of
// its kind; a triggered filter's notification is its filter template with
// "%detected%" replaced by the queued reasons, finished with the filter type
// and action and converted into the notification charset; the scan-result
// query fills the version placeholders and line breaks.
#ifndef LUMBRIN_DISPATCH_MSG_TEMPLATE_H
#define LUMBRIN_DISPATCH_MSG_TEMPLATE_H

#include "lumbrin/api/lb_state.h"
#include "lumbrin/common/lb_string.h"
#include "lumbrin/dispatch/classify_info.h"

enum LbFilterTemplate {
  LB_TEMPLATE_CONTENT = 0,
  LB_TEMPLATE_ATTACHMENT = 1,
  LB_TEMPLATE_STANDARD = 2,
  LB_TEMPLATE_SIZE = 3,
};

extern const char* const kLbFilterVersion;  // "7.5.0.1242"

// The host's filter template of a kind; null before start-up or when unset.
const char* lb_msg_FilterTemplate(LbFilterTemplate which);
// Replaces every occurrence; the search goes on after each inserted value.
void lb_msg_SubstituteMsgTemplat(cString& text, const char* placeholder, const cString& value);
// Formats the reason of one detection kind and queues it when not empty.
void lb_msg_AddFormatedMessage2ReasonQueue(CClassifyInfo& info, tagTmlType kind);
// Whether an expression's detection queues a reason: only with a template
// for it (a dense scan asks once per held expression).
inline bool lb_msg_ExpressionReasonsQueued() {
  return g_pGlobalSettingInfo && g_pGlobalSettingInfo->NotifyExpressionDetected &&
         *g_pGlobalSettingInfo->NotifyExpressionDetected;
}
// Builds a row's notification from the template and the detection text
// (the queued reasons when `detected` is empty) and sets the row's outcome
// (2 with strip, else 1). Nothing happens without detection text or template.
void lb_msg_AddReasonFormatedMsgTml(CClassifyInfo& info, const char* filterTemplate, int row, const char* detected,
                                    bool strip);
// The substitutions of the scan-result query, on every triggered row.
void lb_msg_FormatCommonMsgTemplate(CClassifyInfo& info);
// UTF-8 into the notification charset; empty when it cannot convert.
void lb_msg_ConvertToNotifyCharset(cString& text);

#endif
