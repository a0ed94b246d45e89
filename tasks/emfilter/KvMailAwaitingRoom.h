// KvMailAwaitingRoom - the mail events whose ScanEventInfo the full
// KV_MAIL_QUEUE did not take. Their mails stay held (the hook held them
// before the update); the event filter puts them on the queue again, oldest
// first, once the scan task has taken records off it. An event of a mail
// that waits already adds nothing: the mail is put once.
//
// Used only from the event filter task's one thread.
#ifndef TASKS_EMFILTER_KVMAILAWAITINGROOM_H
#define TASKS_EMFILTER_KVMAILAWAITINGROOM_H

#include <stddef.h>
#include <time.h>

#include <deque>
#include <string>
#include <unordered_set>

#include "EventInfo.h"

class KvMailAwaitingRoom {
 public:
  // How often the console is told while mail waits.
  static constexpr int kReportIntervalSeconds = 60;
  // A bound on the memory kept: a mail beyond it stays held without an event
  // here, and the real-time task's held-mail sweep hands it over later.
  static constexpr size_t kMaxMails = 65536;

  enum AddResult { kAdded, kWaitingAlready, kNoRoomHere };
  AddResult Add(const EventInfo& event);

  bool Empty() const { return waiting_.empty(); }
  size_t Size() const { return waiting_.size(); }
  const EventInfo& Front() const { return waiting_.front(); }
  void PopFront();

  // True when the console is to be told now: at once when mail began to
  // wait, then once per interval while any waits.
  bool IsReportDue(time_t now);
  // Mails that found no room here since the last report (taken by the call).
  size_t TakeTurnedAway();

 private:
  static std::string KeyOf(const EventInfo& event);

  std::deque<EventInfo> waiting_;  // oldest first
  std::unordered_set<std::string> keys_;
  time_t lastReport_ = 0;
  bool reported_ = false;  // a report was made since mail began to wait
  size_t turnedAway_ = 0;
};

#endif  // TASKS_EMFILTER_KVMAILAWAITINGROOM_H
