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
//
// Classes of punctuation and digits alone are required the way literals
// are. The most bytes a match can consume is summed from each atom's widest
// character (a letter that may match without case can be a three-byte
// sign; a negated class or dot any character) times each quantifier's
// maximum; an unbounded quantifier or a character beyond ASCII in the
// pattern leaves it unknown. A gram is a run of atoms that each match one
// byte of a known set and follow one another in every match (an assertion
// between them consumes nothing; an optional or repeated-to-more atom, a
// reference or an alternative parts them); the one narrowing a text down
// most is kept.
//
// How far an attempt reads is summed the same way: from where it starts,
// every character it reads (up to four bytes even for a one-byte atom, as
// a failing UTF-8 read decodes a whole character) and every assertion's
// own reading, a look-behind's too (it reads up to the point where it
// stands and no further than its own look-ahead). The steps of an attempt
// bound its backtracking: a sequence runs its tail once for each way its
// head can end, a repeat of one character ends in as many ways as its
// counts, an assertion is atomic.
//
// A second, smaller reader tells whether the value group is the whole
// match: assertions, one capturing group, assertions, and no capture inside
// the assertions before it.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "qxePatternPrefilter.h"

namespace {

const int kCountCap = 100000;
const long long kUnbounded = 1LL << 40;
const long long kCharBytes = 4;  // the longest UTF-8 character

long long boundedProduct(long long bytes, long long count) {
  if (bytes == 0 || count == 0) return 0;
  if (bytes >= kUnbounded || count >= kUnbounded) return kUnbounded;
  return std::min(bytes * count, kUnbounded);
}

using Gram = std::vector<QxeByteSet>;

const size_t kGramCap = 16;

// How much a gram narrows a text down: nothing without a rare member, else
// its length, then the fewer bytes its sets hold.
size_t gramScore(const Gram& gram) {
  bool rare = false;
  size_t members = 0;
  for (const QxeByteSet& set : gram) {
    rare = rare || set.rare();
    for (int w = 0; w < 4; ++w) members += static_cast<size_t>(__builtin_popcountll(set.bits[w]));
  }
  return rare ? gram.size() * 8192 - members : 0;
}

struct Needs {
  std::vector<unsigned char> literals;
  std::vector<QxeByteSet> classes;
  int digits = 0;
  long long maxBytes = 0;
  Gram gram;             // bytes every match holds one after another
  Gram prefix;           // bytes every match starts with
  bool fixed = false;    // every match is prefix and no more
  bool consumes = true;  // false for assertions and anchors
  bool exact = false;    // one byte of exactSet
  QxeByteSet exactSet;
  long long reach = 0;  // bytes read from the start, assertions included
  long long steps = 0;  // atoms an attempt may try, backtracking included
  long long ways = 1;   // ends a match of it may be backtracked to
  bool unit = true;     // a character, class, escape or anchor (no group)
};

long long boundedSum(long long a, long long b) { return std::min(kUnbounded, a + b); }

void considerGram(Needs& needs, const Gram& gram) {
  if (gramScore(gram) > gramScore(needs.gram)) needs.gram = gram;
}

class LiteralReader {
 public:
  LiteralReader(const char* pattern, bool wideLetters, bool caseless)
      : p_(pattern), wideLetters_(wideLetters), caseless_(caseless) {}

  bool read(QxePatternNeeds& needs) {
    Needs found = alternation();
    if (!ok_ || *p_ != '\0') return false;
    needs.literals = found.literals;
    needs.classes = found.classes;
    needs.digits = found.digits;
    needs.maxBytes = found.maxBytes >= kUnbounded ? INT_MAX : static_cast<int>(found.maxBytes);
    needs.gram = gramScore(found.gram) > 0 ? found.gram : Gram();
    needs.reach = found.reach >= kUnbounded ? INT_MAX : static_cast<int>(found.reach);
    needs.steps = found.steps >= kUnbounded ? INT_MAX : static_cast<int>(found.steps);
    return true;
  }

 private:
  const char* p_;
  const bool wideLetters_;
  const bool caseless_;
  bool ok_ = true;
  int groups_ = 0;                        // capturing groups opened so far
  std::vector<long long> groupMaxBytes_;  // per closed group (kUnbounded while open)

  long long letterBytes() const { return wideLetters_ ? 3 : 1; }

