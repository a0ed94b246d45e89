// Configuration change: the stamp on KV_CONFIG_QUEUE, the list snapshots
// that force an engine reload, the notes.ini values published for the hook
// and the event filter, and the choice of the scan temp folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KvConfigStamp.h"
#include "KvGreyMailGatewayListMonitor.h"
#include "KvPolicy.h"
#include "KvPublishedSettings.h"
#include "KvRegKey.h"
#include "KvSpamBlackWhiteList.h"
#include "KvTaskGlobals.h"
#include "StringPool.h"
#include "notes/mq.h"
#include "notes/osenv.h"
#include "nsf_test_fixture.h"

namespace {

using Values = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Gives each test a data directory of its own and the database values.nsf, whose notes carry the
// values of the registry keys. Set creates a note for each key it fills and keeps it open until
// TearDown, because the keys were given its handle.
class ConfigChangeTest : public DataDirTest {
 protected:
  ConfigChangeTest() : DataDirTest("configchange") {}
  void SetUp() override {
    DataDirTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
    // before the database is created.
    if (HasFatalFailure()) return;
    db_ = CreateOpen("values.nsf");
  }
  void TearDown() override {
    // Notes are closed before their database, and both before the base class tears down the
    // directory.
    for (NOTEHANDLE note : notes_) NSFNoteClose(note);
    if (db_ != NULLHANDLE) NSFDbClose(db_);
    DataDirTest::TearDown();
  }
  // Adds values to key: one entry a text, a list (or a leading "[list]") a
  // text list.
  void Set(KvRegKey* key, const Values& values) {
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &note));
    notes_.push_back(note);
    for (const auto& value : values) {
      std::vector<std::string> entries = value.second;
      // One entry makes a text; none or several make a list. The marker covers the cases the count
      // cannot express: {"[list]"} loses its marker and becomes an empty list, and {"[list]", "a"}
      // a list of one.
      bool list = entries.size() != 1;
      if (!entries.empty() && entries[0] == "[list]") entries.erase(entries.begin()), list = true;
      if (!list) {
        NSFItemSetText(note, value.first.c_str(), entries[0].c_str(), MAXWORD);
        ASSERT_EQ(0, key->SetValue(value.first.c_str(), KV_REG_TEXT, note, value.first.c_str()));
        continue;
      }
      bool first = true;
      for (const std::string& entry : entries) {
        // The first entry creates the item and the later ones append to it.
        if (first) {
          NSFItemCreateTextList(note, value.first.c_str(), entry.c_str(), static_cast<WORD>(entry.size()));
        } else {
          NSFItemAppendTextList(note, value.first.c_str(), entry.c_str(), static_cast<WORD>(entry.size()), TRUE);
        }
        first = false;
      }
      // The loop above creates nothing for an empty list, so the item is made here for SetValue to
      // refer to.
      if (entries.empty()) NSFItemCreateTextList(note, value.first.c_str(), "", 0);
      ASSERT_EQ(0, key->SetValue(value.first.c_str(), KV_REG_TEXTLIST, note, value.first.c_str()));
    }
  }
  // An effective policy whose settingdocument/mailscan/AntiSpam key holds values.
  std::unique_ptr<KvRegKey> PolicyWithAntiSpam(const Values& values) {
    std::unique_ptr<KvRegKey> root(new KvRegKey());
    KvRegKey *documents, *mailScan, *antiSpam;
    // Builds the same three levels that KvSpamBlackWhiteList::InitList joins into its path, so its
    // subkey lookup ends at the key filled here.
    root->CreateKey(PRK_POLICY_SETTING_DOCUMENTS_STR, &documents);
    documents->CreateKey(PRK_MAILSCAN_STR, &mailScan);
    mailScan->CreateKey(PRK_FILTER_ANTISPAM_STR, &antiSpam);
    Set(antiSpam, values);
    return root;
  }
  // For settings read directly from the key, without subkeys.
  std::unique_ptr<KvRegKey> Key(const Values& values) {
    std::unique_ptr<KvRegKey> key(new KvRegKey());
    Set(key.get(), values);
    return key;
  }
  static std::string Ini(const char* name) {
    char value[256] = {0};
    // The marker keeps a name missing from notes.ini apart from one with an empty value, which the
    // skip-list check below depends on.
    if (!OSGetEnvironmentString(name, value, sizeof(value))) return "<unset>";
    return value;
  }

  DBHANDLE db_ = NULLHANDLE;
  std::vector<NOTEHANDLE> notes_;
};

