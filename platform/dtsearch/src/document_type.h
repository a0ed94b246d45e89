// document_type.h - what kind of document a byte string holds, and the type
// id the kit reports for it.
//
// Typing reads signatures at the start of the bytes, the member names of a
// ZIP package, the stream names of a compound file and, for text, its
// charset and its first markup; it never converts the document.
#ifndef DTSEARCH_DOCUMENT_TYPE_H
#define DTSEARCH_DOCUMENT_TYPE_H

#include "document.h"

namespace dtskit {

enum class DocumentKind {
  kEmpty,
  kText,
  kHtml,
  kXml,
  kRtf,
  kPdf,
  kWord97,
  kExcel97,
  kPowerPoint97,
  kOleUnknown,
  kEncryptedPackage,  // Office Open XML encrypted with a password
  kWord2007,
  kExcel2007,
  kPowerPoint2007,
  kOpenDocument,
  kXps,
  kZip,
  kCompressed,  // gzip, tar, RAR: typed, not converted
  kMime,
  kBinary,
};

struct DocumentType {
  DocumentKind kind = DocumentKind::kBinary;
  int typeId = dtsitBinary;
  // A ZIP file or compound file whose directory cannot be read: typed by its
  // signature, but a conversion reports it damaged.
  bool unreadable = false;
};

class DocumentTyper {
 public:
  static DocumentType Detect(const Document& document);
};

}  // namespace dtskit

#endif  // DTSEARCH_DOCUMENT_TYPE_H
