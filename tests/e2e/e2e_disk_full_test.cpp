// The product on a data file system that fills up while mail keeps coming.
// The test process moves into a private mount namespace and mounts a small
// tmpfs as the data file system; a steady deposit runs while a filler file
// takes every free block, then the filler goes. Every acknowledged mail
// must arrive exactly once, none infected; the tasks keep running (no
// SIGBUS of a queue page without a block, no restart), every database
// passes its integrity check, and the console still shows every line
// while console.log cannot be written.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ftw.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console_socket.h"
#include "demo_samples.h"
#include "e2e_support.h"
#include "mail_road_fixture.h"

namespace {

// The data file system: room for the product's set-up, its queues (their
// blocks are reserved when made) and some mail.
const char* kDataFsSize = "size=256m";

std::vector<int>* g_held = nullptr;
int HoldFile(const char* path, const struct stat* info, int type, struct FTW*) {
  if (type == FTW_F && S_ISREG(info->st_mode)) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) g_held->push_back(fd);
  }
  return 0;
}

// Keeps the blocks of every file of the data folder and of the processes'
// open files while it lives: a task that dies gives back the blocks of
// the files only it held and of the queue files removed after it, and the
// server's line about that end would find room in console.log.
class BlockHolder {
 public:
  BlockHolder(const std::string& dir, const std::vector<pid_t>& pids) {
    g_held = &fds_;
    nftw(dir.c_str(), HoldFile, 16, FTW_PHYS);
    g_held = nullptr;
    for (pid_t pid : pids) {
      std::string folder = "/proc/" + std::to_string(pid) + "/fd";
      DIR* open_files = opendir(folder.c_str());
      if (open_files == nullptr) continue;
      while (struct dirent* entry = readdir(open_files)) {
        std::string path = folder + "/" + entry->d_name;
        struct stat info;
        if (entry->d_name[0] == '.' || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) fds_.push_back(fd);
      }
      closedir(open_files);
    }
  }
  ~BlockHolder() {
    for (int fd : fds_) close(fd);
  }
  BlockHolder(const BlockHolder&) = delete;
  BlockHolder& operator=(const BlockHolder&) = delete;

 private:
  std::vector<int> fds_;
};

std::vector<std::string>* g_databases = nullptr;
int AddDatabase(const char* path, const struct stat* info, int type, struct FTW*) {
  std::string name = path;
  if (type == FTW_F && S_ISREG(info->st_mode) && name.size() > 4 && name.compare(name.size() - 4, 4, ".nsf") == 0)
    g_databases->push_back(name);
  return 0;
}

// "ok", or what SQLite's integrity check says of the database.
std::string IntegrityOf(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string error = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return error;
  }
  std::string result;
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK) {
    while (sqlite3_step(check) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(check, 0);
      result += (result.empty() ? "" : "; ") + std::string(text ? reinterpret_cast<const char*>(text) : "");
    }
  } else {
    result = sqlite3_errmsg(db);
  }
  sqlite3_finalize(check);
  sqlite3_close(db);
  return result;
}

