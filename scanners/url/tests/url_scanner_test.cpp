// The URL scanner on mails deposited through the simulated server, rating
// against a loopback rating peer configured as the local cloud server:
// settings, the threshold, approved domains, actions with their documents
// (quarantine, block, pass with a stamp, removal of only the attachment),
// rating each URL once per mail, the links of an attached HTML page, no
// server in use, SMTP-only mode, Notes mail, and a failed quarantine that
// keeps the mail held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../platform/notes/tests/notes_body_shapes.h"
#include "CCloudwellSetting.h"
#include "KvI18NMessage.h"
#include "KvUrlScanner.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "notes/ods.h"
#include "notes/osenv.h"
#include "notes/sa_faults.h"
#include "ratingpeer/rating_peer.h"
#include "scanner_fixture.h"

namespace {

class UrlScannerTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    peer_.Answer("malware.test", "score=10 categories=12 type=1");
    peer_.Answer("edge.test", "score=65 categories=5 type=2");
    peer_.Answer("justabove.test", "score=66 categories=5 type=2");
    peer_.Answer("www.ransom.test", "score=20 categories=91 type=1");
    peer_.Answer("news.test", "score=30 categories=5,7 type=1");
    ASSERT_EQ(0, KvUrlScanner::StaticInit(false));
    CCloudwellSetting::GetInstance()->SetDevlaEnable(true);
  }
  void TearDown() override {
    NotesSAClearFailures();
    KvUrlScanner::StaticCleanup();
    ScannerTest::TearDown();
  }

  KvRegKey* Local() {
    KvRegKey* local = Key("local", {});
    AddValues(local,
              {Text("ServerIdentity", "127.0.0.1"), Number("WebReputationPort", peer_.port()), Number("Number", 1)},
              "AddCloudwellServer1");
    return local;
  }
  // A loaded scanner; values are added to the defaults of a rule that
  // rates bodies and attachments through the local server.
  void Load(KvUrlScanner& scanner, const std::vector<KeyValue>& values) {
    std::vector<KeyValue> all = {Text("DelvaEnable", "1"), Text("ZQVScanMethod", "S"), Text("ZQVMailBodyEnabled", "1"),
                                 Text("ZQVMailAttaEnabled", "1"), Text("AdminMessage", "URL %URL% in %MAILPART%")};
    all.insert(all.end(), values.begin(), values.end());
    ASSERT_EQ(0, scanner.LoadSettings(Local(), Key("policy", {}), Key("zqv", all)));
  }
  struct Scan {
    int status = -1;
    uint16_t outcome = 0xFFFF;
  };
  Scan ScanMail(KvUrlScanner& scanner, HeldMail* held) {
    Scan scan;
    scan.status = scanner.PostsiftItem(held->get(), nullptr, nullptr, &scan.outcome, nullptr, &held->handle);
    return scan;
  }
  static std::string Mime(const std::string& body, const std::string& attachment = "",
                          const std::string& attachmentName = "links.txt") {
    static int count = 0;
    std::string mail = "From: sender@outside.test\r\nTo: alice@example.test\r\nSubject: Links\r\nMessage-ID: <url-" +
                       std::to_string(++count) + "@outside.test>\r\nMIME-Version: 1.0\r\n";
    if (attachment.empty()) return mail + "Content-Type: text/plain\r\n\r\n" + body + "\r\n";
    return mail + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" +
           body + "\r\n--b\r\nContent-Type: text/plain; name=\"" + attachmentName +
           "\"\r\nContent-Disposition: attachment; filename=\"" + attachmentName + "\"\r\n\r\n" + attachment +
           "\r\n--b--\r\n";
  }
  std::string NewestLog(const char* item) {
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    return logs.empty() ? "<no log>" : ItemText(kVirusLogDb, logs.back(), item);
  }
  // The file names of the MIME entities of an open note, parsed afresh (the
  // scanner changes the note; the task saves it when it delivers).
  std::vector<std::string> AttachmentNames(NOTEHANDLE note) {
    std::vector<std::string> names;
    KvMailMessage mail;
    mail.Initialize(note);
    KvMsgMessage* message = mail.GetMimeMsg();
    for (KvMsgEntity* entity = message ? message->GetRootEntity() : nullptr; entity; entity = entity->GetNextEntity()) {
      const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
      if (attributes && attributes->fileName[0]) names.push_back(attributes->fileName);
    }
    return names;
  }
  // The raw MIME text of a stored mail's parts, joined.
  std::string StoredMime(NOTEID id) {
    auto held = OpenHeld(id);
    std::string text;
    KvMIMEBodies bodies;
    if (held->mail.GetMIMEBodies(&bodies) != 0) return text;
    for (size_t i = 0; i < bodies.GetItemCount(); ++i) {
      if (!bodies[i].IsRealBody()) continue;
      std::string part(bodies[i].GetRawContentLen() + 1, '\0');
      if (bodies[i].GetRawContent(&part[0]) == 0) text += part.c_str();
    }
    return text;
  }
  std::string Subject(HeldMail* held) {
    KvText subject;
    std::string text;
    if (held->mail.GetSubject(&subject) == 0) subject.GetValue(&text);
    return text;
  }

  ratingpeer::RatingPeer peer_;
};

