// Subset construction and table compression (see dfa_machine.h).
#include "kvaslex/dfa_machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvaslex/nfa_machine.h"

namespace {

// Hash of a sorted NFA-state list.
uint32_t hashOfList(const int* v, size_t n) {
  // The length goes into the seed and the entries are mixed in one after another, so the same
  // states in another order give another hash. Callers sort first.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (size_t i = 0; i < n; ++i) {
    h ^= (uint32_t)v[i];
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  return (uint32_t)(h ^ (h >> 32));
}

// The n == 0 test keeps memcmp away from the data pointer of an empty vector, which may be null.
bool sameList(const int* a, size_t n, const int* b, size_t m) {
  return n == m && (n == 0 || memcmp(a, b, n * sizeof(int)) == 0);
}

}  // namespace

DFA_Machine::DFA_Machine(NFA_Machine* nfa, FinalStateFn finalState, void* context)
    : nfa_(nfa), finalState_(finalState), context_(context) {}

DFA_Machine::~DFA_Machine() {}

// Epsilon closure: the given states stay in the set; a reached state joins it
// only when it accepts a rule or consumes a symbol. Rules are collected in the
// order the breadth-first walk meets them.
void DFA_Machine::closure(const int* from, size_t count, std::vector<int>* set, std::vector<int>* accepting) {
  set->clear();
  accepting->clear();
  // Raising the stamp marks every state unvisited without clearing the array. When the counter
  // wraps to 0, old stamps could match new values, so the array is cleared and counting restarts
  // at 1.
  if (++stampValue_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    stampValue_ = 1;
  }
  std::vector<int>& queue = queue_;
  queue.clear();
  for (size_t i = 0; i < count; ++i) {
    int s = from[i];
    if (s <= 0 || stamp_[s] == stampValue_) continue;
    stamp_[s] = stampValue_;
    queue.push_back(s);
    set->push_back(s);
  }
  for (size_t i = 0; i < queue.size(); ++i) {
    int s = queue[i];
    // The test by position needs `from` to hold distinct positive states: then the first `count`
    // queue entries are exactly the starts. buildImpl passes either one state or a sorted list
    // without duplicates.
    bool isStart = i < count;
    int accept = nfa_->accept(s), symbol = nfa_->symbol(s);
    if (accept) accepting->push_back(accept);
    // Starts were put into the set above. A reached epsilon state that accepts nothing is left
    // out, since it adds no transition of its own and would only make equivalent sets look
    // different.
    if (!isStart && (accept || symbol != NFA_Machine::EPSILON)) set->push_back(s);
    if (symbol == NFA_Machine::EPSILON) {
      for (int t : {nfa_->out1(s), nfa_->out2(s)}) {
        if (t > 0 && stamp_[t] != stampValue_) {
          stamp_[t] = stampValue_;
          queue.push_back(t);
        }
      }
    }
  }
}

bool DFA_Machine::spend(size_t steps) {
  // Work adds up over the whole build. Reaching maxWork exactly is still allowed; one step more
  // sets the status and makes the callers unwind.
  work_ += (long long)steps;
  if (work_ <= limits_.maxWork) return true;
  status_ = kTooMuchWork;
  return false;
}

// The state whose set equals the given one, or 0.
int DFA_Machine::findSet(const int* set, size_t length, uint32_t hash) const {
  // Linear probing from the hash's slot. Slot value 0 means empty, which works because state 0 is
  // not put into the index, and the probe ends because stateOfSet keeps at least half the slots
  // free.
  for (size_t i = hash & indexMask_;; i = (i + 1) & indexMask_) {
    int d = index_[i];
    if (d == 0) return 0;
    if (setHash_[(size_t)d] != hash) continue;
    const int* known = setArena_.data() + setStart_[(size_t)d];
    if (sameList(set, length, known, setStart_[(size_t)d + 1] - setStart_[(size_t)d])) return d;
  }
}

