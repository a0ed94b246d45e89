// The matching core's log sinks and utilities.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "match_test_support.h"
#include "qxe/qxeLog.h"
#include "qxe/qxeUtility.h"

namespace {
// Predicates with fixed answers, so the test can switch the enabled state on and off.
int answerYes() { return 1; }
int answerNo() { return 0; }
}  // namespace

TEST(CoreLog, LevelsAndPredicates) {
  setQFLogMsgFuncSetVa(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Without a sink a valid level still returns 0, while levels 0 and 6 are rejected with -1.
  EXPECT_EQ(0, LogMsg(3, "dropped before the set-up"));
  EXPECT_EQ(-1, LogMsg(0, "x"));
  EXPECT_EQ(-1, LogMsg(6, "x"));
  {
    CoreLogCapture capture;
    EXPECT_EQ(0, QXE_LOG_ERROR("qxe", "value %d", 42));
    // The expected text stops before the line number, so moving the call does not break the test.
    EXPECT_TRUE(CoreLogCapture::contains("Error [qxe] - (match_core_support_test.cpp:"));
    EXPECT_TRUE(CoreLogCapture::contains("#value 42"));
  }
  EXPECT_FALSE(IsQFLogEnabled());
  // The two setters are separate: a yes given to the message functions does not enable logging,
  // only one given through setQFLogFuncSetVa does.
  setQFLogMsgFuncSetVa(&answerYes, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(IsQFLogEnabled());
  setQFLogFuncSetVa(&answerNo, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(IsQFLogEnabled());
  setQFLogFuncSetVa(&answerYes, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(IsQFLogEnabled());
  EXPECT_EQ(-1, LogInfo(9, "x"));
  // The sinks are global, so they are cleared for the tests that follow.
  setQFLogFuncSetVa(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  setQFLogMsgFuncSetVa(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(CoreUtility, LinesSizesSortsAndSearches) {
  TempFolder folder;
  // With their newlines the lines take 259, 261 and 6 bytes.
  const std::string path = folder.file("lines", std::string(258, 'a') + "\n" + std::string(260, 'b') + "\nshort\n");
  FILE* file = fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, file);
  uint64_t size = 0;
  fseek(file, 3, SEEK_SET);
  ASSERT_EQ(0, get_file_size(file, &size));
  EXPECT_EQ(259u + 261u + 6u, size);
  EXPECT_EQ(3, ftell(file));  // the position is kept
  rewind(file);
  // Room for 260 characters and the terminator, so the second line is one byte too long.
  char buffer[261];
  EXPECT_EQ(259u, myGetLine(buffer, sizeof buffer, file));
  EXPECT_EQ(0u, myGetLine(buffer, sizeof buffer, file));  // too long, consumed
  EXPECT_EQ(6u, myGetLine(buffer, sizeof buffer, file));
  EXPECT_STREQ("short\n", buffer);
  // The end of the file also gives 0, the same value as an overlong line.
  EXPECT_EQ(0u, myGetLine(buffer, sizeof buffer, file));
  fclose(file);

  int32_t values[] = {2, 9, 4};
  ASSERT_EQ(0, quick_sort_Int_descend(3, values));
  EXPECT_EQ(9, values[0]);
  EXPECT_EQ(2, values[2]);
  EXPECT_EQ(-1, quick_sort_Int(0, values));
  std::vector<int32_t> many;
  // 7919 and 1000 share no factor, so each value from 0 to 999 occurs 50 times and the sort meets
  // many duplicates.
  for (int i = 0; i < 50000; ++i) many.push_back((i * 7919) % 1000);
  ASSERT_EQ(0, quick_sort_Int(static_cast<uint32_t>(many.size()), many.data()));
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));

  const int32_t sorted[] = {1, 3, 7};
  // Both start at 9, a value neither check expects, so the search must write them.
  uint32_t found = 9, position = 9;
  binary_find_int(5, sorted, 3, &found, &position);
  EXPECT_EQ(0u, found);
  // For a missing value the position is where it would be inserted: 5 belongs before 7, at index
  // 2.
  EXPECT_EQ(2u, position);
  binary_find_int(7, sorted, 3, &found, &position);
  EXPECT_EQ(1u, found);
  EXPECT_EQ(2u, position);

  QFDir* withSlash = qf_opendir((folder.path() + "/").c_str());
  QFDir* without = qf_opendir(folder.path().c_str());
  ASSERT_NE(nullptr, withSlash);
  ASSERT_NE(nullptr, without);
  // A trailing slash must not change the stored path.
  EXPECT_STREQ(withSlash->path, without->path);
  int entries = 0;
  while (qf_readdir(without)) ++entries;
  // The end of the listing is told apart from an error by qf_errno, as qf_readdir returns null
  // here.
  EXPECT_EQ(QF_ERR_DIR_END, qf_errno);
  EXPECT_EQ(3, entries);  // ".", ".." and the file
  qf_closedir(withSlash);
  qf_closedir(without);
  EXPECT_EQ(nullptr, qf_opendir((folder.path() + "/none").c_str()));
  EXPECT_EQ(QF_ERR_DIR_OPEN, qf_errno);
}
