// Tests of the real-time task's start-up chores: the hook check, the
// clean-up of outdated entries in the scan temp folders, which must never
// reach the data directory, its ancestors or the product's folders, and the
// start's console commands, which go out from a thread of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvConsoleCommandThread.h"
#include "KvRealtimeEntry.h"
#include "KvServerTaskContext.h"
#include "KvTaskGlobals.h"
#include "runtime_fixture.h"

namespace {

class EntryTest : public RuntimeTest {
 protected:
  void TearDown() override {
    g_mEnableQATest = 0;
    RuntimeTest::TearDown();
  }
  // A file or folder whose modification time lies ageSeconds back.
  static void Age(const std::string& path, long ageSeconds) {
    struct utimbuf times;
    times.actime = times.modtime = time(nullptr) - ageSeconds;
    ASSERT_EQ(0, utime(path.c_str(), &times)) << path;
  }
  void MakeFolder(const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path; }
  // Runs the clean-up with the given temp folders.
  void Clean(const std::vector<std::string>& folders) {
    KvServerTaskContext context;
    context.m_tempFolders = folders;
    cleanTempFolder(context);
  }
};

TEST_F(EntryTest, TheHookIsFoundInTheAddInList) {
  struct Case {
    const char* value;
    int hooked;
  } cases[] = {{"libzrnext.so", 1}, {"other.so,LIBZRNEXT.SO", 1}, {"zrnex.so", 0}, {"", 0}};
  for (const Case& c : cases) {
    SetIni("EXTMGR_ADDINS", c.value);
    EXPECT_EQ(IsExtmgrHooked(), c.hooked) << c.value;
  }
}

TEST_F(EntryTest, OutdatedEntriesGoAndRecentOnesStay) {
  SetIni("ZRN_ENABLE_CLEAN_OUTDATED_TEMP", "1");
  // The cleaners' lock lies in the installation folder: the test's own.
  std::string install = dir_ + "/install";
  MakeFolder(install);
  SetIni("PostsiftInstallPath", install.c_str());
  std::string temp = dir_ + "/scantemp";
  MakeFolder(temp);
  Touch(temp + "/old.tmp");
  Age(temp + "/old.tmp", 11 * 3600);
  Touch(temp + "/recent.tmp");
  Age(temp + "/recent.tmp", 9 * 3600);
  MakeFolder(temp + "/oldtree");
  Touch(temp + "/oldtree/inner.tmp");
  Age(temp + "/oldtree", 11 * 3600);
  Clean({temp});
  EXPECT_FALSE(Exists(temp + "/old.tmp"));
  EXPECT_TRUE(Exists(temp + "/recent.tmp"));
  EXPECT_FALSE(Exists(temp + "/oldtree"));  // a folder goes with its tree
  EXPECT_TRUE(Exists(temp));
  EXPECT_TRUE(Exists(install + "/zrkq_temp_folder_remove_lock"));

  // The test mode's limit is 600 s; ZRN_OUTDATED_HOUR sets hours.
  Age(temp + "/recent.tmp", 700);
  g_mEnableQATest = 1;
  EXPECT_EQ(FileOutdate((temp + "/recent.tmp").c_str()), KV_TEMP_DELETE_FILE);
  g_mEnableQATest = 0;
  EXPECT_EQ(FileOutdate((temp + "/recent.tmp").c_str()), KV_TEMP_KEEP);
  SetIni("ZRN_OUTDATED_HOUR", "1");
  Age(temp + "/recent.tmp", 2 * 3600);
  EXPECT_EQ(FileOutdate((temp + "/recent.tmp").c_str()), KV_TEMP_DELETE_FILE);
  EXPECT_EQ(FileOutdate((temp + "/missing").c_str()), KV_TEMP_KEEP);
}

TEST_F(EntryTest, TheDataDirectoryAndProductFoldersAreNeverCleaned) {
  SetIni("ZRN_ENABLE_CLEAN_OUTDATED_TEMP", "1");
  std::string install = dir_ + "/install";
  MakeFolder(install);
  SetIni("PostsiftInstallPath", install.c_str());
  MakeFolder(dir_ + "/zrn");
  for (const std::string& file : {dir_ + "/names.nsf", dir_ + "/zrn/zrconf.nsf", install + "/libzrnreal.so"}) {
    Touch(file);
    Age(file, 48 * 3600);
  }
  std::string parent = dir_.substr(0, dir_.rfind('/'));
  const std::string refused[] = {".", "./", dir_, dir_ + "/", dir_ + "/.", dir_ + "//", "zrn", dir_ + "/zrn/",
                                 install, "install/..", parent, "/", ""};
  for (const std::string& folder : refused) EXPECT_EQ(IsCleanableTempFolder(folder.c_str()), 0) << folder;
  Clean(std::vector<std::string>(std::begin(refused), std::end(refused)));
  EXPECT_TRUE(Exists(dir_ + "/names.nsf"));
  EXPECT_TRUE(Exists(dir_ + "/zrn/zrconf.nsf"));
  EXPECT_TRUE(Exists(install + "/libzrnreal.so"));
  // A folder below the data directory may be cleaned, also by a relative name.
  MakeFolder(dir_ + "/zrntemp/mail");
  EXPECT_EQ(IsCleanableTempFolder("zrntemp/mail"), 1);
  EXPECT_EQ(IsCleanableTempFolder((dir_ + "/zrntemp/mail/").c_str()), 1);
}

TEST_F(EntryTest, NothingIsCleanedUnlessEnabledOrWhileAnotherInstanceCleans) {
  std::string temp = dir_ + "/scantemp";
  MakeFolder(temp);
  Touch(temp + "/old.tmp");
  Age(temp + "/old.tmp", 11 * 3600);
  Clean({temp});  // ZRN_ENABLE_CLEAN_OUTDATED_TEMP unset
  EXPECT_TRUE(Exists(temp + "/old.tmp"));
  SetIni("ZRN_ENABLE_CLEAN_OUTDATED_TEMP", "1");
  std::string install = dir_ + "/install";
  MakeFolder(install);
  SetIni("PostsiftInstallPath", install.c_str());
  LockHolder other(install + "/zrkq_temp_folder_remove_lock");
  Clean({temp});
  EXPECT_TRUE(Exists(temp + "/old.tmp"));
  other.Release();
  Clean({temp});
  EXPECT_FALSE(Exists(temp + "/old.tmp"));
}

// What the start's console commands met: the commands sent, in order, and
// a server that takes a command but never answers it.
std::mutex g_sentMutex;
std::vector<std::string> g_sent;
std::atomic<bool> g_serverAnswers(true);

bool WaitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int RecordCommand(const char* command) {
  {
    std::lock_guard<std::mutex> guard(g_sentMutex);
    g_sent.push_back(command);
  }
  while (!g_serverAnswers) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return 0;
}

TEST_F(EntryTest, TheStartsConsoleCommandsGoOutInOrderAndAServerThatNeverAnswersHoldsNothingUp) {
  const std::vector<std::string> commands = {"load zrndbs -manual mail1.box", "load zrndbs -manual mail2.box"};
  {
    KvConsoleCommandThread sending(commands, RecordCommand);
    EXPECT_TRUE(WaitFor([&] { return sending.Finished(); }));
  }
  EXPECT_EQ(g_sent, commands);

  // The server takes the first command and answers nothing more: the task
  // neither waits at the start nor for longer than the bound at its end.
  g_sent.clear();
  g_serverAnswers = false;
  auto begin = std::chrono::steady_clock::now();
  {
    KvConsoleCommandThread sending(commands, RecordCommand);
    EXPECT_FALSE(sending.Finished());
  }
  auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(waited, std::chrono::milliseconds(KvConsoleCommandThread::kEndWaitMs + 2000));
  {
    std::lock_guard<std::mutex> guard(g_sentMutex);
    EXPECT_EQ(g_sent, std::vector<std::string>{commands[0]});
  }
  g_serverAnswers = true;  // the thread left behind ends
}

}  // namespace
