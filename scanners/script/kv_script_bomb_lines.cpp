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

// An upper-cased line with its character boundaries.
class ScriptLine {
 public:
  explicit ScriptLine(const std::string& text) : m_text(text), m_boundary(text.size() + 1, 0) {
    kvscript::UpperSingleByteLetters(&m_text);
    NLS_PINFO cls = OSGetLMBCSCLS();
    const BYTE* begin = reinterpret_cast<const BYTE*>(m_text.data());
    const BYTE* next = begin;
    size_t remaining = m_text.size();
    m_boundary[0] = 1;
    while (remaining > 0) {
      WORD bytes = NLS_goto_next(&next, ClampWord(remaining), cls);
      if (bytes == 0 || bytes > remaining) break;
      remaining -= bytes;
      m_boundary[next - begin] = 1;
    }
  }
  const std::string& Text() const { return m_text; }
  // First occurrence of needle at or after from that starts and ends on
  // character boundaries; npos when none.
  size_t Find(const std::string& needle, size_t from = 0) const {
    if (needle.empty()) return std::string::npos;
    for (size_t at = m_text.find(needle, from); at != std::string::npos; at = m_text.find(needle, at + 1)) {
      if (m_boundary[at] && m_boundary[at + needle.size()]) return at;
    }
    return std::string::npos;
  }
  bool Contains(const std::string& needle) const { return Find(needle) != std::string::npos; }
  bool StartsWith(const char* prefix) const { return m_text.compare(0, std::strlen(prefix), prefix) == 0; }

 private:
  std::string m_text;
  std::vector<char> m_boundary;  // 1 where a character starts (and at the end)
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A LotusScript keyword at the start of the line: followed by the line's end
// or a blank, so that "Remark = ..." is code, not a comment.
bool StartsWithKeyword(const ScriptLine& line, const char* keyword) {
  size_t n = std::strlen(keyword);
  return line.StartsWith(keyword) && (line.Text().size() == n || IsBlank(line.Text()[n]));
}

// The search text of an entry for a hit kind (commands: see SearchCommand).
std::string SearchText(const std::string& entry, int hitKind) {
  if (hitKind == kScriptHitFormula && entry[0] != '@') return "@" + entry;
  return entry;
}

std::string CommandText(const char* function, const std::string& entry) {
  return std::string(function) + (entry[0] == '[' ? "(" : "([") + entry;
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

int KvScriptBombScanner::CheckComments(const char* text) {
  // Comments and REM blocks exist in LotusScript only; in a formula every
  // line is code (a formula REM statement is followed by more code).
  if (m_marks.scriptKind != KV_SCRIPT_LOTUSSCRIPT) return 0;
  ScriptLine line(text);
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
  if (CheckComments(text)) return 0;
  if (m_marks.scriptKind == KV_SCRIPT_FORMULA) {
    if (CheckString(text, m_config.formulaList, kScriptHitFormula)) return 1;
    if (CheckString(text, m_config.commandList, kScriptHitCommand)) return 1;
    ScriptLine line(text);
    for (size_t at = line.Find("@URLOPEN"); at != std::string::npos; at = line.Find("@URLOPEN", at + 1)) {
      size_t close = line.Text().find(')', at);
      std::string call = line.Text().substr(at, close == std::string::npos ? std::string::npos : close - at);
      if (CheckString(call.c_str(), m_config.urlList, kScriptHitUrl)) return 1;
    }
    return 0;
  }
  if (m_marks.scriptKind == KV_SCRIPT_LOTUSSCRIPT) return CheckString(text, m_config.scriptList, kScriptHitScript);
  return 0;
}

int KvScriptBombScanner::CheckString(const char* text, const std::string& list, int hitKind) {
  if (list == ";") return 0;
  ScriptLine line(text);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    start = end + 1;
    size_t first = entry.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    entry = entry.substr(first, entry.find_last_not_of(" \t\r\n") - first + 1);
    kvscript::UpperSingleByteLetters(&entry);
    entry = kvscript::CutToCharacters(entry, kLineSize);
    bool found;
    if (hitKind == kScriptHitCommand) {
      found = line.Contains(CommandText("@COMMAND", entry)) || line.Contains(CommandText("@POSTEDCOMMAND", entry));
    } else {
      found = line.Contains(SearchText(entry, hitKind));
    }
    if (found) {
      m_matchingEntry = entry;
      m_hitKind = hitKind;
      return 1;
    }
  }
  return 0;
}
