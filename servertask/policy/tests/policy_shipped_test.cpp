// The configuration of a fresh installation: `domsim setup` builds the
// product databases, and the policy object loads them with every load mask.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CDLPXMLPolicyManager.h"
#include "KvPolicy.h"
#include "KvText.h"
#include "KvZRNInit.h"
#include "StringPool.h"
#include "notes/console.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

namespace {

// Each test gets its own installation in a new temporary folder, with the Notes runtime pointed at
// it, and loads it through KvPolicy into a KvRegKey tree that is then queried by path. The lookup
// helpers turn a missing key or value into null, zero or "<absent>", so calls can be chained
// without null checks. The DLP manager and gZRNInit are shared by the whole process, so SetUp
// prepares them and TearDown resets the manager and the debug level. Load also leaves a count in
// settingKeys_, which belongs to the latest call.
const std::string kFile = "4825784E000F2A61";
const std::string kPolicy = kFile + "C1256E390066396D";

class ShippedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/zrnshipped-XXXXXX";
    // mkdtemp replaces the X characters in place, so the string holds the real folder name only
    // after this call.
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    dir_ = pattern;
    // The log lies beside the folder, not in it, so TearDown has to remove it separately.
    std::string command = std::string(DOMSIM_BIN_DIR) + "/domsim setup " + dir_ + " > " + dir_ + ".log 2>&1";
    ASSERT_EQ(0, system(command.c_str())) << command;
    setenv("NOTES_DATA_DIR", dir_.c_str(), 1);
    ASSERT_EQ(NOERROR, NotesInitExtended(0, nullptr));
    mkdir((dir_ + "/zrntemp").c_str(), 0755);
    snprintf(gZRNInit.tempDir, sizeof(gZRNInit.tempDir), "%s/zrntemp", dir_.c_str());
    snprintf(gZRNInit.taskName, sizeof(gZRNInit.taskName), "zrnshipped");
    gZRNInit.SetDebugLevel(3);
    CDLPXMLPolicyManager& manager = CDLPXMLPolicyManager::getInstance();
    // The manager is a singleton and may still hold what an earlier test loaded, so it is emptied
    // before the predefined policy is read.
    manager.ResetForTest();
    ASSERT_TRUE(manager.LoadPredefinedDLPPolicy((dir_ + "/zrn/PredefinedDLPPolicy.dat").c_str()));
    manager.m_rebuild = 1;
  }
  void TearDown() override {
    CDLPXMLPolicyManager::getInstance().ResetForTest();
    gZRNInit.SetDebugLevel(-1);
    NotesTerm();
    std::string command = "rm -rf '" + dir_ + "' '" + dir_ + ".log'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup";
  }
  std::unique_ptr<KvRegKey> Load(uint32_t mask) {
    KvPolicy policy;
    policy.m_loadMask = mask;
    std::unique_ptr<KvRegKey> root(new KvRegKey());
    EXPECT_EQ(0, policy.LoadConfig(root.get(), nullptr));
    // The policy object ends with this call, so the count is copied out while it still exists; the
    // tree is the caller's and lives on.
    settingKeys_ = policy.GetLumbrinSettingKey().size();
    return root;
  }
  static KvRegKey* Find(KvRegKey* root, const std::string& path) {
    KvRegKey* key = nullptr;
    return root && root->GetSubkey(path.c_str(), &key) == 0 ? key : nullptr;
  }
  static std::string Text(KvRegKey* key, const char* name) {
    char text[1024] = {0};
    // A value that does not fit the buffer with its terminator also comes back as "<absent>",
    // since GetValue refuses it instead of cutting it.
    if (key == nullptr || key->GetValue(name, text, KV_REG_TEXT, sizeof(text), nullptr) != 0) return "<absent>";
    return text;
  }
  static std::vector<std::string> List(KvRegKey* key, const char* name) {
    KvTextList* list = nullptr;
    // GetValue hands out a pointer to the list, hence the size of a pointer; the entries are
    // returned as a copy.
    if (key == nullptr || key->GetValue(name, &list, KV_REG_TEXTLIST, sizeof(list), nullptr) != 0) return {"<absent>"};
    return list->GetEntries();
  }
  // A missing key and a key without children both count as 0.
  static size_t Count(KvRegKey* key) { return key ? key->SubkeyCount() : 0; }
  // Stores a document in the configuration database.
  void Store(const std::vector<std::pair<std::string, std::string>>& texts, double number = -1e9) {
    DBHANDLE db;
    ASSERT_EQ(NOERROR, NSFDbOpen("zrn/zrconf.nsf", &db));
    NOTEHANDLE note;
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    // MAXWORD as the length tells the API that the text is null-terminated.
    for (const auto& text : texts) NSFItemSetText(note, text.first.c_str(), text.second.c_str(), MAXWORD);
    // The default -1e9 means "no number": the document is then stored without a NUMBER item.
    if (number != -1e9) NSFItemSetNumber(note, "NUMBER", &number);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
    NSFDbClose(db);
  }
  std::string dir_;
  size_t settingKeys_ = 0;
};

