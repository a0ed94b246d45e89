// kv_script_bomb_items.cpp - the script filter's walk over a document's
// rich-text items: the item names are collected, the code of every item is
// examined entry by entry, marked code is cleaned out of the item, and
// stored-form items are removed when the filter says so.
//
// An item whose rich text cannot be read is a finding of its own: its code
// cannot be examined, so it is reported (and copied to the quarantine)
// instead of passing unexamined.
#include <cstring>
#include <string>

#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvScriptBombScanner.h"
#include "KvTokenManager.h"
#include "kv_script_log_word.h"
#include "kv_script_text.h"
#include "notes/nsfitem.h"

namespace {

WORD NameLength(const char* name) { return static_cast<WORD>(std::strlen(name)); }

// The catalogue text of a hit kind's CAUSE.
int CauseOf(int hitKind) { return 82014 + hitKind; }

}  // namespace

STATUS KvScriptBombScanner::field_action(WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength,
                                         void* context) {
  KvScriptBombScanner* self = static_cast<KvScriptBombScanner*>(context);
  if (!self || !name || !value || valueLength < sizeof(WORD)) return NOERROR;
  WORD type = 0;
  std::memcpy(&type, value, sizeof(type));
  if (type != TYPE_COMPOSITE) return NOERROR;
  std::string itemName(name, nameLength > kSettingSize ? kSettingSize : nameLength);
  for (const std::string& known : self->m_itemNames)
    if (known == itemName) return NOERROR;
  self->m_itemNames.push_back(itemName);
  return NOERROR;
}

STATUS KvScriptBombScanner::ScanScripts() {
  bool cleaned = false;  // listed code was rewritten out of an ordinary item
  bool left = false;     // listed or unreadable code is still in one
  for (const std::string& name : m_itemNames) {
    const char* itemName = name.c_str();
    bool storedForm = itemName[0] == '$';
    KvRichTexts texts;
    if (m_mail->GetItems(itemName, &texts) != NOERROR) continue;
    bool cleanedHere = false;
    for (size_t i = 0; i < texts.GetCount(); ++i) {
      KvScripts scripts;
      if (texts[i].GetScript(&scripts) != NOERROR) {
        KvCommonUtil::LogDebugMessage(0, "Get scripts error %s \n", itemName);
        ReportDamagedItem(itemName);
        left = left || !storedForm;
        continue;
      }
      bool toClean = false;
      for (size_t entry = 0; entry < scripts.GetCount(); ++entry)
        ExamineEntry(itemName, storedForm, entry, &scripts[entry], &toClean);
      if (!toClean || (!storedForm && !m_marks.richTextFound)) continue;
      STATUS status = texts[i].CleanScriptBomb(&scripts);
      if (status != NOERROR) return status;
      m_result = 1;
      m_marks.quarantineWanted = 1;
      cleanedHere = true;
      if (!storedForm)
        KvCommonUtil::LogDebugMessage(kvscript::LogWord(0), "my->log.I_VirusName %s\n", m_log.detectionName);
    }
    // Code the rewrite keeps (simple actions are never rewritten) must not
    // be reported as cleaned.
    if (cleanedHere && storedForm) {
      m_marks.storedFormRewritten = 1;
      if (ListedCodeRemains(itemName)) m_marks.storedFormCodeLeft = 1;
    } else if (cleanedHere) {
      cleaned = true;
      left = left || ListedCodeRemains(itemName);
    }
  }
  // One verdict for the rich text of the document: cleaned only when
  // nothing listed is left in it.
  if (m_marks.richTextFound && !m_marks.detectionNameWritten) {
    AppendDetectionName(82005);
    AppendActionText(cleaned && !left ? 82003 : 82004, m_log.rtfAction, sizeof(m_log.rtfAction));
    m_marks.detectionNameWritten = 1;
  }
  return NOERROR;
}

bool KvScriptBombScanner::ListedCodeRemains(const char* itemName) {
  int hitKind = m_hitKind;
  std::string matching = m_matchingEntry;
  bool remains = false;
  KvRichTexts texts;
  if (m_mail->GetItems(itemName, &texts) == NOERROR) {
    for (size_t i = 0; i < texts.GetCount() && !remains; ++i) {
      KvScripts scripts;
      if (texts[i].GetScript(&scripts) != NOERROR) continue;
      for (size_t entry = 0; entry < scripts.GetCount() && !remains; ++entry) {
        const KvScript& script = scripts[entry];
        if (script.kind == KV_SCRIPT_LOTUSSCRIPT || script.kind == KV_SCRIPT_FORMULA)
          remains = ScanBuf(script.text, script.kind) == 1;
      }
    }
  }
  if (remains) {
    KvCommonUtil::LogDebugMessage(kvscript::LogWord(0), "%s:%d Scripts Scan  %s keeps %s after cleaning\n",
                                  KvCommonUtil::SourceBaseName(__FILE__), __LINE__, itemName, m_matchingEntry.c_str());
  }
  m_hitKind = hitKind;
  m_matchingEntry = matching;
  return remains;
}