TEST_F(UrlScannerTest, SettingsOfTheZQVKey) {
  KvUrlScanner scanner;
  Load(scanner, {});
  EXPECT_EQ(65, scanner.GetSettings().threshold);
  EXPECT_EQ(KvScanner::kActionQuarantine, scanner.GetSettings().action) << "quarantine when absent";
  const struct {
    const char* threshold;
    int value;
  } thresholds[] = {{"1", 65}, {"2", 50}, {"3", 80}, {"", 80}};
  for (const auto& c : thresholds) {
    Load(scanner, {Text("DelvaThreshold", c.threshold)});
    EXPECT_EQ(c.value, scanner.GetSettings().threshold) << c.threshold;
  }
  Load(scanner, {Text("ActionOnUrl", "B")});
  Load(scanner, {Text("ActionOnUrl", "X")});
  EXPECT_EQ(KvScanner::kActionBlock, scanner.GetSettings().action) << "an unknown letter keeps the action";
  Load(scanner, {Text("ActionOnUrl", "P"), Text("UrlStampEnabled", "Y"), Text("UrlStampSubject", "[URL] "),
                 Text("UrlWhiteListEnable", "1"), List("UrlWhiteList", {"example.test"})});
  EXPECT_EQ(KvScanner::kActionNone, scanner.GetSettings().action);
  EXPECT_EQ("[URL] ", scanner.GetSettings().stampText);
  EXPECT_EQ(std::vector<std::string>{"example.test"}, scanner.GetSettings().approvedDomains);
  Load(scanner, {});
  EXPECT_FALSE(scanner.GetSettings().stampEnabled) << "stamp and list are reset at every load";
  EXPECT_TRUE(scanner.GetSettings().approvedDomains.empty());
  EXPECT_EQ("URL %URL% in %MAILPART%", scanner.GetSettings().adminMessage);

  const struct {
    const char* host;
    bool approved;
  } hosts[] = {{"example.test", true},     {"WWW.Example.TEST", true}, {"badexample.test", false},
               {"test", false},            {"example.test.evil", false}};
  for (const auto& c : hosts) EXPECT_EQ(c.approved, KvUrlScanner::IsApprovedHost(c.host, {"example.test"})) << c.host;
  EXPECT_EQ("malware_test/x", KvUrlScanner::EncodeURL("malware.test/x"));
}

