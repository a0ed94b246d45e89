// attachment_processing_test.cpp - attachments scanned through a scan
// section: documents converted to text, archives decomposed member by member
// (members named after their place, nested archives, limits), members whose
// content is not available scanned by name, DLP on attachment text and on
// file attributes, and base64 parts found inside bodies.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_corpus.h"
#include "extraction_support.h"
#include "lumbrin/extract/embedded_attachment.h"
#include "sample_files.h"

namespace corpus = dts_corpus;

namespace {

// Sends attachments and bodies, built in memory, through a scan section of the library and
// compares three results: the returned word, the filter's outcome and the places its events name.
// The first fixture keeps one keyword option per test and opens a new section for each scan; the
// DLP fixture builds a new option for each scan as well, under the policy text below. The tests
// are tables of cases run through the fixture's scan method, so that a new format mostly needs a
// new row. One test has no fixture and calls the extractor of embedded parts directly, to see the
// fields and bytes it hands on.
const KvlbErrorCode kOk = 0x01D10000u;

// What one scan gave, copied out of the section so that it can be read after the section is
// closed. The outcome starts at -1, which no case expects: a filter that was never judged cannot
// pass for a clean one.
struct Scan {
  KvlbErrorCode word = 0;
  lb_outcome_t outcome = -1;
  std::vector<std::string> locations;  // event names
};

class Attachments : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body but not TearDown, so option_ starts as null and
  // not as an uninitialised pointer.
  void SetUp() override {
    ASSERT_EQ(kOk, lib_.word());
    KvlbErrorCode err = kOk;
    option_ = kvlb_hf_allocScanOption(&err, "us-ascii", "attachments");
    // The keyword in attachment content, and attachment names in the
    // content-disposition filename field.
    kvlb_hf_addFiltertoScanOption(&err, option_,
                                  contentFilter(&err, "keyword", {"secretword"}, 0x1, 0x1 | 0x2, "",
                                                "content-disposition/filename"));
    // One check covers the three calls above: they share err, and a call that finds an earlier
    // failure in it leaves that failure standing.
    ASSERT_EQ(kOk, err);
  }
  // Runs before the members are destroyed, so the option is freed while lib_ still holds the
  // library started.
  void TearDown() override {
    KvlbErrorCode err = kOk;
    kvlb_hf_freeScanOption(&err, option_);
  }
  // Scans one attachment (or, with isBody, one body) in a new section.
  Scan scan(const std::string& name, const std::string& bytes, bool isBody = false) {
    Scan out;
    KvlbErrorCode err = kOk;
    // The declared message size is the content plus 100 bytes, so it is above zero even for an
    // empty attachment.
    LbSGlobalMsgInfo msg = {static_cast<uint32_t>(bytes.size() + 100), 1};
    lb_handle_t handle = kvlb_hf_prepareScanSection(&err, option_, &msg);
    HeaderFields fields;
    // A body gets a text type and a charset, and its name argument is not used. An attachment is
    // declared as plain bytes whatever it holds, so its header type does not give the format away;
    // its name goes into both fields, and the filename one is what the filter reads.
    if (isBody)
      fields.add("Content-Type", "text/plain", "charset\tutf-8");
    else
      fields.add("Content-Type", "application/octet-stream", "name\t" + name)
          .add("Content-Disposition", "attachment", "filename\t" + name);
    // The word is taken from the return value, so it is still there after err is set back below.
    out.word = kvlb_hf_scanContentM(&err, handle, isBody ? 1 : 0, fields.get(), bytes.data(), bytes.size(), nullptr);
    // A failed scan leaves its word in err, which the next calls would skip on.
    err = kOk;
    const LbSActionInfo** events = nullptr;
    size_t count = 0;
    kvlb_hf_queryEvents(&err, handle, &events, &count, nullptr);
    // The names are copied while the section is open; an event without a name becomes an empty
    // string, so the count of events is kept.
    for (size_t i = 0; i < count; ++i) out.locations.push_back(events[i]->pszName ? events[i]->pszName : "");
    // One slot, since the option holds a single filter.
    lb_outcome_t outcomes[1] = {-1};
    kvlb_hf_closeScanSection(&err, handle, outcomes, 1, nullptr);
    out.outcome = outcomes[0];
    return out;
  }
  // A detection reported at the location (events name it with ":CONTENT"
  // or ":HEADER" after it).
  static bool Has(const Scan& s, const std::string& location) {
    // The colon is part of the comparison, so an archive does not match through its member:
    // "pack.zip" is not found in "pack.zip(in.pdf):CONTENT", while "pack.zip(in.pdf)" is. A name
    // shorter than the location compares unequal.
    for (const std::string& l : s.locations)
      if (l.compare(0, location.size() + 1, location + ":") == 0) return true;
    return false;
  }
  // Declared before kit_, so the library starts before the kit is bound, and the binding is let go
  // before the library stops.
  StartedLibrary lib_;
  KitBinding kit_;
  tagLbData* option_ = nullptr;
};

