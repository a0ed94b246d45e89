// KVDLPPEPolicyParserImpl: turns a policy collection (or its serialized
// text) into the parsed policy of the engine context: one data-in-motion
// rule per policy row, with its target exclusions, channels, boundary and
// three-level condition expression, then the digital assets the rules name
// (keyword lists, entities, fingerprint sources, file-attribute
// definitions), then the ids of the two internal match rules.
//
// It writes into the context's parse target, which the engine points at a
// fresh policy during an update and swaps in only when the parse succeeds.
#ifndef KVDLPPE_KVDLPPEPOLICYPARSERIMPL_H
#define KVDLPPE_KVDLPPEPOLICYPARSERIMPL_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvdlppd/KVDLPPDCollection.h"
#include "kvdlppe/KVDLPPEPluginInterfaces.h"
#include "kvdlppe/KVDLPPERuleObjects.h"

namespace kvdlppe {

// Control-action names by code (0 "All" .. 9 "AdvancedEncrypting").
extern const std::map<int, std::string>& mapControlActions;

// The operator word of an op_type code, or null for an unknown code.
const char* operatorWordOf(int opType);

// Scratch record of one rule's targets and exclusions.
struct KVDLPPEParserHelperCommonRule {
  bool isForAnyComputer = false;
  bool isForAnyStdComputerGroup = false;
  bool isForAnyDlpComputerGroup = false;
  bool isForAnySubnet = false;
  bool isForAnyMac = false;
  bool isForAnyUser = false;
  bool isForAnyUserGroup = false;
  std::set<_KVDLPPEGroupedName> possibleComputers;
  std::set<std::string> possibleStdComputerGroups;
  std::set<std::string> possibleDlpComputerGroups;
  std::set<std::string> possibleSubnets;
  std::set<std::string> possibleMacs;
  std::set<_KVDLPPEGroupedName> possibleUsers;
  std::set<std::string> possibleUserGroups;
  std::set<_KVDLPPEGroupedName> exceptComputers;
  std::set<std::string> exceptStdComputerGroups;
  std::set<std::string> exceptDlpComputerGroups;
  std::set<std::string> exceptSubnets;
  std::set<std::string> exceptMacs;
  std::set<_KVDLPPEGroupedName> exceptUsers;
  std::set<std::string> exceptUserGroups;
};

// The target directory tables one rule's targets are read from.
struct KVDLPPETargetTables {
  const std::vector<kvdlppd::QF_SP_TARGET_TYPE_ENUM>& targetTypes;
  const std::vector<kvdlppd::QF_ST_ENDPOINT>& endpoints;
  const std::vector<kvdlppd::QF_ST_EP_GRP>& endpointGroups;
  const std::vector<kvdlppd::QF_ST_EP_GRP_ENDPOINT>& groupMembers;
  const std::vector<kvdlppd::QF_ST_DOMAIN>& domains;
  const std::vector<kvdlppd::QF_ST_DOMAIN_ENDPOINT>& domainMembers;
};

// The tables the condition step reads (templates and blocks sorted by id).
struct KVDLPPEConditionTables {
  const std::vector<kvdlppd::QF_SI_CONTENT_CAT>& contentCats;
  const std::vector<kvdlppd::QF_SI_ENTITY>& entities;
  const std::vector<kvdlppd::QF_SI_SOURCE_DEF>& sourceDefs;
  const std::vector<kvdlppd::QF_FILE_META_DEF>& fileMetaDefs;
  const std::vector<kvdlppd::QF_SP_CONDITION_HIS>& conditions;
  const std::vector<kvdlppd::QF_SI_COND_TEMPLATE_BUILDING_BLOCK>& buildingBlocks;
  const std::vector<kvdlppd::QF_SI_COND_TEMPLATE>& templates;
  const std::vector<kvdlppd::QF_KEYWORD_CONDITION_ENUM>& keywordConditions;
  const std::vector<kvdlppd::QF_SI_MATCH_TYPE_ENUM>& matchTypes;
  // template id -> ids of its child templates, ascending
  const std::map<long long, std::vector<long long>>& children;
};

// What the condition step collects for one rule.
struct KVDLPPERuleAssets {
  std::map<long long, int32_t> entityIds;
  std::set<long long> dictionaryIds;
  bool usingSigSearcher = false;
  bool usingFileAttribute = false;
};

class KVDLPPEPolicyParserImpl : public KVDLPPEPolicyParser {
 public:
  explicit KVDLPPEPolicyParserImpl(KVDLPPEContext& context) : ctx(context) {}
  ~KVDLPPEPolicyParserImpl() override {}
  bool validate() const override { return true; }
  bool parsePolicy(const std::string& serializedPolicy) override;
  bool parsePolicy(kvdlppd::KVDLPPDCollection& policy) override;

