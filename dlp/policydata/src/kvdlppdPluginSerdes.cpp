// The row and collection serializers of the policy collection and their
// registration.
//
// Each row serializer walks the row's column list (PolicyRows.h) once per
// direction: writing sets one typed scalar per column, reading takes only
// the scalars the text holds, so a missing column keeps its value.
#include <typeinfo>

#include "kvdlppd/PolicyRowSerdes.h"

namespace kvdlppd {

using qfbasic::QFDataStruct;

#define KVDLPPD_WRITE_COLUMN_(type, column, start) data.setScalar(#column, row.column);
#define KVDLPPD_READ_COLUMN_(type, column, start) data.getScalar(#column, row.column);

#define KVDLPPD_DEFINE_SERDES_(member, Row)                                            \
  void QFSerdesFor##Row::serialize(const void* value, std::string& text) {             \
    if (value == nullptr) return;                                                      \
    const Row& row = *static_cast<const Row*>(value);                                  \
    QFDataStruct data;                                                                 \
    KVDLPPD_COLUMNS_##Row(KVDLPPD_WRITE_COLUMN_) text = QFDataStruct::serialize(data); \
  }                                                                                    \
  void QFSerdesFor##Row::deserialize(const std::string& text, void* value) {           \
    if (value == nullptr) return;                                                      \
    Row& row = *static_cast<Row*>(value);                                              \
    const QFDataStruct data = QFDataStruct::deserialize(text);                         \
    KVDLPPD_COLUMNS_##Row(KVDLPPD_READ_COLUMN_)                                        \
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

template <typename Row>
void readTable(const QFDataStruct& data, const char* key, std::vector<Row>& rows) {
  if (!data.containsVector(key)) return;
  for (const std::string& element : data.theVector(key)) {
    Row row;
    if (!QFDataStruct::deserialize(element, typeid(Row).name(), &row)) return;
    rows.push_back(row);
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
  const QFDataStruct data = QFDataStruct::deserialize(text);
#define KVDLPPD_READ_TABLE_(member, Row) readTable(data, #member, collection.member);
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

void pluginSerdes() {
  QFDataStruct::plugin(typeid(KVDLPPDCollection).name(), qfSerdesForKVDLPPDCollection);
#define KVDLPPD_PLUGIN_ROW_(member, Row) QFDataStruct::plugin(typeid(Row).name(), qfSerdesFor##Row);
  KVDLPPD_TABLES(KVDLPPD_PLUGIN_ROW_)
#undef KVDLPPD_PLUGIN_ROW_
}

}  // namespace kvdlppd
