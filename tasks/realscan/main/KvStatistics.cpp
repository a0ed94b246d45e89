// KvStatistics: scan counters published as server statistics ("ZRN").
#include "KvStatistics.h"

KvStatistics::KvStatistics() : m_dwScanType(KV_STAT_MAIL) {
  for (unsigned i = 0; i < kCounters; ++i) m_counters[i] = 0;
}
void KvStatistics::SetStat(unsigned index, double value) {
  if (index < kCounters) m_counters[index] = value;
}
int KvStatistics::UpdateAllStat() { return 0; }
int KvStatistics::UpdateEnginePatternVersion() { return 0; }
int KvStatistics::Initialize() { return UpdateEnginePatternVersion(); }
void KvStatistics::Release() {}
const char* KvStatistics::StatName(unsigned, unsigned) { return nullptr; }
extern "C" int UpdateStatistics(KvStatistics*, unsigned, KvNote*, uint32_t*) { return 0; }
