// content_filter_engine.h - one content filter over given keyword
// expressions, composed and compiled into a scan option with a scan section
// over it: the set-up the engine's tests and its benchmark share.
#ifndef KVASLEX_TESTS_CONTENT_FILTER_ENGINE_H
#define KVASLEX_TESTS_CONTENT_FILTER_ENGINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "lumbrin/config/filter_types.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"

namespace kwtest {

// The UTF-8 form of a code point below 0x10000.
inline std::string utf8Of(unsigned code) {
  std::string s;
  if (code < 0x80) {
    s += (char)code;
  } else if (code < 0x800) {
    s += (char)(0xC0 | (code >> 6));
    s += (char)(0x80 | (code & 0x3F));
  } else {
    s += (char)(0xE0 | (code >> 12));
    s += (char)(0x80 | ((code >> 6) & 0x3F));
    s += (char)(0x80 | (code & 0x3F));
  }
  return s;
}

// The UTF-8 forms of count code points from first on.
inline std::vector<std::string> utf8Letters(unsigned first, unsigned count) {
  std::vector<std::string> out;
  for (unsigned code = first; code < first + count; ++code) out.push_back(utf8Of(code));
  return out;
}

struct Keyword {
  const char* text;
  bool caseSensitive;
};

struct EngineSettings {
  unsigned nearness = 3;
  unsigned occurrence = 3;
  // Null: one scan pass with the default separators; otherwise a second
  // pass with these extra separators.
  const char* extraSeparators = nullptr;
  // Marks the first of two exported header fields as selected.
  bool selectFirstHeaderField = false;
};

class ContentFilterEngine {
 public:
  ContentFilterEngine(const std::vector<Keyword>& keywords, const EngineSettings& settings) {
    for (const Keyword& k : keywords) {
      tagLbSExpression e{};
      e.bEnable = 1;
      e.bCaseSensitive = k.caseSensitive;
      e.op_wtrExpression = const_cast<char*>(k.text);
      e.uiWeight = 1;
      expressions.push_back(e);
    }
    filter.fBasicInfo.eFilterType = LB_STRUC_CONTENT;
    tagLbSLexAnalysis& a = filter.fLexAnalysis;
    a.f_vecExpression.pExpressions = expressions.data();
    a.f_vecExpression.iExpressionCount = (int32_t)expressions.size();
    a.uiSearchThreshold = 1;
    a.uiNearness = settings.nearness;
    a.uiOccurrence = settings.occurrence;
    a.fScanPart.bScanBody = 1;
    composed = lb_core_composeContentFilterData(&filter) == 0;
    option.eType = LB_OPT_CONTENT;
    option.pFilter = &filter;
    if (settings.selectFirstHeaderField) {
      option.pHeaderFieldFlags = headerFlags_;
      option.iHeaderFieldFlagCount = 2;
    }
    list_[0] = &option;
    separators_[0] = const_cast<char*>("");
    separators_[1] = const_cast<char*>(settings.extraSeparators ? settings.extraSeparators : "");
    separatorCount_ = settings.extraSeparators ? 2 : 1;
    if (composed) lb_core_ScanOption_Init(list_, 1, separators_, separatorCount_, &compiled, false);
    if (compiled) section = lb_core_ScanSection_new(compiled);
  }
  ~ContentFilterEngine() {
    lb_core_ScanSection_delete(section);
    lb_core_ScanOption_delete(compiled);
    lb_core_freeContentFilterData(&filter);
  }
  ContentFilterEngine(const ContentFilterEngine&) = delete;
  ContentFilterEngine& operator=(const ContentFilterEngine&) = delete;

  bool ready() const { return composed && compiled && section; }

  // Compiles the same record again (a scan option prepared twice).
  bool recompile() {
    lb_core_ScanSection_delete(section);
    section = nullptr;
    lb_core_ScanOption_Init(list_, 1, separators_, separatorCount_, &compiled, false);
    if (compiled) section = lb_core_ScanSection_new(compiled);
    return ready();
  }

  std::vector<tagLbSExpression> expressions;
  tagLbSContentFilter filter{};
  tagLbSFilterOption option{};
  LbScanOption* compiled = nullptr;
  LbScanSection* section = nullptr;
  bool composed = false;

 private:
  uint8_t headerFlags_[2] = {1, 0};
  tagLbSFilterOption* list_[1];
  char* separators_[2];
  unsigned separatorCount_ = 1;
};

}  // namespace kwtest

#endif  // KVASLEX_TESTS_CONTENT_FILTER_ENGINE_H
