// ZelkQueueHealth - the console lines of a sandbox queue that cannot be
// read (see the header).
#include "ZelkQueueHealth.h"

#include "KvPolicyReadError.h"
#include "KvTaskClock.h"
#include "notes/addin.h"

// One failing state, shared by all callers under m_Lock, turns many failed reads into a console
// line at once and then at most one a minute, and the first good read into a single closing line.
ThreadLock ZelkQueueHealth::m_Lock;
bool ZelkQueueHealth::m_failing = false;
time_t ZelkQueueHealth::m_lastSaid = 0;

void ZelkQueueHealth::Failed(const char* what, STATUS status) {
  ThreadLock::Guard guard(m_Lock);
  time_t now = KvTaskClock::Now();
  // After a line at second 100, a failure at 159 stays silent and one at 160 speaks.
  if (m_failing && now - m_lastSaid < kRepeatSeconds) return;
  m_failing = true;
  m_lastSaid = now;
  AddInLogMessageText("ZRN: the sandbox queue %s cannot be %s: %s; its mails wait there", NOERROR, kZelkDbName, what,
                      KvPolicyReadError::ErrorText(status).c_str());
}

void ZelkQueueHealth::Read() {
  ThreadLock::Guard guard(m_Lock);
  if (!m_failing) return;
  m_failing = false;
  AddInLogMessageText("ZRN: the sandbox queue %s reads again", NOERROR, kZelkDbName);
}
