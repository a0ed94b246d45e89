// thread.cpp - QFThread and its process-wide registry.
//
// The registry mutex is recursive and guards the three maps. It is also what
// keeps a detached thread's object alive while start() finishes: start holds
// it from before the thread is created until the registry entry and the start
// time are written, and the new thread's first registry call (and its final
// self-deletion) must wait for it.
// A thread unregisters its name before it clears `alive`; clearing `alive` is
// its last access to a joinable object, so autoDelete (which holds the mutex
// while it joins and frees finished objects) never waits on a thread that
// itself waits for the mutex.
#include "qfbasic/thread.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "qfbasic/module_named_logger.h"
#include "qfbasic/syslog_shim.h"
#include "runtime_internal.h"

namespace qfbasic {

namespace {

// stopByStopper() sets threads of this name apart and asks them after the others, and only if told
// to.
const char* const kLogControllerName = "QFLogControllerImp";
// Stands for "no id yet" from construction until startImpl() writes the real one.
const unsigned long kNoThread = ~0UL;

// The object map holds a QFThread from its start until its destructor or autoDelete(). The two
// name maps hold threads between registerThread() and unregisterThread(), including threads that
// have no QFThread. The mutex must be recursive because guarded code builds location texts and
// reports, which call getName() and lock it again.
struct Registry {
  QFMutex mutex{true};
  std::map<unsigned long, QFThread*> mapIdToQFThread;
  std::map<unsigned long, std::string> mapIdToName;
  std::map<std::string, std::vector<unsigned long>> mapNameToIds;
};

// Never destroyed: detached threads may still end while the process exits.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}
// Builds the registry during static initialisation instead of at the first use by some thread.
const bool kRegistryReady = (registry(), true);

// The value a detached thread stores under this key is its own QFThread, which the key's
// destructor deletes when the thread exits.
pthread_key_t keyForFreeDetachedThread;
pthread_once_t onceForFreeDetachedThread = PTHREAD_ONCE_INIT;

std::string qualified(const char* signature) { return GcppPrettyFunctionParser::parseFuncNameFieldsToStr(signature); }

}  // namespace

// Reports "<level> <qualified function>> text @file(line)".
#define QFT_REPORT(priority, fmt, ...) \
  ::syslog((priority), fmt, qualified(__PRETTY_FUNCTION__).c_str(), ##__VA_ARGS__, filename(__FILE__), __LINE__)

// Takes the registry mutex, naming the operation in the location maps.
#define QFT_REGISTRY_GUARD(operation)          \
  QFAutoMutex registryGuard(registry().mutex); \
  registryGuard.lock(getLocationWithThreadName(operation, __FILE__, __LINE__), 0)

unsigned long pthreadId2UnsignedLong(const unsigned long& id) { return id; }

std::string getLocationWithThreadName(const char* function, const char* file, int line) {
  unsigned long self = runtime_internal::currentThreadId();
  std::string text = QFThread::getName(self);
  text += "(tid=" + std::to_string(self) + "):";
  text += function ? function : "";
  text += '@';
  const char* base = filename(file);
  text += base ? base : "";
  text += "(" + std::to_string(line) + ")";
  return text;
}

void QFThread::makeKeyForFreeDetachedThread() { pthread_key_create(&keyForFreeDetachedThread, &freeDetachedThread); }

// Called by the pthread library on the ending thread, after run() has returned. The destructor's
// join() then finds its own id and returns at once instead of waiting for itself.
void QFThread::freeDetachedThread(void* thread) { delete static_cast<QFThread*>(thread); }

// A null block or a length of 0 counts as zero, so destroyAttr() reads such a block as "nothing to
// destroy".
bool QFThread::iszerovalue(void* block, unsigned long length) {
  if (!block || length == 0) return true;
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (unsigned long i = 0; i < length; ++i)
    if (bytes[i]) return false;
  return true;
}

void QFThread::initMembers() {
  // True means there is nothing to wait for. It turns false once a joinable thread exists, so
  // join() and the destructor pass straight through on an object that was not started.
  joined = true;
  alive = false;
  threadId = kNoThread;
  nativeThreadId = kNoThread;
  memset(&attr, 0, sizeof attr);
  memset(&schedParam, 0, sizeof schedParam);
  result = nullptr;
  autoDeletable = false;
  startTime = 0;
  lastTouchTime = 0;
  overTouchedCount = 0;
  touchedCount = 0;
  stopper = nullptr;
  // An invalid clock, so getCPUTimeByMillisec() gives -1 until run() has stored the real one.
  cpuClock = static_cast<clockid_t>(-1);
  // The first QFThread built in the process creates the key; later ones find it made.
  pthread_once(&onceForFreeDetachedThread, &makeKeyForFreeDetachedThread);
}

// Keeps just the address of `body`. The caller still owns it and must keep it alive until the
// thread has finished with it.
QFThread::QFThread(const std::string& threadName, PTHREAD_FUNC_IF& body, bool isDetached)
    : name(threadName), funcIf(&body), detached(isDetached), ownsFuncIf(false) {
  initMembers();
}

// Wraps the function and its argument in an object that this QFThread owns and deletes in its
// destructor.
QFThread::QFThread(const std::string& threadName, void* (*function)(void*), void* argument, bool isDetached)
    : name(threadName), funcIf(new PTHREAD_FUNC(function, argument)), detached(isDetached), ownsFuncIf(true) {
  initMembers();
}

// The caller keeps ownership of the cleaner, which must live until it has run. The two vectors are
// parallel: entry i of ownedCleanners says whether cleanners[i] is to be deleted here.
void QFThread::addCleanner(PTHREAD_CLEANER_IF* cleaner) {
  if (!cleaner) return;
  cleanners.push_back(cleaner);
  ownedCleanners.push_back(false);
}

void QFThread::addCleanner(void (*function)(void*), void* argument) {
  if (!function) return;
  cleanners.push_back(new PTHREAD_CLEANER(function, argument));
  ownedCleanners.push_back(true);
}

// Locked because stopByStopper() reads the pointer under the same mutex. The stopper is not owned
// and must outlive its use.
void QFThread::setStopper(QFThreadStopper& newStopper) {
  QFT_REGISTRY_GUARD("setStopper");
  stopper = &newStopper;
}

// Hands a joinable object over to autoDelete(). The owner must not delete it any more; the
// destructor reports that as fatal while the entry is still registered.
void QFThread::enableAutoDeletable() { autoDeletable = true; }

// All-zero bytes mark an attribute that is not set up. Clearing it after the destroy makes the
// later calls from join() and the destructor do nothing.
void QFThread::destroyAttr() {
  if (!iszerovalue(&attr, sizeof attr)) {
    pthread_attr_destroy(&attr);
    memset(&attr, 0, sizeof attr);
  }
}

// A stack size of 0 keeps the default size.
bool QFThread::start(unsigned long stackSize, int priority, int policy) {
  return startImpl(nullptr, stackSize, false, priority, policy);
}

// With a null address the default stack is used and the size is ignored.
bool QFThread::start(void* stackAddress, unsigned long stackSize, int priority, int policy) {
  return startImpl(stackAddress, stackSize, true, priority, policy);
}

// True means the thread was created, not that its body has begun. It returns false if the object
// is still alive or if setting up the stack, setting the detach state or creating the thread
// fails; each of those failures clears `alive`, so start can be tried again.
bool QFThread::startImpl(void* stackAddress, unsigned long stackSize, bool withAddress, int priority, int policy) {
  if (isAlive()) return false;
  // Set before the thread exists, because the thread itself clears it at the end. Set after
  // pthread_create(), it could overwrite the false of a thread that has already ended.
  setAlive(true);
  joined = true;
  memset(&attr, 0, sizeof attr);
  if (pthread_attr_init(&attr) != 0) {
    setAlive(false);
    QFT_REPORT(QF_LOG_FATAL, "(FATAL) %s> failed @%s(%d)\n");
    return false;
  }
  int rc = 0;
  if (withAddress && stackAddress)
    rc = pthread_attr_setstack(&attr, stackAddress, stackSize);
  else if (!withAddress && stackSize != 0)
    rc = pthread_attr_setstacksize(&attr, stackSize);
  // Runs only if the stack setting went through, so one check below covers both calls.
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  if (rc != 0) {
    destroyAttr();
    setAlive(false);
    QFT_REPORT(QF_LOG_FATAL, "(FATAL) %s> failed @%s(%d)\n");
    return false;
  }
  if (pthread_attr_getschedparam(&attr, &schedParam) != 0) QFT_REPORT(QF_LOG_FATAL, "(FATAL) %s> failed @%s(%d)\n");
  // `schedParam` holds the attribute's default priority here. If the caller asks for that same
  // value, neither policy nor priority is set. Failures in this block are reported, but the thread
  // is still created.
  if (priority != schedParam.sched_priority) {
    if (pthread_attr_setschedpolicy(&attr, policy) != 0) {
      QFT_REPORT(QF_LOG_FATAL, "(FATAL) %s> failed @%s(%d)\n");
    } else {
      schedParam.sched_priority = priority;
      if (pthread_attr_setschedparam(&attr, &schedParam) != 0) QFT_REPORT(QF_LOG_FATAL, "(FATAL) %s> failed @%s(%d)\n");
    }
  }

  // Held from before the thread exists until its entry and start time are
  // written: a detached thread cannot end (and free this object) before.
  QFT_REGISTRY_GUARD("start");
  pthread_t created;
  if (pthread_create(&created, &attr, &QFThread::run, this) != 0) {
    destroyAttr();
    setAlive(false);
    QFT_REPORT(QF_LOG_FATAL, "(FATAL) %s> failed @%s(%d)\n");
    return false;
  }
  // Written under the mutex. The new thread's first guard in run() waits for it, so a detached
  // thread knows its own id before its body or its deletion needs it.
  threadId = static_cast<unsigned long>(created);
  Registry& reg = registry();
  // The system may reuse an id once a thread has been joined, while the old QFThread still holds
  // the map entry. Detached threads skip this wait, because it releases the mutex that keeps their
  // object alive.
  if (!detached) {
    // An earlier object whose thread had the same id may not be destroyed yet.
    for (int waited = 0; reg.mapIdToQFThread.count(threadId) != 0; ++waited) {
      // 3000 rounds of 20 ms, about a minute; after that the old entry is overwritten below.
      if (waited == 3000) {
        ::syslog(QF_LOG_FATAL, "(FATAL) %s> FIX ME! wait too long @%s(%d)", __PRETTY_FUNCTION__, filename(__FILE__),
                 __LINE__);
        break;
      }
      // Released while sleeping, since the old object's destructor needs the mutex to remove its
      // entry.
      registryGuard.unlock();
      runtime_internal::sleepMs(20);
      registryGuard.lock(0);
    }
    // From here on join() has a thread to claim.
    joined = false;
  }
  // No member may be touched once the guard is released at the return: a detached thread can then
  // end and delete this object.
  reg.mapIdToQFThread[threadId] = this;
  startTime = static_cast<long>(time(nullptr));
  return true;
}

void* QFThread::run(void* argument) {
  QFThread* self = static_cast<QFThread*>(argument);
  if (!self) {
    QFT_REPORT(QF_LOG_FATAL, "(FATAL) %s> The impossible thing happend! thisThread is NULL @%s(%d)\n");
    return nullptr;
  }
  const std::string name = self->name;
  {
    // Waits for start() to finish its bookkeeping.
    QFT_REGISTRY_GUARD("run");
    self->nativeThreadId = static_cast<unsigned long>(pthread_self());
    clockid_t clock;
    // The pthread calls return their error code instead of setting errno, so `rc` itself is what
    // gets reported.
    int rc = pthread_getcpuclockid(pthread_self(), &clock);
    char buffer[128];
    if (rc != 0) {
      self->cpuClock = static_cast<clockid_t>(-1);
      QFT_REPORT(QF_LOG_ERR, "%s> failed at pthread_getcpuclockid for thread(%s): errnum(%d), error(%s) @%s(%d)",
                 name.c_str(), rc, runtime_internal::errorText(rc, buffer, sizeof buffer));
    } else {
      self->cpuClock = clock;
    }
    // Arms the self-deletion at thread exit. Joinable threads store nothing here, because their
    // owner or autoDelete() frees them.
    if (self->detached && (rc = pthread_setspecific(keyForFreeDetachedThread, self)) != 0)
      QFT_REPORT(QF_LOG_ERR, "%s> failed at pthread_setspecific for detached thread(%s): errnum(%d), error(%s) @%s(%d)",
                 name.c_str(), rc, runtime_internal::errorText(rc, buffer, sizeof buffer));
  }
  // Done before the body, so code in the body already finds its thread under its name.
  registerThread(name);
  // An exception leaving a thread's start function would end the whole process. Here it is
  // reported, `result` keeps its old value, and the cleaners below still run.
  try {
    self->result = (*self->funcIf)();
  } catch (const std::exception& error) {
    QFT_REPORT(QF_LOG_FATAL, "(FATAL) %s> %s(%lu): exception: %s @%s(%d)", name.c_str(),
               pthreadId2UnsignedLong(self->threadId), error.what());
  } catch (...) {
    QFT_REPORT(QF_LOG_FATAL, "(FATAL) %s> %s(%lu): Unknown exception @%s(%d)", name.c_str(),
               pthreadId2UnsignedLong(self->threadId));
  }
  // Each cleaner is taken off both vectors before it is called, so the destructor's loop finds
  // just those that did not run. A cleaner added by a running cleaner is picked up as well, since
  // the test is made again every round.
  while (!self->cleanners.empty()) {
    PTHREAD_CLEANER_IF* step = self->cleanners.front();
    bool owned = self->ownedCleanners.front();
    self->cleanners.erase(self->cleanners.begin());
    self->ownedCleanners.erase(self->ownedCleanners.begin());
    (*step)();
    if (owned) delete step;
  }
  // Follows the cleaners, so they still run under the thread's registered name.
  unregisterThread(name);
  // Last access to a joinable object: its owner may free it from here on.
  self->setAlive(false);
  return nullptr;
}

// Of several callers one claims the thread and waits in pthread_join(). A caller that finds it
// claimed, or an object with nothing to join, gets true at once, so true alone does not prove that
// the thread has ended. A thread joining itself gets false.
bool QFThread::join() {
  const unsigned long current = runtime_internal::currentThreadId();
  if (detached) {
    // The destructor takes this way when a detached thread deletes its own object; waiting here
    // for `alive` of its own thread would make no sense.
    if (current == threadId) return false;
    while (isAlive()) runtime_internal::sleepMs(20);
    destroyAttr();
    return true;
  }
  if (current == threadId) {
    ::syslog(QF_LOG_ERR, "(ERR) %s> thread(%s) can not join itself. @%s(%d)", __PRETTY_FUNCTION__, name.c_str(),
             filename(__FILE__), __LINE__);
    return false;
  }
  bool claimed = false;
  {
    // The mutex covers the claim alone. The ending thread needs it to unregister its name, so
    // holding it during pthread_join() would block both threads for good.
    QFT_REGISTRY_GUARD("join");
    if (!joined) {
      joined = true;
      claimed = true;
    }
  }
  if (claimed && pthread_join(static_cast<pthread_t>(threadId), nullptr) == 0) destroyAttr();
  return true;
}

// False covers both a missing stopper and a stopper that returned false.
bool QFThread::stop() { return stopper ? stopper->stop() : false; }

void QFThread::touch() {
  lastTouchTime = static_cast<long>(time(nullptr));
  // The unsigned counter wraps from its highest value to 0, and each wrap adds 1 to
  // overTouchedCount.
  if (++touchedCount == 0) ++overTouchedCount;
}

void QFThread::getTouched(long& start, long& lastTouch, unsigned long long& over, unsigned long long& touched) {
  start = startTime;
  lastTouch = lastTouchTime;
  over = overTouchedCount;
  touched = touchedCount;
}

long long QFThread::getCPUTimeByMillisec() const {
  struct timespec used;
  if (clock_gettime(cpuClock, &used) != 0) {
    // Saved at once, because the calls that build the report may change errno.
    int errnum = errno;
    char buffer[128];
    QFT_REPORT(QF_LOG_ERR, "%s> failed at clock_gettime() for thread(%s): errno(%d), error(%s) @%s(%d)", name.c_str(),
               errnum, runtime_internal::errorText(errnum, buffer, sizeof buffer));
    return -1;
  }
  // Whole milliseconds, rounded down: 1 s and 2,500,000 ns give 1002.
  return static_cast<long long>(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

QFThread::~QFThread() {
  // Comes first, so that a joinable thread is done with its body and cleaners before they are
  // freed below.
  join();
  if (ownsFuncIf) {
    if (funcIf)
      delete funcIf;
    else
      QFT_REPORT(QF_LOG_ERR, "(ERR) %s> FIX CALLER! &ifunc is NULL @%s(%d)\n");
  }
  destroyAttr();
  {
    QFT_REGISTRY_GUARD("~QFThread");
    Registry& reg = registry();
    // An object that was not started still has kNoThread as its id and finds no entry.
    auto it = reg.mapIdToQFThread.find(threadId);
    if (it != reg.mapIdToQFThread.end()) {
      bool mine = it->second == this;
      reg.mapIdToQFThread.erase(it);
      // autoDelete() removes the entry before it deletes, so a marked object that still has one is
      // being deleted by someone else. This is reported and the destruction goes on.
      if (mine && autoDeletable)
        QFT_REPORT(QF_LOG_FATAL,
                   "(FATAL) %s> thread(%s, %lu) was autoDeletabled, it not allowed to call delete operator @%s(%d)\n",
                   name.c_str(), pthreadId2UnsignedLong(threadId));
      else if (!mine && !detached)
        QFT_REPORT(QF_LOG_FATAL, "(FATAL) %s> FIX ME! thread(%s, %lu) why not me? @%s(%d)\n", name.c_str(),
                   pthreadId2UnsignedLong(threadId));
    }
  }
  // Left here are the cleaners that did not run, as on an object that was not started; they are
  // freed without being called.
  for (size_t i = 0; i < cleanners.size(); ++i)
    if (ownedCleanners[i]) delete cleanners[i];
}

// ---- registry ---------------------------------------------------------------

void QFThread::registerThread(const std::string& threadName) {
  const unsigned long self = runtime_internal::currentThreadId();
  QFT_REGISTRY_GUARD("registerThread");
  Registry& reg = registry();
  std::vector<unsigned long>& ids = reg.mapNameToIds[threadName];
  if (std::find(ids.begin(), ids.end(), self) == ids.end()) {
    ids.push_back(self);
    // Kept sorted, so getThreadIds() returns ids in ascending order.
    std::sort(ids.begin(), ids.end());
  }
  auto named = reg.mapIdToName.find(self);
  // The first name stays the thread's name. A different second one is reported, yet the id remains
  // listed under both names.
  if (named == reg.mapIdToName.end()) {
    reg.mapIdToName[self] = threadName;
  } else if (named->second != threadName) {
    QFT_REPORT(QF_LOG_ERR, "(ERR) %s> %s(%lu): FIX CALLER! multiple registration with different names @%s(%d)",
               threadName.c_str(), pthreadId2UnsignedLong(self));
  }
}

void QFThread::unregisterThread(const std::string& threadName) {
  const unsigned long self = runtime_internal::currentThreadId();
  QFT_REGISTRY_GUARD("unregisterThread");
  Registry& reg = registry();
  auto entry = reg.mapNameToIds.find(threadName);
  if (entry != reg.mapNameToIds.end()) {
    auto found = std::find(entry->second.begin(), entry->second.end(), self);
    if (found != entry->second.end()) entry->second.erase(found);
    // A name with no ids left is dropped, so getNames() lists just names in use.
    if (entry->second.empty()) reg.mapNameToIds.erase(entry);
  }
  // Done whatever name was passed; an id listed under another name stays in that list until it is
  // unregistered there too.
  reg.mapIdToName.erase(self);
}

bool QFThread::isRegisteredThread() {
  QFT_REGISTRY_GUARD("isRegisteredThread");
  return registry().mapIdToName.count(runtime_internal::currentThreadId()) != 0;
}

// QFT_REGISTRY_GUARD would recurse without end here, because it builds a location text and that
// text calls getName(). An unknown id gives an empty string.
std::string QFThread::getName(unsigned long id) {
  // Plain lock: this runs while building every location text.
  QFAutoLockedMutex guard(registry().mutex);
  auto it = registry().mapIdToName.find(id);
  return it == registry().mapIdToName.end() ? std::string() : it->second;
}

std::vector<std::string> QFThread::getNames() {
  QFT_REGISTRY_GUARD("getNames");
  std::vector<std::string> names;
  for (const auto& entry : registry().mapNameToIds) names.push_back(entry.first);
  return names;  // map order is sorted order
}

std::vector<unsigned long> QFThread::getThreadIds(const std::string& threadName) {
  QFT_REGISTRY_GUARD("getThreadIds");
  auto it = registry().mapNameToIds.find(threadName);
  return it == registry().mapNameToIds.end() ? std::vector<unsigned long>() : it->second;
}

// Ids registered without a QFThread object are skipped, so the list can be shorter than that of
// getThreadIds().
std::vector<unsigned long> QFThread::getNativeThreadIds(const std::string& threadName) {
  QFT_REGISTRY_GUARD("getNativeThreadIds");
  std::vector<unsigned long> native;
  Registry& reg = registry();
  auto it = reg.mapNameToIds.find(threadName);
  if (it == reg.mapNameToIds.end()) return native;
  for (unsigned long id : it->second) {
    auto object = reg.mapIdToQFThread.find(id);
    if (object != reg.mapIdToQFThread.end() && object->second) native.push_back(object->second->nativeThreadId);
  }
  return native;
}

// The map is a copy, but its pointers are the live objects, and nothing keeps those alive once the
// mutex is released.
std::map<unsigned long, QFThread*> QFThread::getMapIdToQFThread() {
  QFT_REGISTRY_GUARD("getMapIdToQFThread");
  return registry().mapIdToQFThread;
}

std::map<unsigned long, std::string> QFThread::getMapIdToName() {
  QFT_REGISTRY_GUARD("getMapIdToName");
  return registry().mapIdToName;
}

// False for a thread that no QFThread started, such as the main thread, even if it has registered
// a name.
bool QFThread::touchCurrentThread() {
  QFT_REGISTRY_GUARD("touchCurrentThread");
  auto it = registry().mapIdToQFThread.find(runtime_internal::currentThreadId());
  if (it == registry().mapIdToQFThread.end() || !it->second) return false;
  it->second->touch();
  return true;
}

bool QFThread::getCurrentThreadTouched(long& start, long& lastTouch, unsigned long long& over,
                                       unsigned long long& touched) {
  QFT_REGISTRY_GUARD("getCurrentThreadTouched");
  auto it = registry().mapIdToQFThread.find(runtime_internal::currentThreadId());
  if (it == registry().mapIdToQFThread.end() || !it->second) return false;
  it->second->getTouched(start, lastTouch, over, touched);
  return true;
}

// On false `text` is left unchanged. A start at 100 and a last touch at 130 give "period(30)[100,
// 130]", in seconds.
bool QFThread::getCurrentThreadTouched(std::string& text) {
  long start = 0, lastTouch = 0;
  unsigned long long over = 0, touched = 0;
  if (!getCurrentThreadTouched(start, lastTouch, over, touched)) return false;
  char buffer[512];
  snprintf(buffer, sizeof buffer, "period(%ld)[%ld, %ld], touchedCount(%llu), overTouchedCount(%llu)",
           lastTouch - start, start, lastTouch, touched, over);
  text = buffer;
  return true;
}

// Threads that share a name are grouped under it by id. A finished object that still exists is
// included too, and a clock that cannot be read shows as -1.
std::map<std::string, std::map<unsigned long, long long>> QFThread::getNamedThreadCPUTimeByMillisec() {
  QFT_REGISTRY_GUARD("getNamedThreadCPUTimeByMillisec");
  std::map<std::string, std::map<unsigned long, long long>> times;
  for (const auto& entry : registry().mapIdToQFThread) {
    if (!entry.second) continue;
    times[entry.second->name][entry.second->threadId] = entry.second->getCPUTimeByMillisec();
  }
  return times;
}

// The guard ends before the wait, since the thread being joined needs the mutex to finish. An
// unknown id gives false.
bool QFThread::join(unsigned long id) {
  QFThread* thread = nullptr;
  {
    QFT_REGISTRY_GUARD("join");
    auto it = registry().mapIdToQFThread.find(id);
    if (it != registry().mapIdToQFThread.end()) thread = it->second;
  }
  return thread ? thread->join() : false;
}

unsigned int QFThread::autoDelete() {
  QFT_REGISTRY_GUARD("autoDelete");
  Registry& reg = registry();
  unsigned int removed = 0;
  bool again = true;
  // The erase makes the iterator invalid, so the scan starts again from the beginning after each
  // removal and stops after a pass that removes nothing.
  while (again) {
    again = false;
    for (auto it = reg.mapIdToQFThread.begin(); it != reg.mapIdToQFThread.end(); ++it) {
      QFThread* thread = it->second;
      if (thread && (thread->detached || !thread->autoDeletable || thread->isAlive())) continue;
      // Must come before the delete: with its entry still there, the destructor would report a
      // forbidden delete of a marked object.
      reg.mapIdToQFThread.erase(it);
      ++removed;
      delete thread;  // re-takes the recursive mutex; its entry is gone already
      again = true;
      break;
    }
  }
  return removed;
}

// Works in three steps: ask every registered object's stopper, then, if wanted, the log
// controllers, then poll until no thread is left alive or the time is up. `except` is left out of
// the waiting, not of the asking. The caller is not told whether the time ran out.
void QFThread::stopByStopper(pthread_t except, time_t timeoutSeconds, bool stopLogController) {
  std::vector<QFThread*> logControllers;
  auto callStopper = [](QFThread* thread) {
    ::syslog(QF_LOG_INFO, "(INFO) %s> stopper for thread[%s(%lu)] is to be called @%s(%d)",
             "qfbasic::QFThread::stopByStopper", thread->name.c_str(), thread->nativeThreadId, filename(__FILE__),
             __LINE__);
    if (thread->stop())
      ::syslog(QF_LOG_INFO, "(INFO) %s> stopper for thread[%s(%lu)] was called @%s(%d)",
               "qfbasic::QFThread::stopByStopper", thread->name.c_str(), thread->nativeThreadId, filename(__FILE__),
               __LINE__);
    else
      ::syslog(QF_LOG_INFO, "(INFO) %s> no QFThreadStopper for thread(%s) @%s(%d)", "qfbasic::QFThread::stopByStopper",
               thread->name.c_str(), filename(__FILE__), __LINE__);
  };
  {
    // The stoppers are called with the registry mutex held, so a stopper must not wait for its
    // thread to end: that thread needs the mutex to unregister.
    QFT_REGISTRY_GUARD("stopByStopper");
    for (const auto& entry : registry().mapIdToQFThread) {
      if (!entry.second) continue;
      if (entry.second->name == kLogControllerName)
        logControllers.push_back(entry.second);
      else
        callStopper(entry.second);
    }
  }
  runtime_internal::sleepMs(50);
  if (stopLogController) {
    QFT_REGISTRY_GUARD("stopByStopper");
    // Only those still registered: an object may have gone meanwhile.
    for (QFThread* thread : logControllers)
      for (const auto& entry : registry().mapIdToQFThread)
        if (entry.second == thread) callStopper(thread);
  }
  const long long began = runtime_internal::monotonicMs();
  // Measured on the monotonic clock, so a change of the system time has no effect. With a timeout
  // of 0 the loop is not entered at all.
  while (runtime_internal::monotonicMs() - began < static_cast<long long>(timeoutSeconds) * 1000) {
    runtime_internal::sleepMs(50);
    unsigned int stillAlive = 0;
    {
      // Held for the count alone and released before the next sleep, which gives ending threads
      // the chance to unregister.
      QFT_REGISTRY_GUARD("stopByStopper");
      for (const auto& entry : registry().mapIdToQFThread) {
        QFThread* thread = entry.second;
        if (!thread || !thread->isAlive() || thread->threadId == static_cast<unsigned long>(except)) continue;
        // Log controllers that were not asked to stop are not waited for either.
        if (!stopLogController && thread->name == kLogControllerName) continue;
        ::syslog(QF_LOG_INFO, "(INFO) %s> thread[%s is still alive @%s(%d)", "qfbasic::QFThread::stopByStopper",
                 thread->name.c_str(), filename(__FILE__), __LINE__);
        ++stillAlive;
      }
    }
    if (stillAlive == 0) return;
    ::syslog(QF_LOG_INFO, "(INFO) %s> nonStoppedThreadCount=%u, spentTime=%lus @%s(%d)",
             "qfbasic::QFThread::stopByStopper", stillAlive,
             static_cast<unsigned long>((runtime_internal::monotonicMs() - began) / 1000), filename(__FILE__),
             __LINE__);
  }
}

}  // namespace qfbasic
