// literal_screen.cpp - necessary literals of rule patterns and the pass that
// finds them (see literal_screen.h).
//
// The reading of a pattern is deliberately narrow: plain characters,
// escaped punctuation, classes, ".", anchors, the common one-character
// escapes, groups "(...)" and "(?:...)", alternation and quantifiers. Any
// other construct (other escapes, lookaround, inline options, named groups,
// "{" that is no quantifier, extended syntax) leaves the rule unscreened.
#include "literal_screen.h"

#include <pcre.h>
#include <string.h>

#include <algorithm>

namespace korvi {

namespace {

constexpr size_t kMinLiteral = 3;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A set of literals of which every match holds one; the shortest literal
// decides how much a set screens.
struct LiteralSet {
  bool known = false;
  std::vector<std::string> literals;
  size_t Shortest() const {
    size_t shortest = SIZE_MAX;
    for (const std::string& literal : literals) shortest = std::min(shortest, literal.size());
    return shortest;
  }
  // Keeps the better of this and another candidate of one sequence.
  void Consider(LiteralSet candidate) {
    if (!candidate.known) return;
    if (!known || candidate.Shortest() > Shortest() ||
        (candidate.Shortest() == Shortest() && candidate.literals.size() < literals.size())) {
      *this = std::move(candidate);
    }
  }
};

class PatternReader {
 public:
  explicit PatternReader(const std::string& expression) : e_(expression) {}

  // Every match holds a literal of each clause. A pattern of one
  // alternative gives each of its mandatory runs and groups as a clause;
  // one of several alternatives gives one clause, the union of their best.
  bool Read(std::vector<LiteralSet>* clauses) {
    clauses->clear();
    std::vector<LiteralSet> first;
    LiteralSet all = Alternation(0, &first);
    if (!ok_ || at_ != e_.size() || !all.known) return false;
    if (alternatives_ == 1) {
      *clauses = std::move(first);
    } else {
      clauses->push_back(std::move(all));
    }
    return !clauses->empty();
  }

 private:
  // Alternatives up to ")" (depth > 0) or the end: the union of theirs. At
  // the top, *clauses gets every candidate of the first alternative.
  LiteralSet Alternation(int depth, std::vector<LiteralSet>* clauses = nullptr) {
    LiteralSet all;
    all.known = true;
    for (int count = 0;; ++count) {
      LiteralSet one = Sequence(depth, count == 0 ? clauses : nullptr);
      if (depth == 0) alternatives_ = count + 1;
      if (!one.known) all.known = false;
      if (all.known) all.literals.insert(all.literals.end(), one.literals.begin(), one.literals.end());
      if (!ok_ || at_ >= e_.size() || e_[at_] != '|') break;
      ++at_;
    }
    if (!all.known) all.literals.clear();
    return all;
  }

  // One alternative: its best mandatory literal run or group (and, when
  // asked, every one of them).
  LiteralSet Sequence(int depth, std::vector<LiteralSet>* candidates) {
    LiteralSet best;
    std::string run;
    auto consider = [&](LiteralSet candidate) {
      if (!candidate.known || candidate.Shortest() < kMinLiteral) return;
      if (candidates) candidates->push_back(candidate);
      best.Consider(std::move(candidate));
    };
    auto flush = [&]() {
      if (run.size() >= kMinLiteral) {
        LiteralSet candidate;
        candidate.known = true;
        candidate.literals.push_back(run);
        consider(std::move(candidate));
      }
      run.clear();
    };
    while (ok_ && at_ < e_.size()) {
      const char c = e_[at_];
      if (c == '|') break;
      if (c == ')') {
        if (depth == 0) ok_ = false;  // unbalanced
        break;
      }
      if (c == '(') {
        flush();
        ++at_;
        if (at_ < e_.size() && e_[at_] == '?') {
          if (at_ + 1 < e_.size() && e_[at_ + 1] == ':') {
            at_ += 2;
          } else {
            ok_ = false;  // lookaround, inline options, names, conditions ...
            break;
          }
        }
        LiteralSet inner = Alternation(depth + 1);
        if (!ok_ || at_ >= e_.size() || e_[at_] != ')') {
          ok_ = false;
          break;
        }
        ++at_;
        int minimum = 1;
        if (!Quantifier(&minimum)) break;
        if (minimum >= 1) consider(std::move(inner));
        continue;
      }
      if (c == '[') {
        flush();
        if (!SkipClass()) break;
        int minimum = 1;
        if (!Quantifier(&minimum)) break;
        continue;
      }
      if (c == '.' || c == '^' || c == '$') {
        flush();
        ++at_;
        int minimum = 1;
        if (!Quantifier(&minimum)) break;
        continue;
      }
      if (c == '?' || c == '*' || c == '+' || c == '{') {
        ok_ = false;  // a quantifier with nothing before it
        break;
      }
      char literal = c;
      if (c == '\\') {
        if (at_ + 1 >= e_.size()) {
          ok_ = false;
          break;
        }
        const char escaped = e_[at_ + 1];
        if (IsAlnum(escaped)) {
          // One-character classes and zero-width assertions break a run;
          // every other escape (hex, octal, references, properties ...)
          // leaves the pattern unread.
          if (strchr("bBAzZGdDwWsShHvVRNX", escaped) == nullptr) {
            ok_ = false;
            break;
          }
          flush();
          at_ += 2;
          int minimum = 1;
          if (!Quantifier(&minimum)) break;
          continue;
        }
        literal = escaped;
        ++at_;
      }
      ++at_;
      int minimum = 1;
      bool repeated = false;
      if (!Quantifier(&minimum, &repeated)) break;
      if (minimum == 0) {
        flush();  // an optional character is no part of a run
        continue;
      }
      run.push_back(Lower(literal));
      if (repeated) flush();  // "ab+c" holds "ab" but not "abc"
    }
    flush();
    return best;
  }

