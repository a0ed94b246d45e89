// classify_info.cpp - scan-section state, events and handles (see
// classify_info.h).
#include "lumbrin/dispatch/classify_info.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/option_table.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/msg_template.h"
#include "lumbrin/dlp/dlp_match_result.h"
#include "lumbrin/expr/scan_section.h"

// Keeps what one message scan produces, meaning rows with an outcome and notification per filter,
// and the events found for them, and hands it to callers as C structures. A scan adds events and
// sets row outcomes, PostProcess completes a row's text, and the Query methods then build chains
// and arrays that point into strings held by the rows and events. Those pointers therefore last
// only while the rows and events stay unchanged. CHandleMgr maps integer handles to these objects
// and owns them from PublishHandle until AbandonHandle or its own destruction.
CEventDetail::CEventDetail(tagLbEOutcome eventOutcome, int eventFilter, const cString& eventName,
                           const cString& eventText, int eventOffset, int eventLength, const char* content)
    : CEventDetail(eventOutcome, eventFilter, CEventText(eventName.c_str(), eventName.length()), eventText.c_str(),
                   eventText.length(), nullptr, 0, eventOffset, eventLength, content) {}

CEventDetail::CEventDetail(tagLbEOutcome eventOutcome, int eventFilter, const CEventText& eventName,
                           const char* textHead, int headLength, const char* textTail, int tailLength, int eventOffset,
                           int eventLength, const char* content)
    : LbSActionInfo(), name(eventName) {
  // The text has to be filled before setMatched runs, because setMatched searches it for the
  // regular expression.
  text.fill(textHead, headLength, textTail, tailLength);
  outcome = eventOutcome;
  filterIndex = eventFilter;
  offset = eventOffset;
  length = eventLength;
  // Comes after offset and length are stored, since setMatched may adjust both; earlier
  // adjustments would be overwritten by the assignments above.
  if (content && *content) setMatched(content);
  syncPointers();
}

CEventDetail::CEventDetail(const CEventDetail& o)
    : LbSActionInfo(o),
      name(o.name),
      text(o.text),
      matched(o.matched),
      kind(o.kind),
      dlp_(o.dlp_ ? new CEventDLPPart(*o.dlp_) : nullptr) {
  // The copied base still points at the strings of o, so the pointers must be redirected to this
  // object's own copies or they would dangle once o is gone.
  syncPointers();
}

CEventDetail& CEventDetail::operator=(const CEventDetail& o) {
  // Without this test a self-assignment would still rebuild the strings and the DLP part from
  // themselves for nothing.
  if (this == &o) return *this;
  static_cast<LbSActionInfo&>(*this) = o;
  name = o.name;
  text = o.text;
  matched = o.matched;
  kind = o.kind;
  dlp_.reset(o.dlp_ ? new CEventDLPPart(*o.dlp_) : nullptr);
  syncPointers();
  return *this;
}

CEventDetail::CEventDetail(CEventDetail&& o) noexcept
    : LbSActionInfo(o),
      name(std::move(o.name)),
      text(std::move(o.text)),
      matched(std::move(o.matched)),
      kind(o.kind),
      dlp_(std::move(o.dlp_)) {
  // Both sides are resynchronised: the base copy brought over the pointers of o, and the strings
  // of o have just been moved from, so its old pointers may no longer match its members.
  syncPointers();
  o.syncPointers();
}

CEventDetail& CEventDetail::operator=(CEventDetail&& o) noexcept {
  if (this == &o) return *this;
  static_cast<LbSActionInfo&>(*this) = o;
  name = std::move(o.name);
  text = std::move(o.text);
  matched = std::move(o.matched);
  kind = o.kind;
  dlp_ = std::move(o.dlp_);
  syncPointers();
  o.syncPointers();
  return *this;
}

// Creates the DLP part on first use, so events without DLP data carry no allocation. Readers that
// must not create one use DlpPartView.
CEventDLPPart& CEventDetail::DlpPart() {
  if (!dlp_) dlp_.reset(new CEventDLPPart());
  return *dlp_;
}

// Events without a DLP part share one static empty part, so callers can read the result without a
// null test and without changing the event.
const CEventDLPPart& CEventDetail::DlpPartView() const {
  static const CEventDLPPart kNone;
  return dlp_ ? *dlp_ : kNone;
}

