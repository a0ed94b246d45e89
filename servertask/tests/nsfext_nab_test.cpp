// The directory cache: lookups, group expansion, caching modes, lifetime and
// the group functions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "KvMemNAB.h"
#include "KvRWLock.h"
#include "nsfext_directory_fixture.h"

namespace {

class NabTest : public DirectoryTest {
 protected:
  void TearDown() override {
    if (cache_) {
      KvMemNABFreeLookupResult(cache_, &result_);
      KvMemNABDelete(cache_);
    }
    DirectoryTest::TearDown();
  }
  void Create(uint32_t mode, int64_t size = 0) {
    cache_ = KvMemNABCreate(mode, size);
    ASSERT_NE(nullptr, cache_);
  }
  // "kind:status:first form" of each result entry.
  std::vector<std::string> Lookup(const char* names, int depth) {
    KvMemNABFreeLookupResult(cache_, &result_);
    EXPECT_EQ(1, KvMemNABLookup(cache_, names, depth, &result_)) << names;
    std::vector<std::string> out;
    for (int32_t i = 0; i < result_.count; ++i) {
      const KvNABElement* e = result_.items[i];
      out.push_back(std::to_string(e->kind) + ":" + std::to_string(e->status) + ":" + e->name->names[0]);
    }
    return out;
  }

