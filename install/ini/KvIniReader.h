// KvIniReader - the reader of the installer's and the patch library's text
// configuration files: the hotfix description zrnpatch.ini, the list of
// installed instances and a partition's notes.ini.
//
// A file is loaded whole into an ordered list of sections, each an ordered
// list of key-value pairs, and then answers look-ups by section and key
// (ASCII letters compared without regard to case; the first of equal names
// wins). The format:
//   - lines are read through a 1024-byte buffer: a longer line is taken in
//     pieces of 1023 characters, each handled as a line of its own;
//   - at most two trailing CR or LF characters are removed; an empty line
//     is skipped;
//   - a line reading "[END]" (any case, nothing else on it) ends the file;
//   - a line beginning with "[" opens a section named by the text up to the
//     last "]" (the whole rest of the line when it holds no "]"), cut to 63
//     characters;
//   - any other line inside a section is "key=value", split at the first
//     "="; nothing is trimmed; a line without "=" or with a key longer than
//     63 characters is skipped; lines before the first section are ignored.
// The reader never writes a file. One reader is used by one thread at a time.
#ifndef INSTALL_INI_KVINIREADER_H
#define INSTALL_INI_KVINIREADER_H

#include <string>
#include <vector>

// Result codes of every operation of the reader.
enum IDD_ERROR {
  IDD_ERR_ZERO = 0,
  IDD_ERR_INVALID_VALUE = -100,        // a line inside a section has no "=" (skipped)
  IDD_ERR_VALUE_NAME_OVERSIZE = -101,  // the key of a line is longer than 63 characters (skipped)
  IDD_ERR_VALUE_OVERSIZE = -102,       // a value longer than 1024 characters
  IDD_ERR_VALUE_NOTFOUND = -103,       // the section holds no such key
  IDD_ERR_SECTION_NOTFOUND = -104,     // no section of that name
  IDD_ERR_INIFILE_OPENFAILED = -105,   // the file cannot be opened for reading
  IDD_ERR_Unknown = -106,              // a required argument is missing
};

struct IDD_Value {
  char key[64];     // at most 63 characters
  char value[1025];  // at most 1024 characters
};

struct IDD_Section {
  char name[64];  // at most 63 characters
  std::vector<IDD_Value> values;  // in the order of the file
};

class KvIniReader {
 public:
  KvIniReader() = default;
  KvIniReader(const KvIniReader&) = delete;
  KvIniReader& operator=(const KvIniReader&) = delete;

  // Loads the file, replacing what the reader held; 0, or -105 (file
  // unreadable) or -106 (no path), both leaving the previous content.
  int open(const char* path);
  // Copies the value into buffer, cut to length - 1 characters and
  // terminated; length is the buffer size on entry (at least 1) and the
  // number of characters copied on success, unchanged otherwise. 0, -103,
  // -104 or -106.
  int getValue(const char* section, const char* key, char* buffer, int& length) const;

  // The sections of the last file loaded (for tests and listings).
  const std::vector<IDD_Section>& sections() const { return m_sections; }

  // How one line (without its line end) is read inside a section: 0 with
  // the pair filled, or -100 / -101 / -102 for a line that is skipped.
  static int ParseKeyLine(const char* line, IDD_Value* value);

 private:
  std::vector<IDD_Section> m_sections;  // the last file loaded, in file order
};

// Splits a comma list value of zrnpatch.ini into names, in order and without
// trimming: an empty text gives none, a comma at the very end adds nothing,
// an empty piece anywhere else (a leading comma, two in a row) gives an
// empty name.
void ParseFileList(std::vector<std::string>& names, const char* text);

#endif  // INSTALL_INI_KVINIREADER_H
