// KvGrayMailScanner.h - the email-reputation side of graymail filtering.
//
// From a mail's Received chain (newest hop first) and the organisation's
// gateway addresses this finds the host that handed the mail to the
// organisation's gateways (the sender address) and asks the reputation
// service about it with a DNS query for an IPv4 address record:
//
//   <reversed address>.<access label>.<zone>
//
// IPv4 a.b.c.d is reversed as d.c.b.a, IPv6 as its 32 nibbles from the last
// to the first, lower case, joined by dots. An answer (a 127.0.0.x style
// address) is the verdict; no answer means the address is not listed.
//
// Which hop counts: the chain is walked from the newest value (written by
// our own hosts) downwards. The first value whose relay address is a
// configured gateway starts a run of gateway hops; the sender is the first
// hop below that run. Values further down were written by hosts outside the
// organisation and are never trusted, so a forged bottom Received value
// cannot choose the sender or make the mail look internal. A chain that is
// gateways down to its oldest value is "INTERNAL_IP" (no query).
//
// Process-wide state (gateway list, zone, access label, resolver settings,
// query permission) is written only while no scan thread runs
// (KvSpamScanner::StaticInit) and only read afterwards. Each anti-spam
// scanner owns one KvGrayMailScanner; nothing in an object is shared.
#ifndef SCANNERS_KVGRAYMAILSCANNER_H
#define SCANNERS_KVGRAYMAILSCANNER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace ZRKQ {

// One configured gateway address, with its numeric form computed once.
struct InternetAddress {
  enum Type : int32_t { kIPv4 = 0, kIPv6 = 1 };

  std::string ipv4Text;      // set for kIPv4
  std::string ipv6Text;      // set for kIPv6
  uint32_t ipv4 = 0;         // network byte order; 0 when the text did not convert
  uint8_t ipv6[16] = {0};    // valid when ipv6Valid
  bool ipv6Valid = false;
  int32_t type = kIPv4;

  // The type by the text (':' makes IPv6) and the numeric form.
  static InternetAddress FromText(const std::string& text);
  const std::string& Text() const { return type == kIPv6 ? ipv6Text : ipv4Text; }
  bool Converted() const { return type == kIPv6 ? ipv6Valid : ipv4 != 0; }
};

// Where reputation queries go: the system resolver, or one DNS server of
// our own choice (notes.ini ZRNQRVDNSServer "address[:port]", IPv4 address)
// asked through a private resolver state per thread with a bounded wait
// (ZRNQRVDNSTimeout seconds per attempt, ZRNQRVDNSAttempts attempts).
struct ReputationResolverConfig {
  bool useServer = false;
  std::string serverAddress;  // dotted IPv4
  uint16_t serverPort = 53;
  int timeoutSeconds = 2;  // 1 .. 30
  int attempts = 2;        // 1 .. 5
};

class KvGrayMailScanner {
 public:
  static constexpr const char* kInternalIP = "INTERNAL_IP";

  KvGrayMailScanner() = default;
  KvGrayMailScanner(const KvGrayMailScanner&) = delete;
  KvGrayMailScanner& operator=(const KvGrayMailScanner&) = delete;

  // Finds the sender address in the Received values (top first) and, when
  // it is an outside address, queries the reputation service. The relay
  // addresses (top first) are copied to relays whatever happens. false
  // (sender empty, answer untouched) when no sender address was found;
  // true otherwise, with sender "INTERNAL_IP" and an empty answer when the
  // chain is internal, else the sender address and the answer ("" when the
  // address is not listed or cannot be queried).
  bool PostsiftItem(const std::vector<std::string>& received, std::string& sender, std::string& answer,
                    std::vector<std::string>& relays);

  // The relay address of one Received value ("" when it names none): the
  // text between the first '[' and ']', else between '(' and ')', without
  // an "IPv6:" prefix.
  static std::string parseMTAFromOneReceiveHeader(const std::string& value);
  // Every relay address of the values, in their order.
  static void parseMTAsfromReceiveHeader(const std::vector<std::string>& received, std::vector<std::string>* relays);
  // The sender address among the relays (newest first) by the gateway
  // list; false when none can be named (see the file comment).
  static bool getSenderIP(const std::vector<std::string>& relays, std::string* sender);
  // True when the text converts and equals the entry numerically.
  static bool MatchesGateway(const std::string& address, const InternetAddress& gateway);

  // The query name of an address ("" when the text is neither an IPv4 nor
  // an IPv6 address).
  static std::string ReputationQueryName(const std::string& address);
  // The reputation answer for an address: the first IPv4 address of the
  // answer as dotted text, "" when not listed, not allowed yet or unusable.
  static std::string queryQRV(const std::string& address);
  // One IPv4 lookup through the configured resolver: true with the first
  // address, false when there is none (or no answer within the wait).
  static bool LookupIPv4(const std::string& name, std::string* answer);

  // --- process-wide settings (no scan thread may run) ---
  // Replaces the gateway list; returns 1.
  static int loadGatewayAddresses(const std::vector<std::string>& addresses);
  static const std::vector<InternetAddress>& GatewayAddresses() { return m_gatewayAddresses; }
  static void SetAccessLabel(const std::string& label) { m_accessLabel = label; }
  static void SetZone(const std::string& zone) { m_QRVDOMAIN = zone; }
  static const std::string& Zone() { return m_QRVDOMAIN; }
  static const std::string& AccessLabel() { return m_accessLabel; }
  static void SetResolverConfig(const ReputationResolverConfig& config) { m_resolver = config; }
  static const ReputationResolverConfig& ResolverConfig() { return m_resolver; }
  // Reads zone, access label and resolver settings from notes.ini
  // (ZRNQRVZone, ZRNQRVAccessLabel, ZRNQRVDNSServer, ZRNQRVDNSTimeout,
  // ZRNQRVDNSAttempts); a bad server setting is logged and the system
  // resolver is used.
  static void LoadServiceSettings();
  // Allows queries (the anti-spam engine runs with a rule set).
  static void staticInit() { m_bInitSocket = true; }
  // Nothing: the settings stay until replaced.
  static void staticCleanUP() {}
  // For tests: forbids queries again.
  static void ResetForTests() { m_bInitSocket = false; }

 private:
  static std::vector<InternetAddress> m_gatewayAddresses;
  static std::string m_accessLabel;
  static std::string m_QRVDOMAIN;
  static ReputationResolverConfig m_resolver;
  static bool m_bInitSocket;

  std::vector<std::string> m_relays;  // of the current mail, top first
  bool m_found = false;
};

}  // namespace ZRKQ

#endif  // SCANNERS_KVGRAYMAILSCANNER_H
