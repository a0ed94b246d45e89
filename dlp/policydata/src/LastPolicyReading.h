// LastPolicyReading: the rows the last reading of a serialized policy gave,
// kept for one more reading of the same text.
//
// At every start the engine reads the stored policy, and the export of the
// default policy reads the same stored text again right after: the second
// reading takes the rows of the first instead of reading them again. The
// same bytes give the same rows as long as the registry holds this
// library's own serializers, whose entries never change once made, so only
// readings made with them are kept (SerializedPolicy.cpp). The rows are
// handed over once and then let go: at most one policy's rows wait here.
//
// Thread-safe; the lock is held only to compare, swap in or take out.
#ifndef KVDLPPD_LASTPOLICYREADING_H
#define KVDLPPD_LASTPOLICYREADING_H

#include <mutex>
#include <string>

#include "kvdlppd/KVDLPPDCollection.h"

namespace kvdlppd {

class LastPolicyReading {
 public:
  // The process's one instance (never destroyed: readers may run at exit).
  static LastPolicyReading& instance();

  LastPolicyReading() = default;
  LastPolicyReading(const LastPolicyReading&) = delete;
  LastPolicyReading& operator=(const LastPolicyReading&) = delete;

  // When text is the text kept, appends its rows to collection, lets them
  // go and returns true; else changes nothing and returns false.
  bool take(const std::string& text, KVDLPPDCollection& collection);
  // Keeps copies of text and of the rows it gave, in place of what was kept.
  void keep(const std::string& text, const KVDLPPDCollection& rows);

  // Appends the rows of every table of from to the same table of to.
  static void append(KVDLPPDCollection&& from, KVDLPPDCollection& to);

 private:
  std::mutex mutex_;
  bool held_ = false;  // text_ and rows_ hold a reading
  std::string text_;
  KVDLPPDCollection rows_;
};

}  // namespace kvdlppd

#endif  // KVDLPPD_LASTPOLICYREADING_H
