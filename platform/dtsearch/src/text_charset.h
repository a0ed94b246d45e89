// text_charset.h - what charset text is in, and its conversion to UTF-8,
// through ICU (charset detector and converters).
#ifndef DTSEARCH_TEXT_CHARSET_H
#define DTSEARCH_TEXT_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dtskit {

class Conversion;

enum class TextEncoding {
  kAscii,   // 7-bit bytes only (ISO-2022 escapes included)
  kUtf8,    // valid UTF-8 with at least one multi-byte character
  kUtf16,   // a UTF-16 byte order mark
  kLegacy,  // 8-bit text in some other charset
  kBinary,  // NUL bytes or many control bytes: not text
};

class TextCharset {
 public:
  // Judges a window of bytes (a multi-byte character cut at its end is fine).
  static TextEncoding Classify(const uint8_t* data, size_t size);
  // The charset of the bytes: a byte order mark, valid UTF-8, pure ASCII,
  // else ICU's detector; `fallback` when the detector is unsure.
  static std::string Detect(const uint8_t* data, size_t size, const std::string& fallback);
  // Writes the bytes, converted from `charset` to UTF-8, to the conversion
  // (a leading byte order mark is dropped). An unknown charset name is
  // read as `fallback`. Invalid bytes become U+FFFD.
  static void Emit(const uint8_t* data, size_t size, const std::string& charset, const std::string& fallback,
                   Conversion* conversion);
  // The same into a string, for short texts (names, cells).
  static std::string ToUtf8(const uint8_t* data, size_t size, const std::string& charset);
};

// Appends one code point as UTF-8.
void AppendUtf8(uint32_t codePoint, std::string* out);
// Appends UTF-16LE units (surrogate pairs joined; lone surrogates become U+FFFD).
void AppendUtf16Le(const uint8_t* data, size_t units, std::string* out);

}  // namespace dtskit

#endif  // DTSEARCH_TEXT_CHARSET_H