TEST_F(UrlScannerTest, ActionsOnAMaliciousBodyUrl) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<KeyValue> settings;
    uint16_t outcome;
    bool inMailBox;
    const char* actual;
    const char* url;
    const char* subject;
    const char* kqca;
  } cases[] = {
      {"quarantine", "see http://malware.test/payload now", {}, 3, false, "HQ", "malware.test/payload", "Links", "1"},
      {"block", "see http://malware.test/x", {Text("ActionOnUrl", "B")}, 2, false, "HB", "malware.test/x", "Links",
       "1"},
      {"pass with a stamp", "see www.Ransom.test",
       {Text("ActionOnUrl", "P"), Text("UrlStampEnabled", "1"), Text("UrlStampSubject", "[URL] ")}, 1, true, "HP",
       "www.ransom.test", "[URL] Links", "1"},
      {"a score equal to the threshold", "see http://edge.test/", {}, 3, false, "HQ", "edge.test", "Links", "2"},
      {"a score above the threshold", "see http://justabove.test/", {}, 0, true, nullptr, nullptr, "Links", nullptr},
      {"an approved domain", "see http://www.malware.test/x",
       {Text("UrlWhiteListEnable", "Y"), List("UrlWhiteList", {"Malware.test"})}, 0, true, nullptr, nullptr, "Links",
       nullptr},
      {"body scanning off", "see http://malware.test/x", {Text("ZQVMailBodyEnabled", "0")}, 0, true, nullptr, nullptr,
       "Links", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvUrlScanner scanner;
    Load(scanner, c.settings);
    auto held = OpenHeld(DepositMime(Mime(c.body)));
    size_t logs = Documents(kVirusLogDb).size();
    Scan scan = ScanMail(scanner, held.get());
    EXPECT_EQ(0, scan.status);
    EXPECT_EQ(c.outcome, scan.outcome);
    EXPECT_EQ(c.inMailBox, HasDocument(kMailBoxDb, held->id));
    EXPECT_EQ(c.subject, Subject(held.get()));
    EXPECT_EQ(logs + (c.actual ? 1 : 0), Documents(kVirusLogDb).size());
    if (c.actual) {
      EXPECT_EQ(c.actual, NewestLog("I_Actual_Action"));
      EXPECT_EQ(c.url, NewestLog("I_VirusName"));
      EXPECT_EQ(KvI18NMessage::GetMessage(70041), NewestLog("I_Infectfilename"));
      EXPECT_EQ(c.kqca, NewestLog("I_KQCA"));
      EXPECT_EQ(KvI18NMessage::GetMessage(70046), NewestLog("Events"));
    }
    if (c.outcome == 3) {
      EXPECT_EQ("UR", ItemText(kQuarantineDb, Documents(kQuarantineDb).back(), "I_Blocktype"));
    }
  }
}

TEST_F(UrlScannerTest, AttachmentUrlRemovesOnlyTheAttachment) {
  KvUrlScanner scanner;
  Load(scanner, {Text("ActionOnUrl", "B"), Text("DeleteAttaWhenOnlyAttaViolate", "1")});
  auto held = OpenHeld(DepositMime(Mime("clean body http://justabove.test", "get http://malware.test/tool here")));
  ASSERT_EQ(std::vector<std::string>{"links.txt"}, AttachmentNames(held->note.get()));
  Scan scan = ScanMail(scanner, held.get());
  EXPECT_EQ(1, scan.outcome);
  EXPECT_TRUE(HasDocument(kMailBoxDb, held->id));
  EXPECT_EQ("HD", NewestLog("I_Actual_Action"));
  EXPECT_EQ("links.txt", NewestLog("I_Infectfilename"));
  std::vector<std::string> names = AttachmentNames(held->note.get());
  ASSERT_EQ(1u, names.size()) << "the attachment is replaced";
  EXPECT_NE("links.txt", names[0]);
  EXPECT_NE(std::string::npos, names[0].find("_0.txt")) << names[0];
  // Delivered, the mail carries a text notice in the attachment's place.
  EXPECT_EQ(0, held->handle.DeliverMail(held->get()) & 0xFFFF);
  NOTEID id = held->id;
  held.reset();
  std::string stored = StoredMime(id);
  EXPECT_EQ(std::string::npos, stored.find("filename=\"links.txt\"")) << stored;
  EXPECT_NE(std::string::npos, stored.find("_0.txt")) << stored;

  // The same URL in the body blocks the whole mail.
  auto whole = OpenHeld(DepositMime(Mime("go to http://malware.test/tool", "nothing here")));
  EXPECT_EQ(2, ScanMail(scanner, whole.get()).outcome);
  EXPECT_FALSE(HasDocument(kMailBoxDb, whole->id));
}

