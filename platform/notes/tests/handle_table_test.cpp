// The handle tables against a plain map: every sequence of additions and
// removals must leave each number answering its own object, whatever runs
// of slots the numbers share.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "handle_table.h"

namespace {

using notes_sa::HandleTable;

// Checks every number ever used (and a few never used) against the model.
void ExpectSameAs(const HandleTable<int>& table, const std::map<DHANDLE, int>& model,
                  const std::vector<DHANDLE>& numbers) {
  ASSERT_EQ(model.size(), table.Size());
  for (DHANDLE number : numbers) {
    auto found = model.find(number);
    std::shared_ptr<int> object = table.Get(number);
    int visited = -1;
    const bool held = table.Visit(number, [&visited](const int& value) { visited = value; });
    if (found == model.end()) {
      EXPECT_EQ(nullptr, object) << "number " << number << " was removed";
      EXPECT_FALSE(held) << "number " << number << " was removed";
      EXPECT_EQ(-1, visited) << "number " << number << " was removed";
    } else {
      ASSERT_NE(nullptr, object) << "number " << number << " was lost";
      EXPECT_EQ(found->second, *object) << "number " << number;
      EXPECT_TRUE(held) << "number " << number << " was lost";
      EXPECT_EQ(found->second, visited) << "number " << number;
    }
  }
  EXPECT_EQ(nullptr, table.Get(0));
  EXPECT_FALSE(table.Visit(0, [](const int&) {}));
}

struct Mix {
  const char* name;
  std::vector<DHANDLE> numbers;  // in the order they are added
  unsigned seed;                 // order of the removals and re-additions
};

// Numbers of one shard (all congruent modulo 16) so that they meet in one
// array: consecutive, with wide gaps, near the top of the range, and enough
// of them to make the array grow several times.
std::vector<Mix> Mixes() {
  std::vector<Mix> mixes;
  Mix consecutive{"consecutive", {}, 1};
  for (DHANDLE n = 1; n <= 3000; ++n) consecutive.numbers.push_back(n * 16 + 3);
  mixes.push_back(consecutive);
  Mix gaps{"strided", {}, 2};
  for (DHANDLE n = 1; n <= 1500; ++n) gaps.numbers.push_back(n * 16 * 64 + 5);
  mixes.push_back(gaps);
  Mix top{"near the top", {}, 3};
  for (DHANDLE n = 0; n < 800; ++n) top.numbers.push_back(0xFFFFFFF0u - n * 16);
  mixes.push_back(top);
  // Dense stretches far apart, as the blocks of a note's copies are: the
  // stretches' slots meet and overrun each other in the array.
  Mix stretches{"dense stretches", {}, 5};
  for (DHANDLE start = 1; stretches.numbers.size() < 3000; start += 10007) {
    for (DHANDLE n = start; n < start + 150; ++n) stretches.numbers.push_back(n * 16 + 7);
  }
  mixes.push_back(stretches);
  Mix spread{"random", {}, 4};
  std::mt19937 random(99);
  std::map<DHANDLE, bool> seen;
  while (spread.numbers.size() < 2000) {
    DHANDLE n = random() | 1u;
    if (!seen[n]) spread.numbers.push_back(n);
    seen[n] = true;
  }
  mixes.push_back(spread);
  return mixes;
}

TEST(HandleTableTest, AnswersLikeAMapThroughAdditionsAndRemovals) {
  for (const Mix& mix : Mixes()) {
    SCOPED_TRACE(mix.name);
    HandleTable<int> table;
    std::map<DHANDLE, int> model;
    int next = 0;
    for (DHANDLE number : mix.numbers) {
      table.Insert(number, std::make_shared<int>(next));
      model[number] = next++;
    }
    ExpectSameAs(table, model, mix.numbers);
    // Remove about two in three in a shuffled order, checking as we go,
    // then add some again under new objects.
    std::vector<DHANDLE> order = mix.numbers;
    std::mt19937 random(mix.seed);
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i = 0; i < order.size(); ++i) {
      if (i % 3 == 2) continue;
      std::shared_ptr<int> removed = table.Remove(order[i]);
      ASSERT_NE(nullptr, removed) << order[i];
      EXPECT_EQ(model[order[i]], *removed);
      model.erase(order[i]);
      EXPECT_EQ(nullptr, table.Remove(order[i]));
      if (i % 97 == 0) ExpectSameAs(table, model, mix.numbers);
    }
    ExpectSameAs(table, model, mix.numbers);
    for (size_t i = 0; i < order.size(); i += 4) {
      table.Insert(order[i], std::make_shared<int>(next));
      model[order[i]] = next++;
    }
    ExpectSameAs(table, model, mix.numbers);
    for (DHANDLE number : mix.numbers) table.Remove(number);
    EXPECT_EQ(0u, table.Size());
  }
}

TEST(HandleTableTest, NumbersFromTheSharedCounterStayApartAcrossTables) {
  HandleTable<int> first;
  HandleTable<int> second;
  DHANDLE a = first.Add(std::make_shared<int>(1));
  DHANDLE b = second.Add(std::make_shared<int>(2));
  EXPECT_NE(a, b);
  EXPECT_EQ(nullptr, first.Get(b));
  EXPECT_EQ(nullptr, second.Get(a));
  EXPECT_EQ(1, *first.Get(a));
  EXPECT_EQ(2, *second.Remove(b));
  EXPECT_EQ(nullptr, second.Get(b));
}

}  // namespace