// Matched-content text: a regular expression whose negated class consumed
// a character next to the match reports the match without it.
void CEventDetail::setMatched(const char* content) {
  if (!content || !*content) return;
  const char* from = content;
  int n = (int)strlen(content);
  const char* reg = strstr(text.c_str(), ".REG.");
  const char* first = reg ? strstr(reg, "[^") : nullptr;
  // With text ".REG.[^a-z]foo[^a-z]" and content " foo ", n starts at 5. The first negated class
  // skips the leading character, giving n = 4 and offset + 1; the second drops the trailing one,
  // leaving "foo" with n = 3.
  if (first && n > 0) {
    ++from;
    --n;
    ++offset;
    if (strstr(first + 2, "[^") && n > 0) {
      --n;
      --length;
    }
  }
  static const char kTag[] = "[MATCHED CONTENT]";
  matched.assign(kTag, (int)sizeof kTag - 1, from, n);
}

// The base structure exposes raw pointers into name, text and matched. Any code that changes one
// of these strings must call this afterwards, before the base is read.
void CEventDetail::syncPointers() {
  pszName = name.c_str();
  pszExpression = text.c_str();
  pszMatchedContent = matched.c_str();
}

const LbSActionInfo* CEventDetail::GetActionInfo(LbScanOption* option) {
  // A DLP event can gain rules through later merges, so its text is rebuilt from the current
  // result at each request; the assignment may move the buffer, hence the sync that follows.
  if (kind == kLbEventKindDLPResult) text = lb_FormatDLPResultText(*this, option);
  syncPointers();
  return this;
}

CClassifyInfo::CClassifyInfo() : m_strEngineVersion("N/A") {}

CClassifyInfo::CClassifyInfo(const LbSGlobalMsgInfo* msgInfo, uint32_t rows, CLbSScanOption* scanOption,
                             LbScanSection* section)
    : m_pScanSection(section), m_pScanOption(scanOption), m_strEngineVersion("N/A"), m_bFixedRows(true) {
  if (msgInfo) m_msgInfo = *msgInfo;
  m_ulMsgSize = m_msgInfo.uiMsgSize;
  m_uiAttachCount = m_msgInfo.uiAttachCount;
  m_rows.resize(rows);
  LbScanOption* compiled = section ? section->option : nullptr;
  int forensic = lb_op_GetIniOption_Integer("DLP_MaxForensicDataSize", 100, compiled);
  // A negative setting would turn into a huge size in the cast below. Clamped to 0 it yields one
  // element, while the default of 100 yields 101, all zero.
  if (forensic < 0) forensic = 0;
  m_forensic.assign((size_t)forensic + 1, 0);
}

CClassifyInfo::~CClassifyInfo() {
  FreeResultMemoryList();
  if (m_bFixedRows) lb_core_ScanSection_delete(m_pScanSection);  // an engine-only section borrows its state
}

void CClassifyInfo::SetMsgTmlValue(tagTmlType kind, const cString& value) {
  // Writing the entity value directly breaks its link to a cached location, so the marker is
  // cleared; otherwise SetExpressionValues could skip a copy that is needed.
  if (kind == LB_TML_ENTITY) m_entityLocation = -1;
  if (kind >= 0 && kind < LB_TML_KIND_COUNT) m_tmlValues[kind] = value;
}

void CClassifyInfo::SetMsgTmlValue(tagTmlType kind, const char* value) {
  if (kind == LB_TML_ENTITY) m_entityLocation = -1;
  if (kind >= 0 && kind < LB_TML_KIND_COUNT) m_tmlValues[kind] = value;
}

void CClassifyInfo::SetMsgTmlValue(tagTmlType kind, const char* value, int length) {
  if (kind == LB_TML_ENTITY) m_entityLocation = -1;
  if (kind >= 0 && kind < LB_TML_KIND_COUNT) m_tmlValues[kind].assign(value, length);
}

void CClassifyInfo::SetExpressionValues(const char* expression, int expressionLength, const CEventText& location) {
  m_tmlValues[LB_TML_EXPR].assign(expression, expressionLength);
  // Locations are recognised by address, not by text: 0 is the cached header name, 1 the cached
  // content name, -1 any other text. If the entity value already holds the same cached name, the
  // copy is skipped; an unrelated text is copied each time.
  const int which = &location == &m_locations[0] ? 0 : &location == &m_locations[1] ? 1 : -1;
  if (which >= 0 && which == m_entityLocation) return;
  m_tmlValues[LB_TML_ENTITY].assign(location.c_str(), location.length());
  m_entityLocation = which;
}

const cString& CClassifyInfo::GetMsgTmlValue(tagTmlType kind) const {
  // An out-of-range kind yields the entity value, so the returned reference is valid for any
  // argument.
  return kind >= 0 && kind < LB_TML_KIND_COUNT ? m_tmlValues[kind] : m_tmlValues[LB_TML_ENTITY];
}

