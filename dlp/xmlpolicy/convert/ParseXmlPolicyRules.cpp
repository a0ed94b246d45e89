// XML policy to collection: company policies (data in motion) and data
// discoveries (data at rest), with their targets in the directory tables.
//
// A bad item (an endpoint target without name or domain, a scan definition
// whose id is taken) is skipped alone with an error line and the result is
// false; the rules around it are still converted, so a rule never loses its
// other rows.
#include "kvdlpxmlpolicy/KVXmlPolicyParseHelper.h"
#include "qfbasic/module_named_logger.h"

namespace kvdlpxmlpolicy {

using namespace kvdlppd;

namespace {

// Converts both rule kinds into one shared rule table, told apart by type code, with targets,
// exclusions, conditions and extras in side tables keyed by the rule id. Each converter first
// drops the old rules of its own kind unless it appends, then takes its id counters, then writes
// the side rows of a rule before the rule row itself. Targets may create domains, groups and
// endpoints on the way, and these are reused by later targets with the same names. Templates must
// already be in the collection, since conditions are resolved by name.
const char kRulesAppend[] = "append";

// Next ids of the rule tables, taken once per operation.
struct RuleIds {
  // Each field holds the last id used, so callers increment before use. Domains and groups have no
  // counter here because their insert methods work out the next id on each call.
  long long policy, condition, target, exclusion, domainEndpoint, groupEndpoint, endpoint, boundary, sysaction;
  // Build this after old rows are erased and before new ones are added. From then on, rows of
  // these tables must take their ids from here, or two rows could share one.
  explicit RuleIds(const KVDLPPDCollection& c)
      : policy(KVXmlPolicyParseHelper::pdMaxId(c.qf_sp_policy_his_cllctn)),
        condition(KVXmlPolicyParseHelper::pdMaxId(c.qf_sp_condition_his_cllctn)),
        target(KVXmlPolicyParseHelper::pdMaxId(c.qf_sp_target_his_cllctn)),
        exclusion(KVXmlPolicyParseHelper::pdMaxId(c.qf_sp_target_ex_his_cllctn)),
        domainEndpoint(KVXmlPolicyParseHelper::pdMaxId(c.qf_st_domain_endpoint_cllctn)),
        groupEndpoint(KVXmlPolicyParseHelper::pdMaxId(c.qf_st_ep_grp_endpoint_cllctn)),
        endpoint(KVXmlPolicyParseHelper::pdMaxId(c.qf_st_endpoint_cllctn)),
        boundary(KVXmlPolicyParseHelper::pdMaxId(c.qf_sp_boundary_his_cllctn)),
        sysaction(KVXmlPolicyParseHelper::pdMaxId(c.qf_sp_sysaction_his_cllctn)) {}
};

// The endpoint named `name` in domain `domainId`, added when missing.
long long endpointId(const std::string& name, long long domainId, KVDLPPDCollection& c, RuleIds& ids) {
  // The display name alone is not enough; a membership row must also link the endpoint to the
  // domain. So "pc1" in domain 1 and "pc1" in domain 2 become two endpoints. If several rows
  // match, the last one wins.
  long long found = -1;
  for (const QF_ST_ENDPOINT& endpoint : c.qf_st_endpoint_cllctn) {
    if (endpoint.display_name != name) continue;
    for (const QF_ST_DOMAIN_ENDPOINT& member : c.qf_st_domain_endpoint_cllctn) {
      if (member.qf_st_domain_id == domainId && member.qf_st_endpoint_id == endpoint.id) found = endpoint.id;
    }
  }
  if (found >= 1) return found;
  // A new endpoint needs both rows: without the membership row the search above would not find it
  // again, and the next target with the same name would add a duplicate.
  QF_ST_ENDPOINT endpoint;
  endpoint.id = ++ids.endpoint;
  endpoint.qf_st_discovery_result_id = -1;
  endpoint.name = name;
  endpoint.display_name = name;
  endpoint.is_active = false;
  endpoint.isKeyOnId = true;
  c.qf_st_endpoint_cllctn.push_back(endpoint);
  QF_ST_DOMAIN_ENDPOINT member;
  member.id = ++ids.domainEndpoint;
  member.qf_st_discovery_result_id = 0;
  member.qf_st_domain_id = domainId;
  member.qf_st_endpoint_id = endpoint.id;
  c.qf_st_domain_endpoint_cllctn.push_back(member);
  return endpoint.id;
}

// One target row; false (nothing added) for an endpoint without name or domain.
template <typename TargetRow>
bool appendTarget(const _KVTarget& x, long long ruleId, bool ldapNode, std::vector<TargetRow>& table, long long& nextId,
                  KVDLPPDCollection& c, RuleIds& ids) {
  // The template serves both the target and the exclusion table, so both row types need the same
  // field names.
  TargetRow row;
  row.target_type = KVXmlPolicyParseHelper::pdFindCodeWithName(c.qf_sp_target_type_enum_cllctn, x._type);
  row.qf_sp_id = ruleId;
  if (x._type == "ENDPOINT") {
    // Checked before anything is inserted, so a rejected target leaves no domain, group or
    // endpoint behind and uses up no id.
    if (x._value.empty() || x._domainName.empty()) return false;
    const long long domainId = KVXmlPolicyParseHelper::pdInsertDomainTable(x._domainName, c.qf_st_domain_cllctn);
    const long long groupId =
        x._groupName.empty() ? 0 : KVXmlPolicyParseHelper::pdInsertGroupTable(x._groupName, c.qf_st_ep_grp_cllctn);
    const long long endpoint = endpointId(x._value, domainId, c, ids);
    if (!x._groupName.empty() && groupId >= 1) {
      bool member = false;
      // Several targets can name the same endpoint and group, so the pair is looked up first and
      // stored once.
      for (const QF_ST_EP_GRP_ENDPOINT& m : c.qf_st_ep_grp_endpoint_cllctn) {
        member = member || (m.qf_st_ep_grp_id == groupId && m.qf_st_endpoint_id == endpoint);
      }
      if (!member) {
        QF_ST_EP_GRP_ENDPOINT m;
        m.id = ++ids.groupEndpoint;
        m.qf_st_ep_grp_id = groupId;
        m.qf_st_endpoint_id = endpoint;
        c.qf_st_ep_grp_endpoint_cllctn.push_back(m);
      }
    }
    row.qf_st_endpoint_id = endpoint;
  } else if (x._type == "ENDPOINTGROUP") {
    row.qf_st_ep_grp_id = KVXmlPolicyParseHelper::pdInsertGroupTable(x._value, c.qf_st_ep_grp_cllctn);
  } else if (x._type == "DOMAIN") {
    row.qf_st_domain_id = KVXmlPolicyParseHelper::pdInsertDomainTable(x._value, c.qf_st_domain_cllctn);
  } else if (x._type == "LDAP" && ldapNode) {
    row.node = x._value;
  }
  // nextId is a reference to the caller's counter, so targets and exclusions are numbered
  // separately.
  row.id = ++nextId;
  table.push_back(row);
  return true;
}

// Common to both rule kinds; callers differ only in the order and type they pass, and data
// discoveries always pass order 0.
QF_SP_POLICY_HIS ruleRow(long long id, const std::string& name, bool anyTarget, int order, int type) {
  QF_SP_POLICY_HIS row;
  row.id = id;
  row.name = name;
  row.version = -1;
  row.status = 1;
  row.any_target = anyTarget;
  row.in_effect = true;
  row.order_no = order;
  row.qf_sp_deploy_id = -1;
  row.qf_sp_id = -1;
  row.type = type;
  return row;
}

void appendConditions(const std::vector<std::string>& conditions, long long ruleId, KVDLPPDCollection& c,
                      RuleIds& ids) {
  for (const std::string& name : conditions) {
    // One row per listed name, in list order, and a name listed twice gives two rows. The row is
    // added whatever the lookup returns; nothing is reported from here.
    QF_SP_CONDITION_HIS row;
    row.id = ++ids.condition;
    row.qf_sp_id = ruleId;
    row.qf_si_template_id = KVXmlPolicyParseHelper::pdFindIdWithName(c.qf_si_cond_template_cllctn, name);
    c.qf_sp_condition_his_cllctn.push_back(row);
  }
}

// Every skipped item gets its own line, so the administrator can find it.
void reportSkippedEndpoint(const std::string& ruleName, const _KVTarget& x) {
  QFLOG_ERR("skipped an endpoint target of rule(%s): it has no name or no domain (name(%s) domain(%s))",
            ruleName.c_str(), x._value.c_str(), x._domainName.c_str());
}

void reportTakenScanDefinition(const std::string& ruleName, long long scanDefId) {
  QFLOG_ERR("skipped the scan definition(%lld) of rule(%s): the id is taken", scanDefId, ruleName.c_str());
}

// Rules of the other kind keep their ids and relative order, which lets company policies and data
// discoveries be converted one after the other into the same table.
void eraseRulesOfType(std::vector<QF_SP_POLICY_HIS>& rules, int type) {
  std::vector<QF_SP_POLICY_HIS> kept;
  for (const QF_SP_POLICY_HIS& rule : rules) {
    if (rule.type != type) kept.push_back(rule);
  }
  rules.swap(kept);
}

}  // namespace

bool KVXmlPolicyParseHelper::parseXmlPolicyCompanyPolicy(const _KVCompanyPolicies& policies, KVDLPPDCollection& c) {
  // The code is needed twice: to pick the old rules to erase and to mark the new ones. The
  // enumeration tables therefore have to be filled before this call.
  const int type = pdFindCodeWithName(c.qf_sp_policy_type_enum_cllctn, "DATAINMOTION");
  if (policies._command != kRulesAppend) {
    eraseRulesOfType(c.qf_sp_policy_his_cllctn, type);
    c.qf_sp_activity_his_cllctn.clear();
    c.qf_sp_boundary_his_cllctn.clear();
  }
  // Taken after the erasure, yet above the ids of the rules that were kept: if a data discovery
  // rule with id 4 remains, the first company policy gets 5.
  RuleIds ids(c);
  bool ok = true;
  for (const _KVPolicy& p : policies._eKVPolicy) {
    // The id is fixed up front because the side rows need it before the rule row exists.
    const long long ruleId = ++ids.policy;
    for (const _KVTarget& x : p._eKVTarget) {
      if (!appendTarget(x, ruleId, true, c.qf_sp_target_his_cllctn, ids.target, c, ids)) {
        reportSkippedEndpoint(p._name, x);
        // The loop goes on after a bad target, so the rule keeps its good targets and is still
        // stored; only the final result tells the caller that something is missing.
        ok = false;
      }
    }
    for (const _KVTarget& x : p._eKVExcludeTarget) {
      if (!appendTarget(x, ruleId, true, c.qf_sp_target_ex_his_cllctn, ids.exclusion, c, ids)) {
        reportSkippedEndpoint(p._name, x);
        ok = false;
      }
    }
    appendConditions(p._condition, ruleId, c, ids);
    // Exactly one boundary row is written per company policy, with separate codes for online and
    // offline use.
    QF_SP_BOUNDARY_HIS boundary;
    boundary.id = ++ids.boundary;
    boundary.qf_sp_id = ruleId;
    boundary.online_boundary_type = pdFindCodeWithName(c.qf_boundary_type_enum_cllctn, p._onlineBoundary);
    boundary.offline_boundary_type = pdFindCodeWithName(c.qf_boundary_type_enum_cllctn, p._offlineBoundary);
    c.qf_sp_boundary_his_cllctn.push_back(boundary);
    c.qf_sp_policy_his_cllctn.push_back(ruleRow(ruleId, p._name, p._applyAnyTarget, p._order, type));
  }
  return ok;
}

bool KVXmlPolicyParseHelper::parseXmlPolicyDataDiscovery(const _KVDataDiscoveries& discoveries, KVDLPPDCollection& c) {
  const int type = pdFindCodeWithName(c.qf_sp_policy_type_enum_cllctn, "DATAATREST");
  // Only data discovery rules are dropped here, so company policies converted just before stay in
  // the table.
  if (discoveries._command != kRulesAppend) eraseRulesOfType(c.qf_sp_policy_his_cllctn, type);
  RuleIds ids(c);
  // Looked up once, since all actions of all scan policies share this type code.
  const int offline = pdFindCodeWithName(c.qf_sv_control_action_type_enum_cllctn, "Offline");
  bool ok = true;
  for (const _KVScanPolicy& p : discoveries._eKVScanPolicy) {
    const long long ruleId = ++ids.policy;
    for (const _KVTarget& x : p._eKVScanTarget) {
      if (!appendTarget(x, ruleId, false, c.qf_sp_target_his_cllctn, ids.target, c, ids)) {
        reportSkippedEndpoint(p._name, x);
        ok = false;
      }
    }
    for (const _KVTarget& x : p._eKVScanExcludeTarget) {
      if (!appendTarget(x, ruleId, false, c.qf_sp_target_ex_his_cllctn, ids.exclusion, c, ids)) {
        reportSkippedEndpoint(p._name, x);
        ok = false;
      }
    }
    appendConditions(p._condition, ruleId, c, ids);
    // Each action becomes its own row, so a rule with two actions gets two rows that differ in id
    // and action code.
    for (const std::string& action : p._scanAction) {
      QF_SP_SYSACTION_HIS row;
      row.id = ++ids.sysaction;
      row.qf_sp_id = ruleId;
      row.sv_control_action = pdFindCodeWithName(c.qf_sv_control_action_enum_cllctn, action);
      row.sv_control_action_type = offline;
      c.qf_sp_sysaction_his_cllctn.push_back(row);
    }
    for (const _KVScanParameters& s : p._eKVScanParameters) {
      bool taken = false;
      // Scan definition ids come from the policy, not from a counter, so they can clash with
      // stored rows or with ones added earlier in this loop. If two definitions use id 3, the
      // first is kept and the second is reported and skipped, while the rule itself remains.
      for (const QF_SS_DEF_HIS& row : c.qf_ss_def_his_cllctn) taken = taken || row.id == s._scanDefId;
      if (taken) {
        reportTakenScanDefinition(p._name, s._scanDefId);
        ok = false;
        continue;
      }
      QF_SS_DEF_HIS row;
      row.id = s._scanDefId;
      row.version = 1;
      row.included = s._includeFilter;
      row.excluded = s._excludeFilter;
      row.root_path = s._scanRoot;
      row.priority = s._threadPriority;
      row.is_active = false;
      row.is_run_pending = false;
      // Ties the definition to its rule; one rule can own several definitions.
      row.qf_sp_policy_his_id = ruleId;
      c.qf_ss_def_his_cllctn.push_back(row);
    }
    c.qf_sp_policy_his_cllctn.push_back(ruleRow(ruleId, p._name, p._applyAnyTarget, 0, type));
  }
  return ok;
}

long long KVXmlPolicyParseHelper::pdInsertDomainTable(const std::string& name, std::vector<QF_ST_DOMAIN>& domains) {
  // Returns the id of the domain with exactly this name, adding a row if there is none, so
  // repeated calls with one name give one id.
  for (const QF_ST_DOMAIN& domain : domains) {
    if (domain.name == name) {
      if (domain.id >= 1) return domain.id;
      // A matching row with an id below 1 ends the search, and a new row with a usable id is added
      // instead.
      break;
    }
  }
  QF_ST_DOMAIN domain;
  // Worked out from the current table on every call, so no counter has to be passed in: with a
  // highest id of 6 the new domain gets 7.
  domain.id = pdMaxId(domains) + 1;
  domain.qf_st_discovery_result_id = -1;
  domain.name = name;
  domain.display_name = name;
  domain.parent_id = -1;
  domain.parent_name = std::string(1, '\xFF');
  domain.is_workgroup = true;
  domain.is_domain = true;
  domain.is_name_biosname = true;
  domain.is_active = false;
  domain.isKeyOnId = true;
  domains.push_back(domain);
  return domain.id;
}

long long KVXmlPolicyParseHelper::pdInsertGroupTable(const std::string& name, std::vector<QF_ST_EP_GRP>& groups) {
  // Follows the same find-or-add rule as the domain table. Endpoint targets with a group name and
  // endpoint group targets both come through here, so the same name leads to the same group
  // whichever comes first.
  for (const QF_ST_EP_GRP& group : groups) {
    if (group.name == name) {
      if (group.id >= 1) return group.id;
      break;
    }
  }
  QF_ST_EP_GRP group;
  group.id = pdMaxId(groups) + 1;
  group.name = name;
  group.is_active = true;
  group.version = -1;
  group.isKeyOnId = true;
  groups.push_back(group);
  return group.id;
}

}  // namespace kvdlpxmlpolicy
