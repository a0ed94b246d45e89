// The compiled content-filter and DLP setting of a rule, with the filtering
// library started in the test process: switches and their defaults, the
// library filters a content rule becomes (one per part for a rule that must
// match everywhere), DLP rules and filters with their exception list, the
// test of whether a DLP filter fired, and the manager's map of settings.
#include <gtest/gtest.h>

#include "lumbrin_fixture.h"
#include "lumbrin/api/kvlb.h"

namespace {

// Rules are written as configuration keys by the fixture's helpers, loaded into a
// CKvLumbrinScanSetting, and then read back through its content part, DLP part and scan option.
// Two tests skip the loading and fill CDLPSetting values by hand, because name matching and the
// firing decision depend only on those values. The map test instead stores a subclass that counts
// its destructions in the single manager instance, and clears that instance before its local
// counter goes away. The size limit test needs no fixture, as it calls a static function.
class SettingTest : public LumbrinTest {};

TEST_F(SettingTest, SwitchesActionsAndTheirDefaults) {
  EXPECT_EQ(4, CContentFilterSeting::ActionOf("Block"));
  EXPECT_EQ(2, CContentFilterSeting::ActionOf("Pass"));
  EXPECT_EQ(10, CContentFilterSeting::ActionOf("R"));
  EXPECT_EQ(5, CContentFilterSeting::ActionOf("Quarantine"));
  EXPECT_EQ(5, CContentFilterSeting::ActionOf(""));
  // A lower-case "b" is not taken for "Block": it yields 5, the value "Quarantine" has, and not 4.
  EXPECT_EQ(5, CContentFilterSeting::ActionOf("b"));  // first letter, case as written

  // A "ContentFilter" key without "Enabled" is on, a "DLPFilter" without it off.
  KvRegKey* rule = Key("ruleDefaults", {});
  AddValues(Sub(rule, "ContentFilter"), {});
  Sub(rule, "DLPFilter");
  CKvLumbrinScanSetting* setting = Load(rule);
  // ASSERT stops the test here, since the lines below dereference the pointer.
  ASSERT_NE(nullptr, setting);
  EXPECT_TRUE(setting->ContentEnabled());
  EXPECT_FALSE(setting->DLPEnabled());
  EXPECT_EQ(5, setting->GetContentPart().action);
  EXPECT_TRUE(setting->GetContentPart().deleteAttachment);
  EXPECT_NE(nullptr, setting->GetScanOption());
  EXPECT_EQ("", setting->ContentProblem());

  // Without its "DLPFilter" subkey the setting keeps no scan option and says so.
  KvRegKey* broken = Key("ruleBroken", {});
  AddValues(Sub(broken, "ContentFilter"), {Text("Enabled", "Y")});
  CKvLumbrinScanSetting* without = Load(broken);
  ASSERT_NE(nullptr, without);
  // Load still returns an object in this case, so a non-null setting does not prove that a scan
  // option exists; callers have to test for both.
  EXPECT_EQ(nullptr, without->GetScanOption());
  EXPECT_NE("", without->ContentProblem());
}

TEST_F(SettingTest, ContentRulesBecomeLibraryFilters) {
  KvRegKey* rule = RuleKey("ruleCompose", "B",
                           {{"all parts", {"secret"}, {"1"}, "Y", {"2"}, "Y"},
                            {"one filter", {"alpha", "beta"}, {"1", "4"}, "N", {"1"}},
                            {"no expression", {}, {}, "N", {"1", "2"}},
                            {"no body choice", {"gamma"}, {"1"}, "-"}});
  // The last rule misses its body choice: it is skipped.
  CKvLumbrinScanSetting* setting = Load(rule);
  ASSERT_NE(nullptr, setting);
  const CContentFilterSeting& content = setting->GetContentPart();
  struct Row {
    std::string name;
    uint16_t mask;
    uint16_t owner;
  };
  std::vector<Row> rows;
  for (const auto& added : content.addedFilters) rows.push_back({added.name, added.partMask, added.owner});
  // This has to be an ASSERT: the loop below indexes expected by the size of rows, and a fifth row
  // would read past the array.
  ASSERT_EQ(4u, rows.size());
  const Row expected[] = {
      {"all parts+sub__", 0x01, 0}, {"all parts+mbody___", 0x10, 0}, {"all parts+attn__", 0x40, 0}, {"one filter", 0x7F, 1}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(expected[i].name, rows[i].name) << i;
    EXPECT_EQ(expected[i].mask, rows[i].mask) << i;
    EXPECT_EQ(expected[i].owner, rows[i].owner) << i;
  }
  // Of the four configured rules, the one without expressions and the skipped one leave no entry
  // here. The owner values above are indexes into this vector, so three filters point to 0 and one
  // to 1.
  ASSERT_EQ(2u, content.userFilters.size());
  // The required mask joins the part masks of the rule's own library filters: 0x01 | 0x10 | 0x40 =
  // 0x51. A rule with a single filter requires just that filter's mask, as the next line shows
  // with 0x7F.
  EXPECT_EQ(0x51, content.userFilters[0].requiredMask);
  EXPECT_EQ(0x7F, content.userFilters[1].requiredMask);
  EXPECT_EQ(2, content.count);
  // The rule without expressions adds no filter but still asks for
  // attachment names and content.
  EXPECT_TRUE(content.attachmentName);
  EXPECT_TRUE(content.attachmentContent);
  // The library holds exactly the filters the table names.
  KvlbErrorCode err = 0x01D10000u;
  EXPECT_EQ(rows.size(), kvlb_hf_getFilterNo(&err, setting->GetScanOption()));
}

TEST_F(SettingTest, AnExpressionTheLibraryRefusesCostsOnlyItsRule) {
  KvRegKey* rule = RuleKey("ruleRefused", "Q",
                           {{"broken", {"(unbalanced .AND."}}, {"fine", {"word"}}});
  CKvLumbrinScanSetting* setting = Load(rule);
  ASSERT_NE(nullptr, setting);
  const CContentFilterSeting& content = setting->GetContentPart();
  // The refused expression does not fail the load. Its rule is left out of userFilters and its
  // name is kept in failedRules instead.
  ASSERT_EQ(1u, content.userFilters.size());
  EXPECT_EQ("fine", content.userFilters[0].name);
  ASSERT_EQ(1u, content.failedRules.size());
  EXPECT_EQ("broken", content.failedRules[0]);
  ASSERT_EQ(1u, content.addedFilters.size());
  // "fine" is configured second but is the first rule kept, so its owner is 0: owner counts the
  // kept rules, not the configured ones.
  EXPECT_EQ(0, content.addedFilters[0].owner);
}

TEST_F(SettingTest, DLPRulesFiltersAndExceptions) {
  ComposePolicy({"00000000-0000-0000-0004-000000000001", "00000000-0000-0000-0004-000000000002"});
  KvRegKey* rule = RuleKey("ruleDlp", "Q", {{"word", {"word"}}});
  AddDLPFilter(rule, "B",
               {{"Cards", "00000000-0000-0000-0004-000000000002", {"1"}, "N", {}},
                {"People", "00000000-0000-0000-0004-000000000001", {}, "Y", {"1", "2"}, true}},
               {Text("DLPExceptions", "a.pdf, *.zip,")});
  CKvLumbrinScanSetting* setting = Load(rule);
  ASSERT_NE(nullptr, setting);
  const CDLPSetting& dlp = setting->GetDLPPart();
  EXPECT_TRUE(dlp.enabled);
  EXPECT_EQ(4, dlp.action);
  EXPECT_EQ("", dlp.loadError);
  ASSERT_EQ(2u, dlp.rules.size());
  // Rules are numbered in the order the DLP filter lists them, "Cards" 0 and "People" 1, although
  // ComposePolicy was given their ids the other way round.
  EXPECT_EQ(0, dlp.rules[0].number);
  EXPECT_EQ(1, dlp.rules[1].number);
  EXPECT_TRUE(dlp.rules[1].negated);
  EXPECT_TRUE(dlp.rules[0].inScanOption);
  EXPECT_TRUE(dlp.multiRule);
  EXPECT_TRUE(dlp.attachmentContent);
  EXPECT_TRUE(dlp.attachmentName);
  ASSERT_EQ(1u, dlp.filters.size());
  EXPECT_EQ("Card filter(\"Cards\",Not \"People\")", dlp.filters[0].description);
  // Upper-cased, not trimmed; the empty last entry is an entry too.
  ASSERT_EQ(3u, dlp.exceptions.size());
  EXPECT_EQ(U"A.PDF", dlp.exceptions[0]);
  EXPECT_EQ(U" *.ZIP", dlp.exceptions[1]);
  EXPECT_EQ(U"", dlp.exceptions[2]);
  // The added-filter table: the content rule, then one entry per DLP rule.
  const CContentFilterSeting& content = setting->GetContentPart();
  ASSERT_EQ(3u, content.addedFilters.size());
  EXPECT_EQ("Cards", content.addedFilters[1].name);
  // Owners of DLP rules continue after the content rules: one content rule plus rule number 0
  // gives 1, plus number 1 gives 2. The count covers both kinds, 1 + 2 = 3.
  EXPECT_EQ(1, content.addedFilters[1].owner);
  EXPECT_EQ(2, content.addedFilters[2].owner);
  EXPECT_EQ(3, content.count);
}

TEST_F(SettingTest, ExceptionNamesMatchExactlyOrByWildcard) {
  struct Case {
    std::u32string pattern, name;
    bool matches;
  } cases[] = {
      {U"*.PDF", U"REPORT.PDF", true},
      {U"*.PDF", U"REPORT.PDFX", false},
      {U"REPORT.???", U"REPORT.DOC", true},
      {U"*X.DOC", U"XX.DOC", false},  // resumes at the first X only
      {U"*X.DOC", U"AX.DOC", true},
      {U"A**B", U"AXYB", true},
      {U"RE*", U"REPORT.PDF", true},
      {U"", U"", true},
      {U"", U"A", false},
      {U"?", U"", false},
  };
  // For "*X.DOC" on "XX.DOC" the star stops at the first X, the dot then meets the second X, and
  // no later X is tried. In "AX.DOC" the only X is followed by the dot, so it matches. The message
  // narrows each character to char, which loses nothing because the cases are plain ASCII.
  for (const Case& c : cases)
    EXPECT_EQ(c.matches, CDLPSetting::WildcardMatch(c.pattern, c.name))
        << std::string(c.pattern.begin(), c.pattern.end()) << " / " << std::string(c.name.begin(), c.name.end());
  CDLPSetting dlp;
  // A list filled by hand must hold the upper-case form that loading produces. The names passed in
  // below may have any case.
  dlp.exceptions = {U"*.PDF", U"NOTES.TXT"};
  EXPECT_TRUE(dlp.IsFileNameInExcludeList("report.pdf"));
  EXPECT_TRUE(dlp.IsFileNameInExcludeList("Notes.txt"));
  EXPECT_FALSE(dlp.IsFileNameInExcludeList("report.doc"));
  EXPECT_FALSE(CDLPSetting().IsFileNameInExcludeList("report.pdf"));
}

TEST_F(SettingTest, ADLPFilterFiresWhenAllItsRulesAreMet) {
  CDLPSetting::DLPRule header;
  header.number = 0;
  header.headerBody = 0x02;
  CDLPSetting::DLPRule body;
  body.number = 1;
  body.headerBody = 0x01;
  CDLPSetting::DLPFilter both;
  both.rules = {header, body};
  // A copy, so negating its second rule leaves the filter "both" unchanged.
  CDLPSetting::DLPFilter notBody = both;
  notBody.rules[1].negated = true;
  CDLPSetting::DLPFilter single;
  single.rules = {body};
  const RuleMatchSet none;
  // Each match pairs a rule's number with the mail part it was found in.
  const RuleMatchSet headerOnly = {{0, MAIL_PART_HEADER}};
  const RuleMatchSet bodyOnly = {{1, MAIL_PART_BODY}};
  const RuleMatchSet both01 = {{0, MAIL_PART_HEADER}, {1, MAIL_PART_BODY}};
  struct Case {
    const char* what;
    const CDLPSetting::DLPFilter* filter;
    const RuleMatchSet* matches;
    mail_part_t part;
    mail_type_t type;
    bool fires;
  } cases[] = {
      {"header and body rules, both matched: not on the header alone", &both, &both01, MAIL_PART_HEADER,
       MAIL_TYPE_MESSAGE, false},
      {"... nor on the body alone", &both, &both01, MAIL_PART_BODY, MAIL_TYPE_MESSAGE, false},
      {"... but on the whole mail", &both, &both01, MAIL_PART_WHOLE, MAIL_TYPE_MESSAGE, true},
      {"one of two missing", &both, &headerOnly, MAIL_PART_WHOLE, MAIL_TYPE_MESSAGE, false},
      {"the body rule negated and no body match", &notBody, &headerOnly, MAIL_PART_WHOLE, MAIL_TYPE_MESSAGE, true},
      {"the body rule negated and a body match", &notBody, &both01, MAIL_PART_WHOLE, MAIL_TYPE_MESSAGE, false},
      {"single-part rules do not fire on the whole mail", &single, &bodyOnly, MAIL_PART_WHOLE, MAIL_TYPE_MESSAGE,
       false},
      {"... but on their part", &single, &bodyOnly, MAIL_PART_BODY, MAIL_TYPE_MESSAGE, true},
      {"a mail rule does not apply to a document", &single, &bodyOnly, MAIL_PART_BODY, MAIL_TYPE_DOCUMENT, false},
      {"not matched", &single, &none, MAIL_PART_BODY, MAIL_TYPE_MESSAGE, false},
  };
  // A filter whose rules look at different parts is decided only on the whole mail, when the
  // matches of all parts are known; one whose rules share a part is decided on that part. For
  // notBody, {0} alone fires because rule 1 is absent, while {0, 1} does not.
  for (const Case& c : cases) EXPECT_EQ(c.fires, c.filter->IsTrigger(*c.matches, c.part, c.type)) << c.what;
  CDLPSetting::DLPFilter empty;
  // With no rules none is unmet, so the filter fires on a part; as its rules do not span parts, it
  // stays silent on the whole mail.
  EXPECT_TRUE(empty.IsTrigger(none, MAIL_PART_BODY, MAIL_TYPE_MESSAGE));
  EXPECT_FALSE(empty.IsTrigger(none, MAIL_PART_WHOLE, MAIL_TYPE_MESSAGE));
}

// A setting that tells when it is gone.
class CountedSetting : public CKvLumbrinScanSetting {
 public:
  explicit CountedSetting(int* destroyed) : m_destroyed(destroyed) {}
  // The override relies on a virtual base destructor, which lets a Release in the base class reach
  // this counter.
  ~CountedSetting() override { ++*m_destroyed; }

