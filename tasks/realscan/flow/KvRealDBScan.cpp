// KvRealDBScan.cpp - the real-time scan of one changed database document.
//
// Every database rule that covers the note now runs its filters on it. Once
// a filter has blocked, quarantined or deleted the note, it is no longer
// where it was: no later filter or rule runs, and the note is never saved
// again (that would store it back).
#include "KvRealDBScan.h"

#include <string.h>

#include "EventInfo.h"
#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvHeldDatabases.h"
#include "KvMailMessage.h"
#include "KvMimePartTrees.h"
#include "KvPartTypeCache.h"
#include "KvPolicyFilter.h"
#include "KvPolicyRule.h"
#include "KvPolicyRuleList.h"
#include "KvScanStamp.h"
#include "KvScanThreadContext.h"
#include "KvScanner.h"
#include "KvServerTaskContext.h"
#include "KvScanThreadStatistics.h"
#include "KvStatistics.h"
#include "flow_internal.h"
#include "notes/nsfnote.h"

namespace {

// OPEN_RAW_MIME with OPEN_EXPAND.
constexpr DWORD kOpenRawMimeExpand = 0x3000004;

// Removes the record's mark from KV_SCANNED_OID_QUEUE on every way out.
class ScannedMark {
 public:
  ScannedMark(KvServerTaskContext* server, char* record, unsigned length)
      : m_server(server), m_record(record), m_length(length) {
    if (m_server && m_record) m_server->PutMessage2OpenedQueue(m_record, static_cast<uint16_t>(m_length));
  }
  ~ScannedMark() {
    if (m_server && m_record) m_server->RemoveMessageOpenedQueue(m_record, m_length);
  }
  ScannedMark(const ScannedMark&) = delete;
  ScannedMark& operator=(const ScannedMark&) = delete;

 private:
  KvServerTaskContext* m_server;
  char* m_record;
  unsigned m_length;
};

// Keeps on the thread's shelf the part trees the latest documents gave back,
// up to kTreesKept (the copies of the many mails the router delivers at a
// time come mixed); older ones go when this document is done. Declared
// before the note, so its parts have given their trees back.
class DocumentPartTrees {
 public:
  static constexpr size_t kTreesKept = size_t{16} << 20;
  explicit DocumentPartTrees(KvMimePartTrees* shelf) : m_shelf(shelf) {
    if (m_shelf) m_shelf->NextDocument();
  }
  ~DocumentPartTrees() {
    if (m_shelf) m_shelf->DropOldest(kTreesKept);
  }
  DocumentPartTrees(const DocumentPartTrees&) = delete;
  DocumentPartTrees& operator=(const DocumentPartTrees&) = delete;

 private:
  KvMimePartTrees* m_shelf;
};

}  // namespace

int KvRealDBScan::CanThisDatabaseSkipped(const char* path, KvScanThreadContext* context) {
  KvPolicyRuleList* rules = context ? context->ruleList : nullptr;
  unsigned count = rules ? rules->GetRuleNumber() : 0;
  for (unsigned index = 0; index < count; ++index) {
    KvPolicyRule* rule = rules->GetPlicyRule(index);
    if (!rule) {
      KVLOG(1, "Cannot get the policy rule from rule list!");
      continue;
    }
    if (rule->IsActive() && rule->IsNeedScan(path)) return 0;
  }
  return 1;
}

