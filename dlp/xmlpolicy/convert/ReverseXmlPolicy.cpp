// Policy collection back to an XML policy: digital assets, templates and the
// data-at-rest rules. Ids become names; what the XML has no place for is dropped.
#include <set>

#include "kvdlpxmlpolicy/KVXmlPolicyParseHelper.h"

namespace kvdlpxmlpolicy {

using namespace kvdlppd;
using H = KVXmlPolicyParseHelper;

namespace {

// Goes into the command field of the policy root, the digital assets and the data discoveries.
const char kOverwrite[] = "overwrite";

// Turns one target row into its XML form. It is a template because the include rows and the
// exclude rows are different types that share these column names. The type's name decides which id
// column is read; a type outside the four branches leaves the value empty.
template <typename TargetRow>
_KVTarget reverseTarget(const TargetRow& t, const KVDLPPDCollection& c) {
  _KVTarget target;
  // Must come first: the branches below compare names, not codes, so the target type table has to
  // be filled before this runs.
  target._type = H::pdFindNameWithCode(c.qf_sp_target_type_enum_cllctn, t.target_type);
  if (target._type == "ENDPOINT") {
    target._value = H::pdFindNameWithId(c.qf_st_endpoint_cllctn, t.qf_st_endpoint_id);
    // The domain hangs on the endpoint through a link table, and the XML has room for one name, so
    // the first link wins. With links 7 to 3 and 7 to 5, endpoint 7 gets the name of domain 3.
    // Without a link the domain name stays empty.
    for (const auto& link : c.qf_st_domain_endpoint_cllctn) {
      if (link.qf_st_endpoint_id != t.qf_st_endpoint_id) continue;
      target._domainName = H::pdFindNameWithId(c.qf_st_domain_cllctn, link.qf_st_domain_id);
      break;
    }
    // Same first-link rule for the group, found independently of the domain: an endpoint may end
    // up with both names, one or neither.
    for (const auto& link : c.qf_st_ep_grp_endpoint_cllctn) {
      if (link.qf_st_endpoint_id != t.qf_st_endpoint_id) continue;
      target._groupName = H::pdFindNameWithId(c.qf_st_ep_grp_cllctn, link.qf_st_ep_grp_id);
      break;
    }
  } else if (target._type == "ENDPOINTGROUP") {
    target._value = H::pdFindNameWithId(c.qf_st_ep_grp_cllctn, t.qf_st_ep_grp_id);
  } else if (target._type == "DOMAIN") {
    target._value = H::pdFindNameWithId(c.qf_st_domain_cllctn, t.qf_st_domain_id);
  } else if (target._type == "LDAP") {
    // The row holds the directory node itself, so it is copied as it stands with no id lookup.
    target._value = t.node;
  }
  return target;
}

// Walks the tree depth first and puts each row before its own children. For parent 1, the rows 2
// (parent 1), 3 (parent 2) and 4 (parent 1) come out as 2, 3, 4. Every level scans the whole table
// again, so the rows may be stored in any order.
void appendDescendants(const std::vector<QF_SI_COND_TEMPLATE>& rows, long long parentId,
                       std::vector<QF_SI_COND_TEMPLATE>& out, std::set<long long>& visited) {
  for (const QF_SI_COND_TEMPLATE& row : rows) {
    if (row.parent_qf_si_template_id != parentId) continue;
    // A loop of parent links would recurse for ever: each row once.
    if (!visited.insert(row.id).second) continue;
    out.push_back(row);
    appendDescendants(rows, row.id, out, visited);
  }
}

}  // namespace

// Gives copies of all rows below the parent, at any depth, as one flat list. The parent itself is
// left out; a caller that needs it adds it.
std::vector<QF_SI_COND_TEMPLATE> pdFindTemplatesWithParentId(const std::vector<QF_SI_COND_TEMPLATE>& rows,
                                                             long long parentId) {
  std::vector<QF_SI_COND_TEMPLATE> out;
  // The start id counts as visited, so a chain of links that leads back to it does not list it as
  // its own descendant.
  std::set<long long> visited{parentId};
  appendDescendants(rows, parentId, out, visited);
  return out;
}

// Position of the first dictionary with exactly this name, or -1. Callers must test for the
// negative value before they use it as an index.
int KVXmlPolicyParseHelper::xsdrFindIdxWithName(const std::vector<_KVDictionary>& dictionaries,
                                                const std::string& name) {
  for (size_t i = 0; i < dictionaries.size(); ++i) {
    if (dictionaries[i]._name == name) return static_cast<int>(i);
  }
  return -1;
}

// Adds one section of each kind and fills it in place through back(), which stays valid because no
// filler touches the outer vectors. Sections are appended, so a policy that already holds some
// keeps them and gets a second set. Name and version are not set here.
bool KVXmlPolicyParseHelper::reverseXmlPolicySAPolicy(_KVSAPolicy& policy, const KVDLPPDCollection& c) {
  policy._command = kOverwrite;
  policy._eKVDigitalAssets.emplace_back();
  reverseXmlPolicyDigitalAssets(policy._eKVDigitalAssets.back(), c);
  policy._eKVComplianceTemplates.emplace_back();
  reverseXmlPolicyComplianceTemplate(policy._eKVComplianceTemplates.back(), c);
  policy._eKVCompanyPolicies.emplace_back();
  reverseXmlPolicyCompanyPolicy(policy._eKVCompanyPolicies.back(), c);
  policy._eKVDataDiscoveries.emplace_back();
  reverseXmlPolicyDataDiscovery(policy._eKVDataDiscoveries.back(), c);
  return true;
}

// The four lists are filled independently, so their order here does not matter. Each one is
// appended to, not cleared.
bool KVXmlPolicyParseHelper::reverseXmlPolicyDigitalAssets(_KVDigitalAssets& assets, const KVDLPPDCollection& c) {
  assets._command = kOverwrite;
  reverseXmlPolicyFingerprint(assets._eKVFingerprint, c);
  reverseXmlPolicyEntity(assets._eKVEntity, c);
  reverseXmlPolicyDictionary(assets._eKVDictionary, c);
  reverseXmlPolicyFileAttribute(assets._eKVFileAttribute, c);
  return true;
}

bool KVXmlPolicyParseHelper::reverseXmlPolicyFingerprint(std::vector<_KVFingerprint>& out, const KVDLPPDCollection& c) {
  for (const auto& row : c.qf_si_source_def_cllctn) {
    _KVFingerprint f;
    f._name = row.name;
    f._sourceId = row.id;
    out.push_back(f);
  }
  return true;
}

// Joins entities with their length parameters. The XML keeps both in one element, so an entity
// with two parameter rows comes out as two elements with the same name and pattern but different
// lengths.
bool KVXmlPolicyParseHelper::reverseXmlPolicyEntity(std::vector<_KVEntity>& out, const KVDLPPDCollection& c) {
  for (const auto& e : c.qf_si_entity_cllctn) {
    _KVEntity base;
    base._name = e.name;
    base._validator = pdFindNameWithCode(c.qf_si_entity_validator_enum_cllctn, e.validator);
    base._type = pdFindNameWithCode(c.qf_si_entity_type_enum_cllctn, e.entity_type);
    base._regularExpression = e.pattern;
    base._caseSensitive = e.pattern_case_sensitive;
    bool any = false;
    for (const auto& p : c.qf_si_entity_type_param_cllctn) {
      if (p.qf_si_entity_id != e.id) continue;
      any = true;
      // Starts from a fresh copy of the shared part, so values of one parameter row cannot leak
      // into the next.
      _KVEntity entity = base;
      entity._minLength = p.min_length;
      entity._maxLength = p.max_length;
      entity._suffixLength = p.suffix_length;
      entity._minLeftRadius = p.min_left_radius;
      entity._maxLeftRadius = p.max_left_radius;
      entity._maxRightRadius = p.max_right_radius;
      entity._alphabetCharset = p.alphabet_char_set;
      out.push_back(entity);
    }
    // An entity without parameter rows is still written once, with its lengths and radii at the
    // default 0.
    if (!any) out.push_back(base);
  }
  return true;
}

// Works in two passes: all dictionaries first, then the keywords, because a keyword can only be
// attached to a dictionary that is already in the list.
bool KVXmlPolicyParseHelper::reverseXmlPolicyDictionary(std::vector<_KVDictionary>& out, const KVDLPPDCollection& c) {
  for (const auto& category : c.qf_si_content_cat_cllctn) {
    // Dictionaries are unique by name. If categories 4 and 9 are both called "Names", they share
    // one entry: the later row sets type and limits, and the keywords of both are gathered there.
    int index = xsdrFindIdxWithName(out, category.name);
    if (index < 0) {
      out.emplace_back();
      out.back()._name = category.name;
      index = static_cast<int>(out.size()) - 1;
    }
    // Taken only after a possible emplace_back, since growth can move the elements and leave an
    // older reference dangling.
    _KVDictionary& d = out[static_cast<size_t>(index)];
    d._type = pdFindNameWithCode(c.qf_keyword_condition_enum_cllctn, category.key_condition);
    // One column serves two meanings, and the type tells which. A value of 5 gives threshold 5 and
    // number 0 for "Threshold", threshold 0 and number 5 for "Distance", and 0 for both with
    // another type.
    d._threshold = d._type == "Threshold" ? category.restriction_value : 0;
    d._number = d._type == "Distance" ? category.restriction_value : 0;
  }
  for (const auto& k : c.qf_si_content_cat_keyword_cllctn) {
    // The output entries carry no id, so the way from a keyword to its dictionary goes from
    // category id to name to index. A keyword whose category yields no name is skipped.
    const std::string name = pdFindNameWithId(c.qf_si_content_cat_cllctn, k.qf_si_content_cat_id);
    if (name.empty()) continue;
    const int index = xsdrFindIdxWithName(out, name);
    if (index < 0) continue;
    _KVKeyword keyword;
    keyword._keyword = k.name;
    keyword._score = k.score;
    keyword._caseSensitive = k.is_case_sensitive > 0;
    out[static_cast<size_t>(index)]._eKVKeyword.push_back(keyword);
  }
  return true;
}

bool KVXmlPolicyParseHelper::reverseXmlPolicyFileAttribute(std::vector<_KVFileAttribute>& out,
                                                           const KVDLPPDCollection& c) {
  for (const auto& def : c.qf_file_meta_def_cllctn) {
    _KVFileAttribute a;
    a._name = def.name;
    for (const auto& ext : c.qf_file_meta_ext_cllctn) {
      if (ext.file_meta_id != def.id) continue;
      a._eKVFileExtension._extension = ext.other_ext;
      a._eKVFileExtension._exceptFlag = ext.except_flag;
      // The file types are one level further down: items point to the extension row, which points
      // to the definition. Their codes become names here.
      for (const auto& item : c.qf_file_meta_ext_li_cllctn) {
        if (item.ext_id == ext.id) {
          a._eKVFileExtension._fileType.push_back(pdFindNameWithCode(c.qf_file_meta_ext_enum_cllctn, item.ext_code));
        }
      }
    }
    for (const auto& size : c.qf_file_meta_size_cllctn) {
      if (size.file_meta_id != def.id) continue;
      // A unit above 0 marks the bound as present. With min_size 10 and min_unit 2 but max_unit 0,
      // the attribute gets one minimum entry and an empty maximum list.
      if (size.min_unit > 0) {
        _KVFilesize bound;
        bound._size = size.min_size;
        bound._unit = pdFindNameWithCode(c.qf_file_meta_size_unit_enum_cllctn, size.min_unit);
        a._eKVMinFilesize.push_back(bound);
      }
      if (size.max_unit > 0) {
        _KVFilesize bound;
        bound._size = size.max_size;
        bound._unit = pdFindNameWithCode(c.qf_file_meta_size_unit_enum_cllctn, size.max_unit);
        a._eKVMaxFilesize.push_back(bound);
      }
    }
    out.push_back(a);
  }
  return true;
}

// Flattens each template tree into one template with a list of match rules. If root 1 has children
// 2 and 3 and only the children own building blocks, the result is one template with two rules.
bool KVXmlPolicyParseHelper::reverseXmlPolicyComplianceTemplate(_KVComplianceTemplates& out,
                                                                const KVDLPPDCollection& c) {
  for (const auto& root : c.qf_si_cond_template_cllctn) {
    // A parent id below 1 marks a root. Child rows are skipped here because they are reached
    // through their root.
    if (root.parent_qf_si_template_id >= 1) continue;
    _KVTemplate t;
    t._name = root.name;
    // The root goes in front of its descendants, as it may own building blocks of its own.
    std::vector<QF_SI_COND_TEMPLATE> rows{root};
    for (const auto& row : pdFindTemplatesWithParentId(c.qf_si_cond_template_cllctn, root.id)) rows.push_back(row);
    for (const auto& m : rows) {
      _KVMatchRule rule;
      rule._operation = pdFindNameWithCode(c.qf_si_expr_op_type_enum_cllctn, m.op_type);
      for (const auto& b : c.qf_si_cond_template_building_block_cllctn) {
        if (b.qf_si_template_id != m.id) continue;
        _KVBuildingBlock block;
        block._operation = pdFindNameWithCode(c.qf_si_expr_op_type_enum_cllctn, b.op_type);
        block._sourceType = pdFindNameWithCode(c.qf_si_type_enum_cllctn, b.si_type);
        // The source type says which of the four id columns is meaningful. Match type is filled
        // for fingerprints only and the hit count for entities only; elsewhere they keep their
        // defaults.
        if (block._sourceType == "FINGERPRINT") {
          block._sourceName = pdFindNameWithId(c.qf_si_source_def_cllctn, b.qf_si_fingerprint_id);
          block._fingerprintMatchType = pdFindNameWithCode(c.qf_si_match_type_enum_cllctn, b.si_match_type);
        } else if (block._sourceType == "ENTITY") {
          block._sourceName = pdFindNameWithId(c.qf_si_entity_cllctn, b.qf_si_entity_id);
          block._entityHits = b.hit_no;
        } else if (block._sourceType == "KEYWORD") {
          block._sourceName = pdFindNameWithId(c.qf_si_content_cat_cllctn, b.qf_si_keyword_id);
        } else if (block._sourceType == "META") {
          block._sourceName = pdFindNameWithId(c.qf_file_meta_def_cllctn, b.qf_si_meta_data_id);
        }
        rule._eKVBuildingBlock.push_back(block);
      }
      // Rows that only group others have no blocks and would give empty rules. A template left
      // without rules is dropped in the same way below.
      if (!rule._eKVBuildingBlock.empty()) t._eKVMatchRule.push_back(rule);
    }
    if (!t._eKVMatchRule.empty()) out._eKVTemplate.push_back(t);
  }
  return true;
}

bool KVXmlPolicyParseHelper::reverseXmlPolicyCompanyPolicy(_KVCompanyPolicies&, const KVDLPPDCollection&) {
  return true;
}

// Builds one scan policy for each data-at-rest row and collects its parts from five tables that
// refer to the policy by its id. Policies of other types are passed over.
bool KVXmlPolicyParseHelper::reverseXmlPolicyDataDiscovery(_KVDataDiscoveries& out, const KVDLPPDCollection& c) {
  out._command = kOverwrite;
  // The code is looked up by name once, before the loop, so the policy type table has to be filled
  // first.
  const int atRest = pdFindCodeWithName(c.qf_sp_policy_type_enum_cllctn, "DATAATREST");
  for (const auto& p : c.qf_sp_policy_his_cllctn) {
    if (p.type != atRest) continue;
    _KVScanPolicy s;
    s._name = p.name;
    s._applyAnyTarget = p.any_target;
    for (const auto& t : c.qf_sp_target_his_cllctn) {
      if (t.qf_sp_id == p.id) s._eKVScanTarget.push_back(reverseTarget(t, c));
    }
    for (const auto& t : c.qf_sp_target_ex_his_cllctn) {
      if (t.qf_sp_id == p.id) s._eKVScanExcludeTarget.push_back(reverseTarget(t, c));
    }
    // A condition is written as the name of its template, so the reader of the XML must find the
    // template under that same name.
    for (const auto& cond : c.qf_sp_condition_his_cllctn) {
      if (cond.qf_sp_id == p.id)
        s._condition.push_back(pdFindNameWithId(c.qf_si_cond_template_cllctn, cond.qf_si_template_id));
    }
    for (const auto& action : c.qf_sp_sysaction_his_cllctn) {
      if (action.qf_sp_id == p.id) {
        s._scanAction.push_back(pdFindNameWithCode(c.qf_sv_control_action_enum_cllctn, action.sv_control_action));
      }
    }
    for (const auto& q : c.qf_ss_def_his_cllctn) {
      if (q.qf_sp_policy_his_id != p.id) continue;
      _KVScanParameters params;
      params._scanDefId = q.id;
      params._includeFilter = q.included;
      params._excludeFilter = q.excluded;
      params._scanRoot = q.root_path;
      params._threadPriority = q.priority;
      // Scan type and interval are not taken from the row: every parameter set gets "All" and 0.
      params._scanType = "All";
      params._interval = 0;
      s._eKVScanParameters.push_back(params);
    }
    out._eKVScanPolicy.push_back(s);
  }
  return true;
}

}  // namespace kvdlpxmlpolicy
