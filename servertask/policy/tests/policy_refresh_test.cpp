// A configuration edit is seen by the next refresh while scan threads keep
// taking copies of the tree: a copy is always a whole tree of one load, and
// the values published beside the tree are never seen half replaced.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CDLPXMLPolicyManager.h"
#include "KvConfigSchema.h"
#include "KvPolicy.h"
#include "StringPool.h"
#include "policy_fixture.h"

namespace {

// The local settings, the policy and the rule's policy all tie to this server name through their
// Server items.
const char kServer[] = "CN=Mail01/O=Acme";

class RefreshTest : public PolicyTest {};

// Reads one text value of a key, or of the subkey at path when a path is given. A failure comes
// back as a marker in angle brackets, which cannot be mistaken for a generation text such as
// "gen3".
std::string Text(KvRegKey* key, const char* path, const char* name) {
  KvRegKey* found = key;
  if (path != nullptr && key->GetSubkey(path, &found) != 0) return "<no key>";
  char text[256] = {0};
  if (found->GetValue(name, text, KV_REG_TEXT, sizeof(text), nullptr) != 0) return "<absent>";
  return text;
}

TEST_F(RefreshTest, AnEditIsSeenByTheNextRefreshAndReadersSeeWholeTrees) {
  // The prefix stays "gen0" through the whole test, since only the rule is edited later. Readers
  // can still catch the moment in which a refresh replaces the published value.
  NoteBuilder(conf_).Text("Form", "LocalSettings").Text("Server", kServer).Text("REPLACED_NAME_PREFIX", "gen0").Save();
  NoteBuilder(conf_).Text("Form", "Policy").Text("DocID", "P1").Text("Server", kServer).Text("Name", "gen0").Save();
  // The rule hangs on policy P1 through RefPolicy, and its DocID R1 becomes part of the key name
  // "ruleR1" read below. Name and Description start with the same text, and each edit has to keep
  // them equal.
  NoteBuilder rule(conf_);
  rule.Text("Form", "MailConfiguration")
      .Text("DocID", "R1")
      .List("RefPolicy", {"P1"})
      .Text("Name", "gen0")
      .Text("Description", "gen0")
      .Text("EnableVirusScan", "1");
  // The note ID is kept so that the loop can open this same document again for its edits.
  NOTEID ruleId = rule.Save();

  KvPolicy policy;
  policy.m_loadMask = 0x04;
  // The first load comes before the readers start. They count a failed query as an error, so there
  // has to be a tree to copy from the beginning.
  ASSERT_EQ(0, policy.Refresh(nullptr));

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // Each reader has its own copy pointer, hands it to the query again on every turn, and
      // releases it once after the loop.
      KvRegKey* copy = nullptr;
      while (!stop.load()) {
        if (policy.QueryEffectivePolicy(&copy) != 0) {
          ++torn;
          continue;
        }
        // The rule's name and its content filter's description come from
        // one document of one load: they always agree.
        std::string name = Text(copy, "settingdocument/mailscan/ruleR1", "RuleName");
        std::string description = Text(copy, "settingdocument/mailscan/ruleR1/ContentFilter", "DescriptionMessage");
        // Comparing the two texts is not enough: if the rule were missing, both would be "<no
        // key>" and agree. The check for "gen" catches that case.
        if (name != description || name.compare(0, 3, "gen") != 0) ++torn;
        std::string prefix = KvPolicy::GetReplacedFileNamePrefix();
        if (prefix.compare(0, 3, "gen") != 0) ++torn;
        (void)KvPolicy::MailScanNOKSIEnabled.load();
        // Counted only at the end of a turn, so a failed query does not pass for a completed read.
        ++reads;
      }
      policy.ReleaseKey(copy);
    });
  }
  for (int generation = 1; generation <= 6; ++generation) {
    std::string text = "gen" + std::to_string(generation);
    NOTEHANDLE note = NULLHANDLE;
    // Both items are changed on the open note and written by one update, so a load never finds a
    // new Name beside an old Description in the database. MAXWORD tells the API to take the length
    // from the terminating zero.
    ASSERT_EQ(NOERROR, NSFNoteOpen(conf_, ruleId, 0, &note));
    NSFItemSetText(note, "Name", text.c_str(), MAXWORD);
    NSFItemSetText(note, "Description", text.c_str(), MAXWORD);
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note, 0));
    NSFNoteClose(note);
    // The refresh runs on this thread while the readers go on copying. Once it has returned, a new
    // copy must show the edit: in the third round the rule's name has to be "gen3".
    ASSERT_EQ(0, policy.Refresh(nullptr));
    KvRegKey* copy = nullptr;
    ASSERT_EQ(0, policy.QueryEffectivePolicy(&copy));
    EXPECT_EQ(text, Text(copy, "settingdocument/mailscan/ruleR1", "RuleName"));
    policy.ReleaseKey(copy);
  }
  while (reads.load() < 20) std::this_thread::yield();
  // At this point at least 20 full reads have been made, so a clean count of errors cannot come
  // from readers that never ran. The join must precede the end of the function, since the threads
  // use its local variables.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, torn.load());
  EXPECT_EQ(1, KvPolicy::MailScanNOKSIEnabled.load());
}

