// Outer level of the serialized policy (see SerializedPolicy.h).
#include "kvdlppd/SerializedPolicy.h"

#include <typeinfo>
#include <utility>

#include "LastPolicyReading.h"
#include "kvdlppd/PolicyRowSerdes.h"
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
  // The same text read again right after (see LastPolicyReading.h).
  LastPolicyReading& last = LastPolicyReading::instance();
  if (last.take(text, collection)) return true;
  // Asked before the reading: entries, once made, stay.
  const bool ownSerdes = ownSerdesRegistered();
  const QFDataStruct outer = QFDataStruct::deserialize(text);
  // Test first: a typed read of a missing scalar would run the reader on "".
  if (!outer.containsScalar(QFSerdeser::THE_DEFAULT_INSTANCE_NAME)) return false;
  if (!ownSerdes)
    return outer.getScalar(QFSerdeser::THE_DEFAULT_INSTANCE_NAME, typeid(KVDLPPDCollection).name(), &collection);
  KVDLPPDCollection rows;
  if (!outer.getScalar(QFSerdeser::THE_DEFAULT_INSTANCE_NAME, typeid(KVDLPPDCollection).name(), &rows)) return false;
  last.keep(text, rows);
  LastPolicyReading::append(std::move(rows), collection);
  return true;
}

}  // namespace kvdlppd