void DFA_Machine::growIndex() {
  // The size stays a power of two so that indexMask_ can replace a modulo. With 1024 slots, state
  // 513 (1026 > 1024) causes the step to 2048. The stored hashes refill the index, and the state
  // just added is among them.
  size_t size = index_.empty() ? 1024 : index_.size() * 2;
  index_.assign(size, 0);
  indexMask_ = size - 1;
  for (int d = 1; d <= lastState_; ++d)
    if (d != eobState_) addToIndex(d, setHash_[(size_t)d]);
}

void DFA_Machine::addToIndex(int state, uint32_t hash) {
  size_t i = hash & indexMask_;
  while (index_[i] != 0) i = (i + 1) & indexMask_;
  index_[i] = state;
}

// Finds or adds the DFA state of a set; 0 when a bound is hit.
int DFA_Machine::stateOfSet(std::vector<int>& set, const std::vector<int>& accepting) {
  // The closure's visits and the ordering of its set.
  if (!spend(queue_.size() + set.size())) return 0;
  // Sorting gives each set one form, so the hash and the memcmp can recognise it whatever order
  // the walk found it in.
  std::sort(set.begin(), set.end());
  const uint32_t hash = hashOfList(set.data(), set.size());
  // Every accepting state the closure meets is in its set, so equal sets accept the same rules and
  // the accepting list needs no comparison. A known set also costs none of the state bounds below.
  if (int known = findSet(set.data(), set.size(), hash)) return known;
  if (lastState_ + 1 > limits_.maxStates) {
    status_ = kTooManyStates;
    return 0;
  }
  // setStart_ holds 32-bit offsets into the arena, hence the second bound beside the configured
  // one.
  setEntries_ += (long long)set.size();
  if (setEntries_ > limits_.maxSetEntries || setEntries_ > (long long)UINT32_MAX) {
    status_ = kTooManyStates;
    return 0;
  }
  // The arena, setStart_, setHash_ and accepting_ grow together, one step per state. Set d lies
  // between setStart_[d] and setStart_[d + 1], so leaving out one push would shift all later
  // states.
  int d = ++lastState_;
  setArena_.append(set.data(), set.size());
  setStart_.push_back((uint32_t)setArena_.size());
  setHash_.push_back(hash);
  int rule = 0;
  if (!accepting.empty()) {
    // The lowest rule number wins: with rules 7 and 3 accepting, the state reports 3, and only 3
    // is marked as used here.
    rule = *std::min_element(accepting.begin(), accepting.end());
    nfa_->setRuleUsed(rule);
  }
  accepting_.push_back(rule);
  // At most half the slots in use keeps the probe runs short.
  if ((size_t)lastState_ * 2 > index_.size())
    growIndex();
  else
    addToIndex(d, hash);
  if (!accepting.empty() && finalState_) {
    // The callback gets a list counted from 1, with slot 0 left at zero. It holds all accepting
    // rules in walk order, not just the winner.
    rules_.assign(accepting.size() + 1, 0);
    std::copy(accepting.begin(), accepting.end(), rules_.begin() + 1);
    finalState_(d, rules_.data(), (int)accepting.size(), context_);
  }
  return d;
}

