// mq_shared_queue.cpp - the shared ring of one queue (see mq_shared_queue.h).
#include "mq_shared_queue.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "notes/mq.h"
#include "os_internal.h"
#include "this_process.h"

namespace notes_sa {

namespace {
constexpr uint32_t kMagic = 0x4D514E53;  // "SNQM"
constexpr uint32_t kVersion = 4;
constexpr size_t kHeaderBytes = 4096;
constexpr uint64_t kCapacity = MQ_MAX_QUEUE_BYTES;
// The index of equal records behind the ring: per digest bucket, how many
// live records have a digest there.
constexpr uint32_t kIndexBuckets = 262144;  // as many as the ring can hold records
constexpr uint32_t kIndexMask = kIndexBuckets - 1;
constexpr size_t kIndexBytes = kIndexBuckets * sizeof(uint32_t);
constexpr size_t kFileBytes = kHeaderBytes + kCapacity + kIndexBytes;
// Records up to this length are digested whole; a longer one by its length,
// head and tail (equal records still share their digest).
constexpr WORD kDigestWholeBytes = 256;
constexpr WORD kDigestEndBytes = 128;
constexpr uint32_t kAlign = 32;
constexpr uint16_t kLive = 1;
constexpr uint16_t kPad = 2;
constexpr int kConsoleTakers = 8;  // threads of a console queue whose takes are tracked
}  // namespace

// A thread that took records from a console queue: the highest sequence it
// took and the highest it has finished with.
struct ConsoleTaker {
  int32_t pid;  // 0: a free slot
  int32_t tid;
  uint64_t taken;
  uint64_t answered;
};

struct QueueHeader {
  uint32_t magic;
  uint32_t version;
  pthread_mutex_t mutex;    // guards everything below except the atomics
  int32_t creator_pid;
  uint64_t creator_start;
  std::atomic<uint32_t> deleted;
  std::atomic<uint32_t> quit;
  uint64_t head;
  uint64_t tail;
  uint64_t next_sequence;
  uint32_t live_count;
  uint32_t waiters;
  uint32_t priority_count[MQ_MAX_PRIORITY + 1];
  char name[MQ_MAX_NAME + 1];
  // Bumped on every put, quit and delete; readers wait on it as a futex.
  // A process-shared condition variable is not used: a reader killed while
  // waiting on one leaves it so that the next signal never returns, and
  // every other process of the queue hangs with it. A futex keeps no
  // waiter state in the shared page, so a dead reader leaves nothing.
  std::atomic<uint32_t> wake_word;
  // Console queues only (guarded by mutex): who took which command.
  ConsoleTaker takers[kConsoleTakers];
};
static_assert(sizeof(QueueHeader) <= kHeaderBytes, "queue header must fit its page");

struct RecordHeader {
  uint32_t size;
  uint32_t length;
  uint16_t priority;
  uint16_t flags;
  uint32_t digest;  // RecordDigest of the bytes, set by the put
  uint64_t sequence;
  uint64_t spare2;
};
static_assert(sizeof(RecordHeader) == kAlign, "record header is one alignment unit");

namespace {

uint64_t AlignUp(uint64_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

void DigestBytes(const unsigned char* bytes, size_t length, uint32_t* hash) {
  for (size_t i = 0; i < length; ++i) {
    *hash ^= bytes[i];
    *hash *= 16777619u;  // FNV-1a
  }
}

// The digest the index files a record under; a function of its bytes only.
uint32_t RecordDigest(const void* bytes, WORD length) {
  const unsigned char* data = static_cast<const unsigned char*>(bytes);
  uint32_t hash = 2166136261u;
  DigestBytes(reinterpret_cast<const unsigned char*>(&length), sizeof length, &hash);
  if (length <= kDigestWholeBytes) {
    DigestBytes(data, length, &hash);
  } else {
    DigestBytes(data, kDigestEndBytes, &hash);
    DigestBytes(data + length - kDigestEndBytes, kDigestEndBytes, &hash);
  }
  // FNV's low bits depend on the low bits alone: a final mix spreads every
  // bit of the hash over the bucket number.
  hash ^= hash >> 16;
  hash *= 0x85ebca6bu;
  hash ^= hash >> 13;
  hash *= 0xc2b2ae35u;
  hash ^= hash >> 16;
  return hash;
}

// The monotonic time timeout_ms from now.
struct timespec DeadlineAfter(DWORD timeout_ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

int32_t ThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

bool ProcessLives(int32_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The slot of the calling thread; a new one takes a free slot, one of a
// process that ended, or else the one that took least recently.
ConsoleTaker* TakerSlot(ConsoleTaker* takers, bool create) {
  const int32_t pid = static_cast<int32_t>(getpid());
  const int32_t tid = ThreadId();
  for (int i = 0; i < kConsoleTakers; ++i) {
    if (takers[i].pid == pid && takers[i].tid == tid) return &takers[i];
  }
  if (!create) return nullptr;
  ConsoleTaker* chosen = nullptr;
  for (int i = 0; i < kConsoleTakers && !chosen; ++i) {
    if (takers[i].pid == 0 || !ProcessLives(takers[i].pid)) chosen = &takers[i];
  }
  if (!chosen) {
    chosen = &takers[0];
    for (int i = 1; i < kConsoleTakers; ++i) {
      if (takers[i].taken < chosen->taken) chosen = &takers[i];
    }
  }
  *chosen = ConsoleTaker{pid, tid, 0, 0};
  return chosen;
}

}  // namespace

uint64_t ProcessStartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (!file) return 0;
  char text[1024];
  size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[got] = '\0';
  // The command name may hold blanks and parentheses: fields count from the
  // last ')'.
  char* p = std::strrchr(text, ')');
  if (!p) return 0;
  int field = 2;
  unsigned long long start = 0;
  char* save = nullptr;
  for (char* token = strtok_r(p + 1, " ", &save); token; token = strtok_r(nullptr, " ", &save)) {
    if (++field == 22) {
      start = std::strtoull(token, nullptr, 10);
      break;
    }
  }
  return start;
}

// Holds the queue's robust mutex; repairs the counts when the last holder died.
class SharedQueue::Lock {
 public:
  explicit Lock(QueueHeader* header) : header_(header) {
    if (ScannedByThisThread(header_)) {
      // The thread's own scan holds the lock and calls back into the queue.
      reentered_ = true;
      locked_ = true;
      return;
    }
    int rc = pthread_mutex_lock(&header_->mutex);
    if (rc == EOWNERDEAD) {
      Repair(header_, RingOf(header_));
      pthread_mutex_consistent(&header_->mutex);
      rc = 0;
    }
    locked_ = rc == 0;
  }
  ~Lock() {
    if (locked_ && !reentered_) pthread_mutex_unlock(&header_->mutex);
    if (wakeDue_) Wake();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool locked() const { return locked_; }
  // Taken again by the scanning thread: the lock cannot be given up to wait.
  bool reentered() const { return reentered_; }

  // Whether the calling thread runs a scan of the queue of header (and so
  // holds its lock).
  static bool ScannedByThisThread(const QueueHeader* header) { return t_scanned_ == header; }
  // Marks the calling thread as scanning the queue of header for the life of
  // the mark (a scan started from a routine of the same queue keeps it).
  class ScanMark {
   public:
    explicit ScanMark(const QueueHeader* header) : previous_(t_scanned_) { t_scanned_ = header; }
    ~ScanMark() { t_scanned_ = previous_; }
    ScanMark(const ScanMark&) = delete;
    ScanMark& operator=(const ScanMark&) = delete;

   private:
    const QueueHeader* previous_;
  };

  // Waits for the next put, quit or delete (or a short while: a wake that
  // came between the caller's check and the wait is caught by the next
  // look); false when the deadline passed. The lock is given up while
  // waiting and held again afterwards.
  bool Wait(const struct timespec* deadline) {
    if (reentered_) return false;  // a routine's wait cannot give up its scan's lock
    uint32_t seen = header_->wake_word.load();
    struct timespec pause = {0, 200 * 1000000L};
    if (deadline) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long left = (deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
      if (left <= 0) return false;
      if (left < 200 * 1000000LL) pause = {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
    }
    pthread_mutex_unlock(&header_->mutex);
    if (wakeDue_) Wake();
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&header_->wake_word), FUTEX_WAIT, seen, &pause, nullptr, 0);
    int rc = pthread_mutex_lock(&header_->mutex);
    if (rc == EOWNERDEAD) {
      Repair(header_, RingOf(header_));
      pthread_mutex_consistent(&header_->mutex);
    }
    if (!deadline) return true;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec < deadline->tv_sec || (now.tv_sec == deadline->tv_sec && now.tv_nsec < deadline->tv_nsec);
  }

  static unsigned char* RingOf(QueueHeader* header) { return reinterpret_cast<unsigned char*>(header) + kHeaderBytes; }
  static uint32_t* IndexOf(unsigned char* ring) { return reinterpret_cast<uint32_t*>(ring + kCapacity); }

  // Wakes every waiting reader of every process. The word changes at once,
  // under the lock; the readers are woken once it is given up, so that none
  // wakes only to wait for the lock still held (a reader that looks in
  // between finds the word changed and does not sleep). Inside a scan the
  // lock stays held by the scan: they are woken at once.
  void WakeAll() {
    header_->wake_word.fetch_add(1);
    if (reentered_) {
      Wake();
    } else {
      wakeDue_ = true;
    }
  }

  // Recounts the live records: the dead holder may have stopped between
  // marking a record and updating the counts. A torn tail (a record being
  // written) is dropped by cutting tail back to the last whole record.
  static void Repair(QueueHeader* header, unsigned char* ring) {
    header->live_count = 0;
    std::memset(header->priority_count, 0, sizeof header->priority_count);
    uint32_t* index = IndexOf(ring);
    std::memset(index, 0, kIndexBytes);
    uint64_t position = header->head;
    while (position < header->tail) {
      RecordHeader* record = reinterpret_cast<RecordHeader*>(ring + position % kCapacity);
      if (record->size < kAlign || record->size % kAlign != 0 || position + record->size > header->tail) {
        header->tail = position;
        break;
      }
      if (record->flags == kLive && record->priority <= MQ_MAX_PRIORITY) {
        ++header->live_count;
        ++header->priority_count[record->priority];
        ++index[record->digest & kIndexMask];
      }
      position += record->size;
    }
    // waiters is left alone: a dead waiter only costs a spare signal, while
    // clearing it would stop puts from waking the living ones.
  }

 private:
  void Wake() {
    wakeDue_ = false;
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&header_->wake_word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  }

  static thread_local const QueueHeader* t_scanned_;
  QueueHeader* header_;
  bool locked_ = false;
  bool reentered_ = false;
  bool wakeDue_ = false;  // WakeAll was called: the readers are woken once the lock is given up
};

thread_local const QueueHeader* SharedQueue::Lock::t_scanned_ = nullptr;

SharedQueue::~SharedQueue() {
  if (creator_fd_ >= 0) close(creator_fd_);
  if (base_) munmap(base_, mapped_);
  if (fd_ >= 0) close(fd_);
}

STATUS SharedQueue::Create(const std::string& path, const std::string& name) {
  std::string temp = path + ".new.XXXXXX";
  std::vector<char> temp_name(temp.begin(), temp.end());
  temp_name.push_back('\0');
  int fd = mkstemp(temp_name.data());
  if (fd < 0) return errno == ENOSPC || errno == EDQUOT ? ERR_SA_DISK_FULL : ERR_SA_IO;
  size_t bytes = kFileBytes;
  // Every block is reserved now: a page of a sparse file that the disk has
  // no room for raises SIGBUS at its first store, in whichever process puts
  // to the queue. A full disk is an error of the create instead.
  int reserved = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  if (reserved != 0) {
    close(fd);
    unlink(temp_name.data());
    return reserved == ENOSPC || reserved == EDQUOT ? ERR_SA_DISK_FULL : ERR_SA_IO;
  }
  void* base = mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (base == MAP_FAILED) {
    unlink(temp_name.data());
    return ERR_SA_IO;
  }
  QueueHeader* header = new (base) QueueHeader();
  pthread_mutexattr_t mutex_attr;
  pthread_mutexattr_init(&mutex_attr);
  pthread_mutexattr_setpshared(&mutex_attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&mutex_attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&header->mutex, &mutex_attr);
  pthread_mutexattr_destroy(&mutex_attr);
  header->wake_word.store(0);
  header->creator_pid = static_cast<int32_t>(ThisProcess::Id());
  header->creator_start = ThisProcess::StartTime();
  header->next_sequence = 1;
  std::snprintf(header->name, sizeof header->name, "%s", name.c_str());
  header->version = kVersion;
  std::atomic_thread_fence(std::memory_order_release);
  header->magic = kMagic;  // last: a mapper checks it
  munmap(base, kHeaderBytes);
  if (rename(temp_name.data(), path.c_str()) != 0) {
    unlink(temp_name.data());
    return ERR_SA_IO;
  }
  return NOERROR;
}

std::unique_ptr<SharedQueue> SharedQueue::Map(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st;
  size_t bytes = kFileBytes;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != bytes) {
    close(fd);
    return nullptr;
  }
  // A queue file made sparse (by an older build, or copied) gets its blocks
  // before it is used through the mapping; without them it is not used.
  if (static_cast<uint64_t>(st.st_blocks) * 512 < bytes && posix_fallocate(fd, 0, static_cast<off_t>(bytes)) != 0) {
    close(fd);
    return nullptr;
  }
  void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<SharedQueue> queue(new SharedQueue());
  queue->fd_ = fd;
  queue->base_ = base;
  queue->mapped_ = bytes;
  queue->inode_ = st.st_ino;
  queue->path_ = path;
  queue->header_ = static_cast<QueueHeader*>(base);
  queue->ring_ = static_cast<unsigned char*>(base) + kHeaderBytes;
  queue->equal_index_ = reinterpret_cast<uint32_t*>(queue->ring_ + kCapacity);
  if (queue->header_->magic != kMagic || queue->header_->version != kVersion) return nullptr;
  queue->console_ = std::strncmp(queue->header_->name, "MQ$", 3) == 0;
  return queue;
}

bool SharedQueue::IsDeleted() const { return header_->deleted.load() != 0; }
bool SharedQueue::IsQuitPending() const { return header_->quit.load() != 0; }
pid_t SharedQueue::CreatorPid() const { return header_->creator_pid; }
std::string SharedQueue::Name() const { return std::string(header_->name); }

bool SharedQueue::IsAlive() const {
  if (IsDeleted()) return false;
  pid_t pid = header_->creator_pid;
  // This process created the queue: it runs, so the creator does (the
  // start time tells it from an earlier process of the same pid).
  if (pid == ThisProcess::Id() && header_->creator_start == ThisProcess::StartTime()) return true;
  std::lock_guard<std::mutex> guard(creator_mutex_);
  if (creator_fd_ >= 0) {
    // The descriptor names the creator for good (no pid reuse): it becomes
    // readable when the creator has ended.
    struct pollfd ended = {creator_fd_, POLLIN, 0};
    return poll(&ended, 1, 0) == 0;
  }
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  // A process descriptor taken before the start time is compared names the
  // process that was checked, so the check need not be made again; without
  // one (an older kernel) every call reads the start time.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ProcessStartTime(pid) != header_->creator_start) {
    if (fd >= 0) close(fd);
    return false;
  }
  // A creator that has ended but is not reaped yet (a zombie) still
  // answers kill(); its descriptor is readable already. Asked here, the
  // first check gives the answer every later check gives: otherwise a
  // queue found alive by MQCreate is gone for the MQOpen right after it.
  struct pollfd ended = {fd, POLLIN, 0};
  if (fd >= 0 && poll(&ended, 1, 0) != 0) {
    close(fd);
    return false;
  }
  creator_fd_ = fd;
  return true;
}

STATUS SharedQueue::Put(WORD priority, const void* bytes, WORD length, uint64_t* sequence) {
  if (length > MQ_MAX_MSGSIZE) return ERR_SA_MQ_RECORD_TOO_BIG;
  if (priority > MQ_MAX_PRIORITY || (length > 0 && !bytes)) return ERR_SA_BAD_ARGUMENT;
  Lock lock(header_);
  if (!lock.locked()) return ERR_SA_IO;
  if (IsDeleted()) return ERR_SA_MQ_NOT_FOUND;
  if (IsQuitPending()) return ERR_MQ_QUITTING;
  uint64_t need = AlignUp(sizeof(RecordHeader) + length);
  uint64_t used = header_->tail - header_->head;
  uint64_t to_end = kCapacity - header_->tail % kCapacity;
  uint64_t pad = to_end < need ? to_end : 0;
  if (used + pad + need > kCapacity) return ERR_MQ_EXCEEDED_QUOTA;
  if (pad) {
    RecordHeader* filler = reinterpret_cast<RecordHeader*>(ring_ + header_->tail % kCapacity);
    std::memset(filler, 0, sizeof *filler);
    filler->size = static_cast<uint32_t>(pad);
    filler->flags = kPad;
    header_->tail += pad;
  }
  unsigned char* at = ring_ + header_->tail % kCapacity;
  RecordHeader* record = reinterpret_cast<RecordHeader*>(at);
  record->size = static_cast<uint32_t>(need);
  record->length = length;
  record->priority = priority;
  record->flags = kLive;
  record->digest = RecordDigest(bytes, length);
  record->sequence = header_->next_sequence++;
  record->spare2 = 0;
  if (sequence) *sequence = record->sequence;
  if (length) std::memcpy(at + sizeof(RecordHeader), bytes, length);
  header_->tail += need;
  ++header_->live_count;
  ++header_->priority_count[priority];
  ++equal_index_[record->digest & kIndexMask];
  if (header_->waiters) lock.WakeAll();
  return NOERROR;
}

STATUS SharedQueue::Get(void* buffer, WORD buffer_size, bool wait, DWORD timeout_ms, WORD* ret_length) {
  if (ret_length) *ret_length = 0;
  if (!buffer && buffer_size) return ERR_SA_BAD_ARGUMENT;
  struct timespec deadline = {0, 0};
  if (wait && timeout_ms) deadline = DeadlineAfter(timeout_ms);
  Lock lock(header_);
  if (!lock.locked()) return ERR_SA_IO;
  for (;;) {
    if (IsDeleted()) return wait ? ERR_MQ_QUITTING : ERR_SA_MQ_NOT_FOUND;
    if (wait && IsQuitPending()) return ERR_MQ_QUITTING;
    if (header_->live_count > 0) break;
    if (!wait) return ERR_MQ_EMPTY;
    ++header_->waiters;
    bool in_time = lock.Wait(timeout_ms ? &deadline : nullptr);
    if (header_->waiters) --header_->waiters;
    if (!in_time && header_->live_count == 0 && !IsQuitPending() && !IsDeleted()) {
      return ERR_MQ_TIMEOUT;
    }
  }
  int top = MQ_MAX_PRIORITY;
  while (top > 0 && header_->priority_count[top] == 0) --top;
  uint64_t position = header_->head;
  RecordHeader* record = nullptr;
  while (position < header_->tail) {
    RecordHeader* candidate = reinterpret_cast<RecordHeader*>(ring_ + position % kCapacity);
    if (candidate->flags == kLive && candidate->priority == top) {
      record = candidate;
      break;
    }
    position += candidate->size;
  }
  if (!record) {  // counts disagree with the ring: repair and report empty
    Lock::Repair(header_, ring_);
    return ERR_MQ_EMPTY;
  }
  WORD length = static_cast<WORD>(record->length);
  WORD copied = length <= buffer_size ? length : buffer_size;
  if (copied) std::memcpy(buffer, reinterpret_cast<unsigned char*>(record) + sizeof *record, copied);
  Unfile(record);
  if (console_) {
    ConsoleTaker* taker = TakerSlot(header_->takers, true);
    if (record->sequence > taker->taken) taker->taken = record->sequence;
  }
  AdvanceHead();
  if (ret_length) *ret_length = length;
  return length > buffer_size ? ERR_SA_MQ_MSG_TRUNCATED : NOERROR;
}

void SharedQueue::Unfile(RecordHeader* record) {
  record->flags = 0;
  --header_->live_count;
  --header_->priority_count[record->priority];
  --equal_index_[record->digest & kIndexMask];
}

bool SharedQueue::MayHoldEqual(const void* bytes, WORD length) {
  Lock lock(header_);
  if (!lock.locked() || IsDeleted()) return true;  // the scan tells the status
  return equal_index_[RecordDigest(bytes, length) & kIndexMask] != 0;
}

void SharedQueue::WaitForRecord(DWORD timeout_ms) {
  struct timespec deadline = DeadlineAfter(timeout_ms);
  Lock lock(header_);
  if (!lock.locked() || header_->live_count > 0 || IsDeleted() || IsQuitPending()) return;
  ++header_->waiters;
  lock.Wait(&deadline);
  if (header_->waiters) --header_->waiters;
}

void SharedQueue::AdvanceHead() {
  if (Lock::ScannedByThisThread(header_)) return;
  while (header_->head < header_->tail) {
    RecordHeader* first = reinterpret_cast<RecordHeader*>(ring_ + header_->head % kCapacity);
    if (first->flags == kLive) break;
    header_->head += first->size;
  }
}

STATUS SharedQueue::Scan(MQ_SCAN_ROUTINE routine, void* context, void* buffer, WORD buffer_size,
                         WORD* ret_length) {
  if (ret_length) *ret_length = 0;
  Lock lock(header_);
  if (!lock.locked()) return ERR_SA_IO;
  if (IsDeleted()) return ERR_SA_MQ_NOT_FOUND;
  STATUS result = ERR_MQ_EMPTY;
  {
    Lock::ScanMark mark(header_);
    // Records the routine puts land after end and are not visited; those it
    // takes are skipped when reached.
    const uint64_t end = header_->tail;
    for (uint64_t position = header_->head; position < end;) {
      RecordHeader* record = reinterpret_cast<RecordHeader*>(ring_ + position % kCapacity);
      position += record->size;
      if (record->flags != kLive) continue;
      const unsigned char* data = reinterpret_cast<unsigned char*>(record) + sizeof *record;
      WORD length = static_cast<WORD>(record->length);
      STATUS answer = routine(data, length, record->priority, context);
      if (answer == NOERROR) continue;
      if (answer == ERR_MQ_DELETE_MSG) {
        if (record->flags == kLive) Unfile(record);  // the routine may have taken it itself
        continue;
      }
      result = answer;
      if (buffer) std::memcpy(buffer, data, length < buffer_size ? length : buffer_size);
      if (ret_length) *ret_length = length;
      break;
    }
  }
  AdvanceHead();
  return result;
}

void SharedQueue::MarkAnswered() {
  if (!console_) return;
  Lock lock(header_);
  if (!lock.locked()) return;
  ConsoleTaker* taker = TakerSlot(header_->takers, false);
  if (taker) taker->answered = taker->taken;
}

bool SharedQueue::CommandDone(uint64_t sequence) {
  Lock lock(header_);
  if (!lock.locked() || IsDeleted()) return true;
  for (uint64_t position = header_->head; position < header_->tail;) {
    RecordHeader* record = reinterpret_cast<RecordHeader*>(ring_ + position % kCapacity);
    if (record->flags == kLive && record->sequence == sequence) return false;  // not taken yet
    position += record->size;
  }
  for (const ConsoleTaker& taker : header_->takers) {
    if (taker.pid == 0 || taker.taken < sequence || taker.answered >= sequence) continue;
    if (ProcessLives(taker.pid)) return false;  // taken, still being handled
  }
  return true;
}

WORD SharedQueue::Count() const {
  Lock lock(header_);
  uint32_t count = header_->live_count;
  return static_cast<WORD>(count > 0xFFFF ? 0xFFFF : count);
}

STATUS SharedQueue::PutQuit() {
  Lock lock(header_);
  if (!lock.locked()) return ERR_SA_IO;
  header_->quit.store(1);
  lock.WakeAll();
  return NOERROR;
}

void SharedQueue::MarkDeleted(bool unlink_file) {
  {
    Lock lock(header_);
    header_->deleted.store(1);
    lock.WakeAll();
  }
  struct stat st;
  if (unlink_file && stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) unlink(path_.c_str());
}

}  // namespace notes_sa