// An attached HTML page is read as the browser that opens it reads it: a
// link only its markup holds ("//host", references, a meta refresh, an
// internationalised host in the page's charset) is rated and removes the
// page, in MIME and in Notes mail, whatever the page's MIME type; the same
// markup in a file that is no page, and a page linking to a clean host,
// change nothing.
TEST_F(UrlScannerTest, AnAttachedPageHasItsLinksRated) {
  peer_.Answer("xn--bcher-kva.test", "score=10 categories=12 type=1");
  KvUrlScanner scanner;
  Load(scanner, {Text("ActionOnUrl", "B"), Text("DeleteAttaWhenOnlyAttaViolate", "1")});
  struct Case {
    const char* name;
    std::string page;
    uint16_t outcome;  // 1: the page is removed; 0: nothing found
  };
  const Case cases[] = {
      {"plain.txt", "get http://malware.test/tool", 1},  // any attachment's text, Notes mail's too
      {"parcel.html", "<a href=\"//malware.test/tool\">tool</a>", 1},
      {"PARCEL.HTM", "<a href=\"h&#116;tp://malware.test/tool\">tool</a>", 1},
      {"parcel.xhtml", "<meta http-equiv=\"refresh\" content=\"0;url=//malware.test/tool\">", 1},
      {"parcel.html", "<a href=\"http://b&#xFC;cher.test/\">Paket</a>", 1},
      {"parcel.html", "<a href=\"http://www.ransom.test.example/\">tool</a>", 0},
      {"parcel.txt", "<a href=\"//malware.test/tool\">tool</a>", 0},
      {"parcel.html.txt", "<meta http-equiv=\"refresh\" content=\"0;url=//malware.test/tool\">", 0},
  };
  for (const Case& c : cases) {
    auto mime = OpenHeld(DepositMime(Mime("see the attachment", c.page, c.name)));
    EXPECT_EQ(c.outcome, ScanMail(scanner, mime.get()).outcome) << "MIME " << c.name << ": " << c.page;
    WriteFile(c.name, c.page);
    auto notes = OpenHeld(DepositNotes(std::string("From     \"CN=Alice Sender/O=Acme\"\nTo       \"bob@example.com\"\n"
                                                   "Subject  \"page\"\nText     \"see the attachment\"\n"
                                                   "Attach   \"") + c.name + "\" \"" + c.name + "\"\n"));
    EXPECT_EQ(c.outcome, ScanMail(scanner, notes.get()).outcome) << "Notes " << c.name << ": " << c.page;
  }
}

TEST_F(UrlScannerTest, EachUrlIsRatedOncePerMail) {
  KvUrlScanner scanner;
  Load(scanner, {Text("ActionOnUrl", "P")});
  std::string mail =
      "From: sender@outside.test\r\nTo: alice@example.test\r\nSubject: Twice\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
      "read http://news.test/today\r\n--a\r\nContent-Type: text/html\r\n\r\n"
      "<a href=\"https://news.test/today\">read</a>\r\n--a--\r\n";
  auto held = OpenHeld(DepositMime(mail));
  int before = peer_.ratings();
  ScanMail(scanner, held.get());
  EXPECT_EQ(before + 1, peer_.ratings()) << "the HTML part repeats the plain part's URL";
  EXPECT_EQ(0u, Documents(kQuarantineDb).size());
}

TEST_F(UrlScannerTest, MailsThatAreNotRated) {
  KvUrlScanner scanner;
  Load(scanner, {Text("ZQVPostsiftType", "1")});
  NOTEID notes = DepositNotes("From \"CN=Pat Lee/O=SimOrg\"\nTo \"alice@example.test\"\nSubject \"x\"\n"
                              "Text \"see http://malware.test/x\"\n");
  auto notesMail = OpenHeld(notes);
  int before = peer_.ratings();
  EXPECT_EQ(0, ScanMail(scanner, notesMail.get()).outcome) << "SMTP only: a Notes mail is not rated";
  EXPECT_EQ(before, peer_.ratings());

  Load(scanner, {});
  EXPECT_EQ(3, ScanMail(scanner, notesMail.get()).outcome) << "a Notes body is rated otherwise";

  // No server in use: nothing is rated, the mail passes.
  peer_.Stop();
  CCloudwellSetting* cloud = CCloudwellSetting::GetInstance();
  for (int i = 0; i < 11; ++i) cloud->UpdateServerStatus();
  ASSERT_TRUE(cloud->GetInUseServer() == CCloudwellServer::EMPTY_SERVER);
  auto held = OpenHeld(DepositMime(Mime("see http://malware.test/x")));
  EXPECT_EQ(0, ScanMail(scanner, held.get()).outcome);
  EXPECT_TRUE(HasDocument(kMailBoxDb, held->id));

  KvUrlScanner disabled;
  Load(disabled, {Text("DelvaEnable", "0")});
  EXPECT_EQ(0, ScanMail(disabled, held.get()).outcome);
  EXPECT_EQ(KvUrlScanner::kErrNoMail, disabled.PostsiftItem(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                            &held->handle));
  EXPECT_EQ(KvUrlScanner::kErrNoHandle, disabled.PostsiftItem(held->get(), nullptr, nullptr, nullptr, nullptr,
                                                              nullptr));
}

