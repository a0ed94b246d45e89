// The content, DLP and outbreak filters on real processes: a server set up
// with "domsim setup --product", zrnreal starting the filtering library and
// compiling the shipped policy's content-filter and DLP rules, mail
// deposited by the smtp process. What each mail became (delivered,
// quarantined with its block type, blocked, passed on to the router) and
// its detection-log entries; a library that cannot start said on the
// console and every mail logged and given the rule's unscannable action; an
// outbreak policy document blocking by subject.
#include <gtest/gtest.h>
#include <glob.h>
#include <iconv.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "demo_samples.h"
#include "document_corpus.h"
#include "mail_road_fixture.h"
#include "../../platform/notes/tests/notes_body_shapes.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/timedate.h"
#include "sample_files.h"

namespace {

const char kContentRule[] = "4825784E000F2A614825784E00A20003";
const char kValidSSN[] = "536-22-8726";
const char kInvalidSSN[] = "666-22-8726";

std::string Mail(const std::string& id, const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& body, const std::string& charset = "us-ascii") {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         "@e2e.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + charset + "\r\n\r\n" + body + "\r\n";
}

std::string Encode(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size(), outLeft = out.size();
  char* at = &out[0];
  size_t done = iconv(cd, &in, &inLeft, &at, &outLeft);
  if (done != static_cast<size_t>(-1)) iconv(cd, nullptr, nullptr, &at, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return done == static_cast<size_t>(-1) ? "" : out;
}

// Base64 on one line (an encoded word).
std::string Base64(const std::string& bytes) {
  std::string lines = domsim::DemoSamples::Base64Lines(bytes), out;
  for (char c : lines)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// The text of a forwarded mail saved as text: its attachment (a document)
// stays base64 inside the body.
std::string ForwardedAsText(const std::string& document) {
  return "Forwarded as text below.\r\n\r\n--saved-part\r\nContent-Type: application/octet-stream; "
         "name=\"saved.docx\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         domsim::DemoSamples::Base64Lines(document) + "--saved-part--";
}

class ContentFilterE2E : public MailRoadE2E {
 protected:
  void SetUp() override {
    MailRoadE2E::SetUp();
    if (HasFatalFailure()) return;
    ExpectProgramIcu();
  }
  // The setup links the ICU names the scan tasks pass into the newest
  // program folder; without them the filtering library cannot start.
  void ExpectProgramIcu() {
    glob_t found;
    ASSERT_EQ(0, glob((dir_ + "/zrninstall/program/V*").c_str(), 0, nullptr, &found));
    std::string program = found.gl_pathv[found.gl_pathc - 1];
    globfree(&found);
    for (const char* name : {"libicuuc.so.51", "libicui18n.so.51"}) {
      std::string link = program + "/" + name;
      EXPECT_EQ(0, access(link.c_str(), R_OK)) << link;
    }
  }
  // Changes items of one configuration document (by its UNID's note part).
  void EditDocument(const std::string& unid, const std::vector<std::pair<std::string, std::string>>& texts) {
    if (!runtime_) StartRuntime();
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    std::vector<NOTEID> docs;
    ASSERT_EQ(NOERROR, domsim::ListDocuments(conf.get(), &docs));
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("DocID") != unid) continue;
      for (const auto& text : texts) ASSERT_EQ(NOERROR, note.SetText(text.first.c_str(), text.second));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
      return;
    }
    FAIL() << "no document " << unid;
  }
  // Adds a content filter of one expression (LMBCS) to the shipped content
  // rule; `number` (1 to 9) tells the filters of one test apart.
  void AddContentFilter(const std::string& name, const std::string& expression, int number = 1) {
    if (!runtime_) StartRuntime();
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    const std::string filterId = "4825784E000F2A61E2E000000000001" + std::to_string(number);
    const std::string expressionId = "4825784E000F2A61E2E000000000002" + std::to_string(number);
    domsim::NoteGuard filter;
    ASSERT_EQ(NOERROR, filter.Create(conf.get()));
    const std::pair<const char*, std::string> items[] = {
        {"Form", "AdvContentFilter"}, {"DocID", filterId}, {"ContentFilterName", name}, {"MailBodyYN", "Y"},
        {"Matchall", "N"},            {"AttachmentAction", "Y"}};
    for (const auto& item : items) ASSERT_EQ(NOERROR, filter.SetText(item.first, item.second));
    ASSERT_EQ(NOERROR, filter.SetTextList("RefFilter", {kContentRule}));
    ASSERT_EQ(NOERROR, filter.SetTextList("SelectHeader", {"1"}));
    ASSERT_EQ(NOERROR, filter.SetTextList("SelectAttachment", {"1"}));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(filter.get(), 0));
    domsim::NoteGuard expr;
    ASSERT_EQ(NOERROR, expr.Create(conf.get()));
    ASSERT_EQ(NOERROR, expr.SetText("Form", "Expression"));
    ASSERT_EQ(NOERROR, expr.SetText("DocID", expressionId));
    ASSERT_EQ(NOERROR, expr.SetTextList("RefContent", {filterId}));
    ASSERT_EQ(NOERROR, expr.SetText("Expression", expression));
    ASSERT_EQ(NOERROR, expr.SetText("CaseSensitive", "N"));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(expr.get(), 0));
  }
  // LMBCS of a UTF-8 text (the runtime must be started).
  static std::string Lmbcs(const std::string& utf8) {
    std::string out(utf8.size() * 3 + 4, '\0');
    WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), &out[0],
                         static_cast<WORD>(out.size()));
    out.resize(n);
    return out;
  }
  // The block type of the quarantine copy of a mail.
  std::string QuarantineBlockType(const std::string& messageId) {
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open("zrn/zrquar.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return "";
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR && note.Text("$MessageID") == messageId) return note.Text("I_Blocktype");
    }
    return "";
  }
  std::vector<Deposited> DepositAll(const std::vector<std::pair<std::string, std::string>>& named) {
    std::vector<std::string> files;
    for (const auto& mail : named) files.push_back(Write(mail.first, mail.second));
    return Deposit(files);
  }
  bool WaitSettled(const std::vector<Deposited>& mails, const std::vector<std::string>& subjects) {
    return e2e::WaitUntil([&] { return Settled(mails, subjects); }, 60000);
  }
  // What became of a mail: the start of its summary; its one detection-log
  // line holding `detection` (and `part`, when given), or none when
  // `detection` is null; its quarantine copy's block type, when given.
  void ExpectOutcome(const Deposited& mail, const std::string& subject, const char* expect, const char* detection,
                     const char* part, const char* blockType) {
    domsim::ProductOutcome outcome = Outcome(mail.messageId, subject);
    EXPECT_EQ(0u, outcome.Summary().find(expect)) << outcome.Summary();
    if (detection == nullptr) {
      EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary();
    } else {
      ASSERT_EQ(1u, outcome.detections.size()) << outcome.Summary();
      EXPECT_EQ(1u, Detected(outcome, detection)) << outcome.detections[0];
      if (part != nullptr) { EXPECT_EQ(1u, Detected(outcome, part)) << outcome.detections[0]; }
    }
    if (blockType != nullptr) {
      EXPECT_EQ(1, CopiesIn("zrn/zrquar.nsf", mail.messageId, subject));
      EXPECT_EQ(blockType, QuarantineBlockType(mail.messageId));
    }
  }
  // The detection-log lines of a mail that contain the text.
  static size_t Detected(const domsim::ProductOutcome& outcome, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : outcome.detections) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(ContentFilterE2E, TheShippedContentAndDLPRulesActOnBodies) {
  const std::string keyword = "\xe6\xa9\x9f\xe5\xaf\x86";  // "confidential" in Japanese
  const std::string japanese = "\xe3\x81\x93\xe3\x82\x8c\xe3\x81\xaf" + keyword + "\xe3\x81\xa7\xe3\x81\x99";
  StartRuntime();
  AddContentFilter("Japanese wording", Lmbcs(keyword));
  // A filter the library refuses is said on the console; the rule scans on
  // with its other filters.
  AddContentFilter("Broken wording", "(unbalanced .AND.", 2);
  StartServer();
  // The direction comes from the sender: local senders are written as bare
  // addresses, which the directory look-up knows.
  const std::string local = "alice@example.test", outside = "Partner <partner@outside.test>";
  struct Case {
    const char* id;
    std::string mail;
    const char* subject;
    const char* expect;      // the start of the summary
    const char* detection;   // a detection-log line must hold it (null: none logged)
    const char* blockType;   // of the quarantine copy
  } cases[] = {
      {"cf-keyword", Mail("cf-keyword", outside, "alice@example.test", "Plans",
                          "This plan is strictly confidential; do not distribute it."),
       "Plans", "quarantined", "Customized Rule - Confidential wording (Quarantined) in Mail body", "CT"},
      {"cf-clean", Mail("cf-clean", outside, "alice@example.test", "Lunch", "Lunch at noon?"), "Lunch", "delivered",
       nullptr, nullptr},
      {"cf-iso2022jp", Mail("cf-iso2022jp", outside, "kenji@example.test", "Report", Encode(japanese, "ISO-2022-JP"),
                            "iso-2022-jp"),
       "Report", "quarantined", "Customized Rule - Japanese wording (Quarantined) in Mail body", "CT"},
      {"cf-sjis", Mail("cf-sjis", outside, "kenji@example.test", "Report two", Encode(japanese, "SHIFT_JIS"),
                       "shift_jis"),
       "Report two", "quarantined", "Customized Rule - Japanese wording (Quarantined) in Mail body", "CT"},
      // In the subject as an RFC 2047 encoded word (the stored subject ends
      // with the plain words the case is found by).
      {"cf-jp-subject", Mail("cf-jp-subject", outside, "kenji@example.test",
                             "=?ISO-2022-JP?B?" + Base64(Encode(japanese, "ISO-2022-JP")) + "?= report three",
                             "Nothing in the body."),
       " report three", "quarantined", "Customized Rule - Japanese wording (Quarantined) in Mail header", "CT"},
      // Base64 parts inside a body are left alone unless the site asks.
      {"cf-base64-unasked", Mail("cf-base64-unasked", outside, "alice@example.test", "Forwarded",
                                 ForwardedAsText(dts_corpus::Docx(
                                     {"This plan is strictly confidential; do not distribute it."}))),
       "Forwarded", "delivered", nullptr, nullptr},
      {"dlp-ssn", Mail("dlp-ssn", local, "partner@outside.test", "Employee record",
                       std::string("SSN ") + kValidSSN + " as requested"),
       "Employee record", "quarantined", "DLP rule matched - Default DLP filter", "DP"},
      {"dlp-invalid", Mail("dlp-invalid", local, "partner@outside.test", "Test record",
                           std::string("SSN ") + kInvalidSSN + " is a test value"),
       "Test record", "dead", nullptr, nullptr},
  };
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> subjects;
  for (const Case& c : cases) {
    files.push_back({std::string(c.id) + ".eml", c.mail});
    subjects.push_back(c.subject);
  }
  std::vector<Deposited> mails = DepositAll(files);
  ASSERT_EQ(mails.size(), std::size(cases));
  ASSERT_TRUE(WaitSettled(mails, subjects)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    ExpectOutcome(mails[i], subjects[i], cases[i].expect, cases[i].detection, nullptr, cases[i].blockType);
  }
  EXPECT_EQ(1u, e2e::CountOf(e2e::ReadFile(dir_ + "/console.log"),
                             "ZRN: the content filter Broken wording of rule"))
      << Logs();
}

