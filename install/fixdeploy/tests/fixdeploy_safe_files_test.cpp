// Tests of the root installer's file layer (no link followed, no name
// opened twice, owner and mode set on the descriptor, a temporary name and
// one rename), of the trust in a folder named by a file another account
// owns, of the package files read through the descriptors that were
// checked (a link swapped in after the check is not read), and of the
// environment of the program run for the server account.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FixdeployLog.h"
#include "FixdeployProgram.h"
#include "HotfixPackage.h"
#include "InstanceList.h"
#include "SafeFiles.h"
#include "ServerControl.h"

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, so the callers
// compare with text that is never empty.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses lstat, so a link reports its own mode and not that of its target. A failed lookup gives
// 07777, a value no test expects, so a missing file fails the comparison instead of passing by
// chance.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// False for a missing name as well as for a plain file, so a false result proves something only
// beside a check of the content.
bool IsLink(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// ls -A lists names that begin with a dot but leaves out "." and "..", which is what makes a
// leftover temporary file visible. The folder stands in single quotes in the command, so its path
// must not hold one. A missing folder gives an empty set.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  std::string command = "ls -A '" + folder + "'";
  FILE* listing = popen(command.c_str(), "r");
  char line[1024];
  while (listing != nullptr && fgets(line, sizeof line, listing) != nullptr) {
    std::string name = line;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  if (listing != nullptr) pclose(listing);
  return names;
}

const char kSecret[] = "root only secret\n";

// Gives each test a folder of its own under /tmp with a decoy in it: secret/key, mode 0600, in a
// folder of mode 0700. The tests plant links to the decoy, call the file layer with names relative
// to base_, and then ask ExpectSecretUntouched whether anything went through a link.
class SafeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/fixdeploy-safe-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
    FixdeployLog::SetFolder(dir_);
    Write("secret/key", kSecret, 0600);
    // Write sets the mode of the file alone; the folder came from mkdir -p with a mode cut by the
    // umask, so it is set here.
    ASSERT_EQ(0, chmod((dir_ + "/secret").c_str(), 0700));
    base_.Reset(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(base_.valid());
  }
  void TearDown() override {
    base_.Reset();
    // HasFailure is tested first, so a failed test leaves its folder behind with the log and the
    // files in it.
    if (!HasFailure() && system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
  }
  // Makes the parent folders, replaces the content and then sets the mode with chmod, because the
  // mode of a newly created file depends on the umask. The stream is a temporary that closes at
  // the end of its statement, so the text is on disk before the chmod. An existing link of that
  // name would be followed, so a test that reuses a name must unlink it first.
  void Write(const std::string& relative, const std::string& text, mode_t mode = 0644) {
    std::string path = dir_ + "/" + relative;
    ASSERT_EQ(0, system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()));
    std::ofstream(path) << text;
    ASSERT_EQ(0, chmod(path.c_str(), mode));
  }
  // The target is stored as given and need not exist, which allows dangling links. symlink fails
  // when the name is already taken, so each name can be linked once.
  void Link(const std::string& target, const std::string& relative) {
    std::string path = dir_ + "/" + relative;
    ASSERT_EQ(0, system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
  }
  // Opens the folder below base_ and makes it when it is missing, as the tests that ask for "to"
  // or "again" need. A function that returns a value cannot use ASSERT, so after a failure the
  // caller gets the descriptor as it stands.
  FileDescriptor Folder(const std::string& relative) {
    FileDescriptor folder;
    std::string why;
    EXPECT_TRUE(SafeFiles::OpenFolderAt(base_.get(), relative, true, 0755, &folder, &why)) << why;
    return folder;
  }
  // Content and modes are checked apart, since a chmod that followed a link would change the mode
  // and leave the text alone.
  void ExpectSecretUntouched() {
    EXPECT_EQ(kSecret, Read(dir_ + "/secret/key"));
    EXPECT_EQ(0600u, ModeOf(dir_ + "/secret/key"));
    EXPECT_EQ(0700u, ModeOf(dir_ + "/secret"));
  }

  std::string dir_;
  FileDescriptor base_;
};

TEST_F(SafeFilesTest, OnlyPlainFilesReachedWithoutALinkAreOpenedForReading) {
  Write("tree/a.so", "plain");
  Write("tree/sub/b.so", "below");
  Link(dir_ + "/secret/key", "tree/link.so");
  Link(dir_ + "/secret", "tree/linked");
  // A blocking open of a fifo for reading waits for a writer, and there is none here, so an open
  // that did not guard against this would hang the test.
  ASSERT_EQ(0, mkfifo((dir_ + "/tree/fifo").c_str(), 0644));
  ASSERT_EQ(0, mkdir((dir_ + "/tree/folder").c_str(), 0755));
  // The refused paths include some whose target is an ordinary file: "tree/./a.so" names the same
  // file as the first case, yet its dot step alone is enough for a refusal. Absolute names and the
  // empty name are refused too.
  const struct {
    const char* path;
    bool opened;
  } cases[] = {
      {"tree/a.so", true},       {"tree/sub/b.so", true},     {"tree/link.so", false},
      {"tree/linked/key", false}, {"tree/fifo", false},        {"tree/folder", false},
      {"tree/../secret/key", false}, {"tree/./a.so", false},  {"/etc/hostname", false},
      {"tree/missing", false},   {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FileDescriptor file;
    std::string why;
    EXPECT_EQ(c.opened, SafeFiles::OpenFileAt(base_.get(), c.path, &file, &why)) << why;
    // Result and descriptor must agree: a refusal leaves no open descriptor behind, and it has to
    // give a reason.
    EXPECT_EQ(c.opened, file.valid());
    if (!c.opened) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST_F(SafeFilesTest, ACopyReplacesALinkOfItsNameAndNeverWritesThroughIt) {
  Write("source", "new content");
  FileDescriptor source;
  std::string why;
  ASSERT_TRUE(SafeFiles::OpenFileAt(base_.get(), "source", &source, &why)) << why;
  // Puts a file into to/full, so that name is a folder with content and a copy onto it has to fail
  // without harming x.
  Write("to/full/x", "x");
  const struct {
    const char* label;
    std::string target;
    // Runs just before the copy of its own case, so the link is in place when the target name is
    // looked up.
    std::function<void()> plant;
    bool copied;
  } cases[] = {
      {"a link to a root-only file", "to/zrnreal", [&] { Link(dir_ + "/secret/key", "to/zrnreal"); }, true},
      {"a dangling link", "to/zrnemf", [&] { Link(dir_ + "/secret/new", "to/zrnemf"); }, true},
      {"a link in a folder step", "to/linked/key", [&] { Link(dir_ + "/secret", "to/linked"); }, false},
      {"a folder of that name", "to/full", [] {}, false},
      {"a new name in a new folder", "to/made/y.so", [] {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.plant();
    FileDescriptor to = Folder("to");
    why.clear();
    // substr(3) cuts off "to/", because the target is resolved from the descriptor of that folder:
    // "to/made/y.so" becomes "made/y.so". One source descriptor serves all the cases, so each copy
    // must deliver the full text whatever the copy before it did to the read position.
    EXPECT_EQ(c.copied, SafeFiles::CopyInto(source.get(), to.get(), c.target.substr(3), 0775,
                                            SafeFiles::kKeepGroup, &why))
        << why;
    ExpectSecretUntouched();
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(SafeFiles::ExistsAt(base_.get(), "secret/new"));
    if (c.copied) {
      EXPECT_FALSE(IsLink(dir_ + "/" + c.target));
      EXPECT_EQ("new content", Read(dir_ + "/" + c.target));
      EXPECT_EQ(0775u, ModeOf(dir_ + "/" + c.target));
    }
    // Checked after refused copies as well, so a failure has to clear away its temporary file too.
    for (const std::string& name : Names(dir_ + "/to"))
      EXPECT_EQ(std::string::npos, name.find(".fixdeploy-")) << "a temporary file is left: " << name;
  }
  EXPECT_EQ("x", Read(dir_ + "/to/full/x"));
}

TEST_F(SafeFilesTest, ATreeCopyMakesLinksAgainAsLinksAndRefusesOtherKinds) {
  Write("from/a.so", "a");
  Write("from/sub/b.so", "b");
  Link(dir_ + "/secret/key", "from/stolen.so");
  // A link to a folder is the harder case: a copy that descended into it would place a readable
  // copy of the key in the new tree.
  Link(dir_ + "/secret", "from/stolenfolder");
  FileDescriptor from = Folder("from"), to = Folder("to");
  std::string why;
  ASSERT_TRUE(SafeFiles::CopyTree(from.get(), to.get(), 0775, SafeFiles::kKeepGroup, &why)) << why;
  EXPECT_EQ("a", Read(dir_ + "/to/a.so"));
  EXPECT_EQ("b", Read(dir_ + "/to/sub/b.so"));
  EXPECT_TRUE(IsLink(dir_ + "/to/stolen.so"));
  EXPECT_TRUE(IsLink(dir_ + "/to/stolenfolder"));

  // Group and mode given to the copy never reach a link's target.
  ASSERT_TRUE(SafeFiles::GiveTree(to.get(), 0775, SafeFiles::kKeepGroup, &why)) << why;
  // Had GiveTree followed stolen.so or stolenfolder, the key or its folder would now have mode
  // 0775 instead of 0600 or 0700.
  ExpectSecretUntouched();
  EXPECT_EQ(0775u, ModeOf(dir_ + "/to/sub/b.so"));

  // The fifo is added only after the first copy has passed, so it is the one new thing that can
  // make the second copy fail, and the reason has to name it.
  ASSERT_EQ(0, mkfifo((dir_ + "/from/fifo").c_str(), 0644));
  FileDescriptor again = Folder("again");
  EXPECT_FALSE(SafeFiles::CopyTree(from.get(), again.get(), 0775, SafeFiles::kKeepGroup, &why));
  EXPECT_NE(std::string::npos, why.find("fifo"));
}

TEST_F(SafeFilesTest, ARemovalTakesLinksAwayAndLeavesTheirTargets) {
  Write("gone/a.so", "a");
  // A removal that descended through this link would delete secret/key. The link one level deeper
  // tests the same for a file.
  Link(dir_ + "/secret", "gone/sub");
  Link(dir_ + "/secret/key", "gone/deeper/key");
  std::string why;
  EXPECT_TRUE(SafeFiles::RemoveTree(base_.get(), "gone", &why)) << why;
  EXPECT_FALSE(SafeFiles::ExistsAt(base_.get(), "gone"));
  ExpectSecretUntouched();
  // A name that does not exist counts as removed, so a caller need not look first.
  EXPECT_TRUE(SafeFiles::RemoveTree(base_.get(), "never-there", &why));
}

// Each folder is judged three times: itself, a bin folder of mode 0755 inside it, and a link to
// that bin. The sticky case counts as trusted because in a sticky folder only the owner of an
// entry, the owner of the folder or root may rename or delete it. The usual /tmp, which is above
// all of these folders, has that mode as well.
TEST_F(SafeFilesTest, AFolderIsTrustedOnlyWhenOnlyRootMayChangeItAndEveryFolderAbove) {
  struct Case {
    const char* label;
    const char* folder;
    mode_t mode;
    uid_t owner;  // of the folder; its parent stays the test's
    bool trusted;
  } cases[] = {
      {"0755 of the installer", "own", 0755, geteuid(), true},
      {"sticky and open to all", "sticky", 01777, geteuid(), true},
      {"writable by all", "open", 0777, geteuid(), false},
      {"another account's", "account", 0755, 65534, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = dir_ + "/" + c.folder;
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    // mkdir applies the umask, which would normally take the write bits from 0777; chmod sets the
    // mode exactly.
    ASSERT_EQ(0, chmod(path.c_str(), c.mode));
    if (c.owner != geteuid() && chown(path.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      ADD_FAILURE() << "the test must run as root to give a folder to another account";
      continue;
    }
    std::string resolved, why;
    EXPECT_EQ(c.trusted, SafeFiles::IsRootsAlone(path, &resolved, &why)) << why;
    // A folder below inherits the verdict of the folders above.
    ASSERT_EQ(0, mkdir((path + "/bin").c_str(), 0755));
    EXPECT_EQ(c.trusted, SafeFiles::IsRootsAlone(path + "/bin", &resolved, &why)) << why;
    // A link to it is judged by where it leads.
    ASSERT_EQ(0, symlink((path + "/bin").c_str(), (dir_ + "/" + c.folder + "-link").c_str()));
    EXPECT_EQ(c.trusted, SafeFiles::IsRootsAlone(dir_ + "/" + c.folder + "-link", &resolved, &why)) << why;
    // The resolved path is expected in the refused cases too, so it does not depend on the
    // verdict.
    EXPECT_EQ(path + "/bin", resolved);
  }
}

// The update reads each package file through the descriptor its check
// opened: a name turned into a link to a root-only file after the check
// (the moment is made deterministic by the test hook) is never read.
std::string g_swapFolder;
// Takes no argument, so g_swapFolder must be set before the hook can run. It aborts when a swap
// fails, because the test would otherwise pass with plain files still in place and prove nothing.
void SwapPackageFilesForLinks() {
  for (const char* name : {"a.so", "new/d.so"}) {
    std::string path = g_swapFolder + "/pkg/FileGroup1/" + name;
    if (unlink(path.c_str()) != 0 || symlink((g_swapFolder + "/secret/key").c_str(), path.c_str()) != 0) abort();
  }
}

TEST_F(SafeFilesTest, APackageFileSwappedForALinkAfterItsCheckIsNotRead) {
  std::string install = dir_ + "/zrn", program = install + "/program/V5.6.1.100", data = dir_ + "/data";
  Write("zrn/program/V5.6.1.100/a.so", "old a");
  ASSERT_EQ(0, symlink(program.c_str(), (install + "/program/latest").c_str()));
  Write("data/notes.ini", "[Notes]\nDirectory=" + data + "\nNotesProgram=" + dir_ + "/domino\n");
  Write("data/zrntemp/.keep", "");
  for (const char* db : zrn55GmNtfList) Write("data/zrn/" + std::string(db) + ".nsf", "");
  Write("zrnsysV3.ini", "[ZRNInstances]\nZRNInstanceList=one\n[one]\nProductPath=" + install +
                            "\nProductVersion=V5.6.1\nInstallType=64-bit\nDomSvrIZRNCount=1\nDomSvrIZRNSecs=P1\n"
                            "P1=" + data + "/notes.ini\n");
  InstanceList::SetPath(dir_ + "/zrnsysV3.ini");
  Write("pkg/FixDeploy", "installer", 0700);
  for (bool newFolder : {false, true}) {
    SCOPED_TRACE(newFolder ? "into a new folder" : "in place");
    // Fresh plain files (the previous round left links in their place).
    unlink((dir_ + "/pkg/FileGroup1/a.so").c_str());
    // Needed before Write, which follows links: without the two unlinks the second round would
    // write "new a" and "new d" into secret/key. In the first round there is nothing to remove and
    // the failure is ignored.
    unlink((dir_ + "/pkg/FileGroup1/new/d.so").c_str());
    Write("pkg/FileGroup1/a.so", "new a");
    Write("pkg/FileGroup1/new/d.so", "new d");
    Write("pkg/FileGroup1/zrnpatch.ini", std::string("[Config]\nFiles=a.so,new/d.so\n") +
                                             (newFolder ? "BuildNumber=102\n" : "BuildNumber=101\nCreateNewFolder=0\n") +
                                             "[END]\n");
    g_swapFolder = dir_;
    FixdeployProgram::SetAfterPackageCheckHook(SwapPackageFilesForLinks);
    char* cwd = getcwd(nullptr, 0);
    // Run gets no path as an argument; the package is the current folder, so the test moves there
    // and back.
    ASSERT_EQ(0, chdir((dir_ + "/pkg").c_str()));
    const char* argv[] = {"fixdeploy"};
    int result = FixdeployProgram::Run(1, argv);
    ASSERT_EQ(0, chdir(cwd));
    free(cwd);
    FixdeployProgram::SetAfterPackageCheckHook(nullptr);
    // The instance list is a global that outlives the run, so it is emptied before the next round.
    g_lstZRKQIns.clear();
    EXPECT_EQ(0, result) << Read(FixdeployLog::PathOfToday());
    std::string folder = newFolder ? install + "/program/V5.6.1.102" : program;
    EXPECT_EQ("new a", Read(folder + "/a.so"));
    EXPECT_EQ("new d", Read(folder + "/new/d.so"));
    EXPECT_FALSE(IsLink(folder + "/a.so"));
    ExpectSecretUntouched();
  }
}

// The calls of the switch to the account, made harmless: the test stays
// root, the program it runs reports its environment.
int FakeStat(const char* path, struct stat* info) {
  // The real stat still runs, so a missing file fails as usual. Only the owner is replaced, by an
  // id that is not root's.
  if (::stat(path, info) != 0) return -1;
  info->st_uid = 65534;
  return 0;
}
struct passwd* NoAccount(uid_t) { return nullptr; }
int Pass(const char*, gid_t) { return 0; }
int PassGroups(size_t, const gid_t*) { return 0; }
int PassId(unsigned) { return 0; }

TEST_F(SafeFilesTest, TheProgramRunForTheAccountGetsNoneOfRootsEnvironment) {
  std::string program = dir_ + "/domino";
  Write("domino/server", "#!/bin/sh\nenv > '" + dir_ + "/env.txt'\n", 0755);
  Write("notes.ini", "[Notes]\n");
  ServerControl::SetOwnerSwitchCalls({FakeStat, NoAccount, Pass, PassGroups, PassId, PassId});
  // Most of these change how the dynamic loader, a shell or Python starts. The last one means
  // nothing to any of them, so it can only be absent if unlisted names are dropped as well.
  const char* inherited[] = {"LD_PRELOAD", "LD_AUDIT", "BASH_ENV", "ENV", "IFS", "PYTHONPATH", "FIXDEPLOY_ROOT_ONLY"};
  for (const char* name : inherited) setenv(name, "/nonexistent/from-root", 1);
  RunDominoCommand((dir_ + "/notes.ini").c_str(), program.c_str(), "show server");
  // Removed before the cleanup starts a shell, which would inherit them.
  for (const char* name : inherited) unsetenv(name);
  ServerControl::SetOwnerSwitchCalls(ServerControl::SystemCalls());

  std::set<std::string> names;
  std::istringstream lines(Read(dir_ + "/env.txt"));
  std::string libraryPath;
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(0, line.find('='));
    if (name == "PWD" || name == "SHLVL" || name == "_" || name == "OLDPWD") continue;  // the shell's own
    names.insert(name);
    if (name == "LD_LIBRARY_PATH") libraryPath = line.substr(line.find('=') + 1);
  }
  // Compares the whole set, so a missing variable fails the test just as an extra one does.
  EXPECT_EQ((std::set<std::string>{"HOME", "LANG", "LD_LIBRARY_PATH", "LOGNAME", "PATH", "SHELL", "USER"}), names);
  EXPECT_EQ(program, libraryPath);
}

}  // namespace