int KvRealDBScan::DoScanDBNote(const char* path, KvMailMessage* note, KVZRNScanResult* result,
                               KvScanThreadContext* context, uint32_t* counters, KvActionHandle* handle) {
  KvStatistics statistics;
  statistics.SetScanType(KV_STAT_DB_REALTIME);
  uint16_t outcome = 0;
  enum { kClean, kModified, kBlocked } state = kClean;
  KvPolicyRuleList* rules = context ? context->ruleList : nullptr;
  unsigned count = rules ? rules->GetRuleNumber() : 0;
  for (unsigned index = 0; index < count && state != kBlocked; ++index) {
    KvPolicyRule* rule = rules->GetPlicyRule(index);
    if (!rule) {
      KVLOG(1, "Cannot get the policy rule from rule list!");
      continue;
    }
    if (!rule->IsActive() || !rule->IsNeedScan(path)) continue;
    handle->SetRulePolicy(rule->GetRuleKey());
    KvPolicyFilterList& filters = rule->GetFilterList();
    for (unsigned i = 0; i < filters.GetCount(); ++i) {
      KvPolicyFilter* filter = filters.GetPolicyFilter(i);
      if (!filter || !filter->IsEnabled()) continue;
      handle->SetFilterPolicy(filter->GetFilterKey());
      filter->ScanDB(note, &outcome, counters, handle);
      if (outcome == KvScanner::kOutcomeBlocked || outcome == KvScanner::kOutcomeQuarantined ||
          outcome == KvScanner::kOutcomeDeleted) {
        state = kBlocked;
        break;
      }
      if (outcome == KvScanner::kOutcomeModified || outcome == KvScanner::kOutcomeModifiedQuarantineCopy)
        state = kModified;
    }
  }
  KvScanThreadStatistics::AddScan(context ? context->pStatistics : nullptr, &statistics, outcome, note, counters);
  *result = state == kModified  ? KV_SCAN_RESULT_MODIFIED
            : state == kBlocked ? KV_SCAN_RESULT_BLOCKED
                                : KV_SCAN_RESULT_CLEAN;
  return 0;
}

int KvRealDBScan::DoScanDB(KvServerTaskContext* server, KvScanThreadContext& context, ScanEventInfo& record,
                           char* rawMessage, uint32_t* counters) {
  const char* path = record.dbPath;
  if (!path[0]) return 0;
  KVZRNScanResult result = KV_SCAN_RESULT_CLEAN;
  if (CanThisDatabaseSkipped(path, &context)) {
    KVLOG(2, "Database(%s:%d)! skipped for realtime scan", path, static_cast<int>(record.noteId));
    return 0;
  }
  KvRecordDatabase db(context.pHeldDatabases);
  STATUS status = db.Open(path);
  if (status != NOERROR) {
    KVLOG(1, "Can't open the database(%s:%d)! Error Code[%d]", path, static_cast<int>(record.noteId), status);
    return 0;
  }
  NOTEHANDLE handleOfNote = NULLHANDLE;
  status = NSFNoteOpenExt(db.get(), record.noteId, kOpenRawMimeExpand, &handleOfNote);
  if (status != NOERROR) {
    KVLOG(1, "Can't open the note(%s:%d)! Error Code[%d]", path, static_cast<int>(record.noteId), status);
    return 0;
  }
  DocumentPartTrees partTrees(context.documentPartTrees.get());
  KvMailMessage note;
  note.Initialize(handleOfNote);
  note.SharePartTrees(context.documentPartTrees);
  FlowNoteCloser closer(&note);
  // A document that still holds what this scan left on it (the event of
  // the scan's own save) has nothing new: no scan, no log, no notification.
  if (KvScanStamp::Matches(handleOfNote)) {
    KVLOG(2, "Database(%s:%d)! unchanged since its last scan, not scanned again", path,
          static_cast<int>(record.noteId));
    return 0;
  }
  KvActionHandle handle;
  KvPartTypeCache partTypes;  // one typing per part of this document
  KvPartTypeCache::Scope partTypesScope(&partTypes);
  {
    ScannedMark mark(server, rawMessage, static_cast<unsigned>(4 + strlen(path) + 1));
    handle.SetEffectivePolicy(context.pEffKey);
    handle.SetTaskType(KvActionHandle::kRealTimeDatabase);
    DoScanDBNote(path, &note, &result, &context, counters, &handle);
    // Saved while the note is still marked as in scan, and stamped with the
    // content it now holds, so that its own update event scans nothing.
    if (note.IsOpened() && result == KV_SCAN_RESULT_MODIFIED) {
      if (KvScanStamp::Write(note.GetNotehandle()) != NOERROR) KVLOG(1, "the document could not be stamped");
      note.Save(0);
    }
  }
  handle.SendNotification(&note, 0);
  DoNotification(&handle);
  return 0;
}
