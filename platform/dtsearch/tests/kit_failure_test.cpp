// kit_failure_test.cpp - documents the kit cannot convert: each is reported
// with a message code, never converted to a partial text that passes for
// the whole, and never crashes the caller.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "document_corpus.h"
#include "kit_harness.h"

using namespace kit_test;
namespace corpus = dts_corpus;

namespace {

// Restores the kit's options when a test that changed them ends.
class OptionsGuard {
 public:
  // Saves the options as they are now, so the guard must be created before the test changes them.
  OptionsGuard() {
    short result;
    dtssGetOptions(&saved_, &result);
  }
  // Runs on each way out of the test, including the early return of a failed ASSERT.
  ~OptionsGuard() {
    short result;
    dtssSetOptions(&saved_, &result);
  }
  // A copy would write the saved options back a second time, at the end of its own lifetime.
  OptionsGuard(const OptionsGuard&) = delete;
  OptionsGuard& operator=(const OptionsGuard&) = delete;

 private:
  dtsOptions saved_;
};

// Keeps the front part, rounding down: 601 bytes at 0.5 leave 300. A ZIP file has its directory at
// the end, so half a docx has lost it, which is why that case is typed as plain ZIP.
std::string Cut(const std::string& bytes, double share) {
  return bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * share));
}

// A type and an error code are both expected, since a document that fails to convert can still be
// recognised.
struct FailureCase {
  const char* label;
  std::function<std::string()> make;
  const char* name;
  int typeId;  // what a type detection still reports
  int code;
};

}  // namespace

TEST(KitFailure, UnconvertibleDocumentsReportTheirReason) {
  const FailureCase cases[] = {
      {"pdf locked by a user password", [] { return corpus::Pdf({"hidden"}, {true, "secret", ""}); }, "l.pdf",
       dtsitPdf, dtsErEncrypted},
      {"encrypted office open xml", [] { return corpus::EncryptedOoxml(); }, "e.docx", dtsitOleUnknown,
       dtsErEncrypted},
      {"encrypted word", [] { return corpus::WordDoc("hidden", {false, true, "", false}); }, "e.doc", dtsitWord97,
       dtsErEncrypted},
      {"encrypted excel", [] { return corpus::ExcelXls({{{"hidden"}}}, {true, false, false}); }, "e.xls", dtsitExcel97,
       dtsErEncrypted},
      {"encrypted powerpoint", [] { return corpus::PowerPointPpt({"hidden"}, "m", true); }, "e.ppt",
       dtsitPowerPoint97, dtsErEncrypted},
      {"pdf of garbage", [] { return std::string("%PDF-1.4\n garbage without objects or xref\n"); }, "g.pdf",
       dtsitPdf, dtsErDamaged},
      {"docx cut in half", [] { return Cut(corpus::Docx({"some text of a document"}), 0.5); }, "c.docx", dtsitZip,
       dtsErDamaged},
      {"docx with malformed xml",
       [] {
         // The paragraph is still open when the body closes. The package itself is sound, so the
         // type is found and the error comes from the XML.
         return corpus::BuildZip({{"[Content_Types].xml", "<Types/>"},
                                  {"word/document.xml", "<w:document><w:body><w:p></w:body>"}});
       },
       "m.docx", dtsitWord2007, dtsErDamaged},
      {"docx with a damaged member",
       [] {
         // The first match of the name is in the member's own header, ahead of its data; the
         // directory at the end repeats it. That directory stays intact, so the document is still
         // typed as Word.
         std::string bytes = corpus::BuildZip({{"[Content_Types].xml", "<Types/>"},
                                               {"word/document.xml", std::string(5000, 'x')}});
         // Flip a byte inside the compressed data of the document part.
         const size_t at = bytes.find("word/document.xml") + strlen("word/document.xml") + 2;
         // XOR with a nonzero value is sure to change the byte, whatever it was.
         bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
         return bytes;
       },
       "d.docx", dtsitWord2007, dtsErDamaged},
      {"word without piece table",
       [] { return corpus::CompoundFile({{"WordDocument", std::string(600, '\0')}, {"1Table", "x"}}); }, "p.doc",
       dtsitWord97, dtsErDamaged},
      {"excel without bof", [] { return corpus::CompoundFile({{"Workbook", std::string(64, '\x01')}}); }, "b.xls",
       dtsitExcel97, dtsErDamaged},
      {"rtf is typed only", [] { return std::string("{\\rtf1\\ansi Hello}"); }, "a.rtf", dtsitRtf,
       dtsErUnsupported},
      {"compound file cut in half", [] { return Cut(corpus::WordDoc("some words of a document"), 0.5); }, "h.doc",
       dtsitOleUnknown, dtsErDamaged},
  };
  // Each document is converted in full and then typed alone; the first must fail with the given
  // code and the second must succeed.
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.label);
    const std::string bytes = failure.make();
    const KitResult converted = Convert(bytes, failure.name);
    EXPECT_EQ(dtsResultFailed, converted.result);
    EXPECT_EQ(failure.code, converted.code) << converted.message;
    // "hidden" is the content of the encrypted documents, so this checks that none of it reaches
    // the output along with the error.
    EXPECT_FALSE(Contains(converted.text, "hidden"));
    const KitResult typed = Convert(bytes, failure.name, dtsConvertJustDetectType);
    EXPECT_EQ(dtsResultOk, typed.result);
    EXPECT_EQ(failure.typeId, typed.typeId);
  }
}

