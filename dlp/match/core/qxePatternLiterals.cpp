// What every match of a pattern consumes, read from the pattern's text (see
// qxePatternPrefilter.h): literal bytes, and the least number of ASCII
// digits. PCRE reports one required byte, the last; a pattern like an e-mail
// address holds a rarer one earlier ("@"), and a number pattern needs many
// digits close together, which ordinary words with a few digits lack.
//
// The reading is deliberately narrow. A literal counts only when it stands
// in a branch with no alternative, outside classes and assertions, in plain,
// non-capturing or atomic groups, neither it nor an enclosing group under a
// quantifier that allows zero. Digits are counted from \d, digit literals
// and classes of digits only, times each quantifier's minimum, and a group
// with alternatives counts its poorest branch. Whatever the reader does not
// know (inline options, named groups, verbs, \Q..\E, comments, a stray
// quantifier) makes it claim nothing for the whole pattern.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "qxePatternPrefilter.h"

namespace {

const int kCountCap = 100000;

struct Needs {
  std::vector<unsigned char> literals;
  int digits = 0;
};

class LiteralReader {
 public:
  explicit LiteralReader(const char* pattern) : p_(pattern) {}

  bool read(QxePatternNeeds& needs) {
    Needs found = alternation();
    if (!ok_ || *p_ != '\0') return false;
    needs.literals = found.literals;
    needs.digits = found.digits;
    return true;
  }

 private:
  const char* p_;
  bool ok_ = true;

  Needs fail() {
    ok_ = false;
    return Needs();
  }

  Needs alternation() {
    Needs needs = branch();
    bool alternatives = false;
    while (ok_ && *p_ == '|') {
      ++p_;
      const Needs other = branch();
      needs.digits = std::min(needs.digits, other.digits);
      alternatives = true;
    }
    if (alternatives) needs.literals.clear();
    return needs;
  }

  Needs branch() {
    Needs needs;
    while (ok_ && *p_ != '\0' && *p_ != '|' && *p_ != ')') {
      Needs atom;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '(') {
        ++p_;
        bool consuming = true;
        if (*p_ == '?') {
          if (p_[1] == ':' || p_[1] == '>') {
            p_ += 2;
          } else if (p_[1] == '=' || p_[1] == '!') {
            p_ += 2;
            consuming = false;
          } else if (p_[1] == '<' && (p_[2] == '=' || p_[2] == '!')) {
            p_ += 3;
            consuming = false;
          } else {
            return fail();  // options, names, comments, recursion
          }
        } else if (*p_ == '*') {
          return fail();  // verbs
        }
        Needs inner = alternation();
        if (!ok_ || *p_ != ')') return fail();
        ++p_;
        if (consuming) atom = inner;
      } else if (c == '[') {
        bool digitsOnly = false;
        if (!skipClass(digitsOnly)) return fail();
        atom.digits = digitsOnly ? 1 : 0;
      } else if (c == '\\') {
        const unsigned char n = static_cast<unsigned char>(p_[1]);
        if (n == '\0') return fail();
        if (n >= 0x80) {
          p_ += 2;  // a character beyond ASCII: its quantifier covers bytes not read here
        } else if (isalnum(n)) {
          atom.digits = n == 'd' ? 1 : 0;
          if (!skipEscape()) return fail();
        } else {
          atom.literals.push_back(n);
          p_ += 2;
        }
      } else if (c == '*' || c == '+' || c == '?' || c == '{') {
        return fail();
      } else if (c == '.' || c == '^' || c == '$' || c >= 0x80) {
        ++p_;
      } else {
        atom.literals.push_back(c);
        atom.digits = isdigit(c) ? 1 : 0;
        ++p_;
      }
      const int minimum = quantifierMinimum();
      if (minimum > 0) {
        needs.literals.insert(needs.literals.end(), atom.literals.begin(), atom.literals.end());
        const long long digits = needs.digits + static_cast<long long>(atom.digits) * minimum;
        needs.digits = static_cast<int>(std::min<long long>(digits, kCountCap));
      }
    }
    return needs;
  }

