// KvPolicyFilter.h - one filter of a rule: a scanner object bound to the
// rule's settings, switched on or off by the rule. The filter classes for
// each filter type derive from it (rules/KvPolicyFilters.h).
#ifndef REALSCAN_KVPOLICYFILTER_H
#define REALSCAN_KVPOLICYFILTER_H

#include <stdint.h>

class KvActionHandle;
class KvMailMessage;
class KvRegKey;

// The scan a filter list is built for (the numbering of the virus
// scanner's KvZELKScanner::ZRNScannerType).
enum ZRNScannerType : uint32_t {
  ZRN_SCAN_MAIL = 1,         // real-time mail
  ZRN_SCAN_REALTIME_DB = 2,  // real-time database
  ZRN_SCAN_MANUAL_DB = 3,    // manual database scan
  ZRN_SCAN_SCHEDULED_DB = 4  // scheduled database scan
};

enum KVZRNScanFilterType : uint32_t {
  KV_FILTER_VIRUS = 0,       // plain virus scan; no list builds it
  KV_FILTER_CONTENT = 1,     // content filter
  KV_FILTER_SCRIPT = 2,      // Notes script filter
  KV_FILTER_MESSAGE = 4,     // message properties
  KV_FILTER_ATTACHMENT = 5,  // attachment filter
  KV_FILTER_DLP = 6,         // DLP filter
  KV_FILTER_ZELK = 7,        // virus scan that also marks files for the sandbox
  KV_FILTER_GRAYMAIL = 8     // graymail
};

// Where a filter type's settings are: the rule's subkey and its switch.
struct ZRNFilterListRow {
  const char* subkey;
  const char* enableValue;
  KVZRNScanFilterType type;
};
extern const ZRNFilterListRow ZRNFilterLists[8];

// Status for a filter type that has no filter class / no table row.
constexpr int KV_FILTER_ERR_TYPE = 1014;
// Status for a content or DLP filter without a shared scan setting.
constexpr int KV_FILTER_ERR_NO_CONTENT_SETTING = 45413;
// Status of the graymail filter without mail, outcome or action handle.
constexpr int KV_FILTER_ERR_GRAYMAIL_ARGS = 40401;

class KvPolicyFilter {
 public:
  KvPolicyFilter();
  virtual ~KvPolicyFilter();
  KvPolicyFilter(const KvPolicyFilter&) = delete;
  KvPolicyFilter& operator=(const KvPolicyFilter&) = delete;

  // Binds the filter to the rule and loads its scanner; 0 or a status.
  virtual int LoadPolicyFilter(KvRegKey* rule);
  // Scans a mail (real-time mail scan) / a document (database scans); the
  // scanner's own answer; callers look at the outcome word only.
  virtual int Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle);
  virtual int ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle);

  // The filter type of this object.
  virtual KVZRNScanFilterType GetFilterType() const = 0;

  // Binds the filter to its subkey of the rule and reads its switch: 0, the
  // subkey's lookup status, or KV_FILTER_ERR_TYPE.
  int _LoadCommonSetting(KvRegKey* rule, KVZRNScanFilterType type);
  // Whether the rule switches the filter type on, read as _LoadCommonSetting
  // reads it, without a debug line.
  static bool IsSwitchedOn(KvRegKey* rule, KVZRNScanFilterType type);

  uint32_t IsEnabled() const { return m_enabled; }
  void SetEnabled(uint32_t enabled) { m_enabled = enabled; }
  KvRegKey* GetFilterKey() const { return m_filterKey; }
  KvRegKey* GetRuleKey() const { return m_ruleKey; }
  KvRegKey* GetLocalKey() const { return m_localKey; }
  void SetLocalKey(KvRegKey* key) { m_localKey = key; }
  ZRNScannerType GetScannerType() const { return m_scannerType; }
  void SetScannerType(ZRNScannerType type) { m_scannerType = type; }

 protected:
  uint32_t m_enabled;
  KvRegKey* m_filterKey;  // not owned
  KvRegKey* m_ruleKey;    // not owned
  KvRegKey* m_localKey;   // not owned
  ZRNScannerType m_scannerType;
};

#endif  // REALSCAN_KVPOLICYFILTER_H
