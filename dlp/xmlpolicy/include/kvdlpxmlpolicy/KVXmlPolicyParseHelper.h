// KVXmlPolicyParseHelper: turns the policy documents' object models into the
// rows of a policy collection.
#ifndef KVDLPXMLPOLICY_KVXMLPOLICYPARSEHELPER_H
#define KVDLPXMLPOLICY_KVXMLPOLICYPARSEHELPER_H

#include "kvdlppd/KVDLPPDCollection.h"
#include "kvdlpxmlpolicy/KVSAPolicyEnum.h"

namespace kvdlpxmlpolicy {

class KVXmlPolicyParseHelper {
 public:
  // Appends the enumeration tables of the document; always true. Sections
  // with an unknown table name are skipped; nothing is emptied first.
  static bool parseXmlPolicyEnum(const _KVSAPolicyEnum& policyEnum, kvdlppd::KVDLPPDCollection& collection);
};

}  // namespace kvdlpxmlpolicy

#endif  // KVDLPXMLPOLICY_KVXMLPOLICYPARSEHELPER_H
