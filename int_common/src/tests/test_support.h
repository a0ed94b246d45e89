// test_support.h - a private temp folder per test and small file helpers.
#ifndef LUMBRIN_TESTS_TEST_SUPPORT_H
#define LUMBRIN_TESTS_TEST_SUPPORT_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/uvernum.h>

#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/common/file_handler.h"

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/lbcfgXXXXXX";
    // A test without its folder would write beside the root: stop it here.
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp /tmp/lbcfgXXXXXX");
      std::abort();
    }
    path_ = pattern;
    CFileHandler::SetTempPath(path_.c_str());
  }
  ~TempDir() { removeTree(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(path_.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    return names;
  }

  static void removeTree(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (!d) {
      unlink(path.c_str());
      return;
    }
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") removeTree(path + "/" + name);
    }
    closedir(d);
    rmdir(path.c_str());
  }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The installed ICU libraries, by absolute path (the library binds ICU at
// run time; the tests bind the one the build machine has).
#define LB_TEST_STRINGIFY2(x) #x
#define LB_TEST_STRINGIFY(x) LB_TEST_STRINGIFY2(x)
const char kTestICUCommon[] = "/usr/lib/x86_64-linux-gnu/libicuuc.so." LB_TEST_STRINGIFY(U_ICU_VERSION_MAJOR_NUM);
const char kTestICUI18n[] = "/usr/lib/x86_64-linux-gnu/libicui18n.so." LB_TEST_STRINGIFY(U_ICU_VERSION_MAJOR_NUM);

// Binds the library's converters to the installed ICU once per process.
inline bool bindTestICU() {
  static const bool bound = [] {
    uint32_t word = CUtf8Converter::initICU(kTestICUCommon);
    return word == 0 || word == 0x81D11B01u;
  }();
  return bound;
}

#endif
