// Anti-spam engine start on an installed data directory: the newest usable
// rule folder (a refused one removed with its version records and update
// caches), the failures that leave the engine stopped (no key, no rule
// folder, a refused folder that cannot be removed), the version texts, and
// the common settings: sender lists and the scanner's own settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "KvSpamScanner.h"
#include "KvZRNInit.h"
#include "scanner_fixture.h"

namespace {

// Each test works on the rule folders below the base fixture's data directory: it damages, adds or
// removes folders, starts the engine through KvSpamScanner's static calls and looks at what is
// left on disk. The engine belongs to the process and not to a test, so TearDown stops it after
// every test, including one that ended early.
class SpamEngineTest : public ScannerTest {
 protected:
  void TearDown() override {
    // The engine stops while its data directory is still in place. The immutable flag comes off
    // before the base fixture's own teardown, because a file carrying it cannot be deleted, not
    // even by root.
    KvSpamScanner::StaticCleanup();
    if (!immutable_.empty()) std::system(("chattr -i '" + immutable_ + "' 2>/dev/null").c_str());
    ScannerTest::TearDown();
  }

  // The version becomes the folder name behind a "V": "1.0.0.2000" gives pattern/korvi/V1.0.0.2000
  // under zrninstall.
  std::string PatternFolder(const std::string& version) { return dir_ + "/zrninstall/pattern/korvi/V" + version; }
  KvRegKey* AntiSpamKey() { return Key("antispam", {Text("Enabled", "Y")}); }

  // A copy of the shipped rule folder under a newer version, damaged.
  void AddRefusedFolder(const std::string& version) {
    // mkdir makes one level only and fails on an existing folder, so a version can be added once
    // per test. A failed ASSERT here leaves just this helper; the calling test runs on, already
    // marked as failed.
    std::string folder = PatternFolder(version);
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    std::string rules = ReadFile(PatternFolder("1.0.0.1057") + "/korvi.rules");
    ASSERT_FALSE(rules.empty());
    // One letter changes its case and the length stays the same, so only the content differs from
    // the shipped file. The shipped rules must contain this text, since the position found is used
    // as an index unchecked.
    rules[rules.find("threshold spam 5.0")] = 'T';  // the checksum no longer fits
    WriteFile("zrninstall/pattern/korvi/V" + version + "/korvi.rules", rules);
  }
  // The SpamDB documents of the component store, with versions filled in.
  std::vector<NOTEID> FillSpamDBVersions() {
    std::vector<NOTEID> spamDb;
    domsim::DbGuard db;
    EXPECT_EQ(NOERROR, db.Open("zrn/zrency.nsf"));
    for (NOTEID id : Documents("zrn/zrency.nsf")) {
      domsim::NoteGuard note;
      // The form is read only once the note has opened; documents of another form are left as they
      // are.
      if (note.Open(db.get(), id) != NOERROR || note.Text("Form") != "SpamDB") continue;
      note.SetText("RuleVer", "2000");
      note.SetText("PatchVer", "2000.001");
      note.SetText("spamdbnumber", "7");
      // The three values exist only on the open note until this update stores them. The rollback
      // under test works on the stored documents.
      EXPECT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
      spamDb.push_back(id);
    }
    // Callers must check that the list is not empty; a loop over no documents would pass without
    // testing anything.
    return spamDb;
  }

