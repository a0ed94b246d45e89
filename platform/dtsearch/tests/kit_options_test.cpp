// kit_options_test.cpp - the process-wide options and what each field flag
// changes in the text.
#include <gtest/gtest.h>

#include "document_corpus.h"
#include "kit_harness.h"

using namespace kit_test;
namespace corpus = dts_corpus;

namespace {

// Checks that the kit's process-wide options read back as set, that malformed records are refused,
// and that field flags and the ignored-tag list change the converted text. The fixture saves the
// first option record before each test and puts it back afterwards, because the settings outlive a
// single conversion. A test changes the options first and converts afterwards, with bytes going
// through an in-memory stream and the text coming back as one string to search. The second option
// record is not saved but reset to a fixed tag list.
class KitOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    short result;
    dtssGetOptions(&saved_, &result);
    ASSERT_EQ(dtsResultOk, result);
  }
  // Whatever a test leaves set would carry over into the next one in the same process, so both
  // records are reset here, even after a failed assertion.
  void TearDown() override {
    short result;
    dtssSetOptions(&saved_, &result);
    dtsOptions2 defaults;
    // This literal must stay equal to the list that the sizing test expects to read, or that test
    // would depend on which tests ran before it.
    defaults.htmlIgnoreTags = "script;style;noscript;template";
    dtssSetOptions2(&defaults, &result);
  }
  // Starts from the saved record, so each call replaces the flags of the call before instead of
  // adding to them.
  void SetFlags(uint32_t flags) {
    dtsOptions options = saved_;
    options.fieldFlags = flags;
    short result;
    dtssSetOptions(&options, &result);
    ASSERT_EQ(dtsResultOk, result);
  }
  dtsOptions saved_;
};

}  // namespace

TEST_F(KitOptions, OptionsReadBackAsSetAndMalformedRecordsAreRefused) {
  dtsOptions options = saved_;
  options.fieldFlags = 0x30E01;
  strcpy(options.homeDir, "/opt/home");
  strcpy(options.tempFileDir, "/var/tmp/kit");
  short result;
  dtssSetOptions(&options, &result);
  ASSERT_EQ(dtsResultOk, result);
  dtsOptions read;
  dtssGetOptions(&read, &result);
  EXPECT_EQ(0x30E01u, read.fieldFlags);
  EXPECT_STREQ("/opt/home", read.homeDir);
  EXPECT_STREQ("/var/tmp/kit", read.tempFileDir);
  EXPECT_GT(read.maxExpandedBytes, 0);

  // Each bad record is a copy of one just accepted, with a single field spoiled, so the refusal
  // can only come from that field. Here the whole array is filled and no terminating zero is left.
  dtsOptions unterminated = options;
  memset(unterminated.homeDir, 'x', sizeof unterminated.homeDir);
  dtssSetOptions(&unterminated, &result);
  EXPECT_EQ(dtsResultBadJob, result);
  dtsOptions wrongSize = options;
  wrongSize.structSize = 12;
  dtssSetOptions(&wrongSize, &result);
  EXPECT_EQ(dtsResultBadJob, result);
  dtssSetOptions(nullptr, &result);
  EXPECT_EQ(dtsResultBadJob, result);
  dtssGetOptions(&read, &result);
  EXPECT_STREQ("/opt/home", read.homeDir) << "a refused record changes nothing";
}