// Wraps the bytes in the given number of zips, from the inside out. With 2 levels and "in.docx",
// the first round gives a zip holding in.docx, the second a zip holding that one as level0.zip.
// The outermost archive has no name here, the caller gives it one; 0 levels return the bytes
// unchanged.
std::string Nested(int levels, const std::string& name, const std::string& bytes) {
  std::string current = bytes, currentName = name;
  for (int level = 0; level < levels; ++level) {
    current = corpus::BuildZip({{currentName, current}});
    currentName = "level" + std::to_string(level) + ".zip";
  }
  return current;
}

}  // namespace

TEST_F(Attachments, KeywordsInsideDocumentsAndArchiveMembers) {
  // Shared by the two zip rows, so they differ in the depth of nesting only.
  const std::string pdf = corpus::Pdf({"a secretword in a pdf"});
  const struct {
    const char* what;
    const char* name;
    // Scanned by its data and size, not up to a zero byte, because the built documents are binary.
    std::string bytes;
    lb_outcome_t outcome;
    // A member is named without its folder: dir/in.pdf in pack.zip is expected as
    // pack.zip(in.pdf). Each nested archive adds its name and a slash in front, as in
    // outer.zip(inner.zip/in.pdf).
    const char* location;  // where the detection is reported; null: none
  } cases[] = {
      {"docx", "report.docx", corpus::Docx({"the secretword inside"}), 1, "report.docx"},
      {"xlsx", "book.xlsx", corpus::Xlsx({{"cell with secretword"}}), 1, "book.xlsx"},
      {"odt", "letter.odt", corpus::Odt({"odt secretword"}), 1, "letter.odt"},
      {"legacy doc", "old.doc", corpus::WordDoc("old secretword"), 1, "old.doc"},
      {"rtf through the library's decoder", "note.rtf", "{\\rtf1\\ansi secretword}", 1, "note.rtf"},
      {"html", "page.html", "<html><body>secretword</body></html>", 1, "page.html"},
      {"plain text", "notes.txt", "secretword in plain text", 1, "notes.txt"},
      {"pdf in a zip", "pack.zip", corpus::BuildZip({{"dir/in.pdf", pdf}}), 1, "pack.zip(in.pdf)"},
      {"pdf in a zip in a zip", "outer.zip", corpus::BuildZip({{"inner.zip", corpus::BuildZip({{"in.pdf", pdf}})}}),
       1, "outer.zip(inner.zip/in.pdf)"},
      {"nothing found", "clean.docx", corpus::Docx({"harmless"}), 0, nullptr},
      {"empty attachment", "empty.docx", "", 0, nullptr},
      {"empty attachment named with the keyword", "secretword.bin", "", 1, "secretword.bin"},
  };
  for (const auto& c : cases) {
    const Scan s = scan(c.name, c.bytes);
    // The top bit of a word marks a failure, so the sign tells it: 0x01D10000 is positive as a
    // signed number, 0x81D11314 negative. Words without that bit pass, whether or not they equal
    // kOk.
    EXPECT_FALSE(static_cast<int32_t>(s.word) < 0) << c.what << std::hex << " " << s.word;
    EXPECT_EQ(c.outcome, s.outcome) << c.what;
    if (c.location != nullptr) {
      EXPECT_TRUE(Has(s, c.location)) << c.what << ": " << (s.locations.empty() ? "" : s.locations[0]);
    }
  }
}

