// ini_file.h - notes.ini as a file: the "[Notes]" section of key=value lines.
//
// Setup writes notes.ini before any process of the data directory runs,
// and the server reads the few variables it needs at start (NotesProgram,
// ServerTasks) before the runtime is up. Keys compare without case, as
// Domino's do; the order of lines is kept.
#ifndef PLATFORM_SERVER_INI_FILE_H
#define PLATFORM_SERVER_INI_FILE_H

#include <string>
#include <utility>
#include <vector>

namespace domsim {

class IniFile {
 public:
  // Loads a file; false when it cannot be read (the object stays empty).
  bool Load(const std::string& path);
  // Writes the section to `path` through a temporary file and a rename,
  // so that a reader never sees half a file.
  bool Save(const std::string& path) const;

  // True and `value` set when the key is present.
  bool Get(const std::string& key, std::string* value) const;
  std::string GetOr(const std::string& key, const std::string& fallback) const;
  void Set(const std::string& key, const std::string& value);

 private:
  std::vector<std::pair<std::string, std::string>> entries_;  // key, value in file order
};

// Splits a comma list and trims blanks from each entry; drops empty entries.
std::vector<std::string> SplitCommaList(const std::string& text);

}  // namespace domsim

#endif  // PLATFORM_SERVER_INI_FILE_H
