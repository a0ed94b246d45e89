// KvScriptBombScanner.h - the Notes script filter: looks into a Notes
// document (a mail or a database document) for the formula functions,
// @commands, URLs opened by formulas and LotusScript statements the
// administrator listed, and for stored forms (design items that travel
// inside the document, an automatic launch included). Depending on the
// filter's settings it removes the code, deletes the stored form, inserts
// warnings, asks for a quarantine copy, writes a detection-log document and
// queues notifications.
//
// A class of its own: its scan has the arguments and outcome codes of a
// scanner's PostsiftItem (0 unchanged, 1 the open note was modified). It
// changes only the open note and never saves it. One object per policy
// filter; a scan thread uses it alone.
#ifndef SCANNERS_KVSCRIPTBOMBSCANNER_H
#define SCANNERS_KVSCRIPTBOMBSCANNER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvRichText.h"
#include "KvScriptSignerList.h"
#include "notes/global.h"

class KvMailMessage;
namespace kvscript {
class ScriptLine;
}
class KvRegKey;
class KvTokenManager;

// The scanner's own statuses.
constexpr STATUS KV_SCRIPT_ERR_NO_NOTE = 47001;

// Hit kinds: which list matched.
enum KvScriptHitKind : int {
  kScriptHitNone = 0,
  kScriptHitFormula = 1,  // "FormulaList"
  kScriptHitCommand = 2,  // "CommandList"
  kScriptHitScript = 3,   // "ScriptList"
  kScriptHitUrl = 4,      // "URLList"
};

class KvScriptBombScanner {
 public:
  // Every text setting has this buffer size; lines and entries one less.
  static constexpr size_t kSettingSize = 1024;
  static constexpr size_t kLineSize = 1023;

  // The settings of the filter key "ScriptScan", read for every document
  // (a database scan's: once per load of its filter).
  struct Config {
    int32_t enabled = 0;
    std::string formulaList;
    std::string commandList;
    std::string scriptList;
    std::string urlList;
    int32_t storedFormActionEnabled = 0;
    std::string storedFormAction;
    int32_t richTextActionEnabled = 0;
    std::string richTextAction;
    std::string allowedSigners;
    std::string subjectWarning;
    std::string bodyWarning;
    int32_t popupWarningEnabled = 0;
    std::string popupWarningMessage;
    std::string adminMessage;
    std::string internalMessage;
    std::string externalMessage;
    std::string ownerMessage;
  };

  KvScriptBombScanner();
  ~KvScriptBombScanner();
  KvScriptBombScanner(const KvScriptBombScanner&) = delete;
  KvScriptBombScanner& operator=(const KvScriptBombScanner&) = delete;

