// ThreadManager - the task's worker threads, each bound to one work queue:
// slot 0 ZRN_ZELK_MISC (started with the manager, so registration-time
// commands are served), slot 1 ZRN_ZELK_REPROCESS, then N upload workers
// (ZRKQ_ZELK_UPLOAD_THREAD_NUM, 1..29, else 5) and M report workers
// (ZRKQ_ZELK_REPORT_THREAD_NUM, 1..29, else 5). A worker waits on its queue,
// executes each command and ends on the queue's quit message. A worker
// whose queue cannot be read at all says so on the console and ends; the
// task then stops (WorkerLost), since the commands of that queue would
// never run.
//
// The extraction of a parked mail's suspicious attachments into the temp
// folder, which the upload uses first, lives here too (ZelkExtraction.cpp).
#ifndef TASKS_SANDBOX_ZELKTHREADS_H
#define TASKS_SANDBOX_ZELKTHREADS_H

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "ZelkCommands.h"
#include "ZelkSupport.h"

class ThreadManager {
 public:
  struct ThreadContext {
    std::string queueName;
    std::atomic<int> running{0};
    pthread_t threadId{};
    bool started = false;
  };

  static ThreadManager* Instance();
  // REPROCESS unless already running, then the upload and report workers.
  bool StartAllWorkingThread();
  // The REPROCESS worker alone (check-ups run while registration waits).
  bool StartReprocessThread();
  bool StartWorkingThread(const std::string& queueName, int slot);
  bool WaitforWorkingThreadFinished();

  int UploadThreads() const { return m_uploadThreads; }
  int ReportThreads() const { return m_reportThreads; }
  int SlotCount() const { return static_cast<int>(m_slots.size()); }
  int StartedCount() const { return m_started; }
  ThreadContext* Slot(int index) { return index >= 0 && index < SlotCount() ? &m_slots[index] : nullptr; }

  static int ThreadCountSetting(const char* name);
  // Set by a worker that ended because its queue could not be read.
  static bool WorkerLost();
  static void MarkWorkerLost();
  static ThreadLock m_Lock;

 private:
  ThreadManager();
  std::vector<ThreadContext> m_slots;
  int m_started = 0;
  int m_uploadThreads;
  int m_reportThreads;
  bool m_reprocessStarted = false;
  bool m_othersStarted = false;
};

void* zelk_thread(void* slot);

// Writes the parked mail's marked attachments into the temp folder and
// names them in info; false when a file SHA-1 could not be computed (the
// mail then goes to stage "3" as unanalysed).
bool ExtractSuspicousAttachments(NOTEHANDLE note, MailInfo* info);
// Whether a decoded X_ZELK_SUSPICIOUSFILE_EX entry names exactly this
// attachment (same name bytes, same number).
bool IsAttachmentNeedProcess(const std::vector<std::string>& list, const std::string& fileName, uint32_t number);

#endif  // TASKS_SANDBOX_ZELKTHREADS_H
