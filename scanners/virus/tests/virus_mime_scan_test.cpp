// virus_mime_scan_test.cpp - the virus scan of MIME mails deposited through
// the simulated server, with the real engine: detections in attachments and
// archives, cleaning, files that cannot be scanned, and the rule's actions
// with the detection-log documents they leave.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvmsg/kvmsg.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/osmem.h"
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
  // Scans the held mail: its outcome, a status of 0, and the actions of the
  // log documents written since there were `logsBefore`.
  void ExpectScanned(NOTEID id, size_t logsBefore, uint16_t outcome, const char* expectedActions) {
    int status = -1;
    EXPECT_EQ(outcome, Scan(id, &status));
    EXPECT_EQ(0, status);
    std::vector<std::string> actions = LogItems("I_Actual_Action");
    actions.erase(actions.begin(), actions.begin() + static_cast<long>(std::min(logsBefore, actions.size())));
    EXPECT_EQ(expectedActions, Joined(actions));
  }
  void Run(const MailCase& c) {
    SCOPED_TRACE(c.what);
    size_t logsBefore = Documents(kVirusLogDb).size();
    Load(c.scan, c.unscan);
    NOTEID id = DepositMime(MimeMail(c.what, {c.file}));
    ExpectScanned(id, logsBefore, c.outcome, c.actions);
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
      {"no cleaning inside archives",
       {Text("CompressedCleanEnabled", "N"), Text("ActiveActionEnabled", "0"), Text("UncleanableAction", "D")},
       {},
       {"archive.zip", ZipOf("eicar.com", eicar)},
       1,
       "UD",
       false,
       true},
      {"pass", with("CleanableAction", "P"), {}, {"eicar.com", eicar}, 0, "UP", true, true},
      {"cleanable file passed as set, not repaired", with("CleanableAction", "P"), {}, {"report.txt", cleanable}, 0,
       "UP", true, true},
      {"delete", with("CleanableAction", "D"), {}, {"eicar.com", eicar}, 1, "UD", false, true},
      {"quarantine copy", with("CleanableAction", "Q"), {}, {"eicar.com", eicar}, 6, "UQ", false, true},
      {"block", with("CleanableAction", "B"), {}, {"eicar.com", eicar}, 2, "UB", false, false},
  };
  for (const MailCase& c : cases) Run(c);
}

// Until its settings are loaded a scanner runs no engine and scans nothing;
// afterwards it reports the running engine's versions.
TEST_F(VirusMimeScanTest, EngineChoiceAndVersions) {
  KvZELKScanner fresh;
  char version[128] = "x";
  fresh.GetPatternVersion(version, sizeof(version));
  EXPECT_STREQ("", version);
  NOTEID id = DepositMime(MimeMail("not loaded", {{"eicar.com", noksi_test::Eicar()}}));
  held_ = OpenHeld(id);
  uint16_t outcome = 0;
  EXPECT_EQ(0, fresh.PostsiftItem(held_->get(), nullptr, nullptr, &outcome, stats_, &held_->handle));
  EXPECT_EQ(0u, stats_[KvScanner::kStatScannedFiles]);
  EXPECT_EQ(KvZELKScanner::kErrBadMail, fresh.PostsiftItem(nullptr, nullptr, nullptr, &outcome, stats_, nullptr));

  Load({});
  EXPECT_FALSE(scanner_->RunsPLOM());
  scanner_->GetPatternVersion(version, sizeof(version));
  EXPECT_STRNE("", version);
  scanner_->GetEngineVersion(version, sizeof(version));
  int a = -1, b = -1, c = -1;
  EXPECT_EQ(3, sscanf(version, "%d.%d.%d", &a, &b, &c)) << version;
  scanner_->GetKVWhitePatternVersion(version, sizeof(version));
  EXPECT_STRNE("", version);
  scanner_->DumpAllSettings();
}

