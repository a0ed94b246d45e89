// The content, DLP and URL filters over the other readings of a mail, on
// the product's road (a server set up with "--product" and the shipped
// policy; the hook, zrnemf and zrnreal as real processes): the shipped
// content keywords and a valid SSN hidden in a part after the closing
// delimiter, in a file uuencoded into a text body, under a second boundary
// parameter, under a repeated Content-Transfer-Encoding and in the texts of a
// winmail.dat (what Outlook shows in place of the MIME text), and split
// where a mail program shows them whole (flowed lines whose blank is
// deleted, enriched text, richtext, blanks after a quoted-printable soft
// line break); an outbreak policy's body words there; a malicious URL in
// the text after the closing delimiter; a link to a malicious host written
// in a form a browser reads as that host, in the URL or in the HTML around
// it, an internationalised host in any form or charset a mail program shows
// it in, a meta refresh, a link in an attached HTML page, Notes mail with
// such attachments or hosts. A hit in a reading takes the
// rule's action on the whole mail (quarantine, with one detection-log line);
// clean mails of the same shapes go through unlogged.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo_samples.h"
#include "mail_road_fixture.h"
#include "mime_beside_rich.h"
#include "../../platform/notes/tests/notes_body_shapes.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/ods.h"
#include "notes/osmem.h"
#include "notes/timedate.h"
#include "product_config.h"
#include "ratingpeer/rating_peer.h"
#include "text_encoders.h"
#include "tnef_stream.h"

