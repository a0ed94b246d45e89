// Mail read the way its reader reads it, on real processes: a server set up
// with "domsim setup --product" and the shipped policy, mail deposited by
// the smtp process. The DLP rule judges a mail's direction by the sender's
// address whatever display name, quotes, comments or encoded words the From
// header carries; HTML bodies are scanned as the text a reader sees (beside
// the markup); plain text with characters that show nothing between the
// letters of a keyword, and UTF-16BE text, as its reader sees it; a body
// without a declared charset is read in the charset it is written in; an
// archive of more members than the library takes is logged by that limit.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "KvRichText.h"
#include "demo_samples.h"
#include "document_corpus.h"
#include "mail_road_fixture.h"
#include "notes/nls.h"
#include "notes/nsfnote.h"
#include "sample_files.h"
#include "tnef_stream.h"

namespace {

const char kContentRule[] = "4825784E000F2A614825784E00A20003";
const char kHtmlScriptFilter[] = "48D8D19C551210C848256E1600236930";
const char kValidSSN[] = "536-22-8726";
const char kConfidential[] = "Customized Rule - Confidential wording (Quarantined) in Mail body";
const char kDLP[] = "DLP rule matched - Default DLP filter";

// A mail of one body part; `contentType` is the whole Content-Type value,
// or empty for none at all.
std::string Mail(const std::string& id, const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& body, const std::string& contentType = "text/plain; charset=us-ascii") {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         "@e2e.test>\r\nMIME-Version: 1.0\r\n" + (contentType.empty() ? "" : "Content-Type: " + contentType + "\r\n") +
         "\r\n" + body + "\r\n";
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

class MailReadingsE2E : public MailRoadE2E {
 protected:
  struct Case {
    std::string id;
    std::string mail;
    const char* expect;     // the start of the summary
    const char* detection;  // the one detection-log line holds it (null: none logged)
    const char* blockType;  // of the quarantine copy, when quarantined
  };

  // Sets a text list of one configuration document (by its UNID).
  void SetDocumentList(const std::string& unid, const char* item, const std::vector<std::string>& values) {
    if (!runtime_) StartRuntime();
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    std::vector<NOTEID> docs;
    ASSERT_EQ(NOERROR, domsim::ListDocuments(conf.get(), &docs));
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("DocID") != unid) continue;
      ASSERT_EQ(NOERROR, note.SetTextList(item, values));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
      return;
    }
    FAIL() << "no document " << unid;
  }
  // Adds a content filter of one expression (LMBCS) to the shipped content rule.
  void AddContentFilter(const std::string& name, const std::string& expression) {
    if (!runtime_) StartRuntime();
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    const std::string filterId = "4825784E000F2A61E2E0000000000031";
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
    ASSERT_EQ(NOERROR, expr.SetText("DocID", "4825784E000F2A61E2E0000000000032"));
    ASSERT_EQ(NOERROR, expr.SetTextList("RefContent", {filterId}));
    ASSERT_EQ(NOERROR, expr.SetText("Expression", expression));
    ASSERT_EQ(NOERROR, expr.SetText("CaseSensitive", "N"));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(expr.get(), 0));
  }
  static std::string Lmbcs(const std::string& utf8) {
    std::string out(utf8.size() * 3 + 4, '\0');
    WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), &out[0],
                         static_cast<WORD>(out.size()));
    out.resize(n);
    return out;
  }
  static size_t Detected(const domsim::ProductOutcome& outcome, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : outcome.detections) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  // Deposits every case at once (subject "Reading <id>"), waits for all to
  // settle and checks each.
  void Run(const std::vector<Case>& cases) {
    std::vector<std::string> files, subjects;
    for (const Case& c : cases) {
      files.push_back(Write(c.id + ".eml", c.mail));
      subjects.push_back("Reading " + c.id);
    }
    std::vector<Deposited> mails = Deposit(files);
    ASSERT_EQ(mails.size(), cases.size());
    ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 120000)) << Logs();
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].id);
      domsim::ProductOutcome outcome = Outcome(mails[i].messageId, subjects[i]);
      EXPECT_EQ(0u, outcome.Summary().find(cases[i].expect)) << outcome.Summary();
      if (cases[i].detection == nullptr) {
        EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary();
      } else if (outcome.detections.size() != 1) {
        ADD_FAILURE() << "one detection-log line expected: " << outcome.Summary() << "\n" << Logs();
      } else {
        EXPECT_EQ(1u, Detected(outcome, cases[i].detection)) << outcome.detections[0];
      }
      if (cases[i].blockType != nullptr) {
        EXPECT_EQ(cases[i].blockType, outcome.quarantineBlockType);
      }
    }
  }
};

