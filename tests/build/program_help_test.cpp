// Every program of the build's program folder answers --help with its usage
// on standard output and exit 0, and does nothing else: it writes no file
// (its working, home, temporary and data folders stay empty, the installer's
// log is untouched) and leaves no process behind.
#include <cstdlib>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kBin = PS_BIN_DIR;

// What each program's help must say; a program in the folder without a row
// fails the test, so that a new program gets its help checked too.
const std::map<std::string, std::string> kHelpNames = {
    {"convert", "usage: load convert"},
    {"design", "usage: load design -f"},
    {"domsim", "usage: domsim setup"},
    {"fixdeploy", "usage: fixdeploy"},
    {"hgagenthost", "management agent host"},
    {"kvpe_pol_generator", "usage: kvpe_pol_generator"},
    {"router", "router of the simulated server"},
    {"server", "usage: domsim start"},
    {"simtask", "load simtask [arguments]"},
    {"smtp", "usage: domsim deposit"},
    {"taskloader", "task loader of the simulated server"},
    {"zelkpeer", "usage: zelkpeer"},
    {"zrndbs", "load zrndbs [-debug"},
    {"zrnemf", "load zrnemf [-debug"},
    {"zrnhg", "load zrnhg [-debug"},
    {"zrnmon", "load zrnmon [-debug"},
    {"zrnreal", "load zrnreal [-debug"},
    {"zrnsch", "load zrnsch [-debug"},
    {"zrntest", "load zrntest [arguments]"},
    {"zrnupd", "load zrnupd [-debug"},
    {"zrnzelk", "load zrnzelk [-debug"},
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// The executables of the program folder (shared libraries and folders aside).
std::set<std::string> ProgramsInFolder(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name.find(".so") != std::string::npos) continue;
    struct stat info;
    std::string path = folder + "/" + name;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR)) names.insert(name);
  }
  closedir(dir);
  return names;
}

// Every path under root, folders included, relative to it.
void Walk(const std::string& root, const std::string& relative, std::set<std::string>* found) {
  DIR* dir = opendir((root + relative).c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative + "/" + name;
    found->insert(path);
    if (entry->d_type == DT_DIR) Walk(root, path, found);
  }
  closedir(dir);
}

void RemoveTree(const std::string& path) {
  std::set<std::string> inside;
  Walk(path, "", &inside);
  for (auto it = inside.rbegin(); it != inside.rend(); ++it) remove((path + *it).c_str());
  rmdir(path.c_str());
}

// A private scratch tree: the working, home, temporary and data folders a
// program asked for help is given.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/ps_help_XXXXXX";
    // Without its tree the program would be given folders at the root: stop here.
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp /tmp/ps_help_XXXXXX");
      std::abort();
    }
    root_ = pattern;
    for (const char* folder : {"/work", "/home", "/tmp", "/data"}) mkdir((root_ + folder).c_str(), 0700);
  }
  ~Scratch() { RemoveTree(root_); }
  const std::string& root() const { return root_; }
  std::set<std::string> Contents() const {
    std::set<std::string> found;
    Walk(root_, "", &found);
    return found;
  }

 private:
  std::string root_;
};

struct Outcome {
  int status = -1;  // exit code; -1 when killed or not started
  std::string out, err;
  bool groupLeft = false;  // a process of its group still ran after it ended
};

