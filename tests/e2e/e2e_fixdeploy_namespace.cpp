// The hotfix installer as the administrator runs it: as root, against a
// running simulated server whose notes.ini belongs to an unprivileged user,
// with the machine's fixed paths /etc/zrnsysV3.ini and /var/log. The test
// process moves into a private mount namespace first: /etc is an overlay
// whose writes land in the test's folder, /var/log a folder of the test.
// Cases: an update into a new program folder that stops and restarts the
// product's tasks as the notes.ini owner, its rollback, a lower build, and
// packages that must be refused before anything changes; and the attacks
// of the account: a program folder of its own in notes.ini with links to a
// root file, links planted in the group-writable product tree to a
// root-only file, and steps that fail and must fail the instance.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FixdeployLog.h"
#include "InstanceList.h"
#include "ServerControl.h"
#include "console_socket.h"
#include "e2e_support.h"
#include "ini_file.h"

namespace {

const uid_t kOwner = 65534;  // nobody: the notes.ini owner and the server's user
const gid_t kProductGroupId = 64990;

// The installer's log of today, as named in /var/log.
std::string LogName() {
  std::string path = FixdeployLog::PathOfToday();
  return path.substr(path.rfind('/') + 1);
}

// What a path of the machine holds, read through a descriptor of its folder
// opened before the namespace was entered: "-" when absent.
std::string HostFile(int folder, const std::string& name) {
  int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "-";
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Every entry below a folder: path, type, mode, owner, group, and the
// content or the link target.
std::string* g_snapshot = nullptr;
int AddToSnapshot(const char* path, const struct stat* info, int, struct FTW*) {
  std::ostringstream line;
  line << path << " " << std::oct << info->st_mode << std::dec << " " << info->st_uid << ":" << info->st_gid << " ";
  if (S_ISLNK(info->st_mode)) {
    char target[1024] = {0};
    ssize_t n = readlink(path, target, sizeof target - 1);
    line << "-> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  } else if (S_ISREG(info->st_mode)) {
    line << std::hash<std::string>()(e2e::ReadFile(path));
  }
  *g_snapshot += line.str() + "\n";
  return 0;
}
std::string Snapshot(const std::string& folder) {
  std::string text;
  g_snapshot = &text;
  nftw(folder.c_str(), AddToSnapshot, 16, FTW_PHYS);
  g_snapshot = nullptr;
  return text;
}

class FixdeployNamespaceE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) {
      skip_ = "a private mount namespace needs root; run the test as root";
      return;
    }
    hostEtc_ = open("/etc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    hostLog_ = open("/var/log", O_PATH | O_DIRECTORY | O_CLOEXEC);
    hostBefore_ = HostState();
    if (unshare(CLONE_NEWNS) != 0) {
      if (errno == EPERM) skip_ = "mount namespaces are not allowed here (unshare: EPERM)";
      else setupError_ = std::string("unshare: ") + strerror(errno);
      return;
    }
    char pattern[] = "/tmp/fixdeploy_ns_XXXXXX";
    if (mkdtemp(pattern) == nullptr || chmod(pattern, 0755) != 0) {
      setupError_ = "cannot make the test folder";
      return;
    }
    root_ = pattern;
    for (const char* sub : {"/etc-upper", "/etc-work", "/varlog"}) mkdir((root_ + sub).c_str(), 0755);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      setupError_ = std::string("cannot make the mounts private: ") + strerror(errno);
      return;
    }
    // An overlay keeps every file of /etc readable; where the kernel has
    // none, a copy of /etc is bound over it instead.
    std::string overlay = "lowerdir=/etc,upperdir=" + root_ + "/etc-upper,workdir=" + root_ + "/etc-work";
    etcStore_ = root_ + "/etc-upper";
    if (mount("overlay", "/etc", "overlay", 0, overlay.c_str()) != 0) {
      etcStore_ = root_ + "/etc-copy";
      if (system(("cp -a /etc '" + etcStore_ + "'").c_str()) != 0 ||
          mount(etcStore_.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
        setupError_ = std::string("cannot mount a private /etc: ") + strerror(errno);
        return;
      }
    }
    if (mount((root_ + "/varlog").c_str(), "/var/log", nullptr, MS_BIND, nullptr) != 0) {
      setupError_ = std::string("cannot mount a private /var/log: ") + strerror(errno);
      return;
    }
    // The product's group, known only inside the namespace.
    std::ofstream("/etc/group", std::ios::app) << "zrngroup:x:" << kProductGroupId << ":\n";
  }
  static void TearDownTestSuite() {
    if (!root_.empty()) {
      umount2("/var/log", MNT_DETACH);
      umount2("/etc", MNT_DETACH);
    }
    if (hostEtc_ >= 0) {
      EXPECT_EQ(hostBefore_, HostState()) << "the machine's /etc or /var/log changed";
      close(hostEtc_);
      close(hostLog_);
    }
    if (!root_.empty() && !::testing::UnitTest::GetInstance()->Failed()) {
      EXPECT_EQ(0, system(("rm -rf '" + root_ + "'").c_str()));
    }
  }
  static std::string HostState() {
    return HostFile(hostEtc_, "zrnsysV3.ini") + "|" + HostFile(hostEtc_, "group") + "|" +
           HostFile(hostLog_, LogName());
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    // The Domino program folder: a copy of the simulated server's, with
    // the product's real-time tasks only (the monitor, the scheduler and
    // the others stay out of this test).
    domino_ = root_ + "/domino";
    ASSERT_EQ(0, system(("rm -rf '" + domino_ + "' && cp -a '" DOMSIM_BIN_DIR "' '" + domino_ + "'").c_str()));
    for (const char* task : {"zrnmon", "zrnsch", "zrnhg", "zrnzelk", "zrnupd", "zrndbs", "zrntest", "fixdeploy"})
      unlink((domino_ + "/" + task).c_str());
    data_ = root_ + "/data";
    ASSERT_EQ(0, system(("rm -rf '" + data_ + "'").c_str()));
    std::string output;
    ASSERT_EQ(0, Run({domino_ + "/domsim", "setup", data_, "--product"}, ".", &output)) << output;
    install_ = data_ + "/zrninstall";
    ASSERT_EQ(0, system(("chown -R " + std::to_string(kOwner) + ":" + std::to_string(kOwner) + " '" + data_ + "'").c_str()));
    std::ofstream("/etc/zrnsysV3.ini") << "[ZRNInstances]\nZRNInstanceList=ZRN1\n[ZRN1]\nProductPath=" << install_
                                       << "/\nProductVersion=V5.6.1\nInstallType=64-bit\nDomSvrIZRNCount=1\n"
                                          "DomSvrIZRNSecs=Partition1\nPartition1=" << data_ << "/notes.ini\n";
    ASSERT_TRUE(e2e::ReadFile(etcStore_ + "/zrnsysV3.ini").find("ZRN1") != std::string::npos)
        << "the instance list is written into the namespace's /etc";
    std::string latest = LinkTarget(install_ + "/program/latest");
    oldFolder_ = latest[0] == '/' ? latest : install_ + "/program/" + latest;
    oldBuild_ = std::stoi(latest.substr(latest.find_last_of('.') + 1));
    StartServer();
  }
  void TearDown() override {
    if (server_ > 0) {
      std::string answer, error;
      domsim::ConsoleClient::Send(data_, "quit", &answer, &error);
      e2e::AwaitServerStop(server_);
    }
  }

