// lumbrin_fixture.h - what the content-filter, DLP and outbreak scanner
// tests add to the filter tests' fixture: the filtering library started in
// the test process as a scan task starts it (the data directory as working
// folder and the library's home, the program folder's ICU names, the
// installed virus-scan engine), rule keys with content rules, expressions
// and DLP rules built from short descriptions, and a content filter bound
// to its DLP scanner as the task binds them.
#ifndef SCANNERS_CONTENT_TESTS_LUMBRIN_FIXTURE_H
#define SCANNERS_CONTENT_TESTS_LUMBRIN_FIXTURE_H

#include <glob.h>
#include <unicode/uvernum.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../filters/tests/filter_fixture.h"
#include "CDLPXMLPolicyManager.h"
#include "CKvLumbrinScanSetting.h"
#include "CKvLumbrinScanSettingManager.h"
#include "KvDLPScanner.h"
#include "KvLumbrinScanner.h"
#include "KvZRNInit.h"

#define LUMBRIN_TEST_TEXT2(x) #x
#define LUMBRIN_TEST_TEXT(x) LUMBRIN_TEST_TEXT2(x)
#define ICU_MAJOR_TEXT LUMBRIN_TEST_TEXT(U_ICU_VERSION_MAJOR_NUM)

// One content rule of a content-filter key.
struct ContentRule {
  std::string name;
  std::vector<std::string> expressions;
  std::vector<std::string> headers = {};      // "1" subject, "2" from, "3" to, "4" CC
  std::string body = "Y";                     // MailBodyEnabled ("-": the value is missing)
  std::vector<std::string> attachments = {};  // "1" content, "2" name
  std::string matchAll = "N";
  std::string caseSensitive = "N";
};

// One DLP rule of a DLP filter.
struct DLPRuleSpec {
  std::string name;
  std::string templates;  // ','-joined template names of the predefined policy
  std::vector<std::string> headers = {};
  std::string body = "Y";
  std::vector<std::string> attachments = {"1"};
  bool negated = false;
};

