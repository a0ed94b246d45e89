// Tests of the hotfix installer's reading and checks: the instance list
// and the partitions' notes.ini, the package description, the newest
// hotfix folder, the package's files, and the checks that decide whether
// an instance is updated, skipped or failed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "FixdeployLog.h"
#include "HotfixPackage.h"
#include "InstanceList.h"

namespace {

// Runs the installer's reading and checking functions against small file trees built in a fresh
// temporary folder. SetUp points the log and the instance list into that folder and empties the
// global instance list, which the tests share and which must not carry over. Each test lays out
// its input with Write, MakeFolders or Partition, calls the function, and compares the result, the
// globals it filled or the text it logged. TearDown removes the whole folder again.
class FixdeployTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/fixdeploy-checks-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    FixdeployLog::SetFolder(dir_);
    InstanceList::SetPath(dir_ + "/zrnsysV3.ini");
    g_lstZRKQIns.clear();
    g_iCurIns = 0;
  }
  void TearDown() override {
    g_lstZRKQIns.clear();
    std::string command = "rm -rf '" + dir_ + "'";
    // ADD_FAILURE marks the test as failed without leaving TearDown.
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
  }
  // Makes the parent folders first. An existing file is truncated, so a second Write to the same
  // name replaces the content, which several tests use to change their input.
  void Write(const std::string& relative, const std::string& text) {
    std::string path = dir_ + "/" + relative;
    MakeFolders(path.substr(0, path.rfind('/')));
    std::ofstream(path) << text;
  }
  void MakeFolders(const std::string& path) {
    std::string command = "mkdir -p '" + path + "'";
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(0, system(command.c_str()));
  }
  // A partition's notes.ini and its data folder with the product databases
  // (all but those named in missing).
  std::string Partition(const std::string& name, const std::vector<std::string>& missing = {}) {
    std::string data = dir_ + "/" + name + "/data";
    Write(name + "/notes.ini", "[Notes]\nDirectory=" + data + "\nNotesProgram=/opt/domino/" + name + "\n");
    for (const char* db : zrn55GmNtfList) {
      bool skip = false;
      // Partition("p2", {"zrtime"}), for example, writes an empty file for each listed database
      // except zrtime.nsf.
      for (const std::string& m : missing) skip = skip || m == db;
      if (!skip) Write(name + "/data/zrn/" + db + ".nsf", "");
    }
    return dir_ + "/" + name + "/notes.ini";
  }
  std::string Log() {
    // Reads the log afresh at each call, so messages written since the last call are included; a
    // log that cannot be opened gives an empty string.
    std::ifstream in(FixdeployLog::PathOfToday());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
};

