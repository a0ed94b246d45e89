// thread.h - named POSIX threads with a process-wide registry.
//
// QFThread wraps one thread: a name, a body (interface object or plain
// function), clean-up steps run after the body (also after an exception), an
// optional stopper through which others ask the thread to end, and liveness
// counters the body bumps with touch(). The registry maps started threads'
// ids to their objects and registered names to ids; it names threads in lock
// locations (getLocationWithThreadName), stops all threads at shutdown within
// a time limit, reaps finished auto-deletable threads and reports CPU times.
// A detached thread deletes its own object when it ends; never touch such an
// object after its thread may have ended. Faults go to the syslog shim.
#ifndef QFBASIC_THREAD_H
#define QFBASIC_THREAD_H

#include <pthread.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "qfbasic/mutex.h"

namespace qfbasic {

class PTHREAD_FUNC_IF {
 public:
  virtual ~PTHREAD_FUNC_IF() {}
  virtual void* operator()() = 0;  // the body; its value is the thread's result
};

class PTHREAD_FUNC : public PTHREAD_FUNC_IF {
 public:
  PTHREAD_FUNC(void* (*fn)(void*), void* arg) : function(fn), argument(arg) {}
  void* operator()() override { return function(argument); }

 private:
  void* (*function)(void*);
  void* argument;
};

class PTHREAD_CLEANER_IF {
 public:
  virtual ~PTHREAD_CLEANER_IF() {}
  virtual void operator()() = 0;  // one clean-up step
};

class PTHREAD_CLEANER : public PTHREAD_CLEANER_IF {
 public:
  PTHREAD_CLEANER(void (*fn)(void*), void* arg) : function(fn), argument(arg) {}
  void operator()() override { function(argument); }

 private:
  void (*function)(void*);
  void* argument;
};

// Supplied by a thread's owner: stop() asks the thread to end and returns at
// once (it runs with the registry mutex held).
class QFThreadStopper {
 public:
  virtual ~QFThreadStopper() {}
  virtual bool stop() = 0;
};

class QFThread {
 public:
  // funcIf stays the caller's and must outlive the thread.
  QFThread(const std::string& name, PTHREAD_FUNC_IF& funcIf, bool detached);
  QFThread(const std::string& name, void* (*function)(void*), void* argument, bool detached);
  ~QFThread();
  QFThread(const QFThread&) = delete;
  QFThread& operator=(const QFThread&) = delete;

  // Clean-up steps are added before start; pointers stay the caller's.
  void addCleanner(PTHREAD_CLEANER_IF* cleaner);
  void addCleanner(void (*function)(void*), void* argument);
  void setStopper(QFThreadStopper& stopper);
  // The object may then be reaped by autoDelete() after its end and must not
  // be deleted otherwise.
  void enableAutoDeletable();

  bool start(unsigned long stackSize, int priority, int policy);
  bool start(void* stackAddress, unsigned long stackSize, int priority, int policy);
  bool join();
  bool stop();
  void touch();
  void getTouched(long& startTime, long& lastTouchTime, unsigned long long& overTouchedCount,
                  unsigned long long& touchedCount);
  long long getCPUTimeByMillisec() const;

  const std::string& getName() const { return name; }
  PTHREAD_FUNC_IF* getFuncIf() { return funcIf; }
  void* getResult() const { return result; }
  bool isAlive() const { return __atomic_load_n(&alive, __ATOMIC_ACQUIRE); }
  unsigned long getThreadId() const { return threadId; }
  unsigned long getNativeThreadId() const { return nativeThreadId; }

  static void registerThread(const std::string& name);
  static void unregisterThread(const std::string& name);
  static bool isRegisteredThread();
  static std::string getName(unsigned long threadId);
  static std::vector<std::string> getNames();
  static std::vector<unsigned long> getThreadIds(const std::string& name);
  static std::vector<unsigned long> getNativeThreadIds(const std::string& name);
  static std::map<unsigned long, QFThread*> getMapIdToQFThread();
  static std::map<unsigned long, std::string> getMapIdToName();
  static bool touchCurrentThread();
  static bool getCurrentThreadTouched(long& startTime, long& lastTouchTime, unsigned long long& overTouchedCount,
                                      unsigned long long& touchedCount);
  static bool getCurrentThreadTouched(std::string& text);
  static std::map<std::string, std::map<unsigned long, long long>> getNamedThreadCPUTimeByMillisec();
  static bool join(unsigned long threadId);
  static unsigned int autoDelete();
  static void stopByStopper(pthread_t except, time_t timeoutSeconds, bool stopLogController);

  static void* run(void* thread);
  static void freeDetachedThread(void* thread);
  static void makeKeyForFreeDetachedThread();
  static bool iszerovalue(void* block, unsigned long length);

  // Test hook: counters as they stand after many touches.
  void setTouchedCountsForTest(unsigned long long over, unsigned long long touched) {
    overTouchedCount = over;
    touchedCount = touched;
  }

 private:
  void initMembers();
  bool startImpl(void* stackAddress, unsigned long stackSize, bool withAddress, int priority, int policy);
  void destroyAttr();
  void setAlive(bool value) { __atomic_store_n(&alive, value, __ATOMIC_RELEASE); }

  std::string name;
  PTHREAD_FUNC_IF* funcIf;
  bool joined;    // nothing (more) to join
  bool alive;     // from start until body and clean-up are done
  bool detached;  // created detached; frees itself at its end
  bool ownsFuncIf;
  unsigned long threadId;
  unsigned long nativeThreadId;
  pthread_attr_t attr;
  struct sched_param schedParam;
  void* result;
  bool autoDeletable;
  std::vector<PTHREAD_CLEANER_IF*> cleanners;
  std::vector<bool> ownedCleanners;  // parallel to cleanners: made by this object
  long startTime;
  long lastTouchTime;
  unsigned long long overTouchedCount;
  unsigned long long touchedCount;
  QFThreadStopper* stopper;
  clockid_t cpuClock;
};

// The thread id as an unsigned long, as reports print it.
unsigned long pthreadId2UnsignedLong(const unsigned long& id);

// "<thread name>(tid=<id>):<function>@<file base name>(<line>)": the location
// text that lock users record; pass the short function name.
std::string getLocationWithThreadName(const char* function, const char* file, int line);

}  // namespace qfbasic

// Location of the current line for lock bookkeeping.
#define QF_LOCK_LOCATION(shortName) ::qfbasic::getLocationWithThreadName((shortName), __FILE__, __LINE__)

#endif  // QFBASIC_THREAD_H