  // Reads a quantifier after an atom; its minimum (1 when there is none).
  int quantifierMinimum() {
    int minimum = 1;
    if (*p_ == '?' || *p_ == '*') {
      minimum = 0;
      ++p_;
    } else if (*p_ == '+') {
      ++p_;
    } else if (*p_ == '{') {
      const char* q = p_ + 1;
      if (!isdigit(static_cast<unsigned char>(*q))) return 1;  // a literal brace: the branch fails on it
      int value = 0;
      for (; isdigit(static_cast<unsigned char>(*q)); ++q)
        if (value < kCountCap) value = value * 10 + (*q - '0');
      if (*q == ',') {
        ++q;
        while (isdigit(static_cast<unsigned char>(*q))) ++q;
      }
      if (*q != '}') return 1;
      p_ = q + 1;
      minimum = std::min(value, kCountCap);
    } else {
      return 1;
    }
    if (*p_ == '?' || *p_ == '+') ++p_;  // lazy or possessive
    return minimum;
  }

  // An escape of a letter or digit: a class, an assertion, a back reference
  // or a character by code; never a claimed literal.
  bool skipEscape() {
    const char kind = p_[1];
    p_ += 2;
    if (kind == 'Q' || kind == 'E') return false;
    if (strchr("xopPgkN", kind) != nullptr && *p_ == '{') return skipTo('}');
    if ((kind == 'k' || kind == 'g') && (*p_ == '<' || *p_ == '\'')) return skipTo(*p_ == '<' ? '>' : '\'');
    if (kind == 'c') {
      if (*p_ == '\0') return false;
      ++p_;
    } else if (kind == 'x') {
      for (int i = 0; i < 2 && isxdigit(static_cast<unsigned char>(*p_)); ++i) ++p_;
    } else if (kind == 'p' || kind == 'P') {
      if (*p_ == '\0') return false;
      ++p_;
    } else if (isdigit(static_cast<unsigned char>(kind)) || kind == 'g') {
      while (isdigit(static_cast<unsigned char>(*p_)) || *p_ == '-') ++p_;
    }
    return true;
  }

  bool skipTo(char close) {
    const char* end = strchr(p_ + 1, close);
    if (end == nullptr) return false;
    p_ = end + 1;
    return true;
  }

  // Passes over a class; digitsOnly when its members are ASCII digits alone.
  bool skipClass(bool& digitsOnly) {
    ++p_;
    digitsOnly = true;
    if (*p_ == '^') {
      digitsOnly = false;
      ++p_;
    }
    bool first = true;
    while (*p_ != '\0' && (*p_ != ']' || first)) {
      first = false;
      if (*p_ == '\\') {
        if (p_[1] == '\0') return false;
        if (p_[1] != 'd') digitsOnly = false;
        if (!isalnum(static_cast<unsigned char>(p_[1]))) {
          p_ += 2;
        } else if (!skipEscape()) {
          return false;
        }
      } else if (*p_ == '[' && (p_[1] == ':' || p_[1] == '=' || p_[1] == '.')) {
        const char closing[3] = {p_[1], ']', '\0'};
        const char* end = strstr(p_ + 2, closing);
        if (end == nullptr) return false;
        if (strncmp(p_, "[:digit:]", 9) != 0) digitsOnly = false;
        p_ = end + 2;
      } else {
        // A single byte, or a range from it when a '-' and an end follow.
        const unsigned char low = static_cast<unsigned char>(*p_);
        unsigned char high = low;
        if (p_[1] == '-' && p_[2] != ']' && p_[2] != '\0') {
          if (p_[2] == '\\' || p_[2] == '[') return false;  // a range to an escape: left alone
          high = static_cast<unsigned char>(p_[2]);
          p_ += 3;
        } else {
          ++p_;
        }
        if (!isdigit(low) || !isdigit(high)) digitsOnly = false;
      }
    }
    if (*p_ != ']') return false;
    ++p_;
    return true;
  }
};

}  // namespace

bool qxeReadPatternNeeds(const char* pattern, QxePatternNeeds& needs) {
  needs = QxePatternNeeds();
  if (pattern == nullptr) return false;
  return LiteralReader(pattern).read(needs);
}
