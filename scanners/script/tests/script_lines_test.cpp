// The script filter's line tests: which formula and LotusScript lines match
// the listed functions, @commands, URLs and statements.
#include <gtest/gtest.h>

#include <string>

#include "script_scan_fixture.h"

namespace {

class ScriptLinesTest : public ScriptScanTest {};

TEST_F(ScriptLinesTest, ListedCodeIsFoundInItsOwnLanguageOnly) {
  KvScriptBombScanner scanner;
  scanner.LoadConfig(Filter({List("FormulaList", {"@DeleteDocument", " ", "Environment", ""}),
                             List("CommandList", {"FileSave", "[ToolsRunMacro]"}),
                             List("ScriptList", {"  Kill  ", "Shell"}), List("URLList", {"evil.example"})}));
  struct Case {
    const char* text;
    KVDSCRIPTTYPE kind;
    int hit;
    int hitKind;
    const char* entry;
  } cases[] = {
      // Formula functions, with or without '@' in the list, any case.
      {"@DeleteDocument", KV_SCRIPT_FORMULA, 1, kScriptHitFormula, "@DELETEDOCUMENT"},
      {"x := @environment(\"Path\")", KV_SCRIPT_FORMULA, 1, kScriptHitFormula, "ENVIRONMENT"},
      {"@SetEnvironment(\"a\"; \"b\")", KV_SCRIPT_FORMULA, 0, 0, ""},  // "Environment" needs its '@'
      // @commands: plain and posted, the entry with or without brackets.
      {"@Command([FileSave])", KV_SCRIPT_FORMULA, 1, kScriptHitCommand, "FILESAVE"},
      {"@PostedCommand([FileSave]); @True", KV_SCRIPT_FORMULA, 1, kScriptHitCommand, "FILESAVE"},
      {"@command([toolsrunmacro]; \"x\")", KV_SCRIPT_FORMULA, 1, kScriptHitCommand, "[TOOLSRUNMACRO]"},
      {"@Command([FileSaveAs])", KV_SCRIPT_FORMULA, 1, kScriptHitCommand, "FILESAVE"},
      {"FIELD FileSave := 1", KV_SCRIPT_FORMULA, 0, 0, ""},
      // URLs count only inside the @URLOpen call.
      {"@URLOpen(\"http://evil.example/x\")", KV_SCRIPT_FORMULA, 1, kScriptHitUrl, "EVIL.EXAMPLE"},
      {"@URLOpen(\"http://good.example\"); x := \"evil.example\"", KV_SCRIPT_FORMULA, 0, 0, ""},
      {"@URLOpen(\"a\"); @URLOpen(\"evil.example\")", KV_SCRIPT_FORMULA, 1, kScriptHitUrl, "EVIL.EXAMPLE"},
      // LotusScript statements; a script entry in a formula is no hit and
      // a formula entry in LotusScript neither.
      {"Sub Click(Source As Button)\n  Kill \"c:\\*.*\"\nEnd Sub", KV_SCRIPT_LOTUSSCRIPT, 1, kScriptHitScript, "KILL"},
      {"x := \"Kill\"", KV_SCRIPT_FORMULA, 0, 0, ""},
      {"Call doc.DeleteDocument()", KV_SCRIPT_LOTUSSCRIPT, 0, 0, ""},
      // Comments and REM blocks of LotusScript are not code...
      {"' Kill everything\nREM Shell out\n%REM\nKill\nShell\n%END REM\nPrint 1", KV_SCRIPT_LOTUSSCRIPT, 0, 0, ""},
      {"%REM\nKill\n%END REM\nShell \"calc\"", KV_SCRIPT_LOTUSSCRIPT, 1, kScriptHitScript, "SHELL"},
      // ...but a statement that merely starts with the letters REM is.
      {"Remark = Shell(\"calc\")", KV_SCRIPT_LOTUSSCRIPT, 1, kScriptHitScript, "SHELL"},
      // A formula REM statement is followed by code that runs.
      {"REM \"harmless\"; @Command([FileSave])", KV_SCRIPT_FORMULA, 1, kScriptHitCommand, "FILESAVE"},
      // Lines are examined whole, after any lead of blanks or padding.
      {"\t   Kill \"x\"", KV_SCRIPT_LOTUSSCRIPT, 1, kScriptHitScript, "KILL"},
      {"", KV_SCRIPT_LOTUSSCRIPT, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.hit, scanner.ScanBuf(c.text, c.kind));
    if (c.hit) {
      EXPECT_EQ(c.hitKind, scanner.GetHitKind());
      EXPECT_EQ(c.entry, scanner.GetMatchingEntry());
    }
  }
}

TEST_F(ScriptLinesTest, CodeBeyondTheFirstKilobyteOfALineIsStillFound) {
  KvScriptBombScanner scanner;
  scanner.LoadConfig(Filter({}));
  std::string padded = "x = \"" + std::string(3000, 'a') + "\" : Kill \"c:\\boot.ini\"";
  EXPECT_EQ(1, scanner.ScanBuf(padded, KV_SCRIPT_LOTUSSCRIPT));
  std::string formula = "y := \"" + std::string(2000, 'b') + "\"; @Command([FileSave])";
  EXPECT_EQ(1, scanner.ScanBuf(formula, KV_SCRIPT_FORMULA));
  // A zero byte does not hide the rest of the text either.
  EXPECT_EQ(1, scanner.ScanBuf(std::string("Print 1\0Shell \"calc\"", 20), KV_SCRIPT_LOTUSSCRIPT));
}

TEST_F(ScriptLinesTest, ListsOfOnlySeparatorsOrBlanksMatchNothing) {
  KvScriptBombScanner scanner;
  scanner.LoadConfig(Filter(
      {List("ScriptList", {";"}), List("FormulaList", {" ", ""}), List("CommandList", {";;"}), List("URLList", {""})}));
  EXPECT_EQ(0, scanner.ScanBuf("Kill \"x\"", KV_SCRIPT_LOTUSSCRIPT));
  EXPECT_EQ(0, scanner.ScanBuf("@Command([FileSave]); @URLOpen(\"http://x\")", KV_SCRIPT_FORMULA));
}

}  // namespace
