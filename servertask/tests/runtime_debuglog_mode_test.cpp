// The debug log's file rights: whatever the umask of the process, the log
// is the server account's (no world access), a link planted in its place
// is not followed, and a log left world-readable by an older run loses
// those rights at its next line.
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "KvCommonUtil.h"
#include "runtime_fixture.h"

namespace {

std::string TodayLog(const std::string& temp, const std::string& task) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char date[16];
  strftime(date, sizeof(date), "%Y%m%d", &local);
  return temp + "/" + task + "_" + date + ".dbg";
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// Restores the process's umask when the test ends.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : saved_(umask(mask)) {}
  ~UmaskGuard() { umask(saved_); }

 private:
  mode_t saved_;
};

TEST_F(RuntimeTest, DebugLogHasNoWorldRightsWhateverTheUmaskOrTheOlderFile) {
  gZRNInit.SetDebugLevel(3);
  std::string log = TodayLog(Temp(), "zrntest");
  const struct {
    const char* label;
    mode_t umask;
    int existingMode;  // -1: no file before the first line
  } cases[] = {
      {"new file, umask 0", 0, -1},
      {"new file, umask 022", 022, -1},
      {"older file 0666", 0, 0666},
      {"older file 0644", 022, 0644},
      {"older file 0600 keeps 0600", 0, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UmaskGuard mask(c.umask);
    unlink(log.c_str());
    if (c.existingMode >= 0) {
      std::ofstream(log) << "older line\n";
      ASSERT_EQ(0, chmod(log.c_str(), static_cast<mode_t>(c.existingMode)));
    }
    KvCommonUtil::LogDebugMessage("f.cpp", 1, 1, "%s", c.label);
    EXPECT_NE(std::string::npos, Read(log).find(c.label));
    mode_t mode = ModeOf(log);
    EXPECT_EQ(0u, mode & 0007) << std::oct << mode;
    EXPECT_EQ(0u, mode & 0022) << std::oct << mode;
    if (c.existingMode == 0600) {
      EXPECT_EQ(0600u, mode);
    }
  }
}

TEST_F(RuntimeTest, DebugLogDoesNotFollowALinkPlantedInItsPlace) {
  gZRNInit.SetDebugLevel(3);
  std::string log = TodayLog(Temp(), "zrntest");
  std::string victim = Temp() + "/victim.txt";
  std::ofstream(victim) << "victim\n";
  ASSERT_EQ(0, chmod(victim.c_str(), 0644));
  unlink(log.c_str());
  ASSERT_EQ(0, symlink(victim.c_str(), log.c_str()));
  KvCommonUtil::LogDebugMessage("f.cpp", 1, 1, "through the link");
  KvCommonUtil::LogDebugMessage(1, "second form through the link");
  EXPECT_EQ("victim\n", Read(victim));
  EXPECT_EQ(0644u, ModeOf(victim));
  struct stat info;
  ASSERT_EQ(0, lstat(log.c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

}  // namespace
