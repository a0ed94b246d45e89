// KvPolicyFilters.h - the filter class of each filter type: each holds its
// scanner object and binds it to the rule's settings.
#ifndef REALSCAN_RULES_KVPOLICYFILTERS_H
#define REALSCAN_RULES_KVPOLICYFILTERS_H

#include "KvAttachmentScanner.h"
#include "KvCommonMsgScanner.h"
#include "KvDLPScanner.h"
#include "KvGrayMailHandler.h"
#include "KvLumbrinScanner.h"
#include "KvPolicyFilter.h"
#include "KvScriptBombScanner.h"
#include "KvZELKScanner.h"

class CKvLumbrinScanSetting;

// Virus scan with sandbox marks (7), and the plain virus filter (0) that no
// list builds; both wrap the virus scanner.
class KvPolicyZELKFilter : public KvPolicyFilter {
 public:
  explicit KvPolicyZELKFilter(KVZRNScanFilterType type = KV_FILTER_ZELK) : m_type(type) {}
  int LoadPolicyFilter(KvRegKey* rule) override;
  int Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  int ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  KVZRNScanFilterType GetFilterType() const override { return m_type; }
  KvZELKScanner& Scanner() { return m_scanner; }

 private:
  KVZRNScanFilterType m_type;
  KvZELKScanner m_scanner;
};

class KvPolicyVirusFilter : public KvPolicyZELKFilter {
 public:
  KvPolicyVirusFilter() : KvPolicyZELKFilter(KV_FILTER_VIRUS) {}
};

class KvPolicyCommFilter : public KvPolicyFilter {
 public:
  int LoadPolicyFilter(KvRegKey* rule) override;
  int Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  KVZRNScanFilterType GetFilterType() const override { return KV_FILTER_MESSAGE; }
  KvCommonMsgScanner& Scanner() { return m_scanner; }

 private:
  KvCommonMsgScanner m_scanner;
};

class KvPolicyAttachFilter : public KvPolicyFilter {
 public:
  int LoadPolicyFilter(KvRegKey* rule) override;
  int Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  int ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  KVZRNScanFilterType GetFilterType() const override { return KV_FILTER_ATTACHMENT; }
  KvAttachmentScanner& Scanner() { return m_scanner; }

 private:
  KvAttachmentScanner m_scanner;
};

class KvPolicySBSFilter : public KvPolicyFilter {
 public:
  int LoadPolicyFilter(KvRegKey* rule) override;
  int Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  int ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  KVZRNScanFilterType GetFilterType() const override { return KV_FILTER_SCRIPT; }

 private:
  KvScriptBombScanner m_scanner;
};

// Content filter (1): its DLP part runs through a DLP scanner handed in by
// the filter list.
class KvPolicyLMbrFilter : public KvPolicyFilter {
 public:
  KvPolicyLMbrFilter() : m_setting(nullptr) {}
  ~KvPolicyLMbrFilter() override;
  int LoadPolicyFilter(KvRegKey* rule) override;
  int Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  int ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  KVZRNScanFilterType GetFilterType() const override { return KV_FILTER_CONTENT; }
  KvLumbrinScanner& Scanner() { return m_scanner; }

 private:
  bool _bothOff() const;

  CKvLumbrinScanSetting* m_setting;  // one reference held
  KvLumbrinScanner m_scanner;
};

class KvPolicyDLPFilter : public KvPolicyFilter {
 public:
  KvPolicyDLPFilter() : m_setting(nullptr) {}
  ~KvPolicyDLPFilter() override;
  int LoadPolicyFilter(KvRegKey* rule) override;
  int Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  int ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  KVZRNScanFilterType GetFilterType() const override { return KV_FILTER_DLP; }
  KvDLPScanner& Scanner() { return m_scanner; }

 private:
  KvDLPScanner m_scanner;
  CKvLumbrinScanSetting* m_setting;  // one reference held
};

class KvGrayMailFilter : public KvPolicyFilter {
 public:
  int LoadPolicyFilter(KvRegKey* rule) override;
  int Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) override;
  KVZRNScanFilterType GetFilterType() const override { return KV_FILTER_GRAYMAIL; }
  ZRKQ::KvGrayMailHandler& Handler() { return m_handler; }

 private:
  ZRKQ::KvGrayMailHandler m_handler;
};

// A filter its rule switches off: bound to its subkey and read like any
// filter, but never run (callers run enabled filters only), so it carries
// no scanner; the next load of the rules builds every filter anew.
class KvSwitchedOffFilter : public KvPolicyFilter {
 public:
  explicit KvSwitchedOffFilter(KVZRNScanFilterType type) : m_type(type) {}
  int LoadPolicyFilter(KvRegKey* rule) override { return _LoadCommonSetting(rule, m_type); }
  KVZRNScanFilterType GetFilterType() const override { return m_type; }

 private:
  KVZRNScanFilterType m_type;
};

#endif  // REALSCAN_RULES_KVPOLICYFILTERS_H
