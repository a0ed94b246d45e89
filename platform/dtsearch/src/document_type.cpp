// document_type.cpp - signatures, package members and stream names to types.
#include "document_type.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ole_storage.h"
#include "text_charset.h"
#include "zip_package.h"

namespace dtskit {

namespace {

// Decides the type of a document from its bytes, and from its name only to tell CSV from other
// text. Detect tries the binary signatures first; zip and compound files are then opened and typed
// by the members or streams they hold. Whatever matches no signature goes to typeText, which
// separates binary data from text and looks for markup and mail headers. The resulting kind picks
// the converter in ConvertDocument, while the type id is the finer answer.
const uint8_t kOleSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Text is judged by its first bytes.
constexpr size_t kTextWindow = 8192;

// A document too short for the signature does not match: the tar test at offset 257 needs 262
// bytes.
bool startsWith(const Document& document, size_t offset, const void* signature, size_t length) {
  return document.size() >= offset + length && memcmp(document.data() + offset, signature, length) == 0;
}

// Copies up to length bytes with A-Z made lower case, so that the markup and header tests ignore
// case. Other bytes stay as they are, and an offset past the end gives an empty string.
std::string lowerWindow(const Document& document, size_t offset, size_t length) {
  std::string text;
  const size_t end = std::min(document.size(), offset + length);
  for (size_t i = offset; i < end; ++i) {
    char c = static_cast<char>(document.data()[i]);
    text += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return text;
}

DocumentType typed(DocumentKind kind, int typeId) {
  DocumentType type;
  type.kind = kind;
  type.typeId = typeId;
  return type;
}

DocumentType typeZipPackage(const Document& document) {
  ZipPackage package(document.data(), document.size());
  if (!package.Open()) {
    DocumentType type = typed(DocumentKind::kZip, dtsitZip);
    // The kind alone would read as an ordinary archive; this flag makes ConvertDocument report
    // damage.
    type.unreadable = true;
    return type;
  }
  if (package.Has("mimetype")) {
    // OpenDocument: the first member names the media type in clear.
    const uint8_t* data = document.data();
    static const char kOpenDocument[] = "application/vnd.oasis.opendocument.";
    // The prefix must lie whole within the first 200 bytes. It ends before the subtype, so text,
    // spreadsheets and presentations all match; without a match the tests below go on.
    const char* found = static_cast<const char*>(memmem(data, std::min<size_t>(document.size(), 200), kOpenDocument,
                                                        sizeof kOpenDocument - 1));
    if (found != nullptr) return typed(DocumentKind::kOpenDocument, dtsitOpenDocument);
  }
  if (package.Has("FixedDocumentSequence.fdseq") || package.Has("FixedDocSeq.fdseq"))
    return typed(DocumentKind::kXps, dtsitXps);
  // Office packages share this member, so the main part tells them apart.
  if (package.Has("[Content_Types].xml")) {
    if (package.Has("word/document.xml")) return typed(DocumentKind::kWord2007, dtsitWord2007);
    if (package.Has("xl/workbook.xml")) return typed(DocumentKind::kExcel2007, dtsitExcel2007);
    if (package.Has("ppt/presentation.xml")) return typed(DocumentKind::kPowerPoint2007, dtsitPowerPoint2007);
    // A package with none of the three main parts still counts as XPS if it holds a fixed page.
    for (const std::string& name : package.names())
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".fpage") == 0) return typed(DocumentKind::kXps, dtsitXps);
  }
  return typed(DocumentKind::kZip, dtsitZip);
}

DocumentType typeCompoundFile(const Document& document) {
  OleStorage storage(document.data(), document.size());
  if (!storage.Open()) {
    DocumentType type = typed(DocumentKind::kOleUnknown, dtsitOleUnknown);
    type.unreadable = true;
    return type;
  }
  // Tested first so that an encrypted package gets its own kind and a clear failure, instead of
  // ending as kOleUnknown with no text and no message. The type id stays dtsitOleUnknown.
  if (storage.Has("EncryptionInfo") && storage.Has("EncryptedPackage"))
    return typed(DocumentKind::kEncryptedPackage, dtsitOleUnknown);
  // The order decides when several streams are present: a file with both WordDocument and Workbook
  // is Word.
  if (storage.Has("WordDocument")) return typed(DocumentKind::kWord97, dtsitWord97);
  if (storage.Has("Workbook") || storage.Has("Book")) return typed(DocumentKind::kExcel97, dtsitExcel97);
  if (storage.Has("PowerPoint Document")) return typed(DocumentKind::kPowerPoint97, dtsitPowerPoint97);
  return typed(DocumentKind::kOleUnknown, dtsitOleUnknown);
}

// A mail message starts with header lines, several of them well known.
bool looksLikeMail(const Document& document) {
  static const char* const kHeaders[] = {"from:", "to:", "subject:", "date:", "received:", "return-path:",
                                         "message-id:", "mime-version:", "content-type:", "delivered-to:"};
  const std::string head = lowerWindow(document, 0, kTextWindow);
  size_t position = 0;
  int known = 0;
  int lines = 0;
  while (position < head.size() && lines < 200) {
    size_t end = head.find('\n', position);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The blank line ends the headers; the body has no say.
    if (line.empty()) break;
    // A line that starts with a blank or tab continues the header above it and is not checked.
    if (line[0] != ' ' && line[0] != '\t') {
      const size_t colon = line.find(':');
      // One line that is not a header rejects the whole text. "hello world: x" fails on the blank
      // before its colon.
      if (colon == std::string::npos || colon == 0) return false;
      for (size_t i = 0; i < colon; ++i) {
        const char c = line[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
      }
      // The names include their colon, so "topic:" does not match "to:". Repeats count: two
      // "received:" lines make 2.
      for (const char* header : kHeaders)
        if (line.compare(0, strlen(header), header) == 0) ++known;
    } else if (lines == 0) {
      // The first line has no header to continue.
      return false;
    }
    ++lines;
    position = end + 1;
  }
  // One known header is not enough, so a note that opens with a single "date:" line remains text.
  return known >= 2;
}

DocumentType typeText(const Document& document) {
  const TextEncoding encoding = TextCharset::Classify(document.data(), std::min(document.size(), kTextWindow));
  if (encoding == TextEncoding::kBinary) return typed(DocumentKind::kBinary, dtsitBinary);
  // UTF-16 leaves here because the tests below compare single bytes and would not match two-byte
  // characters.
  if (encoding == TextEncoding::kUtf16) return typed(DocumentKind::kText, dtsitUnicodeText);
  // Markup is recognised after a byte order mark and blank space.
  size_t start = startsWith(document, 0, "\xEF\xBB\xBF", 3) ? 3 : 0;
  while (start < document.size() && strchr(" \t\r\n", document.data()[start]) != nullptr) ++start;
  // The window starts after the skipped bytes, so a tag more than 2048 bytes further on is not
  // seen.
  const std::string head = lowerWindow(document, start, 2048);
  if (head.compare(0, 5, "{\\rtf") == 0) return typed(DocumentKind::kRtf, dtsitRtf);
  if (head.compare(0, 5, "<?xml") == 0) {
    // XHTML opens with an XML declaration too, so the html tag must be looked for before settling
    // on XML.
    if (head.find("<html") != std::string::npos) return typed(DocumentKind::kHtml, dtsitXhtml);
    return typed(DocumentKind::kXml, dtsitXml);
  }
  // The text must also start with "<", so prose that merely mentions a tag is not taken for HTML.
  if (!head.empty() && head[0] == '<' &&
      (head.find("<!doctype html") != std::string::npos || head.find("<html") != std::string::npos ||
       head.find("<head") != std::string::npos || head.find("<body") != std::string::npos))
    return typed(DocumentKind::kHtml, dtsitHtml);
  if (looksLikeMail(document)) return typed(DocumentKind::kMime, dtsitMimeMessage);
  // The name is asked last, so a ".csv" file that holds markup or a mail message is typed by its
  // content. CSV keeps the kind kText and differs only in its type id.
  if (document.Extension() == "csv") return typed(DocumentKind::kText, dtsitCsv);
  switch (encoding) {
    case TextEncoding::kAscii:
      return typed(DocumentKind::kText, dtsitAsciiText);
    case TextEncoding::kUtf8:
      return typed(DocumentKind::kText, dtsitUtf8Text);
    default:
      return typed(DocumentKind::kText, dtsitAnsiText);
  }
}

}  // namespace

// The order matters: the empty case comes first, and typeText comes last because it gives a type
// to any bytes.
DocumentType DocumentTyper::Detect(const Document& document) {
  if (document.size() == 0) return typed(DocumentKind::kEmpty, dtsitEmpty);
  if (startsWith(document, 0, "PK\x03\x04", 4)) return typeZipPackage(document);
  if (startsWith(document, 0, kOleSignature, sizeof kOleSignature)) return typeCompoundFile(document);
  // A PDF may carry a few bytes of junk before its header.
  if (memmem(document.data(), std::min<size_t>(document.size(), 1024), "%PDF-", 5) != nullptr)
    return typed(DocumentKind::kPdf, dtsitPdf);
  if (startsWith(document, 0, "\x1F\x8B", 2)) return typed(DocumentKind::kCompressed, dtsitGzip);
  if (startsWith(document, 0, "Rar!\x1A\x07", 6)) return typed(DocumentKind::kCompressed, dtsitRar);
  // The tar mark sits inside the first header block, not at the start of the file.
  if (startsWith(document, 257, "ustar", 5)) return typed(DocumentKind::kCompressed, dtsitTar);
  return typeText(document);
}

}  // namespace dtskit
