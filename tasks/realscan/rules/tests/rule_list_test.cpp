// Rules of the effective policy as a scan thread applies them: loaded from
// the configuration databases that setup installs (and edited ones), in
// priority order, and their time scopes and database selections.
#include <string>
#include <vector>

#include "KvPolicyMailRule.h"
#include "KvPolicyRepRule.h"
#include "KvPolicyRuleList.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "rules_fixture.h"

namespace {

// Loads rule trees through KvPolicyRuleList, KvPolicyRepRule and KvScanTimeRange and checks what
// comes out. The trees come from LoadConfiguration, which reads the installed databases, or from
// Settings and Key, which build them from literal values. Time windows take a detour: AddWindow
// stores a range item on a note in scratchDb_ and copies it into the key, and TearDown closes note
// and database again. Each list or range under test is a fresh object unless a test reloads one on
// purpose.
class RuleListTest : public RulesTest {
 protected:
  // The "settingdocument" key with a "mailscan" (or "rtdbscan") list
  // holding one rule subkey per entry, in this order.
  struct RuleSpec {
    std::string key;
    std::vector<KeyValue> values;
  };
  // Returns the root rather than the list key, because LoadAllPolicyRule picks the list itself by
  // scan type. A null enabled leaves the "Enabled" value out altogether, which is a different case
  // from "N". Rules are added in vector order, and that is the order the sort starts from.
  KvRegKey* Settings(const char* kind, const std::vector<RuleSpec>& rules, const char* enabled = "Y") {
    KvRegKey* root = Key("settingdocument", {});
    KvRegKey* list = AddValues(root, {}, kind);
    if (enabled != nullptr) AddValues(list, {Text("Enabled", enabled)});
    for (const RuleSpec& rule : rules) AddValues(list, rule.values, rule.key);
    return root;
  }
  static std::vector<std::string> Names(const KvPolicyRuleList& list) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < list.GetRuleNumber(); ++i) names.push_back(list.GetPlicyRule(i)->GetName());
    return names;
  }
  // A time-range value (one pair, GMT) on a scratch note of the fixture's database.
  void AddWindow(KvRegKey* key, const TIMEDATE& from, const TIMEDATE& to) {
    // An ASSERT in this helper leaves only the helper, so a test goes on without its window and
    // fails at its later checks.
    ASSERT_EQ(NOERROR, scratchDb_.Open("scannertest.nsf"));
    ASSERT_EQ(NOERROR, window_.Create(scratchDb_.get()));
    // Layout of a time-range item value: the number of single times (0), the number of ranges (1),
    // then the pairs. Two WORDs fill four bytes, so the pair follows without padding and
    // sizeof(value) is the exact item length.
    struct {
      WORD lists;
      WORD ranges;
      TIMEDATE_PAIR pair;
    } value = {0, 1, {from, to}};
    // The 8 is the length of the name "Schedule" without its terminator. The item has to be on the
    // note before SetValue, which is given the note and the item name.
    ASSERT_EQ(NOERROR, NSFItemAppend(window_.get(), 0, "Schedule", 8, TYPE_TIME_RANGE, &value, sizeof(value)));
    ASSERT_EQ(0, key->SetValue("TimeRange", KV_REG_TIMERANGE, window_.get(), "Schedule"));
  }
  // The note goes before the database it was created in, and both before the base class tears down
  // the data directory.
  void TearDown() override {
    window_.Close();
    scratchDb_.Close();
    RulesTest::TearDown();
  }
  domsim::DbGuard scratchDb_;
  domsim::NoteGuard window_;
};

TEST_F(RuleListTest, ShippedMailRulesLoadInPriorityOrderWithTheirFilters) {
  KvRegKey* root = LoadConfiguration();
  KvRegKey* settings = Find(root, "policy/settingdocument");
  ASSERT_NE(nullptr, settings);
  KvPolicyRuleList list;
  ASSERT_EQ(0, list.LoadAllPolicyRule(settings, ZRN_SCAN_MAIL, Find(root, "local"), nullptr));
  EXPECT_EQ(1u, list.IsActive());
  // One rule per subkey: switched-off rules are kept in the list and counted, not dropped at load.
  ASSERT_EQ(Find(settings, "mailscan")->SubkeyCount(), list.GetRuleNumber());
  unsigned active = 0;
  for (unsigned i = 0; i < list.GetRuleNumber(); ++i) {
    KvPolicyRule* rule = list.GetPlicyRule(i);
    // The order check comes before the inactive rules are skipped, so it covers them too. Equal
    // priorities are allowed.
    if (i > 0) {
      EXPECT_LE(list.GetPlicyRule(i - 1)->GetPriority(), rule->GetPriority());
    }
    if (!rule->IsActive()) continue;
    ++active;
    EXPECT_STRNE("", rule->GetName());
    EXPECT_EQ(7u, rule->GetFilterList().GetCount()) << rule->GetName();
  }
  // Without an active rule the name and filter checks above would pass without having run.
  EXPECT_GE(active, 1u);
  // An index one past the end gives null.
  EXPECT_EQ(nullptr, list.GetPlicyRule(list.GetRuleNumber()));
}

