// kv_zelk_action_rules.cpp - the action decision of the virus scanner: one
// finding at a time, in the order the engine reported them, each finding
// merges its action into the file's status. Quarantine beats delete beats
// clean; an explicit pass (a sandbox candidate, a pass setting) overrides.
#include <string.h>

#include "KvCommonUtil.h"
#include "KvZELKActionRules.h"

// Turns scan findings into verdicts in two stages. DetectAction folds each finding's action into
// one status through CalcAction and, on most paths, also stores it in the finding's
// configuredAction. ForDetection and ForUnscannable then read both to pick a letter and message
// numbers, so they must run after it. CriteriaMatched comes last, because it reads flags that
// ForDetection sets. MergeFile carries those flags and the first nonzero blockAction into a wider
// status, but leaves mailAction out.
void KvZELKScanStatus::MergeFile(const KvZELKScanStatus& file) {
  if (blockAction == 0) blockAction = file.blockAction;
  virusFound |= file.virusFound;
  cleaned |= file.cleaned;
  uncleaned |= file.uncleaned;
  passed |= file.passed;
  deleted |= file.deleted;
  macroStripped |= file.macroStripped;
  unscannableNotify |= file.unscannableNotify;
  spoofed |= file.spoofed;
  criteriaMatched |= file.criteriaMatched;
}

// The result depends on call order. Blocking codes go to a separate field, ranked 4, 11, 10, so
// they don't disturb mailAction. Unlisted codes, 0 included, change nothing.
void KvZELKActionRules::CalcAction(int action, KvZELKScanStatus* status) {
  switch (action) {
    case 5:
      status->mailAction = 5;
      break;
    case 3:
      if (status->mailAction != 5) status->mailAction = 3;
      break;
    case 1:
      if (status->mailAction != 5 && status->mailAction != 3) status->mailAction = 1;
      break;
    // Pass is stored without a rank check, so it also clears the way for weaker actions: 5, 2, 1
    // in sequence ends at 1, while 2, 1, 5 ends at 5.
    case 2:
      status->mailAction = 2;
      break;
    case 4:
      status->blockAction = 4;
      break;
    case 11:
      if (status->blockAction != 4) status->blockAction = 11;
      break;
    case 10:
      if (status->blockAction != 4 && status->blockAction != 11) status->blockAction = 10;
      break;
    default:
      break;
  }
}

// Returns 0 when the matching reason is disabled; callers then leave the status alone.
int KvZELKActionRules::UnscannableAction(int32_t code) const {
  int reason;
  switch (code) {
    case -92:
    case -74:
      reason = kZELKPassword;
      break;
    case -78:
      reason = kZELKMaxCompressLevel;
      break;
    case -76:
      reason = kZELKMaxFileSize;
      break;
    // Returns before the settings lookup, so an enabled kZELKOtherReason can't act on this code.
    case -70:
      return 0;
    default:
      reason = kZELKOtherReason;
      break;
  }
  return m_settings.unscanEnabled[reason] ? m_settings.unscanAction[reason] : 0;
}

// The first flagged category whose own action is enabled; for a whole file
// all nine are tested, for an archive member the first five.
int KvZELKActionRules::CategoryAction(const KvZELKScanInfo& finding, bool wholeFile) const {
  struct Row {
    int32_t flag;
    KvZELKCategory category;
  };
  // Row order is priority: a finding flagged as both joke and adware gets the joke action, or the
  // adware one if joke is disabled. The fifth row holds spyware for a member, which would
  // otherwise miss it, as its regular row is ninth.
  const Row rows[] = {
      {finding.massMailing, kZELKMassMailing},
      {finding.joke, kZELKJoke},
      {finding.trojan, kZELKTrojanWorm},
      {finding.adware, kZELKAdware},
      {wholeFile ? finding.dialer : finding.spyware, wholeFile ? kZELKDialers : kZELKSpyware},
      {finding.remoteAccessTool, kZELKRemote},
      {finding.passwordCracker, kZELKPasswordCracking},
      {finding.hackTool, kZELKHacking},
      {finding.spyware, kZELKSpyware},
  };
  size_t count = wholeFile ? sizeof(rows) / sizeof(rows[0]) : 5;
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].flag && m_settings.categoryEnabled[rows[i].category]) {
      return m_settings.categoryAction[rows[i].category];
    }
  }
  return 0;
}

