// mail_mime_parse_memo_test.cpp - the parse statuses a mail keeps for the
// bytes of its bodies: found only for exactly the same bytes, the oldest
// dropped past the limit.
#include <gtest/gtest.h>

#include <string>

#include "KvMimeParseMemo.h"

namespace {

TEST(MimeParseMemo, FindsOnlyTheSameBytes) {
  KvMimeParseMemo memo;
  const std::string partial = "Content-Type: message/partial; id=\"a\"\r\n\r\nx";
  memo.Keep(partial.data(), partial.size(), -22497);
  struct {
    const char* what;
    std::string bytes;
    bool found;
  } cases[] = {
      {"same bytes", partial, true},
      {"one byte changed, same length", "Content-Type: message/partial; id=\"b\"\r\n\r\nx", false},
      {"a prefix", partial.substr(0, partial.size() - 1), false},
      {"longer", partial + "y", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 7;
    EXPECT_EQ(c.found, memo.Find(c.bytes.data(), c.bytes.size(), &status));
    EXPECT_EQ(c.found ? -22497 : 7, status);
  }
}

TEST(MimeParseMemo, KeepsTheNewestEntries) {
  KvMimeParseMemo memo;
  for (int i = 0; i < static_cast<int>(KvMimeParseMemo::kEntries) + 2; ++i) {
    std::string bytes = "body " + std::to_string(i);
    memo.Keep(bytes.data(), bytes.size(), i);
    memo.Keep(bytes.data(), bytes.size(), i);  // a second keep adds nothing
  }
  EXPECT_EQ(KvMimeParseMemo::kEntries, memo.Size());
  int status = -1;
  EXPECT_FALSE(memo.Find("body 0", 6, &status));
  EXPECT_FALSE(memo.Find("body 1", 6, &status));
  EXPECT_TRUE(memo.Find("body 5", 6, &status));
  EXPECT_EQ(5, status);
}

}  // namespace
