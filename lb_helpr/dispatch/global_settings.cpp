// Global notification templates and the reason queue messages (see
// global_settings.h). Placeholders are replaced in one left-to-right pass,
// so a value that contains a placeholder name is never expanded again.
#include "lumbrin/dispatch/global_settings.h"

#include <cstring>

namespace {

struct Placeholder {
  const char* name;
  tagTmlType kind;
};

const Placeholder kPlaceholders[] = {
    {"%action%", LB_TML_ACTION},
    {"%attachment%", LB_TML_ATTACHMENT},
    {"%expr%", LB_TML_EXPR},
    {"%filetype%", LB_TML_FILE_TYPE},
    {"%entity%", LB_TML_ENTITY},
    {"%msgsize%", LB_TML_MSG_SIZE},
    {"%attachsize%", LB_TML_ATTACH_SIZE},
    {"%attachcount%", LB_TML_ATTACH_COUNT},
    {"%complianceids%", LB_TML_COMPLIANCE_IDS},
};

LbSGlobalSettingInfo makeDefaults() {
  LbSGlobalSettingInfo g;
  g.contentFilterTemplate = "%filtertype%: %detected%";
  g.attachFilterTemplate = "%filtertype%: %detected%";
  g.standardFilterTemplate = "%filtertype%: %detected%";
  g.sizeFilterTemplate = "%filtertype%: %detected%";
  g.detectionTemplates[LB_TML_ACTION] = "Action: %action%\n";
  g.detectionTemplates[LB_TML_ATTACHMENT] = "Attachment: %attachment%\n";
  g.detectionTemplates[LB_TML_EXPR] = "Expression \"%expr%\" found in %entity%\n";
  g.detectionTemplates[LB_TML_FILE_TYPE] = "File type %filetype% in %attachment%\n";
  g.detectionTemplates[LB_TML_ENTITY] = "Found in %entity%\n";
  g.detectionTemplates[LB_TML_MSG_SIZE] = "Message size %msgsize%\n";
  g.detectionTemplates[LB_TML_ATTACH_SIZE] = "Attachment %attachment% size %attachsize%\n";
  g.detectionTemplates[LB_TML_ATTACH_COUNT] = "Attachment count %attachcount%\n";
  g.detectionTemplates[LB_TML_COMPLIANCE_IDS] = "Compliance %complianceids%\n";
  return g;
}

}  // namespace

LbSGlobalSettingInfo& lb_GetGlobalSettingInfo() {
  static LbSGlobalSettingInfo settings = makeDefaults();
  return settings;
}

cString lb_msg_FillPlaceholders(const CClassifyInfo& info, const char* text) {
  cString out;
  if (!text) return out;
  for (const char* p = text; *p;) {
    bool replaced = false;
    if (*p == '%') {
      for (const Placeholder& ph : kPlaceholders) {
        size_t n = strlen(ph.name);
        if (strncmp(p, ph.name, n) == 0) {
          out += info.GetMsgTmlValue(ph.kind);
          p += n;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += *p++;
  }
  return out;
}

void lb_msg_AddFormatedMessage2ReasonQueue(CClassifyInfo& info, tagTmlType kind) {
  if (kind < 0 || kind >= LB_TML_KIND_COUNT) return;
  info.m_reasonQueue.push_back(
      lb_msg_FillPlaceholders(info, lb_GetGlobalSettingInfo().detectionTemplates[kind].c_str()));
}

void lb_msg_AddReasonFormatedMsgTml(CClassifyInfo& info, const char* filterTemplate, int filterIndex, const char* text,
                                    bool strip) {
  cString detected;
  if (text && *text)
    detected = text;
  else
    info.DumpFormatedReasonString(detected);
  if (strip) info.SetMsgTmlValue(LB_TML_ACTION, "STRIP");
  // Placeholders are filled in the template pieces only, never in the
  // detection text, which was filled when its reasons were queued.
  cString filled, piece;
  const char* tag = "%detected%";
  const size_t tagLength = strlen(tag);
  for (const char* p = filterTemplate ? filterTemplate : ""; *p;) {
    if (strncmp(p, tag, tagLength) == 0) {
      filled += lb_msg_FillPlaceholders(info, piece.c_str());
      filled += detected;
      piece = "";
      p += tagLength;
    } else {
      piece += *p++;
    }
  }
  filled += lb_msg_FillPlaceholders(info, piece.c_str());
  LbFilterNotification& n = info.m_notifications[filterIndex];
  n.text = filled;
  n.strip = strip;
  int outcome = strip ? 2 : 1;
  n.outcome = outcome;
  info.SetResultOutcome(filterIndex, outcome);
}