TEST_F(FixdeployTest, TheInstanceListServesOnlyComplete64BitInstancesOfTheVersion) {
  std::string one = Partition("p1"), two = Partition("p2");
  // The list holds stray blanks and an empty piece, which must be passed over. "second" drops out
  // for its version V5.5 and "old32" for its install type, while "first" is taken despite the
  // lower-case v and the upper-case BIT.
  Write("zrnsysV3.ini",
        "[ZRNInstances]\nZRNInstanceList= first ,, second,old32,third\n"
        "[first]\nProductPath=" + dir_ + "/zrn1/\nProductVersion=v5.6.1\nInstallType=64-BIT\nDomSvrIZRNCount=2\n"
        "DomSvrIZRNSecs=P1 , P2\nP1=" + one + "\nP2=" + two + "\n"
        "[second]\nProductPath=" + dir_ + "/zrn2\nProductVersion=V5.5\nInstallType=64-bit\n"
        "[old32]\nProductPath=/opt/zrn3\nProductVersion=V5.6\nInstallType=32-bit\n"
        "[third]\nProductVersion=V5.6\n");
  ASSERT_EQ(0, ParseZRNInsINI(nullptr, nullptr));
  ASSERT_EQ(1u, g_lstZRKQIns.size()) << "the third, without ProductPath, ends the list";
  const ZRKQInsInfo& first = g_lstZRKQIns[0];
  // The path was written with a trailing slash, which must be gone.
  EXPECT_EQ(dir_ + "/zrn1", first.productPath);
  ASSERT_EQ(2u, first.partitions.size());
  // The list names only the notes.ini; the data and program folders must have been read from its
  // Directory and NotesProgram entries.
  EXPECT_EQ(dir_ + "/p2/data", first.partitions[1].dataFolder);
  EXPECT_EQ("/opt/domino/p1", first.partitions[0].programFolder);
  EXPECT_EQ(one, first.partitions[0].notesIni);

  // The walk calls back for each partition until told to stop.
  std::vector<std::string> seen;
  auto collect = [](const ZRKQParInfo& partition, void* argument) -> int {
    auto* list = static_cast<std::vector<std::string>*>(argument);
    list->push_back(partition.dataFolder);
    // The size is already 1 after the first push, so the first call returns 0 and asks the walk to
    // stop; p2 must never be seen.
    return list->size() < 1 ? 1 : 0;
  };
  // Stopping the walk early is no error: the result is still 0.
  ASSERT_EQ(0, ParseZRNInsINI(collect, &seen));
  EXPECT_EQ(std::vector<std::string>{dir_ + "/p1/data"}, seen);
  EXPECT_NE(std::string::npos, Log().find("Error: The callback return FALSE, so break out."));
  // Pins the fixed prefix of a log line, so a change to its module, file or line text fails here.
  EXPECT_NE(std::string::npos, Log().find("[module=1] [file:checkdomino_silent] [line: 328]:"));
}

