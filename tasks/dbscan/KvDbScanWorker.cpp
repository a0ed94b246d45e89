// KvDbScanWorker: the worker threads of zrndbs (see the header).
//
// Each request is counted as finished whatever became of it; it counts as
// scanned (not to be scanned again by the next run) when its note was
// scanned to the end, when it no longer exists, or when it is one of the
// product's own notification mails. A request whose database cannot be
// reopened, whose note another scan has in hand, whose action failed or
// whose changed note could not be saved is not done: the note stays in the
// history's unscanned list and the next run takes it again.
#include "KvDbScanWorker.h"

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "EventInfo.h"
#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvDbEffectLedger.h"
#include "KvDbScanJournal.h"
#include "KvDumpMailScanner.h"
#include "KvIniReadScope.h"
#include "KvMailHold.h"
#include "KvMailMessage.h"
#include "KvPartTypeCache.h"
#include "KvPolicyFilter.h"
#include "KvPolicyFilterList.h"
#include "KvPostZELKScanner.h"
#include "KvScanner.h"
#include "KvServerTaskContext.h"
#include "KvStatistics.h"
#include "KvStatisticsTally.h"
#include "KvThreadinfoArray.h"
#include "KvUrlScanner.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

namespace {

const WORD kRequestRoom = 257;
const int kThreadLost = 40106;  // the worker's record vanished
const char kProductMailer[] = "Quorvantix_ZRN";

enum class NoteVerdict { kClean, kChanged, kBlocked, kNotDone };

// Reads a request: 1 when the length is not 8, else 0.
int ReadRequest(const char* buffer, WORD length, NOTEID* noteId, DBHANDLE* db) {
  if (length != 8) return 1;
  uint32_t id = 0, handle = 0;
  memcpy(&id, buffer, 4);
  memcpy(&handle, buffer + 4, 4);
  *noteId = id;
  *db = handle;
  return 0;
}

// The worker's own handle of the database being scanned, reopened from the
// main thread's handle once per database.
class WorkerDatabase {
 public:
  ~WorkerDatabase() { Close(); }
  // The reopened handle of source for the current generation; 0 on failure.
  DBHANDLE For(DBHANDLE source, unsigned generation) {
    if (m_db != NULLHANDLE && m_source == source && m_generation == generation) return m_db;
    Close();
    if (NSFDbReopen(source, &m_db) != NOERROR) {
      m_db = NULLHANDLE;
      return NULLHANDLE;
    }
    m_source = source;
    m_generation = generation;
    char canonical[MAXPATH] = {0};
    NSFDbPathGet(m_db, canonical, nullptr);
    m_canonical = canonical;
    // A debugging switch: looked at once per database (and again after the
    // worker was idle), not at every note.
    m_dumpMail = OSGetEnvironmentLong("QA_DUMP_MAIL") == 1;
    // Whether the database lies under QuickPlaceSubdirectory (its documents'
    // attachments are then never MIME mail): a fact of the server's folders
    // that the database keeps for its whole scan, asked once here rather
    // than by every document's MIME check, which made a look at notes.ini
    // per document. A change of the setting counts from the next database.
    m_quickPlace = KvMailMessage::IsQuickPlacePath(m_canonical.c_str());
    return m_db;
  }
  void Close() {
    if (m_db != NULLHANDLE) NSFDbClose(m_db);
    m_db = NULLHANDLE;
  }
  const std::string& Canonical() const { return m_canonical; }
  // Whether each note is dumped (notes.ini QA_DUMP_MAIL=1).
  bool DumpMail() const { return m_dumpMail; }
  // Whether the database lies under notes.ini's QuickPlaceSubdirectory.
  bool InQuickPlace() const { return m_quickPlace; }

