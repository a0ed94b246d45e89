// kv_script_text.cpp - LMBCS text steps of the script filter (see the header).
#include "kv_script_text.h"

#include <cstring>

#include "KvLMBCS.h"
#include "notes/nls.h"

namespace kvscript {

namespace {
// Steps through LMBCS text with NLS_goto_next, so that a byte inside a multibyte character is not
// mistaken for a letter or the start of a match. ScriptLine and ListEntries upper-case in the same
// way, which lets Find compare a list entry with a line byte by byte. ClampWord keeps a long
// remainder within the WORD length that each step takes.
WORD ClampWord(size_t n) { return n > 0xFFFF ? 0xFFFF : static_cast<WORD>(n); }
}  // namespace

ScriptLine::ScriptLine(const std::string& text) : m_text(text), m_boundary(text.size() + 1, 0) {
  NLS_PINFO cls = OSGetLMBCSCLS();
  const BYTE* begin = reinterpret_cast<const BYTE*>(m_text.data());
  const BYTE* next = begin;
  size_t remaining = m_text.size();
  m_boundary[0] = 1;
  while (remaining > 0) {
    const BYTE* at = next;
    WORD bytes = NLS_goto_next(&next, ClampWord(remaining), cls);
    // Stopping here leaves the rest of m_boundary at 0, so Find accepts no match that starts or
    // ends in the part not walked.
    if (bytes == 0 || bytes > remaining) break;
    if (bytes == 1 && *at >= 'a' && *at <= 'z') m_text[at - begin] = static_cast<char>(*at - 'a' + 'A');
    remaining -= bytes;
    m_boundary[next - begin] = 1;
  }
}

size_t ScriptLine::Find(const std::string& needle, size_t from) const {
  if (needle.empty()) return std::string::npos;
  // If one character fills bytes 0 to 2, a needle found at byte 2 is rejected because
  // m_boundary[2] is 0, and the search resumes at byte 3.
  for (size_t at = m_text.find(needle, from); at != std::string::npos; at = m_text.find(needle, at + 1)) {
    if (m_boundary[at] && m_boundary[at + needle.size()]) return at;
  }
  return std::string::npos;
}

bool ScriptLine::StartsWith(const char* prefix) const { return m_text.compare(0, std::strlen(prefix), prefix) == 0; }

std::vector<std::string> ListEntries(const std::string& list, size_t maxBytes) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    start = end + 1;
    size_t first = entry.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    entry = entry.substr(first, entry.find_last_not_of(" \t\r\n") - first + 1);
    UpperSingleByteLetters(&entry);
    entries.push_back(CutToCharacters(entry, maxBytes));
  }
  return entries;
}

void UpperSingleByteLetters(std::string* text) {
  NLS_PINFO cls = OSGetLMBCSCLS();
  const BYTE* begin = reinterpret_cast<const BYTE*>(text->data());
  const BYTE* next = begin;
  size_t remaining = text->size();
  while (remaining > 0) {
    const BYTE* at = next;
    WORD bytes = NLS_goto_next(&next, ClampWord(remaining), cls);
    if (bytes == 0) break;
    if (bytes == 1 && *at >= 'a' && *at <= 'z') (*text)[at - begin] = static_cast<char>(*at - 'a' + 'A');
    remaining -= bytes;
  }
}

std::string CutToCharacters(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // The extra byte holds the terminator; strlen then drops what a character that did not fit left
  // unused.
  std::string out(maxBytes + 1, '\0');
  nls_strncpy(&out[0], out.size(), text.data(), text.size(), maxBytes, OSGetLMBCSCLS());
  out.resize(std::strlen(out.c_str()));
  return out;
}

void AppendBounded(char* field, size_t size, const std::string& text) {
  nls_strncat(field, size, text.data(), text.size(), size - 1, OSGetLMBCSCLS());
}

void AppendBounded(std::string* out, size_t maxBytes, const std::string& text) {
  // Without this test the unsigned subtraction below would wrap: 10 - 12 would become a huge
  // limit.
  if (out->size() >= maxBytes) return;
  out->append(CutToCharacters(text, maxBytes - out->size()));
}

}  // namespace kvscript
