// converters.cpp - the converter of each document kind.
#include "converters.h"

namespace dtskit {

// Sends a typed document to the converter of its kind, or records on the conversion why there is
// none. The converters return nothing, so a caller learns the outcome from the conversion's
// failure state. The switch has no default: a new kind without a case would end with neither text
// nor failure.
void ConvertDocument(const Document& document, const DocumentType& type, Conversion* conversion) {
  if (type.unreadable) {
    // This must come before the switch. An unreadable zip or compound file is typed kZip or
    // kOleUnknown, whose cases return silently, so the damage would pass for a document without
    // text.
    conversion->Fail(dtsErDamaged, "the container's directory cannot be read");
    return;
  }
  switch (type.kind) {
    case DocumentKind::kText:
      ConvertPlainText(document, conversion);
      return;
    case DocumentKind::kHtml:
      ConvertHtml(document, nullptr, conversion);
      return;
    case DocumentKind::kXml:
      ConvertXml(document, conversion);
      return;
    case DocumentKind::kPdf:
      ConvertPdf(document, conversion);
      return;
    case DocumentKind::kWord97:
      ConvertWord97(document, conversion);
      return;
    case DocumentKind::kExcel97:
      ConvertExcel97(document, conversion);
      return;
    case DocumentKind::kPowerPoint97:
      ConvertPowerPoint97(document, conversion);
      return;
    case DocumentKind::kEncryptedPackage:
      conversion->Fail(dtsErEncrypted, "the document is encrypted with a password");
      return;
    case DocumentKind::kWord2007:
      ConvertWord2007(document, conversion);
      return;
    case DocumentKind::kExcel2007:
      ConvertExcel2007(document, conversion);
      return;
    case DocumentKind::kPowerPoint2007:
      ConvertPowerPoint2007(document, conversion);
      return;
    case DocumentKind::kOpenDocument:
      ConvertOpenDocument(document, conversion);
      return;
    case DocumentKind::kXps:
      ConvertXps(document, conversion);
      return;
    case DocumentKind::kMime:
      ConvertMime(document, conversion);
      return;
    case DocumentKind::kRtf:
      conversion->Fail(dtsErUnsupported, "RTF documents are typed, not converted");
      return;
    case DocumentKind::kEmpty:
    case DocumentKind::kOleUnknown:
    case DocumentKind::kZip:
    case DocumentKind::kCompressed:
    // These kinds end without a failure, unlike RTF and encrypted packages.
    case DocumentKind::kBinary:
      return;
  }
}

}  // namespace dtskit
