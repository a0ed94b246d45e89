// literal_screen.h - which regular-expression tests a text cannot pass,
// decided from the literal characters every match of the expression holds.
//
// Text that no screened test may pass (test_screen.h) is typed by the
// subset of the undecided tests, and most of what that costs is libmagic
// running their regular expressions over every line: expressions with
// alternations or groups, which the test screen does not read. Yet most
// of them hold runs of plain characters that any match must contain
// ("require(", " from ", a tab), and text without one of those runs cannot
// match them. Such a chain's first line is screened here; a text none of
// these probes may pass is typed by the undecided tests without those
// chains (MagicTextSubset's kTextUndecidedRest), with the same verdict.
//
// A probe errs only one way, as the test screen's: it may say a line can
// match when it cannot, never the reverse. Only what is certainly a
// literal counts: an escaped letter or digit, a class, a group with an
// alternation or one that may be left out adds nothing to a run. A group
// of alternatives that each hold a run ("(CFLAGS|VPATH|all:)") needs one
// of those runs.
#ifndef NOKSI_SRC_LITERAL_SCREEN_H
#define NOKSI_SRC_LITERAL_SCREEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace noksi {

class LiteralScreen {
 public:
  // The runs of characters that every match of the extended regular
  // expression (as regcomp takes it with REG_EXTENDED and REG_NEWLINE)
  // holds, each at consecutive bytes; false when the expression holds
  // something not read here (the runs then say nothing). An expression
  // read whole may hold no run.
  static bool RequiredRuns(const char* pattern, size_t length, std::vector<std::string>* runs);
  // The same runs, and for each group of alternatives a match cannot do
  // without ("(class|module)", or a whole expression "a|b") the longest
  // run of each alternative: every match holds one of them. A group with
  // an alternative that requires no run adds no choice.
  static bool RequiredChoices(const char* pattern, size_t length, std::vector<std::string>* runs,
                              std::vector<std::vector<std::string>>* choices);
  // True when the compiled entry (a chain's first line, format 18) is a
  // regular expression with a required run of two characters or more, or
  // of a control character, or a choice of such runs: the chain is
  // screened here.
  static bool Decides(const uint8_t* entry);
  // Adds the probe of a chain's first line (Decides must hold).
  void Add(const uint8_t* entry);
  // True when some added first line may match the data.
  bool MayPass(const uint8_t* data, size_t size) const;
  size_t probes() const { return probes_.size(); }

 private:
  struct Probe {
    bool foldCase = false;                          // letters match in either case
    std::vector<std::string> runs;                  // letters lower-cased where foldCase
    std::vector<std::vector<std::string>> choices;  // one string of each needed
  };
  static bool ProbeOf(const uint8_t* entry, Probe* probe);
  std::vector<Probe> probes_;
};

}  // namespace noksi

#endif  // NOKSI_SRC_LITERAL_SCREEN_H
