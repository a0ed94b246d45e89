// KvUpdateLock.h - one update run at a time: the lock file
// "update_file_lock" of the installation folder, held (an fcntl write lock
// on the whole file) from the moment it is taken until the process ends,
// and the task's console queue, through which tell zrnupd quit ends a run
// that waits for the lock. Other commands sent to the queue stay unread.
#ifndef UPDATE_KVUPDATELOCK_H
#define UPDATE_KVUPDATELOCK_H

#include <stddef.h>
#include <stdint.h>

#include "notes/global.h"

// 1 locked (for the rest of the process), 0 not: no PostsiftInstallPath,
// the file cannot be made, tries <= 0, every try refused a second apart,
// or a quit arrived on the console queue while waiting.
int LockUpdate(int tries);

// The task's console queue "MQ$" + the upper-cased base name of its path.
class KvTellCommandZRNUpd {
 public:
  KvTellCommandZRNUpd() = default;
  ~KvTellCommandZRNUpd();
  KvTellCommandZRNUpd(const KvTellCommandZRNUpd&) = delete;
  KvTellCommandZRNUpd& operator=(const KvTellCommandZRNUpd&) = delete;

  // Creates or opens the queue; a queue this process created gets the
  // marker " KV_ZRN_#1", one that existed is read (without waiting, a
  // bounded number of times) for the marker its creator put there. The last
  // status; 0 and no queue when the queue is quitting (1126).
  STATUS InitConsoleQueue(const char* taskPath);
  bool IsQuit() const;
  // Closes the queue (the destructor does it too).
  void Close();

  static void GetQueueName(char* out, size_t size, const char* taskPath);
  // The number after " KV_ZRN_#" (from the message's second character), else 0.
  static uint32_t GetCmdNum(const char* message, size_t length);
  // Reads of an existing queue before the marker is given up.
  static int s_markerTries;

  MQHANDLE m_hQueue = 0;
  uint32_t m_bQueueExisted = 0;
  uint32_t m_bFirstInstance = 0;
  static uint32_t m_dwCmdNum;
};

// The task's one console-queue object.
extern KvTellCommandZRNUpd PupdateTellcmd;

#endif  // UPDATE_KVUPDATELOCK_H
