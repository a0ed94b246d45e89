// Mail of very many parts on the product's road (a server set up with
// "domsim setup --product" and the shipped policy): a mail of ten thousand
// small attachments is walked part by part by every scanner and gets its
// outcome - an EICAR file among them found wherever it sits, the mail clean
// otherwise - and several such mails at once leave the scan threads free for
// the mail behind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_samples.h"
#include "mail_road_fixture.h"

namespace {

const std::string kEicar = domsim::DemoSamples::Eicar();

// A mail of `count` small text attachments; the one at `infectedAt` (when
// below count) is the EICAR file.
std::string ManyParts(const std::string& id, const std::string& subject, int count, int infectedAt) {
  std::vector<domsim::DemoAttachment> attachments;
  attachments.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string name = "note-" + std::to_string(i) + (i == infectedAt ? ".com" : ".txt");
    std::string content = i == infectedAt ? kEicar : "Item " + std::to_string(i) + " of the inventory.\r\n";
    attachments.push_back({name, i == infectedAt ? "application/octet-stream" : "text/plain", content});
  }
  return domsim::DemoSamples::Compose(id, "alice@example.test", subject, "The inventory, one file per item.",
                                      attachments);
}

class ManyPartsE2E : public MailRoadE2E {
 protected:
  bool EicarFound(const domsim::ProductOutcome& outcome) const {
    for (const std::string& detection : outcome.detections) {
      if (detection.find("EICAR") != std::string::npos) return true;
    }
    return false;
  }
};

// Where the EICAR file sits among many parts (first, middle of ten
// thousand, last, nowhere): each mail settles, the file is found and no
// delivered copy holds it; the clean mail is delivered with no detection.
TEST_F(ManyPartsE2E, TenThousandAttachmentsGetTheirOutcome) {
  const struct {
    const char* name;
    int parts;
    int infectedAt;
  } cases[] = {
      {"EICAR in the middle of 10,000", 10000, 5007},
      {"EICAR first of 2,000", 2000, 0},
      {"EICAR last of 2,000", 2000, 1999},
      {"clean, 2,000", 2000, 2000},
  };
  QuarantineEveryVirus();
  StartServer();
  std::vector<std::string> files, subjects;
  for (const auto& c : cases) {
    std::string subject = std::string("Many parts: ") + c.name;
    files.push_back(Write("many-" + std::to_string(files.size()) + ".eml",
                          ManyParts("many-" + std::to_string(files.size()), subject, c.parts, c.infectedAt)));
    subjects.push_back(subject);
  }
  // A plain mail behind them: the scan threads are not all held.
  const std::string plainSubject = "Behind the many parts";
  files.push_back(Write("plain.eml", domsim::DemoSamples::Compose("plain-behind", "alice@example.test", plainSubject,
                                                                  "A short note.", {})));
  subjects.push_back(plainSubject);
  std::vector<Deposited> mails = Deposit(files);
  ASSERT_EQ(mails.size(), files.size());
  // A bound for a stuck walk only (the old walk took hours for these).
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, subjects); }, 600000)) << Logs();
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(cases[i].name);
    domsim::ProductOutcome outcome = Outcome(mails[i].messageId, subjects[i]);
    if (cases[i].infectedAt < cases[i].parts) {
      EXPECT_TRUE(EicarFound(outcome)) << outcome.Summary();
      EXPECT_TRUE(outcome.quarantined) << outcome.Summary();
      EXPECT_EQ(0, CopiesOf("mail/aable.nsf", mails[i].messageId).plain) << outcome.Summary();
    } else {
      EXPECT_TRUE(outcome.detections.empty()) << outcome.Summary();
      EXPECT_EQ(1, CopiesOf("mail/aable.nsf", mails[i].messageId).plain) << outcome.Summary();
    }
  }
  domsim::ProductOutcome plain = Outcome(mails.back().messageId, plainSubject);
  EXPECT_EQ(1, CopiesOf("mail/aable.nsf", mails.back().messageId).plain) << plain.Summary();
}

}  // namespace