 private:
  DBHANDLE m_db = NULLHANDLE;
  DBHANDLE m_source = NULLHANDLE;
  unsigned m_generation = 0;
  std::string m_canonical;
  bool m_dumpMail = false;
  bool m_quickPlace = false;
};

// The note's in-scan mark, on the queue and in the journal, for as long as
// the worker has the note.
class InScanMark {
 public:
  InScanMark(const KvDbWorkerStart* start, int slot, const std::string& mark)
      : m_start(start), m_slot(slot), m_mark(mark) {}
  ~InScanMark() {
    if (!m_put) return;
    KvMQSearchContext wanted = {static_cast<WORD>(m_mark.size()), m_mark.data()};
    // Only the first equal record: another task's mark of the note stays.
    struct First {
      KvMQSearchContext* wanted;
      bool removed;
    } first = {&wanted, false};
    MQScan(
        m_start->scannedOidQueue, nullptr, 0, 0,
        [](const unsigned char* message, WORD length, WORD, void* context) -> STATUS {
          First* f = static_cast<First*>(context);
          if (f->removed || length != f->wanted->length || memcmp(message, f->wanted->bytes, length) != 0)
            return NOERROR;
          f->removed = true;
          return ERR_MQ_DELETE_MSG;
        },
        &first, nullptr);
    if (m_start->journal) m_start->journal->ClearMark(m_slot);
  }
  InScanMark(const InScanMark&) = delete;
  InScanMark& operator=(const InScanMark&) = delete;

  // False when another scan has the note already.
  bool Take() {
    KvMQSearchContext wanted = {static_cast<WORD>(m_mark.size()), m_mark.data()};
    if (MQScan(m_start->scannedOidQueue, nullptr, 0, 0, MQ_ActionRoutine_Search, &wanted, nullptr) ==
        ERR_MQ_SCAN_STOPPED)
      return false;
    if (m_start->journal) m_start->journal->RecordMark(m_slot, m_mark.data(), m_mark.size());
    m_put = MQPut(m_start->scannedOidQueue, 1, m_mark.data(), static_cast<WORD>(m_mark.size()), 0) == NOERROR;
    if (!m_put && m_start->journal) m_start->journal->ClearMark(m_slot);
    return true;
  }

 private:
  const KvDbWorkerStart* m_start;
  int m_slot;
  std::string m_mark;
  bool m_put = false;
};

class NoteCloser {
 public:
  explicit NoteCloser(NOTEHANDLE note) : m_note(note) {}
  ~NoteCloser() {
    if (m_note != NULLHANDLE) NSFNoteClose(m_note);
  }
  NoteCloser(const NoteCloser&) = delete;
  NoteCloser& operator=(const NoteCloser&) = delete;

