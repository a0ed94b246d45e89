// KvDbScanSeams: reports the scan steps a rule switches on that cannot run
// in this build (see the header).
#include "KvDbScanSeams.h"

#include <string.h>

#include "CKvLumbrinScanSettingManager.h"
#include "KvActionHandle.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvRegKey.h"
#include "KvRegRead.h"
#include "notes/addin.h"

namespace {

// Message numbers looked up through KvI18NMessage; kStepNotAvailable is used as a format that
// takes the step's name, the others as plain text.
const int kStepNotAvailable = 22158;
const int kNotAvailableText = 22160;
const int kUrlStepName = 22161;
const int kDlpStepName = 70056;
const int kContentStepName = 70013;
const int kNoAction = 70027;

// A number without a message gives an empty string, because a std::string must not be built from a
// null pointer.
std::string Text(int number) {
  const char* text = KvI18NMessage::GetMessage(number);
  return text ? text : "";
}

// A content or DLP filter switched on whose scan setting the manager does
// not hold ends up switched off in the filter list.
bool FilterCannotRun(KvRegKey* rule, const char* subkey) {
  KvRegKey* filter = KvRegRead::Subkey(rule, subkey);
  // A missing subkey counts as switched off, so nothing is reported for it.
  if (filter == nullptr || !KvRegRead::Switch(filter, "Enabled")) return false;
  // The lookup goes by the rule's path, not the subkey's, so the content and DLP checks of one
  // rule ask for the same setting.
  return CKvLumbrinScanSettingManager::getInstance()->GetLumbrinScanSetting(rule->GetPath()) == nullptr;
}

}  // namespace

// The caller decides about the URL step; a null rule skips only the two filter checks, so true
// with a null rule gives one name.
std::vector<std::string> KvDbScanSeams::UnavailableSteps(KvRegKey* rule, bool urlSwitchedOnButNotStarted) {
  std::vector<std::string> steps;
  if (urlSwitchedOnButNotStarted) steps.push_back(Text(kUrlStepName));
  if (rule != nullptr && FilterCannotRun(rule, "ContentFilter")) steps.push_back(Text(kContentStepName));
  if (rule != nullptr && FilterCannotRun(rule, "DLPFilter")) steps.push_back(Text(kDlpStepName));
  return steps;
}

// Writes a server log line and a detection log record for each step; an empty list writes nothing
// and returns 0.
int KvDbScanSeams::Report(const std::vector<std::string>& steps, KvRegKey* rule, KvRegKey* effectivePolicy,
                          int taskType) {
  for (const std::string& step : steps) {
    KVLOG0("%s is switched on but cannot run in this build", step.c_str());
    AddInLogMessageText(KvI18NMessage::GetMessage(kStepNotAvailable), NOERROR, step.c_str());
    KvActionHandle handle;
    handle.SetTaskType(static_cast<KvActionHandle::TaskType>(taskType));
    handle.SetEffectivePolicy(effectivePolicy);
    handle.SetRulePolicy(rule);
    KvActionHandle::VirusLogInfoItem record;
    // Zeroed first, so that the fields not filled below do not carry stack contents into the log.
    memset(static_cast<void*>(&record), 0, sizeof record);
    kv_strncpy(record.event, step.c_str(), sizeof record.event, static_cast<size_t>(-1));
    kv_strncpy(record.fileName, Text(kNotAvailableText).c_str(), sizeof record.fileName, static_cast<size_t>(-1));
    kv_snprintf(record.detectionName, sizeof record.detectionName, KvI18NMessage::GetMessage(kStepNotAvailable),
                step.c_str());
    kv_strncpy(record.actionText, Text(kNoAction).c_str(), sizeof record.actionText, static_cast<size_t>(-1));
    // A failed write is only logged: the remaining steps are still reported, and the returned
    // count includes this one.
    if (handle.WriteToVirusLog(&record) != 0) KVLOG0("The detection log of '%s' cannot be written", step.c_str());
  }
  return static_cast<int>(steps.size());
}
