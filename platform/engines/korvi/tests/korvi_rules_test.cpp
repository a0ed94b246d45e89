// Rule folders: the shipped folder loads; damaged or malformed folders are
// refused whole, each with its own status.
#include <gtest/gtest.h>

#include "korvi_fixture.h"

namespace korvi_test {
namespace {

// Writes rule folders into a temporary folder, loads them through KV_AS_initRuleSet and compares
// the returned status with the one expected for that kind of damage. The table cases build their
// file with WriteRuleFolder, which can add a matching end line, while two tests start from the
// bytes of the shipped file. Tests on KorviFixture find the engine already started by SetUp. The
// last two run without the fixture: one needs the engine stopped, the other starts and stops it
// itself.
const char* const kHead = "korvi-rules 1.0\nversion 7\npatch 7.1\n";

struct FolderCase {
  // Becomes part of the test name through the lambda at the end of the table, so it must be unique
  // and hold only letters, digits and underscores.
  const char* name;
  std::string body;
  // An empty string differs from null: it adds no end line, which is how empty_file gets a file of
  // zero bytes.
  const char* endLine;  // null: a correct end line is written
  int expected;
  // With one rule and a delta of 1 the file closes with "end 2", but the checksum still agrees
  // because it covers only the text before the end line. The count alone is then wrong.
  int countDelta = 0;  // added to the rule count of a written end line
};

class RuleFolderTable : public KorviFixture, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(RuleFolderTable, LoadOrRefuse) {
  const FolderCase& c = GetParam();
  std::string folder = WriteRuleFolder(folder_.path() + "/V1.0.0.1", c.body, c.endLine, c.countDelta);
  KV_AS_RULESET set = nullptr;
  int rc = KV_AS_initRuleSet(0, folder.c_str(), folder.c_str(), &set);
  EXPECT_EQ(c.expected, rc);
  if (rc > 0) {
    // TearDown releases only rules_, so a set loaded here has to be given back in the test.
    KV_AS_uninitRuleSet(set);
  } else {
    EXPECT_EQ(nullptr, set);
  }
}

// Cases expecting a syntax or format status leave the end line null, so the file is sealed
// correctly and the status can't stem from a wrong checksum or count. The checksum case does the
// reverse: its rule is well formed and its count of 1 is right.
INSTANTIATE_TEST_SUITE_P(
    Folders, RuleFolderTable,
    ::testing::Values(
        FolderCase{"valid", std::string(kHead) + "rule A1 spam 1 body /x/\nrule A2 graymail:2 1 subject /y/i\n",
                   nullptr, KV_AS_OK},
        FolderCase{"comments_and_blank_lines", std::string(kHead) + "\n# note\nrule A1 spam 1 url /x/\n", nullptr,
                   KV_AS_OK},
        FolderCase{"checksum_mismatch", std::string(kHead) + "rule A1 spam 1 body /x/\n", "end 1 0badc0de\n",
                   KV_AS_E_RULES_CORRUPT},
        FolderCase{"truncated_no_end_line", std::string(kHead) + "rule A1 spam 1 body /x/\n", "rule A2 sp",
                   KV_AS_E_RULES_CORRUPT},
        FolderCase{"empty_file", "", "", KV_AS_E_RULES_CORRUPT},
        FolderCase{"count_mismatch", std::string(kHead) + "rule A1 spam 1 body /x/\n", nullptr, KV_AS_E_RULES_CORRUPT,
                   1},
        FolderCase{"pattern_does_not_compile", std::string(kHead) + "rule A1 spam 1 body /(x/\n", nullptr,
                   KV_AS_E_RULES_SYNTAX},
        FolderCase{"unknown_class", std::string(kHead) + "rule A1 ham 1 body /x/\n", nullptr, KV_AS_E_RULES_SYNTAX},
        FolderCase{"unknown_target", std::string(kHead) + "rule A1 spam 1 footer /x/\n", nullptr, KV_AS_E_RULES_SYNTAX},
        FolderCase{"header_without_name", std::string(kHead) + "rule A1 spam 1 header /x/\n", nullptr,
                   KV_AS_E_RULES_SYNTAX},
        FolderCase{"category_on_spam_rule", std::string(kHead) + "rule A1 spam:1 1 body /x/\n", nullptr,
                   KV_AS_E_RULES_SYNTAX},
        FolderCase{"bad_weight", std::string(kHead) + "rule A1 spam heavy body /x/\n", nullptr, KV_AS_E_RULES_SYNTAX},
        FolderCase{"duplicate_id", std::string(kHead) + "rule A1 spam 1 body /x/\nrule A1 spam 1 body /y/\n", nullptr,
                   KV_AS_E_RULES_SYNTAX},
        FolderCase{"no_version", "korvi-rules 1.0\nrule A1 spam 1 body /x/\n", nullptr, KV_AS_E_RULES_SYNTAX},
        FolderCase{"newer_format", "korvi-rules 2.0\nversion 1\n", nullptr, KV_AS_E_RULES_FORMAT},
        FolderCase{"not_a_rule_file", "<html>404 not found</html>\n", nullptr, KV_AS_E_RULES_FORMAT}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// Three refusals: a folder that doesn't exist, an existing folder into which no rule file was
// written, and a first argument of 1 with a folder that loads elsewhere with 0. The shared handle
// must still be null after all of them.
TEST_F(KorviFixture, MissingFolderOrFileIsRefused) {
  KV_AS_RULESET set = nullptr;
  EXPECT_EQ(KV_AS_E_NO_RULES, KV_AS_initRuleSet(0, (folder_.path() + "/absent").c_str(), nullptr, &set));
  EXPECT_EQ(KV_AS_E_NO_RULES, KV_AS_initRuleSet(0, folder_.path().c_str(), nullptr, &set));
  EXPECT_EQ(KV_AS_E_ARGUMENT, KV_AS_initRuleSet(1, KORVI_SHIPPED_RULES, nullptr, &set));
  EXPECT_EQ(nullptr, set);
}

// A rule folder deployed by the update task names its file after the rule
// number; two such files leave it open which one holds the rules.
TEST_F(KorviFixture, AnUpdatedRuleFolderIsReadByItsNumberedFileWhenItIsTheOnlyOne) {
  // Read in binary mode so that the copy has the same bytes as the original and its checksum still
  // agrees.
  std::ifstream in(std::string(KORVI_SHIPPED_RULES) + "/korvi.rules", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string folder = folder_.path() + "/V01058";
  mkdir(folder.c_str(), 0755);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the engine reads it.
  std::ofstream(folder + "/kv001058.rules", std::ios::binary) << text;
  KV_AS_RULESET set = nullptr;
  ASSERT_EQ(KV_AS_OK, KV_AS_initRuleSet(0, folder.c_str(), folder.c_str(), &set));
  KV_AS_uninitRuleSet(set);
  std::ofstream(folder + "/kv001057.rules", std::ios::binary) << text;
  // Cleared so that the last check sees what the second load leaves, not the handle of the first.
  set = nullptr;
  EXPECT_EQ(KV_AS_E_NO_RULES, KV_AS_initRuleSet(0, folder.c_str(), folder.c_str(), &set));
  EXPECT_EQ(nullptr, set);
}

TEST_F(KorviFixture, ShippedRuleFileChangedByOneByteIsRefused) {
  std::ifstream in(std::string(KORVI_SHIPPED_RULES) + "/korvi.rules", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.find("threshold spam 5.0");
  // Without this check a missing text would give npos, and npos + 15 wraps round to 14, changing
  // some unrelated byte.
  ASSERT_NE(std::string::npos, at);
  text[at + 15] = '1';  // "threshold spam 1.0": the checksum no longer agrees
  std::string folder = folder_.path() + "/edited";
  mkdir(folder.c_str(), 0755);
  std::ofstream(folder + "/korvi.rules", std::ios::binary) << text;
  KV_AS_RULESET set = nullptr;
  EXPECT_EQ(KV_AS_E_RULES_CORRUPT, KV_AS_initRuleSet(0, folder.c_str(), folder.c_str(), &set));
}

// A plain TEST, so no SetUp has started the engine, and TearDown of the fixture tests stops it
// again after each of them. The scan with null handles reports the bad argument, not the stopped
// engine.
TEST(KorviEngine, RuleSetAndContextNeedAStartedEngine) {
  KV_AS_CTX ctx = nullptr;
  KV_AS_RULESET set = nullptr;
  EXPECT_EQ(KV_AS_E_NOT_STARTED, KV_AS_initCtx(&ctx));
  EXPECT_EQ(KV_AS_E_NOT_STARTED, KV_AS_initRuleSet(0, KORVI_SHIPPED_RULES, KORVI_SHIPPED_RULES, &set));
  EXPECT_EQ(KV_AS_E_ARGUMENT, KV_AS_scanContent(nullptr, nullptr, nullptr));
}

// The log is started before the engine, and its size is checked only after the engine has stopped.
TEST(KorviEngine, LogFileIsPrivateAndRefusesASymbolicLink) {
  TempFolder folder;
  std::string path = folder.path() + "/ZRN_Spam.dbg";
  ASSERT_EQ(1, KV_AS_startLog(path.c_str(), 40, 0x32000000));
  ASSERT_EQ(1, KV_AS_initEngine());
  KV_AS_RULESET set = nullptr;
  ASSERT_EQ(1, KV_AS_initRuleSet(0, KORVI_SHIPPED_RULES, KORVI_SHIPPED_RULES, &set));
  KV_AS_uninitRuleSet(set);
  KV_AS_uninitEngine();
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_GT(st.st_size, 0);
  std::string link = folder.path() + "/link.dbg";
  // The link points to the log that was just written, so the refusal can't come from a missing
  // target.
  ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
  EXPECT_EQ(KV_AS_E_LOG, KV_AS_startLog(link.c_str(), 40, 0x32000000));
}

}  // namespace
}  // namespace korvi_test
