// Hostile input to the anti-spam scan on the mail road: a Received chain of
// 1,000 hops, a From header that names no address, with the email
// reputation asked of a real DNS server (rbldnsd on a loopback port); a
// reputation server that never answers; a damaged rule folder deployed as
// the newest. Every mail gets its verdict and none is lost.
#include <sys/stat.h>

#include "demo_samples.h"
#include "mail_road_fixture.h"
#include "rbldnsd_peer.h"

namespace {

class HostileSpamInputE2E : public MailRoadE2E {
 protected:
  // One mail and what must become of it: delivered to alice (scanned by
  // the engine) or quarantined as spam; qrv, when set, is the reputation
  // item the delivered copy carries ("<sender>-0.0.0.0" for no answer).
  struct Case {
    const char* id;
    std::string mail;
    bool delivered;
    const char* qrv;
  };

  void TearDown() override {
    MailRoadE2E::TearDown();
    dns_.Stop();
  }
  void UseReputationServer(const std::string& server) {
    AddIni("ZRNQRVDNSServer=" + server);
    AddIni("ZRNQRVAccessLabel=zrxy");
    AddIni("ZRNQRVZone=erep.test");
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
  // The sender's hop (192.0.2.10) is the newest outside hop, below the
  // relay of the simulated SMTP peer (a configured gateway).
  static std::string SenderHop() {
    return "Received: from mx.sender.test ([192.0.2.10]) by relay.outside.test; Tue, 1 Dec 2026 10:00:01 +0000\r\n";
  }
  static std::string Clean(const char* id, const std::string& chain) {
    return chain + domsim::DemoSamples::Compose(id, "alice@example.test", "Minutes", "The minutes are attached below.",
                                                {});
  }
  static std::string Spam(const char* id, const std::string& chain) {
    return chain + domsim::DemoSamples::Compose(id, "alice@example.test", "Cheap meds and replica watches",
                                                "Online pharmacy, no prescription needed!", {});
  }
  // Starts the server, deposits every case and checks its verdict; the
  // message ids of the deposited mails, in case order.
  std::vector<std::string> ExpectVerdicts(const std::vector<Case>& cases) {
    std::vector<std::string> files, ids;
    for (const auto& c : cases) files.push_back(Write(std::string(c.id) + ".eml", c.mail));
    StartServer();
    std::vector<Deposited> mails = Deposit(files);
    EXPECT_EQ(files.size(), mails.size());
    if (files.size() != mails.size()) return ids;
    for (auto& mail : mails) mail.subject = "";
    EXPECT_TRUE(e2e::WaitUntil([&] { return Settled(mails, std::vector<std::string>(mails.size())); }, 60000))
        << Logs();
    for (size_t i = 0; i < mails.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.id);
      ids.push_back(mails[i].messageId);
      domsim::ProductOutcome outcome = Outcome(mails[i].messageId, "");
      std::string summary = outcome.Summary();
      if (c.delivered) {
        EXPECT_NE(std::string::npos, summary.find("delivered to mail/aable.nsf")) << summary;
        EXPECT_NE("<no copy>", DeliveredItem(mails[i].messageId, "X_KV_AS_Product_Ver")) << "scanned by the engine";
      } else {
        EXPECT_TRUE(outcome.quarantined) << summary;
        EXPECT_EQ("SP", outcome.quarantineBlockType);
      }
      if (c.qrv) { EXPECT_EQ(c.qrv, DeliveredItem(mails[i].messageId, "X-KV-AS-QRV")); }
    }
    return ids;
  }
  std::string KorviFolder(const std::string& version) const { return dir_ + "/zrninstall/pattern/korvi/V" + version; }