bool DFA_Machine::buildImpl() {
  lastState_ = eobState_ = 0;
  setEntries_ = 0;
  work_ = 0;
  classes_ = nfa_->ecs().classCount();
  stamp_.assign((size_t)nfa_->stateCount() + 8, 0);
  accepting_.assign(1, 0);
  setArena_.clear();
  setStart_.assign(2, 0);  // state 0 has the empty set
  setHash_.assign(1, 0);
  index_.clear();
  growIndex();
  rowStart_.assign(2, 0);  // state 0 has the empty row
  rowEntries_.clear();
  // Equivalence classes of each character class (the complement for a
  // negated one; an empty negated class matches everything).
  const CCLTable& ccls = nfa_->ccls();
  classesOfCCL_.assign((size_t)ccls.count() + 1, {});
  std::vector<char> in((size_t)classes_ + 1, 0);
  for (int c = 1; c <= ccls.count(); ++c) {
    const int* members = nullptr;
    int length = ccls.getCCL(c, &members);
    std::fill(in.begin(), in.end(), 0);
    for (int i = 0; i < length; ++i)
      if (members[i] >= 1 && members[i] <= classes_) in[(size_t)members[i]] = 1;
    // With three classes and members {2}, a plain character class yields {2} and a negated one {1,
    // 3}.
    bool negated = ccls.isNegatedCCL(c);
    for (int e = 1; e <= classes_; ++e)
      if ((in[(size_t)e] != 0) != negated) classesOfCCL_[(size_t)c].push_back(e);
  }

  std::vector<int> set, accepting;
  SCset& scs = nfa_->scs();
  for (int sc = 1; sc <= scs.count(); ++sc) {
    // The order of the two states matters: the token runs begin in state 1, or in state 2 at a
    // line start, so the first start condition's normal set must be added before its line-start
    // set.
    int start = scs.normal[sc];
    closure(&start, 1, &set, &accepting);
    if (!stateOfSet(set, accepting)) return false;
    int branch = nfa_->makeBranch(scs.lineStart[sc], scs.normal[sc]);
    // makeBranch may add an NFA state, and closure indexes stamp_ by state number, so the array
    // has to cover it first.
    if ((int)stamp_.size() <= nfa_->stateCount()) stamp_.resize((size_t)nfa_->stateCount() + 8, 0);
    closure(&branch, 1, &set, &accepting);
    if (!stateOfSet(set, accepting)) return false;
  }
  // The end-of-buffer state: the empty set, never looked up by a transition.
  eobState_ = ++lastState_;
  // These pushes keep the per-state arrays aligned for the states added later. The state is kept
  // out of the index, so findSet cannot return it for an empty set.
  setStart_.push_back((uint32_t)setArena_.size());
  setHash_.push_back(0);
  accepting_.push_back(0);

  targets_.assign((size_t)classes_ + 1, {});
  // A power of two at least twice the class count: 40 classes give 128 slots. A row adds at most
  // one slot per class, so a probe always meets an empty one.
  size_t memoSize = 16;
  while (memoSize < (size_t)classes_ * 2) memoSize *= 2;
  memo_.assign(memoSize, MemoSlot{0, 0, 0});
  memoUsed_.clear();
  // lastState_ rises while the loop runs: states found in one row are handled in later rounds,
  // until no row brings a new set.
  for (int d = 1; d <= lastState_; ++d) {
    if (d != eobState_) {
      for (auto& t : targets_) t.clear();
      // The set lies in the arena, which grows while this row is made.
      for (uint32_t k = setStart_[(size_t)d], end = setStart_[(size_t)d + 1]; k < end; ++k) {
        int s = setArena_[k];
        int sym = nfa_->symbol(s);
        if (sym == NFA_Machine::EPSILON || nfa_->out1(s) <= 0) continue;
        int to = nfa_->out1(s);
        if (sym >= 0) {
          // Symbol 0 is looked up as 256, and a negative symbol names a character class, so -3
          // adds the target to every equivalence class of character class 3.
          targets_[(size_t)nfa_->ecs().classOf(sym == 0 ? 256 : sym)].push_back(to);
        } else if (-sym < (int)classesOfCCL_.size()) {
          for (int e : classesOfCCL_[(size_t)-sym]) targets_[(size_t)e].push_back(to);
        }
      }
      size_t gathered = setStart_[(size_t)d + 1] - setStart_[(size_t)d];
      for (const auto& t : targets_) gathered += t.size();
      if (!spend(gathered)) return false;
      // Clearing just the slots the previous row used avoids wiping the whole memo for every
      // state.
      for (int slot : memoUsed_) memo_[(size_t)slot] = MemoSlot{0, 0, 0};
      memoUsed_.clear();
      for (int e = 1; e <= classes_; ++e) {
        auto& t = targets_[(size_t)e];
        if (t.empty()) continue;
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        // Classes of one row often share a target list. If classes 2 and 5 both lead to {7, 9},
        // class 2 runs the closure and class 5 takes its state from the memo. The memo stores the
        // class, not the list, so targets_ must stay unchanged until the row is done.
        const uint32_t hash = hashOfList(t.data(), t.size());
        const size_t mask = memo_.size() - 1;
        size_t i = hash & mask;
        int target = 0;
        for (; memo_[i].state != 0; i = (i + 1) & mask) {
          const std::vector<int>& other = targets_[(size_t)memo_[i].cls];
          if (memo_[i].hash == hash && sameList(t.data(), t.size(), other.data(), other.size())) {
            target = memo_[i].state;
            break;
          }
        }
        if (!target) {
          closure(t.data(), t.size(), &set, &accepting);
          target = stateOfSet(set, accepting);
          if (!target) return false;
          // Slot i is still the empty one where the probe ended; neither closure nor stateOfSet
          // touches the memo.
          memo_[i] = MemoSlot{hash, target, e};
          memoUsed_.push_back((int)i);
        }
        // Entries are added in rising class order. packRows depends on it when it takes the first
        // and last entry as the row's lowest and highest class.
        rowEntries_.push_back(RowEntry{e, target});
      }
      if (rowEntries_.size() > (size_t)UINT32_MAX) {
        status_ = kTableTooLarge;
        return false;
      }
    }
    // The end-of-buffer state gets an empty row here too, so that rowStart_ stays indexed by
    // state; packRows supplies its real row.
    rowStart_.push_back((uint32_t)rowEntries_.size());
  }
  return true;
}