TEST_F(RuleListTest, AnEditedPriorityReordersTheShippedRules) {
  KvRegKey* root = LoadConfiguration();
  KvPolicyRuleList before;
  ASSERT_EQ(0, before.LoadAllPolicyRule(Find(root, "policy/settingdocument"), ZRN_SCAN_MAIL, nullptr, nullptr));
  ASSERT_GE(before.GetRuleNumber(), 2u);
  std::string first = before.GetPlicyRule(0)->GetName();

  // Give the first rule's document the highest number and load again.
  domsim::DbGuard conf;
  ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
  std::vector<NOTEID> ids;
  ASSERT_EQ(NOERROR, domsim::ListDocuments(conf.get(), &ids));
  bool edited = false;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    // Documents that don't open or carry another name are passed over; the rule's document is
    // found by the name it was loaded with.
    if (note.Open(conf.get(), id) != NOERROR || note.Text("Name") != first) continue;
    NUMBER last = 60000;
    ASSERT_EQ(NOERROR, NSFItemSetNumber(note.get(), "Number", &last));
    // NSFItemSetNumber changes the note in memory only; the update writes it to the database that
    // the second load reads.
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    edited = true;
  }
  ASSERT_TRUE(edited) << first;
  conf.Close();
  // The fixture keeps the first tree alive beside the new one, so the list in before stays usable
  // for the comparison.
  KvRegKey* again = LoadConfiguration();
  KvPolicyRuleList after;
  ASSERT_EQ(0, after.LoadAllPolicyRule(Find(again, "policy/settingdocument"), ZRN_SCAN_MAIL, nullptr, nullptr));
  std::vector<std::string> names = Names(after);
  ASSERT_EQ(before.GetRuleNumber(), after.GetRuleNumber());
  // Switched-off rules can stand behind the active ones whatever their number, so the edited rule
  // is expected at the last active position, not at the end of the list.
  unsigned last = 0;
  for (unsigned i = 0; i < after.GetRuleNumber(); ++i) {
    if (after.GetPlicyRule(i)->IsActive()) last = i;
  }
  EXPECT_EQ(first, names[last]);
  EXPECT_EQ(60000u, after.GetPlicyRule(last)->GetPriority());
}

// The second case pins how ties come out. Starting from 2a, 2b, 1, position 0 is compared with
// each later one: 2a and 2b are equal and stay, then 2a and 1 are exchanged, which gives 1, 2b,
// 2a. A stable sort would give 1, 2a, 2b and fail here.
TEST_F(RuleListTest, ExchangeSortOrdersByPriorityAsTheProcedureDoes) {
  struct Case {
    std::vector<std::pair<std::string, long>> rules;  // subkey order
    std::vector<std::string> expected;
  } cases[] = {
      {{{"three", 3}, {"one", 1}, {"two", 2}}, {"one", "two", "three"}},
      {{{"2a", 2}, {"2b", 2}, {"1", 1}}, {"1", "2b", "2a"}},
      {{{"only", 5}}, {"only"}},
  };
  for (const Case& c : cases) {
    std::vector<RuleSpec> specs;
    int n = 0;
    // Subkeys are named rule1, rule2 and so on in insertion order, so a name that comes out in
    // another order can only be due to the priority.
    for (const auto& rule : c.rules)
      specs.push_back({"rule" + std::to_string(++n),
                       {Text("RuleEnabled", "Y"), Number("RulePriority", rule.second), Text("RuleName", rule.first)}});
    KvPolicyRuleList list;
    ASSERT_EQ(0, list.LoadAllPolicyRule(Settings("mailscan", specs), ZRN_SCAN_MAIL, nullptr, nullptr));
    EXPECT_EQ(c.expected, Names(list));
  }
}