// Runs program --help in its own process group with the scratch folders and
// nothing else of this process's environment; ends it after 10 seconds.
Outcome RunHelp(const std::string& program, const Scratch& scratch, const std::string& subcommand = "") {
  Outcome outcome;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return outcome;
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    if (chdir((scratch.root() + "/work").c_str()) != 0) _exit(127);
    std::string home = "HOME=" + scratch.root() + "/home", tmp = "TMPDIR=" + scratch.root() + "/tmp",
                data = "NOTES_DATA_DIR=" + scratch.root() + "/data";
    char* env[] = {const_cast<char*>(home.c_str()), const_cast<char*>(tmp.c_str()), const_cast<char*>(data.c_str()),
                   const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    std::vector<char*> args = {const_cast<char*>(program.c_str())};
    if (!subcommand.empty()) args.push_back(const_cast<char*>(subcommand.c_str()));
    args.push_back(const_cast<char*>("--help"));
    args.push_back(nullptr);
    execve(program.c_str(), args.data(), env);
    _exit(127);
  }
  setpgid(child, child);
  close(outPipe[1]);
  close(errPipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int openPipes = 2;
  while (openPipes > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  if (openPipes > 0) kill(-child, SIGKILL);  // still writing after the bound
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && openPipes == 0) outcome.status = WEXITSTATUS(status);
  // Both pipes closed: anything still in the group started a process.
  outcome.groupLeft = kill(-child, 0) == 0;
  if (outcome.groupLeft) kill(-child, SIGKILL);
  return outcome;
}

// The installer's log of today (its date as the installer names it) and
// how it stands: absent, or its size and change time.
std::string InstallerLogState() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char path[64];
  strftime(path, sizeof path, "/var/log/fixdeploy_%Y%m%d.dbg", &local);
  struct stat info;
  if (stat(path, &info) != 0) return std::string(path) + " absent";
  return std::string(path) + " " + std::to_string(info.st_size) + " " + std::to_string(info.st_ctim.tv_sec) + "." +
         std::to_string(info.st_ctim.tv_nsec);
}

TEST(ProgramHelp, TheFolderHoldsEveryProgramBuilt) {
  std::set<std::string> found = ProgramsInFolder(kBin);
  for (const std::string& name : Split(PS_BUILT_PROGRAMS, ',')) EXPECT_TRUE(found.count(name)) << name;
  for (const std::string& name : found) EXPECT_TRUE(kHelpNames.count(name)) << name << " has no row in kHelpNames";
}

TEST(ProgramHelp, EveryProgramPrintsItsUsageAndDoesNothingElse) {
  std::set<std::string> programs = ProgramsInFolder(kBin);
  ASSERT_FALSE(programs.empty()) << kBin;
  for (const std::string& name : programs) {
    SCOPED_TRACE(name);
    Scratch scratch;
    ASSERT_FALSE(scratch.root().empty());
    const std::set<std::string> before = scratch.Contents();
    const std::string logBefore = InstallerLogState();
    Outcome outcome = RunHelp(kBin + "/" + name, scratch);
    EXPECT_EQ(0, outcome.status) << outcome.out << outcome.err;
    auto row = kHelpNames.find(name);
    if (row != kHelpNames.end()) {
      EXPECT_NE(std::string::npos, outcome.out.find(row->second)) << outcome.out;
    }
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(before, scratch.Contents()) << "it wrote into its folders";
    EXPECT_EQ(logBefore, InstallerLogState());
    EXPECT_FALSE(outcome.groupLeft) << "it left a process running";
  }
}

TEST(ProgramHelp, EveryControlProgramSubcommandPrintsItsUsage) {
  const struct {
    const char* subcommand;
    const char* usage;
  } cases[] = {
      {"setup", "usage: domsim setup <dir>"},     {"start", "usage: domsim start <dir>"},
      {"console", "usage: domsim console <dir>"}, {"deposit", "usage: domsim deposit <dir>"},
      {"list", "usage: domsim list <dir>"},       {"demo", "usage: domsim demo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subcommand);
    Scratch scratch;
    const std::set<std::string> before = scratch.Contents();
    Outcome outcome = RunHelp(kBin + "/domsim", scratch, c.subcommand);
    EXPECT_EQ(0, outcome.status) << outcome.out << outcome.err;
    EXPECT_NE(std::string::npos, outcome.out.find(c.usage)) << outcome.out;
    EXPECT_EQ(before, scratch.Contents());
    EXPECT_FALSE(outcome.groupLeft);
  }
}

}  // namespace