TEST_F(ConfigChangeTest, StampIsTakenOnceAndOnlyWhenNewer) {
  MQHANDLE queue = 0;
  ASSERT_EQ(NOERROR, MQCreate(KV_CONFIG_QUEUE, 0, 0));
  ASSERT_EQ(NOERROR, MQOpen(KV_CONFIG_QUEUE, 0, &queue));
  int64_t last = 0;
  EXPECT_EQ(0, KvConfigStamp::TakeNewer(queue, &last));  // empty queue
  // Empties the queue before adding, so exactly one stamp is waiting; the scratch buffer has the 8
  // bytes of an int64_t stamp.
  auto put = [queue](int64_t stamp) {
    unsigned char scratch[8];
    WORD length;
    while (MQGet(queue, scratch, sizeof(scratch), 0, 0, &length) == NOERROR) {
    }
    MQPut(queue, 1, &stamp, sizeof(stamp), 0);
  };
  put(1000);
  EXPECT_EQ(1, KvConfigStamp::TakeNewer(queue, &last));
  EXPECT_EQ(1000, last);
  EXPECT_EQ(1, MQGetCount(queue));  // put back for the other readers
  EXPECT_EQ(0, KvConfigStamp::TakeNewer(queue, &last));  // the same stamp again
  put(900);                                              // clock set back
  // 900 is below the 1000 already taken, so it is refused and last stays at 1000; only 1100 moves
  // it on.
  EXPECT_EQ(0, KvConfigStamp::TakeNewer(queue, &last));
  EXPECT_EQ(1000, last);
  put(1100);
  EXPECT_EQ(1, KvConfigStamp::TakeNewer(queue, &last));
  EXPECT_EQ(1100, last);
  MQClose(queue, 0);
}

TEST_F(ConfigChangeTest, SpamListChangesThatForceAReload) {
  // The cases refer to these entries by position: 0 the main switch, 1 and 2 the block switch and
  // list, 3 and 4 the approve switch and list. Both "Y" and "1" count as on.
  Values base = {{"Enabled", {"Y"}},
                 {PRK_FILTER_ANTISPAM_BLOCKLISTENABLED_STR, {"1"}},
                 {PRK_FILTER_ANTISPAM_BLOCKLIST_STR, {"a@x.com", "b@x.com"}},
                 {PRK_FILTER_ANTISPAM_APPROVELISTENABLED_STR, {"N"}},
                 {PRK_FILTER_ANTISPAM_APPROVELIST_STR, {"c@x.com", "d@x.com"}}};
  struct Case {
    const char* what;
    int index;  // value of base replaced
    std::vector<std::string> entries;
    int changed;
  } cases[] = {
      {"block list reordered", 2, {"b@x.com", "a@x.com"}, 0},
      {"address added to the enabled block list", 2, {"a@x.com", "b@x.com", "e@x.com"}, 1},
      {"address replaced in the block list", 2, {"a@x.com", "e@x.com"}, 1},
      {"disabled approve list edited", 4, {"c@x.com"}, 0},
      {"approve list switched on", 3, {"Y"}, 1},
      {"anti-spam switched off", 0, {"N"}, 1},
  };
  for (const Case& c : cases) {
    // Each case starts from a new snapshot of the base policy, so no case sees the edit of
    // another.
    KvSpamBlackWhiteList snapshot;
    std::unique_ptr<KvRegKey> before = PolicyWithAntiSpam(base);
    ASSERT_EQ(0, snapshot.InitList(before.get()));
    Values edited = base;
    edited[c.index].second = c.entries;
    std::unique_ptr<KvRegKey> after = PolicyWithAntiSpam(edited);
    EXPECT_EQ(c.changed, snapshot.IsChanged(after.get())) << c.what;
    // Expected to be 0 in every case: a reported change has replaced the snapshot, and an edit
    // without effect still compares as equal.
    EXPECT_EQ(0, snapshot.IsChanged(after.get())) << c.what << ": the snapshot was renewed";
  }
  KvSpamBlackWhiteList snapshot;
  std::unique_ptr<KvRegKey> empty(new KvRegKey());
  EXPECT_NE(0, snapshot.InitList(empty.get()));  // no AntiSpam key: disabled
  EXPECT_EQ(0, snapshot.enabled);
}

TEST_F(ConfigChangeTest, GreyMailGatewayListMonitor) {
  // The switch is static in KvPolicy and not part of the keys, so the test sets it before the
  // first InitList.
  KvPolicy::bGreyMailEnabled = 1;
  std::unique_ptr<KvRegKey> local = Key({{PRK_GREYMAIL_GATEWAY_ADDRESS_LIST_STR, {"gw1.x.com", "gw2.x.com"}}});
  KvGreyMailGatewayListMonitor monitor;
  EXPECT_EQ(1, monitor.InitList(nullptr, local.get()));
  std::unique_ptr<KvRegKey> reordered = Key({{PRK_GREYMAIL_GATEWAY_ADDRESS_LIST_STR, {"gw2.x.com", "gw1.x.com"}}});
  EXPECT_EQ(0, monitor.IsChanged(nullptr, reordered.get()));
  // Reordered as well as extended, so the change reported must come from the third address, as
  // order alone was just shown not to count.
  std::unique_ptr<KvRegKey> added =
      Key({{PRK_GREYMAIL_GATEWAY_ADDRESS_LIST_STR, {"gw2.x.com", "gw1.x.com", "gw3.x.com"}}});
  EXPECT_EQ(1, monitor.IsChanged(nullptr, added.get()));
  std::unique_ptr<KvRegKey> missing(new KvRegKey());
  // Without an address list in the local settings InitList returns 0, although the switch is still
  // on.
  EXPECT_EQ(0, monitor.InitList(nullptr, missing.get()));
  KvPolicy::bGreyMailEnabled = 0;
  EXPECT_EQ(1, monitor.IsChanged(nullptr, added.get()));  // graymail switched off
  EXPECT_EQ(0, monitor.Enabled());
}