namespace {

const char kKeywords[] = "This plan is strictly confidential; do not distribute it.";
const char kValidSSN[] = "SSN 536-22-8726 as requested";
const char kInvalidSSN[] = "SSN 666-22-8726 is a test value";
const char kClean[] = "Lunch at noon? The usual place.";

// Base64 on lines of 76.
std::string Base64(const std::string& bytes) { return domsim::DemoSamples::Base64Lines(bytes); }

std::string Uuencode(const std::string& name, const std::string& bytes) {
  return e2e::TextEncoders::Uuencode(name, bytes);
}

std::string TextPart(const std::string& boundary, const std::string& text) {
  return "--" + boundary + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + text + "\r\n";
}

// A text part, then a winmail.dat that holds stream.
std::string Winmail(const std::string& boundary, const e2e::TnefStream& stream) {
  return TextPart(boundary, "See the attachment.") + "--" + boundary +
         "\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
         "Content-Disposition: attachment; filename=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         Base64(stream.Bytes()) + "\r\n--" + boundary + "--\r\n";
}

// A mail's content fields and body.
struct Shape {
  const char* what;
  std::string headers;
  std::string body;
};

// The four places a lenient reader finds a text the tree does not show.
std::vector<Shape> HiddenShapes(const std::string& text) {
  const std::string mixedAAA = "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n";
  return {
      {"part after the closing delimiter", mixedAAA,
       TextPart("AAA", "Hello.") + "--AAA--\r\n" + TextPart("AAA", text) + "--AAA--\r\n"},
      {"uuencoded file in the text body", "Content-Type: text/plain; charset=us-ascii\r\n",
       "The file is below.\r\n\r\n" + Uuencode("plan.txt", text + "\r\n") + "\r\nRegards.\r\n"},
      {"parts under the second boundary parameter",
       "Content-Type: multipart/mixed; boundary=\"AAA\"; boundary=\"BBB\"\r\n",
       TextPart("BBB", "Hello.") + TextPart("BBB", text) + "--BBB--\r\n"},
      {"repeated Content-Transfer-Encoding, base64 second",
       "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n"
       "Content-Transfer-Encoding: base64\r\n",
       Base64(text + "\r\n")},
      {"nested multipart, part after its closing delimiter", mixedAAA,
       TextPart("AAA", "Outer.") + "--AAA\r\nContent-Type: multipart/mixed; boundary=\"CCC\"\r\n\r\n" +
           TextPart("CCC", "Inner.") + "--CCC--\r\n" + TextPart("CCC", text) + "--AAA--\r\n"},
      {"Outlook's text in winmail.dat", mixedAAA, Winmail("AAA", e2e::TnefStream().Body(text + "\r\n"))},
      {"unicode body in winmail.dat", mixedAAA, Winmail("AAA", e2e::TnefStream().UnicodeBody(text))},
      {"RTF body in winmail.dat", mixedAAA,
       Winmail("AAA", e2e::TnefStream().RtfBody("{\\rtf1\\ansi\\ansicpg1252 {\\b " + text + "}\\par}"))},
      {"HTML body of an attached message in winmail.dat", mixedAAA,
       Winmail("AAA", e2e::TnefStream().Message("Fwd", e2e::TnefStream().HtmlBody("<p>" + text + "</p>")))},
  };
}

// The places a mail program shows a word whole that its bytes split in
// two (before + after): a flowed line end whose blank is deleted (plain,
// base64, quoted), enriched text and richtext commands, a quoted-printable
// soft line break with blanks after its "=" (in a body, in a text
// attachment).
std::vector<Shape> ShownShapes(const std::string& before, const std::string& after) {
  const std::string flowed = "Content-Type: text/plain; charset=us-ascii; format=flowed; delsp=yes\r\n";
  const std::string qp = "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n";
  return {
      {"flowed line whose blank is deleted", flowed, before + " \r\n" + after + "\r\n"},
      {"flowed lines in base64", flowed + "Content-Transfer-Encoding: base64\r\n",
       Base64(before + " \r\n" + after + "\r\n")},
      {"flowed quoted lines", flowed, "You wrote:\r\n> " + before + " \r\n> " + after + "\r\n\r\nSure.\r\n"},
      {"enriched text", "Content-Type: text/enriched; charset=us-ascii\r\n",
       "<color><param>red</param>" + before + "</color><bold>" + after + "</bold>\r\n"},
      {"richtext", "Content-Type: text/richtext\r\n", before + "<italic>" + after + "</italic><nl>\r\n"},
      {"blanks after a soft line break", qp, before + "= \r\n" + after + "\r\n"},
      {"a tab after a soft line break", qp, before + "=\t\r\n" + after + "\r\n"},
      {"blanks after a soft line break of a text attachment",
       "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n",
       TextPart("AAA", "See the file.") + "--AAA\r\nContent-Type: text/plain; name=\"plan.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"plan.txt\"\r\nContent-Transfer-Encoding: quoted-printable"
           "\r\n\r\n" + before + "=  \r\n" + after + "\r\n--AAA--\r\n"},
  };
}

// A word split where a mail program shows it split too: a flowed line end
// whose blank stays (delsp=no, or no delsp), a soft line break "=" with
// text after its blank.
std::vector<Shape> SplitShapes(const std::string& before, const std::string& after) {
  return {
      {"flowed line whose blank stays", "Content-Type: text/plain; charset=us-ascii; format=flowed; delsp=no\r\n",
       before + " \r\n" + after + "\r\n"},
      {"flowed line without delsp", "Content-Type: text/plain; charset=us-ascii; format=flowed\r\n",
       before + " \r\n" + after + "\r\n"},
      {"a blank after a \"=\" inside a line",
       "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n",
       before + "= " + after + "\r\n"},
  };
}

using notes_test::BodyShape;

class FilterReadingsE2E : public MailRoadE2E {
 protected:
  // An active outbreak policy whose body words "open the invoice now"
  // block a mail (action 1), expiring in a day.
  void AddOutbreakPolicy(const char* alertId) {
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    domsim::NoteGuard qbx;
    ASSERT_EQ(NOERROR, qbx.Create(conf.get()));
    ASSERT_EQ(NOERROR, qbx.SetText("Form", "QBX"));
    ASSERT_EQ(NOERROR, qbx.SetText("Active", "1"));
    ASSERT_EQ(NOERROR, qbx.SetText("QbxAlertID", alertId));
    ASSERT_EQ(NOERROR, qbx.SetTextList("ContentFilter_Body", {"open the invoice now"}));
    ASSERT_EQ(NOERROR, qbx.SetText("Action", "1"));
    TIMEDATE expires;
    OSCurrentTIMEDATE(&expires);
    TimeDateAdjust(&expires, 0, 0, 0, 1, 0, 0);  // in a day
    ASSERT_EQ(NOERROR, qbx.SetTime("QbxRuleExpiration", expires));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(qbx.get(), 0));
  }
  // Submits a Notes mail from outside to alice into mail.box, as a client
  // does, its body holding the text (or, for a link record, the URL) in
  // that shape after an item "Hello".
  Deposited SubmitNotes(const std::string& subject, BodyShape shape, const std::string& text) {
    static int count = 0;
    Deposited mail;
    mail.messageId = "<notes-reading-" + std::to_string(++count) + "@outside.test>";
    domsim::DbGuard box;
    EXPECT_EQ(NOERROR, box.Open("mail.box"));
    domsim::NoteGuard note;
    EXPECT_EQ(NOERROR, note.Create(box.get()));
    EXPECT_EQ(NOERROR, note.SetText("Form", "Memo"));
    EXPECT_EQ(NOERROR, note.SetText("From", "Partner <partner@outside.test>"));
    EXPECT_EQ(NOERROR, note.SetTextList("SendTo", {"alice@example.test"}));
    EXPECT_EQ(NOERROR, note.SetTextList("Recipients", {"alice@example.test"}));
    EXPECT_EQ(NOERROR, note.SetText("Subject", subject));
    EXPECT_EQ(NOERROR, note.SetText("$MessageID", mail.messageId));
    EXPECT_EQ(NOERROR, notes_test::AppendBody(note.get(), shape, "Hello", text));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    return mail;
  }
  // The URL scan asks only peer, which rates each host of malicious as
  // malicious; the ini lines are set before the runtime starts.
  void StartUrlScan(ratingpeer::RatingPeer& peer, std::initializer_list<const char*> malicious,
                    std::initializer_list<const char*> ini = {}) {
    ASSERT_NE(0, peer.port());
    for (const char* host : malicious) peer.Answer(host, "score=10 categories=12 type=1");
    for (const char* line : ini) AddIni(line);
    StartRuntime();
    std::string error;
    ASSERT_TRUE(domsim::ProductConfig::SetPolicy({{"ZQVScanMethod", "S"}}, &error)) << error;
    ASSERT_TRUE(domsim::ProductConfig::AddCloudServer("127.0.0.1", peer.port(), 1, &error)) << error;
    StartServer();
  }
  struct Case {
    std::string id;
    std::string from, to, subject;
    Shape shape;
    const char* expect;     // the start of the summary
    const char* detection;  // the one detection-log line holds it (null: none logged)
    const char* blockType;  // of the quarantine copy (null: not quarantined)
  };
  // Adds a mail from outside to alice, named prefix and its number among
  // cases, that the URL scan quarantines ("UR"), its one log line holding
  // logged, or delivers unlogged (logged null).
  static void AddUrlCase(std::vector<Case>* cases, const std::string& prefix, const Shape& shape, const char* logged) {
    const std::string id = prefix + std::to_string(cases->size());
    cases->push_back({id, "Partner <partner@outside.test>", "alice@example.test", "Parcel " + id, shape,
                      logged != nullptr ? "quarantined" : "delivered", logged, logged != nullptr ? "UR" : nullptr});
  }
  static std::string Mail(const Case& c) {
    return "From: " + c.from + "\r\nTo: " + c.to + "\r\nSubject: " + c.subject + "\r\nMessage-ID: <" + c.id +
           "@e2e.test>\r\nMIME-Version: 1.0\r\n" + c.shape.headers + "\r\n" + c.shape.body;
  }
  void Run(const std::vector<Case>& cases) {
    std::vector<std::string> files, subjects;
    for (const Case& c : cases) {
      files.push_back(Write(c.id + ".eml", Mail(c)));
      subjects.push_back(c.subject);
    }
    std::vector<Deposited> mails = Deposit(files);
    ASSERT_EQ(cases.size(), mails.size());
    ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 90000)) << Logs();
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.id + ": " + c.shape.what);
      domsim::ProductOutcome outcome = Outcome(mails[i].messageId, c.subject);
      EXPECT_EQ(0u, outcome.Summary().find(c.expect)) << outcome.Summary();
      if (c.detection == nullptr) {
        EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary();
      } else {
        EXPECT_EQ(1u, outcome.detections.size()) << outcome.Summary();
        if (!outcome.detections.empty()) {
          EXPECT_NE(std::string::npos, outcome.detections[0].find(c.detection)) << outcome.detections[0];
        }
      }
      if (c.blockType != nullptr) {
        EXPECT_EQ(1, CopiesIn("zrn/zrquar.nsf", mails[i].messageId, c.subject));
        EXPECT_EQ(c.blockType, outcome.quarantineBlockType) << outcome.Summary();
      }
    }
  }
  // Runs the URL cases; the rating server must have been asked.
  void RunUrlCases(const std::vector<Case>& cases, const ratingpeer::RatingPeer& peer) {
    Run(cases);
    EXPECT_GT(peer.ratings(), 0) << "the rating server was asked";
  }
};

