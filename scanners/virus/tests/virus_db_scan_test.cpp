// virus_db_scan_test.cpp - the virus scan of a database document: the same
// file walk as a mail, with document-level actions and the database path in
// the detection log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/attach.h"
#include "notes/osenv.h"
#include "virus_scan_fixture.h"

namespace {

class VirusDbScanTest : public VirusScanTest {
 protected:
  // The detection log links the scanned document through the database's
  // default view.
  void AddDefaultView(const char* path) {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(path));
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db.get(), &note));
    WORD viewClass = NOTE_CLASS_VIEW | NOTE_CLASS_DEFAULT;
    NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
    NSFItemSetText(note, "$TITLE", "All", MAXWORD);
    NSFItemSetText(note, "$Formula", "SELECT @All", MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
  }
  uint16_t ScanDocument(NOTEID id, int* status) {
    held_ = OpenHeld(id);
    held_->handle.SetTaskType(KvActionHandle::kRealTimeDatabase);
    uint16_t outcome = 0;
    *status = scanner_->ScanDBItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle);
    return outcome;
  }
};

TEST_F(VirusDbScanTest, InfectedAttachmentIsRemovedAndACopyQuarantined) {
  Load({Text("ActiveActionEnabled", "0"), Text("CleanableAction", "Q")}, {}, KvZELKScanner::kRealtimeDBScan);
  AddDefaultView(kMailBoxDb);
  WriteFile("eicar.com", noksi_test::Eicar());
  NOTEID id = DepositNotes(
      "From \"CN=Alice Sender/O=Acme\"\nTo \"bob@example.test\"\nSubject \"stored\"\nAttach \"eicar.com\" "
      "\"eicar.com\"\n");
  int status = -1;
  EXPECT_EQ(KvScanner::kOutcomeModifiedQuarantineCopy, ScanDocument(id, &status));
  EXPECT_EQ(0, status);
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  ASSERT_EQ(1u, Documents(kQuarantineDb).size());
  EXPECT_EQ(std::vector<std::string>{"UQ"}, LogItems("I_Actual_Action"));
  std::vector<std::string> users = LogItems("I_UserName");
  ASSERT_EQ(1u, users.size());
  EXPECT_EQ(kMailBoxDb, users[0]);  // the database stands for the sender
  EXPECT_NE("", LogItems("I_OrgNoteID")[0]);
}

// Without the engine's recommended actions the cleanable action is the
// rule's: "P" passes the cleanable file as it is, "C" repairs it, on every
// kind of database scan.
TEST_F(VirusDbScanTest, CleanableFileFollowsTheCleanableAction) {
  const std::string cleanable = std::string(noksi_test::kCleanableMarker) + " in a report\n";
  struct Case {
    const char* action;
    KvZELKScanner::ZRNScannerType kind;
    uint16_t outcome;
    bool markerLeft;
  };
  const Case cases[] = {
      {"P", KvZELKScanner::kRealtimeDBScan, KvScanner::kOutcomePassed, true},
      {"P", KvZELKScanner::kManualDBScan, KvScanner::kOutcomePassed, true},
      {"P", KvZELKScanner::kScheduleDBScan, KvScanner::kOutcomePassed, true},
      {"C", KvZELKScanner::kManualDBScan, KvScanner::kOutcomeModified, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " scan type " + std::to_string(c.kind));
    Load({Text("ActiveActionEnabled", "0"), Text("CleanableAction", c.action)}, {}, c.kind);
    WriteFile("report.txt", cleanable);
    NOTEID id = DepositNotes("From \"CN=Alice Sender/O=Acme\"\nTo \"bob@example.test\"\nSubject \"report\"\nAttach "
                             "\"report.txt\" "
                             "\"report.txt\"\n");
    int status = -1;
    ASSERT_EQ(c.outcome, ScanDocument(id, &status));
    EXPECT_EQ(0, status);
    KvAttachments attachments;
    ASSERT_EQ(0, held_->mail.GetAttachments(&attachments));
    ASSERT_EQ(1u, attachments.GetItemCount());
    std::string out = dir_ + "/report.out";
    ASSERT_EQ(0, attachments[0].Extract(out.c_str()));
    EXPECT_EQ(c.markerLeft, ReadFile(out).find(noksi_test::kCleanableMarker) != std::string::npos);
  }
}

