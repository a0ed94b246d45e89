// StartFinder: the positions of a text where a match of some pattern starts,
// in one backward pass with one automaton step per byte.
//
// The token loop reports something worth recording only at a start where a
// pattern rule matches; everywhere else it reports at most the built-in
// line-end rules, which carry no pattern. The finder runs the patterns
// reversed over the text from its end, restarting at every position, so the
// state at a position holds a pattern start exactly when a match begins
// there. Only those starts then need the token loop.
//
// The reverse automaton is determinised lazily: a state is made the first
// time the text leads to it, and its row (one entry per byte equivalence
// class) is filled as the text asks. Entries hold the target's row offset
// with its "a match starts here" flags in the low bits, so a step is one
// load. The rows of one pass live in a cache with a byte budget; when the
// budget is used up the cache starts afresh from the current state, and when
// that keeps happening the pass gives up and the caller falls back to trying
// every start (so no pattern set can make the memory or the time per byte
// grow without bound).
//
// The skip also steps over a byte that leaves the idle state when the run
// it starts dies at the byte before it: in UTF-8 text the last byte of a
// keyword letter is often the middle byte of letters of the same block that
// no keyword holds.
//
// For keyword lists the reports of a start are then looked up by the byte
// classes that follow it (LiteralReports) instead of a token run from it.
// Their starts come from a forward window over the first classes of the
// strings instead (a superset the lookup confirms): on dense text the
// backward pass's reverse automaton grows large and every step waits on a
// load that misses the cache, while the window's tables stay in L1.
//
// Other pattern sets take their starts from a PrefixWindow where it was made
// and the text does not crowd it (see bytesPerCandidate); the token run
// from each candidate confirms it.
//
// The stretches of text between where the skip stops and the next byte no
// pattern holds (a killer byte: reading one leaves every state idle) are
// independent; while they hold at most half the text, four of them run at
// once, so that their row loads overlap.
//
// A step waits on the row load of the step before, so one pass is bound by
// load latency where the skip cannot help (text made of the keywords' own
// letters, or of multi-byte characters that share their lead bytes). On
// such stretches several chains run at once over equal parts, each lower
// one starting idle; the true run then mends each from the end state of
// the chain above until the two meet in one state, which is usually a few
// bytes in. Chains only read rows already made; a missing row or chains
// that do not meet send the pass back to stepping byte by byte.
//
// The immutable part (the reversed graph) is shared; caches are handed out
// one per pass from a pool, so scans on several threads never share one.
#ifndef KVASLEX_START_FINDER_H
#define KVASLEX_START_FINDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kvaslex/lb_lexer_tables.h"
#include "kvaslex/literal_reports.h"
#include "kvaslex/prefix_window.h"

class NFA_Machine;

class StartFinder {
 public:
  struct Limits {
    size_t cacheBytes = 64u << 20;  // rows and state sets of one pass
    int maxRestarts = 16;           // cache restarts before a pass gives up...
    size_t minBytesPerState = 16;   // ...unless each restart covered this many bytes per state made
    // Stretches the skip cannot shorten run as several chains at once,
    // each over a part, when they hold at least this many bytes; a lower
    // chain starts idle and is mended from the end state of the one above
    // until the two agree, within convergeBytes (else the pass goes on
    // byte by byte).
    uint32_t chainMin = 1024;
    uint32_t convergeBytes = 1024;
    // The stretch from where the skip stops down to the next byte that no
    // pattern holds starts and ends in the idle state: such stretches (the
    // hits of a text) run four at a time, each on its own, when every row
    // they read is made already.
    bool segments = true;
    // Keyword lists (reports looked up): scan() takes its starts from a
    // forward window over the first classes of the strings instead of the
    // backward pass, where the window was made (see hasForwardWindow).
    bool forwardWindow = true;
    // Other pattern sets: scan() takes its starts from the window over
    // the first classes of the patterns (see PrefixWindow) while it gives
    // about one candidate per this many bytes at most; denser candidates
    // (text made of the patterns' heads) go to the backward pass, whose
    // starts are exact. 0: the window whenever it was made.
    uint32_t bytesPerCandidate = 16;
    // How the looked-up reports read their filter (chosen by its size
    // unless forced).
    LiteralReports::Lookup lookup = LiteralReports::Lookup::kChosen;
  };

  // The patterns are the rules lowRule..highRule of a finished NFA; ecTable
  // is the byte-to-class table the scan uses (case folding included).
  // nullptr when the NFA cannot be read or memory runs out.
  static StartFinder* build(const NFA_Machine& nfa, const int ecTable[256], int lowRule, int highRule);
  ~StartFinder();
  StartFinder(const StartFinder&) = delete;
  StartFinder& operator=(const StartFinder&) = delete;

  void setLimits(const Limits& limits) { limits_ = limits; }

  enum Result { kFound = 1, kGaveUp = 0 };
  // Fills *starts (ascending, offsets into text) with every position below
  // length where a pattern match starts. lineStartAtZero: position 0 counts
  // as a line start. kGaveUp: every position below *allBelow must be tried
  // as well (the pass stopped there); otherwise *allBelow is 0.
  Result find(const unsigned char* text, uint32_t length, bool lineStartAtZero, std::vector<uint32_t>* starts,
              uint32_t* allBelow) const;

