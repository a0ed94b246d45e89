// Every start position of a range in one left-to-right pass.
//
// The recorder wants, at every start, what a token run from that start
// reports. Running the automaton once per start costs the length of the
// longest run per start, which is quadratic on one long line when a pattern
// holds ".*". Here all live starts advance together instead: two runs that
// stand in the same automaton state at the same position have the same
// future, so the later one joins the earlier ("merges") and from there on
// inherits its reports. Each position then costs at most one step per
// distinct live state. A start's reports are its own ones up to the merge
// point followed by those its chain of hosts made after it; the final step of
// the token loop (the longest match reported again, the trailing-context
// head, the end-of-buffer rescan) is worked out per start from the stop of
// the chain's last host and the last accepting state on the start's path.
//
// Reports are handed out in start order, so a start waits until the host at
// the end of its chain has stopped. Within one start, consecutive reports of
// the same rule are folded into the last of them: the recorder keeps only the
// last report of such a run, and folding keeps the output per start small.
//
// Most runs end within a few bytes; for them the records of a joint run cost
// more than running each start on its own. So starts run on their own until
// one runs longer than a budget; from that start on they go together until
// every start so far is handed out, and then on their own again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "kvaslex/lb_lexer_tables.h"
#include "lexer_step.h"
#include "loop_skips.h"

namespace {

using kvaslex_step::acceptOf;
using kvaslex_step::isJam;
using kvaslex_step::nextState;

struct Report {
  uint32_t end;  // offset (from the range start) where the match ends
  int state;
  int rule;
};

// The reports of one token run on its own: a vector kept at its size, with
// a count in front, so that adding a report is a store and a compare (the
// vector's own insertion is a call per report).
class ReportBuffer {
 public:
  void clear() { count_ = 0; }
  bool empty() const { return count_ == 0; }
  Report& back() { return store_[count_ - 1]; }
  __attribute__((always_inline)) void push(const Report& r) {
    if (count_ == store_.size()) grow();
    store_[count_++] = r;
  }
  // Of consecutive reports of one rule only the last is kept.
  __attribute__((always_inline)) void add(const Report& r) {
    if (count_ && store_[count_ - 1].rule == r.rule)
      store_[count_ - 1] = r;
    else
      push(r);
  }
  const Report* begin() const { return store_.data(); }
  const Report* end() const { return store_.data() + count_; }
  void swap(ReportBuffer& o) {
    store_.swap(o.store_);
    std::swap(count_, o.count_);
  }

 private:
  // Off the hot path: a run's reports rarely outgrow the room kept.
  __attribute__((noinline)) void grow() { store_.resize(store_.size() * 2 + 8); }

  std::vector<Report> store_;
  size_t count_ = 0;
};

// How a run ended.
enum Kind : uint8_t {
  kLive,
  kMerged,   // joined an earlier run (parent) at entry
  kJam,      // reached a state without a way on
  kEob,      // reached the end-of-buffer state (end of range, or a NUL byte)
  kTrivial,  // stopped alone, reported nothing and lets the scan go on: nothing to hand out
};

struct Detail {
  std::vector<Report> reports;
  int stopState = 0;  // kJam: the state reached; kEob: the state before the end-of-buffer step
  uint32_t stopPos = 0;
  int lastBeforeEob = 0;  // kEob: last accepting state before the end-of-buffer step
  uint32_t lastBeforeEobPos = 0;
  uint32_t eobPos = 0;
};

struct Run {
  uint32_t start;
  uint32_t entry = 0;    // kMerged: where it joined its parent
  uint32_t lastPos = 0;  // last accepting state (any rule) on its own stretch
  int lastState = 0;
  int parent = -1;
  int detail = -1;
  Kind kind = kLive;
  bool hasChildren = false;
};

// What the token loop does after one start.
enum Next { kGoOn, kEndScan };

// Rows: how a step reads the automaton (kvaslex_step::FlatRows of the entry
// width, or ChainRows), fixed for the whole run.
template <typename Rows>
class AllStartsRun {
 public:
  AllStartsRun(const Rows& rows, const _lb_lexer* t, const unsigned char* bytes, unsigned long base,
               unsigned long length, LbLexerCallback callback, void* context, unsigned headerIndex,
               unsigned directBudget, size_t laneRowBytes)
      : directBudget_(directBudget),
        rows_(rows),
        t_(t),
        bytes_(bytes + base),
        base_(base),
        length_((uint32_t)length),
        callback_(callback),
        context_(context),
        headerIndex_(headerIndex),
        ruleCount_(t->ruleCount),
        lanesPay_(lb_flatRowBytes(t) > laneRowBytes) {}

  // Only the starts of the ascending list, and every start below allBelow,
  // are tried (offsets from the range start).
  void restrictStarts(const uint32_t* starts, size_t count, uint32_t allBelow) {
    only_ = starts;
    onlyCount_ = count;
    allBelow_ = allBelow;
  }

