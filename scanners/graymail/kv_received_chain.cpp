// kv_received_chain.cpp - relay addresses of a Received chain, gateway
// addresses and the choice of the sender address (see KvGrayMailScanner.h).
#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

#include "KvCommonUtil.h"
#include "KvGrayMailScanner.h"

namespace ZRKQ {

std::vector<InternetAddress> KvGrayMailScanner::m_gatewayAddresses;

namespace {

// inet_addr's reading of an IPv4 text; 0 for 0.0.0.0, for a text that does
// not convert and for 255.255.255.255 (inet_addr's error value).
uint32_t NumericIPv4(const std::string& text) {
  in_addr_t value = inet_addr(text.c_str());
  if (value == INADDR_NONE || value == 0) {
    KVLOG(2, "ZRKQ::KvGrayMailScanner::getNumbericIPV4Addr: invalid ipv4 address %s", text.c_str());
    return 0;
  }
  return value;
}

// getaddrinfo's reading of an IPv6 text (numeric only: a name is never
// looked up here, and no AI_ADDRCONFIG, so a host without IPv6 interfaces
// still converts); false when it gives no IPv6 address.
bool NumericIPv6(const std::string& text, uint8_t out[16]) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(text.c_str(), nullptr, &hints, &result);
  if (rc != 0) {
    KVLOG(2, "ZRKQ::KvGrayMailScanner::getNumbericIPV6Addr: getaddrinfo error %d for %s", rc, text.c_str());
    return false;
  }
  bool found = false;
  for (addrinfo* at = result; at != nullptr && !found; at = at->ai_next) {
    if (at->ai_family != AF_INET6 || at->ai_addrlen < sizeof(sockaddr_in6)) continue;
    memcpy(out, &reinterpret_cast<sockaddr_in6*>(at->ai_addr)->sin6_addr, 16);
    found = true;
  }
  freeaddrinfo(result);
  return found;
}

bool IsIPv6Text(const std::string& text) { return text.find(':') != std::string::npos; }

}  // namespace

InternetAddress InternetAddress::FromText(const std::string& text) {
  InternetAddress address;
  if (IsIPv6Text(text)) {
    address.type = kIPv6;
    address.ipv6Text = text;
    address.ipv6Valid = NumericIPv6(text, address.ipv6);
  } else {
    address.type = kIPv4;
    address.ipv4Text = text;
    address.ipv4 = NumericIPv4(text);
  }
  return address;
}

std::string KvGrayMailScanner::parseMTAFromOneReceiveHeader(const std::string& value) {
  if (value.empty()) return std::string();
  size_t open = value.find('[');
  size_t close = value.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    KVLOG(3, "ZRKQ::KvGrayMailScanner::parseSenderIPFromOneReceiveHeader: can not get [ ] tag from receive header %s:",
          value.c_str());
    open = value.find('(');
    close = value.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
      KVLOG(3, "ZRKQ::KvGrayMailScanner::parseSenderIPFromOneReceiveHeader: failed to get sender from receive header: "
            "%s,line=%d",
            value.c_str(), __LINE__);
      return std::string();
    }
  }
  std::string address = value.substr(open + 1, close - open - 1);
  if (address.find("IPv6:") != std::string::npos) address.erase(0, 5);
  return address;
}

void KvGrayMailScanner::parseMTAsfromReceiveHeader(const std::vector<std::string>& received,
                                                   std::vector<std::string>* relays) {
  relays->clear();
  for (const std::string& value : received) {
    std::string address = parseMTAFromOneReceiveHeader(value);
    if (!address.empty()) relays->push_back(address);
  }
}

bool KvGrayMailScanner::MatchesGateway(const std::string& address, const InternetAddress& gateway) {
  if (IsIPv6Text(address)) {
    uint8_t bytes[16];
    if (!NumericIPv6(address, bytes)) {
      KVLOG(3, "wrong IP for %s", address.c_str());
      return false;
    }
    return gateway.type == InternetAddress::kIPv6 && gateway.ipv6Valid && memcmp(bytes, gateway.ipv6, 16) == 0;
  }
  uint32_t number = NumericIPv4(address);
  if (number == 0) {
    KVLOG(3, "wrong IP for %s", address.c_str());
    return false;
  }
  return gateway.type == InternetAddress::kIPv4 && gateway.ipv4 == number;
}

namespace {

bool IsGateway(const std::string& address, const std::vector<InternetAddress>& gateways) {
  for (const InternetAddress& gateway : gateways)
    if (KvGrayMailScanner::MatchesGateway(address, gateway)) return true;
  return false;
}

}  // namespace

bool KvGrayMailScanner::getSenderIP(const std::vector<std::string>& relays, std::string* sender) {
  sender->clear();
  const std::vector<InternetAddress>& gateways = m_gatewayAddresses;
  if (gateways.empty() || relays.empty()) return false;
  // Newest first: find the first gateway hop, go down through the gateway
  // hops that follow it, and take the hop below them.
  size_t at = 0;
  while (at < relays.size() && !IsGateway(relays[at], gateways)) ++at;
  if (at == relays.size()) return false;
  while (at < relays.size() && IsGateway(relays[at], gateways)) ++at;
  *sender = at == relays.size() ? std::string(kInternalIP) : relays[at];
  return true;
}

int KvGrayMailScanner::loadGatewayAddresses(const std::vector<std::string>& addresses) {
  m_gatewayAddresses.clear();
  for (const std::string& text : addresses) {
    InternetAddress address = InternetAddress::FromText(text);
    KVLOG(2, "Type: %d, Address: %s", address.type, text.c_str());
    m_gatewayAddresses.push_back(address);
  }
  return 1;
}

}  // namespace ZRKQ