 private:
  NOTEHANDLE m_note;
};

bool IsBlockedOutcome(uint16_t outcome) {
  return outcome == KvScanner::kOutcomeBlocked || outcome == KvScanner::kOutcomeQuarantined ||
         outcome == KvScanner::kOutcomeDeleted;
}
bool IsChangedOutcome(uint16_t outcome) {
  return outcome == KvScanner::kOutcomeModified || outcome == KvScanner::kOutcomeModifiedQuarantineCopy;
}

// The rule's filters on one note that is none of the product's own
// notifications; the verdict. The note's statistics go to the worker's
// tally, or are published at once without one.
NoteVerdict ScanNoteWithFilters(KvMailMessage* mail, KvPolicyFilterList* filters, KvActionHandle* action, int taskType,
                                KvPostZELKScanner* sandbox, KvStatisticsTally* tally) {
  KvStatistics statistics;
  statistics.SetScanType(static_cast<unsigned>(taskType));
  uint32_t counters[KvStatistics::kCounters + 11] = {0};
  uint16_t outcome = KvScanner::kOutcomePassed;
  NoteVerdict verdict = NoteVerdict::kClean;
  for (unsigned i = 0; filters != nullptr && i < filters->GetCount(); ++i) {
    KvPolicyFilter* filter = filters->GetPolicyFilter(i);
    if (filter == nullptr || !filter->IsEnabled()) continue;
    action->SetFilterPolicy(filter->GetFilterKey());
    filter->ScanDB(mail, &outcome, counters, action);
    // A blocked, quarantined or deleted document is gone from where it was:
    // no other filter runs and it is never stored back. A failed action
    // leaves it as it was for the next run.
    if (IsBlockedOutcome(outcome)) {
      verdict = NoteVerdict::kBlocked;
      break;
    }
    if (outcome == KvScanner::kOutcomeActionFailed) {
      verdict = NoteVerdict::kNotDone;
      break;
    }
    if (IsChangedOutcome(outcome)) verdict = NoteVerdict::kChanged;
  }
  if ((verdict == NoteVerdict::kClean || verdict == NoteVerdict::kChanged) && sandbox != nullptr &&
      IsMailIncludeSuspiciousFile(mail)) {
    int handedOff = sandbox->ScanDBItem(mail, nullptr, nullptr, &outcome, counters, action);
    if (handedOff != 0) {
      // Without its analysis the note is not scanned: it stays as it was
      // (the hand-off has said why) and the next scan hands it again.
      NOTEID id = mail->GetNoteID();
      char path[MAXPATH + 1] = {0};
      NSFDbPathGet(mail->GetDBhandle(), path, nullptr);
      AddInLogMessageText("ZRN: note %X of %s is not scanned: the sandbox queue cannot take it; left for the next scan",
                          NOERROR, static_cast<unsigned>(id), path);
      return NoteVerdict::kNotDone;
    }
    if (IsBlockedOutcome(outcome)) verdict = NoteVerdict::kBlocked;
    if (IsChangedOutcome(outcome) && verdict == NoteVerdict::kClean) verdict = NoteVerdict::kChanged;
  }
  action->SendNotification(mail, 0);
  DoNotification(action);
  if (tally != nullptr) {
    statistics.SetFromScan(outcome, mail, counters);
    tally->Add(statistics);
  } else {
    UpdateStatistics(&statistics, outcome, mail, counters);
  }
  if (verdict == NoteVerdict::kChanged) {
    KVLOG(2, "DBScanNote\t\t\t\t\t\t\tThe note is changed and updated!");
    STATUS saved = mail->Save(0);
    if (saved != NOERROR) {
      KVLOG0("The changed note %X cannot be saved (%d): it is left for the next scan", mail->GetNoteID(),
             static_cast<int>(saved));
      verdict = NoteVerdict::kNotDone;
    }
  }
  return verdict;
}

// The URL reputation scan of one note (only with the flag on); true when it
// blocked the note.
bool UrlScan(KvDbWorkerStart* start, KvUrlScanner* url, KvMailMessage* mail, KvActionHandle* action) {
  uint16_t outcome = 0;
  uint32_t counters[KvStatistics::kCounters + 11] = {0};
  action->SetFilterPolicy(start->webReputationKey);
  action->SetRulePolicy(start->taskType == KvActionHandle::kScheduledScan ? start->ruleKey : start->webReputationKey);
  url->ScanDBItem(mail, start->webReputationKey, start->webReputationKey, &outcome, counters, action);
  bool blocked = outcome == KvScanner::kOutcomeBlocked || outcome == KvScanner::kOutcomeQuarantined;
  bool changed = outcome == KvScanner::kOutcomeModified || outcome == KvScanner::kOutcomeDeleted;
  action->SendNotification(mail, 0);
  DoNotification(action);
  if (blocked) {
    KvStatistics statistics;
    statistics.SetScanType(static_cast<unsigned>(start->taskType));
    statistics.SetStat(0, 1);
    statistics.SetStat(10, mail->GetSize());
    statistics.SetStat(20, 1);
    statistics.UpdateAllStat();
  } else if (changed) {
    mail->Save(0);
  }
  action->SetRulePolicy(start->ruleKey);
  return blocked;
}

// A worker scans a few thousand documents a second: its statistics go out
// once a second (the tally's interval) rather than every 100 documents, each
// publication a write transaction per counter.
const size_t kStatisticsRecordsPerPublish = 10000;

// The objects of one worker thread.
struct WorkerScanners {
  explicit WorkerScanners(unsigned taskType)
      : statistics(taskType, kStatisticsRecordsPerPublish, KvStatisticsTally::kPublishInterval) {}
  KvStatisticsTally statistics;
  KvPolicyFilterList filters;
  KvDumpMailScanner dump;
  std::unique_ptr<KvUrlScanner> url;
  KvPostZELKScanner sandbox;
};

// One request; true when the note counts as scanned.
bool HandleRequest(KvDbWorkerStart* start, WorkerScanners& scanners, WorkerDatabase& database, int slot, NOTEID noteId,
                   DBHANDLE source) {
  if (start->taskType != KvActionHandle::kManualScan && start->taskType != KvActionHandle::kScheduledScan) return true;
  // The document's settings (its filters, actions and notifications) come
  // from notes.ini as it is when its scan starts: one look at the file per
  // document, not one per setting read. The next document looks again.
  KvIniReadScope settings;
  DBHANDLE db = database.For(source, start->progress->Generation());
  if (db == NULLHANDLE) {
    KVLOG0("Cannot reopen the database of note %X: left for the next scan", noteId);
    return false;
  }
  InScanMark mark(start, slot, DbScanMark(noteId, database.Canonical().c_str()));
  if (!mark.Take()) {
    KVLOG(1, "Note %X of %s is in another scan now: left for the next scan", noteId, database.Canonical().c_str());
    return false;
  }
  KvActionHandle action;
  action.SetTaskType(static_cast<KvActionHandle::TaskType>(start->taskType));
  action.SetEffectivePolicy(start->effectiveKey);
  action.SetRulePolicy(start->ruleKey);
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NSFNoteOpenExt(db, noteId, OPEN_RAW_MIME, &note);
  if (status != NOERROR) {
    KVLOG0("Can't open the note[%d]! error code[%d], error: %s", static_cast<int>(noteId), static_cast<int>(status),
           KvCommonUtil::GetAPIError(status).c_str());
    return true;  // it no longer exists as it was listed
  }
  NoteCloser closer(note);
  KvMailMessage mail;
  mail.Initialize(note);
  mail.KnowQuickPlaceDatabase(database.InQuickPlace());
  if (IsProductNotification(note)) return true;
  KvDbEffectLedger* ledger = start->progress->Ledger();
  std::unique_ptr<KvDbNoteEffects> effects(ledger ? new KvDbNoteEffects(ledger, note) : nullptr);
  action.SetEffects(effects.get());
  if (database.DumpMail()) {
    uint32_t counters[KvStatistics::kCounters + 11] = {0};
    scanners.dump.ScanDBItem(&mail, nullptr, nullptr, nullptr, counters, nullptr);
  }
  // The filters and the engine type each part of the note once.
  KvPartTypeCache partTypes;
  KvPartTypeCache::Scope partTypesScope(&partTypes);
  NoteVerdict verdict = NoteVerdict::kBlocked;
  if (!scanners.url || !UrlScan(start, scanners.url.get(), &mail, &action))
    verdict = ScanNoteWithFilters(&mail, &scanners.filters, &action, start->taskType, &scanners.sandbox,
                                  &scanners.statistics);
  KVLOG(2, "Scanned note %X of %s: %d", noteId, database.Canonical().c_str(), static_cast<int>(verdict));
  // Only now, with its logs written, may a blocked or moved note leave.
  if (action.FinishRemovals() != 0) return false;
  return verdict != NoteVerdict::kNotDone;
}

}  // namespace

