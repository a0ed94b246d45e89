// kv_script_text.cpp - LMBCS text steps of the script filter (see the header).
#include "kv_script_text.h"

#include <cstring>

#include "KvLMBCS.h"
#include "notes/nls.h"

namespace kvscript {

namespace {
WORD ClampWord(size_t n) { return n > 0xFFFF ? 0xFFFF : static_cast<WORD>(n); }
}  // namespace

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
  std::string out(maxBytes + 1, '\0');
  nls_strncpy(&out[0], out.size(), text.data(), text.size(), maxBytes, OSGetLMBCSCLS());
  out.resize(std::strlen(out.c_str()));
  return out;
}

void AppendBounded(char* field, size_t size, const std::string& text) {
  nls_strncat(field, size, text.data(), text.size(), size - 1, OSGetLMBCSCLS());
}

void AppendBounded(std::string* out, size_t maxBytes, const std::string& text) {
  if (out->size() >= maxBytes) return;
  out->append(CutToCharacters(text, maxBytes - out->size()));
}

}  // namespace kvscript