  RbldnsdPeer dns_;
};

TEST_F(HostileSpamInputE2E, EveryMailGetsItsVerdictAndNoneIsLost) {
  std::string error;
  ASSERT_TRUE(dns_.Start(dir_ + "/zones", {{"zrxy.erep.test", "ip4set", {"192.0.2.10 :127.0.0.2:listed"}}}, &error))
      << error;
  UseReputationServer(dns_.Server());
  const std::string chain = SenderHop() + Hops(999);
  ExpectVerdicts({
      {"hops-clean", Clean("hops-clean", chain), true, "192.0.2.10-127.0.0.2"},
      {"hops-spam", Spam("hops-spam", chain), false, nullptr},
      {"no-address",
       domsim::DemoSamples::Compose("no-address", "alice@example.test", "Hello", "Hello Alice.", {}, "\"<<@@>>\" <@@>"),
       true, nullptr},
  });
}

// The reputation server takes the queries and never answers: each query
// gives up after the configured wait (1 s, 2 tries) and the mail goes on
// with its engine verdict and no reputation answer.
TEST_F(HostileSpamInputE2E, SilentReputationServerBoundsTheWait) {
  SilentDnsPeer silent;
  UseReputationServer(silent.Server());
  AddIni("ZRNQRVDNSTimeout=1");
  AddIni("ZRNQRVDNSAttempts=2");
  ExpectVerdicts({
      {"silent-clean", Clean("silent-clean", SenderHop()), true, "192.0.2.10-0.0.0.0"},
      {"silent-spam", Spam("silent-spam", SenderHop()), false, nullptr},
      {"silent-clean-2", Clean("silent-clean-2", SenderHop()), true, "192.0.2.10-0.0.0.0"},
  });
  EXPECT_GE(silent.Received(), 3) << "every mail's sender was asked of the silent server";
}

// A copy of the shipped rule folder whose rules no longer fit their
// checksum, deployed as the newest: zrnreal refuses it, removes it and runs
// the older folder, which judges every mail.
TEST_F(HostileSpamInputE2E, DamagedNewestRuleFolderFallsBackToTheOlderOne) {
  const std::string shipped = KorviFolder("1.0.0.1057");
  std::string rules = e2e::ReadFile(shipped + "/korvi.rules");
  size_t threshold = rules.find("threshold spam 5.0");
  ASSERT_NE(std::string::npos, threshold) << shipped;
  rules[threshold] = 'T';
  const std::string damaged = KorviFolder("1.0.0.2000");
  ASSERT_EQ(0, mkdir(damaged.c_str(), 0755));
  std::ofstream(damaged + "/korvi.rules", std::ios::binary) << rules;

  std::vector<std::string> ids = ExpectVerdicts({
      {"fallback-clean", Clean("fallback-clean", SenderHop()), true, nullptr},
      {"fallback-spam", Spam("fallback-spam", SenderHop()), false, nullptr},
  });
  ASSERT_FALSE(ids.empty());
  std::string version = DeliveredItem(ids[0], "X_KV_AS_Product_Ver");
  EXPECT_NE(std::string::npos, version.find("-1057.001")) << "judged by the older rules: " << version;
  struct stat info;
  EXPECT_NE(0, stat(damaged.c_str(), &info)) << "the refused folder is removed";
  EXPECT_EQ(0, stat(shipped.c_str(), &info));
}

// No usable rule folder at all (the shipped one damaged): the anti-spam
// engine cannot start, the console says so, and mail goes on through the
// other filters to its recipient.
TEST_F(HostileSpamInputE2E, NoUsableRuleFolderIsSaidOnTheConsoleAndMailGoesOn) {
  const std::string shipped = KorviFolder("1.0.0.1057");
  std::string rules = e2e::ReadFile(shipped + "/korvi.rules");
  size_t threshold = rules.find("threshold spam 5.0");
  ASSERT_NE(std::string::npos, threshold) << shipped;
  rules[threshold] = 'T';
  std::ofstream(shipped + "/korvi.rules", std::ios::binary | std::ios::trunc) << rules;

  const std::string file = Write("unjudged.eml", Spam("unjudged", SenderHop()));
  StartServer();
  std::vector<Deposited> mails = Deposit({file});
  ASSERT_EQ(1u, mails.size());
  mails[0].subject = "";
  ASSERT_TRUE(e2e::WaitUntil([&] { return Settled(mails, {""}); }, 60000)) << Logs();
  std::string summary = Outcome(mails[0].messageId, "").Summary();
  EXPECT_NE(std::string::npos, summary.find("delivered to mail/aable.nsf")) << summary;
  EXPECT_NE(std::string::npos, Logs().find("the anti-spam engine cannot start")) << Logs();
}

}  // namespace
