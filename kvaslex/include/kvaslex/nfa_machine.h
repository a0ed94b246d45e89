// NFA_Machine collects any number of regular-expression patterns into one
// nondeterministic automaton, one rule per pattern, ready for the subset
// construction of DFA_Machine.
//
// The construction is Thompson's, in the manner of the flex scanner
// generator: a fragment ("machine") is named by its first state and knows its
// lowest, final and highest state; a state consumes one byte, one class, or
// nothing (EPSILON) and has at most two out-transitions (only epsilon states
// have a second). Accepting numbers hang on epsilon states.
//
// Rules 1 to 3 are the built-in line-end rules ({LF}, {CR}, {CRLF}); the
// caller's first pattern is rule 4. finishPattern() adds the any-byte-but-LF
// rule and the default rule, then partitions the bytes into equivalence
// classes and rewrites every class in terms of them.
//
// Bounds: the state count is capped (kMaxStates by default); a pattern that
// would pass it fails, and so does any pattern that meets an allocation
// failure. Nothing here throws or ends the process.
#ifndef KVASLEX_NFA_MACHINE_H
#define KVASLEX_NFA_MACHINE_H

#include <memory>
#include <string>
#include <vector>

#include "kvaslex/nfa_parts.h"
#include "kvaslex/relex.h"

class NFA_Machine;

// Per-rule variables of the pattern parser.
struct _tagParserState {
  int currentCCL = 0;
  bool cclSorted = false;
  int lastChar = 0;
  bool anyCCLMade = false;
  int anyCCL = 0;
  bool lineStartAnchorUsed = false;
  bool trailingContext = false;
  bool variableTrailing = false;
  bool variableLength = false;
  int headLength = 0;
  int trailLength = 0;
  int ruleLength = 0;
  int alternation = 0;
  int folding = 0;
  int depth = 0;  // current nesting of the recursive parser
  ReLex* scanner = nullptr;
  NFA_Machine* machine = nullptr;
  CCLTable* ccls = nullptr;
  EquivClass* ecs = nullptr;
  SCset* scs = nullptr;
};

void initParser(ReLex*, NFA_Machine*, CCLTable*, EquivClass*, SCset*, _tagParserState*);
int KV_AS_yylex(int* yylval, _tagParserState*);
// 0 accepted, 1 rejected, 2 parser stack overflow. The pattern's success is
// judged from the scanner's error count.
int KV_AS_yyparse(void*, _tagParserState*);
int clower(int c);

class NFA_Machine {
 public:
  static constexpr int EPSILON = 257;
  static constexpr int kMaxStates = 31999998;
  static constexpr int kStateTypeNormal = 1;
  static constexpr int kStateTypeTrailing = 2;

  NFA_Machine(int folding, int alternation);
  ~NFA_Machine();
  NFA_Machine(const NFA_Machine&) = delete;
  NFA_Machine& operator=(const NFA_Machine&) = delete;

  int addPattern(const char* pattern, int caseFlag);  // rule number, or 0
  int finishPattern();                                // 1 when no pattern failed
  // Lowers the state cap (tests and callers with a budget).
  void setStateLimit(int limit) { stateLimit_ = limit; }

  // Construction primitives (0 is the empty fragment).
  int makeState(int symbol);
  void makeAction(int from, int to);
  int linkMachine(int a, int b);
  int makeBranch(int a, int b);
  int makeOr(int a, int b);
  int makeOpt(int m);
  int makePosClosure(int m);
  int makeClosure(int m);
  int cloneMachine(int m);
  int copySingletonMach(int m, int n);
  int makeRep(int m, int lo, int hi);
  void addAccept(int m, int rule);
  void finishRule(int m, int rule, int line, int variable, int head, int trail);
  void newRule();
  void markBeginAsNormal(int m);
  int addStartCondition(int exclusive);
  void dumpMachine() const;

  // Read access for the DFA builder and tests.
  int stateCount() const { return lastState_; }
  int ruleCount() const { return ruleCount_; }
  int failedCount() const { return failed_; }
  int symbol(int s) const { return states_[(size_t)s].symbol; }
  int out1(int s) const { return states_[(size_t)s].out1; }
  int out2(int s) const { return states_[(size_t)s].out2; }
  int accept(int s) const { return states_[(size_t)s].accept; }
  int finalOf(int m) const { return states_[(size_t)m].final; }
  int highOf(int m) const { return states_[(size_t)m].high; }
  int folding() const { return folding_; }
  int alternation() const { return alternation_; }
  int ruleType(int r) const { return rules_[(size_t)r].type; }
  int headLength(int r) const { return rules_[(size_t)r].headLength; }
  int trailLength(int r) const { return rules_[(size_t)r].trailLength; }
  void setRuleUsed(int r) { rules_[(size_t)r].used = 1; }
  int defaultRule() const { return defaultRule_; }
  bool outOfSpace() const { return outOfSpace_; }
  void noteOutOfSpace() { outOfSpace_ = true; }
  void setCurrentStateType(int t) { currentStateType_ = t; }
  int stateType(int s) const { return states_[(size_t)s].type; }
  const std::string& lastError() const { return scanner_.lastError(); }
  // The reason the first failed pattern gave (finishPattern() fails then).
  const std::string& firstError() const { return firstError_; }

  CCLTable& ccls() { return ccls_; }
  const CCLTable& ccls() const { return ccls_; }
  EquivClass& ecs() { return ecs_; }
  const EquivClass& ecs() const { return ecs_; }
  SCset& scs() { return scs_; }
  const SCset& scs() const { return scs_; }
  ReLex& scanner() { return scanner_; }

 private:
  bool growStates();
  void cutStatesToSize();
  int patternFromText(const std::string& text, int caseFlag);

  int folding_, alternation_;
  bool ready_ = false;
  int failed_ = 0;
  std::string firstError_;
  int lastState_ = 0;
  int stateLimit_ = kMaxStates;
  bool outOfSpace_ = false;  // set when a state could not be made; cleared per pattern
  // One record per state (index 0 unused): what the subset construction
  // reads of a state lies together. low, final and high describe the
  // fragment a state heads.
  struct NfaState {
    int symbol = 0;
    int out1 = 0, out2 = 0;
    int accept = 0;
    int low = 0, final = 0, high = 0;
    unsigned char type = 0;
  };
  std::vector<NfaState> states_;
  int ruleCount_ = 0;
  // One record per rule (index 0 unused).
  struct RuleInfo {
    unsigned char type = 0;  // 1: variable trailing context
    unsigned char used = 0;
    int headLength = 0, trailLength = 0;
  };
  std::vector<RuleInfo> rules_;
  bool variableTrailingRules_ = false;
  int currentStateType_ = kStateTypeNormal;
  int defaultRule_ = 0;
  ReLex scanner_;
  CCLTable ccls_;
  EquivClass ecs_;
  SymTable symbols_;
  SCset scs_;
  _tagParserState parser_;
};

#endif
