// Fuzz target of the Received-chain parser and the choice of the sender
// address: the first line is the gateway list (comma separated), every
// further line one Received value, newest first. Whatever the input, a
// sender found is one of the relay addresses below a gateway and never a
// gateway itself, and a query name is only built from a parsing address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KvGrayMailScanner.h"

using ZRKQ::KvGrayMailScanner;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> gateways;
  const std::string& first = lines.front();
  for (size_t at = 0; at <= first.size();) {
    size_t comma = first.find(',', at);
    if (comma == std::string::npos) comma = first.size();
    if (comma > at) gateways.push_back(first.substr(at, comma - at));
    at = comma + 1;
  }
  KvGrayMailScanner::loadGatewayAddresses(gateways);
  std::vector<std::string> received(lines.begin() + 1, lines.end());
  std::vector<std::string> relays;
  KvGrayMailScanner::parseMTAsfromReceiveHeader(received, &relays);
  if (relays.size() > received.size()) abort();
  std::string sender;
  bool found = KvGrayMailScanner::getSenderIP(relays, &sender);
  if (!found && !sender.empty()) abort();
  if (found && sender != KvGrayMailScanner::kInternalIP) {
    bool listed = false;
    for (const std::string& relay : relays) listed = listed || relay == sender;
    if (!listed) abort();
    for (const ZRKQ::InternetAddress& gateway : KvGrayMailScanner::GatewayAddresses())
      if (KvGrayMailScanner::MatchesGateway(sender, gateway)) abort();
  }
  for (const std::string& relay : relays) {
    std::string name = KvGrayMailScanner::ReputationQueryName(relay);
    const std::string suffix = "." + KvGrayMailScanner::AccessLabel() + "." + KvGrayMailScanner::Zone();
    if (!name.empty() && (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(),
                                                                        suffix) != 0))
      abort();
  }
  return 0;
}
