// Subset construction and table compression (see dfa_machine.h).
#include "kvaslex/dfa_machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvaslex/nfa_machine.h"

size_t DFA_Machine::VecHash::operator()(const std::vector<int>& v) const {
  size_t h = 1469598103934665603ull;
  for (int x : v) h = (h ^ (size_t)x) * 1099511628211ull;
  return h;
}

DFA_Machine::DFA_Machine(NFA_Machine* nfa, FinalStateFn finalState, void* context)
    : nfa_(nfa), finalState_(finalState), context_(context) {}

DFA_Machine::~DFA_Machine() {}

// Epsilon closure: the given states stay in the set; a reached state joins it
// only when it accepts a rule or consumes a symbol. Rules are collected in the
// order the breadth-first walk meets them.
void DFA_Machine::closure(const std::vector<int>& from, std::vector<int>* set, std::vector<int>* accepting) {
  set->clear();
  accepting->clear();
  if (++stampValue_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    stampValue_ = 1;
  }
  std::vector<int> queue;
  queue.reserve(from.size() * 2);
  for (int s : from) {
    if (s <= 0 || stamp_[s] == stampValue_) continue;
    stamp_[s] = stampValue_;
    queue.push_back(s);
    set->push_back(s);
  }
  for (size_t i = 0; i < queue.size(); ++i) {
    int s = queue[i];
    bool isStart = i < from.size();
    if (nfa_->accept(s)) accepting->push_back(nfa_->accept(s));
    if (!isStart && (nfa_->accept(s) || nfa_->symbol(s) != NFA_Machine::EPSILON)) set->push_back(s);
    if (nfa_->symbol(s) == NFA_Machine::EPSILON) {
      for (int t : {nfa_->out1(s), nfa_->out2(s)}) {
        if (t > 0 && stamp_[t] != stampValue_) {
          stamp_[t] = stampValue_;
          queue.push_back(t);
        }
      }
    }
  }
}

// Finds or adds the DFA state of a set; 0 when a bound is hit.
int DFA_Machine::stateOfSet(std::vector<int>& set, const std::vector<int>& accepting) {
  std::sort(set.begin(), set.end());
  auto it = index_.find(set);
  if (it != index_.end()) return it->second;
  if (lastState_ + 1 > limits_.maxStates) {
    status_ = kTooManyStates;
    return 0;
  }
  setEntries_ += (long long)set.size();
  if (setEntries_ > limits_.maxSetEntries) {
    status_ = kTooManyStates;
    return 0;
  }
  int d = ++lastState_;
  sets_.push_back(set);
  rows_.emplace_back();
  int rule = 0;
  if (!accepting.empty()) {
    rule = *std::min_element(accepting.begin(), accepting.end());
    nfa_->setRuleUsed(rule);
  }
  accepting_.push_back(rule);
  index_.emplace(set, d);
  if (!accepting.empty() && finalState_) {
    std::vector<int> rules(accepting.size() + 1, 0);
    std::copy(accepting.begin(), accepting.end(), rules.begin() + 1);
    finalState_(d, rules.data(), (int)accepting.size(), context_);
  }
  return d;
}

