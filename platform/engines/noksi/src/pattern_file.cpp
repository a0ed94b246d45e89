// pattern_file.cpp - reading, checking and sorting one pattern file.
#include "pattern_file.h"

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "noksi/nkapi.h"

namespace noksi {

namespace {

// Finds pattern files by prefix and number, checks one and gathers its lines into one text per
// ClamAV extension. Load parses the header, compares the checksum if one is given, and only then
// passes the lines to AddLine, which sorts them by shape: a semicolon, else the number and form of
// the colon-separated fields. Load adds to what the object already holds and keeps the lines taken
// before a failure, so use a new object for each file and its contents only after NK_OK.
const char* const kPrefixes[kPatternKinds] = {"kqz$vpn.", "xwaptn.", "kvblack.", "kvwhite."};
const char kHeaderTag[] = "#NOKSI-PATTERN";

// An empty text fails, so callers need no separate test. The unsigned loop variable keeps bytes
// above 127 from reaching the ctype functions as negative values.
bool AllOf(const std::string& text, int (*test)(int)) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

std::vector<std::string> SplitColons(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream stream(line);
  std::string part;
  while (std::getline(stream, part, ':')) parts.push_back(part);
  // getline yields no field after a final colon, so it is added here: "a:b:" gives three fields,
  // the last one empty.
  if (!line.empty() && line.back() == ':') parts.push_back("");
  return parts;
}

// "version=123 crc32=89abcdef" after the tag; false when malformed.
bool ParseHeader(const std::string& line, uint32_t* version, bool* hasCrc, uint32_t* crc) {
  if (line.compare(0, sizeof(kHeaderTag) - 1, kHeaderTag) != 0) return false;
  std::stringstream stream(line.substr(sizeof(kHeaderTag) - 1));
  std::string field;
  bool hasVersion = false;
  *hasCrc = false;
  // Fields may come in either order, and a repeated one overrides the earlier; an unknown key
  // makes the header malformed.
  while (stream >> field) {
    size_t eq = field.find('=');
    if (eq == std::string::npos) return false;
    std::string key = field.substr(0, eq), value = field.substr(eq + 1);
    char* end = nullptr;
    // Ten digits are enough for 4294967295, the largest version; a larger ten-digit value is left
    // to the next check.
    if (key == "version" && AllOf(value, isdigit) && value.size() <= 10) {
      unsigned long v = strtoul(value.c_str(), &end, 10);
      if (v > 0xFFFFFFFFul) return false;
      *version = static_cast<uint32_t>(v);
      hasVersion = true;
    } else if (key == "crc32" && value.size() == 8 && AllOf(value, isxdigit)) {
      *crc = static_cast<uint32_t>(strtoul(value.c_str(), &end, 16));
      *hasCrc = true;
    } else {
      return false;
    }
  }
  return hasVersion;
}

}  // namespace

// The kind's value is the index, so kPrefixes must keep the order of the PatternKind enum.
const char* PatternPrefix(PatternKind kind) { return kPrefixes[static_cast<int>(kind)]; }

bool PatternKindOf(const char* prefix, PatternKind* kind) {
  if (prefix == nullptr || *prefix == '\0') {
    *kind = PatternKind::kMain;
    return true;
  }
  for (int i = 0; i < kPatternKinds; ++i) {
    if (strcmp(prefix, kPrefixes[i]) == 0) {
      *kind = static_cast<PatternKind>(i);
      return true;
    }
  }
  return false;
}

std::vector<PatternFileName> PatternFile::List(const std::string& folder, PatternKind kind) {
  std::vector<PatternFileName> files;
  const std::string prefix = PatternPrefix(kind);
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  // A folder that can't be opened gives the same empty list as one without patterns.
  if (dir == nullptr) return files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string digits = name.substr(prefix.size());
    // Nine digits at most, so the number always fits 32 bits.
    if (digits.size() > 9 || !AllOf(digits, isdigit)) continue;  // also skips "<name>.corrupted"
    files.push_back({name, static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 10))});
  }
  closedir(dir);
  // Compared as numbers, so 1000 comes before 999, which an ordering by name would reverse.
  std::sort(files.begin(), files.end(),
            [](const PatternFileName& a, const PatternFileName& b) { return a.number > b.number; });
  return files;
}

