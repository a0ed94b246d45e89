// The row and collection serializers of the policy collection and their
// registration.
//
// Each row serializer walks the row's column list (PolicyRows.h) once per
// direction: writing sets one typed scalar per column, reading takes only
// the scalars the text holds, so a missing column keeps its value.
//
// Reading walks the text in place (QFStructReader) instead of building the
// struct first: a row reads each scalar it meets that names a column with
// that column type's built-in serializer, so a column named twice ends with
// the later value, as the struct (which keeps the later) and a typed read
// of it would give; the collection finds its vectors the same way and
// decodes one row text at a time. The start-up of every task reads the
// whole policy this way.
#include <cstring>
#include <map>
#include <typeinfo>
#include <utility>

#include "kvdlppd/PolicyRowSerdes.h"
#include "qfbasic/QFStructReader.h"

namespace kvdlppd {

using qfbasic::QFDataStruct;
using qfbasic::QFStructElementReader;
using qfbasic::QFStructReader;

namespace {

// Whether a member name is the column name `column` of `length` bytes.
inline bool isColumn(const std::string& name, const char* column, size_t length) {
  return name.size() == length && std::memcmp(name.data(), column, length) == 0;
}

}  // namespace

#define KVDLPPD_WRITE_COLUMN_(type, column, start) data.setScalar(#column, row.column);
#define KVDLPPD_READ_COLUMN_(type, column, start)      \
  if (isColumn(name, #column, sizeof(#column) - 1)) {  \
    body.clear();                                      \
    reader.appendBody(body);                           \
    QFDataStruct::readBuiltinScalar(body, row.column); \
    continue;                                          \
  }

#define KVDLPPD_DEFINE_SERDES_(table, Row)                                             \
  void QFSerdesFor##Row::serialize(const void* value, std::string& text) {             \
    if (value == nullptr) return;                                                      \
    const Row& row = *static_cast<const Row*>(value);                                  \
    QFDataStruct data;                                                                 \
    KVDLPPD_COLUMNS_##Row(KVDLPPD_WRITE_COLUMN_) text = QFDataStruct::serialize(data); \
  }                                                                                    \
  void QFSerdesFor##Row::deserialize(const std::string& text, void* value) {           \
    if (value == nullptr) return;                                                      \
    Row& row = *static_cast<Row*>(value);                                              \
    QFStructReader reader(text);                                                       \
    std::string body;                                                                  \
    while (reader.next()) {                                                            \
      if (reader.kind() != '(') continue;                                              \
      const std::string& name = reader.member();                                       \
      KVDLPPD_COLUMNS_##Row(KVDLPPD_READ_COLUMN_)                                      \
    }                                                                                  \
  }
KVDLPPD_TABLES(KVDLPPD_DEFINE_SERDES_)
#undef KVDLPPD_DEFINE_SERDES_

namespace {

// One table into the collection struct; stops at the first row that has no
// registered serializer.
template <typename Row>
void writeTable(QFDataStruct& data, const char* key, const std::vector<Row>& rows) {
  for (const Row& row : rows)
    if (!data.addVectorElement(key, typeid(Row).name(), &row)) return;
}

// Body bounds of the collection's vectors by name; a name met twice keeps
// the later body, as the struct reader keeps it.
typedef std::map<std::string, std::pair<size_t, size_t>> TableBodies;

// One table from its vector body; stops at the first row when the row type
// has no registered serializer.
template <typename Row>
void readTable(const std::string& text, const TableBodies& tables, const char* key, std::vector<Row>& rows) {
  auto found = tables.find(key);
  if (found == tables.end()) return;
  QFStructElementReader elements(text, found->second.first, found->second.second);
  qfbasic::QFSerdes* serdes = QFDataStruct::serdesOf(typeid(Row).name());
  for (std::string element; elements.next(element);) {
    if (serdes == nullptr) return;
    Row row;
    serdes->deserialize(element, &row);
    rows.push_back(std::move(row));
  }
}

}  // namespace

void QFSerdesForKVDLPPDCollection::serialize(const void* value, std::string& text) {
  if (value == nullptr) return;
  const KVDLPPDCollection& collection = *static_cast<const KVDLPPDCollection*>(value);
  QFDataStruct data;
#define KVDLPPD_WRITE_TABLE_(member, Row) writeTable(data, #member, collection.member);
  KVDLPPD_TABLES(KVDLPPD_WRITE_TABLE_)
#undef KVDLPPD_WRITE_TABLE_
  text = QFDataStruct::serialize(data);
}

void QFSerdesForKVDLPPDCollection::deserialize(const std::string& text, void* value) {
  if (value == nullptr) return;
  KVDLPPDCollection& collection = *static_cast<KVDLPPDCollection*>(value);
  TableBodies tables;
  QFStructReader reader(text);
  while (reader.next())
    if (reader.kind() == '[' && !reader.member().empty())
      tables[reader.member()] = std::make_pair(reader.bodyBegin(), reader.bodyEnd());
#define KVDLPPD_READ_TABLE_(member, Row) readTable(text, tables, #member, collection.member);
  KVDLPPD_TABLES(KVDLPPD_READ_TABLE_)
#undef KVDLPPD_READ_TABLE_
}

namespace {

// The fifty-one serializers, made when the library is loaded.
#define KVDLPPD_SERDES_OBJECT_(member, Row) QFSerdesFor##Row qfSerdesFor##Row;
KVDLPPD_TABLES(KVDLPPD_SERDES_OBJECT_)
#undef KVDLPPD_SERDES_OBJECT_
QFSerdesForKVDLPPDCollection qfSerdesForKVDLPPDCollection;

}  // namespace

bool ownSerdesRegistered() {
  if (QFDataStruct::serdesOf(typeid(KVDLPPDCollection).name()) != &qfSerdesForKVDLPPDCollection) return false;
#define KVDLPPD_OWN_ROW_(member, Row) \
  if (QFDataStruct::serdesOf(typeid(Row).name()) != &qfSerdesFor##Row) return false;
  KVDLPPD_TABLES(KVDLPPD_OWN_ROW_)
#undef KVDLPPD_OWN_ROW_
  return true;
}

void pluginSerdes() {
  QFDataStruct::plugin(typeid(KVDLPPDCollection).name(), qfSerdesForKVDLPPDCollection);
#define KVDLPPD_PLUGIN_ROW_(member, Row) QFDataStruct::plugin(typeid(Row).name(), qfSerdesFor##Row);
  KVDLPPD_TABLES(KVDLPPD_PLUGIN_ROW_)
#undef KVDLPPD_PLUGIN_ROW_
}

}  // namespace kvdlppd