  // Whether a pattern match starts at the first byte of text, read as
  // the start of a line (true as well when the pass gives up).
  bool startsAtZero(const unsigned char* text, uint32_t length) const;

  // Makes the table of reports by class string (see LiteralReports) from
  // the token loop's tables, when the automaton is of that kind; scan()
  // then looks the reports of a start up instead of running from it.
  // Answers whether it was made.
  bool useLiteralReports(const _lb_lexer* tables);
  bool hasLiteralReports() const { return literal_ != nullptr; }
  // Whether scan() may take its starts from the forward window.
  bool hasForwardWindow() const;
  // Whether scan() may take the starts of a set that is no keyword list
  // from a PrefixWindow (made by useLiteralReports when no table is).
  bool hasPrefixWindow() const { return prefix_ != nullptr; }

  // Frees the reversed graph where the forward window stands: scan() then
  // needs it only for a text the window leaves (one holding a NUL byte),
  // which the backward pass would hand whole to the token loop anyway.
  // find() gives up on every text from then on, so a scan whose limits
  // turn the window off runs the token loop over every start. Returns
  // whether the graph was freed (nothing happens without a window, nor
  // with a wide one, which gives dense text to the backward pass).
  bool dropBackwardPass();
  bool hasBackwardPass() const { return !predStart_.empty(); }

  // The token loop's reports from every start of text where a pattern
  // starts, as lb_runLexerSomeStarts gives them for the starts found:
  // from the table when there is one and the pass found every start,
  // else by a token run per start. tables: those the finder was built
  // beside; starts: room for the list of starts kept by the caller from
  // scan to scan (nullptr: a list of its own). A callback's kLbLexerStop
  // ends the scan. Returns the first start reported, or -1.
  // noStartAfter (256 entries, or null): a place whose byte is below 0x80
  // and follows a byte b with noStartAfter[b] set starts nothing the
  // caller keeps (every pattern needs a word boundary before it there):
  // the forward window leaves such places out instead of confirming them.
  long scan(const _lb_lexer* tables, const char* text, uint32_t length, LbLexerCallback callback, void* context,
            unsigned headerIndex, std::vector<uint32_t>* starts = nullptr, const uint8_t* noStartAfter = nullptr) const;

  // Bytes held: the reversed graph, every cache in the pool and the
  // table of reports.
  size_t memoryBytes() const;
  int classCount() const { return classes_; }

 private:
  class Cache;
  friend class Cache;
  StartFinder() = default;
  bool init(const NFA_Machine& nfa, const int ecTable[256], int lowRule, int highRule);
  std::unique_ptr<Cache> takeCache() const;
  struct ChainScratch;
  bool runChains(const Cache& cache, const unsigned char* text, uint32_t low, bool lineStartAtZero, uint32_t* p,
                 int32_t* e, std::vector<uint32_t>* starts, ChainScratch* scratch) const;
  void returnCache(std::unique_ptr<Cache> cache) const;
  uint32_t runSegments(const Cache& cache, const unsigned char* text, bool lineStartAtZero, uint32_t p,
                       std::vector<uint32_t>* starts, ChainScratch* scratch) const;

  int classes_ = 0;  // classes 1..classes_; 0 is the NUL byte's
  int lowRule_ = 0;  // the first pattern rule
  int highRule_ = 0;  // ...and the last
  int stride_ = 0;
  unsigned char classOf_[256] = {};
  // Reversed graph in compressed rows: the predecessors of each state,
  // the consuming ones before the epsilon ones.
  std::vector<int> predStart_, predList_;
  // Beside predList_: the class a consuming predecessor moves on, or -1 -
  // its class set; kEpsilonPred for an epsilon move.
  std::vector<int16_t> predSymbol_;
  static constexpr int16_t kEpsilonPred = INT16_MIN;
  // Whether index i of the predecessors of t is a consuming one.
  bool consumes(int i, int t) const {
    return i < predStart_[(size_t)t + 1] && predSymbol_[(size_t)i] != kEpsilonPred;
  }
  std::vector<std::vector<uint64_t>> classSets_;  // bit per class, each set once
  std::vector<int> acceptStates_;                 // where the reversed run begins (pattern ends)
  std::vector<uint8_t> above_;                    // what the backward epsilon walk from a state meets: roots, a
                                                  // state a byte moves from
  int states_ = 0;                                // of the NFA
  bool killer_[256] = {};  // bytes no pattern holds: reading one leaves every state idle
  bool hasKillers_ = false;
  int anywhereRoot_ = 0;                          // reaching it: a match starts at any position
  int lineRoot_ = 0;                              // reaching it: a match starts at a line start
  Limits limits_;
  std::unique_ptr<LiteralReports> literal_;
  std::unique_ptr<PrefixWindow> prefix_;
  mutable std::mutex poolLock_;
  mutable std::vector<std::unique_ptr<Cache>> pool_;
};

#endif
