// notes_ini_check.cpp - the server's notes.ini read strictly at start.
#include "notes_ini_check.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace domsim {

// Checks the settings file step by step and hands it to the IniFile only when its raw bytes look
// like text with a [Notes] section. The file is read twice: once here as bytes for the checks,
// then by the IniFile itself. The first failed step writes its reason to the error and ends the
// check, so a later message implies that the earlier steps passed. The server name is tested last
// because it needs the loaded settings.
bool NotesIniCheck::Load(const std::string& path, IniFile* ini, std::string* error) {
  std::string text;
  if (!ReadAll(path, &text, error)) return false;
  long binary = FirstBinaryByte(text);
  if (binary >= 0) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[static_cast<size_t>(binary)]));
    *error = path + " is not a text file (byte " + byte + " at offset " + std::to_string(binary) + ")";
    return false;
  }
  if (!HasNotesSection(text)) {
    *error = path + " has no [Notes] section";
    return false;
  }
  if (!ini->Load(path)) {
    *error = path + " cannot be read";
    return false;
  }
  std::string name;
  if (!ini->Get("ServerName", &name) || name.empty()) {
    *error = path + " names no server (ServerName)";
    return false;
  }
  return true;
}

bool NotesIniCheck::ReadAll(const std::string& path, std::string* text, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = path + (S_ISDIR(st.st_mode) ? " is a directory, not a file" : " is not a regular file");
    close(fd);
    return false;
  }
  char buffer[8192];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no error; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = path + " cannot be read: " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

long NotesIniCheck::FirstBinaryByte(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass, so text in UTF-8 or an 8-bit charset is accepted.
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return static_cast<long>(i);
  }
  return -1;
}

bool NotesIniCheck::HasNotesSection(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t begin = line.find_first_not_of(" \t");
    // The carriage return is trimmed only at the end, where getline leaves it from a CRLF line.
    size_t end = line.find_last_not_of(" \t\r");
    if (begin == std::string::npos) continue;
    std::string trimmed = line.substr(begin, end - begin + 1);
    if (strcasecmp(trimmed.c_str(), "[Notes]") == 0) return true;
  }
  return false;
}

}  // namespace domsim
