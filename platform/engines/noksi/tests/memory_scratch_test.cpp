// memory_scratch_test.cpp - scans leave the disk alone: libclamav's per-scan
// folders and the signature databases written for loading go to a private
// folder on a memory filesystem, not to TMPDIR on disk.
//
// TMPDIR is pointed at an empty folder on disk before the engine is first
// used (the folder is chosen once per process), and watched for anything
// made in it while patterns compile and mails' parts are scanned.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "../src/memory_scratch.h"
#include "noksi/nkapi.h"
#include "sample_files.h"
#include "scan_recorder.h"

using namespace noksi_test;

namespace {

std::string g_diskTmp;  // TMPDIR for the whole program
std::string g_deadOwners;  // a left-over folder of a process that has ended
std::string g_liveOwners;  // one whose process (this one's parent) runs

// A folder named as the engine names its own, for process `pid`.
std::string LeftOver(pid_t pid) {
  std::string path = "/dev/shm/noksi-scan-" + std::to_string(pid) + "-left";
  mkdir(path.c_str(), 0700);
  mkdir((path + "/20261219_000000-scantemp.0").c_str(), 0700);
  return path;
}

class DiskTmpdir : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string templ = std::string(NOKSI_TEST_DISK_FOLDER) + "/scratch-tmp-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    g_diskTmp = buffer.data();
    ASSERT_FALSE(noksi::MemoryScratch::OnMemoryFilesystem(g_diskTmp)) << g_diskTmp << " must be on disk";
    setenv("TMPDIR", g_diskTmp.c_str(), 1);
    // Before the engine makes its folder: one left by a killed process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    g_deadOwners = LeftOver(child);
    g_liveOwners = LeftOver(getppid());
  }
  void TearDown() override {
    rmdir(g_diskTmp.c_str());
    for (const std::string& path : {g_deadOwners, g_liveOwners}) {
      rmdir((path + "/20261219_000000-scantemp.0").c_str());
      rmdir(path.c_str());
    }
  }
};

// Counts what is made directly inside a folder from construction on.
class CreationWatch {
 public:
  explicit CreationWatch(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
  }
  ~CreationWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0 && watch_ >= 0; }
  // Names made since construction.
  std::vector<std::string> Made() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t got = read(fd_, buffer, sizeof(buffer));
      if (got <= 0) break;
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        names.push_back(event->len > 0 ? event->name : "?");
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
};

int ScanMemory(NKCONTEXT h, const std::string& data, Recorder* recorder) {
  NKHANDLE* handle = nullptr;
  EXPECT_EQ(NKOpenResource(data.data(), NK_RESOURCE_MEMORY, 0, 0, static_cast<long>(data.size()), &handle), NK_OK);
  std::string path = "[n/a] memory";
  std::string display = "attachment";
  RESOURCE resource = {&path[0], &display[0], handle, NK_RESOURCE_MEMORY, 0};
  int result = NKScanResource(h, &resource, recorder);
  NKCloseResource(handle);
  return result;
}

TEST(MemoryScratchTest, FolderIsPrivateOnAMemoryFilesystem) {
  const std::string& path = noksi::MemoryScratch::Path();
  ASSERT_FALSE(path.empty()) << "no writable memory filesystem (TMPDIR or /dev/shm) on this machine";
  EXPECT_TRUE(noksi::MemoryScratch::OnMemoryFilesystem(path));
  EXPECT_EQ(noksi::MemoryScratch::Folder(), path);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
}

TEST(MemoryScratchTest, FoldersOfEndedProcessesAreSweptAtStart) {
  ASSERT_FALSE(noksi::MemoryScratch::Path().empty());
  struct stat st;
  EXPECT_NE(stat(g_deadOwners.c_str(), &st), 0) << g_deadOwners << " left behind";
  EXPECT_EQ(stat(g_liveOwners.c_str(), &st), 0) << g_liveOwners << " of a running process removed";
}

TEST(MemoryScratchTest, ForkedChildLeavesTheFolderOfItsParent) {
  const std::string path = noksi::MemoryScratch::Path();
  ASSERT_FALSE(path.empty());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) exit(noksi::MemoryScratch::Path() == path ? 0 : 1);  // runs the static destructors
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << "the child removed " << path;
}

TEST(MemoryScratchTest, CompilingAndScanningMakeNothingInTmpdir) {
  TempFolder patterns;  // under TMPDIR: made before the watch starts
  CopyShippedPatterns(patterns.path());
  CreationWatch watch(g_diskTmp);
  ASSERT_TRUE(watch.ok()) << "inotify: " << errno;

  NKCONTEXT h = 0;
  ASSERT_EQ(NKInit(0, "ZRN3.0", 0, &h), NK_OK);
  ASSERT_EQ(NKSetPatternPath(h, patterns.path().c_str()), NK_OK);
  ASSERT_EQ(NKReadVirusPattern(h, 0, nullptr, nullptr), NK_OK);
  Recorder::Install(h);
  const std::vector<std::pair<std::string, bool>> parts = {
      {"Dear customer, the figures of the quarter are attached.\r\n", false},
      {Eicar(), true},
      {"<html><body><p>" + Eicar() + "</p></body></html>\r\n", true},
      {std::string(4096, 'x'), false},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& part : parts) {
      Recorder recorder;
      EXPECT_EQ(ScanMemory(h, part.first, &recorder), NK_OK);
      EXPECT_EQ(recorder.Detection() != nullptr, part.second) << part.first.substr(0, 40);
    }
  }
  EXPECT_EQ(NKQuit(h), NK_OK);
  std::vector<std::string> made = watch.Made();
  EXPECT_TRUE(made.empty()) << made.size() << " made in TMPDIR, the first " << made.front();
}

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new DiskTmpdir);

}  // namespace
