// kvu_manifest.cpp - reading the update manifest and checking files
// against it.
#include "kvpexline/kvu_manifest.h"

#include <errno.h>
#include <stdlib.h>

#include <sstream>

namespace kvu {

// Turns manifest text into components with their files and patches, and compares files on disk
// with what a component lists. Parse walks the lines and passes the words of component and file
// lines to helpers, which fill one record or say what is wrong; Parse adds the line number.
// Results gather in a local list and are swapped in only once the whole text has passed. Find and
// CheckFile then work on these components. The signature is not looked at here:
// ManifestSignature::Verify checks it over the same text in a separate call.
const char* const Manifest::kFileName = "zrnupdate.manifest";
const char* const Manifest::kSignatureName = "zrnupdate.manifest.sig";
const size_t Manifest::kMaxBytes = 1u << 20;

namespace {

const char kHeader[] = "zrn-update-manifest 1";

// Signs are refused first because strtoull accepts "-4" and wraps it to a huge value. Base 0 lets
// types be written in hexadecimal, as in 0x20000400, but also makes a leading zero octal: "010" is
// 8.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it, so a stale value would refuse a good
  // number.
  errno = 0;
  unsigned long long value = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || value > max) return false;
  *out = value;
  return true;
}

// Only lower case passes, because CheckFile compares this text directly with the lower-case output
// of Sha256::Final.
bool IsDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string LineError(int line, const std::string& why) { return "manifest line " + std::to_string(line) + ": " + why; }

// "key=value" words of a component line into the component.
bool ParseComponent(std::istringstream& words, ManifestComponent* out, std::string* why) {
  bool sawClass = false, sawType = false, sawVersion = false;
  std::string word;
  while (words >> word) {
    // The split is at the first '=', so in "type=4=5" the value is "4=5", which ParseNumber
    // refuses.
    size_t equals = word.find('=');
    if (equals == std::string::npos) {
      *why = "\"" + word + "\" is not key=value";
      return false;
    }
    std::string key = word.substr(0, equals);
    uint64_t value = 0;
    // The 32-bit limit makes the narrowing cast below lossless.
    if (!ParseNumber(word.substr(equals + 1), 0xFFFFFFFFu, &value)) {
      *why = "bad number in \"" + word + "\"";
      return false;
    }
    uint32_t number = static_cast<uint32_t>(value);
    if (key == "class") {
      out->klass = number;
      sawClass = true;
    } else if (key == "type") {
      out->type = number;
      sawType = true;
    } else if (key == "version") {
      out->version.version = number;
      sawVersion = true;
    } else if (key == "build") {
      out->version.build = number;
    } else if (key == "third") {
      out->version.third = number;
    } else if (key == "platform") {
      out->platform = number;
    } else if (key == "language") {
      out->language = number;
    } else if (key == "base") {
      out->base = number;
    } else {
      *why = "unknown key \"" + key + "\"";
      return false;
    }
  }
  // The flags tell a type or version that was left out from one given as 0. The other keys are
  // optional.
  if (!sawClass || !sawType || !sawVersion || out->klass < 1 || out->klass > 3) {
    *why = "a component needs class (1 to 3), type and version";
    return false;
  }
  return true;
}

bool ParseFile(std::istringstream& words, ManifestFile* out, std::string* why) {
  std::string size, extra;
  // The read of one more word must fail, so a fifth field is refused and neither names nor paths
  // can hold spaces.
  if (!(words >> out->name >> size >> out->sha256 >> out->path) || (words >> extra)) {
    *why = "a file line is: <name> <size> <sha256> <source path>";
    return false;
  }
  if (!Manifest::IsPlainFileName(out->name)) {
    *why = "\"" + out->name + "\" is not a plain file name";
    return false;
  }
  if (!ParseNumber(size, UINT64_MAX, &out->size)) {
    *why = "bad size \"" + size + "\"";
    return false;
  }
  if (!IsDigest(out->sha256)) {
    *why = "bad SHA-256 \"" + out->sha256 + "\"";
    return false;
  }
  if (!Manifest::IsSourcePath(out->path)) {
    *why = "\"" + out->path + "\" leaves the source folder";
    return false;
  }
  return true;
}

}  // namespace

