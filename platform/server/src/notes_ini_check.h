// notes_ini_check.h - the server's notes.ini read strictly at start.
//
// A server whose notes.ini cannot be read (no permission, a folder in its
// place, a read error) or holds no settings (binary bytes, no [Notes]
// section, no ServerName) does not start: started on an empty set of
// settings it would run without its name and its ServerTasks, and deliver
// mail that nothing scans.
#ifndef PLATFORM_SERVER_NOTES_INI_CHECK_H
#define PLATFORM_SERVER_NOTES_INI_CHECK_H

#include <string>

#include "ini_file.h"

namespace domsim {

class NotesIniCheck {
 public:
  // Loads `path` into *ini; false with an error that names the file when
  // it cannot be read or is no notes.ini of a server.
  static bool Load(const std::string& path, IniFile* ini, std::string* error);

 private:
  // Reads the whole file; false with the reason in *error.
  static bool ReadAll(const std::string& path, std::string* text, std::string* error);
  // The first byte no text file holds (a NUL or another control byte), or -1.
  static long FirstBinaryByte(const std::string& text);
  static bool HasNotesSection(const std::string& text);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_NOTES_INI_CHECK_H
