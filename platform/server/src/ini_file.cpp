// ini_file.cpp - reading and writing notes.ini.
#include "ini_file.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace domsim {
namespace {

// Holds an ini file's key=value pairs in a vector, which keeps their order from Load to Save. Load
// passes each usable line to Set, and both Set and Get search from the front without regard to
// case. Section headings and ";" lines are not stored, so Save writes all pairs below a single
// [Notes] heading.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

bool IniFile::Load(const std::string& path) {
  entries_.clear();
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '[' || line[0] == ';') continue;
    size_t eq = line.find('=');
    // Skips lines without "=" or without a key; "A=" is kept with an empty value.
    if (eq == std::string::npos || eq == 0) continue;
    // Only the first "=" splits: "A=b=c" gives key "A" and value "b=c". For a repeated key the
    // last value wins, at the first one's place.
    Set(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return true;
}

bool IniFile::Save(const std::string& path) const {
  // The process id keeps two writing processes apart, and staying in the same folder lets rename
  // replace the file in one step.
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream file(temporary, std::ios::trunc);
    if (!file) return false;
    file << "[Notes]\n";
    for (const auto& entry : entries_) file << entry.first << "=" << entry.second << "\n";
    // Brings a write error to light before the rename could replace the good file.
    if (!file.flush()) return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool IniFile::Get(const std::string& key, std::string* value) const {
  for (const auto& entry : entries_) {
    if (strcasecmp(entry.first.c_str(), key.c_str()) == 0) {
      *value = entry.second;
      return true;
    }
  }
  return false;
}

std::string IniFile::GetOr(const std::string& key, const std::string& fallback) const {
  std::string value;
  return Get(key, &value) ? value : fallback;
}

void IniFile::Set(const std::string& key, const std::string& value) {
  for (auto& entry : entries_) {
    if (strcasecmp(entry.first.c_str(), key.c_str()) == 0) {
      entry.second = value;
      return;
    }
  }
  entries_.emplace_back(key, value);
}

std::vector<std::string> SplitCommaList(const std::string& text) {
  std::vector<std::string> entries;
  size_t start = 0;
  // With "a," the second round starts at 2, the text's size, where substr still gives an empty
  // entry, which is dropped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string entry = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!entry.empty()) entries.push_back(entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

}  // namespace domsim
