// CRuleLex.cpp - splits a customized rule into symbols.
//
// White space (isspace) before a symbol is skipped. A double quote starts a
// string that runs to the next double quote (no escapes, so a string cannot
// hold one); "(", ")" and "=" are symbols of one character; anything else is
// a word running up to a blank, tab, line end, quote, parenthesis or "=".
// A word is a keyword when CSymbol::ParseType says so.
#include "CRuleLex.h"

#include <ctype.h>
#include <string.h>

#include "CustomizedRuleLog.h"
#include "KvCommonUtil.h"

namespace {

bool EndsWord(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '(' || c == ')' || c == '=';
}

}  // namespace

CRuleLex::CRuleLex(const char* text)
    : m_start(text), m_current(text), m_mark(text), m_end(text == nullptr ? nullptr : text + strlen(text)) {}

bool CRuleLex::GetNextSymbol(CSymbol& symbol) {
  if (m_current == nullptr || m_current >= m_end) return false;
  while (m_current < m_end && isspace(static_cast<unsigned char>(*m_current))) ++m_current;
  if (m_current >= m_end || *m_current == '\0') return false;

  const char* first = m_current;
  switch (*first) {
    case '"': {
      const char* close = static_cast<const char*>(memchr(first + 1, '"', m_end - first - 1));
      if (close == nullptr) {
        KVLOG(kCustomizedRuleLogLevel, "syntax error at <<%s>> unmatched <<\">>", m_start);
        return false;
      }
      symbol = CSymbol(CSymbol::SYM_STRING, "");
      symbol.SetText(first + 1, close - first - 1);
      m_current = close + 1;
      return true;
    }
    case '(':
      symbol = CSymbol(CSymbol::SYM_OPEN, "");
      ++m_current;
      return true;
    case ')':
      symbol = CSymbol(CSymbol::SYM_CLOSE, "");
      ++m_current;
      return true;
    case '=':
      symbol = CSymbol(CSymbol::SYM_EQUALS, "");
      ++m_current;
      return true;
    default:
      break;
  }
  while (m_current < m_end && !EndsWord(*m_current)) ++m_current;
  size_t length = m_current - first;
  symbol = CSymbol(CSymbol::ParseType(first, length), "");
  symbol.SetText(first, length);
  return true;
}
