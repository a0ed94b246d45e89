// UTF-8 expression conversion: multibyte bracket classes become alternations,
// non-printable bytes become hexadecimal escapes, and single sequences are
// decoded and encoded. See utf8_exp.h for the contracts.
#include "kvaslex/utf8_exp.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Counts stack entries, not bytes: a three-byte character or an escape such as \x41 takes one. A
// further entry makes Convert return -1.
const unsigned kMaxBracketElements = 256;

bool isOctal(unsigned char c) { return c >= '0' && c <= '7'; }
bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// The first byte ends up most significant, so C3 A9 gives 0xC3A9. Packed values of equal length
// therefore compare in code point order. More than four bytes would push the first ones out.
uint32_t packBytes(const unsigned char* p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
// Packed UTF-8 value of a code point below 0x10000 (what the legal blocks need).
uint32_t packedUtf8(int code) {
  unsigned char b[8];
  int n = ord2utf8(code, b);
  return n > 0 ? packBytes(b, (unsigned)n) : 0;
}
// Bytes of a multibyte UTF-8 sequence are 0x80 or above, so a backslash byte here marks an element
// written as an escape.
bool elementHasBackslash(uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    if (((v >> shift) & 0xFF) == '\\') return true;
  return false;
}

}  // namespace

// Returns the sequence length, 0 for a bad lead byte, or minus the number of well-formed bytes
// read: E3 81 41 gives -2. On failure *code stays unset. No length is passed in, so callers
// compare the result with what is left of their buffer.
int utf82ord(const unsigned char* bytes, int* code) {
  unsigned char c = bytes[0];
  int extra;
  int value;
  if (c < 0x80) {
    *code = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    value = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    value = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    value = c & 0x07;
  } else if ((c & 0xFC) == 0xF8) {
    extra = 4;
    value = c & 0x03;
  } else if ((c & 0xFE) == 0xFC) {
    extra = 5;
    value = c & 0x01;
  } else
    return 0;  // continuation byte, or more than five leading ones
  for (int j = 0; j < extra; ++j) {
    unsigned char n = bytes[1 + j];
    if ((n & 0xC0) != 0x80) return -(j + 1);
    value = (value << 6) | (n & 0x3F);
  }
  // Smallest code point that needs each length. It rejects overlong forms: C0 80 decodes to 0,
  // below 0x80, and gives -2.
  static const int minimum[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  if (value < minimum[extra]) return -(extra + 1);
  *code = value;
  return extra + 1;
}

// Needs room for up to six bytes and writes no terminator. A negative code returns -1 and writes
// nothing.
int ord2utf8(int code, unsigned char* bytes) {
  if (code < 0) return -1;
  if (code < 0x80) {
    bytes[0] = (unsigned char)code;
    return 1;
  }
  int n;
  unsigned char lead;
  if (code < 0x800) {
    n = 2;
    lead = 0xC0;
  } else if (code < 0x10000) {
    n = 3;
    lead = 0xE0;
  } else if (code < 0x200000) {
    n = 4;
    lead = 0xF0;
  } else if (code < 0x4000000) {
    n = 5;
    lead = 0xF8;
  } else {
    n = 6;
    lead = 0xFC;
  }
  // Fills from the back, six bits at a time, leaving the top bits for the lead byte. 0xE9 gives
  // A9, then 3 remains and C0 | 3 is C3.
  for (int i = n - 1; i > 0; --i) {
    bytes[i] = (unsigned char)(0x80 | (code & 0x3F));
    code >>= 6;
  }
  bytes[0] = (unsigned char)(lead | code);
  return n;
}

// Writes a packed value without its leading zero bytes. A null target only counts, so the same
// code can measure the size needed.
int ExpConvertor::AppendTarget(char* target, unsigned targetLength, unsigned* position, uint32_t value) {
  if (!position) return 0;
  unsigned char bytes[4];
  unsigned n = 0;
  bool started = false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned char b = (unsigned char)((value >> shift) & 0xFF);
    if (b || started) {
      bytes[n++] = b;
      started = true;
    }
  }
  // Zero has no significant byte, yet must still produce one: this is how Convert writes its
  // terminator.
  if (n == 0) bytes[n++] = 0;
  if (!target) {
    *position += n;
    return 1;
  }
  // The position advances even when nothing fits, so later appends fail too and the final position
  // is still the full size needed.
  if (*position + n > targetLength) {
    *position += n;
    return 0;
  }
  memcpy(target + *position, bytes, n);
  *position += n;
  return 1;
}

// A last byte of BF is the highest continuation byte, so the step carries: E3 81 BF becomes E3 82
// 80. One carry is enough inside the blocks IsRangLegal accepts.
uint32_t ExpConvertor::NextUTF8Code(uint32_t v) {
  if (v >= 256 && (v & 0xFF) == 0xBF) return (v & ~0xFFu) + 0x180;
  return v + 1;
}

