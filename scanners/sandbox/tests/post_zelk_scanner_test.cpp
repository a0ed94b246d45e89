// The post-rule sandbox hand-off: marked mails deposited through the
// simulated server are parked in the sandbox queue with their hand-off items
// and records, leave the mailbox, and are never lost when a copy, a save or
// a delete fails on the way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KvPostZELKScanner.h"
#include "KvZELKHelper.h"
#include "notes/console.h"
#include "notes/sa_faults.h"
#include "scanner_fixture.h"

namespace {

// The mail is one text/plain part without an attachment. The tests reach the hand-off through the
// X_ZELK_ items that Mark adds, not through anything in this text.
const char kMimeMail[] =
    "From: mallory@outside.example\r\nTo: bob@example.com\r\nSubject: invoice\r\n"
    "Message-ID: <zelk-1@outside.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n";

class PostZelkScannerTest : public ScannerTest {
 protected:
  // Made once the runtime knows the data directory, as a task makes it.
  void SetUp() override {
    ScannerTest::SetUp();
    scanner_.reset(new KvPostZELKScanner);
  }
  // What the virus scanner writes when it marks files (one rule, two files).
  KvZELKHelper::SCAN_INFO Marks() const {
    // The values make the round trip in the first test meaningful: a file name with a semicolon in
    // it, texts that end in a line break, and a body of 3000 + 2 = 3002 characters must all come
    // back unchanged from the serialized record.
    KvZELKHelper::SCAN_INFO info;
    info.ruleCfg.ruleName = "Sandbox rule";
    info.ruleCfg.rulePriority = "3";
    info.ruleCfg.zelkAction = "1";
    info.ruleCfg.adminSubject = "Suspicious files in a mail to bob\r\n";
    info.ruleCfg.adminBody = std::string(3000, 'b') + "\r\n";
    info.ruleCfg.safeStampEnabled = "0";
    info.files = {{"inv;oice.exe", "TROJ_TEST", 1234, 2}, {"macro.doc", KvZELKHelper::kTrueTypeDetectionName, 99, 1}};
    info.engineVersion = "12.0";
    info.patternVersion = "2026.12";
    return info;
  }
  // Puts the marks on the open note and saves it, so the stored mail carries them as well. The
  // rule record is the one from Marks() whatever names are passed: a test that marks "a.exe" still
  // stores a record about "inv;oice.exe" and "macro.doc". A failing ASSERT leaves just this
  // function, and the calling test runs on.
  void Mark(HeldMail* held, const std::vector<std::string>& names) {
    KvZELKHelper helper;
    std::vector<std::string> encoded;
    // Every name is encoded with size 1234, also "macro.doc", which Marks() lists with 99. The two
    // items keep the same order, so index 0 means the same file in both.
    for (const std::string& name : names) encoded.push_back(EncodeFileName(name, 1234));
    ASSERT_EQ(NOERROR, held->note.SetTextList("X_ZELK_SUSPICIOUSFILE", names));
    ASSERT_EQ(NOERROR, held->note.SetTextList("X_ZELK_SUSPICIOUSFILE_EX", encoded));
    ASSERT_EQ(NOERROR, held->note.SetTextList("X_ZELK_RULE_SETTING", {helper.SerializeScanInfo(Marks()).Output()}));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
  }
  // Reads a list item from a document in the sandbox queue. A failed open gives the one element
  // "<no note>", so a list size of 1 does not by itself show that the note was read. The note
  // guard is declared after the database guard and is therefore destroyed before it.
  std::vector<std::string> QueueList(NOTEID id, const char* item) {
    domsim::DbGuard db;
    domsim::NoteGuard note;
    if (db.Open(kSandboxDb) != NOERROR || note.Open(db.get(), id) != NOERROR) return {"<no note>"};
    return note.TextList(item);
  }
  // Policy keys: the effective policy the hand-off reads its addresses from.
  KvRegKey* Policy(const std::vector<KeyValue>& values) { return Key("policy", values); }

  std::unique_ptr<KvPostZELKScanner> scanner_;
};

// Follows one mail through the whole hand-off: the outcome and the empty place in the mailbox
// first, then the items of the parked copy, and last the two records read back from it.
TEST_F(PostZelkScannerTest, MarkedMailIsParkedWithItsRecordsAndLeavesTheMailbox) {
  NOTEID id = DepositMime(kMimeMail);
  auto held = OpenHeld(id);
  Mark(held.get(), {"inv;oice.exe", "macro.doc"});
  held->handle.SetEffectivePolicy(
      Policy({Text("Name", "Default policy"), Text("NotificationSender", "zrn@acme"),
              Number("SeparatedAdminEnabled", 0), List("AllMailRecipients", {"admin1@acme", "admin2@acme"})}));
  // Starts at 0 so that the quarantine outcome checked below can come from nowhere but the
  // scanner.
  uint16_t outcome = 0;
  ASSERT_EQ(0, scanner_->PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
  EXPECT_EQ(KvScanner::kOutcomeQuarantined, outcome);
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));

