// literal_screen.h - the literals a rule's every match holds, and one pass
// over a text that tells which rules can match it at all.
//
// Most rules find nothing in most mails, yet each pattern reads every text
// of its target. A rule whose pattern shows literals of which every match
// holds one ("(verify|confirm) your" holds "verify" or "confirm") cannot
// match a text that holds none of them, so its pattern need not read that
// text. One pass over the text finds which rules' literals occur; those
// rules, and the rules whose literals cannot be read off with certainty,
// are matched with PCRE as before. Literals and texts are compared without
// ASCII case whatever the pattern's options (a superset of what a caseless
// or an exact pattern needs), so the screen never hides a match.
#ifndef KORVI_LITERAL_SCREEN_H
#define KORVI_LITERAL_SCREEN_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "rule_set.h"

namespace korvi {

// Fills *clauses with sets of literals (lower-cased, three bytes or more
// each) such that every match of the expression holds a literal of each set;
// false when no such set can be read off with certainty (the rule then
// always runs).
bool NecessaryLiterals(const std::string& expression, int options, std::vector<std::vector<std::string>>* clauses);

class LiteralScreen {
 public:
  static constexpr size_t kMaxClauses = 32;

  // Screens the rules of the list targets (body, html, url, filename,
  // contenttype) whose patterns give necessary literals.
  void Build(const std::vector<Rule>& rules);
  // True when rules[rule] is screened (its pattern runs only where Mark
  // found a literal of each of its clauses).
  bool Screens(size_t rule) const { return rule < allClauses_.size() && allClauses_[rule] != 0; }
  // Sets in (*found)[rule] the bit of every clause of a screened rule of the
  // target that has a literal in one of texts (a clause may be found in one
  // text and another clause in another: the screen only passes more).
  void Mark(RuleTarget target, const std::vector<std::string>& texts, std::vector<uint32_t>* found) const;
  // True when the rule may match: unscreened, or every clause found.
  bool MayMatch(size_t rule, const std::vector<uint32_t>& found) const {
    return !Screens(rule) || found[rule] == allClauses_[rule];
  }

 private:
  struct Literal {
    std::string text;
    size_t rule;
    uint32_t clause;
  };
  // The literals of one target, found through their first two bytes.
  struct Table {
    std::vector<Literal> literals;
    std::vector<uint64_t> pairBits;      // 65,536 bits: a literal starts with the pair
    std::vector<uint32_t> pairStart;     // 65,537 offsets into byPair
    std::vector<uint32_t> byPair;        // literal indices grouped by first pair
    bool empty() const { return literals.empty(); }
  };
  static size_t TargetIndex(RuleTarget target);
  static void Index(Table* table);

  std::vector<uint32_t> allClauses_;  // per rule: the bits of its clauses, 0 when unscreened
  Table tables_[5];
};

}  // namespace korvi

#endif  // KORVI_LITERAL_SCREEN_H
