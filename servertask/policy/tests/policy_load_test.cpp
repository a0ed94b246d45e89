// Configuration loading through the policy object: load masks, the choice of
// this server's documents, policy order, rule keys and their subkeys, the
// lists database, notes.ini, engine flags, failed refreshes and dumps.
#include <dirent.h>
#include <string.h>

#include <memory>

#include "CDLPXMLPolicyManager.h"
#include "KvPolicy.h"
#include "KvText.h"
#include "KvWhitList.h"
#include "StringPool.h"
#include "notes/osenv.h"
#include "notes/timedate.h"
#include "policy_fixture.h"

namespace {

// Builds configuration documents with NoteBuilder, loads them through KvPolicy and checks the
// resulting key tree by path. Most tests call Load, which fills a fresh root directly and returns
// it after the policy object is gone; those about published trees, copies and dumps keep a
// KvPolicy and call Refresh. Missing keys and values read as "<absent>", so a test can assert
// absence as easily as content. Engine flags, replacement texts and notes.ini values live outside
// the tree and are checked separately. Documents must be saved before the load that is meant to
// see them.
const char kServer[] = "CN=Mail01/O=Acme";

class LoadTest : public PolicyTest {
 protected:
  void SetUp() override {
    PolicyTest::SetUp();
    CDLPXMLPolicyManager::getInstance().ResetForTest();
  }
  // A policy document; answers its DocID.
  std::string Policy(const char* docId, const char* name, const char* server, int number, bool isDefault = false) {
    NoteBuilder b(conf_);
    b.Text("Form", "Policy").Text("DocID", docId).Text("Name", name).Text("Server", server);
    // 65535 is the marker for a policy without a NUMBER item, so that number itself cannot be
    // tested through this helper.
    if (number != 65535) b.Number("NUMBER", number);
    if (isDefault) b.Text("DefaultRule", "1");
    b.Text("ScanEnableKvmscan", "1").Text("MailSplittingYN", "1").Text("EUQEnable", "1");
    // The switches differ on purpose for the list tests: approved senders are on with "Y", blocked
    // senders and approved URLs are off with "N". Only the approved senders are therefore replaced
    // from the lists database.
    b.Text("EnableAntiSpam", "1").Text("ExceptionApprove", "Y").List("ApprovedSenders", {"own@policy.test"});
    b.Text("ExceptionBlock", "N").List("BlockedSenders", {"spam@policy.test"});
    b.Text("EnableApproveURL", "N").List("ApprovedURLs", {"policy.example"});
    b.Save();
    return docId;
  }
  // The rule is loaded only if refPolicy equals the DocID of the chosen policy. GroupNumber feeds
  // the Attachment subkey and GroupIncludeZELK the VirusScan subkey, with different numbers so
  // that the two cannot be confused in a check.
  NOTEID MailRule(const char* docId, const char* refPolicy, const char* name) {
    NoteBuilder b(conf_);
    b.Text("Form", "MailConfiguration").Text("DocID", docId).List("RefPolicy", {refPolicy}).Text("Name", name);
    b.Text("ActiveRule", "1").Text("NotProcessNextRule", "0").Number("Number", 1);
    b.Text("EnableVirusScan", "1").Text("EnableModeSetting", "0").Text("ScanLevel", "2");
    b.Text("USEncryptedYN", "1").Text("fld_GreyMailEnable", "1").List("GroupNumber", {"3", "5"});
    b.List("GroupIncludeZELK", {"2", "7", "9"});
    return b.Save();
  }
  // Each group's file type list is "g" plus its number, so a loaded list tells which document it
  // came from. Numbers 4, 6 and 8 have no document.
  void Groups() {
    for (int n : {1, 2, 3, 5, 7, 9}) {
      NoteBuilder(Types())
          .Text("Form", "Group")
          .Number("Groupnumber", n)
          .List("FileTypeList", {"g" + std::to_string(n)})
          .Save();
    }
  }
  // A missing path gives null, which Text, List, HasValue and Subkeys accept, so calls can be
  // nested without a check. The key belongs to the tree under root and must not be used once that
  // root is gone.
  KvRegKey* Find(KvRegKey* root, const char* path) {
    KvRegKey* key = nullptr;
    return root->GetSubkey(path, &key) == 0 ? key : nullptr;
  }
  // Any failed read gives "<absent>", including the case where the key itself is missing. To learn
  // whether a value exists regardless of its kind, use HasValue.
  std::string Text(KvRegKey* key, const char* name) {
    char text[1024] = {0};
    if (key == nullptr || key->GetValue(name, text, KV_REG_TEXT, sizeof(text), nullptr) != 0) return "<absent>";
    return text;
  }
  // An empty list and a missing one stay distinct: the first gives no entries, the second the
  // single entry "<absent>".
  std::vector<std::string> List(KvRegKey* key, const char* name) {
    KvTextList* list = nullptr;
    if (key == nullptr || key->GetValue(name, &list, KV_REG_TEXTLIST, sizeof(list), nullptr) != 0) return {"<absent>"};
    return list->GetEntries();
  }
  // True when the key holds a value of that name (whatever its kind).
  static bool HasValue(const KvRegKey* key, const char* name) {
    if (key == nullptr) return false;
    for (const KvRegValue* value : key->Values()) {
      if (strcmp(value->name, name) == 0) return true;
    }
    return false;
  }
  // The names come in the order in which the key holds them, and the tests compare whole vectors,
  // so a change in the order of creation fails them as well.
  std::vector<std::string> Subkeys(KvRegKey* key) {
    std::vector<std::string> names;
    if (key == nullptr) return names;
    for (const KvRegSubkey* subkey : key->Subkeys()) names.push_back(subkey->name);
    return names;
  }
  // Loads into a fresh root with the mask.
  std::unique_ptr<KvRegKey> Load(uint32_t mask, uint16_t expected = 0) {
    // The policy object ends with this function, so the number of setting keys is saved in
    // settingKeys_ while it can still be asked. The tree survives because root is owned here and
    // handed to the caller.
    KvPolicy policy;
    policy.m_loadMask = mask;
    std::unique_ptr<KvRegKey> root(new KvRegKey());
    EXPECT_EQ(expected, policy.LoadConfig(root.get(), nullptr));
    settingKeys_ = policy.GetLumbrinSettingKey().size();
    return root;
  }
  size_t settingKeys_ = 0;
};

TEST_F(LoadTest, EachLoadMaskReadsItsSections) {
  std::string policy = Policy("P1", "Main", kServer, 1);
  NoteBuilder(conf_).Text("Form", "OnDemandUpdate").Text("DocID", "U1").Text("PXServer", "px").Save();
  // Two on-demand documents compete for one action/dbscan key. D1 says 1 and D2 says 0, and the
  // check for "1" below shows that D1 is the one loaded.
  NoteBuilder(conf_).Text("Form", "OnDemand").Text("DocID", "D1").Text("IncScanYNBuf", "1").Save();
  NoteBuilder(conf_).Text("Form", "OnDemand").Text("DocID", "D2").Text("IncScanYNBuf", "0").Save();
  NoteBuilder(conf_).Text("Form", "QBX").Text("DocID", "Q1").Text("Active", "1").Text("IssueTime", "not a time").Save();
  // The document is for another server, so the hgupdate key is created but must stay without
  // values.
  NoteBuilder(conf_).Text("Form", "HGAgentUpdate").Text("ServerTag", "CN=Other/O=Acme").Text("PXServer", "x").Save();
  MailRule("R1", "P1", "mail rule");
  NoteBuilder(conf_)
      .Text("Form", "ReplicationConfiguration")
      .Text("DocID", "RT1")
      .List("RefPolicy", {policy})
      .Text("Name", "rt")
      .Save();
  NoteBuilder(conf_)
      .Text("Form", "PrescheduledConfiguration")
      .Text("DocID", "S1")
      .List("RefPolicy", {policy})
      .Text("Name", "sch")
      .Save();
  NoteBuilder(conf_)
      .Text("Form", "PatternUpdate")
      .Text("DocID", "PU1")
      .List("RefPolicy", {policy})
      .Text("Name", "upd")
      .Save();
  // This rule belongs to a policy that is not loaded, so ruleR9 must not appear under any mask.
  NoteBuilder(conf_).Text("Form", "MailConfiguration").Text("DocID", "R9").List("RefPolicy", {"OTHER"}).Save();

  // Bit 0x01 adds the dbscan action, 0x02 the scheduled rules, 0x04 the real-time and mail rules,
  // and 0x18 the update action with the update rules. 0x1F is all of them together. ZQV and
  // AntiSpam are there even with mask 0.
  struct Case {
    uint32_t mask;
    std::vector<std::string> action;
    std::vector<std::string> rt, sch, upd, mail;
  } cases[] = {
      {0x00, {}, {}, {}, {}, {"ZQV", "AntiSpam"}},
      {0x18, {"update"}, {}, {}, {"rulePU1"}, {"ZQV", "AntiSpam"}},
      {0x01, {"dbscan"}, {}, {}, {}, {"ZQV", "AntiSpam"}},
      {0x02, {}, {}, {"ruleS1"}, {}, {"ZQV", "AntiSpam"}},
      {0x04, {}, {"ruleRT1"}, {}, {}, {"ZQV", "AntiSpam", "ruleR1"}},
      {0x1F, {"update", "dbscan"}, {"ruleRT1"}, {"ruleS1"}, {"rulePU1"}, {"ZQV", "AntiSpam", "ruleR1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    std::unique_ptr<KvRegKey> root = Load(c.mask);
    // The four top keys exist for every mask and in this order; the mask decides only what is put
    // below them.
    EXPECT_EQ((std::vector<std::string>{"local", "action", "hgagent", "policy"}), Subkeys(root.get()));
    EXPECT_EQ(c.action, Subkeys(Find(root.get(), "action")));
    EXPECT_EQ((std::vector<std::string>{"qbx", "hgupdate"}), Subkeys(Find(root.get(), "hgagent")));
    EXPECT_EQ(c.rt, Subkeys(Find(root.get(), "policy/settingdocument/rtdbscan")));
    EXPECT_EQ(c.sch, Subkeys(Find(root.get(), "policy/settingdocument/schdbscan")));
    EXPECT_EQ(c.upd, Subkeys(Find(root.get(), "policy/settingdocument/schupdate")));
    EXPECT_EQ(c.mail, Subkeys(Find(root.get(), "policy/settingdocument/mailscan")));
    EXPECT_EQ("1", Text(Find(root.get(), "policy/settingdocument/mailscan"), "Enabled"));
    KvRegKey* qbx = Find(root.get(), "hgagent/qbx");
    EXPECT_EQ("1", Text(qbx, "Enabled"));
    EXPECT_FALSE(HasValue(qbx, "IssueTime"));  // a text that is no time is left out
    EXPECT_EQ(0u, Find(root.get(), "hgagent/hgupdate")->ValueCount());
    if (c.mask & 0x01) {
      EXPECT_EQ("1", Text(Find(root.get(), "action/dbscan"), "IncrementalEnabled"));
    }
  }
}

// The QBX issue time is a time value: loaded when the item holds a time,
// left out when it holds anything else.
TEST_F(LoadTest, TheQbxIssueTimeIsLoadedOnlyWhenItIsATime) {
  NoteBuilder qbx(conf_);
  qbx.Text("Form", "QBX").Text("DocID", "Q1").Text("Active", "1");
  TIMEDATE issued;
  OSCurrentTIMEDATE(&issued);
  // NoteBuilder has no setter for times, so the item is written through its handle before the
  // save.
  ASSERT_EQ(NOERROR, NSFItemSetTime(qbx.handle(), "IssueTime", &issued));
  qbx.Save();
  std::unique_ptr<KvRegKey> root = Load(0x00);
  KvRegKey* key = Find(root.get(), "hgagent/qbx");
  ASSERT_TRUE(HasValue(key, "IssueTime"));
  TIMEDATE loaded;
  ASSERT_EQ(0, key->GetValue("IssueTime", &loaded, KV_REG_TIME, sizeof loaded, nullptr));
  EXPECT_EQ(0, memcmp(&issued, &loaded, sizeof loaded));

  // The same document is changed and stored again: the text replaces the time item, although it
  // looks like a date.
  qbx.Text("IssueTime", "2026-01-01").Save();
  root = Load(0x00);
  // The assignment above freed the first tree, and the earlier key pointer with it, so the key is
  // looked up afresh. Enabled shows that the rest of the document is still loaded.
  EXPECT_FALSE(HasValue(Find(root.get(), "hgagent/qbx"), "IssueTime"));
  EXPECT_TRUE(HasValue(Find(root.get(), "hgagent/qbx"), "Enabled"));
}

TEST_F(LoadTest, ThisServersDocumentBeatsTheDefault) {
  // The default flag alone is not enough: without a Server item this document does not apply.
  NoteBuilder(conf_)
      .Text("Form", "LocalSettings")
      .Text("DocID", "L0")
      .Text("DefaultRule", "1")
      .Text("ZRCharset", "nodefault")
      .Save();
  NoteBuilder(conf_)
      .Text("Form", "LocalSettings")
      .Text("DocID", "L1")
      .Text("Server", "*")
      .Text("DefaultRule", "1")
      .Text("ZRCharset", "default")
      .Save();
  NoteBuilder(conf_)
      .Text("Form", "LocalSettings")
      .Text("DocID", "L2")
      .Text("Server", "CN=Other/O=Acme")
      .Text("ZRCharset", "other")
      .Save();
  // This document names a server group instead of the server itself and still beats the "*"
  // default that was stored before it. One thread count is written as text and the other as a
  // number, to compare how they load.
  NoteBuilder(conf_)
      .Text("Form", "LocalSettings")
      .Text("DocID", "L3")
      .Text("Server", "LocalDomainServers")
      .Text("ZRCharset", "mine")
      .Text("ThreadsMailScan", "4")
      .Number("ThreadsRepScan", 3)
      .Text("SSDocID", "SS1")
      .Save();
  // The link is the value SS1, held as SSDocID in the chosen settings and in ReferSSDocID here.
  // The subkey name is the form name followed by this document's DocID, giving
  // AddCloudwellServerC1.
  NoteBuilder(conf_)
      .Text("Form", "AddCloudwellServer")
      .Text("DocID", "C1")
      .List("ReferSSDocID", {"SS1"})
      .Text("ServerIdentity", "cloud")
      .Number("WebReputationPort", 8080)
      .Save();
  NoteBuilder(conf_)
      .Text("Form", "HGAgentSettings")
      .Text("DefaultRule", "1")
      .Text("Server", "*")
      .Text("HGServer", "first")
      .Save();
  // Two equally suitable defaults: the one stored first is kept.
  NoteBuilder(conf_)
      .Text("Form", "HGAgentSettings")
      .Text("DefaultRule", "1")
      .Text("Server", "*")
      .Text("HGServer", "second")
      .Save();
  std::unique_ptr<KvRegKey> root = Load(0);
  KvRegKey* local = Find(root.get(), "local");
  EXPECT_EQ("mine", Text(local, "ZRCharset"));
  EXPECT_EQ("L3", Text(local, "DocID"));
  int32_t threads = 0;
  // A number field whose item holds text is not converted; the value is simply missing. The size 4
  // is that of the int32_t it would be read into.
  EXPECT_EQ(KV_REG_ERR_NO_VALUE, local->GetValue("ThreadsMailScan", &threads, KV_REG_NUMBER, 4, nullptr));
  EXPECT_EQ(0, local->GetValue("ThreadsRepScan", &threads, KV_REG_NUMBER, 4, nullptr));
  EXPECT_EQ(3, threads);
  EXPECT_EQ((std::vector<std::string>{"AddCloudwellServerC1"}), Subkeys(local));
  EXPECT_EQ("cloud", Text(Find(local, "AddCloudwellServerC1"), "ServerIdentity"));
  EXPECT_EQ("first", Text(Find(root.get(), "hgagent/hgsetting"), "HGServer"));
}

// The only document is a default without a Server item, which does not apply. The local and policy
// keys still exist, empty, whereas hgagent/hgsetting is not created at all, so readers must expect
// both forms of absence.
TEST_F(LoadTest, WithoutAnyApplicableDocumentTheKeysStayEmpty) {
  NoteBuilder(conf_).Text("Form", "LocalSettings").Text("DefaultRule", "1").Text("ZRCharset", "x").Save();
  std::unique_ptr<KvRegKey> root = Load(0x1F);
  EXPECT_EQ(0u, Find(root.get(), "local")->ValueCount());
  EXPECT_EQ(0u, Find(root.get(), "local")->SubkeyCount());
  EXPECT_EQ(0u, Find(root.get(), "policy")->SubkeyCount());
  EXPECT_EQ(nullptr, Find(root.get(), "hgagent/hgsetting"));
  EXPECT_FALSE(Logged("[QRPX] Unable to get SSDOCID"));  // no document was chosen
}

TEST_F(LoadTest, PoliciesOrderByNumberThenNoteId) {
  // The ids follow the position in the list, P0 and P1. The lower number wins, negative ones
  // included, so 2 beats 5 and -4 beats 3. A policy without a number comes before 100000, and two
  // without one are decided by note id, so P0 wins. A policy naming this server beats a default
  // even with a higher number: 2 wins over default 1. Between two defaults the number decides
  // again.
  struct Case {
    std::vector<std::pair<int, bool>> policies;  // NUMBER (65535: none), default
    const char* expected;
  } cases[] = {
      {{{5, false}, {2, false}}, "P1"},         {{{65535, false}, {100000, false}}, "P0"},
      {{{65535, false}, {65535, false}}, "P0"}, {{{3, false}, {-4, false}}, "P1"},
      {{{1, true}, {2, false}}, "P1"},          {{{1, true}, {2, true}}, "P0"},
  };
  for (const Case& c : cases) {
    // Every case starts with a new data directory and an empty log, so policies and messages of
    // the case before cannot satisfy its checks. The last SetUp is undone by the framework's own
    // TearDown.
    TearDown();
    SetUp();
    for (size_t i = 0; i < c.policies.size(); ++i) {
      std::string id = "P" + std::to_string(i);
      // Default policies name a server that does not match, so they can be chosen only through the
      // default flag.
      Policy(id.c_str(), id.c_str(), c.policies[i].second ? "CN=Nowhere/O=Acme" : kServer, c.policies[i].first,
             c.policies[i].second);
    }
    std::unique_ptr<KvRegKey> root = Load(0);
    EXPECT_EQ(c.expected, Text(Find(root.get(), "policy"), "DocID"))
        << c.policies[0].first << " " << c.policies[1].first;
    EXPECT_TRUE(Logged(std::string("Use policy: ") + c.expected));
    if (&c == &cases[0]) {
      EXPECT_TRUE(Logged("server CN=Mail01/O=Acme group CN=Mail01/O=Acme matched!"));
    }
  }
}

TEST_F(LoadTest, ResponsesAreNeverCollectedAndUnidKeysStandInForDocIds) {
  NoteBuilder main(conf_);
  main.Text("Form", "Policy").Text("Server", kServer).Text("Name", "by unid");
  NOTEID mainId = main.Save();
  std::string unid = main.UnidText();
  // With number -5 this response would come first if responses were collected, so finding "by
  // unid" in the policy key shows that it was passed over.
  NoteBuilder(conf_)
      .Text("Form", "Policy")
      .Text("Server", kServer)
      .Text("Name", "response")
      .Number("NUMBER", -5)
      .Parent(mainId)
      .Save();
  // The policy has no DocID item, so the rule refers to it by its universal id in text form.
  NoteBuilder(conf_)
      .Text("Form", "MailConfiguration")
      .List("RefPolicy", {unid})
      .Text("Name", "r")
      .Text("DocID", "M1")
      .Save();
  std::unique_ptr<KvRegKey> root = Load(0x04);
  KvRegKey* policy = Find(root.get(), "policy");
  EXPECT_EQ("by unid", Text(policy, "Name"));
  EXPECT_EQ("<absent>", Text(policy, "DocID"));
  EXPECT_NE(nullptr, Find(root.get(), "policy/settingdocument/mailscan/ruleM1"));
  // The text must convert back to the id it was made from. Opening a document by the converted id
  // and comparing note ids proves this for the order of all four parts.
  UNID converted;
  ASSERT_EQ(1, KvPolicy::ConvertDocIdToUNID(unid.c_str(), &converted));
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFNoteOpenByUNID(conf_, &converted, 0, &note));
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  EXPECT_EQ(mainId, id);
  NSFNoteClose(note);
  // One digit too few and one too many, 31 and 33 characters, are both refused with a log line.
  for (const char* bad : {"0123456789ABCDEF0123456789ABCDE", "0123456789ABCDEF0123456789ABCDEF0"}) {
    EXPECT_EQ(0, KvPolicy::ConvertDocIdToUNID(bad, &converted));
    EXPECT_TRUE(Logged(std::string(bad) + " is a illegal DocId"));
  }
  // The length of 32 is right here, but the final G is not a hexadecimal digit.
  EXPECT_EQ(0, KvPolicy::ConvertDocIdToUNID("0123456789ABCDEF0123456789ABCDEG", &converted));
}

TEST_F(LoadTest, RuleKeysCarryTheirKindsValuesAndSubkeys) {
  Policy("P1", "Main", kServer, 1);
  MailRule("R1", "P1", "mail rule");
  // This rule sets the stop switch, the ZELK scan and an include list, none of which may turn up
  // in the key of a real-time rule, as the checks below show.
  NoteBuilder(conf_)
      .Text("Form", "ReplicationConfiguration")
      .Text("DocID", "RT1")
      .List("RefPolicy", {"P1"})
      .Text("NotProcessNextRule", "1")
      .Text("EnableVirusScan", "Y")
      .Text("EnableZELKScan", "1")
      .List("DatabasesInclude", {"x.nsf"})
      .Text("SelectReplication", "1")
      .Save();
  // In contrast to the mail rule this one sets EnableModeSetting to 1, which leads to a different
  // engine flag at the end of the test.
  NoteBuilder(conf_)
      .Text("Form", "PrescheduledConfiguration")
      .Text("DocID", "S1")
      .List("RefPolicy", {"P1"})
      .Text("ScanLevel", "3")
      .Text("ExploitsYN", "1")
      .Text("EnableVirusScan", "1")
      .Text("EnableModeSetting", "1")
      .Save();
  Groups();
  // Mask 0x06 is 0x02 plus 0x04, which brings scheduled, real-time and mail rules into one tree.
  std::unique_ptr<KvRegKey> root = Load(0x06);
  KvRegKey* mail = Find(root.get(), "policy/settingdocument/mailscan/ruleR1");
  ASSERT_NE(nullptr, mail);
  std::vector<std::string> names;
  for (const KvRegValue* value : mail->Values()) names.push_back(value->name);
  // Only the first five names are compared, so values may be added after them without breaking the
  // test, but not before or between them.
  EXPECT_EQ((std::vector<std::string>{"DocID", "RuleEnabled", "RuleStop", "RuleName", "RulePriority"}),
            std::vector<std::string>(names.begin(), names.begin() + 5));
  EXPECT_EQ((std::vector<std::string>{"VirusScan", "UnscanFile", "ScriptScan", "Message", "Attachment", "ContentFilter",
                                      "DLPFilter", "Notify", "Redirect", "Disclaimer", "TimeScope", "GreyMail"}),
            Subkeys(mail));
  // The rule stores USEncryptedYN as 1, yet its key is expected to have no such value.
  EXPECT_EQ("<absent>", Text(Find(mail, "UnscanFile"), "EncryptedEnabled"));
  KvRegKey* rt = Find(root.get(), "policy/settingdocument/rtdbscan/ruleRT1");
  EXPECT_EQ("<absent>", Text(rt, "RuleStop"));
  EXPECT_EQ((std::vector<std::string>{"Database", "VirusScan", "ScriptScan", "UnscanFile", "Attachment", "Notify",
                                      "TimeScope"}),
            Subkeys(rt));
  EXPECT_EQ(3u, Find(rt, "Database")->ValueCount() + 2);  // "Choice" only: the include lists are not read
  EXPECT_EQ("<absent>", Text(Find(rt, "VirusScan"), "ZELKEnabled"));
  EXPECT_EQ("<absent>", Text(Find(rt, "VirusScan"), "ZELK_PROBER_SERVER_ENABLED"));
  KvRegKey* sch = Find(root.get(), "policy/settingdocument/schdbscan/ruleS1");
  EXPECT_EQ((std::vector<std::string>{"Database", "VirusScan", "ScriptScan", "UnscanFile", "Attachment",
                                      "ContentFilter", "DLPFilter", "ZQV", "Notify"}),
            Subkeys(sch));
  EXPECT_EQ("<absent>", Text(Find(sch, "VirusScan"), "ZELKScanLevel"));
  EXPECT_EQ("<absent>", Text(Find(sch, "VirusScan"), "ExploitsActionEnabled"));
  EXPECT_EQ(2u, settingKeys_);  // the scheduled and the mail rule; not the real-time one
  // True-file-type groups: positions for the attachment filter, numbers for the sandbox.
  KvRegKey* attachment = Find(mail, "Attachment");
  // The rule lists groups 3 and 5, at positions 0 and 1, so they become AttTypeGroup1 and
  // AttTypeGroup2.
  EXPECT_EQ((std::vector<std::string>{"g3"}), List(attachment, "AttTypeGroup1"));
  EXPECT_EQ((std::vector<std::string>{"g5"}), List(attachment, "AttTypeGroup2"));
  KvRegKey* virus = Find(mail, "VirusScan");
  // Here the number itself goes into the name, so group 2 is AttTypeGroup2. Group 7 is selected
  // and has a document, but no AttTypeGroup7 is expected.
  EXPECT_EQ((std::vector<std::string>{"g2"}), List(virus, "AttTypeGroup2"));
  EXPECT_EQ((std::vector<std::string>{"g9"}), List(virus, "AttTypeGroup9"));
  EXPECT_EQ((std::vector<std::string>{"<absent>"}), List(virus, "AttTypeGroup7"));
  // Engine flags of this load.
  EXPECT_EQ(1, KvPolicy::MailScanNOKSIEnabled.load());
  EXPECT_EQ(0, KvPolicy::MailScanPLOMEnabled.load());
  EXPECT_EQ(1, KvPolicy::RealTimeDBScanNOKSIEnabled.load());
  EXPECT_EQ(1, KvPolicy::ScheduleDBScanPLOMEnabled.load());
  EXPECT_EQ(1, KvPolicy::bGreyMailEnabled.load());
  EXPECT_EQ(1, OSGetEnvironmentLong("ZRKQ_EUQ_ENABLED"));
}

TEST_F(LoadTest, AttachmentGroupPositionsAndRefusedGroupNumbers) {
  Policy("P1", "Main", kServer, 1);
  // The nine entries cover positions 0 to 8. The seventh is no number but a piece of formula,
  // which would widen the selection to group 2 if it were inserted as it stands.
  NoteBuilder(conf_)
      .Text("Form", "MailConfiguration")
      .Text("DocID", "R1")
      .List("RefPolicy", {"P1"})
      .List("GroupNumber", {"1", "2", "3", "5", "7", "9", "1 | Groupnumber=2", "3", "2"})
      .Save();
  Groups();
  std::unique_ptr<KvRegKey> root = Load(0x04);
  KvRegKey* attachment = Find(root.get(), "policy/settingdocument/mailscan/ruleR1/Attachment");
  // Positions 0 to 4 are numbered from one: position 3 holds group 5 and gives AttTypeGroup4,
  // position 4 holds group 7 and gives AttTypeGroup5.
  EXPECT_EQ((std::vector<std::string>{"g1"}), List(attachment, "AttTypeGroup1"));
  EXPECT_EQ((std::vector<std::string>{"g5"}), List(attachment, "AttTypeGroup4"));
  EXPECT_EQ((std::vector<std::string>{"g7"}), List(attachment, "AttTypeGroup5"));
  // Positions 5 and 7 both land in AttTypeGroup6, the later one replacing;
  // position 6 is refused; position 8 is AttTypeGroup9.
  EXPECT_EQ((std::vector<std::string>{"g3"}), List(attachment, "AttTypeGroup6"));
  EXPECT_EQ((std::vector<std::string>{"g2"}), List(attachment, "AttTypeGroup9"));
  EXPECT_TRUE(Logged("Refusing a group number that is not an integer: 1 | Groupnumber=2"));
}

TEST_F(LoadTest, SenderListsReplaceEnabledLists) {
  Policy("P1", "Main", kServer, 1);
  // The senders are stored out of order and with an empty one among them; the loaded list must be
  // sorted and hold just the two real addresses.
  for (const char* sender : {"beta@x.test", "alpha@x.test", ""}) {
    NoteBuilder(Lists()).Text("Form", "AntiSpamApprovedList").Text("ApprovedList", sender).Save();
  }
  NoteBuilder(Lists()).Text("Form", "AntiSpamBlockedList").Text("ApprovedList", "blocked@x.test").Save();
  NoteBuilder(Lists()).Text("Form", "ZQVWhiteList").Text("ApprovedList", "good.example").Save();
  NoteBuilder(conf_)
      .Text("Form", "LocalSettings")
      .Text("Server", kServer)
      .List("fld_GreyMailGatewayAddressList", {"own.gw"})
      .Save();
  std::unique_ptr<KvRegKey> root = Load(0);
  KvRegKey* antiSpam = Find(root.get(), "policy/settingdocument/mailscan/AntiSpam");
  EXPECT_EQ((std::vector<std::string>{"alpha@x.test", "beta@x.test"}), List(antiSpam, "ApproveList"));
  // Exception blocking is off in the policy, so its own list stays although the database has a
  // blocked sender. The same holds for the approved URLs.
  EXPECT_EQ((std::vector<std::string>{"spam@policy.test"}), List(antiSpam, "BlockList"));
  EXPECT_EQ((std::vector<std::string>{"policy.example"}),
            List(Find(root.get(), "policy/settingdocument/mailscan/ZQV"), "UrlWhiteList"));
  // The own.gw entry is gone: the gateway list is replaced even when the lists database has no
  // gateway document, which leaves it present but empty.
  EXPECT_EQ((std::vector<std::string>{}), List(Find(root.get(), "local"), "GreyMailGatewayAddressList"));
  EXPECT_TRUE(Logged("[QRPX] Unable to get SSDOCID in LocalSetting document"));

  // Without the lists database the load fails: a policy whose approved
  // and blocked senders are missing is not the policy.
  NSFDbClose(lists_);
  // Clearing the handle keeps TearDown from closing the database a second time.
  lists_ = NULLHANDLE;
  ASSERT_EQ(NOERROR, NSFDbDelete("zrn/zrlists.nsf"));
  // The constructor of KvWhitList throws when the database cannot be opened; the load turns this
  // into an error code and logs the exception's text.
  root = Load(0, KV_REG_ERR_READ_ITEM);
  EXPECT_TRUE(Logged("Loading database zrlists.nsf failed: Can not open database"));
}

TEST_F(LoadTest, ARefreshThatFailsKeepsThePreviousTree) {
  KvPolicy policy;
  // The query frees what the pointer already refers to, so it has to start as null.
  KvRegKey* copy = nullptr;
  // Nothing has been loaded yet, so there is no tree to copy, and the pointer stays null.
  EXPECT_EQ(KV_REG_ERR_NO_SUBKEY, policy.QueryLocalSetting(&copy));
  EXPECT_EQ(nullptr, copy);
  NoteBuilder(conf_).Text("Form", "LocalSettings").Text("Server", kServer).Text("ZRCharset", "before").Save();
  Policy("P1", "Main", kServer, 1);
  MailRule("R1", "P1", "rule");
  policy.m_loadMask = 0x04;
  ASSERT_EQ(0, policy.Refresh(nullptr));
  EXPECT_EQ(1u, policy.GetLumbrinSettingKey().size());
  ASSERT_EQ(0, policy.QueryLocalSetting(&copy));
  KvRegKey* old = copy;
  ASSERT_EQ(0, policy.QueryLocalSetting(&copy));  // the earlier copy is freed first
  EXPECT_NE(nullptr, copy);
  (void)old;

  // Closing and renaming the database makes the next open fail while the process still has its
  // published tree. The handle is cleared so that TearDown does not close it again.
  NSFDbClose(conf_);
  conf_ = NULLHANDLE;
  ASSERT_EQ(0, rename((dir_ + "/zrn/zrconf.nsf").c_str(), (dir_ + "/zrn/moved.nsf").c_str()));
  EXPECT_EQ(KV_REG_ERR_READ_ITEM, policy.Refresh(nullptr));
  // Unlike the tree, the setting keys do not survive a failed refresh.
  EXPECT_TRUE(policy.GetLumbrinSettingKey().empty());
  EXPECT_TRUE(Logged("Cannot open the configuration database zrn/zrconf.nsf"));
  // A second pointer is used because passing copy again would free it. Both copies then exist side
  // by side with the old value, and each needs its own release.
  KvRegKey* after = nullptr;
  ASSERT_EQ(0, policy.QueryLocalSetting(&after));
  EXPECT_EQ("before", Text(after, "ZRCharset"));
  EXPECT_EQ("before", Text(copy, "ZRCharset"));
  policy.ReleaseKey(copy);
  policy.ReleaseKey(after);
  EXPECT_EQ(0, policy.ReleaseKey(nullptr));
}

TEST_F(LoadTest, DumpsAreWrittenWithTheirNames) {
  // The dump is switched by a notes.ini variable, which is turned off again right after the
  // refresh so that later loads write no files.
  OSSetEnvironmentInt("ZRNDumpPolicy", 1);
  NoteBuilder(conf_).Text("Form", "LocalSettings").Text("Server", kServer).Text("ProxyPassword", "hidden").Save();
  KvPolicy policy;
  policy.m_loadMask = 4;
  // With the flag set the refresh also composes the DLP policy, which is expected as the second
  // file.
  CDLPXMLPolicyManager::getInstance().m_rebuild = 1;
  ASSERT_EQ(0, policy.Refresh(nullptr));
  OSSetEnvironmentInt("ZRNDumpPolicy", 0);
  std::vector<std::string> files;
  DIR* folder = opendir((dir_ + "/zrntemp").c_str());
  ASSERT_NE(nullptr, folder);
  while (struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    // The directory also holds the task's debug log, so only names with the dump prefix are
    // counted.
    if (name.rfind("ZRNPolicy_", 0) == 0) files.push_back(name);
  }
  closedir(folder);
  // Directory entries come in no fixed order. After sorting, the text dump is first because "."
  // comes before "_" in the names ending _04.txt and _04_DLP.xml.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(2u, files.size());
  // ZRNPolicy_MMDDHHMM_04.txt and ZRNPolicy_MMDDHHMM_04_DLP.xml
  EXPECT_EQ(25u, files[0].size());
  // The prefix has 10 characters and the time stamp 8, so the load mask starts at 18; with the 7
  // characters of "_04.txt" the name has 25.
  EXPECT_EQ("_04.txt", files[0].substr(18));
  EXPECT_EQ(files[0].substr(0, 18) + "_04_DLP.xml", files[1]);
  std::string tree = ReadFile(dir_ + "/zrntemp/" + files[0]);
  EXPECT_NE(std::string::npos, tree.find("/local/ value count="));
  // The password's value must not reach the dump.
  EXPECT_EQ(std::string::npos, tree.find("hidden"));
  EXPECT_NE(std::string::npos, ReadFile(dir_ + "/zrntemp/" + files[1]).find("<SAPolicy"));
  struct stat info;
  ASSERT_EQ(0, stat((dir_ + "/zrntemp/" + files[0]).c_str(), &info));
  // Only the owner may read or write the file, since it shows the server's whole configuration.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_TRUE(Logged("Dump Policy to " + dir_ + "/zrntemp/" + files[0]));
  CDLPXMLPolicyManager::getInstance().m_rebuild = 0;
}

TEST_F(LoadTest, ADocIdThatWouldChangeTheFormulaIsRefused) {
  // Set between the quotes of a selection formula, this DocID would end the comparison early and
  // add a condition that fits every mail rule, including R1, which belongs to another policy.
  Policy("P1\" | Form=\"MailConfiguration", "Main", kServer, 1);
  NoteBuilder(conf_).Text("Form", "MailConfiguration").Text("DocID", "R1").List("RefPolicy", {"elsewhere"}).Save();
  std::unique_ptr<KvRegKey> root = Load(0x04);
  EXPECT_EQ(2u, Find(root.get(), "policy/settingdocument/mailscan")->SubkeyCount());  // ZQV and AntiSpam only
  EXPECT_TRUE(Logged("Refusing a DocID that is not an identifier in a selection of MailConfiguration documents"));
}

TEST_F(LoadTest, EndUserQuarantineSwitchReachesNotesIni) {
  NoteBuilder b(conf_);
  b.Text("Form", "Policy").Text("DocID", "P1").Text("Server", kServer);
  NOTEID id = b.Save();
  // Where the item exists, the old notes.ini value is the opposite of the expected one, so the
  // load must really write it. Only "1" switches on; "Y" counts as off. Without the item the old
  // value stays, tried with both 1 and 0.
  struct Case {
    const char* euq;  // nullptr: no item
    int before;       // notes.ini before the load
    long expected;
  } cases[] = {{"1", 0, 1}, {"0", 1, 0}, {"Y", 1, 0}, {nullptr, 1, 1}, {nullptr, 0, 0}};
  for (const Case& c : cases) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NOERROR, NSFNoteOpen(conf_, id, 0, &note));
    // The item is removed first, so the case with a null pointer really has none. 9 is the length
    // of its name.
    NSFItemDelete(note, "EUQEnable", 9);
    // MAXWORD lets the API take the length from the terminating zero.
    if (c.euq) NSFItemSetText(note, "EUQEnable", c.euq, MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
    OSSetEnvironmentInt("ZRKQ_EUQ_ENABLED", c.before);
    Load(0);
    EXPECT_EQ(c.expected, OSGetEnvironmentLong("ZRKQ_EUQ_ENABLED")) << (c.euq ? c.euq : "none") << c.before;
  }
}

TEST_F(LoadTest, ReplacedAttachmentTextsKeepTheirValueWithoutTheirItems) {
  NoteBuilder(conf_)
      .Text("Form", "LocalSettings")
      .Text("Server", kServer)
      .Text("REPLACED_NAME_PREFIX", "removed_")
      .Text("ReplacedFileContents", "The attachment was removed.")
      .Text("SSDocID", std::string(300, 'S'))
      .Save();
  Load(0);
  EXPECT_EQ("removed_", KvPolicy::GetReplacedFileNamePrefix());
  EXPECT_EQ("The attachment was removed.", KvPolicy::GetReplacedFileContent());
  EXPECT_TRUE(Logged("[QRPX] Unable to get SSDOCID in LocalSetting document"));  // too long to read back
  // The directory and its documents are replaced, but the process goes on, and the texts are held
  // outside the policy object. A load without the items must leave the earlier prefix as it was.
  TearDown();
  SetUp();
  NoteBuilder(conf_).Text("Form", "LocalSettings").Text("Server", kServer).Save();
  Load(0);
  EXPECT_EQ("removed_", KvPolicy::GetReplacedFileNamePrefix());
}

TEST_F(LoadTest, ASenderListIsReadOncePerLoad) {
  NoteBuilder(Lists()).Text("Form", "AntiSpamBlockedList").Text("ApprovedList", "first@x.test").Save();
  KvWhitList lists;
  EXPECT_EQ((std::vector<std::string>{"first@x.test"}), lists.GetAntiSpamBlockedSenders());
  // This document is stored after the first read, so the second call would return it too if the
  // list were read again.
  NoteBuilder(Lists()).Text("Form", "AntiSpamBlockedList").Text("ApprovedList", "second@x.test").Save();
  EXPECT_EQ((std::vector<std::string>{"first@x.test"}), lists.GetAntiSpamBlockedSenders());
  // A form without documents gives an empty list, not an error.
  EXPECT_TRUE(lists.GetGreyMailGatewayAddresses().empty());
}

TEST_F(LoadTest, TheSandboxServerSettingReachesTheVirusScanKeys) {
  Policy("P1", "Main", kServer, 1);
  MailRule("R1", "P1", "mail");
  // Without a sandbox settings document the value is missing from the rule's key, not stored as
  // "0".
  std::unique_ptr<KvRegKey> root = Load(0x04);
  EXPECT_EQ("<absent>",
            Text(Find(root.get(), "policy/settingdocument/mailscan/ruleR1/VirusScan"), "ZELK_PROBER_SERVER_ENABLED"));
  // The switch is in a server document rather than in the rule, so the rule stays unchanged and
  // only the second load brings the value into its VirusScan key.
  NoteBuilder(conf_).Text("Form", "ZELKsetting").Text("Server", kServer).Text("ZELKEnable", "1").Save();
  root = Load(0x04);
  EXPECT_EQ("1",
            Text(Find(root.get(), "policy/settingdocument/mailscan/ruleR1/VirusScan"), "ZELK_PROBER_SERVER_ENABLED"));
}

}  // namespace