bool CClassifyInfo::rowInRange(int row) {
  if (row < 0) return false;
  if ((size_t)row < m_rows.size()) return true;
  if (m_bFixedRows) return false;
  // Growing fills the gap with default rows: asking for row 5 when 2 exist gives 6 rows. It may
  // also relocate the rows, so pointers from GetRow or MutableRow must not be kept across it.
  m_rows.resize((size_t)row + 1);
  return true;
}

bool CClassifyInfo::SetResultOutcome(int row, tagLbEOutcome outcome) {
  if (!rowInRange(row)) return false;
  m_rows[(size_t)row].outcome = outcome;
  // Events already recorded for the row take the new outcome too. Events added afterwards keep the
  // outcome they were created with until this is called again.
  for (CEventDetail& e : m_events)
    if (e.filterIndex == row) e.outcome = outcome;
  return true;
}

bool CClassifyInfo::SetResultOutcome_Msg(int row, tagLbEOutcome outcome, const cString& notification) {
  if (!SetResultOutcome(row, outcome)) return false;
  m_rows[(size_t)row].notification = notification;
  return true;
}

int CClassifyInfo::GetResultOutcome(int row) const {
  return row >= 0 && (size_t)row < m_rows.size() ? m_rows[(size_t)row].outcome : 0;
}

const CFilterResult* CClassifyInfo::GetRow(int row) const {
  return row >= 0 && (size_t)row < m_rows.size() ? &m_rows[(size_t)row] : nullptr;
}

CFilterResult* CClassifyInfo::MutableRow(int row) { return rowInRange(row) ? &m_rows[(size_t)row] : nullptr; }

bool CClassifyInfo::SetRowKey(int row) {
  CFilterResult* r = MutableRow(row);
  if (!r) return false;
  r->keyText.format("%u", (unsigned)row);
  return true;
}

// Sorts one row's events among the positions they already occupy, leaving other rows' events in
// place. If row 2 holds positions 1, 4 and 6, its sorted events go back into 1, 4 and 6. Equal
// events keep their order.
void CClassifyInfo::sortRowEventsByName(int row) {
  std::vector<size_t> slots;
  for (size_t i = 0; i < m_events.size(); ++i)
    if (m_events[i].filterIndex == row) slots.push_back(i);
  std::vector<CEventDetail> rowEvents;
  rowEvents.reserve(slots.size());
  for (size_t i : slots) rowEvents.push_back(std::move(m_events[i]));
  std::stable_sort(rowEvents.begin(), rowEvents.end());
  for (size_t k = 0; k < slots.size(); ++k) m_events[slots[k]] = std::move(rowEvents[k]);
}

void CClassifyInfo::mergeDLPResult(CEventDetail& into, const CEventDetail& from) {
  const CEventDLPPart& incoming = from.DlpPartView();
  CEventDLPPart& part = into.DlpPart();
  auto& rules = part.result.rules;
  for (auto& rule : rules) {
    for (const auto& newRule : incoming.result.rules) {
      if (newRule.ruleName != rule.ruleName) continue;
      for (auto& item : rule.tmplMatchedItems) {
        for (const auto& newItem : newRule.tmplMatchedItems) {
          // Incoming items go in front of the existing ones, so the latest matches come first in
          // each list.
          item.faItems.insert(item.faItems.begin(), newItem.faItems.begin(), newItem.faItems.end());
          item.emItems.insert(item.emItems.begin(), newItem.emItems.begin(), newItem.emItems.end());
          item.kmItems.insert(item.kmItems.begin(), newItem.kmItems.begin(), newItem.kmItems.end());
        }
      }
    }
  }
  // New rules are gathered first and appended after the loop, so each incoming rule is compared
  // with the rules that were there before. Two incoming rules sharing an unknown name are both
  // kept.
  std::vector<kvdlppe::_KVDLPPEResultRule> added;
  for (const auto& newRule : incoming.result.rules) {
    bool known = false;
    for (const auto& rule : rules) known = known || rule.ruleName == newRule.ruleName;
    if (!known) added.push_back(newRule);
  }
  rules.insert(rules.end(), added.begin(), added.end());
  // Forensic text, length and position belong together and are replaced as a set; an incoming part
  // without text leaves the earlier set untouched.
  if (!incoming.forensicText.empty()) {
    part.forensicText = incoming.forensicText;
    part.forensicLength = incoming.forensicLength;
    part.forensicPosition = incoming.forensicPosition;
  }
}

bool CClassifyInfo::AddEventDetail(const CEventDetail& event) { return AddEventDetail(CEventDetail(event)); }

