// Fuzz target: the script filter's line tests over hostile script text
// (LotusScript or decompiled formula source as a document carries it).
//
// Input: byte 0 selects the language (bit 0 set: formula), the rest is the
// script text. The lists hold plain and multibyte entries so that matches
// at character boundaries, REM blocks, @URLOpen calls without their closing
// parenthesis and very long lines are all reached.
#include <cstdint>
#include <string>

#include "KvScriptBombScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static KvScriptBombScanner* scanner = [] {
    KvScriptBombScanner* made = new KvScriptBombScanner();
    KvScriptBombScanner::Config config;
    config.enabled = 1;
    config.formulaList = "@DeleteDocument; Environment;;  ;\x10\x82\xA0";
    config.commandList = "FileSave;[ToolsRunMacro]; ;";
    config.scriptList = "Kill;Shell; \x14\x81\x41 ;";
    config.urlList = "http://;evil";
    made->SetConfigValues(config);
    return made;
  }();
  KVDSCRIPTTYPE kind = (data[0] & 1) ? KV_SCRIPT_FORMULA : KV_SCRIPT_LOTUSSCRIPT;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  scanner->ScanBuf(text, kind);
  return 0;
}