  // Path of the file that was made immutable, empty when there is none. As a member it lets
  // TearDown lift the flag even when an assertion ends the test early.
  std::string immutable_;
};

// False also covers a path that cannot be reached, because every stat failure counts as absent.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

TEST_F(SpamEngineTest, StartsWithTheShippedRulesAndReportsVersions) {
  ASSERT_EQ(0, KvSpamScanner::StaticInit(AntiSpamKey(), Key("local", {})));
  EXPECT_EQ(1, KvScanner::msInitialized);
  char rule[64], patch[64], engine[64];
  EXPECT_EQ(0, KvSpamScanner::GetRuleVersion(rule, sizeof rule));
  EXPECT_EQ(0, KvSpamScanner::GetRulePatchVersion(patch, sizeof patch));
  EXPECT_EQ(0, KvSpamScanner::GetEngineVersion(engine, sizeof engine));
  // The rule version is the last part of the folder version: 1.0.0.1057 gives "1057".
  EXPECT_STREQ("1057", rule);
  EXPECT_STREQ("1057.001", patch);
  // The header text joins a fixed product part, the engine version and the patch version. The
  // engine part comes from the call above, so a new engine version does not break this check.
  EXPECT_EQ(std::string("ZRXY-5.6.1.4751-") + engine + "-1057.001", KvSpamScanner::XHeaderVersion());
  char tiny[4];
  // Four bytes hold three characters and the terminator, so "1057.001" becomes "105". The call
  // still returns 0: a short buffer is no error, while the null buffer below is one.
  EXPECT_EQ(0, KvSpamScanner::GetRulePatchVersion(tiny, sizeof tiny));
  EXPECT_STREQ("105", tiny) << "cut to the buffer, terminated";
  EXPECT_EQ(KvSpamScanner::kErrVersionBuffer, KvSpamScanner::GetRuleVersion(nullptr, 64));

  EXPECT_EQ(0, KvSpamScanner::StaticCleanup());
  EXPECT_EQ(0, KvScanner::msInitialized);
  EXPECT_EQ(0, KvSpamScanner::StaticInit(AntiSpamKey(), nullptr)) << "a reload starts the engine again";
}

TEST_F(SpamEngineTest, RefusedNewestFolderIsRolledBack) {
  // 2000 is higher than the shipped 1057, so the start tries the damaged folder first and has to
  // fall back.
  AddRefusedFolder("1.0.0.2000");
  std::vector<NOTEID> spamDb = FillSpamDBVersions();
  ASSERT_FALSE(spamDb.empty());
  std::string programCache = dir_ + "/zrninstall/program/V5.6.1.3100/PX_Data/PX_Cache";
  // Both cache folders get a file inside, so removing them takes more than an rmdir of an empty
  // folder.
  ASSERT_EQ(0, std::system(("mkdir -p '" + programCache + "' && touch '" + programCache + "/x'").c_str()));
  // gZRNInit is shared by the whole process. The copy is put back at the end so that later tests
  // do not keep this test's temporary directory.
  KvZRNInit saved = gZRNInit;
  snprintf(gZRNInit.tempDir, sizeof gZRNInit.tempDir, "%s/zrntemp", dir_.c_str());
  std::string tempCache = dir_ + "/zrntemp/px/pattern/korvi";
  ASSERT_EQ(0, std::system(("mkdir -p '" + tempCache + "' && touch '" + tempCache + "/y'").c_str()));

  ASSERT_EQ(0, KvSpamScanner::StaticInit(AntiSpamKey(), nullptr));
  char rule[64];
  KvSpamScanner::GetRuleVersion(rule, sizeof rule);
  EXPECT_STREQ("1057", rule) << "the older folder runs";
  EXPECT_FALSE(Exists(PatternFolder("1.0.0.2000")));
  EXPECT_TRUE(Exists(PatternFolder("1.0.0.1057")));
  // The stored "2000", "2000.001" and "7" must be gone from every SpamDB document, or the records
  // would go on naming a rule folder that no longer exists.
  for (NOTEID id : spamDb) {
    for (const char* item : {"RuleVer", "PatchVer", "spamdbnumber"})
      EXPECT_EQ("", ItemText("zrn/zrency.nsf", id, item)) << item;
  }
  EXPECT_FALSE(Exists(programCache));
  EXPECT_FALSE(Exists(tempCache));
  gZRNInit = saved;
}

TEST_F(SpamEngineTest, FailedStartsLeaveTheEngineStopped) {
  EXPECT_EQ(KvSpamScanner::kErrNoKey, KvSpamScanner::StaticInit(nullptr, nullptr));
  EXPECT_EQ(0, KvScanner::msInitialized);

  // Without the shipped folder the start has no candidate left, which is a different error from
  // the missing key above.
  ASSERT_EQ(0, std::system(("rm -rf '" + PatternFolder("1.0.0.1057") + "'").c_str()));
  EXPECT_EQ(KvSpamScanner::kErrStart, KvSpamScanner::StaticInit(AntiSpamKey(), nullptr));
  EXPECT_EQ(0, KvScanner::msInitialized);

  // Every later mail is reported, never passed as scanned.
  NOTEID id = DepositMime("From: a@outside.test\r\nTo: alice@example.test\r\nSubject: x\r\n\r\nhello\r\n");
  auto held = OpenHeld(id);
  KvSpamScanner scanner;
  ASSERT_EQ(0, scanner.LoadSettings(nullptr, nullptr, AntiSpamKey()));
  scanner.SetSpamEnabled(1);
  // 99 is a value the scan does not give here, so the 0 below shows that it was written. The
  // caller has to look at the returned status, as the outcome alone looks like that of a passed
  // mail.
  uint16_t outcome = 99;
  EXPECT_EQ(KvSpamScanner::kErrNotStarted,
            scanner.PostsiftItem(held->get(), nullptr, nullptr, &outcome, nullptr, &held->handle));
  EXPECT_EQ(0, outcome);
}

TEST_F(SpamEngineTest, RefusedFolderThatCannotBeRemovedEndsTheStart) {
  AddRefusedFolder("1.0.0.2000");
  std::string rules = PatternFolder("1.0.0.2000") + "/korvi.rules";
  // The folder must survive its removal: an immutable file (root), or a
  // folder that cannot be written (any other user).
  if (std::system(("chattr +i '" + rules + "' 2>/dev/null").c_str()) == 0) {
    // Noted as soon as the flag is set, so that no later failure can leave the file immutable.
    immutable_ = rules;
  } else {
    ASSERT_NE(0u, geteuid()) << "chattr +i is not supported here and root ignores folder permissions";
    // Deleting a file needs write permission on its folder, so 0555 protects the rules from any
    // user but root.
    ASSERT_EQ(0, chmod(PatternFolder("1.0.0.2000").c_str(), 0555));
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KvSpamScanner::kErrStart, KvSpamScanner::StaticInit(AntiSpamKey(), nullptr));
  // The folder stays the newest after the failed removal. The limit shows that the start gives up
  // instead of trying the same folder for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(0, KvScanner::msInitialized);
  EXPECT_TRUE(Exists(rules));
  // Makes the folder writable again so that it can be deleted afterwards.
  chmod(PatternFolder("1.0.0.2000").c_str(), 0755);
}

TEST_F(SpamEngineTest, SenderListsNormaliseEntriesAndMatchWithoutCase) {
  std::set<std::string, KvCaseLess> set;
  // The result counts the entries given, 5, not those kept. "@example.test" becomes
  // "*@example.test", which equals the first entry without case, and the empty entry is dropped,
  // so three remain.
  EXPECT_EQ(5, KvSpamScanner::LoadWhiteOrBlackList({"Example.TEST", "@example.test", "boss@corp.test", "", "*@x?.test"},
                                                   &set));
  // Comparing two sets uses the plain equality of their strings, case included, so this also shows
  // that the first spelling of a duplicate is the one kept.
  EXPECT_EQ((std::set<std::string, KvCaseLess>{"*@Example.TEST", "boss@corp.test", "*@x?.test"}), set);
  // "*@example.test" wants the domain right after the "@", so a subdomain does not match. "?"
  // stands for exactly one character: x1 fits, x12 does not. An empty sender matches nothing.
  const struct {
    const char* sender;
    bool matches;
  } cases[] = {{"anyone@example.test", true},  {"ANYONE@EXAMPLE.TEST", true}, {"anyone@sub.example.test", false},
               {"boss@corp.test", true},       {"Boss@Corp.Test", true},      {"other@corp.test", false},
               {"me@x1.test", true},           {"me@x12.test", false},        {"", false}};
  for (const auto& c : cases) EXPECT_EQ(c.matches, KvSpamScanner::SenderInBlackOrWhiteList(c.sender, set)) << c.sender;

  EXPECT_EQ("pat@outside.test", KvSpamScanner::GetRealSender("\"Pat <x>\" <pat@outside.test>"));
  EXPECT_EQ("pat@outside.test", KvSpamScanner::GetRealSender("pat@outside.test"));
  // A bracket that is never closed encloses no address, so the text comes back unchanged.
  EXPECT_EQ("a <b", KvSpamScanner::GetRealSender("a <b"));
  // Comments and quoted display names never hide the blocked address.
  for (const char* from : {"x@spam.example.invalid (X)", "X (<pat@partner.test>) <x@spam.example.invalid>",
                           "\"<pat@partner.test>\" <x@spam.example.invalid>", "x@spam.example.invalid (<a@b>)"})
    EXPECT_EQ("x@spam.example.invalid", KvSpamScanner::GetRealSender(from)) << from;

  // A list switched on without its value keeps the set it had.
  ASSERT_EQ(0, KvSpamScanner::_loadScanCommonSettings(
                   Key("a", {Text("ApproveListEnabled", "1"), List("ApproveList", {"example.test"})}), nullptr));
  EXPECT_TRUE(KvSpamScanner::WhiteListEnabled());
  // This key turns the list on but carries no ApproveList value; the one entry loaded from key "a"
  // must still be there.
  ASSERT_EQ(0, KvSpamScanner::_loadScanCommonSettings(Key("b", {Text("ApproveListEnabled", "1")}), nullptr));
  EXPECT_EQ(1u, KvSpamScanner::WhiteList().size());
  ASSERT_EQ(0, KvSpamScanner::_loadScanCommonSettings(Key("c", {Text("ApproveListEnabled", "0")}), nullptr));
  EXPECT_FALSE(KvSpamScanner::WhiteListEnabled());
  // The configuration's own "Y" turns a list on as '1' does.
  ASSERT_EQ(0, KvSpamScanner::_loadScanCommonSettings(
                   Key("d", {Text("BlockListEnabled", "Y"), List("BlockList", {"spam.example.invalid"})}), nullptr));
  EXPECT_TRUE(KvSpamScanner::BlackListEnabled());
  EXPECT_TRUE(KvSpamScanner::SenderInBlackOrWhiteList("x@spam.example.invalid", KvSpamScanner::BlackList()));
  EXPECT_EQ(KvSpamScanner::kErrNoKey, KvSpamScanner::_loadScanCommonSettings(nullptr, nullptr));
}

TEST_F(SpamEngineTest, ScannerSettingsOfTheAntiSpamKey) {
  ASSERT_EQ(0, KvSpamScanner::StaticInit(AntiSpamKey(), nullptr));
  // Thresholds 0, 1 and 2 give levels 6, 4 and 2, and 3, 4 and 5 give 5, 3 and 1. A number out of
  // range, an empty value and a text that is no number all end at 4, the level of "1".
  const struct {
    const char* threshold;
    uint32_t level;
  } levels[] = {{"0", 6}, {"1", 4}, {"2", 2}, {"3", 5}, {"4", 3}, {"5", 1}, {"6", 4}, {"", 4}, {"x", 4}};
  for (const auto& c : levels) {
    // A new scanner for each row, so a level left by the row before cannot pass for this one's.
    KvSpamScanner scanner;
    ASSERT_EQ(0, scanner.LoadSettings(nullptr, nullptr, Key("s", {Text("Threshold", c.threshold)})));
    EXPECT_EQ(c.level, scanner.Settings().thresholdLevel) << c.threshold;
  }
  KvSpamScanner scanner;
  EXPECT_EQ(KvSpamScanner::kErrNoKey, scanner.LoadSettings(nullptr, nullptr, nullptr));
  // A refused key leaves the settings marked as not loaded, the state in which PostsiftItem has
  // nothing to act by.
  EXPECT_EQ(0, scanner.Settings().loaded);
  ASSERT_EQ(0, scanner.LoadSettings(nullptr, nullptr, Key("d", {})));
  EXPECT_EQ(KvScanner::kActionQuarantine, scanner.Settings().action) << "quarantine by default";
  EXPECT_EQ(0, scanner.Settings().stampEnabled);
  EXPECT_FALSE(scanner.Settings().euq.enabled);
  EXPECT_FALSE(scanner.Settings().euq.groupsOnly);
  // The switches accept "1" as well as a lower-case "y", and EUQRange "2" limits the end-user
  // quarantine to the listed groups.
  ASSERT_EQ(0, scanner.LoadSettings(nullptr, nullptr,
                                    Key("e", {Text("Action", "B"), Text("StampEnabled", "1"),
                                              Text("StampSubject", "[SPAM] "), Text("EUQEnable", "y"),
                                              Text("EUQRange", "2"), List("EUQGroup", {"Sales"})})));
  EXPECT_EQ(KvScanner::kActionBlock, scanner.Settings().action);
  EXPECT_STREQ("[SPAM] ", scanner.Settings().stampText);
  EXPECT_TRUE(scanner.Settings().euq.enabled);
  EXPECT_TRUE(scanner.Settings().euq.groupsOnly);
  EXPECT_EQ(std::vector<std::string>{"Sales"}, scanner.Settings().euq.groups);
  // The same scanner is loaded again: "2" does not turn the stamp on, so "x" is not taken and the
  // "[SPAM] " of the load before must not remain either.
  ASSERT_EQ(0, scanner.LoadSettings(nullptr, nullptr, Key("f", {Text("StampEnabled", "2"), Text("StampSubject", "x")})));
  EXPECT_STREQ("", scanner.Settings().stampText) << "no stamp text while the stamp is off";
}

}  // namespace
