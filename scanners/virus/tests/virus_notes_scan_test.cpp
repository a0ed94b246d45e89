// virus_notes_scan_test.cpp - the virus scan of rich-text (Notes) mails
// deposited through the simulated server: infected file attachments and
// OLE objects are removed or replaced by their cleaned copy, clean mails get
// the safe stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "KvOleObj.h"
#include "notes/attach.h"
#include "notes/nsfitem.h"
#include "notes/sa_faults.h"
#include "virus_scan_fixture.h"

namespace {

class VirusNotesScanTest : public VirusScanTest {
 protected:
  // A rich-text mail with one attachment of that name and content.
  NOTEID DepositNotesWith(const std::string& name, const std::string& data) {
    WriteFile(name, data);
    return DepositNotes("From \"CN=Alice Sender/O=Acme\"\nTo \"bob@example.test\"\nSubject \"notes " + name +
                        "\"\nText \"see attached\"\nAttach \"" + name + "\" \"" + name + "\"\n");
  }
  std::string AttachmentContent(const std::string& name) {
    KvAttachments attachments;
    if (held_->mail.GetAttachments(&attachments) != 0) return "<none>";
    for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
      char original[1024] = {0};
      attachments[static_cast<WORD>(i)].GetOriginalAttachmentName(original);
      if (name != original) continue;
      std::string out = dir_ + "/extracted.bin";
      if (attachments[static_cast<WORD>(i)].Extract(out.c_str()) != 0) return "<unreadable>";
      return ReadFile(out);
    }
    return "<none>";
  }
  // Every file object of the mail: stored name -> bytes.
  std::map<std::string, std::string> FileObjects(KvMailMessage& mail) {
    std::map<std::string, std::string> files;
    KvAttachments attachments;
    if (mail.GetAttachments(&attachments) != 0) return files;
    for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
      std::string out = dir_ + "/object.bin";
      KvAttachment& attachment = attachments[static_cast<WORD>(i)];
      files[attachment.GetAttachmentName()] = attachment.Extract(out.c_str()) == 0 ? ReadFile(out) : "<unreadable>";
    }
    return files;
  }
};

TEST_F(VirusNotesScanTest, InfectedAttachmentsAreRemovedOrCleaned) {
  Load({});
  NOTEID infected = DepositNotesWith("eicar.com", noksi_test::Eicar());
  EXPECT_EQ(KvScanner::kOutcomeModified, Scan(infected));
  EXPECT_NE(noksi_test::Eicar(), AttachmentContent("eicar.com"));
  std::vector<std::string> names = AttachmentNames();
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "ZRN_Removed_Attachment_0.txt"));
  EXPECT_EQ(std::vector<std::string>{"AD"}, LogItems("I_Actual_Action"));
  EXPECT_EQ(std::vector<std::string>{"eicar.com"}, LogItems("I_Infectfilename"));

  const std::string cleanable = std::string(noksi_test::kCleanableMarker) + " in a report\n";
  NOTEID dirty = DepositNotesWith("report.txt", cleanable);
  EXPECT_EQ(KvScanner::kOutcomeModified, Scan(dirty));
  std::string delivered = AttachmentContent("report.txt");
  EXPECT_NE("<none>", delivered);  // still attached, as its cleaned copy
  EXPECT_EQ(std::string::npos, delivered.find(noksi_test::kCleanableMarker));
  EXPECT_EQ(1u, stats_[KvScanner::kStatCleanedFiles]);
  EXPECT_EQ("AC", LogItems("I_Actual_Action").back());
}

// A cleaned file takes the old one's place; when it cannot be attached the
// old file is put back, never lost: for a Notes attachment and for a MIME
// attachment too large for its part item (kept in a "$FILE" object).
TEST_F(VirusNotesScanTest, CleanedFileThatCannotBeAttachedLeavesTheOldOne) {
  const std::string cleanable = std::string(noksi_test::kCleanableMarker) + " in a report\n";
  std::string large = cleanable;
  while (large.size() < 90000) large += std::string(99, 'y') + "\n";
  for (bool mime : {false, true}) {
    SCOPED_TRACE(mime ? "MIME attachment in a $FILE object" : "Notes attachment");
    Load({});
    auto deposit = [&]() -> NOTEID {
      if (!mime) return DepositNotesWith("report.txt", cleanable);
      const std::string mail = MimeMail("large report", {{"report.txt", large}});
      return DepositMime(mail);
    };
    NOTEID id = deposit();
    std::map<std::string, std::string> before = FileObjects(OpenHeld(id)->mail);
    ASSERT_EQ(1u, before.size());
    ASSERT_EQ(NOERROR, NotesSAFailCall("NSFNoteAttachFile", 0, 1, ERR_SA_IO));
    // The cleaned copy is not in: the mail goes to quarantine as it came.
    EXPECT_EQ(KvScanner::kOutcomeQuarantined, Scan(id));
    NotesSAClearFailures();
    EXPECT_EQ(before, FileObjects(held_->mail));
    // Without the failure the same file is cleaned in place.
    EXPECT_EQ(KvScanner::kOutcomeModified, Scan(deposit()));
    std::map<std::string, std::string> after = FileObjects(held_->mail);
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(before.begin()->first, after.begin()->first);
    EXPECT_EQ(std::string::npos, after.begin()->second.find(noksi_test::kCleanableMarker));
  }
}

