// literal_screen.cpp - see literal_screen.h.
#include "literal_screen.h"

#include "byte_pairs.h"
#include "magic_entry.h"

#include <algorithm>
#include <cstring>

namespace noksi {

namespace {

// libmagic compiles expressions in the C locale: its letters.
uint8_t LowerLetterOf(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c | 0x20) : c; }

// Escaped, these stand for themselves; other escapes (letters, digits, the
// GNU anchors \< \> \` \') are classes, boundaries or back-references.
bool EscapesToItself(char c) {
  return c != '<' && c != '>' && c != '`' && c != '\'' &&
         ((c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~'));
}

// The index after the bracket expression that opens at `at`; 0 when it does
// not end. Inside it a backslash is a member like any other, a "]" right
// after the opening (or "^") is a member, and "[:", "[." and "[=" open a
// name that ends at their mirror.
size_t BracketEnd(const char* p, size_t n, size_t at) {
  size_t i = at + 1;
  if (i < n && p[i] == '^') ++i;
  if (i < n && p[i] == ']') ++i;
  while (i < n && p[i] != ']') {
    if (p[i] == '[' && i + 1 < n && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
      const char mirror = p[i + 1];
      size_t j = i + 2;
      while (j + 1 < n && !(p[j] == mirror && p[j + 1] == ']')) ++j;
      if (j + 1 >= n) return 0;
      i = j + 2;
    } else {
      ++i;
    }
  }
  return i < n ? i + 1 : 0;
}

// The index of the ")" that closes the group opening at `at`; 0 when none.
size_t GroupClose(const char* p, size_t n, size_t at) {
  int depth = 0;
  for (size_t i = at; i < n;) {
    if (p[i] == '\\') {
      i += 2;
    } else if (p[i] == '[') {
      i = BracketEnd(p, n, i);
      if (i == 0) return 0;
    } else {
      if (p[i] == '(') ++depth;
      if (p[i] == ')' && --depth == 0) return i;
      ++i;
    }
  }
  return 0;
}

// Reads the quantifiers after an atom from `*at`: whether there were any,
// and whether the atom still must match at least once. False when one is
// not read here.
bool ReadQuantifiers(const char* p, size_t n, size_t* at, bool* quantified, bool* atLeastOnce) {
  *quantified = false;
  *atLeastOnce = true;
  size_t i = *at;
  while (i < n && (p[i] == '*' || p[i] == '+' || p[i] == '?' || p[i] == '{')) {
    *quantified = true;
    if (p[i] == '*' || p[i] == '?') {
      *atLeastOnce = false;
      ++i;
    } else if (p[i] == '+') {
      ++i;
    } else {
      size_t j = i + 1;
      unsigned least = 0;
      bool digits = false;
      while (j < n && p[j] >= '0' && p[j] <= '9') {
        least = std::min(least * 10 + static_cast<unsigned>(p[j] - '0'), 1000u);
        digits = true;
        ++j;
      }
      if (!digits && (j >= n || p[j] != ',')) return false;
      if (j < n && p[j] == ',') {
        ++j;
        while (j < n && p[j] >= '0' && p[j] <= '9') ++j;
      }
      if (j >= n || p[j] != '}') return false;
      if (least == 0) *atLeastOnce = false;
      i = j + 1;
    }
  }
  *at = i;
  return true;
}

bool AlternativesChoice(const char* p, size_t n, std::vector<std::string>* choice);

// The required runs of a sequence of atoms (a whole expression, or a
// group's inside); *alternation true, with no runs, when the sequence is
// an alternation. With choices, also the strings of which every match holds
// one, for each group of alternatives the sequence cannot do without.
bool SequenceRuns(const char* p, size_t n, std::vector<std::string>* runs,
                  std::vector<std::vector<std::string>>* choices, bool* alternation) {
  *alternation = false;
  std::vector<std::string> found;
  std::vector<std::vector<std::string>> chosen;
  std::string run;
  auto endRun = [&] {
    if (!run.empty()) found.push_back(run);
    run.clear();
  };
  for (size_t i = 0; i < n;) {
    enum class Atom { kLiteral, kOther, kGroup } atom = Atom::kOther;
    char literal = 0;
    size_t groupBegin = 0, groupEnd = 0;
    const char c = p[i];
    if (c == '|') {
      *alternation = true;
      return true;
    } else if (c == '\\') {
      if (i + 1 >= n) return false;
      if (EscapesToItself(p[i + 1])) {
        atom = Atom::kLiteral;
        literal = p[i + 1];
      }
      i += 2;
    } else if (c == '[') {
      i = BracketEnd(p, n, i);
      if (i == 0) return false;
    } else if (c == '(') {
      const size_t close = GroupClose(p, n, i);
      if (close == 0) return false;
      atom = Atom::kGroup;
      groupBegin = i + 1;
      groupEnd = close;
      i = close + 1;
    } else if (c == ')' || c == '*' || c == '+' || c == '?' || c == '{' ||
               static_cast<unsigned char>(c) >= 0x80) {
      return false;  // unbalanced, a quantifier of nothing, or not ASCII
    } else if (c == '.' || c == '^' || c == '$') {
      ++i;
    } else {
      atom = Atom::kLiteral;
      literal = c;
      ++i;
    }
    bool quantified = false, atLeastOnce = true;
    if (!ReadQuantifiers(p, n, &i, &quantified, &atLeastOnce)) return false;
    if (atom == Atom::kLiteral) {
      // A literal that may repeat is still there once, right after the run.
      if (atLeastOnce) run.push_back(literal);
      if (quantified) endRun();
      continue;
    }
    endRun();
    if (atom == Atom::kGroup && atLeastOnce) {
      std::vector<std::string> inner;
      bool innerAlternation = false;
      if (!SequenceRuns(p + groupBegin, groupEnd - groupBegin, &inner, choices != nullptr ? &chosen : nullptr,
                        &innerAlternation)) {
        return false;
      }
      found.insert(found.end(), inner.begin(), inner.end());
      if (innerAlternation && choices != nullptr) {
        std::vector<std::string> choice;
        if (!AlternativesChoice(p + groupBegin, groupEnd - groupBegin, &choice)) return false;
        if (!choice.empty()) chosen.push_back(choice);
      }
    }
  }
  endRun();
  runs->insert(runs->end(), found.begin(), found.end());
  if (choices != nullptr) choices->insert(choices->end(), chosen.begin(), chosen.end());
  return true;
}

// The alternatives of an alternation (a group's inside, or a whole
// expression) as the longest required run of each: every match holds one
// of them. Empty when some alternative requires no run (the group then
// asks nothing); false when an alternative is not read here.
bool AlternativesChoice(const char* p, size_t n, std::vector<std::string>* choice) {
  choice->clear();
  bool unconditional = false;
  size_t begin = 0;
  for (size_t i = 0; i <= n;) {
    if (i < n && p[i] == '\\') {
      if (i + 1 >= n) return false;
      i += 2;
      continue;
    }
    if (i < n && p[i] == '[') {
      i = BracketEnd(p, n, i);
      if (i == 0) return false;
      continue;
    }
    if (i < n && p[i] == '(') {
      i = GroupClose(p, n, i);
      if (i == 0) return false;
      ++i;
      continue;
    }
    if (i < n && p[i] != '|') {
      ++i;
      continue;
    }
    // An alternative ends at a "|" of this level, or at the end.
    std::vector<std::string> runs;
    bool alternation = false;
    if (!SequenceRuns(p + begin, i - begin, &runs, nullptr, &alternation) || alternation) return false;
    auto longest = std::max_element(runs.begin(), runs.end(),
                                    [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    if (longest == runs.end()) {
      unconditional = true;
    } else {
      choice->push_back(*longest);
    }
    begin = ++i;
  }
  if (unconditional) choice->clear();
  return true;
}

// The string flags that leave a regular expression's literals as they are
// (those of libmagic's text and binary kinds, the whole word, its range
// counted in lines, the offset after a match) and the case's.
constexpr uint32_t kLiteralNeutralFlags = magic_entry::kTextTest | magic_entry::kBinaryTestFlag |
                                          magic_entry::kFullWord | magic_entry::kRegexLineCount |
                                          magic_entry::kRegexOffsetStart;
constexpr uint32_t kCaseFlags = magic_entry::kIgnoreLowercase | magic_entry::kIgnoreUppercase;

// A single printable character ("." of "^\.(BEGIN|endif)") is in most
// text: its probe would pass nearly every text and keep it from the subset
// without the screened expressions. Two characters in a row, or a control
// character (a tab), rule out far more.
bool SelectiveRun(const std::string& run) {
  return run.size() >= 2 || (run.size() == 1 && static_cast<unsigned char>(run[0]) < 0x20);
}
bool Selective(const std::vector<std::string>& runs) { return std::any_of(runs.begin(), runs.end(), SelectiveRun); }
// A group of alternatives rules a text out as well when each of them does.
bool Selective(const std::vector<std::string>& runs, const std::vector<std::vector<std::string>>& choices) {
  return Selective(runs) || std::any_of(choices.begin(), choices.end(), [](const std::vector<std::string>& choice) {
           return std::all_of(choice.begin(), choice.end(), SelectiveRun);
         });
}

}  // namespace

bool LiteralScreen::RequiredRuns(const char* pattern, size_t length, std::vector<std::string>* runs) {
  runs->clear();
  bool alternation = false;
  if (!SequenceRuns(pattern, length, runs, nullptr, &alternation)) {
    runs->clear();
    return false;
  }
  return true;
}

bool LiteralScreen::RequiredChoices(const char* pattern, size_t length, std::vector<std::string>* runs,
                                    std::vector<std::vector<std::string>>* choices) {
  runs->clear();
  choices->clear();
  bool alternation = false;
  if (!SequenceRuns(pattern, length, runs, choices, &alternation)) {
    runs->clear();
    choices->clear();
    return false;
  }
  if (!alternation) return true;
  // A whole expression that is an alternation: one group of alternatives.
  std::vector<std::string> choice;
  if (!AlternativesChoice(pattern, length, &choice)) return false;
  if (!choice.empty()) choices->push_back(choice);
  return true;
}

bool LiteralScreen::ProbeOf(const uint8_t* entry, Probe* probe) {
  using namespace magic_entry;
  // A regular expression that matches: read at an offset of its own.
  if (entry[kTypeAt] != kRegex || entry[kRelationAt] != '=' || (entry[kFlagAt] & (kIndirectOffset | kFromEnd)) != 0 ||
      Field<int32_t>(entry, kOffsetAt) < 0) {
    return false;
  }
  const uint32_t flags = Field<uint32_t>(entry, kStringFlagsAt);
  if ((flags & ~(kLiteralNeutralFlags | kCaseFlags)) != 0) return false;
  const char* value = reinterpret_cast<const char*>(entry + kValueAt);
  // regcomp reads the pattern as a C string.
  const size_t length = strnlen(value, std::min<size_t>(entry[kValueLengthAt], kValueSize));
  if (!RequiredChoices(value, length, &probe->runs, &probe->choices) || !Selective(probe->runs, probe->choices)) {
    return false;
  }
  // With either case flag libmagic compiles the expression with REG_ICASE.
  probe->foldCase = (flags & kCaseFlags) != 0;
  auto lower = [](std::string& run) {
    for (char& c : run) c = static_cast<char>(LowerLetterOf(static_cast<uint8_t>(c)));
  };
  if (probe->foldCase) {
    std::for_each(probe->runs.begin(), probe->runs.end(), lower);
    for (std::vector<std::string>& choice : probe->choices) std::for_each(choice.begin(), choice.end(), lower);
  }
  // The longest first: it is the likeliest to be missing.
  std::stable_sort(probe->runs.begin(), probe->runs.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return true;
}

bool LiteralScreen::Decides(const uint8_t* entry) {
  Probe probe;
  return ProbeOf(entry, &probe);
}

void LiteralScreen::Add(const uint8_t* entry) {
  Probe probe;
  if (!ProbeOf(entry, &probe)) return;
  probes_.push_back(std::move(probe));
}

bool LiteralScreen::MayPass(const uint8_t* data, size_t size) const {
  // The pairs of the text rule out most runs before a search of their own;
  // the text folded is made only for a run of a folded probe they let by.
  const BytePairs pairs(data, size);
  std::string folded;
  auto foldedText = [&]() -> const void* {
    if (folded.size() != size) {
      folded.resize(size);
      for (size_t i = 0; i < size; ++i) folded[i] = static_cast<char>(LowerLetterOf(data[i]));
    }
    return folded.data();
  };
  for (const Probe& probe : probes_) {
    auto found = [&](const std::string& run) {
      if (!pairs.MayHold(reinterpret_cast<const uint8_t*>(run.data()), run.size())) return false;
      const void* text = probe.foldCase ? foldedText() : static_cast<const void*>(data);
      return memmem(text, size, run.data(), run.size()) != nullptr;
    };
    const bool all =
        std::all_of(probe.runs.begin(), probe.runs.end(), found) &&
        std::all_of(probe.choices.begin(), probe.choices.end(), [&](const std::vector<std::string>& choice) {
          return std::any_of(choice.begin(), choice.end(), found);
        });
    if (all) return true;
  }
  return false;
}

}  // namespace noksi
