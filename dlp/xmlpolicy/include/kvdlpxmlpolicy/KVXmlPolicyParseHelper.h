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
  // Collection back to an XML policy: assets, templates and data-at-rest
  // rules (data-in-motion rules are not exported). Never fail.
  static bool reverseXmlPolicySAPolicy(_KVSAPolicy& policy, const kvdlppd::KVDLPPDCollection& collection);
  static bool reverseXmlPolicyDigitalAssets(_KVDigitalAssets& assets, const kvdlppd::KVDLPPDCollection& collection);
  static bool reverseXmlPolicyFingerprint(std::vector<_KVFingerprint>& out, const kvdlppd::KVDLPPDCollection& c);
  static bool reverseXmlPolicyEntity(std::vector<_KVEntity>& out, const kvdlppd::KVDLPPDCollection& c);
  static bool reverseXmlPolicyDictionary(std::vector<_KVDictionary>& out, const kvdlppd::KVDLPPDCollection& c);
  static bool reverseXmlPolicyFileAttribute(std::vector<_KVFileAttribute>& out, const kvdlppd::KVDLPPDCollection& c);
  static bool reverseXmlPolicyComplianceTemplate(_KVComplianceTemplates& out, const kvdlppd::KVDLPPDCollection& c);
  static bool reverseXmlPolicyCompanyPolicy(_KVCompanyPolicies& out, const kvdlppd::KVDLPPDCollection& c);
  static bool reverseXmlPolicyDataDiscovery(_KVDataDiscoveries& out, const kvdlppd::KVDLPPDCollection& c);
  // Index of the first dictionary named `name`, -1 when none.
  static int xsdrFindIdxWithName(const std::vector<_KVDictionary>& dictionaries, const std::string& name);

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
  template <typename Row>
  static std::string pdFindNameWithCode(const std::vector<Row>& rows, int code) {
    for (const Row& row : rows) {
      if (row.code == code) return row.name;
    }
    return std::string();
  }
  template <typename Row>
  static std::string pdFindNameWithId(const std::vector<Row>& rows, long long id) {
    for (const Row& row : rows) {
      if (row.id == id) return row.name;
    }
    return std::string();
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

// Rows below parentId, each followed at once by its own descendants.
std::vector<kvdlppd::QF_SI_COND_TEMPLATE> pdFindTemplatesWithParentId(
    const std::vector<kvdlppd::QF_SI_COND_TEMPLATE>& rows, long long parentId);

}  // namespace kvdlpxmlpolicy

#endif  // KVDLPXMLPOLICY_KVXMLPOLICYPARSEHELPER_H
