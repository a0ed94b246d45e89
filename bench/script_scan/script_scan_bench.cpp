// Benchmark: the script filter's line tests over the code a document
// carries, beside RE2 searching the same lines for the same listed texts
// (one case-insensitive alternation of literals per language, compiled
// once). Both walk the text line by line and stop at the first hit.
//
// Inputs: a realistic LotusScript library (8 KB, 300 lines, no listed
// statement: every line is tested against every entry), the same with a hit
// on its last line, a formula of 40 statements, and two adversarial texts: a
// single 60 KB line of near-misses of an @command entry, and 20 000 short
// lines.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "KvScriptBombScanner.h"

namespace {

const std::vector<std::string> kFormulaEntries = {"@DbCommand",   "@MailSend",       "@DeleteDocument",
                                                  "@DeleteField", "@SetEnvironment", "Environment"};
const std::vector<std::string> kCommandEntries = {"[ToolsRunMacro]",      "[FileExport]",          "[EditClear]",
                                                  "[FileDatabaseDelete]", "[ToolsRefreshAllDocs]", "FileSave"};
const std::vector<std::string> kScriptEntries = {
    "Shell", "Kill", "NotesDatabase.Remove", "Declare Function", "CreateObject", "ActiveX", "Open", "Lock"};

// Every entry, the last included, is followed by a semicolon, so Shell and Kill give
// "Shell;Kill;". No entries give an empty string.
std::string Joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& entry : entries) out += entry + ";";
  return out;
}

// The scanner is built and configured on the first call, then shared by later calls. It is held by
// pointer and never deleted, so no destructor runs at exit.
KvScriptBombScanner* Scanner() {
  static KvScriptBombScanner* scanner = [] {
    KvScriptBombScanner* made = new KvScriptBombScanner();
    KvScriptBombScanner::Config config;
    config.enabled = 1;
    config.formulaList = Joined(kFormulaEntries);
    config.commandList = Joined(kCommandEntries);
    // Keep this list equal to the one in the Re2Lines constructor, or the two benchmarks search
    // for different texts.
    config.scriptList =
        Joined({"Shell", "Kill", "NotesDatabase.Remove", "Declare Function", "CreateObject", "ActiveX", "Lock"});
    config.urlList = "http://;https://;ftp://";
    made->SetConfigValues(config);
    return made;
  }();
  return scanner;
}

// The same search with RE2: literals, case-insensitive, one pattern.
class Re2Lines {
 public:
  Re2Lines() {
    std::string formula;
    // An entry without the leading @ gets one here, so Environment is searched as @Environment.
    for (const std::string& e : kFormulaEntries) Add(&formula, e[0] == '@' ? e : "@" + e);
    for (const std::string& e : kCommandEntries) {
      // Each command entry yields two alternatives: [EditClear] becomes @Command([EditClear] and
      // @PostedCommand([EditClear]. FileSave has no brackets and gains only the opening one, so
      // @Command([FileSave also matches longer command names that start this way.
      for (const char* f : {"@Command", "@PostedCommand"})
        Add(&formula, std::string(f) + (e[0] == '[' ? "(" : "([") + e);
    }
    std::string script;
    for (const char* e : {"Shell", "Kill", "NotesDatabase.Remove", "Declare Function", "CreateObject", "ActiveX", "Lock"})
      Add(&script, e);
    RE2::Options options;
    options.set_case_sensitive(false);
    // The pattern must be parsed as an expression, because the bars between the entries have to
    // act as alternation. Add has already quoted the entries themselves.
    options.set_literal(false);
    formula_.reset(new RE2(formula, options));
    script_.reset(new RE2(script, options));
  }
  bool Scan(const std::string& text, bool formula) const {
    const RE2& re = formula ? *formula_ : *script_;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // A last line without a newline runs to the end of the text. For "x\nKill" the pieces are
      // bytes 0 to 1 and 2 to 6; start then becomes 7 and the loop ends.
      if (end == std::string::npos) end = text.size();
      if (RE2::PartialMatch(re2::StringPiece(text.data() + start, end - start), re)) return true;
      start = end + 1;
    }
    return false;
  }

 private:
  static void Add(std::string* pattern, const std::string& literal) {
    // The bar goes only between entries, since an empty alternative would match every line.
    if (!pattern->empty()) *pattern += "|";
    *pattern += RE2::QuoteMeta(literal);
  }
  std::unique_ptr<RE2> formula_, script_;
};