TEST_F(FixdeployTest, AMalformedOrMissingInstanceListEndsTheRun) {
  std::string noDirectory = dir_ + "/nodir.ini";
  Write("nodir.ini", "[Notes]\nNotesProgram=/opt/domino\n");
  // A list key holding only a comma and blanks is malformed, while an absent key simply means no
  // instances and gives 0. The last two rows lack an instance's version and the path of the
  // partition p.
  const struct {
    const char* text;  // nullptr: no file
    int result;
  } cases[] = {
      {nullptr, kInstanceListUnreadable},
      {"[ZRNInstances]\nZRNInstanceList= , \n", kInstanceListMalformed},
      {"[ZRNInstances]\n", 0},
      {"[ZRNInstances]\nZRNInstanceList=a\n[a]\nProductPath=/x\n", kInstanceListMalformed},
      {"[ZRNInstances]\nZRNInstanceList=a\n[a]\nProductPath=/x\nProductVersion=V5.6\nInstallType=64-bit\n"
       "DomSvrIZRNCount=1\nDomSvrIZRNSecs=p\n",
       kInstanceListMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    g_lstZRKQIns.clear();
    // Removes the file of the previous row, without which the row for a missing file would read
    // old content.
    unlink((dir_ + "/zrnsysV3.ini").c_str());
    if (c.text) Write("zrnsysV3.ini", c.text);
    EXPECT_EQ(c.result, ParseZRNInsINI(nullptr, nullptr));
    EXPECT_TRUE(g_lstZRKQIns.empty());
  }
  g_lstZRKQIns.clear();
  // Here p does have a path, but the notes.ini it names has no Directory. The case stands outside
  // the table because its text depends on the temporary folder.
  Write("zrnsysV3.ini", "[ZRNInstances]\nZRNInstanceList=a\n[a]\nProductPath=/x\nProductVersion=V5.6\n"
                        "InstallType=64-bit\nDomSvrIZRNCount=1\nDomSvrIZRNSecs=p\np=" + noDirectory + "\n");
  EXPECT_EQ(kInstanceListMalformed, ParseZRNInsINI(nullptr, nullptr));
  EXPECT_NE(std::string::npos, Log().find("There is no 'Directory'"));
}

TEST_F(FixdeployTest, SplitAndTrimDropBlanksAndEmptyPieces) {
  // The empty pieces between the two commas and after the last one vanish, while the blank inside
  // "b c" stays.
  EXPECT_EQ((std::vector<std::string>{"a", "b c", "d"}), _split(" a ,, b c ,d,", ","));
  EXPECT_TRUE(_split("", ",").empty());
  // An empty separator gives no pieces at all, not the whole text as one.
  EXPECT_TRUE(_split("a", "").empty());
  // Only blanks are trimmed; the tab stops the trimming at the front and is kept.
  EXPECT_EQ("\ta", _trim("  \ta "));
}

TEST_F(FixdeployTest, ThePackageDescriptionHasDefaultsAndBringsAtMost64Files) {
  std::string files;
  // Makes lib0.so to lib69.so, six more than the 64 places the test expects to be filled.
  for (int i = 0; i < 70; ++i) files += (i ? "," : "") + std::string("lib") + std::to_string(i) + ".so";
  Write("pkg/FileGroup1/zrnpatch.ini", "[Config]\nFiles=" + files + "\nBuildNumber=3050\n");
  _PatchSetting setting;
  ASSERT_EQ(0, ReadConfiguration(dir_ + "/pkg/FileGroup1", setting));
  EXPECT_EQ(3050, setting.BuildNumber);
  // The file does not mention CreateNewFolder, so 1 is its default; the other numbers left out
  // default to 0, checked together as a sum.
  EXPECT_EQ(1, setting.CreateNewFolder);
  EXPECT_EQ(0, setting.DepentBuild + setting.ServicePack + setting.PreviousBuild + setting.UpdateExt +
                   setting.UpdateLoader);
  ReadFileList(setting);
  // Index 63 is the last of the 64 places. The limit applies to szDlls only, since setting.Files
  // still holds all 70 names.
  EXPECT_EQ("lib63.so", szDlls[63]);
  EXPECT_EQ(70u, setting.Files.size());

  Write("pkg/FileGroup1/zrnpatch.ini", "[Config]\nFiles=a\nBuildNumber=x\nCreateNewFolder=0\nDepentBuild=3000\n"
                                       "ServicePack=2999\nPreviousBuild=3010\nUpdateLoader=1\nUpdateExt=1\n[END]\n");
  // The same setting is read into again, so values of the first file must not survive: BuildNumber
  // goes from 3050 to 0 because "x" is no number.
  ASSERT_EQ(0, ReadConfiguration(dir_ + "/pkg/FileGroup1", setting));
  EXPECT_EQ((std::vector<int>{0, 0, 3000, 2999, 3010, 1, 1}),
            (std::vector<int>{setting.BuildNumber, setting.CreateNewFolder, setting.DepentBuild, setting.ServicePack,
                              setting.PreviousBuild, setting.UpdateLoader, setting.UpdateExt}));
  ReadFileList(setting);
  // The first list left lib1.so in this place; a shorter list must clear it, or an old name would
  // be taken for part of the package.
  EXPECT_EQ("", szDlls[1]);
  EXPECT_NE(0, ReadConfiguration(dir_ + "/missing", setting));
  EXPECT_EQ(0, setting.BuildNumber);
}

TEST_F(FixdeployTest, TheNewestHotfixFolderIsTheHighestNumberedDirectory) {
  MakeFolders(dir_ + "/zrn/hotfix/B9");
  // Compared as text, B9 would come after B10, so the expected B10 shows that the numbers are
  // compared.
  MakeFolders(dir_ + "/zrn/hotfix/B10");
  // Has the highest number but is a plain file, so it must not be chosen.
  Write("zrn/hotfix/B99", "a file, not a folder");
  char buffer[1024];
  // The product path ends with a slash here, and the result must not contain a double one.
  ASSERT_NE(nullptr, GetLatestHFPathN((dir_ + "/zrn/").c_str(), "hotfix", buffer, sizeof buffer));
  EXPECT_EQ(dir_ + "/zrn/hotfix/B10", std::string(buffer));
  EXPECT_EQ(nullptr, GetLatestHFPathN((dir_ + "/none").c_str(), "hotfix", buffer, sizeof buffer));
}

TEST_F(FixdeployTest, PackageFilesMustLieInsideThePackageAndExist) {
  Write("pkg/FileGroup1/libzrnreal.so", "x");
  Write("pkg/FileGroup1/sub/zrnupd", "x");
  Write("outside.so", "x");
  // The link's own name is plain and lies in the package, but its target is outside; checking the
  // text of the name alone would let it through.
  ASSERT_EQ(0, symlink((dir_ + "/outside.so").c_str(), (dir_ + "/pkg/FileGroup1/link.so").c_str()));
  // The refused paths that climb out, and the absolute one, lead to outside.so, which exists, so
  // they are refused for their place and not for a missing file. The empty name in the first row
  // must not cause a refusal.
  const struct {
    std::vector<std::string> files;
    bool accepted;
  } cases[] = {
      {{"libzrnreal.so", "sub/zrnupd", ""}, true},
      {{"libzrnreal.so", "missing.so"}, false},
      {{"../../outside.so"}, false},
      {{"sub/../../../outside.so"}, false},
      {{dir_ + "/outside.so"}, false},
      {{"link.so"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files[0]);
    _PatchSetting setting;
    setting.Files = c.files;
    EXPECT_EQ(c.accepted, CheckPackageFiles(dir_ + "/pkg/FileGroup1", setting));
  }
}

TEST_F(FixdeployTest, ChecksDecideWhetherAnInstanceIsUpdatedSkippedOrFailed) {
  ZRKQInsInfo instance;
  instance.productPath = dir_ + "/zrn";
  // The installed state for all rows is program build 3000 and hotfix build 3005.
  MakeFolders(dir_ + "/zrn/program/V5.6.1.3000");
  MakeFolders(dir_ + "/zrn/hotfix/B3005");
  Partition("p1");
  Partition("p2", {"zrtime"});
  ZRKQParInfo complete{dir_ + "/p1/data", "/opt", ""}, incomplete{dir_ + "/p2/data", "/opt", ""};
  // A required build of 0 turns its check off. Build 3000 is skipped because it equals the program
  // build, and 3004 because it passes 3000 but lies below hotfix 3005. With build 3010, a required
  // 2999 or 3001 fails against program build 3000, and a required previous build of 3004 fails
  // against 3005.
  const struct {
    const char* label;
    int build, depent, servicePack, previous;
    bool withIncompletePartition;
    UpdateCheck outcome;
    const char* logged;
  } cases[] = {
      {"passes", 3010, 3000, 3000, 3005, false, UpdateCheck::kProceed, ""},
      {"checks off", 3010, 0, 0, 0, false, UpdateCheck::kProceed, ""},
      {"program build equal", 3000, 0, 0, 0, false, UpdateCheck::kSkip, "The current program version is newer"},
      {"hotfix newer", 3004, 0, 0, 0, false, UpdateCheck::kSkip, "The current hotfix version is newer"},
      {"depent build", 3010, 2999, 0, 0, false, UpdateCheck::kFail, "The depent build isn't installed"},
      {"service pack", 3010, 0, 3001, 0, false, UpdateCheck::kFail, "The service pack isn't installed"},
      {"previous build", 3010, 0, 0, 3004, false, UpdateCheck::kFail, "does not match the required build"},
      {"database missing", 3010, 0, 0, 0, true, UpdateCheck::kFail, "Some database has not been generated by ntf."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Set anew for each row, so the incomplete partition added for one row does not reach the
    // next.
    instance.partitions = {complete};
    if (c.withIncompletePartition) instance.partitions.push_back(incomplete);
    _PatchSetting setting;
    setting.BuildNumber = c.build;
    setting.DepentBuild = c.depent;
    setting.ServicePack = c.servicePack;
    setting.PreviousBuild = c.previous;
    // The log grows across the rows; searching from this offset keeps a message of an earlier row
    // from satisfying a later one.
    size_t before = Log().size();
    EXPECT_EQ(c.outcome, CheckInstanceBeforeUpdate(instance, setting));
    // An empty text is found at any valid offset, so the passing rows are judged by their outcome
    // alone.
    EXPECT_NE(std::string::npos, Log().find(c.logged, before));
  }
}

}  // namespace
