// KvStatistics: scan counters published as server statistics of the
// facility "ZRN", and the version statistics.
#include <string.h>
#include "KvStatistics.h"

#include <math.h>
#include <string.h>

#include "KvBoundedText.h"
#include "KvNote.h"
#include "KvRealtimeBuild.h"
#include "NOKSIScanEngine.h"
#include "PLOMScanEngine.h"
#include "notes/nls.h"
#include "notes/stats.h"

namespace {

// Counter values, mail names and database names share one slot number, so a slot's position is its
// meaning. SetFromScan or Add fills the slots, then UpdateAllStat asks StatName for each slot's
// name under the object's scan type and adds the value to the server statistic. Version texts take
// a separate path through Initialize, and Release deletes both kinds.
const char* const kFacility = "ZRN";
const unsigned kDatabaseCounters = 15;

const char* const kMailNames[KvStatistics::kCounters] = {
    "Mail.AmountMails",       "Mail.BlockedMails",     "Mail.CleanedMails",     "Mail.CleanedFiles",
    "Mail.DeletedFiles",      "Mail.InfectedFiles",    "Mail.InfectedMails",    "Mail.ProcessedMails",
    "Mail.QuarantinedMails",  "Mail.RemovedMacrosFiles", "Mail.ScannedAmount",  "Mail.ScannedFiles",
    "Mail.TotalScanned",      "Mail.UnCleanableMails", "Mail.UnCleanedFiles",   "Mail.SplittedMails",
    "Mail.DelayedMails",      "Mail.ForwardMails",     "Mail.SpamMails",        "Mail.QbxMails",
    nullptr};

// A null entry is a counter with no database statistic. It holds the slot open so that later names
// stay aligned with kMailNames.
const char* const kDatabaseNames[KvStatistics::kCounters] = {
    "Database.AmountDocument",     nullptr,
    "Database.CleanedDocument",    "Database.CleanedFiles",
    "Database.DeletedFiles",       "Database.InfectedFiles",
    "Database.InfectedDocument",   "Database.ProcessedDocument",
    "Database.QuarantinedDocuments", "Database.RemovedMacrosFiles",
    "Database.ScannedAmount",      "Database.ScannedFiles",
    "Database.TotalScanned",       "Database.UnCleanableDocuments",
    "Database.UnCleanedFiles",     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const char* const kVersionNames[] = {"Current.Version", "Current.ScanEngineVersion", "Current.VirusPatternVersion"};

// Final actions of a scan.
enum { kModified = 1, kBlocked = 2, kQuarantined = 3, kRedirected = 4, kDelayed = 5, kModifiedQuarantined = 6 };

}  // namespace

KvStatistics::KvStatistics() : m_dwScanType(KV_STAT_MAIL) {
  for (unsigned i = 0; i < kCounters; ++i) m_counters[i] = 0;
}

void KvStatistics::SetStat(unsigned index, double value) {
  if (index < kCounters) m_counters[index] = value;
}

const char* KvStatistics::StatName(unsigned scanType, unsigned index) {
  if (index >= kCounters) return nullptr;
  if (scanType == KV_STAT_MAIL) return kMailNames[index];
  // The range test relies on the database scan types having consecutive values.
  if (scanType >= KV_STAT_DB_REALTIME && scanType <= KV_STAT_DB_SCHEDULE && index < kDatabaseCounters)
    return kDatabaseNames[index];
  return nullptr;
}

// Publishing is additive, so calling this twice without Clear counts the same values twice. The
// result is the status of the last update made, or NOERROR when nothing was published.
int KvStatistics::UpdateAllStat() {
  STATUS last = NOERROR;
  for (unsigned i = 0; i < kCounters; ++i) {
    const char* name = StatName(m_dwScanType, i);
    if (name == nullptr || m_counters[i] == 0) continue;  // a NaN is not 0: published
    NUMBER value = m_counters[i];
    last = StatUpdate(kFacility, name, ST_ADDITIVE, VT_NUMBER, &value);
  }
  return last;
}

int KvStatistics::UpdateEnginePatternVersion() {
  char version[1024];
  // The length of the text itself: the translation reads that many bytes.
  WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, g_szZrnBuildVersion,
                            static_cast<WORD>(strnlen(g_szZrnBuildVersion, sizeof version - 1)), version,
                            sizeof version - 1);
  // OSTranslate returns a length and writes no terminator.
  version[length < sizeof version ? length : sizeof version - 1] = 0;
  StatUpdate(kFacility, kVersionNames[0], ST_ADDITIVE, VT_TEXT, version);