  long run() {
    bool together = false;
    for (uint32_t pos = 0; pos <= length_ && !ended_; ++pos) {
      if (!together) {
        if (pos == length_) break;
        if (pos < resume_) continue;
        if (only_) {
          const uint32_t next = nextCandidate(pos);
          if (next >= length_) break;
          if (next != pos) {
            pos = next - 1;
            continue;
          }
        }
        const bool lineStart = atLineStart(pos);
        if (t_->skipReady && t_->skipStart[lineStart ? 1 : 0][bytes_[pos]]) {
          // Bytes that start nothing, stepped over as the token loop does.
          while (pos + 1 < length_ && t_->skipStart[0][bytes_[pos + 1]]) ++pos;
          continue;
        }
        if (directToken(pos, lineStart)) continue;
        // A long run: from here on all starts go together.
        together = true;
        if (owner_.empty()) {
          owner_.assign((size_t)t_->totalStates + 1, -1);
          ownerStamp_.assign((size_t)t_->totalStates + 1, UINT32_MAX);
        }
      }
      if (pos < length_ && (!only_ || nextCandidate(pos) == pos)) startAt(pos);
      step(pos);
      deliver();
      if (runs_.size() > compactAt_) compact();
      if (live_.empty() && head_ == runs_.size()) {
        // Everything handed out: back to one run per start.
        runs_.clear();
        details_.clear();
        head_ = 0;
        together = false;
      }
    }
    return first_;
  }

 private:
  bool isPattern(int rule) const { return rule >= 1 && rule < ruleCount_ - 1; }

  // One report to the callback; once it answers kLbLexerStop the run ends
  // and nothing more is handed out.
  void hand(int state, int rule, uint32_t start, uint32_t length) {
    if (cut_ || !callback_) return;
    if (callback_(state, rule, base_ + start, length, context_, (int)headerIndex_) == kLbLexerStop) {
      cut_ = true;
      ended_ = true;
    }
  }

  // One token from start p0 run on its own, as the token loop does it,
  // while it stays within directBudget_ bytes; false (and nothing handed
  // out) when it runs longer. Most runs end within a few bytes, and for
  // them this is cheaper than keeping the records of a joint run.
  bool directToken(uint32_t p0, bool lineStart) {
    const uint32_t limit = p0 + std::min(directBudget_, length_ - p0);
    const int endRule = ruleCount_ + 1;
    int state = lineStart ? 2 : 1;
    uint32_t p = p0;
    int lastState = 0;
    uint32_t lastPos = p0;
    direct_.clear();
    int flags = -1;  // the flat-row flags of state, when a flat run made it
    // ...and the rule and trailing-context head of its last accepting
    // state, and of the state it jammed in when that one accepts.
    int knownRule = 0, knownHead = 0, jamRule = 0, jamHead = 0;
    if constexpr (Rows::kFlat) {
      // The flat rows carry the accept and jam flags of the state they
      // lead to: a byte costs one load until a flag says otherwise. The
      // loop below takes over at the jam, the budget or the range end.
      if (Ahead* a = aheadFor(p0, lineStart)) {
        // Run beside a start before (see flatRuns).
        state = a->state;
        p = a->p;
        lastState = a->lastState;
        lastPos = a->lastPos;
        flags = a->flags;
        knownRule = a->lastRule;
        knownHead = a->lastHead;
        jamRule = a->endRule;
        jamHead = a->endHead;
        direct_.swap(a->reports);
        a->valid = false;
      } else {
        Lane lane{p0, lineStart, state, kvaslex_step::flatFlagsOf(t_, state), p0, limit, 0, p0, &direct_, 0, 0, 0, 0};
        flatRuns(&lane);
        state = lane.state;
        p = lane.p;
        lastState = lane.lastState;
        lastPos = lane.lastPos;
        flags = lane.flags;
        knownRule = lane.lastRule;
        knownHead = lane.lastHead;
        jamRule = lane.endRule;
        jamHead = lane.endHead;
      }
    }
    // A flat run that ended on a jam says so in its flags, and whether the
    // state accepts: no look at the tables of a state seen for the first
    // time (on large tables, a cache miss each).
    const bool jammed = flags >= 0 && (flags & kLbFlatJams);
    int knownState = flags >= 0 ? lastState : -1;
    if (jammed && (flags & kLbFlatAccepts)) {
      knownState = state;
      knownRule = jamRule;
      knownHead = jamHead;
    }
    while (!jammed && !isJam(t_, state)) {
      if (p >= limit && p < length_) return false;
      const int c = p < length_ ? t_->ec_table[bytes_[p]] : 0;
      const int rule = acceptOf(t_, state);
      if (rule) {
        if (isPattern(rule)) {
          direct_.add({p, state, rule});
        }
        lastState = state;
        lastPos = p;
      }
      state = rows_.next(state, c);
      if (p < length_) ++p;
    }
    bool reported = !direct_.empty();
    bool endScan = false;
    if (jammed ? !(flags & kLbFlatAccepts) : !acceptOf(t_, state)) {
      state = lastState;
      p = lastPos;
    }
    for (;;) {
      if (state == 0) {
        endScan = !reported;
        break;
      }
      const int rule = state == knownState ? knownRule : acceptOf(t_, state);
      if (isPattern(rule)) {
        int head = state == knownState ? knownHead : t_->pTrailing ? t_->pTrailing[rule].headLength : 0;
        if (head > 0) p = p0 + (uint32_t)head;
        direct_.push(Report{p, state, rule});
        reported = true;
      } else if (rule == endRule) {
        if (p - p0 <= 1) {
          endScan = !reported;
          break;
        }
        // The token again without the end marker, up to the last
        // accepting position before it.
        state = kvaslex_step::rescanToken(t_, bytes_, p0, p, lineStart != 0, &lastState, &lastPos);
        if (!acceptOf(t_, state)) {
          state = lastState;
          p = lastPos;
        }
        continue;
      }
      if (p <= p0)
        endScan = !reported;
      else if (!reported && p >= length_)
        endScan = true;
      break;
    }
    for (const Report& r : direct_) {
      if (first_ < 0) first_ = (long)(base_ + p0);
      hand(r.state, r.rule, p0, r.end - p0);
    }
    if (endScan)
      ended_ = true;
    else
      resume_ = reported || p <= p0 ? p0 + 1 : p;
    return true;
  }

