// Reading the items of a command: which occurrence wins, which groups are
// read, and how an absent item reads.
#include <gtest/gtest.h>

#include <vector>

#include "MessageItems.h"
#include "qn/QnAgentHost.h"

namespace {

using qn::Item;
using qn::Wire;

// Item 1 has a different value at each place, so the number read tells which occurrence was taken:
// 10 is the first at top level, 11 the one inside group 200 and 12 the last.
std::vector<Item> Stream() {
  // Top level: 1 twice; group 155 with 2 and a nested group holding 3; a
  // foreign group 200 with 4 and 1; after group 155: 5.
  return {Wire::UInt16(1, 10),        Wire::GroupStart(155),    Wire::UInt16(2, 20),   Wire::GroupStart(7),
          Wire::UInt32(3, 30),        Wire::GroupEnd(7),        Wire::GroupEnd(155),   Wire::GroupStart(200),
          Wire::UInt16(4, 40),        Wire::UInt16(1, 11),      Wire::GroupEnd(200),   Wire::WideText(5, L"five"),
          Wire::UInt16(1, 12)};
}

TEST(MessageItems, PopAllTakesEveryOccurrenceAndKeepsTheLast) {
  qn::Message message(Stream());
  // Lists of wanted ids end with 0, so 0 cannot itself be asked for.
  const uint32_t wanted[] = {1, 2, 3, 4, 5, 0};
  ItemMap map;
  EXPECT_EQ(0, Pro_PopAllData(wanted, map, &message));
  ItemReader items(map);
  // 12 is the last of the three values 10, 11 and 12: a later occurrence replaces an earlier one
  // in the map.
  EXPECT_EQ(12, items.Number(1));
  EXPECT_EQ(20, items.Number(2));
  EXPECT_EQ(30, items.Number(3));
  EXPECT_EQ(40, items.Number(4)) << "inside a group of another id";
  EXPECT_EQ(L"five", items.Wide(5));
}

TEST(MessageItems, RequiredDataReadsTheTopLevelAndTheSelectedGroupOnly) {
  // In the second case item 4 exists only inside group 200, so it counts as missing: the result is
  // 1 and it reads as 0, while item 1 is still delivered as 10.
  struct Case {
    const char* name;
    std::vector<uint32_t> wanted;
    int result;
    int64_t one, four;
  } cases[] = {
      {"all present", {1, 2, 3, 5}, 0, 10, 0},
      {"foreign group skipped", {1, 4}, 1, 10, 0},
      {"empty list", {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that reading starts at the first item again.
    qn::Message message(Stream());
    std::vector<uint32_t> wanted = c.wanted;
    // Adds the terminator, which turns the empty case into a list holding only 0; nothing is
    // missing then, so the result is 0.
    wanted.push_back(0);
    ItemMap map;
    EXPECT_EQ(c.result, Pro_OPS_PopRequiredData(155, wanted.data(), &message, map));
    ItemReader items(map);
    EXPECT_EQ(c.one, items.Number(1)) << "the first occurrence wins";
    EXPECT_EQ(c.four, items.Number(4));
  }
  qn::Message message(Stream());
  const uint32_t wanted[] = {3, 5, 0};
  ItemMap map;
  EXPECT_EQ(0, Pro_OPS_PopRequiredData(155, wanted, &message, map));
  EXPECT_EQ(L"five", ItemReader(map).Wide(5)) << "after the group's end";
  EXPECT_EQ(30, ItemReader(map).Number(3)) << "in a group nested in the selected one";
}

TEST(MessageItems, AMessageEndingInsideTheGroupKeepsWhatWasRead) {
  // Group 155 is opened but never closed, and 1179 is not in the message. The call reports 1, yet
  // the two items read before the end stay usable, and the absent one reads as an empty text or 0.
  qn::Message message({Wire::GroupStart(155), Wire::WideText(1008, L"A-1"), Wire::UInt16(1068, 1)});
  const uint32_t wanted[] = {1008, 1068, 1179, 0};
  ItemMap map;
  EXPECT_EQ(1, Pro_OPS_PopRequiredData(155, wanted, &message, map));
  ItemReader items(map);
  EXPECT_EQ("A-1", items.Narrow(1008));
  EXPECT_EQ(1, items.Number(1068));
  EXPECT_FALSE(items.Has(1179));
  EXPECT_EQ(L"", items.Wide(1179));
  EXPECT_EQ(0, items.Number(1179));
}

TEST(MessageItems, NarrowingIsCutAtTheLimit) {
  qn::Message message({Wire::WideText(1003, std::wstring(600, L'x')), Wire::Text(12, "narrow")});
  const uint32_t wanted[] = {1003, 12, 0};
  ItemMap map;
  Pro_PopAllData(wanted, map, &message);
  ItemReader items(map);
  // The limit of 256 includes the terminator, so 600 characters are cut to 255.
  EXPECT_EQ(255u, items.Narrow(1003, 256).size());
  EXPECT_EQ(L"narrow", items.Wide(12)) << "a narrow text reads as wide too";
}

}  // namespace
