// KvUpdateLock.cpp - the update lock file and the update task's console
// queue.
#include "KvUpdateLock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvConsoleQueue.h"
#include "KvUpdateRun.h"
#include "StringPool.h"
#include "notes/mq.h"

// Keeps one update process at a time per installation and lets a console quit end its waiting.
// LockUpdate polls a lock file and asks this global object between tries, so InitConsoleQueue must
// have opened the queue before a quit can be noticed. The instance that creates the queue leaves a
// numbered marker message in it, and later instances read their command number from that marker.
KvTellCommandZRNUpd PupdateTellcmd;
uint32_t KvTellCommandZRNUpd::m_dwCmdNum = 0;
int KvTellCommandZRNUpd::s_markerTries = 5;

// Returns 1 with the lock held, or 0 when there is no installation folder, the file cannot be
// opened, the tries run out or a quit arrives.
int LockUpdate(int tries) {
  std::string install = KvInstallFolder();
  if (install.empty()) return 0;
  std::string path = install + "/update_file_lock";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    KVLOG0("[%s:%d] Create or open file %s failed!", __FILE__, __LINE__, path.c_str());
    return 0;
  }
  for (int attempt = 0; attempt < tries; ++attempt) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK does not block, which leaves room for the quit check. These locks belong to the
    // process, and closing any descriptor of the file drops them, so no other code here may open
    // and close it.
    if (fcntl(fd, F_SETLK, &lock) == 0) return 1;  // held, with the file open, until the process ends
    KVLOG0("[%s:%d] Another zrnupd process is running, wait!", __FILE__, __LINE__);
    KvCommonUtil::KvSleep(1000);
    if (PupdateTellcmd.IsQuit()) {
      KVLOG0("[%s:%d] Task get 'quit' command to shutdown!", __FILE__, __LINE__);
      break;
    }
  }
  close(fd);
  return 0;
}

KvTellCommandZRNUpd::~KvTellCommandZRNUpd() { Close(); }

void KvTellCommandZRNUpd::Close() {
  if (m_hQueue != 0) MQClose(m_hQueue, 0);
  // Zeroing the handle makes a second Close, such as the destructor's, do nothing.
  m_hQueue = 0;
}

void KvTellCommandZRNUpd::GetQueueName(char* out, size_t size, const char* taskPath) {
  GetServerTaskQueueName(out, static_cast<int>(size), taskPath);
}

uint32_t KvTellCommandZRNUpd::GetCmdNum(const char* message, size_t length) {
  size_t markerLength = strlen(lmbcsTellCmdSequenceNum);
  if (message == nullptr || length < 1 + markerLength || memcmp(message + 1, lmbcsTellCmdSequenceNum, markerLength) != 0)
    return 0;
  // A marker is one leading character, the marker text and the digits; a final "1" gives 1. The
  // copy supplies the terminator strtoul needs.
  std::string digits(message + 1 + markerLength, length - 1 - markerLength);
  return static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 10));
}

bool KvTellCommandZRNUpd::IsQuit() const { return m_hQueue != 0 && MQIsQuitPending(m_hQueue); }

STATUS KvTellCommandZRNUpd::InitConsoleQueue(const char* taskPath) {
  char name[260];
  GetQueueName(name, sizeof name, taskPath);
  STATUS status = MQCreate(name, 0, 0);
  if (status == ERR_MQ_QUITTING) return NOERROR;
  if (status != NOERROR && status != ERR_MQ_EXISTS) return status;
  bool created = status == NOERROR;
  status = MQOpen(name, 0, &m_hQueue);
  if (status != NOERROR) {
    m_hQueue = 0;
    return status;
  }
  char message[257];
  if (created) {
    m_dwCmdNum = 1;
    m_bFirstInstance = 1;
    int length = kv_snprintf(message, sizeof message, " %s%u", lmbcsTellCmdSequenceNum, m_dwCmdNum);
    return MQPut(m_hQueue, 1, message, static_cast<WORD>(length), 0);
  }
  m_bQueueExisted = 1;
  // The creator put its marker when it made the queue; a queue without one
  // (emptied by a reader that died) is not waited on for ever.
  for (int attempt = 0; attempt < s_markerTries; ++attempt) {
    WORD length = 0;
    if (MQGet(m_hQueue, message, 256, 0, 0, &length) != NOERROR) {
      KvCommonUtil::KvSleep(1000);
      continue;
    }
    // MQGet takes the message off the queue, so it is put back for the other instances.
    MQPut(m_hQueue, 1, message, length, 0);
    uint32_t number = GetCmdNum(message, length);
    if (number != 0) {
      m_dwCmdNum = number;
      break;
    }
  }
  return NOERROR;
}
