// Negated-class rewriter for case-sensitive patterns (see pattern_rewrite.h).
#include "lumbrin/expr/pattern_rewrite.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

const char* const kPosixNames[] = {"[:alpha:]", "[:digit:]", "[:alnum:]", "[:cntrl:]", "[:blank:]", "[:space:]",
                                   "[:graph:]", "[:print:]", "[:punct:]", "[:lower:]", "[:upper:]", "[:xdigit:]"};

bool isOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

// Returns the length of the class name at the start of text, 9 for "[:alpha:]" and 10 for
// "[:xdigit:]", or 0 when there is none. Names in capitals are not recognised.
int _IsPosixNotation(const char* text) {
  if (!text) return 0;
  for (const char* name : kPosixNames) {
    size_t n = strlen(name);
    if (strncmp(text, name, n) == 0) return (int)n;
  }
  return 0;
}

// Returns the bytes used, 0 at the end of the text, or -1 for malformed and four-byte sequences.
// C3 A9 gives (3 << 6) | 0x29 = 0xE9. Bytes are tested in order, so a sequence cut off by the
// terminator is not read past it.
int _Utf8ToUnicode(const char* text, unsigned& code) {
  const unsigned char* s = (const unsigned char*)text;
  if (s[0] == 0) return 0;
  if (s[0] < 0x80) {
    code = s[0];
    return 1;
  }
  if ((s[0] & 0xE0) == 0xC0 && (s[1] & 0xC0) == 0x80) {
    code = ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
    return 2;
  }
  if ((s[0] & 0xF0) == 0xE0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
    code = ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
    return 3;
  }
  return -1;
}

// Copies one negated class to out and, where it names a letter in one case only, adds the other
// case as an alternative. Returns the length consumed, 0 for an unclosed class with next just
// behind the bracket, or -1 for bad UTF-8 or a failed append.
int _replace_NegationCharacterClass(LbStringBuffer* out, const char* classStart, const char** next) {
  bool upper[26] = {}, lower[26] = {};
  const char* p = classStart + 2;  // after "[^"
  bool first = true;
  auto markLetter = [&](unsigned char c) {
    if (c >= 'A' && c <= 'Z')
      upper[c - 'A'] = true;
    else if (c >= 'a' && c <= 'z')
      lower[c - 'a'] = true;
  };
  // A closing bracket directly after "[^" is a member, so "[^]a]" excludes both characters.
  while (*p && (*p != ']' || first)) {
    first = false;
    if (*p == '[') {
      int n = _IsPosixNotation(p);
      if (n) {
        if (strncmp(p, "[:upper:]", 9) == 0)
          for (bool& b : upper) b = true;
        if (strncmp(p, "[:lower:]", 9) == 0)
          for (bool& b : lower) b = true;
        // Skipped as a whole, or the bracket ending the name would end the class.
        p += n;
        continue;
      }
    }
    if (*p == '\\') {
      char e = p[1];
      if (e == 0) break;
      size_t len = 2;
      // Octal escapes take three digits from \0 to \3 and two from \4 to \7, which keeps the value
      // within a byte: "\101" is four characters long, "\47" three.
      if (e >= '0' && e <= '3') {
        while (len < 4 && isOctal(p[len])) ++len;
      } else if (e >= '4' && e <= '7') {
        if (isOctal(p[2])) ++len;
      } else if (e == 'x' && isalnum((unsigned char)p[2])) {
        ++len;
        if (isalnum((unsigned char)p[3])) ++len;
      } else if (strchr("abfnrtv\\", e) == nullptr && isalpha((unsigned char)e)) {
        markLetter((unsigned char)e);
      }
      p += len;
      continue;
    }
    unsigned code = 0;
    int n = _Utf8ToUnicode(p, code);
    if (n < 0) return -1;
    if (n > 1) {
      p += n;
      continue;
    }
    unsigned char lo = (unsigned char)*p;
    // A hyphen just before the closing bracket is an ordinary member, as in "[^a-]".
    if (p[1] == '-' && p[2] && p[2] != ']') {
      unsigned char hi = (unsigned char)p[2];
      if (isupper(lo) && isupper(hi)) {
        for (int c = lo; c <= hi; ++c) upper[c - 'A'] = true;
      } else if (isupper(lo) && islower(hi)) {
        for (int c = lo; c <= 'Z'; ++c) upper[c - 'A'] = true;
        for (int c = 'a'; c <= hi; ++c) lower[c - 'a'] = true;
      } else if (isupper(lo) && hi >= 0x80) {
        for (int c = lo; c <= 'Z'; ++c) upper[c - 'A'] = true;
        for (bool& b : lower) b = true;
      } else if (islower(lo) && islower(hi)) {
        for (int c = lo; c <= hi; ++c) lower[c - 'a'] = true;
      } else if (islower(lo) && hi >= 0x80) {
        for (int c = lo; c <= 'z'; ++c) lower[c - 'a'] = true;
      }
      // Marking the end twice does no harm, and an end of several bytes is thereby decoded and
      // skipped whole.
      p += 2;  // the end is read again as an ordinary member
      continue;
    }
    markLetter(lo);
    ++p;
  }
  if (*p != ']') {
    *next = classStart + 1;
    return 0;
  }
  std::string listed;
  for (int i = 0; i < 26; ++i) {
    // A letter marked in both cases adds nothing, so "[^aA]" is copied unchanged.
    if (lower[i] && !upper[i]) listed.push_back((char)('A' + i));
    if (upper[i] && !lower[i]) listed.push_back((char)('a' + i));
  }
  ++p;
  *next = p;
  size_t length = (size_t)(p - classStart);
  std::string text(classStart, length);
  if (listed.empty()) {
    if (!lb_core_StringBuffer_append(out, text.data(), (unsigned)text.size())) return -1;
    return (int)length;
  }
  // "[^b-d]" becomes "([^b-d]|[BCD])". The parentheses make a following operator such as * apply
  // to both alternatives.
  std::string replaced = "(" + text + "|[" + listed + "])";
  if (!lb_core_StringBuffer_append(out, replaced.data(), (unsigned)replaced.size())) return -1;
  return (int)length;
}