// Neither the checksum nor the lines are checked here. A carriage return at the end of the header
// is skipped as white space by the field parsing.
bool PatternFile::ReadVersion(const std::string& path, uint32_t* version) {
  std::ifstream in(path);
  std::string header;
  bool hasCrc = false;
  uint32_t crc = 0;
  return in && std::getline(in, header) && ParseHeader(header, version, &hasCrc, &crc);
}

int PatternFile::Load(const std::string& folder, const std::string& name, PatternKind kind) {
  kind_ = kind;
  name_ = name;
  const std::string prefix = PatternPrefix(kind);
  // The minimum keeps the pointer inside a name shorter than the prefix; the number is then 0.
  number_ = static_cast<uint32_t>(strtoul(name.c_str() + std::min(prefix.size(), name.size()), nullptr, 10));
  std::string path = folder.empty() ? name : folder + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return NK_ERR_IO;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t headerEnd = content.find('\n');
  std::string header = content.substr(0, headerEnd);
  if (!header.empty() && header.back() == '\r') header.pop_back();
  bool hasCrc = false;
  uint32_t crc = 0;
  if (!ParseHeader(header, &version_, &hasCrc, &crc)) return NK_ERR_PATTERN_CORRUPT;
  // Without a newline the whole content is the header. Adding 1 to npos would give 0 and take the
  // header as the body as well.
  std::string body = headerEnd == std::string::npos ? std::string() : content.substr(headerEnd + 1);
  if (hasCrc) {
    // Taken over the raw bytes, before carriage returns are stripped, so converting the line
    // endings changes the result.
    uLong actual = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    if (actual != crc) return NK_ERR_PATTERN_CORRUPT;
  }
  std::stringstream lines(body);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!AddLine(line)) return NK_ERR_PATTERN_CORRUPT;
  }
  return NK_OK;
}

bool PatternFile::AddLine(const std::string& line) {
  if (line.empty() || line[0] == '#') return true;
  // Must come before the semicolon test, or a description containing a semicolon would be stored
  // as a logical signature.
  if (line.compare(0, 6, "@info|") == 0) {
    DetectionInfo info;
    if (!DetectionInfo::Parse(line, &info)) return false;
    infos_.push_back(info);
    return true;
  }
  std::string extension;
  if (line.find(';') != std::string::npos) {
    extension = "ldb";
  } else {
    std::vector<std::string> fields = SplitColons(line);
    // A line can fit both shapes, such as 32 hex digits, a number and two more filled fields; the
    // hash reading is tried first and wins.
    bool hashLine = fields.size() >= 3 && fields.size() <= 4 && AllOf(fields[0], isxdigit) &&
                    (fields[0].size() == 32 || fields[0].size() == 40 || fields[0].size() == 64) &&
                    (fields[1] == "*" || AllOf(fields[1], isdigit)) && !fields[2].empty();
    bool bodyLine = fields.size() >= 4 && fields.size() <= 6 && !fields[0].empty() &&
                    (fields[1] == "*" || AllOf(fields[1], isdigit)) && !fields[2].empty() && !fields[3].empty();
    if (hashLine) {
      // Only an MD5 with a known size goes to hdb or fp. With size 68 a 32-digit hash goes to hdb;
      // with "*", or with 40 or 64 digits, it goes to hsb.
      bool md5 = fields[0].size() == 32 && fields[1] != "*";
      if (kind_ == PatternKind::kWhite) {
        extension = md5 ? "fp" : "sfp";
      } else {
        extension = md5 ? "hdb" : "hsb";
      }
    } else if (bodyLine) {
      extension = "ndb";
    } else {
      return false;
    }
  }
  // Adds the newline that getline removed, keeping one signature per line. Comments and "@info"
  // lines have returned earlier and are not counted.
  databases_[extension] += line + "\n";
  ++signatureCount_;
  return true;
}

}  // namespace noksi
