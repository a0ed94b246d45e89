// The recursive wildcard matchers the iterative ones replaced, kept only as
// the reference the differential test compares against. Exponential on
// patterns with many stars: never call them outside tests.
#ifndef SERVERTASK_TESTS_RECURSIVE_WILDCARD_REFERENCE_H
#define SERVERTASK_TESTS_RECURSIVE_WILDCARD_REFERENCE_H

#include <ctype.h>
#include <string.h>

#include "KvBoundedText.h"
#include "KvLMBCS.h"

namespace wildcard_reference {

// Two recursive matchers with opposite conventions: lmbcsMatch takes the text first and returns 1
// for a match, while wildcardComp takes the pattern first and returns 0 for one. Both walk
// literals and '?' in step with the text and, at a star, call themselves for the rest of the
// pattern at later text positions. lmbcsMatch works in place and compares multibyte groups as
// units; wildcardComp folds bytes with toupper and works on local copies of what follows the star.
inline int lmbcsMatch(const char* text, const char* pattern) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  while (*p != 0) {
    // Once the text is used up, leftover '?' count as matching nothing, just like stars: "ab?"
    // matches "ab".
    if (*t == 0) {
      while (*p == '*' || *p == '?') ++p;
      return *p == 0 ? 1 : 0;
    }
    if (*p == '*') {
      if (p[1] == 0) return 1;
      for (const unsigned char* from = t; *from != 0; ++from) {
        if (lmbcsMatch(reinterpret_cast<const char*>(from), reinterpret_cast<const char*>(p + 1))) return 1;
      }
      return 0;
    }
    if (*p == '?') {
      ++p;
      ++t;
      continue;
    }
    if (lmbcs_toupper(*p) != lmbcs_toupper(*t)) return 0;
    bool patternGroup = IsLMBCSMultibyteGroup(*p);
    bool textGroup = IsLMBCSMultibyteGroup(*t);
    if (!patternGroup && !textGroup) {
      ++p;
      ++t;
      continue;
    }
    if (patternGroup != textGroup) return 0;
    int patternLength = LMBCSCharSizeBytes(p[1], p[0]);
    int textLength = LMBCSCharSizeBytes(t[1], t[0]);
    if (patternLength != textLength) return 0;
    // The lead bytes already compared equal, so this starts at 1. Trailing bytes must be
    // identical, without case folding, and a zero among them ends the match before the pointers
    // could step past a terminator.
    for (int i = 1; i <= patternLength; ++i) {
      if (p[i] != t[i]) return 0;
      if (p[i] == 0) return 0;
    }
    p += patternLength + 1;
    t += textLength + 1;
  }
  return *t == 0 ? 1 : 0;
}

inline void UpperCopy(char* dst, const char* src, size_t room) {
  size_t i = 0;
  for (; src[i] != 0 && i + 1 < room; ++i) dst[i] = static_cast<char>(toupper(static_cast<unsigned char>(src[i])));
  dst[i] = 0;
}

// Copies the text after the first star into 1024-byte buffers: only texts
// shorter than that are compared faithfully.
inline int wildcardComp(const char* pattern, const char* text) {
  if (pattern == nullptr || text == nullptr) return 1;
  const char* p = pattern;
  const char* t = text;
  while (*p != 0 && *p != '*') {
    if (*t == 0) return 1;
    if (*p != '?' && toupper(static_cast<unsigned char>(*p)) != toupper(static_cast<unsigned char>(*t))) return 1;
    ++p;
    ++t;
  }
  if (*p == 0) return *t == 0 ? 0 : 1;

  char textRest[1024];
  kv_strncpy(textRest, t, sizeof(textRest), (size_t)-1);
  while (*p == '*') ++p;
  char patternRest[1024];
  kv_strncpy(patternRest, p, sizeof(patternRest), (size_t)-1);
  if (patternRest[0] == 0) return 0;

  size_t k = 0;
  while (patternRest[k] == '?') ++k;
  size_t literalLength = strcspn(patternRest + k, "*?");
  size_t textLength = strlen(textRest);
  if (literalLength == 0) {
    if (textLength < k) return 1;
    if (patternRest[k] == 0) return 0;
    return wildcardComp(patternRest, textRest);
  }
  char literal[1024];
  memcpy(literal, patternRest + k, literalLength);
  literal[literalLength] = 0;
  UpperCopy(literal, literal, sizeof(literal));
  char upperText[1024];
  UpperCopy(upperText, textRest, sizeof(upperText));
  for (const char* hit = strstr(upperText, literal); hit != nullptr; hit = strstr(hit + 1, literal)) {
    size_t offset = static_cast<size_t>(hit - upperText);
    if (offset < k) continue;
    if (wildcardComp(patternRest, textRest + offset - k) == 0) return 0;
  }
  return 1;
}

}  // namespace wildcard_reference

#endif  // SERVERTASK_TESTS_RECURSIVE_WILDCARD_REFERENCE_H
