// kv_script_text.h - LMBCS text steps of the script filter: upper-casing of
// single-byte letters, and copies and appends bounded by whole characters.
#ifndef SCANNERS_SCRIPT_KV_SCRIPT_TEXT_H
#define SCANNERS_SCRIPT_KV_SCRIPT_TEXT_H

#include <stddef.h>

#include <string>
#include <vector>

namespace kvscript {

// An upper-cased copy of a line with its character boundaries, built in one
// walk over the text.
class ScriptLine {
 public:
  explicit ScriptLine(const std::string& text);
  const std::string& Text() const { return m_text; }
  // First occurrence of needle at or after from that starts and ends on
  // character boundaries; npos when none.
  size_t Find(const std::string& needle, size_t from = 0) const;
  bool Contains(const std::string& needle) const { return Find(needle) != std::string::npos; }
  bool StartsWith(const char* prefix) const;

 private:
  std::string m_text;
  std::vector<char> m_boundary;  // 1 where a character starts (and at the end)
};

// The entries of a ';' list: blanks around an entry dropped, empty entries
// skipped, single-byte letters upper-cased, each at most maxBytes bytes.
std::vector<std::string> ListEntries(const std::string& list, size_t maxBytes);

// Upper-cases the single-byte letters 'a'..'z'; bytes of multibyte
// characters are left alone.
void UpperSingleByteLetters(std::string* text);
// The longest prefix of text that ends on a character boundary and holds at
// most maxBytes bytes.
std::string CutToCharacters(const std::string& text, size_t maxBytes);
// Appends text to field (a zero-terminated buffer of size bytes) by whole
// characters while they fit.
void AppendBounded(char* field, size_t size, const std::string& text);
// Appends text to out while out stays within maxBytes (whole characters).
void AppendBounded(std::string* out, size_t maxBytes, const std::string& text);

}  // namespace kvscript

#endif  // SCANNERS_SCRIPT_KV_SCRIPT_TEXT_H
