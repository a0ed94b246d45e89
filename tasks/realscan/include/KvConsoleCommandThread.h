// KvConsoleCommandThread - sends console commands to the server from a
// thread of its own.
//
// The real-time task asks the server at its start to load the database
// scan task on the mailboxes. The console call has no time-out of its own,
// and a server that is stopping takes the connection but no longer
// answers: made on the task's main thread, the call would hold the task in
// its start until the server kills it, without ever seeing the quit. Made
// here, the task goes on to its loop, sees the quit and stops; the thread
// is waited for only briefly at the end and otherwise left to the end of
// the process (it owns everything it touches).
#ifndef REALSCAN_KVCONSOLECOMMANDTHREAD_H
#define REALSCAN_KVCONSOLECOMMANDTHREAD_H

#include <memory>
#include <string>
#include <vector>

class KvConsoleCommandThread {
 public:
  // How long the destructor waits for commands still on their way.
  static constexpr int kEndWaitMs = 1000;

  // Starts sending the commands, in order. RunCommand is the call that
  // sends one (KvCommonUtil::RunConsoleCommand unless a test gives another).
  typedef int (*RunCommand)(const char* command);
  explicit KvConsoleCommandThread(std::vector<std::string> commands, RunCommand run = nullptr);
  // Waits up to kEndWaitMs for the thread, then leaves it running.
  ~KvConsoleCommandThread();
  KvConsoleCommandThread(const KvConsoleCommandThread&) = delete;
  KvConsoleCommandThread& operator=(const KvConsoleCommandThread&) = delete;

  // True once every command was sent (or the thread could not start).
  bool Finished() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

#endif  // REALSCAN_KVCONSOLECOMMANDTHREAD_H