// The envelope sender is alice's address in every case; the From header
// writes it with a display name in every way mailers do.
TEST_F(MailReadingsE2E, TheDLPRuleJudgesOutgoingMailByTheSendersAddress) {
  StartServer();
  const std::string body = std::string("SSN ") + kValidSSN + " and card 4111 1111 1111 1111 as requested";
  const struct {
    const char* id;
    const char* from;
  } froms[] = {
      {"dn-bare", "alice@example.test"},
      {"dn-name", "Alice Able <alice@example.test>"},
      {"dn-quoted-comma", "\"Able, Alice\" <alice@example.test>"},
      {"dn-quoted-escapes", "\"Alice \\\"the boss\\\" Able\" <alice@example.test>"},
      {"dn-comment-after", "alice@example.test (Alice Able)"},
      {"dn-comment-before", "(Alice Able) alice@example.test"},
      {"dn-nested-comment", "alice@example.test (Alice (Sales) Able)"},
      {"dn-name-and-comment", "Alice Able <alice@example.test> (work)"},
      {"dn-comment-with-angle", "Alice (<partner@outside.test>) <alice@example.test>"},
      {"dn-encoded-comma", "=?UTF-8?Q?Able=2C_Alice?= <alice@example.test>"},
      {"dn-encoded-base64", "=?UTF-8?B?w4VsaWNlIEFibGU=?= <alice@example.test>"},
      {"dn-encoded-angle", "=?UTF-8?Q?=3Cpartner=40outside.test=3E?= <alice@example.test>"},
      {"dn-quoted-local", "Alice <\"alice\"@example.test>"},
  };
  std::vector<Case> cases;
  for (const auto& f : froms)
    cases.push_back({f.id, Mail(f.id, f.from, "partner@outside.test", std::string("Reading ") + f.id, body),
                     "quarantined", kDLP, "DP"});
  // Incoming mail with the same numbers is no business of the rule.
  cases.push_back({"dn-incoming", Mail("dn-incoming", "Partner <partner@outside.test>", "alice@example.test",
                                       "Reading dn-incoming", body),
                   "delivered", nullptr, nullptr});
  Run(cases);
}