// Scan threads ask for template display names while a load registers them.
TEST(DlpDisplayNames, ReadersAndALoadShareTheMap) {
  // The manager is a single instance shared by the whole process, which is why names registered
  // here are reset at the end, after the readers have been joined.
  CDLPXMLPolicyManager& manager = CDLPXMLPolicyManager::getInstance();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string name = manager.GetTemplateDisplayName("T7");
        // An empty name is a valid answer as long as T7 has not been registered. After that, any
        // of its names starts with "shown"; other text would mean that a reader saw a name while
        // it was being replaced.
        if (!name.empty() && name.compare(0, 5, "shown") != 0) ++wrong;
      }
    });
  }
  // The 2000 calls go round 50 identifiers, so each is registered 40 times. T7 receives shown7,
  // shown57 and so on up to shown1957, which makes the readers meet replacements as well as first
  // insertions.
  for (int i = 0; i < 2000; ++i)
    manager.AddTemplateGUIDDisplayName("T" + std::to_string(i % 50), "shown" + std::to_string(i));
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, wrong.load());
  manager.ResetForTest();
}

// Every constant a loader table names holds its text, and every form, key
// and item the loader reads beside the tables does too.
TEST(PolicyStringPool, NoConstantTheLoaderReadsIsEmpty) {
  size_t count = 0;
  const KvSchemaTable* tables = KvConfigSchema::Tables(&count);
  // A lower bound here, and another on the rows after the loops, keep the test from passing on
  // tables that are empty or mostly gone.
  ASSERT_GT(count, 30u);
  size_t rows = 0;
  for (size_t t = 0; t < count; ++t) {
    // The set is new for each table, so the same value name may appear in different tables.
    std::set<std::string> names;
    for (size_t i = 0; i < tables[t].count; ++i) {
      const KvValueSpec& spec = tables[t].specs[i];
      EXPECT_NE('\0', spec.value[0]) << tables[t].name << " row " << i;
      EXPECT_NE('\0', spec.item[0]) << tables[t].name << " row " << i;
      // A slash separates the keys in a path such as "settingdocument/mailscan/ruleR1", so a value
      // name must not contain one.
      EXPECT_EQ(nullptr, strchr(spec.value, '/')) << spec.value;
      EXPECT_GE(spec.kind, 1u);
      EXPECT_LE(spec.kind, 6u);
      // Within one variant of a key a value name is stored once.
      for (unsigned variant : {1u, 2u, 4u, 8u}) {
        // The variants form a bit mask, and a row counts once for each bit it has set. A row with
        // mask 3 enters its name as "#1" and "#2"; a second row may repeat that name with mask 4,
        // but not with mask 2.
        if (spec.variants & variant) {
          EXPECT_TRUE(names.insert(std::string(spec.value) + "#" + std::to_string(variant)).second)
              << tables[t].name << " " << spec.value;
        }
      }
      ++rows;
    }
  }
  EXPECT_GT(rows, 500u);
  // These constants are listed by hand because the walk through the tables does not reach them. A
  // constant newly used outside the tables has to be added here to be covered.
  for (const char* text : {PRK_LOCAL_STR,
                           PRK_ACTION_STR,
                           PRK_HGAGENT_STR,
                           PRK_POLICY_STR,
                           PRK_MANUPDATE_STR,
                           PRK_MANDBSCAN_STR,
                           PRK_HGSETTING_STR,
                           PRK_QBX_STR,
                           PRK_HGUPDATE_STR,
                           PRK_POLICY_SETTING_DOCUMENTS_STR,
                           PRK_RTDBSCAN_STR,
                           PRK_SCHDBSCAN_STR,
                           PRK_SCHUPDATE_STR,
                           PRK_MAILSCAN_STR,
                           PRK_MAILSCAN_DOCUMENTS_STR,
                           PRK_CONTENT_DOCUMENTS_STR,
                           PRK_EXPRESSION_DOCUMENTS_STR,
                           PRK_RULE_STOP_STR,
                           PRK_NOTIFY_STR,
                           PRK_TIMESCOPE_STR,
                           PRK_FILTER_VIRUSSCAN_STR,
                           PRK_FILTER_SCRIPTSCAN_STR,
                           PRK_FILTER_UNSCANFILE_STR,
                           PRK_FILTER_ATTACHMENT_STR,
                           PRK_FILTER_CONTENT_STR,
                           PRK_FILTER_DLP_STR,
                           PRK_FILTER_ZQV_STR,
                           PRK_FILTER_MESSAGE_STR,
                           PRK_FILTER_ANTISPAM_STR,
                           PRK_FILTER_GREYMAIL_STR,
                           PRK_MAILSCAN_REDIRECT_STR,
                           PRK_MAILSCAN_DISCLAIMER_STR,
                           PRK_DBSCAN_DATABASE_STR,
                           PRK_CLOUDWELL_STR,
                           PRK_FILTER_ZELK_ZELK_PROBER_SERVER_ENABLED_STR,
                           PRK_FILTER_ATTACHMENT_ATTTYPEGROUP1_STR,
                           PRK_FILTER_ATTACHMENT_ATTTYPEGROUP9_STR,
                           PRK_FILTER_ZELK_ATTTYPEGROUP6_STR,
                           PDB_LOCAL_STR,
                           PDB_MANUPDATE_STR,
                           PDB_MANDBSCAN_STR,
                           PDB_HGSETTING_STR,
                           PDB_QBX_STR,
                           PDB_HGUPDATE_STR,
                           PDB_POLICY_STR,
                           PDB_RTDBSCAN_STR,
                           PDB_SCHDBSCAN_STR,
                           PDB_SCHUPDATE_STR,
                           PDB_MAILSCAN_STR,
                           PDB_CONTENT_STR,
                           PDB_EXPRESSION_STR,
                           PDB_DLP_FILTER_FORM_STR,
                           PDB_CLOUDWELL_STR,
                           PDB_REFER_SSDOCID_STR,
                           PDB_ZELKSETTING_STR,
                           PDB_RULE_STOP_STR,
                           PDB_DEFAULTRULE_STR,
                           PDB_LOCAL_SERVER_STR,
                           PDB_DOCID_STR,
                           PDB_REPLACED_NAME_PREFIX_STR,
                           PDB_REPLACED_FILE_CONTENT_STR,
                           PDB_GROUPINCLUDEZELK_STR,
                           PDB_FILETYPELIST_STR,
                           PDB_FILTER_ZELK_ZELK_PROBER_SERVER_ENABLED_STR,
                           PDB_FORM,
                           PDB_REFPOLICY,
                           PDB_REFFILTER,
                           PDB_REFCONTENT,
                           PDB_SERVERTAG,
                           PDB_GROUP,
                           PDB_GROUPNUMBER,
                           KV_CONFIG_DB_NAME,
                           KV_WHITE_DB_NAME,
                           KV_FILE_TYPE_DB_Name,
                           CONTAINS,
                           POLICYKEY_SEPARATOR}) {
    // Only the first character is examined: this proves that a text is there, not that it is the
    // right one.
    EXPECT_NE('\0', text[0]);
  }
  // Here the exact spelling is compared, which the checks for emptiness cannot do. The first two
  // show that the name in the policy tree and the name of the item in the document can differ for
  // one setting.
  EXPECT_STREQ("Threshold", PRK_FILTER_ANTISPAM_THRESHOLD_STR);
  EXPECT_STREQ("AntispamThreshold", PDB_FILTER_ANTISPAM_THRESHOLD_STR);
  EXPECT_STREQ("GreyMailStampContent", PRK_FILTER_GREYMAIL_MML_STAMP_CONTENT_STR);
}

}  // namespace
