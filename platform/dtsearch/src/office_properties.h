// office_properties.h - the document properties (title, subject, author,
// keywords, description) of Office Open XML and OpenDocument packages.
#ifndef DTSEARCH_OFFICE_PROPERTIES_H
#define DTSEARCH_OFFICE_PROPERTIES_H

#include <string>

namespace dtskit {

class Conversion;
class ZipPackage;

// Writes the texts of the properties member (docProps/core.xml or meta.xml),
// one per line, unless dtsoFfSkipDocumentProperties is set. A missing member
// is no failure; a damaged one is.
void EmitPackageProperties(ZipPackage* package, const std::string& member, Conversion* conversion);

}  // namespace dtskit

#endif  // DTSEARCH_OFFICE_PROPERTIES_H
