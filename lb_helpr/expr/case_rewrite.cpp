// Rewriters for letters outside ASCII (see case_table.h): every letter of
// the case table becomes the alternation of its forms, and a bracket class
// that holds multi-byte characters becomes an alternation of its
// multi-byte members and bracket runs of the others, since a byte class
// cannot hold a character of several bytes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lumbrin/expr/case_table.h"
#include "lumbrin/expr/pattern_rewrite.h"

namespace {

const int kAlternationSize = 40;

std::string utf8(const unsigned char* bytes) {
  return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), 4));
}

std::string alternationOf(const LbCaseRow& row) {
  if (row.threeForms) return "(" + utf8(row.own) + "|" + utf8(row.upper) + "|" + utf8(row.lower) + ")";
  return "(" + utf8(row.upper) + "|" + utf8(row.lower) + ")";
}

// Length of a backslash pair; an escaped multi-byte character is kept whole.
size_t escapeLength(const char* p) {
  unsigned code = 0;
  int n = (unsigned char)p[1] >= 0x80 ? _Utf8ToUnicode(p + 1, code) : 1;
  return 1 + (size_t)(n > 0 ? n : 1);
}

bool append(LbStringBuffer* out, const std::string& text) {
  return text.empty() || lb_core_StringBuffer_append(out, text.data(), (unsigned)text.size());
}

// Extent of the class at p ('[' ... ']'), or null when it is not closed.
const char* classEnd(const char* p) {
  const char* q = p + 1;
  if (*q == '^') ++q;
  if (*q == ']') ++q;
  while (*q && *q != ']') {
    int n = *q == '[' ? _IsPosixNotation(q) : 0;
    q += n ? n : ((*q == '\\' && q[1]) ? 2 : 1);
  }
  return *q ? q + 1 : nullptr;
}

// A run of ordinary class members as a bracket class of its own.
std::string runClass(const std::string& run) {
  if (!run.empty() && run[0] == '^') return "[\\" + run + "]";
  return "[" + run + "]";
}

int rewrite(LbStringBuffer* out, const char* pattern, bool caseSensitive) {
  if (!out || !pattern) return -1;
  std::string pending;
  const char* p = pattern;
  while (*p) {
    if (*p == '\\' && p[1]) {
      size_t n = escapeLength(p);
      pending.append(p, n);
      p += n;
    } else if (*p == '[') {
      if (!append(out, pending)) return -1;
      pending.clear();
      const char* next = p + 1;
      int n = _gen_UpperLowerRegExp_of_CharacterClass(out, p, &next, caseSensitive);
      if (n < 0) return -1;
      if (n > 0) {
        p = next;
      } else {
        const char* end = classEnd(p);
        const char* stop = end ? end : p + 1;
        pending.append(p, (size_t)(stop - p));
        p = stop;
      }
    } else if (*p == '"' && !caseSensitive) {
      // A quoted part: its table letters are cut out and the pieces
      // around them re-quoted; the whole stays one group so that an
      // operator after the quotes still applies to all of it.
      const char* q = p + 1;
      std::string rewritten, piece;
      bool changed = false;
      while (*q && *q != '"') {
        if (*q == '\\' && q[1]) {
          size_t n = escapeLength(q);
          piece.append(q, n);
          q += n;
          continue;
        }
        char alt[kAlternationSize];
        const char* after = q;
        int n = (unsigned char)*q >= 0x80 ? _gen_UpperLowerRegExp_of_NonAnsiCharset(alt, sizeof alt, q, &after) : 0;
        if (n < 0) return -1;
        if (n > 0) {
          if (!piece.empty()) rewritten += "\"" + piece + "\"";
          piece.clear();
          rewritten += alt;
          changed = true;
          q = after;
        } else if ((unsigned char)*q >= 0x80) {
          piece.append(q, (size_t)(after - q));
          q = after;
        } else {
          piece.push_back(*q++);
        }
      }
      const char* end = *q ? q + 1 : q;
      if (changed) {
        if (!piece.empty()) rewritten += "\"" + piece + "\"";
        pending += "(" + rewritten + ")";
      } else {
        pending.append(p, (size_t)(end - p));
      }
      p = end;
    } else if ((unsigned char)*p >= 0x80 && !caseSensitive) {
      char alt[kAlternationSize];
      const char* after = p;
      int n = _gen_UpperLowerRegExp_of_NonAnsiCharset(alt, sizeof alt, p, &after);
      if (n < 0) return -1;
      if (n > 0)
        pending += alt;
      else
        pending.append(p, (size_t)(after - p));
      p = after;
    } else {
      pending.push_back(*p++);
    }
  }
  return append(out, pending) ? 1 : -1;
}

}  // namespace