TEST_F(RuleListTest, MissingSwitchAndPriority) {
  // A mail rule without a readable switch stays in the list, inactive, last.
  KvPolicyRuleList list;
  // ruleA has no switch and ruleB has "Yes", which is not accepted as one, while "1" is. Both have
  // lower numbers than ruleC (1 and 2 against 9) and still come after it, because their priority
  // is replaced by KV_RULE_PRIORITY_UNREADABLE.
  ASSERT_EQ(0, list.LoadAllPolicyRule(
                   Settings("mailscan",
                            {{"ruleA", {Number("RulePriority", 1), Text("RuleName", "unswitched")}},
                             {"ruleB", {Text("RuleEnabled", "Yes"), Number("RulePriority", 2)}},
                             {"ruleC", {Text("RuleEnabled", "1"), Number("RulePriority", 9), Text("RuleName", "on")}}}),
                   ZRN_SCAN_MAIL, nullptr, nullptr));
  ASSERT_EQ(3u, list.GetRuleNumber());
  EXPECT_STREQ("on", list.GetPlicyRule(0)->GetName());
  EXPECT_TRUE(list.GetPlicyRule(0)->IsActive());
  // The order of the two inactive rules between themselves is left open, as they have the same
  // priority.
  for (unsigned i : {1u, 2u}) {
    EXPECT_FALSE(list.GetPlicyRule(i)->IsActive());
    EXPECT_EQ(KV_RULE_PRIORITY_UNREADABLE, list.GetPlicyRule(i)->GetPriority());
  }

  // A mail rule without a priority fails the whole load.
  KvPolicyRuleList failing;
  EXPECT_NE(0, failing.LoadAllPolicyRule(Settings("mailscan", {{"ruleA", {Text("RuleEnabled", "Y")}}}), ZRN_SCAN_MAIL,
                                         nullptr, nullptr));
  // A database rule without one gets priority 0.
  KvPolicyRuleList database;
  ASSERT_EQ(0, database.LoadAllPolicyRule(Settings("rtdbscan", {{"ruleA", {Text("RuleEnabled", "Y")}}}),
                                          ZRN_SCAN_REALTIME_DB, nullptr, nullptr));
  ASSERT_EQ(1u, database.GetRuleNumber());
  EXPECT_EQ(0u, database.GetPlicyRule(0)->GetPriority());
  // A real-time database rule has three filters, where an active mail rule has seven.
  EXPECT_EQ(3u, database.GetPlicyRule(0)->GetFilterList().GetCount());

  KvPolicyRuleList other;
  // This scan type with only a "mailscan" list is an error, unlike a list that is switched off,
  // which loads with 0 and stays empty.
  EXPECT_EQ(-1, other.LoadAllPolicyRule(Settings("mailscan", {}), ZRN_SCAN_MANUAL_DB, nullptr, nullptr));
}

TEST_F(RuleListTest, StopAndGraymailSwitchesOfMailRules) {
  KvRegKey* settings =
      Settings("mailscan", {{"rule1", {Text("RuleEnabled", "Y"), Number("RulePriority", 1), Text("RuleStop", "Y")}},
                            {"rule2", {Text("RuleEnabled", "Y"), Number("RulePriority", 2), Text("RuleStop", "N")}},
                            {"rule3", {Text("RuleEnabled", "Y"), Number("RulePriority", 3)}}});
  KvPolicyRuleList plain;
  ASSERT_EQ(0, plain.LoadAllPolicyRule(settings, ZRN_SCAN_MAIL, nullptr, nullptr));
  // GetGoOn is the reverse of "RuleStop": "Y" gives 0, while "N" and a missing value both give 1.
  // The cast holds because a list loaded for ZRN_SCAN_MAIL contains mail rules.
  std::vector<uint32_t> goOn;
  for (unsigned i = 0; i < plain.GetRuleNumber(); ++i)
    goOn.push_back(static_cast<KvPolicyMailRule*>(plain.GetPlicyRule(i))->GetGoOn());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 1}), goOn);
  EXPECT_EQ(0u, plain.GetGrayMailInAnyRule());

  // One rule with graymail on sets the list's word; a switched-off mail scan
  // loads nothing.
  AddValues(Find(settings, "mailscan/rule3"), {Text("GreyMailEnabled", "1")}, "GreyMail");
  KvPolicyRuleList gray;
  ASSERT_EQ(0, gray.LoadAllPolicyRule(settings, ZRN_SCAN_MAIL, nullptr, nullptr));
  EXPECT_EQ(1u, gray.GetGrayMailInAnyRule());
  KvPolicyRuleList off;
  // The rule itself is switched on here; the "N" of the list above it is what keeps it from being
  // loaded.
  ASSERT_EQ(0, off.LoadAllPolicyRule(
                   Settings("mailscan", {{"rule1", {Text("RuleEnabled", "Y"), Number("RulePriority", 1)}}}, "N"),
                   ZRN_SCAN_MAIL, nullptr, nullptr));
  EXPECT_EQ(0u, off.IsActive());
  EXPECT_EQ(0u, off.GetRuleNumber());
}

