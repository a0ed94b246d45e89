// Row serializers of qf_st_domain and qf_si_source_def and their
// registration. Column names in the text are the column names of the rows.
#include "kvdlppd/PolicyRowSerdes.h"

namespace kvdlppd {

using qfbasic::QFDataStruct;

// One column list per row type, walked by both directions so that reader
// and writer can never disagree on a column name.
namespace {

// The row is taken by non-const reference so that one list can serve reading, which assigns the
// fields, and writing. A column added here is at once both read and written; one left out is
// silently lost in both directions.
template <typename Visitor>
void visitColumns(QF_ST_DOMAIN& row, Visitor visit) {
  visit("id", row.id);
  visit("qf_st_discovery_result_id", row.qf_st_discovery_result_id);
  visit("name", row.name);
  visit("fully_qualified_name", row.fully_qualified_name);
  visit("display_name", row.display_name);
  visit("description", row.description);
  visit("parent_id", row.parent_id);
  visit("parent_name", row.parent_name);
  visit("is_workgroup", row.is_workgroup);
  visit("is_domain", row.is_domain);
  visit("is_name_biosname", row.is_name_biosname);
  visit("is_active", row.is_active);
  visit("isKeyOnId", row.isKeyOnId);
}

template <typename Visitor>
void visitColumns(QF_SI_SOURCE_DEF& row, Visitor visit) {
  visit("id", row.id);
  visit("name", row.name);
  visit("description", row.description);
  visit("qf_si_source_repository_id", row.qf_si_source_repository_id);
  visit("path", row.path);
  visit("is_recursive", row.is_recursive);
  visit("filter", row.filter);
  visit("doc_name_includefilter", row.doc_name_includefilter);
  visit("doc_name_excludefilter", row.doc_name_excludefilter);
  visit("doc_ts_lowerbound", row.doc_ts_lowerbound);
  visit("doc_ts_upperbound", row.doc_ts_upperbound);
  visit("sensitivity_level", row.sensitivity_level);
  visit("encoding", row.encoding);
  visit("email", row.email);
  visit("doc_reg_type", row.doc_reg_type);
  visit("registration_id", row.registration_id);
  visit("status", row.status);
  visit("version", row.version);
  visit("is_active", row.is_active);
  visit("continue_on_error", row.continue_on_error);
  visit("time_created", row.time_created);
  visit("time_modified", row.time_modified);
  visit("last_acquisition_time", row.last_acquisition_time);
}

// value must point to a Row, since the cast from void* checks nothing. The generic lambda is
// compiled once per field type, so the getScalar call is resolved for the type of each column.
template <typename Row>
void readRow(const std::string& text, void* value) {
  if (value == nullptr) return;
  const QFDataStruct data = QFDataStruct::deserialize(text);
  visitColumns(*static_cast<Row*>(value), [&data](const char* column, auto& field) { data.getScalar(column, field); });
}

// The finished text replaces what the caller's string held; with a null value the string stays as
// it was.
template <typename Row>
void writeRow(const void* value, std::string& text) {
  if (value == nullptr) return;
  QFDataStruct data;
  // The visitor only reads the fields here.
  Row& row = *const_cast<Row*>(static_cast<const Row*>(value));
  visitColumns(row, [&data](const char* column, auto& field) { data.setScalar(column, field); });
  text = QFDataStruct::serialize(data);
}

}  // namespace

// These members only bind the untyped interface to one row type. The registry picks them by type
// name, so the name a caller passes must be that of the object behind value.
void QFSerdesFor<QF_ST_DOMAIN>::deserialize(const std::string& text, void* value) {
  readRow<QF_ST_DOMAIN>(text, value);
}
void QFSerdesFor<QF_ST_DOMAIN>::serialize(const void* value, std::string& text) {
  writeRow<QF_ST_DOMAIN>(value, text);
}
void QFSerdesFor<QF_SI_SOURCE_DEF>::deserialize(const std::string& text, void* value) {
  readRow<QF_SI_SOURCE_DEF>(text, value);
}
void QFSerdesFor<QF_SI_SOURCE_DEF>::serialize(const void* value, std::string& text) {
  writeRow<QF_SI_SOURCE_DEF>(value, text);
}

// The registry hands back the address of the registered object, so the serializers have to outlive
// this call, which the function statics do.
void pluginSerdes() {
  static QFSerdesFor<QF_ST_DOMAIN> domainSerdes;
  static QFSerdesFor<QF_SI_SOURCE_DEF> sourceDefSerdes;
  // typeid(...).name() is the lookup key; readers and writers must build it by the same expression
  // to find the entry.
  QFDataStruct::plugin(typeid(QF_ST_DOMAIN).name(), domainSerdes);
  QFDataStruct::plugin(typeid(QF_SI_SOURCE_DEF).name(), sourceDefSerdes);
}

}  // namespace kvdlppd
