// kv_script_text.h - LMBCS text steps of the script filter: upper-casing of
// single-byte letters, and copies and appends bounded by whole characters.
#ifndef SCANNERS_SCRIPT_KV_SCRIPT_TEXT_H
#define SCANNERS_SCRIPT_KV_SCRIPT_TEXT_H

#include <stddef.h>

#include <string>

namespace kvscript {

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
