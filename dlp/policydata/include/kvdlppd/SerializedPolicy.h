// The outer level of the serialized policy: the collection text carried as
// the scalar "TheDefaultInstanceName" of a struct of its own. Both directions
// need the serializers of PolicyRowSerdes.h registered; before that, writing
// gives "<>" and reading leaves the collection as it was.
#ifndef KVDLPPD_SERIALIZEDPOLICY_H
#define KVDLPPD_SERIALIZEDPOLICY_H

#include <string>

#include "kvdlppd/KVDLPPDCollection.h"

namespace kvdlppd {

class SerializedPolicy {
 public:
  // The serialized policy text of a collection.
  static std::string write(const KVDLPPDCollection& collection);
  // Appends the rows of a serialized policy to collection; a text without
  // the instance scalar adds nothing. False when the scalar is missing.
  static bool read(const std::string& text, KVDLPPDCollection& collection);
};

}  // namespace kvdlppd

#endif  // KVDLPPD_SERIALIZEDPOLICY_H
