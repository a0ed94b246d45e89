// Verdicts of the anti-spam engine with the shipped rules: one mail per mail
// type, the graymail categories, X-header texts, URLs reported from text and
// HTML bodies, the charset callback, attached messages and the detection
// level.
#include <gtest/gtest.h>

#include "korvi_fixture.h"

namespace korvi_test {
namespace {

// Builds mails by hand, runs them through the fixture's Scan and compares the returned Verdict
// with the expected type, score, rule ids and URLs. PlainMail supplies the common base, to which
// other builders add headers or parts that should tip the verdict. Scan empties the meta object
// when it finishes, so a test can use it for several mails in a row. SetUp makes a new context for
// each test, and options changed on it apply to the scans that follow. Tests that need special
// patterns load a rule set of their own and must release it.
Mail PlainMail(const std::string& subject, const std::string& body) {
  Mail mail;
  mail.headers = {{"From", "Sender <sender@example.net>"}, {"To", "user@example.com"}, {"Subject", subject}};
  mail.parts = {{"text/plain; charset=us-ascii", body, "us-ascii", ""}};
  return mail;
}

struct VerdictCase {
  const char* name;
  Mail mail;
  int type;
  int category;        // graymail category, checked for graymail only
  // Looked up as a substring of the comma-separated list of matched ids, so further rules may
  // match without failing the case.
  const char* ruleId;  // one rule expected among the matched ids, or null
};

class VerdictTable : public KorviFixture, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTable, MailTypeFromWeightedRules) {
  const VerdictCase& c = GetParam();
  Verdict v = Scan(rules_, ctx_, meta_, c.mail);
  EXPECT_EQ(c.type, v.type) << v.result << " matched " << v.matched;
  // Rows of other types carry a 0 as category that is only a filler and is not compared.
  if (c.type == KV_AS_TYPE_GRAYMAIL) {
    EXPECT_EQ(c.category, v.category);
  }
  if (c.ruleId) {
    EXPECT_NE(std::string::npos, v.matched.find(c.ruleId)) << v.matched;
  }
  if (c.type == KV_AS_TYPE_UNKNOWN) {
    EXPECT_EQ(KV_AS_GRAY_UNKNOWN, v.category);
  }
}

// The text part is harmless and the content is the same for every caller, so the file name and the
// declared type make the difference: "invoice.pdf.exe" is expected to be malware, "report.pdf" to
// stay unknown.
Mail Attachment(const std::string& fileName, const std::string& type) {
  Mail mail = PlainMail("Your documents", "Please see the attached file.");
  // The content literal is split after \x90 because a hex escape takes in all hex digits that
  // follow, and the "b" of "binary" is one.
  mail.parts.push_back({type,
                        "MZ\x90"
                        "binary",
                        "", fileName});
  return mail;
}

// There is no plain text part, so the verdict has to come from the HTML and the headers. One
// phrase stands inside a link, and another only inside a script element.
Mail HtmlPhish() {
  Mail mail;
  mail.headers = {{"From", "Mailbox Team <it@example.org>"}, {"Subject", "Action required"}};
  mail.parts = {{"text/html; charset=utf-8",
                 "<html><body><p>Your mailbox will be suspended today.</p>"
                 "<p>Please <a href=\"http://192.0.2.44/owa/login\">verify your account</a> now.</p>"
                 "<script>var x='verify your password';</script></body></html>",
                 "utf-8", ""}};
  return mail;
}

// Adds two list headers to the plain mail and mentions unsubscribing in the body, for the mailing
// list category.
Mail Newsletter() {
  Mail mail = PlainMail("Weekly digest: garden news", "Our tips for the season. To unsubscribe click below.");
  mail.headers.push_back({"List-Unsubscribe", "<mailto:leave@lists.example.org>"});
  mail.headers.push_back({"Precedence", "bulk"});
  return mail;
}

// Also graymail, but expected in a different category from the newsletter, so the pair shows that
// the category follows from the matched rules.
Mail SocialNotice() {
  Mail mail = PlainMail("Anna commented on your post", "See what your friends are saying. View the post.");
  mail.headers.push_back({"X-Social-Notification", "comment"});
  return mail;
}

// The Reply-To address differs from the one in From, and the body asks for gift cards. The
// expected verdict is suspicious, not spam or phishing.
Mail CeoFraud() {
  Mail mail = PlainMail("Urgent: payment request", "I need you to buy gift cards today. Keep this quiet.");
  mail.headers.push_back({"Reply-To", "boss.private@gmail.com"});
  return mail;
}

// The two unknown rows pass a null rule id because no particular match is expected of them.
INSTANTIATE_TEST_SUITE_P(
    MailTypes, VerdictTable,
    ::testing::Values(
        VerdictCase{"clean", PlainMail("Minutes of Tuesday", "Hello team, the minutes are below."), KV_AS_TYPE_UNKNOWN,
                    0, nullptr},
        VerdictCase{"spam", PlainMail("Cheap meds and replica watches", "Online pharmacy, no prescription needed!"),
                    KV_AS_TYPE_SPAM, 0, "S3001"},
        VerdictCase{"advance_fee",
                    PlainMail("Hello friend",
                              "You have won. A transfer of funds of ten million dollars "
                              "to the beneficiary. 100% free, act now."),
                    KV_AS_TYPE_SPAM, 0, "S3005"},
        VerdictCase{"phishing_html", HtmlPhish(), KV_AS_TYPE_PHISHING, 0, "P2003"},
        VerdictCase{"malware_executable", Attachment("invoice.pdf.exe", "application/x-msdownload"), KV_AS_TYPE_MALWARE,
                    0, "M1002"},
        VerdictCase{"malware_script", Attachment("update.js", "application/javascript"), KV_AS_TYPE_MALWARE, 0,
                    "M1001"},
        VerdictCase{"suspicious", CeoFraud(), KV_AS_TYPE_SUSPICIOUS, 0, "U4001"},
        VerdictCase{"graymail_list", Newsletter(), KV_AS_TYPE_GRAYMAIL, KV_AS_GRAY_MML, "G5001"},
        VerdictCase{"graymail_social", SocialNotice(), KV_AS_TYPE_GRAYMAIL, KV_AS_GRAY_SOCIAL_NETWORK, "G5005"},
        VerdictCase{"document_attachment", Attachment("report.pdf", "application/pdf"), KV_AS_TYPE_UNKNOWN, 0,
                    nullptr}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// The version text joins the engine version 1.2.0 and the rule patch 1057.001 with a hyphen. The
// score, rule ids and rule count belong to the shipped rules, so a change to that folder can
// require new values here.
TEST_F(KorviFixture, XHeadersCarryTypeScoreVersionAndRuleIds) {
  Verdict v = Scan(rules_, ctx_, meta_, PlainMail("Cheap meds", "viagra from our online pharmacy"));
  ASSERT_EQ(KV_AS_TYPE_SPAM, v.type);
  EXPECT_DOUBLE_EQ(6.0, v.score);
  EXPECT_EQ("Spam; score=6.00; level=4", v.result);
  EXPECT_EQ("1.2.0-1057.001", v.version);
  EXPECT_EQ("S3001,S3002", v.matched);
  int a = 0, b = 0, c = 0, d = 0, rule = 0, count = 0;
  EXPECT_EQ(1, KV_AS_getEngineVer(&a, &b, &c, &d));
  EXPECT_EQ(1, a);
  EXPECT_EQ(2, b);
  char patch[128];
  // a and b are reused for the rule set's numbers, so the engine version has to be checked before
  // this call.
  EXPECT_EQ(1, KV_AS_getRuleVer(rules_, &a, &b, &count, &rule, patch, sizeof(patch)));
  EXPECT_EQ(1057, rule);
  EXPECT_STREQ("1057.001", patch);
  EXPECT_EQ(31, count);
}

// Scan turns a null header into an empty string, which is why matched is compared with "".
TEST_F(KorviFixture, NoRuleMatchedGivesNoRuleIdHeaderAndCleanEmptiesTheMeta) {
  Verdict v = Scan(rules_, ctx_, meta_, PlainMail("Lunch", "See you at noon."));
  EXPECT_EQ(KV_AS_TYPE_UNKNOWN, v.type);
  EXPECT_EQ("", v.matched);
  EXPECT_EQ("Unknown; score=0.00; level=4", v.result);
  // After KV_AS_cleanMeta the results are gone until the next scan.
  int type = 0, size = 4;
  // Scan has already called KV_AS_cleanMeta as its last step, so these calls meet an emptied
  // object.
  EXPECT_EQ(KV_AS_E_NOT_SCANNED, KV_AS_getMetaResult(meta_, KV_AS_RESULT_TYPE, &type, &size));
  EXPECT_EQ(nullptr, KV_AS_getXHeader(meta_, KV_AS_XHDR_RESULT));
}

TEST_F(KorviFixture, UrlsFromTextAndHtmlReportedOnceEachWithoutScriptContent) {
  Mail mail = PlainMail("Links", "Read www.example.com/a and https://example.org/b. Again: https://example.org/b");
  mail.parts.push_back({"text/html",
                        "<p><a href=' http://example.net/c?x=1 '>c</a> <img src=\"https://cdn.example/i.png\">"
                        "<a href=\"mailto:x@example.com\">m</a><script>var u='http://hidden.example/';"
                        "</script></p>",
                        "", ""});
  Verdict v = Scan(rules_, ctx_, meta_, mail);
  // The order is that of the parts, then of the text within each. The address without a scheme
  // stays as written, the full stop after "b" is left out, the repeated URL appears once, and the
  // blanks around the href value are gone. The mailto link and the URL in the script are missing
  // on purpose.
  std::vector<std::string> expected = {"www.example.com/a", "https://example.org/b", "http://example.net/c?x=1",
                                       "https://cdn.example/i.png"};
  EXPECT_EQ(expected, v.urls);
}

// Scan still installs the URL callback, so the empty list is the effect of the option.
TEST_F(KorviFixture, UrlCallbackOffWithOptionZero) {
  const int zero = 0;
  ASSERT_EQ(1, KV_AS_setCtxOption(ctx_, KV_AS_OPT_EXTRACT_URLS, &zero, 4));
  Verdict v = Scan(rules_, ctx_, meta_, PlainMail("Links", "Read https://example.org/b"));
  EXPECT_TRUE(v.urls.empty());
}

// Shared by the converter and its test, since the callback is a plain function. The test sets it
// to zero before scanning.
int g_charsetCalls = 0;
// Converts Latin-1 to UTF-8 and refuses any other pair of charsets with -1. Bytes from 0x80 up
// become two bytes: 0xFC gives 0xC0 | 3 = 0xC3 and 0x80 | 0x3C = 0xBC, the form in which the
// test's rule spells that letter.
int Latin1ToUtf8(const char* from, const char* to, const char* in, unsigned int length, char* out, unsigned int* size) {
  ++g_charsetCalls;
  if (strcmp(from, "iso-8859-1") != 0 || strcmp(to, "utf-8") != 0) return -1;
  unsigned int used = 0;
  // The bound leaves room for a two-byte character and the closing NUL: with a size of 4, one such
  // character fills bytes 0 and 1 and the NUL goes to byte 2.
  for (unsigned int i = 0; i < length && used + 3 < *size; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out[used++] = static_cast<char>(c);
    } else {
      out[used++] = static_cast<char>(0xC0 | (c >> 6));
      out[used++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out[used] = 0;
  return 0;
}

TEST_F(KorviFixture, BodiesInOtherCharsetsGoThroughTheCharsetCallback) {
  ASSERT_EQ(1, KV_AS_setMetaCallback(meta_, KV_AS_CB_CHARSET, reinterpret_cast<void*>(&Latin1ToUtf8), nullptr));
  // The pattern holds UTF-8 bytes while the mail body holds Latin-1, so the rule can match only
  // after a conversion.
  WriteRuleFolder(folder_.path() + "/r",
                  "korvi-rules 1.0\nversion 1\npatch 1.0\n"
                  "rule X1 spam 6 body /gr\xc3\xbc\xc3\x9f/i\n");
  KV_AS_RULESET own = nullptr;
  ASSERT_EQ(1, KV_AS_initRuleSet(0, (folder_.path() + "/r").c_str(), nullptr, &own));
  g_charsetCalls = 0;
  Mail mail = PlainMail("Hallo", "");
  // Replaces the plain part, leaving one body to convert and hence one expected call. The literal
  // is split before "e" because that letter would be read as part of the hex escape.
  mail.parts = {{"text/plain; charset=iso-8859-1",
                 "Viele Gr\xfc\xdf"
                 "e",
                 "iso-8859-1", ""}};
  Verdict v = Scan(own, ctx_, meta_, mail);
  EXPECT_EQ(1, g_charsetCalls);
  EXPECT_EQ(KV_AS_TYPE_SPAM, v.type);
  // Without a converter from the caller the engine converts on its own.
  ASSERT_EQ(1, KV_AS_setMetaCallback(meta_, KV_AS_CB_CHARSET, nullptr, nullptr));
  v = Scan(own, ctx_, meta_, mail);
  // The count staying at 1 shows that the second match came about without the callback.
  EXPECT_EQ(1, g_charsetCalls);
  EXPECT_EQ(KV_AS_TYPE_SPAM, v.type);
  KV_AS_uninitRuleSet(own);
}

// The subject mixes a base64 word and a quoted-printable word in different charsets, with plain
// text between them. The body is empty, so the match has to come from the headers.
TEST_F(KorviFixture, EncodedHeaderWordsAreDecodedBeforeMatching) {
  Mail mail = PlainMail("=?utf-8?B?Q2hlYXAgbWVkcw==?= and =?iso-8859-1?Q?replica_watches?=", "");
  Verdict v = Scan(rules_, ctx_, meta_, mail);
  EXPECT_NE(std::string::npos, v.matched.find("S3001")) << v.matched;
}

TEST_F(KorviFixture, AttachedMessageIsOpenedWithItsOwnParts) {
  // The inner message holds a base64 text part and an attachment with an executable file name.
  // Both must be found: the text through S3003, the attachment through the malware type, which
  // outranks the spam match.
  std::string inner =
      "From: a@example.org\r\nSubject: hi\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "WW91IGhhdmUgd29uISBDbGFpbSB5b3VyIHByaXpl\r\n"  // "You have won! Claim your prize"
      "--b1\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"setup.scr\"\r\n\r\nxx\r\n--b1--\r\n";
  Mail mail = PlainMail("Fwd", "see attached");
  mail.parts.push_back({"message/rfc822", inner, "", ""});
  Verdict v = Scan(rules_, ctx_, meta_, mail);
  EXPECT_EQ(KV_AS_TYPE_MALWARE, v.type) << v.matched;
  EXPECT_NE(std::string::npos, v.matched.find("S3003")) << v.matched;

  // With a nesting depth of 0 the same mail is unknown, which shows that the first verdict came
  // from inside the attached message.
  const int zero = 0;
  ASSERT_EQ(1, KV_AS_setCtxOption(ctx_, KV_AS_OPT_NESTED_DEPTH, &zero, 4));
  v = Scan(rules_, ctx_, meta_, mail);
  EXPECT_EQ(KV_AS_TYPE_UNKNOWN, v.type) << v.matched;
}

TEST_F(KorviFixture, DetectionLevelMovesTheSpamThreshold) {
  // 4.0 points of spam (2.0 text, 2.0 URL): under the threshold 5 at level 4,
  // over it at level 6 (threshold 3.5).
  Mail mail = PlainMail("Offer", "limited time offer at https://deals.example.click/x");
  struct {
    int level;
    int type;
  } cases[] = {{1, KV_AS_TYPE_UNKNOWN}, {4, KV_AS_TYPE_UNKNOWN}, {6, KV_AS_TYPE_SPAM}};
  for (const auto& c : cases) {
    ASSERT_EQ(1, KV_AS_setCtxOption(ctx_, KV_AS_OPT_LEVEL, &c.level, 4));
    Verdict v = Scan(rules_, ctx_, meta_, mail);
    EXPECT_EQ(c.type, v.type) << "level " << c.level << ": " << v.result;
    // The score is the same at every level: the level moves the threshold and leaves the rule
    // weights alone.
    EXPECT_DOUBLE_EQ(4.0, v.score);
  }
}

struct OptionCase {
  int id;
  int value;
  // The length passed to the engine, which may differ from the real size of value.
  int size;
  bool accepted;
};

TEST_F(KorviFixture, OptionsOutsideTheirRangeAreRefused) {
  // Option 303 is tried on both sides of its limits: 1 and 6 are accepted, 0 and 7 refused. The
  // value 4 lies within them and is refused for its size of 2 alone.
  const OptionCase cases[] = {{303, 1, 4, true},  {303, 6, 4, true},  {303, 0, 4, false}, {303, 7, 4, false},
                              {303, 4, 2, false}, {402, 0, 4, false}, {102, 0, 4, false}, {999, 1, 4, false}};
  for (const OptionCase& c : cases) {
    EXPECT_EQ(c.accepted ? 1 : 0, KV_AS_setCtxOption(ctx_, c.id, &c.value, c.size)) << c.id << "=" << c.value;
  }
  EXPECT_EQ(0, KV_AS_setCtxOption(ctx_, 301, "", 0));
  // The id, value and size are those of the first accepted case, so only the null context can
  // cause the refusal.
  EXPECT_EQ(0, KV_AS_setCtxOption(nullptr, 303, &cases[0].value, 4));
}

// A run of n letters "a" can be split between the nested repeats in 2^(n-1) ways, 4 for "aaa", and
// without a "b" none of them leads to a match. The scan must still succeed, with the rule counted
// as not matched.
TEST_F(KorviFixture, HostileBodyIsScannedWithinTheBacktrackingBudget) {
  WriteRuleFolder(folder_.path() + "/r",
                  "korvi-rules 1.0\nversion 1\npatch 1.0\n"
                  "rule X1 spam 6 body /(a+)+b/\n");
  KV_AS_RULESET own = nullptr;
  ASSERT_EQ(1, KV_AS_initRuleSet(0, (folder_.path() + "/r").c_str(), nullptr, &own));
  Verdict v = Scan(own, ctx_, meta_, PlainMail("x", std::string(5000, 'a')));
  EXPECT_EQ(KV_AS_TYPE_UNKNOWN, v.type);
  KV_AS_uninitRuleSet(own);
}

}  // namespace
}  // namespace korvi_test

namespace korvi_test {
namespace {

// Bytes of any kind in every field: each mail gets a verdict, none breaks a scan.
TEST_F(KorviFixture, ArbitraryBytesInHeadersAndBodiesAreScanned) {
  // The fixed seed makes every run produce the same mails, so a failure can be repeated. The
  // unsigned arithmetic wraps round by definition.
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const char* const types[] = {
      "text/plain", "text/html", "message/rfc822", "application/pdf", "text/plain; charset=\"", ""};
  for (int i = 0; i < 200; ++i) {
    std::string bytes(next() % 3000, '\0');
    // Takes higher bits because the lowest bits of such a generator repeat after a short cycle.
    for (char& c : bytes) c = static_cast<char>(next() >> 16);
    // Every third mail wraps the bytes in an encoded word and a link, so that damaged input also
    // gets past the first check for these forms.
    if (i % 3 == 0) bytes = "=?utf-8?B?" + bytes + "?= <a href='http://x/" + bytes + "'>";
    Mail mail;
    mail.headers = {{"Subject", bytes.substr(0, 200)}, {"From", bytes.substr(0, 50)}};
    // Odd mails declare a charset and every fifth has a file name, so the optional fields are also
    // seen absent, which AddMail passes on as null.
    mail.parts = {{types[i % 6], bytes, i % 2 ? "iso-8859-1" : "", i % 5 ? "" : bytes.substr(0, 20)}};
    Verdict v = Scan(rules_, ctx_, meta_, mail);
    EXPECT_GE(v.type, KV_AS_TYPE_UNKNOWN);
    EXPECT_FALSE(v.result.empty());
  }
}

}  // namespace
}  // namespace korvi_test