bool CClassifyInfo::AddEventDetail(CEventDetail&& event) {
  if (!rowInRange(event.filterIndex)) return false;
  if (event.kind == kLbEventKindDLPResult) {
    sortRowEventsByName(event.filterIndex);
    for (CEventDetail& e : m_events) {
      // An equal DLP event in the same row absorbs the new one, so the event count stays the same.
      // Events of other kinds are appended even if equal.
      if (e.filterIndex == event.filterIndex && e == event) {
        mergeDLPResult(e, event);
        return true;
      }
    }
  }
  m_events.push_back(std::move(event));
  return true;
}

bool CClassifyInfo::AddExpressionEvent(int filterIndex, const CEventText& name, const char* textHead, int headLength,
                                       const char* textTail, int tailLength, int offset, int length,
                                       const char* matched) {
  // A row already there is the common case: no call to find it.
  const bool rowThere = filterIndex >= 0 && (size_t)filterIndex < m_rows.size();
  if (!rowThere && !rowInRange(filterIndex)) return false;
  // Expression events start with outcome 0 and receive the real one when SetResultOutcome is
  // called for their row.
  m_events.emplace_back(0, filterIndex, name, textHead, headLength, textTail, tailLength, offset, length, matched);
  return true;
}

const CEventText& CClassifyInfo::ExpressionLocation(bool header) {
  const int n = m_strPartName.length();
  // The made flag matters for an empty part name, which would otherwise equal the initially empty
  // cached name and return locations that were never built. Part "body" gives "body:HEADER" and
  // "body:CONTENT".
  if (!m_locationsMade || n != m_locationPart.length() ||
      memcmp(m_strPartName.c_str(), m_locationPart.c_str(), (size_t)n) != 0) {
    static const char kHeader[] = ":HEADER", kContent[] = ":CONTENT";
    const char* part = m_strPartName.c_str();
    m_locations[1].assign(part, n, kContent, (int)sizeof kContent - 1);
    m_locations[0].assign(part, n, kHeader, (int)sizeof kHeader - 1);
    m_locationPart.assign(part, n);
    m_locationsMade = true;
    m_entityLocation = -1;  // the entity value holds the old names
  }
  return m_locations[header ? 0 : 1];
}

bool CClassifyInfo::PostProcess(int row, const char* filterTypeName) {
  CFilterResult* r = row >= 0 && (size_t)row < m_rows.size() ? &m_rows[(size_t)row] : nullptr;
  if (!r) return false;
  SetRowKey(row);
  // A null type name becomes empty text, so the placeholder is replaced by nothing.
  r->filterTypeName = filterTypeName ? filterTypeName : "";
  lb_msg_SubstituteMsgTemplat(r->notification, "%filter_type%", r->filterTypeName);
  lb_msg_SubstituteMsgTemplat(r->notification, "%action%", GetMsgTmlValue(LB_TML_ACTION));
  // Runs last so that the inserted filter type and action go through the conversion with the rest
  // of the text.
  lb_msg_ConvertToNotifyCharset(r->notification);
  return true;
}

void CClassifyInfo::DumpFormatedReasonString(cString& out) const {
  out = "";
  for (const cString& r : m_reasonQueue) out += r;
}

bool CClassifyInfo::AllocResultMemory(LbSScanResultDetail** block) {
  *block = static_cast<LbSScanResultDetail*>(calloc(1, sizeof(LbSScanResultDetail)));
  // The block was requested zeroed, so pNext and unused slots start out null; the chain walk in
  // FreeResultMemoryList relies on that.
  if (!*block) LB_THROW(LB_ERR_NO_MEMORY);
  return true;
}

void CClassifyInfo::FreeResultMemoryList() {
  while (m_pResultChain) {
    LbSScanResultDetail* next = m_pResultChain->pNext;
    free(m_pResultChain);
    m_pResultChain = next;
  }
}

bool CClassifyInfo::QueryScanResult(const LbSScanResultDetail** result) {
  // Each query releases the previous chain, so a result is valid only until the next call or the
  // destruction of this object.
  FreeResultMemoryList();
  AllocResultMemory(&m_pResultChain);
  std::vector<int> triggered;
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].outcome != 0) triggered.push_back((int)i);
  if (triggered.empty()) {
    *result = nullptr;
    return true;
  }
  // Runs before the string pointers are collected, so a notification rewritten here cannot leave a
  // block pointing at old text.
  lb_msg_FormatCommonMsgTemplate(*this);
  LbSScanResultDetail* block = m_pResultChain;
  int slot = 0;
  for (int row : triggered) {
    // Each block holds ten pairs. Twelve triggered rows give a block of ten and one of two;
    // exactly ten give a full block and an empty one.
    if (slot == 10) {
      AllocResultMemory(&block->pNext);
      block = block->pNext;
      slot = 0;
    }
    block->pszKeys[slot] = m_rows[(size_t)row].keyText.c_str();
    block->pszValues[slot] = m_rows[(size_t)row].notification.c_str();
    ++slot;
  }
  if (slot == 10) AllocResultMemory(&block->pNext);  // a full last block is followed by an empty one
  *result = m_pResultChain;
  return true;
}