// A Notes body shows its URLs however its items are typed and split: a
// "Body" of text or a text list, a text item beside the rich text, a link
// record in a later rich-text item. Each is rated; the same shapes without
// a URL pass.
TEST_F(UrlScannerTest, NotesBodiesOfEveryShapeAreRated) {
  ASSERT_EQ(NOERROR, OSSetEnvironmentInt("ZRN_SCAN_RICHTEXT_BODY", 1));
  KvUrlScanner scanner;
  Load(scanner, {});
  using notes_test::BodyShape;
  const struct {
    const char* what;
    BodyShape kind;
  } cases[] = {{"a text body", BodyShape::kText},
               {"a text-list body", BodyShape::kTextList},
               {"a text item beside the rich text", BodyShape::kTextBesideRich},
               {"a link record in a later rich-text item", BodyShape::kLinkInALaterItem}};
  for (const auto& c : cases) {
    for (bool malicious : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (malicious ? ", malicious" : ", no URL"));
      const std::string url = "http://malware.test/x";
      const std::string text = malicious ? "see " + url : std::string("no links here");
      NOTEID id =
          DepositNotes("From \"CN=Pat Lee/O=SimOrg\"\nTo \"alice@example.test\"\nSubject \"x\"\nText \"hi\"\n");
      ASSERT_NE(0u, id);
      {
        auto held = OpenHeld(id);
        NOTEHANDLE note = held->note.get();
        while (NSFItemIsPresent(note, "Body", 4)) ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
        const bool link = c.kind == BodyShape::kLinkInALaterItem;
        ASSERT_EQ(NOERROR, notes_test::AppendBody(note, c.kind, "hello", link ? (malicious ? url : "") : text));
        ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
      }
      auto held = OpenHeld(id);
      Scan scan = ScanMail(scanner, held.get());
      EXPECT_EQ(malicious ? 3 : 0, scan.outcome);
    }
  }
  OSSetEnvironmentVariable("ZRN_SCAN_RICHTEXT_BODY", "");
}