void KvDbScanProgress::Begin(const std::string& database, KvDbEffectLedger* ledger) {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_generation;
  m_database = database;
  m_ledger = ledger;
  m_done.clear();
  m_doneInOrder.clear();
  m_doneSorted = 0;
  m_fed.store(0);
  m_finished.store(0);
}

void KvDbScanProgress::Finished(uint32_t noteId, bool scanned) {
  if (scanned) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_done.insert(noteId).second) m_doneInOrder.push_back(noteId);
  }
  m_finished.fetch_add(1);
}

size_t KvDbScanProgress::DoneCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_done.size();
}

std::vector<uint32_t> KvDbScanProgress::NotDone(const std::vector<uint32_t>& all) {
  std::vector<uint32_t> left;
  const bool ascending = std::is_sorted(all.begin(), all.end());
  std::lock_guard<std::mutex> guard(m_lock);
  if (!ascending) {
    for (uint32_t id : all) {
      if (m_done.find(id) == m_done.end()) left.push_back(id);
    }
    return left;
  }
  // Only the ids done since the last look are sorted, then merged in.
  if (m_doneSorted < m_doneInOrder.size()) {
    auto sortedEnd = m_doneInOrder.begin() + static_cast<std::ptrdiff_t>(m_doneSorted);
    std::sort(sortedEnd, m_doneInOrder.end());
    std::inplace_merge(m_doneInOrder.begin(), sortedEnd, m_doneInOrder.end());
    m_doneSorted = m_doneInOrder.size();
  }
  auto done = m_doneInOrder.begin();
  for (uint32_t id : all) {
    while (done != m_doneInOrder.end() && *done < id) ++done;
    if (done == m_doneInOrder.end() || *done != id) left.push_back(id);
  }
  return left;
}

unsigned KvDbScanProgress::Generation() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_generation;
}

std::string KvDbScanProgress::Database() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_database;
}

