// Outer level of the serialized policy (see SerializedPolicy.h).
#include "kvdlppd/SerializedPolicy.h"

#include <typeinfo>

#include "qfbasic/QFDataStruct.h"

namespace kvdlppd {

using qfbasic::QFDataStruct;
using qfbasic::QFSerdeser;

std::string SerializedPolicy::write(const KVDLPPDCollection& collection) {
  QFDataStruct outer;
  outer.setScalar(QFSerdeser::THE_DEFAULT_INSTANCE_NAME, typeid(KVDLPPDCollection).name(), &collection);
  return QFDataStruct::serialize(outer);
}

bool SerializedPolicy::read(const std::string& text, KVDLPPDCollection& collection) {
  const QFDataStruct outer = QFDataStruct::deserialize(text);
  // Test first: a typed read of a missing scalar would run the reader on "".
  if (!outer.containsScalar(QFSerdeser::THE_DEFAULT_INSTANCE_NAME)) return false;
  return outer.getScalar(QFSerdeser::THE_DEFAULT_INSTANCE_NAME, typeid(KVDLPPDCollection).name(), &collection);
}

}  // namespace kvdlppd