TEST_F(FilterReadingsE2E, ContentKeywordsAndAValidSSNInAnotherReadingQuarantineTheMail) {
  StartServer();
  const std::string outside = "Partner <partner@outside.test>", local = "alice@example.test";
  std::vector<Case> cases;
  int n = 0;
  for (const Shape& shape : HiddenShapes(kKeywords)) {
    ++n;
    cases.push_back({"cfr-hit" + std::to_string(n), outside, local, "Plans " + std::to_string(n), shape,
                     "quarantined", "Customized Rule - Confidential wording (Quarantined)", "CT"});
  }
  n = 0;
  for (const Shape& shape : HiddenShapes(kClean)) {
    ++n;
    cases.push_back({"cfr-clean" + std::to_string(n), outside, local, "Lunch " + std::to_string(n), shape,
                     "delivered", nullptr, nullptr});
  }
  // Outgoing: the shipped DLP rule (an outside recipient is not delivered
  // here: a passed mail ends dead).
  n = 0;
  for (const Shape& shape : HiddenShapes(kValidSSN)) {
    ++n;
    cases.push_back({"dlpr-hit" + std::to_string(n), local, "partner@outside.test", "Record " + std::to_string(n),
                     shape, "quarantined", "DLP rule matched - Default DLP filter", "DP"});
  }
  n = 0;
  for (const Shape& shape : HiddenShapes(kInvalidSSN)) {
    ++n;
    cases.push_back({"dlpr-clean" + std::to_string(n), local, "partner@outside.test", "Test " + std::to_string(n),
                     shape, "dead", nullptr, nullptr});
  }
  Run(cases);
}

// Keywords and an SSN split where a mail program shows them whole; the same
// shapes with clean text, and the keywords split where the program shows
// them split, go through unlogged.
TEST_F(FilterReadingsE2E, KeywordsAndAValidSSNAMailProgramShowsWholeQuarantineTheMail) {
  StartServer();
  const std::string outside = "Partner <partner@outside.test>", local = "alice@example.test";
  std::vector<Case> cases;
  auto add = [&](const std::string& id, const std::string& from, const std::string& to, const std::vector<Shape>& shapes,
                 const char* expect, const char* detection, const char* blockType) {
    int n = 0;
    for (const Shape& shape : shapes) {
      ++n;
      cases.push_back({id + std::to_string(n), from, to, "Shown " + id + std::to_string(n), shape, expect, detection,
                       blockType});
    }
  };
  add("cfs-hit", outside, local, ShownShapes("This plan is strictly confi", "dential; do not distribute it."),
      "quarantined", "Customized Rule - Confidential wording (Quarantined)", "CT");
  add("cfs-clean", outside, local, ShownShapes("Lunch at noon? The us", "ual place."), "delivered", nullptr, nullptr);
  // A flowed line end whose blank stays shows the blank between words.
  add("cfs-kept", outside, local,
      {{"flowed line whose blank stays, between words",
        "Content-Type: text/plain; charset=us-ascii; format=flowed; delsp=no\r\n",
        "This plan is strictly \r\nconfidential; do not distribute it.\r\n"}},
      "quarantined", "Customized Rule - Confidential wording (Quarantined)", "CT");
  add("cfs-split", outside, local, SplitShapes("This plan is strictly confi", "dential; do not distri bute it."),
      "delivered", nullptr, nullptr);
  add("dlps-hit", local, "partner@outside.test", ShownShapes("SSN 536-22-87", "26 as requested"), "quarantined",
      "DLP rule matched - Default DLP filter", "DP");
  add("dlps-clean", local, "partner@outside.test", ShownShapes("SSN 666-22-87", "26 is a test value"), "dead", nullptr,
      nullptr);
  Run(cases);
}

