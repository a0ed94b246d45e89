// XML policy to collection: the entry, the digital assets and the templates.
#include "kvdlpxmlpolicy/KVXmlPolicyParseHelper.h"
#include "qfbasic/module_named_logger.h"

namespace kvdlpxmlpolicy {

using namespace kvdlppd;

namespace {

// Converts the parsed policy tree into flat tables whose rows refer to each other by numeric id.
// parseXmlPolicySAPolicy clears old rows where needed and then runs the sections in dependency
// order, all of them writing into the same collection. Each converter continues numbering from
// pdMaxId of its table, so appended rows follow the existing ones. Type names become codes through
// the enumeration tables, which must be filled beforehand. A false result means that something was
// skipped, not that the collection is unchanged.
const char kAppend[] = "append";

// Matching is exact and case-sensitive: an absent operation gives 0, "OR" gives 2, and any other
// spelling such as "or" gives -1.
int operationCode(const std::string& operation) {
  if (operation.empty()) return 0;
  if (operation == "AND") return 1;
  if (operation == "OR") return 2;
  if (operation == "EXCEPT") return 3;
  if (operation == "NONE") return 4;
  return -1;
}

// Shared by the whole-policy and the assets-only reset. The enumeration tables are left out on
// purpose of this list's use: the converters that run next still look codes up in them.
void clearAssetTables(KVDLPPDCollection& c) {
  c.qf_si_content_cat_cllctn.clear();
  c.qf_si_content_cat_keyword_cllctn.clear();
  c.qf_si_entity_cllctn.clear();
  c.qf_si_entity_type_param_cllctn.clear();
  c.qf_si_source_def_cllctn.clear();
  c.qf_file_meta_def_cllctn.clear();
  c.qf_file_meta_ext_cllctn.clear();
  c.qf_file_meta_ext_li_cllctn.clear();
  c.qf_file_meta_size_cllctn.clear();
}

}  // namespace

// Any command other than "append", an empty one included, replaces the policy. Each section then
// applies its own command as well, so an appending policy can still carry a section that clears
// its tables.
bool KVXmlPolicyParseHelper::parseXmlPolicySAPolicy(const _KVSAPolicy& policy, KVDLPPDCollection& c) {
  if (policy._command != kAppend) {
    clearAssetTables(c);
    c.qf_si_cond_template_building_block_cllctn.clear();
    c.qf_si_cond_template_cllctn.clear();
    c.qf_sp_activity_his_cllctn.clear();
    c.qf_sp_boundary_his_cllctn.clear();
    c.qf_sp_condition_his_cllctn.clear();
    c.qf_sp_policy_his_cllctn.clear();
    c.qf_sp_sysaction_his_cllctn.clear();
    c.qf_sp_target_ex_his_cllctn.clear();
    c.qf_sp_target_his_cllctn.clear();
    c.qf_st_endpoint_cllctn.clear();
    c.qf_st_domain_cllctn.clear();
    c.qf_st_ep_grp_cllctn.clear();
  }
  // Order matters: templates look up assets, policies look up templates.
  bool ok = true;
  // The call stands before "&& ok" so that it runs even after an earlier section has failed;
  // swapped round, short-circuiting would skip it. Only the first element of each section is
  // converted.
  if (!policy._eKVDigitalAssets.empty()) ok = parseXmlPolicyDigitalAssets(policy._eKVDigitalAssets[0], c) && ok;
  if (!policy._eKVComplianceTemplates.empty()) {
    ok = parseXmlPolicyComplianceTemplate(policy._eKVComplianceTemplates[0], c) && ok;
  }
  if (!policy._eKVCompanyPolicies.empty()) ok = parseXmlPolicyCompanyPolicy(policy._eKVCompanyPolicies[0], c) && ok;
  if (!policy._eKVDataDiscoveries.empty()) ok = parseXmlPolicyDataDiscovery(policy._eKVDataDiscoveries[0], c) && ok;
  return ok;
}

// The dictionary, entity, fingerprint and file attribute tables are reset together, even if the
// new section holds just one of these kinds.
bool KVXmlPolicyParseHelper::parseXmlPolicyDigitalAssets(const _KVDigitalAssets& assets, KVDLPPDCollection& c) {
  if (assets._command != kAppend) clearAssetTables(c);
  bool ok = true;
  if (!assets._eKVDictionary.empty()) ok = parseXmlPolicyDictionary(assets._eKVDictionary, c) && ok;
  if (!assets._eKVEntity.empty()) ok = parseXmlPolicyEntity(assets._eKVEntity, c) && ok;
  if (!assets._eKVFingerprint.empty()) ok = parseXmlPolicyFingerprint(assets._eKVFingerprint, c) && ok;
  if (!assets._eKVFileAttribute.empty()) ok = parseXmlPolicyFileAttribute(assets._eKVFileAttribute, c) && ok;
  return ok;
}

bool KVXmlPolicyParseHelper::parseXmlPolicyDictionary(const std::vector<_KVDictionary>& dictionaries,
                                                      KVDLPPDCollection& c) {
  // The counters are read once and incremented before use, so with a highest id of 12 the first
  // new category gets 13. Rows must not be added to these tables by other means while the loop
  // runs.
  long long nextCategory = pdMaxId(c.qf_si_content_cat_cllctn);
  long long nextKeyword = pdMaxId(c.qf_si_content_cat_keyword_cllctn);
  for (const _KVDictionary& d : dictionaries) {
    QF_SI_CONTENT_CAT category;
    category.id = ++nextCategory;
    category.name = d._name;
    category.key_condition = pdFindCodeWithName(c.qf_keyword_condition_enum_cllctn, d._type);
    category.sensitivity_level = category.key_condition;
    category.keyword_gen_status = -1;
    // The limit comes from the field that fits the type: "Distance" with number 50 gives 50,
    // "Threshold" with threshold 3 gives 3, and other types give 0.
    category.restriction_value = d._type == "Distance" ? d._number : d._type == "Threshold" ? d._threshold : 0;
    category.is_active = true;
    c.qf_si_content_cat_cllctn.push_back(category);
    for (const _KVKeyword& k : d._eKVKeyword) {
      QF_SI_CONTENT_CAT_KEYWORD keyword;
      keyword.id = ++nextKeyword;
      // Keywords are tied to their dictionary by this id alone, so the category's id has to be set
      // before the inner loop.
      keyword.qf_si_content_cat_id = category.id;
      keyword.name = k._keyword;
      keyword.is_case_sensitive = k._caseSensitive ? 1 : 0;
      keyword.weight_level = -1;
      keyword.is_active = true;
      keyword.is_auto_generated = 0;
      // Negative scores are stored as 0: a score of -2 becomes 0, while 5 stays 5.
      keyword.score = k._score > 0 ? k._score : 0;
      c.qf_si_content_cat_keyword_cllctn.push_back(keyword);
    }
  }
  return true;
}

bool KVXmlPolicyParseHelper::parseXmlPolicyEntity(const std::vector<_KVEntity>& entities, KVDLPPDCollection& c) {
  long long nextEntity = pdMaxId(c.qf_si_entity_cllctn);
  long long nextParam = pdMaxId(c.qf_si_entity_type_param_cllctn);
  for (const _KVEntity& e : entities) {
    QF_SI_ENTITY entity;
    entity.id = ++nextEntity;
    entity.name = e._name;
    entity.entity_type = pdFindCodeWithName(c.qf_si_entity_type_enum_cllctn, e._type);
    entity.pattern = e._regularExpression;
    entity.pattern_case_sensitive = e._caseSensitive;
    entity.is_wizard = false;
    entity.qf_regex_complex_id = -1;
    entity.validator = pdFindCodeWithName(c.qf_si_entity_validator_enum_cllctn, e._validator);
    entity.is_active = true;
    entity.version = 1;
    c.qf_si_entity_cllctn.push_back(entity);
    // Every entity gets exactly one parameter row, which holds its length and radius limits and
    // points back through qf_si_entity_id.
    QF_SI_ENTITY_TYPE_PARAM param;
    param.id = ++nextParam;
    param.qf_si_entity_id = entity.id;
    param.alphabet_char_set = e._alphabetCharset;
    param.min_length = e._minLength;
    param.max_length = e._maxLength;
    param.suffix_length = e._suffixLength;
    param.min_left_radius = e._minLeftRadius;
    param.max_left_radius = e._maxLeftRadius;
    param.max_right_radius = e._maxRightRadius;
    c.qf_si_entity_type_param_cllctn.push_back(param);
  }
  return true;
}

bool KVXmlPolicyParseHelper::parseXmlPolicyFingerprint(const std::vector<_KVFingerprint>& fingerprints,
                                                       KVDLPPDCollection& c) {
  // Unlike the other asset converters, this one can fail, because the ids come from the policy
  // instead of a counter.
  bool ok = true;
  for (const _KVFingerprint& f : fingerprints) {
    bool taken = false;
    // The scan covers rows that were there before as well as those added by this loop. If two
    // fingerprints both carry source id 7, the first is stored, the second is skipped and the
    // result is false.
    for (const QF_SI_SOURCE_DEF& row : c.qf_si_source_def_cllctn) taken = taken || row.id == f._sourceId;
    if (taken) {
      // Only this fingerprint is lost; the ones after it still count.
      QFLOG_ERR("skipped the fingerprint(%s): its source id(%lld) is taken", f._name.c_str(),
                static_cast<long long>(f._sourceId));
      ok = false;
      continue;
    }
    QF_SI_SOURCE_DEF source;
    source.id = f._sourceId;
    source.name = f._name;
    source.filter = std::string(1, '\xFF');
    source.qf_si_source_repository_id = -1;
    source.is_recursive = true;
    source.doc_ts_lowerbound = -1;
    source.doc_ts_upperbound = -1;
    source.is_active = true;
    source.continue_on_error = true;
    c.qf_si_source_def_cllctn.push_back(source);
  }
  return ok;
}

bool KVXmlPolicyParseHelper::parseXmlPolicyFileAttribute(const std::vector<_KVFileAttribute>& attributes,
                                                         KVDLPPDCollection& c) {
  long long nextDef = pdMaxId(c.qf_file_meta_def_cllctn);
  long long nextExt = pdMaxId(c.qf_file_meta_ext_cllctn);
  long long nextItem = pdMaxId(c.qf_file_meta_ext_li_cllctn);
  long long nextSize = pdMaxId(c.qf_file_meta_size_cllctn);
  for (const _KVFileAttribute& a : attributes) {
    QF_FILE_META_DEF def;
    def.id = ++nextDef;
    def.name = a._name;
    def.is_active = true;
    c.qf_file_meta_def_cllctn.push_back(def);
    // The extension row is added even when no file type is listed, since it also carries the
    // free-form extensions and the except flag. The listed types hang from it, not from the
    // definition.
    QF_FILE_META_EXT ext;
    ext.id = ++nextExt;
    ext.file_meta_id = def.id;
    ext.other_ext = a._eKVFileExtension._extension;
    ext.except_flag = a._eKVFileExtension._exceptFlag;
    c.qf_file_meta_ext_cllctn.push_back(ext);
    for (const std::string& fileType : a._eKVFileExtension._fileType) {
      QF_FILE_META_EXT_LI item;
      item.id = ++nextItem;
      item.ext_id = ext.id;
      item.ext_code = pdFindCodeWithName(c.qf_file_meta_ext_enum_cllctn, fileType);
      c.qf_file_meta_ext_li_cllctn.push_back(item);
    }
    // No size row is written when neither bound is given. Steps added below this line would not
    // run for such attributes.
    if (a._eKVMinFilesize.empty() && a._eKVMaxFilesize.empty()) continue;
    QF_FILE_META_SIZE size;
    size.id = ++nextSize;
    size.file_meta_id = def.id;
    // A missing bound is stored as -1 in both size and unit. With only a minimum of 10, min_size
    // is 10 while max_size and max_unit are -1.
    size.min_size = a._eKVMinFilesize.empty() ? -1 : a._eKVMinFilesize[0]._size;
    size.min_unit = a._eKVMinFilesize.empty()
                        ? -1
                        : pdFindCodeWithName(c.qf_file_meta_size_unit_enum_cllctn, a._eKVMinFilesize[0]._unit);
    size.max_size = a._eKVMaxFilesize.empty() ? -1 : a._eKVMaxFilesize[0]._size;
    size.max_unit = a._eKVMaxFilesize.empty()
                        ? -1
                        : pdFindCodeWithName(c.qf_file_meta_size_unit_enum_cllctn, a._eKVMaxFilesize[0]._unit);
    c.qf_file_meta_size_cllctn.push_back(size);
  }
  return true;
}

bool KVXmlPolicyParseHelper::parseXmlPolicyComplianceTemplate(const _KVComplianceTemplates& templates,
                                                              KVDLPPDCollection& c) {
  // Blocks are cleared along with the templates because they refer to template ids, which are
  // handed out anew.
  if (templates._command != kAppend) {
    c.qf_si_cond_template_building_block_cllctn.clear();
    c.qf_si_cond_template_cllctn.clear();
  }
  long long nextTemplate = pdMaxId(c.qf_si_cond_template_cllctn);
  long long nextBlock = pdMaxId(c.qf_si_cond_template_building_block_cllctn);
  for (const _KVTemplate& t : templates._eKVTemplate) {
    // A template without match rules leaves no row and uses up no id.
    if (t._eKVMatchRule.empty()) continue;
    // A template becomes a two-level tree: a root row for the name and one child per match rule,
    // which owns the building blocks. If the counter stands at 0, a template with two match rules
    // gets root 1 and children 2 and 3.
    QF_SI_COND_TEMPLATE root;
    root.id = ++nextTemplate;
    root.name = t._name;
    root.deleted = false;
    // Parent 0 marks the root; children carry the root's id here. Both have the same name, and the
    // root is pushed first, so a front-to-back search by name meets it before its children.
    root.parent_qf_si_template_id = 0;
    root.op_type = -1;
    c.qf_si_cond_template_cllctn.push_back(root);
    for (const _KVMatchRule& m : t._eKVMatchRule) {
      QF_SI_COND_TEMPLATE child;
      child.id = ++nextTemplate;
      child.name = t._name;
      child.deleted = false;
      child.parent_qf_si_template_id = root.id;
      child.op_type = operationCode(m._operation);
      for (const _KVBuildingBlock& b : m._eKVBuildingBlock) {
        QF_SI_COND_TEMPLATE_BUILDING_BLOCK block;
        block.id = ++nextBlock;
        block.si_type = pdFindCodeWithName(c.qf_si_type_enum_cllctn, b._sourceType);
        block.si_match_type = b._sourceType == "FINGERPRINT"
                                  ? pdFindCodeWithName(c.qf_si_match_type_enum_cllctn, b._fingerprintMatchType)
                                  : -1;
        // Hit counts apply to entity blocks only; -1 stands for the other kinds.
        block.hit_no = b._sourceType == "ENTITY" ? b._entityHits : -1;
        block.qf_si_template_id = child.id;
        block.op_type = operationCode(b._operation);
        // The engine tells a block's kind by its first non-zero id.
        block.qf_si_keyword_id =
            b._sourceType == "KEYWORD" ? pdFindIdWithName(c.qf_si_content_cat_cllctn, b._sourceName) : 0;
        block.qf_si_entity_id = b._sourceType == "ENTITY" ? pdFindIdWithName(c.qf_si_entity_cllctn, b._sourceName) : 0;
        block.qf_si_fingerprint_id =
            b._sourceType == "FINGERPRINT" ? pdFindIdWithName(c.qf_si_source_def_cllctn, b._sourceName) : 0;
        block.qf_si_meta_data_id =
            b._sourceType == "META" ? pdFindIdWithName(c.qf_file_meta_def_cllctn, b._sourceName) : 0;
        c.qf_si_cond_template_building_block_cllctn.push_back(block);
      }
      // The child is stored after its blocks, which is fine because they need only its id,
      // assigned above.
      c.qf_si_cond_template_cllctn.push_back(child);
    }
  }
  return true;
}

}  // namespace kvdlpxmlpolicy
