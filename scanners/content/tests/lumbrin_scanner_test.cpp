// The content filter on mails deposited through the simulated server, with
// the filtering library started in the test process: hits in the header and
// the bodies of MIME and Notes mail and what each action leaves (mail box,
// quarantine and approval databases, detection log, notifications), rules
// that must match in every part they name, bodies in Japanese charsets and
// long non-ASCII Notes bodies, and mails the filter cannot scan.
#include <gtest/gtest.h>
#include <iconv.h>

#include "KvScanText.h"
#include "../../../platform/notes/tests/notes_body_shapes.h"
#include "lumbrin_fixture.h"
#include "notes/nls.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"

namespace {

// A single-part text mail.
std::string TextMail(const std::string& subject, const std::string& body, const std::string& charset = "us-ascii",
                     const std::string& encoding = "7bit") {
  return "From: alice@acme.example\r\nTo: bob@acme.example\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + charset +
         "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body + "\r\n";
}

// UTF-8 text in another charset (iconv).
std::string Encode(const std::string& utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* outPtr = &out[0];
  size_t outLeft = out.size();
  size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  if (done != static_cast<size_t>(-1)) iconv(cd, nullptr, nullptr, &outPtr, &outLeft);  // the shift back
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return done == static_cast<size_t>(-1) ? "" : out;
}

std::string Lmbcs(const std::string& utf8) { return KvScanText::Utf8ToLmbcs(utf8); }

using ContentScannerTest = LumbrinTest;

TEST_F(ContentScannerTest, HeaderAndBodyHitsTakeTheFiltersAction) {
  struct Case {
    const char* what;
    const char* action;
    ContentRule rule;
    std::string mail;
    uint16_t outcome;
    std::vector<std::string> logged;  // the start of each detection-log row
    const char* database;             // where the mail went (null: gone)
  } cases[] = {
      {"subject keyword, quarantine", "Q", {"Secrets", {"project falcon"}, {"1"}, "N"},
       TextMail("about project FALCON", "plain"), KvScanner::kOutcomeQuarantined,
       {"Mail header|Customized Rule - Secrets|NQ"}, kQuarantineDb},
      {"body keyword, block", "B", {"Secrets", {"project falcon"}, {}, "Y"},
       TextMail("hello", "the project falcon plans"), KvScanner::kOutcomeBlocked,
       {"Mail body|Customized Rule - Secrets|"}, nullptr},
      {"pass: the header hit is logged and the scan goes on to the body", "P", {"Secrets", {"falcon"}, {"1"}, "Y"},
       TextMail("falcon", "falcon again"), KvScanner::kOutcomePassed,
       {"Mail header|Customized Rule - Secrets|", "Mail body|Customized Rule - Secrets|"}, kMailBoxDb},
      {"sender", "Q", {"From outside", {"alice@acme"}, {"2"}, "N"}, TextMail("hello", "plain"),
       KvScanner::kOutcomeQuarantined, {"Mail header|Customized Rule - From outside|"}, kQuarantineDb},
      {"expression with .AND.", "Q", {"Both words", {"strictly confidential .AND. do not distribute"}, {}, "Y"},
       TextMail("hello", "This is strictly confidential. Do not distribute it."), KvScanner::kOutcomeQuarantined,
       {"Mail body|Customized Rule - Both words|"}, kQuarantineDb},
      {"only one of the .AND. words", "Q", {"Both words", {"strictly confidential .AND. do not distribute"}, {}, "Y"},
       TextMail("hello", "This is strictly confidential."), KvScanner::kOutcomePassed, {}, kMailBoxDb},
      {"case-sensitive expression", "Q", {"Case", {"Falcon"}, {}, "Y", {}, "N", "Y"}, TextMail("hello", "falcon"),
       KvScanner::kOutcomePassed, {}, kMailBoxDb},
      {"quoted-printable body", "B", {"QP", {"caf\xc3\xa9 noir"}, {}, "Y"},
       TextMail("hello", "un caf=C3=A9 noir", "utf-8", "quoted-printable"), KvScanner::kOutcomeBlocked,
       {"Mail body|Customized Rule - QP|"}, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::string& e : c.rule.expressions) e = Lmbcs(e);
    KvRegKey* rule = RuleKey(std::string("rule") + std::to_string(&c - cases), c.action, {c.rule});
    KvLumbrinScanner* scanner = Scanners(rule);
    NOTEID id = DepositMime(c.mail);
    size_t logged = Documents(kVirusLogDb).size();
    size_t quarantined = Documents(kQuarantineDb).size();
    auto held = OpenHeld(id);
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
    held.reset();
    std::vector<std::string> rows = LoggedSince(logged);
    ASSERT_EQ(c.logged.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(0u, rows[i].find(c.logged[i])) << rows[i];
    EXPECT_EQ(c.database != nullptr && std::string(c.database) == kMailBoxDb, InMailBox(id));
    EXPECT_EQ(c.database != nullptr && std::string(c.database) == kQuarantineDb ? quarantined + 1 : quarantined,
              Documents(kQuarantineDb).size());
    if (c.database != nullptr && std::string(c.database) == kQuarantineDb) {
      EXPECT_EQ("CT", ItemText(kQuarantineDb, Documents(kQuarantineDb).back(), "I_Blocktype"));
    }
  }
}

TEST_F(ContentScannerTest, AMatchAllRuleFiresOnlyWhenEveryPartMatched) {
  KvRegKey* rule = RuleKey("ruleAll", "B", {{"Everywhere", {"falcon"}, {"1"}, "Y", {}, "Y"}});
  KvLumbrinScanner* scanner = Scanners(rule);
  struct {
    std::string subject, body;
    uint16_t outcome;
  } cases[] = {{"falcon", "nothing", KvScanner::kOutcomePassed},
               {"nothing", "falcon", KvScanner::kOutcomePassed},
               {"falcon", "a falcon", KvScanner::kOutcomeBlocked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject + "/" + c.body);
    auto held = OpenHeld(DepositMime(TextMail(c.subject, c.body)));
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
  }
}

TEST_F(ContentScannerTest, RedirectAndAFailedQuarantineLeaveTheMailWhereTheyShould) {
  KvLumbrinScanner* redirect = Scanners(RuleKey("ruleRedirect", "R", {{"Approval", {"budget"}, {"1"}, "N"}}));
  NOTEID first = DepositMime(TextMail("budget 2026", "figures"));
  {
    auto held = OpenHeld(first);
    KvRegKey* bound = BindNotifications(&held->handle);
    AddValues(Sub(bound, "Redirect"), {List("RedirectSendTo", {"CN=Admin/O=Acme"})});
    EXPECT_EQ(KvScanner::kOutcomeRedirected, Scan(redirect, held.get()));
  }
  EXPECT_EQ(1u, Documents(kApprovalDb).size());

  KvLumbrinScanner* quarantine = Scanners(RuleKey("ruleQuarantine", "Q", {{"Secrets", {"falcon"}, {"1"}, "N"}}));
  NOTEID second = DepositMime(TextMail("falcon", "plain"));
  ASSERT_EQ(0, unlink((dir_ + "/" + kQuarantineDb).c_str()));
  ASSERT_EQ(0, mkdir((dir_ + "/" + kQuarantineDb).c_str(), 0700));  // cannot be opened as a database
  size_t logged = Documents(kVirusLogDb).size();
  auto held = OpenHeld(second);
  EXPECT_EQ(KvScanner::kOutcomeActionFailed, Scan(quarantine, held.get()));
  held.reset();
  EXPECT_TRUE(InMailBox(second));
  std::vector<std::string> rows = LoggedSince(logged);
  ASSERT_EQ(1u, rows.size());
  EXPECT_NE(std::string::npos, rows[0].find("|")) << rows[0];
}

TEST_F(ContentScannerTest, NotesBodiesAreScannedWholeWhateverTheirLength) {
  KvLumbrinScanner* scanner = Scanners(RuleKey("ruleNotes", "Q", {{"Secrets", {"falcon"}, {}, "Y"}}));
  // A rich-text body of about 200 KB of non-ASCII text with the keyword at
  // its very end: converted piece by piece, none of it is lost.
  std::string filler;
  while (filler.size() < 200000) filler += "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac ";
  const std::string lmbcs = Lmbcs(filler + "falcon");
  std::string source = "From \"CN=Alice/O=Acme\"\nTo \"CN=Bob/O=Acme\"\nSubject \"long\"\nText \"" + lmbcs + "\"\n";
  NOTEID id = DepositNotes(source);
  ASSERT_NE(0u, id);
  auto held = OpenHeld(id);
  ASSERT_FALSE(held->mail.IsRFC822Message());
  EXPECT_EQ(KvScanner::kOutcomeQuarantined, Scan(scanner, held.get()));

  NOTEID clean = DepositNotes("From \"CN=Alice/O=Acme\"\nTo \"CN=Bob/O=Acme\"\nSubject \"short\"\nText \"" +
                              Lmbcs(filler) + "\"\n");
  auto cleanHeld = OpenHeld(clean);
  EXPECT_EQ(KvScanner::kOutcomePassed, Scan(scanner, cleanHeld.get()));
}

// A Notes mail shows its body however its items are typed and split: a
// "Body" of text or a text list, text items beside the rich text, rich text
// split over items (the next item starting a new paragraph), a mail with no
// body at all but an attachment. Each is read as the client shows it; a
// rich text that cannot be read takes the rule's action for unreadable
// content. The same shapes without the keyword pass unlogged.
TEST_F(ContentScannerTest, NotesBodiesOfEveryShapeAreReadAsTheClientShowsThem) {
  KvRegKey* rule =
      RuleKey("ruleShapes", "Q", {{"Secrets", {"falcon"}, {}, "Y", {"1"}}}, {Text("AttachmentAction", "Y")});
  AddValues(Sub(rule, "UnscanFile"), {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", "Q")});
  KvLumbrinScanner* scanner = Scanners(rule);
  enum Shape { kTextBody, kTextListBody, kTextBesideRich, kSplitParagraphs, kNoBodyAttachment, kDamagedRich };
  auto shape = [&](NOTEHANDLE note, Shape kind, const std::string& words) {
    using notes_test::BodyShape;
    const std::string text = "the " + words + " plans";
    switch (kind) {
      case kTextBody:
        ASSERT_EQ(NOERROR, notes_test::AppendBody(note, BodyShape::kText, "", text));
        break;
      case kTextListBody:
        ASSERT_EQ(NOERROR, notes_test::AppendBody(note, BodyShape::kTextList, "plans", words + " team"));
        break;
      case kTextBesideRich:
        ASSERT_EQ(NOERROR, notes_test::AppendBody(note, BodyShape::kTextBesideRich, "hello", text));
        break;
      case kSplitParagraphs:
        ASSERT_EQ(NOERROR, notes_test::AppendBody(note, BodyShape::kSplitParagraphs, "hello", words + " plans"));
        break;
      case kNoBodyAttachment:
        ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", "notes.txt", text.data(),
                                                 static_cast<DWORD>(text.size()), 0, nullptr, 0));
        break;
      case kDamagedRich: {
        // A text record that says it runs past the end of its item.
        std::string record("\x85\xFF\x40\x00\x01\x00\x00\x0A", 8);
        record += text;
        ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, record.data(),
                                         static_cast<DWORD>(record.size())));
        break;
      }
    }
  };
  const struct {
    const char* what;
    Shape kind;
    const char* logged;  // the start of the one detection-log row
  } cases[] = {
      {"a text body", kTextBody, "Mail body|Customized Rule - Secrets|NQ"},
      {"a text-list body", kTextListBody, "Mail body|Customized Rule - Secrets|NQ"},
      {"a text item beside the rich text", kTextBesideRich, "Mail body|Customized Rule - Secrets|NQ"},
      {"a new paragraph in the next rich-text item", kSplitParagraphs, "Mail body|Customized Rule - Secrets|NQ"},
      {"no body, an attachment", kNoBodyAttachment, "notes.txt|Customized Rule - Secrets|NQ"},
      {"a rich text that cannot be read", kDamagedRich, "Mail body|Unreadable content: the rich text cannot be read"},
  };
  for (const auto& c : cases) {
    for (bool keyword : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (keyword ? ", keyword" : ", clean"));
      NOTEID id = DepositNotes("From \"CN=Alice/O=Acme\"\nTo \"CN=Bob/O=Acme\"\nSubject \"shapes\"\nText \"x\"\n");
      ASSERT_NE(0u, id);
      {
        auto held = OpenHeld(id);
        NOTEHANDLE note = held->note.get();
        while (NSFItemIsPresent(note, "Body", 4)) ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
        shape(note, c.kind, keyword ? "falcon" : "sparrow");
        ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
      }
      const bool hit = keyword || c.kind == kDamagedRich;
      size_t logged = Documents(kVirusLogDb).size();
      auto held = OpenHeld(id);
      EXPECT_EQ(hit ? KvScanner::kOutcomeQuarantined : KvScanner::kOutcomePassed, Scan(scanner, held.get()));
      std::vector<std::string> rows = LoggedSince(logged);
      if (!hit) {
        EXPECT_TRUE(rows.empty()) << ::testing::PrintToString(rows);
        continue;
      }
      EXPECT_EQ(1u, rows.size()) << ::testing::PrintToString(rows);
      if (rows.size() == 1) EXPECT_EQ(0u, rows[0].find(c.logged)) << rows[0];
    }
  }
}