int _gen_UpperLowerRegExp_of_NonAnsiCharset(char* out, int size, const char* text, const char** next) {
  if (!out || !text || !next || size <= 20) return -1;
  unsigned code = 0;
  int length = _Utf8ToUnicode(text, code);
  if (length < 0) return -1;
  if (length <= 1) {
    *next = text + (length == 1 ? 1 : 0);
    return 0;
  }
  *next = text + length;
  const LbCaseRow* row = lb_pt_findCaseRow(code);
  if (!row) return 0;
  snprintf(out, (size_t)size, "%s", alternationOf(*row).c_str());
  return length;
}

int _gen_UpperLowerRegExp_of_CharacterClass(LbStringBuffer* out, const char* classStart, const char** next,
                                            bool caseSensitive) {
  if (!out || !classStart || !next || *classStart != '[') return -1;
  const char* p = classStart + 1;
  bool negated = false;
  if (*p == '^') {
    negated = true;
    ++p;
  }
  const char* membersStart = p;
  std::vector<std::string> alternatives;
  std::string run;
  bool anyMultiByte = false;
  bool first = true;
  while (*p && (*p != ']' || first)) {
    first = false;
    if (*p == '[') {
      int n = _IsPosixNotation(p);
      if (n) {
        run.append(p, (size_t)n);
        p += n;
        continue;
      }
    }
    if (*p == '\\' && p[1]) {
      size_t n = escapeLength(p);
      run.append(p, n);
      p += n;
      continue;
    }
    if ((unsigned char)*p < 0x80) {
      run.push_back(*p++);
      continue;
    }
    unsigned code = 0;
    int length = _Utf8ToUnicode(p, code);
    if (length < 2) return -1;
    bool rangeStart = p[length] == '-' && p[length + 1] != ']';
    bool rangeEnd = p > membersStart && p[-1] == '-' && p - 1 > membersStart;
    std::string alternative;
    if (!rangeStart && !rangeEnd) {
      // A character without a case row is its own alternative too: left
      // among the byte members it would match its bytes one by one.
      const LbCaseRow* row = caseSensitive ? nullptr : lb_pt_findCaseRow(code);
      alternative = row ? alternationOf(*row) : "(" + std::string(p, (size_t)length) + ")";
    }
    if (alternative.empty()) {
      run.append(p, (size_t)length);
    } else {
      if (!run.empty()) alternatives.push_back(runClass(run));
      run.clear();
      alternatives.push_back(alternative);
      anyMultiByte = true;
    }
    p += length;
  }
  if (*p != ']') {
    *next = classStart + 1;
    return 0;
  }
  *next = p + 1;
  if (negated || !anyMultiByte) return 0;
  if (!run.empty()) alternatives.push_back(runClass(run));
  std::string text;
  if (alternatives.size() == 1) {
    text = alternatives[0];
  } else {
    text = "(";
    for (size_t i = 0; i < alternatives.size(); ++i) text += (i ? "|" : "") + alternatives[i];
    text += ")";
  }
  if (!append(out, text)) return -1;
  return (int)(*next - classStart);
}

int lb_pt_replace_NonAnsiCharset(LbStringBuffer* out, const char* pattern) { return rewrite(out, pattern, false); }

int lb_pt_replace_NonAnsiCharset_CaseSensitive(LbStringBuffer* out, const char* pattern) {
  return rewrite(out, pattern, true);
}