// The variable has the opposite sense of the switch: an active scan writes "0", an inactive one
// "1". The row order takes it from "0" to "1", so the "N" row also shows that a value left by an
// earlier load is overwritten.
TEST_F(RuleListTest, DatabaseScanSwitchIsPublishedForTheHook) {
  struct Case {
    const char* enabled;  // null: value absent
    const char* skip;
    uint32_t active;
  } cases[] = {{"Y", "0", 1}, {"1", "0", 1}, {"N", "1", 0}, {nullptr, "1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enabled ? c.enabled : "absent");
    KvPolicyRuleList list;
    ASSERT_EQ(0, list.LoadAllPolicyRule(Settings("rtdbscan", {}, c.enabled), ZRN_SCAN_REALTIME_DB, nullptr, nullptr));
    EXPECT_EQ(c.active, list.IsActive());
    // One byte of the zero-filled buffer is held back, so the value stays terminated.
    char value[16] = {0};
    ASSERT_TRUE(OSGetEnvironmentString("ZRNSkipDBEvent", value, sizeof(value) - 1));
    EXPECT_STREQ(c.skip, value);
  }
}

TEST_F(RuleListTest, TimeScopeDaysAndWindow) {
  KvRegKey* rule = Key("rule", {});
  // Days count from 1 for Sunday, so 2 to 6 is Monday to Friday.
  KvRegKey* scope =
      AddValues(rule, {Text("AlwaysEnabled", "1"), List("DaysRange", {"2", "3", "4", "5", "6"}), Text("TimeZone", "1")},
                "TimeScope");
  AddWindow(scope, At(2, 8, 0), At(2, 18, 0));
  KvScanTimeRange range;
  ASSERT_EQ(0, range._loadTimeRangeSetting(rule));
  ASSERT_EQ(0u, range.m_local);
  // The window is read in the server's local time; compare in GMT here.
  range.m_startMinute = 8 * 60;
  range.m_endMinute = 18 * 60;
  // Monday noon is inside; Sunday noon fails on the day and Monday 19:00 on the hour. Friday 8:00
  // and 18:00 show that both ends belong to the window.
  struct Case {
    int weekday, hour, minute;
    int inside;
  } cases[] = {{2, 12, 0, 1}, {1, 12, 0, 0}, {2, 19, 0, 0}, {6, 8, 0, 1}, {6, 18, 0, 1}, {7, 10, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.weekday) + " " + std::to_string(c.hour));
    range.m_negate = 0;
    EXPECT_EQ(c.inside, range.IsInRangeAt(At(c.weekday, c.hour, c.minute)));
    // Negation turns round the combined answer of day and window, so Sunday noon, outside before,
    // is now inside.
    range.m_negate = 1;
    EXPECT_EQ(!c.inside, range.IsInRangeAt(At(c.weekday, c.hour, c.minute)));
  }
}

TEST_F(RuleListTest, TimeScopeReadsTheWindowInLocalTime) {
  KvRegKey* rule = Key("rule", {});
  // In spite of its name, "AlwaysEnabled" set to "1" puts the window into force, and m_always
  // becomes 0.
  KvRegKey* scope = AddValues(rule, {Text("AlwaysEnabled", "1")}, "TimeScope");
  TIMEDATE from = At(2, 8, 0);
  TIMEDATE to = At(2, 18, 30);
  AddWindow(scope, from, to);
  KvScanTimeRange range;
  ASSERT_EQ(0, range._loadTimeRangeSetting(rule));
  TIME local;
  memset(&local, 0, sizeof(local));
  // The expected minute comes from the same GMT value converted with the machine's own zone, so
  // the check holds in whatever zone the test runs.
  local.GM = from;
  TimeGMToLocal(&local);
  EXPECT_EQ(static_cast<uint32_t>(local.hour * 60 + local.minute), range.m_startMinute);
  EXPECT_EQ(1u, range.m_local);
  for (int day = 1; day <= 7; ++day) EXPECT_EQ(1u, range.m_days[day]);  // no DaysRange: every day
  EXPECT_EQ(0u, range.m_always);

  // No TimeScope at all, or "AlwaysEnabled" other than "1": always.
  KvScanTimeRange always;
  // The load reports the missing key, yet the range can still be asked and answers as
  // unrestricted.
  EXPECT_NE(0, always._loadTimeRangeSetting(Key("bare", {})));
  EXPECT_EQ(1, always.IsInRangeAt(At(1, 3, 0)));
  KvRegKey* off = Key("off", {});
  AddValues(off, {Text("AlwaysEnabled", "0"), List("DaysRange", {"2"})}, "TimeScope");
  // The same object is loaded again. Its "DaysRange" names Monday only, but a Sunday time is still
  // inside, since the days don't count when the scope is always on.
  ASSERT_EQ(0, always._loadTimeRangeSetting(off));
  EXPECT_EQ(1, always.IsInRangeAt(At(1, 3, 0)));
}

