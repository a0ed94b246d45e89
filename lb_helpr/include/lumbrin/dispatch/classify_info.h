// classify_info.h - the state of one open scan section and its events.
//
// CClassifyInfo is the per-message state behind a scan section: a copy of
// the host's message information, the scan option and the keyword engine's
// matching state, one result row per filter of the scan option, the
// detection events, the notification placeholder values and reason queue,
// and the working state the dispatch keeps for the part being scanned.
// CEventDetail is one detection event; its first part is the LbSActionInfo
// record hosts receive, so a pointer to the event is a pointer to that
// record. CHandleMgr maps the integer handles of the plain interface to open
// sections.
//
// A section is used by one thread at a time; nothing here locks. The handle
// map is guarded by the caller (the library state lock).
#ifndef LUMBRIN_DISPATCH_CLASSIFY_INFO_H
#define LUMBRIN_DISPATCH_CLASSIFY_INFO_H

#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvdlppe/KVDLPPEDataTypes.h"
#include "lumbrin/api/kvlb.h"
#include "lumbrin/common/lb_string.h"
#include "lumbrin/dispatch/event_text.h"

struct LbScanSection;
struct LbScanOption;
class CLbSScanOption;

typedef int tagLbEOutcome;

// Placeholder kinds of the notification templates.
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

const int kLbEventKindDLPResult = 9;  // events of the third DLP filter form

// What a DLP result event carries beyond its texts: the excerpt the DLP
// scan reported (its length and byte position) and the triggered rules.
// Expression events have none, and a dense scan writes thousands of them.
struct CEventDLPPart {
  std::string forensicText;
  int64_t forensicLength = 0;
  int64_t forensicPosition = 0;
  kvdlppe::_KVDLPPEResult result;
};

class CEventDetail : public LbSActionInfo {
 public:
  // matched: the matched text or null; an expression holding ".REG." and a
  // negated class "[^" drops the character the class consumed before the
  // match (and a second "[^" the one after it).
  CEventDetail(tagLbEOutcome outcome, int filterIndex, const cString& name, const cString& text, int offset,
               int length, const char* matched);
  // The same with the text given in two parts (head then tail), for the
  // expression events a dense scan writes by the thousand.
  CEventDetail(tagLbEOutcome outcome, int filterIndex, const CEventText& name, const char* textHead, int headLength,
               const char* textTail, int tailLength, int offset, int length, const char* matched);
  CEventDetail(const CEventDetail& other);
  CEventDetail& operator=(const CEventDetail& other);
  CEventDetail(CEventDetail&& other) noexcept;
  CEventDetail& operator=(CEventDetail&& other) noexcept;

  bool operator<(const CEventDetail& other) const { return strcmp(name.c_str(), other.name.c_str()) < 0; }
  bool operator==(const CEventDetail& other) const { return strcmp(name.c_str(), other.name.c_str()) == 0; }

  // The event as the host sees it. A DLP result event first rebuilds its
  // expression text from its result (options read with `option`).
  const LbSActionInfo* GetActionInfo(LbScanOption* option);

  // The DLP part, made at the first call.
  CEventDLPPart& DlpPart();
  // The DLP part as it stands: an empty one when none was made.
  const CEventDLPPart& DlpPartView() const;

  CEventText name;             // location
  CEventText text;             // expression or detection description
  CEventOptionalText matched;  // "[MATCHED CONTENT]" + matched text, or empty
  int kind = 0;                // 0, or kLbEventKindDLPResult

 private:
  void setMatched(const char* content);
  void syncPointers();

  std::unique_ptr<CEventDLPPart> dlp_;
};

// One row per filter of the scan option.
struct CFilterResult {
  tagLbEOutcome outcome = 0;
  cString keyText;          // the row number once the filter triggered
  cString notification;     // finished notification text
  cString filterTypeName;   // the filter kind named in the notification
};

class CClassifyInfo {
 public:
  // An engine-only section (unit tests of the keyword engine): rows grow on
  // demand and there is no message information.
  CClassifyInfo();
  // A section of `rows` filters; takes ownership of the matching state.
  CClassifyInfo(const LbSGlobalMsgInfo* msgInfo, uint32_t rows, CLbSScanOption* scanOption, LbScanSection* section);
  ~CClassifyInfo();
  CClassifyInfo(const CClassifyInfo&) = delete;
  CClassifyInfo& operator=(const CClassifyInfo&) = delete;

  // Placeholder values; a kind outside 0..8 reads the entity text and sets
  // nothing.
  void SetMsgTmlValue(tagTmlType kind, const cString& value);
  void SetMsgTmlValue(tagTmlType kind, const char* value);  // null gives the empty text
  void SetMsgTmlValue(tagTmlType kind, const char* value, int length);
  const cString& GetMsgTmlValue(tagTmlType kind) const;
  // The expression and entity values of an expression's event, location
  // being what ExpressionLocation gave: a dense scan sets the same location
  // for every held expression, so it is copied only when the entity value
  // is not that location already.
  void SetExpressionValues(const char* expression, int expressionLength, const CEventText& location);

