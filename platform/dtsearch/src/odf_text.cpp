// odf_text.cpp - text of OpenDocument packages (text, spreadsheet and
// presentation documents): the paragraphs and headings of content.xml, with
// table cells, tabs, spaces and line breaks, then the document's meta data.
#include <cstdlib>
#include <cstring>

#include "converters.h"
#include "office_properties.h"
#include "xml_stream.h"
#include "zip_package.h"

namespace dtskit {

namespace {

// <text:s text:c="n"/> stands for n blanks; more than this is no text.
constexpr long kMaxBlankRun = 256;

class ContentHandler : public XmlHandler {
 public:
  explicit ContentHandler(Conversion* conversion) : conversion_(conversion) {}
  void Start(const char* name, const char** attributes) override {
    if (strcmp(name, "p") == 0 || strcmp(name, "h") == 0) {
      ++inParagraph_;
    } else if (inParagraph_ > 0 && strcmp(name, "tab") == 0) {
      conversion_->Emit("\t", 1);
    } else if (inParagraph_ > 0 && strcmp(name, "line-break") == 0) {
      conversion_->Emit("\n", 1);
    } else if (inParagraph_ > 0 && strcmp(name, "s") == 0) {
      const char* count = XmlAttribute(attributes, "c");
      long blanks = count != nullptr ? strtol(count, nullptr, 10) : 1;
      if (blanks < 1) blanks = 1;
      if (blanks > kMaxBlankRun) blanks = kMaxBlankRun;
      conversion_->Emit(std::string(static_cast<size_t>(blanks), ' '));
    }
  }
  void End(const char* name) override {
    if (strcmp(name, "p") == 0 || strcmp(name, "h") == 0) {
      --inParagraph_;
      conversion_->EndLine();
    } else if (strcmp(name, "table-cell") == 0) {
      conversion_->EndCell();
    } else if (strcmp(name, "table-row") == 0) {
      conversion_->EndLine();
    }
  }
  void Text(const char* data, int length) override {
    if (inParagraph_ > 0) conversion_->Emit(data, static_cast<size_t>(length));
  }

 private:
  Conversion* conversion_;
  int inParagraph_ = 0;
};

}  // namespace

void ConvertOpenDocument(const Document& document, Conversion* conversion) {
  ZipPackage package(document.data(), document.size());
  if (!package.Open()) {
    conversion->Fail(dtsErDamaged, "the package cannot be read as a ZIP file");
    return;
  }
  // OpenDocument encryption leaves content.xml in the package but encrypts
  // it, which the manifest declares.
  if (package.Has("META-INF/manifest.xml")) {
    std::string manifest;
    if (!package.ReadAll("META-INF/manifest.xml", conversion, &manifest, 4 << 20)) return;
    if (manifest.find("encryption-data") != std::string::npos) {
      conversion->Fail(dtsErEncrypted, "the document is encrypted");
      return;
    }
  }
  ContentHandler handler(conversion);
  if (!ParseXmlMember(&package, "content.xml", &handler, conversion)) return;
  conversion->EndLine();
  EmitPackageProperties(&package, "meta.xml", conversion);
}

}  // namespace dtskit