TEST_F(ConfigChangeTest, PublishesTheHookSettingsToNotesIni) {
  std::unique_ptr<KvRegKey> local = Key({{PRK_LOCAL_ZRSTOPMAIL_STR, {"Y"}},
                                         {PRK_LOCAL_TRUSTEDSERVERS_STR, {"Relay1/Acme", "Relay2/Acme"}},
                                         {PRK_LOCAL_EXCLUDETASK_STR, {"amgr", "router"}}});
  // Shows the three conversions: "Y" becomes "1", the servers are joined with commas, and the task
  // names are also put in upper case.
  KvPublishedSettings::UpdateEnvironment(local.get());
  EXPECT_EQ("1", Ini("ZrStopMail"));
  EXPECT_EQ("Relay1/Acme,Relay2/Acme", Ini("TrustedServerList"));
  EXPECT_EQ("AMGR,ROUTER", Ini("ZRNSkipTaskList"));

  // The cluster list of the policy replaces the local one.
  std::unique_ptr<KvRegKey> policy = Key({{PRK_POLICY_CLUSTERTRUSTSERVERLIST_STR, {"Mail02/Acme", "Mail03/Acme"}}});
  // Called second, as in DoUpdateConfig: both calls write TrustedServerList and the later one
  // stays.
  KvPublishedSettings::UpdateTrustServer(policy.get());
  EXPECT_EQ("Mail02/Acme,Mail03/Acme", Ini("TrustedServerList"));

  // Missing settings leave the values alone; an empty list writes an empty value.
  std::unique_ptr<KvRegKey> sparse = Key({{PRK_LOCAL_ZRSTOPMAIL_STR, {"N"}}, {PRK_LOCAL_EXCLUDETASK_STR, {"[list]"}}});
  // This key has no trusted-server entry and the policy below is empty, so the cluster list
  // published before must survive both calls, while the empty task list does overwrite its old
  // value.
  KvPublishedSettings::UpdateEnvironment(sparse.get());
  std::unique_ptr<KvRegKey> none(new KvRegKey());
  KvPublishedSettings::UpdateTrustServer(none.get());
  EXPECT_EQ("0", Ini("ZrStopMail"));
  EXPECT_EQ("Mail02/Acme,Mail03/Acme", Ini("TrustedServerList"));
  EXPECT_EQ("", Ini("ZRNSkipTaskList"));
}

TEST_F(ConfigChangeTest, TempFoldersRelativeAbsoluteAndUnusable) {
  ASSERT_EQ(0, mkdir((dir_ + "/zrntemp").c_str(), 0755));
  // Neither abs nor deeper exists yet, so the parent folder has to be made too; otherwise the data
  // directory would be used instead.
  std::string absolute = dir_ + "/abs/deeper";
  // One setting for each outcome: a relative name, an absolute path, and a path that cannot be
  // created under /proc. The schedule folder is left out on purpose to test a missing setting.
  std::unique_ptr<KvRegKey> local = Key({{"MailScanTempDir", {"scantemp"}},
                                         {"RealtimeDBScanTempDir", {absolute}},
                                         {"ManualDBScanTempDir", {"/proc/no/such/folder"}}});
  std::vector<std::string> folders;
  KvPublishedSettings::CreateTempFolder(local.get(), &folders);
  ASSERT_EQ(4u, folders.size());
  // A relative name is placed under the data directory.
  EXPECT_EQ(dir_ + "/scantemp", folders[KV_TEMP_MAILSCAN]);
  struct stat info;
  EXPECT_EQ(0, stat(folders[KV_TEMP_MAILSCAN].c_str(), &info));
  EXPECT_EQ(absolute, folders[KV_TEMP_REALTIME_DBSCAN]);
  // The real-time folder is also published as the MIME temp folder.
  EXPECT_EQ(absolute, std::string(g_szNativeMailTempDir));
  EXPECT_EQ(dir_, folders[KV_TEMP_MANUAL_DBSCAN]);     // cannot be made
  EXPECT_EQ(dir_, folders[KV_TEMP_SCHEDULE_DBSCAN]);   // missing
  std::string infoFile = ReadFile(dir_ + "/zrntemp/zrntempinfo.txt");
  // Position 0 means the file begins with the four folders, one on each line in index order;
  // whatever follows them is not checked.
  EXPECT_EQ(0u, infoFile.find(dir_ + "/scantemp\n" + absolute + "\n" + dir_ + "\n" + dir_ + "\n"));

  // An unusable real-time folder never becomes the MIME temp folder.
  std::unique_ptr<KvRegKey> bad = Key({{"RealtimeDBScanTempDir", {"/proc/no/such/folder"}}});
  // The global still holds the absolute folder from the first call, so finding the data directory
  // proves that it was set again and not just left alone.
  KvPublishedSettings::CreateTempFolder(bad.get(), &folders);
  EXPECT_EQ(dir_, std::string(g_szNativeMailTempDir));
}

}  // namespace