  // Reads a quantifier after an atom, if any: *minimum its least count,
  // *repeated true when it may repeat. False (ok_ cleared) for a "{" that is
  // no quantifier.
  bool Quantifier(int* minimum, bool* repeated = nullptr) {
    bool more = false;
    *minimum = 1;
    if (at_ < e_.size()) {
      const char q = e_[at_];
      if (q == '?' || q == '*') {
        *minimum = 0;
        more = q == '*';
        ++at_;
      } else if (q == '+') {
        more = true;
        ++at_;
      } else if (q == '{') {
        size_t p = at_ + 1;
        size_t digits = p;
        while (p < e_.size() && e_[p] >= '0' && e_[p] <= '9') ++p;
        if (p == digits || p - digits > 5) {
          ok_ = false;
          return false;
        }
        const int low = std::stoi(e_.substr(digits, p - digits));
        if (p < e_.size() && e_[p] == ',') {
          ++p;
          while (p < e_.size() && e_[p] >= '0' && e_[p] <= '9') ++p;
          more = true;
        } else {
          more = low > 1;
        }
        if (p >= e_.size() || e_[p] != '}') {
          ok_ = false;
          return false;
        }
        at_ = p + 1;
        *minimum = low;
        if (low > 1) more = true;
      } else {
        if (repeated) *repeated = false;
        return true;
      }
      // A lazy or possessive mark after the quantifier.
      if (at_ < e_.size() && (e_[at_] == '?' || e_[at_] == '+')) ++at_;
    }
    if (repeated) *repeated = more;
    return true;
  }

  // True when the "[" at p inside a class opens a POSIX name ("[:name:]",
  // "[.x.]", "[=x=]"), *end then just past it. As PCRE reads it: only when
  // the closing pair comes before any "]" and before another opening of the
  // same kind (an escaped "]" or backslash is passed over); else the "[" is
  // a plain member ("[[:-]" holds "[", ":" and "-", and ends at its "]").
  bool PosixName(size_t p, size_t* end) const {
    if (p + 1 >= e_.size() || (e_[p + 1] != ':' && e_[p + 1] != '.' && e_[p + 1] != '=')) return false;
    const char terminator = e_[p + 1];
    for (size_t q = p + 2; q < e_.size(); ++q) {
      const char next = q + 1 < e_.size() ? e_[q + 1] : '\0';
      if (e_[q] == '\\' && (next == ']' || next == '\\')) {
        ++q;
      } else if ((e_[q] == '[' && next == terminator) || e_[q] == ']') {
        return false;
      } else if (e_[q] == terminator && next == ']') {
        *end = q + 2;
        return true;
      }
    }
    return false;
  }

  // Skips "[...]" (with "]" first, "[^]...]", escapes and "[:name:]").
  // "\c" takes the next character whatever it is ("[\c]a]" ends at the
  // second "]"); "\Q" quotes up to "\E", so the class is left unread.
  bool SkipClass() {
    size_t p = at_ + 1;
    if (p < e_.size() && e_[p] == '^') ++p;
    if (p < e_.size() && e_[p] == ']') ++p;
    while (p < e_.size() && e_[p] != ']') {
      if (e_[p] == '\\') {
        const char escaped = p + 1 < e_.size() ? e_[p + 1] : '\0';
        if (escaped == 'Q') {
          ok_ = false;
          return false;
        }
        p += escaped == 'c' ? 3 : 2;
        continue;
      }
      size_t nameEnd = 0;
      if (e_[p] == '[' && PosixName(p, &nameEnd)) {
        p = nameEnd;
        continue;
      }
      ++p;
    }
    if (p >= e_.size()) {
      ok_ = false;
      return false;
    }
    at_ = p + 1;
    return true;
  }