  static constexpr int kLanes = 6;   // token runs made side by side (see flatRuns)
  static constexpr int kAhead = 15;  // runs made ahead of their starts by one flatRuns
  struct Ahead {
    bool valid = false;
    bool lineStart = false;
    uint32_t start = 0;
    int state = 0;
    uint32_t p = 0;
    int lastState = 0;
    uint32_t lastPos = 0;
    int flags = 0;
    int lastRule = 0, lastHead = 0, endRule = 0, endHead = 0;
    ReportBuffer reports;
  };

  // The flat-row part of one token run (see directToken).
  struct Lane {
    uint32_t start;
    bool lineStart;
    int state;
    int flags;
    uint32_t p, limit;
    int lastState;
    uint32_t lastPos;
    ReportBuffer* reports;
    int lastRule;  // the rule lastState accepts
    int lastHead;  // ...and its trailing-context head, when a pattern
    int endRule;   // the same for the state a run jammed in, when it accepts
    int endHead;
  };
  // A run that jammed in an accepting state: that state's rule and head,
  // read beside the other runs' last loads.
  void readEnd(Lane* l) const {
    l->endRule = l->endHead = 0;
    if ((l->flags & (kLbFlatJams | kLbFlatAccepts)) != (kLbFlatJams | kLbFlatAccepts)) return;
    l->endRule = acceptOf(t_, l->state);
    if (isPattern(l->endRule) && t_->pTrailing) l->endHead = t_->pTrailing[l->endRule].headLength;
  }
  bool live(const Lane& l) const { return !(l.flags & kLbFlatJams) && l.p < l.limit; }
  // The accepting state a run stands in at p, as the token loop records it.
  void record(Lane* l, int state, uint32_t p) const {
    const int rule = acceptOf(t_, state);
    if (isPattern(rule)) {
      l->reports->add({p, state, rule});
      // Read here, where the loads of the runs beside overlap with it.
      l->lastHead = t_->pTrailing ? t_->pTrailing[rule].headLength : 0;
    }
    l->lastRule = rule;
    l->lastState = state;
    l->lastPos = p;
  }

