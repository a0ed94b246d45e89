// The outbreak-prevention scanner on mails deposited through the simulated
// server: subject, body and attachment-name criteria that must all be met,
// name masks and true file types that mark dangerous attachments, what the
// block and remove actions leave with and without the backup switch, on
// MIME and Notes mail, and the type criteria when the filtering library is
// not there.
#include <gtest/gtest.h>

#include "../../content/tests/lumbrin_fixture.h"
#include "../../../platform/notes/tests/notes_body_shapes.h"
#include "KvQBXScanner.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "sample_files.h"

namespace {

using noksi_test::PeExecutable;

// Swaps the stock sentence in the text from MimeMail for the given body. The sentence must be
// there word for word: otherwise find gives npos and replace throws std::out_of_range.
std::string Mail(const std::string& subject, const std::string& body, const std::vector<MimeAttachment>& files = {}) {
  std::string mail = MimeMail(subject, files);
  size_t at = mail.find("Please see the attached files.");
  return mail.replace(at, strlen("Please see the attached files."), body);
}

class QBXScannerTest : public LumbrinTest {
 protected:
  // Makes a new scanner for each policy, so no settings carry over from one case to the next.
  // scanners_ owns it, which keeps the returned pointer good after the call. The null second key
  // does no harm, as LoadSettings ignores that one.
  KvQBXScanner* Policy(const std::vector<KeyValue>& values) {
    scanners_.emplace_back(new KvQBXScanner());
    KvQBXScanner* scanner = static_cast<KvQBXScanner*>(scanners_.back().get());
    EXPECT_TRUE(scanner->HasEngine());
    EXPECT_EQ(0, scanner->LoadSettings(local_, nullptr, Key("qbx", values)));
    return scanner;
  }
};

// Each row sets some of the three content criteria and leaves the rest out. A criterion that is
// not set asks for nothing, but one that is set and not met lets the mail pass, however well the
// others match.
TEST_F(QBXScannerTest, ContentCriteriaMustAllBeMet) {
  const std::vector<MimeAttachment> invoice = {{"Invoice.ZIP", "PK data"}};
  // A null `logged` stands for a mail that must pass, leave no row in the detection log and stay
  // in the mail box. Otherwise it is the one row expected.
  struct Case {
    const char* what;
    std::vector<KeyValue> policy;
    std::string mail;
    uint16_t outcome;
    const char* logged;
  } cases[] = {
      {"subject only: a match blocks", {List("ContentSubject", {"urgent invoice"})},
       Mail("URGENT Invoice attached", "hello"), KvScanner::kOutcomeBlocked, "Blocked by rule|Customized Rules|BB"},
      {"subject only: no match", {List("ContentSubject", {"urgent invoice"})}, Mail("lunch", "hello"),
       KvScanner::kOutcomePassed, nullptr},
      {"subject only, backup: quarantined", {List("ContentSubject", {"urgent invoice"}), Text("DoBackup", "1")},
       Mail("urgent invoice", "hello"), KvScanner::kOutcomeQuarantined, "Blocked by rule|Customized Rules|BQ"},
      {"subject and body: the subject alone does nothing",
       {List("ContentSubject", {"urgent invoice"}), List("ContentBody", {"open the attachment"})},
       Mail("urgent invoice", "hello"), KvScanner::kOutcomePassed, nullptr},
      {"subject and body: both", {List("ContentSubject", {"urgent invoice"}), List("ContentBody", {"open the attachment"})},
       Mail("urgent invoice", "please open the attachment now"), KvScanner::kOutcomeBlocked, "Mail body|Customized Rules|BB"},
      {"body and attachment name: the name comes second",
       {List("ContentBody", {"open the attachment"}), List("ContentAttachment", {"invoice.zip"})},
       Mail("hi", "please open the attachment now", invoice), KvScanner::kOutcomeBlocked,
       "Invoice.ZIP|Customized Rules|BB"},
      {"body and attachment name: the name missing",
       {List("ContentBody", {"open the attachment"}), List("ContentAttachment", {"invoice.zip"})},
       Mail("hi", "please open the attachment now"), KvScanner::kOutcomePassed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvQBXScanner* scanner = Policy(c.policy);
    // Taken before the scan, so that LoggedSince gives the rows of this case alone and not those
    // of the cases before it.
    size_t logged = Documents(kVirusLogDb).size();
    NOTEID id = DepositMime(c.mail);
    auto held = OpenHeld(id);
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
    // The test lets go of the mail before it asks whether the mail is still in the mail box.
    held.reset();
    std::vector<std::string> rows = LoggedSince(logged);
    if (c.logged == nullptr) {
      EXPECT_TRUE(rows.empty()) << rows[0];
      EXPECT_TRUE(InMailBox(id));
      continue;
    }
    // ASSERT and not EXPECT, because the next line reads rows[0], which an empty list does not
    // have.
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(c.logged, rows[0]);
    EXPECT_FALSE(InMailBox(id));
    // Blocked and quarantined mails both leave the mail box; just the quarantined one has a
    // document to look at, the last one in the quarantine database.
    if (c.outcome == KvScanner::kOutcomeQuarantined) {
      EXPECT_EQ("QB", ItemText(kQuarantineDb, Documents(kQuarantineDb).back(), "I_Blocktype"));
    }
  }
}

// The body words of an outbreak policy in a Notes body of any shape the
// client shows: a "Body" of text or a text list, a text item beside the
// rich text, rich text over items where the next one starts a new
// paragraph. The same shapes without the words pass unlogged.
TEST_F(QBXScannerTest, BodyWordsAreFoundInNotesBodiesOfEveryShape) {
  // One scanner serves all the shapes, so this also shows that a scan leaves nothing behind that
  // changes the verdict on the next mail.
  KvQBXScanner* scanner = Policy({List("ContentBody", {"open the attachment"})});
  using notes_test::BodyShape;
  // `first` is the text that goes with the shape beside the text under test. It never holds the
  // policy's words, so a hit has to come from the other text.
  const struct {
    const char* what;
    BodyShape shape;
    const char* first;
  } shapes[] = {{"a text body", BodyShape::kText, ""},
                {"a text-list body", BodyShape::kTextList, "hello"},
                {"a text item beside the rich text", BodyShape::kTextBesideRich, "hello"},
                {"a new paragraph in the next rich-text item", BodyShape::kSplitParagraphs, "Please"}};
  for (const auto& shape : shapes) {
    // Every shape is scanned with the words and without them, so that a block is owed to the words
    // and not to the shape itself.
    for (bool words : {true, false}) {
      SCOPED_TRACE(std::string(shape.what) + (words ? ", words" : ", clean"));
      const std::string text = words ? "open the attachment now" : "see you at lunch";
      NOTEID id = DepositNotes("From \"CN=Alice/O=Acme\"\nTo \"CN=Bob/O=Acme\"\nSubject \"x\"\nText \"x\"\n");
      ASSERT_NE(0u, id);
      {
        // The deposited note gets its new body here. The old "Body" items are deleted in a loop
        // because a Notes note can hold several items of one name, and one left over would mix
        // with the new shape.
        auto held = OpenHeld(id);
        NOTEHANDLE note = held->note.get();
        while (NSFItemIsPresent(note, "Body", 4)) ASSERT_EQ(NOERROR, NSFItemDelete(note, "Body", 4));
        ASSERT_EQ(NOERROR, notes_test::AppendBody(note, shape.shape, shape.first, text));
        // Saves the changed note before the block ends and closes it; the scan below opens the
        // mail afresh and so judges what was stored.
        ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
      }
      size_t logged = Documents(kVirusLogDb).size();
      auto held = OpenHeld(id);
      EXPECT_EQ(words ? KvScanner::kOutcomeBlocked : KvScanner::kOutcomePassed, Scan(scanner, held.get()));
      std::vector<std::string> rows = LoggedSince(logged);
      EXPECT_EQ(words ? 1u : 0u, rows.size()) << ::testing::PrintToString(rows);
      // The size is tested again because a failed EXPECT does not stop the test, and rows[0] of an
      // empty list must not be read.
      if (words && rows.size() == 1) EXPECT_EQ("Mail body|Customized Rules|BB", rows[0]);
    }
  }
}

// A MIME mail with a rich-text "Body" beside its parts (what a client set to
// show Notes bodies shows): the policy's body words there, or a dangerous
// file of the rich text that no part holds, block the mail (such a file
// cannot be taken out of the parts alone); clean mails of the same shapes
// pass unlogged.
TEST_F(QBXScannerTest, ARichTextBodyBesideTheMimePartsIsJudged) {
  // One policy has words and no file criterion, the other a file mask and no words, so each case
  // can be blocked for one reason only.
  KvQBXScanner* words = Policy({List("ContentBody", {"open the attachment"})});
  KvQBXScanner* masks = Policy({List("AttachmentFileMask", {"*.exe"}), Text("Action", "2")});
  const std::string exe = PeExecutable();
  const struct {
    const char* what;
    KvQBXScanner* scanner;
    std::string mimeBody;
    std::vector<std::string> rich;
    const char* fileName;  // of the rich text ("": none)
    const char* logged;    // the one detection-log row, or null: passed unlogged
  } cases[] = {
      {"the words in the rich text",
       words,
       "see you at lunch",
       {"open the attachment now"},
       "",
       "Mail body|Customized Rules|BB"},
      {"the words in a later rich-text item",
       words,
       "see you at lunch",
       {"hello", "open the attachment now"},
       "",
       "Mail body|Customized Rules|BB"},
      {"clean in both", words, "see you at lunch", {"see you there"}, "", nullptr},
      {"a masked file beside the parts: the mail goes whole",
       masks,
       "hello",
       {"see the file"},
       "run.exe",
       "run.exe|Customized Rules|BB"},
      {"a file of another name beside the parts", masks, "hello", {"see the file"}, "notes.txt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NOTEID id = DepositMime(Mail("beside", c.mimeBody));
    {
      auto held = OpenHeld(id);
      NOTEHANDLE note = held->note.get();
      char stored[64] = {0};
      // The file is attached before any rich text is written, because the call fills `stored` with
      // the name the attachment got in the note, and the hotspot below needs that name to point to
      // it.
      if (c.fileName[0]) {
        ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", c.fileName, exe.data(), static_cast<DWORD>(exe.size()),
                                                 0, stored, sizeof stored));
      }
      // Each string gets a compound text of its own, opened and closed within the turn, so two
      // strings make two separate additions to "Body" and the words can lie in the later one.
      for (size_t i = 0; i < c.rich.size(); ++i) {
        HCOMPOUNDTEXT body = NULLHANDLE;
        ASSERT_EQ(NOERROR, CompoundTextCreate(note, "Body", &body));
        ASSERT_EQ(NOERROR, CompoundTextAddParagraphExt(body, 0, DEFAULT_FONT_ID, c.rich[i].data(),
                                                       static_cast<DWORD>(c.rich[i].size()), nullptr));
        // The file's hotspot goes into the last text only, so the file is shown once however many
        // texts there are.
        if (c.fileName[0] && i + 1 == c.rich.size()) {
          ASSERT_EQ(NOERROR, CompoundTextAddFileHotspotSA(body, stored, c.fileName));
        }
        ASSERT_EQ(NOERROR, CompoundTextClose(body, nullptr, nullptr, nullptr, 0));
      }
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    }
    size_t logged = Documents(kVirusLogDb).size();
    auto held = OpenHeld(id);
    // The added rich text must not turn the mail into a Notes mail, or the case would no longer
    // test a body beside MIME parts.
    ASSERT_TRUE(held->mail.IsRFC822Message());
    // The outcome follows from `logged`: a row means blocked, null means passed. The masked file
    // is blocked too, although its policy asks for removal with action "2".
    EXPECT_EQ(c.logged ? KvScanner::kOutcomeBlocked : KvScanner::kOutcomePassed, Scan(c.scanner, held.get()));
    std::vector<std::string> rows = LoggedSince(logged);
    EXPECT_EQ(c.logged ? 1u : 0u, rows.size()) << ::testing::PrintToString(rows);
    if (c.logged && rows.size() == 1) {
      EXPECT_EQ(c.logged, rows[0]);
    }
  }
}

TEST_F(QBXScannerTest, DangerousAttachmentsAreRemovedOrBlockTheMail) {
  const std::string exe = PeExecutable();
  // `quarantined` is how many documents the quarantine database must gain. `removed` is compared
  // only with 0, to tell whether the dangerous file has to be gone or still there.
  struct Case {
    const char* what;
    bool notes;
    std::vector<KeyValue> policy;
    uint16_t outcome;
    size_t removed;      // attachments gone from the stored mail
    size_t quarantined;  // copies kept
  } cases[] = {
      {"MIME, mask, remove", false, {List("AttachmentFileMask", {"*.exe"}), Text("Action", "2")},
       KvScanner::kOutcomeModified, 1, 0},
      {"MIME, mask, remove with backup", false,
       {List("AttachmentFileMask", {"*.exe"}), Text("Action", "2"), Text("DoBackup", "Y")},
       KvScanner::kOutcomeModifiedQuarantineCopy, 1, 1},
      {"MIME, mask, block", false, {List("AttachmentFileMask", {"*.exe"}), Text("Action", "1")},
       KvScanner::kOutcomeBlocked, 0, 0},
      {"Notes, mask, remove", true, {List("AttachmentFileMask", {"*.exe"}), Text("Action", "2")},
       KvScanner::kOutcomeModified, 1, 0},
      {"Notes, mask, remove with backup", true,
       {List("AttachmentFileMask", {"*.exe"}), Text("Action", "2"), Text("DoBackup", "1")},
       KvScanner::kOutcomeModifiedQuarantineCopy, 1, 1},
      {"true type only: the exe whatever its name", false, {List("AttachmentFileType", {"7"}), Text("Action", "2")},
       KvScanner::kOutcomeModified, 1, 0},
      {"a true type of 0 is no criterion", false, {List("AttachmentFileType", {"0,5"}), Text("Action", "2")},
       KvScanner::kOutcomePassed, 0, 0},
      {"mask and type: both must hold", false,
       {List("AttachmentFileMask", {"*.txt"}), List("AttachmentFileType", {"7,"}), Text("Action", "2")},
       KvScanner::kOutcomeModified, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The dangerous file has to come first, since the checks at the end look for files[0] by name.
    // The second file is harmless in each case.
    std::vector<MimeAttachment> files = {{"tool.exe", exe}, {"readme.txt", "plain words"}};
    // The files are chosen by the wording of `what`, so rewording such a case changes what it
    // tests. Here the executable is called notes.txt: its name gives nothing away, and with the
    // mask "*.txt" both files match, so the type has to tell them apart.
    if (std::string(c.what).find("true type only") != std::string::npos ||
        std::string(c.what).find("mask and type") != std::string::npos)
      files = {{"notes.txt", exe}, {"readme.txt", "plain words"}};
    NOTEID id = c.notes ? DepositNotesWith("tools", files) : DepositMime(MimeMail("tools", files));
    KvQBXScanner* scanner = Policy(c.policy);
    size_t quarantined = Documents(kQuarantineDb).size();
    auto held = OpenHeld(id);
    EXPECT_EQ(c.outcome, Scan(scanner, held.get()));
    // A blocked mail is gone from the mail box, so there is no stored mail whose attachments could
    // be checked.
    if (c.outcome == KvScanner::kOutcomeBlocked) {
      held.reset();
      EXPECT_FALSE(InMailBox(id));
      continue;
    }
    // The mail has to be delivered and let go before its stored form is read below.
    Deliver(held.get());
    held.reset();
    EXPECT_EQ(quarantined + c.quarantined, Documents(kQuarantineDb).size());
    // A MIME mail is checked in two ways, by its list of attachments and by the name="..." in its
    // stored text, so a part left behind is noticed even if the list no longer shows it. For a
    // Notes mail the list is enough.
    std::string stored = c.notes ? "" : StoredMime(id);
    std::vector<std::string> names = AttachmentNames(id);
    bool dangerousLeft = false;
    for (const std::string& name : names) dangerousLeft = dangerousLeft || name == files[0].name;
    if (!c.notes) dangerousLeft = dangerousLeft || stored.find("name=\"" + files[0].name + "\"") != std::string::npos;
    // Works in both directions: with `removed` at 0, as for the type "0,5", the file must still be
    // there, and otherwise it must be gone.
    EXPECT_EQ(c.removed == 0, dangerousLeft) << stored;
  }
}

class QBXWithoutLibraryTest : public QBXScannerTest {
 protected:
  // Set in the constructor because googletest runs that before SetUp, so the choice is already
  // made when the fixture is set up.
  QBXWithoutLibraryTest() { startLibrary_ = false; }
};

// With the library not started, LoadSettings still answers 0 but leaves the scan option null. The
// policy names no action, so the default applies and the match on "*.exe" blocks the mail.
TEST_F(QBXWithoutLibraryTest, TypeCriteriaWorkWithoutTheFilteringLibrary) {
  KvQBXScanner* scanner = Policy({List("ContentSubject", {"tools"}), List("AttachmentFileMask", {"*.exe"})});
  EXPECT_FALSE(scanner->HasScanOption());
  auto held = OpenHeld(DepositMime(MimeMail("tools", {{"tool.exe", PeExecutable()}})));
  EXPECT_EQ(KvScanner::kOutcomeBlocked, Scan(scanner, held.get()));
}

TEST(QBXSettings, NameListsAreUpperCasedCommaListsOfBoundedSize) {
  EXPECT_EQ(",*.EXE,INVOICE.ZIP,", KvQBXScanner::CommaList({"*.exe", "", "Invoice.zip"}));
  EXPECT_EQ("", KvQBXScanner::CommaList({"", ""}));
  // One such entry takes 1 + 600 + 1 = 602 bytes; a second would add 601 and make 1203.
  std::string entry(600, 'a');
  // The second entry would take the list past 1024 bytes: it stops there.
  EXPECT_EQ("," + std::string(600, 'A') + ",", KvQBXScanner::CommaList({entry, entry}));
}

}  // namespace
