// Policy conversion: XML policy text to a policy collection, a serialized
// policy or the predefined collection, with the integrity test and the
// template masks.
#include <memory>
#include <set>

#include "kvdlppd/SerializedPolicy.h"
#include "kvdlppe/KVDLPPolicyEngine.h"
#include "kvdlpxmlpolicy/KVSAPolicy.h"
#include "kvdlpxmlpolicy/KVXmlPolicyParseHelper.h"
#include "varnexapi/ApiState.h"
#include "varnexapi/IdentifierTables.h"
#include "varnexapi/VarnexApi.h"

using kvdlpxmlpolicy::_KVSAPolicy;

namespace {

// Turns policy XML into the collection form the engine works with, and can turn the engine's
// current policy back into XML. The converting exports share convert, which parses the text, fills
// in missing company policies, optionally tests the result and then writes enum rows and policy
// into a collection; a ConversionKind chooses the optional steps. The exports catch exceptions
// themselves, so none leaves through the C interface. Shared state is the name and mask maps, used
// under tablesMutex, and the global engine, enum and predefined collection, which are used here
// without a lock.
const char kFile[] = "VarnexConvertApi.cpp";

// Tests and records in one step: insert reports false when the name is already in the set, so the
// first call with a name returns false and the second returns true.
bool _isNameDuplicated(std::set<std::string>& names, const std::string& name) { return !names.insert(name).second; }

// Exact, case-sensitive comparison, so a building block must spell the entity name just as the
// assets do.
bool hasName(const std::vector<kvdlpxmlpolicy::_KVEntity>& entities, const std::string& name) {
  for (const auto& entity : entities) {
    if (entity._name == name) return true;
  }
  return false;
}

bool hasName(const std::vector<kvdlpxmlpolicy::_KVDictionary>& dictionaries, const std::string& name) {
  for (const auto& dictionary : dictionaries) {
    if (dictionary._name == name) return true;
  }
  return false;
}

// Which exports do what (see the table of the conversion interface).
struct ConversionKind {
  bool serialized;  // enum rows from the caller's text, default assets, identifier names
  // Takes effect only while company policies are being synthesized; a text that brings its own
  // section leaves the masks alone.
  bool recordMasks;
  // When set, the policy must have exactly one template section and one assets section, and its
  // names must resolve.
  bool checkIntegrity;
};

// Collects the bits of the whole template first and takes the lock only for the final write. A
// template with one ENTITY and one KEYWORD block gets both of those bits; blocks of other types
// add none.
void recordMask(const kvdlpxmlpolicy::_KVTemplate& t) {
  uint32_t bits = 0;
  bool any = false;
  for (const auto& rule : t._eKVMatchRule) {
    for (const auto& block : rule._eKVBuildingBlock) {
      any = true;
      if (block._sourceType == "META") bits |= varnexapi::kTemplateMaskFileAttribute;
      if (block._sourceType == "ENTITY") bits |= varnexapi::kTemplateMaskEntity;
      if (block._sourceType == "KEYWORD") bits |= varnexapi::kTemplateMaskKeyword;
    }
  }
  // A template without building blocks gets no map entry, whereas one whose blocks are all of
  // other types gets an entry with no bits added.
  if (!any) return;
  std::unique_lock<std::shared_mutex> guard(varnexapi::tablesMutex());
  // A new entry starts at 0, and bits are added to an existing one, so masks accumulate over
  // conversions under the same template name. The insertion is why the lock must be exclusive.
  g_mapTemplateMask[t._name] |= bits;
}

// Every template becomes a rule on any target, in template order.
void synthesizeCompanyPolicies(_KVSAPolicy& policy, bool recordMasks) {
  kvdlpxmlpolicy::_KVCompanyPolicies section;
  section._command = policy._command;
  // Rules are numbered from 0, so three templates give orders 0, 1 and 2.
  int order = 0;
  for (const auto& t : policy._eKVComplianceTemplates[0]._eKVTemplate) {
    kvdlpxmlpolicy::_KVPolicy rule;
    rule._name = t._name;
    rule._order = order++;
    rule._applyAnyTarget = true;
    rule._condition.push_back(t._name);
    section._eKVPolicy.push_back(rule);
    // This happens before convert runs CheckIntegrity, so masks recorded here remain even if that
    // test then rejects the policy.
    if (recordMasks) recordMask(t);
  }
  policy._eKVCompanyPolicies.push_back(section);
}

// Replaces built-in display names in the building blocks by their identifiers, for example "SSN"
// by the entity identifier ending in 01. Only the first template section is visited, which the
// caller has found to be present. A shared lock is enough because the maps are only read.
void useIdentifierNames(_KVSAPolicy& policy) {
  std::shared_lock<std::shared_mutex> guard(varnexapi::tablesMutex());
  for (auto& t : policy._eKVComplianceTemplates[0]._eKVTemplate) {
    for (auto& rule : t._eKVMatchRule) {
      for (auto& block : rule._eKVBuildingBlock) {
        // The last branch is a temporary, so the whole expression yields a temporary map, a copy
        // of the chosen one. The const reference keeps it alive to the end of the iteration, which
        // keeps the iterator below valid.
        const auto& table = block._sourceType == "ENTITY"    ? DLP2_CTLEntityNameMap
                            : block._sourceType == "KEYWORD" ? DLP2_CTLDictionaryNameMap
                                                             : std::map<std::string, std::string>();
        auto it = table.find(block._sourceName);
        // A name not in the table, such as a custom one, stays as written.
        if (it != table.end()) block._sourceName = it->second;
      }
    }
  }
}

// The common skeleton; -1 after one error line, 0 on success.
int convert(const char* policyText, const ConversionKind& kind, kvdlppd::KVDLPPDCollection& collection,
            const char* enumText, const char* defaultPolicyText) {
  // Without the integrity test later steps would still index the first template section, so the
  // early returns here establish that it exists and holds a template.
  if (policyText == nullptr || *policyText == '\0') {
    VARNEX_ERROR(kFile, "XML policy is NULL.");
    return -1;
  }
  _KVSAPolicy policy;
  if (!policy.deserialize(policyText)) {
    VARNEX_ERROR(kFile, "Error happens during parsing XML policy file");
    return -1;
  }
  if (policy._eKVComplianceTemplates.empty() || policy._eKVComplianceTemplates[0]._eKVTemplate.empty()) {
    VARNEX_ERROR(kFile, "0 template were converted from XML, possible reason is invalid XML policy file");
    return -1;
  }
  // Must come before CheckIntegrity, which compares the rewritten block names with the names in
  // the default assets.
  if (kind.serialized) useIdentifierNames(policy);
  // A policy that already has company policies keeps them unchanged.
  if (policy._eKVComplianceTemplates.size() == 1 && policy._eKVCompanyPolicies.empty()) {
    synthesizeCompanyPolicies(policy, kind.recordMasks);
  }
  if (kind.serialized) {
    kvdlpxmlpolicy::_KVSAPolicyEnum policyEnum;
    policyEnum.deserialize(enumText ? enumText : "");
    kvdlpxmlpolicy::KVXmlPolicyParseHelper::parseXmlPolicyEnum(policyEnum, collection);
    _KVSAPolicy defaults;
    defaults.deserialize(defaultPolicyText ? defaultPolicyText : "");
    // The policy's own assets are replaced, not merged. If the default text yields no assets
    // section, the count is no longer 1 and CheckIntegrity refuses the policy.
    policy._eKVDigitalAssets = defaults._eKVDigitalAssets;
  }
  if (kind.checkIntegrity && !CheckIntegrity(policy)) {
    VARNEX_ERROR(kFile, "Load DLP policy xml failed!");
    return -1;
  }
  // In this mode the collection is first written below, after the tests, so a return of -1 leaves
  // the caller's collection untouched. An exception during the writing can still leave it partly
  // filled.
  if (!kind.serialized) {
    if (g_pSAPolicyEnum == nullptr) {
      VARNEX_ERROR(kFile, "no policy enum loaded!");
      return -1;
    }
    kvdlpxmlpolicy::KVXmlPolicyParseHelper::parseXmlPolicyEnum(*g_pSAPolicyEnum, collection);
  }
  // Bad items (a repeated fingerprint or scan definition id, an endpoint
  // without name or domain) were skipped one by one, each with its own
  // line; the rest of the policy is in force.
  if (!kvdlpxmlpolicy::KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(policy, collection)) {
    VARNEX_WARN(kFile, "XML policy converted without the items reported above");
  }
  return 0;
}

}  // namespace

