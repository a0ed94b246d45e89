// KvMailInFlight: one process-wide set of claimed record bytes under a mutex.
#include "KvMailInFlight.h"

#include <mutex>
#include <set>

namespace {

// Lets one holder at a time claim a given record: the constructor puts its bytes into a shared set
// and the destructor takes them out, both under one mutex.
std::mutex& ClaimMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::string>& Claims() {
  static std::set<std::string> records;
  return records;
}

}  // namespace

KvMailInFlight::KvMailInFlight(const char* record, size_t length) : m_record(record, length) {
  std::lock_guard<std::mutex> guard(ClaimMutex());
  m_claimed = Claims().insert(m_record).second;
}

KvMailInFlight::~KvMailInFlight() {
  // A holder whose insert found an equal record must not erase it, since that entry belongs to the
  // first claimant.
  if (!m_claimed) return;
  std::lock_guard<std::mutex> guard(ClaimMutex());
  Claims().erase(m_record);
}

std::vector<std::string> KvMailInFlight::ClaimedRecords() {
  std::lock_guard<std::mutex> guard(ClaimMutex());
  return std::vector<std::string>(Claims().begin(), Claims().end());
}