  // The live lanes step together, their states in registers, until one of
  // them jams or the nearest budget comes: exactly the steps of the token
  // loop, an accepting state recorded before the step out of it. After a phrase's
  // or ".WILD." phrase's first word most steps record nothing.
  // kLoops: the tables have loop skips; without them the run is the plain
  // one, kept apart so that it stays inlined in the token loop. rows: a
  // copy of rows_ in the caller's registers (stores through a lane could
  // otherwise make the compiler load it again per byte).
  template <bool kLoops>
  __attribute__((always_inline)) void quietRun(Lane* lanes, int count, const Rows rows) const {
    const LbLoopSkips* loops = kLoops ? t_->pLoopSkips : nullptr;
    int live[kLanes];
    int m = 0;
    uint32_t n = UINT32_MAX;
    for (int i = 0; i < count; ++i) {
      const Lane& l = lanes[i];
      if (l.flags & kLbFlatJams || l.p >= l.limit) continue;
      live[m++] = i;
      n = std::min(n, l.limit - l.p);
    }
    switch (m) {
      case 1:
        return quietLanes<1, kLoops>(lanes, live, n, rows, loops);
      case 2:
        return quietLanes<2, kLoops>(lanes, live, n, rows, loops);
      case 3:
        return quietLanes<3, kLoops>(lanes, live, n, rows, loops);
      case 4:
        return quietLanes<4, kLoops>(lanes, live, n, rows, loops);
      case 5:
        return quietLanes<5, kLoops>(lanes, live, n, rows, loops);
      case 6:
        return quietLanes<6, kLoops>(lanes, live, n, rows, loops);
      default:
        return;
    }
  }
  // n: the steps until the nearest budget.
  template <int M, bool kLoops>
  void quietLanes(Lane* lanes, const int* index, uint32_t n, const Rows rows, const LbLoopSkips* loops) const {
    static_assert(M <= kLanes, "one lane per run");
    int state[M], entry[M];
    const unsigned char* at[M];  // where the lane's byte k is
    const int* classOf = t_->ec_table;
    int flags = 0;
    for (int j = 0; j < M; ++j) {
      state[j] = lanes[index[j]].state;
      entry[j] = lanes[index[j]].flags;
      flags |= entry[j];
      at[j] = bytes_ + lanes[index[j]].p;
    }
    uint32_t k = 0;
    while (k < n) {
      if (flags & kLbFlatAccepts) {
        for (int j = 0; j < M; ++j)
          if (entry[j] & kLbFlatAccepts) record(&lanes[index[j]], state[j], (uint32_t)(at[j] + k - bytes_));
      }
      flags = 0;
      bool same = false;
      for (int j = 0; j < M; ++j) {
        entry[j] = rows.entry(state[j], classOf[at[j][k]]);
        const int next = entry[j] >> kLbFlatShift;
        if (kLoops) same |= next == state[j];
        state[j] = next;
        flags |= entry[j];
      }
      ++k;
      if (flags & kLbFlatJams) break;
      if (kLoops && same) {
        // In a state left only on a few bytes every step up to the next
        // of them is the same self-loop (and accepts nothing): a lane
        // there goes to that byte at once.
        for (int j = 0; j < M; ++j) {
          if (!loops->has(state[j])) continue;
          const uint32_t limit = lanes[index[j]].limit;
          const uint32_t p = (uint32_t)(at[j] + k - bytes_);
          const uint32_t to = LbLoopSkips::next(bytes_, p, limit, loops->leaveOf(state[j]));
          at[j] += to - p;
          n = std::min(n, k + (limit - to));
        }
      }
    }
    for (int j = 0; j < M; ++j) {
      Lane& l = lanes[index[j]];
      l.state = state[j];
      l.flags = entry[j] & (kLbFlatAccepts | kLbFlatJams);
      l.p = (uint32_t)(at[j] + k - bytes_);
    }
  }

  // Runs *first over the flat rows, and beside it the next starts to be
  // tried after it: a step waits on the row load of the one before, and
  // independent runs keep several loads under way (on large tables most
  // loads miss the cache). A lane whose run ends takes the next start, so
  // that kLanes runs stay under way while kAhead starts are made. The other
  // runs are kept in ahead_, in start order, for when their starts come up
  // (they may not: a token before can step over them). Rows of at most
  // kLbLaneRowBytes answer from the first-level cache: there the run goes
  // alone, as in a range without a start list.
  void flatRuns(Lane* first) {
    const Rows rows = rows_;
    const bool loops = t_->pLoopSkips != nullptr;
    for (int i = aheadNext_; i < aheadCount_; ++i) ahead_[i].valid = false;
    aheadCount_ = aheadNext_ = 0;
    if (!only_ || !lanesPay_) {
      // One lane: no dispatch on the number of lanes live.
      const int one = 0;
      while (live(*first)) {
        const uint32_t n = first->limit - first->p;
        loops ? quietLanes<1, true>(first, &one, n, rows, t_->pLoopSkips)
              : quietLanes<1, false>(first, &one, n, rows, nullptr);
      }
      readEnd(first);
      return;
    }
    laneRuns(first, rows, loops);
  }