KvDbEffectLedger* KvDbScanProgress::Ledger() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_ledger;
}

std::string DbScanMark(NOTEID noteId, const char* canonicalPath) {
  uint32_t id = noteId;
  std::string mark(reinterpret_cast<const char*>(&id), 4);
  mark.append(canonicalPath, strnlen(canonicalPath, KvDbScanJournal::kMaxMark - 6));
  mark.push_back('\0');
  return mark;
}

int IsMailIncludeSuspiciousFile(KvMailMessage* mail) { return KvPostZELKScanner::IsMailIncludeSuspiciousFile(mail); }

int IsProductNotification(NOTEHANDLE note) {
  char mailer[256] = {0};
  WORD length = NSFItemGetText(note, "$Mailer", mailer, sizeof mailer - 1);
  mailer[length] = 0;
  return strcmp(mailer, kProductMailer) == 0 && NSFItemIsPresent(note, "$ZRNNotification", 16) ? 1 : 0;
}

int DBScanNote(KvMailMessage* mail, KvRegKey*, KvPolicyFilterList* filters, KvRegKey*, KvActionHandle* action,
               int taskType, KvPostZELKScanner* sandbox) {
  if (IsProductNotification(mail->GetNotehandle())) return 0;
  ScanNoteWithFilters(mail, filters, action, taskType, sandbox, nullptr);
  return 0;
}

extern "C" void* DbScanWorkThread(void* argument) {
  KvDbWorkerStart* start = static_cast<KvDbWorkerStart*>(argument);
  NotesInitThread();
  pthread_t self = pthread_self();
  KvThreadInfo record;
  if (start == nullptr || start->pool->Get(self, record) != 0) {
    KVLOG0("The Thread ID doesn't exist in Thread Pool!");
    NotesTermThread();
    return nullptr;
  }
  const int slot = start->nextSlot.fetch_add(1);
  std::unique_ptr<WorkerScanners> scanners(new WorkerScanners(static_cast<unsigned>(start->taskType)));
  ZRNScannerType type = start->taskType == KvActionHandle::kScheduledScan ? ZRN_SCAN_SCHEDULED_DB : ZRN_SCAN_MANUAL_DB;
  scanners->filters.LoadPlicyFilterList(start->ruleKey, "", type, start->localKey);
  if (start->urlScan) {
    scanners->url.reset(new KvUrlScanner());
    scanners->url->LoadSettings(start->localKey, start->effectiveKey, start->webReputationKey);
    scanners->url->SetTaskType(start->taskType);
  }
  scanners->sandbox.LoadSettings(start->localKey, nullptr, nullptr);
  WorkerDatabase database;
  bool busy = false;
  bool lost = false;
  char buffer[kRequestRoom];
  for (;;) {
    if (start->pool->Get(self, record) != 0) {
      lost = true;
      break;
    }
    if (record.state == 0) {
      KVLOG(2, "The command of thread is QUIT!");
      break;
    }
    WORD length = 0;
    STATUS status = MQGet(start->workerQueue, buffer, sizeof buffer, 0, 0, &length);
    if (status == ERR_MQ_EMPTY) {
      if (busy) {
        scanners->statistics.Publish();  // nothing left to add to them for now
        start->pool->SetStatus(self, KV_THREAD_IDLE);
        busy = false;
        database.Close();
      }
      AddInIdle();
      continue;
    }
    if (status != NOERROR) continue;
    NOTEID noteId = 0;
    DBHANDLE source = NULLHANDLE;
    if (ReadRequest(buffer, length, &noteId, &source) != 0) continue;
    if (!busy) {
      start->pool->SetStatus(self, KV_THREAD_WORKING);
      busy = true;
    }
    bool scanned = HandleRequest(start, *scanners, database, slot, noteId, source);
    start->progress->Finished(noteId, scanned);
  }
  database.Close();
  scanners->statistics.Publish();
  if (lost) {
    KvThreadInfo failed;
    failed.threadId = self;
    failed.status = KV_THREAD_ERROR_END;
    failed.error = kThreadLost;
    start->pool->Set(failed);
  }
  scanners->url.reset();
  NotesTermThread();
  scanners.reset();
  return nullptr;
}

int GetReqestFromMsg(const char* buffer, WORD length, NOTEID* noteId, DBHANDLE* db) {
  return ReadRequest(buffer, length, noteId, db);
}
