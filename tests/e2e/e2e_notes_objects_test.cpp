// Notes mail (rich-text body, "$FILE" objects) with a file object of the OLE
// host type that no object description names, on a server set up with
// "--product" and the shipped policy, submitted into mail.box as a Notes
// client does. Such an object is no embedded object's storage but a file
// the recipient opens (through its hotspot, or from the note's attachment
// list): an infected one never reaches the recipient, a clean one is
// delivered whole and unlogged. (The shipped attachment filter blocks
// described embedded objects themselves, whatever they hold.)
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "demo_samples.h"
#include "mail_road_fixture.h"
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

}  // namespace
