// Deployment into the installation folder (pattern files, anti-spam rule
// folders, version folders with their "latest" link and what is carried
// over), pruning of old versions, and the console commands that make the
// scanning tasks reload or restart afterwards.
#include <dirent.h>
#include <unistd.h>

#include <set>

#include "update_fixture.h"

namespace {

// Deploys made-up downloads into a test installation and checks what lands there. A test puts
// files below the download area, calls the library with a component type and a folder relative to
// both trees, and then reads the installation folder back. Results are 0 for something newly
// deployed, 1 for a replaced pattern file or a version that is not newer, and -1 for failure. The
// later tests cover the pruning of old versions, the choice between reload and restart, and the
// console commands with the waits recorded by the fixture.
class UpdateDeployTest : public UpdateTest {
 protected:
  std::string Area() const { return dir_ + "/zrntemp/px"; }
  // The parent folders are made first, so tests can name a deep path at once. A failed assertion
  // leaves this helper only, not the test.
  void Put(const std::string& path, const std::string& content) {
    ASSERT_EQ(0, KvZRNFileOpUtil::createDir(KvZRNFileOpUtil::getDirName(path.c_str()).c_str()));
    kvu_test::WriteFile(path, content);
  }
  // readlink does not terminate its result, so one byte of the zeroed buffer is held back and the
  // length is taken from the return value. A path that is missing or no link gives an empty text.
  static std::string LinkOf(const std::string& path) {
    char target[1024] = {0};
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
  }
  KvPupdateLib lib_;
};

// The file extension is version / 100 % 1000: 1234567 gives 12345 and then 345. 1234599 gives 345
// too, so the second deployment meets the file of the first and must replace its content.
TEST_F(UpdateDeployTest, APatternFileIsNamedByItsVersionAndReplacedWhole) {
  Put(Area() + "/pattern/noksi/kqz$vpn.345", "pattern 1234567");
  EXPECT_EQ(0, lib_.ComponentUpdate(4, "pattern/noksi", 1234567)) << "a new file";
  EXPECT_EQ(kvu_test::ReadFile(install_ + "/pattern/noksi/kqz$vpn.345"), "pattern 1234567");
  Put(Area() + "/pattern/noksi/kqz$vpn.345", "pattern 1234599");
  EXPECT_EQ(1, lib_.ComponentUpdate(4, "pattern/noksi", 1234599)) << "an existing file replaced";
  EXPECT_EQ(kvu_test::ReadFile(install_ + "/pattern/noksi/kqz$vpn.345"), "pattern 1234599");
  Put(Area() + "/pattern/noksi/xwaptn.952", "spyware");
  // The same type number also stands for an engine; here the pattern folder makes it the spyware
  // pattern, with 1895200 giving the extension 952.
  EXPECT_EQ(0, lib_.ComponentUpdate(0x20000400, "pattern/noksi", 1895200));
  EXPECT_EQ(-1, lib_.ComponentUpdate(4, "pattern/noksi", 1895300)) << "no downloaded file";
  EXPECT_EQ(-1, lib_.NOKSIPatternUpdate(0x28800001, 1));
  // The prefix compared is exactly 8 characters long. A file is written under such a temporary
  // name before it takes its final one, and none may remain after success or failure.
  for (const std::string& name : kvu_test::FolderNames(install_ + "/pattern/noksi"))
    EXPECT_NE(name.compare(0, 8, ".zrnupd-"), 0) << "no temporary left: " << name;
}

// The rule number is the version divided by 1000: 812001 and 812002 both give 812, hence the files
// kv000812.* and the folder V00812.
TEST_F(UpdateDeployTest, AnAntiSpamRuleBecomesTheFolderOfItsRuleNumber) {
  Put(Area() + "/pattern/korvi/kv000812.rules", "rule 812");
  Put(Area() + "/pattern/korvi/kv000812.p001", "patch");
  EXPECT_EQ(0, lib_.ComponentUpdate(0x4000001, "pattern/korvi", 812001));
  EXPECT_EQ(kvu_test::FolderNames(install_ + "/pattern/korvi/V00812"), (std::set<std::string>{"kv000812.rules", "kv000812.p001"}));
  // The same rule again replaces the folder whole.
  unlink((Area() + "/pattern/korvi/kv000812.p001").c_str());
  // The rules file is still in the download folder from the first call, so a deployment copies and
  // does not move. The patch deleted there must vanish from the installed folder too, which a mere
  // merge would not achieve.
  EXPECT_EQ(0, lib_.ComponentUpdate(0x4000001, "pattern/korvi", 812002));
  EXPECT_EQ(kvu_test::FolderNames(install_ + "/pattern/korvi/V00812"), std::set<std::string>{"kv000812.rules"});
}

// 812003 / 1000 = 812 selects the files. The name must end at the dot after the number:
// kv0008120.rules begins with the same digits but is another rule and is removed.
TEST_F(UpdateDeployTest, OnlyTheRuleNumbersFilesStayInTheDownloadFolder) {
  for (const char* name : {"kv000812.rules", "kv000812.p001", "kv000811.rules", "kv0008120.rules", "other"})
    Put(Area() + "/pattern/korvi/" + name, "x");
  EXPECT_EQ(0, lib_.CleanKorviTempPattern((Area() + "/pattern/korvi").c_str(), 812003));
  EXPECT_EQ(kvu_test::FolderNames(Area() + "/pattern/korvi"), (std::set<std::string>{"kv000812.rules", "kv000812.p001"}));
}

// The new folder is filled up from the installed one: a file that only the old version has is
// carried over, and where both have it the download wins. The link moves to the new version with
// it.
TEST_F(UpdateDeployTest, AVersionFolderIsDeployedWithWhatTheOldOneHeldAndTheLatestLink) {
  std::string engines = install_ + "/engine/noksi";
  std::string installed = NewestFolder("engine/noksi");
  ASSERT_FALSE(installed.empty());
  std::string old = KvZRNFileOpUtil::getFileName(installed.c_str());
  Put(installed + "/only-old.txt", "old file");
  Put(installed + "/both.txt", "old content");
  // Not newer than the installed version: nothing happens.
  Put(Area() + "/engine/noksi/" + old + "/libnoksi.so", "same version");
  // The version argument is 0 for both engine calls, so the folder names in the download area tell
  // which version is offered.
  EXPECT_EQ(1, lib_.ComponentUpdate(0x20000400, "engine/noksi", 0));
  EXPECT_EQ(LinkOf(engines + "/latest"), old);

  Put(Area() + "/engine/noksi/V9.800.1030/libnoksi.so", "new engine");
  Put(Area() + "/engine/noksi/V9.800.1030/both.txt", "new content");
  Put(Area() + "/engine/noksi/V9.800.1030/data/table", "sub-folder");
  EXPECT_EQ(0, lib_.ComponentUpdate(0x20000400, "engine/noksi", 0));
  std::string deployed = engines + "/V9.800.1030";
  EXPECT_EQ(kvu_test::ReadFile(deployed + "/libnoksi.so"), "new engine");
  EXPECT_EQ(kvu_test::ReadFile(deployed + "/both.txt"), "new content");
  EXPECT_EQ(kvu_test::ReadFile(deployed + "/only-old.txt"), "old file");
  EXPECT_EQ(kvu_test::ReadFile(deployed + "/data/table"), "sub-folder");
  EXPECT_EQ(LinkOf(engines + "/latest"), "V9.800.1030");
  EXPECT_EQ(NewestFolder("engine/noksi"), deployed);
}

TEST_F(UpdateDeployTest, TheFirstVersionOfAComponentCarriesNothingOver) {
  Put(Area() + "/program/V5.7.0.3200/program.txt", "5.7");
  // Removes the installed program with its link, so there is no old version to carry over from and
  // the deployment has to create the component folder itself.
  std::system(("rm -rf '" + install_ + "/program'").c_str());
  EXPECT_EQ(0, lib_.ComponentUpdate(94, "program", 5700));
  EXPECT_EQ(kvu_test::FolderNames(install_ + "/program"), (std::set<std::string>{"V5.7.0.3200", "latest"}));
  EXPECT_EQ(kvu_test::FolderNames(install_ + "/program/V5.7.0.3200"), std::set<std::string>{"program.txt"});
}

// A deployment killed half-way leaves a temporary folder, which is no
// version folder for the scan tasks and which the next deployment removes.
TEST_F(UpdateDeployTest, AHalfCopiedFolderIsNeverTheNewestVersion) {
  std::string engines = install_ + "/engine/noksi";
  std::string before = NewestFolder("engine/noksi");
  // 9.900.1 is higher than the installed version and the one deployed below, so it would win if
  // the temporary prefix were not excluded. Both lookups, by folder and by KvGetLatestPath, must
  // ignore it.
  Put(engines + "/.zrnupd-V9.900.1/libnoksi.so", "half");
  EXPECT_EQ(NewestFolder("engine/noksi"), before);
  char latest[1024] = {0};
  ASSERT_NE(nullptr, KvGetLatestPath(KV_COMPONENT_ENGINE_NOKSI, latest, sizeof latest));
  EXPECT_EQ(std::string(latest), before);
  Put(Area() + "/engine/noksi/V9.800.1030/libnoksi.so", "new engine");
  EXPECT_EQ(0, lib_.ComponentUpdate(0x20000400, "engine/noksi", 0));
  EXPECT_EQ(kvu_test::FolderNames(engines).count(".zrnupd-V9.900.1"), 0u);
}

// Keeping 3 by version leaves 9.800.1005, 9.800.1004 and 9.750.1003. By date the last three made
// would stay, among them both 9.700 folders, so the two rules cannot be confused.
TEST_F(UpdateDeployTest, CleanUpKeepsTheNewestVersionsByVersionNotByDate) {
  std::string root = dir_ + "/cleanup";
  // Made newest first, so that dates and versions disagree.
  for (const char* name : {"V9.800.1005", "V9.750.1003", "V9.800.1004", "V9.700.1001", "V9.700.1002"})
    Put(root + "/engine/korvi/" + name + "/lib", name);
  EXPECT_EQ(0, lib_.ComponentCleanUp("engine/korvi", 3, root.c_str()));
  EXPECT_EQ(kvu_test::FolderNames(root + "/engine/korvi"), (std::set<std::string>{"V9.800.1005", "V9.750.1003", "V9.800.1004"}));
}

// Patterns and this platform's engines ask for a reload, this platform's program for a restart.
// Components fetched for other platforms ask for neither, as no task here runs them.
TEST_F(UpdateDeployTest, WhatWasDeployedDecidesBetweenReloadAndRestart) {
  struct Case {
    uint32_t klass, type, platform;
    int reload, restart;
  } cases[] = {
      {3, 4, 0, 1, 0},          {3, 0x4000001, 0, 1, 0},  {2, 0x20000400, 0, 1, 0}, {2, 0x48000128, 0, 1, 0},
      {2, 0x28800001, 0, 1, 0}, {2, 0x28080100, 0, 1, 0}, {2, 4, 0, 0, 0},          {1, 94, 7133, 0, 1},
      {1, 94, 1, 0, 0},
  };
  for (const Case& c : cases) {
    int reload = 0, restart = 0;
    KvJudgeReloadRestart(c.klass, c.type, c.platform, &reload, &restart);
    EXPECT_EQ(reload, c.reload) << c.klass << " " << c.type;
    EXPECT_EQ(restart, c.restart) << c.klass << " " << c.type;
  }
}

// The settings stay in force from case to case, so the order of the table matters: the delay of
// two minutes is taken back with -1 in the next case, and the last case relies on the new-scanner
// switch set before it. Waits are in milliseconds: 2 * 60 * 1000 = 120000, and four restarts have
// three waits of 3000 between them.
TEST_F(UpdateDeployTest, TheScanningTasksAreToldInTheRightOrderWithTheRightWaits) {
  e2e::ConsoleRecorder console(dir_);
  ASSERT_TRUE(console.open());
  struct Case {
    const char* why;
    std::vector<std::string> ini;
    uint32_t noDeploy;
    int reload, restart;
    std::vector<std::string> commands;
    std::vector<unsigned> waits;
  } cases[] = {
      {"a pattern", {}, 0, 1, 0, {"tell ZRNreal RELOAD"}, {}},
      {"the program",
       {},
       0,
       0,
       1,
       {"tell ZRNemf RESTART", "tell ZRNreal RESTART", "tell ZRNsch RESTART", "tell ZRNmon RESTART"},
       {3000, 3000, 3000}},
      {"both: the reload wins", {}, 0, 1, 1, {"tell ZRNreal RELOAD"}, {}},
      {"nothing deployed", {}, 0, 0, 0, {}, {}},
      {"deployment switched off", {}, 1, 1, 1, {}, {}},
      {"delayed two minutes", {"ZRNDelayMinutesWhenUpdate=2"}, 0, 1, 0, {"tell ZRNreal RELOAD"}, {120000}},
      {"a new scanner, twice named",
       {"ZRNDelayMinutesWhenUpdate=-1", "ZRN_UPD_START_NEW_SCANNER=1", "ServerTasks=Update,Router,ZRNreal,ZRNreal",
        "ZRNRTSCANDEBUG=1"},
       0,
       1,
       0,
       {"tell zrnreal quit", "load zrnreal -debug 3", "load zrnreal -debug 3"},
       {3000}},
      {"a new scanner, not named", {"ServerTasks=Update,Router"}, 0, 0, 1, {"tell zrnreal quit"}, {3000}},
  };
  // The recorder returns every command since the start, so this count marks where the commands of
  // the current case begin.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const std::string& line : c.ini) OSSetEnvironmentVariable(line.substr(0, line.find('=')).c_str(),
                                                                   line.substr(line.find('=') + 1).c_str());
    waits_.clear();
    KvDoReloadRestart(c.noDeploy, c.reload, c.restart, "update done");
    std::vector<std::string> texts = console.Texts();
    std::vector<std::string> sent(texts.begin() + static_cast<long>(seen), texts.end());
    seen = texts.size();
    EXPECT_EQ(sent, c.commands);
    EXPECT_EQ(waits_, c.waits);
  }
}

// The count comes from the ServerTasks setting, not from a process list. It ignores case and also
// finds the name inside a longer one, as in XZRNREALY; the number decides how many scanners are
// loaded again.
TEST_F(UpdateDeployTest, ServerTasksCountsEveryPlaceTheNameStands) {
  struct Case {
    const char* tasks;
    int count;
  } cases[] = {{"Update,Router,ZRNreal,ZRNreal", 2}, {"zrnreal", 1}, {"Router,XZRNREALY", 1}, {"Router", 0}, {"", 0}};
  for (const Case& c : cases) {
    OSSetEnvironmentVariable("ServerTasks", c.tasks);
    EXPECT_EQ(GetRunningProcessNum("ZRNreal"), c.count) << c.tasks;
  }
}

}  // namespace