// Single-byte ranges need only be in order. Otherwise both ends must lie in the same block, which
// keeps the expansion in Convert short and its stepping valid. Block ends are compared packed:
// 0x3041 is 0xE38181.
bool ExpConvertor::IsRangLegal(uint32_t lo, uint32_t hi) {
  if (lo > hi) return false;
  if (hi < 256) return true;
  const int blocks[4][2] = {{0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0x3041, 0x3096}, {0x30A1, 0x30FA}};
  for (const auto& b : blocks) {
    uint32_t first = packedUtf8(b[0]), last = packedUtf8(b[1]);
    if (lo >= first && lo <= last && hi >= first && hi <= last) return true;
  }
  return false;
}

// Returns the four characters of the escape packed as one element: 0x41 gives 0x5C783431, the text
// \x41. Only the low byte of v is used.
uint32_t ExpConvertor::GetHexStringInt(uint32_t v) {
  char digits[3];
  snprintf(digits, sizeof digits, "%02x", v & 0xFF);
  return ((uint32_t)'\\' << 24) | ((uint32_t)'x' << 16) | ((uint32_t)(unsigned char)digits[0] << 8) |
         (unsigned char)digits[1];
}

// Turns a range end into the value to count from or to; elements that don't begin with a
// backslash, or are one byte long, come back unchanged.
uint32_t ExpConvertor::GetStackValue(uint32_t element) {
  unsigned char b[4];
  unsigned n = 0;
  bool started = false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned char c = (unsigned char)((element >> shift) & 0xFF);
    if (c || started) {
      b[n++] = c;
      started = true;
    }
  }
  if (n < 2 || b[0] != '\\') return element;
  unsigned char e = b[1];
  if (isOctal(e)) {
    uint32_t v = 0;
    // For \101 the value runs 1, 8, 65. The mask keeps it to a byte, so \777 gives 255.
    for (unsigned i = 1; i < n && isOctal(b[i]); ++i) v = v * 8 + (b[i] - '0');
    return v & 0xFF;
  }
  switch (e) {
    case 'a':
      return 7;
    case 'b':
      return 8;
    case 'f':
      return 12;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'v':
      return 11;
    case 'x': {
      uint32_t v = 0;
      for (unsigned i = 2; i < n && isHex(b[i]); ++i) v = v * 16 + hexValue(b[i]);
      return v & 0xFF;
    }
    default:
      return '\\';
  }
}

// Returns 0 if no bracket held a multibyte character, -1 on rejection, else the size including the
// terminator. "[aé]" becomes "(a|é)" and returns 7. The size may exceed targetLength, so callers
// must compare the two.
int ExpConvertor::Convert(const unsigned char* src, unsigned len, char* target, unsigned targetLength) {
  if (!src) return -1;
  if (target && targetLength) memset(target, 0, targetLength);
  unsigned pos = 0;
  if (len == 0) {
    AppendTarget(target, targetLength, &pos, 0);
    return 0;
  }
  bool inBracket = false, multibyteSeen = false, bracketMultibyte = false;
  bool classEscape = false, nested = false;
  std::vector<uint32_t> stack;
  auto push = [&](uint32_t v) -> bool {
    if (stack.size() >= kMaxBracketElements) return false;
    stack.push_back(v);
    return true;
  };
  // The append result is dropped, so a short target doesn't stop the conversion and pos goes on
  // counting.
  auto emitElement = [&](uint32_t v) { AppendTarget(target, targetLength, &pos, v); };
  unsigned i = 0;
  while (i < len) {
    unsigned char c = src[i];
    if (c == '\\') {
      if (i + 1 >= len) break;  // a trailing backslash is dropped
      unsigned char e = src[i + 1];
      unsigned n = 2;
      if (isOctal(e)) {
        while (n < 4 && i + n < len && isOctal(src[i + n])) ++n;
      } else if (e == 'd' || e == 's' || e == 'w' || e == 'D' || e == 'S' || e == 'W') {
        if (inBracket) classEscape = true;
        emitElement('\\');
        emitElement(e);
        i += 2;
        continue;
      } else if (e == 'x') {
        while (n < 4 && i + n < len && isHex(src[i + n])) ++n;
      }
      // An escape is at most four bytes long here, so it packs into one element and can serve as a
      // range end.
      uint32_t v = packBytes(src + i, n);
      if (inBracket) {
        if (!push(v)) return -1;
      } else {
        for (unsigned k = 0; k < n; ++k) emitElement(src[i + k]);
      }
      i += n;
      continue;
    }
    if (c == '[') {
      if (!inBracket) {
        inBracket = true;
        bracketMultibyte = classEscape = nested = false;
      } else {
        if (!push('[')) return -1;
        // An inner bracket counts as a class, which can't be split into alternatives.
        // "[[:alpha:]]" thus passes through unchanged, but is rejected beside a multibyte
        // character.
        nested = classEscape = true;
      }
      ++i;
      continue;
    }
    if (c == ']' && inBracket && nested) {
      if (!push(']')) return -1;
      nested = false;
      ++i;
      continue;
    }
    if (c == ']') {
      // Closes the bracket (a stray ']' closes an empty one).
      if (classEscape && bracketMultibyte) return -1;
      if (!classEscape && bracketMultibyte) {
        // An alternation can't express negation. An escaped caret is packed with its backslash and
        // doesn't match here.
        if (!stack.empty() && stack[0] == '^') return -1;
        emitElement('(');
        bool first = true;
        for (size_t k = 0; k < stack.size(); ++k) {
          if (!first) emitElement('|');
          first = false;
          // A '-' is a range only between two elements; first or last in the bracket it stands for
          // itself.
          if (k + 2 < stack.size() && stack[k + 1] == '-') {
            uint32_t lo = GetStackValue(stack[k]), hi = GetStackValue(stack[k + 2]);
            if (!IsRangLegal(lo, hi)) return -1;
            bool hex = elementHasBackslash(stack[k]);
            bool firstValue = true;
            // Tests for the end after emitting, so hi is included: E38182 to E38186 yields five
            // alternatives.
            for (uint32_t v = lo;; v = NextUTF8Code(v)) {
              if (!firstValue) emitElement('|');
              firstValue = false;
              emitElement(hex ? GetHexStringInt(v) : v);
              if (v >= hi) break;
            }
            k += 2;
          } else {
            emitElement(stack[k]);
          }
        }
        emitElement(')');
      } else {
        emitElement('[');
        for (uint32_t v : stack) emitElement(v);
        emitElement(']');
      }
      stack.clear();
      inBracket = false;
      ++i;
      continue;
    }
    if (inBracket) {
      int code = 0;
      int n = utf82ord(src + i, &code);
      // Longer sequences wouldn't fit a packed element. Malformed or cut-off ones are taken byte
      // by byte.
      if (n >= 2 && n <= 4 && i + (unsigned)n <= len) {
        if (!push(packBytes(src + i, (unsigned)n))) return -1;
        bracketMultibyte = multibyteSeen = true;
        i += (unsigned)n;
      } else {
        if (!push(c)) return -1;
        ++i;
      }
      continue;
    }
    emitElement(c);
    ++i;
  }
  AppendTarget(target, targetLength, &pos, 0);
  if (!multibyteSeen) return 0;
  return inBracket ? -1 : (int)pos;
}

