// Ini files of the agent framework (Qn_Get/Write_Private_Profile_String).
//
// A file is read as lines: "[name]" opens a section, "key=value" sets a key
// of the open section (blanks around key and value dropped), lines starting
// with ";" or "#" are comments. A write keeps every line it does not change
// and replaces the file through a temporary file in the same folder.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qn/Qn_Utility.h"

namespace {

std::mutex g_files;  // one reader or writer of an ini file at a time

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool ReadLines(const char* file, std::vector<std::string>* lines) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  return true;
}

// The section a line opens ("" with false when it opens none).
bool SectionOf(const std::string& line, std::string* name) {
  std::string text = Trim(line);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  *name = Trim(text.substr(1, text.size() - 2));
  return true;
}

// The key and value of a "key=value" line.
bool KeyOf(const std::string& line, std::string* key, std::string* value) {
  std::string text = Trim(line);
  if (text.empty() || text[0] == ';' || text[0] == '#') return false;
  size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  *key = Trim(text.substr(0, equals));
  *value = Trim(text.substr(equals + 1));
  return !key->empty();
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

extern "C" {

int Qn_Get_Private_Profile_String(const char* section, const char* key, char* buffer, int size, const char* file) {
  if (section == nullptr || key == nullptr || buffer == nullptr || size <= 0 || file == nullptr)
    return QN_ERR_BAD_ARGUMENT;
  buffer[0] = '\0';
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(g_files);
    if (!ReadLines(file, &lines)) return QN_ERR_NOT_FOUND;
  }
  bool inSection = false;
  for (const std::string& line : lines) {
    std::string name, found, value;
    if (SectionOf(line, &name)) {
      inSection = SameName(name, section);
    } else if (inSection && KeyOf(line, &found, &value) && SameName(found, key)) {
      snprintf(buffer, static_cast<size_t>(size), "%s", value.c_str());
      return 0;
    }
  }
  return QN_ERR_NOT_FOUND;
}

int Qn_Write_Private_Profile_String(const char* section, const char* key, const char* value, const char* file) {
  if (section == nullptr || key == nullptr || value == nullptr || file == nullptr) return QN_ERR_BAD_ARGUMENT;
  if (strpbrk(value, "\r\n") != nullptr || strpbrk(key, "=\r\n") != nullptr || strpbrk(section, "[]\r\n") != nullptr)
    return QN_ERR_BAD_ARGUMENT;  // a line break would make a second key
  std::lock_guard<std::mutex> guard(g_files);
  std::vector<std::string> lines;
  ReadLines(file, &lines);  // a missing file is made
  const std::string entry = std::string(key) + "=" + value;
  bool inSection = false, done = false;
  size_t sectionEnd = std::string::npos;  // where a new key of the section goes
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name, found, old;
    if (SectionOf(lines[i], &name)) {
      inSection = SameName(name, section);
      if (inSection) sectionEnd = i + 1;
    } else if (inSection) {
      if (KeyOf(lines[i], &found, &old) && SameName(found, key)) {
        lines[i] = entry;
        done = true;
      } else if (!Trim(lines[i]).empty()) {
        sectionEnd = i + 1;
      }
    }
  }
  if (!done && sectionEnd != std::string::npos) {
    lines.insert(lines.begin() + static_cast<long>(sectionEnd), entry);
  } else if (!done) {
    lines.push_back(std::string("[") + section + "]");
    lines.push_back(entry);
  }
  std::string temporary = std::string(file) + ".tmpXXXXXX";
  int fd = mkstemp(&temporary[0]);
  if (fd < 0) return QN_ERR_BAD_ARGUMENT;
  std::ostringstream text;
  for (const std::string& line : lines) text << line << "\n";
  std::string bytes = text.str();
  bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  written = fsync(fd) == 0 && written;
  close(fd);
  if (!written || rename(temporary.c_str(), file) != 0) {
    unlink(temporary.c_str());
    return QN_ERR_BAD_ARGUMENT;
  }
  return 0;
}

}  // extern "C"