// Frees what only the subset construction needs.
void DFA_Machine::releaseBuildState() {
  // Swapping with an empty vector gives the memory back, which clear() would not. accepting_,
  // rowStart_ and rowEntries_ stay, as makeDFATables still reads them.
  setArena_.reset();
  std::vector<uint32_t>().swap(setStart_);
  std::vector<uint32_t>().swap(setHash_);
  std::vector<int>().swap(index_);
  std::vector<MemoSlot>().swap(memo_);
  std::vector<int>().swap(memoUsed_);
  std::vector<std::vector<int>>().swap(targets_);
  std::vector<std::vector<int>>().swap(classesOfCCL_);
  std::vector<int>().swap(queue_);
  std::vector<int>().swap(rules_);
  std::vector<int>().swap(stamp_);
}

int DFA_Machine::build() {
  if (!nfa_) return 0;
  status_ = kNotBuilt;
  bool built = false;
  try {
    built = buildImpl();
  } catch (const std::bad_alloc&) {
    status_ = kNoMemory;
  }
  // Runs after success and failure alike, so a build that hit a bound does not hold on to its
  // working memory.
  releaseBuildState();
  if (!built) {
    if (status_ == kNotBuilt) status_ = kNoMemory;
    return 0;
  }
  status_ = kOk;
  return 1;
}

namespace {

template <typename T>
T* allocZeroed(size_t n) {
  // Asking for at least one element makes a null result mean failure, not an empty table. calloc
  // matches the free in lb_freeLexerTables.
  return static_cast<T*>(calloc(n ? n : 1, sizeof(T)));
}

}  // namespace

