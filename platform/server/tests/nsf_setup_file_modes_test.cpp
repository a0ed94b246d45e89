// The file rights of a data directory made by "domsim setup --product":
// the databases and the product's files belong to the server account
// alone, whatever the umask of the one who runs the setup.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Every plain file below folder with its mode.
void Collect(const std::string& folder, std::vector<std::pair<std::string, mode_t>>* files) {
  DIR* dir = opendir(folder.c_str());
  // A folder that can't be opened ends the loop at once and adds nothing; the minimum counts in
  // the test catch an empty result.
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat info;
    // lstat does not follow links, so a symlink is neither listed nor descended into, and a link
    // cycle can't trap the recursion.
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) Collect(path, files);
    if (S_ISREG(info.st_mode)) files->push_back({path, info.st_mode & 07777});
  }
  if (dir) closedir(dir);
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // end.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(SetupFileModes, DatabasesAndProductFilesHaveNoRightsForOthersWhateverTheUmask) {
  // Mask 0 strips nothing, and 022 still leaves read rights: 0666 becomes 0644. Only modes set by
  // the program itself pass both rounds.
  for (mode_t mask : {mode_t(0), mode_t(022)}) {
    SCOPED_TRACE(mask);
    char pattern[] = "/tmp/domsim-modes-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string dir = pattern;
    pid_t child = fork();
    if (child == 0) {
      // Set in the child, the mask survives execl and leaves the test process unchanged.
      umask(mask);
      execl(DOMSIM_PROGRAM, "domsim", "setup", dir.c_str(), "--product", static_cast<char*>(nullptr));
      // Reached only when execl fails; 127 then fails the exit status check below.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::pair<std::string, mode_t>> files;
    Collect(dir, &files);
    int databases = 0, productFiles = 0;
    for (const auto& file : files) {
      bool database = EndsWith(file.first, ".nsf") || EndsWith(file.first, ".ntf");
      bool product = file.first.find(dir + "/zrn/") == 0;
      if (!database && !product) continue;
      databases += database ? 1 : 0;
      productFiles += product ? 1 : 0;
      // 0600 & 0077 is 0, while 0640 leaves 0040 and fails.
      EXPECT_EQ(0u, file.second & 0077) << file.first << " mode " << std::oct << file.second;
    }
    EXPECT_GT(databases, 10);
    EXPECT_GT(productFiles, 10);
    // A failure in either round so far keeps the directory for inspection.
    if (!HasFailure()) {
      EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
    }
  }
}

}  // namespace