  // The runs beside each other (see flatRuns), apart from the one-lane run
  // that a range without a start list takes, which stays small and inlined.
  __attribute__((noinline)) void laneRuns(Lane* first, const Rows rows, bool loops) {
    Lane lanes[kLanes];
    int slotOf[kLanes];  // the lane's entry of ahead_, -1 for *first
    lanes[0] = *first;
    slotOf[0] = -1;
    int count = 1;
    uint32_t q = first->start;
    size_t peek = onlyNext_;
    // The next start into lane i, while ahead_ has room.
    auto launch = [&](int i) {
      if (aheadCount_ == kAhead) return false;
      q = peekCandidate(q + 1, &peek);
      if (q >= length_) return false;
      const bool lineStart = atLineStart(q);
      const int startState = lineStart ? 2 : 1;
      Ahead& a = ahead_[aheadCount_];
      a.reports.clear();
      a.start = q;
      a.lineStart = lineStart;
      lanes[i] = Lane{q,          lineStart,
                      startState, kvaslex_step::flatFlagsOf(t_, startState),
                      q,          q + std::min(directBudget_, length_ - q),
                      0,          q,
                      &a.reports, 0,
                      0,          0,
                      0};
      slotOf[i] = aheadCount_++;
      return true;
    };
    while (count < kLanes && launch(count)) ++count;
    while (count > 0) {
      loops ? quietRun<true>(lanes, count, rows) : quietRun<false>(lanes, count, rows);
      for (int i = 0; i < count;) {
        if (live(lanes[i])) {
          ++i;
          continue;
        }
        retire(lanes[i], slotOf[i], first);
        if (launch(i)) continue;
        lanes[i] = lanes[count - 1];
        slotOf[i] = slotOf[count - 1];
        --count;
      }
    }
  }

  // A lane whose run ended: its end read, its state kept where its start
  // looks for it.
  void retire(Lane& l, int slot, Lane* first) {
    readEnd(&l);
    if (slot < 0) {
      *first = l;
      return;
    }
    Ahead& a = ahead_[slot];
    a.valid = true;
    a.state = l.state;
    a.p = l.p;
    a.lastState = l.lastState;
    a.lastPos = l.lastPos;
    a.flags = l.flags;
    a.lastRule = l.lastRule;
    a.lastHead = l.lastHead;
    a.endRule = l.endRule;
    a.endHead = l.endHead;
  }

  // The run made ahead for start (starts come up in ascending order).
  Ahead* aheadFor(uint32_t start, bool lineStart) {
    while (aheadNext_ < aheadCount_ && ahead_[aheadNext_].start < start) ahead_[aheadNext_++].valid = false;
    if (aheadNext_ == aheadCount_) return nullptr;
    Ahead& a = ahead_[aheadNext_];
    if (!a.valid || a.start != start || a.lineStart != lineStart) return nullptr;
    ++aheadNext_;
    return &a;
  }

  // The first listed start at or after pos, moving *k (a copy of the
  // cursor, for several calls at rising pos) instead of the cursor.
  uint32_t peekCandidate(uint32_t pos, size_t* k) const {
    if (pos < allBelow_) return pos;
    while (*k < onlyCount_ && only_[*k] < pos) ++*k;
    return *k < onlyCount_ ? only_[*k] : length_;
  }

  // The first start at or after pos that is to be tried (length_: none).
  uint32_t nextCandidate(uint32_t pos) {
    if (pos < allBelow_) return pos;
    while (onlyNext_ < onlyCount_ && only_[onlyNext_] < pos) ++onlyNext_;
    return onlyNext_ < onlyCount_ ? only_[onlyNext_] : length_;
  }

  bool atLineStart(uint32_t pos) const {
    if (pos == 0) return base_ == 0 || bytes_[-1] == '\n';
    return bytes_[pos - 1] == '\n';
  }

  Detail& detailOf(Run& r) {
    if (r.detail < 0) {
      r.detail = (int)details_.size();
      details_.emplace_back();
    }
    return details_[(size_t)r.detail];
  }

  void claim(int state, uint32_t pos, int run) {
    owner_[(size_t)state] = run;
    ownerStamp_[(size_t)state] = pos;
  }
  int ownerOf(int state, uint32_t pos) const { return ownerStamp_[(size_t)state] == pos ? owner_[(size_t)state] : -1; }

  void mergeInto(int run, int host, uint32_t pos) {
    runs_[(size_t)run].kind = kMerged;
    runs_[(size_t)run].parent = host;
    runs_[(size_t)run].entry = pos;
    runs_[(size_t)host].hasChildren = true;
  }

  // A new start; bytes the skip table knows to report nothing start no run.
  void startAt(uint32_t pos) {
    const bool lineStart = atLineStart(pos);
    if (t_->skipReady && t_->skipStart[lineStart ? 1 : 0][bytes_[pos]]) return;
    int state = lineStart ? 2 : 1;
    int index = (int)runs_.size();
    runs_.emplace_back();
    runs_.back().start = pos;
    int host = ownerOf(state, pos);
    if (host >= 0) {
      mergeInto(index, host, pos);
      return;
    }
    if (isJam(t_, state)) {
      stopJam(index, state, pos);
      return;
    }
    claim(state, pos, index);
    live_.push_back({state, index});
  }

  void stopJam(int index, int state, uint32_t pos) {
    stop_.stopState = state;
    stop_.stopPos = pos;
    stop(index, kJam);
  }

