// Keyword scanning of one message (see filter_dispatcher.h).
#include "lumbrin/dispatch/filter_dispatcher.h"

#include <chrono>

#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/filter_eval.h"
#include "lumbrin/expr/scan_section.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int CFilterDispatcher::OpenMessage(CClassifyInfo& info, CLbSScanOption* scanOption) {
  if (!scanOption || !scanOption->GetCompiledOption()) return -1;
  LbScanSection* section = lb_core_ScanSection_new(scanOption->GetCompiledOption());
  if (!section) return -1;
  lb_core_ScanSection_delete(info.m_pScanSection);
  info.m_pScanSection = section;
  info.m_pScanOption = scanOption;
  return 0;
}

int CFilterDispatcher::ScanPart(CClassifyInfo& info, bool isBody, const LbHeaderFields& fields, const char* text,
                                unsigned length, bool singleByte, unsigned passFlags) {
  LbScanSection* section = info.m_pScanSection;
  CLbSScanOption* scanOption = info.m_pScanOption;
  if (!section || !scanOption) return -1;
  info.m_bNoContent = text == nullptr;
  int sets = scanOption->GetSeparatorCount();
  if (sets < 1) sets = 1;
  for (int i = 0; i < sets; ++i) {
    auto start = std::chrono::steady_clock::now();
    lb_core_ScanSection_reset(section);
    for (const auto& field : fields) {
      cString name(field.first);
      name.make_lower();
      int index = scanOption->GetHeaderFiledIndex(name.c_str());
      if (index < 0) continue;
      lb_core_ScanSection_scan(section, field.second.c_str(), (unsigned)field.second.length(), singleByte, (unsigned)i,
                               true, index);
    }
    if (text) lb_core_ScanSection_scan(section, text, length, singleByte, (unsigned)i, false, -1);
    section->keywordTime += secondsSince(start);
    if (lb_core_ScanSection_eval(&info, isBody, &fields, (unsigned)i, passFlags) != 0) return -1;
  }
  return 0;
}

void CFilterDispatcher::CloseMessage(CClassifyInfo& info) {
  lb_core_ScanSection_delete(info.m_pScanSection);
  info.m_pScanSection = nullptr;
}
