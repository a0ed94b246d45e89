// The policy parser: rules, conditions and digital assets from a policy
// collection (KVDLPPEPolicyParserImpl.h).
#include "kvdlppe/KVDLPPEPolicyParserImpl.h"

#include <algorithm>
#include <cctype>

#include "kvdlppd/SerializedPolicy.h"
#include "kvdlppe/KVDLPPEConstants.h"
#include "kvdlppe/KVDLPPEContextImpl.h"
#include "qfbasic/QFStringUtil.h"
#include "qfbasic/module_named_logger.h"

namespace kvdlppe {

using namespace kvdlppd;

namespace {

// Names by control action code, in no sorted order: code 1 stands before code 0. The last pair,
// with code 99, ends the list for buildControlActions(); a new action goes before it, and the
// array size and the limit of 9 in validateQf_sv_control_action_enumTable() have to follow.
const std::pair<const char*, int> CONTROL_ACTIONS[11] = {{"Logging", 1},
                                                         {"All", 0},
                                                         {"ClientSideAlerting", 2},
                                                         {"ServerSideAlerting", 3},
                                                         {"Blocking", 4},
                                                         {"ForensicDataCapturing", 5},
                                                         {"Encrypting", 6},
                                                         {"ChallengeResponsing", 7},
                                                         {"BasicEncrypting", 8},
                                                         {"AdvancedEncrypting", 9},
                                                         {"", 99}};

std::map<int, std::string> buildControlActions() {
  std::map<int, std::string> actions;
  for (const auto& pair : CONTROL_ACTIONS) {
    if (pair.second == 99) break;
    actions[pair.second] = pair.first;
  }
  return actions;
}
const std::map<int, std::string> controlActions = buildControlActions();

// Copies the rows, so the caller's collection stays as it was. Several readers below find the
// first row of a parent id and walk on until the id changes, which works only when equal keys are
// adjacent. The stable sort keeps the collection's order within a key, and for building blocks
// that order becomes the order of operators and operands.
template <typename Row, typename Key>
std::vector<Row> sortedBy(const std::vector<Row>& rows, Key key) {
  std::vector<Row> copy(rows);
  std::stable_sort(copy.begin(), copy.end(), [key](const Row& a, const Row& b) { return key(a) < key(b); });
  return copy;
}

// Returns a pointer into rows, valid as long as that vector is not changed. The first match wins
// on duplicates, and null means no match.
template <typename Row, typename Pred>
const Row* findFirst(const std::vector<Row>& rows, Pred pred) {
  for (const Row& row : rows)
    if (pred(row)) return &row;
  return nullptr;
}

// An asset id column names an asset when set (the tables use -1 or 0 for
// "none").
bool named(long long id) { return id != 0 && id != -1; }

}  // namespace

const std::map<int, std::string>& mapControlActions = controlActions;

// Codes 0 and 4 both read as NONE. An unknown code gives null, which buildTemplate() tests before
// using the word: it skips a building block with such a code, but a child template with one makes
// the whole template fail its count check.
const char* operatorWordOf(int opType) {
  switch (opType) {
    case 0:
      return "NONE";
    case 1:
      return "AND";
    case 2:
      return "OR";
    case 3:
      return "EXCEPT";
    case 4:
      return "NONE";
    default:
      return nullptr;
  }
}

bool KVDLPPEPolicyParserImpl::parsePolicy(const std::string& serializedPolicy) {
  // The policy text can be large and holds the customer's keywords: only
  // its size and checksum go to the information level (the checksum, a
  // pass over the whole text, only for a line that is written).
  if (qfbasic::QFModuleNamedLogger::instance()->isInfoLogEffective())
    QFLOG_INFO("parsePolicy rawData length = %zu checksum = %llu", serializedPolicy.size(),
               ::fnv_64_buf(serializedPolicy.data(), serializedPolicy.size(), 0));
  KVDLPPDCollection collection;
  SerializedPolicy::read(serializedPolicy, collection);
  QFLOG_INFO("... end QFSerdeser::deserialize, and start to create ruels:");
  return parseCollection(collection);
}

bool KVDLPPEPolicyParserImpl::parsePolicy(KVDLPPDCollection& policy) { return parseCollection(policy); }

// The steps run in a fixed order: createRules() collects in the policy the ids of the
// dictionaries, fingerprint sources and file attributes that conditions use, and
// createDigitalAssetsForPolicy() then loads those ids. Results go straight into the target policy
// and nothing is rolled back, so after false it may be partly filled.
bool KVDLPPEPolicyParserImpl::parseCollection(const KVDLPPDCollection& collection) {
  // Throws std::bad_cast if the context is not a KVDLPPEContextImpl. parseTarget is dereferenced
  // without a test, so it has to be set before parsing.
  KVDLPPEContextImpl& context = dynamic_cast<KVDLPPEContextImpl&>(ctx);
  _KVDLPPEPolicy& policy = *context.parseTarget;
  policy.rulesOnDataMotion.reserve(30);
  if (!createRules(policy, collection)) {
    QFLOG_INFO("Error in creating rules:");
    return false;
  }
  QFLOG_INFO("... end createRules, and start to createDigitalAssetsForPolicy:");
  if (!createDigitalAssetsForPolicy(policy, collection)) {
    QFLOG_INFO("Error in creating Digital Assets for policy:");
    return false;
  }
  // CreateRuleForEntityMatch() ignores its second argument, so an empty collection is enough for
  // the signature, which asks for a non-const one.
  KVDLPPDCollection unused;
  if (!CreateRuleForEntityMatch(policy, unused)) {
    QFLOG_INFO("Error in creating rules:");
    return false;
  }
  QFLOG_INFO("... end createDigitalAssetsForPolicy:");
  return true;
}

// Turns each policy row into one data motion rule. The tables are sorted once up front, then every
// row gathers its exclusions, channels, boundary and conditions into fresh locals and copies them
// into the rule. The first row that fails ends the parse; rules pushed before it stay in the
// policy.
bool KVDLPPEPolicyParserImpl::createRules(_KVDLPPEPolicy& policy, const KVDLPPDCollection& c) {
  auto bySpId = [](const auto& r) { return r.qf_sp_id; };
  auto byId = [](const auto& r) { return r.id; };
  auto byCode = [](const auto& r) { return r.code; };
  const auto targets = sortedBy(c.qf_sp_target_his_cllctn, bySpId);
  const auto exclusions = sortedBy(c.qf_sp_target_ex_his_cllctn, bySpId);
  std::vector<QF_ST_ENDPOINT> endpoints(c.qf_st_endpoint_cllctn);
  std::stable_sort(endpoints.begin(), endpoints.end());
  std::vector<QF_ST_EP_GRP> groups(c.qf_st_ep_grp_cllctn);
  std::stable_sort(groups.begin(), groups.end());
  std::vector<QF_ST_DOMAIN> domains(c.qf_st_domain_cllctn);
  std::stable_sort(domains.begin(), domains.end());
  // Grouped by endpoint group so that readTargetRows() can walk the members of one group. It also
  // means that the search for an excluded endpoint's group finds the membership with the lowest
  // group id.
  const auto groupMembers = sortedBy(c.qf_st_ep_grp_endpoint_cllctn, [](const auto& r) { return r.qf_st_ep_grp_id; });
  const auto domainMembers = sortedBy(c.qf_st_domain_endpoint_cllctn, [](const auto& r) { return r.qf_st_domain_id; });
  const auto activities = sortedBy(c.qf_sp_activity_his_cllctn, bySpId);
  const auto conditions = sortedBy(c.qf_sp_condition_his_cllctn, bySpId);
  // Ordering by id also fixes the order of child templates, because children below is filled in
  // this order.
  const auto templates = sortedBy(c.qf_si_cond_template_cllctn, byId);
  const auto blocks =
      sortedBy(c.qf_si_cond_template_building_block_cllctn, [](const auto& r) { return r.qf_si_template_id; });
  const auto metaDefs = sortedBy(c.qf_file_meta_def_cllctn, byId);
  const auto keywordConditions = sortedBy(c.qf_keyword_condition_enum_cllctn, byCode);
  const auto matchTypes = sortedBy(c.qf_si_match_type_enum_cllctn, byCode);

  if (templates.empty()) {
    QFLOG_ERR("Error in data - no templates found!");
    return false;
  }
  // Child lists keyed by parent id: a huge or negative id costs nothing,
  // and a parent that is not a template simply has no entry used.
  std::map<long long, std::vector<long long>> children;
  // A parent id of zero or less marks a template without a parent. Templates 10 (parent 0), 11 and
  // 12 (both parent 10) give children[10] = {11, 12} and no entry for 0.
  for (const auto& t : templates)
    if (t.parent_qf_si_template_id > 0) children[t.parent_qf_si_template_id].push_back(t.id);

  const KVDLPPETargetTables targetTables{
      c.qf_sp_target_type_enum_cllctn, endpoints, groups, groupMembers, domains, domainMembers};
  const KVDLPPEConditionTables conditionTables{c.qf_si_content_cat_cllctn,
                                               c.qf_si_entity_cllctn,
                                               c.qf_si_source_def_cllctn,
                                               metaDefs,
                                               conditions,
                                               blocks,
                                               templates,
                                               keywordConditions,
                                               matchTypes,
                                               children};
  for (const QF_SP_POLICY_HIS& row : c.qf_sp_policy_his_cllctn) {
    KVDLPPEParserHelperCommonRule record;
    std::set<std::string> channels;
    _KVDLPPEBoundary boundary;
    _KVDLPPEConditions ruleConditions;
    KVDLPPERuleAssets assets;
    const long long ruleId = row.id;
    // Rules marked any_target skip the target rows, but their exclusions are still read. For other
    // rules an empty target table fails the parse, while a rule that merely has no row of its own
    // in a filled table passes, since readTargetRows() then returns true.
    if (!row.any_target) {
      if (targets.empty()) {
        QFLOG_ERR("Inconsistent data for rule targets in the rule with ruleid: %d", static_cast<int>(ruleId));
        return false;
      }
      if (!getRuleTargets(record, ruleId, targets, targetTables)) {
        QFLOG_ERR("Error in obtaining rule targets in the rule with ruleid: %d", static_cast<int>(ruleId));
        return false;
      }
    }
    if (!getRuleTargetExclusions(record, ruleId, exclusions, targetTables)) {
      QFLOG_ERR("Error in obtaining rule targets in the rule with ruleid: %d", static_cast<int>(ruleId));
      return false;
    }
    // Must come before getRuleConditions(), which copies the channel set into the channel
    // condition.
    if (!getRuleChannels(channels, ruleId, activities, c.qf_sv_activity_enum_cllctn)) {
      QFLOG_ERR("Error in obtaining rule channels in the rule with ruleid: %d", static_cast<int>(ruleId));
      return false;
    }
    if (!getRuleBoundary(boundary, ruleId, c.qf_sp_boundary_his_cllctn, c.qf_boundary_type_enum_cllctn)) {
      QFLOG_ERR("Error in obtaining rule boundary in the rule with ruleid: %d", static_cast<int>(ruleId));
      return false;
    }
    const bool withChannel = true;
    // Besides ruleConditions, this call fills two groups of ids: assets for this rule alone, and
    // the policy-wide ones that createDigitalAssetsForPolicy() loads later.
    if (!getRuleConditions(policy, assets, ruleConditions, withChannel, channels, ruleId, conditionTables)) {
      QFLOG_ERR("Error in obtaining rule conditions in the rule with ruleid: %d", static_cast<int>(ruleId));
      return false;
    }
    _KVDLPPERuleOnDataMotion rule;
    // The rule starts open to every computer, subnet, MAC address and user, and setTargetExs()
    // then adds the exclusions from record without touching these flags. The targets gathered in
    // record are not copied to the rule; reading them can still fail the parse when the tables
    // disagree.
    rule.isForAnyComputer = rule.isForAnyStdComputerGroup = rule.isForAnyDlpComputerGroup = true;
    rule.isForAnySubnet = rule.isForAnyMac = rule.isForAnyUser = rule.isForAnyUserGroup = true;
    setTargetExs(rule, record);
    rule.ruleId = ruleId;
    rule.ruleName = row.name;
    rule.order = row.order_no;
    rule.possibleChannels = channels;
    rule.boundary.onlineBoundary = boundary.onlineBoundary;
    rule.boundary.offlineBoundary = boundary.offlineBoundary;
    rule.conditions = ruleConditions;
    rule.possibleEntityIdes = assets.entityIds;
    rule.possibleDictionaryIdes = assets.dictionaryIds;
    rule.possibleUsingSigSearcher = assets.usingSigSearcher;
    rule.possibleUsingFileAttribute = assets.usingFileAttribute;
    policy.rulesOnDataMotion.push_back(rule);
  }
  // Sorted once all rows are in; rules that compare equal keep the order of their policy rows.
  // CreateRuleForEntityMatch() later walks this order.
  std::stable_sort(policy.rulesOnDataMotion.begin(), policy.rulesOnDataMotion.end());
  std::stable_sort(policy.rulesOnDataScan.begin(), policy.rulesOnDataScan.end());
  return true;
}

// Gives rules with one of two exact names a fixed template id and empties their own id set for
// that kind of asset. The policy-wide id sets stay as they are, so assets already loaded remain.
// It stops after two changes in sorted order: with three rules named "Keyword Match Rule", the
// third keeps its id.
bool KVDLPPEPolicyParserImpl::CreateRuleForEntityMatch(_KVDLPPEPolicy& policy, KVDLPPDCollection&) {
  int adjusted = 0;
  for (auto& rule : policy.rulesOnDataMotion) {
    if (adjusted >= 2) break;
    if (rule.ruleName == "Keyword Match Rule") {
      rule.ruleId = KVDLPPE_DICTIONARY_MATCH_TEMPLATE_ID;
      rule.possibleDictionaryIdes.clear();
      ++adjusted;
    } else if (rule.ruleName == "Entity Match Rule") {
      rule.ruleId = KVDLPPE_ENTITY_MATCH_TEMPLATE_ID;
      rule.possibleEntityIdes.clear();
      ++adjusted;
    }
  }
  return true;
}

// ---- targets and exclusions ------------------------------------------------

namespace {
// The probe has just an id and isKeyOnId set, so a match rests on the row type's operator==
// honouring that flag of its right-hand operand. Null means no match.
template <typename Row>
const Row* findKeyed(const std::vector<Row>& rows, long long id) {
  Row probe;
  probe.id = id;
  probe.isKeyOnId = true;
  for (const Row& row : rows)
    if (row == probe) return &row;
  return nullptr;
}
}  // namespace

// Serves targets and exclusions alike; the flag selects which sets of the record are filled. The
// rows must be sorted by qf_sp_id. A rule without rows returns true and leaves the record
// unchanged, while false can leave it partly filled.
template <typename TargetRow>
static bool readTargetRows(KVDLPPEPolicyParserImpl& parser, KVDLPPEParserHelperCommonRule& r, const long long& ruleId,
                           const std::vector<TargetRow>& rows, const KVDLPPETargetTables& t, bool exclusions) {
  auto first = std::find_if(rows.begin(), rows.end(), [&](const TargetRow& row) { return row.qf_sp_id == ruleId; });
  auto& computers = exclusions ? r.exceptComputers : r.possibleComputers;
  auto& subnets = exclusions ? r.exceptSubnets : r.possibleSubnets;
  auto& macs = exclusions ? r.exceptMacs : r.possibleMacs;
  auto& dlpGroups = exclusions ? r.exceptDlpComputerGroups : r.possibleDlpComputerGroups;
  auto& stdGroups = exclusions ? r.exceptStdComputerGroups : r.possibleStdComputerGroups;
  for (auto it = first; it != rows.end() && it->qf_sp_id == ruleId; ++it) {
    const TargetRow& row = *it;
    // An unlisted type code skips the row. A listed code must also carry the expected name: code 2
    // named "DOMAIN" matches no branch below and ends in the final else, which fails the rule.
    const QF_SP_TARGET_TYPE_ENUM* type =
        findFirst(t.targetTypes, [&](const QF_SP_TARGET_TYPE_ENUM& e) { return e.code == row.target_type; });
    if (!type) continue;
    if (type->code == 1 && type->name == "ENDPOINT") {
      const QF_ST_ENDPOINT* endpoint = findKeyed(t.endpoints, row.qf_st_endpoint_id);
      // A row for an endpoint that is not in the table is skipped, unlike a missing group or
      // domain, which fails the rule.
      if (!endpoint) continue;
      _KVDLPPEGroupedName name{endpoint->display_name, ""};
      // A target keeps the domain of the last membership found and is inserted once below. An
      // exclusion stops at the first domain and is inserted at once, because name.domain may be
      // replaced by a group name further on. An endpoint PC1 in domain D and group G is thus
      // excluded as PC1/D and PC1/G, but targeted as PC1/D.
      for (const auto& member : t.domainMembers) {
        if (member.qf_st_endpoint_id != endpoint->id) continue;
        const QF_ST_DOMAIN* domain = findKeyed(t.domains, member.qf_st_domain_id);
        if (!domain) continue;
        name.domain = domain->display_name.empty() ? domain->name : domain->display_name;
        if (exclusions) {
          computers.insert(name);
          break;
        }
      }
      if (exclusions) {
        const QF_ST_EP_GRP_ENDPOINT* member = findFirst(t.groupMembers, [&](const QF_ST_EP_GRP_ENDPOINT& m) {
          return m.qf_st_endpoint_id == row.qf_st_endpoint_id;
        });
        // Having no group is fine and keeps the domain found above; a membership that points to a
        // group missing from the table fails the rule.
        if (member) {
          const QF_ST_EP_GRP* group = findKeyed(t.endpointGroups, member->qf_st_ep_grp_id);
          if (!group) {
            QFLOG_INFO("Error in finding endpoint group name for endpoint ID: %lld -", endpoint->id);
            return false;
          }
          name.domain = group->name;
        }
      }
      computers.insert(name);
      subnets.insert(endpoint->ip_address);
      macs.insert(endpoint->mac_address);
    } else if (type->code == 2 && type->name == "ENDPOINTGROUP") {
      const QF_ST_EP_GRP* group = findKeyed(t.endpointGroups, row.qf_st_ep_grp_id);
      if (!group) {
        QFLOG_INFO(
            "Corrupted data. No endpoint group found in qf_st_ep_grp table for epgrp %lld the rule with "
            "ruleid: %lld",
            row.qf_st_ep_grp_id, ruleId);
        return false;
      }
      dlpGroups.insert(group->name);
      // The group is recorded by name and also expanded into its members. groupMembers is sorted
      // by group id, so the walk ends at the first row of another group.
      auto m = std::find_if(t.groupMembers.begin(), t.groupMembers.end(),
                            [&](const QF_ST_EP_GRP_ENDPOINT& x) { return x.qf_st_ep_grp_id == group->id; });
      for (; m != t.groupMembers.end() && m->qf_st_ep_grp_id == group->id; ++m) {
        const QF_ST_ENDPOINT* endpoint = findKeyed(t.endpoints, m->qf_st_endpoint_id);
        if (!endpoint) continue;
        // The domain part of the name carries the group name here, the form the endpoint branch
        // also uses for an excluded group member.
        computers.insert(_KVDLPPEGroupedName{endpoint->display_name, group->name});
        subnets.insert(endpoint->ip_address);
        macs.insert(endpoint->mac_address);
      }
    } else if (type->code == 3 && type->name == "DOMAIN") {
      // A domain is recorded by display name alone; its member endpoints are not expanded as a
      // group's are.
      const QF_ST_DOMAIN* domain = findKeyed(t.domains, row.qf_st_domain_id);
      if (!domain) {
        if (!exclusions)
          QFLOG_INFO(
              "Corrupted data. No domainp found in qf_st_domain table for domain %lld the rule with "
              "ruleid: %lld",
              row.qf_st_domain_id, ruleId);
        return false;
      }
      stdGroups.insert(domain->display_name);
    } else if (type->code == 4 && type->name == "LDAP") {
      if (exclusions)
        parser.setLDAPTargets(r.isForAnyUserGroup, r.isForAnyUser, r.exceptUsers, r.exceptUserGroups, row.node);
      else
        parser.setLDAPTargets(r.isForAnyUserGroup, r.isForAnyUser, r.possibleUsers, r.possibleUserGroups, row.node);
    } else {
      if (!exclusions)
        QFLOG_INFO(
            "Corrupted data. Inconsistent target type found in QF_SP_TARGET_HIS table for the rule with "
            "ruleid: %lld",
            ruleId);
      return false;
    }
  }
  return true;
}

bool KVDLPPEPolicyParserImpl::getRuleTargets(KVDLPPEParserHelperCommonRule& record, const long long& ruleId,
                                             const std::vector<QF_SP_TARGET_HIS>& targets,
                                             const KVDLPPETargetTables& tables) {
  return readTargetRows(*this, record, ruleId, targets, tables, false);
}

bool KVDLPPEPolicyParserImpl::getRuleTargetExclusions(KVDLPPEParserHelperCommonRule& record, const long long& ruleId,
                                                      const std::vector<QF_SP_TARGET_EX_HIS>& exclusions,
                                                      const KVDLPPETargetTables& tables) {
  return readTargetRows(*this, record, ruleId, exclusions, tables, true);
}

// The node text is stored whole as a user group; the two flags and the user set are left
// unchanged, whatever the node names.
bool KVDLPPEPolicyParserImpl::setLDAPTargets(bool&, bool&, std::set<_KVDLPPEGroupedName>&,
                                             std::set<std::string>& userGroups, const std::string& node) {
  userGroups.insert(node);
  return true;
}

namespace {
// Computer targets and their exclusions: the part both rule kinds carry.
void copyComputerTargets(_KVDLPPERuleCommonOnDataMotionAndScan& rule, const KVDLPPEParserHelperCommonRule& r) {
  rule.isForAnyComputer = r.isForAnyComputer;
  rule.isForAnyStdComputerGroup = r.isForAnyStdComputerGroup;
  rule.isForAnyDlpComputerGroup = r.isForAnyDlpComputerGroup;
  rule.isForAnySubnet = r.isForAnySubnet;
  rule.isForAnyMac = r.isForAnyMac;
  rule.possibleComputers = r.possibleComputers;
  rule.possibleStdComputerGroups = r.possibleStdComputerGroups;
  rule.possibleDlpComputerGroups = r.possibleDlpComputerGroups;
  rule.possibleSubnets = r.possibleSubnets;
  rule.possibleMacs = r.possibleMacs;
}

// Kept apart from copyComputerTargets() and free of the isForAny flags, so createRules() can add
// exclusions after setting those flags itself.
void copyComputerExclusions(_KVDLPPERuleCommonOnDataMotionAndScan& rule, const KVDLPPEParserHelperCommonRule& r) {
  rule.exceptComputers = r.exceptComputers;
  rule.exceptStdComputerGroups = r.exceptStdComputerGroups;
  rule.exceptDlpComputerGroups = r.exceptDlpComputerGroups;
  rule.exceptSubnets = r.exceptSubnets;
  rule.exceptMacs = r.exceptMacs;
}
}  // namespace

bool KVDLPPEPolicyParserImpl::setTargets(_KVDLPPERuleOnDataMotion& rule, const KVDLPPEParserHelperCommonRule& r) {
  copyComputerTargets(rule, r);
  rule.isForAnyUser = r.isForAnyUser;
  rule.isForAnyUserGroup = r.isForAnyUserGroup;
  rule.possibleUsers = r.possibleUsers;
  rule.possibleUserGroups = r.possibleUserGroups;
  return true;
}

bool KVDLPPEPolicyParserImpl::setTargets(_KVDLPPERuleOnDataScan& rule, const KVDLPPEParserHelperCommonRule& r) {
  copyComputerTargets(rule, r);
  return true;
}

bool KVDLPPEPolicyParserImpl::setTargetExs(_KVDLPPERuleOnDataMotion& rule, const KVDLPPEParserHelperCommonRule& r) {
  copyComputerExclusions(rule, r);
  rule.exceptUsers = r.exceptUsers;
  rule.exceptUserGroups = r.exceptUserGroups;
  return true;
}

bool KVDLPPEPolicyParserImpl::setTargetExs(_KVDLPPERuleOnDataScan& rule, const KVDLPPEParserHelperCommonRule& r) {
  copyComputerExclusions(rule, r);
  return true;
}

// ---- actions, channels, boundaries, scan definitions ------------------------

bool KVDLPPEPolicyParserImpl::getRuleActions(std::set<std::string>& online, std::set<std::string>& offline,
                                             const long long& ruleId, const std::vector<QF_SP_SYSACTION_HIS>& actions) {
  // The rows must be sorted by qf_sp_id. The action code is checked before the type, so an unknown
  // code fails the rule even when its type is neither 1 nor 2. Code 4 with type 1 puts "Blocking"
  // in the online set; a known code with another type than 1 or 2 goes in neither set.
  auto it =
      std::find_if(actions.begin(), actions.end(), [&](const QF_SP_SYSACTION_HIS& a) { return a.qf_sp_id == ruleId; });
  for (; it != actions.end() && it->qf_sp_id == ruleId; ++it) {
    auto name = mapControlActions.find(it->sv_control_action);
    if (name == mapControlActions.end()) {
      QFLOG_INFO("invalid sysaction found in the rule with ruleid: %d", static_cast<int>(ruleId));
      return false;
    }
    if (it->sv_control_action_type == 1) online.insert(name->second);
    if (it->sv_control_action_type == 2) offline.insert(name->second);
  }
  return true;
}

bool KVDLPPEPolicyParserImpl::getRuleChannels(std::set<std::string>& channels, const long long& ruleId,
                                              const std::vector<QF_SP_ACTIVITY_HIS>& activities,
                                              const std::vector<QF_SV_ACTIVITY_ENUM>& activityEnum) {
  // Walks the run of activity rows for this rule, which relies on their being sorted by qf_sp_id.
  // An activity code missing from the enum adds no channel and is no error, so the set may come
  // back empty with true.
  auto it = std::find_if(activities.begin(), activities.end(),
                         [&](const QF_SP_ACTIVITY_HIS& a) { return a.qf_sp_id == ruleId; });
  for (; it != activities.end() && it->qf_sp_id == ruleId; ++it)
    for (const auto& e : activityEnum)
      if (e.code == it->sv_activity) channels.insert(e.name);
  return true;
}

bool KVDLPPEPolicyParserImpl::getRuleBoundary(_KVDLPPEBoundary& boundary, const long long& ruleId,
                                              const std::vector<QF_SP_BOUNDARY_HIS>& boundaries,
                                              const std::vector<QF_BOUNDARY_TYPE_ENUM>& types) {
  // Scans the whole table, as these rows come unsorted from the collection. With several rows for
  // a rule, a later one overrides an earlier one; an unlisted type code leaves the value already
  // there.
  for (const auto& row : boundaries) {
    if (row.qf_sp_id != ruleId) continue;
    for (const auto& type : types) {
      if (type.code == row.online_boundary_type) boundary.onlineBoundary = type.name;
      if (type.code == row.offline_boundary_type) boundary.offlineBoundary = type.name;
    }
  }
  return true;
}

bool KVDLPPEPolicyParserImpl::getRuleScanDef(_KVDLPPEScanDef& scanDef, const long long& ruleId,
                                             const std::vector<QF_SS_DEF_HIS>& scanDefs) {
  const QF_SS_DEF_HIS* row =
      findFirst(scanDefs, [&](const QF_SS_DEF_HIS& r) { return r.qf_sp_policy_his_id == ruleId; });
  // Unlike a missing boundary, a missing scan definition is an error; scanDef is then left
  // unchanged.
  if (!row) {
    QFLOG_INFO("Error in creating Scan Definitions for policy ID: %lld -", ruleId);
    return false;
  }
  scanDef.rootPath = row->root_path;
  scanDef.excluded = row->excluded;
  scanDef.included = row->included;
  scanDef.priority = row->priority;
  scanDef.scanDefId = row->id;
  return true;
}

bool KVDLPPEPolicyParserImpl::validateQf_sv_control_action_enumTable(
    const std::vector<QF_SV_CONTROL_ACTION_ENUM>& rows) {
  for (const auto& row : rows) {
    // The cast turns negative codes into large values, so -1 becomes 4294967295 and is skipped
    // just as 10 is. The range check must stay ahead of at(), which throws for a code outside the
    // map's 0 to 9.
    if (static_cast<unsigned int>(row.code) > 9) {
      QFLOG_INFO("Unrecognized action id: %ld, skip it -", static_cast<long>(row.code));
      continue;
    }
    if (mapControlActions.at(row.code) != row.name) return false;
  }
  return true;
}

bool KVDLPPEPolicyParserImpl::validateQf_sv_control_action_type_enumTable(
    const std::vector<QF_SV_CONTROL_ACTION_TYPE_ENUM>& rows) {
  for (const auto& row : rows) {
    // The names must agree with the codes getRuleActions() uses: 1 for online, 2 for offline.
    // Other codes pass unchecked.
    if (row.code == 1 && row.name != "Online") return false;
    if (row.code == 2 && row.name != "Offline") return false;
  }
  return true;
}

// ---- conditions --------------------------------------------------------------

bool KVDLPPEPolicyParserImpl::fillBlock(KVDLPPEEvaluateRuleConditions& cond,
                                        const QF_SI_COND_TEMPLATE_BUILDING_BLOCK& b, _KVDLPPEPolicy& policy,
                                        KVDLPPERuleAssets& assets, const KVDLPPEConditionTables& t) {
  // The ids are tested in the order keyword, entity, fingerprint, file attribute, and the first
  // one set decides the block's type; later ones are ignored. In each branch the id must have a
  // row in its table, else the rule fails. The id is also noted in the policy's set for that kind
  // of asset.
  if (named(b.qf_si_keyword_id)) {
    const QF_SI_CONTENT_CAT* cat =
        findFirst(t.contentCats, [&](const QF_SI_CONTENT_CAT& r) { return r.id == b.qf_si_keyword_id; });
    if (!cat) {
      QFLOG_INFO("Error in creating rules:");
      return false;
    }
    cond.conditionType = KVDLPPE_BB_KEYWORD;
    cond.bblockId = b.qf_si_keyword_id;
    cond.conditionName = cat->name;
    cond.threshold = cat->restriction_value;
    const QF_KEYWORD_CONDITION_ENUM* kc = findFirst(
        t.keywordConditions, [&](const QF_KEYWORD_CONDITION_ENUM& r) { return r.code == cat->key_condition; });
    // An unknown key condition leaves sensitivityLevel unset and the block is still accepted,
    // whereas an unknown match type in the fingerprint branch fails the rule.
    if (kc) cond.sensitivityLevel = kc->name;
    policy.dictionaryIds.insert(b.qf_si_keyword_id);
    assets.dictionaryIds.insert(b.qf_si_keyword_id);
  } else if (named(b.qf_si_entity_id)) {
    const QF_SI_ENTITY* entity =
        findFirst(t.entities, [&](const QF_SI_ENTITY& r) { return r.id == b.qf_si_entity_id; });
    if (!entity) {
      QFLOG_INFO("Error in creating rules:");
      return false;
    }
    cond.conditionType = KVDLPPE_BB_ENTITY;
    cond.bblockId = b.qf_si_entity_id;
    cond.conditionName = entity->name;
    cond.entCount = b.hit_no;
    // Keeps the highest hit count asked of an entity in this rule, while cond.entCount keeps the
    // block's own. Counts of 3, 5 and 2 for one entity leave 5 here.
    auto slot = assets.entityIds.insert(std::make_pair(b.qf_si_entity_id, b.hit_no));
    if (!slot.second && slot.first->second < b.hit_no) slot.first->second = b.hit_no;
    policy.entityIds.insert(b.qf_si_entity_id);
  } else if (named(b.qf_si_fingerprint_id)) {
    const QF_SI_SOURCE_DEF* source =
        findFirst(t.sourceDefs, [&](const QF_SI_SOURCE_DEF& r) { return r.id == b.qf_si_fingerprint_id; });
    if (!source) {
      QFLOG_INFO("Error in creating rules:");
      return false;
    }
    cond.conditionType = KVDLPPE_BB_FINGERPRINT;
    cond.bblockId = b.qf_si_fingerprint_id;
    cond.conditionName = source->name;
    const QF_SI_MATCH_TYPE_ENUM* level =
        findFirst(t.matchTypes, [&](const QF_SI_MATCH_TYPE_ENUM& r) { return r.code == b.si_match_type; });
    if (!level) {
      QFLOG_INFO("Error in creating rules:");
      return false;
    }
    cond.minMatchLevel = level->name;
    policy.sourceDefIds.insert(b.qf_si_fingerprint_id);
    assets.usingSigSearcher = true;
  } else if (named(b.qf_si_meta_data_id)) {
    policy.fileMetaDefIds.insert(b.qf_si_meta_data_id);
    const QF_FILE_META_DEF* def =
        findFirst(t.fileMetaDefs, [&](const QF_FILE_META_DEF& r) { return r.id == b.qf_si_meta_data_id; });
    if (!def) {
      QFLOG_INFO("Error in creating rules:");
      return false;
    }
    cond.conditionType = KVDLPPE_BB_FILE_ATTRIBUTE;
    cond.bblockId = b.qf_si_meta_data_id;
    cond.conditionName = def->name;
    assets.usingFileAttribute = true;
  }
  // A block naming no asset keeps the undefined type: evaluating it fails the rule.
  return true;
}

bool KVDLPPEPolicyParserImpl::buildTemplate(_KVDLPPETemplate& tmpl, const QF_SI_COND_TEMPLATE& top,
                                            _KVDLPPEPolicy& policy, KVDLPPERuleAssets& assets,
                                            const KVDLPPEConditionTables& t) {
  // A condition template has two levels: the top template's children become sub-templates, and the
  // children's building blocks become the operands. A top template without children is treated as
  // corrupt data.
  auto kids = t.children.find(top.id);
  if (kids == t.children.end() || kids->second.empty()) {
    QFLOG_INFO("Error in creating rules. Mismatched parent-child template information for template ID:%lld -", top.id);
    return false;
  }
  for (long long childId : kids->second) {
    _KVDLPPESubTemplate sub;
    auto b = std::find_if(t.buildingBlocks.begin(), t.buildingBlocks.end(),
                          [&](const QF_SI_COND_TEMPLATE_BUILDING_BLOCK& x) { return x.qf_si_template_id == childId; });
    for (; b != t.buildingBlocks.end() && b->qf_si_template_id == childId; ++b) {
      // A block with an unknown operator is dropped before either list grows, so operators and
      // operands stay paired. Its asset is not noted either.
      const char* word = operatorWordOf(b->op_type);
      if (!word) {
        QFLOG_INFO("Corrupt data. Operator type unrecognizable in QF_SI_COND_TEMPLATE_BUILDING_BLOCK for id %lld-",
                   b->id);
        continue;
      }
      sub.oprList.push_back(word);
      KVDLPPEEvaluateRuleConditions cond;
      if (!fillBlock(cond, *b, policy, assets, t)) return false;
      sub.buildingBlockList.push_back(cond);
    }
    const QF_SI_COND_TEMPLATE* child =
        findFirst(t.templates, [&](const QF_SI_COND_TEMPLATE& r) { return r.id == childId; });
    if (sub.buildingBlockList.size() != sub.oprList.size() || !child) {
      QFLOG_INFO("Error in creating rules. # of operators and operands mismatched in template id: %lld -", childId);
      return false;
    }
    sub.subTemplateId = childId;
    sub.subTemplateName = child->name;
    tmpl.subTemplates.push_back(sub);
    // A child with an unknown operator adds its sub-template but no word, so the count check after
    // the loop fails the template: two children with one such operator give 2 against 1.
    if (const char* word = operatorWordOf(child->op_type)) tmpl.oprList.push_back(word);
    tmpl.templateName = top.name;
    tmpl.templateId = top.id;
  }
  if (tmpl.subTemplates.size() != tmpl.oprList.size()) {
    QFLOG_INFO("Error in creating rules. # of operators and operands mismatched in template id: %lld -", top.id);
    return false;
  }
  return true;
}

bool KVDLPPEPolicyParserImpl::getRuleConditions(_KVDLPPEPolicy& policy, KVDLPPERuleAssets& assets,
                                                _KVDLPPEConditions& conditions, const bool& withChannel,
                                                const std::set<std::string>& channels, const long long& ruleId,
                                                const KVDLPPEConditionTables& t) {
  auto row = std::find_if(t.conditions.begin(), t.conditions.end(),
                          [&](const QF_SP_CONDITION_HIS& r) { return r.qf_sp_id == ruleId; });
  for (; row != t.conditions.end() && row->qf_sp_id == ruleId; ++row) {
    // Sorting by id puts templates with equal ids side by side, and each becomes a condition. A
    // condition row whose template id is unknown adds nothing, which fails the rule only if no
    // other row supplies a template.
    auto top = std::find_if(t.templates.begin(), t.templates.end(),
                            [&](const QF_SI_COND_TEMPLATE& r) { return r.id == row->qf_si_template_id; });
    for (; top != t.templates.end() && top->id == row->qf_si_template_id; ++top) {
      _KVDLPPETemplate tmpl;
      if (!buildTemplate(tmpl, *top, policy, assets, t)) return false;
      conditions.templates.push_back(tmpl);
    }
  }
  if (conditions.templates.empty()) {
    QFLOG_INFO("Error - Inconsistent template data for policy id: %lld.", ruleId);
    return false;
  }
  // This list holds the operators between templates, so one fewer than there are templates, unlike
  // the lists in buildTemplate(), which hold one per element. conditions must come in empty,
  // otherwise the count check at the end can fail.
  for (size_t i = 1; i < conditions.templates.size(); ++i) conditions.templateOprList.push_back("OR");
  // The channel test is added last as a template of its own, in the same structure as those read
  // from the tables. Two templates T1 and T2 become T1, T2, Channel Dummy with the operators OR,
  // AND.
  if (withChannel) {
    KVDLPPEEvaluateRuleConditions channel;
    channel.conditionType = KVDLPPE_BB_CHANNEL;
    channel.conditionName = "Channel";
    channel.bblockId = -1;
    channel.conditionChannelList = channels;
    _KVDLPPESubTemplate sub;
    sub.subTemplateName = "Channel";
    sub.subTemplateId = -1;
    sub.buildingBlockList.push_back(channel);
    sub.oprList.push_back("NONE");
    _KVDLPPETemplate tmpl;
    tmpl.templateName = "Channel Dummy";
    tmpl.templateId = -1;
    tmpl.subTemplates.push_back(sub);
    tmpl.oprList.push_back("NONE");
    conditions.templateOprList.push_back("AND");
    conditions.templates.push_back(tmpl);
  }
  if (conditions.templateOprList.size() + 1 != conditions.templates.size()) {
    QFLOG_INFO("Error in creating rules. # of operators and operands mismatched in rule id: %lld -", ruleId);
    return false;
  }
  return true;
}

// ---- digital assets -----------------------------------------------------------

bool KVDLPPEPolicyParserImpl::createDigitalAssetsForPolicy(_KVDLPPEPolicy& policy, const KVDLPPDCollection& c) {
  // getPolicyKWDictSet() walks the keywords of one category as a run, so they have to be grouped
  // by category.
  const auto keywords =
      sortedBy(c.qf_si_content_cat_keyword_cllctn, [](const auto& r) { return r.qf_si_content_cat_id; });
  // Dictionaries, sources and file attributes are loaded for the ids fillBlock() collected. The
  // results of these calls are not looked at: an asset that cannot be built is absent from the
  // policy, but the parse goes on.
  getPolicyKWDictSet(policy.dictionaries, c.qf_si_content_cat_cllctn, keywords, policy.dictionaryIds);
  // All entity rows are loaded, whether or not a condition names them.
  std::set<long long> allEntities;
  for (const auto& row : c.qf_si_entity_cllctn) allEntities.insert(row.id);
  getPolicyENTSet(policy.entities, c.qf_si_entity_cllctn, c.qf_si_entity_type_param_cllctn, allEntities);
  getPolicySources(policy.sources, c.qf_si_source_def_cllctn, policy.sourceDefIds);
  getPolicyFASet(policy.fileAttrDefs, c, policy.fileMetaDefIds);
  return true;
}

bool KVDLPPEPolicyParserImpl::getPolicyKWDictSet(std::set<_KVDLPPEKWDictionary>& dictionaries,
                                                 const std::vector<QF_SI_CONTENT_CAT>& contentCats,
                                                 const std::vector<QF_SI_CONTENT_CAT_KEYWORD>& keywords,
                                                 const std::set<long long>& ids) {
  for (long long id : ids) {
    const QF_SI_CONTENT_CAT* cat = findFirst(contentCats, [&](const QF_SI_CONTENT_CAT& r) { return r.id == id; });
    // A missing category ends the loop at once; dictionaries built for lower ids stay in the set.
    if (!cat) return false;
    _KVDLPPEKWDictionary dictionary;
    dictionary.dictionaryId = id;
    dictionary.dictionaryName = cat->name;
    auto k = std::find_if(keywords.begin(), keywords.end(),
                          [&](const QF_SI_CONTENT_CAT_KEYWORD& r) { return r.qf_si_content_cat_id == id; });
    for (; k != keywords.end() && k->qf_si_content_cat_id == id; ++k) {
      _KVDLPPEKeyword keyword;
      keyword.keywordId = k->id;
      keyword.keyword = k->name;
      keyword.caseSensitive = k->is_case_sensitive > 0;
      keyword.weight = k->score;
      dictionary.keywords.insert(keyword);
    }
    dictionaries.insert(dictionary);
  }
  return true;
}

bool KVDLPPEPolicyParserImpl::getPolicyENTSet(std::set<_KVDLPPEEntity>& entities,
                                              const std::vector<QF_SI_ENTITY>& entityRows,
                                              const std::vector<QF_SI_ENTITY_TYPE_PARAM>& params,
                                              const std::set<long long>& ids) {
  for (long long id : ids) {
    const QF_SI_ENTITY* row = findFirst(entityRows, [&](const QF_SI_ENTITY& r) { return r.id == id; });
    if (!row) return false;
    _KVDLPPEEntity entity;
    entity.entityId = id;
    entity.entityName = row->name;
    entity.entityPattern = row->pattern;
    entity.caseSensitive = row->pattern_case_sensitive;
    entity.entityType = static_cast<uint32_t>(row->entity_type);
    entity.validatorId = static_cast<uint32_t>(row->validator);
    const QF_SI_ENTITY_TYPE_PARAM* p =
        findFirst(params, [&](const QF_SI_ENTITY_TYPE_PARAM& r) { return r.qf_si_entity_id == id; });
    // Parameters are optional: without a row the length and radius fields keep their initial
    // values. The casts keep the low 16 bits, so a value must lie in 0 to 65535; 70000 would be
    // stored as 4464.
    if (p) {
      entity.entityAlphaBetaCharset = p->alphabet_char_set;
      entity.entityParamMinLen = static_cast<uint16_t>(p->min_length);
      entity.entityParamMaxLen = static_cast<uint16_t>(p->max_length);
      entity.entityParamSuffixLen = static_cast<uint16_t>(p->suffix_length);
      entity.entityParamMinLeftRadius = static_cast<uint16_t>(p->min_left_radius);
      entity.entityParamMaxLeftRadius = static_cast<uint16_t>(p->max_left_radius);
      entity.entityParamMaxRightRadius = static_cast<uint16_t>(p->max_right_radius);
    }
    entities.insert(entity);
  }
  return true;
}

bool KVDLPPEPolicyParserImpl::getPolicySources(_KVDLPPESources& sources, const std::vector<QF_SI_SOURCE_DEF>& defs,
                                               const std::set<long long>& ids) {
  // Built aside and assigned at the end, so previous contents are replaced, while the other
  // getters add to the set they are given. An id without a definition is skipped.
  _KVDLPPESources fresh;
  for (long long id : ids) {
    const QF_SI_SOURCE_DEF* def = findFirst(defs, [&](const QF_SI_SOURCE_DEF& r) { return r.id == id; });
    if (!def) continue;
    fresh.sourceNamesById.insert(std::make_pair(id, def->name));
    fresh.sourceIdsByName.insert(std::make_pair(def->name, id));
  }
  sources = fresh;
  return true;
}

bool KVDLPPEPolicyParserImpl::getPolicyFASet(std::set<_KVDLPPEFileAttrDef>& fileAttrs, const KVDLPPDCollection& c,
                                             const std::set<long long>& ids) {
  // For -1 the name is left untouched and the lines after the check fill it in; false means a unit
  // code that is not in the table.
  auto unitName = [&](int code, std::string& name) {
    if (code == -1) return true;  // no bound on that side
    const QF_FILE_META_SIZE_UNIT_ENUM* unit = findFirst(
        c.qf_file_meta_size_unit_enum_cllctn, [&](const QF_FILE_META_SIZE_UNIT_ENUM& u) { return u.code == code; });
    if (!unit) return false;
    name = unit->name;
    return true;
  };
  // Turns false when a definition is dropped for an unknown size unit; an id with no definition
  // row is skipped without changing it.
  bool complete = true;
  for (long long id : ids) {
    const QF_FILE_META_DEF* def =
        findFirst(c.qf_file_meta_def_cllctn, [&](const QF_FILE_META_DEF& r) { return r.id == id; });
    if (!def) continue;
    _KVDLPPEFileAttrDef attr;
    attr.metaDefId = id;
    attr.metaDefName = def->name;
    const QF_FILE_META_SIZE* size =
        findFirst(c.qf_file_meta_size_cllctn, [&](const QF_FILE_META_SIZE& r) { return r.file_meta_id == id; });
    if (size) {
      attr.hasSizeCondition = true;
      attr.minSize = size->min_size;
      // A max unit of -1 means no upper bound, stored as a maxSize of -1 whatever number the row
      // holds.
      attr.maxSize = size->max_unit == -1 ? -1 : size->max_size;
      if (!unitName(size->min_unit, attr.minSizeUnit) || !unitName(size->max_unit, attr.maxSizeUnit)) {
        // Only this definition is lost; the ones after it are still built.
        QFLOG_INFO("Inconsistent data for file meta data ID: %lld in QF_FILE_META_SIZE_UNIT_ENUM table", id);
        complete = false;
        continue;
      }
      // The order of these two lines matters, because the second copies the unit the first may
      // have set. Min unit -1 with a max of 10 KB gives 0 BYTE to 10 KB; both units -1 give 0 BYTE
      // and -1 BYTE.
      if (size->min_unit == -1) attr.minSizeUnit = "BYTE", attr.minSize = 0;
      if (size->max_unit == -1) attr.maxSizeUnit = attr.minSizeUnit;
    }
    const QF_FILE_META_EXT* ext =
        findFirst(c.qf_file_meta_ext_cllctn, [&](const QF_FILE_META_EXT& r) { return r.file_meta_id == id; });
    if (ext) {
      attr.includeListed = !ext->except_flag;
      if (!ext->other_ext.empty()) {
        std::string compact;
        // Whitespace is removed everywhere, also inside a pattern, so "a b.txt" becomes "ab.txt".
        // The cast is needed because isspace() is undefined for negative char values.
        for (char ch : ext->other_ext)
          if (!isspace(static_cast<unsigned char>(ch))) compact += ch;
        size_t start = 0;
        // Empty pieces are dropped. "*.doc; *.txt;" is compacted to 12 characters: start 0 finds
        // the separator at 5 and stores "*.doc", start 6 finds it at 11 and stores "*.txt", start
        // 12 gives an empty piece, and start 13 ends the loop.
        while (start <= compact.size()) {
          size_t end = compact.find(';', start);
          if (end == std::string::npos) end = compact.size();
          if (end > start) attr.fileNamePatterns.push_back(compact.substr(start, end - start));
          start = end + 1;
        }
        attr.hasTypeCondition = true;
      }
      // This table is walked in the collection's own order, so the rows of one ext_id must stand
      // next to each other to be picked up together.
      auto item = std::find_if(c.qf_file_meta_ext_li_cllctn.begin(), c.qf_file_meta_ext_li_cllctn.end(),
                               [&](const QF_FILE_META_EXT_LI& r) { return r.ext_id == ext->id; });
      for (; item != c.qf_file_meta_ext_li_cllctn.end() && item->ext_id == ext->id; ++item) {
        const QF_FILE_META_EXT_ENUM* e = findFirst(
            c.qf_file_meta_ext_enum_cllctn, [&](const QF_FILE_META_EXT_ENUM& r) { return r.code == item->ext_code; });
        // An unknown extension code is skipped. Type code 1 goes to fileTypes and any other to
        // fileClasses.
        if (!e) continue;
        (e->type_code == 1 ? attr.fileTypes : attr.fileClasses).push_back(e->name);
        attr.hasTypeCondition = true;
      }
      std::stable_sort(attr.fileTypes.begin(), attr.fileTypes.end());
    }
    fileAttrs.insert(attr);
  }
  return complete;
}

}  // namespace kvdlppe