bool DFA_Machine::buildImpl() {
  classes_ = nfa_->ecs().classCount();
  stamp_.assign((size_t)nfa_->stateCount() + 8, 0);
  sets_.assign(1, {});
  rows_.assign(1, {});
  accepting_.assign(1, 0);
  // Equivalence classes of each character class (the complement for a
  // negated one; an empty negated class matches everything).
  const CCLTable& ccls = nfa_->ccls();
  classesOfCCL_.assign((size_t)ccls.count() + 1, {});
  for (int c = 1; c <= ccls.count(); ++c) {
    const int* members = nullptr;
    int length = ccls.getCCL(c, &members);
    std::vector<char> in((size_t)classes_ + 1, 0);
    for (int i = 0; i < length; ++i)
      if (members[i] >= 1 && members[i] <= classes_) in[(size_t)members[i]] = 1;
    bool negated = ccls.isNegatedCCL(c);
    for (int e = 1; e <= classes_; ++e)
      if ((in[(size_t)e] != 0) != negated) classesOfCCL_[(size_t)c].push_back(e);
  }

  std::vector<int> set, accepting;
  SCset& scs = nfa_->scs();
  for (int sc = 1; sc <= scs.count(); ++sc) {
    closure({scs.normal[sc]}, &set, &accepting);
    if (!stateOfSet(set, accepting)) return false;
    int branch = nfa_->makeBranch(scs.lineStart[sc], scs.normal[sc]);
    if ((int)stamp_.size() <= nfa_->stateCount()) stamp_.resize((size_t)nfa_->stateCount() + 8, 0);
    closure({branch}, &set, &accepting);
    if (!stateOfSet(set, accepting)) return false;
  }
  // The end-of-buffer state: the empty set, never looked up by a transition.
  eobState_ = ++lastState_;
  sets_.emplace_back();
  rows_.emplace_back();
  accepting_.push_back(0);

  std::vector<std::vector<int>> targets((size_t)classes_ + 1);
  std::unordered_map<std::vector<int>, int, VecHash> memo;
  for (int d = 1; d <= lastState_; ++d) {
    if (d == eobState_) continue;
    for (auto& t : targets) t.clear();
    for (int s : sets_[(size_t)d]) {
      int sym = nfa_->symbol(s);
      if (sym == NFA_Machine::EPSILON || nfa_->out1(s) <= 0) continue;
      int to = nfa_->out1(s);
      if (sym >= 0) {
        targets[(size_t)nfa_->ecs().classOf(sym == 0 ? 256 : sym)].push_back(to);
      } else if (-sym < (int)classesOfCCL_.size()) {
        for (int e : classesOfCCL_[(size_t)-sym]) targets[(size_t)e].push_back(to);
      }
    }
    memo.clear();
    std::vector<std::pair<int, int>> row;
    for (int e = 1; e <= classes_; ++e) {
      auto& t = targets[(size_t)e];
      if (t.empty()) continue;
      std::sort(t.begin(), t.end());
      t.erase(std::unique(t.begin(), t.end()), t.end());
      auto m = memo.find(t);
      int target;
      if (m != memo.end()) {
        target = m->second;
      } else {
        closure(t, &set, &accepting);
        target = stateOfSet(set, accepting);
        if (!target) return false;
        memo.emplace(t, target);
      }
      row.emplace_back(e, target);
    }
    rows_[(size_t)d] = std::move(row);
  }
  return true;
}

int DFA_Machine::build() {
  if (!nfa_) return 0;
  status_ = kNotBuilt;
  try {
    if (!buildImpl()) {
      if (status_ == kNotBuilt) status_ = kNoMemory;
      return 0;
    }
  } catch (const std::bad_alloc&) {
    status_ = kNoMemory;
    return 0;
  }
  // The NFA sets are not needed for the tables.
  std::vector<std::vector<int>>().swap(sets_);
  index_.clear();
  status_ = kOk;
  return 1;
}

namespace {

template <typename T>
T* allocZeroed(size_t n) {
  return static_cast<T*>(calloc(n ? n : 1, sizeof(T)));
}

}  // namespace

