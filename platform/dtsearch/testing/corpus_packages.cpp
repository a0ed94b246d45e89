// corpus_packages.cpp - ZIP-based test documents: Office Open XML,
// OpenDocument and XPS, written through minizip.
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "document_corpus.h"

namespace dts_corpus {

// Replaces byte by byte without rescanning the output, so an ampersand is escaped once: "a<b"
// becomes "a&lt;b". UTF-8 sequences pass through unchanged. Apostrophes are kept, so an attribute
// value must stand in double quotes.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {
// Counts the live StoredPackages objects of this thread. A count rather than a flag lets them
// nest: the end of an inner one leaves the outer one in force.
thread_local int storedPackages = 0;
}

// While such an object lives, BuildZip stores every member uncompressed on the thread that created
// it; it must be destroyed on that same thread for the count to balance.
StoredPackages::StoredPackages() { ++storedPackages; }
StoredPackages::~StoredPackages() { --storedPackages; }

// Writes the members in the order given, through a temporary file because minizip is handed a path
// here. The result is empty when that file cannot be created.
std::string BuildZip(const std::vector<ZipEntry>& entries) {
  char path[] = "/tmp/dts_corpus_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::string();
  // mkstemp has created the file under a unique name; minizip opens it again by path, so the
  // descriptor is not needed.
  close(fd);
  zipFile zip = zipOpen64(path, APPEND_STATUS_CREATE);
  for (const ZipEntry& entry : entries) {
    // Zeroed dates keep the time of the run out of the package.
    zip_fileinfo info = {};
    const bool stored = entry.stored || storedPackages > 0;
    // No ZIP64 extra fields: an OpenDocument's "mimetype" text must start
    // at byte 38, where readers look for it.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()));
    // Method 0 stores and Z_DEFLATED compresses at level 6. The negative window size gives raw
    // deflate data without a zlib header, as ZIP expects. The checksum is passed ahead because the
    // password scheme puts part of it before the data. The final 0 turns ZIP64 off.
    zipOpenNewFileInZip3_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, stored ? 0 : Z_DEFLATED,
                            stored ? 0 : 6, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                            entry.password.empty() ? nullptr : entry.password.c_str(), crc, 0);
    // The length is passed as an unsigned int, so a member has to stay below 4 GB.
    zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size()));
    zipCloseFileInZip(zip);
  }
  // Closing writes the central directory, so the file can be read back only after this.
  zipClose(zip, nullptr);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Removed once its bytes are in memory, so that repeated runs leave nothing behind in /tmp.
  unlink(path);
  return bytes.str();
}

namespace {

// The Types element is left open: each user appends its own entries and must then close it.
const char kContentTypesStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";

// The target is relative to the package root and has no leading slash, unlike the part names in
// the content types. It is inserted unescaped, so it must be plain path text.
std::string rootRels(const std::string& target) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"" +
         target + "\"/></Relationships>";
}

// The title is escaped here, so callers pass it raw.
std::string coreProperties(const std::string& title) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
         XmlEscape(title) + "</dc:title><dc:creator>Corpus</dc:creator></cp:coreProperties>";
}

// Takes finished markup and does not escape it; the text inside must already have gone through
// XmlEscape.
std::string wordBody(const std::string& paragraphs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         paragraphs + "</w:body></w:document>";
}

std::string docxPackage(const std::string& documentXml, const std::string& title) {
  std::vector<ZipEntry> entries = {
      {"[Content_Types].xml",
       std::string(kContentTypesStart) +
           "<Override PartName=\"/word/document.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
           "</Types>"},
      {"_rels/.rels", rootRels("word/document.xml")},
      {"word/document.xml", documentXml},
  };
  // Without a title the properties part is left out altogether, rather than written with an empty
  // title.
  if (!title.empty()) entries.push_back({"docProps/core.xml", coreProperties(title)});
  return BuildZip(entries);
}

// Decides between a numeric cell and a shared string: the whole text has to be consumed by strtod,
// so "42" is a number while "42 kg" and "" are strings.
bool isNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0';
}