  // Ends a run with the stop in stop_. A run that stopped alone, reported
  // nothing and lets the scan go on hands nothing out: it keeps no record.
  void stop(int index, Kind kind) {
    Run& r = runs_[(size_t)index];
    r.kind = kind;
    if (!r.hasChildren && (r.detail < 0 || details_[(size_t)r.detail].reports.empty())) {
      chain_.assign(1, index);
      bool reports = false;
      uint32_t resume = r.start + 1;
      if (finish(stop_, false, false, &reports, &resume) == kGoOn && !reports && resume == r.start + 1) {
        r.kind = kTrivial;
        return;
      }
    }
    Detail& d = detailOf(r);
    d.stopState = stop_.stopState;
    d.stopPos = stop_.stopPos;
    d.lastBeforeEob = stop_.lastBeforeEob;
    d.lastBeforeEobPos = stop_.lastBeforeEobPos;
    d.eobPos = stop_.eobPos;
  }

  // Every live run takes the byte at pos (or the end of the range).
  void step(uint32_t pos) {
    const int c = pos < length_ ? t_->ec_table[bytes_[pos]] : 0;
    const uint32_t nextPos = pos < length_ ? pos + 1 : pos;
    const Rows rows = rows_;
    size_t kept = 0;
    for (size_t i = 0; i < live_.size(); ++i) {
      const int state = live_[i].first;
      const int index = live_[i].second;
      const int rule = acceptOf(t_, state);
      if (rule) {
        if (isPattern(rule)) addReport(index, pos, state, rule);
        runs_[(size_t)index].lastState = state;
        runs_[(size_t)index].lastPos = pos;
      }
      const int e = rows.entry(state, c);
      const int next = e >> kLbFlatShift;
      if ((e & kLbFlatAccepts) && acceptOf(t_, next) == ruleCount_ + 1) {
        const Run& r = runs_[(size_t)index];
        stop_.stopState = state;
        stop_.stopPos = pos;
        stop_.lastBeforeEob = r.lastState;
        stop_.lastBeforeEobPos = r.lastPos;
        stop_.eobPos = nextPos;
        stop(index, kEob);
        continue;
      }
      if (e & kLbFlatJams) {
        stopJam(index, next, nextPos);
        continue;
      }
      if (pos == length_) {  // the tables always leave through the end-of-buffer state
        stopJam(index, next, nextPos);
        continue;
      }
      int host = ownerOf(next, nextPos);
      if (host >= 0) {
        mergeInto(index, host, nextPos);
        continue;
      }
      claim(next, nextPos, index);
      live_[kept++] = {next, index};
    }
    live_.resize(kept);
  }

  void addReport(int index, uint32_t pos, int state, int rule) {
    std::vector<Report>& list = detailOf(runs_[(size_t)index]).reports;
    if (!list.empty() && list.back().rule == rule) {
      list.back().end = pos;
      list.back().state = state;
    } else {
      list.push_back({pos, state, rule});
    }
  }

  // The chain of runs a start's path went through, itself first.
  void chainOf(int index) {
    chain_.clear();
    for (int i = index; i >= 0; i = runs_[(size_t)i].parent) chain_.push_back(i);
  }

  // Last accepting state on the path of chain_[0]; with beforeEob, the one
  // before the end-of-buffer step of the last host.
  std::pair<int, uint32_t> lastAccepting(const Detail& hostStop, bool beforeEob) const {
    for (size_t k = chain_.size(); k-- > 0;) {
      const Run& r = runs_[(size_t)chain_[k]];
      int state = r.lastState;
      uint32_t pos = r.lastPos;
      if (k + 1 == chain_.size() && beforeEob) {
        state = hostStop.lastBeforeEob;
        pos = hostStop.lastBeforeEobPos;
      }
      uint32_t from = k == 0 ? r.start : runs_[(size_t)chain_[k - 1]].entry;
      if (state != 0 && pos >= from) return {state, pos};
    }
    return {0, runs_[(size_t)chain_[0]].start};
  }

  // The end of the token loop for one start, as the per-start run does it.
  // emit false: only say whether the start would report or stop the scan.
  // d: the stop of the last host.
  Next finish(const Detail& d, bool reported, bool emit, bool* reports, uint32_t* resume) {
    const Run& self = runs_[(size_t)chain_[0]];
    const Run& last = runs_[(size_t)chain_.back()];
    const uint32_t start = self.start;
    int state;
    uint32_t p;
    if (last.kind == kJam) {
      state = d.stopState;
      p = d.stopPos;
      if (!acceptOf(t_, state)) std::tie(state, p) = lastAccepting(d, false);
    } else {
      if (d.eobPos - start <= 1) return reported ? kGoOn : kEndScan;
      // The rescan of the token without its end marker: a NUL byte that
      // led to the end-of-buffer state counts as class 1 there.
      int rescanned = 0;
      if (d.stopPos < length_) {
        int s = nextState(t_, d.stopState, 1);
        if (acceptOf(t_, s)) rescanned = s;
      }
      if (rescanned) {
        state = rescanned;
        p = d.eobPos;
      } else {
        std::tie(state, p) = lastAccepting(d, true);
      }
    }
    if (state == 0) return reported ? kGoOn : kEndScan;
    const int rule = acceptOf(t_, state);
    if (isPattern(rule)) {
      int head = t_->pTrailing ? t_->pTrailing[rule].headLength : 0;
      if (head > 0) p = start + (uint32_t)head;
      if (emit) hand(state, rule, start, p - start);
      reported = true;
    }
    if (reports) *reports = reported;
    if (p <= start || reported) return reported ? kGoOn : kEndScan;
    if (p >= length_) return kEndScan;
    *resume = p;
    return kGoOn;
  }

