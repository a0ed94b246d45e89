// The registry of a task's worker threads.
//
// Each worker runs through Trampoline, which calls the task's procedure and
// then marks the worker's node as ended under the write hold. CheckThread
// joins and unlinks ended nodes. (Probing with pthread_kill(t, 0) is not
// used: current C libraries answer 0 for an ended thread that was not joined
// yet, so a dead pool would never be noticed.)
#include "KvThreadinfoArray.h"

#include <string.h>

#include "KvCommonUtil.h"

struct KvThreadinfoArray::Node {
  KvThreadInfo info;
  bool ended;
  KvThreadinfoArray* owner;
  void* argument;
  KvThreadProc procedure;
  Node* next;
};

namespace {

// An all-zero record (thread id 0 ends a walk with GetNext).
KvThreadInfo ZeroRecord() { return KvThreadInfo(); }

}  // namespace

KvThreadInfo::KvThreadInfo() : threadId(0), status(0), state(0), threadType(0), error(0), configPending(0) {
  memset(statistics, 0, sizeof(statistics));
}

// Runs the worker's procedure, then records that it has ended.
class KvThreadTrampoline {
 public:
  static void* Run(void* raw) {
    KvThreadinfoArray::Node* node = static_cast<KvThreadinfoArray::Node*>(raw);
    void* result = node->procedure(node->argument);
    node->owner->MarkEnded(node);
    return result;
  }
};

void KvThreadinfoArray::MarkEnded(Node* node) {
  kv_LOG_CWriterSentry guard(lock_);
  node->ended = true;
}

KvThreadinfoArray::~KvThreadinfoArray() {
  Node* node = head_;
  while (node != nullptr) {
    Node* next = node->next;
    delete node;
    node = next;
  }
  head_ = nullptr;
}

KvThreadinfoArray::Node* KvThreadinfoArray::Find(pthread_t id) {
  for (Node* node = head_; node != nullptr; node = node->next) {
    if (pthread_equal(node->info.threadId, id)) return node;
  }
  return nullptr;
}

int KvThreadinfoArray::AddThread(void* argument, unsigned type, KvThreadProc procedure) {
  kv_LOG_CWriterSentry guard(lock_);
  Node* last = head_;
  while (last != nullptr && last->next != nullptr) last = last->next;

  Node* node = new Node();
  node->info.status = KV_THREAD_IDLE;
  node->info.state = 2;
  node->info.threadType = type;
  node->info.error = 0;
  node->info.configPending = 1;
  node->ended = false;
  node->owner = this;
  node->argument = argument;
  node->procedure = procedure;
  node->next = nullptr;

  // The write hold covers creation and linking: the worker's first look-up
  // of its own record waits until the record is in the registry.
  int rc = pthread_create(&node->info.threadId, nullptr, &KvThreadTrampoline::Run, node);
  if (rc != 0) {
    delete node;
    KVLOG(0, "create thread failed! errorno=%d", rc);
    return -1;
  }
  if (last == nullptr) {
    head_ = node;
  } else {
    last->next = node;
  }
  return 0;
}

int KvThreadinfoArray::CheckThread() {
  kv_LOG_CWriterSentry guard(lock_);
  int alive = 0;
  Node** link = &head_;
  while (*link != nullptr) {
    Node* node = *link;
    if (node->ended) {
      pthread_join(node->info.threadId, nullptr);
      *link = node->next;
      delete node;
    } else {
      ++alive;
      link = &node->next;
    }
  }
  return alive;
}

int KvThreadinfoArray::Get(pthread_t id, KvThreadInfo& out) {
  kv_LOG_CReaderSentry guard(lock_);
  Node* node = Find(id);
  if (node == nullptr) {
    out = ZeroRecord();
    return 1;
  }
  out = node->info;
  return 0;
}

int KvThreadinfoArray::Set(const KvThreadInfo& record) {
  kv_LOG_CWriterSentry guard(lock_);
  Node* node = Find(record.threadId);
  if (node == nullptr) return -1;
  node->info = record;
  return 0;
}

int KvThreadinfoArray::SetStatus(pthread_t id, unsigned status) {
  kv_LOG_CWriterSentry guard(lock_);
  Node* node = Find(id);
  if (node == nullptr) return -1;
  node->info.status = static_cast<int>(status);
  return 0;
}

int KvThreadinfoArray::SetStatistics(const KvThreadInfo& record) {
  kv_LOG_CWriterSentry guard(lock_);
  Node* node = Find(record.threadId);
  if (node == nullptr) return -1;
  memcpy(node->info.statistics, record.statistics, sizeof(node->info.statistics));
  return 0;
}

int KvThreadinfoArray::Modify(pthread_t id, const std::function<void(KvThreadInfo&)>& change) {
  kv_LOG_CWriterSentry guard(lock_);
  Node* node = Find(id);
  if (node == nullptr) return -1;
  change(node->info);
  return 0;
}

KvThreadInfo KvThreadinfoArray::GetFirst() {
  kv_LOG_CReaderSentry guard(lock_);
  return head_ ? head_->info : ZeroRecord();
}

KvThreadInfo KvThreadinfoArray::GetNext(pthread_t id) {
  kv_LOG_CReaderSentry guard(lock_);
  Node* node = Find(id);
  if (node == nullptr || node->next == nullptr) return ZeroRecord();
  return node->next->info;
}

bool KvThreadinfoArray::AllScanThreadConnfigReady() {
  kv_LOG_CReaderSentry guard(lock_);
  for (Node* node = head_; node != nullptr; node = node->next) {
    bool scanThread = node->info.threadType == KV_THREAD_MAIL_SCAN || node->info.threadType == KV_THREAD_DB_EVENT_SCAN;
    if (scanThread && node->info.configPending) return false;
  }
  return true;
}

int KvThreadinfoArray::GetAllThreadsStatus(unsigned* idle, unsigned* working) {
  kv_LOG_CReaderSentry guard(lock_);
  unsigned idleCount = 0;
  unsigned workingCount = 0;
  for (Node* node = head_; node != nullptr; node = node->next) {
    if (node->info.status == KV_THREAD_IDLE) ++idleCount;
    if (node->info.status == KV_THREAD_WORKING) ++workingCount;
  }
  if (idle) *idle = idleCount;
  if (working) *working = workingCount;
  return 0;
}