  // Scans one document; 0 or the failing call's status. *outcome is 0
  // (nothing changed) or 1 (the open note was modified). statistics unused.
  STATUS PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                      uint32_t* statistics, KvActionHandle* handle);
  // The same scan for a database scan's filter, whose key stays as it is
  // until the filter is loaded again: the settings are read at the first
  // document of filterKey and kept for the next (ForgetSettings drops them).
  STATUS ScanDBItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                    uint32_t* statistics, KvActionHandle* handle);
  // Makes the next ScanDBItem read the settings again.
  void ForgetSettings() { m_keptSettingsKey = nullptr; }

  // Clears the configuration, hit kind and result; reads the settings of
  // the kept filter key (defaults for the ones that cannot be read).
  void GetConfig();
  // Reads the settings of filterKey (kept for later GetConfig calls).
  void LoadConfig(KvRegKey* filterKey) {
    m_filterKey = filterKey;
    GetConfig();
  }
  // Takes settings the caller read already (PostsiftItem reads its own).
  void SetConfigValues(const Config& config) {
    m_config = config;
    m_keptSettingsKey = nullptr;
  }
  const Config& GetConfigValues() const { return m_config; }

  // Examines every rich-text item of the item-name list.
  STATUS ScanScripts();
  // One script text, line by line; 1 on the first hit.
  int ScanBuf(const std::string& text, KVDSCRIPTTYPE kind);
  // One line, examined whole however long; 1 on a hit.
  int ScanLine(const char* line);
  // 1 when the upper-cased line is a comment or a REM block marker, or lies
  // inside a REM block; keeps the REM-block mark.
  int CheckComments(const char* line);
  // 1 when an entry of the ';' list occurs in the upper-cased line in the
  // form of its hit kind; the entry becomes the matching entry.
  int CheckString(const char* line, const std::string& list, int hitKind);
  // Removes stored-form items (1 clean, 2 delete) from the open note.
  STATUS CleanStoreForm(int action);

  // The item-scan callback: collects the names of the rich-text items.
  static STATUS field_action(WORD spare, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength,
                             void* context);

  // Findings of the last document (for the caller's diagnostics).
  int GetHitKind() const { return m_hitKind; }
  const std::string& GetMatchingEntry() const { return m_matchingEntry; }
  const std::vector<std::string>& GetItemNames() const { return m_itemNames; }
  const KvActionHandle::VirusLogInfoItem& GetLogRecord() const { return m_log; }

 private:
  // A ';' list split once into its upper-cased entries and the texts each
  // entry is searched as; kept until the list's text changes.
  struct ParsedList {
    bool valid = false;
    std::string source;
    std::vector<std::string> entries;
    std::vector<std::vector<std::string>> forms;
  };
  const ParsedList& Parsed(const std::string& list, int hitKind);
  int MatchList(const kvscript::ScriptLine& line, const std::string& list, int hitKind);
  int CheckComments(const kvscript::ScriptLine& line);

  // Per-document marks; cleared at the start of every document.
  struct Marks {
    int insideRem = 0;
    KVDSCRIPTTYPE scriptKind = KV_SCRIPT_LOTUSSCRIPT;
    int autoLaunch = 0;
    int storedFormFound = 0;
    int richTextFound = 0;
    int storedFormDeleted = 0;
    int storedFormRewritten = 0;  // listed code rewritten out of a form item
    int storedFormCodeLeft = 0;   // listed code the rewrite kept
    int detectionNameWritten = 0;
    int quarantineWanted = 0;
  };

  void ClearDocumentState();
  STATUS Scan(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, KvActionHandle* handle,
              bool keptSettings);
  void ReadNumber(const char* name, const char* poolName, int32_t* out);
  int ReadText(const char* name, const char* poolName, uint32_t kind, char separator, std::string* out);
  void InitTokens();
  // The document's tokens, made and filled at the first finding (before
  // the filter changes anything of the document): a document without
  // findings never needs them.
  KvTokenManager& Tokens();
  // Adds a summary line and expands the per-finding texts with the tokens.
  void RecordFinding();
  // Handles one KvScript entry of item itemName.
  void ExamineEntry(const char* itemName, bool storedFormItem, size_t index, KvScript* entry, bool* toClean);
  // The findings of one item that could not be read as rich text.
  void ReportDamagedItem(const char* itemName);
  // Whether listed code is still in the items of that name after cleaning.
  bool ListedCodeRemains(const char* itemName);
  void AppendDetectionName(int secondPart);
  void AppendActionText(int action, char* field, size_t fieldSize);
  STATUS DeleteItem(const char* name, int* deleted);
  void FillTokens();
  STATUS ActOnFindings();

  KvMailMessage* m_mail = nullptr;
  KvRegKey* m_filterKey = nullptr;
  KvRegKey* m_ruleKey = nullptr;
  KvActionHandle* m_handle = nullptr;
  int m_taskType = KvActionHandle::kRealTimeMail;
  Config m_config;
  KvRegKey* m_keptSettingsKey = nullptr;  // the key m_config was read from for ScanDBItem
  KvScriptSignerList m_signers;
  std::vector<std::string> m_itemNames;
  std::unique_ptr<KvTokenManager> m_tokens;  // made by Tokens() for each document with findings
  KvActionHandle::VirusLogInfoItem m_log;
  Marks m_marks;
  int m_hitKind = kScriptHitNone;
  int m_result = 0;
  std::string m_matchingEntry;
  ParsedList m_parsedLists[kScriptHitUrl + 1];  // by hit kind
  // Texts collected for the FILTER_INFORMATION tokens (at most 1023 bytes).
  char m_adminInfo[kSettingSize];
  char m_internalInfo[kSettingSize];
  char m_externalInfo[kSettingSize];
  char m_ownerInfo[kSettingSize];
};

#endif  // SCANNERS_KVSCRIPTBOMBSCANNER_H