// Notes mail submitted into mail.box as a client does, its body typed and
// split every way the client shows it: a "Body" of text or a text list, a
// text item beside the rich text, rich text over items where the next one
// starts a new paragraph, no body but an attachment. Each with the keyword
// is quarantined with one log line; each without it is delivered unlogged.
TEST_F(ContentFilterE2E, NotesBodiesOfEveryShapeAreFilteredAsTheClientShowsThem) {
  StartRuntime();
  AddContentFilter("Falcon wording", "falcon");
  StartServer();
  enum Shape { kTextBody, kTextListBody, kTextBesideRich, kSplitParagraphs, kNoBodyAttachment };
  const struct {
    const char* what;
    Shape kind;
    const char* part;  // where the hit is logged
  } shapes[] = {
      {"text body", kTextBody, "in Mail body"},
      {"text-list body", kTextListBody, "in Mail body"},
      {"text item beside rich text", kTextBesideRich, "in Mail body"},
      {"new paragraph in the next item", kSplitParagraphs, "in Mail body"},
      {"no body, an attachment", kNoBodyAttachment, "in notes.txt"},
  };
  std::vector<Deposited> mails;
  std::vector<std::string> subjects;
  for (const auto& shape : shapes) {
    for (bool keyword : {true, false}) {
      const std::string words = std::string("the ") + (keyword ? "falcon" : "sparrow") + " plans";
      subjects.push_back(std::string("Notes body, ") + shape.what + (keyword ? "" : ", clean"));
      Deposited mail;
      mail.messageId = "<notes-body-" + std::to_string(mails.size()) + "@outside.test>";
      domsim::DbGuard box;
      ASSERT_EQ(NOERROR, box.Open("mail.box"));
      domsim::NoteGuard note;
      ASSERT_EQ(NOERROR, note.Create(box.get()));
      ASSERT_EQ(NOERROR, note.SetText("Form", "Memo"));
      ASSERT_EQ(NOERROR, note.SetText("From", "Partner <partner@outside.test>"));
      ASSERT_EQ(NOERROR, note.SetTextList("SendTo", {"alice@example.test"}));
      ASSERT_EQ(NOERROR, note.SetTextList("Recipients", {"alice@example.test"}));
      ASSERT_EQ(NOERROR, note.SetText("Subject", subjects.back()));
      ASSERT_EQ(NOERROR, note.SetText("$MessageID", mail.messageId));
      NOTEHANDLE handle = note.get();
      switch (shape.kind) {
        case kTextBody:
          ASSERT_EQ(NOERROR, notes_test::AppendBody(handle, notes_test::BodyShape::kText, "", words));
          break;
        case kTextListBody:
          ASSERT_EQ(NOERROR, notes_test::AppendBody(handle, notes_test::BodyShape::kTextList, "plans", words));
          break;
        case kTextBesideRich:
          ASSERT_EQ(NOERROR, notes_test::AppendBody(handle, notes_test::BodyShape::kTextBesideRich, "Hello,", words));
          break;
        case kSplitParagraphs:
          // The next item's first word is the one that would run into
          // the last word before it.
          ASSERT_EQ(NOERROR,
                    notes_test::AppendBody(handle, notes_test::BodyShape::kSplitParagraphs, "Hello", words.substr(4)));
          break;
        case kNoBodyAttachment:
          ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(handle, "$FILE", "notes.txt", words.data(),
                                                   static_cast<DWORD>(words.size()), 0, nullptr, 0));
          break;
      }
      ASSERT_EQ(NOERROR, NSFNoteUpdate(handle, 0));
      mails.push_back(mail);
    }
  }
  ASSERT_TRUE(WaitSettled(mails, subjects)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    const bool keyword = i % 2 == 0;
    const std::string detection =
        std::string("Customized Rule - Falcon wording (Quarantined) ") + shapes[i / 2].part;
    ExpectOutcome(mails[i], subjects[i], keyword ? "quarantined" : "delivered", keyword ? detection.c_str() : nullptr,
                  nullptr, keyword ? "CT" : nullptr);
  }
}

