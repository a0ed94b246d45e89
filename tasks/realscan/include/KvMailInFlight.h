// KvMailInFlight - the mail records the scan threads of this process are
// working on. A second record of the same mail (the hook forwards every
// update of a held mail, and a start hands every held mail over again) may
// reach another thread while the first scan still runs: that record is
// not claimed and is dropped, since the scan that runs decides the mail's
// fate. A claim lasts as long as its guard.
#ifndef REALSCAN_KVMAILINFLIGHT_H
#define REALSCAN_KVMAILINFLIGHT_H

#include <stddef.h>

#include <string>
#include <vector>

class KvMailInFlight {
 public:
  KvMailInFlight(const char* record, size_t length);
  ~KvMailInFlight();
  KvMailInFlight(const KvMailInFlight&) = delete;
  KvMailInFlight& operator=(const KvMailInFlight&) = delete;
  // False when another guard of this process holds the same record bytes.
  bool Claimed() const { return m_claimed; }
  // The record bytes claimed in this process now.
  static std::vector<std::string> ClaimedRecords();

 private:
  std::string m_record;
  bool m_claimed = false;
};

#endif  // REALSCAN_KVMAILINFLIGHT_H
