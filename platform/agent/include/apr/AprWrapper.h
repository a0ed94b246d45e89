// AprWrapper.h - libQuorvAprWrapper, the thread wrapper of the agent
// framework over the Apache Portable Runtime.
//
// A CAprRunnable is an object whose Run is carried out on a thread of its
// own: Start() starts the thread, Join() returns once Run has returned (at
// once when no thread was started); several threads may join it at once.
// After a Join the object may be started again. The virtual operations keep this slot order, on which compiled
// plug-ins rely: the two destructors, Join, StartRunning, Run, Exit.
#ifndef PLATFORM_AGENT_APRWRAPPER_H
#define PLATFORM_AGENT_APRWRAPPER_H

#include <stddef.h>

#include <mutex>

#define APRW_CLASS __attribute__((visibility("default")))

struct apr_pool_t;
struct apr_thread_t;

class APRW_CLASS CAprRunnable {
 public:
  CAprRunnable() = default;
  virtual ~CAprRunnable() = default;
  CAprRunnable(const CAprRunnable&) = delete;
  CAprRunnable& operator=(const CAprRunnable&) = delete;

  // 0, or the runtime's error code.
  virtual int Join() = 0;
  // Starts the thread; detached: nobody will join it. 0, or the error code
  // (also when a started thread was not joined yet).
  virtual int StartRunning(bool detached) = 0;
  virtual void Run() = 0;
  // Ends the calling thread, which must be this object's own.
  virtual void Exit() = 0;

  // StartRunning(false).
  int Start() { return StartRunning(false); }
};

class APRW_CLASS CAprThread : public CAprRunnable {
 public:
  // stackSize 0: the runtime's default.
  explicit CAprThread(size_t stackSize);
  // Joins a thread still running (a detached one is not waited for).
  ~CAprThread() override;

  int Join() override;
  int StartRunning(bool detached) override;
  void Exit() override;

 private:
  static void* Trampoline(apr_thread_t* thread, void* self);

  size_t stackSize_;
  apr_pool_t* pool_ = nullptr;      // owned: holds the thread's resources
  std::mutex mutex_;                // guards what follows; held while joining
  apr_thread_t* thread_ = nullptr;  // the started, not yet joined thread
  bool detached_ = false;
};

#endif  // PLATFORM_AGENT_APRWRAPPER_H
