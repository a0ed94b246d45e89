// kv_action_store_failure.cpp - the console line of a mail action that could
// not store the mail in its product database (quarantine, delay, approval).
// The action has left the mail where it was (held in the mail box, or in
// its database for a database scan); the line names the database so that a
// damaged one is seen.
#include "kv_action_internal.h"

#include "KvPolicyReadError.h"
#include "notes/addin.h"

namespace kvaction {

int StoreFailed(const char* database, STATUS cause, int result) {
  AddInLogMessageText("ZRN: a mail cannot be stored in %s: %s; it stays where it is", NOERROR, database,
                      KvPolicyReadError::ErrorText(cause).c_str());
  return result;
}

}  // namespace kvaction