  KvMemNAB* cache_ = nullptr;
  KvNABLookupResult result_ = {nullptr, 0, 0};
};

TEST(NabBuckets, SizeChoosesThePrimeTable) {
  struct Case {
    int64_t size;
    int32_t buckets;
  };
  const Case cases[] = {{0, 167777},
                        {-5, 167777},
                        {1, 2621},
                        {262100, 2621},
                        {262199, 2621},
                        {262200, 5261},
                        {536873900, 5368739},
                        {int64_t(1) << 40, 5368739}};
  for (const Case& c : cases) EXPECT_EQ(c.buckets, KvMemNABBucketsFor(c.size)) << c.size;
}

TEST_F(NabTest, NamesResolveInOrderInEveryMode) {
  for (uint32_t mode : {0u, 1u, 2u}) {
    Create(mode, 1000);
    std::vector<std::string> expected = {"2:2:Alice Able/Acme", "2:2:Bob Baker/Acme", "16:2:Mail01/Acme",
                                         "1:1:Nobody Here/Acme"};
    EXPECT_EQ(expected, Lookup("Alice Able/Acme, Bob Baker/Acme;CN=Mail01/O=Acme,,Nobody Here/Acme", 0)) << mode;
    EXPECT_EQ(expected, Lookup("Alice Able/Acme, Bob Baker/Acme;CN=Mail01/O=Acme,,Nobody Here/Acme", 0)) << mode;
    KvMemNABFreeLookupResult(cache_, &result_);
    KvMemNABDelete(cache_);
    cache_ = nullptr;
  }
}

TEST_F(NabTest, GroupsExpandToTheDepth) {
  Create(KV_NAB_CACHE_GROUPS, 1000);
  EXPECT_EQ(std::vector<std::string>{"4:2:Sales"}, Lookup("Sales", 0));
  EXPECT_EQ((std::vector<std::string>{"2:2:Alice Able/Acme", "2:2:Bob Baker/Acme"}), Lookup("Sales", 1));
  EXPECT_EQ((std::vector<std::string>{"4:2:Sales", "2:2:Carl Cole/Acme"}), Lookup("All", 1));
  EXPECT_EQ((std::vector<std::string>{"2:2:Alice Able/Acme", "2:2:Bob Baker/Acme", "2:2:Carl Cole/Acme"}),
            Lookup("All", 2));
  EXPECT_EQ(std::vector<std::string>{"4:2:Empty"}, Lookup("Empty", 5));
  // A group that contains itself is expanded nine times and ends.
  std::vector<std::string> loop = Lookup("Loop", 9);
  ASSERT_EQ(10u, loop.size());
  EXPECT_EQ("4:2:Loop", loop[0]);
  for (size_t i = 1; i < loop.size(); ++i) EXPECT_EQ("2:2:Alice Able/Acme", loop[i]);
  // The second lookup is answered from the cache with the same members.
  EXPECT_EQ((std::vector<std::string>{"2:2:Alice Able/Acme", "2:2:Bob Baker/Acme"}), Lookup("Sales", 1));
}

TEST_F(NabTest, ForeignDomainsPatternsAndInternetAddresses) {
  Create(KV_NAB_CACHE_ENTRIES, 1000);
  EXPECT_EQ((std::vector<std::string>{"1:16:x", "1:16:*/Acme"}), Lookup("x@foreign.com,*/Acme", 0));
  EXPECT_EQ(0, cache_->elementCount);  // no directory query was made
  EXPECT_EQ(std::vector<std::string>{"2:2:Alice Able/Acme"}, Lookup("alice@acme.test", 0));
  // The local part of an unknown address is looked up only when the setting is not 1.
  EXPECT_EQ(std::vector<std::string>{"1:1:aable@acme.test"}, Lookup("aable@acme.test", 0));
  cache_->smtpSetting = 2;
  EXPECT_EQ(std::vector<std::string>{"2:2:Alice Able/Acme"}, Lookup("aable@acme.test", 0));
}

TEST_F(NabTest, CacheSettings) {
  Create(KV_NAB_CACHE_ENTRIES, 1000);
  EXPECT_EQ(2621, cache_->bucketCount);
  EXPECT_EQ(1, KvMemNABCacheLifetime(cache_, 300));
  EXPECT_EQ(600u, cache_->lifetime);
  EXPECT_EQ(1, KvMemNABCacheLifetime(cache_, 7200));
  EXPECT_EQ(7200u, cache_->lifetime);
  Lookup("Alice Able/Acme", 0);
  int32_t elements = cache_->elementCount;
  EXPECT_GT(elements, 0);
  EXPECT_EQ(1, KvMemNABRehash(cache_, 100));  // never shrinks
  EXPECT_EQ(2621, cache_->bucketCount);
  EXPECT_EQ(0, KvMemNABEnableCache(cache_, 3, 0));
  EXPECT_EQ(1, KvMemNABEnableCache(cache_, KV_NAB_CACHE_GROUPS, 0));
  EXPECT_EQ(elements, cache_->elementCount);  // 1 -> 2 keeps the table
  EXPECT_EQ(1, KvMemNABRehash(cache_, 1000000));
  EXPECT_EQ(10487, cache_->bucketCount);
  EXPECT_EQ(elements, cache_->elementCount);
  EXPECT_EQ(std::vector<std::string>{"2:2:Alice Able/Acme"}, Lookup("Alice Able", 0));  // alias still found
  EXPECT_EQ(elements, cache_->elementCount);
  EXPECT_EQ(1, KvMemNABEnableCache(cache_, KV_NAB_CACHE_NONE, 0));
  EXPECT_EQ(0, cache_->bucketCount);
  EXPECT_EQ(std::vector<std::string>{"2:2:Alice Able/Acme"}, Lookup("Alice Able/Acme", 0));
  EXPECT_EQ(0, KvMemNABLookup(cache_, "", 0, &result_));
  EXPECT_EQ(0, KvMemNABLookup(nullptr, "x", 0, &result_));
}

TEST_F(NabTest, ExpiredLifetimeEmptiesTheTableFirst) {
  Create(KV_NAB_CACHE_GROUPS, 1000);
  Lookup("Sales", 1);
  EXPECT_GT(cache_->elementCount, 2);
  KvMemNABFreeLookupResult(cache_, &result_);
  cache_->cacheStart -= 50000;  // older than the 43200 s lifetime
  Lookup("Carl Cole/Acme", 0);
  EXPECT_EQ(3, cache_->elementCount);  // only Carl: two full names and the address
}

// The table's walks (emptying, rehashing, deleting) visit only the buckets
// it marks as used: every bucket that holds an element must be marked, in
// the sizes a table is made in and after a rehash, and an emptied table
// holds nothing.
TEST_F(NabTest, EveryBucketThatHoldsElementsIsMarkedUsed) {
  auto unmarked = [](const KvMemNAB* cache) {
    int32_t found = 0;
    for (int32_t b = 0; b < cache->bucketCount; ++b) {
      bool used = (cache->usedBuckets[b / 64] >> (b % 64)) & 1;
      if (cache->buckets[b] != nullptr && !used) ++found;
    }
    return found;
  };
  auto occupied = [](const KvMemNAB* cache) {
    int32_t found = 0;
    for (int32_t b = 0; b < cache->bucketCount; ++b) found += cache->buckets[b] != nullptr;
    return found;
  };
  for (int64_t size : {int64_t(1000), int64_t(0)}) {
    Create(KV_NAB_CACHE_GROUPS, size);
    ASSERT_NE(nullptr, cache_->usedBuckets);
    Lookup("All;Mail01/Acme;Loop", 9);
    KvMemNABFreeLookupResult(cache_, &result_);
    ASSERT_GT(occupied(cache_), 4) << size;
    EXPECT_EQ(0, unmarked(cache_)) << size;
    ASSERT_EQ(1, KvMemNABRehash(cache_, 100000000));
    EXPECT_EQ(0, unmarked(cache_)) << size << " after a rehash";
    EXPECT_EQ(std::vector<std::string>{"2:2:Carl Cole/Acme"}, Lookup("Carl Cole/Acme", 0));
    KvMemNABFreeLookupResult(cache_, &result_);
    cache_->cacheStart -= 50000;  // older than the lifetime: emptied by the next lookup
    Lookup("Carl Cole/Acme", 0);
    KvMemNABFreeLookupResult(cache_, &result_);
    EXPECT_EQ(3, cache_->elementCount) << size;
    EXPECT_EQ(3, occupied(cache_)) << size << ": what the emptying left";
    KvMemNABDelete(cache_);
    cache_ = nullptr;
  }
}

TEST_F(NabTest, ResultsOutliveTheTable) {
  Create(KV_NAB_CACHE_ENTRIES, 1000);
  Lookup("Alice Able/Acme", 0);
  ASSERT_EQ(1, KvMemNABEnableCache(cache_, KV_NAB_CACHE_NONE, 0));  // empties the table
  ASSERT_EQ(1, result_.count);
  EXPECT_STREQ("Alice Able/Acme", result_.items[0]->name->names[0]);
  EXPECT_EQ(1, result_.items[0]->refCount);
}

TEST_F(NabTest, ElementComparisonWithPatterns) {
  Create(KV_NAB_CACHE_ENTRIES, 1000);
  KvNABLookupResult set = {nullptr, 0, 0};
  ASSERT_EQ(1, KvMemNABLookup(cache_, "*/Acme,Alice Able/Acme,x@foreign.com,*@foreign.com", 0, &set));
  ASSERT_EQ(4, set.count);
  EXPECT_EQ(0, KvElementCmp(set.items[0], set.items[1]));  // pattern against a name
  EXPECT_EQ(1, KvElementCmp(set.items[0], set.items[3]));  // two patterns never compare equal
  EXPECT_EQ(0, KvElementCmp(set.items[1], set.items[1]));
  EXPECT_EQ(1, KvElementCmp(set.items[1], set.items[2]));  // local against foreign
  EXPECT_EQ(0, KvElementCmp(set.items[3], set.items[2]));  // "*@foreign.com" covers "x@foreign.com"
  EXPECT_EQ(1, KvElementCmp(nullptr, set.items[0]));
  KvMemNABFreeLookupResult(cache_, &set);
}

TEST_F(NabTest, GroupMembershipAndDiff) {
  Create(KV_NAB_CACHE_GROUPS, 1000);
  KvNABLookupResult set = {nullptr, 0, 0};
  ASSERT_EQ(1, KvMemNABLookup(cache_, "Sales", 9, &set));
  EXPECT_EQ(1, KvGroupBelongsto(cache_, "Bob Baker/Acme", &set));
  EXPECT_EQ(0, KvGroupBelongsto(cache_, "Carl Cole/Acme", &set));
  EXPECT_EQ(0, KvGroupBelongsto(cache_, "Alice Able/Acme,Carl Cole/Acme", &set));  // one outside the set
  EXPECT_EQ(0, KvGroupBelongsto(cache_, "", &set));
  EXPECT_EQ(1, CheckGroupBelongsto("Alice Able/Acme", "All", cache_));
  EXPECT_EQ(1, CheckGroupBelongsto("carl@acme.test", "All", nullptr));
  EXPECT_EQ(0, CheckGroupBelongsto("Carl Cole/Acme", "Sales", nullptr));
  EXPECT_EQ(0, CheckGroupBelongsto("Carl Cole/Acme", "", nullptr));

  Lookup("Alice Able/Acme,Carl Cole/Acme,Bob Baker/Acme", 0);
  KvNABLookupResult in = {nullptr, 0, 0}, notIn = {nullptr, 0, 0};
  ASSERT_EQ(1, KvGroupDiff(cache_, &result_, &set, &in, &notIn));
  ASSERT_EQ(2, in.count);
  ASSERT_EQ(1, notIn.count);
  EXPECT_STREQ("Carl Cole/Acme", notIn.items[0]->name->names[0]);
  free(in.items);  // borrowed entries: only the arrays are freed
  free(notIn.items);
  EXPECT_EQ(0, KvGroupDiff(cache_, &result_, &set, nullptr, &notIn));
  KvMemNABFreeLookupResult(cache_, &set);
}

TEST_F(NabTest, SingleNameChecks) {
  struct Case {
    const char* name;
    int answer;
    uint32_t flags;
  };
  const Case cases[] = {
      {"Alice Able/Acme", 0, 0x12}, {"Mail01/Acme", 0, 0x14},   {"Sales", 1, 0}, {"Solo", 0, 0x12}, {"Empty", 0, 0x11},
      {"Nobody/Acme", 0, 0x18},     {"x@foreign.com", 0, 0x08}, {"", 1, 0},
  };
  for (const Case& c : cases) {
    uint32_t flags = 0;
    EXPECT_EQ(c.answer, KvDNCheck(c.name, &flags)) << c.name;
    if (c.answer == 0) {
      EXPECT_EQ(c.flags, flags) << c.name;
    }
  }
  Create(KV_NAB_CACHE_ENTRIES, 1000);
  struct Domain {
    const char* address;
    uint32_t withCache;
    uint32_t without;
  };
  const Domain domains[] = {{"bob@acme.org", 16, 16}, {"bob@foreign.com", 0, 0}, {"", 0, 0}};
  for (const Domain& d : domains) {
    uint32_t flags = 99;
    EXPECT_EQ(0, KvDomainCheck(cache_, d.address, &flags));
    EXPECT_EQ(d.withCache, flags) << d.address;
    EXPECT_EQ(0, KvDomainCheck(nullptr, d.address, &flags));
    EXPECT_EQ(d.without, flags) << d.address;
  }
}

// The caches made for one call share a table per thread: every call answers
// from the directory as it is at that call, never from what an earlier call
// found, and threads calling at once each answer their own names.
TEST_F(NabTest, OneCallChecksFollowTheDirectoryAtEveryCall) {
  NOTEHANDLE group;
  ASSERT_EQ(NOERROR, NSFNoteCreate(db_, &group));
  ASSERT_EQ(NOERROR, NSFItemSetText(group, "Type", "Group", MAXWORD));
  ASSERT_EQ(NOERROR, NSFItemSetText(group, "ListName", "Moving", MAXWORD));
  struct Step {
    const char* member;
    uint32_t flags;
    const char* outsider;  // a local name no longer in the group, or null
  };
  const Step steps[] = {{"Carl Cole/Acme", 0x12, nullptr},
                        {"x@foreign.com", 0x08, nullptr},
                        {"Mail01/Acme", 0x14, nullptr},
                        {"Alice Able/Acme", 0x12, "Carl Cole/Acme"},
                        {"Carl Cole/Acme", 0x12, "Alice Able/Acme"}};
  for (const Step& step : steps) {
    NSFItemDelete(group, "Members", 7);
    ASSERT_EQ(NOERROR, NSFItemCreateTextList(group, "Members", step.member, MAXWORD));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(group, 0));
    for (int call = 0; call < 2; ++call) {
      uint32_t flags = 0;
      EXPECT_EQ(0, KvDNCheck("Moving", &flags)) << step.member;
      EXPECT_EQ(step.flags, flags) << step.member << " call " << call;
      if (step.outsider) {
        EXPECT_EQ(1, CheckGroupBelongsto(step.member, "Moving", nullptr)) << step.member;
        EXPECT_EQ(0, CheckGroupBelongsto(step.outsider, "Moving", nullptr)) << step.member;
      }
      char* text = nullptr;
      ASSERT_EQ(1, KvGetAllUserName("Sales", &text));
      EXPECT_STREQ("Alice Able/Acme,Bob Baker/Acme", text);
      free(text);
    }
  }
  NSFNoteClose(group);

