// ZrkqThread.h - the thread base of the plug-in: a CAprThread (the
// runtime's default stack) with a quit flag that every loop of a subclass
// tests, and the command thread ZrkqProcessor.
#ifndef AGENT_HG_ZRKQTHREAD_H
#define AGENT_HG_ZRKQTHREAD_H

#include <stdint.h>

#include <atomic>

#include "apr/AprWrapper.h"

class ZrkqThread : public CAprThread {
 public:
  ZrkqThread() : CAprThread(0) {}
  ~ZrkqThread() override = default;
  void Run() override = 0;

  void Quit() { quit_ = true; }
  bool IsQuit() const { return quit_; }

 protected:
  // Cleared by a thread that may be started again after a stop.
  void ClearQuit() { quit_ = false; }

 private:
  std::atomic<bool> quit_{false};
};

// Runs one command of the management server on a thread of its own.
class ZrkqProcessor : public ZrkqThread {
 public:
  ZrkqProcessor(int32_t command, void* message, void* reply) : command_(command), message_(message), reply_(reply) {}
  void Run() override;
  int32_t result() const { return result_; }

 private:
  int32_t command_;
  void* message_;
  void* reply_;
  int32_t result_ = 0;
};

#endif  // AGENT_HG_ZRKQTHREAD_H