  // Adds the bytes an ASCII character matches as one byte; false when it
  // may match a longer character.
  bool addExact(QxeByteSet& set, unsigned char c) const {
    if (!isalpha(c)) {
      set.add(c);
      return true;
    }
    if (wideLetters_) return false;
    set.add(c);
    if (caseless_) set.add(static_cast<unsigned char>(c ^ 0x20));
    return true;
  }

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
      needs.maxBytes = std::max(needs.maxBytes, other.maxBytes);
      needs.reach = std::max(needs.reach, other.reach);
      needs.steps = boundedSum(needs.steps, other.steps);
      needs.ways = boundedSum(needs.ways, other.ways);
      alternatives = true;
    }
    if (alternatives) needs.steps = boundedSum(needs.steps, 1);
    if (alternatives) {
      needs.literals.clear();
      needs.classes.clear();
      needs.gram.clear();
      needs.prefix.clear();
      needs.fixed = false;
    }
    return needs;
  }

  Needs branch() {
    Needs needs;
    // The gram of bytes read one after another up to here, and whether it
    // is the branch's start.
    Gram current;
    bool atStart = true;
    const auto breakGram = [&](const Gram& carried) {
      considerGram(needs, current);
      if (atStart) needs.prefix = current;
      atStart = false;
      current = carried;
    };
    while (ok_ && *p_ != '\0' && *p_ != '|' && *p_ != ')') {
      Needs atom;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '(') {
        ++p_;
        bool consuming = true;
        int group = 0;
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
        } else {
          group = ++groups_;
          groupMaxBytes_.resize(static_cast<size_t>(group) + 1, kUnbounded);
        }
        Needs inner = alternation();
        if (!ok_ || *p_ != ')') return fail();
        ++p_;
        if (group > 0) groupMaxBytes_[static_cast<size_t>(group)] = inner.maxBytes;
        if (consuming) {
          atom = inner;
        } else {
          atom.consumes = false;
          atom.reach = inner.reach;
          atom.steps = inner.steps;
        }
        atom.unit = false;
        atom.steps = boundedSum(atom.steps, 1);
      } else if (c == '[') {
        ClassInfo info;
        if (!skipClass(info)) return fail();
        atom.digits = info.digitsOnly ? 1 : 0;
        atom.maxBytes = info.maxBytes;
        if (info.plain && !info.members.empty()) atom.classes.push_back(info.members);
        atom.exact = info.exactOk && !info.exact.empty();
        atom.exactSet = info.exact;
        atom.reach = std::max(atom.maxBytes, kCharBytes);
      } else if (c == '\\') {
        const unsigned char n = static_cast<unsigned char>(p_[1]);
        if (n == '\0') return fail();
        if (n >= 0x80) {
          p_ += 2;  // a character beyond ASCII: its quantifier covers bytes not read here
          atom.maxBytes = kUnbounded;
          atom.reach = kUnbounded;
        } else if (isalnum(n)) {
          atom.digits = n == 'd' ? 1 : 0;
          atom.maxBytes = escapeMaxBytes(p_);
          atom.consumes = atom.maxBytes != 0;
          atom.reach = atom.consumes ? std::max(atom.maxBytes, kCharBytes) : assertionReach(n);
          if (n == 'K') atom.reach = kUnbounded;  // the match then starts elsewhere than its attempt
          if (n == 'd') {
            atom.exact = true;
            atom.exactSet = QxeByteSet::digits();
          }
          if (!skipEscape()) return fail();
        } else {
          atom.literals.push_back(n);
          atom.maxBytes = 1;
          atom.reach = kCharBytes;
          atom.exact = addExact(atom.exactSet, n);
          p_ += 2;
        }
      } else if (c == '*' || c == '+' || c == '?' || c == '{') {
        return fail();
      } else if (c == '^' || c == '$') {
        atom.consumes = false;
        atom.reach = c == '$' ? kCharBytes : 0;  // "$" reads a newline and asks for the end behind it
        ++p_;
      } else if (c == '.' || c >= 0x80) {
        atom.maxBytes = c == '.' ? 4 : kUnbounded;
        atom.reach = atom.maxBytes;
        ++p_;
      } else {
        atom.literals.push_back(c);
        atom.digits = isdigit(c) ? 1 : 0;
        atom.maxBytes = isalpha(c) ? letterBytes() : 1;
        atom.reach = kCharBytes;
        atom.exact = addExact(atom.exactSet, c);
        ++p_;
      }
      long long maximum = 1;
      const int minimum = quantifier(maximum);
      // Grams: bytes that stand one after another in every match. An
      // assertion or anchor consumes nothing and leaves the gram open.
      if (atom.consumes) {
        if (minimum == 0) {
          breakGram(Gram());
        } else if (atom.exact) {
          for (int k = 0; k < minimum && current.size() < kGramCap; ++k) current.push_back(atom.exactSet);
          if (maximum != minimum) breakGram(Gram(1, atom.exactSet));  // the last copy meets what follows
        } else {
          // A group (or any other atom, with no prefix): its start follows
          // the gram read so far; only a group that is one fixed run of
          // bytes, once, lets the gram go on behind it.
          considerGram(needs, atom.gram);
          current.insert(current.end(), atom.prefix.begin(), atom.prefix.end());
          if (current.size() > kGramCap) current.resize(kGramCap);
          if (!(atom.fixed && minimum == 1 && maximum == 1)) breakGram(Gram());
        }
      }
      if (minimum > 0) {
        needs.literals.insert(needs.literals.end(), atom.literals.begin(), atom.literals.end());
        needs.classes.insert(needs.classes.end(), atom.classes.begin(), atom.classes.end());
        const long long digits = needs.digits + static_cast<long long>(atom.digits) * minimum;
        needs.digits = static_cast<int>(std::min<long long>(digits, kCountCap));
      }
      // Repeat k starts at most (k - 1) times the atom's widest text on.
      long long reach = 0;
      if (maximum >= kUnbounded)
        reach = kUnbounded;
      else if (maximum > 0)
        reach = boundedSum(boundedProduct(atom.maxBytes, maximum - 1), atom.reach);
      needs.reach = std::max(needs.reach, boundedSum(needs.maxBytes, reach));
      long long ways = 1, steps = 0;
      repeatedAttempt(atom, minimum, maximum, ways, steps);
      needs.steps = boundedSum(needs.steps, mulBounded(needs.ways, steps));
      needs.ways = mulBounded(needs.ways, ways);
      needs.maxBytes = std::min(kUnbounded, needs.maxBytes + boundedProduct(atom.maxBytes, maximum));
    }
    considerGram(needs, current);
    if (atStart) {
      needs.prefix = current;
      needs.fixed = true;
    }
    return needs;
  }

  static long long mulBounded(long long a, long long b) {
    if (a == 0 || b == 0) return 0;
    if (a >= kUnbounded || b >= kUnbounded || a > kUnbounded / b) return kUnbounded;
    return a * b;
  }

  // The ways and steps of an atom repeated minimum to maximum times: a
  // character backs off one count at a time; a group is its copies in a
  // row, the ones past the minimum each optional.
  static void repeatedAttempt(const Needs& atom, int minimum, long long maximum, long long& ways, long long& steps) {
    if (maximum >= kUnbounded) {
      ways = steps = kUnbounded;
      return;
    }
    if (atom.unit) {
      ways = maximum - minimum + 1;
      steps = boundedSum(maximum, ways);
      return;
    }
    ways = 1;
    steps = 0;
    for (long long k = 0; k < maximum && steps < kUnbounded; ++k) {
      const bool optional = k >= minimum;
      steps = boundedSum(steps, mulBounded(ways, boundedSum(atom.steps, optional ? 1 : 0)));
      ways = mulBounded(ways, boundedSum(atom.ways, optional ? 1 : 0));
    }
    if (steps >= kUnbounded) ways = kUnbounded;
  }

  // Bytes an assertion escape reads from where it stands: a word boundary
  // decodes the character there, "\Z" also a newline before the end, "\z"
  // asks whether the end is there.
  static long long assertionReach(unsigned char kind) {
    switch (kind) {
      case 'b':
      case 'B':
      case 'Z':
        return kCharBytes;
      case 'z':
        return 1;
      default:
        return 0;  // \A and \G read nothing ahead
    }
  }

  // Reads a quantifier after an atom; its minimum (1 when there is none)
  // and its maximum in maximum (kUnbounded when there is none).
  int quantifier(long long& maximum) {
    int minimum = 1;
    maximum = 1;
    if (*p_ == '?' || *p_ == '*') {
      minimum = 0;
      maximum = *p_ == '?' ? 1 : kUnbounded;
      ++p_;
    } else if (*p_ == '+') {
      maximum = kUnbounded;
      ++p_;
    } else if (*p_ == '{') {
      const char* q = p_ + 1;
      if (!isdigit(static_cast<unsigned char>(*q))) return 1;  // a literal brace: the branch fails on it
      int value = 0;
      for (; isdigit(static_cast<unsigned char>(*q)); ++q)
        if (value < kCountCap) value = value * 10 + (*q - '0');
      long long upper = value;
      if (*q == ',') {
        ++q;
        if (!isdigit(static_cast<unsigned char>(*q))) upper = kUnbounded;
        long long high = 0;
        for (; isdigit(static_cast<unsigned char>(*q)); ++q)
          if (high < kCountCap) high = high * 10 + (*q - '0');
        if (upper != kUnbounded) upper = high >= kCountCap ? kUnbounded : high;
      }
      if (*q != '}') return 1;
      p_ = q + 1;
      minimum = std::min(value, kCountCap);
      maximum = value >= kCountCap ? kUnbounded : std::max<long long>(upper, value);
    } else {
      return 1;
    }
    if (*p_ == '?' || *p_ == '+') ++p_;  // lazy or possessive
    return minimum;
  }

  // The widest character an escape of a letter or digit at e matches (0 for
  // assertions; back references their group's widest text).
  long long escapeMaxBytes(const char* e) const {
    const char kind = e[1];
    if (isdigit(static_cast<unsigned char>(kind))) {
      if (kind == '0') return kUnbounded;  // a character by octal code
      int number = 0;
      for (const char* q = e + 1; isdigit(static_cast<unsigned char>(*q)) && number < kCountCap; ++q)
        number = number * 10 + (*q - '0');
      // Without case a reference may match another form of the text, of
      // another length.
      if (wideLetters_ || number <= 0 || number > groups_ || static_cast<size_t>(number) >= groupMaxBytes_.size())
        return kUnbounded;
      return groupMaxBytes_[static_cast<size_t>(number)];
    }
    switch (kind) {
      case 'd':
      case 'c':
      case 'a':
      case 'e':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return 1;
      case 'w':
      case 's':
        return 2;  // characters below 256 without Unicode properties
      case 'b':
      case 'B':
      case 'A':
      case 'z':
      case 'Z':
      case 'G':
      case 'K':
        return 0;
      case 'D':
      case 'W':
      case 'S':
      case 'h':
      case 'H':
      case 'v':
      case 'V':
      case 'N':
      case 'C':
        return 4;
      default:
        return kUnbounded;  // \x, \p, \R, \X, \g, \k and the rest: left unknown
    }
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

  struct ClassInfo {
    bool digitsOnly = true;  // members are ASCII digits alone
    bool plain = true;       // members are ASCII digits and punctuation, listed in members
    QxeByteSet members;
    long long maxBytes = 1;  // the widest member character
    bool exactOk = true;     // every member is one byte of exact
    QxeByteSet exact;
  };

  // Passes over a class, telling what it holds.
  bool skipClass(ClassInfo& info) {
    ++p_;
    if (*p_ == '^') {
      info.digitsOnly = false;
      info.plain = false;
      info.exactOk = false;
      info.maxBytes = 4;
      ++p_;
    }
    bool first = true;
    while (*p_ != '\0' && (*p_ != ']' || first)) {
      first = false;
      if (*p_ == '\\') {
        if (p_[1] == '\0') return false;
        const unsigned char n = static_cast<unsigned char>(p_[1]);
        if (n != 'd') info.digitsOnly = false;
        if (!isalnum(n)) {
          if (n >= 0x80) {
            info.plain = false;
            info.exactOk = false;
            info.maxBytes = 4;
          } else {
            info.members.add(n);
            info.exact.add(n);
          }
          p_ += 2;
        } else {
          if (n == 'd') {
            for (unsigned char b = '0'; b <= '9'; ++b) info.members.add(b), info.exact.add(b);
          } else {
            info.plain = false;
            info.exactOk = false;
          }
          const long long bytes = escapeMaxBytes(p_);
          info.maxBytes = std::max(info.maxBytes, bytes == 0 || bytes >= kUnbounded ? 4 : bytes);
          if (!skipEscape()) return false;
        }
        if (*p_ == '-' && p_[1] != ']') {  // a range from an escape: members not known
          info.digitsOnly = false;
          info.plain = false;
          info.exactOk = false;
          info.maxBytes = 4;
        }
      } else if (*p_ == '[' && (p_[1] == ':' || p_[1] == '=' || p_[1] == '.')) {
        const char closing[3] = {p_[1], ']', '\0'};
        const char* end = strstr(p_ + 2, closing);
        if (end == nullptr) return false;
        if (strncmp(p_, "[:digit:]", 9) != 0) {
          info.digitsOnly = false;
          info.plain = false;
          info.exactOk = false;
          info.maxBytes = std::max(info.maxBytes, wideLetters_ ? 3LL : 2LL);
        } else {
          for (unsigned char b = '0'; b <= '9'; ++b) info.members.add(b), info.exact.add(b);
        }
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
        if (!isdigit(low) || !isdigit(high)) info.digitsOnly = false;
        if (low >= 0x80 || high >= 0x80) {
          info.plain = false;
          info.exactOk = false;
          info.maxBytes = 4;
        } else {
          for (int b = low; b <= high; ++b) {
            if (isalpha(b)) {
              info.plain = false;
              info.maxBytes = std::max(info.maxBytes, letterBytes());
            } else {
              info.members.add(static_cast<unsigned char>(b));
            }
            if (!addExact(info.exact, static_cast<unsigned char>(b))) info.exactOk = false;
          }
        }
      }
    }
    if (*p_ != ']') return false;
    ++p_;
    return true;
  }
};

}  // namespace