// Appends to the string already in target, which must be NUL-terminated. When space runs out it
// stops silently, with target still terminated.
void processUtf8Exp(const char* source, int length, char* target, unsigned targetSize, int decodeUtf8) {
  if (!source || !target || targetSize == 0) return;
  size_t used = strlen(target);
  auto put = [&](const char* text, size_t n) {
    if (used + n + 1 > targetSize) return false;
    memcpy(target + used, text, n);
    used += n;
    target[used] = 0;
    return true;
  };
  const unsigned char* s = (const unsigned char*)source;
  char hex[8];
  for (int i = 0; i < length;) {
    unsigned char c = s[i];
    bool printable = c >= 0x20 && c <= 0x7E;
    if (c == '\\') {
      unsigned char next = (i + 1 < length) ? s[i + 1] : 0;
      bool nextPrintable = next >= 0x20 && next <= 0x7E;
      // The backslash is dropped because the next byte becomes an escape itself; keeping it would
      // give \\xc3, an escaped backslash followed by plain text.
      if (next != 0 && !nextPrintable) {
        ++i;
        continue;
      }  // the next byte gets escaped
      if (!put((const char*)s + i, 1)) return;
      if (i + 1 < length) {
        if (!put((const char*)s + i + 1, 1)) return;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (printable) {
      if (!put((const char*)&c, 1)) return;
      ++i;
      continue;
    }
    if (decodeUtf8) {
      int code = 0;
      int n = utf82ord(s + i, &code);
      // Writes the code point rather than its bytes: U+20AC gives \x20\xac.
      if (n > 1 && i + n <= length) {
        char digits[16];
        int dn = snprintf(digits, sizeof digits, "%02x", code);
        // Digits are consumed in pairs, so an odd count gets a leading zero: 416 becomes 0416,
        // then \x04\x16. The move takes the terminator along.
        if (dn % 2) {
          memmove(digits + 1, digits, (size_t)dn + 1);
          digits[0] = '0';
          ++dn;
        }
        for (int k = 0; k < dn; k += 2) {
          snprintf(hex, sizeof hex, "\\x%c%c", digits[k], digits[k + 1]);
          if (!put(hex, 4)) return;
        }
        i += n;
        continue;
      }
    }
    // Also takes bytes that failed to decode, one at a time, so decoding is tried again at the
    // next byte.
    snprintf(hex, sizeof hex, "\\x%02x", c);
    if (!put(hex, 4)) return;
    ++i;
  }
}