// Returns 1, or -1 on null arguments, bad UTF-8 in a negated class or a failed append; out may
// then hold part of the result.
int lb_pt_replace_NegationCharacterClass_inExpression(LbStringBuffer* out, const char* pattern) {
  if (!out || !pattern) return -1;
  std::string pending;
  auto flush = [&]() {
    bool ok = pending.empty() || lb_core_StringBuffer_append(out, pending.data(), (unsigned)pending.size());
    pending.clear();
    return ok;
  };
  const char* p = pattern;
  while (*p) {
    // Keeps an escaped bracket or quote from opening a class or string.
    if (*p == '\\' && p[1]) {
      pending.append(p, 2);
      p += 2;
    } else if (*p == '"') {
      // An unclosed quote runs to the end of the pattern.
      const char* q = p + 1;
      while (*q && *q != '"') q += (*q == '\\' && q[1]) ? 2 : 1;
      if (*q) ++q;
      pending.append(p, (size_t)(q - p));
      p = q;
    } else if (p[0] == '[' && p[1] == '^') {
      // The class is written straight to out, so the text before it must go first.
      if (!flush()) return -1;
      const char* next = p;
      int n = _replace_NegationCharacterClass(out, p, &next);
      if (n < 0) return -1;
      // An unclosed class is no class: its bracket is kept as plain text and the scan goes on at
      // the caret.
      if (n == 0)
        pending.push_back(*p++);
      else
        p = next;
    } else if (*p == '[') {
      const char* q = p + 1;
      // Plain classes are copied unchanged, but their end must be found by the same rules, or a
      // quote or "[^" inside would be misread.
      if (*q == ']') ++q;
      while (*q && *q != ']') {
        int n = *q == '[' ? _IsPosixNotation(q) : 0;
        q += n ? n : ((*q == '\\' && q[1]) ? 2 : 1);
      }
      if (*q) ++q;
      pending.append(p, (size_t)(q - p));
      p = q;
    } else {
      pending.push_back(*p++);
    }
  }
  return flush() ? 1 : -1;
}
