// KvCustomizedScanner.h - applies the customized rules of notes.ini to every
// mail of the real-time mail scan, before the policy rules.
//
// LoadSettings reads from notes.ini the switch "Enable_ZRKQ_Customize_Action",
// the rules "Customized_ZRKQ_RULE<n>" (language: CCustomizedRule.h), the
// notification templates "Customized_ZRKQ_Notification_*<n>" and the
// forward-for-approval settings. PostsiftItem tests the rules in order; a
// rule that holds runs its actions (its terminating action first, then its
// notifications); the first rule with a terminating action ends the scan.
//
// Outcome: 0 the mail goes on, 2 blocked or forwarded for approval, 3
// quarantined. A terminating action that fails answers kOutcomeActionFailed
// instead: the mail is still where it was and must stay held; the log then
// records catalogue 70027, not the action that did not happen.
//
// One object per scan thread; nothing here locks.
#ifndef SCANNERS_KVCUSTOMIZEDSCANNER_H
#define SCANNERS_KVCUSTOMIZEDSCANNER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "CCustomizedRule.h"
#include "CNotificationTemplate.h"
#include "KvScanner.h"

class KvCustomizedScanner : public KvScanner {
 public:
  // Status of PostsiftItem without a mail or an action handle.
  static constexpr int kErrInvalidParameter = 46001;
  // At most this many rules and templates are read, however large the
  // notes.ini counts are (each one is a read of notes.ini).
  static constexpr int kMaxNotesIniCount = 1000;

  KvCustomizedScanner();
  ~KvCustomizedScanner() override;

  // Scans one mail with the customized rules; 0, or kErrInvalidParameter
  // (nothing done). The keys and the statistics are not used.
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle) override;
  void DumpAllSettings() const override {}
  // The server settings from the local-settings key, then the notes.ini
  // settings (the previous rules and templates are dropped first); always 0.
  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey) override;

  // Runs the rules on the mail; true when a terminating action ran.
  bool RunRules(KvCustomizedScanner* scanner, KvMailMessage* mail, KvActionHandle* handle);

  // The actions of a rule (CCustomizedRule::CAction) call these. Each
  // answers whether the action succeeded.
  bool DoBlockAction(KvMailMessage* mail);
  bool DoQuarantineAction(KvMailMessage* mail);
  bool DoForwardAction(KvMailMessage* mail);
  bool DoNotificationAction(int templateIndex, KvMailMessage* mail);

  // "\r" becomes a carriage return, "\n" is dropped, any other backslash
  // stays.
  static std::string ReplaceControlChar(const std::string& text);
  // Every "%ADMIN_FILTER_INFORMATION" with the one character after it
  // (normally the closing "%") becomes adminText.
  static std::string ReplaceAdminToken(const std::string& body, const std::string& adminText);
  // A reason put in parentheses the way approvals show it.
  static std::string Parenthesize(const std::string& reason);

  bool IsEnabled() const { return m_enabled; }
  int32_t GetRuleCount() const { return m_ruleCount; }
  int32_t GetTemplateCount() const { return m_templateCount; }
  const std::vector<std::unique_ptr<CCustomizedRule>>& GetRules() const { return m_rules; }
  const std::vector<CNotificationTemplate>& GetTemplates() const { return m_templates; }
  const std::string& GetForwardAddress() const { return m_forwardAddress; }
  const std::string& GetApprovedReason() const { return m_approvedReason; }
  const std::string& GetRejectedReason() const { return m_rejectedReason; }

 private:
  void LoadNotesIniSettings();
  void LoadRules();
  void LoadTemplates();
  void LoadForwardSettings();
  // FINAL_ACTION, the detection-log entry and its document for a
  // terminating action; the outcome it leaves.
  void FinishTerminatingAction(bool succeeded, int actionId, uint16_t outcome);
  void SetFinalAction(int actionId);

  bool m_enabled;                                         // "Enable_ZRKQ_Customize_Action" is 1
  int32_t m_ruleCount;                                    // "Customized_ZRKQ_Rule_Number"
  int32_t m_templateCount;                                // "Customized_ZRKQ_Notification_Number"
  std::string m_forwardAddress;                           // approvers of a forward action
  std::string m_approvedReason;                           // "(text)" passed with a forward
  std::string m_rejectedReason;                           // "(text)" passed with a forward
  std::vector<std::unique_ptr<CCustomizedRule>> m_rules;  // complete rules, notes.ini order
  std::vector<CNotificationTemplate> m_templates;         // template n at index n - 1
  uint32_t m_outcome;                                     // outcome of the current mail
  int32_t m_matchedRule;                                  // index of the last rule that held
};

#endif  // SCANNERS_KVCUSTOMIZEDSCANNER_H