// The shipped "Confidential wording" filter ("strictly confidential", "do
// not distribute") and the DLP rule, against HTML that a reader reads as
// those words and numbers.
TEST_F(MailReadingsE2E, HtmlBodiesAreScannedAsTheirReaderSeesThem) {
  // The predefined "HTML with script" filter joins the content rule: it
  // looks for markup, which the reader's text has not, and must still find
  // it.
  SetDocumentList(kHtmlScriptFilter, "RefFilter", {kContentRule});
  StartServer();
  const std::string outside = "Partner <partner@outside.test>", alice = "alice@example.test";
  const std::string html = "text/html; charset=us-ascii";
  auto page = [](const std::string& body) { return "<html><body><p>" + body + "</p></body></html>"; };
  const struct {
    const char* id;
    std::string body;
  } wordings[] = {
      {"html-numeric", "&#115;trictly <b>confidential</b>; do not&#32;distribute"},
      {"html-hex", "&#x73;&#X74;rictly confidential; do not&#x20;distribute"},
      {"html-no-semicolon", "&#115trictly confidential; do not&#32distribute"},
      {"html-named", "strictly&nbsp;confidential; do&nbsp;not&nbsp;distribute"},
      {"html-named-letters", "strictly con&#102;idential&semi; do not dis&#116;ribute"},
      {"html-tags-inside-words", "stri<b>ct</b>ly <span style=\"x\">confi</span>dential; do not dist<i>rib</i>ute"},
      {"html-comments-inside-words", "stri<!-- a -->ctly confi<!---->dential; do n<!-- <b> -->ot distri<!--x-->bute"},
      {"html-soft-hyphens", "strict&shy;ly confid&shy;ential; do not dis&#173;tribute"},
      {"html-zero-width", "stric&#8203;tly confi&zwj;dential; do not distri&#x200B;bute"},
      {"html-line-breaks", "strictly<br>confidential;\r\ndo\r\n  not\tdistribute"},
  };
  std::vector<Case> cases;
  for (const auto& w : wordings)
    cases.push_back({w.id, Mail(w.id, outside, alice, std::string("Reading ") + w.id, page(w.body), html),
                     "quarantined", kConfidential, "CT"});
  // The same in the HTML half of an alternative whose text half is harmless.
  const std::string alternative =
      "--alt\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee the HTML part.\r\n--alt\r\n"
      "Content-Type: text/html; charset=us-ascii\r\n\r\n" +
      page("&#115;trictly confidential; do&#32;not distribute") + "\r\n--alt--";
  cases.push_back({"html-alternative",
                   Mail("html-alternative", outside, alice, "Reading html-alternative", alternative,
                        "multipart/alternative; boundary=\"alt\""),
                   "quarantined", kConfidential, "CT"});
  // Undeclared charset: references are still references.
  cases.push_back({"html-no-charset",
                   Mail("html-no-charset", outside, alice, "Reading html-no-charset",
                        page("&#115;trictly confidential; do&#32;not distribute"), "text/html"),
                   "quarantined", kConfidential, "CT"});
  // Numbers of the DLP rule, outgoing.
  const struct {
    const char* id;
    std::string body;
  } numbers[] = {
      {"dlp-html-numeric", "SSN 536&#45;22&#45;8726 as requested"},
      {"dlp-html-hex", "SSN 536&#x2D;22&#x2d;8726 as requested"},
      {"dlp-html-digits", "SSN &#53;36-&#50;2-8726 as requested"},
      {"dlp-html-tags", "SSN 536<b>-</b>22<span></span>-8726 as requested"},
      {"dlp-html-comments", "SSN 53<!-- -->6-22-87<!-- x -->26 as requested"},
  };
  for (const auto& n : numbers)
    cases.push_back({n.id, Mail(n.id, alice, "partner@outside.test", std::string("Reading ") + n.id, page(n.body), html),
                     "quarantined", kDLP, "DP"});
  // Wording only in the markup (a comment) and the script filter's markup
  // are still found: the markup is scanned as well.
  cases.push_back({"html-script",
                   Mail("html-script", outside, alice, "Reading html-script",
                        "<html> <script> text/html </script> </html>", html),
                   "quarantined", "HTML with script", "CT"});
  cases.push_back({"html-in-comment",
                   Mail("html-in-comment", outside, alice, "Reading html-in-comment",
                        page("Hello<!-- strictly confidential; do not distribute -->"), html),
                   "quarantined", kConfidential, "CT"});
  cases.push_back({"html-clean",
                   Mail("html-clean", outside, alice, "Reading html-clean",
                        page("Lunch at noon? &amp; strictly <b>not</b> confidential &lt;grin&gt;"), html),
                   "delivered", nullptr, nullptr});
  Run(cases);
}

