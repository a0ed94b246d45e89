// KvStatistics - the counters of one scanned mail or database document,
// added to the server statistics of the facility "ZRN"; and the product,
// engine and pattern version statistics.
#ifndef REALSCAN_KVSTATISTICS_H
#define REALSCAN_KVSTATISTICS_H

#include <stdint.h>

class KvNote;

// Scan types.
enum KvStatScanType : uint32_t {
  KV_STAT_MAIL = 1,
  KV_STAT_DB_REALTIME = 2,
  KV_STAT_DB_MANUAL = 3,
  KV_STAT_DB_SCHEDULE = 4
};

class KvStatistics {
 public:
  static constexpr unsigned kCounters = 21;

  KvStatistics();
  void SetScanType(unsigned type) { m_dwScanType = type; }
  unsigned GetScanType() const { return m_dwScanType; }
  // Stores value at index 0..20; other indexes are ignored.
  void SetStat(unsigned index, double value);
  double GetStat(unsigned index) const { return index < kCounters ? m_counters[index] : 0; }
  // Adds every non-zero counter to its statistic; the status of the last
  // update.
  int UpdateAllStat();
  // Sets the counters of one scanned record from its scan counters, its
  // final action and its note (the size), as UpdateStatistics publishes them.
  void SetFromScan(unsigned finalAction, KvNote* note, const uint32_t* counters);
  // Adds another object's counters to these (a NaN stays a NaN).
  void Add(const KvStatistics& record);
  void Clear();

  static int UpdateEnginePatternVersion();
  static int Initialize();
  // Deletes every statistic of the tables and the version statistics.
  static void Release();

  // Statistic name of an index for a scan type, null when not published.
  static const char* StatName(unsigned scanType, unsigned index);

 private:
  double m_counters[kCounters];
  uint32_t m_dwScanType;
};

// Fills statistics from one scanned record's counters and final action and
// publishes it. Use a fresh object per record.
extern "C" int UpdateStatistics(KvStatistics* statistics, unsigned finalAction, KvNote* note, uint32_t* counters);

#endif  // REALSCAN_KVSTATISTICS_H
