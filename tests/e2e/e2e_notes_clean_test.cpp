// Mail composed in Notes ("domsim deposit --notes": rich-text body,
// attachments with their hotspots) with a cleanable infection, on a server
// set up with "--product" and the shipped policy: a clean counts only once
// the note, read back, no longer holds the infection. A clean that does not
// take (the cleaned file cannot be attached, the infected one goes back)
// never reaches the recipient as "cleaned", also when a clean before it in
// the same mail did take (the mail then counts as changed, not as passed).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "KvAttachment.h"
#include "mail_road_fixture.h"

namespace {

const char kCleanable[] = "NOKSI-TEST-INFECTION:CLEANABLE-PAYLOAD-7F3A";

class NotesCleanE2E : public MailRoadE2E {
 protected:
  // Deposits Notes mail sources through "domsim deposit --notes".
  std::vector<Deposited> DepositNotes(const std::vector<std::string>& sources) {
    std::vector<std::string> args = {"deposit", dir_, "--notes"};
    args.insert(args.end(), sources.begin(), sources.end());
    std::string output;
    EXPECT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", args, &output)) << output;
    std::vector<Deposited> stored;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      Deposited mail;
      mail.file = line.substr(0, tab);
      mail.messageId = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      stored.push_back(mail);
    }
    EXPECT_EQ(stored.size(), sources.size()) << output;
    return stored;
  }
  // A Notes mail source with the given attachments (files written beside it).
  std::string NotesMail(const std::string& name, const std::string& subject,
                        const std::vector<std::pair<std::string, std::string>>& files) {
    std::string source = "From \"CN=Pat Lee/O=SimOrg\"\nTo \"alice@example.test\"\nSubject \"" + subject +
                         "\"\nText \"The files are attached.\"\n";
    for (const auto& file : files) {
      std::ofstream(samples_ + "/" + file.first, std::ios::binary) << file.second;
      source += "Attach \"" + file.first + "\"\n";
    }
    return Write(name, source);
  }
  // The bytes of every attachment of the delivered copies of a subject.
  std::vector<std::string> DeliveredAttachments(const std::string& subject) const {
    std::vector<std::string> files;
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open("mail/aable.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return files;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR || note.Text("Subject").find(subject) == std::string::npos ||
          !note.Text("$ZRNNotification").empty())
        continue;
      KvAttachments attachments;
      if (attachments.Initialize(note.get()) != NOERROR) continue;
      for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
        KvAttachment& attachment = attachments[static_cast<WORD>(i)];
        std::string bytes(attachment.GetFileSize() + 1u, '\0');
        if (attachment.GetAttachmentToMem(&bytes[0], attachment.GetFileSize()) != NOERROR) continue;
        bytes.resize(attachment.GetFileSize());
        files.push_back(bytes);
      }
    }
    return files;
  }
};

// The first attach in zrnreal fails: the clean of the first mail does not
// take (its infected file is put back). That mail must not be delivered
// holding the infection, whatever the log; the mails after it are cleaned
// and delivered without it.
TEST_F(NotesCleanE2E, ACleanThatDoesNotTakeIsNeverDeliveredAsCleaned) {
  const std::string infected = std::string("x ") + kCleanable + " y\n";
  const std::string harmless = "quarterly figures\n";
  const struct {
    const char* subject;
    std::vector<std::pair<std::string, std::string>> files;
  } mails[] = {
      {"Notes clean fails", {{"report.txt", infected}}},
      {"Notes clean works", {{"summary.txt", infected}}},
      {"Notes clean works beside a harmless file", {{"figures.txt", harmless}, {"draft.txt", infected}}},
  };
  StartRuntime();
  // Only the server's processes carry the fault (the deposit runs after).
  setenv("NOTES_SA_FAIL", "NSFNoteAttachFile:0:1:549", 1);
  StartServer();
  unsetenv("NOTES_SA_FAIL");
  for (size_t i = 0; i < sizeof(mails) / sizeof(mails[0]); ++i) {
    SCOPED_TRACE(mails[i].subject);
    // One at a time, so that the failing attach is the first mail's.
    std::vector<Deposited> stored =
        DepositNotes({NotesMail("clean-" + std::to_string(i) + ".notesmail", mails[i].subject, mails[i].files)});
    ASSERT_EQ(1u, stored.size());
    ASSERT_TRUE(e2e::WaitUntil([&] { return Outcome(stored[0].messageId, mails[i].subject).Settled(); }, 60000))
        << Logs();
    domsim::ProductOutcome outcome = Outcome(stored[0].messageId, mails[i].subject);
    EXPECT_FALSE(outcome.detections.empty()) << outcome.Summary();
    for (const std::string& file : DeliveredAttachments(mails[i].subject))
      EXPECT_EQ(std::string::npos, file.find(kCleanable)) << "delivered infected: " << outcome.Summary();
    if (i == 0) {
      EXPECT_TRUE(outcome.quarantined) << outcome.Summary();
    } else {
      EXPECT_FALSE(outcome.quarantined) << outcome.Summary();
      EXPECT_EQ(mails[i].files.size() == 2 ? 2u : 1u, DeliveredAttachments(mails[i].subject).size())
          << outcome.Summary();
    }
  }
}

// The second attach in zrnreal fails: of a mail with two infected files,
// the first is cleaned and written back, the second's clean does not take
// (its infected file is put back). The mail has been changed, so only a
// copy of it goes to quarantine; the read-back finds the infection left,
// and the mail itself must not be delivered holding it.
TEST_F(NotesCleanE2E, ACleanThatDoesNotTakeAfterOneThatDidIsNeverDeliveredAsCleaned) {
  const std::string infected = std::string("x ") + kCleanable + " y\n";
  const char subject[] = "Notes second clean fails";
  StartRuntime();
  setenv("NOTES_SA_FAIL", "NSFNoteAttachFile:1:1:549", 1);
  StartServer();
  unsetenv("NOTES_SA_FAIL");
  std::vector<Deposited> stored = DepositNotes(
      {NotesMail("second-clean.notesmail", subject, {{"first.txt", infected}, {"second.txt", infected}})});
  ASSERT_EQ(1u, stored.size());
  ASSERT_TRUE(e2e::WaitUntil([&] { return Outcome(stored[0].messageId, subject).Settled(); }, 60000)) << Logs();
  domsim::ProductOutcome outcome = Outcome(stored[0].messageId, subject);
  EXPECT_FALSE(outcome.detections.empty()) << outcome.Summary();
  for (const std::string& file : DeliveredAttachments(subject))
    EXPECT_EQ(std::string::npos, file.find(kCleanable)) << "delivered infected: " << outcome.Summary();
  EXPECT_TRUE(outcome.quarantined) << outcome.Summary();
  // Not delivered at all: a copy that arrived infected and was cleaned
  // later in the mail file (by the database scan) arrived infected all the
  // same, logged "cleaned" by the mail scan.
  EXPECT_TRUE(DeliveredAttachments(subject).empty()) << outcome.Summary();
  EXPECT_EQ(std::string::npos, outcome.Summary().find("delivered")) << outcome.Summary();
}

}  // namespace