// A text record that says it runs past the end of its item: a rich text
// that cannot be read.
std::string DamagedRichText(const std::string& text) {
  std::string record("\x85\xFF\x40\x00\x01\x00\x00\x0A", 8);
  return record + text;
}

// A mail kept as MIME parts with a rich-text "Body" beside them: a client
// set to show Notes bodies shows the rich text, another the MIME parts, so
// a keyword in either (or in a file of the rich text that no part holds) is
// found; a rich text beside them that cannot be read takes the rule's
// action for unreadable content. Clean mails of the same shapes pass
// unlogged.
TEST_F(ContentScannerTest, ARichTextBodyBesideTheMimePartsIsScannedToo) {
  KvRegKey* rule = RuleKey("ruleBeside", "Q", {{"Secrets", {"falcon"}, {}, "Y", {"1"}}});
  AddValues(Sub(rule, "UnscanFile"), {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", "Q")});
  KvLumbrinScanner* scanner = Scanners(rule);
  using notes_test::BodyShape;
  enum Beside { kRich, kSplitRich, kTextItem, kDamaged, kFile };
  const struct {
    const char* what;
    Beside beside;
    bool mimeKeyword, richKeyword;
    const char* logged;  // the start of the one detection-log row, or null: passed unlogged
  } cases[] = {
      {"the keyword in the rich text only", kRich, false, true, "Mail body|Customized Rule - Secrets|NQ"},
      {"the keyword in a later rich-text item only", kSplitRich, false, true, "Mail body|Customized Rule - Secrets|NQ"},
      {"the keyword in a text item beside the parts", kTextItem, false, true, "Mail body|Customized Rule - Secrets|NQ"},
      {"the keyword in the MIME parts only", kRich, true, false, "Mail body|Customized Rule - Secrets|NQ"},
      {"the keyword in both", kRich, true, true, "Mail body|Customized Rule - Secrets|NQ"},
      {"the keyword in a file of the rich text", kFile, false, true, "plans.txt|Customized Rule - Secrets|NQ"},
      {"clean, a file of the rich text", kFile, false, false, nullptr},
      {"a rich text that cannot be read", kDamaged, false, false,
       "Mail body|Unreadable content: the rich text cannot be read"},
      {"clean in both", kRich, false, false, nullptr},
      {"clean, split rich text", kSplitRich, false, false, nullptr},
      {"clean, a text item", kTextItem, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NOTEID id = DepositMime(TextMail("beside", c.mimeKeyword ? "the falcon plans" : "the sparrow plans"));
    {
      auto held = OpenHeld(id);
      NOTEHANDLE note = held->note.get();
      ASSERT_TRUE(held->mail.IsRFC822Message());
      const std::string words = c.richKeyword ? "falcon" : "sparrow";
      switch (c.beside) {
        case kRich:
          ASSERT_EQ(NOERROR, notes_test::AppendBody(note, BodyShape::kSplitParagraphs, "the " + words, "plans"));
          break;
        case kSplitRich:
          ASSERT_EQ(NOERROR, notes_test::AppendBody(note, BodyShape::kSplitParagraphs, "hello", words + " plans"));
          break;
        case kTextItem: {
          const std::string text = "the " + words + " plans";
          ASSERT_EQ(NOERROR,
                    NSFItemAppend(note, 0, "Body", 4, TYPE_TEXT, text.data(), static_cast<DWORD>(text.size())));
          break;
        }
        case kFile: {
          const std::string text = "the " + words + " plans";
          char stored[64] = {0};
          ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", "plans.txt", text.data(),
                                                   static_cast<DWORD>(text.size()), 0, stored, sizeof stored));
          HCOMPOUNDTEXT body = NULLHANDLE;
          ASSERT_EQ(NOERROR, CompoundTextCreate(note, "Body", &body));
          ASSERT_EQ(NOERROR, CompoundTextAddFileHotspotSA(body, stored, "plans.txt"));
          ASSERT_EQ(NOERROR, CompoundTextClose(body, nullptr, nullptr, nullptr, 0));
          break;
        }
        case kDamaged: {
          const std::string value = DamagedRichText("the sparrow plans");
          ASSERT_EQ(NOERROR,
                    NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size())));
          break;
        }
      }
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    }
    size_t logged = Documents(kVirusLogDb).size();
    auto held = OpenHeld(id);
    ASSERT_TRUE(held->mail.IsRFC822Message());
    EXPECT_EQ(c.logged ? KvScanner::kOutcomeQuarantined : KvScanner::kOutcomePassed, Scan(scanner, held.get()));
    ASSERT_NO_FATAL_FAILURE(ExpectLoggedSince(logged, c.logged));
  }
}