// Comb packing of the rows into next/check, written with the bases into
// the tables; the rows are freed. 1, or -1 on a bound (status_); throws
// std::bad_alloc.
int DFA_Machine::packRows(_lb_lexer* t) {
  // State d's entry for class c sits at base[d] + c and belongs to d when the check value there is
  // d. Rows can therefore interleave: with base 10, class 3 uses entry 13, and another state may
  // own 12.
  const int last = lastState_;
  const int jam = last + 1;
  const int denseThreshold = classes_ * 15 / 100;
  int* const base = t->pBaseTable;
  PodArray<int> nxt, chk;
  nxt.resize(1);
  chk.resize(1);
  size_t firstFree = 1;
  auto ensure = [&](size_t n) {
    if (nxt.size() < n) {
      nxt.resize(n);
      chk.resize(n);
    }
  };
  // The end-of-buffer state leaves on class 0 (the end of the buffer) only.
  const RowEntry eobRow{0, jam};
  auto rowOf = [&](int d, const RowEntry** first) -> size_t {
    if (d == eobState_) {
      *first = &eobRow;
      return 1;
    }
    *first = rowEntries_.data() + rowStart_[(size_t)d];
    return rowStart_[(size_t)d + 1] - rowStart_[(size_t)d];
  };
  for (int d = 1; d <= last; ++d) {
    const RowEntry* row = nullptr;
    const size_t length = rowOf(d, &row);
    if (length == 0) {
      base[d] = -1;  // a dead end: takes the jam base below
      continue;
    }
    const RowEntry* const rowEnd = row + length;
    int lo = row[0].cls, hi = rowEnd[-1].cls;
    size_t b;
    // With 40 classes the threshold is 6, so a row of 7 entries goes straight to the end of the
    // table; a search for gaps would seldom place it.
    if ((int)length > denseThreshold && d != eobState_) {
      b = nxt.size() > (size_t)lo ? nxt.size() - (size_t)lo : 1;
    } else {
      // The search begins where the lowest class falls on the first free entry: firstFree 20 and
      // lo 5 give base 15. Base 0 is a valid result, which is why dead ends are marked with -1.
      b = firstFree > (size_t)lo ? firstFree - (size_t)lo : (size_t)(lo == 0 ? 1 : 0);
      for (int tries = 0;; ++tries, ++b) {
        // Bounds the search per row. The fallback puts the lowest class at or past the current
        // end, where nothing can collide.
        if (tries > 512) {
          b = nxt.size() > (size_t)lo ? nxt.size() - (size_t)lo : 1;
          break;
        }
        bool fits = true;
        for (const RowEntry* e = row; e != rowEnd; ++e) {
          size_t at = b + (size_t)e->cls;
          // Entry 0 stays unused, and entries past the current end count as free because ensure
          // adds them later.
          if (at == 0 || (at < chk.size() && chk[at] != 0)) {
            fits = false;
            break;
          }
        }
        if (fits) break;
      }
    }
    if (b + (size_t)hi + 1 > (size_t)limits_.maxTableEntries) {
      status_ = kTableTooLarge;
      return -1;
    }
    ensure(b + (size_t)hi + 1);
    for (const RowEntry* e = row; e != rowEnd; ++e) {
      chk[b + (size_t)e->cls] = d;
      nxt[b + (size_t)e->cls] = e->target;
    }
    base[d] = (int)b;
    while (firstFree < chk.size() && chk[firstFree] != 0) ++firstFree;
  }
  rowEntries_.reset();
  std::vector<uint32_t>().swap(rowStart_);
  // The jam state: one entry per class, placed after everything else.
  const size_t jamBase = nxt.size();
  // This full block at the end also keeps lookups inside the arrays: every row's highest entry
  // lies before jamBase, so base[d] plus any class stays within the block's last entry.
  ensure(jamBase + (size_t)classes_ + 1);
  // Ordinary rows have no entry for class 0. Their lookup falls back to the jam state, whose class
  // 0 leads to the end-of-buffer state, while its other classes lead back to itself.
  for (int e = 0; e <= classes_; ++e) {
    chk[jamBase + (size_t)e] = jam;
    nxt[jamBase + (size_t)e] = e == 0 ? eobState_ : jam;
  }
  base[jam] = (int)jamBase;
  t->jamBase = (int)jamBase;
  // A state without out-transitions ends the match where it stands.
  for (int d = 1; d <= last; ++d)
    if (base[d] < 0) base[d] = (int)jamBase;
  // An entry no state owns, or one without a target, leads to the jam state.
  const size_t entries = nxt.size();
  for (size_t i = 1; i < entries; ++i)
    if (chk[i] == 0 || nxt[i] == 0) nxt[i] = jam;
  t->nxtEntries = t->chkEntries = (int)entries;
  // The arrays now belong to t, and lb_freeLexerTables frees them.
  t->pNxtTable = nxt.release();
  t->pChkTable = chk.release();
  return 1;
}