class DiskFullE2E : public MailRoadE2E {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) {
      setupError_ = "the full-disk test mounts its own data file system: run it as root";
      return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
      setupError_ = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
      return;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      setupError_ = std::string("cannot make the mounts private: ") + strerror(errno);
      return;
    }
    char pattern[] = "/tmp/zrn_diskfull_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      setupError_ = "cannot make the test folder";
      return;
    }
    root_ = pattern;
    mount_ = root_ + "/fs";
    mkdir(mount_.c_str(), 0755);
    if (mount("tmpfs", mount_.c_str(), "tmpfs", 0, kDataFsSize) != 0) {
      setupError_ = std::string("cannot mount the data file system: ") + strerror(errno);
      return;
    }
  }
  static void TearDownTestSuite() {
    if (!mount_.empty()) umount2(mount_.c_str(), MNT_DETACH);
    if (!root_.empty() && !::testing::UnitTest::GetInstance()->Failed())
      std::system(("rm -rf '" + root_ + "'").c_str());
  }

  void SetUp() override {
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = mount_ + "/" + test->name();
    outside_ = root_ + "/" + test->name();
    ASSERT_EQ(0, mkdir(outside_.c_str(), 0755));
    samples_ = outside_ + "/samples";
    ASSERT_EQ(0, mkdir(samples_.c_str(), 0755));
    std::string output;
    ASSERT_EQ(0, domsim::ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--product"}, &output)) << output;
  }
  void TearDown() override {
    Free();
    MailRoadE2E::TearDown();
    // The data file system goes with the namespace: a failed run keeps a copy.
    if (HasFailure()) std::system(("cp -a '" + dir_ + "' '" + outside_ + "/data'").c_str());
    if (!HasFailure()) std::system(("rm -rf '" + outside_ + "'").c_str());
  }
  // The server's output goes outside the data file system, as a terminal
  // or a journal would take it.
  void StartServerOutside() {
    if (!runtime_) StartRuntime();
    server_ = domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, ServerOut());
    ASSERT_NE(0, server_);
    ASSERT_TRUE(e2e::WaitUntil([] { return ScanTaskTakesMail() && EventFilterTakesEvents(); }, 20000))
        << e2e::ReadFile(ServerOut());
    // The mail queue is zrnreal's second of several: a disk filled before the
    // task has made the rest (and started its scanners) stops it from
    // starting at all, which is another test. It answers a tell once it runs.
    ASSERT_TRUE(StatusAnswerShown()) << "before the disk was filled";
  }
  std::string ServerOut() const { return outside_ + "/server.out"; }
  // Tells zrnreal "status" and waits for its answer on the console: in the
  // answer of the console socket, or on the server's output after the tell
  // (a task's lines relayed while console.log takes none may reach the
  // server just after the socket's answer was sent).
  ::testing::AssertionResult StatusAnswerShown() {
    size_t before = e2e::ReadFile(ServerOut()).size();
    std::string status;
    if (!Console("tell zrnreal status", &status)) return ::testing::AssertionFailure() << "the tell failed";
    if (status.find("Mails scanned") != std::string::npos) return ::testing::AssertionSuccess();
    if (e2e::WaitUntil([&] { return e2e::ReadFile(ServerOut()).find("Mails scanned", before) != std::string::npos; },
                       10000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the console answer:\n" << status;
  }
  // Takes every free block of the data file system.
  void Fill() {
    std::string path = mount_ + "/filler";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(1 << 20, 'x');
    for (size_t size = block.size(); size > 0; size /= 2) {
      while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    close(fd);
    filled_ = true;
    // The last page of a file takes bytes without a new block: console.log's
    // is filled up too, so that no console line fits any more.
    int log = open((dir_ + "/console.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 0);
    while (write(log, "\n", 1) == 1) {
    }
    close(log);
  }
  void Free() {
    if (filled_) unlink((mount_ + "/filler").c_str());
    filled_ = false;
  }
  bool DiskIsFull() const {
    int fd = open((mount_ + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    bool full = fd < 0 || write(fd, "x", 1) != 1;
    if (fd >= 0) close(fd);
    unlink((mount_ + "/probe").c_str());
    return full;
  }
  static std::string MessageIdOf(const std::string& id) { return "<" + id + "@outside.test>"; }
  // Acknowledged Message-IDs of a deposit's output.
  static std::set<std::string> Acknowledged(const std::string& output) {
    std::set<std::string> ids;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      ids.insert(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return ids;
  }
  std::vector<std::string> Databases() const {
    std::vector<std::string> found;
    g_databases = &found;
    nftw(dir_.c_str(), AddDatabase, 16, FTW_PHYS);
    g_databases = nullptr;
    return found;
  }

  static std::string setupError_, root_, mount_;
  std::string outside_;
  bool filled_ = false;
};
std::string DiskFullE2E::setupError_, DiskFullE2E::root_, DiskFullE2E::mount_;

TEST_F(DiskFullE2E, MailIsHeldWhileTheDiskIsFullAndEveryAcknowledgedMailArrivesOnce) {
  SetLocalSetting("ZRStopmail", {"Y"});
  QuarantineEveryVirus();
  StartServerOutside();
  std::vector<pid_t> tasksBefore;
  for (const char* task : {"zrnreal", "zrnemf", "router"}) {
    std::vector<pid_t> pids = TaskProcesses(task);
    ASSERT_FALSE(pids.empty()) << task;
    tasksBefore.insert(tasksBefore.end(), pids.begin(), pids.end());
  }
  // A steady sender: every fifth mail carries the EICAR file.
  const int total = 150;
  const std::vector<domsim::DemoAttachment> eicar = {
      {"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}};
  std::vector<std::string> args = {"deposit", dir_, "--paced", "15"};
  for (int i = 0; i < total; ++i) {
    std::string id = "full-" + std::to_string(i);
    bool infected = i % 5 == 0;
    args.push_back(Write(id + ".eml", domsim::DemoSamples::Compose(id, "alice@example.test", "Full disk " + id,
                                                                   "Mail number " + std::to_string(i) + ".",
                                                                   infected ? eicar : std::vector<domsim::DemoAttachment>())));
  }
  std::string depositOut = outside_ + "/deposit.out";
  pid_t deposit = domsim::ProgramRunner::Start(kBin + "/domsim", args, depositOut);
  ASSERT_NE(0, deposit);
  ASSERT_TRUE(e2e::WaitUntil([&] { return Acknowledged(e2e::ReadFile(depositOut)).size() >= 20; }, 60000))
      << e2e::ReadFile(depositOut);

  Fill();
  // While the disk is full: deposits are refused, never acknowledged and
  // lost; the tasks keep running and say so.
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::CountOf(e2e::ReadFile(depositOut), "refused") >= 30; }, 60000))
      << e2e::ReadFile(depositOut);
  ASSERT_TRUE(DiskIsFull());
  EXPECT_TRUE(StatusAnswerShown());
  for (pid_t pid : tasksBefore) EXPECT_EQ(0, kill(pid, 0)) << "a task ended while the disk was full";
  Free();

  int code = 0;
  ASSERT_TRUE(domsim::ProgramRunner::WaitFor(deposit, 120000, &code));
  std::set<std::string> acknowledged = Acknowledged(e2e::ReadFile(depositOut));
  ASSERT_GT(acknowledged.size(), 20u);
  RecordProperty("acknowledged", static_cast<int>(acknowledged.size()));
  domsim::ProductOutcomeReader reader(dir_);
  ASSERT_TRUE(e2e::WaitUntil([&] { return reader.PendingInMailBoxes() == 0; }, 120000))
      << e2e::ReadFile(ServerOut());

  std::map<std::string, Copies> alice = CopiesByMessageId("mail/aable.nsf");
  std::map<std::string, int> quarantined = reader.CountByItem("zrn/zrquar.nsf", "$MessageID");
  int lost = 0, twice = 0, infectedDelivered = 0;
  for (int i = 0; i < total; ++i) {
    std::string id = MessageIdOf("full-" + std::to_string(i));
    bool infected = i % 5 == 0;
    bool mustArrive = acknowledged.count(id) > 0;
    Copies copies = alice.count(id) ? alice[id] : Copies();
    int inQuarantine = quarantined.count(id) ? quarantined[id] : 0;
    if (infected) {
      infectedDelivered += copies.plain;
      lost += mustArrive && inQuarantine == 0;
      twice += inQuarantine > 1;
    } else {
      lost += mustArrive && copies.plain == 0;
      twice += copies.plain > 1;
    }
  }
  EXPECT_EQ(0, lost);
  EXPECT_EQ(0, twice);
  EXPECT_EQ(0, infectedDelivered);
  for (pid_t pid : tasksBefore) EXPECT_EQ(0, kill(pid, 0)) << "a task was restarted";
  std::string console = e2e::ReadFile(ServerOut());
  EXPECT_EQ(std::string::npos, console.find("ended abnormally")) << console;
  EXPECT_EQ(std::string::npos, console.find("restarted")) << console;
  // What was refused was said, with the reason.
  EXPECT_NE(std::string::npos, console.find("Not enough disk space")) << console;
  // A save the full disk refused reads as that, not as a file system fault
  // (the rollback after a failed commit must not hide its reason), and a
  // task that held mail for it says why.
  EXPECT_EQ(std::string::npos, console.find("\nFile system error\n")) << console;
  if (console.find("\nNot enough disk space\n") != std::string::npos) {
    EXPECT_NE(std::string::npos, console.find("ZRN: mail is held because the disk is full")) << console;
  }

  Console("quit");
  e2e::AwaitServerStop(server_);
  server_ = 0;
  for (const std::string& db : Databases()) EXPECT_EQ("ok", IntegrityOf(db)) << db;
}

TEST_F(DiskFullE2E, TheConsoleShowsEveryLineWhileTheLogCannotBeWritten) {
  StartServerOutside();
  Fill();
  ASSERT_TRUE(DiskIsFull());
  // A task's answer through the console socket, and the server's own line
  // about a task that ended abnormally, both on the server's output.
  EXPECT_TRUE(StatusAnswerShown());
  std::vector<pid_t> scan = TaskProcesses("zrnreal");
  ASSERT_FALSE(scan.empty());
  // Blocks a task gave back meanwhile (a journal it removed) are taken too,
  // and those its end would give back are kept until the line is out.
  Fill();
  std::vector<pid_t> everyProcess = TaskProcesses("zrnreal");
  for (const char* task : {"zrnemf", "router"}) {
    std::vector<pid_t> pids = TaskProcesses(task);
    everyProcess.insert(everyProcess.end(), pids.begin(), pids.end());
  }
  everyProcess.push_back(server_);
  BlockHolder holder(dir_, everyProcess);
  for (pid_t pid : scan) kill(pid, SIGSEGV);
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return e2e::ReadFile(ServerOut()).find(") ended abnormally: Segmentation fault") != std::string::npos; }, 20000))
      << e2e::ReadFile(ServerOut());
  EXPECT_NE(std::string::npos, e2e::ReadFile(ServerOut()).find("Mails scanned"));
  EXPECT_EQ(std::string::npos, e2e::ReadFile(dir_ + "/console.log").find("ended abnormally"))
      << "the line was written to console.log: the disk was not full";
}

}  // namespace
