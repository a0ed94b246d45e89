// The literal bytes every match of a pattern consumes, read from the
// pattern's text (see qxePatternPrefilter.h). PCRE reports one such byte,
// the last; a pattern like an e-mail address holds a rarer one earlier ("@").
//
// The reading is deliberately narrow: a literal counts only when it stands
// in a branch with no alternative, outside classes and assertions, in plain,
// non-capturing or atomic groups, neither it nor an enclosing group under a
// quantifier that allows zero. Whatever the reader does not know (inline
// options, named groups, verbs, \Q..\E, comments, a stray quantifier) makes
// it claim nothing for the whole pattern.
#include <cctype>
#include <cstring>

#include "qxePatternPrefilter.h"

namespace {

class LiteralReader {
 public:
  explicit LiteralReader(const char* pattern) : p_(pattern) {}

  bool read(std::vector<unsigned char>& literals) {
    std::vector<unsigned char> found = alternation();
    if (!ok_ || *p_ != '\0') return false;
    literals = found;
    return true;
  }

 private:
  const char* p_;
  bool ok_ = true;

  std::vector<unsigned char> fail() {
    ok_ = false;
    return {};
  }

  std::vector<unsigned char> alternation() {
    std::vector<unsigned char> required = branch();
    bool alternatives = false;
    while (ok_ && *p_ == '|') {
      ++p_;
      branch();
      alternatives = true;
    }
    if (alternatives) required.clear();
    return required;
  }

  std::vector<unsigned char> branch() {
    std::vector<unsigned char> required;
    while (ok_ && *p_ != '\0' && *p_ != '|' && *p_ != ')') {
      std::vector<unsigned char> atom;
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
        std::vector<unsigned char> inner = alternation();
        if (!ok_ || *p_ != ')') return fail();
        ++p_;
        if (consuming) atom = inner;
      } else if (c == '[') {
        if (!skipClass()) return fail();
      } else if (c == '\\') {
        const unsigned char n = static_cast<unsigned char>(p_[1]);
        if (n == '\0') return fail();
        if (n >= 0x80) {
          p_ += 2;  // a character beyond ASCII: its quantifier covers bytes not read here
        } else if (isalnum(n)) {
          if (!skipEscape()) return fail();
        } else {
          atom.push_back(n);
          p_ += 2;
        }
      } else if (c == '*' || c == '+' || c == '?' || c == '{') {
        return fail();
      } else if (c == '.' || c == '^' || c == '$' || c >= 0x80) {
        ++p_;
      } else {
        atom.push_back(c);
        ++p_;
      }
      if (quantifierMinimum() > 0) required.insert(required.end(), atom.begin(), atom.end());
    }
    return required;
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
        if (value < 100000) value = value * 10 + (*q - '0');
      if (*q == ',') {
        ++q;
        while (isdigit(static_cast<unsigned char>(*q))) ++q;
      }
      if (*q != '}') return 1;
      p_ = q + 1;
      minimum = value;
    } else {
      return 1;
    }
    if (*p_ == '?' || *p_ == '+') ++p_;  // lazy or possessive
    return minimum;
  }

  // An escape of a letter or digit: a class, an assertion, a back reference
  // or a character by code; never claimed.
  bool skipEscape() {
    const char kind = p_[1];
    p_ += 2;
    if (kind == 'Q' || kind == 'E') return false;
    if (strchr("xopPgkN", kind) != nullptr && *p_ == '{') return skipTo('}');
    if (kind == 'k' && (*p_ == '<' || *p_ == '\'')) return skipTo(*p_ == '<' ? '>' : '\'');
    if (kind == 'g' && (*p_ == '<' || *p_ == '\'')) return skipTo(*p_ == '<' ? '>' : '\'');
    if (kind == 'c') {
      if (*p_ == '\0') return false;
      ++p_;
      return true;
    }
    if (kind == 'x') {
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

  bool skipClass() {
    ++p_;
    if (*p_ == '^') ++p_;
    if (*p_ == ']') ++p_;
    while (*p_ != '\0' && *p_ != ']') {
      if (*p_ == '\\') {
        if (p_[1] == '\0') return false;
        if (!isalnum(static_cast<unsigned char>(p_[1]))) {
          p_ += 2;
        } else if (!skipEscape()) {
          return false;
        }
      } else if (*p_ == '[' && (p_[1] == ':' || p_[1] == '=' || p_[1] == '.')) {
        const char closing[3] = {p_[1], ']', '\0'};
        const char* end = strstr(p_ + 2, closing);
        if (end == nullptr) return false;
        p_ = end + 2;
      } else {
        ++p_;
      }
    }
    if (*p_ != ']') return false;
    ++p_;
    return true;
  }
};

}  // namespace

bool qxeRequiredLiterals(const char* pattern, std::vector<unsigned char>& literals) {
  literals.clear();
  if (pattern == nullptr) return false;
  return LiteralReader(pattern).read(literals);
}