TEST_F(FilterReadingsE2E, AMaliciousUrlInAnotherReadingQuarantinesTheMail) {
  ratingpeer::RatingPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartUrlScan(peer, {"malware.test"}));
  const std::string outside = "Partner <partner@outside.test>", local = "alice@example.test";
  const std::string mixedAAA = "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n";
  auto epilogueText = [&](const std::string& link) {
    return Shape{"text after the closing delimiter", mixedAAA,
                 TextPart("AAA", "Hello.") + "--AAA--\r\nTrack it at " + link + "\r\n"};
  };
  auto epiloguePart = [&](const std::string& link) {
    return Shape{"part after the closing delimiter", mixedAAA,
                 TextPart("AAA", "Hello.") + "--AAA--\r\n" + TextPart("AAA", "Track it at " + link) + "--AAA--\r\n"};
  };
  auto secondBoundary = [&](const std::string& link) {
    return Shape{"parts under the second boundary parameter",
                 "Content-Type: multipart/mixed; boundary=\"AAA\"; boundary=\"BBB\"\r\n",
                 TextPart("BBB", "Hello.") + TextPart("BBB", "Track it at " + link) + "--BBB--\r\n"};
  };
  std::vector<Case> cases = {
      {"url-epilogue", outside, local, "Parcel one", epilogueText("http://malware.test/one"), "quarantined",
       "malware.test", "UR"},
      {"url-epilogue-part", outside, local, "Parcel two", epiloguePart("http://malware.test/two"), "quarantined",
       "malware.test", "UR"},
      {"url-second-boundary", outside, local, "Parcel three", secondBoundary("http://malware.test/three"),
       "quarantined", "malware.test", "UR"},
      {"url-clean", outside, local, "Parcel four", epilogueText("http://shop.example.test/four"), "delivered",
       nullptr, nullptr},
      {"url-winmail-html", outside, local, "Parcel five",
       Shape{"HTML body in winmail.dat", mixedAAA,
             Winmail("AAA", e2e::TnefStream().HtmlBody("<a href=\"http://malware.test/five\">track</a>"))},
       "quarantined", "malware.test", "UR"},
      {"url-winmail-clean", outside, local, "Parcel six",
       Shape{"HTML body in winmail.dat", mixedAAA,
             Winmail("AAA", e2e::TnefStream().HtmlBody("<a href=\"http://shop.example.test/six\">track</a>"))},
       "delivered", nullptr, nullptr},
  };
  RunUrlCases(cases, peer);
}

// Notes mail submitted into mail.box as a client does, its URL in a body
// typed or split any way the client shows: a "Body" of text or a text
// list, a text item beside the rich text, a link record in a later
// rich-text item (rich-text links read). A malicious URL quarantines the
// mail with one log line; a harmless one goes through unlogged.
TEST_F(FilterReadingsE2E, AMaliciousUrlInANotesBodyOfAnyShapeQuarantinesTheMail) {
  ratingpeer::RatingPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartUrlScan(peer, {"malware.test"}, {"ZRN_SCAN_RICHTEXT_BODY=1"}));
  const struct {
    const char* what;
    BodyShape shape;
  } shapes[] = {{"text body", BodyShape::kText},
                {"text-list body", BodyShape::kTextList},
                {"text item beside rich text", BodyShape::kTextBesideRich},
                {"link record in a later item", BodyShape::kLinkInALaterItem}};
  std::vector<Deposited> mails;
  std::vector<std::string> subjects;
  for (const auto& shape : shapes) {
    for (bool bad : {true, false}) {
      const std::string url = bad ? "http://malware.test/notes" : "http://shop.example.test/notes";
      subjects.push_back(std::string("Notes URL, ") + shape.what + (bad ? "" : ", harmless"));
      mails.push_back(
          SubmitNotes(subjects.back(), shape.shape,
                      shape.shape == BodyShape::kLinkInALaterItem ? url : "Track it at " + url));
    }
  }
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 90000)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    domsim::ProductOutcome outcome = Outcome(mails[i].messageId, subjects[i]);
    if (i % 2 == 1) {
      EXPECT_EQ(0u, outcome.Summary().find("delivered")) << outcome.Summary();
      EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary();
      continue;
    }
    EXPECT_EQ(0u, outcome.Summary().find("quarantined")) << outcome.Summary();
    EXPECT_EQ(1u, outcome.detections.size()) << outcome.Summary();
    for (const std::string& detection : outcome.detections)
      EXPECT_NE(std::string::npos, detection.find("malware.test")) << detection;
    EXPECT_EQ("UR", outcome.quarantineBlockType) << outcome.Summary();
  }
}

// A mail kept as MIME parts with a rich-text body beside them: a client set
// to show Notes bodies shows the rich text, so a malicious URL there (as
// text, or in a link record of a later item) quarantines the mail with one
// log line as one in the MIME part does; harmless URLs go through unlogged.
TEST_F(FilterReadingsE2E, AMaliciousUrlInARichTextBodyBesideTheMimePartsQuarantinesTheMail) {
  ratingpeer::RatingPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartUrlScan(peer, {"malware.test"}, {"ZRN_SCAN_RICHTEXT_BODY=1"}));
  const struct {
    const char* what;
    std::string mimeText;
    std::vector<std::string> rich;
    bool bad;
  } cases[] = {
      {"in the rich text", "Hello.", {"Track it at http://malware.test/rich"}, true},
      {"in a later rich-text item", "Hello.", {"Hello.", "Track it at http://malware.test/later"}, true},
      {"in the MIME part", "Track it at http://malware.test/part", {"Hello."}, true},
      {"harmless in the rich text", "Hello.", {"Track it at http://shop.example.test/rich"}, false},
      {"harmless in both", "See http://shop.example.test/part", {"Track it at http://shop.example.test/x"}, false},
  };
  std::vector<Deposited> mails;
  std::vector<std::string> subjects;
  for (size_t i = 0; i < std::size(cases); ++i) {
    e2e::MimeBesideRich mail;
    mail.messageId = "<url-beside-" + std::to_string(i) + "@outside.test>";
    mail.subject = std::string("URL beside, ") + cases[i].what;
    mail.mimeText = cases[i].mimeText;
    mail.rich = cases[i].rich;
    ASSERT_EQ(NOERROR, mail.Store());
    mails.push_back({"", mail.messageId, mail.subject});
    subjects.push_back(mail.subject);
  }
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 90000)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    domsim::ProductOutcome outcome = Outcome(mails[i].messageId, subjects[i]);
    if (!cases[i].bad) {
      EXPECT_EQ(0u, outcome.Summary().find("delivered")) << outcome.Summary();
      EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary();
      continue;
    }
    EXPECT_EQ(0u, outcome.Summary().find("quarantined")) << outcome.Summary();
    EXPECT_EQ(1u, outcome.detections.size()) << outcome.Summary();
    for (const std::string& detection : outcome.detections)
      EXPECT_NE(std::string::npos, detection.find("malware.test")) << detection;
    EXPECT_EQ("UR", outcome.quarantineBlockType) << outcome.Summary();
  }
}