// A detection queues the administrator's notification, filled with the
// detection line of the rule's template.
TEST_F(VirusMimeScanTest, DetectionIsNotifiedToTheAdministrator) {
  Load({Text("AdminNotifyEnabled", "1"), Text("AdminMessage", "%DETECTION% in %FILE%: %ACTION%")});
  AddValues(rule_, {Text("AdminSubject", "Virus in %SUBJECT%"), Text("AdminBody", "%ADMIN_FILTER_INFORMATION%")},
            "Notify");
  KvRegKey* policy = Key("policy", {List("AllMailRecipients", {"admin@example.test"})});
  NOTEID id = DepositMime(MimeMail("notify me", {{"eicar.com", noksi_test::Eicar()}}));
  held_ = OpenHeld(id);
  held_->handle.SetRulePolicy(rule_);
  held_->handle.SetFilterPolicy(filter_);
  held_->handle.SetEffectivePolicy(policy);
  uint16_t outcome = 0;
  ASSERT_EQ(0, scanner_->PostsiftItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle));
  std::vector<KvNotification::NMail> queued;
  for (int list = 0; list < KvNotification::kListCount; ++list) {
    for (const KvNotification::NMail& mail : held_->handle.GetNotifications().GetList(list)) queued.push_back(mail);
  }
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ("admin@example.test", queued[0].recipients);
  EXPECT_EQ("Virus in notify me", queued[0].subject);
  std::string body;
  for (const std::string& line : queued[0].lines) body += line;
  EXPECT_NE(std::string::npos, body.find("in eicar.com")) << body;
}

// A mail of one part (no multipart) is parsed to its last byte: a
// detection that ends the content is found.
TEST_F(VirusMimeScanTest, SimpleMailIsParsedToItsLastByte) {
  Load({Text("ActiveActionEnabled", "0"), Text("CleanableAction", "Q")});
  NOTEID id = DepositMime(
      "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: simple\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
      noksi_test::Eicar());
  uint16_t outcome = Scan(id);
  EXPECT_TRUE(outcome == KvScanner::kOutcomeQuarantined || outcome == KvScanner::kOutcomeModifiedQuarantineCopy)
      << outcome;
  EXPECT_EQ(1u, LogItems("I_Actual_Action").size());
}