// Documents of every kind the library reads, each carrying the shipped
// content filter's keywords (or the DLP rule's numbers) as its only hit.
TEST_F(ContentFilterE2E, TheShippedContentAndDLPRulesReadAttachments) {
  AddIni("ZRN_ENABLE_EMBEDDED_BASE64_SCAN=1");
  StartServer();
  const std::string secret = "These papers are strictly confidential; do not distribute them.";
  std::string reportZip, papers;
  ASSERT_TRUE(domsim::DemoSamples::Zip("report.pdf", dts_corpus::Pdf({"Quarterly report\n" + secret}), &reportZip));
  ASSERT_TRUE(domsim::DemoSamples::TarGz({{"papers/readme.txt", "The papers.\n"}, {"papers/papers.zip", reportZip}},
                                         &papers));
  dts_corpus::PdfOptions locked;
  locked.encrypt = true;
  locked.userPassword = "e2e-password";
  const dts_corpus::Rows validRows = {{"Name", "SSN", "Card"}, {"Pat Lee", kValidSSN, "4111 1111 1111 1111"}};
  const dts_corpus::Rows invalidRows = {{"Name", "SSN", "Card"}, {"Pat Lee", kInvalidSSN, "4111 1111 1111 1112"}};
  const char kOctets[] = "application/octet-stream";
  const std::string outside = "Partner <partner@outside.test>", local = "alice@example.test";
  struct Case {
    const char* id;
    std::string from, to;
    std::string text;
    std::vector<domsim::DemoAttachment> attachments;
    const char* expect;      // the start of the summary
    const char* detection;   // a detection-log line must hold it (null: none logged)
    const char* part;        // and name this part
    const char* blockType;   // of the quarantine copy
  } cases[] = {
      {"att-docx", outside, "alice@example.test", "Minutes attached.",
       {{"minutes.docx", kOctets, dts_corpus::Docx({"Minutes", secret})}}, "quarantined",
       "Customized Rule - Confidential wording (Quarantined)", "minutes.docx", "CT"},
      {"att-tar-gz", outside, "alice@example.test", "Papers attached.", {{"papers.tar.gz", "application/gzip", papers}},
       "quarantined", "Customized Rule - Confidential wording (Quarantined)", "in papers.tar.gz", "CT"},
      {"att-odt", outside, "alice@example.test", "Text attached.",
       {{"notes.odt", kOctets, dts_corpus::Odt({"Notes", secret})}}, "quarantined",
       "Customized Rule - Confidential wording (Quarantined)", "notes.odt", "CT"},
      {"att-pptx", outside, "alice@example.test", "Slides attached.",
       {{"slides.pptx", kOctets, dts_corpus::Pptx({"Plans", secret})}}, "quarantined",
       "Customized Rule - Confidential wording (Quarantined)", "slides.pptx", "CT"},
      {"att-html", outside, "alice@example.test", "Page attached.",
       {{"page.html", "text/html", "<html><body><h1>Plans</h1><p>" + secret + "</p></body></html>"}}, "quarantined",
       "Customized Rule - Confidential wording (Quarantined)", "page.html", "CT"},
      {"att-rtf", outside, "alice@example.test", "Memo attached.",
       {{"memo.rtf", "application/rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Memo\\par " + secret + "\\par}"}},
       "quarantined", "Customized Rule - Confidential wording (Quarantined)", "memo.rtf", "CT"},
      {"att-doc", outside, "alice@example.test", "Letter attached.",
       {{"letter.doc", "application/msword", dts_corpus::WordDoc("Letter\n" + secret)}}, "quarantined",
       "Customized Rule - Confidential wording (Quarantined)", "letter.doc", "CT"},
      {"att-base64-body", outside, "alice@example.test", ForwardedAsText(dts_corpus::Docx({secret})), {}, "quarantined",
       "Customized Rule - Confidential wording (Quarantined)", "in Mail body", "CT"},
      {"att-xlsx-valid", local, "partner@outside.test", "Staff list attached.",
       {{"staff.xlsx", kOctets, dts_corpus::Xlsx(validRows)}}, "quarantined", "DLP rule matched - Default DLP filter",
       "staff.xlsx", "DP"},
      {"att-xlsx-invalid", local, "partner@outside.test", "Test list attached.",
       {{"test-staff.xlsx", kOctets, dts_corpus::Xlsx(invalidRows)}}, "dead", nullptr, nullptr, nullptr},
      // The shipped rule passes a document it cannot open, and logs it.
      {"att-locked-pdf", outside, "alice@example.test", "Statement attached.",
       {{"statement.pdf", "application/pdf", dts_corpus::Pdf({secret}, locked)}}, "delivered", "(Passed)",
       "statement.pdf", nullptr},
  };
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> subjects;
  for (const Case& c : cases) {
    subjects.push_back(std::string("Attachment case ") + c.id);
    files.push_back({std::string(c.id) + ".eml",
                     domsim::DemoSamples::ComposeFrom(c.from, c.id, c.to, subjects.back(), c.text, c.attachments)});
  }
  std::vector<Deposited> mails = DepositAll(files);
  ASSERT_EQ(mails.size(), std::size(cases));
  ASSERT_TRUE(WaitSettled(mails, subjects)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    ExpectOutcome(mails[i], subjects[i], cases[i].expect, cases[i].detection, cases[i].part, cases[i].blockType);
  }
}

