// Rows of the fifty DLP policy tables.
//
// Every row type is a plain value: one member per column, nothing else, so
// copying, assignment and destruction are the compiler's member-wise ones.
// Each table is described once, as a column list macro (type, column name,
// start value) in table order; the struct below and its serializer
// (PolicyRowSerdes.cpp) are both generated from that one list, so writer,
// reader and default constructor can never disagree on a column.
//
// Columns the policy format leaves without a start value (time columns of
// deployments, groups and repositories, a few source columns and the code of
// a rule type) start like their neighbours: -1 for numbers, zero-filled
// times.
#ifndef KVDLPPD_POLICYROWS_H
#define KVDLPPD_POLICYROWS_H

#include <ctime>
#include <string>

namespace kvdlppd {

// A column starting as QFTime() has zero in its fields, which is not a real date: tm_year 0 means
// 1900 and tm_mday 0 lies before the first of the month. Readers can use tm_mday 0 to recognise a
// time that was never set. The C library gives struct tm no comparison operators, so times have to
// be compared field by field or after conversion.
typedef struct tm QFTime;  // broken-down calendar time, written as "2tm"
// Text columns start empty, so a column that was never set and one set to an empty text look the
// same to a reader.
typedef std::string QFText;

// ---- rule, target and deployment tables ----------------------------------

#define KVDLPPD_COLUMNS_QF_SP_POLICY_HIS(C) \
  C(long long, id, -1)                      \
  C(QFText, name, QFText())                 \
  C(int, version, -1)                       \
  C(QFText, description, QFText())          \
  C(int, status, 1)                         \
  C(bool, any_target, false)                \
  C(bool, in_effect, false)                 \
  C(int, order_no, -1)                      \
  C(long long, qf_sp_deploy_id, -1)         \
  C(long long, qf_sp_id, -1)                \
  C(QFText, comment, QFText())              \
  C(QFText, approved_by, QFText())          \
  C(QFTime, time_created, QFTime())         \
  C(QFTime, time_approved, QFTime())        \
  C(QFTime, time_modified, QFTime())        \
  C(int, type, -1)

// QF_SP_POLICY_HIS has a qf_sp_deploy_id column of the same long long type as id here. Both start
// at -1, so an unset link would match an unset deployment row; test for -1 before searching.
#define KVDLPPD_COLUMNS_QF_SP_DEPLOY(C) \
  C(long long, id, -1)                  \
  C(QFText, description, QFText())      \
  C(QFText, comment, QFText())          \
  C(QFText, approved_by, QFText())      \
  C(QFTime, deploy_time, QFTime())

// A row ties one qf_sp_id to one qf_si_template_id, so three templates for the same qf_sp_id take
// three rows.
#define KVDLPPD_COLUMNS_QF_SP_CONDITION_HIS(C) \
  C(long long, id, -1)                         \
  C(long long, qf_sp_id, -1)                   \
  C(long long, qf_si_template_id, -1)

// sv_activity is an int, as the code columns of the enumeration tables are, while ids are long
// long. Two activities for one qf_sp_id take two rows.
#define KVDLPPD_COLUMNS_QF_SP_ACTIVITY_HIS(C) \
  C(long long, id, -1)                        \
  C(long long, qf_sp_id, -1)                  \
  C(int, sv_activity, -1)

// The two boundary types start at -1 independently, so a row may have one set and the other not;
// readers have to test them separately.
#define KVDLPPD_COLUMNS_QF_SP_BOUNDARY_HIS(C) \
  C(long long, id, -1)                        \
  C(long long, qf_sp_id, -1)                  \
  C(int, online_boundary_type, -1)            \
  C(int, offline_boundary_type, -1)

// The action and its type are two int columns in the same row, so a row that sets one and leaves
// out the other keeps -1 for the missing half.
#define KVDLPPD_COLUMNS_QF_SP_SYSACTION_HIS(C) \
  C(long long, id, -1)                         \
  C(long long, qf_sp_id, -1)                   \
  C(int, sv_control_action, -1)                \
  C(int, sv_control_action_type, -1)

// The endpoint, group and domain ids have a column each and start at -1. A row that names just an
// endpoint, say 42, holds 42, -1 and -1 there. The struct does not stop a writer from setting more
// than one of them, so a reader should not infer from one set id that the others are unset.
#define KVDLPPD_COLUMNS_QF_SP_TARGET_HIS(C) \
  C(long long, id, -1)                      \
  C(int, target_type, -1)                   \
  C(QFText, node, QFText())                 \
  C(long long, qf_st_endpoint_id, -1)       \
  C(long long, qf_st_ep_grp_id, -1)         \
  C(long long, qf_sp_id, -1)                \
  C(long long, qf_st_domain_id, -1)
// Passing C straight on gives this table the same seven columns as QF_SP_TARGET_HIS, so a column
// added there changes both structs and both stored row texts. The two structs remain separate C++
// types and cannot be assigned to one another.
#define KVDLPPD_COLUMNS_QF_SP_TARGET_EX_HIS(C) KVDLPPD_COLUMNS_QF_SP_TARGET_HIS(C)

// version starts at 1 here but at -1 in QF_SP_POLICY_HIS, so a test for -1 does not find an unset
// version in this table. priority is text: compared as strings, "10" sorts before "9", so an
// ordering by number needs a conversion first.
#define KVDLPPD_COLUMNS_QF_SS_DEF_HIS(C) \
  C(long long, id, -1)                   \
  C(int, version, 1)                     \
  C(QFText, name, QFText())              \
  C(QFText, description, QFText())       \
  C(QFText, included, QFText())          \
  C(QFText, excluded, QFText())          \
  C(QFText, root_path, QFText())         \
  C(QFText, priority, QFText())          \
  C(bool, is_active, false)              \
  C(bool, is_run_pending, false)         \
  C(long long, qf_sp_policy_his_id, -1)

// isKeyOnId is an ordinary column, so it is stored with the row and can differ from row to row. As
// the left operand's flag picks the key, a < b and b < a may use different keys when the flags
// differ; rows that are sorted or kept in an ordered container together need the same flag. With
// the flag at its start value, rows whose id is still -1 compare equal whatever their names are.
#define KVDLPPD_COLUMNS_QF_ST_ENDPOINT(C)     \
  C(long long, id, -1)                        \
  C(long long, qf_st_discovery_result_id, -1) \
  C(QFText, name, QFText())                   \
  C(QFText, display_name, QFText())           \
  C(QFText, ip_address, QFText())             \
  C(QFText, description, QFText())            \
  C(QFText, mac_address, QFText())            \
  C(QFText, guid, QFText())                   \
  C(bool, is_active, false)                   \
  C(bool, isKeyOnId, true)

// The flag isKeyOnId starts true as in QF_ST_ENDPOINT, so a group built from a name alone has to
// clear it before it is compared by name. is_active starts false: a group row whose text lacks
// that column is read as inactive.
#define KVDLPPD_COLUMNS_QF_ST_EP_GRP(C) \
  C(long long, id, -1)                  \
  C(QFText, name, QFText())             \
  C(QFText, description, QFText())      \
  C(QFTime, time_created, QFTime())     \
  C(QFTime, time_modified, QFTime())    \
  C(bool, is_active, false)             \
  C(int, version, -1)                   \
  C(bool, isKeyOnId, true)

// The parent is carried twice, as parent_id and as parent_name, and nothing in the struct keeps
// the two in step, so code that changes one has to change the other. A row given no parent keeps
// -1 and an empty name. is_workgroup and is_domain are separate flags, both false at first, so a
// new row is marked as neither.
#define KVDLPPD_COLUMNS_QF_ST_DOMAIN(C)       \
  C(long long, id, -1)                        \
  C(long long, qf_st_discovery_result_id, -1) \
  C(QFText, name, QFText())                   \
  C(QFText, fully_qualified_name, QFText())   \
  C(QFText, display_name, QFText())           \
  C(QFText, description, QFText())            \
  C(long long, parent_id, -1)                 \
  C(QFText, parent_name, QFText())            \
  C(bool, is_workgroup, false)                \
  C(bool, is_domain, false)                   \
  C(bool, is_name_biosname, false)            \
  C(bool, is_active, false)                   \
  C(bool, isKeyOnId, true)

// One row is one pair of group and endpoint: an endpoint in two groups has two rows. The struct
// has no comparison operators, so a search for a duplicate pair has to compare the two id columns
// itself.
#define KVDLPPD_COLUMNS_QF_ST_EP_GRP_ENDPOINT(C) \
  C(long long, id, -1)                           \
  C(long long, qf_st_ep_grp_id, -1)              \
  C(long long, qf_st_endpoint_id, -1)

// Besides the pair of ids this row has a qf_st_discovery_result_id, a column that QF_ST_ENDPOINT
// and QF_ST_DOMAIN have too. The three copies are independent values, so changing it in one table
// leaves the others as they were.
#define KVDLPPD_COLUMNS_QF_ST_DOMAIN_ENDPOINT(C) \
  C(long long, id, -1)                           \
  C(long long, qf_st_discovery_result_id, -1)    \
  C(long long, qf_st_domain_id, -1)              \
  C(long long, qf_st_endpoint_id, -1)

// ---- content definition tables --------------------------------------------

#define KVDLPPD_COLUMNS_QF_SI_COND_TEMPLATE(C) \
  C(long long, id, -1)                         \
  C(QFText, name, QFText())                    \
  C(QFText, description, QFText())             \
  C(bool, deleted, false)                      \
  C(long long, parent_qf_si_template_id, -1)   \
  C(int, op_type, -1)                          \
  C(QFText, tmpl_definition, QFText())

// The keyword, entity, fingerprint and meta data ids each have a column and start at -1, so a
// block that refers to entity 7 holds -1, 7, -1 and -1. Several blocks can share one
// qf_si_template_id. op_type occurs here and in QF_SI_COND_TEMPLATE, as two separate values.
#define KVDLPPD_COLUMNS_QF_SI_COND_TEMPLATE_BUILDING_BLOCK(C) \
  C(long long, id, -1)                                        \
  C(QFText, name, QFText())                                   \
  C(int, si_type, -1)                                         \
  C(int, si_match_type, -1)                                   \
  C(int, hit_no, -1)                                          \
  C(long long, qf_si_template_id, -1)                         \
  C(int, op_type, -1)                                         \
  C(long long, qf_si_keyword_id, -1)                          \
  C(long long, qf_si_entity_id, -1)                           \
  C(long long, qf_si_fingerprint_id, -1)                      \
  C(long long, qf_si_meta_data_id, -1)

// restriction_value and key_condition start at 0, the other int columns at -1. For these two a
// reader cannot tell a missing column from a stored 0. is_active starts true, so a category text
// without that column is read as active.
#define KVDLPPD_COLUMNS_QF_SI_CONTENT_CAT(C)      \
  C(long long, id, -1)                            \
  C(QFText, name, QFText())                       \
  C(QFText, description, QFText())                \
  C(int, sensitivity_level, -1)                   \
  C(int, keyword_gen_status, -1)                  \
  C(QFText, keyword_gen_failure_reason, QFText()) \
  C(QFTime, time_created, QFTime())               \
  C(QFTime, time_modified, QFTime())              \
  C(bool, is_active, true)                        \
  C(int, restriction_value, 0)                    \
  C(int, key_condition, 0)

// is_case_sensitive and is_auto_generated are int columns starting at 0, although QF_SI_ENTITY
// uses bool for its case flag. The type in the list reaches both the struct and the generated
// serializer, so changing it to bool here is a change to the stored format as well.
#define KVDLPPD_COLUMNS_QF_SI_CONTENT_CAT_KEYWORD(C) \
  C(long long, id, -1)                               \
  C(long long, qf_si_content_cat_id, -1)             \
  C(QFText, name, QFText())                          \
  C(QFText, description, QFText())                   \
  C(int, is_case_sensitive, 0)                       \
  C(int, weight_level, -1)                           \
  C(QFTime, time_created, QFTime())                  \
  C(QFTime, time_modified, QFTime())                 \
  C(bool, is_active, true)                           \
  C(int, is_auto_generated, 0)                       \
  C(int, score, 0)

// A row can carry its expression as text in pattern and also refer to another table through
// qf_regex_complex_id; an empty pattern and an id of -1 are the two unset states.
// pattern_for_display is a separate text that is not derived from pattern, so both have to be
// updated when an expression changes.
#define KVDLPPD_COLUMNS_QF_SI_ENTITY(C)    \
  C(long long, id, -1)                     \
  C(QFText, name, QFText())                \
  C(QFText, description, QFText())         \
  C(int, entity_type, -1)                  \
  C(QFText, pattern, QFText())             \
  C(QFText, pattern_for_display, QFText()) \
  C(bool, pattern_case_sensitive, false)   \
  C(QFText, examples, QFText())            \
  C(bool, is_wizard, false)                \
  C(long long, qf_regex_complex_id, -1)    \
  C(int, validator, -1)                    \
  C(bool, is_active, true)                 \
  C(int, version, 1)                       \
  C(QFTime, time_created, QFTime())        \
  C(QFTime, time_modified, QFTime())

// An unset limit is -1, which is not the same as no limit: if max_length is left at -1, even a
// length of 0 fails the test length <= max_length. Check for -1 before using a column as a bound.
// The left radius has a minimum and a maximum column, the right radius just a maximum.
#define KVDLPPD_COLUMNS_QF_SI_ENTITY_TYPE_PARAM(C) \
  C(long long, id, -1)                             \
  C(long long, qf_si_entity_id, -1)                \
  C(QFText, alphabet_char_set, QFText())           \
  C(int, min_length, -1)                           \
  C(int, max_length, -1)                           \
  C(int, suffix_length, -1)                        \
  C(int, min_left_radius, -1)                      \
  C(int, max_left_radius, -1)                      \
  C(int, max_right_radius, -1)

// The expression is kept as plain text and is not compiled or checked when a row is filled, so a
// malformed one shows up first where a reader compiles it.
#define KVDLPPD_COLUMNS_QF_REGEX_COMPLEX(C) \
  C(long long, id, -1)                      \
  C(QFText, regex_pattern, QFText())        \
  C(bool, is_active, true)

// This row holds no expression text of its own, just its id and a qf_regex_complex_id; a reader
// has to look up that id in QF_REGEX_COMPLEX to reach regex_pattern.
#define KVDLPPD_COLUMNS_QF_REGEX_SIMPLE(C) \
  C(long long, id, -1)                     \
  C(long long, qf_regex_complex_id, -1)

// The two document time bounds are long long values, unlike the QFTime columns further down, and
// start at -1. Taken literally, an upper bound of -1 would shut out a time of 0 or later, so it
// has to be tested as unset first. is_recursive, is_active and continue_on_error start true: a
// text that lacks them switches these settings on.
#define KVDLPPD_COLUMNS_QF_SI_SOURCE_DEF(C)    \
  C(long long, id, -1)                         \
  C(QFText, name, QFText())                    \
  C(QFText, description, QFText())             \
  C(long long, qf_si_source_repository_id, -1) \
  C(QFText, path, QFText())                    \
  C(bool, is_recursive, true)                  \
  C(QFText, filter, QFText())                  \
  C(QFText, doc_name_includefilter, QFText())  \
  C(QFText, doc_name_excludefilter, QFText())  \
  C(long long, doc_ts_lowerbound, -1)          \
  C(long long, doc_ts_upperbound, -1)          \
  C(int, sensitivity_level, -1)                \
  C(QFText, encoding, QFText())                \
  C(QFText, email, QFText())                   \
  C(int, doc_reg_type, -1)                     \
  C(long long, registration_id, -1)            \
  C(int, status, -1)                           \
  C(int, version, -1)                          \
  C(bool, is_active, true)                     \
  C(bool, continue_on_error, true)             \
  C(QFTime, time_created, QFTime())            \
  C(QFTime, time_modified, QFTime())           \
  C(QFTime, last_acquisition_time, QFTime())

// principal and credential travel as the policy format carries them; they
// are never logged.
#define KVDLPPD_COLUMNS_QF_SI_SOURCE_REPOSITORY(C)  \
  C(long long, id, -1)                              \
  C(QFText, name, QFText())                         \
  C(long long, qf_si_source_repository_type_id, -1) \
  C(QFText, host, QFText())                         \
  C(QFText, port, QFText())                         \
  C(QFText, principal, QFText())                    \
  C(QFText, credential, QFText())                   \
  C(QFText, root, QFText())                         \
  C(QFText, encoding, QFText())                     \
  C(QFText, description, QFText())                  \
  C(int, version, 1)                                \
  C(bool, is_active, true)                          \
  C(QFTime, time_created, QFTime())                 \
  C(QFTime, time_modified, QFTime())

// is_active starts false here but true in QF_SI_SOURCE_REPOSITORY, so when both texts lack the
// column the repository is read as active and its type as inactive. The lookup runs in two steps,
// from a repository to its type and from the type to its category, and either id may be -1.
#define KVDLPPD_COLUMNS_QF_SI_SOURCE_REPOSITORY_TYPE(C) \
  C(long long, id, -1)                                  \
  C(long long, qf_si_source_repository_cat_id, -1)      \
  C(QFText, name, QFText())                             \
  C(QFText, display_name, QFText())                     \
  C(QFText, description, QFText())                      \
  C(bool, is_active, false)

// ---- file-attribute and enumeration tables -----------------------------------

#define KVDLPPD_COLUMNS_QF_FILE_META_DEF(C) \
  C(long long, id, -1)                      \
  C(QFText, name, QFText())                 \
  C(QFText, description, QFText())          \
  C(bool, is_active, true)

// A limit is a number together with its unit, so the two sizes cannot be compared directly: 900 of
// a small unit may be less than 2 of a larger one. Scale them in a type wider than int, because 4
// times 1073741824 no longer fits in 32 bits. Size and unit start at -1 separately, so test both.
#define KVDLPPD_COLUMNS_QF_FILE_META_SIZE(C) \
  C(long long, id, -1)                       \
  C(long long, file_meta_id, -1)             \
  C(int, min_size, -1)                       \
  C(int, min_unit, -1)                       \
  C(int, max_size, -1)                       \
  C(int, max_unit, -1)

// file_meta_id has the same name and type as in QF_FILE_META_SIZE, so extension rows and size rows
// can refer to the same definition. other_ext is a single text; extension codes are held in
// QF_FILE_META_EXT_LI, one per row.
#define KVDLPPD_COLUMNS_QF_FILE_META_EXT(C) \
  C(long long, id, -1)                      \
  C(long long, file_meta_id, -1)            \
  C(QFText, other_ext, QFText())            \
  C(bool, except_flag, false)

// ext_id is a long long like the id of QF_FILE_META_EXT, while ext_code is an int like the code
// columns. Both are plain numbers and the compiler will convert one to the other, so mixing up id
// and code is not reported.
#define KVDLPPD_COLUMNS_QF_FILE_META_EXT_LI(C) \
  C(long long, id, -1)                         \
  C(long long, ext_id, -1)                     \
  C(int, ext_code, -1)

// The common enumeration shape; is_active's start value differs by table.
#define KVDLPPD_COLUMNS_ENUM_(C, active) \
  C(long long, id, -1)                   \
  C(QFText, name, QFText())              \
  C(int, code, -1)                       \
  C(QFText, display_name, QFText())      \
  C(QFText, description, QFText())       \
  C(bool, is_active, active)
// The second argument replaces active in the shared list, so the last column becomes C(bool,
// is_active, false) and an entry whose text lacks is_active is read as inactive.
#define KVDLPPD_COLUMNS_QF_BOUNDARY_TYPE_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
// The table needs a macro of its own even though its columns are shared, because the struct macro
// builds the list's name from the row's name and would find nothing to expand without it.
#define KVDLPPD_COLUMNS_QF_SI_TYPE_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SP_TARGET_TYPE_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SI_EXPR_OP_TYPE_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SI_MATCH_TYPE_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SV_ACTIVITY_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SV_CONTROL_ACTION_TYPE_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SI_SENSITIVITY_LEVEL_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SI_DOC_REG_TYPE_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SI_ENTITY_TYPE_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SI_SOURCE_STATUS_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SI_ENTITY_VALIDATOR_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_SP_STATUS_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
#define KVDLPPD_COLUMNS_QF_KEYWORD_CONDITION_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, false)
// Of the tables with the common shape, this is the one that starts active: a row text without
// is_active gives true here and false in the others. Folding it in with its neighbours would
// change how such texts are read.
#define KVDLPPD_COLUMNS_QF_SP_POLICY_TYPE_ENUM(C) KVDLPPD_COLUMNS_ENUM_(C, true)
// The name lacks the ENUM ending, but the row has the same six columns, including the int code
// beside the long long id.
#define KVDLPPD_COLUMNS_QF_SI_SOURCE_REPOSITORY_CAT(C) KVDLPPD_COLUMNS_ENUM_(C, false)

// Written out in full because is_escapable stands between display_name and description, where the
// common list has no room for it. It starts true while is_active starts false, so a row with
// neither column in its text is escapable but inactive.
#define KVDLPPD_COLUMNS_QF_SV_CONTROL_ACTION_ENUM(C) \
  C(long long, id, -1)                               \
  C(QFText, name, QFText())                          \
  C(int, code, -1)                                   \
  C(QFText, display_name, QFText())                  \
  C(bool, is_escapable, true)                        \
  C(QFText, description, QFText())                   \
  C(bool, is_active, false)

// Differs from the common shape in three ways: code comes before name, there is no description,
// and is_active starts true. Code written for one shape therefore cannot assume the columns or
// start values of the other.
#define KVDLPPD_COLUMNS_SHORT_ENUM_(C) \
  C(long long, id, -1)                 \
  C(int, code, -1)                     \
  C(QFText, name, QFText())            \
  C(QFText, display_name, QFText())    \
  C(bool, is_active, true)
// The type_code column of QF_FILE_META_EXT_ENUM is an int like code here, not a long long like id.
#define KVDLPPD_COLUMNS_QF_FILE_META_EXT_TYPE_ENUM(C) KVDLPPD_COLUMNS_SHORT_ENUM_(C)
#define KVDLPPD_COLUMNS_QF_FILE_META_EXT_CATEGORY_ENUM(C) KVDLPPD_COLUMNS_SHORT_ENUM_(C)
// min_unit and max_unit in QF_FILE_META_SIZE are int columns, the type of code here; their start
// value -1 equals the start value of code, so an unset unit could match an unfilled row.
#define KVDLPPD_COLUMNS_QF_FILE_META_SIZE_UNIT_ENUM(C) KVDLPPD_COLUMNS_SHORT_ENUM_(C)

// The short shape with type_code, category_code and description added before is_active. Both added
// codes start at -1, so an extension may have a type without a category, or neither.
#define KVDLPPD_COLUMNS_QF_FILE_META_EXT_ENUM(C) \
  C(long long, id, -1)                           \
  C(int, code, -1)                               \
  C(QFText, name, QFText())                      \
  C(QFText, display_name, QFText())              \
  C(int, type_code, -1)                          \
  C(int, category_code, -1)                      \
  C(QFText, description, QFText())               \
  C(bool, is_active, true)

// ---- the row structs ---------------------------------------------------------

#define KVDLPPD_ROW_FIELD_(type, column, start) type column = start;
// Pastes the row's name onto KVDLPPD_COLUMNS_ to find its list and hands that list the field
// macro, so C(int, version, -1) becomes int version = -1;. A plain local variable of the type
// therefore starts with its values set, times included. An argument next to ## is not expanded
// first, so ROW has to be the literal row name and not a macro standing for it.
#define KVDLPPD_DECLARE_ROW_(ROW)             \
  struct ROW {                                \
    KVDLPPD_COLUMNS_##ROW(KVDLPPD_ROW_FIELD_) \
  };
// Target directory rows also compare: by id while the left operand's
// isKeyOnId is set, else by their key column (see PolicyRows.cpp).
#define KVDLPPD_DECLARE_KEYED_ROW_(ROW)                                                \
  struct ROW {                                                                         \
    KVDLPPD_COLUMNS_##ROW(KVDLPPD_ROW_FIELD_) bool operator==(const ROW& other) const; \
    bool operator<(const ROW& other) const;                                            \
  };

// This first use expands to a struct of six members, from id = -1 to is_active = false. The
// structs do not refer to one another, so their order here has no effect on the stored text,
// though it follows KVDLPPD_TABLES for easy checking. A table in that list without a struct here
// fails to compile; a struct here that is not in the list compiles but gets neither a vector nor a
// serializer.
KVDLPPD_DECLARE_ROW_(QF_BOUNDARY_TYPE_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SI_TYPE_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SP_TARGET_TYPE_ENUM)
KVDLPPD_DECLARE_KEYED_ROW_(QF_ST_ENDPOINT)
KVDLPPD_DECLARE_KEYED_ROW_(QF_ST_EP_GRP)
KVDLPPD_DECLARE_KEYED_ROW_(QF_ST_DOMAIN)
KVDLPPD_DECLARE_ROW_(QF_ST_EP_GRP_ENDPOINT)
KVDLPPD_DECLARE_ROW_(QF_ST_DOMAIN_ENDPOINT)
KVDLPPD_DECLARE_ROW_(QF_SI_EXPR_OP_TYPE_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SI_MATCH_TYPE_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SI_COND_TEMPLATE)
KVDLPPD_DECLARE_ROW_(QF_SI_COND_TEMPLATE_BUILDING_BLOCK)
KVDLPPD_DECLARE_ROW_(QF_SP_ACTIVITY_HIS)
KVDLPPD_DECLARE_ROW_(QF_SP_BOUNDARY_HIS)
KVDLPPD_DECLARE_ROW_(QF_SP_CONDITION_HIS)
KVDLPPD_DECLARE_ROW_(QF_SP_DEPLOY)
KVDLPPD_DECLARE_ROW_(QF_SP_POLICY_HIS)
KVDLPPD_DECLARE_ROW_(QF_SP_SYSACTION_HIS)
KVDLPPD_DECLARE_ROW_(QF_SP_TARGET_EX_HIS)
KVDLPPD_DECLARE_ROW_(QF_SP_TARGET_HIS)
KVDLPPD_DECLARE_ROW_(QF_SV_ACTIVITY_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SV_CONTROL_ACTION_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SV_CONTROL_ACTION_TYPE_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SI_CONTENT_CAT_KEYWORD)
KVDLPPD_DECLARE_ROW_(QF_SI_SOURCE_REPOSITORY_CAT)
KVDLPPD_DECLARE_ROW_(QF_SI_CONTENT_CAT)
KVDLPPD_DECLARE_ROW_(QF_SI_SENSITIVITY_LEVEL_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SI_DOC_REG_TYPE_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SI_ENTITY_TYPE_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SI_SOURCE_DEF)
KVDLPPD_DECLARE_ROW_(QF_SI_ENTITY)
KVDLPPD_DECLARE_ROW_(QF_SI_SOURCE_REPOSITORY)
KVDLPPD_DECLARE_ROW_(QF_SI_SOURCE_REPOSITORY_TYPE)
KVDLPPD_DECLARE_ROW_(QF_REGEX_SIMPLE)
KVDLPPD_DECLARE_ROW_(QF_REGEX_COMPLEX)
KVDLPPD_DECLARE_ROW_(QF_SI_SOURCE_STATUS_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SI_ENTITY_VALIDATOR_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SI_ENTITY_TYPE_PARAM)
KVDLPPD_DECLARE_ROW_(QF_SP_STATUS_ENUM)
KVDLPPD_DECLARE_ROW_(QF_KEYWORD_CONDITION_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SP_POLICY_TYPE_ENUM)
KVDLPPD_DECLARE_ROW_(QF_SS_DEF_HIS)
KVDLPPD_DECLARE_ROW_(QF_FILE_META_DEF)
KVDLPPD_DECLARE_ROW_(QF_FILE_META_EXT)
KVDLPPD_DECLARE_ROW_(QF_FILE_META_EXT_CATEGORY_ENUM)
KVDLPPD_DECLARE_ROW_(QF_FILE_META_EXT_ENUM)
KVDLPPD_DECLARE_ROW_(QF_FILE_META_EXT_LI)
KVDLPPD_DECLARE_ROW_(QF_FILE_META_EXT_TYPE_ENUM)
KVDLPPD_DECLARE_ROW_(QF_FILE_META_SIZE)
KVDLPPD_DECLARE_ROW_(QF_FILE_META_SIZE_UNIT_ENUM)

}  // namespace kvdlppd

#endif  // KVDLPPD_POLICYROWS_H