// Links whose host part a browser reads past the first '/': a query or
// fragment right after the host, a user part (the last '@' ends it), a
// trailing dot, backslashes, escaped host bytes and numeric IPv4 hosts go to
// the malicious host and quarantine the mail; the same shapes on a clean host
// go through unlogged.
TEST_F(FilterReadingsE2E, ALinkToAMaliciousHostInAnyFormABrowserReadsQuarantinesTheMail) {
  ratingpeer::RatingPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartUrlScan(peer, {"malware.test", "10.9.8.7"}));
  auto text = [](const std::string& link) {
    return Shape{"text body", "Content-Type: text/plain; charset=us-ascii\r\n", "Track it at " + link + "\r\n"};
  };
  auto html = [](const std::string& link) {
    return Shape{"HTML body", "Content-Type: text/html; charset=us-ascii\r\n",
                 "<html><body><a href=\"" + link + "\">Track it</a></body></html>\r\n"};
  };
  const struct {
    const char* link;
    const char* logged;  // the logged URL holds it (null: a clean host)
  } links[] = {
      {"http://malware.test?parcel=1", "parcel=1"},
      {"https://malware.test#track", "#track"},
      {"http://trusted.test@malware.test/two", "/two"},
      {"http://a@trusted.test@malware.test/three", "/three"},
      {"http://MALWARE.TEST./four", "/four"},
      {"http:\\\\malware.test\\kit/five.php", "five.php"},
      {"http://%6D%61lware.test/six", "/six"},
      {"http://0xa.9.2055/seven", "/seven"},
      {"http://168364039/eight", "/eight"},
      {"http://shop.example.test?parcel=1", nullptr},
      {"http://malware.test@shop.example.test./two", nullptr},
      {"http://shop.example.test/?next=http://malware.test", nullptr},
      {"http://malware.test.example.test/four", nullptr},
      {"http://10.9.8.70/five", nullptr},
  };
  std::vector<Case> cases;
  for (const auto& link : links) {
    for (const Shape& shape : {text(link.link), html(link.link)}) {
      AddUrlCase(&cases, "url-host-", shape, link.logged);
    }
  }
  RunUrlCases(cases, peer);
}

// HTML links a browser reads otherwise than their bytes: character
// references, a tab or a line break in the scheme or host, a referenced '/'
// after the host, "//host" and "http:host" go to the malicious host and quarantine the mail (in a body of
// its own, in an HTML part beside the text, quoted-printable, and in the HTML
// body of a winmail.dat); the same shapes on a clean host, and the malicious
// references in a text body (no link there), go through unlogged.
TEST_F(FilterReadingsE2E, AnHtmlLinkABrowserReadsAsAMaliciousHostQuarantinesTheMail) {
  ratingpeer::RatingPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartUrlScan(peer, {"malware.test"}));
  const std::string outside = "Partner <partner@outside.test>", local = "alice@example.test";
  auto html = [](const std::string& attribute) {
    return Shape{"HTML body", "Content-Type: text/html; charset=us-ascii\r\n",
                 "<html><body><p>Your parcel</p><a " + attribute + ">Track it</a></body></html>\r\n"};
  };
  auto alternative = [](const std::string& attribute) {
    return Shape{"HTML part beside the text, quoted-printable",
                 "Content-Type: multipart/alternative; boundary=\"AAA\"\r\n",
                 TextPart("AAA", "Your parcel: track it online.") +
                     "--AAA\r\nContent-Type: text/html; charset=us-ascii\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>Your parcel</p><a " +
                     attribute + ">Track it</a>\r\n--AAA--\r\n"};
  };
  auto text = [](const std::string& attribute) {
    return Shape{"text body", "Content-Type: text/plain; charset=us-ascii\r\n", "<a " + attribute + ">\r\n"};
  };
  const struct {
    const char* attribute;
    const char* logged;  // the logged URL holds it (null: a clean host)
  } links[] = {
      {"href=\"h&#116;tp://malware.test/one\"", "malware.test/one"},
      {"href=\"http://&#x6d;alware.test/two\"", "malware.test/two"},
      {"href=\"ht&#x9;tp://mal&#x0A;ware.test/three\"", "malware.test/three"},
      {"href=\"ht\ttp://malware.test/four\"", "malware.test/four"},
      {"href=//malware.test/five", "malware.test/five"},
      {"href='http:malware.test/six'", "malware.test/six"},
      {"href=\"http&colon;//malware&period;test/seven\"", "malware.test/seven"},
      {"href=\"http://malware.test&#x2f;eight\"", "malware.test"},
      {"href=\"h&#116;tp://shop.example.test/one?a=1&amp;b=2\"", nullptr},
      {"href=//shop.example.test/five", nullptr},
      {"href=\"http://shop.example.test&#x2f;eight\"", nullptr},
      {"href=\"http://shop.example.test/?next=//malware.test\"", nullptr},
      {"title=\"//malware.test/six\" href=\"/local/six\"", nullptr},
  };
  // Quoted-printable writes '=' as "=3D".
  auto qp = [](std::string attribute) {
    for (size_t at = attribute.find('='); at != std::string::npos; at = attribute.find('=', at + 3))
      attribute.replace(at, 1, "=3D");
    return attribute;
  };
  std::vector<Case> cases;
  auto add = [&](const Shape& shape, const char* logged) { AddUrlCase(&cases, "url-html-", shape, logged); };
  for (const auto& link : links) {
    add(html(link.attribute), link.logged);
    add(alternative(qp(link.attribute)), link.logged);
  }
  add(text(links[0].attribute), nullptr);
  add(text(links[4].attribute), nullptr);
  auto winmail = [](const std::string& attribute) {
    return Shape{"HTML body in winmail.dat", "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n",
                 Winmail("AAA", e2e::TnefStream().HtmlBody("<a " + attribute + ">track</a>"))};
  };
  add(winmail("href=\"h&#116;tp://malware.test/nine\""), "malware.test/nine");
  add(winmail("href=\"h&#116;tp://shop.example.test/nine\""), nullptr);
  RunUrlCases(cases, peer);
}

