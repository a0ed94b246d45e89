// Address and identifier utilities (see qfbasic/QFAddressUtil.h).
#include "qfbasic/QFAddressUtil.h"

#include <cstring>
#include <vector>

#include "qfbasic/QFStringUtil.h"

namespace qfbasic {
namespace {

// Parts between separators: a trailing separator adds no part, a leading
// or doubled one gives an empty part (which parses as 0).
std::vector<std::string> splitParts(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t offset = 0;
  // For "1.2." offset reaches the end after the second part and the loop stops with two parts.
  // Empty text gives no parts at all.
  while (offset < text.size()) {
    size_t found = text.find(separator, offset);
    if (found == std::string::npos) {
      parts.push_back(text.substr(offset));
      break;
    }
    parts.push_back(text.substr(offset, found - offset));
    offset = found + 1;
  }
  return parts;
}

// Pads with zeros on the left but never cuts, so callers must shift or mask the value down to the
// group's width first.
std::string hexGroup(unsigned long long value, size_t width) {
  std::string text = toHexString(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// Decimal (or, for MACs, hexadecimal) byte parts accumulated into number.
bool accumulateByteParts(const std::vector<std::string>& parts, bool hex, unsigned long long& number) {
  for (const std::string& part : parts) {
    if (hex ? !isHexDigitString(part) : !isDigitString(part)) return false;
    // The 64-bit parsers saturate, so an over-long part can never wrap
    // into the byte range.
    unsigned long long value = hex ? parseHexUnsignedLongLong(part) : parseUnsignedLongLong(part);
    if (value > 255) return false;
    number = number * 256 + value;
  }
  return true;
}

// Shared by the IPv4 and MAC prefix parsers: strips trailing separators and
// "<separator>*" wildcards, then reads the remaining byte parts.
bool parsePrefix(unsigned long long& prefix, unsigned int& parts, const std::string& text, char separator, bool hex,
                 unsigned int maxParts) {
  prefix = 0;
  parts = 0;
  if (text.empty()) return false;
  std::string rest = text;
  // Works from the end, so "10.1.*.*" shrinks to "10.1". A star that follows anything but a
  // separator, as in "1*", stays and fails the digit check below.
  while (!rest.empty()) {
    if (rest.back() == separator) {
      rest.pop_back();
    } else if (rest.back() == '*' && (rest.size() == 1 || rest[rest.size() - 2] == separator)) {
      rest.pop_back();
    } else {
      break;
    }
  }
  // Only wildcards and separators were given, as in "*": this succeeds with zero parts, which the
  // matchers take as matching every address.
  if (rest.empty()) return true;
  std::vector<std::string> pieces = splitParts(rest, separator);
  // Parts are fed in one at a time so that the count stays in step with the prefix, even when a
  // later part is bad.
  for (const std::string& piece : pieces) {
    std::vector<std::string> one(1, piece);
    if (!accumulateByteParts(one, hex, prefix)) return false;
    ++parts;
  }
  return parts <= maxParts;
}

// The limit is cast to unsigned, so it must not be negative.
bool isDecimalWithin(const std::string& text, long long limit) {
  return isDigitString(text) && parseUnsignedLongLong(text) <= static_cast<unsigned long long>(limit);
}

// Emptiness is tested separately so that a missing part, as in "1..2.3", is refused whatever
// isDigitString makes of empty text.
bool isNonEmptyRunOfDigits(const std::string& text) { return !text.empty() && isDigitString(text); }

}  // namespace

// The first three groups come from high and the last two from low. High 0x0011223344556677 with
// low 0x8899001122334455 gives 00112233-4455-6677-8899-001122334455.
std::string toGuidString(unsigned long long high, unsigned long long low) {
  return hexGroup(high >> 32, 8) + "-" + hexGroup((high >> 16) & 0xFFFF, 4) + "-" + hexGroup(high & 0xFFFF, 4) + "-" +
         hexGroup(low >> 48, 4) + "-" + hexGroup(low & 0xFFFFFFFFFFFFULL, 12);
}

// Needs five groups, but does not check their lengths: a short group is right-aligned in its
// field, so "1-2-3-4-5" gives high 0x0000000100020003 and low 0x0004000000000005. A wrong group
// count leaves both outputs 0.
bool parseGuid(unsigned long long& high, unsigned long long& low, const std::string& text) {
  high = 0;
  low = 0;
  if (text.empty()) return false;
  std::vector<std::string> parts = splitParts(text, '-');
  if (parts.size() != 5) return false;
  unsigned long long g[5];
  for (int i = 0; i < 5; ++i) g[i] = parseHexUnsignedLongLong(parts[i]);
  // The masks keep an over-long group from spilling into its neighbour's bits.
  high = ((g[0] & 0xFFFFFFFFULL) << 32) | ((g[1] & 0xFFFF) << 16) | (g[2] & 0xFFFF);
  low = ((g[3] & 0xFFFF) << 48) | (g[4] & 0xFFFFFFFFFFFFULL);
  return true;
}

bool parseGuid(unsigned long long& high, unsigned long long& low, const char* text) {
  if (text == nullptr) {
    high = 0;
    low = 0;
    return false;
  }
  return parseGuid(high, low, std::string(text));
}

// Succeeds only with four parts, but address is set on failure too: "1.2" returns false and leaves
// 258. Callers must go by the return value.
bool parseOutIpNum(unsigned int& address, const std::string& text) {
  address = 0;
  unsigned long long number = 0;
  std::vector<std::string> parts = splitParts(text, '.');
  for (const std::string& part : parts) {
    std::vector<std::string> one(1, part);
    if (!accumulateByteParts(one, false, number)) {
      address = static_cast<unsigned int>(number);
      return false;
    }
  }
  address = static_cast<unsigned int>(number);
  return parts.size() == 4;
}

// The prefix is right-aligned, not shifted to the top of the address: "10.1.*" gives prefix 2561
// with 2 parts.
bool parseOutIpPrefixNum(unsigned int& prefix, unsigned int& parts, const std::string& text) {
  unsigned long long number = 0;
  bool ok = parsePrefix(number, parts, text, '.', false, 4);
  prefix = static_cast<unsigned int>(number);
  return ok;
}

// Accepts an empty pattern for any address, a network with a bit length or dotted mask after a
// slash, or leading parts with optional wildcards. The address itself must be complete, even for
// an empty pattern.
bool matchIpPattern(const std::string& address, const std::string& pattern) {
  unsigned int number = 0;
  if (!parseOutIpNum(number, address)) return false;
  if (pattern.empty()) return true;
  size_t slash = pattern.find('/');
  if (slash != std::string::npos) {
    unsigned int network = 0;
    if (!parseOutIpNum(network, pattern.substr(0, slash))) return false;
    std::string tail = pattern.substr(slash + 1);
    // A dot in the tail tells a dotted mask from a bit length.
    if (tail.find('.') == std::string::npos) {
      if (!isDecimalWithin(tail, 32)) return false;
      unsigned int length = parseUnsignedInt(tail);
      if (length == 0) return true;
      // Length 24 gives ~0x000000FF, which is 0xFFFFFF00. Length 32 has its own case because
      // shifting a 32-bit value by 32 is undefined.
      unsigned int mask = length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
      return (number & mask) == (network & mask);
    }
    unsigned int mask = 0;
    if (!parseOutIpNum(mask, tail)) return false;
    return (number & mask) == (network & mask);
  }
  unsigned int prefix = 0, parts = 0;
  if (!parseOutIpPrefixNum(prefix, parts, pattern) || parts > 4) return false;
  if (parts == 0) return true;
  unsigned int shifted = parts == 4 ? number : number >> (8 * (4 - parts));
  return shifted == prefix;
}

// Reads six hexadecimal byte parts into the low 48 bits. On failure mac may hold the parts read so
// far.
bool parseOutMacNum(unsigned long long& mac, const std::string& text, char separator) {
  mac = 0;
  std::vector<std::string> parts = splitParts(text, separator);
  for (const std::string& part : parts) {
    std::vector<std::string> one(1, part);
    if (!accumulateByteParts(one, true, mac)) return false;
  }
  return parts.size() == 6;
}

bool parseOutMacPrefixNum(unsigned long long& prefix, unsigned int& parts, const std::string& text, char separator) {
  return parsePrefix(prefix, parts, text, separator, true, 6);
}

bool matchMacPattern(const std::string& mac, const std::string& pattern, char separator) {
  unsigned long long number = 0;
  if (!parseOutMacNum(number, mac, separator)) return false;
  if (pattern.empty()) return true;
  unsigned long long prefix = 0;
  unsigned int parts = 0;
  if (!parseOutMacPrefixNum(prefix, parts, pattern, separator) || parts > 6) return false;
  // The subtraction is unsigned and would wrap for more than 6 parts, which the check above rules
  // out. With no parts the pattern matches every address.
  return (number >> (8 * (6 - parts))) == prefix || parts == 0;
}

bool isIpString(const std::string& text) {
  // Splits by hand because splitParts drops a trailing empty part. Here "1.2.3.4." yields five
  // parts and is refused, and "1.2.3." fails on its empty fourth part.
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return false;
  for (const std::string& part : parts)
    if (!isNonEmptyRunOfDigits(part) || !isDecimalWithin(part, 255)) return false;
  return true;
}

bool isIpString(const char* text) { return text != nullptr && isIpString(std::string(text)); }

// Expects an address and a port with a colon between them; port 0 is accepted.
bool isIpPortString(const std::string& text) {
  std::vector<std::string> pieces;
  delimit(text, ':', pieces);
  if (pieces.size() != 2) return false;
  std::vector<std::string> parts;
  delimit(pieces[0], '.', parts);
  if (parts.size() != 4) return false;
  for (const std::string& part : parts)
    if (!isDecimalWithin(part, 255)) return false;
  return isDecimalWithin(pieces[1], 65535);
}

bool isIpPortString(const char* text) { return text != nullptr && isIpPortString(std::string(text)); }

// Splits with delimit, unlike isIpString, so the handling of doubled or trailing dots depends on
// that function.
bool validateIpString(const std::string& text) {
  std::vector<std::string> parts;
  delimit(text, '.', parts);
  if (parts.size() != 4) return false;
  for (const std::string& part : parts)
    if (!isNonEmptyRunOfDigits(part) || !isDecimalWithin(part, 255)) return false;
  return true;
}

bool validateIpOrSubnetString(const std::string& text) {
  std::vector<std::string> pieces;
  delimit(text, '/', pieces);
  if (pieces.size() == 1) return validateIpString(pieces[0]);
  if (pieces.size() != 2 || !validateIpString(pieces[0])) return false;
  return validateIpString(pieces[1]) || isDecimalWithin(pieces[1], 32);
}

namespace {
// Applies check to each piece of a space-separated list and stops at the first refusal. A list
// without pieces is invalid.
template <typename Check>
bool validateList(const std::string& text, Check check) {
  std::vector<std::string> pieces;
  delimit(text, ' ', pieces);
  if (pieces.empty()) return false;
  for (const std::string& piece : pieces)
    if (!check(piece)) return false;
  return true;
}
}  // namespace

bool validateIpListString(const std::string& text) {
  return validateList(text, [](const std::string& piece) { return validateIpString(piece); });
}

// Each piece must be a bare port number: "80 443" passes, while a piece with an address in front
// of the port does not.
bool validateIpPortListString(const std::string& text) {
  return validateList(text, [](const std::string& piece) { return isDecimalWithin(piece, 65535); });
}

bool validateIpOrSubnetListString(const std::string& text) {
  return validateList(text, [](const std::string& piece) { return validateIpOrSubnetString(piece); });
}

}  // namespace qfbasic