  char text[1024] = {0};
  NOKSIScanEngine::GetEngineVersion(text, sizeof text);
  // The second engine is asked only when the first left the text empty.
  if (text[0] == 0) PLOMScanEngine::GetEngineVersion(text, sizeof text);
  StatUpdate(kFacility, kVersionNames[1], ST_ADDITIVE, VT_TEXT, text);
  // Without this reset, a pattern query that writes nothing would publish the engine version as
  // the pattern version.
  text[0] = 0;
  NOKSIScanEngine::GetPatternVersion(text, sizeof text);
  if (text[0] == 0) PLOMScanEngine::GetPatternVersion(text, sizeof text);
  StatUpdate(kFacility, kVersionNames[2], ST_ADDITIVE, VT_TEXT, text);
  return 0;
}

int KvStatistics::Initialize() {
  UpdateEnginePatternVersion();
  return 0;
}

// No scan type is known here, so the names of both tables are deleted. Run it after the scan
// threads have ended, because a later update would publish again.
void KvStatistics::Release() {
  for (const char* name : kVersionNames) StatDelete(kFacility, name);
  for (unsigned i = 0; i < kCounters; ++i) {
    if (kMailNames[i] != nullptr) StatDelete(kFacility, kMailNames[i]);
    if (kDatabaseNames[i] != nullptr) StatDelete(kFacility, kDatabaseNames[i]);
  }
}

// Describes one mail: with counters[5] = 2 and action 3, InfectedFiles is 2 while AmountMails,
// InfectedMails and QuarantinedMails are 1. The counters array needs at least 12 entries, and
// slots not set here keep their old values.
void KvStatistics::SetFromScan(unsigned finalAction, KvNote* note, const uint32_t* counters) {
  SetStat(10, note != nullptr ? static_cast<double>(note->GetSize()) : 0);
  SetStat(0, 1);
  for (unsigned index : {11u, 5u, 9u, 4u, 3u}) SetStat(index, counters[index]);
  if (counters[5] != 0) SetStat(6, 1);
  switch (finalAction) {
    case kModified: SetStat(2, 1); break;
    case kBlocked: SetStat(1, 1); break;
    case kQuarantined:
    // A mail both modified and quarantined counts only as quarantined, not as cleaned.
    case kModifiedQuarantined: SetStat(8, 1); break;
    case kRedirected: SetStat(17, 1); break;
    case kDelayed: SetStat(16, 1); break;
    default: break;
  }
}

// The scan type is not taken from the record; the sums are published under this object's own type.
void KvStatistics::Add(const KvStatistics& record) {
  for (unsigned i = 0; i < kCounters; ++i) m_counters[i] += record.m_counters[i];
}

// Keeps the scan type, so KvStatisticsTally can go on adding after a publish.
void KvStatistics::Clear() {
  for (unsigned i = 0; i < kCounters; ++i) m_counters[i] = 0;
}

extern "C" int UpdateStatistics(KvStatistics* statistics, unsigned finalAction, KvNote* note, uint32_t* counters) {
  if (statistics == nullptr || counters == nullptr) return 0;
  statistics->SetFromScan(finalAction, note, counters);
  return statistics->UpdateAllStat();
}
