// CSymbol.h - one symbol of a customized rule: its type and its text.
//
// Keywords are told apart from other words without regard to case. The
// punctuation symbols carry an empty text, a word its characters, a string
// its characters without the quotes.
#ifndef SCANNERS_CSYMBOL_H
#define SCANNERS_CSYMBOL_H

#include <stdint.h>

#include <string>

class CSymbol {
 public:
  // The numbers are part of the rule language's definition; keep them.
  enum Symbol_Type : int32_t {
    SYM_EXIST = 0,
    SYM_CONTENT = 1,
    SYM_ITEMCONTENT = 2,
    SYM_LIKE = 3,
    SYM_ACTION = 4,
    SYM_EQUALS = 5,
    SYM_OPEN = 6,
    SYM_CLOSE = 7,
    SYM_AND = 8,
    SYM_WORD = 9,
    SYM_STRING = 10,
    SYM_NONE = 11,
  };

  CSymbol() = default;
  CSymbol(Symbol_Type type, const std::string& text) : m_type(type), m_text(text) {}

  // The keyword type of a word (exist, content, itemcontent, like, action,
  // and; any case), or SYM_WORD for any other word.
  static Symbol_Type ParseType(const char* word, size_t count);

  // Replaces the text only when count is above 0: an empty string symbol
  // keeps the empty text it was created with.
  void SetText(const char* characters, size_t count);
  void SetType(Symbol_Type type) { m_type = type; }

  Symbol_Type GetType() const { return m_type; }
  const std::string& GetText() const { return m_text; }

 private:
  Symbol_Type m_type = SYM_NONE;  // SYM_NONE until a symbol is read into it
  std::string m_text;             // word or string characters; empty for punctuation
};

#endif  // SCANNERS_CSYMBOL_H
