// rwlock.cpp - QFRWLock and its guard.
//
// The condition's own (non-recursive) mutex guards statByThread; it is held
// only while testing the grant rule and recording a grant, and released while
// a thread waits. Every unlock broadcasts, and every waiter re-tests.
#include "qfbasic/rwlock.h"

#include "qfbasic/syslog_shim.h"
#include "runtime_internal.h"

namespace qfbasic {

QFRWLock::QFRWLock() : QFCondition() {}
QFRWLock::QFRWLock(const QFRWLock&) : QFCondition() {}
QFRWLock::~QFRWLock() {}

bool QFRWLock::grantable(char kind, unsigned long thread) {
  for (const auto& entry : statByThread) {
    if (entry.first == thread) continue;
    if (kind == LOCK_WR) return false;  // any other holder blocks a writer
    if (entry.second.wrCount > 0) return false;
  }
  return true;
}

bool QFRWLock::isAbleRDLock(const unsigned long& thread) {
  QFAutoMutex guard(*this);
  guard.lock(0);
  return grantable(LOCK_RD, thread);
}

bool QFRWLock::isAbleWRLock(const unsigned long& thread) {
  QFAutoMutex guard(*this);
  guard.lock(0);
  return grantable(LOCK_WR, thread);
}

bool QFRWLock::acquire(char kind, const std::string* location, unsigned long ms, bool tryOnly) {
  const unsigned long self = runtime_internal::currentThreadId();
  for (;;) {
    QFAutoMutex guard(*this);
    if (location ? !guard.lock(*location, 0) : !guard.lock(0)) return false;
    if (grantable(kind, self)) {
      _QFRWLOCK_STAT& stat = statByThread[self];
      if (kind == LOCK_RD)
        ++stat.rdCount;
      else
        ++stat.wrCount;
      stat.lockOrder.push_back(kind);
      return true;
    }
    if (tryOnly) return false;
    bool woken;
    if (location) {
      clearLocationAfterLock();
      woken = wait(*location, static_cast<long>(ms));
    } else {
      woken = wait(static_cast<long>(ms));
    }
    if (!woken) return false;
  }
}

bool QFRWLock::rdlock(unsigned long ms) { return acquire(LOCK_RD, nullptr, ms, false); }
bool QFRWLock::rdlock(const std::string& location, unsigned long ms) { return acquire(LOCK_RD, &location, ms, false); }
bool QFRWLock::wrlock(unsigned long ms) { return acquire(LOCK_WR, nullptr, ms, false); }
bool QFRWLock::wrlock(const std::string& location, unsigned long ms) { return acquire(LOCK_WR, &location, ms, false); }
bool QFRWLock::tryrdlock() { return acquire(LOCK_RD, nullptr, 0, true); }
bool QFRWLock::tryrdlock(const std::string& location) { return acquire(LOCK_RD, &location, 0, true); }
bool QFRWLock::trywrlock() { return acquire(LOCK_WR, nullptr, 0, true); }
bool QFRWLock::trywrlock(const std::string& location) { return acquire(LOCK_WR, &location, 0, true); }

bool QFRWLock::unlock() {
  static const char* const kSignature = "bool qfbasic::QFRWLock::unlock()";
  QFAutoMutex guard(*this);
  if (!guard.lock(0)) return false;
  auto it = statByThread.find(runtime_internal::currentThreadId());
  if (it == statByThread.end() || it->second.lockOrder.empty()) {
    ::syslog(QF_LOG_ERR, "(ERR) %s> FIX CALLER: no rdlock/wrlock before unlock @%s(%d)", kSignature,
             filename(__FILE__), __LINE__);
    return false;
  }
  _QFRWLOCK_STAT& stat = it->second;
  char last = stat.lockOrder.back();
  if (stat.lockOrder.size() != stat.rdCount + stat.wrCount || (last != LOCK_RD && last != LOCK_WR)) {
    ::syslog(QF_LOG_FATAL, "(FATAL) %s> FIXME: data not consistent @%s(%d)", kSignature, filename(__FILE__),
             __LINE__);
    return false;
  }
  if (last == LOCK_RD)
    --stat.rdCount;
  else
    --stat.wrCount;
  stat.lockOrder.pop_back();
  if (stat.lockOrder.empty()) statByThread.erase(it);
  broadcast();
  return true;
}

// ---- guard ------------------------------------------------------------------

QFAutoRWLock::QFAutoRWLock(QFRWLock& lock) : rwlock(lock), wrLocked(false), rdLocked(false) {}
QFAutoRWLock::QFAutoRWLock(const QFAutoRWLock& other) : rwlock(other.rwlock), wrLocked(false), rdLocked(false) {}

QFAutoRWLock::~QFAutoRWLock() {
  while (!lockOrder.empty()) {
    lockOrder.pop_back();
    rwlock.unlock();
  }
}

template <typename Take>
bool QFAutoRWLock::take(bool& flag, char kind, Take takeFromLock) {
  if (flag) return true;
  flag = takeFromLock();
  if (flag) lockOrder.push_back(kind);
  return flag;
}

bool QFAutoRWLock::rdlock(unsigned long ms) {
  return take(rdLocked, QFRWLock::LOCK_RD, [&] { return rwlock.rdlock(ms); });
}
bool QFAutoRWLock::rdlock(const std::string& location, unsigned long ms) {
  return take(rdLocked, QFRWLock::LOCK_RD, [&] { return rwlock.rdlock(location, ms); });
}
bool QFAutoRWLock::tryrdlock() {
  return take(rdLocked, QFRWLock::LOCK_RD, [&] { return rwlock.tryrdlock(); });
}
bool QFAutoRWLock::tryrdlock(const std::string& location) {
  return take(rdLocked, QFRWLock::LOCK_RD, [&] { return rwlock.tryrdlock(location); });
}
bool QFAutoRWLock::wrlock(unsigned long ms) {
  return take(wrLocked, QFRWLock::LOCK_WR, [&] { return rwlock.wrlock(ms); });
}
bool QFAutoRWLock::wrlock(const std::string& location, unsigned long ms) {
  return take(wrLocked, QFRWLock::LOCK_WR, [&] { return rwlock.wrlock(location, ms); });
}
bool QFAutoRWLock::trywrlock() {
  return take(wrLocked, QFRWLock::LOCK_WR, [&] { return rwlock.trywrlock(); });
}
bool QFAutoRWLock::trywrlock(const std::string& location) {
  return take(wrLocked, QFRWLock::LOCK_WR, [&] { return rwlock.trywrlock(location); });
}

bool QFAutoRWLock::unlock() {
  while (!lockOrder.empty()) {
    char kind = lockOrder.back();
    lockOrder.pop_back();
    bool released = rwlock.unlock();
    if (kind == QFRWLock::LOCK_RD)
      rdLocked = !released;
    else
      wrLocked = !released;
  }
  return !rdLocked && !wrLocked;
}

}  // namespace qfbasic
