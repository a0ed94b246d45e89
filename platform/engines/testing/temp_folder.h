// temp_folder.h - test helper shared by the engine tests: a private
// temporary folder, removed with everything in it when the helper goes.
#ifndef ENGINES_TESTING_TEMP_FOLDER_H
#define ENGINES_TESTING_TEMP_FOLDER_H

#include <cstdlib>
#include <cstdio>
#include <stdlib.h>

#include <string>
#include <vector>

namespace engines_test {

class TempFolder {
 public:
  // The folder is made as /tmp/<prefix>_XXXXXX; the test process stops if
  // that fails.
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // A test without its folder would write beside the root: stop it here.
    if (mkdtemp(name.data()) == nullptr) {
      std::perror(("mkdtemp " + pattern).c_str());
      std::abort();
    }
    path_ = name.data();
  }
  ~TempFolder() {
    if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace engines_test

#endif  // ENGINES_TESTING_TEMP_FOLDER_H