// A mail kept as MIME parts with a rich-text "Body" beside them: a client
// set to show Notes bodies shows the rich text, so a URL there is rated as
// one in the parts is (a link record's URL too, when link records are
// read); a rich text beside them that cannot be read takes the rule's
// action for unreadable content. The same shapes without a URL pass
// unlogged.
TEST_F(UrlScannerTest, ARichTextBodyBesideTheMimePartsIsRated) {
  ASSERT_EQ(NOERROR, OSSetEnvironmentInt("ZRN_SCAN_RICHTEXT_BODY", 1));
  KvUrlScanner scanner;
  KvRegKey* policy = Key("policyBeside", {});
  AddValues(policy, {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", "Q")}, "UnscanFile");
  ASSERT_EQ(0, scanner.LoadSettings(Local(), policy,
                                    Key("zqv", {Text("DelvaEnable", "1"), Text("ZQVScanMethod", "S"),
                                                Text("ZQVMailBodyEnabled", "1"), Text("ZQVMailAttaEnabled", "1")})));
  using notes_test::BodyShape;
  const std::string url = "http://malware.test/x";
  enum Beside { kRich, kLinkRecord, kDamaged };
  const struct {
    const char* what;
    Beside beside;
    bool mimeUrl, richUrl;
    const char* logged;  // the detection of the one detection-log row, or null: passed unlogged
  } cases[] = {
      {"the URL in the rich text only", kRich, false, true, "malware.test/x"},
      {"the URL in a link record only (logged as the record holds it)", kLinkRecord, false, true,
       "http://malware.test/x"},
      {"the URL in the MIME parts only", kRich, true, false, "malware.test/x"},
      {"the URL in both: logged once", kRich, true, true, "malware.test/x"},
      {"a rich text that cannot be read", kDamaged, false, false, ""},
      {"no URL in either", kRich, false, false, nullptr},
      {"no URL, a link record", kLinkRecord, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NOTEID id = DepositMime(Mime(c.mimeUrl ? "see " + url : std::string("no links here")));
    {
      auto held = OpenHeld(id);
      NOTEHANDLE note = held->note.get();
      ASSERT_TRUE(held->mail.IsRFC822Message());
      switch (c.beside) {
        case kRich:
          ASSERT_EQ(NOERROR, notes_test::AppendBody(note, BodyShape::kSplitParagraphs, "hello",
                                                    c.richUrl ? "see " + url : std::string("no links")));
          break;
        case kLinkRecord:
          ASSERT_EQ(NOERROR, notes_test::AppendBody(note, BodyShape::kLinkInALaterItem, "hello", c.richUrl ? url : ""));
          break;
        case kDamaged: {
          // A text record that says it runs past the end of its item.
          std::string value("\x85\xFF\x40\x00\x01\x00\x00\x0A", 8);
          value += "no links";
          ASSERT_EQ(NOERROR,
                    NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size())));
          break;
        }
      }
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    }
    auto held = OpenHeld(id);
    size_t logs = Documents(kVirusLogDb).size();
    Scan scan = ScanMail(scanner, held.get());
    EXPECT_EQ(0, scan.status);
    EXPECT_EQ(c.logged ? 3 : 0, scan.outcome);
    EXPECT_EQ(logs + (c.logged ? 1 : 0), Documents(kVirusLogDb).size());
    if (c.logged && c.logged[0]) {
      EXPECT_EQ(c.logged, NewestLog("I_VirusName"));
    }
    if (c.logged && !c.logged[0]) {
      EXPECT_NE(std::string::npos, NewestLog("I_VirusName").find("the rich text cannot be read"));
    }
  }
  OSSetEnvironmentVariable("ZRN_SCAN_RICHTEXT_BODY", "");
}

// A Notes mail whose rich text cannot be read is not passed as read: the
// rule's action for unreadable content, logged; its readable items are
// rated all the same when the action leaves the mail.
TEST_F(UrlScannerTest, ANotesBodyThatCannotBeReadTakesTheUnreadableAction) {
  const struct {
    const char* action;
    uint16_t outcome;
  } cases[] = {{"Q", 3}, {"P", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    KvUrlScanner scanner;
    KvRegKey* policy = Key(std::string("policyUnreadable") + c.action, {});
    AddValues(policy, {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", c.action)}, "UnscanFile");
    ASSERT_EQ(0, scanner.LoadSettings(Local(), policy,
                                      Key("zqv", {Text("DelvaEnable", "1"), Text("ZQVScanMethod", "S"),
                                                  Text("ZQVMailBodyEnabled", "1")})));
    NOTEID id = DepositNotes("From \"CN=Pat Lee/O=SimOrg\"\nTo \"alice@example.test\"\nSubject \"x\"\nText \"hi\"\n");
    ASSERT_NE(0u, id);
    {
      auto held = OpenHeld(id);
      NOTEHANDLE note = held->note.get();
      while (NSFItemIsPresent(note, "Body", 4)) ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
      // A text record that says it runs past the end of its item.
      std::string value("\x85\xFF\x40\x00\x01\x00\x00\x0A", 8);
      value += "no links";
      ASSERT_EQ(NOERROR,
                NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size())));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    }
    auto held = OpenHeld(id);
    size_t logs = Documents(kVirusLogDb).size();
    Scan scan = ScanMail(scanner, held.get());
    EXPECT_EQ(c.outcome, scan.outcome);
    EXPECT_EQ(logs + 1, Documents(kVirusLogDb).size());
    EXPECT_NE(std::string::npos, NewestLog("I_VirusName").find("the rich text cannot be read"));
  }
}

TEST_F(UrlScannerTest, FailedQuarantineKeepsTheMailHeld) {
  KvUrlScanner scanner;
  Load(scanner, {});
  auto held = OpenHeld(DepositMime(Mime("see http://malware.test/x")));
  ASSERT_EQ(NOERROR, NotesSAFailCall("NSFDbCopyNote", 0, 1, 1027));
  Scan scan = ScanMail(scanner, held.get());
  NotesSAClearFailures();
  EXPECT_EQ(KvScanner::kOutcomeActionFailed, scan.outcome);
  EXPECT_TRUE(HasDocument(kMailBoxDb, held->id));
  EXPECT_EQ(0u, Documents(kQuarantineDb).size());
  EXPECT_EQ(KvI18NMessage::GetMessage(70027), NewestLog("I_Aktion"));
}

}  // namespace
