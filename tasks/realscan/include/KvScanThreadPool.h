// KvScanThreadPool - sizes and keeps the scan task's thread pool: how many
// threads of each kind run, starting, shrinking and refilling them in the
// task's thread registry, and stopping them all. It works on the registry
// and the target counts the server task context owns; the context runs it
// on its main thread only.
#ifndef REALSCAN_KVSCANTHREADPOOL_H
#define REALSCAN_KVSCANTHREADPOOL_H

#include "KvThreadinfoArray.h"

class KvRegKey;

// Indexes of the five target counts, in the order the context keeps them.
enum KvPoolTarget { KV_TARGET_MAIL = 0, KV_TARGET_DB = 1, KV_TARGET_EUQ = 2, KV_TARGET_UNID = 3, KV_TARGET_GATEWAY = 4 };
constexpr int KV_POOL_TARGET_COUNT = 5;

// The thread procedure of each thread kind (a null procedure leaves its kind
// empty), and how the minute check shows the code of a thread that ended
// with an error (the task's DispErrorOnConsole).
struct KvThreadProcedures {
  KvThreadProc mail = nullptr;
  KvThreadProc dbEvent = nullptr;
  KvThreadProc euq = nullptr;
  KvThreadProc gateway = nullptr;
  KvThreadProc unid = nullptr;
  int (*showError)(unsigned code) = nullptr;
  KvThreadProc ForKind(unsigned kind) const;
};

// What the pool is to run.
struct KvPoolSizes {
  int mail = 0;
  int dbEvent = 0;
  int euq = 0;
  bool unidRecall = false;  // notes.ini ZRN_SPLITMAIL_RECALL_ENABLED is 1
};

class KvScanThreadPool {
 public:
  static constexpr int kDefaultThreads = 5;
  static constexpr int kMaxThreads = 64;
  // Return of CheckThreadPool when no thread is alive.
  static constexpr int kNoThreadAlive = -25529;

  // targets points at the context's five counts (KvPoolTarget order);
  // argument is what every thread procedure receives.
  KvScanThreadPool(KvThreadinfoArray* registry, int* targets, void* argument, const KvThreadProcedures& procedures);

  // Reads the sizes from the local settings (ThreadsMailScan, ThreadsRepScan)
  // and notes.ini (ZRKQ_EUQ_THREAD_NUM, ZRN_SPLITMAIL_RECALL_ENABLED).
  static KvPoolSizes ReadSizes(KvRegKey* localSettings);
  // Mail and database-event counts: each below 1 becomes 5; together at most 64.
  static void BalanceScanCounts(int* mail, int* dbEvent);
  // ZRKQ_EUQ_THREAD_NUM: 0 or above 16 gives 2.
  static int EuqCountFromIni(long value);
  // Below 1: 5; above 64: 64.
  static int BoundTarget(int target);
  static bool SplitMailRecallEnabled();

  // Applies the sizes kind by kind, storing each applied target.
  void CreateThreadPool(const KvPoolSizes& sizes);
  // Brings one kind from current to *target threads (*target is bounded first).
  void AdjustThreadPool(int current, int* target, unsigned kind);
  // The minute check: shows ended threads' codes, reaps, refills; 0 or
  // kNoThreadAlive (all targets then 0).
  int CheckThreadPool(bool unidRecall);
  // Asks every thread to end and waits for them; targets become 0 (the UNID
  // target only with recall on).
  void TerminateAllThreads(bool unidRecall);
  // Sets the configuration-pending flag of every record.
  void MarkConfigurationPending();
  // Waits, idling, until every scan thread that is to go on running has
  // taken the configuration; the records of threads that ended with an error
  // or were asked to end cannot hold the wait. Gives up with a log line after
  // maxSeconds (the threads still reload when they next look at their flag);
  // true when all are ready.
  bool WaitScanThreadsConfigured(int maxSeconds);
  // True when no such thread of registry has its configuration-pending flag
  // set (the scan threads also wait for this before taking records).
  static bool ScanThreadsConfigured(KvThreadinfoArray* registry);

  // Asks every thread to end and waits until none is alive, reaping the ended
  // ones; a log line every minute names how many are still running. The wait
  // has no bound: the scanners are released after it. Returns 0.
  static int TerminateAllThreadInPool(KvThreadinfoArray* registry);

  // Bound of the configuration wait: notes.ini ZRN_CONFIG_WAIT_SECONDS,
  // 600 when missing or not positive.
  static int ConfigWaitSeconds();

 private:
  int LiveCount(unsigned kind);

  KvThreadinfoArray* m_registry;
  int* m_targets;
  void* m_argument;
  KvThreadProcedures m_procedures;
};

// KvScanThreadPool::TerminateAllThreadInPool under its unmangled name.
extern "C" int TerminateAllThreadInPool(KvThreadinfoArray* registry);

#endif  // REALSCAN_KVSCANTHREADPOOL_H
