// virus_mime_scan_test.cpp - the virus scan of MIME mails deposited through
// the simulated server, with the real engine: detections in attachments and
// archives, cleaning, files that cannot be scanned, and the rule's actions
// with the detection-log documents they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/sa_faults.h"
#include "virus_scan_fixture.h"

namespace {

using noksi_test::ArchiveKind;
using noksi_test::MakeArchive;

std::string ZipOf(const std::string& name, const std::string& data) {
  return MakeArchive({{name, data}}, ArchiveKind::kZip);
}

// The start of an attachment's base64 text: present while the file is.
std::string Trace(const std::string& data) { return Base64(data).substr(0, 40); }

std::string Joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : "|") + value;
  return text;
}

struct MailCase {
  const char* what;
  std::vector<KeyValue> scan;
  std::vector<KeyValue> unscan;
  MimeFile file;
  uint16_t outcome;
  const char* actions;  // I_Actual_Action of the log documents, "|" between them
  bool traceLeft;       // the infected attachment is still in the delivered mail
  bool held;            // the mail is still in mail.box
};

class VirusMimeScanTest : public VirusScanTest {
 protected:
  void Run(const MailCase& c) {
    SCOPED_TRACE(c.what);
    size_t logsBefore = Documents(kVirusLogDb).size();
    Load(c.scan, c.unscan);
    NOTEID id = DepositMime(MimeMail(c.what, {c.file}));
    int status = -1;
    EXPECT_EQ(c.outcome, Scan(id, &status));
    EXPECT_EQ(0, status);
    std::vector<std::string> actions = LogItems("I_Actual_Action");
    actions.erase(actions.begin(), actions.begin() + static_cast<long>(std::min(logsBefore, actions.size())));
    EXPECT_EQ(c.actions, Joined(actions));
    if (c.outcome != KvScanner::kOutcomeQuarantined && c.outcome != KvScanner::kOutcomeBlocked) {
      EXPECT_EQ(c.traceLeft, MimeText().find(Trace(c.file.data)) != std::string::npos);
    }
    EXPECT_EQ(c.held, HasDocument(kMailBoxDb, id));
  }
};

TEST_F(VirusMimeScanTest, DetectionsAndActions) {
  const std::string eicar = noksi_test::Eicar();
  const std::string cleanable = std::string(noksi_test::kCleanableMarker) + " in a report\n";
  const std::vector<KeyValue> noActive = {Text("ActiveActionEnabled", "0")};
  auto with = [&noActive](const char* key, const char* value) {
    std::vector<KeyValue> values = noActive;
    values.push_back(Text(key, value));
    return values;
  };
  const MailCase cases[] = {
      {"eicar deleted as the engine recommends", {}, {}, {"eicar.com", eicar}, 1, "AD", false, true},
      {"eicar in a zip in a zip",
       {},
       {},
       {"outer.zip", ZipOf("inner.zip", ZipOf("eicar.com", eicar))},
       1,
       "AD",
       false,
       true},
      {"cleanable file cleaned and delivered", {}, {}, {"report.txt", cleanable}, 1, "AC", false, true},
      {"pass", with("CleanableAction", "P"), {}, {"eicar.com", eicar}, 0, "UP", true, true},
      {"delete", with("CleanableAction", "D"), {}, {"eicar.com", eicar}, 1, "UD", false, true},
      {"quarantine copy", with("CleanableAction", "Q"), {}, {"eicar.com", eicar}, 6, "UQ", false, true},
      {"block", with("CleanableAction", "B"), {}, {"eicar.com", eicar}, 2, "UB", false, false},
  };
  for (const MailCase& c : cases) Run(c);
}

// A mail whose content cannot be read as a whole (a fragment of a partial
// mail) is quarantined whole, never delivered unscanned.
TEST_F(VirusMimeScanTest, PartialMailIsQuarantinedWhole) {
  Load({});
  NOTEID id = DepositMime(
      "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: part 1\r\nMIME-Version: 1.0\r\n"
      "Content-Type: message/partial; id=\"abc@example.test\"; number=1; total=2\r\n\r\n"
      "From: alice@example.test\r\nSubject: inner\r\nContent-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      Base64(noksi_test::Eicar()).substr(0, 30) + "\r\n");
  EXPECT_EQ(KvScanner::kOutcomeQuarantined, Scan(id));
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));
  EXPECT_EQ(1u, Documents(kQuarantineDb).size());
  EXPECT_EQ("LQ", Joined(LogItems("I_Actual_Action")));
}

// A block or quarantine that fails is never reported as done: the mail stays
// held in the mail box.
TEST_F(VirusMimeScanTest, FailedMailActionsLeaveTheMailHeld) {
  struct Case {
    const char* action;
    std::vector<const char*> failingCalls;
  };
  const Case cases[] = {{"B", {"NSFNoteDelete", "NSFNoteHardDelete"}}, {"Q", {"NSFDbCopyNote"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Load({Text("ActiveActionEnabled", "0"), Text("CleanableAction", c.action)});
    NOTEID id = DepositMime(MimeMail("failing", {{"eicar.com", noksi_test::Eicar()}}));
    for (const char* call : c.failingCalls) ASSERT_EQ(NOERROR, NotesSAFailCall(call, 0, 1, ERR_SA_IO));
    EXPECT_EQ(KvScanner::kOutcomeActionFailed, Scan(id));
    NotesSAClearFailures();
    EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  }
}

// What cannot be scanned gets the rule's unscannable-file action, never a
// silent pass.
TEST_F(VirusMimeScanTest, UnscannableFilesTakeTheRulesAction) {
  const std::string eicar = noksi_test::Eicar();
  std::string bomb = MakeArchive({{"zeros.bin", std::string(40u << 20, '\0')}}, ArchiveKind::kZip);
  std::string deep = ZipOf("l1.zip", ZipOf("l2.zip", ZipOf("l3.zip", ZipOf("note.txt", "hello"))));
  std::string office = noksi_test::WordDocument(false);
  std::string corrupt = office.substr(0, office.size() / 2);
  std::string locked = MakeArchive({{"eicar.com", eicar}}, ArchiveKind::kZip, "secret");
  const MailCase cases[] = {
      {"password zip", {}, {Text("PasswordEnabled", "Y"), Text("PasswordAction", "Q")}, {"locked.zip", locked},
       6, "AQ", false, true},
      {"password zip, reason off", {}, {Text("PasswordAction", "Q")}, {"locked.zip", locked}, 0, "", true, true},
      {"archive bomb", {}, {Text("MaxFileSizeEnabled", "Y"), Text("MaxFileSizeAction", "D")}, {"bomb.zip", bomb},
       1, "AD", false, true},
      {"nested past the layer limit",
       {},
       {Text("MaxCompressLevelEnabled", "Y"), Text("MaxCompressLevelThreshold", "2"),
        Text("MaxCompressLevelAction", "Q")},
       {"deep.zip", deep},
       6,
       "AQ",
       false,
       true},
      {"corrupt office file", {}, {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", "B")},
       {"report.docx", corrupt}, 2, "AB", false, false},
  };
  for (const MailCase& c : cases) Run(c);
}

}  // namespace
