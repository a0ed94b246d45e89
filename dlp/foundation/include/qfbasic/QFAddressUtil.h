// Address and identifier utilities: GUID texts, IPv4 and MAC addresses,
// their prefix patterns (with wildcards, /prefix-length or /mask) and
// validators for addresses, address:port texts and blank-separated lists.
// Bad input always gives false; nothing is logged.
#ifndef QFBASIC_QFADDRESSUTIL_H
#define QFBASIC_QFADDRESSUTIL_H

#include <string>

namespace qfbasic {

// Five upper-case hex groups 8-4-4-4-12 of the two 64-bit halves.
std::string toGuidString(unsigned long long high, unsigned long long low);
// Writes both halves only on success (they are zeroed first).
bool parseGuid(unsigned long long& high, unsigned long long& low, const std::string& text);
bool parseGuid(unsigned long long& high, unsigned long long& low, const char* text);

// IPv4 numbers hold the first part in the top byte.
bool parseOutIpNum(unsigned int& address, const std::string& text);
bool parseOutIpPrefixNum(unsigned int& prefix, unsigned int& parts, const std::string& text);
bool matchIpPattern(const std::string& address, const std::string& pattern);

// MAC numbers hold the first byte in bits 47..40.
bool parseOutMacNum(unsigned long long& mac, const std::string& text, char separator);
bool parseOutMacPrefixNum(unsigned long long& prefix, unsigned int& parts, const std::string& text, char separator);
bool matchMacPattern(const std::string& mac, const std::string& pattern, char separator);

bool isIpString(const std::string& text);
bool isIpString(const char* text);
bool isIpPortString(const std::string& text);
bool isIpPortString(const char* text);
bool validateIpString(const std::string& text);
bool validateIpListString(const std::string& text);
bool validateIpPortListString(const std::string& text);
bool validateIpOrSubnetString(const std::string& text);
bool validateIpOrSubnetListString(const std::string& text);

}  // namespace qfbasic

#endif  // QFBASIC_QFADDRESSUTIL_H
