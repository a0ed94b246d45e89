// The per-message classification record and its detection events.
//
// CClassifyInfo carries what the keyword engine needs of the message being
// scanned (its scan section and scan option, the current part and its
// sizes, types and embedded objects) and collects what the engine finds:
// detection events, placeholder values for the notification templates, the
// reason queue, per-filter outcomes and the finished notifications.
#ifndef LUMBRIN_DISPATCH_CLASSIFY_INFO_H
#define LUMBRIN_DISPATCH_CLASSIFY_INFO_H

#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "lumbrin/common/lb_string.h"

struct LbScanSection;
class CLbSScanOption;

typedef int tagLbEOutcome;

// Placeholder kinds of the message templates.
enum tagTmlType {
  LB_TML_ACTION = 0,
  LB_TML_ATTACHMENT = 1,
  LB_TML_EXPR = 2,
  LB_TML_FILE_TYPE = 3,
  LB_TML_ENTITY = 4,
  LB_TML_MSG_SIZE = 5,
  LB_TML_ATTACH_SIZE = 6,
  LB_TML_ATTACH_COUNT = 7,
  LB_TML_COMPLIANCE_IDS = 8,
  LB_TML_KIND_COUNT = 9,
};

class CEventDetail {
 public:
  CEventDetail(tagLbEOutcome outcome, int filterIndex, const cString& name, const cString& text, int offset, int length,
               const char* matched);

  tagLbEOutcome outcome;
  int filterIndex;
  cString name;
  cString text;
  int offset;
  int length;
  cString matched;  // empty when no content was kept
};

// A fired filter's finished notification.
struct LbFilterNotification {
  cString text;
  bool strip = false;
  int outcome = 0;
  cString filterTypeName;  // set by PostProcess
};

class CClassifyInfo {
 public:
  CClassifyInfo();

  void AddEventDetail(const CEventDetail& event) { m_events.push_back(event); }
  void AddEventDetail(CEventDetail&& event) { m_events.push_back(std::move(event)); }
  void SetMsgTmlValue(tagTmlType kind, const cString& value);
  const cString& GetMsgTmlValue(tagTmlType kind) const;
  void SetResultOutcome(int filterIndex, int outcome);
  int GetResultOutcome(int filterIndex) const;
  void PostProcess(int filterIndex, const char* filterTypeName);
  void DumpFormatedReasonString(cString& out) const;

  // Message state the engine reads.
  LbScanSection* m_pScanSection = nullptr;
  CLbSScanOption* m_pScanOption = nullptr;
  cString m_strPartName;
  bool m_bNoContent = false;
  int m_iTrueFileType = -1;
  std::vector<int> m_embeddedTypes;
  bool m_bHasEmbeddedObjects = false;
  uint64_t m_ulMsgSize = 0;
  uint32_t m_uiAttachCount = 0;
  uint64_t m_ulPartSize = 0;
  uint64_t m_ulTopAttachSize = 0;

  // What the engine writes.
  std::list<cString> m_reasonQueue;
  std::vector<CEventDetail> m_events;
  std::map<int, LbFilterNotification> m_notifications;

 private:
  cString m_tmlValues[LB_TML_KIND_COUNT];
  std::map<int, int> m_outcomes;
};

#endif
