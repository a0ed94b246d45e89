// Tests of the scan statistics: what one scanned mail or document adds to
// the server statistics of the facility "ZRN", and their removal at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "KvStatistics.h"
#include "KvScanThreadStatistics.h"
#include "KvStatisticsTally.h"
#include "notes/stats.h"

namespace {

class StatisticsTest : public RuntimeTest {
 protected:
  // Every "ZRN" statistic: numbers as numbers, texts as -1.
  static std::map<std::string, double> Published() {
    std::map<std::string, double> found;
    StatTraverse(
        "ZRN", nullptr,
        [](void* context, const char*, const char* name, WORD type, void* value) -> STATUS {
          auto* out = static_cast<std::map<std::string, double>*>(context);
          (*out)[name] = type == VT_NUMBER ? *static_cast<NUMBER*>(value) : -1;
          return NOERROR;
        },
        &found);
    return found;
  }
};

TEST_F(StatisticsTest, ACleanMailAddsItsSizeAndFilesOnly) {
  uint32_t counters[21] = {0};
  counters[11] = 3;  // scanned attachments
  KvStatistics stats;
  stats.SetStat(10, 2000);  // what UpdateStatistics takes from the note
  stats.SetStat(0, 1);
  stats.SetStat(11, counters[11]);
  ASSERT_EQ(stats.UpdateAllStat(), NOERROR);
  std::map<std::string, double> expected = {
      {"Mail.AmountMails", 1}, {"Mail.ScannedAmount", 2000}, {"Mail.ScannedFiles", 3}};
  EXPECT_EQ(Published(), expected);
  // A second mail adds on top.
  ASSERT_EQ(stats.UpdateAllStat(), NOERROR);
  EXPECT_EQ(Published()["Mail.ScannedAmount"], 4000);
}

TEST_F(StatisticsTest, TheFinalActionPicksItsCounter) {
  struct Case {
    unsigned action;
    const char* statistic;  // null: none beyond the amount
  } cases[] = {{1, "Mail.CleanedMails"},
               {2, "Mail.BlockedMails"},
               {3, "Mail.QuarantinedMails"},
               {4, "Mail.ForwardMails"},
               {5, "Mail.DelayedMails"},
               {6, "Mail.QuarantinedMails"},
               {0, nullptr},
               {9, nullptr}};
  for (const Case& c : cases) {
    KvStatistics::Release();
    uint32_t counters[21] = {0};
    counters[5] = 2;  // infected files make an infected mail
    KvStatistics stats;
    UpdateStatistics(&stats, c.action, nullptr, counters);
    std::map<std::string, double> found = Published();
    EXPECT_EQ(found["Mail.InfectedFiles"], 2) << c.action;
    EXPECT_EQ(found["Mail.InfectedMails"], 1) << c.action;
    size_t expectedCount = 3 + (c.statistic != nullptr ? 1 : 0);  // amount, infected files and mails
    EXPECT_EQ(found.size(), expectedCount) << c.action;
    if (c.statistic != nullptr) {
      EXPECT_EQ(found[c.statistic], 1) << c.action;
    }
  }
}

TEST_F(StatisticsTest, DatabaseObjectsUseTheirNamesAndNeverTheMailOnlyIndexes) {
  KvStatistics stats;
  stats.SetScanType(KV_STAT_DB_MANUAL);
  uint32_t counters[21] = {0};
  UpdateStatistics(&stats, 3, nullptr, counters);  // quarantined
  for (unsigned index = 15; index < 21; ++index) stats.SetStat(index, 7);
  KvStatistics::Release();
  stats.UpdateAllStat();
  std::map<std::string, double> expected = {{"Database.AmountDocument", 1}, {"Database.QuarantinedDocuments", 1}};
  EXPECT_EQ(Published(), expected);
  // An unknown scan type publishes nothing; an index out of range is ignored.
  KvStatistics::Release();
  KvStatistics other;
  other.SetScanType(9);
  other.SetStat(0, 1);
  other.SetStat(21, 5);
  other.UpdateAllStat();
  EXPECT_TRUE(Published().empty());
}

TEST_F(StatisticsTest, NothingRemainsAfterRelease) {
  KvStatistics::Initialize();
  std::map<std::string, double> versions = Published();
  EXPECT_EQ(versions.count("Current.Version"), 1u);
  EXPECT_EQ(versions.count("Current.ScanEngineVersion"), 1u);
  EXPECT_EQ(versions.count("Current.VirusPatternVersion"), 1u);
  KvStatistics mail;
  mail.SetStat(0, 1);
  mail.UpdateAllStat();
  KvStatistics db;
  db.SetScanType(KV_STAT_DB_REALTIME);
  db.SetStat(2, 1);
  db.UpdateAllStat();
  KvStatistics::Release();
  EXPECT_TRUE(Published().empty());
}

// What a run of scanned documents publishes: each on its own, or through a
// tally that adds them up first. The tally must publish the same totals
// (each document's size, files, detections and final action counted once,
// none lost or counted twice) however its publications fall.
struct ScannedDocument {
  unsigned finalAction;
  uint32_t files;
  uint32_t infected;
};
const std::vector<ScannedDocument> kRun = {{0, 1, 0}, {1, 2, 1}, {0, 1, 0}, {3, 1, 1}, {0, 0, 0},
                                           {2, 3, 2}, {6, 1, 1}, {0, 4, 0}, {1, 1, 1}};

KvStatistics Record(const ScannedDocument& document) {
  uint32_t counters[KvStatistics::kCounters + 11] = {0};
  counters[11] = document.files;
  counters[5] = document.infected;
  KvStatistics record;
  record.SetScanType(KV_STAT_DB_MANUAL);
  record.SetFromScan(document.finalAction, nullptr, counters);
  return record;
}

TEST_F(StatisticsTest, ATallyPublishesTheTotalsOfEachRecordOnItsOwn) {
  for (const ScannedDocument& document : kRun) {
    KvStatistics record = Record(document);
    ASSERT_EQ(record.UpdateAllStat(), NOERROR);
  }
  const std::map<std::string, double> alone = Published();
  ASSERT_EQ(alone.at("Database.AmountDocument"), kRun.size());
  struct Case {
    size_t recordsPerPublish;
    std::chrono::milliseconds interval;
  } cases[] = {{1, std::chrono::milliseconds(1000000)},
               {2, std::chrono::milliseconds(1000000)},
               {4, std::chrono::milliseconds(1000000)},
               {100, std::chrono::milliseconds(1000000)},
               {100, std::chrono::milliseconds(0)}};
  for (const Case& c : cases) {
    KvStatistics::Release();
    {
      KvStatisticsTally tally(KV_STAT_DB_MANUAL, c.recordsPerPublish, c.interval);
      for (const ScannedDocument& document : kRun) ASSERT_EQ(tally.Add(Record(document)), NOERROR);
    }
    EXPECT_EQ(Published(), alone) << c.recordsPerPublish << " records a publication";
  }
}

TEST_F(StatisticsTest, ATallyHoldsItsSumsUntilDueOrAsked) {
  KvStatistics::Release();
  KvStatisticsTally tally(KV_STAT_DB_MANUAL, 3, std::chrono::milliseconds(1000000));
  tally.Add(Record(kRun[1]));
  tally.Add(Record(kRun[2]));
  EXPECT_TRUE(Published().empty()) << "two records of three: not due";
  EXPECT_EQ(tally.Waiting(), 2u);
  tally.Add(Record(kRun[3]));
  EXPECT_EQ(tally.Waiting(), 0u);
  EXPECT_EQ(Published()["Database.AmountDocument"], 3);
  EXPECT_EQ(Published()["Database.ScannedFiles"], 4);
  tally.Add(Record(kRun[5]));
  ASSERT_EQ(tally.Publish(), NOERROR);
  EXPECT_EQ(Published()["Database.AmountDocument"], 4);
  EXPECT_EQ(Published()["Database.InfectedFiles"], 4);
  // Published sums start again from nothing: a second publication adds
  // nothing that was published before.
  ASSERT_EQ(tally.Publish(), NOERROR);
  EXPECT_EQ(Published()["Database.AmountDocument"], 4);
}

TEST_F(StatisticsTest, ANotANumberCounterStaysPublishedThroughATally) {
  KvStatistics::Release();
  KvStatistics odd = Record(kRun[0]);
  odd.SetStat(10, std::nan(""));
  {
    KvStatisticsTally tally(KV_STAT_DB_MANUAL);
    tally.Add(Record(kRun[2]));
    tally.Add(odd);
  }
  std::map<std::string, double> found = Published();
  ASSERT_EQ(found.count("Database.ScannedAmount"), 1u);
  EXPECT_TRUE(std::isnan(found["Database.ScannedAmount"]));
  EXPECT_EQ(found["Database.AmountDocument"], 2);
}

// A scan thread's run of mails and database events, in the order they came:
// each record carries its own scan type.
KvStatistics ThreadRecord(unsigned scanType, const ScannedDocument& document) {
  KvStatistics record = Record(document);
  record.SetScanType(scanType);
  return record;
}

TEST_F(StatisticsTest, AScanThreadPublishesTheTotalsOfEachRecordOnItsOwn) {
  // Mail, database-event and (published at once) manual-scan records mixed.
  const unsigned types[] = {KV_STAT_MAIL, KV_STAT_DB_REALTIME, KV_STAT_MAIL, KV_STAT_DB_MANUAL};
  auto typeOf = [&types](size_t index) { return types[index % (sizeof types / sizeof types[0])]; };
  for (size_t i = 0; i < kRun.size(); ++i) ASSERT_EQ(ThreadRecord(typeOf(i), kRun[i]).UpdateAllStat(), NOERROR);
  const std::map<std::string, double> alone = Published();
  ASSERT_GT(alone.at("Mail.AmountMails"), 0);
  ASSERT_GT(alone.at("Database.AmountDocument"), 0);
  for (std::chrono::milliseconds interval : {std::chrono::milliseconds(0), std::chrono::milliseconds(1000000)}) {
    KvStatistics::Release();
    {
      KvScanThreadStatistics thread(interval);
      for (size_t i = 0; i < kRun.size(); ++i) {
        KvStatistics record = ThreadRecord(typeOf(i), kRun[i]);
        ASSERT_EQ(KvScanThreadStatistics::AddRecord(&thread, &record), NOERROR);
      }
      if (interval.count() > 0) {
        // Only the manual-scan records, which no tally of the thread keeps.
        std::map<std::string, double> early = Published();
        EXPECT_EQ(early.count("Mail.AmountMails"), 0u);
        EXPECT_EQ(early["Database.AmountDocument"], 2);
        EXPECT_EQ(thread.Waiting(), kRun.size() - 2);
      }
    }  // the thread ends
    EXPECT_EQ(Published(), alone) << interval.count() << " ms";
  }
}

TEST_F(StatisticsTest, AnIdleScanThreadPublishesWhatWaitsOnlyOnceItIsDue) {
  uint32_t counters[KvStatistics::kCounters + 11] = {0};
  counters[11] = 2;
  for (std::chrono::milliseconds interval : {std::chrono::milliseconds(1000000), std::chrono::milliseconds(1)}) {
    KvStatistics::Release();
    KvScanThreadStatistics thread(interval);
    KvStatistics record;
    record.SetScanType(KV_STAT_MAIL);
    ASSERT_EQ(KvScanThreadStatistics::AddScan(&thread, &record, 0, nullptr, counters), NOERROR);
    if (interval.count() > 1000) {
      ASSERT_EQ(thread.PublishIfDue(), NOERROR);
      EXPECT_EQ(thread.Waiting(), 1u) << "not due: held";
      EXPECT_EQ(Published().count("Mail.AmountMails"), 0u);
      ASSERT_EQ(thread.Publish(), NOERROR);
    } else {
      // Due a moment later: the idle thread's calls publish it.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (thread.Waiting() > 0 && std::chrono::steady_clock::now() < give_up) thread.PublishIfDue();
      EXPECT_EQ(thread.Waiting(), 0u);
    }
    std::map<std::string, double> found = Published();
    EXPECT_EQ(found["Mail.AmountMails"], 1) << interval.count() << " ms";
    EXPECT_EQ(found["Mail.ScannedFiles"], 2) << interval.count() << " ms";
  }
}

TEST_F(StatisticsTest, WithoutAScanThreadEachRecordIsPublishedAtOnce) {
  KvStatistics::Release();
  uint32_t counters[KvStatistics::kCounters + 11] = {0};
  counters[5] = 1;
  KvStatistics record;
  ASSERT_EQ(KvScanThreadStatistics::AddScan(nullptr, &record, 2, nullptr, counters), NOERROR);
  std::map<std::string, double> found = Published();
  EXPECT_EQ(found["Mail.AmountMails"], 1);
  EXPECT_EQ(found["Mail.InfectedMails"], 1);
  EXPECT_EQ(found["Mail.BlockedMails"], 1);
}

}  // namespace
