// KvScanThreadPool - sizing, refilling and stopping the scan task's threads.
#include "KvScanThreadPool.h"

#include <chrono>
#include <vector>

#include "KvCommonUtil.h"
#include "KvRegRead.h"
#include "notes/addin.h"
#include "notes/osenv.h"

namespace {

// How often the unbounded stop wait says that it is still waiting.
constexpr int kStopWaitLogSeconds = 60;

// Turns a thread kind into its index in m_targets, with -1 for a kind that has no target.
// CheckThreadPool uses the result as an index unchecked, so a kind added to its list must have a
// case here.
int TargetIndexOfKind(unsigned kind) {
  switch (kind) {
    case KV_THREAD_MAIL_SCAN:
      return KV_TARGET_MAIL;
    case KV_THREAD_DB_EVENT_SCAN:
      return KV_TARGET_DB;
    case KV_THREAD_EUQ:
      return KV_TARGET_EUQ;
    case KV_THREAD_UNID_ADJUST:
      return KV_TARGET_UNID;
    case KV_THREAD_GATEWAY_NOTIFY:
      return KV_TARGET_GATEWAY;
    default:
      return -1;
  }
}

long SecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// An unknown kind gives null, and AdjustThreadPool then logs it and starts nothing.
KvThreadProc KvThreadProcedures::ForKind(unsigned kind) const {
  switch (kind) {
    case KV_THREAD_MAIL_SCAN:
      return mail;
    case KV_THREAD_DB_EVENT_SCAN:
      return dbEvent;
    case KV_THREAD_EUQ:
      return euq;
    case KV_THREAD_GATEWAY_NOTIFY:
      return gateway;
    case KV_THREAD_UNID_ADJUST:
      return unid;
    default:
      return nullptr;
  }
}

KvScanThreadPool::KvScanThreadPool(KvThreadinfoArray* registry, int* targets, void* argument,
                                   const KvThreadProcedures& procedures)
    : m_registry(registry), m_targets(targets), m_argument(argument), m_procedures(procedures) {}

int KvScanThreadPool::BoundTarget(int target) {
  // Zero and negative counts mean "not set" and become the default rather than 1.
  if (target < 1) return kDefaultThreads;
  if (target > kMaxThreads) return kMaxThreads;
  return target;
}

int KvScanThreadPool::EuqCountFromIni(long value) {
  // So 0 and 17 both give 2, while 5 stays 5.
  if (value == 0 || value > 16) return 2;
  return static_cast<int>(value);  // a negative count becomes the default when applied
}

bool KvScanThreadPool::SplitMailRecallEnabled() { return OSGetEnvironmentLong("ZRN_SPLITMAIL_RECALL_ENABLED") == 1; }

// Fits both counts under the common limit by taking the same number from each. With a limit of
// 100, 90 and 41 make 131; the larger gives up one for an even sum, then each loses 15, leaving 74
// and 26.
void KvScanThreadPool::BalanceScanCounts(int* mail, int* dbEvent) {
  if (*mail < 1) *mail = kDefaultThreads;
  if (*dbEvent < 1) *dbEvent = kDefaultThreads;
  int sum = *mail + *dbEvent;
  if (sum <= kMaxThreads) return;
  if (sum % 2 != 0) {
    if (*mail >= *dbEvent) {
      --*mail;
    } else {
      --*dbEvent;
    }
    --sum;
  }
  int half = (sum - kMaxThreads) / 2;
  // Taking half from each would use up the smaller count, so that one gets the default and the
  // larger gets all the rest.
  if (half < *mail && half < *dbEvent) {
    *mail -= half;
    *dbEvent -= half;
  } else if (*mail <= *dbEvent) {
    *mail = kDefaultThreads;
    *dbEvent = kMaxThreads - kDefaultThreads;
  } else {
    *dbEvent = kDefaultThreads;
    *mail = kMaxThreads - kDefaultThreads;
  }
}

KvPoolSizes KvScanThreadPool::ReadSizes(KvRegKey* localSettings) {
  KvPoolSizes sizes;
  // Zero stands for a missing number, and BalanceScanCounts turns it into the default.
  if (!KvRegRead::Number(localSettings, "ThreadsMailScan", &sizes.mail)) sizes.mail = 0;
  if (!KvRegRead::Number(localSettings, "ThreadsRepScan", &sizes.dbEvent)) sizes.dbEvent = 0;
  BalanceScanCounts(&sizes.mail, &sizes.dbEvent);
  sizes.euq = EuqCountFromIni(OSGetEnvironmentLong("ZRKQ_EUQ_THREAD_NUM"));
  sizes.unidRecall = SplitMailRecallEnabled();
  return sizes;
}

// The stored targets serve as the present counts, so a later call with new sizes starts or ends
// only the difference. AdjustThreadPool writes the bounded number back, and that is what gets
// stored.
void KvScanThreadPool::CreateThreadPool(const KvPoolSizes& sizes) {
  int mail = sizes.mail;
  int dbEvent = sizes.dbEvent;
  BalanceScanCounts(&mail, &dbEvent);
  int euq = sizes.euq;
  int gateway = 1;
  AdjustThreadPool(m_targets[KV_TARGET_MAIL], &mail, KV_THREAD_MAIL_SCAN);
  m_targets[KV_TARGET_MAIL] = mail;
  AdjustThreadPool(m_targets[KV_TARGET_DB], &dbEvent, KV_THREAD_DB_EVENT_SCAN);
  m_targets[KV_TARGET_DB] = dbEvent;
  AdjustThreadPool(m_targets[KV_TARGET_EUQ], &euq, KV_THREAD_EUQ);
  m_targets[KV_TARGET_EUQ] = euq;
  AdjustThreadPool(m_targets[KV_TARGET_GATEWAY], &gateway, KV_THREAD_GATEWAY_NOTIFY);
  m_targets[KV_TARGET_GATEWAY] = gateway;
  // When recall is off, the stored target of this kind is left as it is and no thread is started
  // or ended.
  if (sizes.unidRecall) {
    int unid = 1;
    AdjustThreadPool(m_targets[KV_TARGET_UNID], &unid, KV_THREAD_UNID_ADJUST);
    m_targets[KV_TARGET_UNID] = unid;
  }
}

// From 3 to 5 it adds two threads; from 5 to 3 it asks two to end. Ending is only a request: each
// thread sees its cleared state at its next registry read, so the surplus may run on for a while.
void KvScanThreadPool::AdjustThreadPool(int current, int* target, unsigned kind) {
  *target = BoundTarget(*target);
  int delta = *target - current;
  if (delta > 0) {
    KvThreadProc procedure = m_procedures.ForKind(kind);
    if (procedure == nullptr) {
      KVLOG(0, "No thread procedure for thread kind %u", kind);
      return;
    }
    for (int i = 0; i < delta; ++i) m_registry->AddThread(m_argument, kind, procedure);
    return;
  }
  // Shrink: ask the first running threads of the kind to end. Threads that
  // were asked before are not counted again.
  int toEnd = -delta;
  KvThreadInfo record = m_registry->GetFirst();
  while (toEnd > 0 && record.threadId != 0) {
    if (record.threadType == kind && record.state != 0) {
      // Only a successful change counts, so a thread that left the registry in the meantime does
      // not use up one of the requests.
      if (m_registry->Modify(record.threadId, [](KvThreadInfo& info) { info.state = 0; }) == 0) --toEnd;
    }
    record = m_registry->GetNext(record.threadId);
  }
}

int KvScanThreadPool::LiveCount(unsigned kind) {
  int count = 0;
  for (KvThreadInfo record = m_registry->GetFirst(); record.threadId != 0;
       record = m_registry->GetNext(record.threadId)) {
    // Threads already asked to end are left out, as they will not serve the target any longer.
    if (record.threadType == kind && record.state != 0) ++count;
  }
  return count;
}

// Reports threads that ended with an error, then refills the pool if fewer are alive than the
// targets ask for. Returns kNoThreadAlive when none is left, and 0 otherwise.
int KvScanThreadPool::CheckThreadPool(bool unidRecall) {
  for (KvThreadInfo record = m_registry->GetFirst(); record.threadId != 0;
       record = m_registry->GetNext(record.threadId)) {
    if (record.status == KV_THREAD_ERROR_END && record.error != 0 && m_procedures.showError != nullptr) {
      m_procedures.showError(record.error);
    }
  }
  int alive = m_registry->CheckThread();
  if (alive == 0) {
    // With no thread left the targets go back to zero, so that the next CreateThreadPool counts
    // from nothing and starts the full number.
    for (int i = 0; i < KV_POOL_TARGET_COUNT; ++i) m_targets[i] = 0;
    return kNoThreadAlive;
  }
  int wanted = m_targets[KV_TARGET_MAIL] + m_targets[KV_TARGET_DB] + m_targets[KV_TARGET_EUQ] +
               m_targets[KV_TARGET_GATEWAY] + (unidRecall ? m_targets[KV_TARGET_UNID] : 0);
  if (alive >= wanted) return 0;
  std::vector<unsigned> kinds = {KV_THREAD_MAIL_SCAN, KV_THREAD_DB_EVENT_SCAN, KV_THREAD_GATEWAY_NOTIFY, KV_THREAD_EUQ};
  if (unidRecall) {
    kinds = {KV_THREAD_MAIL_SCAN, KV_THREAD_DB_EVENT_SCAN, KV_THREAD_EUQ, KV_THREAD_UNID_ADJUST,
             KV_THREAD_GATEWAY_NOTIFY};
  }
  for (unsigned kind : kinds) {
    int index = TargetIndexOfKind(kind);
    // The real count is passed instead of the stored target, so lost threads are replaced: with a
    // target of 4 and 3 live, one is added.
    AdjustThreadPool(LiveCount(kind), &m_targets[index], kind);
  }
  return 0;
}

// Waits without a time limit until CheckThread finds no thread alive; a scan under way is not cut
// short.
int KvScanThreadPool::TerminateAllThreadInPool(KvThreadinfoArray* registry) {
  auto start = std::chrono::steady_clock::now();
  long nextLog = kStopWaitLogSeconds;
  for (;;) {
    for (KvThreadInfo record = registry->GetFirst(); record.threadId != 0;
         record = registry->GetNext(record.threadId)) {
      // Repeated in every round, so that a thread registered during the wait is asked to end as
      // well.
      registry->Modify(record.threadId, [](KvThreadInfo& info) { info.state = 0; });
    }
    int alive = registry->CheckThread();
    if (alive == 0) return 0;
    long waited = SecondsSince(start);
    if (waited >= nextLog) {
      KVLOG(0, "Still waiting for %d threads to end after %ld seconds", alive, waited);
      // Counted from the time of this message, so a slow round does not cause several messages in
      // a row.
      nextLog = waited + kStopWaitLogSeconds;
    }
    AddInIdle();
  }
}

int TerminateAllThreadInPool(KvThreadinfoArray* registry) { return KvScanThreadPool::TerminateAllThreadInPool(registry); }

void KvScanThreadPool::TerminateAllThreads(bool unidRecall) {
  // The targets are cleared only after the threads are gone, so they never claim an empty pool
  // while threads still run.
  TerminateAllThreadInPool(m_registry);
  m_targets[KV_TARGET_MAIL] = 0;
  m_targets[KV_TARGET_DB] = 0;
  m_targets[KV_TARGET_EUQ] = 0;
  m_targets[KV_TARGET_GATEWAY] = 0;
  if (unidRecall) m_targets[KV_TARGET_UNID] = 0;
}

void KvScanThreadPool::MarkConfigurationPending() {
  for (KvThreadInfo record = m_registry->GetFirst(); record.threadId != 0;
       record = m_registry->GetNext(record.threadId)) {
    // The mark goes on every registered thread; scan threads load the new policy and clear it in
    // LoadPolicySetting.
    m_registry->Modify(record.threadId, [](KvThreadInfo& info) { info.configPending = 1; });
  }
}

int KvScanThreadPool::ConfigWaitSeconds() {
  long seconds = OSGetEnvironmentLong("ZRN_CONFIG_WAIT_SECONDS");
  // An unset, zero or negative value gives 600 seconds.
  return seconds > 0 ? static_cast<int>(seconds) : 600;
}

bool KvScanThreadPool::ScanThreadsConfigured(KvThreadinfoArray* registry) {
  for (KvThreadInfo record = registry->GetFirst(); record.threadId != 0; record = registry->GetNext(record.threadId)) {
    bool scanThread = record.threadType == KV_THREAD_MAIL_SCAN || record.threadType == KV_THREAD_DB_EVENT_SCAN;
    // A thread that ended with an error or was asked to end never reloads.
    bool leaving = record.status == KV_THREAD_ERROR_END || record.state == 0;
    // Other kinds of thread are passed over even while marked, so they cannot hold up the scan
    // threads.
    if (scanThread && record.configPending && !leaving) return false;
  }
  return true;
}

// Gives false when the time runs out, but the marks stay, so late threads still take the
// configuration afterwards.
bool KvScanThreadPool::WaitScanThreadsConfigured(int maxSeconds) {
  auto start = std::chrono::steady_clock::now();
  while (!ScanThreadsConfigured(m_registry)) {
    // Tested only while some thread is pending, so a limit of 0 still gives true when all are
    // configured.
    if (SecondsSince(start) >= maxSeconds) {
      KVLOG(0, "Scan threads have not taken the new configuration after %d seconds; going on", maxSeconds);
      return false;
    }
    AddInIdle();
  }
  return true;
}