// The start, minute 1320, is greater than the end, 360, so the window is what lies from 1320 up or
// down to 360. Minute 0 and 360 are inside, 361 and 1319 are not. With every day set, the weekday
// never decides.
TEST_F(RuleListTest, NightWindowRunsAcrossMidnight) {
  KvScanTimeRange night;
  night.m_always = 0;
  night.m_local = 0;
  for (int day = 1; day <= 7; ++day) night.m_days[day] = 1;
  night.m_startMinute = 22 * 60;
  night.m_endMinute = 6 * 60;
  struct Case {
    int hour, minute, inside;
  } cases[] = {{22, 0, 1}, {23, 59, 1}, {0, 0, 1}, {6, 0, 1}, {6, 1, 0}, {12, 0, 0}, {21, 59, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
    night.m_negate = 0;
    EXPECT_EQ(c.inside, night.IsInRangeAt(At(3, c.hour, c.minute)));
    night.m_negate = 1;
    EXPECT_EQ(!c.inside, night.IsInRangeAt(At(3, c.hour, c.minute)));
  }
}

// "Choice" 1 scans everything and ignores the selection, 2 scans only what is selected, 3
// everything else. A list entry may have a server name before "!!" and backslashes and still match
// the plain path. A folder takes in its subfolders but not names that merely begin alike: "mail\"
// covers mail/sub/x.nsf, not mail2/a.nsf. "./" and "/" stand for the data directory itself.
TEST_F(RuleListTest, DatabaseRuleSelectsFoldersAndDatabases) {
  struct Case {
    const char* choice;
    std::vector<std::string> dirs, list;
    std::vector<std::pair<const char*, int>> answers;
  } cases[] = {
      {"3", {}, {"mail/aable.nsf"}, {{"mail/aable.nsf", 0}, {"mail/bbaker.nsf", 1}, {"names.nsf", 1}}},
      {"2", {}, {"mail/aable.nsf"}, {{"mail/aable.nsf", 1}, {"mail/bbaker.nsf", 0}}},
      {"2", {}, {"CN=Sim01/O=SimOrg!!mail\\aable.nsf"}, {{"mail/aable.nsf", 1}, {"mail/bbaker.nsf", 0}}},
      {"2", {"mail\\"}, {}, {{"mail/aable.nsf", 1}, {"mail/sub/x.nsf", 1}, {"names.nsf", 0}, {"mail2/a.nsf", 0}}},
      {"3", {"mail"}, {}, {{"mail/aable.nsf", 0}, {"names.nsf", 1}}},
      {"2", {"./"}, {}, {{"names.nsf", 1}, {"mail/aable.nsf", 1}}},
      {"2", {"/"}, {}, {{"names.nsf", 1}}},
      {"1", {}, {"mail/aable.nsf"}, {{"names.nsf", 1}, {"mail/aable.nsf", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.choice) + (c.dirs.empty() ? "" : " " + c.dirs[0]) +
                 (c.list.empty() ? "" : " " + c.list[0]));
    KvRegKey* rule = Key("rule", {Text("RuleEnabled", "Y"), Number("RulePriority", 1)});
    std::vector<KeyValue> selection = {Text("Choice", c.choice)};
    // An empty selection is left out as a value instead of being stored as an empty list.
    if (!c.dirs.empty()) selection.push_back(List("Dirs", c.dirs));
    if (!c.list.empty()) selection.push_back(List("List", c.list));
    AddValues(rule, selection, "Database");
    KvPolicyRepRule database;
    ASSERT_EQ(0, database.LoadPolicyRule(rule));
    for (const auto& answer : c.answers) EXPECT_EQ(answer.second, database.IsNeedScan(answer.first)) << answer.first;
  }
}

}  // namespace
