// KvSecretItem - the secret items of the configuration database's
// documents (update, management server and proxy passwords, the sandbox
// API key) as their readers take them: in clear for the reader, sealed in
// the document (KvSealedSecret).
//
// A value still in clear (typed in by the administrator, or stored before
// secrets were sealed) is read once as it is, then sealed, written back to
// its document and the database's log emptied, so that no byte of the
// database's files keeps the clear text.
#ifndef SERVERTASK_KVSECRETITEM_H
#define SERVERTASK_KVSECRETITEM_H

#include <string>

#include "notes/nsfdb.h"

class KvSecretItem {
 public:
  // True for the items that hold a secret.
  static bool Holds(const char* itemName);
  // The clear text of the item of note ("" when missing or when a sealed
  // value does not open, which is logged); a clear value is sealed and
  // written back first. False only when the item is not a text.
  static bool Read(NOTEHANDLE note, const char* itemName, std::string* clear);

 private:
  static void SealInPlace(NOTEHANDLE note, const char* itemName, const std::string& clear);
};

#endif  // SERVERTASK_KVSECRETITEM_H