// A document of the database scans whose rich text cannot be read is not
// passed as read: the detection log says so, and the rule's action for
// unreadable content is taken. A readable document of the same form is
// passed unlogged.
TEST_F(ContentScannerTest, ADatabaseDocumentWhoseRichTextCannotBeReadIsLogged) {
  const struct {
    const char* what;
    const char* action;
    bool damaged;
    uint16_t outcome;
    const char* logged;
  } cases[] = {
      {"quarantined", "Q", true, KvScanner::kOutcomeQuarantined,
       "Mail body|Unreadable content: the rich text cannot be read"},
      {"passed, but logged", "P", true, KvScanner::kOutcomePassed,
       "Mail body|Unreadable content: the rich text cannot be read"},
      {"a readable document", "Q", false, KvScanner::kOutcomePassed, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KvRegKey* rule = RuleKey(std::string("ruleDocument") + c.action + (c.damaged ? "D" : "R"), "B",
                             {{"Secrets", {"falcon"}, {}, "Y"}});
    AddValues(Sub(rule, "UnscanFile"), {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", c.action)});
    KvLumbrinScanner* scanner = Scanners(rule);
    auto body = [&](domsim::NoteGuard& note) {
      const std::string value =
          c.damaged ? DamagedRichText("the sparrow plans") : notes_test::RichTextRecords("the sparrow plans");
      ASSERT_FALSE(value.empty());
      ASSERT_EQ(NOERROR, NSFItemAppend(note.get(), 0, "Body", 4, TYPE_COMPOSITE, value.data(),
                                       static_cast<DWORD>(value.size())));
    };
    NOTEID id = 0;
    ASSERT_NO_FATAL_FAILURE(StoreDocument(body, &id));
    size_t logged = Documents(kVirusLogDb).size();
    auto held = OpenHeld(id);
    ASSERT_FALSE(held->mail.IsMail());
    held->handle.SetTaskType(KvActionHandle::kManualScan);
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
    ASSERT_NO_FATAL_FAILURE(ExpectLoggedSince(logged, c.logged));
  }
}

TEST_F(ContentScannerTest, JapaneseBodiesInTheirOwnCharsets) {
  const std::string keyword = "\xe6\xa9\x9f\xe5\xaf\x86";  // "confidential"
  const std::string text = "\xe3\x81\x93\xe3\x82\x8c\xe3\x81\xaf" + keyword + "\xe3\x81\xa7\xe3\x81\x99";
  KvLumbrinScanner* scanner = Scanners(RuleKey("ruleJapanese", "B", {{"Japanese", {Lmbcs(keyword)}, {"1"}, "Y"}}));
  struct {
    const char* charset;
    std::string body;
  } cases[] = {{"iso-2022-jp", Encode(text, "ISO-2022-JP")}, {"shift_jis", Encode(text, "SHIFT_JIS")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    ASSERT_FALSE(c.body.empty());
    auto held = OpenHeld(DepositMime(TextMail("mail", c.body, c.charset, c.charset[0] == 'i' ? "7bit" : "8bit")));
    EXPECT_EQ(KvScanner::kOutcomeBlocked, Scan(scanner, held.get()));
  }
  // The keyword inside a sentence of the subject, encoded as the header
  // says (no blank around it, as Japanese is written).
  std::string word = Base64(Encode(text, "ISO-2022-JP"));
  word.erase(word.find("\r\n"));
  auto held = OpenHeld(DepositMime(TextMail("=?ISO-2022-JP?B?" + word + "?=", "nothing")));
  EXPECT_EQ(KvScanner::kOutcomeBlocked, Scan(scanner, held.get()));
}

TEST_F(ContentScannerTest, AMailTheFilterCannotScanTakesTheUnscannableAction) {
  // No "DLPFilter" subkey: the setting has no scan option.
  struct {
    const char* what;
    const char* enabled;
    const char* action;
    uint16_t outcome;
    bool inMailBox;
  } cases[] = {{"quarantined", "Y", "Q", KvScanner::kOutcomeQuarantined, false},
               {"blocked", "Y", "B", KvScanner::kOutcomeBlocked, false},
               {"a delete takes the whole mail to quarantine", "Y", "D", KvScanner::kOutcomeQuarantined, false},
               {"passed, but logged", "Y", "P", KvScanner::kOutcomePassed, true},
               {"switched off: passed, but logged", "N", "Q", KvScanner::kOutcomePassed, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KvRegKey* rule = Key(std::string("ruleUnscannable") + c.action + c.enabled, {});
    AddValues(Sub(rule, "ContentFilter"), {Text("Enabled", "Y")});
    AddContentRule(rule, "filter0", {"Secrets", {"falcon"}});
    AddValues(Sub(rule, "UnscanFile"), {Text("OtherReasonEnabled", c.enabled), Text("OtherReasonAction", c.action)});
    KvLumbrinScanner* scanner = Scanners(rule);
    NOTEID id = DepositMime(TextMail("nothing to find", "plain"));
    size_t logged = Documents(kVirusLogDb).size();
    auto held = OpenHeld(id);
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
    held.reset();
    EXPECT_EQ(c.inMailBox, InMailBox(id));
    std::vector<std::string> rows = LoggedSince(logged);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(0u, rows[0].find("Whole mail|Unreadable content: the rule has no DLP-filter settings")) << rows[0];
  }
}

TEST_F(ContentScannerTest, DocumentsAreNotActedOnInTheMailTask) {
  KvLumbrinScanner* scanner = Scanners(RuleKey("ruleDocs", "B", {{"Secrets", {"falcon"}, {}, "Y"}}));
  // A note that is not a mail (no From, SendTo or Subject, no mail form).
  NOTEID id = 0;
  ASSERT_NO_FATAL_FAILURE(StoreDocument([](domsim::NoteGuard& note) { note.SetText("Body", "falcon"); }, &id));
  size_t logged = Documents(kVirusLogDb).size();
  auto held = OpenHeld(id);
  ASSERT_FALSE(held->mail.IsMail());
  EXPECT_EQ(KvScanner::kOutcomePassed, Scan(scanner, held.get()));
  EXPECT_EQ(logged, Documents(kVirusLogDb).size());
}

}  // namespace