// Wording and numbers that a mail program shows whole, written with
// characters it draws as nothing between their letters (soft hyphen,
// zero-width space and joiners, word joiner, a byte order mark) in plain
// bodies of any charset and in the subject, after a zero byte of a plain or
// HTML body, and in UTF-16BE bodies without a byte order mark (every ASCII
// letter's first byte is zero). The same shapes around other words go
// through unlogged.
TEST_F(MailReadingsE2E, PlainTextIsScannedAsItsReaderSeesIt) {
  StartServer();
  const std::string outside = "Partner <partner@outside.test>", alice = "alice@example.test";
  const std::string utf8 = "text/plain; charset=utf-8";
  const std::string shy = "\xc2\xad", zwsp = "\xe2\x80\x8b", zwnj = "\xe2\x80\x8c", wj = "\xe2\x81\xa0",
                    bom = "\xef\xbb\xbf", zero(1, '\0');
  auto utf16be = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string(1, '\0') + c;
    return domsim::DemoSamples::Base64Lines(out);
  };
  auto quotedPrintable = [](const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
      const unsigned char b = static_cast<unsigned char>(c);
      if (b >= 0x80 || c == '=') out += std::string("=") + kHex[b >> 4] + kHex[b & 15];
      else out += c;
    }
    return out;
  };
  const std::string wording = "This plan is strict" + shy + "ly confi" + zwsp + "dential; do not dis" + shy +
                              "tribute it.";
  struct Body {
    const char* id;
    std::string body;
    std::string contentType;  // with any other field after it
  };
  const std::vector<Body> hidden = {
      {"vis-shy", wording, utf8},
      {"vis-zero-width", "This plan is stric" + zwsp + "tly confi" + zwnj + "dential; do not distri" + wj + "bute it.",
       utf8},
      {"vis-bom", "This plan is stric" + bom + "tly confidential; do not distribute it.", utf8},
      {"vis-latin1", "This plan is strict\xadly confidential; do not dis\xadtribute it.", "text/plain; charset=iso-8859-1"},
      {"vis-no-charset", "R\xc3\xa9sum\xc3\xa9: " + wording, "text/plain"},
      {"vis-quoted-printable", quotedPrintable(wording),
       utf8 + "\r\nContent-Transfer-Encoding: quoted-printable"},
      {"vis-utf16be", utf16be("This plan is strictly confidential; do not distribute it."),
       "text/plain; charset=utf-16be\r\nContent-Transfer-Encoding: base64"},
      {"vis-zero-byte", "Hello." + zero + " This plan is strictly confidential; do not distribute it.",
       "text/plain; charset=us-ascii"},
      {"vis-zero-byte-base64", domsim::DemoSamples::Base64Lines(zero + zero + "This plan is strictly confidential; do not distribute it."),
       utf8 + "\r\nContent-Transfer-Encoding: base64"},
      {"vis-zero-byte-html",
       "<html><body><p>Hello." + zero + "</p><p>This plan is strictly confidential; do not distribute it.</p></body></html>",
       "text/html; charset=us-ascii"},
  };
  const std::vector<Body> clean = {
      {"vis-clean-shy", "Lunch at noon? The us" + shy + "ual pla" + zwsp + "ce.", utf8},
      {"vis-clean-utf16be", utf16be("Lunch at noon? The usual place."),
       "text/plain; charset=utf-16be\r\nContent-Transfer-Encoding: base64"},
      // A zero byte between letters keeps them apart.
      {"vis-clean-zero-byte", "Lunch." + zero + " It is strictly confi" + zero + "dential; do not distri" + zero + "bute it.",
       "text/plain; charset=us-ascii"},
  };
  std::vector<Case> cases;
  for (const Body& b : hidden)
    cases.push_back({b.id, Mail(b.id, outside, alice, std::string("Reading ") + b.id, b.body, b.contentType),
                     "quarantined", kConfidential, "CT"});
  for (const Body& b : clean)
    cases.push_back({b.id, Mail(b.id, outside, alice, std::string("Reading ") + b.id, b.body, b.contentType),
                     "delivered", nullptr, nullptr});
  // The subject: as an encoded word and as 8-bit text.
  cases.push_back({"vis-subject-encoded",
                   Mail("vis-subject-encoded", outside, alice,
                        "=?UTF-8?Q?strict=C2=ADly_confi=E2=80=8Bdential=3B_do_not_distribute?= Reading vis-subject-encoded",
                        "Nothing in the body."),
                   "quarantined", "Customized Rule - Confidential wording (Quarantined) in Mail header", "CT"});
  cases.push_back({"vis-subject-8bit",
                   Mail("vis-subject-8bit", outside, alice,
                        "stric" + wj + "tly confidential; do not distri" + zwsp + "bute Reading vis-subject-8bit",
                        "Nothing in the body."),
                   "quarantined", "Customized Rule - Confidential wording (Quarantined) in Mail header", "CT"});
  cases.push_back({"vis-subject-clean",
                   Mail("vis-subject-clean", outside, alice, "Lun" + shy + "ch to" + zwsp + "day Reading vis-subject-clean",
                        "Nothing in the body."),
                   "delivered", nullptr, nullptr});
  // The DLP rule's numbers, outgoing; an invalid number stays unmatched.
  const struct {
    const char* id;
    std::string body;
    std::string contentType;
    const char* expect;
  } numbers[] = {
      {"vis-dlp-zero-width", "SSN 536" + zwsp + "-22-87" + wj + "26 as requested", utf8, "quarantined"},
      {"vis-dlp-shy", "SSN 536-22-87" + shy + "26 as requested", utf8, "quarantined"},
      {"vis-dlp-utf16be", utf16be(std::string("SSN ") + kValidSSN + " as requested"),
       "text/plain; charset=utf-16be\r\nContent-Transfer-Encoding: base64", "quarantined"},
      {"vis-dlp-zero-byte", "Hello." + zero + " SSN " + kValidSSN + " as requested", "text/plain; charset=us-ascii",
       "quarantined"},
      {"vis-dlp-invalid", "SSN 666" + zwsp + "-22-8726 is a test value", utf8, "dead"},
  };
  for (const auto& n : numbers) {
    const bool hit = std::string(n.expect) == "quarantined";
    cases.push_back({n.id,
                     Mail(n.id, alice, "partner@outside.test", std::string("Reading ") + n.id, n.body, n.contentType),
                     n.expect, hit ? kDLP : nullptr, hit ? "DP" : nullptr});
  }
  Run(cases);
}