// A quarantined attachment puts a copy of the mail into quarantine (the mail
// goes on without it), or with ZRNAttQuarMail the whole mail; the detection
// log names the quarantined copy.
TEST_F(VirusMimeScanTest, QuarantinedAttachmentQuarantinesTheMail) {
  const std::vector<KeyValue> quarantine = {Text("ActiveActionEnabled", "0"), Text("CleanableAction", "Q")};
  for (const char* wholeMail : {"0", "1"}) {
    SCOPED_TRACE(wholeMail);
    OSSetEnvironmentVariable("ZRNAttQuarMail", wholeMail);
    Load(quarantine);
    size_t quarantinedBefore = Documents(kQuarantineDb).size();
    NOTEID id = DepositMime(MimeMail("to quarantine", {{"eicar.com", noksi_test::Eicar()}, {"a.txt", "fine"}}));
    uint16_t outcome = Scan(id);
    bool whole = wholeMail[0] == '1';
    EXPECT_EQ(whole ? KvScanner::kOutcomeQuarantined : KvScanner::kOutcomeModifiedQuarantineCopy, outcome);
    EXPECT_EQ(!whole, HasDocument(kMailBoxDb, id));
    EXPECT_EQ(quarantinedBefore + 1, Documents(kQuarantineDb).size());
    EXPECT_EQ("NT", LogItems("I_OrgNoteID").back().substr(0, 2));
  }
  OSSetEnvironmentVariable("ZRNAttQuarMail", "0");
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

// A cleaned attachment is delivered as its cleaned copy, in place, whether
// the MIME library decoded it into memory or into a file of its own.
TEST_F(VirusMimeScanTest, CleanedAttachmentIsDeliveredClean) {
  const uint64_t memoryBound = KvMsg_GetMaxBytesUsingMemResource();
  for (uint64_t bound : {memoryBound, static_cast<uint64_t>(16)}) {
    SCOPED_TRACE(bound);
    KvMsg_SetMaxBytesUsingMemResource(bound);
    Load({});
    const std::string cleanable = std::string(noksi_test::kCleanableMarker) + " in a report\n";
    NOTEID id = DepositMime(MimeMail("clean me", {{"report.txt", cleanable}}));
    EXPECT_EQ(KvScanner::kOutcomeModified, Scan(id));
    std::string delivered = MimeText();
    EXPECT_NE(std::string::npos, delivered.find("report.txt")) << delivered;
    EXPECT_EQ(std::string::npos, delivered.find(Trace(cleanable)));
    EXPECT_EQ(1u, stats_[KvScanner::kStatCleanedFiles]);
    EXPECT_EQ("AC", LogItems("I_Actual_Action").back());
  }
  KvMsg_SetMaxBytesUsingMemResource(memoryBound);
}

// The rule's file lists decide which attachments are scanned, whatever the
// case of their names.
TEST_F(VirusMimeScanTest, FileListsSelectWhatIsScanned) {
  const std::string eicar = noksi_test::Eicar();
  const MailCase cases[] = {
      {"only listed files: not listed",
       {Text("FileScanChoice", "Att"), List("FileExtInclude", {"*.doc"})},
       {},
       {"eicar.com", eicar},
       0,
       "",
       true,
       true},
      {"only listed files: listed in another case",
       {Text("FileScanChoice", "att"), List("FileExtInclude", {"*.doc"})},
       {},
       {"EICAR.Doc", eicar},
       1,
       "AD",
       false,
       true},
      {"all but excluded: excluded by name",
       {List("FileExtExclude", {"readme.txt"})},
       {},
       {"ReadMe.TXT", eicar},
       0,
       "",
       true,
       true},
      {"all but excluded: excluded by true type, whatever the name",
       {List("FileTypeExclude", {"18,0"})},
       {},
       {"eicar.doc", eicar},
       0,
       "",
       true,
       true},
      {"all but excluded: other names scanned",
       {List("FileExtExclude", {"*.txt"})},
       {},
       {"eicar.com", eicar},
       1,
       "AD",
       false,
       true},
      {"only listed files: an empty list scans no named file",
       {Text("FileScanChoice", "Att")},
       {},
       {"eicar.com", eicar},
       0,
       "",
       true,
       true},
      {"all but excluded: nothing excluded", {}, {}, {"EICAR.COM", eicar}, 1, "AD", false, true},
  };
  for (const MailCase& c : cases) Run(c);
}

// A MIME mail with a rich-text "Body" beside its parts: the files of the
// rich text that no part holds are what a client set to show Notes bodies
// opens. An infected one cannot be taken out of the parts alone: the rule's
// uncleanable action decides for the whole mail. A clean one, and the rich
// text without files, go on unlogged; the parts are scanned as before.
TEST_F(VirusMimeScanTest, FilesOfARichTextBodyBesideThePartsAreScanned) {
  const std::string eicar = noksi_test::Eicar();
  const struct {
    const char* what;
    std::string partFile;  // of the MIME parts
    std::string richFile;  // of the rich text beside them ("": none)
    bool hotspot;          // the rich text shows the file
    uint16_t outcome;
    const char* actions;
    bool held;
  } cases[] = {
      {"an infected file behind its hotspot", "fine", eicar, true, KvScanner::kOutcomeBlocked, "UB", false},
      {"an infected file the rich text does not show", "fine", eicar, false, KvScanner::kOutcomeBlocked, "UB", false},
      {"an infected part, a clean file beside", eicar, "fine", true, KvScanner::kOutcomeModified, "UD", true},
      {"a clean file behind its hotspot", "fine", "fine", true, KvScanner::kOutcomePassed, "", true},
      {"a rich text without files", "fine", "", false, KvScanner::kOutcomePassed, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Load({Text("ActiveActionEnabled", "0"), Text("CleanableAction", "D"), Text("UncleanableAction", "B")});
    size_t logsBefore = Documents(kVirusLogDb).size();
    NOTEID id = DepositMime(MimeMail(c.what, {{"part.bin", c.partFile}}));
    {
      auto held = OpenHeld(id);
      NOTEHANDLE note = held->note.get();
      HCOMPOUNDTEXT body = NULLHANDLE;
      ASSERT_EQ(NOERROR, CompoundTextCreate(note, "Body", &body));
      ASSERT_EQ(NOERROR, CompoundTextAddParagraphExt(body, 0, DEFAULT_FONT_ID, "See the file.", 13, nullptr));
      if (!c.richFile.empty()) {
        char stored[64] = {0};
        ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", "shown.com", c.richFile.data(),
                                                 static_cast<DWORD>(c.richFile.size()), 0, stored, sizeof stored));
        if (c.hotspot) {
          ASSERT_EQ(NOERROR, CompoundTextAddFileHotspotSA(body, stored, "shown.com"));
        }
      }
      ASSERT_EQ(NOERROR, CompoundTextClose(body, nullptr, nullptr, nullptr, 0));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    }
    ExpectScanned(id, logsBefore, c.outcome, c.actions);
    EXPECT_EQ(c.held, HasDocument(kMailBoxDb, id));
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
      {"password zip",
       {},
       {Text("PasswordEnabled", "Y"), Text("PasswordAction", "Q")},
       {"locked.zip", locked},
       6,
       "AQ",
       false,
       true},
      {"password zip, reason off", {}, {Text("PasswordAction", "Q")}, {"locked.zip", locked}, 0, "", true, true},
      {"archive bomb",
       {},
       {Text("MaxFileSizeEnabled", "Y"), Text("MaxFileSizeAction", "D")},
       {"bomb.zip", bomb},
       1,
       "AD",
       false,
       true},
      {"nested past the layer limit",
       {},
       {Text("MaxCompressLevelEnabled", "Y"), Text("MaxCompressLevelThreshold", "2"),
        Text("MaxCompressLevelAction", "Q")},
       {"deep.zip", deep},
       6,
       "AQ",
       false,
       true},
      {"corrupt office file",
       {},
       {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", "B")},
       {"report.docx", corrupt},
       2,
       "AB",
       false,
       false},
  };
  for (const MailCase& c : cases) Run(c);
}

// A single-part mail whose body is the infected file: the body is emptied
// and a notice added, the result is one well-formed multipart mail (its top
// declares the multipart, no stray boundary lines) that holds the file in no
// form - whatever the transfer encoding, in HTML, and in a body over 60 KB
// kept in a "$FILE" object.
TEST_F(VirusMimeScanTest, InfectedSinglePartBodyIsRemovedAndTheMailStaysWellFormed) {
  const std::string eicar = noksi_test::Eicar();
  const std::string filler = std::string(900, 'x') + "\r\n";
  std::string large;
  for (int i = 0; i < 80; ++i) large += filler;
  struct Case {
    const char* what;
    const char* type;
    const char* encoding;
    std::string body;
  };
  const Case cases[] = {
      {"7bit", "text/plain", "7bit", "Hello\r\n" + eicar + "\r\nbye\r\n"},
      {"quoted-printable", "text/plain", "quoted-printable", eicar.substr(0, 20) + "=\r\n" + eicar.substr(20) + "\r\n"},
      {"base64", "text/plain", "base64", Base64(eicar) + "\r\n"},
      {"html", "text/html", "7bit", "<html><body>" + eicar + "</body></html>\r\n"},
      {"over 60 KB in a $FILE object", "text/plain", "7bit", large + eicar + "\r\n" + large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load({Text("ActiveActionEnabled", "0"), Text("CleanableAction", "D")});
    NOTEID id = DepositMime(std::string("From: alice@example.test\r\nTo: bob@example.test\r\nSubject: ") + c.what +
                            "\r\nMIME-Version: 1.0\r\nContent-Type: " + c.type +
                            "\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n\r\n" + c.body);
    EXPECT_EQ(KvScanner::kOutcomeModified, Scan(id));
    EXPECT_EQ("UD", LogItems("I_Actual_Action").back());
    KvMsgMessage* whole = held_->mail.GetMimeMsg();
    ASSERT_NE(nullptr, whole);
    char charset[KVMSG_CHARSET_MAX] = {0};
    const char* top = whole->GetRootEntity()->GetHeaderValue("content-type", charset);
    ASSERT_NE(nullptr, top);
    EXPECT_EQ(0u, std::string(top).find("multipart/mixed")) << top;
    int notices = 0;
    for (KvMsgEntity* e = whole->GetRootEntity(); e != nullptr; e = e->GetNextEntity()) {
      KvMsgResourceLocator* content = nullptr;
      if (e->GetContent(&content) != 0 || content == nullptr) {
        if (content) KvMsg_DeleteResourceLocator(content);  // damaged content has its locator too
        continue;
      }
      std::string bytes;
      if (content->GetKind() == KVMSG_RESOURCE_MEMORY && content->GetData() != nullptr) {
        bytes.assign(static_cast<const char*>(content->GetData()), static_cast<size_t>(content->GetSize()));
      } else if (content->GetPath() != nullptr) {
        bytes = ReadFile(content->GetPath());
      }
      KvMsg_DeleteResourceLocator(content);
      EXPECT_EQ(std::string::npos, bytes.find(eicar.substr(0, 30)));
      const KvMsgBodyAttributes* attributes = e->GetBodyAttributes();
      if (attributes != nullptr && std::string(attributes->fileName).find("Removed") != std::string::npos) ++notices;
    }
    EXPECT_EQ(1, notices);
    std::string raw = MimeText();
    EXPECT_EQ(std::string::npos, raw.find(eicar.substr(0, 30))) << raw.substr(0, 2000);
    EXPECT_EQ(std::string::npos, raw.find(Trace(eicar)));
  }
}

// A mail whose store kept it whole as one body without headers (its
// structure lost) is read as the mail it is: the attachment inside is found
// and removed, and the written result holds it no more.
TEST_F(VirusMimeScanTest, MailStoredWholeWithoutHeadersIsReadAsTheMailItIs) {
  Load({Text("ActiveActionEnabled", "0"), Text("CleanableAction", "D")});
  const std::string mail = MimeMail("kept whole", {{"eicar.com", noksi_test::Eicar()}, {"a.txt", "fine"}});
  NOTEID id = StoreHeaderless(mail, "whole");
  EXPECT_EQ(KvScanner::kOutcomeModified, Scan(id));
  EXPECT_EQ("UD", Joined(LogItems("I_Actual_Action")));
  EXPECT_EQ(std::string::npos, MimeText().find(Trace(noksi_test::Eicar())));
}

// Parts the mail model cannot collect (a body whose "$FILE" object is
// missing) cannot be scanned: the rule's unscannable action decides, never
// a silent pass.
TEST_F(VirusMimeScanTest, PartsThatCannotBeReadTakeTheUnscannableAction) {
  Load({}, {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", "Q")});
  NOTEID id = StoreHeaderless("", "no such object");
  EXPECT_EQ(KvScanner::kOutcomeQuarantined, Scan(id));
  EXPECT_FALSE(HasDocument(kMailBoxDb, id));
  EXPECT_EQ(1u, Documents(kQuarantineDb).size());
  EXPECT_EQ("LQ", Joined(LogItems("I_Actual_Action")));
}

// A body in a "$FILE" object whose size cannot be read (2 GiB and more read
// as no size; headers and object past 32 bits cannot be held) is
// unscannable: the rule's unscannable action decides, never a pass. The
// object's size field is set to the large sizes; its bytes stay small.
TEST_F(VirusMimeScanTest, BodyTooLargeToReadTakesTheUnscannableAction) {
  const std::string filler = std::string(900, 'x') + "\r\n";
  std::string large;
  for (int i = 0; i < 80; ++i) large += filler;
  for (DWORD declared : {0x80000000u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(declared);
    Load({}, {Text("OtherReasonEnabled", "Y"), Text("OtherReasonAction", "Q")});
    NOTEID id = DepositMime(MimeMail("too large", {{"big.bin", large}}));
    {
      domsim::DbGuard db;
      ASSERT_EQ(NOERROR, db.Open(kMailBoxDb));
      domsim::NoteGuard note;
      ASSERT_EQ(NOERROR, note.Open(db.get(), id));
      BLOCKID item, value;
      WORD type = 0;
      DWORD length = 0;
      ASSERT_EQ(NOERROR, NSFItemInfo(note.get(), "$FILE", 5, &item, &type, &value, &length));
      ASSERT_GE(length, 22u);
      // The packed file object follows the type word; its size is at 16.
      memcpy(OSLockBlock(char, value) + 2 + 16, &declared, sizeof declared);
      OSUnlockBlock(value);
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    }
    held_ = OpenHeld(id);
    KvAttachments attachments;
    ASSERT_EQ(0, held_->mail.GetAttachments(&attachments));
    ASSERT_EQ(1u, attachments.GetItemCount());
    ASSERT_EQ(declared, attachments[0].GetFileObject().FileSize);
    EXPECT_EQ(KvScanner::kOutcomeQuarantined, Scan(id));
    EXPECT_FALSE(HasDocument(kMailBoxDb, id));
    EXPECT_EQ("LQ", LogItems("I_Actual_Action").back());
  }
}

// With the quarantine action a file found in a member of a deflated zip in a
// zip sends a copy of the mail to quarantine, as the same file stored
// uncompressed does: the log's "Quarantined" always has its copy.
TEST_F(VirusMimeScanTest, QuarantineActionAlwaysLeavesItsCopy) {
  const std::string eicar = noksi_test::Eicar();
  for (ArchiveKind kind : {ArchiveKind::kZip, ArchiveKind::kTar}) {
    SCOPED_TRACE(kind == ArchiveKind::kZip ? "deflated" : "uncompressed");
    Load({Text("ActiveActionEnabled", "0"), Text("CleanableAction", "Q"), Text("UncleanableAction", "Q")});
    size_t before = Documents(kQuarantineDb).size();
    std::string inner = MakeArchive({{"eicar.com", eicar}}, kind);
    NOTEID id = DepositMime(MimeMail("zip in zip", {{"outer.zip", MakeArchive({{"inner.zip", inner}}, kind)}}));
    uint16_t outcome = Scan(id);
    EXPECT_TRUE(outcome == KvScanner::kOutcomeModifiedQuarantineCopy || outcome == KvScanner::kOutcomeQuarantined)
        << outcome;
    EXPECT_EQ(before + 1, Documents(kQuarantineDb).size());
    EXPECT_EQ('Q', LogItems("I_Actual_Action").back()[1]);
    EXPECT_EQ("NT", LogItems("I_OrgNoteID").back().substr(0, 2));
  }
}

}  // namespace
