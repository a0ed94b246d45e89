// CCustomizedRule.h - one customized rule: conditions on items of a mail's
// note and the actions to take when they all hold.
//
// A rule is one line of text (notes.ini "Customized_ZRKQ_RULE<n>"):
//
//   rule      := condition+ action-part
//   condition := exist(name) [and]
//              | content(name) (= | like) "value" [and]
//              | itemcontent(name) (= | like) "value" [and]
//   action-part := action(letters)
//
// Keywords ignore case. "and" is optional between conditions; every
// condition must hold. The action part is accepted once a condition has not
// been followed by "and"; whatever follows its closing parenthesis is not
// read. Action letters: B block, Q quarantine, F forward for approval (one
// terminating action is made, block before quarantine before forward),
// N<number> one notification from template <number> (a number that does not
// fit in an int is a syntax error); "," and ";" separate.
//
// Parse builds the conditions in the order written and the actions with the
// notifications first (in the order of their letters) and the terminating
// action last; DoAction runs them from the last to the first, so that a
// notification can show the final action. What the actions do is the
// customized-rule scanner's business (KvCustomizedScanner).
#ifndef SCANNERS_CCUSTOMIZEDRULE_H
#define SCANNERS_CCUSTOMIZEDRULE_H

#include <memory>
#include <string>
#include <vector>

#include "CRuleLex.h"
#include "CSymbol.h"
#include "notes/nsfdb.h"

class KvActionHandle;
class KvCustomizedScanner;
class KvMailMessage;
class KvNote;

class CCustomizedRule {
 public:
  // A condition on one item of a note.
  class CExpr {
   public:
    CExpr(const std::string& itemName, const std::string& value) : m_itemName(itemName), m_value(value) {}
    virtual ~CExpr() {}
    // Whether the condition holds for the open note.
    virtual bool Execute(NOTEHANDLE note) = 0;

    const std::string& GetItemName() const { return m_itemName; }
    const std::string& GetValue() const { return m_value; }

   protected:
    std::string m_itemName;  // the item tested
    std::string m_value;     // the text or pattern compared; empty for exist
  };

  // exist(name): the note has an item of that name.
  class CExistExpr : public CExpr {
   public:
    explicit CExistExpr(const std::string& itemName) : CExpr(itemName, "") {}
    bool Execute(NOTEHANDLE note) override;
  };
  // content(name) = "value": the item's text is not empty and equal, case
  // and all.
  class CTextFiledEQExpr : public CExpr {
   public:
    using CExpr::CExpr;
    bool Execute(NOTEHANDLE note) override;
  };
  // content(name) like "pattern": the item's text is not empty and matches
  // ("*" any run, "?" one character, case ignored).
  class CTextFiledLikeExpr : public CExpr {
   public:
    using CExpr::CExpr;
    bool Execute(NOTEHANDLE note) override;
  };
  // itemcontent(name) = "value": an entry of the item's text list is equal.
  class CTextListFiledEQExpr : public CExpr {
   public:
    using CExpr::CExpr;
    bool Execute(NOTEHANDLE note) override;
  };
  // itemcontent(name) like "pattern": an entry of the text list matches.
  class CTextListFiledLikeExpr : public CExpr {
   public:
    using CExpr::CExpr;
    bool Execute(NOTEHANDLE note) override;
  };

  // An action of a rule that holds.
  class CAction {
   public:
    virtual ~CAction() {}
    // Carries the action out on the mail through the scanner; the answer
    // says whether it succeeded.
    virtual bool DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail) = 0;
    // Whether the action disposes of the mail (no later rule runs).
    virtual bool IsTermiatedAction() const = 0;
  };
  // Deletes the mail.
  class CBlockAction : public CAction {
   public:
    bool DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail) override;
    bool IsTermiatedAction() const override { return true; }
  };
  // Moves the mail into quarantine.
  class CQuarantineAction : public CAction {
   public:
    bool DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail) override;
    bool IsTermiatedAction() const override { return true; }
  };
  // Holds the mail for the approvers.
  class CForwardAction : public CAction {
   public:
    bool DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail) override;
    bool IsTermiatedAction() const override { return true; }
  };
  // Sends one notification from a numbered template.
  class CNotificationAction : public CAction {
   public:
    explicit CNotificationAction(int templateIndex) : m_templateIndex(templateIndex) {}
    bool DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail) override;
    bool IsTermiatedAction() const override { return false; }
    int GetTemplateIndex() const { return m_templateIndex; }

   private:
    int m_templateIndex;  // the template number written minus 1
  };

  // The rule keeps its own copy of the text; a null text is an empty rule.
  explicit CCustomizedRule(const char* text);
  ~CCustomizedRule();
  CCustomizedRule(const CCustomizedRule&) = delete;  // owns its conditions and actions
  CCustomizedRule& operator=(const CCustomizedRule&) = delete;

  // True for a complete rule; false for an incomplete one (the reason is in
  // the debug log). Parsing again starts afresh.
  bool Parse();

  // True when every condition holds for the mail's note, tested in the
  // order written; the action handle is not used.
  bool Execute(KvNote* mail, KvActionHandle* handle);

  // Runs the actions, last first; true when a terminating action ran,
  // whatever its own answer.
  bool DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail);

  const std::string& GetText() const { return m_text; }
  const std::vector<std::unique_ptr<CExpr>>& GetConditions() const { return m_conditions; }
  const std::vector<std::unique_ptr<CAction>>& GetActions() const { return m_actions; }

 private:
  // Reads one symbol and keeps it when it has the type; otherwise steps back.
  bool TryMatch(CSymbol::Symbol_Type type);
  // Reads one symbol of (one of) the type(s); CSyntaxError otherwise.
  CSymbol Expect(CSymbol::Symbol_Type type);
  CSymbol Expect(CSymbol::Symbol_Type type, CSymbol::Symbol_Type otherType);
  // The condition after its keyword; false when no "and" followed it.
  bool ParseCondition(CSymbol::Symbol_Type keyword);
  // The action part after its keyword.
  void ParseActionPart();
  void ParseActionLetters(const std::string& letters);

  std::string m_text;                                // the rule text the walk reads
  CRuleLex m_lex;                                    // walks m_text
  std::vector<std::unique_ptr<CExpr>> m_conditions;  // in the order written
  std::vector<std::unique_ptr<CAction>> m_actions;   // notifications, then the terminating action
};

#endif  // SCANNERS_CCUSTOMIZEDRULE_H
