// KvConsoleCommandThread: console commands sent from a thread of their own
// (see KvConsoleCommandThread.h).
#include "KvConsoleCommandThread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "KvCommonUtil.h"
#include "notes/runtime.h"

// Sends a list of console commands from a detached thread, so the constructor returns without
// waiting for their answers. The destructor waits for the end of the list, but no longer than
// kEndWaitMs. Object and thread each hold a shared pointer to State, so a thread still busy after
// that wait can set its flag although the object is gone.
struct KvConsoleCommandThread::State {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
};

namespace {

int RunThroughServerConsole(const char* command) { return KvCommonUtil::RunConsoleCommand(command); }

}  // namespace

KvConsoleCommandThread::KvConsoleCommandThread(std::vector<std::string> commands, RunCommand run)
    : m_state(std::make_shared<State>()) {
  if (run == nullptr) run = RunThroughServerConsole;
  std::shared_ptr<State> state = m_state;
  try {
    // Captured by value: the thread may outlive the constructor's arguments and the object, so it
    // must not use this.
    std::thread sender([state, run, commands] {
      NotesInitThread();
      for (const std::string& command : commands) run(command.c_str());
      NotesTermThread();
      std::lock_guard<std::mutex> guard(state->mutex);
      state->finished = true;
      state->done.notify_all();
    });
    sender.detach();
  } catch (const std::system_error&) {
    // No thread: the commands are sent here, as before.
    for (const std::string& command : commands) run(command.c_str());
    // No second thread exists here, so no lock is needed.
    m_state->finished = true;
  }
}

KvConsoleCommandThread::~KvConsoleCommandThread() {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  if (!m_state->done.wait_for(lock, std::chrono::milliseconds(kEndWaitMs), [this] { return m_state->finished; }))
    KVLOG0("Console commands of the start still unanswered; the task ends without them");
}

bool KvConsoleCommandThread::Finished() const {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  return m_state->finished;
}
