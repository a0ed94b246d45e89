// document_corpus.h - test documents made at run time: Office Open XML,
// OpenDocument and XPS packages (ZIP through minizip), PDF (written object
// by object, optionally encrypted with the standard RC4 security handler),
// Word, Excel and PowerPoint compound files (through libgsf's writer) and
// mail. Every document carries exactly the texts it is given, so a test
// can tell what a converter must find in it.
#ifndef DTSEARCH_TESTING_DOCUMENT_CORPUS_H
#define DTSEARCH_TESTING_DOCUMENT_CORPUS_H

#include <string>
#include <utility>
#include <vector>

namespace dts_corpus {

using Rows = std::vector<std::vector<std::string>>;

struct ZipEntry {
  ZipEntry(std::string entryName, std::string entryData, bool entryStored = false,
           std::string entryPassword = std::string())
      : name(std::move(entryName)),
        data(std::move(entryData)),
        stored(entryStored),
        password(std::move(entryPassword)) {}
  std::string name;
  std::string data;
  bool stored;           // no compression
  std::string password;  // traditional ZIP encryption when not empty
};
// A ZIP file of the entries, in their order.
std::string BuildZip(const std::vector<ZipEntry>& entries);

// While one lives on a thread, every package that thread makes stores its
// members uncompressed (fuzz seeds whose XML a mutation can reach).
class StoredPackages {
 public:
  StoredPackages();
  ~StoredPackages();
  StoredPackages(const StoredPackages&) = delete;
  StoredPackages& operator=(const StoredPackages&) = delete;
};

// Escapes &, <, >, " for XML text and attribute values.
std::string XmlEscape(const std::string& text);

std::string Docx(const std::vector<std::string>& paragraphs, const std::string& title = std::string());
// A word-processing document whose body holds `text` repeated `times`
// (a document that expands far beyond its size).
std::string DocxRepeated(const std::string& text, size_t times);
std::string Xlsx(const Rows& rows, const std::string& sheetName = "Sheet1");
std::string Pptx(const std::vector<std::string>& slides);
std::string Odt(const std::vector<std::string>& paragraphs);
std::string Ods(const Rows& rows);
std::string Odp(const std::vector<std::string>& slides);
std::string Xps(const std::vector<std::vector<std::string>>& pages);

struct PdfOptions {
  bool encrypt = false;
  std::string userPassword;  // with encrypt: empty opens without a password
  std::string title;
};
// One page per entry, each line of it (split at '\n') a text line.
std::string Pdf(const std::vector<std::string>& pages, const PdfOptions& options = PdfOptions());

struct WordOptions {
  bool unicode = false;        // the text as UTF-16 (else 8-bit Windows-1252)
  bool encrypted = false;      // the file information block's encryption flag
  std::string fieldCode;       // a field whose instruction this is and whose result is "FIELDRESULT"
  bool twoPieces = false;      // the text split into an 8-bit and a UTF-16 piece
};
// A Word document of `text` (UTF-8 in; '\n' become paragraph marks).
std::string WordDoc(const std::string& text, const WordOptions& options = WordOptions());

struct ExcelOptions {
  bool encrypted = false;    // a FILEPASS record
  bool splitStrings = false;  // shared strings continued over CONTINUE records, cut in a string
  bool hiddenSecondSheet = false;
};
// A workbook of one sheet per entry; strings go to the shared string table,
// texts that are numbers become NUMBER cells.
std::string ExcelXls(const std::vector<Rows>& sheets, const ExcelOptions& options = ExcelOptions());

// A presentation with one slide per entry (UTF-16 text atoms) and a master
// slide holding `masterText`.
std::string PowerPointPpt(const std::vector<std::string>& slides, const std::string& masterText = "Master prompt",
                          bool encrypted = false);

// A compound file holding the given streams (name, bytes).
std::string CompoundFile(const std::vector<std::pair<std::string, std::string>>& streams);
// An Office Open XML document encrypted with a password (its encrypted
// package inside a compound file).
std::string EncryptedOoxml();

// A mail message with a text body and attachments (name, content type, bytes).
struct MailAttachment {
  std::string name;
  std::string contentType;
  std::string data;
};
std::string Mail(const std::string& subject, const std::string& body,
                 const std::vector<MailAttachment>& attachments = std::vector<MailAttachment>());

}  // namespace dts_corpus

#endif  // DTSEARCH_TESTING_DOCUMENT_CORPUS_H
