// KvScanThreadStatistics - the statistics one scan thread publishes, added up
// per scan type and published together.
//
// Publishing a scanned mail's statistics is a write transaction of the
// server's statistics per counter, a large share of a small mail's cost. The
// thread keeps the sums (a KvStatisticsTally per scan type: mail, database
// event) and publishes them when a tally is due (checked on every record and
// while the thread's queue is empty) and when the thread ends, which is
// before the task deletes its statistics. The published totals are those of
// publishing each record on its own; they show up at most one tally interval
// later.
#ifndef REALSCAN_KVSCANTHREADSTATISTICS_H
#define REALSCAN_KVSCANTHREADSTATISTICS_H

#include <stdint.h>

#include <chrono>

#include "KvStatistics.h"
#include "KvStatisticsTally.h"

class KvNote;

class KvScanThreadStatistics {
 public:
  explicit KvScanThreadStatistics(std::chrono::milliseconds interval = KvStatisticsTally::kPublishInterval);
  ~KvScanThreadStatistics() = default;
  KvScanThreadStatistics(const KvScanThreadStatistics&) = delete;
  KvScanThreadStatistics& operator=(const KvScanThreadStatistics&) = delete;

  // Adds one record to the tally of its scan type, publishing when due; a
  // record of another scan type is published at once. The status of what
  // was published, NOERROR when nothing was.
  int Add(const KvStatistics& record);
  // Publishes every waiting sum now.
  int Publish();
  // Publishes the tallies whose oldest record is a tally interval old.
  int PublishIfDue();
  size_t Waiting() const { return m_mail.Waiting() + m_database.Waiting(); }

  // One record, filled from a scan as UpdateStatistics fills it, added to
  // the thread's tally; published on its own when there is no tally.
  static int AddScan(KvScanThreadStatistics* thread, KvStatistics* record, unsigned finalAction, KvNote* note,
                     uint32_t* counters);
  // One record as it is, added to the thread's tally or published on its own.
  static int AddRecord(KvScanThreadStatistics* thread, KvStatistics* record);

 private:
  KvStatisticsTally m_mail;
  KvStatisticsTally m_database;
};

#endif  // REALSCAN_KVSCANTHREADSTATISTICS_H