// Links to an internationalised host go where a browser goes: to the host's
// ASCII ("xn--") form, the one the rating server lists. Written in Unicode
// in a UTF-8 body in any letter case, with full-width dots, after a user
// part, percent-encoded, already in that form, as character references in
// an HTML link, or in a body of another charset (Latin-1 in 8 bits and in
// quoted-printable, Shift_JIS, ISO-2022-JP, KOI8-R in base64), the
// malicious host quarantines the mail; clean hosts of the same shapes, a
// host written with a full-width '@' (no browser opens it) and a clean host
// in references go through unlogged.
TEST_F(FilterReadingsE2E, ALinkToAMaliciousInternationalHostQuarantinesTheMail) {
  ratingpeer::RatingPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartUrlScan(peer, {"xn--fsqu00a.test", "xn--bcher-kva.test", "xn--e1afmkfd.test"}));
  auto text = [](const char* charset, const std::string& body, const char* encoding = nullptr) {
    std::string headers = std::string("Content-Type: text/plain; charset=") + charset + "\r\n";
    if (encoding != nullptr) headers += std::string("Content-Transfer-Encoding: ") + encoding + "\r\n";
    return Shape{charset, headers, body};
  };
  auto utf8 = [&](const std::string& link) {
    return text("utf-8", "Track it at " + link + " \xE2\x80\x94 danke.\r\n", "8bit");
  };
  auto html = [](const char* charset, const std::string& href) {
    return Shape{"HTML body", std::string("Content-Type: text/html; charset=") + charset + "\r\n",
                 "<html><body><a href=\"" + href + "\">Track it</a></body></html>\r\n"};
  };
  const struct {
    Shape shape;
    const char* logged;  // the logged URL holds it (null: a clean host)
  } links[] = {
      {utf8("http://例子.test/one"), "/one"},
      {utf8("http://BÜCHER.test/two"), "/two"},
      {utf8("https://BüCHER.TEST/three"), "/three"},
      {utf8("http://例子。test/four"), "/four"},
      {utf8("http://例子．test/five"), "/five"},
      {utf8("http://例子｡test/six"), "/six"},
      {utf8("http://trusted.test@例子.test/seven"), "/seven"},
      {utf8("http://xn--fsqu00a.test/eight"), "/eight"},
      {text("us-ascii", "Track it at http://%E4%BE%8B%E5%AD%90.test/nine\r\n"), "/nine"},
      {html("us-ascii", "http://&#20363;&#23376;.test/ten"), "/ten"},
      {html("iso-8859-1", "http://b&#xFC;cher.test/eleven"), "/eleven"},
      {text("iso-8859-1", "Ihr Paket: http://b\xFC" "cher.test/twelve\r\n", "8bit"), "/twelve"},
      {text("iso-8859-1", "Ihr Paket: http://b=FCcher.test/thirteen\r\n", "quoted-printable"), "/thirteen"},
      {text("shift_jis", "\x97\xE1 http://\x97\xE1\x8E\x71.test/fourteen\r\n", "8bit"), "/fourteen"},
      {text("iso-2022-jp", "http://\x1B$BNc;R\x1B(B.test/fifteen\r\n", "7bit"), "/fifteen"},
      {text("koi8-r", Base64("http://\xD0\xD2\xC9\xCD\xC5\xD2.test/sixteen\r\n"), "base64"), "/sixteen"},
      {utf8("http://例え.test/one"), nullptr},
      {utf8("http://bucher.test/two"), nullptr},
      {utf8("http://例子.example.test/four"), nullptr},
      {utf8("http://例子.test＠shop.example.test/seven"), nullptr},
      {text("us-ascii", "Track it at http://%E4%BE%8B%E3%81%88.test/nine\r\n"), nullptr},
      {html("us-ascii", "http://&#20363;&#12360;.test/ten"), nullptr},
      {text("iso-8859-1", "Ihr Paket: http://b\xE4" "cher.test/twelve\r\n", "8bit"), nullptr},
      {text("shift_jis", "\x97\xE1\x8E\x71 http://shop.example.test/fourteen\r\n", "8bit"), nullptr},
  };
  std::vector<Case> cases;
  for (const auto& link : links) {
    AddUrlCase(&cases, "url-idn-", link.shape, link.logged);
  }
  RunUrlCases(cases, peer);
}

// A meta refresh sends a browser on without a click: to "//host" (the scheme
// of the mail's <base href>, http without one), through character
// references, under any spelling of "url=". The malicious host quarantines
// the mail, in an HTML body and in an HTML part beside the text; the same
// refreshes to a clean host, a refresh without a URL and a description
// naming the host go through unlogged.
TEST_F(FilterReadingsE2E, AMetaRefreshToAMaliciousHostQuarantinesTheMail) {
  ratingpeer::RatingPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartUrlScan(peer, {"malware.test"}));
  auto html = [](const std::string& head) {
    return Shape{"HTML body", "Content-Type: text/html; charset=us-ascii\r\n",
                 "<html><head>" + head + "</head><body><p>Your parcel</p></body></html>\r\n"};
  };
  auto alternative = [](const std::string& head) {
    return Shape{"HTML part beside the text", "Content-Type: multipart/alternative; boundary=\"AAA\"\r\n",
                 TextPart("AAA", "Your parcel: track it online.") +
                     "--AAA\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                     Base64("<html><head>" + head + "</head><body>Ihr Paket \xE2\x80\x94 danke</body></html>") +
                     "\r\n--AAA--\r\n"};
  };
  const struct {
    const char* head;
    const char* logged;  // the logged URL holds it (null: a clean host)
  } refreshes[] = {
      {"<meta http-equiv=\"refresh\" content=\"0; url=//malware.test/one\">", "malware.test/one"},
      {"<meta http-equiv=\"Refresh\" content='5; URL=\"//malware.test/two\"'>", "malware.test/two"},
      {"<meta content=\"0;url=&#47;&#47;malware&#46;test/three\" http-equiv=refresh>", "malware.test/three"},
      {"<meta http-equiv=refresh content=\"1, h&#116;tps://malware.test/four\">", "malware.test/four"},
      {"<base href=\"https://shop.example.test/\"><meta http-equiv=refresh content=\"0;url=//malware.test/five\">",
       "malware.test/five"},
      {"<meta http-equiv=\"refresh\" content=\"0; url=//shop.example.test/one\">", nullptr},
      {"<meta http-equiv=\"refresh\" content=\"30\">", nullptr},
      {"<meta name=\"description\" content=\"//malware.test/three\">", nullptr},
      {"<meta http-equiv=\"content-type\" content=\"text/html; url=//malware.test/four\">", nullptr},
  };
  std::vector<Case> cases;
  for (const auto& refresh : refreshes) {
    for (const Shape& shape : {html(refresh.head), alternative(refresh.head)}) {
      AddUrlCase(&cases, "url-refresh-", shape, refresh.logged);
    }
  }
  RunUrlCases(cases, peer);
}

