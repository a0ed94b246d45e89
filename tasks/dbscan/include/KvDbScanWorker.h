// KvDbScanWorker - the worker threads of a zrndbs run and what they share
// with the main thread.
//
// The main thread feeds 8-byte requests {note id, database handle} to the
// run's private queue; each worker takes one at a time, reopens the
// database (one handle per worker and database), marks the note as in scan
// on KV_SCANNED_OID_QUEUE, runs the URL reputation scan and the rule's
// filters with their actions, and takes the mark off again.
//
// KvDbScanProgress is the meeting point of one database's scan: the main
// thread counts the requests it fed, each worker reports every request it
// took off the queue as finished, and the notes it scanned as done. The main
// thread waits for finished == fed before it closes the database (a worker
// may have taken a request and not yet begun it; an empty queue and no busy
// worker do not prove that no request is in hand), and what is not done is
// what the history keeps for the next run.
//
// The in-scan mark is the real-time task's own record for a note in scan
// (ScanEventInfo: the note id, then the database's canonical path with its
// zero), so that the event filter and the real-time database scan leave a
// note alone while this task has it, and the other way round; its bytes go
// to the instance's journal first, so that a killed instance's marks are
// taken off by the next one (KvDbScanJournal).
#ifndef DBSCAN_KVDBSCANWORKER_H
#define DBSCAN_KVDBSCANWORKER_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "notes/global.h"
#include "notes/nsfdb.h"

class KvActionHandle;
class KvDbEffectLedger;
class KvDbScanJournal;
class KvMailMessage;
class KvPolicyFilterList;
class KvPostZELKScanner;
class KvRegKey;
class KvThreadinfoArray;

// How many requests the feeder puts on the workers' queue at a pass. It
// tops the queue up to kQueuedPerWorker a worker at every pass and then
// waits kFeedWaitMillis: a queue filled only below a low mark ran dry while
// the feeder waited, and each time every worker published its statistics,
// closed its database and opened it again for the next request. 50 a
// worker last the workers several waits.
class KvDbFeedQueue {
 public:
  static constexpr unsigned kQueuedPerWorker = 50;
  static constexpr unsigned kFeedWaitMillis = 5;

  explicit KvDbFeedQueue(unsigned workers)
      : m_full(static_cast<size_t>(workers > 0 ? workers : 1) * kQueuedPerWorker) {}
  // The requests to put with `queued` on the queue and `left` not yet fed.
  size_t Room(size_t queued, size_t left) const {
    const size_t room = queued < m_full ? m_full - queued : 0;
    return room < left ? room : left;
  }

 private:
  size_t m_full;
};

class KvDbScanProgress {
 public:
  // A new database: its generation (workers drop their cached handle of the
  // one before), its canonical path, and the effect ledger of its run.
  void Begin(const std::string& database, KvDbEffectLedger* ledger);
  // Main thread: one more request put on the queue.
  void Fed() { m_fed.fetch_add(1); }
  uint64_t FedCount() const { return m_fed.load(); }
  // Worker: a request taken off the queue is finished; scanned when the
  // note counts as scanned (it is not to be scanned again by a next run).
  void Finished(uint32_t noteId, bool scanned);
  uint64_t FinishedCount() const { return m_finished.load(); }
  // Main thread: the requests taken off the queue by itself (a drain after
  // the workers ended) count as finished, not scanned.
  void Drained(uint64_t count) { m_finished.fetch_add(count); }
  size_t DoneCount();
  // The ids of all that are not done, in their order. The main thread asks
  // at every checkpoint with the database's whole list (ascending, as the id
  // table enumerates it), which is then read once beside the done ids in
  // order rather than looked up one by one under the lock the workers wait
  // for; a list in another order is looked up.
  std::vector<uint32_t> NotDone(const std::vector<uint32_t>& all);

  unsigned Generation();
  std::string Database();
  KvDbEffectLedger* Ledger();

 private:
  std::mutex m_lock;
  std::unordered_set<uint32_t> m_done;   // guarded by m_lock
  // The ids of m_done: ascending up to m_doneSorted, then as they came;
  // guarded by m_lock.
  std::vector<uint32_t> m_doneInOrder;
  size_t m_doneSorted = 0;
  unsigned m_generation = 0;             // guarded by m_lock
  std::string m_database;                // guarded by m_lock
  KvDbEffectLedger* m_ledger = nullptr;  // guarded by m_lock; borrowed
  std::atomic<uint64_t> m_fed{0};
  std::atomic<uint64_t> m_finished{0};
};

// Made once per rule's run by the main thread and read by every worker of
// the run until they have ended.
struct KvDbWorkerStart {
  KvThreadinfoArray* pool = nullptr;
  KvRegKey* ruleKey = nullptr;
  KvRegKey* localKey = nullptr;
  KvRegKey* effectiveKey = nullptr;
  KvRegKey* webReputationKey = nullptr;  // "ZQV" of the rule
  int urlScan = 0;
  int taskType = 0;  // 3 manual, 4 scheduled
  uint32_t workerQueue = 0;
  uint32_t scannedOidQueue = 0;
  KvDbScanProgress* progress = nullptr;
  KvDbScanJournal* journal = nullptr;  // may be null (no journal could be made)
  std::atomic<int> nextSlot{0};        // journal slot of the next worker
};

// The worker thread procedure (argument: the KvDbWorkerStart); returns null.
// (The real-time task it links already names its own "work_thread".)
extern "C" void* DbScanWorkThread(void* start);

// The rule's filters on one note, then the sandbox hand-off of a note with
// marked files, notifications and statistics; saves a changed note. 0.
int DBScanNote(KvMailMessage* mail, KvRegKey* ruleKey, KvPolicyFilterList* filters, KvRegKey* localKey,
               KvActionHandle* action, int taskType, KvPostZELKScanner* sandbox);
// 1 when the note's "X_ZELK_SUSPICIOUSFILE" has at least one entry.
int IsMailIncludeSuspiciousFile(KvMailMessage* mail);
// 1 for the product's own notification mails ("$Mailer" "Quorvantix_ZRN"
// and a "$ZRNNotification" item), which are never scanned.
int IsProductNotification(NOTEHANDLE note);
// The in-scan mark of a note of a database (ScanEventInfo bytes).
std::string DbScanMark(NOTEID noteId, const char* canonicalPath);

#endif  // DBSCAN_KVDBSCANWORKER_H
