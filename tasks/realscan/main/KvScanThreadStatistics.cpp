// KvScanThreadStatistics: a scan thread's statistics tallies (see the header).
#include "KvScanThreadStatistics.h"

// Gathers a scan thread's records in two tallies, one for mail and one for real-time databases,
// each set up with a record limit and an interval for publishing. Records of other scan types go
// past the tallies and are counted at once. The static functions also take a null thread and then
// update the statistics directly.
KvScanThreadStatistics::KvScanThreadStatistics(std::chrono::milliseconds interval)
    : m_mail(KV_STAT_MAIL, KvStatisticsTally::kRecordsPerPublish, interval),
      m_database(KV_STAT_DB_REALTIME, KvStatisticsTally::kRecordsPerPublish, interval) {}

int KvScanThreadStatistics::Add(const KvStatistics& record) {
  switch (record.GetScanType()) {
    case KV_STAT_MAIL:
      return m_mail.Add(record);
    case KV_STAT_DB_REALTIME:
      return m_database.Add(record);
    default: {
      // UpdateAllStat runs on a copy, as the caller's record is const.
      KvStatistics alone = record;
      return alone.UpdateAllStat();
    }
  }
}

int KvScanThreadStatistics::Publish() {
  int mail = m_mail.Publish();
  int database = m_database.Publish();
  // Both tallies are published before either result is looked at. A database error wins: mail 5
  // and database 0 return 5, mail 5 and database 7 return 7.
  return database != 0 ? database : mail;
}

int KvScanThreadStatistics::PublishIfDue() {
  int mail = m_mail.PublishIfDue();
  int database = m_database.PublishIfDue();
  return database != 0 ? database : mail;
}

int KvScanThreadStatistics::AddScan(KvScanThreadStatistics* thread, KvStatistics* record, unsigned finalAction,
                                    KvNote* note, uint32_t* counters) {
  if (thread == nullptr) return UpdateStatistics(record, finalAction, note, counters);
  if (record == nullptr || counters == nullptr) return 0;
  record->SetFromScan(finalAction, note, counters);
  return thread->Add(*record);
}

int KvScanThreadStatistics::AddRecord(KvScanThreadStatistics* thread, KvStatistics* record) {
  if (record == nullptr) return 0;
  return thread != nullptr ? thread->Add(*record) : record->UpdateAllStat();
}
