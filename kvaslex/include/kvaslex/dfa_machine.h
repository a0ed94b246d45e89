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
// Bounds: the number of DFA states, the sum of NFA-set sizes, the work of
// the subset construction (NFA states visited by the closures, set entries
// ordered and transition targets gathered: workDone()) and the table size
// are capped; a hit makes build() fail (result 0; the table size:
// makeDFATables(), -1), so a pattern set that would grow without bound, or
// take minutes to build, fails to compile instead.
#ifndef KVASLEX_DFA_MACHINE_H
#define KVASLEX_DFA_MACHINE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvaslex/lb_lexer_tables.h"
#include "kvaslex/pod_array.h"

class NFA_Machine;
class EquivClass;

struct DFALimits {
  int maxStates = 400000;                // DFA states
  long long maxSetEntries = 64000000;    // sum of the NFA-set sizes kept
  long long maxTableEntries = 64000000;  // next/check entries
  long long maxWork = 400000000;         // steps of the subset construction
};

class DFA_Machine {
 public:
  typedef int (*FinalStateFn)(int dfaState, int* rules, int count, void* context);
  enum Status { kOk = 1, kNotBuilt = 0, kTooManyStates = -2, kTableTooLarge = -3, kNoMemory = -4, kTooMuchWork = -5 };

  DFA_Machine(NFA_Machine* nfa, FinalStateFn finalState, void* context);
  ~DFA_Machine();
  DFA_Machine(const DFA_Machine&) = delete;
  DFA_Machine& operator=(const DFA_Machine&) = delete;

  void setLimits(const DFALimits& limits) { limits_ = limits; }
  int build();  // 1 built; 0 a bound or memory failure (see status())
  // Writes the tables of a successful build, once: the rows are handed over
  // (a second call returns -1). 1, or -1 (arrays freed and cleared).
  int makeDFATables(_lb_lexer* tables);
  int status() const { return status_; }
  int stateCount() const { return lastState_; }
  // The steps the last build took (checked against DFALimits::maxWork).
  long long workDone() const { return work_; }

 private:
  // One row entry of the finished automaton.
  struct RowEntry {
    int cls;
    int target;
  };
  void closure(const int* from, size_t count, std::vector<int>* set, std::vector<int>* accepting);
  int stateOfSet(std::vector<int>& set, const std::vector<int>& accepting);
  int findSet(const int* set, size_t length, uint32_t hash) const;
  void addToIndex(int state, uint32_t hash);
  void growIndex();
  bool buildImpl();
  void releaseBuildState();
  int packRows(_lb_lexer* tables);

  NFA_Machine* nfa_;
  FinalStateFn finalState_;
  void* context_;
  DFALimits limits_;
  int status_ = kNotBuilt;
  int classes_ = 0;
  int lastState_ = 0;
  int eobState_ = 0;
  std::vector<int> accepting_;  // accepted rule per state

  // The rows, one after the other: state d's entries are
  // rowEntries_[rowStart_[d] .. rowStart_[d + 1]), ascending by class.
  std::vector<uint32_t> rowStart_;
  PodArray<RowEntry> rowEntries_;

  // Build state, freed when build() ends. The NFA sets of all DFA states lie
  // in one arena (state d's set at setStart_[d] .. setStart_[d + 1], sorted)
  // and an open-addressing index of state numbers (0 empty) finds a set by
  // its hash.
  PodArray<int> setArena_;
  std::vector<uint32_t> setStart_;
  std::vector<uint32_t> setHash_;
  std::vector<int> index_;
  size_t indexMask_ = 0;
  // Targets of the current state already turned into states, by the hash
  // of their NFA target list (slots listed in memoUsed_ to clear them).
  struct MemoSlot {
    uint32_t hash;
    int state;
    int cls;
  };
  std::vector<MemoSlot> memo_;
  std::vector<int> memoUsed_;
  std::vector<std::vector<int>> targets_;  // NFA targets per class of the current state
  std::vector<std::vector<int>> classesOfCCL_;  // equivalence classes per character class
  std::vector<int> queue_, rules_;              // scratch of closure() and stateOfSet()
  std::vector<int> stamp_;
  int stampValue_ = 0;
  long long setEntries_ = 0;
  long long work_ = 0;
  // Counts steps of work; false (status kTooMuchWork) past the bound.
  bool spend(size_t steps);
};

#endif
