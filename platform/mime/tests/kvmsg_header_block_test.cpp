// The header fields of an entity by index: reading every field one index
// after the other looks at each field once, however many there are and
// however many lines without a colon lie between them; an insert or a
// removal keeps the index right.
#include <gtest/gtest.h>

#include <string>

#include "header_block.h"

namespace {

using kvmsg::HeaderBlock;

// n fields "F<i>: v<i>", a line that is no field after every third.
std::string ManyFields(int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    bytes += "F" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
    if (i % 3 == 0) bytes += "no field here\n";
  }
  return bytes + "\n";
}

TEST(HeaderBlock, ReadingEveryFieldByIndexLooksAtEachOnce) {
  const int n = 20000;
  HeaderBlock block;
  block.Parse(ManyFields(n));
  ASSERT_EQ(n, block.Count());
  for (int i = 0; i < n; ++i) {
    const kvmsg::HeaderField* field = block.At(i);
    ASSERT_NE(nullptr, field) << i;
    ASSERT_EQ("v" + std::to_string(i), field->value);
  }
  EXPECT_EQ(nullptr, block.At(n));
  EXPECT_EQ(nullptr, block.At(-1));
  EXPECT_LE(block.FieldsVisited(), static_cast<size_t>(n)) << "a walk from the start for every index";
}

TEST(HeaderBlock, InsertsAndRemovalsKeepTheIndex) {
  HeaderBlock block;
  block.Parse("A: 1\nnot a field\nB: 2\nA: 3\n\n");
  block.Add(1, "X", "new");
  block.Add(-1, "Z", "last");
  const char* const expected[] = {"A", "X", "B", "A", "Z"};
  ASSERT_EQ(5, block.Count());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(expected[i], block.At(i)->name) << i;
  EXPECT_EQ(2, block.RemoveAll("a"));
  ASSERT_EQ(3, block.Count());
  EXPECT_EQ("X", block.At(0)->name);
  EXPECT_EQ("B", block.At(1)->name);
  EXPECT_EQ("last", block.Find("z")->value);
  // The line that is no field is written back where it stood.
  EXPECT_EQ("not a field\nX: new\nB: 2\nZ: last\n\n", block.Serialize("\n", true));
}

}  // namespace