class LumbrinTest : public FilterTest {
 protected:
  explicit LumbrinTest(const char* ini = "") : FilterTest(ini) {}
  void SetUp() override {
    FilterTest::SetUp();
    if (HasFatalFailure()) return;
    char cwd[4096] = {0};
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    savedCwd_ = cwd;
    // The library's home is "./": the scan tasks run in the data directory.
    ASSERT_EQ(0, chdir(dir_.c_str()));
    LinkProgramIcu();
    snprintf(gZRNInit.tempDir, sizeof(gZRNInit.tempDir), "%s/zrntemp", dir_.c_str());
    CDLPXMLPolicyManager& policy = CDLPXMLPolicyManager::getInstance();
    policy.ResetForTest();
    ASSERT_TRUE(policy.LoadPredefinedDLPPolicy((dir_ + "/zrn/PredefinedDLPPolicy.dat").c_str()));
    if (startLibrary_) {
      CKvLumbrinScanSettingManager* manager = CKvLumbrinScanSettingManager::getInstance();
      manager->InitLumbrin(dir_.c_str());
      ASSERT_TRUE(manager->IsStarted()) << manager->GetStartProblem();
    }
  }
  void TearDown() override {
    contents_.clear();
    dlps_.clear();
    CKvLumbrinScanSettingManager::getInstance()->CleanupLumbrin();
    CDLPXMLPolicyManager::getInstance().ResetForTest();
    if (!savedCwd_.empty() && chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    FilterTest::TearDown();
  }

  // The ICU names a scan task passes, in the newest program folder,
  // resolving to the installed ICU (set up by the server's setup once it
  // links them; made here when missing).
  void LinkProgramIcu() {
    glob_t found;
    std::string pattern = dir_ + "/zrninstall/program/V*";
    ASSERT_EQ(0, glob(pattern.c_str(), 0, nullptr, &found));
    std::string program = found.gl_pathv[found.gl_pathc - 1];
    globfree(&found);
    const std::pair<const char*, const char*> names[] = {
        {"/libicuuc.so.51", "/usr/lib/x86_64-linux-gnu/libicuuc.so." ICU_MAJOR_TEXT},
        {"/libicui18n.so.51", "/usr/lib/x86_64-linux-gnu/libicui18n.so." ICU_MAJOR_TEXT}};
    for (const auto& name : names) {
      std::string link = program + name.first;
      if (access(link.c_str(), F_OK) != 0) {
        ASSERT_EQ(0, symlink(name.second, link.c_str())) << link;
      }
    }
  }

  // The composed DLP policy of the given predefined templates (what the
  // configuration load composes for the selected templates).
  static void ComposePolicy(const std::vector<std::string>& templates) {
    CDLPXMLPolicyManager::getInstance().ComposeDLPPolicyXML(templates);
  }

  // A rule key with its "ContentFilter" and "DLPFilter" subkeys.
  KvRegKey* RuleKey(const std::string& name, const std::string& action, const std::vector<ContentRule>& rules,
                    std::vector<KeyValue> contentValues = {}) {
    KvRegKey* rule = Key(name, {});
    contentValues.push_back(Text("Action", action));
    if (!HasValue(contentValues, "Enabled")) contentValues.push_back(Text("Enabled", "Y"));
    if (!HasValue(contentValues, "AdminMessage"))
      contentValues.push_back(Text("AdminMessage", "%CONTENT_FILTER_NAME% in %MAILPART%: %ACTION%"));
    AddValues(Sub(rule, "ContentFilter"), contentValues);
    for (size_t i = 0; i < rules.size(); ++i) AddContentRule(rule, "filter" + std::to_string(i), rules[i]);
    Sub(rule, "DLPFilter");  // no "Enabled": DLP off
    return rule;
  }
  void AddContentRule(KvRegKey* rule, const std::string& subkey, const ContentRule& spec) {
    std::string path = "ContentFilter/" + subkey;
    std::vector<KeyValue> values = {Text("FilterName", spec.name), Text("MatchAllEnabled", spec.matchAll),
                                    List("HeaderChoice", spec.headers.empty() ? std::vector<std::string>{""}
                                                                              : spec.headers),
                                    List("AttachmentChoice", spec.attachments.empty() ? std::vector<std::string>{""}
                                                                                      : spec.attachments)};
    if (spec.body != "-") values.push_back(Text("MailBodyEnabled", spec.body));
    AddValues(Sub(rule, path), values);
    for (size_t e = 0; e < spec.expressions.size(); ++e)
      AddValues(Sub(rule, path + "/expr" + std::to_string(e)),
                {Text("Expression", spec.expressions[e]), Text("CaseSensitiveEnabled", spec.caseSensitive)});
  }
  // Replaces the rule's (disabled) DLP part: one filter of the given rules.
  void AddDLPFilter(KvRegKey* rule, const std::string& action, const std::vector<DLPRuleSpec>& rules,
                    std::vector<KeyValue> values = {}, const std::string& filterName = "Card filter") {
    KvRegKey* dlp = Sub(rule, "DLPFilter");
    values.push_back(Text("Enabled", "Y"));
    values.push_back(Text("Action", action));
    if (!HasValue(values, "AdminMessage"))
      values.push_back(Text("AdminMessage", "%DLP_FILTER_NAME% in %MAILPART%: %ACTION%"));
    AddValues(dlp, values);
    std::string filter = "filter" + std::to_string(++dlpFilters_);
    AddValues(Sub(dlp, filter), {Text("FilterName", filterName), Text("fld_ActiveDLPDBFilter", "N")});
    for (size_t i = 0; i < rules.size(); ++i) {
      const DLPRuleSpec& spec = rules[i];
      std::string path = filter + "/" + (spec.negated ? "0" : "1") + "RULE" + std::to_string(i);
      KvRegKey* ruleKey = AddValues(
          Sub(dlp, path),
          {Text("FilterName", spec.name), Text("fld_db_rule", "N"),
           List("HeaderChoice", spec.headers.empty() ? std::vector<std::string>{""} : spec.headers),
           Text("MailBodyEnabled", spec.body),
           List("AttachmentChoice", spec.attachments.empty() ? std::vector<std::string>{""} : spec.attachments)});
      ruleKey->m_strDLPTemplateNames = spec.templates;
    }
  }
  // The subkey at a '/'-separated path below key, made where missing.
  static KvRegKey* Sub(KvRegKey* key, const std::string& path) {
    size_t start = 0;
    while (key != nullptr && start < path.size()) {
      size_t slash = path.find('/', start);
      std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      KvRegKey* next = nullptr;
      if (key->GetSubkey(name.c_str(), &next) != 0) key->CreateKey(name.c_str(), &next);
      key = next;
      start = slash == std::string::npos ? path.size() : slash + 1;
    }
    return key;
  }
  static bool HasValue(const std::vector<KeyValue>& values, const std::string& name) {
    for (const KeyValue& v : values)
      if (v.name == name) return true;
    return false;
  }

  // Builds and stores the rule's setting as a configuration load does; the
  // setting (held by the manager).
  CKvLumbrinScanSetting* Load(KvRegKey* rule) {
    CKvLumbrinScanSettingManager* manager = CKvLumbrinScanSettingManager::getInstance();
    manager->LoadLumbrinScanSetting({rule});
    return manager->GetLumbrinScanSetting(rule->GetPath());
  }

  // A content filter bound to a DLP scanner of the same rule, both loaded.
  KvLumbrinScanner* Scanners(KvRegKey* rule, KvDLPScanner** dlp = nullptr) {
    CKvLumbrinScanSetting* setting = Load(rule);
    EXPECT_NE(nullptr, setting);
    contents_.emplace_back(new KvLumbrinScanner());
    dlps_.emplace_back(new KvDLPScanner());
    KvLumbrinScanner* content = contents_.back().get();
    KvDLPScanner* dlpScanner = dlps_.back().get();
    dlpScanner->LoadSettings(local_, setting);
    content->SetDLPScanner(dlpScanner);
    content->LoadSettings(local_, setting);
    content->LoadUnscannableSettings(rule);
    if (dlp != nullptr) *dlp = dlpScanner;
    return content;
  }

  // Runs the content filter, then (when it left the mail) the DLP scanner,
  // as the task runs a rule's filters; the two outcomes.
  std::pair<uint16_t, uint16_t> RunRule(KvLumbrinScanner* content, KvDLPScanner* dlp, HeldMail* held) {
    uint16_t first = Scan(content, held);
    uint16_t second = KvScanner::kOutcomePassed;
    if (first < KvScanner::kOutcomeBlocked && dlp != nullptr && dlp->IsDLPEnabled()) second = Scan(dlp, held);
    return {first, second};
  }

  // The detection-log documents written since the count given, as
  // "<file name>|<detection>|<action letters>", with "|<item>" when an
  // item is named.
  std::vector<std::string> LoggedSince(size_t before, const char* item = nullptr) {
    std::vector<std::string> rows;
    std::vector<NOTEID> ids = Documents(kVirusLogDb);
    for (size_t i = before; i < ids.size(); ++i) {
      rows.push_back(ItemText(kVirusLogDb, ids[i], "I_Infectfilename") + "|" +
                     ItemText(kVirusLogDb, ids[i], "I_VirusName") + "|" +
                     ItemText(kVirusLogDb, ids[i], "I_Actual_Action"));
      if (item != nullptr) rows.back() += "|" + ItemText(kVirusLogDb, ids[i], item);
    }
    return rows;
  }
  // Stores a note of form "Document" (no mail) in mail.box, its other items
  // written by fill; its note id in *id.
  void StoreDocument(const std::function<void(domsim::NoteGuard&)>& fill, NOTEID* id) {
    domsim::DbGuard box;
    ASSERT_EQ(NOERROR, box.Open(kMailBoxDb));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Create(box.get()));
    note.SetText("Form", "Document");
    ASSERT_NO_FATAL_FAILURE(fill(note));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    NSFNoteGetInfo(note.get(), _NOTE_ID, id);
  }
  // The detection-log rows written since the count given: none when logged
  // is null, else one that starts with logged.
  void ExpectLoggedSince(size_t before, const char* logged) {
    std::vector<std::string> rows = LoggedSince(before);
    if (logged == nullptr) {
      EXPECT_TRUE(rows.empty()) << ::testing::PrintToString(rows);
      return;
    }
    ASSERT_EQ(1u, rows.size()) << ::testing::PrintToString(rows);
    EXPECT_EQ(0u, rows[0].find(logged)) << rows[0];
  }

  bool startLibrary_ = true;
  std::string savedCwd_;
  std::vector<std::unique_ptr<KvLumbrinScanner>> contents_;
  std::vector<std::unique_ptr<KvDLPScanner>> dlps_;
  int dlpFilters_ = 0;
};

#endif  // SCANNERS_CONTENT_TESTS_LUMBRIN_FIXTURE_H