TEST_F(VirusNotesScanTest, InfectedOleObjectIsRemoved) {
  Load({});
  NOTEID id = DepositNotesWith("readme.txt", "nothing to see\n");
  held_ = OpenHeld(id);
  std::string path = WriteFile("EXT1", noksi_test::Eicar());
  OLE_GUID clsid = {7, 8, 9, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(NOERROR,
            NSFNoteAttachOLE2Object(held_->note.get(), path.c_str(), "EXT1", 0, "Sheet", "Body", &clsid, 2, 0, 0, 4));
  uint16_t outcome = 0;
  ASSERT_EQ(0, scanner_->PostsiftItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle));
  EXPECT_EQ(KvScanner::kOutcomeModified, outcome);
  KvOleObjs objects;
  ASSERT_EQ(NOERROR, objects.Initialize(held_->note.get(), "$OLEOBJINFO", nullptr, 0));
  std::string out = dir_ + "/ole.out";
  for (size_t i = 0; i < objects.GetCount(); ++i) EXPECT_NE(NOERROR, objects[i].Extract(out.c_str()));
  EXPECT_EQ(1u, LogItems("I_Actual_Action").size());
}

// A "$FILE" of the OLE host type is an embedded object's storage only when
// an object description names it; any other is a file like the rest (the
// client opens it through its hotspot) and is scanned as one, whatever the
// rule says of embedded objects. A described storage is scanned once, as
// its object, and only when the rule scans embedded objects.
TEST_F(VirusNotesScanTest, FilesOfTheOleHostTypeAreScannedUnlessTheyAreAnObjectsStorage) {
  const struct {
    const char* what;
    const char* oleScan;
    std::string storage;  // the OLE-host file "EXT2"
    bool describeIt;      // "$OLEOBJINFO" names EXT2 (else a clean EXT1)
    uint16_t outcome;
    size_t logLines;
  } cases[] = {
      {"no object description at all", "Y", noksi_test::Eicar(), false, KvScanner::kOutcomeModified, 1},
      {"the description names another object", "Y", noksi_test::Eicar(), false, KvScanner::kOutcomeModified, 1},
      {"embedded objects are not scanned", "N", noksi_test::Eicar(), false, KvScanner::kOutcomeModified, 1},
      {"a described object is scanned once", "Y", noksi_test::Eicar(), true, KvScanner::kOutcomeModified, 1},
      {"a described object the rule leaves alone", "N", noksi_test::Eicar(), true, KvScanner::kOutcomePassed, 0},
      {"a clean file", "Y", "quarterly figures\n", false, KvScanner::kOutcomePassed, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(cases[i].what);
    const size_t linesBefore = LogItems("I_Actual_Action").size();
    Load({Text("OleScanEnabled", cases[i].oleScan)});
    NOTEID id = DepositNotesWith("readme.txt", "nothing to see\n");
    held_ = OpenHeld(id);
    NOTEHANDLE note = held_->note.get();
    if (cases[i].describeIt) {
      std::string path = WriteFile("EXT2", cases[i].storage);
      OLE_GUID clsid = {7, 8, 9, {1, 2, 3, 4, 5, 6, 7, 8}};
      ASSERT_EQ(NOERROR, NSFNoteAttachOLE2Object(note, path.c_str(), "EXT2", 0, "Sheet", "Body", &clsid, 2, 0, 0, 4));
    } else {
      if (i == 1) {
        std::string path = WriteFile("EXT1", "a clean sheet\n");
        OLE_GUID clsid = {7, 8, 9, {1, 2, 3, 4, 5, 6, 7, 8}};
        ASSERT_EQ(NOERROR,
                  NSFNoteAttachOLE2Object(note, path.c_str(), "EXT1", 0, "Sheet", "Body", &clsid, 2, 0, 0, 4));
      }
      ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", "EXT2", cases[i].storage.data(),
                                               static_cast<DWORD>(cases[i].storage.size()), HOST_OLE, nullptr, 0));
    }
    uint16_t outcome = 0;
    ASSERT_EQ(0, scanner_->PostsiftItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle));
    EXPECT_EQ(cases[i].outcome, outcome);
    EXPECT_EQ(linesBefore + cases[i].logLines, LogItems("I_Actual_Action").size());
    std::map<std::string, std::string> files = FileObjects(held_->mail);
    if (cases[i].outcome == KvScanner::kOutcomePassed) {
      EXPECT_EQ(cases[i].storage, files["EXT2"]);
    } else {
      for (const auto& file : files) EXPECT_EQ(std::string::npos, file.second.find(noksi_test::Eicar())) << file.first;
    }
  }
}

TEST_F(VirusNotesScanTest, CleanMailGetsSafeStampsOnce) {
  Load({Text("SubjectSafeStampMessage", "[scanned]"), Text("BodySafeStampMessage", "No virus found.")});
  NOTEID id = DepositNotesWith("readme.txt", "nothing to see\n");
  EXPECT_EQ(KvScanner::kOutcomePassed, Scan(id));
  NOTEHANDLE note = held_->note.get();
  EXPECT_TRUE(NSFItemIsPresent(note, "HasSafeStamp", 12));
  char subject[256] = {0};
  NSFItemGetText(note, "Subject", subject, sizeof(subject));
  EXPECT_NE(nullptr, strstr(subject, "[scanned]"));
  // A second scan of the stamped mail adds nothing.
  uint16_t outcome = 0;
  scanner_->PostsiftItem(held_->get(), filter_, rule_, &outcome, stats_, &held_->handle);
  char again[256] = {0};
  NSFItemGetText(note, "Subject", again, sizeof(again));
  EXPECT_STREQ(subject, again);
  EXPECT_TRUE(LogItems("I_Actual_Action").empty());
}

}  // namespace
