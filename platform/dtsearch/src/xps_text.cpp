// xps_text.cpp - text of XPS documents: the Unicode strings of the glyph
// runs of every fixed page, pages in document order.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "converters.h"
#include "xml_stream.h"
#include "zip_package.h"

namespace dtskit {

namespace {

class PageHandler : public XmlHandler {
 public:
  explicit PageHandler(Conversion* conversion) : conversion_(conversion) {}
  void Start(const char* name, const char** attributes) override {
    if (strcmp(name, "Glyphs") != 0) return;
    const char* text = XmlAttribute(attributes, "UnicodeString");
    if (text == nullptr) return;
    // "{}" escapes a string that would otherwise begin with "{".
    if (strncmp(text, "{}", 2) == 0) text += 2;
    conversion_->Emit(text, strlen(text));
    conversion_->EndLine();
  }
  void End(const char*) override {}
  void Text(const char*, int) override {}

 private:
  Conversion* conversion_;
};

// "Documents/1/Pages/10.fpage" after ".../2.fpage": numbers compare as numbers.
bool naturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isdigit(static_cast<unsigned char>(a[i])) && isdigit(static_cast<unsigned char>(b[j]))) {
      size_t endA = i, endB = j;
      while (endA < a.size() && isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
      while (endB < b.size() && isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
      const std::string numberA = a.substr(i, endA - i), numberB = b.substr(j, endB - j);
      const size_t skipA = numberA.find_first_not_of('0'), skipB = numberB.find_first_not_of('0');
      const std::string trimmedA = skipA == std::string::npos ? "" : numberA.substr(skipA);
      const std::string trimmedB = skipB == std::string::npos ? "" : numberB.substr(skipB);
      if (trimmedA.size() != trimmedB.size()) return trimmedA.size() < trimmedB.size();
      if (trimmedA != trimmedB) return trimmedA < trimmedB;
      i = endA;
      j = endB;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

void ConvertXps(const Document& document, Conversion* conversion) {
  ZipPackage package(document.data(), document.size());
  if (!package.Open()) {
    conversion->Fail(dtsErDamaged, "the package cannot be read as a ZIP file");
    return;
  }
  std::vector<std::string> pages;
  for (const std::string& name : package.names())
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".fpage") == 0) pages.push_back(name);
  std::sort(pages.begin(), pages.end(), naturalLess);
  for (const std::string& page : pages) {
    PageHandler handler(conversion);
    if (!ParseXmlMember(&package, page, &handler, conversion) || conversion->ShouldStop()) return;
  }
}

}  // namespace dtskit