  std::vector<NOTEID> parked = Documents(kSandboxDb);
  ASSERT_EQ(1u, parked.size());
  NOTEID copy = parked[0];
  EXPECT_EQ("ZELK", ItemText(kSandboxDb, copy, "Form"));
  // The copy's Form has become "ZELK"; the form the mail had before is kept in this item.
  EXPECT_EQ("Memo", ItemText(kSandboxDb, copy, "X_ZELK_ORIG_FORM"));
  EXPECT_EQ("0", ItemText(kSandboxDb, copy, "X_ZELK_STAGE"));
  EXPECT_EQ("mail.box", ItemText(kSandboxDb, copy, "X_ZELK_ORIG_DB"));
  EXPECT_EQ(std::to_string(id), ItemText(kSandboxDb, copy, "X_ZELK_ORIG_NOTEID"));
  EXPECT_EQ("zrn@acme", ItemText(kSandboxDb, copy, "X_ZELK_NOTIF_SENDER"));
  EXPECT_EQ("admin1@acme,admin2@acme", ItemText(kSandboxDb, copy, "X_ZELK_NOTIF_ADMIN_ADDR"));
  EXPECT_EQ("Default policy", ItemText(kSandboxDb, copy, "X_ZELK_POLICY_NAME"));
  // LoadSettings is not called on scanner_ here, so "1" is the switch's value without any
  // settings.
  EXPECT_EQ("1", ItemText(kSandboxDb, copy, "X_ZELK_ENABLE_CONSOLE_LOG"));
  EXPECT_EQ("0", ItemText(kSandboxDb, copy, "X_ZELK_REPLACED_NUM"));
  EXPECT_EQ("invoice", ItemText(kSandboxDb, copy, "Subject"));

  // The records travel with the copy and read back whole.
  std::vector<std::string> settings = QueueList(copy, "X_ZELK_RULE_SETTING");
  ASSERT_EQ(1u, settings.size());
  KvZELKHelper::SCAN_INFO read;
  ASSERT_EQ(0, KvZELKHelper::DeSerializeScanInfo(settings[0].c_str(), &read));
  EXPECT_TRUE(Marks() == read);
  std::vector<std::string> encoded = QueueList(copy, "X_ZELK_SUSPICIOUSFILE_EX");
  ASSERT_EQ(2u, encoded.size());
  std::string name;
  int32_t size = 0;
  ASSERT_GT(DecodeFileName(encoded[0].c_str(), &name, &size), 0);
  EXPECT_EQ("inv;oice.exe", name);
  EXPECT_EQ(1234, size);
}

// The mail's id does not exist until the scanner saves the note, so the origin id must be taken
// after that save. Mark is not used here because its own NSFNoteUpdate would already give the note
// an id. The file list alone is enough of a mark for the hand-off.
TEST_F(PostZelkScannerTest, MailNeverStoredBeforeGetsTheIdItsSaveGave) {
  domsim::DbGuard box;
  ASSERT_EQ(NOERROR, box.Open(kMailBoxDb));
  domsim::NoteGuard note;
  ASSERT_EQ(NOERROR, note.Create(box.get()));
  ASSERT_EQ(NOERROR, note.SetText("Form", "Memo"));
  ASSERT_EQ(NOERROR, note.SetText("Subject", "new note"));
  ASSERT_EQ(NOERROR, note.SetTextList("X_ZELK_SUSPICIOUSFILE", {"a.exe"}));
  KvMailMessage mail;
  mail.Initialize(note.get());
  ASSERT_EQ(0u, mail.GetNoteID());
  KvActionHandle handle;
  uint16_t outcome = 0;
  ASSERT_EQ(0, scanner_->PostsiftItem(&mail, nullptr, nullptr, &outcome, nullptr, &handle));
  EXPECT_EQ(KvScanner::kOutcomeQuarantined, outcome);
  NOTEID saved = 0;
  // Asks the same open note for its id again: it was 0 before the call, and the copy must name the
  // new one.
  NSFNoteGetInfo(note.get(), _NOTE_ID, &saved);
  ASSERT_NE(0u, saved);
  EXPECT_FALSE(HasDocument(kMailBoxDb, saved));
  ASSERT_EQ(1u, Documents(kSandboxDb).size());
  EXPECT_EQ(std::to_string(saved), ItemText(kSandboxDb, Documents(kSandboxDb)[0], "X_ZELK_ORIG_NOTEID"));
  EXPECT_EQ("new note", ItemText(kSandboxDb, Documents(kSandboxDb)[0], "Subject"));
}

