// CAprThread over APR threads (see AprWrapper.h).
#include <apr_general.h>
#include <apr_pools.h>
#include <apr_thread_proc.h>

#include <mutex>

#include "apr/AprWrapper.h"

namespace {

std::once_flag g_aprStarted;

// The runtime is started once per process and never stopped: threads of a
// plug-in may outlive any owner that could stop it.
void StartRuntime() {
  std::call_once(g_aprStarted, [] { apr_initialize(); });
}

}  // namespace

CAprThread::CAprThread(size_t stackSize) : stackSize_(stackSize) {
  StartRuntime();
  apr_pool_create(&pool_, nullptr);
}

CAprThread::~CAprThread() {
  Join();
  // A detached thread keeps its resources in the pool: the pool must stay.
  if (!detached_ && pool_ != nullptr) apr_pool_destroy(pool_);
}

void* CAprThread::Trampoline(apr_thread_t* thread, void* self) {
  static_cast<CAprThread*>(self)->Run();
  apr_thread_exit(thread, APR_SUCCESS);
  return nullptr;
}

int CAprThread::StartRunning(bool detached) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (pool_ == nullptr) return APR_ENOPOOL;
  if (thread_ != nullptr) return APR_EBUSY;
  apr_threadattr_t* attributes = nullptr;
  apr_status_t status = apr_threadattr_create(&attributes, pool_);
  if (status != APR_SUCCESS) return status;
  if (stackSize_ != 0) apr_threadattr_stacksize_set(attributes, stackSize_);
  if (detached) apr_threadattr_detach_set(attributes, 1);
  detached_ = detached;
  status = apr_thread_create(&thread_, attributes, &CAprThread::Trampoline, this,
                             pool_);
  if (status != APR_SUCCESS) thread_ = nullptr;
  return status;
}

int CAprThread::Join() {
  // A second joiner waits here until the first has joined, then finds no
  // thread left.
  std::lock_guard<std::mutex> guard(mutex_);
  if (thread_ == nullptr || detached_) return 0;
  apr_status_t result = APR_SUCCESS;
  apr_status_t status = apr_thread_join(&result, thread_);
  thread_ = nullptr;
  // The ended thread's resources go; the object may be started again.
  apr_pool_clear(pool_);
  return status;
}

void CAprThread::Exit() {
  if (thread_ != nullptr) apr_thread_exit(thread_, APR_SUCCESS);
}
