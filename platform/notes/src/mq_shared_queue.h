// mq_shared_queue.h - one message queue as a file-backed shared ring.
//
// The file "<data directory>/.mq/<encoded name>" starts with a header page
// (a process-shared robust mutex and condition variable, the creator's pid
// and start time, the quit and deleted flags, ring positions and counts)
// followed by a ring of MQ_MAX_QUEUE_BYTES and the index of equal records. Every process maps the file; the
// mutex is robust, so a process that dies holding it never leaves the queue
// locked (the next locker repairs the counts from the ring).
//
// Ring layout: records of 32-byte multiples {u32 size, u32 length, u16
// priority, u16 flags, u32 digest, u64 sequence, u64 spare, bytes}. head and
// tail are byte positions that only grow (position % capacity is the
// offset). A record never wraps: the space before the end is filled by a pad
// record. A taken or deleted record is only marked; head moves over marked
// records, so taking the oldest record (the common case) costs O(1).
//
// Behind the ring, the index of equal records: 262144 u32 counts, one per
// digest bucket, of the live records whose digest falls there. Every put,
// take and deletion keeps it under the lock (a repair counts it again), so a
// zero count proves that no queued record holds those bytes: a duplicate
// test answers without walking the backlog.
#ifndef NOTES_SRC_MQ_SHARED_QUEUE_H
#define NOTES_SRC_MQ_SHARED_QUEUE_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notes/global.h"
#include "notes/mq.h"

namespace notes_sa {

struct QueueHeader;
struct RecordHeader;

class SharedQueue {
 public:
  ~SharedQueue();
  SharedQueue(const SharedQueue&) = delete;
  SharedQueue& operator=(const SharedQueue&) = delete;

  // Creates a new queue file at path (through a temporary file renamed into
  // place) owned by this process.
  static STATUS Create(const std::string& path, const std::string& name);
  // Maps an existing queue file; null when missing or not a queue file.
  static std::unique_ptr<SharedQueue> Map(const std::string& path);

  // True while the queue is usable: not deleted and its creator still runs.
  bool IsAlive() const;
  bool IsDeleted() const;
  bool IsQuitPending() const;
  pid_t CreatorPid() const;
  ino_t Inode() const { return inode_; }
  const std::string& Path() const { return path_; }
  std::string Name() const;

  // Appends a record; its sequence number (ascending per queue) in
  // *sequence when given.
  STATUS Put(WORD priority, const void* bytes, WORD length, uint64_t* sequence = nullptr);
  // Takes the first record of the highest priority; see MQGet in mq.h.
  STATUS Get(void* buffer, WORD buffer_size, bool wait, DWORD timeout_ms, WORD* ret_length);
  // Returns when a record is queued (at once when one is), the queue is
  // told to quit or deleted, or after timeout_ms; takes nothing.
  void WaitForRecord(DWORD timeout_ms);
  // Calls routine on every queued record in place, oldest first (see
  // MQScan in mq.h), holding the queue's lock throughout: the records seen
  // are those of one moment, and nothing is copied. The scanning thread may
  // use the queue from the routine (its calls do not lock again); no record
  // is reclaimed while the scan runs, so the records ahead stay in place.
  STATUS Scan(MQ_SCAN_ROUTINE routine, void* context, void* buffer, WORD buffer_size, WORD* ret_length);
  WORD Count() const;
  // False when no live record holds exactly these bytes (the index says so
  // without a walk); true when one may, or when the queue cannot be read.
  bool MayHoldEqual(const void* bytes, WORD length);
  STATUS PutQuit();

  // Console queues ("MQ$<task>"): which thread took which command, so the
  // server can tell when a task is done with one. A taking thread is done
  // with what it took at its next idle point (MarkAnswered: AddInIdle and
  // its kin, or a get that finds the queue empty).
  bool IsConsoleQueue() const { return console_; }
  // Marks everything the calling thread took from this queue as handled.
  void MarkAnswered();
  // True when the record of that sequence number is no longer queued and
  // every living thread that may have taken it has marked it handled (or
  // the queue is gone).
  bool CommandDone(uint64_t sequence);
  // Marks the queue deleted and wakes every waiter; the file is unlinked
  // when it is still the one at the path.
  void MarkDeleted(bool unlink_file);

 private:
  SharedQueue() = default;
  class Lock;
  // Moves head over the records taken or deleted at the front; not while
  // this thread scans the queue (the scan walks the records in place).
  void AdvanceHead();
  // Marks a live record taken and takes it out of the counts and the index.
  void Unfile(RecordHeader* record);

  int fd_ = -1;
  void* base_ = nullptr;
  size_t mapped_ = 0;
  ino_t inode_ = 0;
  std::string path_;
  QueueHeader* header_ = nullptr;
  unsigned char* ring_ = nullptr;
  uint32_t* equal_index_ = nullptr;  // kIndexBuckets counts behind the ring
  bool console_ = false;  // a console queue: takers are recorded
  mutable std::mutex creator_mutex_;  // guards creator_fd_
  mutable int creator_fd_ = -1;       // process descriptor of the creator, once found alive
};

// The start time of a process (field 22 of /proc/<pid>/stat), 0 when the
// process does not exist. With the pid it names one process for good.
uint64_t ProcessStartTime(pid_t pid);

}  // namespace notes_sa

#endif  // NOTES_SRC_MQ_SHARED_QUEUE_H