// An attached HTML page is opened by a browser, which follows its links: a
// link only its markup holds (an href, references, a meta refresh, an
// internationalised host in the page's charset) quarantines the mail, the
// page named .html or .htm, sent as text/html or as bytes; the same pages
// linking to a clean host, and markup in a text file (no page), go through
// unlogged.
TEST_F(FilterReadingsE2E, AMaliciousLinkInAnAttachedHtmlPageQuarantinesTheMail) {
  ratingpeer::RatingPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartUrlScan(peer, {"malware.test", "xn--bcher-kva.test"}));
  auto attached = [](const char* name, const char* type, const std::string& page) {
    return Shape{name, "Content-Type: multipart/mixed; boundary=\"AAA\"\r\n",
                 TextPart("AAA", "Your parcel: see the attached page.") + "--AAA\r\nContent-Type: " + type +
                     "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" + name +
                     "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(page) + "\r\n--AAA--\r\n"};
  };
  auto page = [](const std::string& head, const std::string& body) {
    return "<html><head>" + head + "</head><body><p>Your parcel</p>" + body + "</body></html>\r\n";
  };
  const struct {
    Shape shape;
    const char* logged;  // the logged URL holds it (null: a clean host)
  } pages[] = {
      {attached("parcel.html", "text/html", page("", "<a href=\"http://malware.test/one\">Track it</a>")),
       "malware.test/one"},
      {attached("parcel.htm", "application/octet-stream",
                page("", "<a href=\"https://malware.test/two\">Track it</a>")),
       "malware.test/two"},
      {attached("PARCEL.HTML", "text/html", page("", "<a href=\"h&#116;tp://malware.test/three\">Track it</a>")),
       "malware.test/three"},
      {attached("parcel.html", "text/html; charset=us-ascii",
                page("<meta http-equiv=\"refresh\" content=\"0; url=//malware.test/four\">", "")),
       "malware.test/four"},
      {attached("paket.html", "text/html; charset=iso-8859-1",
                page("", "<a href=\"http://b\xFC" "cher.test/five\">Paket</a>")),
       "/five"},
      {attached("parcel.html", "text/html", page("", "<a href=\"http://shop.example.test/one\">Track it</a>")),
       nullptr},
      {attached("parcel.html", "text/html",
                page("<meta http-equiv=\"refresh\" content=\"0; url=//shop.example.test/four\">", "")),
       nullptr},
      {attached("parcel.txt", "text/plain", "<a href=\"//malware.test/six\">Track it</a>\r\n"), nullptr},
  };
  std::vector<Case> cases;
  for (const auto& entry : pages) {
    AddUrlCase(&cases, "url-page-", entry.shape, entry.logged);
  }
  RunUrlCases(cases, peer);
}

// Notes mail as a Notes client composes it ("domsim deposit --notes"): a
// malicious URL in an attached text file or behind the markup of an
// attached HTML page, and an internationalised host in the body, quarantine
// the mail; the same files linking to a clean host, and markup in a text
// file, go through unlogged.
TEST_F(FilterReadingsE2E, AMaliciousUrlInANotesAttachmentOrUnicodeHostQuarantinesTheMail) {
  ratingpeer::RatingPeer peer;
  ASSERT_NO_FATAL_FAILURE(StartUrlScan(peer, {"malware.test", "xn--fsqu00a.test"}));
  const struct {
    const char* file;  // null: no attachment
    const char* content;
    const char* text;
    const char* logged;  // the logged URL holds it (null: a clean host)
  } notes[] = {
      {"plan.txt", "Track it at http://malware.test/one\n", "The file is attached.", "malware.test/one"},
      {"parcel.html", "<html><body><a href=\"//malware.test/two\">Track it</a></body></html>\n",
       "The page is attached.", "malware.test/two"},
      {nullptr, nullptr, "Track it at http://例子.test/three", "/three"},
      {"plan.txt", "Track it at http://shop.example.test/one\n", "The file is attached.", nullptr},
      {"parcel.html", "<html><body><a href=\"//shop.example.test/two\">Track it</a></body></html>\n",
       "The page is attached.", nullptr},
      {"markup.txt", "<a href=\"//malware.test/four\">Track it</a>\n", "The file is attached.", nullptr},
      {nullptr, nullptr, "Track it at http://例え.test/three", nullptr},
  };
  std::vector<std::string> sources, subjects;
  for (size_t i = 0; i < sizeof notes / sizeof notes[0]; ++i) {
    subjects.push_back("Notes parcel " + std::to_string(i));
    std::string source = "From \"CN=Pat Lee/O=SimOrg\"\nTo \"alice@example.test\"\nSubject \"" + subjects.back() +
                         "\"\nText \"" + notes[i].text + "\"\n";
    if (notes[i].file != nullptr) {
      const std::string file = std::to_string(i) + "-" + notes[i].file;
      Write(file, notes[i].content);
      source += "Attach \"" + file + "\" \"" + notes[i].file + "\"\n";
    }
    sources.push_back(Write("notes-" + std::to_string(i) + ".txt", source));
  }
  std::vector<std::string> args = {"deposit", dir_, "--notes"};
  args.insert(args.end(), sources.begin(), sources.end());
  std::string output;
  ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", args, &output)) << output;
  std::vector<Deposited> mails;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    Deposited mail;
    mail.messageId = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    mails.push_back(mail);
  }
  ASSERT_EQ(subjects.size(), mails.size()) << output;
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 90000)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    domsim::ProductOutcome outcome = Outcome(mails[i].messageId, subjects[i]);
    if (notes[i].logged == nullptr) {
      EXPECT_EQ(0u, outcome.Summary().find("delivered")) << outcome.Summary();
      EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary();
      continue;
    }
    EXPECT_EQ(0u, outcome.Summary().find("quarantined")) << outcome.Summary();
    EXPECT_EQ("UR", outcome.quarantineBlockType) << outcome.Summary();
    if (notes[i].file != nullptr) continue;  // the log of a Notes attachment carries no subject: counted below
    EXPECT_EQ(1u, outcome.detections.size()) << outcome.Summary();
    for (const std::string& detection : outcome.detections)
      EXPECT_NE(std::string::npos, detection.find(notes[i].logged)) << detection;
  }
  // One detection-log document a malicious mail, an attachment's naming it.
  domsim::DbGuard log;
  std::vector<NOTEID> ids;
  ASSERT_EQ(NOERROR, log.Open("zrn/zrvlog.nsf"));
  ASSERT_EQ(NOERROR, domsim::ListDocuments(log.get(), &ids));
  std::multiset<std::string> logged;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(log.get(), id));
    if (note.Text("I_VirusName").empty()) continue;  // not a detection
    logged.insert(note.Text("I_Infectfilename") + ": " + note.Text("I_VirusName"));
  }
  std::string all;
  for (const std::string& line : logged) all += line + "\n";
  EXPECT_EQ(3u, logged.size()) << all;
  for (const char* expected : {"plan.txt: malware.test/one", "parcel.html: malware.test/two"})
    EXPECT_EQ(1u, logged.count(expected)) << expected;
}

