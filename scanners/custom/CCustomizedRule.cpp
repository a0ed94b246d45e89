// CCustomizedRule.cpp - parsing a customized rule and testing it on a note.
//
// The parser reads symbol by symbol. A condition keyword requires the rest of
// its condition in order (Expect) and then tries an "and" (TryMatch); a
// condition without "and" behind it makes the rule ready for its action
// part. The action keyword, once the rule is ready, requires "(", the action
// letters as one word and ")", and completes the rule. Anything else ends the
// parse as incomplete. Grammar errors inside a condition or the action part
// are thrown as CSyntaxError and caught here; nothing leaves Parse.
#include "CCustomizedRule.h"

#include <limits.h>
#include <string.h>

#include "CSyntaxError.h"
#include "CustomizedRuleLog.h"
#include "KvCommonUtil.h"
#include "KvNote.h"
#include "KvString.h"
#include "KvText.h"
#include "notes/nsfitem.h"

namespace {

// The item text the content conditions read: 1023 bytes and the zero.
constexpr WORD kItemTextLimit = 1023;

bool HasItem(NOTEHANDLE note, const std::string& name) {
  if (name.size() > 0xFFFF) return false;
  return NSFItemInfo(note, name.c_str(), static_cast<WORD>(name.size()), nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

// The item's text, at most kItemTextLimit bytes; *whole is false when the
// text was longer and has been cut.
std::string ItemText(NOTEHANDLE note, const std::string& name, bool* whole) {
  char buffer[kItemTextLimit + 2];  // one byte more than the limit shows a cut
  WORD length = NSFItemGetText(note, name.c_str(), buffer, sizeof buffer);
  if (length > kItemTextLimit) {
    *whole = false;
    length = kItemTextLimit;
  } else {
    *whole = true;
  }
  return std::string(buffer, length);
}

bool Matches(const std::string& pattern, const std::string& text) {
  return wildcardLmbcsCaseComp(pattern.c_str(), text.c_str()) == 0;
}

}  // namespace

bool CCustomizedRule::CExistExpr::Execute(NOTEHANDLE note) { return HasItem(note, m_itemName); }

bool CCustomizedRule::CTextFiledEQExpr::Execute(NOTEHANDLE note) {
  if (!HasItem(note, m_itemName)) return false;
  bool whole = true;
  std::string text = ItemText(note, m_itemName, &whole);
  // A cut text is never equal: only its beginning was read.
  return whole && !text.empty() && text == m_value;
}

bool CCustomizedRule::CTextFiledLikeExpr::Execute(NOTEHANDLE note) {
  if (!HasItem(note, m_itemName)) return false;
  bool whole = true;
  std::string text = ItemText(note, m_itemName, &whole);
  return !text.empty() && Matches(m_value, text);
}

bool CCustomizedRule::CTextListFiledEQExpr::Execute(NOTEHANDLE note) {
  KvTextList list;
  if (list.Initialize(note, m_itemName.c_str(), 0) != NOERROR) return false;
  for (const std::string& entry : list.GetEntries()) {
    if (entry == m_value) return true;
  }
  return false;
}

bool CCustomizedRule::CTextListFiledLikeExpr::Execute(NOTEHANDLE note) {
  KvTextList list;
  if (list.Initialize(note, m_itemName.c_str(), 0) != NOERROR) return false;
  for (const std::string& entry : list.GetEntries()) {
    if (Matches(m_value, entry)) return true;
  }
  return false;
}

CCustomizedRule::CCustomizedRule(const char* text) : m_text(text == nullptr ? "" : text), m_lex(m_text.c_str()) {}

CCustomizedRule::~CCustomizedRule() = default;

bool CCustomizedRule::TryMatch(CSymbol::Symbol_Type type) {
  m_lex.SaveMark();
  CSymbol symbol;
  if (m_lex.GetNextSymbol(symbol) && symbol.GetType() == type) return true;
  m_lex.RestoreMark();
  return false;
}

CSymbol CCustomizedRule::Expect(CSymbol::Symbol_Type type) {
  CSymbol symbol;
  if (!m_lex.GetNextSymbol(symbol) || symbol.GetType() != type) throw CSyntaxError("Syntax error: symbol unmatch");
  return symbol;
}

CSymbol CCustomizedRule::Expect(CSymbol::Symbol_Type type, CSymbol::Symbol_Type otherType) {
  CSymbol symbol;
  if (!m_lex.GetNextSymbol(symbol) || (symbol.GetType() != type && symbol.GetType() != otherType)) {
    throw CSyntaxError("Syntax error symbol unmatch");
  }
  return symbol;
}

bool CCustomizedRule::ParseCondition(CSymbol::Symbol_Type keyword) {
  Expect(CSymbol::SYM_OPEN);
  std::string itemName = Expect(CSymbol::SYM_WORD).GetText();
  Expect(CSymbol::SYM_CLOSE);
  if (keyword == CSymbol::SYM_EXIST) {
    m_conditions.emplace_back(new CExistExpr(itemName));
  } else {
    bool like = Expect(CSymbol::SYM_EQUALS, CSymbol::SYM_LIKE).GetType() == CSymbol::SYM_LIKE;
    std::string value = Expect(CSymbol::SYM_STRING).GetText();
    if (keyword == CSymbol::SYM_CONTENT) {
      m_conditions.emplace_back(like ? static_cast<CExpr*>(new CTextFiledLikeExpr(itemName, value))
                                     : new CTextFiledEQExpr(itemName, value));
    } else {
      m_conditions.emplace_back(like ? static_cast<CExpr*>(new CTextListFiledLikeExpr(itemName, value))
                                     : new CTextListFiledEQExpr(itemName, value));
    }
  }
  return TryMatch(CSymbol::SYM_AND);
}

void CCustomizedRule::ParseActionPart() {
  Expect(CSymbol::SYM_OPEN);
  std::string letters = Expect(CSymbol::SYM_WORD).GetText();
  Expect(CSymbol::SYM_CLOSE);
  ParseActionLetters(letters);
}

void CCustomizedRule::ParseActionLetters(const std::string& letters) {
  bool block = false;
  bool quarantine = false;
  bool forward = false;
  for (size_t i = 0; i < letters.size(); ++i) {
    char letter = letters[i];
    switch (letter) {
      case 'B':
      case 'b':
        block = true;
        break;
      case 'Q':
      case 'q':
        quarantine = true;
        break;
      case 'F':
      case 'f':
        forward = true;
        break;
      case ',':
      case ';':
        break;
      case 'N':
      case 'n': {
        if (i + 1 >= letters.size() || letters[i + 1] < '0' || letters[i + 1] > '9') {
          KVLOG(kCustomizedRuleLogLevel,
                "CCustomizedRule::Parse() syntax error: follow notification action char <<\"%c\">> is not number",
                i + 1 < letters.size() ? letters[i + 1] : ' ');
          throw CSyntaxError("Syntax error: ");
        }
        long long number = 0;
        while (i + 1 < letters.size() && letters[i + 1] >= '0' && letters[i + 1] <= '9') {
          number = number * 10 + (letters[++i] - '0');
          // A number past the int range would wrap into some other template.
          if (number > INT_MAX) {
            KVLOG(kCustomizedRuleLogLevel, "CCustomizedRule::Parse() syntax error: notification number too large");
            throw CSyntaxError("Syntax error: ");
          }
        }
        m_actions.emplace_back(new CNotificationAction(static_cast<int>(number) - 1));
        break;
      }
      default:
        KVLOG(kCustomizedRuleLogLevel, "CCustomizedRule::Parse() syntax error unknown action <<\"%c\">>", letter);
        throw CSyntaxError("Syntax error: ");
    }
  }
  if (block) {
    m_actions.emplace_back(new CBlockAction);
  } else if (quarantine) {
    m_actions.emplace_back(new CQuarantineAction);
  } else if (forward) {
    m_actions.emplace_back(new CForwardAction);
  }
}

bool CCustomizedRule::Parse() {
  m_conditions.clear();
  m_actions.clear();
  m_lex.Rewind();
  bool readyForAction = false;
  try {
    for (;;) {
      CSymbol symbol;
      if (!m_lex.GetNextSymbol(symbol)) return false;
      switch (symbol.GetType()) {
        case CSymbol::SYM_EXIST:
        case CSymbol::SYM_CONTENT:
        case CSymbol::SYM_ITEMCONTENT:
          // A later condition does not take the readiness back.
          if (!ParseCondition(symbol.GetType())) readyForAction = true;
          continue;
        case CSymbol::SYM_ACTION:
          if (!readyForAction) break;
          ParseActionPart();
          return true;
        default:
          break;
      }
      KVLOG(kCustomizedRuleLogLevel, "KvCustomizedScanner::Parse() syntax error unknown keyword <<%s>>",
            symbol.GetText().c_str());
      return false;
    }
  } catch (const CSyntaxError&) {
    KVLOG(kCustomizedRuleLogLevel, "KvCustomizedScanner::Parse() syntax error");
    return false;
  }
}

bool CCustomizedRule::Execute(KvNote* mail, KvActionHandle* /*handle*/) {
  if (mail == nullptr) return false;
  NOTEHANDLE note = mail->GetNotehandle();
  for (const std::unique_ptr<CExpr>& condition : m_conditions) {
    if (!condition->Execute(note)) return false;
  }
  return true;
}

bool CCustomizedRule::DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail) {
  bool terminated = false;
  for (auto action = m_actions.rbegin(); action != m_actions.rend(); ++action) {
    (*action)->DoAction(scanner, mail);
    if ((*action)->IsTermiatedAction()) terminated = true;
  }
  return terminated;
}
