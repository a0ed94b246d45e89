// Tests of the hotfix installer's run: the command-line modes and exit
// status, the switch to the notes.ini owner (each call checked, root
// refused), the console commands handed to a stand-in server program, the
// lock-file tests, and the update and rollback steps on a temporary
// installation tree.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FixdeployLog.h"
#include "FixdeployProgram.h"
#include "HotfixPackage.h"
#include "HotfixUpdate.h"
#include "InstanceList.h"
#include "ServerControl.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search moves on by one character after each match, so overlapping matches count: "aa" is
// found twice in "aaa", at 0 and at 1.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// lstat does not follow links, so a dangling link exists too.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Returns the text stored in the link, unresolved, so a slash at the end makes a difference to a
// comparison. readlink adds no terminating zero, hence the length from its result. Anything that
// is not a link gives an empty string.
std::string LinkOf(const std::string& path) {
  char target[1024] = {0};
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// A process that holds fcntl write locks on files until it goes away (a
// process's own locks are invisible to its lock tests).
class LockHolder {
 public:
  // The child takes all the locks and then writes one byte, and the parent waits for it, so the
  // locks are in force once the constructor returns. If any lock fails, the child exits without
  // writing, the read meets the end of the pipe and locked() stays false.
  explicit LockHolder(const std::vector<std::string>& paths) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      for (const std::string& path : paths) {
        // The descriptor stays open on purpose: closing any descriptor of a file drops the
        // process's fcntl locks on it.
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // _exit skips the exit handlers and the buffered output that the child copied from the
        // test process.
        if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
      }
      if (write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    // The parent must give up its own write end first, or the read would wait forever when the
    // child dies without writing.
    close(ready[1]);
    char byte = 0;
    locked_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() {
    // pid_ is -1 when the pipe or the fork failed, and kill with -1 would signal every process the
    // test is allowed to reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Waits until the child is gone, so its locks are released before the next step of a test.
    waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// The calls of the owner switch, recorded; each one can be made to fail.
struct FakeOwner {
  static std::vector<std::string> calls;
  static std::string failing;
  static uid_t owner;
  static bool hasAccount;

  // Asks the real stat first, so a missing file still fails. Group 4242 differs from the account's
  // 1111, so the recorded setgid shows which of the two was used.
  static int Stat(const char* path, struct stat* info) {
    if (::stat(path, info) != 0) return -1;
    info->st_uid = owner;
    info->st_gid = 4242;
    return 0;
  }
  // The entry is static because the caller keeps a pointer to it after the return, as with the
  // real getpwuid. Fields not set here are null or zero.
  static struct passwd* Getpwuid(uid_t uid) {
    static struct passwd entry;
    static char name[] = "dominoadm";
    if (!hasAccount) return nullptr;
    entry = {};
    entry.pw_name = name;
    entry.pw_uid = uid;
    entry.pw_gid = 1111;
    return &entry;
  }
  // Records the call before deciding its result, so a failed call is in the list as the last one
  // made. failing is compared as a prefix: "setgid" matches "setgid 1111" but not "setgroups 0".
  static int Result(const std::string& call) {
    calls.push_back(call);
    // An empty prefix would match each call, so the second test keeps an empty failing from
    // failing them all.
    return call.compare(0, failing.size(), failing) == 0 && !failing.empty() ? -1 : 0;
  }
  static int Initgroups(const char* user, gid_t group) {
    return Result("initgroups " + std::string(user) + " " + std::to_string(group));
  }
  static int Setgroups(size_t count, const gid_t*) { return Result("setgroups " + std::to_string(count)); }
  static int Setgid(gid_t group) { return Result("setgid " + std::to_string(group)); }
  static int Setuid(uid_t user) { return Result("setuid " + std::to_string(user)); }
  // Restores the case in which everything passes: an owner that is not root, an account that is
  // found and no failing call. Tests change single settings after calling it.
  static void Install() {
    calls.clear();
    failing.clear();
    owner = 65534;
    hasAccount = true;
    ServerControl::SetOwnerSwitchCalls({Stat, Getpwuid, Initgroups, Setgroups, Setgid, Setuid});
  }
};
std::vector<std::string> FakeOwner::calls;
std::string FakeOwner::failing;
uid_t FakeOwner::owner = 65534;
bool FakeOwner::hasAccount = true;

// The waits are recorded instead of slept, so tests can add up minutes of waiting without spending
// them.
std::vector<int> g_sleeps;
void RecordSleep(int seconds) { g_sleeps.push_back(seconds); }

class FixdeployRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fixdeploy-run-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
    FixdeployLog::SetFolder(dir_);
    InstanceList::SetPath(dir_ + "/zrnsysV3.ini");
    g_lstZRKQIns.clear();
    g_iCurIns = 0;
    FakeOwner::Install();
    g_sleeps.clear();
    ServerControl::SetSleeper(RecordSleep);
    char* cwd = getcwd(nullptr, 0);
    cwd_ = cwd;
    free(cwd);
  }
  void TearDown() override {
    // Leaves the temporary folder before it is deleted, in case a failed step left the process
    // inside it.
    ASSERT_EQ(0, chdir(cwd_.c_str()));
    ServerControl::SetOwnerSwitchCalls(ServerControl::SystemCalls());
    ServerControl::SetSleeper(nullptr);
    g_lstZRKQIns.clear();
    if (!HasFailure() && system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
  }
  void Write(const std::string& relative, const std::string& text, mode_t mode = 0644) {
    std::string path = dir_ + "/" + relative;
    ASSERT_EQ(0, system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()));
    std::ofstream(path) << text;
    ASSERT_EQ(0, chmod(path.c_str(), mode));
  }
  std::string Log() const { return Read(FixdeployLog::PathOfToday()); }

  // One instance at <dir>/zrn with program/V5.6.1.<build> holding a.so,
  // b.so and sub/c.txt, and one partition whose program folder holds a
  // stand-in server program that records each command it gets.
  void Instance(int build) {
    // Sets the member paths the tests use afterwards. The latest link is made with symlink, which
    // fails on an existing name, so a second call needs the first installation moved or removed.
    install_ = dir_ + "/zrn";
    program_ = install_ + "/program/V5.6.1." + std::to_string(build);
    Write("zrn/program/V5.6.1." + std::to_string(build) + "/a.so", "old a");
    Write("zrn/program/V5.6.1." + std::to_string(build) + "/b.so", "old b");
    Write("zrn/program/V5.6.1." + std::to_string(build) + "/sub/c.txt", "old c");
    ASSERT_EQ(0, symlink(program_.c_str(), (install_ + "/program/latest").c_str()));
    data_ = dir_ + "/data";
    // The folder name holds a space, so a path passed on without proper quoting would break the
    // run of the server.
    domino_ = dir_ + "/domino bin";
    Write("data/notes.ini", "[Notes]\nDirectory=" + data_ + "\nNotesProgram=" + domino_ + "\n");
    Write("data/zrntemp/.keep", "");
    for (const char* db : zrn55GmNtfList) Write("data/zrn/" + std::string(db) + ".nsf", "");
    Write("commands/.keep", "");
    ASSERT_EQ(0, chmod((dir_ + "/commands").c_str(), 0777));
    // Each call appends one line of six fields parted by "|": the three arguments, the library
    // path, the working folder and the user id. Commands picks the third field, the console
    // command.
    Write("domino bin/server",
          "#!/bin/sh\nprintf '%s|%s|%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$LD_LIBRARY_PATH\" \"$(pwd)\" \"$(id -u)\""
          " >> '" + dir_ + "/commands/server.txt'\n",
          0755);
    Write("zrnsysV3.ini", "[ZRNInstances]\nZRNInstanceList=one\n[one]\nProductPath=" + install_ +
                              "/\nProductVersion=V5.6.1\nInstallType=64-bit\nDomSvrIZRNCount=1\nDomSvrIZRNSecs=P1\n"
                              "P1=" + data_ + "/notes.ini\n");
  }
  // The package in <dir>/pkg: FixDeploy, and FileGroup1 with zrnpatch.ini,
  // a new a.so, new/d.so and the read-me.
  void Package(int build, const std::string& extra = "", const std::string& files = "a.so,new/d.so") {
    // files can name entries that are not written here. That is how a test describes a package
    // with a file missing.
    Write("pkg/FixDeploy", "installer", 0700);
    Write("pkg/FileGroup1/a.so", "new a");
    Write("pkg/FileGroup1/new/d.so", "new d");
    Write("pkg/FileGroup1/readme_zrkq5_linux.txt", "read me");
    Write("pkg/FileGroup1/zrnpatch.ini", "[Config]\nFiles=" + files + "\nBuildNumber=" + std::to_string(build) +
                                             "\nDatabases=zrtime.nsf\n" + extra + "[END]\n");
  }
  // Runs the installer in this process, with folder as the current one, since an update takes its
  // package from there. The argv pointers refer to the strings in args, which outlive the call.
  // The instance list is emptied afterwards, so one test can make several runs.
  int Run(const std::vector<std::string>& args, const std::string& folder) {
    EXPECT_EQ(0, chdir(folder.c_str()));
    std::vector<const char*> argv = {"fixdeploy"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    int result = FixdeployProgram::Run(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(0, chdir(cwd_.c_str()));
    g_lstZRKQIns.clear();
    return result;
  }
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    std::istringstream lines(Read(dir_ + "/commands/server.txt"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
      // A line with fewer than three fields is passed over, so commands never holds an entry that
      // did not come from a third argument.
      if (fields.size() > 2) commands.push_back(fields[2]);
    }
    return commands;
  }
  // Makes the server look alive through a lock on ~notes.lck, and each task through a lock on a
  // file such as zrnreal{77}.pid. It lasts as long as the returned holder, so the caller must keep
  // it in a variable. Afterwards the files remain, but unlocked, and count as stale.
  std::unique_ptr<LockHolder> Running(const std::vector<std::string>& tasks) {
    std::vector<std::string> paths = {data_ + "/~notes.lck"};
    for (const std::string& task : tasks) paths.push_back(data_ + "/zrntemp/" + task + "{77}.pid");
    std::unique_ptr<LockHolder> holder(new LockHolder(paths));
    EXPECT_TRUE(holder->locked());
    return holder;
  }

  std::string dir_, cwd_, install_, program_, data_, domino_;
};

// The match is exact in the number of arguments and in letter case: "/U" or a third argument after
// "/u" does not select a rollback.
TEST_F(FixdeployRunTest, OnlyExactlySlashUAndAFolderRollsBack) {
  struct Case {
    std::vector<const char*> argv;
    bool rollback;
  } cases[] = {
      {{"fixdeploy"}, false},           {{"fixdeploy", "/u"}, false},
      {{"fixdeploy", "/U", "x"}, false}, {{"fixdeploy", "/u", "x"}, true},
      {{"fixdeploy", "/u", "x", "y"}, false}, {{"fixdeploy", "-u", "x"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rollback, FixdeployProgram::IsRollback(static_cast<int>(c.argv.size()), c.argv.data()))
        << c.argv.size() << " arguments";
  }
}

TEST_F(FixdeployRunTest, ARunWithoutInstancesOrWithoutSuccessEndsWithMinus300) {
  EXPECT_EQ(FixdeployProgram::kFailed, Run({}, dir_)) << "no instance list";
  EXPECT_NE(std::string::npos, Log().find("Parsing zrnsys.ini error."));
  // This list can be read, but its only instance has version V5.5, so the run gets one step
  // further than the first and fails with a different message.
  Write("zrnsysV3.ini", "[ZRNInstances]\nZRNInstanceList=one\n[one]\nProductPath=/x\nProductVersion=V5.5\n");
  EXPECT_EQ(FixdeployProgram::kFailed, Run({}, dir_));
  EXPECT_NE(std::string::npos, Log().find("No 64-bit ZRN 5.6 installed."));
  // A package whose build the instance already has is skipped; with no
  // other instance the run has updated nothing.
  Instance(200);
  // Both builds are 200. An equal build is skipped like a newer one, and the message says "newer"
  // for both.
  Package(200);
  EXPECT_EQ(FixdeployProgram::kFailed, Run({}, dir_ + "/pkg"));
  EXPECT_NE(std::string::npos, Log().find("The current program version is newer than that in this package."));
  EXPECT_FALSE(Exists(install_ + "/hotfix"));
}

// The expected order is groups, then gid, then uid. It matters because a process that has given up
// root may no longer change its groups. Each failing case also shows that no later call is made,
// so the list ends with the call that failed.
TEST_F(FixdeployRunTest, TheOwnerSwitchChecksEveryCallAndRefusesRoot) {
  Write("notes.ini", "[Notes]\n");
  std::string ini = dir_ + "/notes.ini";
  struct Case {
    const char* name;
    uid_t owner;
    bool hasAccount;
    const char* failing;
    int result;
    std::vector<std::string> calls;
    const char* logged;
  } cases[] = {
      {"all pass", 65534, true, "", 0, {"initgroups dominoadm 1111", "setgid 1111", "setuid 65534"}, "setuid over: 65534"},
      {"root owner", 0, true, "", 1, {}, "belongs to root"},
      {"initgroups fails", 65534, true, "initgroups", 1, {"initgroups dominoadm 1111"}, "Cannot set the groups"},
      {"setgid fails", 65534, true, "setgid", 1, {"initgroups dominoadm 1111", "setgid 1111"}, "Cannot set the gid to 1111"},
      {"setuid fails", 65534, true, "setuid", 1, {"initgroups dominoadm 1111", "setgid 1111", "setuid 65534"},
       "Cannot set the uid to 65534"},
      {"no account: file's group", 5000, false, "", 0, {"setgroups 0", "setgid 4242", "setuid 5000"}, "setuid over"},
      {"no account, setgroups fails", 5000, false, "setgroups", 1, {"setgroups 0"}, "Cannot drop the groups"},
  };
  for (const Case& c : cases) {
    FakeOwner::Install();
    FakeOwner::owner = c.owner;
    FakeOwner::hasAccount = c.hasAccount;
    FakeOwner::failing = c.failing;
    // Removes the log of the case before, so that the message found below belongs to this case.
    // Several cases share the text "setuid over".
    unlink(FixdeployLog::PathOfToday().c_str());
    EXPECT_EQ(c.result, ChangeUser(ini.c_str())) << c.name;
    EXPECT_EQ(c.calls, FakeOwner::calls) << c.name;
    EXPECT_NE(std::string::npos, Log().find(c.logged)) << c.name;
  }
  FakeOwner::Install();
  EXPECT_EQ(1, ChangeUser((dir_ + "/missing.ini").c_str()));
  EXPECT_NE(std::string::npos, Log().find("Cannot get the fstat for file '" + dir_ + "/missing.ini'."));
  // The owner of a missing file is unknown, so the switch has to stop before its first call.
  EXPECT_TRUE(FakeOwner::calls.empty());
}

TEST_F(FixdeployRunTest, ACommandRunsTheServerProgramAsTheOwnerWithItsArgumentsUnchanged) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to the notes.ini owner needs root; run as root to test it";
  ServerControl::SetOwnerSwitchCalls(ServerControl::SystemCalls());
  Instance(100);
  std::string ini = data_ + "/notes.ini";
  ASSERT_EQ(0, chown(ini.c_str(), 65534, 65534));
  RunDominoCommand(ini.c_str(), domino_.c_str(), "tell zrnreal say \"hi there\"");
  std::string record = Read(dir_ + "/commands/server.txt");
  // The command arrives as one argument with its inner quotes, so no shell has split it. Library
  // path and working folder are both the program folder, and the last field is the new user id.
  EXPECT_EQ("=" + ini + "|-c|tell zrnreal say \"hi there\"|" + domino_ + "|" + domino_ + "|65534\n", record);
  // A notes.ini of root's runs nothing, and the installer goes on.
  ASSERT_EQ(0, chown(ini.c_str(), 0, 0));
  RunDominoCommand(ini.c_str(), domino_.c_str(), "load zrnreal");
  // The record has not grown by a line, so the second command never reached the server program.
  EXPECT_EQ(record, Read(dir_ + "/commands/server.txt"));
  EXPECT_NE(std::string::npos, Log().find("belongs to root"));
}

TEST_F(FixdeployRunTest, ATaskRunsOnlyWhileAPidFileOfItsOwnNameIsLocked) {
  Instance(100);
  Write("data/zrntemp/zrnemf{5}.pid", "");  // stale: nobody holds it
  // Two near misses in one: ZRNREAL must count for zrnreal, so case is ignored, while zrndbsx must
  // not count for zrndbs, so the name has to match as a whole up to the brace.
  LockHolder holder({data_ + "/zrntemp/ZRNREAL{1234}.pid", data_ + "/zrntemp/zrndbsx{9}.pid"});
  ASSERT_TRUE(holder.locked());
  struct Case {
    const char* task;
    int running;
  } cases[] = {{"zrnreal", 1}, {"zrndbs", 0}, {"zrnemf", 0}, {"zrnzelk", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.running, IsZRNRun(data_.c_str(), c.task)) << c.task;
  ZRKQParInfo partition{data_, domino_, data_ + "/notes.ini"};
  // A locked task file does not make the server count as running, since ~notes.lck is not locked
  // here.
  EXPECT_EQ(0, isDominoServerRunning(partition, nullptr));
  int count = 0;
  GetRunningZRNNum(partition, &count);
  // Of the names tried above only zrnreal is held. The unlocked zrnemf file and the longer name
  // zrndbsx add nothing.
  EXPECT_EQ(1, count);
}

TEST_F(FixdeployRunTest, StopLoadAndRestartSendTheirCommandsOnlyToARunningServer) {
  Instance(100);
  ZRKQParInfo partition{data_, domino_, data_ + "/notes.ini"};
  StopAllZRN(partition, nullptr);
  LoadAllZRN(partition, nullptr);
  RestartAllZRN(partition, nullptr);
  EXPECT_TRUE(Commands().empty()) << "no server runs";
  EXPECT_NE(std::string::npos, Log().find("Domino isnot running now."));
  {
    // The holder lives until the end of this block and then releases its locks. In the next block
    // the same pid files are still there, but stale.
    auto running = Running({"zrnreal", "zrnsch", "zrnhg"});
    StopAllZRN(partition, nullptr);
    // zrnmon gets its quit although it holds no lock, so this list is not simply the list of
    // running tasks.
    EXPECT_EQ((std::vector<std::string>{"te zrnreal quit", "te zrnsch quit", "te zrnhg quit", "te zrnmon quit"}),
              Commands());
  }
  // Starts the record afresh, so that the next comparison sees the load commands alone.
  ASSERT_EQ(0, unlink((dir_ + "/commands/server.txt").c_str()));
  {
    auto running = Running({"zrnemf"});
    LoadAllZRN(partition, nullptr);
    // zrnreal, zrnsch and zrnhg are loaded in spite of their leftover pid files. There is no load
    // for zrnemf, which holds its lock.
    EXPECT_EQ((std::vector<std::string>{"load zrnsch", "load zrnmon", "load zrnreal", "load zrnhg"}), Commands());
  }
}

TEST_F(FixdeployRunTest, ARestartQuitsAStubbornScanTask122TimesThenLoadsIt) {
  Instance(100);
  ZRKQParInfo partition{data_, domino_, data_ + "/notes.ini"};
  auto running = Running({"zrnreal", "zrnhg"});
  testing::internal::CaptureStdout();
  RestartAllZRN(partition, nullptr);
  std::string dots = testing::internal::GetCapturedStdout();
  std::vector<std::string> commands = Commands();
  std::vector<std::string> expected = {"load zrnemf", "load zrnsch"};
  expected.insert(expected.end(), 122, "te zrnreal quit");
  // zrnhg runs and gets a single restart command, while zrnmon gets a quit and a load without
  // holding a lock.
  expected.insert(expected.end(), {"load zrnreal", "te zrnmon quit", "load zrnmon", "restart task zrnhg"});
  EXPECT_EQ(expected, commands) << "zrnemf and zrnsch did not run, zrnzelk stays unloaded";
  EXPECT_EQ(std::string(120, '.'), dots);
  int seconds = 0;
  for (int each : g_sleeps) seconds += each;
  // 122 quits with 5 seconds each make 610, and 2 more bring the total to 612 seconds, over ten
  // minutes if they were really slept.
  EXPECT_EQ(122 * 5 + 2, seconds);
}

TEST_F(FixdeployRunTest, AnUpdateMakesANewProgramFolderAndItsRollbackRemovesIt) {
  // A umask that lets the group write what is made.
  struct UmaskGuard {
    // With 002 a new folder would get mode 0775, so the 0755 expected further down can only come
    // from a mode that was set explicitly. The guard restores the old umask even when an ASSERT
    // leaves the test early.
    mode_t old = umask(002);
    ~UmaskGuard() { umask(old); }
  } groupWritable;
  Instance(100);
  Package(101, "UpdateExt=1\n");
  // UpdateExt=1 makes the update copy this library over the one in the server's program folder.
  Write("zrn/program/V5.6.1.100/libzrnext.so", "new hook");
  Write("domino bin/libzrnext.so", "old hook");
  ASSERT_EQ(0, Run({}, dir_ + "/pkg"));
  std::string folder = install_ + "/program/V5.6.1.101/";
  EXPECT_EQ("new a", Read(folder + "a.so"));
  EXPECT_EQ("new d", Read(folder + "new/d.so"));
  // b.so and sub/c.txt are not in the package. The new folder has to be complete, so they come
  // from the previous program folder.
  EXPECT_EQ("old b", Read(folder + "b.so"));
  EXPECT_EQ("old c", Read(folder + "sub/c.txt"));
  EXPECT_EQ("old a", Read(program_ + "/a.so")) << "the previous program folder is untouched";
  EXPECT_EQ(folder, LinkOf(install_ + "/program/latest"));
  EXPECT_EQ("old a", Read(install_ + "/hotfix/B101/FileGroup1/a.so")) << "backup of the replaced file";
  // The rollback later reads this saved description, so it must equal the one in the package.
  EXPECT_EQ(Read(dir_ + "/pkg/FileGroup1/zrnpatch.ini"), Read(install_ + "/hotfix/B101/FileGroup1/zrnpatch.ini"));
  EXPECT_EQ("read me", Read(install_ + "/program/readme_zrkq5_linux.txt"));
  EXPECT_EQ("new hook", Read(domino_ + "/libzrnext.so"));
  struct stat info;
  ASSERT_EQ(0, stat((folder + "new/d.so").c_str(), &info));
  // The umask of 002 alone would give a plain new file 0664, so the execute bits show that the
  // mode was set.
  EXPECT_EQ(0775u, info.st_mode & 07777);
  for (const char* path : {"/hotfix/FixDeploy", "/hotfix"}) {
    ASSERT_EQ(0, stat((install_ + path).c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 07777) << path << ": the installer's copy is run by root: nobody else may write it";
  }
  if (geteuid() == 0) {
    EXPECT_EQ(0u, info.st_uid);
  }
  if (getgrnam("zrngroup") == nullptr) {
    EXPECT_NE(std::string::npos, Log().find("There is no group zrngroup; the installed files keep their owner's group."));
  }

  // A second hotfix backs up from the first one's folder.
  Package(102, "", "a.so");
  // Has to follow Package, which writes "new a" again. With a text of its own, the backup below
  // can be told apart from the new file.
  Write("pkg/FileGroup1/a.so", "newer a");
  ASSERT_EQ(0, Run({}, dir_ + "/pkg"));
  // "new a" was installed by build 101; a backup taken from the original folder would hold "old
  // a".
  EXPECT_EQ("new a", Read(install_ + "/hotfix/B102/FileGroup1/a.so"));
  EXPECT_EQ(install_ + "/program/V5.6.1.102/", LinkOf(install_ + "/program/latest"));

  // Only the newest hotfix comes off.
  EXPECT_EQ(FixdeployProgram::kFailed, Run({"/u", install_ + "/hotfix/B101"}, dir_));
  EXPECT_NE(std::string::npos, Log().find("There is newer HF applied, so return, the build number of current hotfix is (102)"));
  EXPECT_TRUE(Exists(install_ + "/program/V5.6.1.102"));
  // Build 102 comes off first and build 101 after it. Each rollback removes its version folder and
  // points latest at the one before: 102 to 101, then 101 to 100.
  ASSERT_EQ(0, Run({"/u", install_ + "/hotfix/B102"}, dir_));
  EXPECT_FALSE(Exists(install_ + "/program/V5.6.1.102"));
  EXPECT_FALSE(Exists(install_ + "/program/V5.6.1.0000"));
  EXPECT_FALSE(Exists(install_ + "/hotfix/B102"));
  // The rollback writes the link without the slash that the update puts at its end, so the two are
  // compared with different texts.
  EXPECT_EQ(install_ + "/program/V5.6.1.101", LinkOf(install_ + "/program/latest"));
  ASSERT_EQ(0, Run({"/u", install_ + "/hotfix/B101"}, dir_));
  EXPECT_EQ(program_, LinkOf(install_ + "/program/latest"));
  // With one version folder left there is nothing to roll back to.
  Write("zrn/hotfix/B100/FileGroup1/zrnpatch.ini", "[Config]\nFiles=a.so\nBuildNumber=100\n");
  EXPECT_EQ(FixdeployProgram::kFailed, Run({"/u", install_ + "/hotfix/B100"}, dir_));
  EXPECT_NE(std::string::npos, Log().find("There is only one folder matching the pattern, so return."));
  // The refusal comes before anything is removed, so the last version folder stays usable.
  EXPECT_TRUE(Exists(program_ + "/a.so"));
}

TEST_F(FixdeployRunTest, AnInPlaceUpdateKeepsNoRenamedFileAndItsRollbackRestoresTheOldOnes) {
  Instance(100);
  Package(101, "CreateNewFolder=0\n");
  ASSERT_EQ(0, Run({}, dir_ + "/pkg"));
  EXPECT_EQ("new a", Read(program_ + "/a.so"));
  EXPECT_EQ("new d", Read(program_ + "/new/d.so"));
  EXPECT_NE(std::string::npos, Log().find("Error: Cannot change name from (new/d.so) to (new/d.so_1)."))
      << "a file the folder did not hold yet";
  // The old files carry the suffix _1 only during the update; once it has succeeded, none may
  // remain.
  EXPECT_FALSE(Exists(program_ + "/a.so_1"));
  EXPECT_FALSE(Exists(program_ + "/new/d.so_1"));
  EXPECT_FALSE(Exists(install_ + "/program/V5.6.1.101"));
  // back() on an empty vector is undefined, so an empty list is turned into 0, which fails the
  // comparison.
  EXPECT_EQ(5, g_sleeps.empty() ? 0 : g_sleeps.back());
  // The saved description is group-writable: names leading out of the
  // program folder make the rollback refuse before it renames anything.
  std::string saved = install_ + "/hotfix/B101/FileGroup1/zrnpatch.ini";
  std::string description = Read(saved);
  Write("outside.so", "outside");
  for (const char* files : {"a.so,../../../outside.so", "a.so,..\\..\\..\\outside.so", "/etc/hostname"}) {
    std::ofstream(saved) << "[Config]\nFiles=" << files << "\nBuildNumber=101\nCreateNewFolder=0\n";
    EXPECT_EQ(FixdeployProgram::kFailed, Run({"/u", install_ + "/hotfix/B101"}, dir_)) << files;
    EXPECT_EQ("new a", Read(program_ + "/a.so")) << files;
    EXPECT_EQ("outside", Read(dir_ + "/outside.so")) << files;
    EXPECT_FALSE(Exists(dir_ + "/outside.so_1")) << files;
  }
  // Puts the true description back. The same rollback now succeeds, so the refusals before it came
  // from the names alone and left the backup usable.
  std::ofstream(saved) << description;
  ASSERT_EQ(0, Run({"/u", install_ + "/hotfix/B101"}, dir_));
  EXPECT_EQ("old a", Read(program_ + "/a.so"));
  EXPECT_FALSE(Exists(program_ + "/a.so_1"));
  EXPECT_FALSE(Exists(install_ + "/hotfix/B101"));
}

TEST_F(FixdeployRunTest, ARollbackThatCannotStopTheScanTasksLoadsThemAgainAndChangesNothing) {
  Instance(100);
  Package(101);
  ASSERT_EQ(0, Run({}, dir_ + "/pkg"));
  // The locks are taken only after the update, which therefore met no running server. zrnreal
  // never stops, since its lock belongs to the holder.
  auto running = Running({"zrnreal"});
  EXPECT_EQ(FixdeployProgram::kFailed, Run({"/u", install_ + "/hotfix/B101"}, dir_));
  EXPECT_NE(std::string::npos, Log().find("Has try 10 times to stop ZRN, but still failed, so give up."));
  EXPECT_EQ(10u, Count(Log(), "Waiting for terminating all ZRN. 1 ZRN is running"));
  std::vector<std::string> commands = Commands();
  // back() needs at least one element, so an empty record has to end the test here.
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ("load zrnhg", commands.back()) << "the tasks are loaded again";
  // Eleven quits stand against ten waiting messages, so one quit is sent beyond those that the
  // messages count.
  EXPECT_EQ(11, std::count(commands.begin(), commands.end(), "te zrnreal quit"));
  EXPECT_TRUE(Exists(install_ + "/program/V5.6.1.101/a.so"));
  EXPECT_TRUE(Exists(install_ + "/hotfix/B101/FileGroup1/zrnpatch.ini"));
}

TEST_F(FixdeployRunTest, TheLoaderUpdateWritesAllNineNamesBesideTheOldOnes) {
  Instance(100);
  Write("zrn/program/V5.6.1.100/loader", "new loader");
  // Only zrnreal exists beforehand. Its old content must survive as zrnreal_1, while zrnemf, which
  // had nothing to keep, must not get such a file.
  Write("domino bin/zrnreal", "old real", 0755);
  Package(101, "UpdateLoader=1\n");
  ASSERT_EQ(0, Run({}, dir_ + "/pkg"));
  for (const char* name : {"zrnreal", "zrnemf", "zrnmon", "zrnsch", "zrnhg", "zrnupd", "zrnsupp", "zrndbs", "zrnzelk"})
    EXPECT_EQ("new loader", Read(domino_ + "/" + name)) << name;
  EXPECT_EQ("old real", Read(domino_ + "/zrnreal_1"));
  EXPECT_FALSE(Exists(domino_ + "/zrnemf_1"));
}

// Uses two installations in one list. In the first case build 110 is above the package's 105 and
// is skipped, which does not count as a failure. In the second, DepentBuild=100 refuses the
// instance at 101 and fits the one at 100, so the second instance is updated but the run still
// reports failure.
TEST_F(FixdeployRunTest, TheExitStatusIsZeroOnlyWhenAnInstanceSucceededAndNoneFailed) {
  struct Case {
    const char* name;
    int firstBuild;  // the program build of the first instance; the second has 100
    const char* extra;
    int result;
  } cases[] = {
      {"first skipped (newer), second updated", 110, "", 0},
      {"first refused (dependent build), second updated", 101, "DepentBuild=100\n", FixdeployProgram::kFailed},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, system(("rm -rf '" + dir_ + "/zrn' '" + dir_ + "/zrn2'").c_str()));
    Instance(100);
    std::string second = dir_ + "/zrn2";
    // Instance can build only at zrn, so the first one is moved to zrn2 and a second is built in
    // its place.
    ASSERT_EQ(0, rename(install_.c_str(), second.c_str()));
    // The link holds an absolute path into zrn, so after the move it would point into the other
    // installation.
    ASSERT_EQ(0, unlink((second + "/program/latest").c_str()));
    ASSERT_EQ(0, system(("rm -f '" + dir_ + "/zrnsysV3.ini'").c_str()));
    Instance(c.firstBuild);
    // Both sections name the same notes.ini, so the two instances share one partition and differ
    // only in their program folders.
    Write("zrnsysV3.ini", "[ZRNInstances]\nZRNInstanceList=one,two\n[one]\nProductPath=" + install_ +
                              "\nProductVersion=V5.6.1\nInstallType=64-bit\nDomSvrIZRNCount=1\nDomSvrIZRNSecs=P1\n"
                              "P1=" + data_ + "/notes.ini\n[two]\nProductPath=" + second +
                              "\nProductVersion=V5.6.1\nInstallType=64-bit\nDomSvrIZRNCount=1\nDomSvrIZRNSecs=P1\n"
                              "P1=" + data_ + "/notes.ini\n");
    Package(105, c.extra);
    EXPECT_EQ(c.result, Run({}, dir_ + "/pkg")) << c.name;
    EXPECT_FALSE(Exists(install_ + "/program/V5.6.1.105")) << c.name;
    EXPECT_EQ("new a", Read(second + "/program/V5.6.1.105/a.so")) << c.name << ": the run goes on after the first";
  }
}

TEST_F(FixdeployRunTest, APackageNamingAMissingOrEscapingFileChangesNothing) {
  Instance(100);
  Write("outside.so", "outside");
  // gone.so is listed but never written. From pkg/FileGroup1 the path ../../outside.so leads to a
  // file that exists, as does /etc/passwd, so these two must be refused for where they lead and
  // not for being absent.
  for (const char* files : {"a.so,gone.so", "a.so,../../outside.so", "/etc/passwd"}) {
    Package(101, "", files);
    EXPECT_EQ(FixdeployProgram::kFailed, Run({}, dir_ + "/pkg")) << files;
    EXPECT_FALSE(Exists(install_ + "/program/V5.6.1.101")) << files;
    // There is not even a backup folder, so the whole file list has to be checked before the
    // update writes anything, although a.so, the first name in two lists, is in order.
    EXPECT_FALSE(Exists(install_ + "/hotfix")) << files;
    EXPECT_EQ(program_, LinkOf(install_ + "/program/latest")) << files;
  }
}

}  // namespace