  const std::string& e_;
  size_t at_ = 0;
  bool ok_ = true;
  int alternatives_ = 0;  // at the top
};

bool IsListTarget(RuleTarget target) {
  return target == RuleTarget::kBody || target == RuleTarget::kHtml || target == RuleTarget::kUrl ||
         target == RuleTarget::kFileName || target == RuleTarget::kContentType;
}

uint32_t PairOf(char a, char b) {
  return static_cast<uint32_t>(static_cast<unsigned char>(a)) | static_cast<uint32_t>(static_cast<unsigned char>(b))
                                                                     << 8;
}

}  // namespace

bool NecessaryLiterals(const std::string& expression, int options, std::vector<std::vector<std::string>>* clauses) {
  clauses->clear();
  // Extended syntax gives spaces and "#" other meanings.
  if ((options & PCRE_EXTENDED) != 0 || expression.empty()) return false;
  std::vector<LiteralSet> sets;
  PatternReader reader(expression);
  if (!reader.Read(&sets)) return false;
  for (LiteralSet& set : sets) {
    if (set.literals.empty() || set.Shortest() < kMinLiteral) continue;
    std::sort(set.literals.begin(), set.literals.end());
    set.literals.erase(std::unique(set.literals.begin(), set.literals.end()), set.literals.end());
    clauses->push_back(std::move(set.literals));
    if (clauses->size() == LiteralScreen::kMaxClauses) break;
  }
  return !clauses->empty();
}

size_t LiteralScreen::TargetIndex(RuleTarget target) {
  switch (target) {
    case RuleTarget::kHtml:
      return 1;
    case RuleTarget::kUrl:
      return 2;
    case RuleTarget::kFileName:
      return 3;
    case RuleTarget::kContentType:
      return 4;
    default:
      return 0;
  }
}

void LiteralScreen::Build(const std::vector<Rule>& rules) {
  allClauses_.assign(rules.size(), 0);
  for (Table& table : tables_) table = Table();
  for (size_t i = 0; i < rules.size(); ++i) {
    const CompiledPattern* pattern = rules[i].pattern.get();
    std::vector<std::vector<std::string>> clauses;
    if (!IsListTarget(rules[i].target) || pattern == nullptr ||
        !NecessaryLiterals(pattern->expression(), pattern->options(), &clauses)) {
      continue;
    }
    Table& table = tables_[TargetIndex(rules[i].target)];
    for (uint32_t clause = 0; clause < clauses.size(); ++clause) {
      for (std::string& literal : clauses[clause]) table.literals.push_back({std::move(literal), i, clause});
    }
    allClauses_[i] = clauses.size() == kMaxClauses ? UINT32_MAX : (uint32_t{1} << clauses.size()) - 1;
  }
  for (Table& table : tables_) {
    if (!table.empty()) Index(&table);
  }
}

void LiteralScreen::Index(Table* table) {
  table->pairBits.assign(65536 / 64, 0);
  table->pairStart.assign(65537, 0);
  for (const Literal& literal : table->literals) ++table->pairStart[PairOf(literal.text[0], literal.text[1]) + 1];
  for (size_t pair = 0; pair < 65536; ++pair) table->pairStart[pair + 1] += table->pairStart[pair];
  table->byPair.assign(table->literals.size(), 0);
  std::vector<uint32_t> next(table->pairStart.begin(), table->pairStart.end() - 1);
  for (uint32_t index = 0; index < table->literals.size(); ++index) {
    const uint32_t pair = PairOf(table->literals[index].text[0], table->literals[index].text[1]);
    table->byPair[next[pair]++] = index;
    table->pairBits[pair >> 6] |= uint64_t{1} << (pair & 63);
  }
}

void LiteralScreen::Mark(RuleTarget target, const std::vector<std::string>& texts,
                         std::vector<uint32_t>* found) const {
  const Table& table = tables_[TargetIndex(target)];
  if (table.empty()) return;
  std::string lowered;
  for (const std::string& text : texts) {
    lowered.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) lowered[i] = Lower(text[i]);
    const char* bytes = lowered.data();
    const size_t size = lowered.size();
    for (size_t at = 0; at + 1 < size; ++at) {
      const uint32_t pair = PairOf(bytes[at], bytes[at + 1]);
      if ((table.pairBits[pair >> 6] & (uint64_t{1} << (pair & 63))) == 0) continue;
      for (uint32_t k = table.pairStart[pair]; k < table.pairStart[pair + 1]; ++k) {
        const Literal& literal = table.literals[table.byPair[k]];
        if (literal.text.size() <= size - at && memcmp(bytes + at, literal.text.data(), literal.text.size()) == 0) {
          (*found)[literal.rule] |= uint32_t{1} << literal.clause;
        }
      }
    }
  }
}

}  // namespace korvi
