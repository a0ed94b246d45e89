// Notes mail (rich-text body, "$FILE" objects) with a file object of the OLE
// host type that no object description names, on a server set up with
// "--product" and the shipped policy, submitted into mail.box as a Notes
// client does. Such an object is no embedded object's storage but a file
// the recipient opens (through its hotspot, or from the note's attachment
// list): an infected one never reaches the recipient, a clean one is
// delivered whole and unlogged. (The shipped attachment filter blocks
// described embedded objects themselves, whatever they hold.) A mail kept
// as MIME parts with a rich-text body beside them (what a client set to
// show Notes bodies shows instead) has both readings judged: the shipped
// keywords or an infected file in the rich text alone are found, clean
// mails of the same shapes are delivered unlogged.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "demo_samples.h"
#include "mail_road_fixture.h"
#include "mime_beside_rich.h"
#include "notes/attach.h"
#include "notes/compound.h"
#include "notes_mail_composer.h"
#include "scan_documents.h"

namespace {

const std::string kEicar = domsim::DemoSamples::Eicar();

class NotesObjectsE2E : public MailRoadE2E {
 protected:
  struct Shape {
    const char* what;
    std::string bytes;     // of the OLE-host file "EXT2"
    bool hotspot;          // the body shows it as the attachment "budget.xls"
    bool infected;
  };

  // Submits the mail of one shape into mail.box as a Notes client; its
  // Message-ID.
  std::string Submit(const Shape& shape, const std::string& subject, int number) {
    const std::string id = "<notes-object-" + std::to_string(number) + "@example.test>";
    domsim::NotesMailSource source;
    source.from = "CN=Alice Able/O=SimOrg";
    source.to = {"alice@example.test"};
    source.subject = subject;
    source.body = {{domsim::NotesMailSource::BodyElement::kText, "The figures are attached.", ""}};
    domsim::DbGuard box;
    EXPECT_EQ(NOERROR, box.Open("mail.box"));
    domsim::NoteGuard note;
    EXPECT_EQ(NOERROR, note.Create(box.get()));
    std::string error;
    EXPECT_EQ(NOERROR, domsim::NotesMailComposer::Compose(source, note.get(), &error)) << error;
    char stored[64] = {0};
    EXPECT_EQ(NOERROR, NSFNoteAttachMemorySA(note.get(), "$FILE", "EXT2", shape.bytes.data(),
                                             static_cast<DWORD>(shape.bytes.size()), HOST_OLE, stored, sizeof stored));
    if (shape.hotspot) {
      HCOMPOUNDTEXT body = NULLHANDLE;
      EXPECT_EQ(NOERROR, CompoundTextCreate(note.get(), "Body", &body));
      EXPECT_EQ(NOERROR, CompoundTextAddFileHotspotSA(body, stored, "budget.xls"));
      EXPECT_EQ(NOERROR, CompoundTextClose(body, nullptr, nullptr, nullptr, 0));
    }
    EXPECT_EQ(NOERROR, note.SetTextList("Recipients", {"alice@example.test"}));
    EXPECT_EQ(NOERROR, note.SetText("$MessageID", id));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    return id;
  }

  // The file bytes of every copy of the mail delivered to alice.
  std::vector<std::string> DeliveredFiles(const std::string& messageId) const {
    std::vector<std::string> files;
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open("mail/aable.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return files;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || note.Text("$MessageID") != messageId ||
          !note.Text("$ZRNNotification").empty())
        continue;
      files.push_back(scan_documents::FileBytes(note.get()));
    }
    return files;
  }
};

TEST_F(NotesObjectsE2E, AnOleHostFileNoObjectDescriptionNamesIsScannedAsAFile) {
  const Shape shapes[] = {
      {"an OLE-host file behind its hotspot", kEicar, true, true},
      {"an OLE-host file without a hotspot", kEicar, false, true},
      {"a clean OLE-host file behind its hotspot", "quarterly figures\n", true, false},
      {"a clean OLE-host file without a hotspot", "quarterly figures\n", false, false},
  };
  StartServer();
  ASSERT_EQ(NOERROR, NotesSASetUserName("CN=Alice Able/O=SimOrg"));
  std::vector<std::string> ids, subjects;
  for (size_t i = 0; i < std::size(shapes); ++i) {
    subjects.push_back(std::string("OLE-host file: ") + shapes[i].what);
    ids.push_back(Submit(shapes[i], subjects.back(), static_cast<int>(i)));
  }
  NotesSASetUserName(nullptr);
  for (size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE(shapes[i].what);
    ASSERT_TRUE(e2e::WaitUntil([&] { return Outcome(ids[i], subjects[i]).Settled(); }, 60000)) << Logs();
    domsim::ProductOutcome outcome = Outcome(ids[i], subjects[i]);
    std::vector<std::string> delivered = DeliveredFiles(ids[i]);
    if (!shapes[i].infected) {
      EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary() << ::testing::PrintToString(outcome.detections);
      ASSERT_EQ(1u, delivered.size()) << outcome.Summary();
      EXPECT_NE(std::string::npos, delivered[0].find(shapes[i].bytes)) << "delivered whole";
      continue;
    }
    EXPECT_EQ(1u, outcome.detections.size()) << outcome.Summary() << ::testing::PrintToString(outcome.detections);
    for (const std::string& detection : outcome.detections)
      EXPECT_NE(std::string::npos, detection.find("EICAR")) << outcome.Summary();
    for (const std::string& files : delivered)
      EXPECT_EQ(std::string::npos, files.find(kEicar)) << "delivered infected: " << outcome.Summary();
  }
  EXPECT_EQ(0, CountInMailBox([](domsim::NoteGuard& note) { return note.Text("Subject").find("OLE-host") == 0; }));
}

