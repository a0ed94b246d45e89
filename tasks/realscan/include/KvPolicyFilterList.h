// KvPolicyFilterList.h - the filters of one rule, built in the fixed order
// of the rule's kind of scan, one scanner object per filter.
#ifndef REALSCAN_KVPOLICYFILTERLIST_H
#define REALSCAN_KVPOLICYFILTERLIST_H

#include <stdint.h>

#include <vector>

#include "KvPolicyFilter.h"

class KvDLPScanner;
class KvRegKey;
struct KvEUQCache;

// Status when the filter array cannot be allocated.
constexpr int KV_FILTER_ERR_NO_MEMORY = -25524;

class KvPolicyFilterList {
 public:
  KvPolicyFilterList();
  ~KvPolicyFilterList();
  KvPolicyFilterList(const KvPolicyFilterList&) = delete;
  KvPolicyFilterList& operator=(const KvPolicyFilterList&) = delete;

  // Builds and loads the filters of the scan type for the rule; 0,
  // KV_FILTER_ERR_NO_MEMORY or KV_FILTER_ERR_TYPE. The name is not used.
  int LoadPlicyFilterList(KvRegKey* rule, const char* name, ZRNScannerType type, KvRegKey* localSettings);
  KvPolicyFilter* GetPolicyFilter(unsigned index) const;
  uint32_t GetCount() const { return m_count; }
  // The filters switched on at the build, in run order, with their types:
  // a mail's rules walk these instead of every filter object (a rule has a
  // few, each a large object of its own that a walk would bring in).
  struct EnabledFilter {
    KVZRNScanFilterType type;
    KvPolicyFilter* filter;
  };
  const std::vector<EnabledFilter>& GetEnabledFilters() const { return m_enabledFilters; }

  // Handed in by a mail rule before the build, for the graymail filter.
  void SetListKey(KvRegKey* key) { m_listKey = key; }
  void SetEUQCache(KvEUQCache* cache) { m_euqCache = cache; }

  // The filter types built for a scan type, in run order; count 0 for an
  // unknown type.
  static const KVZRNScanFilterType* FilterTypesOf(ZRNScannerType type, uint32_t* count);

 private:
  void _freeFilters();
  void _collectEnabled();

  KvPolicyFilter** m_filters;  // malloc'ed, owned
  uint32_t m_count;
  KvRegKey* m_ruleKey;
  KvRegKey* m_listKey;
  KvEUQCache* m_euqCache;
  KvDLPScanner* m_privateDLP;  // owned; only for a content filter without a DLP filter
  std::vector<EnabledFilter> m_enabledFilters;
};

#endif  // REALSCAN_KVPOLICYFILTERLIST_H
