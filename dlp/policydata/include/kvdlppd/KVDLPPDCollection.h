// KVDLPPDCollection: a DLP policy as plain data, fifty tables of rows.
//
// The collection has no behaviour: writers append to its vectors, readers walk
// them. Nothing checks ids or cross-table references; that belongs to the
// readers. Member order is the order in which the serialized-policy writer
// and reader visit the tables (KVDLPPD_TABLES below lists it once for both).
#ifndef KVDLPPD_KVDLPPDCOLLECTION_H
#define KVDLPPD_KVDLPPDCOLLECTION_H

#include <vector>

#include "kvdlppd/PolicyRows.h"

namespace kvdlppd {

// T(member and serialized key, row type), in member order.
#define KVDLPPD_TABLES(T)                                                          \
  T(qf_boundary_type_enum_cllctn, QF_BOUNDARY_TYPE_ENUM)                           \
  T(qf_si_type_enum_cllctn, QF_SI_TYPE_ENUM)                                       \
  T(qf_sp_target_type_enum_cllctn, QF_SP_TARGET_TYPE_ENUM)                         \
  T(qf_st_endpoint_cllctn, QF_ST_ENDPOINT)                                         \
  T(qf_st_ep_grp_cllctn, QF_ST_EP_GRP)                                             \
  T(qf_st_domain_cllctn, QF_ST_DOMAIN)                                             \
  T(qf_st_ep_grp_endpoint_cllctn, QF_ST_EP_GRP_ENDPOINT)                           \
  T(qf_st_domain_endpoint_cllctn, QF_ST_DOMAIN_ENDPOINT)                           \
  T(qf_si_expr_op_type_enum_cllctn, QF_SI_EXPR_OP_TYPE_ENUM)                       \
  T(qf_si_match_type_enum_cllctn, QF_SI_MATCH_TYPE_ENUM)                           \
  T(qf_si_cond_template_cllctn, QF_SI_COND_TEMPLATE)                               \
  T(qf_si_cond_template_building_block_cllctn, QF_SI_COND_TEMPLATE_BUILDING_BLOCK) \
  T(qf_sp_activity_his_cllctn, QF_SP_ACTIVITY_HIS)                                 \
  T(qf_sp_boundary_his_cllctn, QF_SP_BOUNDARY_HIS)                                 \
  T(qf_sp_condition_his_cllctn, QF_SP_CONDITION_HIS)                               \
  T(qf_sp_deploy_cllctn, QF_SP_DEPLOY)                                             \
  T(qf_sp_policy_his_cllctn, QF_SP_POLICY_HIS)                                     \
  T(qf_sp_sysaction_his_cllctn, QF_SP_SYSACTION_HIS)                               \
  T(qf_sp_target_ex_his_cllctn, QF_SP_TARGET_EX_HIS)                               \
  T(qf_sp_target_his_cllctn, QF_SP_TARGET_HIS)                                     \
  T(qf_sv_activity_enum_cllctn, QF_SV_ACTIVITY_ENUM)                               \
  T(qf_sv_control_action_enum_cllctn, QF_SV_CONTROL_ACTION_ENUM)                   \
  T(qf_sv_control_action_type_enum_cllctn, QF_SV_CONTROL_ACTION_TYPE_ENUM)         \
  T(qf_si_content_cat_keyword_cllctn, QF_SI_CONTENT_CAT_KEYWORD)                   \
  T(qf_si_source_repository_cat_cllctn, QF_SI_SOURCE_REPOSITORY_CAT)               \
  T(qf_si_content_cat_cllctn, QF_SI_CONTENT_CAT)                                   \
  T(qf_si_sensitivity_level_enum_cllctn, QF_SI_SENSITIVITY_LEVEL_ENUM)             \
  T(qf_si_doc_reg_type_enum_cllctn, QF_SI_DOC_REG_TYPE_ENUM)                       \
  T(qf_si_entity_type_enum_cllctn, QF_SI_ENTITY_TYPE_ENUM)                         \
  T(qf_si_source_def_cllctn, QF_SI_SOURCE_DEF)                                     \
  T(qf_si_entity_cllctn, QF_SI_ENTITY)                                             \
  T(qf_si_source_repository_cllctn, QF_SI_SOURCE_REPOSITORY)                       \
  T(qf_si_source_repository_type_cllctn, QF_SI_SOURCE_REPOSITORY_TYPE)             \
  T(qf_regex_simple_cllctn, QF_REGEX_SIMPLE)                                       \
  T(qf_regex_complex_cllctn, QF_REGEX_COMPLEX)                                     \
  T(qf_si_source_status_enum_cllctn, QF_SI_SOURCE_STATUS_ENUM)                     \
  T(qf_si_entity_validator_enum_cllctn, QF_SI_ENTITY_VALIDATOR_ENUM)               \
  T(qf_si_entity_type_param_cllctn, QF_SI_ENTITY_TYPE_PARAM)                       \
  T(qf_sp_status_enum_cllctn, QF_SP_STATUS_ENUM)                                   \
  T(qf_keyword_condition_enum_cllctn, QF_KEYWORD_CONDITION_ENUM)                   \
  T(qf_sp_policy_type_enum_cllctn, QF_SP_POLICY_TYPE_ENUM)                         \
  T(qf_ss_def_his_cllctn, QF_SS_DEF_HIS)                                           \
  T(qf_file_meta_def_cllctn, QF_FILE_META_DEF)                                     \
  T(qf_file_meta_ext_cllctn, QF_FILE_META_EXT)                                     \
  T(qf_file_meta_ext_category_enum_cllctn, QF_FILE_META_EXT_CATEGORY_ENUM)         \
  T(qf_file_meta_ext_enum_cllctn, QF_FILE_META_EXT_ENUM)                           \
  T(qf_file_meta_ext_li_cllctn, QF_FILE_META_EXT_LI)                               \
  T(qf_file_meta_ext_type_enum_cllctn, QF_FILE_META_EXT_TYPE_ENUM)                 \
  T(qf_file_meta_size_cllctn, QF_FILE_META_SIZE)                                   \
  T(qf_file_meta_size_unit_enum_cllctn, QF_FILE_META_SIZE_UNIT_ENUM)

// Holds one vector per table, so a new collection has fifty empty tables and copying one copies
// the rows of each. Links between rows are plain id values, not pointers, so a copy stays
// meaningful on its own, and a reader follows a link by searching the other table's vector for the
// id. Appending to a vector may move its rows, so a pointer or reference to a row must not be kept
// across an append to the same table. The class has no lock: threads may read it together, but a
// writer needs it alone.
class KVDLPPDCollection {
 public:
// Turns one table entry into one data member: T(qf_st_domain_cllctn, QF_ST_DOMAIN) becomes
// std::vector<QF_ST_DOMAIN> qf_st_domain_cllctn. The semicolon is part of the macro because the
// list puts nothing between its entries. The name is dropped again right after use, since other
// headers pass their own two-argument macro to the same list.
#define KVDLPPD_TABLE_MEMBER_(member, Row) std::vector<Row> member;
  // A new table needs its column list and row struct in PolicyRows.h first, then one entry in the
  // list; the member here and the serializer class in PolicyRowSerdes.h follow from that entry. A
  // row type may stand in the list once, because a second entry for it would define its serializer
  // class twice. The first argument is also the key in the stored text, so renaming a member
  // changes the format and not just the C++ name.
  KVDLPPD_TABLES(KVDLPPD_TABLE_MEMBER_)
#undef KVDLPPD_TABLE_MEMBER_
};

}  // namespace kvdlppd

#endif  // KVDLPPD_KVDLPPDCOLLECTION_H
