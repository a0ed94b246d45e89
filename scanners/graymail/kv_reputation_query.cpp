// kv_reputation_query.cpp - the reputation DNS query: the query name built
// from the bytes of the sender address, the resolver settings, and the
// per-mail step. The lookup itself is kv_reputation_resolver.cpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "KvCommonUtil.h"
#include "KvGrayMailScanner.h"
#include "kv_reputation_resolver.h"
#include "notes/osenv.h"

namespace ZRKQ {

// Finds the sender of a mail from its Received values and asks a DNS reputation zone about it.
// PostsiftItem drives the work: it collects the relays, picks the sender and calls queryQRV, which
// builds the query name and passes it to LookupIPv4. The zone, access label and resolver settings
// are static and shared by all scanners; LoadServiceSettings replaces them without a lock, so it
// has to run before scans start. Until m_bInitSocket is set, queryQRV answers with an empty
// string.
std::string KvGrayMailScanner::m_accessLabel = "zrxy";
std::string KvGrayMailScanner::m_QRVDOMAIN = "erep.quorvantix.net";
ReputationResolverConfig KvGrayMailScanner::m_resolver;
bool KvGrayMailScanner::m_bInitSocket = false;

namespace {

const char kHex[] = "0123456789abcdef";

// The access label is a credential of the reputation service: the debug log
// shows the query name with the label masked.
std::string MaskedQueryName(const std::string& name, const std::string& label) {
  if (label.empty()) return name;
  std::string masked = name;
  // The dots on both sides make the search match a whole label, not part of one, and they stay in
  // the result: with the label "abc", "4.3.2.1.abc.zone" is logged as "4.3.2.1.***.zone".
  size_t at = masked.find("." + label + ".");
  if (at != std::string::npos) masked.replace(at + 1, label.size(), "***");
  return masked;
}

// Reads an IPv4 address with an optional ":port", 53 when none is given. The config is written
// only after both parts have passed, so a false return leaves it on the system resolver.
bool ParseServer(const char* text, ReputationResolverConfig* config) {
  std::string value = text;
  std::string address = value;
  long port = 53;
  size_t colon = value.find(':');
  if (colon != std::string::npos) {
    address = value.substr(0, colon);
    char* end = nullptr;
    port = strtol(value.c_str() + colon + 1, &end, 10);
    // Refuses a port with no digits, with trailing characters or out of range; 70000, for one,
    // would otherwise be cut to 4464 by the cast to 16 bits.
    if (end == value.c_str() + colon + 1 || *end != 0 || port < 1 || port > 65535) return false;
  }
  in_addr parsed;
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  config->useServer = true;
  config->serverAddress = address;
  config->serverPort = static_cast<uint16_t>(port);
  return true;
}

// Zero counts as not set and gives the fallback; other values are moved to the nearest limit. With
// limits 1 and 30 and fallback 2, 0 gives 2, -5 gives 1 and 45 gives 30.
long Bounded(long value, long low, long high, long fallback) {
  if (value == 0) return fallback;
  return value < low ? low : value > high ? high : value;
}

}  // namespace

void KvGrayMailScanner::LoadServiceSettings() {
  char text[256] = {0};
  if (OSGetEnvironmentString("ZRNQRVZone", text, sizeof text) && text[0]) m_QRVDOMAIN = text;
  text[0] = 0;
  if (OSGetEnvironmentString("ZRNQRVAccessLabel", text, sizeof text) && text[0]) m_accessLabel = text;
  // Starts from a fresh config, so a server from an earlier load does not survive; the zone and
  // the label do keep their values when their variables are empty.
  ReputationResolverConfig config;
  config.timeoutSeconds = static_cast<int>(Bounded(OSGetEnvironmentLong("ZRNQRVDNSTimeout"), 1, 30, 2));
  config.attempts = static_cast<int>(Bounded(OSGetEnvironmentLong("ZRNQRVDNSAttempts"), 1, 5, 2));
  text[0] = 0;
  if (OSGetEnvironmentString("ZRNQRVDNSServer", text, sizeof text) && text[0] && !ParseServer(text, &config)) {
    KVLOG(0, "ZRNQRVDNSServer \"%s\" is not an IPv4 address with an optional port: the system resolver is used",
          text);
  }
  m_resolver = config;
}

// Returns an empty string when the address does not parse, which queryQRV takes as the sign not to
// query.
std::string KvGrayMailScanner::ReputationQueryName(const std::string& address) {
  std::string reversed;
  if (address.find(':') != std::string::npos) {
    in6_addr bytes;
    if (inet_pton(AF_INET6, address.c_str(), &bytes) != 1) return std::string();
    // Goes from the last byte to the first and writes the low half of each byte before the high
    // half, so a byte 0x2a becomes "a.2.". The 16 bytes give 32 one-digit labels.
    for (int i = 15; i >= 0; --i) {
      reversed += kHex[bytes.s6_addr[i] & 0x0F];
      reversed += '.';
      reversed += kHex[bytes.s6_addr[i] >> 4];
      reversed += '.';
    }
    // Drops the last dot, because the return line adds its own and an empty label would make the
    // name invalid.
    reversed.pop_back();
  } else {
    in_addr bytes;
    if (inet_pton(AF_INET, address.c_str(), &bytes) != 1) return std::string();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&bytes.s_addr);
    // Sixteen characters hold the longest form, four three-digit numbers with three dots, and the
    // closing NUL.
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[3], b[2], b[1], b[0]);
    reversed = text;
  }
  return reversed + "." + m_accessLabel + "." + m_QRVDOMAIN;
}

