// kv_reputation_resolver.h - IPv4 address lookups for the reputation query.
//
// Kept apart from the Notes headers: the resolver's own headers define
// names (STATUS, NOERROR) that the Notes API uses too.
#ifndef SCANNERS_GRAYMAIL_KV_REPUTATION_RESOLVER_H
#define SCANNERS_GRAYMAIL_KV_REPUTATION_RESOLVER_H

#include <string>

#include "KvGrayMailScanner.h"

class KvReputationResolver {
 public:
  // Asks the configured server: the query made on a resolver state of the
  // calling thread's own (scan threads never share resolver state), sent
  // over UDP and, when the answer comes back truncated, again over TCP;
  // each attempt, TCP included, ends after the configured time-out.
  // true with the first IPv4 address of the answer; false when there is
  // none (error set when the lookup could not be made at all).
  static bool QueryServer(const std::string& name, const ZRKQ::ReputationResolverConfig& config, std::string* answer,
                          std::string* error);
  // Asks the system resolver (getaddrinfo, IPv4 only, no AI_ADDRCONFIG: a
  // host with only loopback interfaces still resolves).
  static bool QuerySystem(const std::string& name, std::string* answer);
};

#endif  // SCANNERS_GRAYMAIL_KV_REPUTATION_RESOLVER_H