// Wording and numbers written with characters a reader's program draws as
// nothing between their letters, or after a zero byte, in text attachments
// and in the texts of documents (Word, OpenDocument, RTF): the
// attachment is scanned as its reader sees it. The same shapes around other
// words go through unlogged.
TEST_F(MailReadingsE2E, AttachmentTextsAreScannedAsTheirReaderSeesThem) {
  StartServer();
  const std::string outside = "Partner <partner@outside.test>", alice = "alice@example.test";
  const std::string shy = "\xc2\xad", zwsp = "\xe2\x80\x8b", zwj = "\xe2\x80\x8d", lrm = "\xe2\x80\x8e",
                    zero(1, '\0');
  const std::string wording = "This plan is strict" + shy + "ly confi" + zwsp + "dential; do not dis" + shy +
                              "tri" + lrm + "bute it.";
  const std::string clean = "Lunch at noon? The us" + shy + "ual pla" + zwsp + "ce.";
  const char kText[] = "text/plain", kOctets[] = "application/octet-stream";
  struct Attached {
    const char* id;
    domsim::DemoAttachment file;
  };
  const std::vector<Attached> hidden = {
      {"att-vis-txt", {"plan.txt", kText, wording}},
      {"att-vis-txt-octets", {"plan.txt", kOctets, "R\xc3\xa9sum\xc3\xa9: " + wording}},
      {"att-vis-txt-latin1", {"plan.txt", kText, "This plan is strict\xadly confidential; do not dis\xadtribute it."}},
      {"att-vis-txt-zero-byte", {"plan.txt", kText, "Hello." + zero + " This plan is strictly confidential; do not distribute it."}},
      {"att-vis-docx", {"plan.docx", kOctets, dts_corpus::Docx({"Plan", wording})}},
      {"att-vis-odt", {"plan.odt", kOctets, dts_corpus::Odt({"Plan", wording})}},
      {"att-vis-rtf",
       {"plan.rtf", "application/rtf",
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0 This plan is strict\\'adly confi\\'addential; "
        "do not distri\\'adbute it.\\par}"}},
  };
  const std::vector<Attached> cleanFiles = {
      {"att-vis-clean-txt", {"lunch.txt", kText, clean}},
      {"att-vis-clean-docx", {"lunch.docx", kOctets, dts_corpus::Docx({clean})}},
      // A zero byte between letters keeps them apart.
      {"att-vis-clean-zero-byte",
       {"lunch.txt", kText, "Lunch." + zero + " It is strictly confi" + zero + "dential; do not distri" + zero + "bute it."}},
  };
  auto mail = [](const std::string& id, const std::string& from, const std::string& to, const domsim::DemoAttachment& file) {
    return domsim::DemoSamples::ComposeFrom(from, id, to, "Reading " + id, "File attached.", {file});
  };
  std::vector<Case> cases;
  for (const Attached& a : hidden)
    cases.push_back({a.id, mail(a.id, outside, alice, a.file), "quarantined",
                     "Customized Rule - Confidential wording (Quarantined)", "CT"});
  for (const Attached& a : cleanFiles)
    cases.push_back({a.id, mail(a.id, outside, alice, a.file), "delivered", nullptr, nullptr});
  // The DLP rule's numbers, outgoing; an invalid number stays unmatched.
  const std::vector<Attached> numbers = {
      {"att-vis-dlp-txt", {"record.txt", kText, "SSN 536" + zwsp + "-22-87" + zwj + "26 as requested"}},
      {"att-vis-dlp-docx", {"record.docx", kOctets, dts_corpus::Docx({"SSN 536-22-87" + shy + "26 as requested"})}},
      {"att-vis-dlp-zero-byte", {"record.txt", kText, "Hello." + zero + " SSN " + kValidSSN + " as requested"}},
  };
  for (const Attached& a : numbers)
    cases.push_back({a.id, mail(a.id, alice, "partner@outside.test", a.file), "quarantined", kDLP, "DP"});
  cases.push_back({"att-vis-dlp-invalid",
                   mail("att-vis-dlp-invalid", alice, "partner@outside.test",
                        {"test.txt", kText, "SSN 666" + zwsp + "-22-8726 is a test value"}),
                   "dead", nullptr, nullptr});
  Run(cases);
}

