// KvSchedulerConsole.h - the scheduler's console queue, MQ$ZRNSCH.
//
// A queue lives as long as the process that made it. An instance loaded
// while another still runs finds the queue of that one ("exists") and reads
// it beside it; when the other ends, its queue goes with it. So an instance
// that did not make the queue it reads tries to make its own again at every
// look for a command, and takes it once it can: tell zrnsch keeps reaching
// the scheduler after the instance that made the queue has ended (stopped,
// killed or crashed).
#ifndef SCHEDULER_KVSCHEDULERCONSOLE_H
#define SCHEDULER_KVSCHEDULERCONSOLE_H

#include "notes/global.h"

class KvSchedulerConsole {
 public:
  KvSchedulerConsole();
  ~KvSchedulerConsole();
  KvSchedulerConsole(const KvSchedulerConsole&) = delete;
  KvSchedulerConsole& operator=(const KvSchedulerConsole&) = delete;

  // The next console command, ended by a zero byte in command (room for
  // size bytes); false when none waits or the task has no console.
  bool NextCommand(char* command, WORD size);
  // Closes the queue (the task's stop; also done by the destructor).
  void Close();

 private:
  // Unless the queue read is this instance's own: makes the queue when no
  // living instance holds the name and reads that one; else opens the
  // queue of the other instance, when none is open yet.
  void Claim();
  MQHANDLE OpenQueue() const;

  char m_name[32] = {0};
  MQHANDLE m_queue = 0;
  bool m_own = false;  // this instance made the queue it reads
};

#endif  // SCHEDULER_KVSCHEDULERCONSOLE_H