TEST_F(FilterReadingsE2E, AnOutbreakPolicysBodyWordsInAnotherReadingBlockTheMail) {
  StartRuntime();
  ASSERT_NO_FATAL_FAILURE(AddOutbreakPolicy("e2e-outbreak-readings"));
  StartServer();
  const std::string outside = "Partner <partner@outside.test>", local = "alice@example.test";
  std::vector<Case> cases;
  int n = 0;
  for (const Shape& shape : HiddenShapes("Please open the invoice now.")) {
    // Body words are matched in text bodies: a uuencoded file is an
    // attachment, not a body.
    if (++n == 2) continue;
    cases.push_back({"qbxr-hit" + std::to_string(n), outside, local, "Invoice " + std::to_string(n), shape, "blocked",
                     "Customized Rules (Blocked)", nullptr});
  }
  n = 0;
  for (const Shape& shape : HiddenShapes(kClean)) {
    ++n;
    cases.push_back({"qbxr-clean" + std::to_string(n), outside, local, "Note " + std::to_string(n), shape,
                     "delivered", nullptr, nullptr});
  }
  // Shown whole by a mail program (the text attachment, the last shape, is
  // no body).
  std::vector<Shape> shown = ShownShapes("Please open the inv", "oice now.");
  shown.pop_back();
  n = 0;
  for (const Shape& shape : shown) {
    ++n;
    cases.push_back({"qbxs-hit" + std::to_string(n), outside, local, "Invoice shown " + std::to_string(n), shape,
                     "blocked", "Customized Rules (Blocked)", nullptr});
  }
  n = 0;
  for (const Shape& shape : ShownShapes("Lunch at noon? The us", "ual place.")) {
    ++n;
    cases.push_back({"qbxs-clean" + std::to_string(n), outside, local, "Note shown " + std::to_string(n), shape,
                     "delivered", nullptr, nullptr});
  }
  Run(cases);
}

// The same policy's body words in a Notes body of any shape the client
// shows: a "Body" of text or a text list, a text item beside the rich
// text, rich text over items where the next one starts a new paragraph
// ("Hello" never runs into "open"). Without the words the mail goes on.
TEST_F(FilterReadingsE2E, AnOutbreakPolicysBodyWordsInANotesBodyOfAnyShapeBlockTheMail) {
  StartRuntime();
  ASSERT_NO_FATAL_FAILURE(AddOutbreakPolicy("e2e-outbreak-notes"));
  StartServer();
  const struct {
    const char* what;
    BodyShape shape;
  } shapes[] = {{"text body", BodyShape::kText},
                {"text-list body", BodyShape::kTextList},
                {"text item beside rich text", BodyShape::kTextBesideRich},
                {"new paragraph in the next item", BodyShape::kSplitParagraphs}};
  std::vector<Deposited> mails;
  std::vector<std::string> subjects;
  for (const auto& shape : shapes) {
    for (bool words : {true, false}) {
      subjects.push_back(std::string("Notes invoice, ") + shape.what + (words ? "" : ", clean"));
      mails.push_back(SubmitNotes(subjects.back(), shape.shape, words ? "open the invoice now" : "lunch at noon"));
    }
  }
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 90000)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(subjects[i]);
    domsim::ProductOutcome outcome = Outcome(mails[i].messageId, subjects[i]);
    if (i % 2 == 1) {
      EXPECT_EQ(0u, outcome.Summary().find("delivered")) << outcome.Summary();
      EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary();
      continue;
    }
    EXPECT_EQ(0u, outcome.Summary().find("blocked")) << outcome.Summary();
    EXPECT_EQ(1u, outcome.detections.size()) << outcome.Summary();
    for (const std::string& detection : outcome.detections)
      EXPECT_NE(std::string::npos, detection.find("Customized Rules (Blocked)")) << detection;
  }
}

}  // namespace