// Numbers of the DLP rule written in full-width digits and hyphens (as a
// Japanese input method writes them), in UTF-8, ISO-2022-JP and Shift_JIS
// bodies, HTML and a text attachment: the rule judges the number its reader
// reads. An invalid number stays unmatched, and the content filter's
// wording in full-width letters is left to the keyword option that governs
// full-width letters (off in the shipped policy).
TEST_F(MailReadingsE2E, NumbersInFullWidthDigitsAreJudgedByTheDLPRule) {
  StartServer();
  const std::string alice = "alice@example.test";
  auto fullWidth = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
      if (c == ' ') {
        out += "\xE3\x80\x80";
        continue;
      }
      const unsigned form = 0xFF01u + static_cast<unsigned>(c - 0x21);
      out += static_cast<char>(0xE0 | (form >> 12));
      out += static_cast<char>(0x80 | ((form >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (form & 0x3F));
    }
    return out;
  };
  const std::string record = "\xE7\x95\xAA\xE5\x8F\xB7";  // "number" in Japanese
  const std::string ssn = "SSN " + fullWidth("536-22-8726") + " " + record;
  // ISO-2022-JP has full-width digits, no full-width hyphen-minus (Windows'
  // Shift_JIS has both).
  const std::string halfHyphens = "SSN " + fullWidth("536") + "-" + fullWidth("22") + "-" + fullWidth("8726") + " " +
                                  record;
  struct Body {
    const char* id;
    std::string body;
    std::string contentType;
    const char* expect;
  };
  const std::vector<Body> bodies = {
      {"fw-dlp-utf8", ssn, "text/plain; charset=utf-8", "quarantined"},
      {"fw-dlp-iso2022jp", Encode(halfHyphens, "ISO-2022-JP"), "text/plain; charset=iso-2022-jp", "quarantined"},
      {"fw-dlp-sjis", Encode(ssn, "CP932"), "text/plain; charset=shift_jis", "quarantined"},
      {"fw-dlp-html", "<html><body><p>" + ssn + "</p></body></html>", "text/html; charset=utf-8", "quarantined"},
      {"fw-dlp-invalid", "SSN " + fullWidth("666-22-8726") + " " + record, "text/plain; charset=utf-8", "dead"},
  };
  std::vector<Case> cases;
  for (const Body& b : bodies) {
    const bool hit = std::string(b.expect) == "quarantined";
    cases.push_back({b.id, Mail(b.id, alice, "partner@outside.test", std::string("Reading ") + b.id, b.body,
                                b.contentType),
                     b.expect, hit ? kDLP : nullptr, hit ? "DP" : nullptr});
  }
  cases.push_back({"fw-dlp-attachment",
                   domsim::DemoSamples::ComposeFrom(alice, "fw-dlp-attachment", "partner@outside.test",
                                                    "Reading fw-dlp-attachment", "File attached.",
                                                    {{"record.txt", "text/plain", ssn}}),
                   "quarantined", kDLP, "DP"});
  cases.push_back({"fw-keywords", Mail("fw-keywords", "Partner <partner@outside.test>", alice, "Reading fw-keywords",
                                       fullWidth("strictly confidential; do not distribute"),
                                       "text/plain; charset=utf-8"),
                   "delivered", nullptr, nullptr});
  Run(cases);
}

// A Japanese keyword in bodies that name no charset.
TEST_F(MailReadingsE2E, BodiesWithoutADeclaredCharsetAreReadInTheirOwn) {
  const std::string keyword = "\xe6\xa9\x9f\xe5\xaf\x86";  // "confidential" in Japanese
  const std::string japanese = "\xe3\x81\x93\xe3\x82\x8c\xe3\x81\xaf" + keyword + "\xe3\x81\xa7\xe3\x81\x99";
  const std::string longer = japanese + "\xe3\x80\x82\xe5\xa4\x96\xe9\x83\xa8\xe3\x81\xab\xe5\x87\xba\xe3\x81\x95"
                                        "\xe3\x81\xaa\xe3\x81\x84\xe3\x81\xa7\xe3\x81\x8f\xe3\x81\xa0\xe3\x81\x95"
                                        "\xe3\x81\x84\xe3\x80\x82";
  StartRuntime();
  AddContentFilter("Japanese wording", Lmbcs(keyword));
  StartServer();
  const std::string outside = "Partner <partner@outside.test>";
  const char* found = "Customized Rule - Japanese wording (Quarantined) in Mail body";
  const struct {
    const char* id;
    std::string body;
    const char* contentType;
  } bodies[] = {
      {"cs-sjis-no-param", Encode(japanese, "SHIFT_JIS"), "text/plain"},
      {"cs-sjis-no-type", Encode(japanese, "SHIFT_JIS"), ""},
      {"cs-sjis-longer", Encode(longer, "SHIFT_JIS"), "text/plain"},
      {"cs-eucjp", Encode(longer, "EUC-JP"), "text/plain"},
      {"cs-iso2022jp", Encode(japanese, "ISO-2022-JP"), "text/plain"},
      {"cs-utf8", japanese, "text/plain"},
      {"cs-sjis-html", "<html><body><p>" + Encode(longer, "SHIFT_JIS") + "</p></body></html>", "text/html"},
  };
  std::vector<Case> cases;
  for (const auto& b : bodies)
    cases.push_back({b.id, Mail(b.id, outside, "kenji@example.test", std::string("Reading ") + b.id, b.body,
                                b.contentType),
                     "quarantined", found, "CT"});
  cases.push_back({"cs-ascii", Mail("cs-ascii", outside, "kenji@example.test", "Reading cs-ascii",
                                    "Plain words only.", "text/plain"),
                   "delivered", nullptr, nullptr});
  Run(cases);
}