 private:
  // Not owned; the counter must outlive the setting.
  int* m_destroyed;
};

TEST_F(SettingTest, TheMapHoldsOneReferencePerStoredSetting) {
  CKvLumbrinScanSettingManager* manager = CKvLumbrinScanSettingManager::getInstance();
  int destroyed = 0;
  CountedSetting* first = new CountedSetting(&destroyed);
  // A new setting starts with one reference, and the map takes it over, so the test does not
  // release it.
  manager->AddLumbrinScanSetting("/rule/", first);
  first->AddRef();  // a filter binds to it
  // A reload of the same rule replaces it; the filter keeps it alive.
  CountedSetting* second = new CountedSetting(&destroyed);
  // Replacing drops the map's reference to the first setting: its count goes from 2 to 1, and the
  // Release below brings it to 0.
  manager->AddLumbrinScanSetting("/rule/", second);
  // The returned pointer carries no reference of its own: nothing is released for it, yet Clear
  // destroys the second setting.
  EXPECT_EQ(second, manager->GetLumbrinScanSetting("/rule/"));
  EXPECT_EQ(0, destroyed);
  first->Release();
  EXPECT_EQ(1, destroyed);
  manager->Clear();
  EXPECT_EQ(2, destroyed);
  EXPECT_EQ(nullptr, manager->GetLumbrinScanSetting("/rule/"));
  // Releasing a setting nobody holds destroys it.
  (new CountedSetting(&destroyed))->Release();
  EXPECT_EQ(3, destroyed);
}

TEST(DLPSizeLimit, MegabytesBecomeBytesAndLargeValuesAreCapped) {
  EXPECT_EQ(0, CKvLumbrinScanSettingManager::DLPSizeLimitOf(0));
  EXPECT_EQ(0, CKvLumbrinScanSettingManager::DLPSizeLimitOf(-3));
  EXPECT_EQ(5242880, CKvLumbrinScanSettingManager::DLPSizeLimitOf(5));
  // 2047 * 1048576 is the largest whole number of megabytes below INT32_MAX; 2048 would give
  // 2147483648, one too many, and is capped.
  EXPECT_EQ(2146435072, CKvLumbrinScanSettingManager::DLPSizeLimitOf(2047));
  EXPECT_EQ(INT32_MAX, CKvLumbrinScanSettingManager::DLPSizeLimitOf(2048));
  // The low 32 bits of this value are all zero, so narrowing it before the comparison would give 0
  // instead of the cap.
  EXPECT_EQ(INT32_MAX, CKvLumbrinScanSettingManager::DLPSizeLimitOf(1L << 40));
}

}  // namespace