  struct Check {
    const char* name;
    int answer;
    uint32_t flags;
  };
  const Check checks[] = {{"Alice Able/Acme", 0, 0x12}, {"Mail01/Acme", 0, 0x14}, {"Sales", 1, 0},
                          {"Solo", 0, 0x12},            {"Empty", 0, 0x11},       {"x@foreign.com", 0, 0x08}};
  auto checkAll = [&checks](int rounds) {
    int wrong = 0;
    for (int r = 0; r < rounds; ++r) {
      for (const Check& c : checks) {
        uint32_t flags = 0;
        int answer = KvDNCheck(c.name, &flags);
        if (answer != c.answer || (answer == 0 && flags != c.flags)) ++wrong;
      }
    }
    return wrong;
  };
  std::vector<std::future<int>> threads;
  for (int t = 0; t < 4; ++t) threads.push_back(std::async(std::launch::async, checkAll, 15));
  for (auto& thread : threads) EXPECT_EQ(0, thread.get());
}

TEST_F(NabTest, AllUserNames) {
  char* text = nullptr;
  ASSERT_EQ(1, KvGetAllUserName("All;Mail01/Acme", &text));
  EXPECT_STREQ("Alice Able/Acme,Bob Baker/Acme,Carl Cole/Acme,Mail01/Acme", text);
  free(text);
  EXPECT_EQ(0, KvGetAllUserName("", &text));
  EXPECT_EQ(0, KvGetAllUserName("x", nullptr));
}

}  // namespace

