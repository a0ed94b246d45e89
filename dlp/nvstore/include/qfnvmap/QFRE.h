// QFRE: owner of one compiled regular expression (PCRE's POSIX interface).
//
// The pattern language is PCRE's (\d, (?i) and the like work). Execution
// flags start as REG_NOTBOL | REG_NOTEOL (12): a caret never matches at the
// start of the text and a dollar sign never at its end, so anchored patterns
// do not match through the store's `regex` SQL function. Texts end at their
// first NUL byte. The PCRE types stay inside the implementation so that
// includers are free to use any other regex header.
#ifndef QFNVMAP_QFRE_H
#define QFNVMAP_QFRE_H

#include <string>

namespace qfbasic {

class QFRE {
 public:
  // Compiles pattern with cflags (0: case-sensitive); ok tells whether it compiled.
  QFRE(const std::string& pattern, bool& ok, int cflags);
  ~QFRE();
  QFRE(const QFRE&) = delete;
  QFRE& operator=(const QFRE&) = delete;

  // True when the expression is found in the text; false for a null text
  // or when no expression is held.
  bool match(const char* text) const;
  bool match(const std::string& text) const;

  void setEFlags(int flags) { eflags = flags; }
  int getEFlags() const { return eflags; }

 private:
  struct Compiled;
  Compiled* compiled;  // owned; null when allocation or compilation failed
  int eflags;          // flags passed to regexec
};

}  // namespace qfbasic

#endif
