// Global notification templates and the reason queue messages (see
// global_settings.h). Placeholders are replaced in one left-to-right pass,
// so a value that contains a placeholder name is never expanded again.
#include "lumbrin/dispatch/global_settings.h"

#include <cstring>
#include <string>

namespace {

struct Placeholder {
  const char* name;
  size_t length;
  tagTmlType kind;
};

template <size_t N>
constexpr Placeholder placeholder(const char (&name)[N], tagTmlType kind) {
  return Placeholder{name, N - 1, kind};
}

const Placeholder kPlaceholders[] = {
    placeholder("%action%", LB_TML_ACTION),
    placeholder("%attachment%", LB_TML_ATTACHMENT),
    placeholder("%expr%", LB_TML_EXPR),
    placeholder("%filetype%", LB_TML_FILE_TYPE),
    placeholder("%entity%", LB_TML_ENTITY),
    placeholder("%msgsize%", LB_TML_MSG_SIZE),
    placeholder("%attachsize%", LB_TML_ATTACH_SIZE),
    placeholder("%attachcount%", LB_TML_ATTACH_COUNT),
    placeholder("%complianceids%", LB_TML_COMPLIANCE_IDS),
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

namespace {

// The text with its placeholders filled, in a buffer the thread keeps: this
// runs once per event (thousands per scan on a text full of keywords), so
// the runs between '%' signs are copied whole and the result is copied out
// once, straight into its place.
const std::string& filledText(const CClassifyInfo& info, const char* text) {
  thread_local std::string out;
  out.clear();
  for (const char* p = text;;) {
    const char* percent = strchr(p, '%');
    if (!percent) {
      out.append(p);
      break;
    }
    out.append(p, (size_t)(percent - p));
    p = percent;
    bool replaced = false;
    for (const Placeholder& ph : kPlaceholders) {
      if (p[1] == ph.name[1] && strncmp(p, ph.name, ph.length) == 0) {
        const cString& value = info.GetMsgTmlValue(ph.kind);
        out.append(value.c_str(), (size_t)value.length());
        p += ph.length;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += *p++;
  }
  return out;
}

}  // namespace

cString lb_msg_FillPlaceholders(const CClassifyInfo& info, const char* text) {
  if (!text) return cString();
  const std::string& out = filledText(info, text);
  return cString(out.c_str(), (int)out.size());
}

void lb_msg_AddFormatedMessage2ReasonQueue(CClassifyInfo& info, tagTmlType kind) {
  if (kind < 0 || kind >= LB_TML_KIND_COUNT) return;
  const std::string& out = filledText(info, lb_GetGlobalSettingInfo().detectionTemplates[kind].c_str());
  info.m_reasonQueue.emplace_back(out.c_str(), (int)out.size());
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
