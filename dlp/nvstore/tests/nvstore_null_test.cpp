// The null stores answer every operation with failure and touch nothing.
#include <functional>

#include "nvstore_test_support.h"
#include "qfnvmap/QFInvalidNVMap.h"

using namespace qfbasic;

namespace {

// Outputs pre-filled so that any change shows.
struct Outputs {
  std::string value = "kept";
  std::vector<std::string> values{"kept"};
  QFNVMapEntries entries{{"k", "kept"}};
  // The time is not 0, so an output reset to its default would be noticed as well as one that was
  // overwritten.
  QFNVMapTimedEntries timed{{"k", _QFNVMapTimedValue{7, "kept"}}};
  void expectUntouched() const {
    EXPECT_EQ("kept", value);
    EXPECT_EQ(std::vector<std::string>{"kept"}, values);
    // The extra parentheses are needed: the preprocessor does not group by braces and would split
    // the macro argument at the comma.
    EXPECT_EQ((QFNVMapEntries{{"k", "kept"}}), entries);
    // ASSERT leaves this function when the size is wrong, before at("k") could throw on a missing
    // entry.
    ASSERT_EQ(1u, timed.size());
    EXPECT_EQ(7, timed.at("k").timeModified);
    EXPECT_EQ("kept", timed.at("k").value);
  }
};

const QFNVMAP_MATCH_TYPE EQ = QFNVMAP_MATCH_EQUAL;

// Every plain operation; true results and non -1 counts are failures of the test.
void checkPlainOperations(QFNVMap& store) {
  // Shared by both null stores, since a timed store can be passed as a QFNVMap. The closures
  // capture by reference and run in the loop below, while out and pairs are still alive.
  Outputs out;
  const QFNVMapEntries pairs{{"a", "1"}};
  std::vector<std::pair<const char*, std::function<bool()>>> ops = {
      {"valid", [&] { return store.valid(); }},
      {"add", [&] { return store.add("a", "1"); }},
      {"add map", [&] { return store.add(pairs); }},
      {"set", [&] { return store.set("a", "1"); }},
      {"set map", [&] { return store.set(pairs); }},
      {"get value", [&] { return store.get("k", out.value); }},
      {"get list", [&] { return store.get("k", out.values); }},
      {"get range", [&] { return store.get("a", "z", out.entries); }},
      {"get pattern", [&] { return store.get("k", out.entries, EQ); }},
      {"del", [&] { return store.del(); }},
      {"del pattern", [&] { return store.del("k", EQ); }},
      {"del range", [&] { return store.del("a", "z"); }},
  };
  // EXPECT lets the loop go on after a failure, and the label tells which operation gave the wrong
  // answer.
  for (auto& op : ops) EXPECT_FALSE(op.second()) << op.first;
  // Counts stay out of the table because its closures return bool: -1 would turn into true and
  // look like a success. A null store must answer -1, as 0 would mean an empty but working store.
  EXPECT_EQ(-1, store.count());
  EXPECT_EQ(-1, store.count("k", EQ));
  EXPECT_EQ(-1, store.count("a", "z"));
  out.expectUntouched();
}

}  // namespace

TEST(NvstoreNullStore, PlainNullStoreFailsEverythingSilently) {
  nvtest::LogCapture log;
  // The log capture starts before the calls, so a single line from any of them fails the test.
  checkPlainOperations(invalidNVMap);
  EXPECT_TRUE(log.all().empty()) << log.dump();
}

TEST(NvstoreNullStore, TimedNullStoreFailsEverythingSilently) {
  nvtest::LogCapture log;
  QFTimedNVMap& store = invalidTimedNVMap;
  checkPlainOperations(store);

  // A second set is needed because the one used by checkPlainOperations is local to it.
  Outputs out;
  // The overload is picked by the arguments: two numbers mean a window, one number an age, and the
  // type of the output selects value, list, map or timed map. Each form is listed because each is
  // a separate method that could be missed in the null store.
  std::vector<std::pair<const char*, std::function<bool()>>> ops = {
      {"get value window", [&] { return store.get("k", 0, 10, out.value); }},
      {"get value age", [&] { return store.get("k", 10, out.value); }},
      {"get list window", [&] { return store.get("k", 0, 10, out.values); }},
      {"get list age", [&] { return store.get("k", 10, out.values); }},
      {"get range window", [&] { return store.get("a", "z", 0, 10, out.entries); }},
      {"get range age", [&] { return store.get("a", "z", 10, out.entries); }},
      {"get pattern window", [&] { return store.get("k", 0, 10, out.entries, EQ); }},
      {"get pattern age", [&] { return store.get("k", 10, out.entries, EQ); }},
      {"del window", [&] { return store.del(0, 10); }},
      {"del age", [&] { return store.del(10); }},
      {"del pattern window", [&] { return store.del("k", 0, 10, EQ); }},
      {"del pattern age", [&] { return store.del("k", 10, EQ); }},
      {"del range window", [&] { return store.del("a", "z", 0, 10); }},
      {"del range age", [&] { return store.del("a", "z", 10); }},
      {"timed pattern window", [&] { return store.get("k", 0, 10, out.timed, EQ); }},
      {"timed pattern age", [&] { return store.get("k", 10, out.timed, EQ); }},
      {"timed range window", [&] { return store.get("a", "z", 0, 10, out.timed); }},
      {"timed range age", [&] { return store.get("a", "z", 10, out.timed); }},
      {"timed all window", [&] { return store.get(0, 10, out.timed); }},
      {"timed all age", [&] { return store.get(10, out.timed); }},
      {"touch", [&] { return store.touch("k"); }},
  };
  for (auto& op : ops) EXPECT_FALSE(op.second()) << op.first;
  EXPECT_EQ(-1, store.count(0, 10));
  EXPECT_EQ(-1, store.count(10));
  EXPECT_EQ(-1, store.count("k", 0, 10, EQ));
  EXPECT_EQ(-1, store.count("k", 10, EQ));
  EXPECT_EQ(-1, store.count("a", "z", 0, 10));
  EXPECT_EQ(-1, store.count("a", "z", 10));
  // Checked once after all calls, so it covers every get above; the labels do not tell which one
  // changed an output.
  out.expectUntouched();
  EXPECT_TRUE(log.all().empty()) << log.dump();
}
