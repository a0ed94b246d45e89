// detection_info.cpp - detection descriptions from "@info" lines or derived
// from the detection name.
#include "detection_info.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace noksi {

// Fills a DetectionInfo either by splitting and checking a described line or, for a bare name, by
// searching it for known words, with no state kept between calls.
const char kHeurMacroName[] = "HEUR_HAS_MACRO.Office";
const char kExplExeInArchive[] = "EXPL_EXE_IN_ARCHIVE";
const char kExplScriptInArchive[] = "EXPL_SCRIPT_IN_ARCHIVE";

namespace {

// Keeps empty fields, so "a||b" gives three parts and an empty text gives one empty part; Parse
// relies on this to count its fields.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

bool ContainsNoCase(const std::string& text, const char* word) { return strcasestr(text.c_str(), word) != nullptr; }

}  // namespace

bool DetectionInfo::Parse(const std::string& line, DetectionInfo* out) {
  std::vector<std::string> parts = Split(line, '|');
  // Exactly six fields: a '|' inside the display name makes a seventh and the line is refused.
  if (parts.size() != 6 || parts[0] != "@info" || parts[1].empty()) return false;
  char* end = nullptr;
  long action = strtol(parts[2].c_str(), &end, 10);
  // The empty check is needed because strtol stops at the terminator there too and would pass as
  // 0. An overflowing number comes back as LONG_MAX or LONG_MIN and fails the range. `out` is
  // untouched until here.
  if (parts[2].empty() || *end != '\0' || action < 0 || action > 255) return false;
  out->name = parts[1];
  out->action = static_cast<int>(action);
  out->categories.clear();
  if (!parts[3].empty()) out->categories = Split(parts[3], ',');
  out->subcategory = parts[4];
  out->displayName = parts[5].empty() ? parts[1] : parts[5];
  return true;
}

DetectionInfo DetectionInfo::Derive(const std::string& name) {
  DetectionInfo info;
  info.name = name;
  info.displayName = name;
  info.action = 5;  // quarantine: nothing says the file can be cleaned
  // Category words as ClamAV-style names carry them ("Win.Trojan.Agent").
  static const char* const kCategories[] = {"MassMailing",     "Spoofer", "Dialer", "HackTool", "RemoteAccessTool",
                                            "PasswordCracker", "Joke",    "Trojan", "Adware",   "Spyware"};
  for (const char* category : kCategories) {
    if (ContainsNoCase(name, category)) {
      info.categories.push_back(category);
      // The first match in table order wins, not the first in the name: "Spyware.Trojan" gets the
      // subcategory "Trojan" and both categories.
      if (info.subcategory.empty()) info.subcategory = category;
    }
  }
  // Adds the category only, so the subcategory stays empty.
  if (ContainsNoCase(name, "Worm") && info.categories.empty()) info.categories.push_back("Trojan");
  if (strncasecmp(name.c_str(), "HEUR_", 5) == 0 || strncasecmp(name.c_str(), "EXPL_", 5) == 0) {
    info.categories.clear();
    info.subcategory.clear();
  }
  return info;
}

}  // namespace noksi
