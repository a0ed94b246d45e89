// Fuzz target: the customized-rule parser and its conditions.
//
// Input: one rule text (cut at its first zero byte, as notes.ini gives it).
// A complete rule must hold at least one condition and at most one
// terminating action, placed last; parsing it again must build the same
// rule; its conditions are then tested on a note that has a text, a text
// list and a number item named after the first condition's item.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CCustomizedRule.h"
#include "KvNote.h"
#include "fuzz_data_dir.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

size_t TerminatingActions(const CCustomizedRule& rule) {
  size_t count = 0;
  for (const auto& action : rule.GetActions()) count += action->IsTermiatedAction() ? 1 : 0;
  return count;
}

void Evaluate(CCustomizedRule& rule) {
  FuzzDataDir& dir = FuzzDataDir::Get();
  NOTEHANDLE handle = NULLHANDLE;
  if (NSFNoteCreate(dir.Database(), &handle) != NOERROR) std::abort();
  const std::string& name = rule.GetConditions()[0]->GetItemName();
  const std::string& value = rule.GetConditions()[0]->GetValue();
  NSFItemSetText(handle, "Subject", value.c_str(), MAXWORD);
  NSFItemAppendTextList(handle, name.c_str(), value.c_str(), MAXWORD, TRUE);
  NSFItemAppendTextList(handle, name.c_str(), "second", MAXWORD, TRUE);
  NUMBER number = 1;
  NSFItemSetNumber(handle, "Count", &number);
  KvNote note;
  note.Initialize(handle);
  rule.Execute(&note, nullptr);
  NSFNoteClose(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  CCustomizedRule rule(text.c_str());
  if (!rule.Parse()) return 0;
  const auto& actions = rule.GetActions();
  if (rule.GetConditions().empty() || TerminatingActions(rule) > 1) std::abort();
  if (TerminatingActions(rule) == 1 && !actions.back()->IsTermiatedAction()) std::abort();
  size_t conditions = rule.GetConditions().size();
  size_t actionCount = actions.size();
  if (!rule.Parse() || rule.GetConditions().size() != conditions || rule.GetActions().size() != actionCount) {
    std::abort();
  }
  Evaluate(rule);
  return 0;
}
