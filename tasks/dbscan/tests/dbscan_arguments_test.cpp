// The run mode zrndbs takes from its arguments: the notes.ini path the
// server appends never counts, "-debug <level>" may come first, and a
// wrong count is refused (the usage text is then shown).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvDbScanner.h"

namespace {

struct ArgumentCase {
  std::vector<std::string> args;  // after the task path
  int code;
  int mode;
  const char* list;   // the "-manual" value, or null
  const char* docId;  // the "-schedule" value, or null
};

TEST(DbScanArguments, ModeAndValueFollowTheArgumentRules) {
  const int refused = KV_DBS_ERR_BAD_ARGUMENTS;
  const ArgumentCase cases[] = {
      {{}, 0, KV_DBSCAN_MODE_DEFAULT, nullptr, nullptr},
      {{"=/data/notes.ini"}, 0, KV_DBSCAN_MODE_DEFAULT, nullptr, nullptr},
      {{"-manual", "mail.box"}, 0, KV_DBSCAN_MODE_MANUAL, "mail.box", nullptr},
      {{"-MANUAL", "mail.box;names.nsf", "=/data/notes.ini"}, 0, KV_DBSCAN_MODE_MANUAL, "mail.box;names.nsf", nullptr},
      {{"-schedule", "ABC123"}, 0, KV_DBSCAN_MODE_SCHEDULE, nullptr, "ABC123"},
      {{"-other", "value"}, 0, KV_DBSCAN_MODE_DEFAULT, nullptr, nullptr},
      {{"-debug", "3"}, 0, KV_DBSCAN_MODE_DEFAULT, nullptr, nullptr},
      {{"-Debug", "3", "-manual", "mail1.box"}, 0, KV_DBSCAN_MODE_MANUAL, "mail1.box", nullptr},
      {{"-debug", "3", "-schedule", "D1", "=/data/notes.ini"}, 0, KV_DBSCAN_MODE_SCHEDULE, nullptr, "D1"},
      // Refused counts.
      {{"-manual"}, refused, KV_DBSCAN_MODE_NONE, nullptr, nullptr},
      {{"-manual", "=/data/notes.ini"}, refused, KV_DBSCAN_MODE_NONE, nullptr, nullptr},
      {{"-debug"}, refused, KV_DBSCAN_MODE_NONE, nullptr, nullptr},
      {{"-debug", "3", "-manual"}, refused, KV_DBSCAN_MODE_NONE, nullptr, nullptr},
      {{"-manual", "a.nsf", "b.nsf"}, refused, KV_DBSCAN_MODE_NONE, nullptr, nullptr},
      {{"-debug", "3", "-manual", "a.nsf", "b.nsf"}, refused, KV_DBSCAN_MODE_NONE, nullptr, nullptr},
  };
  for (const ArgumentCase& c : cases) {
    std::vector<std::string> args = {"/opt/bin/zrndbs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    KvDbScanner scanner;
    EXPECT_EQ(c.code, scanner.ParseArguments(static_cast<int>(argv.size()), argv.data())) << shown;
    EXPECT_EQ(c.mode, scanner.GetMode()) << shown;
    EXPECT_STREQ(c.list, scanner.GetArgumentList()) << shown;
    EXPECT_STREQ(c.docId, scanner.GetDocIDArgument()) << shown;
  }
}

}  // namespace