// A keyword document inside what an unpacker opens though its type names
// no archive (a zip behind other bytes or appended to a PDF, ar, xar, a tar
// in a zstd stream, a zip member only the local headers hold), inside an
// object an RTF document embeds, or beside the zip that ends a rar or lha
// archive, is read as it would be opened: quarantined by the shipped
// content rule. The same shapes of a clean document are
// delivered unlogged.
TEST_F(ContentFilterE2E, KeywordDocumentsInWhatAnUnpackerOrAWordProcessorOpensAreJudged) {
  using noksi_test::ArchiveKind;
  using noksi_test::MakeArchive;
  StartServer();
  const std::string junk = std::string(3, '\0') + std::string(400, '\x7f');
  const std::string pdf = dts_corpus::Pdf({"Quarterly report"});
  const std::string decoy = MakeArchive({{"readme.txt", "See the papers.\n"}}, ArchiveKind::kZip);
  struct Shape {
    std::string what, name, bytes;
  };
  auto shapes = [&](const std::string& text) {
    const std::vector<noksi_test::Member> members = {{"papers.txt", text}};
    const std::string zip = MakeArchive(members, ArchiveKind::kZip);
    return std::vector<Shape>{
        {"zip behind other bytes", "bundle.dat", junk + zip},
        {"zip appended to a PDF", "report.pdf", pdf + zip},
        {"ar archive", "bundle.a", MakeArchive(members, ArchiveKind::kAr)},
        {"ar member without a file type", "bundle.a", noksi_test::ArWithoutFileTypes(members)},
        {"xar archive", "bundle.xar", MakeArchive(members, ArchiveKind::kXar)},
        {"tar in a zstd stream", "bundle.tar.zst", MakeArchive(members, ArchiveKind::kTarZstd)},
        {"zip member in the local headers only", "bundle.zip",
         noksi_test::ZipWithUnlistedMembers({{"readme.txt", "See the papers.\n"}}, members)},
        {"unlisted zip member in front of a listed one of its name", "bundle2.zip",
         noksi_test::ZipListingOnly({{"papers.txt", text}, {"papers.txt", "See the papers.\n"}}, {1})},
        {"unlisted zip member between two listed ones of its name", "bundle3.zip",
         noksi_test::ZipListingOnly(
             {{"papers.txt", "See the papers.\n"}, {"papers.txt", text}, {"papers.txt", "See the notes.\n"}}, {0, 2})},
        {"RTF packaged file", "letter.rtf",
         noksi_test::RtfWithObject("See the file.", noksi_test::OlePackagedFile("papers.txt", text))},
        {"RTF object of a zip", "letter.rtf", noksi_test::RtfWithObject("See the file.", zip)},
        {"rar 4 archive ending in a zip", "bundle.rar",
         noksi_test::StoredArchive(noksi_test::StoredKind::kRar4, {members[0], {"decoy.zip", decoy}})},
        {"rar 5 archive ending in a zip", "bundle5.rar",
         noksi_test::StoredArchive(noksi_test::StoredKind::kRar5, {members[0], {"decoy.zip", decoy}})},
        {"lha archive ending in a zip", "bundle.lzh",
         noksi_test::StoredArchive(noksi_test::StoredKind::kLha, {members[0], {"decoy.zip", decoy}})},
    };
  };
  const std::string secret = "These papers are strictly confidential; do not distribute them.\n";
  const std::vector<Shape> hits = shapes(secret), clean = shapes("These papers are for everyone.\n");
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> subjects;
  for (size_t i = 0; i < hits.size() + clean.size(); ++i) {
    const bool hit = i < hits.size();
    const Shape& shape = hit ? hits[i] : clean[i - hits.size()];
    subjects.push_back(std::string(hit ? "Keyword in " : "Clean ") + shape.what);
    const std::string id = "unpacker-" + std::to_string(i);
    files.push_back({id + ".eml", domsim::DemoSamples::ComposeFrom(
                                      "Partner <partner@outside.test>", id, "alice@example.test", subjects.back(),
                                      "Papers attached.", {{shape.name, "application/octet-stream", shape.bytes}})});
  }
  std::vector<Deposited> mails = DepositAll(files);
  ASSERT_EQ(mails.size(), subjects.size());
  ASSERT_TRUE(WaitSettled(mails, subjects)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    if (i < hits.size()) {
      ExpectOutcome(mails[i], subjects[i], "quarantined", "Customized Rule - Confidential wording (Quarantined)",
                    hits[i].name.c_str(), "CT");
    } else {
      ExpectOutcome(mails[i], subjects[i], "delivered", nullptr, nullptr, nullptr);
    }
  }
}

