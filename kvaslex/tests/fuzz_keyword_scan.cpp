// Fuzz target: any bytes as the text a compiled keyword filter scans. One
// content filter over words, phrases, wildcards, regular expressions and the
// .AND. / .OR. / .NOT. / .NEAR. / .OCCUR. operators (case-sensitive and not,
// with non-ASCII keywords) is compiled once; each input is scanned as a
// body in both separator passes and as a header field, and every expression
// is evaluated over what the scan recorded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "content_filter_engine.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/exp_eval.h"
#include "lumbrin/expr/exp_tree.h"

namespace {

const std::vector<kwtest::Keyword>& Keywords() {
  static const std::vector<kwtest::Keyword> keywords = {
      {"confidential", false},
      {"wire transfer .NEAR. urgent", false},
      {"invoice .AND. .NOT. paid", false},
      {"lottery .OR. prize .OR. winner", false},
      {".OCCUR. 3 free", false},
      {".WILD. acc*unt", false},
      {".REG. [0-9]{3}-[0-9]{2}-[0-9]{4}", false},
      {".REG. (pass|pwd)word[:=]\\s*\\S+", true},
      {"Secret Project", true},
      {"\xE6\x9D\xB1\xE4\xBA\xAC", false},
  };
  return keywords;
}

class Filter : public kwtest::ContentFilterEngine {
 public:
  Filter() : ContentFilterEngine(Keywords(), Settings()) {}
  static kwtest::EngineSettings Settings() {
    kwtest::EngineSettings settings;
    settings.extraSeparators = "-_/";
    settings.selectFirstHeaderField = true;
    return settings;
  }
  // Evaluates every expression over what the scan recorded, with the
  // classification record of one part (as the dispatch makes one per part).
  void EvaluateAll() {
    CClassifyInfo info;
    info.m_pScanSection = section;
    info.m_strPartName = "body";
    for (size_t k = 0; k < expressions.size(); ++k) {
      _evalExpTree(section, filter.pExpTrees->expressions->trees[k], kLbEvalContent, info,
                   expressions[k].op_wtrExpression, 0, filter.fLexAnalysis.uiNearness,
                   filter.fLexAnalysis.uiOccurrence, nullptr, &option, 0, 0);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256 << 10)) return 0;
  static Filter* filter = new Filter();
  if (!filter->ready()) __builtin_trap();  // the fixed filter must compile
  std::string text(reinterpret_cast<const char*>(data), size);
  for (unsigned pass = 0; pass < 2; ++pass) {
    lb_core_ScanSection_reset(filter->section);
    lb_core_ScanSection_scan(filter->section, text.c_str(), static_cast<unsigned>(text.size()), false, pass, false,
                             -1);
    lb_core_ScanSection_scan(filter->section, text.c_str(), static_cast<unsigned>(text.size()), false, pass, true, 0);
    filter->EvaluateAll();
  }
  return 0;
}
