// Hostile input to the anti-spam scan on the mail road: a Received chain of
// 1,000 hops, a From header that names no address, with the email
// reputation asked of a real DNS server (rbldnsd on a loopback port): every
// mail gets its verdict and none is lost.
#include "demo_samples.h"
#include "mail_road_fixture.h"
#include "rbldnsd_peer.h"

namespace {

class HostileSpamInputE2E : public MailRoadE2E {
 protected:
  void TearDown() override {
    MailRoadE2E::TearDown();
    dns_.Stop();
  }
  // A delivered copy in alice's mail file: the value of an item, or
  // "<no copy>".
  static std::string DeliveredItem(const std::string& messageId, const char* item) {
    domsim::DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open("mail/aable.nsf") != NOERROR || domsim::ListDocuments(db.get(), &ids) != NOERROR) return "<no copy>";
    for (NOTEID id : ids) {
      domsim::NoteGuard note;
      if (note.Open(db.get(), id) == NOERROR && note.Text("$MessageID") == messageId) return note.Text(item);
    }
    return "<no copy>";
  }
  static std::string Hops(int count) {
    std::string chain;
    for (int i = 0; i < count; ++i)
      chain += "Received: from hop" + std::to_string(i) + ".outside.test ([10.9." + std::to_string(i / 250) + "." +
               std::to_string(i % 250 + 1) + "]) by relay.outside.test; Tue, 1 Dec 2026 10:00:00 +0000\r\n";
    return chain;
  }
  RbldnsdPeer dns_;
};

TEST_F(HostileSpamInputE2E, EveryMailGetsItsVerdictAndNoneIsLost) {
  std::string error;
  ASSERT_TRUE(dns_.Start(dir_ + "/zones", {{"zrxy.erep.test", "ip4set", {"192.0.2.10 :127.0.0.2:listed"}}}, &error))
      << error;
  AddIni("ZRNQRVDNSServer=" + dns_.Server());
  AddIni("ZRNQRVAccessLabel=zrxy");
  AddIni("ZRNQRVZone=erep.test");
  // The sender's hop (listed) is the newest outside hop, below the relay of
  // the simulated SMTP peer (a configured gateway), above 999 older hops.
  const std::string chain =
      "Received: from mx.sender.test ([192.0.2.10]) by relay.outside.test; Tue, 1 Dec 2026 10:00:01 +0000\r\n" +
      Hops(999);
  const struct {
    const char* id;
    std::string mail;
    bool delivered;
    const char* qrv;
  } cases[] = {
      {"hops-clean", chain + domsim::DemoSamples::Compose("hops-clean", "alice@example.test", "Minutes",
                                                          "The minutes are attached below.", {}),
       true, "192.0.2.10-127.0.0.2"},
      {"hops-spam", chain + domsim::DemoSamples::Compose("hops-spam", "alice@example.test",
                                                         "Cheap meds and replica watches",
                                                         "Online pharmacy, no prescription needed!", {}),
       false, nullptr},
      {"no-address", domsim::DemoSamples::Compose("no-address", "alice@example.test", "Hello", "Hello Alice.", {},
                                                  "\"<<@@>>\" <@@>"),
       true, nullptr},
  };
  std::vector<std::string> files, subjects;
  for (const auto& c : cases) {
    files.push_back(Write(std::string(c.id) + ".eml", c.mail));
    subjects.push_back(c.id);
  }
  StartServer();
  std::vector<Deposited> mails = Deposit(files);
  ASSERT_EQ(files.size(), mails.size());
  for (size_t i = 0; i < mails.size(); ++i) mails[i].subject = "";
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, std::vector<std::string>(mails.size())); }, 60000)) << Logs();
  for (size_t i = 0; i < mails.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.id);
    domsim::ProductOutcome outcome = Outcome(mails[i].messageId, "");
    std::string summary = outcome.Summary();
    if (c.delivered) {
      EXPECT_NE(std::string::npos, summary.find("delivered to mail/aable.nsf")) << summary;
      EXPECT_NE("<no copy>", DeliveredItem(mails[i].messageId, "X_KV_AS_Product_Ver")) << "scanned by the engine";
    } else {
      EXPECT_TRUE(outcome.quarantined) << summary;
      EXPECT_EQ("SP", outcome.quarantineBlockType);
    }
    if (c.qrv) EXPECT_EQ(c.qrv, DeliveredItem(mails[i].messageId, "X-KV-AS-QRV"));
  }
}

}  // namespace