// The shipped content rule's keywords in either reading quarantine the
// mail (one detection-log line); an infected file of the rich text alone is
// found and never delivered; clean mails of the same shapes go through
// whole and unlogged.
TEST_F(NotesObjectsE2E, AMimeMailWithARichTextBodyBesideItHasBothReadingsJudged) {
  const std::string keywords = "This plan is strictly confidential; do not distribute it.";
  const std::string clean = "Lunch at noon? The usual place.";
  const struct {
    const char* what;
    std::string mimeText;
    std::vector<std::string> rich;
    std::string fileBytes;  // of "figures.dat" behind a hotspot of the rich text ("": none)
    const char* detection;  // the one detection-log line holds it (null: delivered unlogged)
  } cases[] = {
      {"the keywords in the rich text", clean, {keywords}, "", "Confidential wording"},
      {"the keywords in a later rich-text item", clean, {"Hello.", keywords}, "", "Confidential wording"},
      {"the keywords in the MIME part", keywords, {clean}, "", "Confidential wording"},
      {"an infected file behind a hotspot of the rich text", clean, {"See the file."}, kEicar, "EICAR"},
      {"clean in both", clean, {clean}, "", nullptr},
      {"clean, split rich text", clean, {"Hello.", clean}, "", nullptr},
      {"a clean file behind a hotspot of the rich text", clean, {"See the file."}, "quarterly figures\n", nullptr},
  };
  StartServer();
  std::vector<e2e::MimeBesideRich> mails;
  for (size_t i = 0; i < std::size(cases); ++i) {
    e2e::MimeBesideRich mail;
    mail.messageId = "<beside-" + std::to_string(i) + "@outside.test>";
    mail.subject = std::string("Beside: ") + cases[i].what;
    mail.mimeText = cases[i].mimeText;
    mail.rich = cases[i].rich;
    if (!cases[i].fileBytes.empty()) {
      mail.fileName = "figures.dat";
      mail.fileBytes = cases[i].fileBytes;
    }
    ASSERT_EQ(NOERROR, mail.Store());
    mails.push_back(mail);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(e2e::WaitUntil([&] { return Outcome(mails[i].messageId, mails[i].subject).Settled(); }, 60000))
        << Logs();
    domsim::ProductOutcome outcome = Outcome(mails[i].messageId, mails[i].subject);
    std::vector<std::string> delivered = DeliveredFiles(mails[i].messageId);
    if (cases[i].detection == nullptr) {
      EXPECT_EQ(0u, outcome.Summary().find("delivered")) << outcome.Summary();
      EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary() << ::testing::PrintToString(outcome.detections);
      ASSERT_EQ(1u, delivered.size()) << outcome.Summary();
      if (!cases[i].fileBytes.empty()) {
        EXPECT_NE(std::string::npos, delivered[0].find(cases[i].fileBytes)) << "delivered whole";
      }
      continue;
    }
    EXPECT_EQ(1u, outcome.detections.size()) << outcome.Summary() << ::testing::PrintToString(outcome.detections);
    for (const std::string& detection : outcome.detections)
      EXPECT_NE(std::string::npos, detection.find(cases[i].detection)) << outcome.Summary();
    if (cases[i].fileBytes.empty()) {
      EXPECT_EQ(0u, outcome.Summary().find("quarantined")) << outcome.Summary();
      EXPECT_TRUE(delivered.empty()) << outcome.Summary();
    }
    for (const std::string& files : delivered)
      EXPECT_EQ(std::string::npos, files.find(kEicar)) << "delivered infected: " << outcome.Summary();
  }
  EXPECT_EQ(0, CountInMailBox([](domsim::NoteGuard& note) { return note.Text("Subject").find("Beside") == 0; }));
}

}  // namespace
