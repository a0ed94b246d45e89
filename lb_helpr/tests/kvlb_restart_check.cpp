// A scan task that cleans the library up and starts it again converts legacy
// Word, Excel and PowerPoint documents as before: the libraries that cannot
// be unloaded stay resident across the clean-up. The host runs as its own
// process (kvlb_restart_host), which links nothing the library loads; this
// test makes the documents and reads what the host converted in each round.
#include <cstdlib>
#include <cstdio>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "document_corpus.h"

namespace corpus = dts_corpus;

namespace {

// A private folder for the documents and the library's home.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/lbrestartXXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp /tmp/lbrestartXXXXXX");
      std::abort();
    }
    path_ = pattern;
  }
  ~Folder() {
    if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(KvlbRestart, LegacyOfficeDocumentsConvertAfterACleanUpAndANewStart) {
  Folder dir;
  ASSERT_FALSE(dir.path().empty());
  const struct {
    const char* name;
    std::string bytes;
    const char* text;
  } documents[] = {
      {"old.doc", corpus::WordDoc("restart doc words"), "restart doc words"},
      {"old.xls", corpus::ExcelXls({{{"restart xls words"}}}), "restart xls words"},
      {"old.ppt", corpus::PowerPointPpt({"restart ppt words"}), "restart ppt words"},
  };
  std::string command = std::string(LB_TEST_RESTART_HOST) + " " + LB_TEST_LUMBRIN + " " + LB_TEST_NOKSI_PATH + " " +
                        dir.path();
  for (const auto& document : documents) {
    std::ofstream(dir.path() + "/" + document.name, std::ios::binary) << document.bytes;
    command += " " + dir.path() + "/" + document.name;
  }
  FILE* host = popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(nullptr, host);
  std::string output;
  char buffer[4096];
  while (size_t got = fread(buffer, 1, sizeof buffer, host)) output.append(buffer, got);
  int status = pclose(host);
  ASSERT_TRUE(WIFEXITED(status)) << "the host died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << output;
  ASSERT_EQ(0, WEXITSTATUS(status)) << output;
  // "<round> <file> <word> <text>" per conversion.
  std::map<std::string, std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string round, file, word;
    if (fields >> round >> file >> word) lines[round + " " + file] = word + " " + line;
  }
  for (const char* round : {"1", "2"}) {
    for (const auto& document : documents) {
      SCOPED_TRACE(std::string("round ") + round + ", " + document.name);
      auto found = lines.find(std::string(round) + " " + dir.path() + "/" + document.name);
      ASSERT_NE(lines.end(), found) << output;
      EXPECT_EQ(0u, found->second.find("01D10000 ")) << found->second;
      EXPECT_NE(std::string::npos, found->second.find(document.text)) << found->second;
    }
  }
  EXPECT_NE(std::string::npos, output.find("finished")) << output;
}

}  // namespace
