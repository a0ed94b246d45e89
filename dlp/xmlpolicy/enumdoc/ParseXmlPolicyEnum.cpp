// Policy-enum document to the enumeration tables of a policy collection.
#include <string>

#include "kvdlpxmlpolicy/KVXmlPolicyParseHelper.h"

namespace kvdlpxmlpolicy {

namespace {

// Every enumeration row type has id, name, code and is_active by these names.
template <typename Row>
Row commonEnumRow(const _KVEnum& entry) {
  // Only the four shared columns are set here. A row type with more columns needs its own step
  // afterwards, as the control actions have.
  Row row;
  row.id = static_cast<long long>(entry._id);
  row.name = entry._name;
  row.code = entry._code;
  // The document holds a number and the table a flag: 1 becomes true, 0 and negative values become
  // false.
  row.is_active = entry._isActive > 0;
  return row;
}

// Row cannot be deduced for commonEnumRow from its argument, so it is taken from the table's
// element type and passed on explicitly.
template <typename Row>
void appendCommon(const _KVEnums& section, std::vector<Row>& table) {
  for (const _KVEnum& entry : section._eKVEnum) table.push_back(commonEnumRow<Row>(entry));
}

// Separate from appendCommon because this row type has one more column that must be set before the
// row is stored.
void appendControlActions(const _KVEnums& section, std::vector<kvdlppd::QF_SV_CONTROL_ACTION_ENUM>& table) {
  for (const _KVEnum& entry : section._eKVEnum) {
    kvdlppd::QF_SV_CONTROL_ACTION_ENUM row = commonEnumRow<kvdlppd::QF_SV_CONTROL_ACTION_ENUM>(entry);
    // The document entry has no field for this, so every action read from it is marked escapable.
    row.is_escapable = true;
    table.push_back(row);
  }
}

// Picks the target table by the section's name, compared exactly and with case. A name that is not
// listed falls through and its rows are dropped without an error. A new table therefore needs a
// line here, and its row type needs the four common columns.
void appendSection(const _KVEnums& section, kvdlppd::KVDLPPDCollection& c) {
  const std::string& t = section._tableName;
  if (t == "qf_boundary_type_enum") return appendCommon(section, c.qf_boundary_type_enum_cllctn);
  if (t == "qf_keyword_condition_enum") return appendCommon(section, c.qf_keyword_condition_enum_cllctn);
  if (t == "qf_si_doc_reg_type_enum") return appendCommon(section, c.qf_si_doc_reg_type_enum_cllctn);
  if (t == "qf_si_entity_type_enum") return appendCommon(section, c.qf_si_entity_type_enum_cllctn);
  if (t == "qf_si_entity_validator_enum") return appendCommon(section, c.qf_si_entity_validator_enum_cllctn);
  if (t == "qf_si_expr_op_type_enum") return appendCommon(section, c.qf_si_expr_op_type_enum_cllctn);
  if (t == "qf_file_meta_ext_type_enum") return appendCommon(section, c.qf_file_meta_ext_type_enum_cllctn);
  if (t == "qf_file_meta_size_unit_enum") return appendCommon(section, c.qf_file_meta_size_unit_enum_cllctn);
  if (t == "qf_si_match_type_enum") return appendCommon(section, c.qf_si_match_type_enum_cllctn);
  if (t == "qf_si_sensitivity_level_enum") return appendCommon(section, c.qf_si_sensitivity_level_enum_cllctn);
  if (t == "qf_si_source_status_enum") return appendCommon(section, c.qf_si_source_status_enum_cllctn);
  if (t == "qf_si_type_enum") return appendCommon(section, c.qf_si_type_enum_cllctn);
  if (t == "qf_sp_status_enum") return appendCommon(section, c.qf_sp_status_enum_cllctn);
  if (t == "qf_sp_target_type_enum") return appendCommon(section, c.qf_sp_target_type_enum_cllctn);
  if (t == "qf_sv_control_action_enum") return appendControlActions(section, c.qf_sv_control_action_enum_cllctn);
  if (t == "qf_sv_control_action_type_enum") return appendCommon(section, c.qf_sv_control_action_type_enum_cllctn);
  if (t == "qf_sv_activity_enum") return appendCommon(section, c.qf_sv_activity_enum_cllctn);
  if (t == "qf_sp_policy_type_enum") return appendCommon(section, c.qf_sp_policy_type_enum_cllctn);
}

}  // namespace

// Fills the code and name tables that the conversion back to XML uses for its lookups, so it has
// to run before that conversion. Rows are appended to whatever the collection holds; a second call
// with the same document would double them.
bool KVXmlPolicyParseHelper::parseXmlPolicyEnum(const _KVSAPolicyEnum& policyEnum,
                                                kvdlppd::KVDLPPDCollection& collection) {
  for (const _KVEnums& section : policyEnum._eKVEnums) appendSection(section, collection);
  // File types have their own row class with a type code, so they bypass the choice by table name
  // and all go to one table.
  for (const _KVFileType& fileType : policyEnum._eKVFileTypeEnums._eKVFileType) {
    kvdlppd::QF_FILE_META_EXT_ENUM row;
    row.id = static_cast<long long>(fileType._id);
    row.code = fileType._code;
    row.name = fileType._name;
    row.type_code = fileType._typeCode;
    // The document entry carries no category, so each row gets the same -1.
    row.category_code = -1;
    row.is_active = fileType._isActive > 0;
    collection.qf_file_meta_ext_enum_cllctn.push_back(row);
  }
  return true;
}

}  // namespace kvdlpxmlpolicy
