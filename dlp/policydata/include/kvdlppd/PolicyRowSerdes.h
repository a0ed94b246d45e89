// Row serializers of the policy tables: each row travels as the struct text
// of a QFDataStruct holding one scalar per column, named by the column.
#ifndef KVDLPPD_POLICYROWSERDES_H
#define KVDLPPD_POLICYROWSERDES_H

#include <string>

#include "kvdlppd/PolicyRows.h"
#include "qfbasic/QFDataStruct.h"

namespace kvdlppd {

// Specialised for every row type that has a serializer.
template <typename Row>
class QFSerdesFor;

template <>
class QFSerdesFor<QF_ST_DOMAIN> : public qfbasic::QFSerdes {
 public:
  // Columns missing from the text keep the row's start value.
  void deserialize(const std::string& text, void* value) override;
  void serialize(const void* value, std::string& text) override;
};

template <>
class QFSerdesFor<QF_SI_SOURCE_DEF> : public qfbasic::QFSerdes {
 public:
  void deserialize(const std::string& text, void* value) override;
  void serialize(const void* value, std::string& text) override;
};

// Registers the row serializers under their run-time type names; safe to
// call any number of times from any thread.
void pluginSerdes();

}  // namespace kvdlppd

#endif  // KVDLPPD_POLICYROWSERDES_H