// The rows are handed over to the tables: one call per build.
int DFA_Machine::makeDFATables(_lb_lexer* t) {
  if (!t) return -1;
  // Whatever t pointed to is forgotten, not freed. The zeroed struct lets an early return leave
  // null pointers behind. A second call stops at the next test, since packRows has emptied
  // rowStart_.
  memset(t, 0, sizeof *t);
  if (status_ != kOk || rowStart_.empty()) return -1;
  const int last = lastState_;
  const int jam = last + 1;
  const int ruleCount = nfa_->ruleCount();

  // With 10 built states the jam state is 11, and the accept, base and default tables have 12
  // entries, as index 0 is unused. The jam state's accept entry stays 0.
  t->totalStates = jam;
  t->acceptEntries = last + 2;
  t->classEntries = 256;
  t->metaEntries = classes_ + 1;
  t->baseEntries = t->defEntries = jam + 1;
  t->ruleCount = ruleCount;
  t->trailingEntries = ruleCount + 1;
  t->pAcceptTable = allocZeroed<int>((size_t)last + 2);
  t->pMetaTable = allocZeroed<int>((size_t)classes_ + 1);
  t->pBaseTable = allocZeroed<int>((size_t)jam + 1);
  t->pDefTable = allocZeroed<int>((size_t)jam + 1);
  t->pTrailing = allocZeroed<_lb_trailing>((size_t)ruleCount + 1);
  int packed = -1;
  if (t->pAcceptTable && t->pMetaTable && t->pBaseTable && t->pDefTable && t->pTrailing) {
    try {
      packed = packRows(t);
    } catch (const std::bad_alloc&) {
      packed = -1;
    }
  }
  // A null table, a bound and a failed allocation all end here, with the tables already made
  // released.
  if (packed != 1) {
    lb_freeLexerTables(t);
    t->nxtEntries = t->chkEntries = 0;
    return -1;
  }
  for (int d = 1; d <= last; ++d) t->pAcceptTable[d] = accepting_[(size_t)d];
  // One past the last rule number: the token runs recognise the end-of-buffer state by this value.
  t->pAcceptTable[eobState_] = ruleCount + 1;
  // A failed check goes to the jam state in one step. The jam state owns an entry for every class,
  // so its own default is not needed.
  for (int d = 1; d <= jam; ++d) t->pDefTable[d] = d == jam ? 0 : jam;
  // A NUL byte gets class 0, the class the token runs also use at the end of the range.
  t->ec_table[0] = 0;
  for (int b = 1; b < 256; ++b) t->ec_table[b] = nfa_->ecs().classOf(b);
  // Upper-case bytes take the class of their lower-case letter, 'Q' that of 'q'. This must follow
  // the loop above, which fills the entries it copies.
  if (nfa_->folding() && !nfa_->alternation())
    for (int b = 'A'; b <= 'Z'; ++b) t->ec_table[b] = t->ec_table[b - 'A' + 'a'];
  for (int e = 1; e <= classes_; ++e) t->pMetaTable[e] = e;
  bool anyTrailing = false;
  for (int r = 1; r <= ruleCount; ++r) {
    t->pTrailing[r].headLength = nfa_->headLength(r);
    t->pTrailing[r].trailLength = nfa_->trailLength(r);
    anyTrailing = anyTrailing || t->pTrailing[r].headLength != 0 || t->pTrailing[r].trailLength != 0;
  }
  // Without trailing context every entry is zero, which the runs read from
  // a missing table as well (dict10k: 80 KB).
  if (!anyTrailing) {
    free(t->pTrailing);
    t->pTrailing = nullptr;
  }
  lb_computeSkipTables(t);
  lb_computeFlatRows(t);
  return 1;
}

void lb_freeLexerTables(_lb_lexer* t) {
  // The struct itself stays with the caller. Pointers are set to null after freeing, so a repeated
  // call does not free the same tables twice.
  if (!t) return;
  free(t->pAcceptTable);
  free(t->pMetaTable);
  free(t->pBaseTable);
  free(t->pDefTable);
  free(t->pNxtTable);
  free(t->pChkTable);
  free(t->pTrailing);
  free(t->pChain16);
  free(t->pBase16);
  t->pChain16 = nullptr;
  t->pBase16 = nullptr;
  lb_freeFlatRows(t);
  t->pAcceptTable = t->pMetaTable = t->pBaseTable = t->pDefTable = t->pNxtTable = t->pChkTable = nullptr;
  t->pTrailing = nullptr;
}
