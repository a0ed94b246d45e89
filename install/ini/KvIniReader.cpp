// KvIniReader.cpp - loading an ini file into sections and looking values up.
#include "KvIniReader.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <memory>

#include "KvBoundedText.h"

namespace {

const size_t kLineBuffer = 1024;  // a line is read in pieces of at most 1023 characters
const size_t kNameLimit = 63;     // longest section name or key
const size_t kValueLimit = 1024;  // longest value

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

// Removes at most two trailing characters, each only when it is a CR or LF.
void DropLineEnd(char* line) {
  for (int i = 0; i < 2; ++i) {
    size_t n = strlen(line);
    if (n == 0 || (line[n - 1] != '\r' && line[n - 1] != '\n')) return;
    line[n - 1] = 0;
  }
}

// The name of a section line: after the "[" up to the last "]", or the rest
// of the line when it holds none; cut to 63 characters.
void SectionName(const char* line, char* name) {
  const char* start = line + 1;
  const char* close = strrchr(start, ']');
  size_t n = close != nullptr ? static_cast<size_t>(close - start) : strlen(start);
  if (n > kNameLimit) n = kNameLimit;
  memcpy(name, start, n);
  name[n] = 0;
}

}  // namespace

int KvIniReader::ParseKeyLine(const char* line, IDD_Value* value) {
  const char* equals = strchr(line, '=');
  if (equals == nullptr) return IDD_ERR_INVALID_VALUE;
  size_t keyLength = static_cast<size_t>(equals - line);
  if (keyLength > kNameLimit) return IDD_ERR_VALUE_NAME_OVERSIZE;
  size_t valueLength = strlen(equals + 1);
  if (valueLength > kValueLimit) return IDD_ERR_VALUE_OVERSIZE;
  memcpy(value->key, line, keyLength);
  value->key[keyLength] = 0;
  memcpy(value->value, equals + 1, valueLength + 1);
  return IDD_ERR_ZERO;
}

int KvIniReader::open(const char* path) {
  if (path == nullptr) return IDD_ERR_Unknown;
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "r"));
  if (!file) return IDD_ERR_INIFILE_OPENFAILED;
  // A folder opens for reading too, and then fails every read: it is no
  // file to load, and must not empty the reader.
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return IDD_ERR_INIFILE_OPENFAILED;
  std::vector<IDD_Section> sections;
  std::unique_ptr<IDD_Section> current;
  char line[kLineBuffer];
  while (fgets(line, sizeof line, file.get()) != nullptr) {
    DropLineEnd(line);
    if (line[0] == 0) continue;
    if (strcasecmp(line, "[END]") == 0) break;
    if (line[0] == '[') {
      if (current) sections.push_back(std::move(*current));
      current.reset(new IDD_Section());
      SectionName(line, current->name);
      continue;
    }
    if (!current) continue;  // lines before the first section
    IDD_Value value;
    if (ParseKeyLine(line, &value) == IDD_ERR_ZERO) current->values.push_back(value);
  }
  // A read that failed midway loaded part of the file only: keep the
  // previous content, as for a file that cannot be opened.
  if (ferror(file.get())) return IDD_ERR_INIFILE_OPENFAILED;
  if (current) sections.push_back(std::move(*current));
  m_sections.swap(sections);
  return IDD_ERR_ZERO;
}

int KvIniReader::getValue(const char* section, const char* key, char* buffer, int& length) const {
  if (section == nullptr || key == nullptr || buffer == nullptr || length < 1) return IDD_ERR_Unknown;
  for (const IDD_Section& candidate : m_sections) {
    if (strcasecmp(candidate.name, section) != 0) continue;
    // Only the first section of the name is searched.
    for (const IDD_Value& value : candidate.values) {
      if (strcasecmp(value.key, key) != 0) continue;
      kv_snprintf(buffer, static_cast<size_t>(length), "%s", value.value);
      length = static_cast<int>(strlen(buffer));
      return IDD_ERR_ZERO;
    }
    return IDD_ERR_VALUE_NOTFOUND;
  }
  return IDD_ERR_SECTION_NOTFOUND;
}

void ParseFileList(std::vector<std::string>& names, const char* text) {
  if (text == nullptr || *text == 0) return;
  const char* start = text;
  for (;;) {
    const char* comma = strchr(start, ',');
    if (comma == nullptr) {
      if (*start != 0) names.emplace_back(start);  // a comma at the very end adds nothing
      return;
    }
    names.emplace_back(start, static_cast<size_t>(comma - start));
    start = comma + 1;
  }
}