bool KvGrayMailScanner::LookupIPv4(const std::string& name, std::string* answer) {
  const ReputationResolverConfig config = m_resolver;
  std::string error;
  bool found = config.useServer ? KvReputationResolver::QueryServer(name, config, answer, &error)
                                : KvReputationResolver::QuerySystem(name, answer);
  // Only QueryServer can fill the error, and it does so when a lookup could not be made; a plain
  // lack of an answer is not logged here.
  if (!error.empty()) KVLOG(1, "ZRKQ::KvGrayMailScanner::queryQRV: %s", error.c_str());
  return found;
}

// An empty result covers a name without an address as well as a query that was never sent or
// failed, so callers cannot tell these apart.
std::string KvGrayMailScanner::queryQRV(const std::string& address) {
  if (!m_bInitSocket) {
    KVLOG(3, "socket has not been init, return empty string");
    return std::string();
  }
  // Only an address that parses is queried; the name is built from its
  // bytes, never from the text a Received value carried.
  std::string name = ReputationQueryName(address);
  if (name.empty()) {
    KVLOG(2, "ZRKQ::KvGrayMailScanner::queryQRV: %s is not an IP address, not queried", address.c_str());
    return std::string();
  }
  KVLOG(3, "query string->: %s", MaskedQueryName(name, m_accessLabel).c_str());
  std::string answer;
  if (!LookupIPv4(name, &answer)) {
    KVLOG(3, "ZRKQ::KvGrayMailScanner::queryQRV: gethostbyname return NULL, %s is not Graymail", address.c_str());
    return std::string();
  }
  KVLOG(3, "query result ipv4: %s", answer.c_str());
  return answer;
}

// The return value says whether a sender was found, not whether the zone lists it; the answer is
// set only when it is true. The relays are handed back in both cases.
bool KvGrayMailScanner::PostsiftItem(const std::vector<std::string>& received, std::string& sender,
                                     std::string& answer, std::vector<std::string>& relays) {
  m_found = false;
  parseMTAsfromReceiveHeader(received, &m_relays);
  std::string found;
  m_found = getSenderIP(m_relays, &found);
  relays = m_relays;
  if (!m_found) {
    KVLOG(3, "Not find sender IP");
    sender.clear();
    return false;
  }
  sender = found;
  // getSenderIP gives this marker when no relay is left below the gateway hops. It has to be
  // caught before queryQRV, as there is no outside sender to ask about.
  if (sender == kInternalIP) {
    KVLOG(3, "%s is internal mail, return without query QRV", sender.c_str());
    answer.clear();
    return true;
  }
  answer = queryQRV(sender);
  return true;
}

}  // namespace ZRKQ
