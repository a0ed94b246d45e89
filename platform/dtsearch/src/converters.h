// converters.h - one converter per document kind. Each writes the text of
// a document to the conversion and records a failure there when it cannot
// (damaged, encrypted, over a budget); none throws.
#ifndef DTSEARCH_CONVERTERS_H
#define DTSEARCH_CONVERTERS_H

#include "conversion.h"
#include "document.h"
#include "document_type.h"

namespace dtskit {

void ConvertPlainText(const Document& document, Conversion* conversion);
void ConvertHtml(const Document& document, const char* charset, Conversion* conversion);
void ConvertXml(const Document& document, Conversion* conversion);
void ConvertPdf(const Document& document, Conversion* conversion);
void ConvertWord2007(const Document& document, Conversion* conversion);
void ConvertExcel2007(const Document& document, Conversion* conversion);
void ConvertPowerPoint2007(const Document& document, Conversion* conversion);
void ConvertOpenDocument(const Document& document, Conversion* conversion);
void ConvertXps(const Document& document, Conversion* conversion);
void ConvertWord97(const Document& document, Conversion* conversion);
void ConvertExcel97(const Document& document, Conversion* conversion);
void ConvertPowerPoint97(const Document& document, Conversion* conversion);
void ConvertMime(const Document& document, Conversion* conversion);

// Converts a typed document with the converter of its kind. Archives,
// compressed streams, binary data and compound files of no known
// application give no text; RTF is typed but not converted here.
void ConvertDocument(const Document& document, const DocumentType& type, Conversion* conversion);

}  // namespace dtskit

#endif  // DTSEARCH_CONVERTERS_H
