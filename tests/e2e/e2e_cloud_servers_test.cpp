// The cloud protection servers of the real-time task on real processes: two
// local servers (URL rating test peers on loopback ports) listed with the
// Numbers 2 and 1. The lower Number is in use and rates the mail; stopped,
// it goes OFF once its time to the next check has run out (it is never
// checked sooner), with its console line and the notification mail to the
// administrators, and the other server is elected and rates the next mail.
// The task's clock runs on the test time scale (a 30-second pass each
// second).
#include <stdlib.h>
#include <time.h>

#include "demo_samples.h"
#include "mail_road_fixture.h"
#include "product_config.h"
#include "ratingpeer/rating_peer.h"

namespace {

const int kTimeScale = 30;
// A stopped server is checked again when its 300-second TTL has run out:
// about 11 passes, 11 seconds here; the bound leaves room for a slow machine.
const int kFailoverBoundMs = 90000;

class CloudServersE2E : public MailRoadE2E {
 protected:
  void SetUp() override {
    MailRoadE2E::SetUp();
    setenv("NOTES_SA_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
    setenv("NOTES_SA_TIME_ANCHOR", std::to_string(time(nullptr)).c_str(), 1);
  }
  void TearDown() override {
    MailRoadE2E::TearDown();
    unsetenv("NOTES_SA_TIME_SCALE");
    unsetenv("NOTES_SA_TIME_ANCHOR");
  }
  std::string ConsoleLog() const { return e2e::ReadFile(dir_ + "/console.log"); }
  // The console lines of the task's status command, from now on.
  bool StatusShows(const std::vector<std::string>& lines) {
    size_t from = ConsoleLog().size();
    Console("tell zrnreal status");
    return e2e::WaitUntil(
        [&] {
          std::string log = ConsoleLog();
          if (log.size() <= from) return false;
          std::string added = log.substr(from);
          for (const std::string& line : lines)
            if (added.find(line) == std::string::npos) return false;
          return true;
        },
        10000);
  }
  // A mail to alice with a link to the site the peers rate malicious.
  Deposited DepositLink(const std::string& id) {
    std::string file = Write(id + ".eml", domsim::DemoSamples::Compose(id, "alice@example.test", "Parcel " + id,
                                                                      "Track it at http://malware.test/" + id, {}));
    std::vector<Deposited> stored = Deposit({file});
    return stored.empty() ? Deposited() : stored[0];
  }
  bool QuarantinedAsUrl(const Deposited& mail, const std::string& subject) {
    return e2e::WaitUntil(
        [&] {
          domsim::ProductOutcome outcome = Outcome(mail.messageId, subject);
          return outcome.quarantined && outcome.quarantineBlockType == "UR";
        },
        30000);
  }
  // The administrators' mail of that subject arrived.
  static bool AdminMailWith(const std::string& subject) {
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open("mail/sadmin.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return false;
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR && note.Text("Subject") == subject) return true;
    }
    return false;
  }
};

TEST_F(CloudServersE2E, LowerNumberRatesAndAStoppedServerGoesOffWithLineAndMail) {
  ratingpeer::RatingPeer primary, secondary;
  for (ratingpeer::RatingPeer* peer : {&primary, &secondary}) {
    ASSERT_NE(0, peer->port());
    peer->Answer("malware.test", "score=10 categories=12 type=1");
  }
  StartRuntime();
  std::string error;
  // The higher Number is listed first: the order of the documents is not
  // what elects.
  ASSERT_TRUE(domsim::ProductConfig::SetPolicy({{"ZQVScanMethod", "S"}}, &error)) << error;
  ASSERT_TRUE(domsim::ProductConfig::AddCloudServer("127.0.0.1", secondary.port(), 2, &error)) << error;
  ASSERT_TRUE(domsim::ProductConfig::AddCloudServer("localhost", primary.port(), 1, &error)) << error;
  const std::string offLine = "Cloud server localhost is OFF; 127.0.0.1 rates now";
  ASSERT_TRUE(domsim::ProductConfig::SetItems("LocalSettings", "", "",
                                              {{"QRPXOffNtf", "Y"},
                                               {"QRPXOffMessage", "Cloud server %SERVER% is OFF; %CURRENT_SERVER% rates now"}},
                                              &error))
      << error;
  StartServer();

  // The scan threads read the servers with their settings, at their first
  // mail.
  Deposited first = DepositLink("cloud-first");
  EXPECT_TRUE(QuarantinedAsUrl(first, "Parcel cloud-first")) << Logs();
  EXPECT_GT(primary.ratings(), 0) << "the server in use rates";
  EXPECT_EQ(0, secondary.ratings());
  ASSERT_TRUE(StatusShows({"Cloud protection servers: 2 (2 available, 0 not available)", "Server localhost: ON",
                           "Server 127.0.0.1: ON", "Server in use: localhost"}))
      << ConsoleLog();

  primary.Stop();
  ASSERT_TRUE(e2e::WaitUntil([&] { return ConsoleLog().find(offLine) != std::string::npos; }, kFailoverBoundMs))
      << ConsoleLog();
  EXPECT_TRUE(StatusShows({"Cloud protection servers: 2 (1 available, 1 not available)", "Server localhost: OFF",
                           "Server in use: 127.0.0.1"}))
      << ConsoleLog();
  EXPECT_TRUE(e2e::WaitUntil([&] { return AdminMailWith(offLine); }, 30000)) << Logs();

  Deposited second = DepositLink("cloud-second");
  EXPECT_TRUE(QuarantinedAsUrl(second, "Parcel cloud-second")) << Logs();
  EXPECT_GT(secondary.ratings(), 0) << "the elected server rates";
}

}  // namespace
