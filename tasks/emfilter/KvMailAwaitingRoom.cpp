// The mail events that wait for room on KV_MAIL_QUEUE (see
// KvMailAwaitingRoom.h).
#include "KvMailAwaitingRoom.h"

#include "KvEventQueue.h"

// The explicit length keeps zero bytes of the binary record in the key.
std::string KvMailAwaitingRoom::KeyOf(const EventInfo& event) {
  // The record the event puts: equal records are the same mail.
  return std::string(static_cast<const char*>(ScanEventInfoBytesOf(&event)),
                     static_cast<size_t>(GetSizeOfScanEventInfo(&event)));
}

KvMailAwaitingRoom::AddResult KvMailAwaitingRoom::Add(const EventInfo& event) {
  std::string key = KeyOf(event);
  // Looked up before the bound, so a repeat of a waiting mail is not counted as turned away when
  // the list is full.
  if (keys_.count(key) != 0) return kWaitingAlready;
  if (waiting_.size() >= kMaxMails) {
    ++turnedAway_;
    return kNoRoomHere;
  }
  keys_.insert(key);
  waiting_.push_back(event);
  return kAdded;
}

void KvMailAwaitingRoom::PopFront() {
  // The key is built from the front event, so it must go before the pop.
  keys_.erase(KeyOf(waiting_.front()));
  waiting_.pop_front();
  if (waiting_.empty()) reported_ = false;
}

bool KvMailAwaitingRoom::IsReportDue(time_t now) {
  if (waiting_.empty() && turnedAway_ == 0) return false;
  // After a report at 100, calls up to 159 return false and 160 is due again.
  if (reported_ && now - lastReport_ < kReportIntervalSeconds) return false;
  reported_ = true;
  lastReport_ = now;
  return true;
}

size_t KvMailAwaitingRoom::TakeTurnedAway() {
  size_t count = turnedAway_;
  turnedAway_ = 0;
  return count;
}