TEST_F(ShippedTest, EveryLoadMaskReadsTheShippedDocuments) {
  // Each row gives a mask and the subkey counts it must produce. Bits add up: 0x0A is 0x02 plus
  // 0x08, so it has one schdbscan and one schupdate key. For 0x1F, action is 2 (one each from 0x01
  // and 0x10) and settingKeys is 9 (1 + 1 + 7).
  struct Case {
    uint32_t mask;
    size_t action, rt, sch, upd, mail, settingKeys;
  } cases[] = {{0x00, 0, 0, 0, 0, 2, 0}, {0x01, 1, 0, 0, 0, 2, 1}, {0x02, 0, 0, 1, 0, 2, 1},
               {0x04, 0, 1, 0, 0, 9, 7}, {0x08, 0, 0, 0, 1, 2, 0}, {0x0A, 0, 0, 1, 1, 2, 1},
               {0x10, 1, 0, 0, 0, 2, 0}, {0x18, 1, 0, 0, 1, 2, 0}, {0x1F, 2, 1, 1, 1, 9, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    std::unique_ptr<KvRegKey> root = Load(c.mask);
    EXPECT_EQ(c.action, Count(Find(root.get(), "action")));
    EXPECT_EQ(c.rt, Count(Find(root.get(), "policy/settingdocument/rtdbscan")));
    EXPECT_EQ(c.sch, Count(Find(root.get(), "policy/settingdocument/schdbscan")));
    EXPECT_EQ(c.upd, Count(Find(root.get(), "policy/settingdocument/schupdate")));
    EXPECT_EQ(c.mail, Count(Find(root.get(), "policy/settingdocument/mailscan")));
    EXPECT_EQ(c.settingKeys, settingKeys_);
    // The checks from here on do not depend on the mask: even 0x00 must load these documents.
    EXPECT_EQ(kPolicy, Text(Find(root.get(), "policy"), "DocID"));
    EXPECT_EQ(kFile + "48256E16002368DD", Text(Find(root.get(), "local"), "DocID"));
    EXPECT_NE(nullptr, Find(root.get(), "hgagent/hgsetting"));
    EXPECT_NE(nullptr, Find(root.get(), "hgagent/qbx"));
    EXPECT_NE(nullptr, Find(root.get(), "hgagent/hgupdate"));
  }
}

TEST_F(ShippedTest, ThisServersDocumentsBeatTheDefaultsAndPoliciesOrderByNumber) {
  char name[256] = {0};
  ASSERT_EQ(NOERROR, SECKFMGetUserName(name));
  Store({{"Form", "LocalSettings"}, {"DocID", "THIS"}, {"Server", name}});
  Store({{"Form", "Policy"}, {"DocID", "P65535"}, {"Server", name}});
  Store({{"Form", "Policy"}, {"DocID", "P7"}, {"Server", name}}, 7);
  // The lowest number among this server's policies wins, and the order is signed: -3 comes before
  // 7 and before the policy without a number.
  Store({{"Form", "Policy"}, {"DocID", "PMINUS"}, {"Server", name}}, -3);
  // This has the lowest number of all but names another server, so it would win only if the server
  // were ignored.
  Store({{"Form", "Policy"}, {"DocID", "POTHER"}, {"Server", "CN=Elsewhere/O=Acme"}}, -10);
  // With the shipped policy this mask gives nine mailscan keys, so the count of 2 below shows that
  // its rules were left out.
  std::unique_ptr<KvRegKey> root = Load(0x04);
  EXPECT_EQ("THIS", Text(Find(root.get(), "local"), "DocID"));
  EXPECT_EQ("PMINUS", Text(Find(root.get(), "policy"), "DocID"));
  // The shipped rules belong to the default policy, not to this one.
  EXPECT_EQ(2u, Count(Find(root.get(), "policy/settingdocument/mailscan")));
}

TEST_F(ShippedTest, RuleAndFilterKeysOfTheShippedRules) {
  std::unique_ptr<KvRegKey> root = Load(0x1F);
  KvRegKey* mail = Find(root.get(), "policy/settingdocument/mailscan");
  KvRegKey* attachment = Find(mail, "rule" + kFile + "4825784E00A20002");
  ASSERT_NE(nullptr, attachment);
  // Either 1 or Y counts as enabled; "<absent>" starts with "<" and fails the check.
  EXPECT_NE(std::string::npos, std::string("1Y").find(Text(Find(attachment, "Attachment"), "Enabled").substr(0, 1)));
  EXPECT_NE((std::vector<std::string>{"<absent>"}), List(Find(attachment, "Attachment"), "AttTypeGroup1"));
  EXPECT_NE((std::vector<std::string>{"<absent>"}), List(Find(attachment, "Attachment"), "AttTypeGroup2"));
  EXPECT_NE((std::vector<std::string>{"<absent>"}), List(Find(attachment, "VirusScan"), "AttTypeGroup1"));
  EXPECT_NE((std::vector<std::string>{"<absent>"}), List(Find(attachment, "VirusScan"), "AttTypeGroup2"));
  // The third group must be missing, while the checks above only ask that a list is there,
  // whatever its entries.
  EXPECT_EQ((std::vector<std::string>{"<absent>"}), List(Find(attachment, "VirusScan"), "AttTypeGroup3"));
  KvRegKey* content = Find(mail, "rule" + kFile + "4825784E00A20003/ContentFilter/filter" + kFile + "4825784E00A30001");
  ASSERT_NE(nullptr, content);
  EXPECT_EQ(2u, content->SubkeyCount());  // its two expressions
  // The DLP filter lies one level deeper than the content filter: below the filter key comes a key
  // named "1" plus a document ID, and that key carries the template names.
  KvRegKey* dlp = Find(mail, "rule" + kFile + "4825784E00A20004/DLPFilter/filter" + kFile + "4825784E00A40001/1" +
                                 kFile + "4825784E00A40002");
  ASSERT_NE(nullptr, dlp);
  EXPECT_FALSE(dlp->m_strDLPTemplateNames.empty());
  EXPECT_NE(std::string::npos, dlp->m_strDLPTemplateNames.find(','));  // two templates
  // The default rule sets the virus-scan engine flag; the graymail rule its flag.
  EXPECT_EQ(1, KvPolicy::MailScanNOKSIEnabled.load());
  EXPECT_EQ(1, KvPolicy::bGreyMailEnabled.load());
  EXPECT_NE(nullptr, Find(root.get(), "action/dbscan/ZQV"));
  EXPECT_NE(nullptr, Find(mail, "ZQV/Notify"));
  EXPECT_NE(std::string::npos, std::string("1Y").find(Text(Find(mail, "AntiSpam"), "Enabled").substr(0, 1)));
}

TEST_F(ShippedTest, TheDlpPolicyIsComposedFromTheSelectedTemplates) {
  // The Load helper would destroy the policy object, and m_selectedTemplates with it, so this test
  // keeps its own object and calls Refresh.
  KvPolicy policy;
  policy.m_loadMask = 0x04;
  ASSERT_EQ(0, policy.Refresh(nullptr));
  ASSERT_EQ(2u, policy.m_selectedTemplates.size());
  const std::string& xml = CDLPXMLPolicyManager::getInstance().GetDLPPolicyXML();
  for (const std::string& name : policy.m_selectedTemplates) {
    EXPECT_NE(std::string::npos, xml.find("name=\"" + name + "\"")) << name;
    EXPECT_FALSE(CDLPXMLPolicyManager::getInstance().GetTemplateDisplayName(name).empty());
  }
  EXPECT_NE(std::string::npos, xml.find("<digitalAssets>"));
  EXPECT_NE(std::string::npos, xml.find("<entity "));
  EXPECT_EQ(std::string::npos, xml.find("does not exist"));
}

}  // namespace