std::string columnName(size_t column) {
  std::string name;
  // Column letters have no zero digit, so the index is made 1-based and reduced by one at each
  // step. 0 gives "A" and 25 gives "Z"; 26 becomes 27, yields 'A', leaves 1, yields 'A' again and
  // ends as "AA".
  for (++column; column > 0; column = (column - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
  return name;
}

// The body must hold the office element that fits the media type, with its text already escaped.
// The type is written twice, in the mimetype member and in the manifest, and both come from the
// same argument.
std::string odfPackage(const std::string& mediaType, const std::string& body) {
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" office:version=\"1.2\">"
      "<office:body>" +
      body + "</office:body></office:document-content>";
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
      mediaType +
      "\"/><manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
      "</manifest:manifest>";
  // The mimetype member must come first and uncompressed: 30 bytes of local header and the 8
  // letters of its name put its text at byte 38.
  return BuildZip({{"mimetype", mediaType, true}, {"content.xml", content}, {"META-INF/manifest.xml", manifest}});
}

}  // namespace

// One paragraph with a single run for each string. The xml:space attribute keeps blanks at the
// ends of a text, which a reader might otherwise trim.
std::string Docx(const std::vector<std::string>& paragraphs, const std::string& title) {
  std::string body;
  for (const std::string& paragraph : paragraphs)
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + XmlEscape(paragraph) + "</w:t></w:r></w:p>";
  return docxPackage(wordBody(body), title);
}

std::string DocxRepeated(const std::string& text, size_t times) {
  // The text is escaped once and the finished paragraph repeated. "a" makes 34 bytes, so a million
  // repeats give 34 MB of markup, which deflates to a small fraction of that.
  std::string run = "<w:p><w:r><w:t>" + XmlEscape(text) + "</w:t></w:r></w:p>";
  std::string body;
  // Reserving the full size avoids repeated copying while a very large body grows.
  body.reserve(run.size() * times);
  for (size_t i = 0; i < times; ++i) body += run;
  return docxPackage(wordBody(body), std::string());
}

// Cells are written first and collect their strings on the way; the shared table is made from that
// list afterwards, in the same order.
std::string Xlsx(const Rows& rows, const std::string& sheetName) {
  std::vector<std::string> strings;
  std::string sheetRows;
  for (size_t r = 0; r < rows.size(); ++r) {
    sheetRows += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (size_t c = 0; c < rows[r].size(); ++c) {
      // Row numbers start at 1 while the loops start at 0: the second cell of the first row is
      // "B1".
      const std::string reference = columnName(c) + std::to_string(r + 1);
      if (isNumber(rows[r][c])) {
        // The number keeps the spelling it was given, so "1.50" is not rewritten as 1.5.
        sheetRows += "<c r=\"" + reference + "\"><v>" + rows[r][c] + "</v></c>";
      } else {
        // The index is the list's size before the push, so it names the entry added next. Equal
        // texts are not merged; each string cell gets its own entry.
        sheetRows += "<c r=\"" + reference + "\" t=\"s\"><v>" + std::to_string(strings.size()) + "</v></c>";
        strings.push_back(rows[r][c]);
      }
    }
    sheetRows += "</row>";
  }
  std::string shared = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                       "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                       std::to_string(strings.size()) + "\">";
  for (const std::string& text : strings) shared += "<si><t>" + XmlEscape(text) + "</t></si>";
  shared += "</sst>";
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string relNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // The id rId1 joins the sheet entry in the workbook to the worksheet part, so it has to be the
  // same in both. The worksheet target is relative to the xl folder.
  return BuildZip({
      {"[Content_Types].xml",
       std::string(kContentTypesStart) +
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
      {"_rels/.rels", rootRels("xl/workbook.xml")},
      {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" +
                              relNs + "\"><sheets><sheet name=\"" + XmlEscape(sheetName) +
                              "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           relNs + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", shared},
      {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + main +
                                       "\"><sheetData>" + sheetRows + "</sheetData></worksheet>"},
  });
}

std::string Pptx(const std::vector<std::string>& slides) {
  std::vector<ZipEntry> entries = {
      {"[Content_Types].xml",
       std::string(kContentTypesStart) +
           "<Override PartName=\"/ppt/presentation.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>"
           "</Types>"},
      {"_rels/.rels", rootRels("ppt/presentation.xml")},
      {"ppt/presentation.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:presentation "
       "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"/>"},
  };
  // Slide parts are numbered from 1 and added in that order. A plain sort of the names would
  // differ from ten slides on, as "slide10" sorts before "slide2".
  for (size_t i = 0; i < slides.size(); ++i) {
    entries.push_back({"ppt/slides/slide" + std::to_string(i + 1) + ".xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:sld "
                       "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                       "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree><p:sp>"
                       "<p:txBody><a:p><a:r><a:t>" +
                           XmlEscape(slides[i]) + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>"});
  }
  return BuildZip(entries);
}

// Each string becomes a paragraph of its own; an empty one still yields an empty text:p element.
std::string Odt(const std::vector<std::string>& paragraphs) {
  std::string body = "<office:text>";
  for (const std::string& paragraph : paragraphs) body += "<text:p>" + XmlEscape(paragraph) + "</text:p>";
  return odfPackage("application/vnd.oasis.opendocument.text", body + "</office:text>");
}

// Every cell is written as a text paragraph with no value type, numbers included, so there is no
// number test here as there is in Xlsx.
std::string Ods(const Rows& rows) {
  std::string body = "<office:spreadsheet><table:table table:name=\"Sheet1\">";
  for (const auto& row : rows) {
    body += "<table:table-row>";
    for (const std::string& cell : row)
      body += "<table:table-cell><text:p>" + XmlEscape(cell) + "</text:p></table:table-cell>";
    body += "</table:table-row>";
  }
  return odfPackage("application/vnd.oasis.opendocument.spreadsheet", body + "</table:table></office:spreadsheet>");
}

// Each string gets a page with one text box, so the number of pages equals the number of strings.
std::string Odp(const std::vector<std::string>& slides) {
  std::string body = "<office:presentation>";
  for (const std::string& slide : slides)
    body += "<draw:page><draw:frame><draw:text-box><text:p>" + XmlEscape(slide) +
            "</text:p></draw:text-box></draw:frame></draw:page>";
  return odfPackage("application/vnd.oasis.opendocument.presentation", body + "</office:presentation>");
}

// The outer vector holds pages and the inner ones the lines of each page.
std::string Xps(const std::vector<std::vector<std::string>>& pages) {
  std::vector<ZipEntry> entries = {
      {"[Content_Types].xml",
       std::string(kContentTypesStart) +
           "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
           "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/></Types>"},
      {"FixedDocumentSequence.fdseq",
       "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
       "<DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>"},
  };
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string glyphs;
    // The text sits in an attribute, so a quotation mark in a line would end it early if XmlEscape
    // did not replace it. A page without lines still gets its FixedPage part.
    for (const std::string& line : pages[i])
      glyphs += "<Glyphs OriginX=\"10\" OriginY=\"20\" FontRenderingEmSize=\"12\" UnicodeString=\"" + XmlEscape(line) +
                "\"/>";
    entries.push_back({"Documents/1/Pages/" + std::to_string(i + 1) + ".fpage",
                       "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\">" +
                           glyphs + "</FixedPage>"});
  }
  return BuildZip(entries);
}

}  // namespace dts_corpus
