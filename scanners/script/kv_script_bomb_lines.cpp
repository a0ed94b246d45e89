// kv_script_bomb_lines.cpp - the script filter's line tests: a script text
// is cut into lines, comments are skipped, and each code line is searched
// for the listed formula functions, @commands, URLs opened by formulas and
// LotusScript statements. Matching ignores the case of single-byte letters.
//
// Lines are examined whole, however long: a listed statement placed after
// the first kilobyte of a line must still be found. Matches start and end
// on character boundaries, so an entry never matches the middle of a
// multibyte character.
#include <cstring>
#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvScriptBombScanner.h"
#include "kv_script_text.h"
#include "notes/nls.h"

namespace {

WORD ClampWord(size_t n) { return n > 0xFFFF ? 0xFFFF : static_cast<WORD>(n); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A LotusScript keyword at the start of the line: followed by the line's end
// or a blank, so that "Remark = ..." is code, not a comment.
bool StartsWithKeyword(const kvscript::ScriptLine& line, const char* keyword) {
  size_t n = std::strlen(keyword);
  return line.StartsWith(keyword) && (line.Text().size() == n || IsBlank(line.Text()[n]));
}

}  // namespace

int KvScriptBombScanner::ScanBuf(const std::string& text, KVDSCRIPTTYPE kind) {
  m_marks.insideRem = 0;
  m_marks.scriptKind = kind;
  NLS_PINFO cls = OSGetLMBCSCLS();
  const BYTE* begin = reinterpret_cast<const BYTE*>(text.data());
  const BYTE* next = begin;
  size_t remaining = text.size();
  std::string line;
  bool atLineStart = true;
  auto scanLine = [&]() {
    int hit = ScanLine(line.c_str());
    line.clear();
    atLineStart = true;
    return hit;
  };
  while (remaining > 0) {
    const BYTE* at = next;
    WORD bytes = 1;
    if (*at != '\0') {
      bytes = NLS_goto_next(&next, ClampWord(remaining), cls);
      if (bytes == 0 || bytes > remaining) break;
    } else {
      ++next;
    }
    remaining -= bytes;
    // A zero or a carriage return also ends a line: text after it would
    // otherwise never be looked at.
    if (bytes == 1 && (*at == '\n' || *at == '\r' || *at == '\0')) {
      if (scanLine()) return 1;
      continue;
    }
    if (atLineStart && bytes == 1 && IsBlank(static_cast<char>(*at))) continue;
    atLineStart = false;
    line.append(reinterpret_cast<const char*>(at), bytes);
  }
  if (!line.empty() && ScanLine(line.c_str())) return 1;
  return 0;
}

int KvScriptBombScanner::CheckComments(const char* text) { return CheckComments(kvscript::ScriptLine(text)); }

int KvScriptBombScanner::CheckComments(const kvscript::ScriptLine& line) {
  // Comments and REM blocks exist in LotusScript only; in a formula every
  // line is code (a formula REM statement is followed by more code).
  if (m_marks.scriptKind != KV_SCRIPT_LOTUSSCRIPT) return 0;
  if (StartsWithKeyword(line, "%REM")) {
    m_marks.insideRem = 1;
    return 1;
  }
  if (StartsWithKeyword(line, "%END")) {
    m_marks.insideRem = 0;
    return 1;
  }
  if (m_marks.insideRem) return 1;
  return line.StartsWith("'") || StartsWithKeyword(line, "REM") ? 1 : 0;
}

int KvScriptBombScanner::ScanLine(const char* text) {
  kvscript::ScriptLine line(text);
  if (CheckComments(line)) return 0;
  if (m_marks.scriptKind == KV_SCRIPT_FORMULA) {
    if (MatchList(line, m_config.formulaList, kScriptHitFormula)) return 1;
    if (MatchList(line, m_config.commandList, kScriptHitCommand)) return 1;
    for (size_t at = line.Find("@URLOPEN"); at != std::string::npos; at = line.Find("@URLOPEN", at + 1)) {
      size_t close = line.Text().find(')', at);
      std::string call = line.Text().substr(at, close == std::string::npos ? std::string::npos : close - at);
      if (MatchList(kvscript::ScriptLine(call), m_config.urlList, kScriptHitUrl)) return 1;
    }
    return 0;
  }
  if (m_marks.scriptKind == KV_SCRIPT_LOTUSSCRIPT) return MatchList(line, m_config.scriptList, kScriptHitScript);
  return 0;
}

int KvScriptBombScanner::CheckString(const char* text, const std::string& list, int hitKind) {
  return MatchList(kvscript::ScriptLine(text), list, hitKind);
}

const KvScriptBombScanner::ParsedList& KvScriptBombScanner::Parsed(const std::string& list, int hitKind) {
  ParsedList& parsed = m_parsedLists[hitKind];
  if (parsed.valid && parsed.source == list) return parsed;
  parsed = ParsedList();
  parsed.valid = true;
  parsed.source = list;
  if (list == ";") return parsed;
  for (const std::string& entry : kvscript::ListEntries(list, kLineSize)) {
    std::vector<std::string> forms;
    if (hitKind == kScriptHitCommand) {
      // "@COMMAND([ENTRY" (or "@COMMAND(" before a bracketed entry), then
      // the same for the posted form.
      for (const char* function : {"@COMMAND", "@POSTEDCOMMAND"})
        forms.push_back(std::string(function) + (entry[0] == '[' ? "(" : "([") + entry);
    } else if (hitKind == kScriptHitFormula && entry[0] != '@') {
      forms.push_back("@" + entry);
    } else {
      forms.push_back(entry);
    }
    parsed.entries.push_back(entry);
    parsed.forms.push_back(forms);
  }
  return parsed;
}

int KvScriptBombScanner::MatchList(const kvscript::ScriptLine& line, const std::string& list, int hitKind) {
  const ParsedList& parsed = Parsed(list, hitKind);
  for (size_t i = 0; i < parsed.entries.size(); ++i) {
    for (const std::string& form : parsed.forms[i]) {
      if (!line.Contains(form)) continue;
      m_matchingEntry = parsed.entries[i];
      m_hitKind = hitKind;
      return 1;
    }
  }
  return 0;
}