// Checks structure, then unique names, then that ENTITY and KEYWORD blocks refer to assets that
// exist. It changes nothing in the policy and logs the reason before returning false.
bool CheckIntegrity(_KVSAPolicy& policy) {
  if (policy._eKVComplianceTemplates.size() != 1 || policy._eKVDigitalAssets.size() != 1) {
    VARNEX_ERROR(
        kFile, "Invalid policy structure, policy._eKVComplianceTemplates size = %d, policy._eKVDigitalAssets size = %d",
        static_cast<int>(policy._eKVComplianceTemplates.size()), static_cast<int>(policy._eKVDigitalAssets.size()));
    return false;
  }
  const auto& assets = policy._eKVDigitalAssets[0];
  std::set<std::string> names;
  for (const auto& dictionary : assets._eKVDictionary) {
    if (_isNameDuplicated(names, dictionary._name)) {
      VARNEX_ERROR(kFile, "The dictionary name \"%s\" is duplicated!", dictionary._name.c_str());
      return false;
    }
  }
  // Each kind has its own name space: a dictionary and an entity may share a name, two entities
  // may not.
  names.clear();
  for (const auto& entity : assets._eKVEntity) {
    if (_isNameDuplicated(names, entity._name)) {
      VARNEX_ERROR(kFile, "The entiry name \"%s\" is duplicated!", entity._name.c_str());
      return false;
    }
  }
  names.clear();
  // Unknown sources do not stop the test at once, so several in one match rule are each logged.
  bool ok = true;
  for (const auto& t : policy._eKVComplianceTemplates[0]._eKVTemplate) {
    if (_isNameDuplicated(names, t._name)) {
      VARNEX_ERROR(kFile, "The template name \"%s\" is duplicated!", t._name.c_str());
      return false;
    }
    for (const auto& rule : t._eKVMatchRule) {
      for (size_t i = 0; i < rule._eKVBuildingBlock.size(); ++i) {
        const auto& block = rule._eKVBuildingBlock[i];
        // The operation joins a block to those before it, so the first block of a rule may lack
        // one and the later ones may not.
        if (i > 0 && block._operation.empty()) {
          VARNEX_ERROR(kFile, "Found buildingBlock without operation %s", block._sourceName.c_str());
          return false;
        }
        if (block._sourceType == "ENTITY") {
          if (!hasName(assets._eKVEntity, block._sourceName)) {
            VARNEX_ERROR(kFile, "Found invalid entity: %s", block._sourceName.c_str());
            ok = false;
          }
        } else if (block._sourceType == "KEYWORD") {
          if (!hasName(assets._eKVDictionary, block._sourceName)) {
            VARNEX_ERROR(kFile, "Found invalid dictionary: %s", block._sourceName.c_str());
            ok = false;
          }
        } else {
          // Fingerprint and file-attribute blocks are not tested here, but the
          // blocks and templates after them still are.
          VARNEX_DEBUG(kFile, "DLP filter 2:FA digital assets types.");
        }
      }
      // Evaluated after each rule: with two unknown names in the first rule both are logged, but
      // the second rule is not examined.
      if (!ok) return false;
    }
  }
  return true;
}

