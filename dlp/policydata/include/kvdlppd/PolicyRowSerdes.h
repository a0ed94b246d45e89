// Serializers of the policy collection and of its fifty row types.
//
// A row travels as the struct text of a QFDataStruct holding one scalar per
// column, named by the column; the collection as a struct holding one vector
// per non-empty table, named by the table key, whose elements are row texts.
// The serialized policy wraps the collection text in the scalar
// "TheDefaultInstanceName" (SerializedPolicy.h). The text is a stored format.
//
// Every serializer is stateless; one static instance of each lives for the
// life of the library and pluginSerdes() enters them in the process-wide
// registry under the run-time type names of their types.
#ifndef KVDLPPD_POLICYROWSERDES_H
#define KVDLPPD_POLICYROWSERDES_H

#include <string>

#include "kvdlppd/KVDLPPDCollection.h"
#include "kvdlppd/PolicyRows.h"
#include "qfbasic/QFDataStruct.h"

namespace kvdlppd {

#define KVDLPPD_DECLARE_SERDES_(member, Row)                       \
  class QFSerdesFor##Row : public qfbasic::QFSerdes {              \
   public:                                                         \
    /* Columns missing from text keep the row's values. */         \
    void deserialize(const std::string& text, void* row) override; \
    void serialize(const void* row, std::string& text) override;   \
  };
KVDLPPD_TABLES(KVDLPPD_DECLARE_SERDES_)
#undef KVDLPPD_DECLARE_SERDES_

class QFSerdesForKVDLPPDCollection : public qfbasic::QFSerdes {
 public:
  // Appends the rows of text to the tables of *collection (not emptied first).
  void deserialize(const std::string& text, void* collection) override;
  // Replaces text by the collection-level text.
  void serialize(const void* collection, std::string& text) override;
};

// Registers the fifty-one serializers; a key already registered keeps its
// first serializer, so calling it again changes nothing. Thread-safe.
void pluginSerdes();

// Whether the registry holds the fifty-one serializers above under their
// names (registered by pluginSerdes, not by anyone before it).
bool ownSerdesRegistered();

}  // namespace kvdlppd

#endif  // KVDLPPD_POLICYROWSERDES_H