  bool stopped(int index) {
    int i = index;
    while (runs_[(size_t)i].kind == kMerged) i = runs_[(size_t)i].parent;
    return runs_[(size_t)i].kind != kLive;
  }

  // Hands out, in start order, every start whose chain has stopped.
  void deliver() {
    while (head_ < runs_.size() && !ended_) {
      const int index = (int)head_;
      const Run& r = runs_[(size_t)index];
      // Trivial starts hand out nothing; starts the token loop steps
      // over (inside a longer token) are never looked at.
      if (r.kind == kTrivial || r.start < resume_) {
        ++head_;
        continue;
      }
      if (!stopped(index)) return;
      ++head_;
      deliverOne(index);
    }
  }

  void emitReports(const Run& r, uint32_t from, uint32_t start, bool* reported) {
    if (r.detail < 0) return;
    const std::vector<Report>& list = details_[(size_t)r.detail].reports;
    auto it = std::lower_bound(list.begin(), list.end(), from, [](const Report& a, uint32_t v) { return a.end < v; });
    for (; it != list.end(); ++it) {
      if (first_ < 0) first_ = (long)(base_ + start);
      hand(it->state, it->rule, start, it->end - start);
      *reported = true;
    }
  }

  void deliverOne(int index) {
    chainOf(index);
    const uint32_t start = runs_[(size_t)index].start;
    bool reported = false;
    for (size_t k = 0; k < chain_.size(); ++k) {
      uint32_t from = k == 0 ? start : runs_[(size_t)chain_[k - 1]].entry;
      emitReports(runs_[(size_t)chain_[k]], from, start, &reported);
    }
    bool any = reported;
    uint32_t resume = start + 1;
    Next next = finish(details_[(size_t)runs_[(size_t)chain_.back()].detail], reported, true, &any, &resume);
    delivered_ = start + 1;
    if (any && first_ < 0) first_ = (long)(base_ + start);
    if (next == kEndScan) {
      ended_ = true;
      return;
    }
    resume_ = any ? start + 1 : resume;
  }

 public:
  bool ended() const { return ended_; }
  long first() const { return first_; }
  // Where the start-by-start loop takes over after a failed allocation.
  unsigned long resumePoint() const { return base_ + std::max(resume_, delivered_); }

