// xml_text.cpp - text of generic XML: the character data of every element,
// one element's text per line; without dtsoFfXmlHideFieldNames each line
// starts with the element's name.
#include <cstring>
#include <string>

#include "converters.h"
#include "xml_stream.h"

namespace dtskit {

namespace {

class XmlTextHandler : public XmlHandler {
 public:
  explicit XmlTextHandler(Conversion* conversion)
      : conversion_(conversion), showNames_(!conversion->settings().Has(dtsoFfXmlHideFieldNames)) {}
  void Start(const char* name, const char**) override {
    Flush();
    current_ = name;
  }
  void End(const char*) override { Flush(); }
  void Text(const char* data, int length) override { text_.append(data, static_cast<size_t>(length)); }

 private:
  void Flush() {
    const size_t first = text_.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      const size_t last = text_.find_last_not_of(" \t\r\n");
      if (showNames_) {
        conversion_->Emit(current_);
        conversion_->Emit(": ", 2);
      }
      conversion_->Emit(text_.data() + first, last - first + 1);
      conversion_->EndLine();
    }
    text_.clear();
  }
  Conversion* conversion_;
  bool showNames_;
  std::string current_;
  std::string text_;
};

}  // namespace

void ConvertXml(const Document& document, Conversion* conversion) {
  XmlTextHandler handler(conversion);
  ParseXmlBuffer(reinterpret_cast<const char*>(document.data()), document.size(), &handler, conversion);
}

}  // namespace dtskit