  bool SetResultOutcome(int row, tagLbEOutcome outcome);
  bool SetResultOutcome_Msg(int row, tagLbEOutcome outcome, const cString& notification);
  int GetResultOutcome(int row) const;
  const CFilterResult* GetRow(int row) const;
  CFilterResult* MutableRow(int row);
  uint32_t RowCount() const { return (uint32_t)m_rows.size(); }
  bool SetRowKey(int row);

  // Records an event in its filter's row; DLP result events of the same
  // location merge. False for a filter index outside the rows.
  bool AddEventDetail(const CEventDetail& event);
  bool AddEventDetail(CEventDetail&& event);
  // The same for an expression's event (never a DLP result), made in place
  // with its text in two parts: a dense scan records one per held
  // expression.
  bool AddExpressionEvent(int filterIndex, const CEventText& name, const char* textHead, int headLength,
                          const char* textTail, int tailLength, int offset, int length, const char* matched);
  // Location of an expression's event: the part name followed by ":HEADER"
  // (header true) or ":CONTENT"; made once per part name.
  const CEventText& ExpressionLocation(bool header);
  bool PostProcess(int row, const char* filterTypeName);
  void DumpFormatedReasonString(cString& out) const;

  // Queries: memory handed out belongs to the section until the next query
  // of the same kind, a reset or the close. Throw CLbError(5) when memory
  // runs out.
  bool QueryScanResult(const LbSScanResultDetail** result);
  bool QueryEventDetail(const LbSActionInfo*** events, size_t* count);
  bool AllocResultMemory(LbSScanResultDetail** block);
  void FreeResultMemoryList();
  // Every row back to outcome 0 without texts or events.
  void ResetRows();

  // Message and matching state.
  LbScanSection* m_pScanSection = nullptr;  // owned, except by an engine-only section
  CLbSScanOption* m_pScanOption = nullptr;  // not owned
  LbSGlobalMsgInfo m_msgInfo = {0, 0};
  bool m_bTooLarge = false;
  cString m_strPartName;  // location text: "MAILBODY", an attachment or member name
  cString m_strCurrentFile;
  cString m_strEngineVersion;
  // Working state of the dispatch for the part being scanned.
  bool m_bNoContent = false;
  int m_iTrueFileType = -1;
  std::vector<int> m_embeddedTypes;
  bool m_bHasEmbeddedObjects = false;
  bool m_bOle = false;
  uint64_t m_ulMsgSize = 0;
  uint32_t m_uiAttachCount = 0;
  uint64_t m_ulPartSize = 0;
  uint64_t m_ulTopAttachSize = 0;
  int64_t m_lTopAttachSize = -1;
  bool m_bOnlyFA = false;
  int64_t m_lFAScanSizeLimit = 0;
  // Needs copied from the scan option at opening.
  bool m_bNeedAttachment = false;
  int64_t m_lMaxAttachSize = 0;  // -1 all sizes
  bool m_bNoAttachContent = true;
  bool m_bDLPScanBody = false;
  bool m_bDLPScanAttachment = false;

  std::list<cString> m_reasonQueue;
  std::vector<CEventDetail> m_events;  // every row's events, rows interleaved in recording order
  std::vector<char> m_forensic;        // DLP_MaxForensicDataSize + 1 bytes
  // The matching state's three time counters, null without matching state.
  LbSPerfCounter* PerfCounter();

 private:
  bool rowInRange(int row);
  void sortRowEventsByName(int row);
  static void mergeDLPResult(CEventDetail& into, const CEventDetail& from);

  bool m_bFixedRows = false;
  std::vector<CFilterResult> m_rows;
  cString m_tmlValues[LB_TML_KIND_COUNT];
  // ExpressionLocation's names and the part name they were made from.
  CEventText m_locationPart;
  CEventText m_locations[2];  // header, content
  bool m_locationsMade = false;
  int m_entityLocation = -1;  // the entry of m_locations the entity value holds, -1 none
  LbSScanResultDetail* m_pResultChain = nullptr;  // blocks of the last scan-result query
  std::vector<const LbSActionInfo*> m_eventArray;
};

// Handles of the plain interface to open sections.
class CHandleMgr {
 public:
  CHandleMgr() = default;
  ~CHandleMgr();
  CHandleMgr(const CHandleMgr&) = delete;
  CHandleMgr& operator=(const CHandleMgr&) = delete;

  // Creates and registers a section; the handle stays 0 on failure.
  bool PublishHandle(lb_handle_t& handle, const LbSGlobalMsgInfo* msgInfo, uint32_t rows, CLbSScanOption* scanOption,
                     LbScanSection* section);
  CClassifyInfo* GetClassifyInfoByHandle(lb_handle_t handle) const;
  // Copies the outcomes (count entries zeroed first), destroys the section.
  bool AbandonHandle(lb_handle_t& handle, lb_outcome_t* outcomes, uint32_t count, void* unused);
  size_t OpenCount() const { return sections_.size(); }
  // Test hook: the next handle to issue.
  void SetNextHandle(lb_handle_t next) { next_ = next; }

 private:
  std::map<lb_handle_t, CClassifyInfo*> sections_;
  lb_handle_t next_ = 1;
};

// Too large: the message size is at least MaxFrontScanSize megabytes.
bool lb_IsTooLargeMessage(uint32_t messageSize);

#endif
