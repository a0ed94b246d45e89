// kv_policy_filter_list.cpp - building a rule's filters in the fixed order
// of its kind of scan; the content filter last, bound to a DLP scanner. A
// filter the rule switches off keeps its place without its scanner.
#include "KvPolicyFilterList.h"

#include <stdlib.h>

#include "KvCommonUtil.h"
#include "KvPolicyFilters.h"

namespace {

// Builds the array of filters that a policy rule runs, in the order of the table for the kind of
// scan. LoadPlicyFilterList picks the table, creates a real or a switched-off filter for each type
// and loads it from the rule's key, but leaves the content filter until the DLP filter exists, as
// the two share a scanner. _collectEnabled then records which filters report themselves enabled.
// The list owns the filters and the private DLP scanner, and _freeFilters releases both. The list
// key and the EUQ cache have to be set before the load, because the graymail filter receives them
// during it.
const KVZRNScanFilterType kMailList[] = {KV_FILTER_ZELK, KV_FILTER_MESSAGE, KV_FILTER_ATTACHMENT, KV_FILTER_CONTENT,
                                         KV_FILTER_DLP,  KV_FILTER_SCRIPT,  KV_FILTER_GRAYMAIL};
const KVZRNScanFilterType kRealtimeDBList[] = {KV_FILTER_ZELK, KV_FILTER_ATTACHMENT, KV_FILTER_SCRIPT};
const KVZRNScanFilterType kDBScanList[] = {KV_FILTER_ZELK, KV_FILTER_ATTACHMENT, KV_FILTER_CONTENT, KV_FILTER_DLP,
                                           KV_FILTER_SCRIPT};

KvPolicyFilter* CreateFilter(KVZRNScanFilterType type) {
  switch (type) {
    case KV_FILTER_VIRUS:
      return new KvPolicyVirusFilter();
    case KV_FILTER_CONTENT:
      return new KvPolicyLMbrFilter();
    case KV_FILTER_SCRIPT:
      return new KvPolicySBSFilter();
    case KV_FILTER_MESSAGE:
      return new KvPolicyCommFilter();
    case KV_FILTER_ATTACHMENT:
      return new KvPolicyAttachFilter();
    case KV_FILTER_DLP:
      return new KvPolicyDLPFilter();
    case KV_FILTER_ZELK:
      return new KvPolicyZELKFilter();
    case KV_FILTER_GRAYMAIL:
      return new KvGrayMailFilter();
  }
  return nullptr;
}

// Answers from the type alone, so the build can refuse an unknown type before it allocates
// anything. Without this test an unknown type that is switched off would get a KvSwitchedOffFilter
// instead of an error. The cases must stay the same as those of CreateFilter.
bool HasFilterClass(KVZRNScanFilterType type) {
  switch (type) {
    case KV_FILTER_VIRUS:
    case KV_FILTER_CONTENT:
    case KV_FILTER_SCRIPT:
    case KV_FILTER_MESSAGE:
    case KV_FILTER_ATTACHMENT:
    case KV_FILTER_DLP:
    case KV_FILTER_ZELK:
    case KV_FILTER_GRAYMAIL:
      return true;
  }
  return false;
}

}  // namespace

// The count is written on every path, with 0 beside the null result. The returned table is static,
// so the caller must not free it.
const KVZRNScanFilterType* KvPolicyFilterList::FilterTypesOf(ZRNScannerType type, uint32_t* count) {
  switch (type) {
    case ZRN_SCAN_MAIL:
      *count = sizeof(kMailList) / sizeof(kMailList[0]);
      return kMailList;
    case ZRN_SCAN_REALTIME_DB:
      *count = sizeof(kRealtimeDBList) / sizeof(kRealtimeDBList[0]);
      return kRealtimeDBList;
    case ZRN_SCAN_MANUAL_DB:
    case ZRN_SCAN_SCHEDULED_DB:
      *count = sizeof(kDBScanList) / sizeof(kDBScanList[0]);
      return kDBScanList;
  }
  *count = 0;
  return nullptr;
}

KvPolicyFilterList::KvPolicyFilterList()
    : m_filters(nullptr),
      m_count(0),
      m_ruleKey(nullptr),
      m_listKey(nullptr),
      m_euqCache(nullptr),
      m_privateDLP(nullptr) {}

KvPolicyFilterList::~KvPolicyFilterList() { _freeFilters(); }

void KvPolicyFilterList::_freeFilters() {
  if (m_filters != nullptr) {
    // The filters go before m_privateDLP, since the content filter may hold a pointer to that
    // scanner.
    for (uint32_t i = 0; i < m_count; ++i) delete m_filters[i];
    free(m_filters);
  }
  m_filters = nullptr;
  m_count = 0;
  // The entries point at the filters just deleted, so they have to go as well.
  m_enabledFilters.clear();
  delete m_privateDLP;
  m_privateDLP = nullptr;
}