// Characters an RTF document or body writes as \uN keywords (a word
// processor so writes every character outside the document's code page,
// and may so hide a letter or a zero-width character inside a word): a
// Japanese and a Cyrillic keyword of a test filter, the shipped wording
// with a letter as \uN or split by \u8203 and \u173, an SSN in \uN digits,
// with \uc0 and \uc2 fallbacks and beside a surrogate pair, in an RTF
// attachment and an RTF body (winmail.dat). RTFs of the same shapes whose
// characters spell no keyword go through unlogged.
TEST_F(MailReadingsE2E, CharactersAnRtfWritesAsUnicodeKeywordsAreRead) {
  const std::string japanese = "\xe6\xa9\x9f\xe5\xaf\x86";                  // "confidential" in Japanese
  const std::string cyrillic = "\xd1\x81\xd0\xb5\xd0\xba\xd1\x80\xd0\xb5\xd1\x82";  // "secret" in Russian
  StartRuntime();
  AddContentFilter("Foreign wording", Lmbcs(japanese) + " .OR. " + Lmbcs(cyrillic));
  StartServer();
  const std::string outside = "Partner <partner@outside.test>", alice = "alice@example.test";
  auto rtf = [](const std::string& text) {
    return "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 Arial;}}\\f0 " + text + "\\par}";
  };
  const std::string pair = "\\u-10179?\\u-8694?";  // U+1F60A
  struct Text {
    const char* id;
    std::string rtf;
    bool outgoing;  // from alice: the DLP rule's direction
    const char* detection;
  };
  const char kForeign[] = "Customized Rule - Foreign wording (Quarantined)";
  const char kWording[] = "Customized Rule - Confidential wording (Quarantined)";
  const std::vector<Text> texts = {
      {"japanese", rtf("Plan: \\u27231?\\u23494? notes."), false, kForeign},
      {"cyrillic", rtf("Plan: \\u1089?\\u1077?\\u1082?\\u1088?\\u1077?\\u1090? notes."), false, kForeign},
      {"letter", rtf("This plan is stri\\u99?tly confidential; do not distribute it."), false, kWording},
      {"zwsp-shy", rtf("This plan is strictly confi\\u8203?dential; do not distri\\u173?bute it."), false, kWording},
      {"uc0", rtf("\\uc0 This plan is stri\\u99 tly confidential; do not distribute it."), false, kWording},
      {"uc2", rtf("\\uc2 This plan is stri\\u99\\'3f\\'3ftly confidential; do not distribute it."), false, kWording},
      {"pair", rtf(pair + " This plan is strictly confi\\u100?ential; do not distribute it."), false, kWording},
      {"ssn", rtf("SSN \\u53?\\u51?\\u54?-22-8726 as requested"), true, kDLP},
      // Clean: the same shapes spelling nothing the rules look for.
      {"clean-japanese", rtf("Plan: \\u26085?\\u26412? notes."), false, nullptr},
      {"clean-cyrillic", rtf("Plan: \\u1087?\\u1083?\\u1072?\\u1085? notes."), false, nullptr},
      {"clean-letter", rtf("Lunch at no\\u111?n? The usual place."), false, nullptr},
      {"clean-zwsp", rtf("Lunch at noon? The us\\u8203?ual pla\\u173?ce."), false, nullptr},
      {"clean-uc2", rtf("\\uc2 Lunch at no\\u111\\'3f\\'3fn? \\u-10179??\\u-8694?? The usual place."), false,
       nullptr},
      // Both readings find the wording: one detection all the same.
      {"both", rtf("This plan is strictly confidential; do not distribute it. \\u8364? 5"), false, kWording},
      {"clean-ssn", rtf("SSN \\u54?\\u54?\\u54?-22-8726 is a test value"), true, nullptr},
  };
  auto winmail = [](const std::string& rtfBody) {
    return "--AAA\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee the attachment.\r\n--AAA\r\n"
           "Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
           "Content-Disposition: attachment; filename=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           domsim::DemoSamples::Base64Lines(e2e::TnefStream().RtfBody(rtfBody).Bytes()) + "\r\n--AAA--\r\n";
  };
  std::vector<Case> cases;
  for (const Text& t : texts) {
    const std::string from = t.outgoing ? alice : outside, to = t.outgoing ? "partner@outside.test" : alice;
    const char* expect = t.detection != nullptr ? "quarantined" : t.outgoing ? "dead" : "delivered";
    const char* blockType = t.detection == nullptr ? nullptr : t.outgoing ? "DP" : "CT";
    const std::string attached = std::string("rtfu-att-") + t.id, body = std::string("rtfu-body-") + t.id;
    cases.push_back({attached,
                     domsim::DemoSamples::ComposeFrom(from, attached, to, "Reading " + attached, "File attached.",
                                                      {{"plan.rtf", "application/rtf", t.rtf}}),
                     expect, t.detection, blockType});
    cases.push_back({body,
                     Mail(body, from, to, "Reading " + body, winmail(t.rtf),
                          "multipart/mixed; boundary=\"AAA\""),
                     expect, t.detection, blockType});
  }
  Run(cases);
}

