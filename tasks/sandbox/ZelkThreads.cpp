// ThreadManager and the worker loop (see the header).
#include "ZelkThreads.h"

#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "KvCommonUtil.h"
#include "ZelkQueues.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

// Runs the worker threads that serve the task's queues. The first Instance call creates the
// manager and its first worker; StartReprocessThread and StartAllWorkingThread add the rest,
// taking slot numbers from m_started under m_Lock. StartWorkingThread hands zelk_thread a pointer
// to its slot, where the worker finds its queue name and keeps its running flag.
// WaitforWorkingThreadFinished polls those flags, then joins the threads.
ThreadLock ThreadManager::m_Lock;

namespace {

ThreadManager* g_threads = nullptr;
std::atomic<bool> g_workerLost{false};
const int kMaxThreads = 29;
const int kDefaultThreads = 5;

}  // namespace

// A value out of range gives the default, not the nearest limit: 30 yields 5, as does an unset
// variable, which reads as 0.
int ThreadManager::ThreadCountSetting(const char* name) {
  long value = OSGetEnvironmentLong(name);
  return value >= 1 && value <= kMaxThreads ? static_cast<int>(value) : kDefaultThreads;
}

bool ThreadManager::WorkerLost() { return g_workerLost.load(); }

void ThreadManager::MarkWorkerLost() { g_workerLost.store(true); }

// The two extra slots are for the misc and reprocess workers, so the defaults give 5 + 5 + 2 = 12.
// The vector is not resized afterwards, which keeps the slot pointers held by the threads valid.
ThreadManager::ThreadManager()
    : m_slots(static_cast<size_t>(ThreadCountSetting("ZRKQ_ZELK_UPLOAD_THREAD_NUM") +
                                  ThreadCountSetting("ZRKQ_ZELK_REPORT_THREAD_NUM") + 2)),
      m_uploadThreads(ThreadCountSetting("ZRKQ_ZELK_UPLOAD_THREAD_NUM")),
      m_reportThreads(ThreadCountSetting("ZRKQ_ZELK_REPORT_THREAD_NUM")) {}

ThreadManager* ThreadManager::Instance() {
  ThreadLock::Guard guard(m_Lock);
  if (g_threads == nullptr) {
    g_threads = new (std::nothrow) ThreadManager;
    if (g_threads != nullptr) g_threads->StartWorkingThread(kMiscQueue, g_threads->m_started++);
  }
  return g_threads;
}

bool ThreadManager::StartReprocessThread() {
  ThreadLock::Guard guard(m_Lock);
  if (m_reprocessStarted) return true;
  m_reprocessStarted = true;
  return StartWorkingThread(kReprocessQueue, m_started++);
}

bool ThreadManager::StartAllWorkingThread() {
  // Called before the guard because it takes m_Lock itself.
  StartReprocessThread();
  ThreadLock::Guard guard(m_Lock);
  if (m_othersStarted) return true;
  m_othersStarted = true;
  for (int i = 0; i < m_uploadThreads; ++i) StartWorkingThread(kUploadQueue, m_started++);
  for (int i = 0; i < m_reportThreads; ++i) StartWorkingThread(kReportQueue, m_started++);
  return true;
}

bool ThreadManager::StartWorkingThread(const std::string& queueName, int slot) {
  if (slot < 0 || slot >= SlotCount()) return false;
  ThreadContext& context = m_slots[slot];
  context.queueName = queueName;
  // The queue name must be set before this call, since the new thread may read it at once.
  context.started = pthread_create(&context.threadId, nullptr, zelk_thread, &context) == 0;
  return true;
}

// Sends no quit message itself, so the queues must be told to quit before it is called.
bool ThreadManager::WaitforWorkingThreadFinished() {
  KVLOG(0, "ThreadManager::WaitforWorkingThreadFinished Enter.");
  long budget = OSGetEnvironmentLong("ZELK_ZELK_THREAD_QUIT_WAIT_TIME");
  if (budget < 1 || budget > 899) budget = 300;
  for (long waited = 0; waited < budget; ++waited) {
    ThreadContext* busy = nullptr;
    for (int i = 0; i < m_started; ++i) {
      if (m_slots[i].running.load() != 0) {
        busy = &m_slots[i];
        break;
      }
    }
    if (busy == nullptr) break;
    KVLOG(0, "ThreadManager::WaitforWorkingThreadFinished Wait for working thread %lu to quit.",
          static_cast<unsigned long>(busy->threadId));
    sleep(1);
  }
  for (int i = 0; i < m_started; ++i) {
    if (m_slots[i].started) pthread_join(m_slots[i].threadId, nullptr);
    // Cleared so that a second call does not join the same thread again.
    m_slots[i].started = false;
  }
  KVLOG(0, "ThreadManager::WaitforWorkingThreadFinished Leave.");
  return true;
}

void* zelk_thread(void* slot) {
  KVLOG(3, "zelk_thread enter");
  NotesInitThread();
  ThreadManager::ThreadContext* context = static_cast<ThreadManager::ThreadContext*>(slot);
  if (context == nullptr) {
    KVLOG(3, "zelk_thread: Invalid thread parameter");
    NotesTermThread();
    return nullptr;
  }
  context->running.store(1);
  MessageQueueManager* queues = MessageQueueManager::Instance();
  for (;;) {
    char buffer[1025];
    // The buffer has one byte more than the 1024 offered to GetMessage and is zeroed, so
    // ParseZELKCommand gets terminated text.
    memset(buffer, 0, sizeof buffer);
    WORD length = 0;
    STATUS status = queues != nullptr ? queues->GetMessage(context->queueName, buffer, 1024, &length)
                                      : static_cast<STATUS>(-1);
    if (status == ERR_MQ_QUITTING) break;
    if (status == static_cast<STATUS>(-1) || status == ERR_SA_MQ_NOT_FOUND) {
      // The queue could not be made or is gone: this worker has nothing to
      // wait for, the commands of its queue would never run, and the task
      // must not go on as if healthy.
      KVLOG(0, "zelk_thread: queue %s cannot be read, the worker ends", context->queueName.c_str());
      AddInLogMessageText(CatalogueText(kMsgQueueUnusable).c_str(), NOERROR, context->queueName.c_str());
      ThreadManager::MarkWorkerLost();
      break;
    }
    // Any other error status leaves command null; that is logged below and the loop reads on.
    std::unique_ptr<ZELKCommand> command(status == NOERROR ? ParseZELKCommand(buffer) : nullptr);
    if (command) {
      command->Execute();
    } else {
      KVLOG(3, "zelk_thread: Invalid ZELK command");
    }
  }
  NotesTermThread();
  // Dropped only after NotesTermThread, so a waiter that sees 0 knows this worker has finished
  // with Notes.
  context->running.store(0);
  KVLOG(3, "zelk_thread leave");
  return nullptr;
}