bool CClassifyInfo::QueryEventDetail(const LbSActionInfo*** events, size_t* count) {
  m_eventArray.clear();
  *count = 0;
  if (m_events.empty()) return true;
  LbScanOption* compiled = m_pScanSection ? m_pScanSection->option : nullptr;
  try {
    // Reserving the full size up front turns a failed allocation into the library's own error and
    // keeps the loop below from reallocating.
    m_eventArray.reserve(m_events.size());
  } catch (const std::bad_alloc&) {
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  // Events come out grouped by ascending row, and in stored order within a row. The array points
  // into m_events, so adding events makes it stale.
  for (size_t row = 0; row < m_rows.size(); ++row)
    for (CEventDetail& e : m_events)
      if (e.filterIndex == (int)row) m_eventArray.push_back(e.GetActionInfo(compiled));
  *events = m_eventArray.data();
  *count = m_eventArray.size();
  return true;
}

void CClassifyInfo::ResetRows() {
  for (CFilterResult& r : m_rows) {
    r.outcome = 0;
    r.keyText = "";
    r.notification = "";
  }
  m_events.clear();
  // The array held pointers to the events just destroyed, so it is emptied with them; the rows
  // themselves stay, with their count unchanged.
  m_eventArray.clear();
}

LbSPerfCounter* CClassifyInfo::PerfCounter() {
  // The matching state keeps its three counters side by side.
  static_assert(offsetof(LbSPerfCounter, dlpTime) == 2 * sizeof(double), "three doubles");
  return m_pScanSection ? reinterpret_cast<LbSPerfCounter*>(&m_pScanSection->keywordTime) : nullptr;
}

CHandleMgr::~CHandleMgr() {
  for (auto& entry : sections_) delete entry.second;
}

bool CHandleMgr::PublishHandle(lb_handle_t& handle, const LbSGlobalMsgInfo* msgInfo, uint32_t rows,
                               CLbSScanOption* scanOption, LbScanSection* section) {
  // Zero stands for no handle, so a failed publish leaves the caller with 0; the stepping below
  // jumps from -1 to 1 to avoid issuing it.
  handle = 0;
  // A value whose section is still open is never issued twice.
  for (size_t tries = 0; sections_.count(next_) && tries <= sections_.size(); ++tries)
    next_ = next_ == -1 ? 1 : next_ == INT32_MAX ? INT32_MIN : next_ + 1;
  // Returning here happens before the section is handed over, so it still belongs to the caller.
  if (sections_.count(next_)) return false;
  CClassifyInfo* info = new (std::nothrow) CClassifyInfo(msgInfo, rows, scanOption, section);
  if (!info) LB_THROW(LB_ERR_NO_MEMORY);
  sections_[next_] = info;
  handle = next_;
  // INT32_MAX is followed by INT32_MIN explicitly, because adding 1 there would be signed
  // overflow.
  next_ = next_ == -1 ? 1 : next_ == INT32_MAX ? INT32_MIN : next_ + 1;
  info->m_bTooLarge = lb_IsTooLargeMessage(info->m_msgInfo.uiMsgSize);
  return true;
}

CClassifyInfo* CHandleMgr::GetClassifyInfoByHandle(lb_handle_t handle) const {
  auto it = sections_.find(handle);
  return it == sections_.end() ? nullptr : it->second;
}

bool CHandleMgr::AbandonHandle(lb_handle_t& handle, lb_outcome_t* outcomes, uint32_t count, void*) {
  auto it = sections_.find(handle);
  if (it == sections_.end()) return false;
  CClassifyInfo* info = it->second;
  if (outcomes && count > 0) {
    // Zeroed first, so entries that getOutcome does not fill read as 0.
    memset(outcomes, 0, count * sizeof(lb_outcome_t));
    // The outcomes must be fetched before the delete below, which also destroys the section they
    // come from.
    lb_core_ScanSection_getOutcome(info->m_pScanSection, outcomes, (int)count);
  }
  sections_.erase(it);
  delete info;
  return true;
}