// Works on a local collection and assigns the output only after conversion succeeds, so on -1 the
// caller's string keeps its content. Returns 0 on success.
extern "C" int ConvertXMLPolicyToSerializedPolicy(const char* defaultPolicyXML, const char* szXMLPolicyEnum,
                                                  const char* szXMLPolicy, std::string& serializedPolicy) {
  try {
    VARNEX_DEBUG(kFile, "Call in: ConvertXMLPolicyToSerializedPolicy()");
    // Policies can be large and carry sensitive keywords: debug lines show
    // only their beginning.
    VARNEX_DEBUG(kFile, "defaultPolicyXML = %.256s", defaultPolicyXML ? defaultPolicyXML : "");
    VARNEX_DEBUG(kFile, "szXMLPolicyEnum = %.256s", szXMLPolicyEnum ? szXMLPolicyEnum : "");
    VARNEX_DEBUG(kFile, "szXMLPolicy = %.256s", szXMLPolicy ? szXMLPolicy : "");
    // A text without a collection would be taken for an empty policy.
    if (!g_bVarnexInitialized && g_pDlpPolicyEngine == nullptr) {
      VARNEX_ERROR(kFile, "the library is not started: no serializer for the collection!");
      return -1;
    }
    kvdlppd::KVDLPPDCollection collection;
    // Note the argument order: convert takes the enum text before the default policy, the reverse
    // of this function's parameters. No masks are recorded in this mode.
    if (convert(szXMLPolicy, ConversionKind{true, false, true}, collection, szXMLPolicyEnum, defaultPolicyXML) != 0) {
      return -1;
    }
    serializedPolicy = kvdlppd::SerializedPolicy::write(collection);
    VARNEX_DEBUG(kFile, "Call out: ConvertXMLPolicyToSerializedPolicy()");
    VARNEX_DEBUG(kFile, "serializedPolicy = %.256s", serializedPolicy.c_str());
    return 0;
  } catch (...) {
    VARNEX_ERROR(kFile, "Exception happend.");
    return -1;
  }
}

