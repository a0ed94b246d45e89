// KvUpdatePassCause.h - why a pass of the update library failed, said on
// the console as "Update source <source>: <cause>.".
#ifndef TASKS_UPDATE_KV_UPDATE_PASS_CAUSE_H
#define TASKS_UPDATE_KV_UPDATE_PASS_CAUSE_H

#include <stdint.h>

#include <string>

#include "kvpexline/kvupdate.h"

class KvUpdatePassCause {
 public:
  // The cause of answer code `code` for the source; a source reached
  // without a proxy whose host name does not resolve is said so.
  static std::string Describe(uint32_t code, const char* source, bool throughProxy);
  // The console line for a failed pass of the parameter's source.
  static void Say(uint32_t code, const KvuParameter& parameter);
  // The host name of a source address ("https://user@host:port/path").
  static std::string HostOf(const std::string& source);

 private:
  static bool Resolves(const std::string& host);
};

#endif