// A keyword its reader's program shows whole, written with characters it
// draws as nothing between its letters, inside documents the library
// converts and archive members: found, and reported where it stands.
TEST_F(Attachments, KeywordsShownWholeInsideDocumentsAndArchiveMembers) {
  // The soft hyphen (U+00AD) and the zero-width space (U+200B) in UTF-8. The RTF row writes its
  // soft hyphen as an escape instead, the byte 0xAD of code page 1252.
  const std::string shy = "\xC2\xAD", zwsp = "\xE2\x80\x8B";
  const struct {
    const char* what;
    const char* name;
    std::string bytes;
    lb_outcome_t outcome;
    const char* location;  // where the detection is reported; null: none
  } cases[] = {
      {"docx", "report.docx", corpus::Docx({"the secret" + shy + "word inside"}), 1, "report.docx"},
      {"odt", "letter.odt", corpus::Odt({"odt sec" + zwsp + "retword"}), 1, "letter.odt"},
      {"rtf through the library's decoder", "note.rtf", "{\\rtf1\\ansi\\ansicpg1252 secret\\'adword}", 1, "note.rtf"},
      {"plain text", "notes.txt", "secretw" + zwsp + "ord in plain text", 1, "notes.txt"},
      {"text in a zip", "pack.zip", corpus::BuildZip({{"dir/in.txt", "a secret" + shy + "word"}}), 1,
       "pack.zip(in.txt)"},
      {"docx in a zip", "pack.zip", corpus::BuildZip({{"in.docx", corpus::Docx({"secr" + zwsp + "etword"})}}), 1,
       "pack.zip(in.docx)"},
      {"clean: other words", "clean.docx", corpus::Docx({"harm" + shy + "less sec" + zwsp + "ret"}), 0, nullptr},
  };
  for (const auto& c : cases) {
    const Scan s = scan(c.name, c.bytes);
    EXPECT_FALSE(static_cast<int32_t>(s.word) < 0) << c.what << std::hex << " " << s.word;
    // In the clean row the text reads "harmless secret" once the invisible characters are dropped:
    // joining the letters must not make a keyword out of half of one.
    EXPECT_EQ(c.outcome, s.outcome) << c.what;
    if (c.location != nullptr) {
      EXPECT_TRUE(Has(s, c.location)) << c.what << ": " << (s.locations.empty() ? "" : s.locations[0]);
    }
  }
}

// What an unpacker opens though its type names no archive, and the
// objects a word processor loads from an RTF document, are read member by
// member like archives, beside the document's own text; the same shapes
// without the keyword are clean.
TEST_F(Attachments, KeywordsInWhatAnUnpackerOrAWordProcessorOpens) {
  using noksi_test::ArchiveKind;
  using noksi_test::MakeArchive;
  // 403 bytes, so the zip after them does not begin at offset 0. The zeros are made with a count
  // because a string literal would end at the first of them.
  const std::string junk = std::string(3, '\0') + std::string(400, '\x7f');
  const std::string pdf = corpus::Pdf({"a harmless pdf"});
  struct Shape {
    // The location tells how the content was reached. A packaged file in an RTF document is
    // expected under its own name, letter.rtf(in.txt); a bare zip as the object under a numbered
    // one, letter.rtf(object1/in.txt).
    std::string what, name, bytes, location;
  };
  // Builds every shape around the given text. Calling it twice, with and without the keyword,
  // gives two sets that differ in that text alone, so a detection cannot come from the wrapping.
  auto shapes = [&](const std::string& text) {
    const std::vector<noksi_test::Member> members = {{"dir/in.txt", text}};
    const std::string zip = MakeArchive(members, ArchiveKind::kZip);
    return std::vector<Shape>{
        {"zip behind other bytes", "pack.dat", junk + zip, "pack.dat(in.txt)"},
        {"zip appended to a pdf", "report.pdf", pdf + zip, "report.pdf(in.txt)"},
        {"zip appended to a program", "setup.bin", noksi_test::PeExecutable() + zip, "setup.bin(in.txt)"},
        {"ar archive", "pack.a", MakeArchive(members, ArchiveKind::kAr), "pack.a(in.txt)"},
        {"xar archive", "pack.xar", MakeArchive(members, ArchiveKind::kXar), "pack.xar(in.txt)"},
        {"tar in a zstd stream", "pack.tar.zst", MakeArchive(members, ArchiveKind::kTarZstd), "pack.tar.zst(in.txt)"},
        {"zip member in the local headers only", "pack.zip",
         noksi_test::ZipWithUnlistedMembers({{"readme.txt", "harmless"}}, members), "pack.zip(in.txt)"},
        {"zip in a zip appended to a pdf", "nested.pdf", pdf + corpus::BuildZip({{"inner.zip", zip}}),
         "nested.pdf(inner.zip/in.txt)"},
        {"rtf packaged file", "letter.rtf",
         noksi_test::RtfWithObject("See the file.", noksi_test::OlePackagedFile("in.txt", text)), "letter.rtf(in.txt)"},
        {"rtf object of a zip", "letter.rtf", noksi_test::RtfWithObject("See the file.", zip),
         "letter.rtf(object1/in.txt)"},
    };
  };
  for (const Shape& shape : shapes("the secretword inside")) {
    SCOPED_TRACE(shape.what);
    const Scan s = scan(shape.name, shape.bytes);
    EXPECT_FALSE(static_cast<int32_t>(s.word) < 0) << std::hex << s.word;
    EXPECT_EQ(1, s.outcome);
    EXPECT_TRUE(Has(s, shape.location)) << (s.locations.empty() ? "" : s.locations[0]) << " of " << s.locations.size();
  }
  for (const Shape& shape : shapes("harmless words")) {
    SCOPED_TRACE(std::string("clean ") + shape.what);
    const Scan s = scan(shape.name, shape.bytes);
    // Checked for the clean shapes too: an outcome of 0 counts only if the scan did not end in a
    // failure word.
    EXPECT_FALSE(static_cast<int32_t>(s.word) < 0) << std::hex << s.word;
    EXPECT_EQ(0, s.outcome) << (s.locations.empty() ? "" : s.locations[0]);
  }
}