KvPolicyFilter* KvPolicyFilterList::GetPolicyFilter(unsigned index) const {
  if (m_filters == nullptr || index >= m_count) return nullptr;
  return m_filters[index];
}

int KvPolicyFilterList::LoadPlicyFilterList(KvRegKey* rule, const char*, ZRNScannerType type, KvRegKey* localSettings) {
  m_ruleKey = rule;
  uint32_t total = 0;
  const KVZRNScanFilterType* types = FilterTypesOf(type, &total);
  if (types == nullptr) {
    KVLOG(1, "Invalid scan type (%d)!", static_cast<int>(type));
    return 0;
  }
  // A second build replaces every filter of the first one.
  _freeFilters();
  m_filters = static_cast<KvPolicyFilter**>(calloc(total, sizeof(KvPolicyFilter*)));
  if (m_filters == nullptr) return KV_FILTER_ERR_NO_MEMORY;

  KvPolicyLMbrFilter* content = nullptr;
  KvPolicyDLPFilter* dlp = nullptr;
  // The content filter runs the DLP part through the DLP filter's scanner
  // and is switched on for it: either switch on builds both.
  const bool contentOrDLP =
      KvPolicyFilter::IsSwitchedOn(rule, KV_FILTER_CONTENT) || KvPolicyFilter::IsSwitchedOn(rule, KV_FILTER_DLP);
  for (uint32_t i = 0; i < total; ++i) {
    // Content and DLP are decided together. With content off and DLP on, contentOrDLP is true,
    // switchedOff is false for both types, and both get their real class.
    const bool contentPart = types[i] == KV_FILTER_CONTENT || types[i] == KV_FILTER_DLP;
    const bool switchedOff = contentPart ? !contentOrDLP : !KvPolicyFilter::IsSwitchedOn(rule, types[i]);
    KvPolicyFilter* filter = !HasFilterClass(types[i]) ? nullptr
                             : switchedOff              ? new KvSwitchedOffFilter(types[i])
                                                        : CreateFilter(types[i]);
    if (filter == nullptr) {
      KVLOG(1, "Invalid Filter type (%d)!", static_cast<int>(types[i]));
      _collectEnabled();  // the filters built so far still run, as they are
      return KV_FILTER_ERR_TYPE;
    }
    // m_count grows only when a filter is stored, so after an early return it matches the filled
    // slots and _freeFilters deletes exactly those.
    m_filters[m_count++] = filter;
    // The switched-off filter is still given its scanner type, local key and rule, and it fills
    // its slot, so the indexes of GetPolicyFilter agree with the table.
    if (switchedOff) {
      filter->SetScannerType(type);
      filter->SetLocalKey(localSettings);
      filter->LoadPolicyFilter(rule);
      continue;
    }
    if (types[i] == KV_FILTER_GRAYMAIL) {
      KvGrayMailFilter* gray = static_cast<KvGrayMailFilter*>(filter);
      gray->Handler().SetEUQCache(m_euqCache);
      gray->Handler().SetListKey(m_listKey);
    }
    // Both tables with a content filter list it ahead of the DLP filter, so the DLP scanner does
    // not exist yet. Only the slot is taken here; the load waits until the loop has ended.
    if (types[i] == KV_FILTER_CONTENT) {
      content = static_cast<KvPolicyLMbrFilter*>(filter);
      continue;
    }
    if (types[i] == KV_FILTER_DLP) dlp = static_cast<KvPolicyDLPFilter*>(filter);
    filter->SetScannerType(type);
    filter->SetLocalKey(localSettings);
    filter->LoadPolicyFilter(rule);
  }

  // The content filter comes last: its DLP part needs the DLP scanner.
  if (content != nullptr) {
    if (dlp != nullptr) {
      content->Scanner().SetDLPScanner(&dlp->Scanner());
    } else {
      // Owned by the list, unlike the scanner used above, which is part of the DLP filter and goes
      // with it.
      m_privateDLP = new KvDLPScanner();
      content->Scanner().SetDLPScanner(m_privateDLP);
    }
    content->SetScannerType(type);
    content->SetLocalKey(localSettings);
    content->LoadPolicyFilter(rule);
    // A disabled content filter still runs the DLP part of an enabled DLP filter.
    if (dlp != nullptr && !content->IsEnabled() && dlp->IsEnabled()) content->SetEnabled(1);
  }
  _collectEnabled();
  return 0;
}

// Reads the enabled state once, in build order, and does not follow later changes. It therefore
// has to run after the last SetEnabled, or a content filter switched on for the DLP part would be
// left out.
void KvPolicyFilterList::_collectEnabled() {
  m_enabledFilters.clear();
  for (uint32_t i = 0; i < m_count; ++i)
    if (m_filters[i]->IsEnabled()) m_enabledFilters.push_back({m_filters[i]->GetFilterType(), m_filters[i]});
}
