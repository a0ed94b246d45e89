// kit_conversion_test.cpp - every document kind the kit converts, typed and
// turned into text, from a caller's stream and from a file.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <functional>
#include <thread>
#include <vector>

#include "document_corpus.h"
#include "kit_harness.h"

using namespace kit_test;
namespace corpus = dts_corpus;

namespace {

// UTF-8 text in another charset (through ICU).
std::string Encode(const std::string& utf8, const char* charset) {
  // Four bytes of room per UTF-8 byte, plus 16 for short texts and for escape sequences such as
  // those of ISO-2022-JP. If the room were still too small, ICU would report an error and the
  // result would be an empty string.
  std::string out(utf8.size() * 4 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_convert(charset, "UTF-8", &out[0], static_cast<int32_t>(out.size()), utf8.data(),
                                      static_cast<int32_t>(utf8.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

// One document with what is expected of it. The same typeId must come from a full conversion and
// from a type detection alone.
struct KindCase {
  const char* label;
  std::function<std::string()> make;
  const char* name;
  int typeId;
  std::vector<std::string> present;  // texts the conversion must hold, in this order
  std::vector<std::string> absent;   // texts it must not hold
};

// The literal is split after \xA9 and \xA7 because a hex escape takes in all hex digits that
// follow, and the next letters, "e" and "ade", are hex digits too.
const std::string kLatin = "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e, d\xC3\xA9j\xC3\xA0 vu, na\xC3\xAFve fa\xC3\xA7" "ade";
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE6\x9B\xB8";  // 日本語の文書

// The table holds functions, so a document is built when a test calls make. The zip case is typed
// but its member's text must stay out of the output. The binary case passes the length 18 because
// its bytes include zeros, at which a plain C string would end.
std::vector<KindCase> Cases() {
  std::vector<std::vector<std::string>> xpsPages;
  // Ten pages tell numeric order from name order: sorted as names, page10 would come before page2,
  // and the ordered search for page1, page2, page9 and page10 would fail.
  for (int i = 1; i <= 10; ++i) xpsPages.push_back({"page" + std::to_string(i) + " text"});
  return {
      {"docx", [] { return corpus::Docx({"First secret paragraph", "Second & last"}, "Docx title"); }, "a.docx",
       dtsitWord2007, {"First secret paragraph\n", "Second & last\n", "Docx title"}, {"<w:t"}},
      {"xlsx", [] { return corpus::Xlsx({{"Name", "Card"}, {"Alice", "4111111111111111"}}, "Payroll"); }, "a.xlsx",
       dtsitExcel2007, {"Payroll\n", "Name", "Card", "Alice", "4111111111111111"}, {}},
      {"pptx", [] { return corpus::Pptx({"Slide one text", "Slide two text"}); }, "a.pptx", dtsitPowerPoint2007,
       {"Slide one text", "Slide two text"}, {}},
      {"odt", [] { return corpus::Odt({"Open text one", "Open text two"}); }, "a.odt", dtsitOpenDocument,
       {"Open text one\n", "Open text two\n"}, {}},
      {"ods", [] { return corpus::Ods({{"cell A1", "cell B1"}}); }, "a.ods", dtsitOpenDocument, {"cell A1", "cell B1"},
       {}},
      {"odp", [] { return corpus::Odp({"Presenting ideas"}); }, "a.odp", dtsitOpenDocument, {"Presenting ideas"}, {}},
      {"xps", [xpsPages] { return corpus::Xps(xpsPages); }, "a.xps", dtsitXps,
       {"page1 text", "page2 text", "page9 text", "page10 text"}, {}},
      {"pdf", [] { return corpus::Pdf({"Hello PDF world", "Second page (secret)"}, {false, "", "Pdf title"}); },
       "a.pdf", dtsitPdf, {"Pdf title", "Hello PDF world", "Second page (secret)"}, {}},
      {"pdf encrypted without user password",
       [] { return corpus::Pdf({"Readable despite encryption"}, {true, "", "Locked title"}); }, "b.pdf", dtsitPdf,
       {"Locked title", "Readable despite encryption"}, {}},
      {"doc 8-bit", [] { return corpus::WordDoc("Word text one\nWord line two"); }, "a.doc", dtsitWord97,
       {"Word text one\n", "Word line two\n"}, {}},
      {"doc unicode", [] { return corpus::WordDoc("Unicode " + kJapanese, {true, false, "", false}); }, "u.doc", dtsitWord97,
       {"Unicode " + kJapanese}, {}},
      {"doc two pieces", [] { return corpus::WordDoc("abcdefghijklmnopqrstuvwxyz", {false, false, "", true}); },
       "t.doc", dtsitWord97, {"abcdefghijklmnopqrstuvwxyz"}, {}},
      {"doc field", [] { return corpus::WordDoc("Before field ", {false, false, "HYPERLINK instruction-text"}); },
       "f.doc", dtsitWord97, {"Before field FIELDRESULT"}, {"instruction-text"}},
      {"xls", [] { return corpus::ExcelXls({{{"Header", "42"}, {"secret cell"}}, {{"second sheet"}}}); }, "a.xls",
       dtsitExcel97, {"Sheet1\n", "Header", "42", "secret cell", "Sheet2\n", "second sheet"}, {}},
      {"xls continued strings",
       [] { return corpus::ExcelXls({{{"first string", "continued over a record " + kJapanese}}}, {false, true, false}); },
       "c.xls", dtsitExcel97, {"first string", "continued over a record " + kJapanese}, {}},
      {"ppt", [] { return corpus::PowerPointPpt({"Binary slide one", "Binary slide two"}); }, "a.ppt",
       dtsitPowerPoint97, {"Binary slide one\n", "Binary slide two\n"}, {"Master prompt"}},
      {"html",
       [] {
         // Covers what must vanish (style, script, the link's address) and what must change: the
         // three spaces in "First   paragraph" become one, and two cells of a row are parted by a
         // tab.
         return std::string(
             "<!DOCTYPE html><html><head><title>Page title</title><style>.x{color:red}</style>"
             "<script>var hidden='script text';</script></head><body><p>First   paragraph</p>"
             "<table><tr><td>c1</td><td>c2</td></tr></table><a href=\"http://example.com/\">link</a></body></html>");
       },
       "a.html", dtsitHtml, {"Page title\n", "First paragraph\n", "c1\tc2", "link"},
       {"script text", "color:red", "example.com"}},
      {"xhtml", [] { return std::string("<?xml version=\"1.0\"?><html><body><p>Xhtml body</p></body></html>"); },
       "a.xhtml", dtsitXhtml, {"Xhtml body"}, {}},
      {"xml", [] { return std::string("<?xml version=\"1.0\"?><order><item>Widget &amp; bolt</item></order>"); },
       "a.xml", dtsitXml, {"Widget & bolt"}, {"<item>"}},
      {"ascii text", [] { return std::string("plain ascii text\nsecond line\n"); }, "a.txt", dtsitAsciiText,
       {"plain ascii text\nsecond line\n"}, {}},
      {"utf-8 text", [] { return "\xEF\xBB\xBF" + kLatin; }, "b.txt", dtsitUtf8Text, {kLatin}, {"\xEF\xBB\xBF"}},
      {"windows-1252 text",
       [] {
         // The bytes carry no byte order mark and the name c.txt says nothing of a charset, so
         // kLatin can come back as UTF-8 only if the converter works the charset out from the
         // bytes.
         std::string text;
         for (int i = 0; i < 8; ++i) text += kLatin + ". ";
         return Encode(text, "windows-1252");
       },
       "c.txt", dtsitAnsiText, {kLatin}, {}},
      {"shift_jis text",
       [] {
         // Has the same type id as the windows-1252 case but needs another charset. Two copies in
         // a row are expected, so a character lost where the copies meet would show.
         std::string text;
         for (int i = 0; i < 8; ++i) text += kJapanese;
         return Encode(text, "Shift_JIS");
       },
       "d.txt", dtsitAnsiText, {kJapanese + kJapanese}, {}},
      {"iso-2022-jp text", [] { return Encode(kJapanese + kJapanese + kJapanese, "ISO-2022-JP"); }, "e.txt",
       dtsitAsciiText, {kJapanese}, {}},
      {"utf-16 text", [] { return Encode("\xEF\xBB\xBF" "Wide text " + kJapanese, "UTF-16LE"); }, "f.txt",
       dtsitUnicodeText, {"Wide text " + kJapanese}, {}},
      {"csv", [] { return std::string("name,card\nalice,4111\n"); }, "data.csv", dtsitCsv, {"alice,4111"}, {}},
      {"mail with attachment",
       [] {
         // The content type is the generic application/octet-stream, so the attachment has to be
         // recognised by its name or its bytes. Its words must follow the mail's own body.
         return corpus::Mail("Quarterly report", "Body of the mail",
                             {{"report.docx", "application/octet-stream", corpus::Docx({"Attached secret words"})}});
       },
       "m.eml", dtsitMimeMessage, {"Subject: Quarterly report", "Body of the mail", "Attached secret words"}, {}},
      {"zip", [] { return corpus::BuildZip({{"inner.txt", "zip member text"}}); }, "a.zip", dtsitZip, {},
       {"zip member text"}},
      {"empty", [] { return std::string(); }, "e.txt", dtsitEmpty, {}, {}},
      {"binary", [] { return std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0", 18); }, "a.bin", dtsitBinary,
       {}, {}},
      {"compound file of no application", [] { return corpus::CompoundFile({{"Contents", "abc"}}); }, "a.ole",
       dtsitOleUnknown, {}, {}},
  };
}

// The field flags the filtering library sets, for the tests of this file.
class KitConversion : public ::testing::Test {
 protected:
  // Starts from the current options and replaces the field flags alone, so the other settings stay
  // as the kit had them.
  void SetUp() override {
    short result;
    dtssGetOptions(&saved_, &result);
    dtsOptions options = saved_;
    options.fieldFlags = 0x30E01;
    dtssSetOptions(&options, &result);
  }
  // Runs after a failed assertion in the test body too, so the changed flags do not carry over
  // into later tests.
  void TearDown() override {
    short result;
    dtssSetOptions(&saved_, &result);
  }
  // Filled by SetUp and written back by TearDown; a test that changes options further is covered
  // as well.
  dtsOptions saved_;
};

}  // namespace

// Runs each case four times: conversion and type detection, each from a stream and from a file.
TEST_F(KitConversion, EveryKindIsTypedAndConvertedFromStreamAndFile) {
  for (const KindCase& kind : Cases()) {
    // Built once per kind, so both inputs get identical bytes and a difference between them comes
    // from the way of reading.
    const std::string bytes = kind.make();
    for (Input input : {Input::kStream, Input::kFile}) {
      SCOPED_TRACE(std::string(kind.label) + (input == Input::kStream ? " (stream)" : " (file)"));
      const KitResult converted = Convert(bytes, kind.name, 0, input);
      // An assertion, not an expectation: after a failed conversion the text checks mean nothing,
      // and the test ends here without trying the remaining kinds.
      ASSERT_EQ(dtsResultOk, converted.result) << converted.message;
      EXPECT_EQ(kind.typeId, converted.typeId);
      // Each search begins where the last match ended, which checks order as well as presence. If
      // "First secret paragraph\n" is found at 0, the next search starts at 23. A missing part
      // leaves the position alone, so the later parts are still checked.
      size_t from = 0;
      for (const std::string& part : kind.present) {
        const size_t at = converted.text.find(part, from);
        EXPECT_NE(std::string::npos, at) << "missing or out of order: " << part << "\nin: " << converted.text;
        if (at != std::string::npos) from = at + part.size();
      }
      for (const std::string& part : kind.absent) EXPECT_FALSE(Contains(converted.text, part)) << part;

      // With the detection flag the type must match the full conversion's, and the output must
      // stay empty.
      const KitResult typed = Convert(bytes, kind.name, dtsConvertJustDetectType, input);
      EXPECT_EQ(dtsResultOk, typed.result);
      EXPECT_EQ(kind.typeId, typed.typeId);
      EXPECT_TRUE(typed.text.empty()) << "a type detection writes no text";
    }
  }
}

// The text is longer than the 16-byte buffer, and the PDF has no title that could come before it.
// The surplus is dropped and the conversion still reports success, with outputBytes counting what
// was kept.
TEST_F(KitConversion, FixedBufferKeepsTheStartAndTheConversionStillSucceeds) {
  const std::string pdf = corpus::Pdf({"0123456789abcdefghij and much more text"});
  dtsErrorInfo errors(100, 8192);
  char buffer[16];
  dtsOutputInfo output;
  output.outputBuffer = buffer;
  output.outputBufferLength = sizeof buffer;
  ScratchFile file(pdf, ".pdf");
  dtsFileConvertJob2 job;
  job.inputFile = file.path().c_str();
  job.output = &output;
  job.errorHandler = &errors;
  short result = 99;
  dtssConvertFile2(&job, &result);
  EXPECT_EQ(dtsResultOk, result);
  EXPECT_EQ(dtsitPdf, job.detectedTypeId);
  EXPECT_EQ(16, output.outputBytes);
  // The length is given explicitly because text fills all 16 bytes and leaves no room for a
  // terminator.
  EXPECT_EQ("0123456789abcdef", std::string(buffer, 16));
}

// The output goes to a path instead of a buffer or callback, and outputBytes must equal the size
// of the file.
TEST_F(KitConversion, OutputFileHoldsTheText) {
  const std::string docx = corpus::Docx({"Into a file"});
  kit_test::ScratchFile target("", ".txt");
  dtsOutputInfo output;
  output.outputFile = target.path().c_str();
  dtsErrorInfo errors(100, 8192);
  ASSERT_EQ(dtsResultOk, ConvertTo(docx, "x.docx", &output, &errors));
  std::ifstream in(target.path(), std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Contains(text, "Into a file\n"));
  EXPECT_EQ(static_cast<int64_t>(text.size()), output.outputBytes);
}

// Looks for state shared between conversions: each of eight threads converts all the kinds four
// times and compares the texts with those made beforehand on one thread.
TEST_F(KitConversion, ConversionsOnEightThreadsGiveTheSingleThreadTexts) {
  std::vector<std::pair<std::string, std::string>> documents;
  for (const KindCase& kind : Cases()) documents.emplace_back(kind.make(), kind.name);
  std::vector<std::string> expected;
  for (const auto& document : documents) expected.push_back(Convert(document.first, document.second).text);
  // One counter per thread, each written by its own thread and read after the joins, so no lock is
  // needed.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round)
        for (size_t i = 0; i < documents.size(); ++i)
          if (Convert(documents[i].first, documents[i].second).text != expected[i]) ++mismatches[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(0, mismatches[t]) << "thread " << t;
}
