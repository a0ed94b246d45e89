// KVXmlPolicyParseHelper: turns the policy documents' object models into the
// rows of a policy collection.
#ifndef KVDLPXMLPOLICY_KVXMLPOLICYPARSEHELPER_H
#define KVDLPXMLPOLICY_KVXMLPOLICYPARSEHELPER_H

#include "kvdlppd/KVDLPPDCollection.h"
#include <string>
#include <vector>

#include "kvdlpxmlpolicy/KVSAPolicy.h"
#include "kvdlpxmlpolicy/KVSAPolicyEnum.h"

namespace kvdlpxmlpolicy {

class KVXmlPolicyParseHelper {
 public:
  // Appends the enumeration tables of the document; always true. Sections
  // with an unknown table name are skipped; nothing is emptied first.
  static bool parseXmlPolicyEnum(const _KVSAPolicyEnum& policyEnum, kvdlppd::KVDLPPDCollection& collection);

  // XML policy to rows. A section whose command is not "append" first
  // empties its tables; new rows take ids after the largest id present.
  static bool parseXmlPolicySAPolicy(const _KVSAPolicy& policy, kvdlppd::KVDLPPDCollection& collection);
  static bool parseXmlPolicyDigitalAssets(const _KVDigitalAssets& assets, kvdlppd::KVDLPPDCollection& collection);
  static bool parseXmlPolicyDictionary(const std::vector<_KVDictionary>& dictionaries,
                                       kvdlppd::KVDLPPDCollection& collection);
  static bool parseXmlPolicyEntity(const std::vector<_KVEntity>& entities, kvdlppd::KVDLPPDCollection& collection);
  // Skips (and reports false for) a fingerprint whose source id is taken.
  static bool parseXmlPolicyFingerprint(const std::vector<_KVFingerprint>& fingerprints,
                                        kvdlppd::KVDLPPDCollection& collection);
  static bool parseXmlPolicyFileAttribute(const std::vector<_KVFileAttribute>& attributes,
                                          kvdlppd::KVDLPPDCollection& collection);
  static bool parseXmlPolicyComplianceTemplate(const _KVComplianceTemplates& templates,
                                               kvdlppd::KVDLPPDCollection& collection);
  // Skip (and report false for) an endpoint target without name or domain,
  // or a scan definition whose id is taken; the other rules are converted.
  static bool parseXmlPolicyCompanyPolicy(const _KVCompanyPolicies& policies, kvdlppd::KVDLPPDCollection& collection);
  static bool parseXmlPolicyDataDiscovery(const _KVDataDiscoveries& discoveries,
                                          kvdlppd::KVDLPPDCollection& collection);
  static long long pdInsertDomainTable(const std::string& name, std::vector<kvdlppd::QF_ST_DOMAIN>& domains);
  static long long pdInsertGroupTable(const std::string& name, std::vector<kvdlppd::QF_ST_EP_GRP>& groups);

  // Lookups: the code / id of the first row named `name`, -1 when none.
  template <typename Row>
  static int pdFindCodeWithName(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& row : rows) {
      if (row.name == name) return row.code;
    }
    return -1;
  }
  template <typename Row>
  static long long pdFindIdWithName(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& row : rows) {
      if (row.name == name) return row.id;
    }
    return -1;
  }
  // The largest id of the table, counting from 0.
  template <typename Row>
  static long long pdMaxId(const std::vector<Row>& rows) {
    long long largest = 0;
    for (const Row& row : rows) {
      if (row.id > largest) largest = row.id;
    }
    return largest;
  }
};

}  // namespace kvdlpxmlpolicy

#endif  // KVDLPXMLPOLICY_KVXMLPOLICYPARSEHELPER_H
