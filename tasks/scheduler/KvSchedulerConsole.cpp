// KvSchedulerConsole.cpp - the scheduler's console queue (see the header).
#include "KvSchedulerConsole.h"

#include "KvCommonUtil.h"
#include "notes/mq.h"
#include "notes/nls.h"

KvSchedulerConsole::KvSchedulerConsole() {
  char lmbcs[] = "MQ$ZRNSCH";
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, 10, m_name, sizeof m_name - 1);
  Claim();
  if (m_queue == 0) KVLOG0("Fail to open message queue %s, can't handle tell command from Domino console.", m_name);
}

KvSchedulerConsole::~KvSchedulerConsole() { Close(); }

MQHANDLE KvSchedulerConsole::OpenQueue() const {
  MQHANDLE queue = 0;
  return MQOpen(m_name, 0, &queue) == NOERROR ? queue : 0;
}

void KvSchedulerConsole::Claim() {
  if (m_own) return;
  // 0 only while no living instance holds the name: the queue of one that
  // ended went with it, and a handle of that queue reads what nobody can
  // put to any more. "Exists" (another instance runs) and "quitting" (it
  // is ending) leave this instance without a queue of its own.
  STATUS created = MQCreate(m_name, 0, 0);
  if (created == NOERROR) {
    bool takeOver = m_queue != 0;
    Close();
    m_queue = OpenQueue();
    m_own = m_queue != 0;
    if (takeOver) KVLOG1("Message queue %s made again: the instance that made it has ended.", m_name);
  } else if (created == ERR_MQ_EXISTS && m_queue == 0) {
    m_queue = OpenQueue();
  }
}

bool KvSchedulerConsole::NextCommand(char* command, WORD size) {
  Claim();
  if (m_queue == 0 || size < 2) return false;
  WORD length = 0;
  WORD room = static_cast<WORD>(size - 1);
  if (MQGet(m_queue, command, room, 0, 0, &length) != NOERROR || length == 0 || length > room) return false;
  command[length] = 0;
  return true;
}

void KvSchedulerConsole::Close() {
  if (m_queue != 0) MQClose(m_queue, 0);
  m_queue = 0;
  m_own = false;
}