// Tests two limits in turn on one document: first the expanded size, then the size of the output
// text.
TEST(KitFailure, ExpansionBeyondTheBudgetStopsTheConversion) {
  OptionsGuard guard;
  // 4 MB of text that deflate squeezes about a thousandfold.
  const std::string bomb = corpus::DocxRepeated(std::string(1000, 'a'), 4000);
  // The file itself is under 64 KB, far below both limits, so a refusal must come from what it
  // expands to.
  ASSERT_LT(bomb.size(), 64u * 1024u);
  dtsOptions options;
  short result;
  dtssGetOptions(&options, &result);
  // 1 << 20 is 1048576 bytes, while the body holds 1000 * 4000 = 4000000.
  options.maxExpandedBytes = 1 << 20;
  dtssSetOptions(&options, &result);
  ASSERT_EQ(dtsResultOk, result);
  const KitResult converted = Convert(bomb, "bomb.docx");
  EXPECT_EQ(dtsResultFailed, converted.result);
  EXPECT_EQ(dtsErTooLarge, converted.code);

  // Raised to 67108864 bytes, above what the body needs, so that the output limit of 100000 is the
  // one that stops this run.
  options.maxExpandedBytes = 64 << 20;
  options.maxOutputBytes = 100000;
  dtssSetOptions(&options, &result);
  const KitResult tooMuchText = Convert(bomb, "bomb.docx");
  EXPECT_EQ(dtsResultFailed, tooMuchText.result);
  EXPECT_EQ(dtsErTooLarge, tooMuchText.code);
  // Text delivered before the stop is allowed, but no more than the limit.
  EXPECT_LE(tooMuchText.text.size(), 100000u);
}

// The cases share one error handler and one result variable. The handler is cleared between cases
// so that index 0 belongs to the latest job.
TEST(KitFailure, InputsThatCannotBeReadAndBadJobs) {
  dtsErrorInfo errors(100, 8192);
  dtsOutputInfo output;
  std::string sink;
  output.outputCallback = CollectText;
  output.callbackData = &sink;
  short result = 99;

  dtsFileConvertJob2 missing;
  missing.inputFile = "/nonexistent/folder/file.pdf";
  missing.output = &output;
  missing.errorHandler = &errors;
  dtssConvertFile2(&missing, &result);
  EXPECT_EQ(dtsResultFailed, result);
  EXPECT_EQ(dtsErFileNotFound, errors.getMessageCode(0));

  // A stream that delivers fewer bytes than its size.
  const std::string bytes = "short stream";
  StringStream input(bytes, nullptr);
  // The stream holds 12 bytes but claims 1000, so reading ends early; this must be reported as a
  // failed read and not converted as a short document.
  input.stream.size = 1000;
  dtsFileConvertJob2 shortRead;
  shortRead.inputStream = &input.stream;
  shortRead.output = &output;
  shortRead.errorHandler = &errors;
  errors.clear();
  dtssConvertFile2(&shortRead, &result);
  EXPECT_EQ(dtsResultFailed, result);
  EXPECT_EQ(dtsErReadFailed, errors.getMessageCode(0));

  // Malformed jobs are refused without messages.
  dtsFileConvertJob2 noInput;
  noInput.output = &output;
  errors.clear();
  // The handler is attached so that the count of zero below shows the kit stayed silent, not that
  // it had nowhere to report.
  noInput.errorHandler = &errors;
  dtssConvertFile2(&noInput, &result);
  EXPECT_EQ(dtsResultBadJob, result);
  EXPECT_EQ(0, errors.getCount());
  dtsFileConvertJob2 noOutput;
  noOutput.inputStream = &input.stream;
  dtssConvertFile2(&noOutput, &result);
  EXPECT_EQ(dtsResultBadJob, result);
  dtssConvertFile2(nullptr, &result);
  EXPECT_EQ(dtsResultBadJob, result);
  dtsFileConvertJob2 wrongSize;
  wrongSize.structSize = 8;
  dtssConvertFile2(&wrongSize, &result);
  EXPECT_EQ(dtsResultBadJob, result);
}

// A callback that returns -1 refuses the text, where the collecting callbacks return 0 to go on.
// The refusal gets its own message code, apart from those for faulty documents.
TEST(KitFailure, AnOutputCallbackThatRefusesStopsTheConversion) {
  const std::string docx = corpus::Docx({"some text"});
  dtsOutputInfo output;
  output.outputCallback = [](void*, const char*, int) { return -1; };
  dtsErrorInfo errors(100, 8192);
  EXPECT_EQ(dtsResultFailed, ConvertTo(docx, "r.docx", &output, &errors));
  EXPECT_EQ(dtsErOutputFailed, errors.getMessageCode(0));
}

// The handler has room for 2 messages and 16 bytes of text. "encrypted" takes 9 characters, the
// long text no longer fits and is dropped, and "x" still does, so one dropped message does not
// shut out later, shorter ones. Indexes past the count give code 0 and an empty string.
TEST(KitFailure, MessagesBeyondTheHandlersRoomAreDropped) {
  dtsErrorInfo errors(2, 16);
  errors.handleMessage(17, "encrypted");
  errors.handleMessage(9, "this text is far too long for the room left");
  errors.handleMessage(3, "x");
  EXPECT_EQ(2, errors.getCount());
  EXPECT_EQ(17, errors.getMessageCode(0));
  EXPECT_STREQ("encrypted", errors.getMessage(0));
  EXPECT_EQ(3, errors.getMessageCode(1));
  EXPECT_EQ(0, errors.getMessageCode(2));
  EXPECT_STREQ("", errors.getMessage(5));
}