TEST_F(PostZelkScannerTest, AdministratorAddressesFollowThePolicy) {
  char server[MAXUSERNAME + 1] = {0};
  // The server's own name is the sender expected in the rows whose policy has no
  // NotificationSender.
  SECKFMGetUserName(server);
  struct PolicyCase {
    const char* label;
    std::vector<KeyValue> values;
    std::string sender;
    std::string admins;
  };
  // With SeparatedAdminEnabled at 1 the second row expects z@x from ZELKMailRecipients and not a@x
  // from AllMailRecipients. With no values at all the administrators' item holds the text of
  // message 80002.
  const std::vector<PolicyCase> cases = {
      {"all recipients",
       {Number("SeparatedAdminEnabled", 0), List("AllMailRecipients", {"a@x", "b@x"})},
       server,
       "a@x,b@x"},
      {"separated sandbox recipients",
       {Number("SeparatedAdminEnabled", 1), List("AllMailRecipients", {"a@x"}), List("ZELKMailRecipients", {"z@x"}),
        Text("NotificationSender", "n@x")},
       "n@x",
       "z@x"},
      {"nothing configured", {}, server, KvI18NMessage::GetMessage(80002)},
  };
  for (const PolicyCase& c : cases) {
    NOTEID id = DepositMime(kMimeMail);
    auto held = OpenHeld(id);
    Mark(held.get(), {"a.exe"});
    held->handle.SetEffectivePolicy(Policy(c.values));
    uint16_t outcome = 0;
    ASSERT_EQ(0, scanner_->PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle)) << c.label;
    // Copies from earlier rows stay in the queue, so this relies on Documents listing the newest
    // one last.
    NOTEID copy = Documents(kSandboxDb).back();
    EXPECT_EQ(c.sender, ItemText(kSandboxDb, copy, "X_ZELK_NOTIF_SENDER")) << c.label;
    EXPECT_EQ(c.admins, ItemText(kSandboxDb, copy, "X_ZELK_NOTIF_ADMIN_ADDR")) << c.label;
  }
}

