// KvZELKActionRules.h - how the virus scanner turns the engine's findings in
// one file into an action: the merge of actions into a status, the decision
// after each engine pass, the decision for one archive member, and the log
// letter and texts of a finding.
//
// The rules read the loaded settings and ask the owner whether a file is a
// sandbox candidate (such files are passed, not acted on).
#ifndef SCANNERS_KVZELKACTIONRULES_H
#define SCANNERS_KVZELKACTIONRULES_H

#include <functional>
#include <string>

#include "KvZELKScanSettings.h"
#include "KvZELKScanTypes.h"

class KvZELKActionRules {
 public:
  // The sandbox test: (file name, heuristic) -> whether the file is set aside.
  using SandboxTest = std::function<bool(const std::string&, bool)>;

  // settings must outlive the rules.
  KvZELKActionRules(const KvZELKScanSettings& settings, SandboxTest sandbox)
      : m_settings(settings), m_sandbox(std::move(sandbox)) {}

  // Whether notes.ini BYPASS_RESEND_UNSCANNABLE_ATTACHMENT lets a re-sent
  // mail's unscannable files pass (read by the scanner per mail).
  void SetResendBypass(bool bypass) { m_resendBypass = bypass; }

  // Merges one action: 5 quarantine wins over 3 delete over 1 clean; 2 pass
  // overrides whatever was set; 4, 11 and 10 go to the block action.
  static void CalcAction(int action, KvZELKScanStatus* status);

  // After an engine pass (afterAct false on the detection pass), over every
  // finding in order: merges its action and sets its configured action.
  void DetectAction(KvZELKParaInfo* para, KvZELKScanStatus* status, bool afterAct, bool resend) const;

  // The action of one archive member while cleaning (starts from pass).
  int DetectActionOnVirus(const KvZELKScanInfo& finding) const;

  // The action configured for an unscannable finding's reason, or 0 when that
  // reason is not enabled (-70 is never acted on).
  int UnscannableAction(int32_t code) const;

  // Log letter and catalogue texts of a finding with a detection, and the
  // flags it sets on the file status (deleted, passed, cleaned) and whether
  // it asks the whole mail to be quarantined.
  struct Verdict {
    char letter;
    int logText;
    int notifyText;
    bool wholeMailQuarantine;
  };
  static Verdict ForDetection(const KvZELKScanInfo& finding, KvZELKScanStatus* status);
  // The same for an unscannable finding.
  static Verdict ForUnscannable(const KvZELKScanInfo& finding, const KvZELKScanStatus& status);

  // Whether the "NotifyActionCriteria" letters match the file's result.
  bool CriteriaMatched(const KvZELKScanStatus& status) const;

 private:
  bool IsCandidate(const KvZELKScanInfo& finding, bool heuristic) const {
    return m_sandbox && m_sandbox(finding.fileName, heuristic);
  }
  int CategoryAction(const KvZELKScanInfo& finding, bool wholeFile) const;

  const KvZELKScanSettings& m_settings;
  SandboxTest m_sandbox;
  bool m_resendBypass = false;
};

#endif  // SCANNERS_KVZELKACTIONRULES_H
