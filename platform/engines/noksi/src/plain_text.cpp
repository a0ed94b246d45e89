// plain_text.cpp - printable ASCII without the characters that libmagic's
// typing text tests key on.
#include "plain_text.h"

#include <cstddef>

namespace noksi {

namespace {

// 1: a byte of plain text; 0: not ASCII text, or a character some text test
// that types markup, mail, scripts or documents needs.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = true;
    plain[static_cast<unsigned char>('\t')] = plain[static_cast<unsigned char>('\n')] = true;
    plain[static_cast<unsigned char>('\r')] = true;
    const char kTestCharacters[] = "<%#:{\\(";
    for (size_t i = 0; kTestCharacters[i] != '\0'; ++i) plain[static_cast<unsigned char>(kTestCharacters[i])] = false;
  }
};
constexpr PlainBytes kPlain;

}  // namespace

bool PlainText::IsPlainByte(uint8_t c) { return kPlain.plain[c]; }

bool PlainText::TextTestsCannotMatter(const uint8_t* data, size_t size) {
  // A leading "@" starts a text test whose findings are not listed.
  if (size == 0 || data[0] == '@') return false;
  for (size_t i = 0; i < size; ++i) {
    if (!kPlain.plain[data[i]]) return false;
  }
  return true;
}

}  // namespace noksi