// An encrypted document cannot be scanned: with "EncryptedEnabled" its
// action applies without a scan (quarantine moves the document).
TEST_F(VirusDbScanTest, EncryptedDocumentTakesTheEncryptedAction) {
  AddDefaultView(kMailBoxDb);
  WriteFile("eicar.com", noksi_test::Eicar());
  struct Case {
    const char* action;
    uint16_t outcome;
    const char* logged;
    bool stays;
  };
  const Case cases[] = {{"Q", KvScanner::kOutcomeQuarantined, "UQ", false},
                        {"P", KvScanner::kOutcomePassed, "UP", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Load({}, {Text("EncryptedEnabled", "Y"), Text("EncryptedAction", c.action)}, KvZELKScanner::kManualDBScan);
    NOTEID id = DepositNotes(
        "From \"CN=Alice Sender/O=Acme\"\nTo \"bob@example.test\"\nSubject \"sealed\"\nAttach \"eicar.com\" "
        "\"eicar.com\"\n");
    held_ = OpenHeld(id);
    ASSERT_EQ(NOERROR, NSFNoteEncryptSA(held_->note.get()));
    held_->handle.SetTaskType(KvActionHandle::kManualScan);
    uint16_t outcome = 0;
    EXPECT_EQ(0, scanner_->ScanDBItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle));
    EXPECT_EQ(c.outcome, outcome);
    EXPECT_EQ(0u, stats_[KvScanner::kStatScannedFiles]);  // nothing was scanned
    std::vector<std::string> logged = LogItems("I_Actual_Action");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(c.logged, logged.back());
    EXPECT_EQ(c.stays, HasDocument(kMailBoxDb, id));
  }
}

// notes.ini's BYPASS_RESEND_UNSCANNABLE_ATTACHMENT=1 lets the unscannable
// file of a resent document pass; any other document's, or with the setting
// off, takes the rule's unscannable action. The setting counts as it is when
// each document is scanned.
TEST_F(VirusDbScanTest, OnlyAResentDocumentsUnscannableFileBypassesItsAction) {
  WriteFile("locked.zip",
            noksi_test::MakeArchive({{"eicar.com", noksi_test::Eicar()}}, noksi_test::ArchiveKind::kZip, "secret"));
  struct Case {
    bool resend;
    const char* bypass;
    bool passes;
  } cases[] = {
      {true, "1", true},  {false, "1", false}, {true, "0", false}, {true, "1", true},
      {true, "", false},  {false, "0", false}, {true, "1", true},
  };
  Load({}, {Text("PasswordEnabled", "Y"), Text("PasswordAction", "B")}, KvZELKScanner::kManualDBScan);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resend ? "resent, " : "not resent, ") + "bypass \"" + c.bypass + "\"");
    OSSetEnvironmentVariable("BYPASS_RESEND_UNSCANNABLE_ATTACHMENT", c.bypass);
    NOTEID id = DepositNotes(
        "From \"CN=Alice Sender/O=Acme\"\nTo \"bob@example.test\"\nSubject \"locked\"\nAttach \"locked.zip\" "
        "\"locked.zip\"\n");
    held_ = OpenHeld(id);
    held_->mail.SetResend(c.resend ? 1 : 0);
    held_->handle.SetTaskType(KvActionHandle::kManualScan);
    uint16_t outcome = 0;
    EXPECT_EQ(0, scanner_->ScanDBItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle));
    EXPECT_EQ(c.passes, outcome == KvScanner::kOutcomePassed) << outcome;
    EXPECT_EQ(c.passes, HasDocument(kMailBoxDb, id));
  }
  OSSetEnvironmentVariable("BYPASS_RESEND_UNSCANNABLE_ATTACHMENT", "");
}

// The mail-scan memory size is in force for every task kind (64-bit: 50 MB
// when absent), whatever the task kind's own setting says.
TEST_F(VirusDbScanTest, MailScanSizesApplyToDatabaseTasks) {
  AddValues(local_, {Number("RealtimeDBScanMemSize", 5)});
  Load({}, {}, KvZELKScanner::kRealtimeDBScan);
  EXPECT_EQ(52428800u, scanner_->GetInMemSize());
}

TEST_F(VirusDbScanTest, EntryChecks) {
  Load({}, {}, KvZELKScanner::kManualDBScan);
  uint16_t outcome = 0;
  KvActionHandle handle;
  EXPECT_EQ(KvZELKScanner::kErrBadMail, scanner_->ScanDBItem(nullptr, filter_, rule_, &outcome, stats_, &handle));
  NOTEID id = DepositMime(MimeMail("clean", {{"a.txt", "hello"}}));
  held_ = OpenHeld(id);
  EXPECT_EQ(KvZELKScanner::kErrBadKey, scanner_->ScanDBItem(held_->get(), nullptr, rule_, &outcome, stats_, &handle));
}

}  // namespace