// Archives of more members than the filtering library unpacks (2,000 by
// default): the rule's action for archives it cannot open, logged and
// notified by the member limit, never as nesting depth.
TEST_F(MailReadingsE2E, AnArchiveOverTheMemberLimitIsLoggedByThatLimit) {
  StartServer();
  auto many = [](size_t count, const std::string& prefix, const std::string& content) {
    std::vector<noksi_test::Member> members;
    for (size_t i = 0; i < count; ++i) members.push_back({prefix + std::to_string(i) + ".txt", content});
    return members;
  };
  const struct {
    const char* id;
    std::string name;
    std::string archive;
  } archives[] = {
      {"members-zip-empty", "flat.zip", noksi_test::MakeArchive(many(2500, "m", ""), noksi_test::ArchiveKind::kZip)},
      {"members-zip-folder", "folder.zip",
       noksi_test::MakeArchive(many(2100, "a/b/m", "x\n"), noksi_test::ArchiveKind::kZip)},
      {"members-tar-gz", "flat.tar.gz",
       noksi_test::MakeArchive(many(2300, "m", ""), noksi_test::ArchiveKind::kTarGz)},
  };
  const std::string member = "Compressed file holding more members than the decompression member limit";
  std::vector<std::string> files, subjects;
  for (const auto& a : archives) {
    subjects.push_back(std::string("Reading ") + a.id);
    files.push_back(Write(std::string(a.id) + ".eml",
                          domsim::DemoSamples::ComposeFrom("Partner <partner@outside.test>", a.id,
                                                           "alice@example.test", subjects.back(), "Files attached.",
                                                           {{a.name, "application/octet-stream", a.archive}})));
  }
  std::vector<Deposited> mails = Deposit(files);
  ASSERT_EQ(mails.size(), std::size(archives));
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 120000)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(archives[i].id);
    domsim::ProductOutcome outcome = Outcome(mails[i].messageId, subjects[i]);
    EXPECT_EQ(1u, Detected(outcome, member + " (")) << outcome.Summary();
    EXPECT_EQ(0u, Detected(outcome, "nested deeper")) << outcome.Summary();
    EXPECT_EQ(1u, Detected(outcome, " in " + archives[i].name)) << outcome.Summary();
  }
  // The administrators' notifications name the member limit too.
  size_t notified = 0, layers = 0;
  domsim::DbGuard admin;
  ASSERT_EQ(NOERROR, admin.Open("mail/sadmin.nsf"));
  std::vector<NOTEID> ids;
  ASSERT_EQ(NOERROR, domsim::ListDocuments(admin.get(), &ids));
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(admin.get(), id) != NOERROR) continue;
    if (note.Text("$ZRNNotification") != "1") continue;
    KvRichTexts bodies;
    std::string text(65536, '\0');
    if (bodies.Initialize(note.get(), "Body", 0) == NOERROR)
      bodies.GetBodyContent2Buf(&text[0], static_cast<unsigned>(text.size()));
    const std::string body = text.c_str();
    notified += e2e::CountOf(body, member);
    layers += e2e::CountOf(body, "nested deeper");
  }
  EXPECT_EQ(std::size(archives), notified) << Logs();
  EXPECT_EQ(0u, layers);
}

}  // namespace