int DFA_Machine::makeDFATables(_lb_lexer* t) {
  if (!t) return -1;
  memset(t, 0, sizeof *t);
  if (status_ != kOk) return -1;
  const int last = lastState_;
  const int jam = last + 1;
  const int ruleCount = nfa_->ruleCount();
  const int denseThreshold = classes_ * 15 / 100;

  // Comb packing of the rows.
  std::vector<int> base((size_t)jam + 1, 0);
  std::vector<int> nxt(1, 0), chk(1, 0);
  size_t firstFree = 1;
  auto ensure = [&](size_t n) {
    if (nxt.size() < n) {
      nxt.resize(n, 0);
      chk.resize(n, 0);
    }
  };
  try {
    rows_[(size_t)eobState_].assign(1, std::make_pair(0, jam));
    for (int d = 1; d <= last; ++d) {
      const auto& row = rows_[(size_t)d];
      if (row.empty()) continue;  // a dead end: takes the jam base below
      int lo = row.front().first, hi = row.back().first;
      size_t b;
      if ((int)row.size() > denseThreshold && d != eobState_) {
        b = nxt.size() > (size_t)lo ? nxt.size() - (size_t)lo : 1;
      } else {
        b = firstFree > (size_t)lo ? firstFree - (size_t)lo : (size_t)(lo == 0 ? 1 : 0);
        for (int tries = 0;; ++tries, ++b) {
          if (tries > 512) {
            b = nxt.size() > (size_t)lo ? nxt.size() - (size_t)lo : 1;
            break;
          }
          bool fits = true;
          for (const auto& e : row) {
            size_t at = b + (size_t)e.first;
            if (at == 0 || (at < chk.size() && chk[at] != 0)) {
              fits = false;
              break;
            }
          }
          if (fits) break;
        }
      }
      ensure(b + (size_t)hi + 1);
      if ((long long)nxt.size() > limits_.maxTableEntries) {
        status_ = kTableTooLarge;
        return -1;
      }
      for (const auto& e : row) {
        chk[b + (size_t)e.first] = d;
        nxt[b + (size_t)e.first] = e.second;
      }
      base[(size_t)d] = (int)b;
      while (firstFree < chk.size() && chk[firstFree] != 0) ++firstFree;
    }
    // The jam state: one entry per class, placed after everything else.
    size_t jamBase = nxt.size();
    ensure(jamBase + (size_t)classes_ + 1);
    for (int e = 0; e <= classes_; ++e) {
      chk[jamBase + (size_t)e] = jam;
      nxt[jamBase + (size_t)e] = e == 0 ? eobState_ : jam;
    }
    base[(size_t)jam] = (int)jamBase;
    t->jamBase = (int)jamBase;
    // A state without out-transitions ends the match where it stands.
    for (int d = 1; d <= last; ++d)
      if (rows_[(size_t)d].empty()) base[(size_t)d] = (int)jamBase;
  } catch (const std::bad_alloc&) {
    return -1;
  }

  const int tableEnd = (int)nxt.size() - 1;
  t->totalStates = jam;
  t->acceptEntries = last + 2;
  t->classEntries = 256;
  t->metaEntries = classes_ + 1;
  t->baseEntries = t->defEntries = jam + 1;
  t->nxtEntries = t->chkEntries = tableEnd + 1;
  t->ruleCount = ruleCount;
  t->trailingEntries = ruleCount + 1;
  t->pAcceptTable = allocZeroed<int>((size_t)last + 2);
  t->pMetaTable = allocZeroed<int>((size_t)classes_ + 1);
  t->pBaseTable = allocZeroed<int>((size_t)jam + 1);
  t->pDefTable = allocZeroed<int>((size_t)jam + 1);
  t->pNxtTable = allocZeroed<int>((size_t)tableEnd + 1);
  t->pChkTable = allocZeroed<int>((size_t)tableEnd + 1);
  t->pTrailing = allocZeroed<_lb_trailing>((size_t)ruleCount + 1);
  if (!t->pAcceptTable || !t->pMetaTable || !t->pBaseTable || !t->pDefTable || !t->pNxtTable || !t->pChkTable ||
      !t->pTrailing) {
    lb_freeLexerTables(t);
    return -1;
  }
  for (int d = 1; d <= last; ++d) t->pAcceptTable[d] = accepting_[(size_t)d];
  t->pAcceptTable[eobState_] = ruleCount + 1;
  for (int d = 1; d <= jam; ++d) {
    t->pBaseTable[d] = base[(size_t)d];
    t->pDefTable[d] = d == jam ? 0 : jam;
  }
  for (int i = 1; i <= tableEnd; ++i) {
    t->pChkTable[i] = chk[(size_t)i];
    t->pNxtTable[i] = (chk[(size_t)i] == 0 || nxt[(size_t)i] == 0) ? jam : nxt[(size_t)i];
  }
  t->ec_table[0] = 0;
  for (int b = 1; b < 256; ++b) t->ec_table[b] = nfa_->ecs().classOf(b);
  if (nfa_->folding() && !nfa_->alternation())
    for (int b = 'A'; b <= 'Z'; ++b) t->ec_table[b] = t->ec_table[b - 'A' + 'a'];
  for (int e = 1; e <= classes_; ++e) t->pMetaTable[e] = e;
  for (int r = 1; r <= ruleCount; ++r) {
    t->pTrailing[r].headLength = nfa_->headLength(r);
    t->pTrailing[r].trailLength = nfa_->trailLength(r);
  }
  lb_computeSkipTables(t);
  lb_computeFlatRows(t);
  return 1;
}

void lb_freeLexerTables(_lb_lexer* t) {
  if (!t) return;
  free(t->pAcceptTable);
  free(t->pMetaTable);
  free(t->pBaseTable);
  free(t->pDefTable);
  free(t->pNxtTable);
  free(t->pChkTable);
  free(t->pTrailing);
  lb_freeFlatRows(t);
  t->pAcceptTable = t->pMetaTable = t->pBaseTable = t->pDefTable = t->pNxtTable = t->pChkTable = nullptr;
  t->pTrailing = nullptr;
}
