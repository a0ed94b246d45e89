// mutex.cpp - QFMutex, its guards, and the lock-location bookkeeping.
//
// The bookkeeping (hold counts of non-recursive mutexes, who waits for which
// mutex, who holds it) lives in process-wide maps guarded by one recursive
// internal mutex. That mutex is held only for map updates, never while a
// thread blocks on a QFMutex or a condition: a waiter's entry is added and the
// internal mutex released before it blocks.
#include "qfbasic/mutex.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "qfbasic/syslog_shim.h"
#include "runtime_internal.h"

namespace qfbasic {

namespace {

// Non-recursive mutexes take their pthread mutex once per thread and count nested locks in
// lockedCounts, while recursive ones leave nesting to pthread. A lock call passes through
// lockImpl, which records the location as waiting, blocks, then moves it to the holder map; unlock
// undoes this in reverse. QFCondition builds on a non-recursive QFMutex, whose pthread mutex its
// waits release, and keeps a third map for waiting locations. The guards remember whether they
// hold the mutex and release it when destroyed. Every wait must be entered with the condition's
// own mutex locked by the calling thread.
pthread_once_t internalonce = PTHREAD_ONCE_INIT;
pthread_mutexattr_t internalmutexattr;
pthread_mutex_t internalmutex;

// Keyed by the mutex's key(). Each list is kept sorted and free of duplicates by addSorted, and an
// entry goes when its list runs empty.
typedef std::map<const void*, std::vector<std::string>> LocationListMap;

// Never destroyed: locks may be released by static destructors at exit.
LocationListMap& locationsBeforeLock() {
  static LocationListMap* map = new LocationListMap();
  return *map;
}
// One location per mutex, because only one thread can hold it at a time; a later holder overwrites
// the entry.
std::map<const void*, std::string>& locationAfterLock() {
  static std::map<const void*, std::string>* map = new std::map<const void*, std::string>();
  return *map;
}

// The line is passed in because __LINE__ in here would name this helper instead of the place that
// failed.
void reportErrnum(const char* function, int errnum, int line) {
  char buffer[128];
  ::syslog(QF_LOG_FATAL, "(FATAL) %s> FIXME! errnum(%d), error(%s) @%s(%d)", function, errnum,
           runtime_internal::errorText(errnum, buffer, sizeof buffer), filename(__FILE__), line);
}

}  // namespace

// pthread_once lets several threads race to the first use and still initialise the internal mutex
// once. Both lockInternal and init come through here, so a mutex built during static
// initialisation finds it ready.
void QFMutex::initinternalonce() {
  pthread_once(&internalonce, [] {
    pthread_mutexattr_init(&internalmutexattr);
    pthread_mutexattr_settype(&internalmutexattr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&internalmutex, &internalmutexattr);
  });
}

// On true the caller must call unlockInternal on every path; on false it must touch neither the
// maps nor lockedCounts.
bool QFMutex::lockInternal() {
  initinternalonce();
  int rc = pthread_mutex_lock(&internalmutex);
  if (rc != 0) {
    reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
    return false;
  }
  return true;
}

void QFMutex::unlockInternal() { pthread_mutex_unlock(&internalmutex); }

// Turns a relative time-out into an absolute monotonic time, so changes to the wall clock neither
// stretch nor cut a wait. Callers pass ms above 0.
void QFMutex::deadlineAfter(long ms, struct timespec& deadline) {
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += (ms % 1000) * 1000000L;
  // One carry is enough, as both parts are below a second. With ms 1500 and a clock at 10 s
  // 700000000 ns, the sums are 11 s and 1200000000 ns, which become 12 s 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
}

QFMutex::QFMutex(bool isRecursive) : recursive(isRecursive), usable(false) { init(); }

// The pthread mutex is not initialised here and usable stays false, so lock and unlock on the copy
// return false and uninit leaves at once.
QFMutex::QFMutex(const QFMutex& other) : recursive(other.recursive), usable(false) {
  QF_SYSLOG(QF_LOG_FATAL, "FATAL", "FIX CALLER! copy constructor is not allowed");
}

// Nothing is assigned: the target keeps its own pthread mutex, counts and state.
QFMutex& QFMutex::operator=(const QFMutex&) {
  QF_SYSLOG(QF_LOG_FATAL, "FATAL", "FIX CALLER! copy constructor is not allowed");
  return *this;
}

QFMutex::~QFMutex() { uninit(); }

void QFMutex::init() {
  initinternalonce();
  int rc = pthread_mutexattr_init(&pthreadMutexAttr);
  if (rc != 0) {
    reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
    return;
  }
  if (recursive && (rc = pthread_mutexattr_settype(&pthreadMutexAttr, PTHREAD_MUTEX_RECURSIVE)) != 0)
    reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
  rc = pthread_mutex_init(&pthreadMutex, &pthreadMutexAttr);
  if (rc != 0) {
    reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
    // uninit skips a mutex that never became usable, so the attribute has to be released here.
    pthread_mutexattr_destroy(&pthreadMutexAttr);
    return;
  }
  usable = true;
}

// Destroys the mutex, retrying every 20 ms while it is still locked. Clearing usable at the end
// makes a second call harmless.
void QFMutex::uninit() {
  if (!usable) return;
  if (lockInternal()) {
    // The maps are keyed by address, so a record left behind would seem to belong to a later mutex
    // built at the same place.
    locationsBeforeLock().erase(key());
    locationAfterLock().erase(key());
    unlockInternal();
  }
  time_t firstTry = time(nullptr);
  unsigned tries = 0;
  for (;;) {
    int rc = pthread_mutex_destroy(&pthreadMutex);
    if (rc == 0) break;
    char buffer[128];
    const char* text = runtime_internal::errorText(rc, buffer, sizeof buffer);
    ++tries;
    if (rc != EBUSY) {
      reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
      break;
    }
    // time() counts whole seconds, so the difference must reach 2 and the retries last between one
    // and two seconds. Started at 10.9 s, firstTry is 10 and the loop gives up once the clock
    // shows 12.
    if (time(nullptr) - firstTry > 1) {
      QF_SYSLOG(QF_LOG_FATAL, "FATAL", "FIXME! tried times(%u) errnum(%d), error(%s)", tries, rc, text);
      break;
    }
    QF_SYSLOG(QF_LOG_WARN, "WARN", "tried times(%u), errnum(%d), error(%s)", tries, rc, text);
    runtime_internal::sleepMs(20);
  }
  pthread_mutexattr_destroy(&pthreadMutexAttr);
  usable = false;
}

// Handles re-entry: a thread found in lockedCounts already owns the pthread mutex and only raises
// its count. Locking the pthread mutex again would block the thread on itself. False means the
// caller must take the real lock.
bool QFMutex::incLockedCountIfLocked() {
  if (!lockInternal()) return false;
  bool held = false;
  auto it = lockedCounts.find(runtime_internal::currentThreadId());
  if (it != lockedCounts.end()) {
    ++it->second;
    held = true;
  }
  unlockInternal();
  return held;
}

// Called just after the pthread mutex was gained, when this thread must have no entry yet. insert
// leaves an existing count unchanged, and that case is logged.
void QFMutex::incLockedCountUnlessLocked() {
  if (!lockInternal()) return;
  auto inserted = lockedCounts.insert(std::make_pair(runtime_internal::currentThreadId(), uint64_t(1)));
  unlockInternal();
  if (!inserted.second) QF_SYSLOG(QF_LOG_FATAL, "FATAL", "FIXME! data not consistent");
}

// Returns the holds this thread has left. Since 0 is also returned on failure, held tells a final
// release from an unlock without a lock.
uint64_t QFMutex::decLockedCount(bool& held) {
  held = false;
  if (!lockInternal()) return 0;
  uint64_t left = 0;
  auto it = lockedCounts.find(runtime_internal::currentThreadId());
  if (it != lockedCounts.end() && it->second > 0) {
    held = true;
    left = --it->second;
    // The entry must go at zero, because incLockedCountIfLocked takes the mere presence of an
    // entry as proof of ownership.
    if (left == 0) lockedCounts.erase(it);
  }
  unlockInternal();
  if (!held) QF_SYSLOG(QF_LOG_ERR, "ERR", "FIX CALLER! too many times to call unlock");
  return left;
}

// Shared path of the lock and trylock forms. A location of null skips the location records, and ms
// of 0 or less waits without limit unless tryOnly is set.
bool QFMutex::lockImpl(const std::string* location, long ms, bool tryOnly) {
  if (!usable) return false;
  // Re-entry returns before any location is recorded, so the holder map keeps the location of the
  // outermost lock. It applies to trylock too.
  if (!recursive && incLockedCountIfLocked()) return true;
  struct timespec deadline;
  // The deadline is fixed before the bookkeeping, so time spent waiting for the internal mutex
  // counts towards ms.
  if (!tryOnly && ms > 0) deadlineAfter(ms, deadline);
  if (location) addLocationBeforeLock(*location);
  int rc;
  if (tryOnly)
    rc = pthread_mutex_trylock(&pthreadMutex);
  else if (ms <= 0)
    rc = pthread_mutex_lock(&pthreadMutex);
  else
    rc = pthread_mutex_clocklock(&pthreadMutex, CLOCK_MONOTONIC, &deadline);
  if (rc != 0) {
    if (location) delLocationBeforeLock(*location);
    // A busy trylock and an expired time-out are normal outcomes and only return false; other
    // errors are logged as well.
    bool quiet = tryOnly ? rc == EBUSY : rc == ETIMEDOUT;
    if (!quiet) reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
    return false;
  }
  if (location) {
    delLocationBeforeLock(*location);
    setLocationAfterLock(*location);
  }
  // Counted only once the pthread mutex is held, so an entry never stands for a thread still
  // waiting for its first lock.
  if (!recursive) incLockedCountUnlessLocked();
  return true;
}

bool QFMutex::lock(long ms) { return lockImpl(nullptr, ms, false); }
bool QFMutex::lock(const std::string& location, long ms) { return lockImpl(&location, ms, false); }
bool QFMutex::trylock() { return lockImpl(nullptr, 0, true); }
bool QFMutex::trylock(const std::string& location) { return lockImpl(&location, 0, true); }

// For a non-recursive mutex only the outermost unlock reaches pthread. After two locks, the first
// unlock leaves a count of 1 and returns true with the mutex still held; the second leaves 0 and
// releases it.
bool QFMutex::unlock() {
  if (!usable) return false;
  if (!recursive) {
    bool held = false;
    uint64_t left = decLockedCount(held);
    // Never release a pthread mutex that this thread does not hold.
    if (!held) return false;
    if (left > 0) return true;
  }
  // Must come before the pthread unlock: afterwards another thread could already have stored its
  // own location, and this would erase it.
  clearLocationAfterLock();
  int rc = pthread_mutex_unlock(&pthreadMutex);
  if (rc != 0) {
    reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
    return false;
  }
  return true;
}

namespace {
// Adds a location once per mutex, creating the list on first use. The caller holds the internal
// mutex.
void addSorted(LocationListMap& map, const void* key, const std::string& location) {
  std::vector<std::string>& list = map[key];
  if (std::find(list.begin(), list.end(), location) == list.end()) {
    list.push_back(location);
    std::sort(list.begin(), list.end());
  }
}
void removeFirst(LocationListMap& map, const void* key, const std::string& location) {
  auto it = map.find(key);
  if (it == map.end()) return;
  auto found = std::find(it->second.begin(), it->second.end(), location);
  if (found != it->second.end()) it->second.erase(found);
  // Dropping empty lists keeps the map down to mutexes that have waiters.
  if (it->second.empty()) map.erase(it);
}
void appendListSection(std::string& out, const LocationListMap& map) {
  for (const auto& entry : map) {
    if (entry.second.empty()) continue;
    // The address is printed in decimal, so 0x1000 appears as 4096.
    out += "mutex addr: " + std::to_string(reinterpret_cast<uintptr_t>(entry.first)) + ">\n";
    for (const auto& location : entry.second) out += location + "\n";
  }
}
}  // namespace

void QFMutex::addLocationBeforeLock(const std::string& location) {
  if (!lockInternal()) return;
  addSorted(locationsBeforeLock(), key(), location);
  unlockInternal();
}

void QFMutex::delLocationBeforeLock(const std::string& location) {
  if (!lockInternal()) return;
  removeFirst(locationsBeforeLock(), key(), location);
  unlockInternal();
}

void QFMutex::setLocationAfterLock(const std::string& location) {
  if (!lockInternal()) return;
  locationAfterLock()[key()] = location;
  unlockInternal();
}

void QFMutex::setLocationAfterLock() {}

void QFMutex::clearLocationAfterLock() {
  if (!lockInternal()) return;
  locationAfterLock().erase(key());
  unlockInternal();
}

// Returns a copy, which may be out of date as soon as the internal mutex is released. Empty means
// no recorded location, which is not proof that the mutex is free, since locks taken without a
// location leave none.
std::string QFMutex::getLocationAfterLock() const {
  std::string result;
  if (!lockInternal()) return result;
  auto it = locationAfterLock().find(key());
  if (it != locationAfterLock().end()) result = it->second;
  unlockInternal();
  return result;
}

std::vector<std::string> QFMutex::getLocationsBeforLock() const {
  std::vector<std::string> result;
  if (!lockInternal()) return result;
  auto it = locationsBeforeLock().find(key());
  if (it != locationsBeforeLock().end()) result = it->second;
  unlockInternal();
  return result;
}

std::map<const void*, std::string> QFMutex::getMapToLocationAfterLock() {
  std::map<const void*, std::string> copy;
  if (!lockInternal()) return copy;
  copy = locationAfterLock();
  unlockInternal();
  return copy;
}

std::map<const void*, std::vector<std::string>> QFMutex::getMapToLocationsBeforLock() {
  LocationListMap copy;
  if (!lockInternal()) return copy;
  copy = locationsBeforeLock();
  unlockInternal();
  return copy;
}

// Both sections are built under one hold of the internal mutex, so they show the same moment. If
// that lock fails, only the first heading is returned.
std::string QFMutex::getLocations() {
  std::string out = "\nbeforeLock>\n";
  if (!lockInternal()) return out;
  appendListSection(out, locationsBeforeLock());
  out += "\nafterLock>\n";
  for (const auto& entry : locationAfterLock())
    out += "mutex addr: " + std::to_string(reinterpret_cast<uintptr_t>(entry.first)) + ">\n" + entry.second + "\n";
  unlockInternal();
  return out;
}

// ---- guards -----------------------------------------------------------------

QFAutoMutex::QFAutoMutex(QFMutex& guarded) : mutex(guarded), locked(false) {}
// The copy refers to the same mutex but starts without a hold, so the two guards do not both
// release one lock.
QFAutoMutex::QFAutoMutex(const QFAutoMutex& other) : mutex(other.mutex), locked(false) {}
QFAutoMutex::~QFAutoMutex() {
  if (locked) mutex.unlock();
}

// A guard takes at most one hold: once locked, further calls return true without touching the
// mutex, and a single unlock is enough.
bool QFAutoMutex::lock(long ms) { return locked ? true : (locked = mutex.lock(ms)); }
bool QFAutoMutex::lock(const std::string& location, long ms) {
  return locked ? true : (locked = mutex.lock(location, ms));
}
bool QFAutoMutex::trylock() { return locked ? true : (locked = mutex.trylock()); }
bool QFAutoMutex::trylock(const std::string& location) { return locked ? true : (locked = mutex.trylock(location)); }
bool QFAutoMutex::unlock() {
  if (!locked) return true;
  bool result = mutex.unlock();
  // A failed unlock keeps the flag set, so the destructor tries once more.
  locked = !result;
  return result;
}

// Waits without limit. A lock that fails, for instance on an unusable mutex, leaves the guard
// without a hold, and the constructor gives no sign of it.
QFAutoLockedMutex::QFAutoLockedMutex(QFMutex& guarded) : QFAutoMutex(guarded) { lock(0); }
// Takes no lock, unlike construction from a mutex.
QFAutoLockedMutex::QFAutoLockedMutex(const QFAutoLockedMutex& other) : QFAutoMutex(other) {}

// ---- condition --------------------------------------------------------------

namespace {
// Kept apart from the before-lock map, as these threads wait for a signal and not for the mutex.
LocationListMap& waitingLocations() {
  static LocationListMap* map = new LocationListMap();
  return *map;
}
void reportCondErrnum(const char* function, int errnum, int line) {
  char buffer[128];
  ::syslog(QF_LOG_FATAL, "(FATAL) %s> FIX CLLER! errnum(%d), error(%s) @%s(%d)", function, errnum,
           runtime_internal::errorText(errnum, buffer, sizeof buffer), filename(__FILE__), line);
}
}  // namespace

QFCondition::QFCondition() : QFMutex(false), condUsable(false) { init(); }

// The base is a new, working mutex of the same kind, but condUsable stays false, so waits, signals
// and broadcasts return false.
QFCondition::QFCondition(const QFCondition& other) : QFMutex(other.isRecursive()), condUsable(false) {
  QF_SYSLOG(QF_LOG_FATAL, "FATAL", "FIX CALLER! copy constructor is not allowed");
}

QFCondition& QFCondition::operator=(const QFCondition&) {
  QF_SYSLOG(QF_LOG_FATAL, "FATAL", "FIX CALLER! copy constructor is not allowed");
  return *this;
}

QFCondition::~QFCondition() { uninit(); }

void QFCondition::init() {
  int rc = pthread_condattr_init(&pthreadCondAttr);
  if (rc != 0) {
    reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
    return;
  }
  // Deadlines are monotonic, like those of QFMutex::lock.
  if ((rc = pthread_condattr_setclock(&pthreadCondAttr, CLOCK_MONOTONIC)) != 0)
    reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
  rc = pthread_cond_init(&pthreadCond, &pthreadCondAttr);
  if (rc != 0) {
    reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
    pthread_condattr_destroy(&pthreadCondAttr);
    return;
  }
  condUsable = true;
}

// Wakes all waiters before destroying the condition. The base mutex is still alive here, as
// ~QFMutex runs afterwards, so woken threads can take it again on their way out.
void QFCondition::uninit() {
  if (!condUsable) return;
  broadcast();
  if (lockInternal()) {
    waitingLocations().erase(key());
    unlockInternal();
  }
  // Waiters woken by the broadcast leave quickly; give up after about a
  // second rather than retry forever on a condition that stays busy.
  for (int tries = 0; tries < 50; ++tries) {
    int rc = pthread_cond_destroy(&pthreadCond);
    if (rc == 0) break;
    reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
    runtime_internal::sleepMs(20);
  }
  int rc = pthread_condattr_destroy(&pthreadCondAttr);
  if (rc != 0) reportErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
  condUsable = false;
}

// The wait releases the mutex and holds it again on return, also after a time-out. A nested hold
// is released in full, since a count of 2 still means one pthread lock. The thread's count stays
// in lockedCounts meanwhile, which does not disturb others because counts are kept per thread.
bool QFCondition::waitImpl(long ms) {
  if (!condUsable) return false;
  int rc;
  if (ms <= 0) {
    rc = pthread_cond_wait(&pthreadCond, nativeHandle());
  } else {
    struct timespec deadline;
    deadlineAfter(ms, deadline);
    rc = pthread_cond_timedwait(&pthreadCond, nativeHandle(), &deadline);
  }
  // True does not prove that the awaited state holds: pthread allows spurious wake-ups, so callers
  // must test their state again in a loop.
  if (rc == 0) return true;
  if (rc != ETIMEDOUT) reportCondErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
  return false;
}

bool QFCondition::wait(long ms) { return waitImpl(ms); }

bool QFCondition::wait(const std::string& location, long ms) {
  addLocationBeforeWait(location);
  bool result = waitImpl(ms);
  // Runs whatever the result was, so a time-out leaves no stale entry.
  delLocationAfterWait(location);
  return result;
}

// True means pthread accepted the call, not that a thread was waiting; a signal without waiters is
// not remembered.
bool QFCondition::signal() {
  if (!condUsable) return false;
  int rc = pthread_cond_signal(&pthreadCond);
  if (rc != 0) reportCondErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
  return rc == 0;
}

bool QFCondition::broadcast() {
  if (!condUsable) return false;
  int rc = pthread_cond_broadcast(&pthreadCond);
  if (rc != 0) reportCondErrnum(__PRETTY_FUNCTION__, rc, __LINE__);
  return rc == 0;
}

void QFCondition::addLocationBeforeWait(const std::string& location) {
  if (!lockInternal()) return;
  addSorted(waitingLocations(), key(), location);
  unlockInternal();
}

void QFCondition::delLocationAfterWait(const std::string& location) {
  if (!lockInternal()) return;
  removeFirst(waitingLocations(), key(), location);
  unlockInternal();
}

std::map<const void*, std::vector<std::string>> QFCondition::getMapToWaitingLocations() {
  LocationListMap copy;
  if (!lockInternal()) return copy;
  copy = waitingLocations();
  unlockInternal();
  return copy;
}

// The internal mutex is taken a second time for the waiting section, so that part can be newer
// than the two before it.
std::string QFCondition::getLocations() {
  std::string out = QFMutex::getLocations();
  out += "\nWaiting>\n";
  if (!lockInternal()) return out;
  appendListSection(out, waitingLocations());
  unlockInternal();
  return out;
}

}  // namespace qfbasic
