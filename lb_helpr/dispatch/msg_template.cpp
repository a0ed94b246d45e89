// msg_template.cpp - reasons and notification texts (see msg_template.h).
#include "lumbrin/dispatch/msg_template.h"

#include <cstring>

#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/utf8_converter.h"

// Builds the reason and notification texts from templates in the global settings by replacing
// %...% placeholders. Detection reasons are queued on the classify info, a result row gets its
// notification with the detected text filled in, and a later pass over the rows fills the
// placeholders common to them. That pass works on rows with an outcome, so the notifications must
// be set before it. Missing settings or templates lead to no text rather than an error.
const char* const kLbFilterVersion = "7.5.0.1242";

// Null without settings, which lb_msg_AddReasonFormatedMsgTml accepts and ignores. Any value not
// listed gets the size template.
const char* lb_msg_FilterTemplate(LbFilterTemplate which) {
  const LbSGlobalSettingInfo* s = g_pGlobalSettingInfo;
  if (!s) return nullptr;
  switch (which) {
    case LB_TEMPLATE_CONTENT:
      return s->NotifyContentFilter;
    case LB_TEMPLATE_ATTACHMENT:
      return s->NotifyAttachmentFilter;
    case LB_TEMPLATE_STANDARD:
      return s->NotifyStandardFilter;
    default:
      return s->NotifySizeFilter;
  }
}

void lb_msg_SubstituteMsgTemplat(cString& text, const char* placeholder, const cString& value) {
  if (!placeholder || !*placeholder) return;
  const int tagLength = (int)strlen(placeholder);
  int at = text.find(placeholder, 0);
  while (at >= 0) {
    text.replace(at, tagLength, value);
    // Goes on behind the inserted value, so a value that contains the placeholder itself is not
    // expanded again and the loop ends.
    at = text.find(placeholder, at + value.length());
  }
}

void lb_msg_AddFormatedMessage2ReasonQueue(CClassifyInfo& info, tagTmlType kind) {
  const LbSGlobalSettingInfo* s = g_pGlobalSettingInfo;
  const char* tmpl = nullptr;
  // A slot whose tag stays null is skipped below; its kind is then mere filler.
  struct Substitution {
    const char* tag;
    tagTmlType kind;
  } subs[2] = {{nullptr, LB_TML_ACTION}, {nullptr, LB_TML_ACTION}};
  switch (kind) {
    case LB_TML_EXPR:
      tmpl = s ? s->NotifyExpressionDetected : nullptr;
      subs[0] = {"%expr%", LB_TML_EXPR};
      subs[1] = {"%entity%", LB_TML_ENTITY};
      break;
    case LB_TML_FILE_TYPE:
      tmpl = s ? s->NotifyRealFileTypeDetected : nullptr;
      subs[0] = {"%file_type%", LB_TML_FILE_TYPE};
      subs[1] = {"%attachment%", LB_TML_ATTACHMENT};
      break;
    case LB_TML_MSG_SIZE:
      tmpl = s ? s->NotifyMsgSizeDetected : nullptr;
      subs[0] = {"%msg_size%", LB_TML_MSG_SIZE};
      break;
    case LB_TML_ATTACH_SIZE:
      tmpl = s ? s->NotifyAttachSizeDetected : nullptr;
      subs[0] = {"%attach_size%", LB_TML_ATTACH_SIZE};
      subs[1] = {"%attachment%", LB_TML_ATTACHMENT};
      break;
    case LB_TML_ATTACH_COUNT:
      tmpl = s ? s->NotifyAttachNumDetected : nullptr;
      subs[0] = {"%attach_count%", LB_TML_ATTACH_COUNT};
      break;
    case LB_TML_COMPLIANCE_IDS:
      tmpl = s ? s->NotifyComplianceDetected : nullptr;
      subs[0] = {"%entity%", LB_TML_ENTITY};
      subs[1] = {"%compliance_ids%", LB_TML_COMPLIANCE_IDS};
      break;
    default:
      break;
  }
  // Without a template the reason is empty and nothing is queued.
  if (!tmpl || !*tmpl) return;
  // Filled in its place in the queue: a dense scan queues one per event.
  info.m_reasonQueue.emplace_back(tmpl);
  cString& reason = info.m_reasonQueue.back();
  static const cString kLineEnd("\n");
  try {
    for (const Substitution& sub : subs)
      if (sub.tag) lb_msg_SubstituteMsgTemplat(reason, sub.tag, info.GetMsgTmlValue(sub.kind));
    lb_msg_SubstituteMsgTemplat(reason, "%CRLF%", kLineEnd);
  } catch (...) {
    info.m_reasonQueue.pop_back();  // a reason is queued whole or not at all
    throw;
  }
  // A template made up only of placeholders with empty values leaves nothing to report.
  if (reason.empty()) info.m_reasonQueue.pop_back();
}

// Uses the detected text if there is one, otherwise the text that info dumps. With neither,
// without a template or for a row that does not exist, nothing is changed.
void lb_msg_AddReasonFormatedMsgTml(CClassifyInfo& info, const char* filterTemplate, int row, const char* detected,
                                    bool strip) {
  cString detection;
  if (detected && *detected)
    detection = detected;
  else
    info.DumpFormatedReasonString(detection);
  if (detection.empty() || !filterTemplate || !info.MutableRow(row)) return;
  cString notification(filterTemplate);
  lb_msg_SubstituteMsgTemplat(notification, "%detected%", detection);
  if (strip) info.SetMsgTmlValue(LB_TML_ACTION, "STRIP");
  // Outcome 2 stands for a strip and 1 for the other case; both are non-zero, so
  // lb_msg_FormatCommonMsgTemplate will process the row.
  info.SetResultOutcome_Msg(row, strip ? 2 : 1, notification);
}

void lb_msg_FormatCommonMsgTemplate(CClassifyInfo& info) {
  for (uint32_t i = 0; i < info.RowCount(); ++i) {
    CFilterResult* r = info.MutableRow((int)i);
    if (!r || r->outcome == 0) continue;
    lb_msg_SubstituteMsgTemplat(r->notification, "%filter_version%", kLbFilterVersion);
    lb_msg_SubstituteMsgTemplat(r->notification, "%scan_engine_version%", info.m_strEngineVersion);
    lb_msg_SubstituteMsgTemplat(r->notification, "%CRLF%", "\n");
  }
}

// Expects UTF-8 and converts in place. Without a configured charset the text stays as it is.
void lb_msg_ConvertToNotifyCharset(cString& text) {
  const LbSGlobalSettingInfo* s = g_pGlobalSettingInfo;
  if (!s || !s->NotifyCharset || text.empty()) return;
  CUtf8Converter converter(s->NotifyCharset);
  cString converted;
  converter.fromUTF8(text, converted, CUtf8Converter::CASE_KEEP);
  text = converted;
}