TEST_F(Attachments, HostileArchivesEndWithAVerdict) {
  const std::string document = corpus::Docx({"deep secretword"});
  // Twenty zips around the document are the deepest nesting still read to the end; the same
  // document under one more gives the limit's word and no detection.
  const Scan reachable = scan("deep.zip", Nested(20, "in.docx", document));
  EXPECT_EQ(1, reachable.outcome);
  const Scan tooDeep = scan("deep.zip", Nested(21, "in.docx", document));
  EXPECT_EQ(0x81D11314u, tooDeep.word) << "one level past the limit";
  EXPECT_EQ(0, tooDeep.outcome);
  {
    // With the option at yes the same 21 levels give kOk instead of the failure word. The block
    // keeps the setting to this one scan.
    OptionScope ignore({{"IgnoreDecompressDepthError", "yes"}}, {{"IgnoreDecompressDepthError", "no"}});
    EXPECT_EQ(kOk, scan("deep.zip", Nested(21, "in.docx", document)).word);
  }
  std::vector<corpus::ZipEntry> members;
  // 100,000 members of one byte each, with the keyword in the member after them. The limit on
  // members answers with the same word as the limit on depth, and the outcome of 0 shows that the
  // last member was not reached.
  for (int i = 0; i < 100000; ++i) members.push_back({"m" + std::to_string(i) + ".txt", "x", true});
  members.push_back({"last.txt", "secretword after the limit", true});
  const Scan many = scan("many.zip", corpus::BuildZip(members));
  EXPECT_EQ(0x81D11314u, many.word);
  EXPECT_EQ(0, many.outcome) << "members after the limit are not read";
  // Damaged archives and documents: a word, no crash, nothing passed as scanned.
  const std::string docx = corpus::Docx({"secretword"});
  // Half of a docx lacks the end record that a zip keeps at its very end. Only the outcome is
  // fixed here, not the word.
  const Scan cut = scan("cut.docx", docx.substr(0, docx.size() / 2));
  EXPECT_EQ(0, cut.outcome);
  // The signature of a PDF with no structure behind it: the content is taken for a PDF and then
  // cannot be converted, which has a word of its own.
  const Scan garbage = scan("garbage.pdf", "%PDF-1.4 garbage");
  EXPECT_EQ(0x81D11318u, garbage.word);
  // A PDF under a password gets a different word from a damaged one, so a host can tell the two
  // apart.
  const Scan locked = scan("locked.pdf", corpus::Pdf({"secretword"}, {true, "pw", ""}));
  EXPECT_EQ(0x81D11319u, locked.word);
  // The keyword stands in front of the group that is never closed; the word still has to report
  // the document as damaged.
  const Scan badRtf = scan("bad.rtf", "{\\rtf1 secretword {never closed");
  EXPECT_EQ(0x81D10017u, badRtf.word);
}