  static std::string LinkTarget(const std::string& path) {
    char target[1024] = {0};
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    std::string text = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  }
  // Runs a program in a folder; its exit status (0-255), output in *output.
  static int Run(const std::vector<std::string>& argv, const std::string& folder, std::string* output = nullptr) {
    std::string outFile = root_ + "/run.out";
    pid_t child = fork();
    if (child == 0) {
      int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(folder.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = e2e::ReadFile(outFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The server of the data folder, run as the notes.ini owner.
  void StartServer() {
    server_ = fork();
    if (server_ == 0) {
      int out = open((root_ + "/server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(out, 1);
      dup2(out, 2);
      if (setgroups(0, nullptr) != 0 || setgid(kOwner) != 0 || setuid(kOwner) != 0) _exit(126);
      std::string server = domino_ + "/server";
      execl(server.c_str(), "server", data_.c_str(), "--no-stdin", "--grace", "10", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(server_, 0);
    ASSERT_TRUE(e2e::WaitUntil([&] { return Runs("zrnreal") && Runs("zrnemf"); }, 60000)) << Logs();
  }
  bool Runs(const char* task) const { return IsZRNRun(data_.c_str(), task) != 0; }
  std::vector<pid_t> Tasks(const char* task) const { return e2e::TaskProcesses(data_, task); }
  std::string Logs() const { return e2e::ReadFile(data_ + "/console.log") + e2e::ReadFile(root_ + "/server.out"); }
  std::string InstallerLog() const { return e2e::ReadFile(root_ + "/varlog/" + LogName()); }
  // Everything an update may change: the install folder's program and
  // hotfix folders and the Domino program folder.
  std::string Tree() const {
    return Snapshot(install_ + "/program") + Snapshot(install_ + "/hotfix") + Snapshot(domino_);
  }

  // The package folder <root>/<name>: the installer as FixDeploy, and
  // FileGroup1 with the hotfix's files and its description.
  std::string Package(const std::string& name, int build, const std::string& files) {
    std::string package = root_ + "/" + name;
    EXPECT_EQ(0, system(("rm -rf '" + package + "' && mkdir -p '" + package + "/FileGroup1/notes'").c_str()));
    EXPECT_EQ(0, system(("cp '" FIXDEPLOY_PROGRAM "' '" + package + "/FixDeploy'").c_str()));
    std::ofstream(package + "/FileGroup1/zrnhotfix.txt") << "hotfix " << build << "\n";
    std::ofstream(package + "/FileGroup1/notes/changes.txt") << "what the hotfix mends\n";
    std::ofstream(package + "/FileGroup1/readme_zrkq5_linux.txt") << "read me\n";
    std::ofstream(package + "/FileGroup1/zrnpatch.ini")
        << "[Config]\nFiles=" << files << "\nBuildNumber=" << build << "\nDatabases=zrtime.nsf\nUpdateExt=0\n[END]\n";
    return package;
  }

  static std::string root_, skip_, setupError_, hostBefore_;
  static std::string etcStore_;  // where the namespace's writes to /etc land
  static int hostEtc_, hostLog_;
  std::string domino_, data_, install_, oldFolder_;
  int oldBuild_ = 0;
  pid_t server_ = 0;
};
std::string FixdeployNamespaceE2E::root_, FixdeployNamespaceE2E::skip_, FixdeployNamespaceE2E::setupError_,
    FixdeployNamespaceE2E::hostBefore_, FixdeployNamespaceE2E::etcStore_;
int FixdeployNamespaceE2E::hostEtc_ = -1, FixdeployNamespaceE2E::hostLog_ = -1;

const int kRefused = 212;  // -300 as the shell sees it

TEST_F(FixdeployNamespaceE2E, AnUpdateRestartsTheTasksAsTheOwnerIntoANewFolderAndItsRollbackTakesItOff) {
  int build = oldBuild_ + 1;
  std::string package = Package("hotfix", build, "zrnhotfix.txt,notes/changes.txt");
  std::vector<pid_t> realBefore = Tasks("zrnreal");
  ASSERT_FALSE(realBefore.empty());
  std::string output;
  ASSERT_EQ(0, Run({package + "/FixDeploy"}, package, &output)) << output << InstallerLog() << Logs();
  EXPECT_TRUE(output.empty()) << "the installer prints nothing but progress dots: " << output;

  std::string folder = install_ + "/program/V5.6.1." + std::to_string(build);
  EXPECT_EQ(folder, LinkTarget(install_ + "/program/latest"));
  EXPECT_EQ("hotfix " + std::to_string(build) + "\n", e2e::ReadFile(folder + "/zrnhotfix.txt"));
  EXPECT_EQ("what the hotfix mends\n", e2e::ReadFile(folder + "/notes/changes.txt"));
  std::string description = e2e::ReadFile(oldFolder_ + "/zrnpatch.ini");
  EXPECT_NE(std::string::npos, description.find("BuildNumber=" + std::to_string(oldBuild_)));
  EXPECT_EQ(description, e2e::ReadFile(folder + "/zrnpatch.ini")) << "the new folder starts as a copy of the old one";
  struct stat info;
  ASSERT_EQ(0, stat((folder + "/zrnhotfix.txt").c_str(), &info));
  EXPECT_EQ(0775u, info.st_mode & 07777);
  EXPECT_EQ(kProductGroupId, info.st_gid);
  ASSERT_EQ(0, stat((install_ + "/hotfix/FixDeploy").c_str(), &info));
  EXPECT_EQ(0755u, info.st_mode & 07777);
  EXPECT_EQ(0u, info.st_uid);
  EXPECT_EQ(e2e::ReadFile(package + "/FileGroup1/zrnpatch.ini"),
            e2e::ReadFile(install_ + "/hotfix/B" + std::to_string(build) + "/FileGroup1/zrnpatch.ini"));

  // The tasks were stopped and loaded again through the server, each
  // command run as the notes.ini owner.
  std::string log = InstallerLog();
  // (The line the child writes after its switch is lost: the log is root's.)
  EXPECT_NE(std::string::npos, log.find("stat: over, uid is: " + std::to_string(kOwner))) << log;
  EXPECT_EQ(std::string::npos, log.find("Cannot set the")) << log;
  EXPECT_NE(std::string::npos, log.find("Submit command 'LD_LIBRARY_PATH=" + domino_ + " " + domino_ + "/server =" +
                                        data_ + "/notes.ini -c \"te zrnreal quit\"' to restart the ZRN"));
  ASSERT_TRUE(e2e::WaitUntil([&] { return Runs("zrnreal") && Runs("zrnemf"); }, 30000)) << Logs();
  EXPECT_TRUE(e2e::AllGone(realBefore)) << "zrnreal was restarted";
  for (pid_t pid : Tasks("zrnreal")) {
    ASSERT_EQ(0, stat(("/proc/" + std::to_string(pid)).c_str(), &info));
    EXPECT_EQ(kOwner, info.st_uid) << "the restarted task runs as the notes.ini owner";
  }
  EXPECT_NE(std::string::npos, log.find("Update (" + install_ + ") successfully"));

  // The rollback, run from the copy the update left.
  std::vector<pid_t> realUpdated = Tasks("zrnreal");
  ASSERT_EQ(0, Run({install_ + "/hotfix/FixDeploy", "/u", install_ + "/hotfix/B" + std::to_string(build)}, root_, &output))
      << output << InstallerLog() << Logs();
  EXPECT_NE(0, access(folder.c_str(), F_OK)) << "the hotfix's program folder is gone";
  EXPECT_EQ(oldFolder_, LinkTarget(install_ + "/program/latest"));
  EXPECT_NE(0, access((install_ + "/hotfix/B" + std::to_string(build)).c_str(), F_OK));
  EXPECT_NE(0, access((install_ + "/program/V5.6.1.0000").c_str(), F_OK));
  log = InstallerLog();
  EXPECT_NE(std::string::npos, log.find("All ZRN quit.")) << log;
  EXPECT_NE(std::string::npos, log.find("Rollback (" + install_ + ") successfully")) << log;
  ASSERT_TRUE(e2e::WaitUntil([&] { return Runs("zrnreal") && Runs("zrnemf"); }, 30000)) << Logs();
  EXPECT_TRUE(e2e::AllGone(realUpdated)) << "zrnreal was stopped before the folder went and loaded again";
}

TEST_F(FixdeployNamespaceE2E, LowerBuildsAndUnsafeOrIncompletePackagesAreRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    int build;
    std::string files;
    const char* logged;
  } cases[] = {
      {"lower build", oldBuild_ - 1, "zrnhotfix.txt", "The current program version is newer than that in this package."},
      {"same build", oldBuild_, "zrnhotfix.txt", "The current program version is newer than that in this package."},
      {"path out of the package", oldBuild_ + 1, "zrnhotfix.txt,../../data/notes.ini",
       "A file of the package is outside its folder."},
      {"missing file", oldBuild_ + 1, "zrnhotfix.txt,gone.so", "A file of the package is missing."},
  };
  size_t logBefore = InstallerLog().size();
  std::string before = Tree();
  ASSERT_FALSE(before.empty());
  std::vector<pid_t> real = Tasks("zrnreal");
  for (const Case& c : cases) {
    std::string package = Package("refused", c.build, c.files);
    std::string output;
    EXPECT_EQ(kRefused, Run({package + "/FixDeploy"}, package, &output)) << c.name << output;
    EXPECT_EQ(before, Tree()) << c.name;
    EXPECT_NE(std::string::npos, InstallerLog().find(c.logged, logBefore)) << c.name;
  }
  EXPECT_EQ(real, Tasks("zrnreal")) << "no task was stopped";
  EXPECT_EQ(std::string::npos, InstallerLog().find("Submit command", logBefore)) << "no console command was sent";
}



// The attacks of a local account on the root installer, each in the
// namespace's private /etc and /var/log.
class FixdeployAttackE2E : public FixdeployNamespaceE2E {
 protected:
  // A root-owned 0644 file of the machine the account must not change.
  std::string Victim() {
    std::string victim = "/etc/zrnvictim";
    std::ofstream(victim) << "the machine's own content\n";
    EXPECT_EQ(0, chmod(victim.c_str(), 0644));
    return victim;
  }
  // A root-only file (0600 in a 0700 folder) the account must not read.
  std::string Secret() {
    std::string folder = root_ + "/rootonly";
    mkdir(folder.c_str(), 0700);
    EXPECT_EQ(0, chmod(folder.c_str(), 0700));
    std::ofstream(folder + "/key") << kSecretText;
    EXPECT_EQ(0, chmod((folder + "/key").c_str(), 0600));
    return folder + "/key";
  }
  void ExpectSecretKept() {
    EXPECT_EQ(kSecretText, e2e::ReadFile(root_ + "/rootonly/key"));
    struct stat info;
    ASSERT_EQ(0, stat((root_ + "/rootonly/key").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_EQ(0u, info.st_uid);
  }
  // NotesProgram of the partition's notes.ini, which stays the account's;
  // written under the lock the running server's own writers take.
  void SetNotesProgram(const std::string& folder) {
    int lockFd = open((data_ + "/.notes.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lockFd, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(lockFd, F_SETLKW, &lock) != 0) ASSERT_EQ(EINTR, errno);
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{lockFd};
    domsim::IniFile ini;
    ASSERT_TRUE(ini.Load(data_ + "/notes.ini"));
    ini.Set("NotesProgram", folder);
    ASSERT_TRUE(ini.Save(data_ + "/notes.ini"));
    ASSERT_EQ(0, chown((data_ + "/notes.ini").c_str(), kOwner, kOwner));
  }
  // The folders of the account or writable by it, as the account makes
  // them: mode, then owner.
  void MakeFolder(const std::string& path, mode_t mode, uid_t owner) {
    ASSERT_EQ(0, system(("mkdir -p '" + path + "'").c_str()));
    ASSERT_EQ(0, chmod(path.c_str(), mode));
    ASSERT_EQ(0, chown(path.c_str(), owner, owner));
  }
  std::string CurrentFolder() {
    std::string latest = LinkTarget(install_ + "/program/latest");
    return latest[0] == '/' ? latest : install_ + "/program/" + latest;
  }
  int Update(const std::string& package, std::string* output) {
    return Run({package + "/FixDeploy"}, package, output);
  }
  std::string Success() const { return "Update (" + install_ + ") successfully"; }
  // One more setting in the package description's Config section.
  static void Describe(const std::string& package, const std::string& setting) {
    std::string path = package + "/FileGroup1/zrnpatch.ini";
    std::string text = e2e::ReadFile(path);
    std::string key = setting.substr(0, setting.find('=') + 1);
    size_t line = text.find("\n" + key);
    if (line != std::string::npos) text.erase(line + 1, text.find('\n', line + 1) - line);
    size_t end = text.find("[END]");
    ASSERT_NE(std::string::npos, end);
    std::ofstream(path) << text.substr(0, end) << setting << "\n" << text.substr(end);
  }

  static constexpr const char* kSecretText = "root only: 5f1c secret\n";
};

// Every plain file below a folder, links not followed: its content.
std::vector<std::string>* g_contents = nullptr;
int AddContent(const char* path, const struct stat* info, int, struct FTW*) {
  if (S_ISREG(info->st_mode)) g_contents->push_back(std::string(path) + "\n" + e2e::ReadFile(path));
  return 0;
}
std::vector<std::string> Contents(const std::string& folder) {
  std::vector<std::string> contents;
  g_contents = &contents;
  nftw(folder.c_str(), AddContent, 16, FTW_PHYS);
  g_contents = nullptr;
  return contents;
}

TEST_F(FixdeployAttackE2E, AProgramFolderTheAccountMayChangeIsNeverWrittenAsRoot) {
  std::string victim = Victim();
  struct Case {
    const char* name;
    std::string folder;
    std::function<void(const std::string&)> make;
    const char* step;  // the package setting that writes into the folder
  } cases[] = {
      {"the account's own folder", data_ + "/mybin", [&](const std::string& f) { MakeFolder(f, 0755, kOwner); },
       "UpdateLoader=1"},
      {"the account's own folder, extension manager", data_ + "/mybin2",
       [&](const std::string& f) { MakeFolder(f, 0755, kOwner); }, "UpdateExt=1"},
      {"a root folder anyone may write", root_ + "/openbin", [&](const std::string& f) { MakeFolder(f, 0777, 0); },
       "UpdateLoader=1"},
      {"a root folder below the account's", data_ + "/mine/bin",
       [&](const std::string& f) {
         MakeFolder(data_ + "/mine", 0755, kOwner);
         MakeFolder(f, 0755, 0);
       },
       "UpdateLoader=1"},
      {"a link to a folder of the account's", data_ + "/linkbin",
       [&](const std::string& f) {
         MakeFolder(data_ + "/real/bin", 0755, kOwner);
         ASSERT_EQ(0, symlink((data_ + "/real/bin").c_str(), f.c_str()));
       },
       "UpdateLoader=1"},
  };
  // The account's loader and extension manager in the group-writable tree.
  std::ofstream(oldFolder_ + "/loader") << "#!/bin/sh\n# the account's content\n";
  std::ofstream(oldFolder_ + "/libzrnext.so") << "the account's content\n";
  int build = oldBuild_ + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(c.folder);
    std::string real = LinkTarget(c.folder);
    std::string inside = real.empty() ? c.folder : real;
    // Its loaders lead to the victim; the renamed names are folders that
    // cannot be replaced, so a rename aside fails and the link stays.
    for (const char* name : {"zrnreal", "zrnemf", "libzrnext.so"}) {
      ASSERT_EQ(0, symlink(victim.c_str(), (inside + "/" + name).c_str()));
      MakeFolder(inside + "/" + name + "_1/full", 0755, kOwner);
    }
    SetNotesProgram(c.folder);
    std::string before = Tree();
    size_t logBefore = InstallerLog().size();
    std::string package = Package("attack", build, "zrnhotfix.txt");
    Describe(package, c.step);
    std::string output;
    EXPECT_EQ(kRefused, Update(package, &output)) << output;
    EXPECT_EQ("the machine's own content\n", e2e::ReadFile(victim));
    struct stat info;
    ASSERT_EQ(0, stat(victim.c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 07777);
    std::string log = InstallerLog().substr(logBefore);
    EXPECT_NE(std::string::npos, log.find("may be changed by others; nothing is written there.")) << log;
    EXPECT_EQ(std::string::npos, log.find(Success())) << log;
    EXPECT_EQ(before, Tree()) << "refused before anything changed";
  }
}

TEST_F(FixdeployAttackE2E, LinksPlantedInTheProductTreeNeverCopyARootOnlyFile) {
  std::string secret = Secret();
  struct Case {
    const char* name;
    const char* planted;  // in the newest program folder
    std::string target;
    std::string files;  // the package's list
    int result;         // a file that can only be written through a link fails the update
  } cases[] = {
      {"a link beside the program files", "stolen.so", secret, "zrnhotfix.txt", 0},
      {"a link to a root-only folder", "stolen", root_ + "/rootonly", "zrnhotfix.txt", 0},
      {"a listed file that is a link", "listed.so", secret, "zrnhotfix.txt,listed.so", 0},
      {"a link in a listed file's folder", "deep", root_ + "/rootonly", "zrnhotfix.txt,deep/key", kRefused},
  };
  int build = oldBuild_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string current = CurrentFolder();
    ASSERT_EQ(0, symlink(c.target.c_str(), (current + "/" + c.planted).c_str()));
    std::string package = Package("planted", ++build, c.files);
    std::ofstream(package + "/FileGroup1/listed.so") << "the hotfix's listed.so\n";
    ASSERT_EQ(0, system(("mkdir -p '" + package + "/FileGroup1/deep'").c_str()));
    std::ofstream(package + "/FileGroup1/deep/key") << "the hotfix's deep/key\n";
    std::string output;
    std::string latest = LinkTarget(install_ + "/program/latest");
    ASSERT_EQ(c.result, Update(package, &output)) << output << InstallerLog();
    ExpectSecretKept();
    for (const std::string& content : Contents(install_))
      EXPECT_EQ(std::string::npos, content.find(kSecretText)) << "copied out: " << content.substr(0, content.find('\n'));
    std::string fresh = install_ + "/program/V5.6.1." + std::to_string(build);
    unlink((current + "/" + c.planted).c_str());
    if (c.result != 0) {
      EXPECT_EQ(latest, LinkTarget(install_ + "/program/latest"));
      EXPECT_NE(0, access(fresh.c_str(), F_OK)) << "the half-made folder is gone";
      continue;
    }
    EXPECT_EQ(fresh, LinkTarget(install_ + "/program/latest"));
    struct stat info;
    if (c.files.find(c.planted) == std::string::npos) {
      ASSERT_EQ(0, lstat((fresh + "/" + c.planted).c_str(), &info));
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << "a link is made again as a link";
    }
  }
}

TEST_F(FixdeployAttackE2E, AFailedStepFailsTheInstanceAndSaysWhich) {
  struct Case {
    const char* name;
    std::string extra;  // of the package description
    std::function<void(int build)> block;
    const char* step;
  } cases[] = {
      {"the backup folder's place holds a file", "",
       [&](int build) {
         ASSERT_EQ(0, system(("mkdir -p '" + install_ + "/hotfix'").c_str()));
         std::ofstream(install_ + "/hotfix/B" + std::to_string(build)) << "not a folder\n";
       },
       "Error: The step (make the backup folder) failed"},
      {"a renamed file's place holds a folder", "CreateNewFolder=0",
       [&](int) { MakeFolder(CurrentFolder() + "/zrnhotfix.txt_1/full", 0755, kOwner); },
       "Error: The step (rename a program file) failed"},
      {"a listed file's folder is a file in the new folder", "",
       [&](int) { std::ofstream(CurrentFolder() + "/notes") << "a file where the hotfix needs a folder\n"; },
       "Error: The step (copy a package file) failed"},
  };
  int build = oldBuild_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string package = Package("failing", ++build, "zrnhotfix.txt,notes/changes.txt");
    if (!c.extra.empty()) Describe(package, c.extra);
    c.block(build);
    std::string latest = LinkTarget(install_ + "/program/latest");
    size_t logBefore = InstallerLog().size();
    std::string output;
    EXPECT_EQ(kRefused, Update(package, &output)) << output;
    std::string log = InstallerLog().substr(logBefore);
    EXPECT_NE(std::string::npos, log.find(c.step)) << log;
    EXPECT_NE(std::string::npos, log.find("Update (" + install_ + ") failed")) << log;
    EXPECT_EQ(std::string::npos, log.find(Success())) << log;
    EXPECT_EQ(latest, LinkTarget(install_ + "/program/latest")) << "the newest folder stays the running one";
    if (c.extra.empty()) {
      EXPECT_NE(0, access((install_ + "/program/V5.6.1." + std::to_string(build)).c_str(), F_OK))
          << "no half-made program folder is left";
    }
  }
}

}  // namespace
