// KvScanThread - the mail and database-event scan thread: takes scan records
// from its queue, keeps its policy copies current, marks the note it scans
// on KV_SCANNED_OID_QUEUE and hands the record to the mail flow or the
// database-note scan. Also the small helpers around it: the policy reload,
// the per-thread counters and releasing a held mail unscanned.
#ifndef REALSCAN_KVSCANTHREAD_H
#define REALSCAN_KVSCANTHREAD_H

#include <pthread.h>

#include <chrono>
#include <string>

#include "EventInfo.h"
#include "KvScanThreadContext.h"
#include "notes/global.h"

class KvServerTaskContext;
class KvThreadinfoArray;
struct KvThreadInfo;
class KvPolicy;

// Codes a scan thread ends with (kept in its registry record, shown by the
// minute check).
enum KvScanThreadCode : WORD {
  KV_THREAD_NO_MAIL_RULE = 40101,
  KV_THREAD_NO_EFFECTIVE_POLICY = 40102,
  KV_THREAD_NO_POLICY_DOCUMENT = 40103,
  KV_THREAD_NO_LOCAL_SETTING = 40104,
  KV_THREAD_NOT_REGISTERED = 40106,
  KV_THREAD_NO_DB_RULE = 40107
};

// Room of a scan record taken from a queue (the record is at most 255 bytes).
constexpr int KV_SCAN_RECORD_ROOM = 256;

class KvScanThread {
 public:
  explicit KvScanThread(KvServerTaskContext* context);
  ~KvScanThread();
  KvScanThread(const KvScanThread&) = delete;
  KvScanThread& operator=(const KvScanThread&) = delete;

  // The thread's whole life; the code it ends with (0 when asked to end).
  WORD Run();
  KvScanThreadContext& Context() { return m_thread; }

 private:
  WORD ScanRecord(const char* message, WORD length, KvThreadInfo& record);
  void ReleaseHeldRecord(const ScanEventInfo& event);
  // Clears the database thread's part-tree shelf once its queue has been
  // empty for kPartTreesIdleLimit: an idle thread holds no parsed mail.
  void DropPartTreesWhenIdle();
  static constexpr std::chrono::seconds kPartTreesIdleLimit{1};

  KvServerTaskContext* m_context;
  KvScanThreadContext m_thread;
  ScanEventInfo m_event;
  std::chrono::steady_clock::time_point m_emptySince;  // epoch while records come
};

// Thread procedure of thread kinds 1 and 2 (the argument is the
// KvServerTaskContext); returns null.
extern "C" void* work_thread(void* serverTaskContext);

// Reloads the thread's policy when the record's configuration-pending flag is
// set (and clears it, whatever the result); 0 or a KvScanThreadCode.
WORD LoadPolicySetting(KvScanThreadContext& thread, KvThreadinfoArray* registry, KvThreadInfo& record,
                       KvPolicy* policy);
// Frees the thread's policy copies (management-agent settings, effective
// policy, local settings) and the subkey pointers into them.
void ReleasePolicySetting(KvScanThreadContext& thread, KvPolicy* policy);

// Adds one record's counters to the thread's registry counters; nothing when
// the thread is not registered.
void UpdateThreadStatus(KvThreadinfoArray* registry, pthread_t thread, const DWORD* counters);
// Registry counter `index` (0..13) of a thread record.
DWORD GetThreadCounter(const KvThreadInfo& record, int index);

// Releases a held mail unscanned: drops the product's application lock and,
// when no other application still holds the mail, its RoutingState. 0 when
// done (also when another lock keeps it held); the Domino status otherwise.
STATUS RemoveMailHoldFlag(const char* path, NOTEID noteId);

// Copies a received scan record into event (bounded); always 1.
int GetScanEventInfo(const char* message, ScanEventInfo* event, unsigned length);

// The split flag of a mail-scan setting "MailSplitEnabled" (present or not,
// its text): the stored switch reads inverted, "Y" or "1" keeps mails whole
// (0); it is read as one character, so a longer text counts as absent (1).
int SplitMailFlag(bool present, const std::string& value);

#endif  // REALSCAN_KVSCANTHREAD_H
