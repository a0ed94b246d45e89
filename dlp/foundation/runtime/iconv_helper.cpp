// iconv_helper.cpp - UTF-8 test and byte-offset to character-position maps.
//
// Character rule: a lead byte starts a 2..6-byte character only when all its
// continuation bytes are 10xxxxxx and lie before the current limit; anything
// else (ASCII, stray continuation, 0xFE/0xFF, a cut sequence) counts as one
// character. Offsets that fall inside a character therefore split it.
// Bytes past the text's terminating NUL are never read: they count as one
// character each.
#include <algorithm>
#include <cstring>

#include "qfbasic/iconv.h"

namespace qfbasic {

namespace {

enum TextClass : unsigned char { F = 0, T = 1, I = 2, X = 3 };

const unsigned char* textChars() {
  static const unsigned char* table = [] {
    static unsigned char chars[256];
    for (int b = 0; b < 256; ++b) {
      unsigned char kind;
      if (b <= 0x06 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F) || b == 0x7F)
        kind = F;
      else if (b < 0x80)
        kind = T;
      else if (b <= 0x9F)
        kind = b == 0x85 ? T : X;
      else
        kind = I;
      chars[b] = kind;
    }
    return chars;
  }();
  return table;
}

// Continuation bytes a lead byte announces; 0 for ASCII, -1 for bytes that
// cannot start a character.
int expectedContinuations(unsigned char b) {
  if (b < 0x80) return 0;
  if (b < 0xC0) return -1;
  if (b < 0xE0) return 1;
  if (b < 0xF0) return 2;
  if (b < 0xF8) return 3;
  if (b < 0xFC) return 4;
  if (b < 0xFE) return 5;
  return -1;
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the character at pos; `readable` is the text length (bytes at or
// beyond it are never read), `limit` the offset the character must not cross.
size_t charLength(const unsigned char* text, size_t readable, size_t pos, size_t limit) {
  if (pos >= readable) return 1;
  int continuations = expectedContinuations(text[pos]);
  if (continuations <= 0) return 1;
  size_t end = pos + static_cast<size_t>(continuations);
  if (end >= limit || end >= readable) return 1;
  for (size_t i = pos + 1; i <= end; ++i)
    if (!isContinuation(text[i])) return 1;
  return static_cast<size_t>(continuations) + 1;
}

// Counts characters from `from` up to `to` (to > from), with `to` as limit.
size_t countChars(const unsigned char* text, size_t readable, size_t from, size_t to) {
  size_t count = 0;
  for (size_t pos = from; pos < to; ++count) pos += charLength(text, readable, pos, to);
  return count;
}

}  // namespace

std::string QFIConvHelper::getCharsetByDefault() { return UTF8_CHARSET; }

bool QFIConvHelper::isUtf8(const char* text) {
  const unsigned char* chars = textChars();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  bool sawMultiByte = false;
  while (*p) {
    unsigned char b = *p;
    int continuations = expectedContinuations(b);
    if (continuations == 0) {
      if (chars[b] != T) return false;
      ++p;
      continue;
    }
    if (continuations < 0) return false;
    for (int i = 1; i <= continuations; ++i) {
      unsigned char next = p[i];
      if (next == 0) return i == continuations ? sawMultiByte : false;
      if (!isContinuation(next)) return false;
    }
    sawMultiByte = true;
    p += continuations + 1;
  }
  return true;
}

size_t QFIConvHelper::getUtf8Distance(const char* text, size_t a, size_t b) {
  size_t lo = std::min(a, b), hi = std::max(a, b);
  if (!text) return hi - lo;
  if (lo == hi) return 0;
  size_t readable = strnlen(text, hi);
  return countChars(reinterpret_cast<const unsigned char*>(text), readable, lo, hi);
}

void QFIConvHelper::getUtf8Distances(std::vector<_PairPosedUtf8Distance>& spans, const char* text,
                                     const std::vector<size_t>& offsets) {
  spans.clear();
  if (!text || offsets.size() < 2) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t readable = strnlen(text, offsets.back() > offsets.front() ? offsets.back() : offsets.front());
  for (size_t i = 1; i < offsets.size(); ++i) {
    size_t start = offsets[i - 1], next = offsets[i];
    if (next <= start) break;  // offsets must increase strictly
    _PairPosedUtf8Distance span;
    span.begin = start;
    span.end = next;
    span.distance = countChars(bytes, readable, start, next);
    spans.push_back(span);
  }
  std::sort(spans.begin(), spans.end());
}

size_t QFIConvHelper::getUtf8Distance(const std::vector<_PairPosedUtf8Distance>& spans, size_t a, size_t b) {
  size_t lo = std::min(a, b), hi = std::max(a, b);
  size_t sum = 0;
  size_t i = 0;
  while (i < spans.size() && spans[i].begin != lo) ++i;
  for (; i < spans.size(); ++i) {
    if (spans[i].end < hi) {
      sum += spans[i].distance;
    } else {
      if (spans[i].end == hi) sum += spans[i].distance;
      break;
    }
  }
  return sum == 0 ? hi - lo : sum;
}

bool QFIConvHelper::getUtf8CharPositions(std::vector<size_t>& positions, std::map<size_t, size_t>& byteToChar,
                                         const char* text, const std::vector<size_t>& offsets) {
  positions.clear();
  byteToChar.clear();
  if (!text || offsets.empty()) return false;
  positions.push_back(0);
  byteToChar[offsets[0]] = 0;
  if (offsets.size() == 1) return true;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t readable = strnlen(text, *std::max_element(offsets.begin(), offsets.end()));
  size_t count = 0;
  for (size_t i = 1; i < offsets.size(); ++i) {
    size_t previous = offsets[i - 1], next = offsets[i];
    if (previous >= next) break;
    count += countChars(bytes, readable, previous, next);
    positions.push_back(count);
    byteToChar[next] = count;
  }
  if (positions.size() == offsets.size()) return true;
  positions = offsets;
  byteToChar.clear();
  for (size_t offset : offsets) byteToChar[offset] = offset;
  return false;
}

}  // namespace qfbasic