  virtual bool createRules(_KVDLPPEPolicy& policy, const kvdlppd::KVDLPPDCollection& collection);
  virtual bool createDigitalAssetsForPolicy(_KVDLPPEPolicy& policy, const kvdlppd::KVDLPPDCollection& collection);
  virtual bool getRuleActions(std::set<std::string>& online, std::set<std::string>& offline, const long long& ruleId,
                              const std::vector<kvdlppd::QF_SP_SYSACTION_HIS>& actions);
  virtual bool getRuleTargets(KVDLPPEParserHelperCommonRule& record, const long long& ruleId,
                              const std::vector<kvdlppd::QF_SP_TARGET_HIS>& targets, const KVDLPPETargetTables& tables);
  virtual bool getRuleTargetExclusions(KVDLPPEParserHelperCommonRule& record, const long long& ruleId,
                                       const std::vector<kvdlppd::QF_SP_TARGET_EX_HIS>& exclusions,
                                       const KVDLPPETargetTables& tables);
  virtual bool getRuleBoundary(_KVDLPPEBoundary& boundary, const long long& ruleId,
                               const std::vector<kvdlppd::QF_SP_BOUNDARY_HIS>& boundaries,
                               const std::vector<kvdlppd::QF_BOUNDARY_TYPE_ENUM>& types);
  virtual bool getRuleScanDef(_KVDLPPEScanDef& scanDef, const long long& ruleId,
                              const std::vector<kvdlppd::QF_SS_DEF_HIS>& scanDefs);
  virtual bool getRuleChannels(std::set<std::string>& channels, const long long& ruleId,
                               const std::vector<kvdlppd::QF_SP_ACTIVITY_HIS>& activities,
                               const std::vector<kvdlppd::QF_SV_ACTIVITY_ENUM>& activityEnum);
  virtual bool getRuleConditions(_KVDLPPEPolicy& policy, KVDLPPERuleAssets& assets, _KVDLPPEConditions& conditions,
                                 const bool& withChannel, const std::set<std::string>& channels,
                                 const long long& ruleId, const KVDLPPEConditionTables& tables);
  virtual bool getPolicyFASet(std::set<_KVDLPPEFileAttrDef>& fileAttrs, const kvdlppd::KVDLPPDCollection& collection,
                              const std::set<long long>& ids);
  virtual bool getPolicySources(_KVDLPPESources& sources, const std::vector<kvdlppd::QF_SI_SOURCE_DEF>& sourceDefs,
                                const std::set<long long>& ids);
  virtual bool setTargets(_KVDLPPERuleOnDataMotion& rule, const KVDLPPEParserHelperCommonRule& record);
  virtual bool setTargets(_KVDLPPERuleOnDataScan& rule, const KVDLPPEParserHelperCommonRule& record);
  virtual bool setTargetExs(_KVDLPPERuleOnDataMotion& rule, const KVDLPPEParserHelperCommonRule& record);
  virtual bool setTargetExs(_KVDLPPERuleOnDataScan& rule, const KVDLPPEParserHelperCommonRule& record);
  virtual bool setLDAPTargets(bool& anyUserGroup, bool& anyUser, std::set<_KVDLPPEGroupedName>& users,
                              std::set<std::string>& userGroups, const std::string& node);
  virtual bool validateQf_sv_control_action_enumTable(const std::vector<kvdlppd::QF_SV_CONTROL_ACTION_ENUM>& rows);
  virtual bool validateQf_sv_control_action_type_enumTable(
      const std::vector<kvdlppd::QF_SV_CONTROL_ACTION_TYPE_ENUM>& rows);

  bool CreateRuleForEntityMatch(_KVDLPPEPolicy& policy, kvdlppd::KVDLPPDCollection& collection);
  bool getPolicyKWDictSet(std::set<_KVDLPPEKWDictionary>& dictionaries,
                          const std::vector<kvdlppd::QF_SI_CONTENT_CAT>& contentCats,
                          const std::vector<kvdlppd::QF_SI_CONTENT_CAT_KEYWORD>& keywords,
                          const std::set<long long>& ids);
  bool getPolicyENTSet(std::set<_KVDLPPEEntity>& entities, const std::vector<kvdlppd::QF_SI_ENTITY>& entityRows,
                       const std::vector<kvdlppd::QF_SI_ENTITY_TYPE_PARAM>& params, const std::set<long long>& ids);

 private:
  bool buildTemplate(_KVDLPPETemplate& tmpl, const kvdlppd::QF_SI_COND_TEMPLATE& top, _KVDLPPEPolicy& policy,
                     KVDLPPERuleAssets& assets, const KVDLPPEConditionTables& tables);
  bool fillBlock(KVDLPPEEvaluateRuleConditions& cond, const kvdlppd::QF_SI_COND_TEMPLATE_BUILDING_BLOCK& block,
                 _KVDLPPEPolicy& policy, KVDLPPERuleAssets& assets, const KVDLPPEConditionTables& tables);
  bool parseCollection(const kvdlppd::KVDLPPDCollection& collection);

  KVDLPPEContext& ctx;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEPOLICYPARSERIMPL_H
