// LMBCS text functions. The character walk is Domino's (NLS_goto_next,
// NLS_find); the group tables below serve the pattern matcher, which must
// compare whole multibyte characters.
#include "KvLMBCS.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KvBoundedText.h"

// Copies, searches, converts and wildcard-matches LMBCS text, where a byte below 0x20 can open a
// character of several bytes. nls_strncpy does the copying for nls_strncat, MY_strncpy and
// _LMBCS_toUpperString, so all of them cut text between characters. Functions that go through
// OSTranslate mostly use fixed stack buffers and set the end of the text from the returned length.
// lmbcsMatch takes its step widths from MatchedCharacterWidth, which relies on the size and lead
// byte tables. This table is indexed by a character's first byte and counts that byte too: 0x01
// gives 2, 0x10 gives 3. No state is kept between calls.
const int nLMBCSGroupSize[32] = {1, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 1, 2, 2,
                                 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2};

// Lead bytes of the double-byte groups: 0x10 (0x81-0x9F, 0xE0-0xFC) and
// 0x11 to 0x13 (0x81-0xFE), indexed by byte - 0x80.
const unsigned char fLMBCSLeadbyte[4][128] = {
    {
        0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0,
    },
    {
        0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
    },
    {
        0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
    },
    {
        0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
    },
};

namespace {
// Domino's lengths are 16 bits wide. A plain cast would turn 0x10000 into 0, so a longer text is
// handled by its first 0xFFFF bytes instead.
WORD ClampWord(size_t n) { return n > 0xFFFF ? 0xFFFF : static_cast<WORD>(n); }
}  // namespace

bool IsLMBCSMultibyteGroup(unsigned char group) { return group >= 0x10 && group <= 0x17; }

// The first check keeps both table indexes in range. Group 0x10 with byte 0xA5 reads row 0, index
// 0x25, which is 0, so that byte stands alone; in group 0x11 the same byte is a lead byte.
bool IsLMBCSLeadbyte(unsigned char byte, unsigned char group) {
  if (byte < 0x80 || !IsLMBCSMultibyteGroup(group)) return false;
  // The table has rows for 0x10 to 0x13 only; in the groups above them every byte from 0x80 up
  // leads a pair.
  if (group >= 0x14) return true;
  return fLMBCSLeadbyte[group - 0x10][byte - 0x80] != 0;
}

// The answer depends on the group in force: 0x81 after group 0x10 gives 2, 0x41 after it gives 1.
// The group byte itself is not counted in these two cases.
int LMBCSCharSizeBytes(unsigned char byte, unsigned char group) {
  if (byte <= 0x1F) return nLMBCSGroupSize[byte];
  if (byte >= 0x80 && IsLMBCSMultibyteGroup(group) && IsLMBCSLeadbyte(byte, group)) return 2;
  return 1;
}

// Writes no terminator; the caller must add it at the returned count.
size_t CopyToBuffer(char* buf, const char* src, size_t count) {
  size_t i = 0;
  for (; i < count && src[i] != 0; ++i) buf[i] = src[i];
  return i;
}

// Returns 0 even when the text was cut, so success does not mean that all of src arrived. A null
// src gives an empty string.
int nls_strncpy(char* dst, size_t dstSize, const char* src, size_t srcLen, size_t maxBytes, NLS_PINFO cls) {
  if (dst == nullptr || dstSize == 0) return KV_ERR_BUFFER_FULL;
  size_t limit = dstSize - 1 < maxBytes ? dstSize - 1 : maxBytes;
  size_t copied = 0;
  const BYTE* next = reinterpret_cast<const BYTE*>(src);
  size_t remaining = src ? srcLen : 0;
  while (remaining > 0) {
    const BYTE* start = next;
    WORD bytes = NLS_goto_next(&next, ClampWord(remaining), cls);
    // Zero bytes means the walk cannot advance and would loop forever. A character that does not
    // fit whole ends the copy: with limit 4 and 3 bytes copied, a two-byte character is left out.
    if (bytes == 0 || copied + bytes > limit) break;
    // Advances by what was really written, so a zero byte in the source leaves no gap in dst.
    copied += CopyToBuffer(dst + copied, reinterpret_cast<const char*>(start), bytes);
    remaining -= bytes;
  }
  dst[copied] = 0;
  return 0;
}

// maxBytes limits the appended part, not the whole result.
int nls_strncat(char* dst, size_t dstSize, const char* src, size_t srcLen, size_t maxBytes, NLS_PINFO cls) {
  if (dst == nullptr) return KV_ERR_BUFFER_FULL;
  size_t n = strnlen(dst, dstSize);
  // No terminator within dstSize: there is no end to append to, and dst stays unchanged.
  if (n >= dstSize) return KV_ERR_BUFFER_FULL;
  return nls_strncpy(dst + n, dstSize - n, src, srcLen, maxBytes, cls);
}

// Keeps one byte more than the terminator free: a dstSize of 10 takes at most 8 bytes of text.
char* MY_strncpy(char* dst, const char* src, size_t dstSize) {
  if (dst == nullptr || dstSize == 0 || src == nullptr) return nullptr;
  // Handled apart because dstSize - 2 would wrap around.
  if (dstSize == 1) {
    dst[0] = 0;
    return dst;
  }
  if (nls_strncpy(dst, dstSize, src, strlen(src), dstSize - 2, OSGetLMBCSCLS()) != 0) return nullptr;
  return dst;
}

char* MY_strchr(const char* text, char ch) {
  if (text == nullptr) return nullptr;
  if (ch == 0) return const_cast<char*>(text + strlen(text));
  const BYTE* p = reinterpret_cast<const BYTE*>(text);
  BYTE set[2] = {static_cast<BYTE>(ch), 0};
  if (NLS_find(&p, ClampWord(strlen(text)), set, 1, OSGetLMBCSCLS()) != NLS_SUCCESS) return nullptr;
  return const_cast<char*>(reinterpret_cast<const char*>(p));
}

// Searches forward and remembers the last hit, because a trail byte can look like an ASCII
// character when LMBCS is read backwards. In "a/b/c" the hits are at 1 and 3, and 3 is returned.
char* MY_strrchr(const char* text, char ch) {
  if (text == nullptr) return nullptr;
  if (ch == 0) return const_cast<char*>(text + strlen(text));
  const char* last = nullptr;
  const char* from = text;
  const char* end = text + strlen(text);
  while (from < end) {
    const char* hit = MY_strchr(from, ch);
    if (hit == nullptr) break;
    last = hit;
    from = hit + 1;
  }
  return const_cast<char*>(last);
}

// Compares in UTF-8, where a match cannot begin inside a character, as it could in raw LMBCS
// bytes. Case counts.
bool MY_UTF8strstr(const char* hay, const char* needle) {
  if (hay == nullptr || needle == nullptr) return false;
  char hayUtf8[1024];
  char needleUtf8[1024];
  OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, hay, ClampWord(strlen(hay)), hayUtf8, sizeof(hayUtf8));
  OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, needle, ClampWord(strlen(needle)), needleUtf8, sizeof(needleUtf8));
  return strstr(hayUtf8, needleUtf8) != nullptr;
}

int lmbcs_toupper(int c) { return toupper(c); }

// dst needs strlen(src) + 1 bytes and may be src itself. The cast matters: toupper is undefined
// for negative char values.
int _toUpperString(const char* src, char* dst) {
  size_t i = 0;
  for (; src[i] != 0; ++i) dst[i] = static_cast<char>(toupper(static_cast<unsigned char>(src[i])));
  dst[i] = 0;
  return 0;
}

void _LMBCS_toUpperString(const char* src, char* dst, size_t len) {
  if (dst == nullptr || len == 0) return;
  char upper[1024];
  WORD n = OSTranslate(OS_TRANSLATE_UPPER, src, ClampWord(strlen(src)), upper, sizeof(upper));
  // A full buffer gives n = 1024, so the zero then goes to index 1023.
  upper[n < sizeof(upper) ? n : sizeof(upper) - 1] = 0;
  nls_strncpy(dst, len, upper, strlen(upper), len - 1, OSGetLMBCSCLS());
}

// dst must have room for 256 bytes, since no size is passed.
void _toUpperStringLMBCS(const char* src, char* dst) {
  char lmbcs[256];
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, src, ClampWord(strlen(src)), lmbcs, sizeof(lmbcs));
  lmbcs[n < sizeof(lmbcs) ? n : sizeof(lmbcs) - 1] = 0;
  n = OSTranslate(OS_TRANSLATE_UPPER, lmbcs, ClampWord(strlen(lmbcs)), dst, 256);
  dst[n < 256 ? n : 255] = 0;
}

// A radix other than 10 or 16 leaves native empty. Hexadecimal shows the bit pattern, so -1
// becomes "ffffffff".
char* lmbcs_itoa(char* buf, size_t size, int value, int radix) {
  if (buf == nullptr || size == 0) return buf;
  char native[32] = {0};
  if (radix == 10) {
    snprintf(native, sizeof(native), "%d", value);
  } else if (radix == 16) {
    snprintf(native, sizeof(native), "%x", value);
  }
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, ClampWord(strlen(native)), buf, ClampWord(size));
  buf[n < size ? n : size - 1] = 0;
  return buf;
}

// Text without a leading number gives 0, like null; "12abc" gives 12.
int lmbc_atoi(const char* text) {
  if (text == nullptr) return 0;
  char native[256];
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text, ClampWord(strlen(text)), native, sizeof(native));
  native[n < sizeof(native) ? n : sizeof(native) - 1] = 0;
  return static_cast<int>(strtol(native, nullptr, 10));
}

namespace {
// Bytes one pattern character matches at the text position: the character
// itself (ASCII case ignored on its first byte) or, for a multibyte group
// character, the whole character byte for byte. 0 when it does not match.
int MatchedCharacterWidth(const unsigned char* p, const unsigned char* t) {
  // Group bytes must not return here: equal first bytes say nothing yet about the rest of the
  // character.
  if (*p == *t && !IsLMBCSMultibyteGroup(*p)) return 1;  // the common case, without case folding
  if (lmbcs_toupper(*p) != lmbcs_toupper(*t)) return 0;
  bool patternGroup = IsLMBCSMultibyteGroup(*p);
  bool textGroup = IsLMBCSMultibyteGroup(*t);
  if (!patternGroup && !textGroup) return 1;
  if (patternGroup != textGroup) return 0;
  int patternLength = LMBCSCharSizeBytes(p[1], p[0]);
  if (patternLength != LMBCSCharSizeBytes(t[1], t[0])) return 0;
  for (int i = 1; i <= patternLength; ++i) {
    // Stopping at the first zero also keeps both reads inside their strings.
    if (p[i] != t[i] || p[i] == 0) return 0;  // a character cut by the end of the text
  }
  return patternLength + 1;
}
}  // namespace

// Every pattern character matches a fixed number of bytes, so when the rest
// fails only the last '*' needs to take one more byte: earlier stars never
// have to be revisited, and the work stays within text times pattern length.
int lmbcsMatch(const char* text, const char* pattern) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* starPattern = nullptr;
  const unsigned char* starText = nullptr;
  for (;;) {
    if (*t == 0) {
      // At the end of the text '?' and '*' match nothing.
      while (*p == '*' || *p == '?') ++p;
      if (*p == 0) return 1;
    } else if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == 0) return 1;
      // Remembers where to resume; a later star overwrites this pair.
      starPattern = p;
      starText = t;
      continue;
    } else if (*p == '?') {
      ++p;
      // '?' takes one byte, so a three-byte character needs three of them.
      ++t;
      continue;
    } else if (*p != 0) {
      int width = MatchedCharacterWidth(p, t);
      if (width > 0) {
        p += width;
        t += width;
        continue;
      }
    }
    // Lets the last star take one more byte. For "abcbd" and "a*bd", the tail "bd" fails at "bcbd"
    // and "cbd", then matches at "bd".
    if (starPattern == nullptr || *starText == 0) return 0;
    p = starPattern;
    t = ++starText;
  }
}

void Utf162Utf32(const uint16_t* src, uint32_t* dst, int count) {
  if (src == nullptr || dst == nullptr || count <= 0) return;
  int i = 0;
  for (; i < count && src[i] != 0; ++i) dst[i] = static_cast<uint32_t>(src[i]);
  // When src fills all count places, the last one is given up for the terminator: "abcd" with
  // count 4 becomes "abc".
  dst[i < count - 1 ? i : count - 1] = 0;
}

bool lmbcs_IsDigital(char c) { return c >= '0' && c <= '9'; }

void TrimString(char* text) {
  if (text == nullptr) return;
  char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  size_t n = strlen(start);
  while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t')) --n;
  // The ranges can overlap, hence memmove. A text of blanks only has n = 0 and becomes empty.
  memmove(text, start, n);
  text[n] = 0;
}