void KvScriptBombScanner::ExamineEntry(const char* itemName, bool storedFormItem, size_t index, KvScript* entry,
                                       bool* toClean) {
  if (m_config.storedFormActionEnabled && entry->autoLaunch && !m_marks.autoLaunch) {
    m_marks.autoLaunch = 1;
    m_marks.storedFormFound = 1;
    Tokens().SetItem("CAUSE", KvI18NMessage::GetMessage(82008), 0);
    Tokens().SetItem("KEYWORDS", KvI18NMessage::GetMessage(82009), 0);
    Tokens().SetItem("FORM_PART", KvI18NMessage::GetMessage(82010), 0);
    RecordFinding();
    KvCommonUtil::LogDebugMessage(kvscript::LogWord(0), "detected autolaunch enabled");
  }
  if (entry->kind != KV_SCRIPT_LOTUSSCRIPT && entry->kind != KV_SCRIPT_FORMULA) return;
  if (!ScanBuf(entry->text, entry->kind)) return;
  KvCommonUtil::LogDebugMessage(kvscript::LogWord(1),
                                "%s:%d Scripts Scan  %s\n (!!found str!!) %s ,Type %d index %d \n",
                                KvCommonUtil::SourceBaseName(__FILE__), __LINE__, entry->text.c_str(),
                                m_matchingEntry.c_str(), m_hitKind, static_cast<int>(index));
  if (storedFormItem ? m_config.storedFormActionEnabled == 0 : m_config.richTextActionEnabled == 0) return;
  Tokens().SetItem("KEYWORDS", m_matchingEntry.c_str(), 0);
  Tokens().SetItem("FORM_PART", itemName, 0);
  Tokens().SetItem("CAUSE", KvI18NMessage::GetMessage(CauseOf(m_hitKind)), 0);
  RecordFinding();

  char action;
  bool clean;
  char* keywords;
  if (storedFormItem) {
    m_marks.storedFormFound = 1;
    action = m_config.storedFormAction.empty() ? '\0' : m_config.storedFormAction[0];
    clean = action != 'P';
    keywords = m_log.storedFormKeyword;
  } else {
    m_marks.richTextFound = 1;
    action = m_config.richTextAction.empty() ? '\0' : m_config.richTextAction[0];
    clean = action == 'A';
    keywords = m_log.rtfKeyword;
  }
  if (clean) {
    entry->state = KV_SCRIPT_STATE_CLEAN;
    entry->remove = 1;
    if (m_config.popupWarningEnabled == 1) {
      entry->warn = 1;
      entry->warningMessage = m_config.popupWarningMessage;
      entry->warningTitle = KvI18NMessage::GetMessage(82020);
    }
    *toClean = true;
  }
  kvscript::AppendBounded(keywords, 255, m_matchingEntry + " ");
}

void KvScriptBombScanner::ReportDamagedItem(const char* itemName) {
  bool storedForm = itemName[0] == '$';
  if (storedForm ? m_config.storedFormActionEnabled == 0 : m_config.richTextActionEnabled == 0) return;
  Tokens().SetItem("KEYWORDS", "", 0);
  Tokens().SetItem("FORM_PART", itemName, 0);
  Tokens().SetItem("CAUSE", KvI18NMessage::GetMessage(82019), 0);
  RecordFinding();
  if (storedForm) {
    m_marks.storedFormFound = 1;
  } else {
    m_marks.richTextFound = 1;
  }
  // Nothing can be cleaned out of it: keep the document as it came in the
  // quarantine so that nothing of it is lost to the administrator.
  m_marks.quarantineWanted = 1;
}

STATUS KvScriptBombScanner::DeleteItem(const char* name, int* deleted) {
  NOTEHANDLE note = m_mail->GetNotehandle();
  if (!NSFItemIsPresent(note, name, NameLength(name))) return NOERROR;
  STATUS status = NSFItemDelete(note, name, NameLength(name));
  if (status != NOERROR) return status;
  *deleted = 1;
  m_result = 1;
  m_marks.storedFormDeleted = 1;
  m_marks.quarantineWanted = 1;
  return NOERROR;
}

STATUS KvScriptBombScanner::CleanStoreForm(int action) {
  int deleted = 0;
  STATUS status = NOERROR;
  if (action == 1) {
    for (const char* name : {"$SIG$Form", "$$Script_O"}) {
      status = DeleteItem(name, &deleted);
      if (status != NOERROR) return status;
    }
    if (deleted) {
      AppendDetectionName(82002);
      AppendActionText(82003, m_log.storedFormAction, sizeof(m_log.storedFormAction));
      KvCommonUtil::LogDebugMessage(kvscript::LogWord(0), "my->log.I_VirusName %s\n", m_log.detectionName);
    }
    return NOERROR;
  }
  if (action != 2) return NOERROR;
  if (m_marks.autoLaunch) {
    // The launch may come from a record in the form's rich text alone; a
    // document without the item has nothing to delete here.
    status = DeleteItem("$AUTOLAUNCH", &deleted);
    if (status != NOERROR) return status;
    KvCommonUtil::LogDebugMessage(kvscript::LogWord(0), "delete $AUTOLAUNCH field");
  }
  for (const char* name : {"$TITLE", "$Body", "$ACTIONS", "$$Script_O"}) {
    status = DeleteItem(name, &deleted);
    if (status != NOERROR) return status;
  }
  if (deleted) {
    AppendDetectionName(82002);
    AppendActionText(82006, m_log.storedFormAction, sizeof(m_log.storedFormAction));
  }
  return NOERROR;
}
