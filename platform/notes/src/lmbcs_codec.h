// lmbcs_codec.h - the stand-in's LMBCS character model (see notes/nls.h):
// character lengths, and code points to and from LMBCS bytes.
#ifndef NOTES_SRC_LMBCS_CODEC_H
#define NOTES_SRC_LMBCS_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace notes_sa {

class LmbcsCodec {
 public:
  static constexpr char32_t kReplacement = 0xFFFD;

  // Length of the character at p (1..6) within remaining bytes (> 0).
  static size_t CharLength(const uint8_t* p, size_t remaining);
  // The code point of the character at p; *length gets CharLength.
  static char32_t Decode(const uint8_t* p, size_t remaining, size_t* length);
  // Appends the LMBCS bytes of a code point (U+FFFD for a lone surrogate or
  // a value beyond U+10FFFF).
  static void Encode(char32_t code, std::string* out);
};

// UTF-8 and UTF-16 walkers used by the translations; invalid input reads as
// U+FFFD and steps one byte (one unit).
char32_t DecodeUtf8(const uint8_t* p, size_t remaining, size_t* length);
void EncodeUtf8(char32_t code, std::string* out);

}  // namespace notes_sa

#endif  // NOTES_SRC_LMBCS_CODEC_H
