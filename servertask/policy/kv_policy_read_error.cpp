// kv_policy_read_error.cpp - the console line and statistic of a
// configuration load that could not read a product database.
#include "KvPolicyReadError.h"

#include <stdio.h>

#include "notes/addin.h"
#include "notes/osenv.h"
#include "notes/stats.h"

// Turns a failed read of a product database into a console line and sets a statistic to 1, with a
// separate call to put it back to 0. The message uses the Notes text for the status, or the bare
// number when no text is found.
std::string KvPolicyReadError::ErrorText(STATUS status) {
  char text[256] = {0};
  OSLoadString(NULLHANDLE, ERR(status), text, sizeof text - 1);
  if (text[0] != '\0') return text;
  snprintf(text, sizeof text, "status %u", static_cast<unsigned>(status));
  return text;
}

void KvPolicyReadError::Report(const char* database, STATUS status) {
  AddInLogMessageText("ZRN: cannot read the configuration from %s: %s; mail is not scanned with it", NOERROR,
                      database != nullptr && database[0] != '\0' ? database : "(unknown database)",
                      ErrorText(status).c_str());
  const LONG one = 1;
  // ST_UNIQUE replaces the stored value instead of adding to it, so repeated failures leave it at
  // 1.
  StatUpdate("ZRN", KV_CONFIG_UNREADABLE_STAT, ST_UNIQUE, VT_LONG, &one);
}

void KvPolicyReadError::Clear() {
  const LONG zero = 0;
  StatUpdate("ZRN", KV_CONFIG_UNREADABLE_STAT, ST_UNIQUE, VT_LONG, &zero);
}
