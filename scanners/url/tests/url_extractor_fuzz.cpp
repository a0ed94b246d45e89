// Fuzz target: the URL extractor and the URL split over any bytes.
//
// Input: the first byte chooses the run's limit (0 to 255), the rest is the
// range. Every run keeps at most the limit of distinct URLs, each at most
// 255 bytes; running the same range again adds the same list once more; every
// URL found splits into a protocol and a path that starts with a slash. The
// range read as UTF-8 (with its HTML links, references decoded) keeps the
// same bounds, and an internationalised host comes out as ASCII.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "CUrlExtractor.h"
#include "KvHtmlLinks.h"
#include "KvIdnaHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned long limit = data[0];
  const char* begin = reinterpret_cast<const char*>(data + 1);
  const char* end = reinterpret_cast<const char*>(data + size);
  CUrlExtractor extractor(limit);
  extractor.Run(begin, end);
  std::vector<std::string> first;
  extractor.GetResult(first);
  if (first.size() > limit) std::abort();
  if (std::set<std::string>(first.begin(), first.end()).size() != first.size()) std::abort();
  for (const std::string& url : first) {
    if (url.size() > CUrlExtractor::kMaxUrlBytes) std::abort();
    CUrlEntry entry(url);
    // A URL found behind a prefix can carry a second one ("http://https://x").
    if (entry.GetProtocol() != CUrlEntry::HTTP_PROTOCOL && entry.GetProtocol() != CUrlEntry::HTTPS_PROTOCOL)
      std::abort();
    if (entry.GetPath().empty() || (entry.GetPath()[0] != '/' && entry.GetPath()[0] != '\\')) std::abort();
  }
  extractor.Run(begin, end);
  std::vector<std::string> both;
  extractor.GetResult(both);
  if (both.size() != 2 * first.size()) std::abort();
  // Read as a UTF-8 text with its HTML links.
  std::string text(begin, end);
  text += "\n" + KvHtmlLinks::HiddenLinks(text, KvHtmlLinks::kUnicodeReferences);
  CUrlExtractor utf8(limit, CUrlExtractor::kUtf8Text);
  utf8.Run(text.data(), text.data() + text.size());
  std::vector<std::string> read;
  utf8.GetResult(read);
  if (read.size() > limit) std::abort();
  for (const std::string& url : read) {
    if (url.size() > CUrlExtractor::kMaxUrlBytes) std::abort();
    CUrlEntry entry(url);
    if (entry.GetPath().empty() || (entry.GetPath()[0] != '/' && entry.GetPath()[0] != '\\')) std::abort();
  }
  std::string ascii;
  if (KvIdnaHost::ToAscii(text, &ascii)) {
    for (char c : ascii)
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
  }
  // The raw range split as one URL must not fail either.
  CUrlEntry whole(std::string(begin, end));
  (void)whole;
  return 0;
}