TEST_F(Attachments, MembersWithoutContentAreScannedByName) {
  // An encrypted member: the engine reports it by name only.
  const std::string zip = corpus::BuildZip({{"secretword plans.txt", "hidden", false, "password"},
                                            {"open.txt", "nothing here"}});
  const Scan s = scan("locked.zip", zip);
  // The word is a failure while the outcome is 1: a caller has to look at both, since content that
  // could not be read does not cancel a detection. The member's content, "hidden", lacks the
  // keyword, so only its name can have matched.
  EXPECT_EQ(0x81D11315u, s.word);
  EXPECT_EQ(1, s.outcome);
  EXPECT_TRUE(Has(s, "locked.zip(secretword plans.txt)"));
  // A member that cannot be converted does not stop its siblings.
  const std::string mixed = corpus::BuildZip(
      {{"bad.pdf", "%PDF-1.4 garbage"}, {"good.docx", corpus::Docx({"secretword"})}});
  // The damaged member comes first, so a detection in the second shows that the scan went on after
  // it.
  const Scan kept = scan("mixed.zip", mixed);
  EXPECT_EQ(1, kept.outcome);
  EXPECT_TRUE(Has(kept, "mixed.zip(good.docx)"));
}

TEST_F(Attachments, Base64PartsInsideBodies) {
  OptionScope embedded({{"AllowScanEmbeddedBase64Attachment", "yes"}}, {{"AllowScanEmbeddedBase64Attachment", "no"}});
  const std::string docx = corpus::Docx({"embedded secretword"});
  const std::string mail = corpus::Mail("forwarded", "see attached", {{"inner.docx", "application/octet-stream", docx}});
  // Drops what the mail holds before its first boundary line, so that the body starts with the
  // part itself. If the marker were missing, find would return npos and substr would throw.
  const std::string body = mail.substr(mail.find("--corpus-boundary"));
  std::string lfOnly;
  for (char c : body)
    if (c != '\r') lfOnly += c;
  const struct {
    const char* what;
    std::string body;
    lb_outcome_t outcome;
  } cases[] = {
      {"CR LF lines", body, 1},
      {"LF-only lines decode as well", lfOnly, 1},
      {"not base64", "--b\r\nContent-Type: text/plain; name=\"x.docx\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                     "c2VjcmV0d29yZA==\r\n--b--\r\n", 0},
      {"base64 with garbage", "--b\r\nContent-Disposition: attachment; filename=\"x.bin\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n!!!=??" "?==\r\n--b--\r\n", 0},
  };
  for (const auto& c : cases) {
    const Scan s = scan("", c.body, true);
    EXPECT_FALSE(static_cast<int32_t>(s.word) < 0) << c.what;
    EXPECT_EQ(c.outcome, s.outcome) << c.what;
    if (c.outcome == 1) {
      // An embedded part is reported under its own file name, not in brackets after the body's
      // name as an archive member would be.
      EXPECT_TRUE(Has(s, "inner.docx")) << c.what;
    }
  }
}

TEST(EmbeddedParts, HeaderBlocksAndPackaging) {
  CFilterEmbeddedAttachmentVect parts;
  const std::string text =
      "preamble skipped\n--b\nContent-Type: application/pdf;\n name=\"a.pdf\"\n"
      "Content-Transfer-Encoding: BASE64\nX-Quoted: \"a:b\" value\n\nQUJD\nREVG\n--b\n"
      "Content-Type: text/plain\n\nplain, not packaged\n--b--\n";
  cString source;
  // The length is passed along, so the source is taken whole and not measured again up to a zero
  // byte.
  source.assign(text.data(), static_cast<int>(text.size()));
  ExtractEmbeddedEncryptedContents(source, true, parts);
  // Of the two parts in the text only the base64 one is packaged; the plain one has no transfer
  // encoding and is left to the scan of the body.
  ASSERT_EQ(1u, parts.size());
  EXPECT_STREQ("a.pdf", parts[0].name.c_str());
  // The two encoded lines are decoded as one run: QUJD gives ABC, REVG gives DEF.
  EXPECT_EQ("ABCDEF", std::string(parts[0].getContent(), parts[0].getSize()));
  std::vector<std::string> fields;
  // The names are expected in lower case and sorted, although Content-Type comes first in the
  // text; values keep their case. A parameter becomes a field of its own, type/name, even from a
  // folded line and without its quotes, while quotes and a colon inside an ordinary value stay.
  for (const auto& field : parts[0].fields) fields.push_back(std::string(field.first.c_str()) + "=" + field.second.c_str());
  EXPECT_EQ((std::vector<std::string>{"content-transfer-encoding=BASE64", "content-type=application/pdf",
                                      "content-type/name=a.pdf", "x-quoted=\"a:b\" value"}),
            fields);
  // An attachment's text starts with its headers.
  parts.clear();
  source = "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=b.bin\r\n\r\nQUJD\r\n";
  ExtractEmbeddedEncryptedContents(source, false, parts);
  ASSERT_EQ(1u, parts.size());
  // Here the name comes from the filename of Content-Disposition, in the part above from the name
  // of Content-Type.
  EXPECT_STREQ("b.bin", parts[0].name.c_str());
  EXPECT_EQ("ABC", std::string(parts[0].getContent(), parts[0].getSize()));
  // A copy has to give the same content and size as the part it was made from.
  CFilterEmbeddedAttachment copy = parts[0];
  EXPECT_EQ("ABC", std::string(copy.getContent(), copy.getSize()));
}

namespace {

// The expression stands inside XML, so the "<" of its lookbehind is written as &lt;. In it \2
// repeats the separator found first: 4111-1111-1111-1111 matches, 4111-1111 1111 1111 does not.
// The file attribute asks for both the PDF type and at least 1 KB.
const char kDlpPolicy[] = R"(<SAPolicy name="mail">
  <digitalAssets>
    <entity name="Card" validator="CREDIT_CARD" type="RUN" minLength="13" maxLength="19" caseSensitive="true">
      <regularExpression>(?&lt;![\d-])((?:4\d{3}|5[1-5]\d{2}|6011)([- ]?)\d{4}\2\d{4}\2\d{4}|4\d{12})(?![\d-])</regularExpression>
      <alphabetCharset>0123456789- </alphabetCharset>
    </entity>
    <fileAttribute name="Big PDF">
      <fileExtension exceptFlag="false"><fileType>QF_FILE_TYPE_PDF</fileType></fileExtension>
      <minFilesize unit="KB">1</minFilesize>
    </fileAttribute>
  </digitalAssets>
  <complianceTemplates>
    <template name="Cards"><matchRule><buildingBlock sourceType="ENTITY" sourceName="Card" entityHits="1"/></matchRule></template>
    <template name="Big PDFs"><matchRule><buildingBlock sourceType="META" sourceName="Big PDF"/></matchRule></template>
  </complianceTemplates>
</SAPolicy>)";

// A started library with DLP and one scan option holding a DLP filter of
// the third form (the form file attributes are judged for) of the given
// templates under the policy above.
class DlpAttachments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kOk, lib_.word());
  }
  lb_outcome_t scan(const char* templates, const std::string& name, const std::string& bytes) {
    KvlbErrorCode err = kOk;
    tagLbData* option = kvlb_hf_allocScanOption(&err, "us-ascii", "dlp");
    // The composed filter goes straight into the option and no pointer to it is kept; only the
    // option is freed below.
    kvlb_hf_addFiltertoScanOption(&err, option,
                                  kvlb_hf_composeDLPFilter3(&err, "us-ascii", "dlp", 0x1, "", 0x1, templates, 0));
    kvlb_hf_AddFullXMLPolicyToScanOption(&err, option, kDlpPolicy);
    // An EXPECT, since the ASSERT forms return without a value and cannot be used in a method that
    // returns one.
    EXPECT_EQ(kOk, err);
    LbSGlobalMsgInfo msg = {static_cast<uint32_t>(bytes.size() + 100), 1};
    lb_handle_t handle = kvlb_hf_prepareScanSection(&err, option, &msg);
    HeaderFields fields;
    fields.add("Content-Type", "application/octet-stream", "name\t" + name);
    kvlb_hf_scanContentM(&err, handle, 0, fields.get(), bytes.data(), bytes.size(), nullptr);
    // The scan's own word is dropped here on purpose: only the outcome is compared, and a failure
    // left in err would make the close skip its work.
    err = kOk;
    lb_outcome_t outcome = -1;
    kvlb_hf_closeScanSection(&err, handle, &outcome, 1, nullptr);
    // The section was prepared from this option, so it is closed first.
    kvlb_hf_freeScanOption(&err, option);
    return outcome;
  }
  StartedLibrary lib_{true};
  KitBinding kit_;
};

}  // namespace