// Covers two kinds of unmarked mail, one without the item and one whose item is an empty list.
// Both count as success with outcome 0 and stay in the mailbox; a null mail is an error at both
// entry points.
TEST_F(PostZelkScannerTest, MailsWithoutMarksAreNotHandedOff) {
  NOTEID unmarked = DepositMime(kMimeMail);
  NOTEID emptyMark = DepositMime(kMimeMail);
  {
    auto held = OpenHeld(emptyMark);
    ASSERT_EQ(NOERROR, held->note.SetTextList("X_ZELK_SUSPICIOUSFILE", {}));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
  }
  for (NOTEID id : {unmarked, emptyMark}) {
    auto held = OpenHeld(id);
    EXPECT_EQ(0, KvPostZELKScanner::IsMailIncludeSuspiciousFile(held->get()));
    uint16_t outcome = 0;
    EXPECT_EQ(0, scanner_->PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
    EXPECT_EQ(0, outcome);
    EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  }
  EXPECT_TRUE(Documents(kSandboxDb).empty());
  uint16_t outcome = 0;
  EXPECT_EQ(44004, scanner_->PostsiftItem(nullptr, nullptr, nullptr, &outcome, nullptr, nullptr));
  EXPECT_EQ(44004, scanner_->ScanDBItem(nullptr, nullptr, nullptr, &outcome, nullptr, nullptr));
}

// The planted items are set before Mark, whose save stores them with the mail, so the scanner
// meets them as if they had arrived that way.
TEST_F(PostZelkScannerTest, HandOffItemsThatCameWithTheMailAreReplaced) {
  NOTEID id = DepositMime(kMimeMail);
  auto held = OpenHeld(id);
  // A sender cannot pre-set the stage or origin the sandbox task acts on.
  ASSERT_EQ(NOERROR, held->note.SetText("X_ZELK_STAGE", "9"));
  ASSERT_EQ(NOERROR, held->note.SetText("X_ZELK_ORIG_DB", "names.nsf"));
  Mark(held.get(), {"a.exe"});
  uint16_t outcome = 0;
  ASSERT_EQ(0, scanner_->PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
  NOTEID copy = Documents(kSandboxDb).at(0);
  EXPECT_EQ("0", ItemText(kSandboxDb, copy, "X_ZELK_STAGE"));
  EXPECT_EQ("mail.box", ItemText(kSandboxDb, copy, "X_ZELK_ORIG_DB"));
}

TEST_F(PostZelkScannerTest, AFailureOnTheWayKeepsTheMailInTheMailbox) {
  struct FaultCase {
    const char* label;
    const char* call;
    DWORD skip;            // calls of that name that still go through
    bool copyLeftInQueue;  // a failed delete leaves the finished copy
  };
  const std::vector<FaultCase> cases = {
      {"the mail's own save fails", "NSFNoteUpdate", 0, false},
      {"copy into the queue fails", "NSFDbCopyNote", 0, false},
      // The mail's own save comes first; the second update is the copy's.
      {"the copy's save fails", "NSFNoteUpdate", 1, false},
      {"deleting the original fails", "NSFNoteDelete", 0, true},
  };
  for (const FaultCase& c : cases) {
    NOTEID id = DepositMime(kMimeMail);
    auto held = OpenHeld(id);
    Mark(held.get(), {"a.exe"});
    size_t queued = Documents(kSandboxDb).size();
    // Armed after Mark, because Mark calls NSFNoteUpdate itself and would use up the count. With
    // skip 0 the scanner's first update fails, the mail's own; with skip 1 that one passes and the
    // copy's fails.
    ASSERT_EQ(NOERROR, NotesSAFailCall(c.call, c.skip, 1, ERR_SA_BAD_ARGUMENT)) << c.label;
    uint16_t outcome = 0;
    int status = scanner_->PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle);
    // Cleared before the checks, which read the databases themselves.
    NotesSAClearFailures();
    EXPECT_NE(0, status) << c.label;
    EXPECT_EQ(0, outcome) << c.label;
    EXPECT_TRUE(HasDocument(kMailBoxDb, id)) << c.label;
    EXPECT_EQ("a.exe", ItemText(kMailBoxDb, id, "X_ZELK_SUSPICIOUSFILE")) << c.label;
    // Counted against the queue before this row. When the copy's save fails, the copy already made
    // must be gone again; after a failed delete one more document remains.
    EXPECT_EQ(queued + (c.copyLeftInQueue ? 1 : 0), Documents(kSandboxDb).size()) << c.label;
  }
}

// ScanDBItem reports the same outcome as PostsiftItem and parks a copy too, but the original is
// not deleted.
TEST_F(PostZelkScannerTest, DatabaseDocumentIsCopiedAndStays) {
  NOTEID id = DepositMime(kMimeMail);
  auto held = OpenHeld(id);
  Mark(held.get(), {"a.exe"});
  uint16_t outcome = 0;
  ASSERT_EQ(0, scanner_->ScanDBItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
  EXPECT_EQ(KvScanner::kOutcomeQuarantined, outcome);
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  ASSERT_EQ(1u, Documents(kSandboxDb).size());
  EXPECT_EQ("ZELK", ItemText(kSandboxDb, Documents(kSandboxDb)[0], "Form"));
}

TEST_F(PostZelkScannerTest, ConsoleLogSwitchFollowsTheLocalSetting) {
  struct SwitchCase {
    std::vector<KeyValue> values;
    const char* expected;
  };
  // A missing list means on. The two lists differ in their second element alone, so that one
  // decides: "1" gives "1", empty gives "0".
  const std::vector<SwitchCase> cases = {
      {{}, "1"},
      {{List("VirusFoundLogChoice", {"", "1"})}, "1"},
      {{List("VirusFoundLogChoice", {"", ""})}, "0"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A fresh scanner and a key name of its own for each row keep one row's settings out of the
    // next.
    KvPostZELKScanner scanner;
    EXPECT_EQ(0, scanner.LoadSettings(Key("local" + std::to_string(i), cases[i].values), nullptr, nullptr));
    EXPECT_STREQ(cases[i].expected, scanner.GetConsoleLogSwitch()) << i;
  }
}

class SamplePasswordTest : public ScannerTest {
 public:
  // Handed to the fixture's constructor, which runs before SetUp, so the setting is known from the
  // start.
  SamplePasswordTest() : ScannerTest("ZRNSampleArchivePassword=open sesame") {}
};

// The password comes from the setting, its space included. The attachment name is built from the
// argument, so it shows "kavlopix" although the setting says "open sesame"; callers must pass the
// password they packed with.
TEST_F(SamplePasswordTest, PasswordIsASettingShownInTheAttachmentName) {
  EXPECT_EQ("open sesame", KvPostZELKScanner::SampleArchivePassword());
  EXPECT_EQ("KV_Sample_with_pwd[kavlopix].zip", KvPostZELKScanner::SampleArchiveAttachmentName("kavlopix"));
}

}  // namespace
