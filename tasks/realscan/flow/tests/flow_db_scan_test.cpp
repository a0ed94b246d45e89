// The real-time scan of a changed database document with the real virus
// scanner: which databases the rules cover, and that nothing runs on a
// document (nor stores it again) after a filter quarantined it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EventInfo.h"
#include "KvPolicyRuleList.h"
#include "KvMimePartTrees.h"
#include "KvRealDBScan.h"
#include "KvScanThreadContext.h"
#include "KvZELKScanner.h"
#include "notes/attach.h"
#include "notes/mailcalls.h"
#include "rules_fixture.h"
#include "sample_files.h"
#include "virus_scan_fixture.h"

namespace {

class FlowDbScanTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    if (HasFatalFailure()) return;
    local_ = Key("local", {});
    ASSERT_EQ(0, KvZELKScanner::StaticInit(local_, false, true));
    StoreDefaultView(kMailBoxDb);
    WriteFile("eicar.com", noksi_test::Eicar());
  }
  void TearDown() override {
    rules_.reset();  // the filters' scanners go before the engine
    KvZELKScanner::StaticCleanup();
    RulesTest::TearDown();
  }

  // Database rules, each with the virus filter quarantining what it finds;
  // databases: the rule's "Database" selection ("" for all databases).
  void LoadRules(const std::vector<std::string>& databases) {
    KvRegKey* root = Key("settingdocument", {});
    KvRegKey* list = AddValues(root, {Text("Enabled", "Y")}, "rtdbscan");
    for (size_t i = 0; i < databases.size(); ++i) {
      std::string name = "rule" + std::to_string(i + 1);
      KvRegKey* rule = AddValues(
          list, {Text("RuleEnabled", "Y"), Text("RuleName", name), Number("RulePriority", static_cast<long>(i + 1))},
          name);
      AddValues(rule, {Text("Enabled", "1")}, "VirusScan");
      AddValues(rule, {Text("EncryptedEnabled", "Y"), Text("EncryptedAction", "Q")}, "UnscanFile");
      if (!databases[i].empty()) AddValues(rule, {Text("Choice", "2"), List("List", {databases[i]})}, "Database");
    }
    rules_.reset(new KvPolicyRuleList());
    ASSERT_EQ(0, rules_->LoadAllPolicyRule(root, ZRN_SCAN_REALTIME_DB, local_, nullptr));
    context_.ruleList = rules_.get();
    context_.pLocalSetting = local_;
    context_.dwThreadType = KV_SCAN_THREAD_DB_EVENT;
  }
  // A stored document that cannot be scanned (encrypted): the rules'
  // "encrypted" action quarantines it, the document leaving the database.
  NOTEID SealedDocument() {
    NOTEID id = DepositNotes(
        "From \"CN=Alice Sender/O=Acme\"\nTo \"bob@example.test\"\nSubject \"sealed\"\nAttach \"eicar.com\" "
        "\"eicar.com\"\n");
    auto held = OpenHeld(id);
    EXPECT_EQ(NOERROR, NSFNoteEncryptSA(held->note.get()));
    EXPECT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
    return id;
  }
  void Scan(NOTEID id, const char* path = kMailBoxDb) {
    ScanEventInfo record = {};
    record.noteId = id;
    snprintf(record.dbPath, sizeof(record.dbPath), "%s", path);
    uint32_t counters[KV_DB_RECORD_COUNTERS + 8] = {0};
    EXPECT_EQ(0, KvRealDBScan::DoScanDB(nullptr, context_, record, reinterpret_cast<char*>(&record), counters));
  }

  KvRegKey* local_ = nullptr;
  std::unique_ptr<KvPolicyRuleList> rules_;
  KvScanThreadContext context_;
};

TEST_F(FlowDbScanTest, RulesCoverTheirDatabasesOnly) {
  struct Case {
    std::vector<std::string> databases;
    int skipped;
  } cases[] = {{{""}, 0}, {{"other.nsf"}, 1}, {{"other.nsf", "mail.box"}, 0}, {{}, 1}};
  for (const Case& c : cases) {
    LoadRules(c.databases);
    EXPECT_EQ(c.skipped, KvRealDBScan::CanThisDatabaseSkipped(kMailBoxDb, &context_)) << c.databases.size();
  }
}

