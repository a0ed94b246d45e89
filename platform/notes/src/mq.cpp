// mq.cpp - the MQ calls: names to files, process-wide handles, and the
// lifetime rule (a queue lives until its creating process closes its last
// handle of it, or is gone).
//
// MQCreate runs under an flock of "<data>/.mq/.lock" (and a process mutex,
// since a process's flock on a fresh descriptor per call also excludes its
// own threads only through that mutex), so two creators never both succeed.
// MQOpen needs no lock: a queue file is renamed into place whole.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "handle_table.h"
#include "mq_internal.h"
#include "mq_shared_queue.h"
#include "notes/mq.h"
#include "os_internal.h"
#include "runtime_internal.h"
#include "this_process.h"

namespace notes_sa {
namespace {

// The handles of this process on one queue file.
struct QueueMapping {
  std::shared_ptr<SharedQueue> queue;
  int handles = 0;  // counted handles of this process
};

struct QueueHandle {
  std::shared_ptr<QueueMapping> mapping;
};

using MappingsByInode = std::map<ino_t, std::weak_ptr<QueueMapping>>;

std::mutex g_queue_mutex;  // guards g_mappings, g_idle and the handle counts
// The mapping of each queue file this process maps, by path and inode.
std::map<std::string, MappingsByInode> g_mappings;
// Mappings of queue files of other processes that this process has no
// handle of now (or had none of when it last closed one), kept by path: a
// writer that opens, puts and closes per record (the Extension Manager hook
// in every server process) maps each queue once and keeps its bookkeeping
// instead of making both again per record. An entry is used again only
// while the file at the path is the same one and its queue is alive.
std::map<std::string, std::shared_ptr<QueueMapping>> g_idle;
constexpr size_t kMaxIdleQueues = 64;

// The entry of a mapping in g_mappings goes (it is let go, or deleted).
void ForgetMapping(const QueueMapping& mapping) {
  auto by_path = g_mappings.find(mapping.queue->Path());
  if (by_path == g_mappings.end()) return;
  auto entry = by_path->second.find(mapping.queue->Inode());
  if (entry != by_path->second.end()) {
    std::shared_ptr<QueueMapping> held = entry->second.lock();
    if (!held || held.get() == &mapping) by_path->second.erase(entry);
  }
  if (by_path->second.empty()) g_mappings.erase(by_path);
}

// Lets go of every idle mapping (bounds the mappings and descriptors kept).
void ClearIdle() {
  for (auto& idle : g_idle) {
    if (idle.second->handles == 0) ForgetMapping(*idle.second);
  }
  g_idle.clear();
}

HandleTable<QueueHandle>& Handles() {
  static HandleTable<QueueHandle> table;
  return table;
}

std::string QueueFolder() { return DataDirectory() + "/.mq"; }

bool EnsureQueueFolder() {
  std::string folder = QueueFolder();
  if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
  return false;
}

// Serialises queue creation among processes and threads.
class CreateLock {
 public:
  CreateLock() : guard_(g_create_mutex) {
    fd_ = open((QueueFolder() + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~CreateLock() {
    if (fd_ >= 0) close(fd_);
  }
  CreateLock(const CreateLock&) = delete;
  CreateLock& operator=(const CreateLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  static std::mutex g_create_mutex;
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};
std::mutex CreateLock::g_create_mutex;

std::shared_ptr<SharedQueue> MapLiving(const std::string& path) {
  std::shared_ptr<SharedQueue> queue = SharedQueue::Map(path);
  if (!queue || !queue->IsAlive()) return nullptr;
  return queue;
}

// A living queue's mapping this process has under path (through a handle
// or kept idle), with one more handle counted; null when there is none. An
// idle mapping whose queue has ended is let go. Called under g_queue_mutex.
std::shared_ptr<QueueMapping> CountMappedLiving(const std::string& path) {
  auto idle = g_idle.find(path);
  if (idle != g_idle.end()) {
    std::shared_ptr<QueueMapping> mapping = idle->second;
    if (mapping->queue->IsAlive()) {
      ++mapping->handles;
      return mapping;
    }
    g_idle.erase(idle);
    if (mapping->handles == 0) ForgetMapping(*mapping);
  }
  auto by_path = g_mappings.find(path);
  if (by_path == g_mappings.end()) return nullptr;
  for (auto& open : by_path->second) {
    std::shared_ptr<QueueMapping> mapping = open.second.lock();
    if (mapping && mapping->queue->IsAlive()) {
      ++mapping->handles;
      return mapping;
    }
  }
  return nullptr;
}

// The file path of a queue name, remembered per thread for the last few
// names: the hook opens the same queue for every event.
class QueuePathMemo {
 public:
  const std::string& PathOf(const char* name) {
    const std::string& data = DataDirectory();
    for (const Entry& entry : entries_) {
      if (!entry.path.empty() && entry.name == name && entry.data_directory == data) return entry.path;
    }
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    entry.path = QueueFilePath(name);
    entry.name = name;
    entry.data_directory = data;
    return entry.path;
  }

 private:
  struct Entry {
    std::string name;
    std::string data_directory;
    std::string path;  // empty: an invalid name, or a free entry
  };
  static constexpr size_t kEntries = 4;
  Entry entries_[kEntries];
  size_t next_ = 0;
};

thread_local QueuePathMemo t_queue_paths;

std::shared_ptr<QueueHandle> HandleOf(MQHANDLE handle) { return Handles().Get(handle); }

// The console queue the calling thread took a command from and has not yet
// come back from: it is done with the command at its next idle point.
thread_local std::shared_ptr<SharedQueue> t_console_taken;

// The queue that gets without waiting found empty since the calling
// thread's last idle point, when it was one queue only (a thread that
// polls two queues has no single queue to wait on).
thread_local std::shared_ptr<SharedQueue> t_found_empty;
thread_local bool t_found_several_empty = false;

void NoteEmptyGet(const std::shared_ptr<SharedQueue>& queue) {
  if (!t_found_empty) {
    t_found_empty = queue;
  } else if (t_found_empty != queue) {
    t_found_several_empty = true;
  }
}

}  // namespace

bool IdleOnEmptyQueue(int maxMs) {
  std::shared_ptr<SharedQueue> queue;
  queue.swap(t_found_empty);
  bool several = t_found_several_empty;
  t_found_several_empty = false;
  if (!queue || several || queue->IsDeleted()) return false;
  queue->WaitForRecord(static_cast<DWORD>(maxMs));
  return true;
}

void MarkConsoleCommandsHandled() {
  if (!t_console_taken) return;
  t_console_taken->MarkAnswered();
  t_console_taken.reset();
}

std::string QueueFilePath(const std::string& name) {
  if (name.empty() || name.size() > MQ_MAX_NAME || DataDirectory().empty()) return std::string();
  std::string encoded;
  for (unsigned char c : name) {
    unsigned char upper = static_cast<unsigned char>(std::toupper(c));
    if ((upper >= 'A' && upper <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '-') {
      encoded += static_cast<char>(upper);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += escape;
    }
  }
  return QueueFolder() + "/" + encoded;
}

std::shared_ptr<SharedQueue> WatchQueue(const std::string& name) {
  std::string path = QueueFilePath(name);
  return path.empty() ? nullptr : MapLiving(path);
}

}  // namespace notes_sa

using namespace notes_sa;

STATUS MQCreate(const char* name, WORD, DWORD) {
  if (!name) return ERR_SA_BAD_ARGUMENT;
  if (DataDirectory().empty()) return ERR_SA_NOT_INITIALIZED;
  std::string path = QueueFilePath(name);
  if (path.empty()) return ERR_SA_BAD_ARGUMENT;
  if (!EnsureQueueFolder()) return ERR_SA_IO;
  CreateLock lock;
  if (!lock.locked()) return ERR_SA_IO;
  if (std::shared_ptr<SharedQueue> old = SharedQueue::Map(path)) {
    if (old->IsAlive()) return old->IsQuitPending() ? ERR_MQ_QUITTING : ERR_MQ_EXISTS;
    // The creator is gone: its queue went with it. Readers still holding it
    // are woken and told, then a fresh queue takes the name.
    old->MarkDeleted(false);
  }
  return SharedQueue::Create(path, name);
}

STATUS MQOpen(const char* name, DWORD, MQHANDLE* retQueue) {
  if (retQueue) *retQueue = NULLHANDLE;
  if (!name || !retQueue) return ERR_SA_BAD_ARGUMENT;
  if (DataDirectory().empty()) return ERR_SA_NOT_INITIALIZED;
  const std::string& path = t_queue_paths.PathOf(name);
  if (path.empty()) return ERR_SA_BAD_ARGUMENT;
  // A queue file this process has mapped already (it holds a handle, or
  // held one) is not mapped again. While that queue lives it is the file at
  // its path (MQCreate gives the name a new file only once the queue it
  // names has ended), so it is taken without looking at the file.
  std::shared_ptr<QueueMapping> mapping;
  {
    std::lock_guard<std::mutex> guard(g_queue_mutex);
    mapping = CountMappedLiving(path);
  }
  if (!mapping) {
    std::shared_ptr<SharedQueue> queue = MapLiving(path);
    if (!queue) return ERR_SA_MQ_NOT_FOUND;
    std::lock_guard<std::mutex> guard(g_queue_mutex);
    std::weak_ptr<QueueMapping>& slot = g_mappings[path][queue->Inode()];
    mapping = slot.lock();
    if (!mapping || mapping->queue->IsDeleted()) {
      mapping = std::make_shared<QueueMapping>();
      mapping->queue = queue;
      slot = mapping;
    }
    ++mapping->handles;
  }
  auto handle = std::make_shared<QueueHandle>();
  handle->mapping = std::move(mapping);
  *retQueue = Handles().Add(std::move(handle));
  return NOERROR;
}

STATUS MQClose(MQHANDLE queue, DWORD) {
  std::shared_ptr<QueueHandle> handle = Handles().Remove(queue);
  if (!handle) return ERR_SA_INVALID_HANDLE;
  std::shared_ptr<SharedQueue> to_delete;
  {
    std::lock_guard<std::mutex> guard(g_queue_mutex);
    QueueMapping& mapping = *handle->mapping;
    if (--mapping.handles == 0) {
      if (mapping.queue->CreatorPid() == ThisProcess::Id()) {
        to_delete = mapping.queue;
        ForgetMapping(mapping);
      } else {
        std::shared_ptr<QueueMapping>& idle = g_idle[mapping.queue->Path()];
        if (idle != handle->mapping) {
          if (!idle && g_idle.size() > kMaxIdleQueues) {
            g_idle.erase(mapping.queue->Path());
            ClearIdle();
            g_idle[mapping.queue->Path()] = handle->mapping;
          } else {
            if (idle && idle->handles == 0) ForgetMapping(*idle);
            idle = handle->mapping;
          }
        }
      }
    }
  }
  if (to_delete) to_delete->MarkDeleted(true);
  return NOERROR;
}

STATUS MQPut(MQHANDLE queue, WORD priority, const void* buffer, WORD length, DWORD) {
  std::shared_ptr<QueueHandle> handle = HandleOf(queue);
  if (!handle) return ERR_SA_INVALID_HANDLE;
  return handle->mapping->queue->Put(priority, buffer, length);
}

STATUS MQGet(MQHANDLE queue, void* buffer, WORD bufferSize, DWORD options, DWORD timeoutMs, WORD* retLength) {
  if (retLength) *retLength = 0;
  std::shared_ptr<QueueHandle> handle = HandleOf(queue);
  if (!handle) return ERR_SA_INVALID_HANDLE;
  SharedQueue& shared = *handle->mapping->queue;
  WORD length = 0;
  STATUS status = shared.Get(buffer, bufferSize, (options & MQ_WAIT_FOR_MSG) != 0, timeoutMs, &length);
  if (retLength) *retLength = length;
  if (!shared.IsConsoleQueue() && !(options & MQ_WAIT_FOR_MSG)) {
    if (status == ERR_MQ_EMPTY) {
      NoteEmptyGet(handle->mapping->queue);
    } else if (status == NOERROR) {
      t_found_empty.reset();  // work was found: the next idle point is an ordinary one
      t_found_several_empty = false;
    }
  }
  if (shared.IsConsoleQueue()) {
    if (status == NOERROR || status == ERR_SA_MQ_MSG_TRUNCATED) {
      t_console_taken = handle->mapping->queue;
    } else if (status == ERR_MQ_EMPTY) {
      // Back for more and nothing left: whatever was taken is handled.
      shared.MarkAnswered();
      if (t_console_taken.get() == &shared) t_console_taken.reset();
    }
  }
  if (status == ERR_SA_MQ_MSG_TRUNCATED) {
    AppendConsoleLog("Message queue " + shared.Name() + ": a message of " + std::to_string(length) +
                     " bytes did not fit the reader's buffer of " + std::to_string(bufferSize) +
                     " bytes and was discarded");
  }
  return status;
}

STATUS MQScan(MQHANDLE queue, void* buffer, WORD bufferSize, DWORD, MQ_SCAN_ROUTINE routine, void* context,
              WORD* retLength) {
  if (retLength) *retLength = 0;
  if (!routine || (!buffer && bufferSize)) return ERR_SA_BAD_ARGUMENT;
  std::shared_ptr<QueueHandle> handle = HandleOf(queue);
  if (!handle) return ERR_SA_INVALID_HANDLE;
  return handle->mapping->queue->Scan(routine, context, buffer, bufferSize, retLength);
}

WORD MQGetCount(MQHANDLE queue) {
  std::shared_ptr<QueueHandle> handle = HandleOf(queue);
  return handle ? handle->mapping->queue->Count() : 0;
}

STATUS MQPutQuitMsg(MQHANDLE queue) {
  std::shared_ptr<QueueHandle> handle = HandleOf(queue);
  if (!handle) return ERR_SA_INVALID_HANDLE;
  return handle->mapping->queue->PutQuit();
}

BOOL MQIsQuitPending(MQHANDLE queue) {
  std::shared_ptr<QueueHandle> handle = HandleOf(queue);
  return handle && handle->mapping->queue->IsQuitPending() ? TRUE : FALSE;
}

STATUS NotesSAMQPutCommand(MQHANDLE queue, const void* buffer, WORD length, unsigned long long* retTicket) {
  if (retTicket) *retTicket = 0;
  std::shared_ptr<QueueHandle> handle = HandleOf(queue);
  if (!handle) return ERR_SA_INVALID_HANDLE;
  uint64_t sequence = 0;
  STATUS status = handle->mapping->queue->Put(1, buffer, length, &sequence);
  if (status == NOERROR && retTicket) *retTicket = sequence;
  return status;
}

BOOL NotesSAMQCommandDone(MQHANDLE queue, unsigned long long ticket) {
  std::shared_ptr<QueueHandle> handle = HandleOf(queue);
  return !handle || handle->mapping->queue->CommandDone(ticket) ? TRUE : FALSE;
}

BOOL NotesSAMQMayHoldEqual(MQHANDLE queue, const void* buffer, WORD length) {
  if (!buffer && length) return TRUE;
  std::shared_ptr<QueueHandle> handle = HandleOf(queue);
  return !handle || handle->mapping->queue->MayHoldEqual(buffer, length) ? TRUE : FALSE;
}