// Allows a fixed set of characters, which leaves out slashes, spaces, quotes and colons. "." and
// ".." consist of allowed characters but name folders, so they are refused separately.
bool Manifest::IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '$' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Each part between slashes must be a plain file name. "/etc/x" fails on the empty part before its
// first slash, "x/../../a" on "..", and a URL on its colon. Double and trailing slashes also leave
// an empty part.
bool Manifest::IsSourcePath(const std::string& path) {
  if (path.empty() || path.size() > 1024) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!IsPlainFileName(part)) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

bool Manifest::Parse(const std::string& text, std::string* error) {
  // Clearing first means a refused text does not leave the components of an earlier one behind.
  components_.clear();
  if (text.size() > kMaxBytes) {
    *error = "manifest larger than 1 MB";
    return false;
  }
  std::vector<ManifestComponent> parsed;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool headerSeen = false, ended = false;
  while (std::getline(lines, line)) {
    ++number;
    // Without this, a header line with a Windows line end would not equal kHeader.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Stands before the comment test, so after "end" even a '#' line is refused and only blank
    // lines pass.
    if (ended) {
      if (line.find_first_not_of(" \t") != std::string::npos) {
        *error = LineError(number, "text after \"end\"");
        return false;
      }
      continue;
    }
    // A comment needs '#' as the very first character. Blank and comment lines may precede the
    // header.
    if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos) continue;
    if (!headerSeen) {
      if (line != kHeader) {
        *error = LineError(number, std::string("the first line must be \"") + kHeader + "\"");
        return false;
      }
      headerSeen = true;
      continue;
    }
    std::istringstream words(line);
    std::string keyword, why;
    words >> keyword;
    if (keyword == "component") {
      ManifestComponent component;
      if (!ParseComponent(words, &component, &why)) {
        *error = LineError(number, why);
        return false;
      }
      parsed.push_back(component);
    } else if (keyword == "file" || keyword == "patch") {
      ManifestFile file;
      if (parsed.empty()) {
        *error = LineError(number, "a file line before any component");
        return false;
      }
      if (!ParseFile(words, &file, &why)) {
        *error = LineError(number, why);
        return false;
      }
      // File and patch lines belong to the latest component line. The reference is good for this
      // round only, since a later push_back may move the elements.
      ManifestComponent& owner = parsed.back();
      if (keyword == "patch" && owner.base == 0) {
        *error = LineError(number, "a patch line for a component without base");
        return false;
      }
      (keyword == "file" ? owner.files : owner.patches).push_back(file);
    } else if (keyword == "end") {
      ended = true;
    } else {
      *error = LineError(number, "unknown statement \"" + keyword + "\"");
      return false;
    }
  }
  // The required "end" line reveals a text that was cut off between two lines.
  if (!headerSeen || !ended) {
    *error = "manifest without header or end line";
    return false;
  }
  // Can only be checked now, since files follow their component line. Patches alone are not
  // enough.
  for (const ManifestComponent& component : parsed) {
    if (component.files.empty()) {
      *error = "a component without files";
      return false;
    }
  }
  components_.swap(parsed);
  return true;
}

// Returns the first match in text order, or null. The pointer leads into components_, so the next
// Parse invalidates it.
const ManifestComponent* Manifest::Find(uint32_t klass, uint32_t type, uint32_t platform, uint32_t language) const {
  for (const ManifestComponent& component : components_) {
    if (component.klass != klass || component.type != type) continue;
    // Platform and language count for class 1 only, and a component with language 0 fits any
    // language. As the first match wins, an entry for one language must stand before the language
    // 0 entry of the same type and platform.
    if (klass == 1 && (component.platform != platform || (component.language != 0 && component.language != language)))
      continue;
    return &component;
  }
  return nullptr;
}

// The name is the one listed in the manifest, while path says where the bytes lie; the two may
// differ. Name, size and digest must all agree with one and the same entry.
bool Manifest::CheckFile(const ManifestComponent& component, const std::string& name, const std::string& path,
                         std::string* error) {
  std::string digest;
  uint64_t size = 0;
  if (!Sha256::OfFile(path, &digest, &size)) {
    *error = "cannot read " + path;
    return false;
  }
  // A full file and a patch may share a name with different contents, so a mismatch in one entry
  // does not end the search.
  for (const std::vector<ManifestFile>* list : {&component.files, &component.patches}) {
    for (const ManifestFile& file : *list) {
      if (file.name == name && file.size == size && file.sha256 == digest) return true;
    }
  }
  *error = name + " is not a file of the signed component (size " + std::to_string(size) + ", SHA-256 " + digest + ")";
  return false;
}

}  // namespace kvu