TEST_F(FlowDbScanTest, NothingRunsOnADocumentAfterItWasQuarantined) {
  LoadRules({"", ""});
  NOTEID id = SealedDocument();
  Scan(id);
  EXPECT_FALSE(HasDocument(kMailBoxDb, id)) << "quarantined, never stored back";
  EXPECT_EQ(1u, Documents(kQuarantineDb).size());
  EXPECT_EQ(1u, Documents(kVirusLogDb).size()) << "the second rule did not scan it again";
}

TEST_F(FlowDbScanTest, AnUncoveredDatabaseOrAMissingNoteChangesNothing) {
  LoadRules({"other.nsf"});
  NOTEID id = SealedDocument();
  Scan(id);
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  EXPECT_TRUE(Documents(kVirusLogDb).empty());

  LoadRules({""});
  Scan(id + 4000);
  Scan(id, "no/such.nsf");
  EXPECT_TRUE(HasDocument(kMailBoxDb, id));
  EXPECT_TRUE(Documents(kQuarantineDb).empty());
}

// A document the scan cleaned is saved with a stamp of what it left there:
// the update event of that save scans, logs and notifies nothing again; a
// later change of the content is scanned as usual; a stamp copied onto
// other content counts for nothing.
TEST_F(FlowDbScanTest, ADocumentIsScannedOnceForTheContentItHolds) {
  LoadRules({""});
  const std::string eicar = noksi_test::Eicar();
  const std::string mail = MimeMail("cleaned once", {{"eicar.com", eicar}, {"a.txt", "fine"}});
  NOTEID id = DepositMime(mail);
  Scan(id);
  ASSERT_EQ(1u, Documents(kVirusLogDb).size());
  std::string stamp = ItemText(kMailBoxDb, id, "ZRN_ScanStamp");
  EXPECT_EQ(64u, stamp.size()) << stamp;
  for (int again = 0; again < 3; ++again) Scan(id);  // the events of its own save
  EXPECT_EQ(1u, Documents(kVirusLogDb).size());

  {
    auto held = OpenHeld(id);
    ASSERT_EQ(NOERROR, MailAddMessageAttachment(held->note.get(), WriteFile("again.com", eicar).c_str(), "again.com"));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
  }
  Scan(id);
  EXPECT_EQ(2u, Documents(kVirusLogDb).size()) << "changed content is scanned";

  NOTEID other = DepositMime(MimeMail("forged stamp", {{"eicar.com", eicar}}));
  {
    auto held = OpenHeld(other);
    ASSERT_EQ(NOERROR, NSFItemSetText(held->note.get(), "ZRN_ScanStamp", stamp.c_str(), MAXWORD));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(held->note.get(), UPDATE_FORCE));
  }
  Scan(other);
  EXPECT_EQ(3u, Documents(kVirusLogDb).size()) << "a copied stamp does not skip the scan";
}

// The copies of one mail in many mail files hold the same part bytes: a
// thread's shelf lends each copy the trees an earlier copy parsed, and every
// copy is still scanned, logged and cleaned as if alone.
TEST_F(FlowDbScanTest, CopiesOfOneMailTakeTheTreesOfAnEarlierCopy) {
  LoadRules({""});
  context_.documentPartTrees = std::make_shared<KvMimePartTrees>();
  const KvMimePartTrees& shelf = *context_.documentPartTrees;
  const std::string eicar = noksi_test::Eicar();
  struct Case {
    const char* subject;
    std::vector<MimeFile> files;
    size_t logged;  // virus log records per copy
  } cases[] = {
      {"clean copies", {{"a.txt", "fine"}, {"b.txt", "also fine"}}, 0},
      {"infected copies", {{"eicar.com", eicar}, {"a.txt", "fine"}}, 1},
  };
  size_t logs = 0;
  for (const Case& c : cases) {
    const std::string mail = MimeMail(c.subject, c.files);
    for (int copy = 0; copy < 3; ++copy) {
      NOTEID id = DepositMime(mail);
      Scan(id);
      logs += c.logged;
      EXPECT_EQ(logs, Documents(kVirusLogDb).size()) << c.subject << " copy " << copy;
      EXPECT_LT(0u, shelf.Size()) << c.subject << ": the parsed trees are kept for the next copy";
      if (c.logged) {
        EXPECT_EQ(64u, ItemText(kMailBoxDb, id, "ZRN_ScanStamp").size()) << c.subject << ": each copy cleaned";
      }
    }
  }
}

}  // namespace
