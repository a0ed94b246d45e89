// kanji_detect.cpp - Japanese encoding detection and base64 decoding.
#include "lumbrin/extract/kanji_detect.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

// Guesses the encoding of Japanese text and decodes base64. lb_kanji_AutoDetect walks the text
// first for JIS escapes, encoded words and EUC-JP pairs, then for Shift_JIS, and returns early
// when the whole text fits one of the two byte encodings; otherwise it compares how much each pass
// read before it broke off. lb_kanji_from_base64 collects six-bit values in groups of four and
// returns a buffer that the caller must free, or null. The two share no state.
bool isEscape(const unsigned char* p) {
  if (p[0] != 0x1B) return false;
  if (p[1] == 0x24) return p[2] == 0x42 || p[2] == 0x40;
  if (p[1] == 0x28) return p[2] == 0x42 || p[2] == 0x4A || p[2] == 0x49;
  return false;
}

bool startsEncodedWord(const unsigned char* p) {
  static const char* const kPrefixes[] = {"=?ISO-2022-JP?B?", "=?ISO-2022-JP?Q?", "=?SHIFT_JIS?B?",
                                          "=?SHIFT_JIS?Q?",   "=?EUC-JP?B?",      "=?EUC-JP?Q?"};
  for (const char* prefix : kPrefixes)
    if (strncasecmp(reinterpret_cast<const char*>(p), prefix, strlen(prefix)) == 0) return true;
  return false;
}

bool inRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int lb_kanji_AutoDetect(const char* text) {
  if (text == nullptr || text[0] == '\0') return LB_KANJI_UNKNOWN;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  const size_t length = strlen(text);

  // First pass: JIS escapes, encoded words, EUC-JP pairs.
  int mark = LB_KANJI_UNKNOWN;
  long eucPairs = 0;
  bool eucWhole = true;
  for (size_t i = 0; i < length;) {
    // An escape replaces an encoded word seen earlier, while an encoded word counts only if
    // nothing was marked before it.
    if (length - i >= 3 && isEscape(s + i)) mark = LB_KANJI_JIS;
    if (mark == LB_KANJI_UNKNOWN && s[i] == '=' && i + 1 < length && s[i + 1] == '?' && startsEncodedWord(s + i))
      mark = LB_KANJI_ENCODED_WORD;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const bool pair = i + 1 < length && ((inRange(s[i], 0xA1, 0xFE) && inRange(s[i + 1], 0xA1, 0xFE)) ||
                                         (s[i] == 0x8E && inRange(s[i + 1], 0xA1, 0xDF)));
    if (!pair) {
      eucWhole = false;
      break;
    }
    ++eucPairs;
    mark = LB_KANJI_EUC;
    i += 2;
  }
  // Some byte runs fit both encodings, and this return decides them: B1 B2 is one EUC-JP pair but
  // also two single-byte Shift_JIS characters, and comes out as EUC-JP.
  if (eucWhole && eucPairs > 0) return LB_KANJI_EUC;

  // Second pass: Shift_JIS.
  long sjisDouble = 0, sjisSingle = 0;
  bool sjisWhole = true;
  for (size_t i = 0; i < length;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
    } else if ((inRange(c, 0x81, 0x9F) || inRange(c, 0xE0, 0xFC)) && i + 1 < length &&
               (inRange(s[i + 1], 0x40, 0x7E) || inRange(s[i + 1], 0x80, 0xFC))) {
      ++sjisDouble;
      i += 2;
    } else if (inRange(c, 0xA1, 0xDF)) {
      ++sjisSingle;
      ++i;
    } else {
      sjisWhole = false;
      break;
    }
  }
  if (sjisWhole && sjisDouble + sjisSingle > 0) return LB_KANJI_SJIS;
  if (eucPairs == 0 && sjisDouble + sjisSingle == 0) return mark == LB_KANJI_EUC ? LB_KANJI_UNKNOWN : mark;

  // Two points for each pair or double-byte character, one for a single-byte one, less 20, so ten
  // pairs just reach the threshold of 0. Twelve pairs give 4 and beat 5 double and 3 single
  // characters, which give -7. EUC-JP wins a tie.
  const long eucScore = 2 * eucPairs - 20;
  const long sjisScore = sjisSingle + 2 * sjisDouble - 20;
  if (eucScore >= sjisScore && eucScore >= 0) return LB_KANJI_EUC;
  if (sjisScore >= eucScore && sjisScore >= 0) return LB_KANJI_SJIS;
  return LB_KANJI_UNKNOWN;
}

unsigned char* lb_kanji_from_base64(const char* text, int length, int32_t* decodedLength) {
  if (text == nullptr || length < 0) return nullptr;
  const size_t capacity = static_cast<size_t>(length) * 3 / 4 + 4;
  unsigned char* out = static_cast<unsigned char*>(calloc(capacity, 1));
  if (out == nullptr) return nullptr;
  if (decodedLength) *decodedLength = 0;
  size_t written = 0;    // whole bytes of completed quanta
  uint32_t group = 0;    // the values of the current quantum
  int values = 0;        // values in it (0..3)
  bool padding = false;  // one "=" seen at the third place: the second must follow
  // A quantum's bytes go out when it completes or ends in padding: n values
  // make n - 1 whole bytes.
  auto flush = [&](int count) {
    // Left-aligns the group in 24 bits. "QUI=" has the values 16, 20 and 8, which make 0x414200,
    // so the bytes 0x41 and 0x42 go out.
    group <<= 6 * (4 - count);
    for (int k = 0; k < count - 1; ++k) out[written++] = static_cast<unsigned char>(group >> (16 - 8 * k));
    group = 0;
    values = 0;
  };
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '=') {
      if (padding) {
        padding = false;
        flush(2);
      } else if (values == 3) {
        flush(3);
      } else if (values == 2) {
        padding = true;
      } else {
        free(out);
        return nullptr;
      }
      continue;
    }
    const int value = base64Value(c);
    // Characters outside the alphabet, such as line breaks, are skipped, even between two padding
    // signs.
    if (value < 0) continue;
    if (padding) {
      free(out);
      return nullptr;
    }
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++values == 4) flush(4);
  }
  // A last quantum without padding: its whole bytes count, a started one not.
  if (!padding && values > 1) {
    flush(values);
  } else if (values == 1) {
    // Six bits make no whole byte: they are stored after the data but not counted in the length.
    out[written] = static_cast<unsigned char>(group << 2);
  }
  // A single "=" after two values is accepted at the end of the text.
  if (padding) flush(2);
  if (decodedLength) *decodedLength = static_cast<int32_t>(written);
  return out;
}