// Uses the loaded global enum, records masks and tests integrity.
// ConvertFullXmlPolicyToPolColl4SaaS passes the same flags and differs only in its log lines.
extern "C" int ConvertFullXMLPolicyToSerializedPolicy(const char* policy, kvdlppd::KVDLPPDCollection& collection) {
  try {
    VARNEX_DEBUG(kFile, "Call in: ConvertFullXMLPolicyToSerializedPolicy()");
    const int result = convert(policy, ConversionKind{false, true, true}, collection, nullptr, nullptr);
    if (result == 0) VARNEX_DEBUG(kFile, "Call out: ConvertFullXMLPolicyToSerializedPolicy()");
    return result;
  } catch (...) {
    VARNEX_ERROR(kFile, "Exception happend.");
    return -1;
  }
}

extern "C" int ConvertFullXmlPolicyToPolColl4SaaS(const char* policy, kvdlppd::KVDLPPDCollection& collection) {
  try {
    VARNEX_DEBUG(kFile, "Call in: ConvertFullXmlPolicyToPolColl4SaaS()");
    const int result = convert(policy, ConversionKind{false, true, true}, collection, nullptr, nullptr);
    if (result == 0) VARNEX_DEBUG(kFile, "Call out: ConvertFullXmlPolicyToPolColl4SaaS()");
    return result;
  } catch (...) {
    VARNEX_ERROR(kFile, "Exception happend.");
    return -1;
  }
}

extern "C" int ConvertXmlPolicyToPolColl4SaaS(const char* policy, kvdlppd::KVDLPPDCollection& collection) {
  try {
    VARNEX_DEBUG(kFile, "Call in: ConvertXmlPolicyToPolColl4SaaS()");
    // With all three flags off, neither masks nor integrity are handled, but company policies are
    // still synthesized and the global enum must be loaded.
    const int result = convert(policy, ConversionKind{false, false, false}, collection, nullptr, nullptr);
    if (result == 0) VARNEX_DEBUG(kFile, "Call out: ConvertXmlPolicyToPolColl4SaaS()");
    return result;
  } catch (...) {
    VARNEX_ERROR(kFile, "Exception happend.");
    return -1;
  }
}

extern "C" int UpdatePredefinedPolColl4SaaS(const char* policy) {
  try {
    VARNEX_DEBUG(kFile, "Call in: UpdatePredefinedPolColl4SaaS()");
    // The new collection is built apart, so a failure or exception frees it and leaves the current
    // predefined collection in place.
    std::unique_ptr<kvdlppd::KVDLPPDCollection> collection(new kvdlppd::KVDLPPDCollection());
    if (convert(policy, ConversionKind{false, true, true}, *collection, nullptr, nullptr) != 0) return -1;
    // Reached only after a successful conversion. The global pointer owns its collection, and
    // deleting null on first use does nothing. No lock is held, so the caller must ensure that
    // nobody is still using the old collection.
    delete g_pPredefinedPolicyColl;
    g_pPredefinedPolicyColl = collection.release();
    VARNEX_DEBUG(kFile, "Call out: UpdatePredefinedPolColl4SaaS()");
    return 0;
  } catch (...) {
    VARNEX_ERROR(kFile, "Exception happend.");
    return -1;
  }
}

// Returns 1 on success and 0 on failure, the opposite of the converting exports, where 0 means
// success.
extern "C" int ExportDefaultPolicy(std::string& xml) {
  try {
    if (g_pDlpPolicyEngine == nullptr) {
      VARNEX_ERROR(kFile, "g_pDlpPolicyEngine is NULL, possible reason is DLP engine init failed.");
      return 0;
    }
    std::string serialized;
    // The engine hands out serialized text, so the way back to XML goes through a collection and
    // then the XML policy object.
    g_pDlpPolicyEngine->fetchPolicy(serialized);
    kvdlppd::KVDLPPDCollection collection;
    kvdlppd::SerializedPolicy::read(serialized, collection);
    _KVSAPolicy policy;
    kvdlpxmlpolicy::KVXmlPolicyParseHelper::reverseXmlPolicySAPolicy(policy, collection);
    policy.serialize(xml, kvxsdrdom::XSDR_INDENT_TAB);
    return 1;
  } catch (...) {
    VARNEX_ERROR(kFile, "Exception happend.");
    return 0;
  }
}