// With afterAct false the outcome is predicted from settings; with it true, finding.status tells
// what happened, 3 for cleaned and 4 for deleted. Findings must keep their order, since a later
// pass can override an earlier quarantine.
void KvZELKActionRules::DetectAction(KvZELKParaInfo* para, KvZELKScanStatus* status, bool afterAct, bool resend) const {
  const KvZELKScanSettings& s = m_settings;
  for (KvZELKScanInfo& finding : para->detections) {
    if (!finding.HasDetection()) {
      if (resend && m_resendBypass) {
        status->mailAction = 2;
        continue;
      }
      if (finding.status == -70) {
        KVLOG(3, "ZIP_CRC_EQU_SKIP_ERR: Files in ZIP have the same CRC.");
        continue;
      }
      // configuredAction is not written here, which is why ForUnscannable can fall back on
      // mailAction.
      int action = UnscannableAction(finding.status);
      if (action != 0) CalcAction(action, status);
      continue;
    }
    // Tested before the macro, active action and category settings, so none of those decide a
    // heuristic finding.
    if (finding.heuristic) {
      int action = IsCandidate(finding, true)
                       ? 2
                       : (s.categoryEnabled[kZELKExploits] ? s.categoryAction[kZELKExploits] : s.uncleanableAction);
      CalcAction(action, status);
      finding.configuredAction = action;
      continue;
    }
    if (finding.genericMacro && s.macroActionEnabled) {
      int action = (afterAct && finding.status != 3) ? s.uncleanableAction : s.macroAction;
      CalcAction(action, status);
      finding.configuredAction = action;
      continue;
    }
    // When enabled, this replaces the category and cleanable settings entirely; activeAction is
    // consulted only after the act.
    if (s.activeActionEnabled) {
      if (!afterAct) {
        CalcAction(1, status);
        finding.configuredAction = 1;
      } else if (finding.activeAction == 0) {
        CalcAction(2, status);
        finding.configuredAction = 2;
      } else if (finding.activeAction == 4) {
        CalcAction(3, status);
        finding.configuredAction = 3;
      } else if (finding.status == 3) {
        // No CalcAction call: a cleaned finding leaves mailAction as earlier findings set it.
        finding.configuredAction = 1;
      } else {
        CalcAction(5, status);
        finding.configuredAction = 5;
      }
      continue;
    }
    int category = CategoryAction(finding, true);
    if (category != 0) {
      CalcAction(category, status);
      finding.configuredAction = category;
      continue;
    }
    if (!afterAct || finding.status == 3) {
      CalcAction(s.cleanableAction, status);
      finding.configuredAction = s.cleanableAction;
    } else if (finding.status == 4) {
      CalcAction(3, status);
      // A configured 5 is kept, so that ForDetection can still answer quarantine when mailAction
      // is 3.
      if (finding.configuredAction != 5) finding.configuredAction = 3;
    } else if (finding.status == 0 && ((resend && m_resendBypass) || IsCandidate(finding, finding.heuristic != 0))) {
      CalcAction(2, status);
    } else {
      CalcAction(s.uncleanableAction, status);
      finding.configuredAction = s.uncleanableAction;
    }
  }
}

int KvZELKActionRules::DetectActionOnVirus(const KvZELKScanInfo& finding) const {
  const KvZELKScanSettings& s = m_settings;
  KvZELKScanStatus result;
  // Starting from pass gives a result when no action applies, and CalcAction lets 1, 3 or 5
  // replace it.
  result.mailAction = 2;
  if (!finding.HasDetection()) {
    int action = UnscannableAction(finding.status);
    if (action != 0) CalcAction(action, &result);
    return result.mailAction;
  }
  if (finding.genericMacro && s.macroActionEnabled) {
    CalcAction(s.macroAction, &result);
    return result.mailAction;
  }
  if (IsCandidate(finding, finding.heuristic != 0)) return 2;
  int action = s.activeActionEnabled ? 1 : CategoryAction(finding, false);
  CalcAction(action != 0 ? action : s.cleanableAction, &result);
  return result.mailAction;
}

// The status-wide block, quarantine and delete are tested before the finding's own state.
KvZELKActionRules::Verdict KvZELKActionRules::ForDetection(const KvZELKScanInfo& finding, KvZELKScanStatus* status) {
  const Verdict kBlock = {'B', 70053, 70023, false};
  const Verdict kQuarantine = {'Q', 70054, 70024, false};
  const Verdict kDelete = {'D', 70051, 70021, false};
  const Verdict kPass = {'P', 70050, 70020, false};
  const Verdict kClean = {'C', 70052, 70022, false};
  int configured = finding.configuredAction;
  if (status->blockAction == 4) return kBlock;
  if (status->mailAction == 5) return kQuarantine;
  if (status->mailAction == 3) {
    if (configured == 5) return kQuarantine;
    status->deleted = 1;
    return kDelete;
  }
  if (finding.status == 4) {
    if (configured != 5) {
      status->deleted = 1;
      return kDelete;
    }
    // Reached only when mailAction is neither 5 nor 3, for instance after a later finding's pass.
    Verdict verdict = kQuarantine;
    verdict.wholeMailQuarantine = true;
    return verdict;
  }
  if (finding.status == 3) {
    switch (configured) {
      case 5:
        return kQuarantine;
      case 3:
        return kDelete;
      case 4:
        return kBlock;
      case 2:
        status->passed = 1;
        return kPass;
      // Configured 1 and 0 both end here as cleaned.
      default:
        status->cleaned = 1;
        return kClean;
    }
  }
  if (finding.status == 0) {
    if (configured == 5) return kQuarantine;
    if (configured == 3) return kDelete;
    if (configured == 4) return kBlock;
  }
  status->passed = 1;
  return kPass;
}

KvZELKActionRules::Verdict KvZELKActionRules::ForUnscannable(const KvZELKScanInfo& finding,
                                                             const KvZELKScanStatus& status) {
  if (status.blockAction == 4) return {'B', 70053, 70023, false};
  int action = finding.configuredAction;
  // The finding's own 5, 3 or 2 wins, even a pass over a mailAction of 5. With configured 0 and
  // mailAction 3 the verdict is delete.
  if (action != 5 && action != 3 && action != 2) action = status.mailAction;
  if (action == 5) return {'Q', 70054, 70024, false};
  if (action == 3) return {'D', 70051, 70021, false};
  return {'P', 70050, 70020, false};
}

// One listed letter whose event occurred is enough; an empty list matches nothing. Delete also
// tests mailAction, since ForUnscannable can't set the deleted flag.
bool KvZELKActionRules::CriteriaMatched(const KvZELKScanStatus& status) const {
  const std::string& letters = m_settings.notifyCriteria;
  auto listed = [&letters](char letter) { return letters.find(letter) != std::string::npos; };
  return (listed('P') && status.passed) || (listed('A') && status.cleaned) ||
         (listed('D') && (status.deleted || status.mailAction == 3)) || (listed('B') && status.blockAction == 4) ||
         (listed('Q') && (status.mailAction == 5 || status.blockAction == 5));
}
