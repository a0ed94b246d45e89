// policy_match_bench - rule and end-user-quarantine matching decisions per
// second from 1 to 16 scan threads sharing one cache of each kind (as the
// real-time task does), with the hit rates of the rule cache and of the
// directory cache (dir_hit_rate). Built twice: with the
// caches' own reader/writer lock (policy_match_bench) and with
// std::shared_mutex in its place (policy_match_bench_shared).
//
// The directory size comes from POLICY_BENCH_PEOPLE and POLICY_BENCH_GROUPS
// (default 2,000 and 100; 100,000 and 5,000 is a large site). Mail goes
// between the first POLICY_BENCH_ACTIVE people (default 300), whose entries
// are brought into the directory cache before timing: the figures are the
// steady state of a warm cache. With POLICY_BENCH_ACTIVE as large as the
// directory and the cache smaller (POLICY_BENCH_CACHE entries), misses go to
// the directory look-up during timing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KvMemNAB.h"
#include "KvRegKey.h"
#include "KvRuleMatching.h"
#include "StringPool.h"
#include "bench_directory.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value ? atoi(value) : fallback;
}

struct World {
  World() {
    people = EnvInt("POLICY_BENCH_PEOPLE", 2000);
    groups = EnvInt("POLICY_BENCH_GROUPS", 100);
    active = EnvInt("POLICY_BENCH_ACTIVE", 300);
    if (active > people) active = people;
    bench::MakeDataDir("policy-match-bench", people, groups);
    NSFDbCreate("rules.nsf", DBCLASS_NOTEFILE, FALSE);
    NSFDbOpen("rules.nsf", &db);
    // Ten mail rules, each naming a few groups and people.
    for (int r = 0; r < 10; ++r) {
      NSFNoteCreate(db, &notes[r]);
      bench::SetText(notes[r], "RuleName", "rule" + std::to_string(r));
      bench::SetText(notes[r], "SenderRecipientCombination", r % 2 ? "1" : "0");
      bench::SetText(notes[r], "AllSenderEnabled", r % 3 ? "1" : "0");
      bench::SetList(notes[r], "MailSenderInclude", {bench::GroupName(r), bench::GroupName(r + 10)});
      bench::SetText(notes[r], "AllRecipientsEnabled", "0");
      bench::SetList(notes[r], "MailRecipientInclude",
                     {bench::GroupName(r * 7 % groups), bench::GroupName((r * 7 + 1) % groups), bench::PersonName(r)});
      bench::SetList(notes[r], "MailRecipientExclude", {bench::PersonName(r + 1)});
      rules[r].reset(new KvRegKey());
      for (const char* text : {"RuleName", "SenderRecipientCombination", "AllSenderEnabled", "AllRecipientsEnabled"}) {
        rules[r]->SetValue(text, KV_REG_TEXT, notes[r], text);
      }
      for (const char* list : {"MailSenderInclude", "MailRecipientInclude", "MailRecipientExclude"}) {
        rules[r]->SetValue(list, KV_REG_TEXTLIST, notes[r], list);
      }
    }
    int entries = EnvInt("POLICY_BENCH_CACHE", people + groups);
    cache = KvRACacheInit(2, entries * 100);  // the table holds size / 100 entries
    euq = KvEUQCacheInit(2, entries * 100);
    // Warm both directory caches with every active person and every rule.
    std::string group = bench::GroupName(1);
    const char* euqGroups[] = {group.c_str()};
    for (int i = 0; i < active; ++i) {
      std::string person = bench::PersonName(i);
      for (auto& rule : rules) {
        char* a = nullptr;
        char* b = nullptr;
        KvRuleMatching(cache, person.c_str(), person.c_str(), rule.get(), &a, &b);
        free(a);
        free(b);
      }
      char* a = nullptr;
      char* b = nullptr;
      KvEUQMatching(euq, person.c_str(), euqGroups, 1, &a, &b);
      free(a);
      free(b);
    }
  }
  int people, groups, active;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE notes[10];
  std::unique_ptr<KvRegKey> rules[10];
  KvRACache* cache = nullptr;
  KvEUQCache* euq = nullptr;
};

World& TheWorld() {
  static World world;
  return world;
}

std::string Recipients(std::mt19937& random, int people) {
  std::string text;
  for (int i = 0; i < 3; ++i) {
    if (i) text += ",";
    text += bench::PersonName(static_cast<int>(random() % static_cast<unsigned>(people)));  // active people
  }
  return text;
}

void BM_RuleMatching(benchmark::State& state) {
  World& world = TheWorld();
  std::mt19937 random(static_cast<unsigned>(state.thread_index()) * 7919u + 1u);
  if (state.thread_index() == 0) {
    world.cache->lookups = 0;
    world.cache->hits = 0;
    world.cache->nab->lookups = 0;
    world.cache->nab->hits = 0;
  }
  for (auto _ : state) {
    KvRegKey* rule = world.rules[random() % 10].get();
    std::string sender = bench::PersonName(static_cast<int>(random() % static_cast<unsigned>(world.active)));
    std::string recipients = Recipients(random, world.active);
    char* matched = nullptr;
    char* unmatched = nullptr;
    benchmark::DoNotOptimize(
        KvRuleMatching(world.cache, sender.c_str(), recipients.c_str(), rule, &matched, &unmatched));
    free(matched);
    free(unmatched);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["hit_rate"] =
        world.cache->lookups ? static_cast<double>(world.cache->hits) / static_cast<double>(world.cache->lookups) : 0;
    const KvMemNAB* nab = world.cache->nab;
    state.counters["dir_hit_rate"] =
        nab->lookups ? static_cast<double>(nab->hits) / static_cast<double>(nab->lookups) : 0;
  }
}

void BM_EUQMatching(benchmark::State& state) {
  World& world = TheWorld();
  std::mt19937 random(static_cast<unsigned>(state.thread_index()) * 104729u + 3u);
  std::string group = bench::GroupName(1);
  const char* groups[] = {group.c_str()};
  if (state.thread_index() == 0) {
    world.euq->nab->lookups = 0;
    world.euq->nab->hits = 0;
  }
  for (auto _ : state) {
    std::string recipients = Recipients(random, world.active);
    char* inside = nullptr;
    char* outside = nullptr;
    benchmark::DoNotOptimize(KvEUQMatching(world.euq, recipients.c_str(), groups, 1, &inside, &outside));
    free(inside);
    free(outside);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    const KvMemNAB* nab = world.euq->nab;
    state.counters["dir_hit_rate"] =
        nab->lookups ? static_cast<double>(nab->hits) / static_cast<double>(nab->lookups) : 0;
  }
}

BENCHMARK(BM_RuleMatching)->ThreadRange(1, 16)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EUQMatching)->ThreadRange(1, 16)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