// A keyword document in a zip appended to an archive of any format
// libarchive reads from the front (and to a zip) is read as a zip unpacker
// opens it, by the end record in the file's last bytes: quarantined by the
// shipped content rule, beside a member of the archive of the same name
// too (and in the first of two zips, named as the second's member). The
// same archives with a clean document there are delivered unlogged.
TEST_F(ContentFilterE2E, KeywordDocumentsInAZipAppendedToAnArchiveAreJudged) {
  using noksi_test::ArchiveKind;
  using noksi_test::FrontFormat;
  using noksi_test::MakeArchive;
  StartServer();
  std::vector<FrontFormat> fronts = noksi_test::FrontFormats();
  fronts.push_back({"zip", "bundle.zip",
                    [](const std::vector<noksi_test::Member>& m) { return MakeArchive(m, ArchiveKind::kZip); }});
  const std::string secret = "These papers are strictly confidential; do not distribute them.\n";
  const std::string hit = MakeArchive({{"papers.txt", secret}}, ArchiveKind::kZip);
  const std::string clean = MakeArchive({{"papers.txt", "These papers are for everyone.\n"}}, ArchiveKind::kZip);
  struct Shape {
    std::string what, name, bytes;
    bool keyword;
  };
  std::vector<Shape> shapes;
  for (const FrontFormat& front : fronts) {
    // An archive whose reader reads on into the zip is reported damaged as well.
    if (front.behind != FrontFormat::kLeft) continue;
    const std::string notes = front.make({{"notes.txt", "See the papers.\n"}});
    shapes.push_back({std::string(front.what) + ", a keyword zip behind it", front.fileName, notes + hit, true});
    shapes.push_back({std::string(front.what) + " of a member named as the keyword zip's behind it", front.fileName,
                      front.make({{"papers.txt", "See the papers.\n"}}) + hit, true});
    shapes.push_back({std::string(front.what) + ", a clean zip behind it", front.fileName, notes + clean, false});
  }
  // The first of two zips, whose member a streaming unzip reads, named as
  // the second's.
  shapes.push_back({"keyword zip, a clean zip of its name behind it", "bundle.zip", hit + clean, true});
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> subjects;
  for (size_t i = 0; i < shapes.size(); ++i) {
    subjects.push_back(std::string("Appended, ") + shapes[i].what);
    const std::string id = "appended-" + std::to_string(i);
    files.push_back(
        {id + ".eml", domsim::DemoSamples::ComposeFrom(
                          "Partner <partner@outside.test>", id, "alice@example.test", subjects.back(),
                          "Papers attached.", {{shapes[i].name, "application/octet-stream", shapes[i].bytes}})});
  }
  std::vector<Deposited> mails = DepositAll(files);
  ASSERT_EQ(mails.size(), subjects.size());
  ASSERT_TRUE(WaitSettled(mails, subjects)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    if (shapes[i].keyword) {
      ExpectOutcome(mails[i], subjects[i], "quarantined", "Customized Rule - Confidential wording (Quarantined)",
                    shapes[i].name.c_str(), "CT");
    } else {
      ExpectOutcome(mails[i], subjects[i], "delivered", nullptr, nullptr, nullptr);
    }
  }
}

