// zelk_fixture.h - the sandbox task's tests: a data directory made by the
// simulated server's setup, mails parked in zrn/zrnzelk.nsf by the real
// virus scanner and hand-off scanner (executables of true type group 7 go
// to the sandbox), the analysis test peer on a loopback port with a CA made
// for the test, and the sandbox settings pointing at it.
//
// The task's singletons live as long as the test program: each test
// reloads the settings and empties the registry.
#ifndef TASKS_SANDBOX_TESTS_ZELK_FIXTURE_H
#define TASKS_SANDBOX_TESTS_ZELK_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../scanners/virus/tests/virus_scan_fixture.h"
#include "KvPostZELKScanner.h"
#include "ZelkMetaDB.h"
#include "ZelkSettings.h"
#include "notes/osenv.h"
#include "zelkpeer/analysis_peer.h"

constexpr const char* kTestApiKey = "test-api-key-7f3a";

class ZelkTest : public VirusScanTest {
 protected:
  ZelkTest() : VirusScanTest("ZRKQ_ZELK_SERVER_STATUS=U\nZRKQ_ZELK_TIMEOUT=5") {}

  void SetUp() override {
    VirusScanTest::SetUp();
    if (HasFatalFailure()) return;
    ZELKMetaDB* registry = ZELKMetaDB::Instance();
    registry->m_inProgress.clear();
    registry->m_waiting.clear();
    registry->m_processed = 0;
  }
  void TearDown() override {
    if (peer_) peer_->Stop();
    peer_.reset();
    VirusScanTest::TearDown();
  }

  // Starts the peer (certificates signed by a test CA, or self-signed) and
  // points the settings at it.
  void StartPeer(bool selfSigned = false, const std::vector<KeyValue>& extra = {}) {
    std::string folder = dir_ + "/peer";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    std::string error;
    ASSERT_TRUE(zelkpeer::MakeCertificates(folder, selfSigned, &certificates_, &error)) << error;
    peer_.reset(new zelkpeer::AnalysisPeer);
    ASSERT_TRUE(peer_->Start(certificates_, kTestApiKey, 0, &error)) << error;
    std::vector<KeyValue> items = {Text("ZELKEnable", "1"), Text("ZELKServer", "localhost"),
                                   Text("ZELKPort", std::to_string(peer_->Port())), Text("APIKey", kTestApiKey),
                                   Text("ZELKCAFile", certificates_.caFile)};
    items.insert(items.end(), extra.begin(), extra.end());
    ConfigureSandbox(items);
  }
  // Sets items of the shipped ZELKsetting document and reloads the settings.
  void ConfigureSandbox(const std::vector<KeyValue>& items) {
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    for (NOTEID id : Documents("zrn/zrconf.nsf")) {
      domsim::NoteGuard note;
      if (note.Open(conf.get(), id) != NOERROR || note.Text("Form") != "ZELKsetting") continue;
      for (const KeyValue& item : items) ASSERT_EQ(NOERROR, note.SetText(item.name.c_str(), item.entries[0]));
      ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    }
    ThreadLock::Guard guard(ZELKSettingManager::m_Lock);
    ASSERT_TRUE(ZELKSettingManager::Refresh());
  }
  void SetIni(const char* name, const std::string& value) {
    ASSERT_EQ(NOERROR, OSSetEnvironmentVariable(name, value.empty() ? nullptr : value.c_str()));
  }
  std::string Ini(const char* name) {
    char value[1024] = {0};
    if (!OSGetEnvironmentString(name, value, sizeof value)) return "<unset>";
    return value;
  }

  // Parks a mail with these attachments (the executables among them are
  // marked for the sandbox); the note id in the sandbox queue, 0 on failure.
  NOTEID ParkMail(const std::string& subject, const std::vector<MimeFile>& files, const std::string& action = "B") {
    Load({Text("ZELK_PROBER_SERVER_ENABLED", "1"), Text("ZELKEnabled", "1"), Text("ZELKAttachmentFILETYPE", "1"),
          List("AttTypeGroup1", {"7,"}), Text("ZELK_RiskLevel", "2"), Text("ZELKAction", action)});
    std::vector<NOTEID> before = Documents(kSandboxDb);
    NOTEID id = DepositMime(MimeMail(subject, files));
    EXPECT_EQ(KvScanner::kOutcomePassed, Scan(id));
    KvPostZELKScanner post;
    uint16_t outcome = 0;
    EXPECT_EQ(0, post.PostsiftItem(held_->get(), nullptr, nullptr, &outcome, nullptr, &held_->handle));
    held_.reset();
    for (NOTEID parked : Documents(kSandboxDb)) {
      if (std::find(before.begin(), before.end(), parked) == before.end()) return parked;
    }
    ADD_FAILURE() << "the mail was not parked";
    return 0;
  }

  zelkpeer::Certificates certificates_;
  std::unique_ptr<zelkpeer::AnalysisPeer> peer_;
};

#endif  // TASKS_SANDBOX_TESTS_ZELK_FIXTURE_H