TEST_F(KitOptions, SecondOptionsAreSizedThenCopiedIntoTheCallersBuffer) {
  dtsOptions2 options;
  int32_t size = 0;
  // A null buffer with no room only asks for the size; the second call then passes a buffer of
  // that size.
  dtssGetOptions2(&options, nullptr, 0, &size);
  ASSERT_GT(size, 0);
  EXPECT_EQ(nullptr, options.htmlIgnoreTags) << "sizing fills nothing";
  std::vector<char> buffer(static_cast<size_t>(size));
  int32_t used = 0;
  dtssGetOptions2(&options, buffer.data(), size, &used);
  EXPECT_EQ(size, used);
  EXPECT_STREQ("script;style;noscript;template", options.htmlIgnoreTags);
  // The returned text must point into the caller's buffer, so the buffer has to live as long as
  // the record is used, including when it is set again below.
  EXPECT_GE(options.htmlIgnoreTags, buffer.data());
  EXPECT_LT(options.htmlIgnoreTags, buffer.data() + size);
  short result;
  dtssSetOptions2(&options, &result);
  EXPECT_EQ(dtsResultOk, result) << "what was read can be set again";

  dtsOptions2 tags;
  // The new list replaces the old one, so style content now shows up. The space before "aside"
  // must not stop the tag from matching.
  tags.htmlIgnoreTags = " Script ; aside";
  dtssSetOptions2(&tags, &result);
  ASSERT_EQ(dtsResultOk, result);
  const KitResult page = Convert("<html><body><aside>side note</aside><style>s{}</style><p>kept</p></body></html>",
                                 "p.html");
  EXPECT_FALSE(Contains(page.text, "side note"));
  EXPECT_TRUE(Contains(page.text, "s{}")) << "style is no longer ignored";
  EXPECT_TRUE(Contains(page.text, "kept"));
}

TEST_F(KitOptions, FieldFlagsChangeTheText) {
  const std::string html = "<html><head><meta name=\"keywords\" content=\"meta words\"></head><body>"
                           "<a href=\"http://example.com/target\">anchor</a><table><tr><td>x</td><td>y</td></tr>"
                           "</table></body></html>";
  const std::string docx = corpus::Docx({"body text"}, "The title");
  const std::string mail = corpus::Mail("s", "b", {{"inner.docx", "application/octet-stream",
                                                    corpus::Docx({"attachment words"})}});
  const std::string xml = "<?xml version=\"1.0\"?><root><field>value</field></root>";
  struct FlagCase {
    uint32_t flags;
    std::string bytes;
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Each document appears once with flags 0 and once with flags set, so a difference in the text
  // comes from the flags. The same table row, for example, gives "x y" without the tab flag and
  // "x\ty" with it.
  const FlagCase cases[] = {
      {0, html, "a.html", {"meta words", "x y"}, {"example.com/target", "\t"}},
      {dtsoFfHtmlShowLinks | dtsoFfTableCellTabs | dtsoFfHtmlNoHeaderFields, html, "a.html",
       {"anchor http://example.com/target", "x\ty"}, {"meta words"}},
      {0, docx, "a.docx", {"body text", "The title"}, {}},
      {dtsoFfSkipDocumentProperties, docx, "a.docx", {"body text"}, {"The title"}},
      {0, mail, "a.eml", {"Attachment: inner.docx"}, {"attachment words"}},
      {dtsoFfMimeConvertAttachments, mail, "a.eml", {"attachment words"}, {}},
      {0, xml, "a.xml", {"field: value"}, {}},
      {dtsoFfXmlHideFieldNames, xml, "a.xml", {"value"}, {"field:"}},
  };
  for (const FlagCase& flagCase : cases) {
    SCOPED_TRACE(std::string(flagCase.name) + " flags " + std::to_string(flagCase.flags));
    SetFlags(flagCase.flags);
    const KitResult converted = Convert(flagCase.bytes, flagCase.name);
    // A failed conversion ends the whole test, while missing or unwanted text is only recorded and
    // the remaining rows still run.
    ASSERT_EQ(dtsResultOk, converted.result) << converted.message;
    for (const std::string& part : flagCase.present) EXPECT_TRUE(Contains(converted.text, part)) << part << "\n" << converted.text;
    for (const std::string& part : flagCase.absent) EXPECT_FALSE(Contains(converted.text, part)) << part << "\n" << converted.text;
  }
}

TEST_F(KitOptions, HiddenContentIsLeftOutOnlyWhenAsked) {
  const std::string workbook = corpus::ExcelXls({{{"visible sheet"}}, {{"hidden sheet text"}}}, {false, false, true});
  // The run without the flag proves that the workbook holds the hidden text; otherwise the absence
  // check below would pass for the wrong reason.
  SetFlags(0);
  EXPECT_TRUE(Contains(Convert(workbook, "h.xls").text, "hidden sheet text"));
  SetFlags(dtsoFfOfficeSkipHiddenContent);
  const KitResult skipped = Convert(workbook, "h.xls");
  EXPECT_TRUE(Contains(skipped.text, "visible sheet"));
  EXPECT_FALSE(Contains(skipped.text, "hidden sheet text"));
}