TEST_F(ContentFilterE2E, ALibraryThatCannotStartIsSaidAndEveryMailTakesTheUnscannableAction) {
  // Without the DLP engine's policy store the library refuses to start.
  ASSERT_EQ(0, unlink((dir_ + "/kvpe.pol").c_str()));
  EditDocument(kContentRule, {{"USOtherYN", "Y"}, {"USActionOther", "Q"}});
  StartServer();
  std::vector<Deposited> mails =
      DepositAll({{"any.eml", Mail("cf-any", "Partner <partner@outside.test>", "alice@example.test", "Anything",
                                   "Nothing special here.")}});
  ASSERT_EQ(mails.size(), 1u);
  ASSERT_TRUE(WaitSettled(mails, {"Anything"})) << Logs();
  domsim::ProductOutcome outcome = Outcome(mails[0].messageId, "Anything");
  EXPECT_EQ(0u, outcome.Summary().find("quarantined")) << outcome.Summary();
  EXPECT_EQ(1u, Detected(outcome, "Unreadable content: the content filtering library is not started")) << outcome.Summary();
  EXPECT_NE(std::string::npos, Logs().find("the content filtering library is not started")) << Logs();
  EXPECT_EQ(1u, e2e::CountOf(e2e::ReadFile(dir_ + "/console.log"), "ZRN: the content or DLP filter of rule")) << Logs();
}

