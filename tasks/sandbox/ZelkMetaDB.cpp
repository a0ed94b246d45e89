// ZELKMetaDB - the in-progress registry (see the header).
#include "ZelkMetaDB.h"

#include <new>

#include "KvCommonUtil.h"

// Keeps claims, sample waits, a counter and per-note mutexes in one process-wide object. Each
// registry method takes m_Lock for its whole body and hands back copies, so no iterator escapes
// the lock. NoteLock fetches its mutex under m_Lock but waits for it after that lock is released.
ThreadLock ZELKMetaDB::m_Lock;

namespace {
ZELKMetaDB* g_instance = nullptr;
}

ZELKMetaDB* ZELKMetaDB::Instance() {
  if (g_instance != nullptr) return g_instance;
  ThreadLock::Guard guard(m_Lock);
  if (g_instance == nullptr) {
    try {
      // A failed allocation leaves g_instance null, so the next call tries again; callers must
      // handle null.
      g_instance = new ZELKMetaDB;
    } catch (const std::bad_alloc& e) {
      KVLOG(0, "ZELKMetaDB::Instances bad_alloc. %s", e.what());
      return nullptr;
    }
  }
  return g_instance;
}

bool ZELKMetaDB::Claim(NOTEID id) {
  ThreadLock::Guard guard(m_Lock);
  return m_inProgress.insert(id).second;
}

void ZELKMetaDB::WaitForSample(const std::string& sha1, NOTEID id) {
  ThreadLock::Guard guard(m_Lock);
  m_waiting[sha1].insert(id);
}

std::vector<std::string> ZELKMetaDB::WaitingSamples() {
  ThreadLock::Guard guard(m_Lock);
  std::vector<std::string> keys;
  for (const auto& entry : m_waiting) keys.push_back(entry.first);
  return keys;
}

std::vector<NOTEID> ZELKMetaDB::MailsWaitingFor(const std::string& sha1) {
  ThreadLock::Guard guard(m_Lock);
  auto found = m_waiting.find(sha1);
  if (found == m_waiting.end()) return {};
  return std::vector<NOTEID>(found->second.begin(), found->second.end());
}

void ZELKMetaDB::StopWaiting(const std::string& sha1, NOTEID id) {
  ThreadLock::Guard guard(m_Lock);
  auto found = m_waiting.find(sha1);
  if (found == m_waiting.end()) return;
  found->second.erase(id);
  if (found->second.empty()) m_waiting.erase(found);
}

void ZELKMetaDB::Release(NOTEID id) {
  ThreadLock::Guard guard(m_Lock);
  m_inProgress.erase(id);
}

void ZELKMetaDB::Forget(NOTEID id) {
  ThreadLock::Guard guard(m_Lock);
  m_inProgress.erase(id);
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    it->second.erase(id);
    // erase returns the following iterator, so dropping an emptied sample does not break the walk.
    it = it->second.empty() ? m_waiting.erase(it) : std::next(it);
  }
}

void ZELKMetaDB::CountProcessed() {
  ThreadLock::Guard guard(m_Lock);
  ++m_processed;
}

uint32_t ZELKMetaDB::Processed() {
  ThreadLock::Guard guard(m_Lock);
  return m_processed;
}

std::shared_ptr<std::mutex> ZELKMetaDB::LockOf(NOTEID id) {
  ThreadLock::Guard guard(m_Lock);
  // The map holds only weak references: lock() is null for a new id and also once the last holder
  // has gone.
  std::shared_ptr<std::mutex> mutex = m_noteLocks[id].lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    m_noteLocks[id] = mutex;
  }
  return mutex;
}

void ZELKMetaDB::DropLock(NOTEID id) {
  ThreadLock::Guard guard(m_Lock);
  auto found = m_noteLocks.find(id);
  if (found != m_noteLocks.end() && found->second.expired()) m_noteLocks.erase(found);
}

ZELKMetaDB::NoteLock::NoteLock(NOTEID id) : m_id(id) {
  ZELKMetaDB* registry = ZELKMetaDB::Instance();
  if (registry != nullptr) m_mutex = registry->LockOf(id);
  // Not recursive: a thread must not nest two NoteLocks for one id.
  if (m_mutex) m_mutex->lock();
}

ZELKMetaDB::NoteLock::~NoteLock() {
  if (!m_mutex) return;
  m_mutex->unlock();
  // Must precede DropLock, which erases only expired entries. With two holders, the first reset
  // leaves one owner and the entry stays; the second lets it go.
  m_mutex.reset();
  if (ZELKMetaDB* registry = ZELKMetaDB::Instance()) registry->DropLock(m_id);
}
