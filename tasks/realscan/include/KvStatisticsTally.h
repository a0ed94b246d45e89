// KvStatisticsTally - the statistics of the records one scan thread scans in
// a row, added up and published together.
//
// Publishing one record's statistics is a write transaction of the server's
// statistics per counter; a database scan publishes thousands of records a
// second, one after the other, and that write was a large share of its cost.
// The tally keeps the sums and publishes them once it holds
// kRecordsPerPublish records or its oldest unpublished record is
// kPublishInterval old, when its owner says so (its queue ran empty) and
// when it ends. The published totals are those of publishing each record on
// its own; they only show up to one interval later.
#ifndef REALSCAN_KVSTATISTICSTALLY_H
#define REALSCAN_KVSTATISTICSTALLY_H

#include <chrono>
#include <cstddef>

#include "KvStatistics.h"

class KvStatisticsTally {
 public:
  static constexpr size_t kRecordsPerPublish = 100;
  static constexpr std::chrono::milliseconds kPublishInterval{1000};

  explicit KvStatisticsTally(unsigned scanType, size_t recordsPerPublish = kRecordsPerPublish,
                             std::chrono::milliseconds interval = kPublishInterval);
  ~KvStatisticsTally();
  KvStatisticsTally(const KvStatisticsTally&) = delete;
  KvStatisticsTally& operator=(const KvStatisticsTally&) = delete;

  // Adds one record's statistics (its scan type is the tally's); publishes
  // when due. The status of that publication, NOERROR when none was due.
  int Add(const KvStatistics& record);
  // Publishes the sums now (nothing when no record is waiting).
  int Publish();
  // Publishes the sums when the oldest waiting record is an interval old
  // (an owner with nothing to add calls it now and then).
  int PublishIfDue();
  size_t Waiting() const { return m_records; }

 private:
  KvStatistics m_sums;
  size_t m_records = 0;
  const size_t m_recordsPerPublish;
  const std::chrono::milliseconds m_interval;
  std::chrono::steady_clock::time_point m_oldest;
};

#endif  // REALSCAN_KVSTATISTICSTALLY_H
