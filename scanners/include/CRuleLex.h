// CRuleLex.h - the walk over the text of one customized rule, symbol by
// symbol.
//
// The walker borrows the text: it must stay alive, unchanged, while the rule
// is parsed. A mark remembers one position so that the parser can read a
// symbol on trial and step back (CCustomizedRule::TryMatch).
#ifndef SCANNERS_CRULELEX_H
#define SCANNERS_CRULELEX_H

#include "CSymbol.h"

class CRuleLex {
 public:
  // Start, current position and mark at the text, the end behind its last
  // character. A null text yields no symbol.
  explicit CRuleLex(const char* text);
  ~CRuleLex() {}
  CRuleLex(const CRuleLex&) = delete;  // positions point into one borrowed text
  CRuleLex& operator=(const CRuleLex&) = delete;

  // Fills the next symbol and answers true; false at the end of the text and
  // on a string without its closing quote (logged with the whole text).
  bool GetNextSymbol(CSymbol& symbol);

  // Saves the current position in the mark / goes back to it.
  void SaveMark() { m_mark = m_current; }
  void RestoreMark() { m_current = m_mark; }
  // Back to the first character (a rule parsed again starts afresh).
  void Rewind() { m_current = m_mark = m_start; }

  const char* GetText() const { return m_start; }

 private:
  const char* m_start;    // first character of the borrowed text
  const char* m_current;  // next character to read
  const char* m_mark;     // position saved by SaveMark
  const char* m_end;      // behind the last character
};

#endif  // SCANNERS_CRULELEX_H
