// KvStatisticsTally: sums of many records' statistics (see the header).
#include "KvStatisticsTally.h"

constexpr size_t KvStatisticsTally::kRecordsPerPublish;
constexpr std::chrono::milliseconds KvStatisticsTally::kPublishInterval;

KvStatisticsTally::KvStatisticsTally(unsigned scanType, size_t recordsPerPublish, std::chrono::milliseconds interval)
    : m_recordsPerPublish(recordsPerPublish > 0 ? recordsPerPublish : 1), m_interval(interval) {
  m_sums.SetScanType(scanType);
}

KvStatisticsTally::~KvStatisticsTally() { Publish(); }

int KvStatisticsTally::Add(const KvStatistics& record) {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (m_records == 0) m_oldest = now;
  m_sums.Add(record);
  ++m_records;
  if (m_records >= m_recordsPerPublish || now - m_oldest >= m_interval) return Publish();
  return 0;
}

int KvStatisticsTally::Publish() {
  if (m_records == 0) return 0;
  int status = m_sums.UpdateAllStat();
  // A failed update is not tried again: publishing each record on its own
  // lost that record's counts the same way.
  m_sums.Clear();
  m_records = 0;
  return status;
}

int KvStatisticsTally::PublishIfDue() {
  if (m_records == 0 || std::chrono::steady_clock::now() - m_oldest < m_interval) return 0;
  return Publish();
}