const Re2Lines& Re2() {
  static Re2Lines re2;
  return re2;
}

std::string LotusScriptLibrary(bool hitAtEnd) {
  std::string text;
  // The size limit ends this loop first: six lines take just under 200 bytes, so 8000 is passed
  // after about 41 groups. Size is tested before each line, so the text can end slightly above the
  // limit and inside a Sub.
  for (int i = 0; i < 300 && text.size() < 8000; ++i) {
    switch (i % 6) {
      case 0:
        text += "Sub Process" + std::to_string(i) + "(doc As NotesDocument)\n";
        break;
      case 1:
        text += "  Dim item As NotesItem\n";
        break;
      case 2:
        text += "  Set item = doc.GetFirstItem(\"Subject\")\n";
        break;
      case 3:
        text += "  ' keep the old value for the history\n";
        break;
      case 4:
        text += "  Call doc.ReplaceItemValue(\"Status\", \"Done\")\n";
        break;
      default:
        text += "End Sub\n";
        break;
    }
  }
  if (hitAtEnd) text += "Kill \"c:\\temp\\*.*\"\n";
  return text;
}

std::string Formula() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "v" + std::to_string(i) + " := @If(Status = \"x\"; @True; @False);\n";
  return text;
}

struct Input {
  const char* name;
  std::string text;
  bool formula;
};

// The position in this list is the benchmark argument, so reordering entries changes what each
// argument measures.
const std::vector<Input>& Inputs() {
  static std::vector<Input> inputs = {
      {"lotusscript_8KB_clean", LotusScriptLibrary(false), false},
      {"lotusscript_8KB_hit_last_line", LotusScriptLibrary(true), false},
      {"formula_40_statements", Formula(), true},
      {"adversarial_60KB_one_line_near_misses",
       [] {
         // Each 19-byte repeat agrees with @Command([FileSave, ignoring case, up to the final e,
         // where a semicolon stands. 3158 repeats give 60002 bytes with no newline.
         std::string line;
         while (line.size() < 60000) line += "@COMMAND([FILESAV; ";
         return line;
       }(),
       true},
      {"adversarial_20000_short_lines",
       [] {
         std::string lines;
         for (int i = 0; i < 20000; ++i) lines += "x\n";
         return lines;
       }(),
       false},
  };
  return inputs;
}

void BM_ScanBuf(benchmark::State& state) {
  const Input& input = Inputs()[static_cast<size_t>(state.range(0))];
  state.SetLabel(input.name);
  KVDSCRIPTTYPE kind = input.formula ? KV_SCRIPT_FORMULA : KV_SCRIPT_LOTUSSCRIPT;
  for (auto _ : state) benchmark::DoNotOptimize(Scanner()->ScanBuf(input.text, kind));
  // The whole text is counted per iteration, which suits the input with a hit too, as its hit is
  // on the last line.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.text.size()));
}

void BM_Re2Lines(benchmark::State& state) {
  const Input& input = Inputs()[static_cast<size_t>(state.range(0))];
  state.SetLabel(input.name);
  for (auto _ : state) benchmark::DoNotOptimize(Re2().Scan(input.text, input.formula));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.text.size()));
}

// Both bounds are inclusive and must cover exactly the indexes of Inputs, which are used without a
// range check.
BENCHMARK(BM_ScanBuf)->DenseRange(0, 4);
BENCHMARK(BM_Re2Lines)->DenseRange(0, 4);

}  // namespace
