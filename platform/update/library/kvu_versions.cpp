// kvu_versions.cpp - the version texts of engines, programs and virus
// patterns (formats in kvupdate.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kvpexline/kvupdate.h"

namespace {

// The decimal numbers of text separated by '.' or '-'; false when text
// holds anything else, an empty part or a number above 2^32 - 1.
bool SplitNumbers(const char* text, std::vector<std::string>* parts) {
  parts->clear();
  if (text == nullptr) return false;
  std::string part;
  // The closing zero byte counts as a separator, so the last part takes the same path as the
  // others: "9.800-1030" gives "9", "800" and "1030", while "" and "9..8" fail on an empty part.
  for (const char* p = text;; ++p) {
    if (*p >= '0' && *p <= '9') {
      part += *p;
      // Ten digits are enough for 4294967295 and keep strtoull far from its own overflow.
      if (part.size() > 10) return false;
      continue;
    }
    if (*p != '.' && *p != '-' && *p != 0) return false;
    if (part.empty()) return false;
    if (strtoull(part.c_str(), nullptr, 10) > 0xFFFFFFFFull) return false;
    parts->push_back(part);
    part.clear();
    if (*p == 0) return true;
  }
}

uint32_t Number(const std::string& part) { return static_cast<uint32_t>(strtoull(part.c_str(), nullptr, 10)); }

// A minor part read as three decimal places: "8" 800, "85" 850, "005" 5.
bool Thousandths(const std::string& part, uint32_t* out) {
  if (part.size() > 3) return false;
  std::string padded = part + std::string(3 - part.size(), '0');
  *out = Number(padded);
  return true;
}

void Copy(const std::string& text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  snprintf(out, size, "%s", text.c_str());
}

}  // namespace

extern "C" {

// "9.8.1030" gives version 9800 and build 1030; with four parts the third number goes to third and
// the last to build. Refused text gives all zeros.
tag_Version KvuMakeVersionBuild(const char* text) {
  tag_Version version = {0, 0, 0};
  std::vector<std::string> parts;
  if (!SplitNumbers(text, &parts) || parts.size() < 2 || parts.size() > 4) return version;
  uint32_t major = Number(parts[0]), minor = 0;
  // 4294966 * 1000 + 999 still fits 32 bits; a major of 4294967 could wrap.
  if (!Thousandths(parts[1], &minor) || major > 4294966u) return version;
  version.version = major * 1000 + minor;
  if (parts.size() == 3) version.build = Number(parts[2]);
  if (parts.size() == 4) {
    version.third = Number(parts[2]);
    version.build = Number(parts[3]);
  }
  return version;
}

// A single number is taken as it stands; "18.952.00" becomes 18 * 100000 + 952 * 100 + 0 =
// 1895200.
tag_Version KvuMakeNoksiPtnVersion(const char* text) {
  tag_Version version = {0, 0, 0};
  std::vector<std::string> parts;
  if (!SplitNumbers(text, &parts)) return version;
  if (parts.size() == 1) {
    version.version = Number(parts[0]);
    return version;
  }
  if (parts.size() != 3) return version;
  uint64_t value = static_cast<uint64_t>(Number(parts[0])) * 100000 + static_cast<uint64_t>(Number(parts[1])) * 100 +
                   Number(parts[2]);
  // A middle part of 1000 would carry into the first part and equal another version. The sum is 64
  // bits wide so that an overflow is seen here and not wrapped.
  if (Number(parts[1]) > 999 || Number(parts[2]) > 99 || value > 0xFFFFFFFFull) return version;
  version.version = static_cast<uint32_t>(value);
  return version;
}

// Trailing zeros go, but one digit stays: 9800 gives "9.8", 9005 "9.005" and 9000 "9.0".
void KvuMakeVersionString(uint32_t version, char* out, size_t size) {
  char minor[8];
  snprintf(minor, sizeof minor, "%03u", version % 1000);
  size_t length = 3;
  while (length > 1 && minor[length - 1] == '0') --length;
  minor[length] = 0;
  Copy(std::to_string(version / 1000) + "." + minor, out, size);
}

void KvuMakeVersionBuildString(tag_Version version, char* out, size_t size) {
  char text[32];
  KvuMakeVersionString(version.version, text, sizeof text);
  Copy(std::string(text) + "." + std::to_string(version.build), out, size);
}

// The reverse of the three-part reading: 1895200 gives "18.952.00".
void KvuMakeNoksiPtnVersionString(tag_Version version, char* out, size_t size) {
  char text[32];
  snprintf(text, sizeof text, "%u.%03u.%02u", version.version / 100000, version.version / 100 % 1000,
           version.version % 100);
  Copy(text, out, size);
}

}  // extern "C"