bool qxeReadPatternNeeds(const char* pattern, QxePatternNeeds& needs, bool wideLetters, bool caseless) {
  needs = QxePatternNeeds();
  if (pattern == nullptr) return false;
  return LiteralReader(pattern, wideLetters, caseless).read(needs);
}

namespace {

// Walks a pattern's top level: assertions, then one capturing group, then
// assertions. Only non-capturing groups may stand inside the assertions, so
// that the value group is group 1.
class ValueShapeReader {
 public:
  explicit ValueShapeReader(const char* pattern) : p_(pattern) {}

  bool read() {
    while (assertionAhead())
      if (!skipGroup(false)) return false;
    if (p_[0] != '(' || p_[1] == '?' || p_[1] == '*') return false;
    if (!skipGroup(true)) return false;
    while (assertionAhead())
      if (!skipGroup(false)) return false;
    return *p_ == '\0';
  }

 private:
  const char* p_;

  bool assertionAhead() const {
    return p_[0] == '(' && p_[1] == '?' &&
           (p_[2] == '=' || p_[2] == '!' || (p_[2] == '<' && (p_[3] == '=' || p_[3] == '!')));
  }

  // Passes over the group at p_ and its nested groups. Plain (capturing)
  // groups are allowed only where captures is true; assertions, atomic and
  // non-capturing groups everywhere.
  bool skipGroup(bool captures) {
    int depth = 0;
    do {
      const char c = *p_;
      if (c == '\0') return false;
      if (c == '\\') {
        // \K moves the start of the match; \Q..\E is not read here.
        if (p_[1] == '\0' || p_[1] == 'Q' || p_[1] == 'E' || p_[1] == 'K') return false;
        p_ += 2;
        continue;
      }
      if (c == '[') {
        if (!skipClass()) return false;
        continue;
      }
      if (c == '(') {
        if (p_[1] == '*') return false;
        if (p_[1] == '?') {
          const bool known = p_[2] == ':' || p_[2] == '>' || p_[2] == '=' || p_[2] == '!' ||
                             (p_[2] == '<' && (p_[3] == '=' || p_[3] == '!'));
          if (!known) return false;  // options, names, branch resets, comments, recursion
        } else if (!captures) {
          return false;  // a capture inside an assertion would come first
        }
        ++depth;
      } else if (c == ')') {
        --depth;
      }
      ++p_;
    } while (depth > 0);
    return true;
  }

  bool skipClass() {
    ++p_;
    if (*p_ == '^') ++p_;
    if (*p_ == ']') ++p_;  // a leading ']' is a member
    while (*p_ != '\0' && *p_ != ']') {
      if (*p_ == '\\') {
        if (p_[1] == '\0' || p_[1] == 'Q' || p_[1] == 'E') return false;
        p_ += 2;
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

bool qxePatternValueIsMatch(const char* pattern) { return pattern != nullptr && ValueShapeReader(pattern).read(); }