namespace {

// Threads share one cache while another switches caching off and on: every
// lookup still answers correctly and no element is freed while held.
TEST_F(NabTest, SharedCacheUnderConcurrentLookupsAndEmptying) {
  Create(KV_NAB_CACHE_GROUPS, 1000);
  const std::vector<std::string> expected = {"2:2:Alice Able/Acme", "2:2:Bob Baker/Acme", "2:2:Carl Cole/Acme",
                                             "16:2:Mail01/Acme"};
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        KvNABLookupResult result = {nullptr, 0, 0};
        if (!KvMemNABLookup(cache_, "All,Mail01/Acme", 2, &result)) ++failures[t];
        std::vector<std::string> seen;
        for (int32_t k = 0; k < result.count; ++k) {
          seen.push_back(std::to_string(result.items[k]->kind) + ":" + std::to_string(result.items[k]->status) + ":" +
                         result.items[k]->name->names[0]);
        }
        if (seen != expected) ++failures[t];
        KvMemNABFreeLookupResult(cache_, &result);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 30; ++i) {
      if (!KvMemNABEnableCache(cache_, i % 2 ? KV_NAB_CACHE_GROUPS : KV_NAB_CACHE_NONE, 1000)) ++failures[3];
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), failures);
}

}  // namespace

namespace {

// Every element of the table holds the table's reference only.
std::vector<std::string> HeldElements(const KvMemNAB* cache) {
  std::vector<std::string> held;
  for (int32_t b = 0; b < cache->bucketCount; ++b) {
    for (const KvNABElement* e = cache->buckets[b]; e; e = e->next) {
      if (e->refCount != 1) held.push_back(std::string(e->name->names[0]) + "=" + std::to_string(e->refCount));
    }
  }
  return held;
}

// Names already in the table are answered under the reader lock: a lookup
// completes while another thread reads the table, and counts as a hit; a
// table past its lifetime is still emptied first.
TEST_F(NabTest, CachedNamesAreAnsweredBesideOtherReaders) {
  Create(KV_NAB_CACHE_GROUPS, 1000);
  const std::vector<std::string> expanded = {"2:2:Alice Able/Acme", "2:2:Bob Baker/Acme", "2:2:Carl Cole/Acme",
                                             "16:2:Mail01/Acme"};
  EXPECT_EQ(expanded, Lookup("All,Mail01/Acme", 2));
  KvMemNABFreeLookupResult(cache_, &result_);
  uint64_t hits = cache_->hits;
  ASSERT_EQ(0, cache_->lock->StartReading());
  auto answer = std::async(std::launch::async, [&] { return Lookup("All,Mail01/Acme", 2); });
  bool done = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  cache_->lock->EndReading();
  ASSERT_TRUE(done) << "a cached lookup waited for a reader";
  EXPECT_EQ(expanded, answer.get());
  EXPECT_EQ(hits + 6, cache_->hits);  // All, Sales, Alice, Bob, Carl and Mail01
  KvMemNABFreeLookupResult(cache_, &result_);
  EXPECT_EQ(std::vector<std::string>{}, HeldElements(cache_));
}

// Reference counts taken and given back by threads answering from the
// table at once come back to the table's own: none lost, none left over.
TEST_F(NabTest, ConcurrentHitsKeepReferenceCounts) {
  Create(KV_NAB_CACHE_GROUPS, 1000);
  EXPECT_EQ(5u, Lookup("All,Mail01/Acme,Alice Able", 2).size());
  KvMemNABFreeLookupResult(cache_, &result_);
  const uint64_t lookups = cache_->lookups, hits = cache_->hits;
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<KvNABLookupResult> kept(50, KvNABLookupResult{nullptr, 0, 0});
      for (int round = 0; round < 20; ++round) {
        for (KvNABLookupResult& result : kept) {
          if (!KvMemNABLookup(cache_, "All,Mail01/Acme,Alice Able", 2, &result) || result.count != 5) ++failures[t];
        }
        for (KvNABLookupResult& result : kept) KvMemNABFreeLookupResult(cache_, &result);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), failures);
  EXPECT_EQ(std::vector<std::string>{}, HeldElements(cache_));
  // Seven names a lookup (two groups expanded), every one a hit, none lost.
  EXPECT_EQ(lookups + 4 * 20 * 50 * 7, cache_->lookups);
  EXPECT_EQ(hits + 4 * 20 * 50 * 7, cache_->hits);
}

}  // namespace
