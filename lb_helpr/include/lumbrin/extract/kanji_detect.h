// kanji_detect.h - which Japanese encoding bytes really follow, and the
// library's lenient base64 decoder. Both work on plain byte strings and
// keep no state.
#ifndef LUMBRIN_EXTRACT_KANJI_DETECT_H
#define LUMBRIN_EXTRACT_KANJI_DETECT_H

#include <cstddef>
#include <cstdint>

enum LbKanjiCode {
  LB_KANJI_UNKNOWN = 0,
  LB_KANJI_JIS = 1,           // ISO-2022-JP escapes
  LB_KANJI_SJIS = 2,          // Shift_JIS
  LB_KANJI_EUC = 3,           // EUC-JP
  LB_KANJI_ENCODED_WORD = 4,  // a Japanese MIME encoded word
};

// The encoding of the NUL-terminated text: EUC-JP and Shift_JIS by their
// byte pairs (scored against each other when neither pass reads the whole
// text), else what the first pass marked (JIS escapes, an encoded word).
int lb_kanji_AutoDetect(const char* text);

// Decodes base64, skipping characters outside the alphabet (line breaks,
// blanks) and accepting "=" only as padding. A malloc'd buffer of
// length * 3 / 4 + 4 bytes (zero beyond the decoded bytes), or null on a
// misplaced "=" or missing memory; decodedLength counts whole bytes only.
unsigned char* lb_kanji_from_base64(const char* text, int length, int32_t* decodedLength);

#endif
