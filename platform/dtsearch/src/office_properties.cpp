// office_properties.cpp - Dublin Core and OpenDocument meta elements.
#include "office_properties.h"

#include <cstring>

#include "conversion.h"
#include "xml_stream.h"
#include "zip_package.h"

namespace dtskit {

namespace {

// Lets text through only between the start of a listed element and the next end tag, giving one
// line per property.
class PropertiesHandler : public XmlHandler {
 public:
  explicit PropertiesHandler(Conversion* conversion) : conversion_(conversion) {}
  void Start(const char* name, const char**) override {
    // The list mixes the names used by both package formats: "category", for instance, comes from
    // Office Open XML and "initial-creator" from OpenDocument.
    static const char* const kNames[] = {"title", "subject", "creator", "keywords", "keyword", "description",
                                         "category", "initial-creator"};
    for (const char* property : kNames)
      if (strcmp(name, property) == 0) inside_ = true;
  }
  void End(const char*) override {
    if (inside_) conversion_->EndLine();
    inside_ = false;
  }
  void Text(const char* data, int length) override {
    if (inside_) conversion_->Emit(data, static_cast<size_t>(length));
  }

 private:
  Conversion* conversion_;
  bool inside_ = false;
};

}  // namespace

void EmitPackageProperties(ZipPackage* package, const std::string& member, Conversion* conversion) {
  if (conversion->settings().Has(dtsoFfSkipDocumentProperties) || !package->Has(member)) return;
  PropertiesHandler handler(conversion);
  // The result is not passed on; the converters call this as their last step, so no later work
  // depends on it.
  ParseXmlMember(package, member, &handler, conversion);
  conversion->EndLine();
}

}  // namespace dtskit
