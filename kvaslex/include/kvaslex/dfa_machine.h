// DFA_Machine turns a finished NFA_Machine into a deterministic automaton
// (subset construction over equivalence classes) and writes it, compressed,
// into an _lb_lexer record.
//
// States: 1 and 2 are the start states (ordinary and at line start), 3 the
// end-of-buffer state (the empty set); the others follow in the order they
// are found. A state accepts the lowest rule of its accepting set; the whole
// set is handed to the final-state callback.
//
// Compression: every state's default is the jam state, and the rows are
// packed first-fit into one next/check array (a comb); dense rows go to the
// end. The jam state comes last, with one entry per class (class 0 leads to
// the end-of-buffer state).
//
// Bounds: the number of DFA states, the sum of NFA-set sizes and the table
// size are capped; a hit makes build() fail (result 0), so a pattern set that
// would grow without bound fails to compile instead.
#ifndef KVASLEX_DFA_MACHINE_H
#define KVASLEX_DFA_MACHINE_H

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "kvaslex/lb_lexer_tables.h"

class NFA_Machine;
class EquivClass;

struct DFALimits {
  int maxStates = 400000;                // DFA states
  long long maxSetEntries = 64000000;    // sum of the NFA-set sizes kept
  long long maxTableEntries = 64000000;  // next/check entries
};

class DFA_Machine {
 public:
  typedef int (*FinalStateFn)(int dfaState, int* rules, int count, void* context);
  enum Status { kOk = 1, kNotBuilt = 0, kTooManyStates = -2, kTableTooLarge = -3, kNoMemory = -4 };

  DFA_Machine(NFA_Machine* nfa, FinalStateFn finalState, void* context);
  ~DFA_Machine();
  DFA_Machine(const DFA_Machine&) = delete;
  DFA_Machine& operator=(const DFA_Machine&) = delete;

  void setLimits(const DFALimits& limits) { limits_ = limits; }
  int build();                           // 1 built; 0 a bound or memory failure (see status())
  int makeDFATables(_lb_lexer* tables);  // 1, or -1 (arrays freed and cleared)
  int status() const { return status_; }
  int stateCount() const { return lastState_; }

 private:
  struct VecHash {
    size_t operator()(const std::vector<int>& v) const;
  };
  void closure(const std::vector<int>& from, std::vector<int>* set, std::vector<int>* accepting);
  int stateOfSet(std::vector<int>& set, const std::vector<int>& accepting);
  bool buildImpl();

  NFA_Machine* nfa_;
  FinalStateFn finalState_;
  void* context_;
  DFALimits limits_;
  int status_ = kNotBuilt;
  int classes_ = 0;
  int lastState_ = 0;
  int eobState_ = 0;
  std::vector<std::vector<int>> sets_;                  // per DFA state (index 0 unused)
  std::vector<int> accepting_;                          // accepted rule per state
  std::vector<std::vector<std::pair<int, int>>> rows_;  // (class, target) per state
  std::unordered_map<std::vector<int>, int, VecHash> index_;
  std::vector<std::vector<int>> classesOfCCL_;  // equivalence classes per character class
  std::vector<int> stamp_;
  int stampValue_ = 0;
  long long setEntries_ = 0;
};

#endif