TEST_F(ContentFilterE2E, AnOutbreakPolicyBlocksMailBySubject) {
  StartRuntime();
  {
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    domsim::NoteGuard qbx;
    ASSERT_EQ(NOERROR, qbx.Create(conf.get()));
    ASSERT_EQ(NOERROR, qbx.SetText("Form", "QBX"));
    ASSERT_EQ(NOERROR, qbx.SetText("Active", "1"));
    ASSERT_EQ(NOERROR, qbx.SetText("QbxAlertID", "e2e-outbreak"));
    ASSERT_EQ(NOERROR, qbx.SetTextList("ContentFilter_Subject", {"outbreak sample"}));
    ASSERT_EQ(NOERROR, qbx.SetText("Action", "1"));
    TIMEDATE expires;
    OSCurrentTIMEDATE(&expires);
    TimeDateAdjust(&expires, 0, 0, 0, 1, 0, 0);  // in a day
    ASSERT_EQ(NOERROR, qbx.SetTime("QbxRuleExpiration", expires));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(qbx.get(), 0));
  }
  StartServer();
  const std::string outside = "Partner <partner@outside.test>";
  std::vector<Deposited> mails = DepositAll(
      {{"outbreak.eml", Mail("qbx-hit", outside, "alice@example.test", "Your OUTBREAK sample", "open it")},
       {"ordinary.eml", Mail("qbx-miss", outside, "alice@example.test", "Quarterly sample", "numbers")}});
  ASSERT_EQ(mails.size(), 2u);
  const std::vector<std::string> subjects = {"Your OUTBREAK sample", "Quarterly sample"};
  ASSERT_TRUE(WaitSettled(mails, subjects)) << Logs();
  domsim::ProductOutcome hit = Outcome(mails[0].messageId, subjects[0]);
  EXPECT_EQ(0u, hit.Summary().find("blocked")) << hit.Summary();
  EXPECT_EQ(1u, Detected(hit, "Customized Rules (Blocked) in Blocked by rule")) << hit.Summary();
  domsim::ProductOutcome miss = Outcome(mails[1].messageId, subjects[1]);
  EXPECT_EQ(0u, miss.Summary().find("delivered")) << miss.Summary();
  EXPECT_TRUE(miss.detections.empty()) << miss.Summary();
}

}  // namespace