 private:
  // Drops the runs handed out or trivial that no waiting run refers to,
  // in place (the arrays keep their room for the runs to come).
  void compact() {
    const size_t n = runs_.size();
    keep_.assign(n, 0);
    for (const auto& l : live_) keep_[(size_t)l.second] = 1;
    for (size_t q = head_; q < n; ++q) {
      if (runs_[q].kind == kTrivial) continue;
      for (int i = (int)q; i >= 0 && !keep_[(size_t)i]; i = runs_[(size_t)i].parent) keep_[(size_t)i] = 1;
    }
    remap_.assign(details_.size(), -1);
    for (size_t i = 0; i < n; ++i)
      if (keep_[i] && runs_[i].detail >= 0) remap_[(size_t)runs_[i].detail] = 0;
    int kept = 0;
    for (size_t d = 0; d < details_.size(); ++d) {
      if (remap_[d] < 0) continue;
      if ((size_t)kept != d) details_[(size_t)kept] = std::move(details_[d]);
      remap_[d] = kept++;
    }
    details_.resize((size_t)kept);
    for (size_t i = 0; i < n; ++i)
      if (keep_[i] && runs_[i].detail >= 0) runs_[i].detail = remap_[(size_t)runs_[i].detail];
    remap_.assign(n, -1);
    size_t k = 0, head = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!keep_[i]) continue;
      if (i < head_) ++head;
      remap_[i] = (int)k;
      runs_[k++] = runs_[i];
    }
    runs_.resize(k);
    for (Run& r : runs_)
      if (r.parent >= 0) r.parent = remap_[(size_t)r.parent];
    for (auto& l : live_) l.second = remap_[(size_t)l.second];
    // Owners from this position on are live runs only.
    for (int& o : owner_) o = o >= 0 && (size_t)o < n ? remap_[(size_t)o] : -1;
    head_ = head;
    compactAt_ = std::max<size_t>(kMinCompact, k + k / 2);
    if (runs_.capacity() < compactAt_ + 1) runs_.reserve(compactAt_ + 1);
  }

  static constexpr size_t kMinCompact = 4096;  // constexpr: defined here, also when odr-used

  uint32_t directBudget_;
  const Rows rows_;
  const _lb_lexer* t_;
  const unsigned char* bytes_;
  unsigned long base_;
  uint32_t length_;
  LbLexerCallback callback_;
  void* context_;
  unsigned headerIndex_;
  int ruleCount_;
  bool lanesPay_;  // the rows are large enough for runs side by side (see kLbLaneRowBytes)

  std::vector<Run> runs_;
  std::vector<Detail> details_;
  std::vector<std::pair<int, int>> live_;  // (state, run), earliest start first
  std::vector<int> owner_;                 // run standing in a state at ownerStamp_
  std::vector<uint32_t> ownerStamp_;
  size_t head_ = 0;         // runs before it are handed out
  std::vector<char> keep_;  // compaction scratch
  std::vector<int> remap_;
  size_t compactAt_ = kMinCompact;
  std::vector<int> chain_;
  Detail stop_;          // the stop being recorded
  ReportBuffer direct_;  // reports of the token run on its own
  int aheadCount_ = 0;   // runs in ahead_ made by the last flatRuns
  int aheadNext_ = 0;    // ...of which those before it are used up or stepped over
  Ahead ahead_[kAhead];  // flat-row runs of the next starts, made beside the one before
  uint32_t resume_ = 0;
  uint32_t delivered_ = 0;
  const uint32_t* only_ = nullptr;
  size_t onlyCount_ = 0;
  size_t onlyNext_ = 0;
  uint32_t allBelow_ = 0;
  bool ended_ = false;
  bool cut_ = false;  // the callback asked to stop
  long first_ = -1;
};

}  // namespace

long lb_runLexerAllStarts(const _lb_lexer* t, const char* text, unsigned long start, unsigned long end,
                          LbLexerCallback callback, void* context, unsigned headerIndex) {
  return lb_runLexerAllStartsEx(t, text, start, end, callback, context, headerIndex, kLbDirectRunBudget);
}

long lb_runLexerAllStartsEx(const _lb_lexer* t, const char* text, unsigned long start, unsigned long end,
                            LbLexerCallback callback, void* context, unsigned headerIndex, unsigned directBudget) {
  return lb_runLexerSomeStarts(t, text, start, end, nullptr, 0, 0, callback, context, headerIndex, directBudget);
}

namespace {

template <typename Rows>
long runSomeStarts(const Rows& rows, const _lb_lexer* t, const char* text, unsigned long start, unsigned long end,
                   const uint32_t* starts, size_t count, unsigned long allBelow, LbLexerCallback callback,
                   void* context, unsigned headerIndex, unsigned directBudget, size_t laneRowBytes) {
  // Offsets are kept in 32 bits; a longer range goes start by start.
  unsigned long from = start;
  long first = -1;
  if (end - start < 0xFFFFFFF0ul) {
    std::unique_ptr<AllStartsRun<Rows>> run;
    try {
      run.reset(new AllStartsRun<Rows>(rows, t, reinterpret_cast<const unsigned char*>(text), start, end - start,
                                       callback, context, headerIndex, directBudget, laneRowBytes));
      if (starts || allBelow) run->restrictStarts(starts, count, (uint32_t)std::min(allBelow, end - start));
      return run->run();
    } catch (const std::bad_alloc&) {
      // Out of memory: the rest goes start by start, which needs none.
      if (!run) return -1;
      if (run->ended()) return run->first();
      first = run->first();
      from = run->resumePoint();
    }
  }
  for (unsigned long p = from; p < end;) {
    long f = lb_runLexerTables(0, 0, t, text, p, end, callback, context, headerIndex);
    if (f < 0) break;
    if (first < 0) first = f;
    p = (unsigned long)f + 1;
  }
  return first;
}

}  // namespace

long lb_runLexerSomeStarts(const _lb_lexer* t, const char* text, unsigned long start, unsigned long end,
                           const uint32_t* starts, size_t count, unsigned long allBelow, LbLexerCallback callback,
                           void* context, unsigned headerIndex, unsigned directBudget, size_t laneRowBytes) {
  if (!lb_lexerTablesReady(t) || !text || start >= end) return -1;
  return kvaslex_step::withRows(t, [&](const auto& rows) {
    return runSomeStarts(rows, t, text, start, end, starts, count, allBelow, callback, context, headerIndex,
                         directBudget, laneRowBytes);
  });
}
