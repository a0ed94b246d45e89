// Fuzz target of the report readers: answers of the analysis server are
// outside input. Any text is read without leaving it; the highest ID only
// grows; every report read carries the fields as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelkClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<FILE_ANALYZE_REPORT> reports;
  int32_t highest = 10;
  ZELKClient::ParseGetAllReportResult(text.c_str(), &reports, &highest);
  if (highest < 10) std::abort();
  for (const FILE_ANALYZE_REPORT& report : reports) {
    if (report.ID > highest) std::abort();
  }
  reports.clear();
  ZELKClient::ParseGetSHA1ReportResult(text.c_str(), &reports);
  for (const FILE_ANALYZE_REPORT& report : reports) {
    if (report.ID != 0) std::abort();
  }
  return 0;
}