// The text with its digits, hyphens and blanks in full-width forms (the
// blanks ideographic spaces).
std::string FullWidth(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    if (c == ' ') {
      out += "\xE3\x80\x80";
    } else if ((c >= '0' && c <= '9') || c == '-') {
      // Full-width forms keep the order of ASCII from U+FF01 for "!" (0x21) on. "4" is 0x34, so it
      // becomes U+FF14, and the three lines below write it as the UTF-8 bytes EF BC 94.
      const unsigned form = 0xFF01u + static_cast<unsigned>(c - 0x21);
      out += static_cast<char>(0xE0 | (form >> 12));
      out += static_cast<char>(0x80 | ((form >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (form & 0x3F));
    } else {
      out += c;
    }
  }
  return out;
}

TEST_F(DlpAttachments, TextAndFileAttributesOfAttachmentsAndMembers) {
  // Sixty lines make 1,490 characters, enough to carry the PDF over the policy's 1 KB.
  std::string bigPdfText;
  for (int i = 0; i < 60; ++i) bigPdfText += "line " + std::to_string(i) + " of a long report\n";
  const std::string bigPdf = corpus::Pdf({bigPdfText});
  // Guards the size rows: should the builder ever write a smaller file, the test stops here and
  // not at a puzzling outcome.
  ASSERT_GT(bigPdf.size(), 1024u);
  const struct {
    const char* what;
    const char* templates;
    const char* name;
    std::string bytes;
    lb_outcome_t outcome;
  } cases[] = {
      {"valid card in a workbook", "Cards", "pay.xlsx", corpus::Xlsx({{"card", "4111111111111111"}}), 1},
      {"invalid card in a workbook", "Cards", "pay.xlsx", corpus::Xlsx({{"card", "4111111111111112"}}), 0},
      // Full-width digits are read as the digits they stand for.
      {"valid card in full-width digits", "Cards", "pay.txt", FullWidth("card 4111 1111 1111 1111"), 1},
      {"valid card in full-width digits in a docx", "Cards", "pay.docx",
       corpus::Docx({FullWidth("card 4111-1111-1111-1111")}), 1},
      {"invalid card in full-width digits", "Cards", "pay.txt", FullWidth("card 4111 1111 1111 1112"), 0},
      {"valid card in a docx in a zip", "Cards", "pack.zip",
       corpus::BuildZip({{"pay.docx", corpus::Docx({"card 4111 1111 1111 1111"})}}), 1},
      {"a big pdf by its attributes", "Big PDFs", "report.pdf", bigPdf, 1},
      {"a small pdf", "Big PDFs", "small.pdf", corpus::Pdf({"x"}), 0},
      {"a big pdf inside a zip", "Big PDFs", "pack.zip", corpus::BuildZip({{"report.pdf", bigPdf}}), 1},
      {"a csv member typed for its attributes", "Big PDFs", "data.zip",
       corpus::BuildZip({{"data.csv", "name,card\nalice,4111\n"}}), 0},
  };
  // The card rows come in pairs that both fit the expression, so the validator alone separates
  // them: by the usual check-digit sum, 4111 1111 1111 1111 adds up to 30, a multiple of ten, and
  // the number ending in 2 to 31.
  for (const auto& c : cases) EXPECT_EQ(c.outcome, scan(c.templates, c.name, c.bytes)) << c.what;
  // The csv copies made for typing are gone with their members.
  std::vector<std::string> left;
  // The library is still running at this point, so the copies must have gone with their scans and
  // not with its stop.
  DIR* folder = opendir(lib_.home().c_str());
  while (dirent* entry = folder ? readdir(folder) : nullptr)
    if (std::string(entry->d_name).compare(0, 4, "lbc-") == 0) left.push_back(entry->d_name);
  if (folder) closedir(folder);
  EXPECT_TRUE(left.empty());
}
