// ZELKMetaDB - the task's in-memory registry of parked mails on their way:
// which mails are claimed for an upload (the in-progress set), which mails
// wait for which sample's report (the waiting sample map), how many mails
// went to the verdict action handler, and one lock per parked note, held
// by whoever changes that note, so that two report threads (or a report and
// a check-up) never overwrite each other's save.
//
// Nothing here survives a restart: the stage item of each parked mail does.
// Every member is read and written under m_Lock; callers copy what they
// need and let go of the lock before they open a note or send a message.
#ifndef TASKS_SANDBOX_ZELKMETADB_H
#define TASKS_SANDBOX_ZELKMETADB_H

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ZelkSupport.h"
#include "notes/global.h"

class ZELKMetaDB {
 public:
  static ZELKMetaDB* Instance();
  static ThreadLock m_Lock;

  std::set<NOTEID> m_inProgress;                      // claimed for upload, analysis not complete
  std::map<std::string, std::set<NOTEID>> m_waiting;  // sample SHA-1 -> mails waiting for its report
  uint32_t m_processed = 0;                           // mails handed to the action handler

  // The operations the task performs, each atomic under m_Lock.
  // True when the note was not claimed yet (and is now).
  bool Claim(NOTEID id);
  void WaitForSample(const std::string& sha1, NOTEID id);
  std::vector<std::string> WaitingSamples();
  std::vector<NOTEID> MailsWaitingFor(const std::string& sha1);
  // Removes the note from that sample's set, and the sample when its set
  // becomes empty.
  void StopWaiting(const std::string& sha1, NOTEID id);
  void Release(NOTEID id);
  // Forgets a note entirely: the in-progress set and every sample set.
  void Forget(NOTEID id);
  void CountProcessed();
  uint32_t Processed();

  // Serialises the changes of one parked note between threads.
  class NoteLock {
   public:
    explicit NoteLock(NOTEID id);
    ~NoteLock();
    NoteLock(const NoteLock&) = delete;
    NoteLock& operator=(const NoteLock&) = delete;

   private:
    NOTEID m_id;
    std::shared_ptr<std::mutex> m_mutex;
  };

 private:
  std::shared_ptr<std::mutex> LockOf(NOTEID id);
  void DropLock(NOTEID id);
  std::map<NOTEID, std::weak_ptr<std::mutex>> m_noteLocks;
};

#endif  // TASKS_SANDBOX_ZELKMETADB_H
