// Directory-cache lookups per second with 100,000 people cached: single
// names, and a group nested nine deep expanded to depth 9, beside a plain
// hash map of the same entries doing the same expansion.
//
// The directory itself is answered by an in-memory stand-in defined here
// (it takes the place of libnotes' NAMELookup2 family in this program): the
// platform's directory reads the whole view on every look-up, which would
// make filling the cache take hours. After the warm-up every look-up is a
// cache hit and the directory is not asked again.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KvMemNAB.h"
#include "notes/names.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"
#include "notes/runtime.h"

namespace {

// Must stay above 10009, the highest person number the groups use (level 10 times 1000 plus 9), or
// group members would name people without an entry.
const int kPeople = 100000;
const int kGroupLevels = 10;  // Level10 holds Level9 ... Level1: nine expansions
const int kPeoplePerGroup = 10;

// Items as kv_mem_nab asks for them, by index.
enum { kType, kServerName, kDomain, kFullName, kMailDomain, kListName, kMembers, kInternetAddress, kItemCount };

// An item with no values counts as absent. One value is reported as TYPE_TEXT and several as
// TYPE_TEXT_LIST, so a person's two full names make a list.
struct Entry {
  std::vector<std::string> items[kItemCount];
};

std::string Lower(std::string text) {
  // tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string PersonName(int i) { return "Person" + std::to_string(i) + " Staff"; }
std::string GroupName(int level) { return "Level" + std::to_string(level); }

class Directory {
 public:
  Directory() {
    for (int i = 0; i < kPeople; ++i) {
      Entry& e = Add();
      e.items[kType] = {"Person"};
      // Index turns these two forms into two keys for one entry: for person 5, "person5
      // staff/acme" and "person5 staff".
      e.items[kFullName] = {"CN=" + PersonName(i) + "/O=Acme", PersonName(i)};
      e.items[kMailDomain] = {"AcmeDom"};
      e.items[kInternetAddress] = {"person" + std::to_string(i) + "@acme.test"};
      Index(e, e.items[kFullName]);
    }
    for (int level = 1; level <= kGroupLevels; ++level) {
      Entry& e = Add();
      e.items[kType] = {"Group"};
      e.items[kListName] = {GroupName(level)};
      // Level1 gets no nested group, which ends the chain.
      if (level > 1) e.items[kMembers].push_back(GroupName(level - 1));
      // The numbers differ per level (level 3 takes 3000 to 3009), so no person is in two groups
      // and an expansion meets no duplicates.
      for (int p = 0; p < kPeoplePerGroup; ++p) e.items[kMembers].push_back(PersonName(level * 1000 + p) + "/Acme");
      Index(e, e.items[kListName]);
    }
  }
  // Reduces the name to the key form Index stores, so the two must fold names alike. "CN=Person5
  // Staff/O=Acme" loses "cn=" and has "/o=" cut to "/", giving "person5 staff/acme", the same key
  // as for "Person5 Staff/Acme". Unknown names give null.
  const Entry* Find(const std::string& name) const {
    std::string key = Lower(name);
    if (key.compare(0, 3, "cn=") == 0) key = key.substr(3);
    size_t slash = key.find("/o=");
    if (slash != std::string::npos) key = key.substr(0, slash) + "/" + key.substr(slash + 3);
    auto found = byName_.find(key);
    return found == byName_.end() ? nullptr : found->second;
  }

 private:
  Entry& Add() {
    entries_.emplace_back();
    return entries_.back();
  }
  void Index(const Entry& e, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      std::string key = Lower(name);
      if (key.compare(0, 3, "cn=") == 0) key = key.substr(3);
      size_t slash = key.find("/o=");
      if (slash != std::string::npos) key = key.substr(0, slash) + "/" + key.substr(slash + 3);
      byName_[key] = &e;
    }
  }
  // byName_ points at these elements. A deque leaves existing elements in place when it grows at
  // the end; a vector would move them and leave the pointers dangling.
  std::deque<Entry> entries_;
  std::unordered_map<std::string, const Entry*> byName_;
};

const Directory& TheDirectory() {
  // Built on the first call and never deleted, so entry pointers kept in an Answer stay valid
  // until the process ends.
  static const Directory* directory = new Directory();
  return *directory;
}

// One answer: per view and name, the matching entries.
struct Answer {
  // Ordered by view, then by name: with three names, the block for view v and name n is number v *
  // 3 + n. An empty block means no match.
  std::vector<std::vector<const Entry*>> blocks;
};

}  // namespace

// ---- the directory stand-in of this program ----------------------------------

STATUS NAMELookup2(const char*, DWORD, WORD NumNameSpaces, const char* NameSpaces, WORD NumNames, const char* Names,
                   WORD, const char*, DHANDLE* rethBuffer) {
  auto* answer = new Answer();
  const char* view = NameSpaces;
  // Views and names arrive as NUL-terminated strings packed one after another, so each step skips
  // the text and its terminator.
  for (WORD v = 0; v < NumNameSpaces; ++v, view += strlen(view) + 1) {
    const char* name = Names;
    for (WORD n = 0; n < NumNames; ++n, name += strlen(name) + 1) {
      // Added even when nothing matches, because NAMELocateNextName2 steps by position and a
      // skipped block would shift the later answers to the wrong names.
      answer->blocks.emplace_back();
      if (strcmp(view, "$Users") == 0) {
        if (const Entry* e = TheDirectory().Find(name)) answer->blocks.back().push_back(e);
      }
    }
  }
  // The handle's memory holds only a pointer to the Answer. The locked address is what
  // NAMELocateNextName2 takes as pLookup and dereferences.
  STATUS status = OSMemAlloc(0, sizeof(Answer*), rethBuffer);
  if (status != NOERROR) {
    // No handle refers to the answer yet, so it has to be freed here.
    delete answer;
    return status;
  }
  *static_cast<Answer**>(OSLockObject(*rethBuffer)) = answer;
  OSUnlockObject(*rethBuffer);
  return NOERROR;
}

void* NAMELocateNextName2(void* pLookup, void* pName, WORD* retNumMatches) {
  Answer* answer = *static_cast<Answer**>(pLookup);
  auto* block = static_cast<std::vector<const Entry*>*>(pName);
  // A null pName starts at block 0. Otherwise the position comes from the distance to the first
  // block, which works because the vector no longer changes after the look-up.
  size_t next = block ? static_cast<size_t>(block - answer->blocks.data()) + 1 : 0;
  if (next >= answer->blocks.size()) return nullptr;
  if (retNumMatches) *retNumMatches = static_cast<WORD>(answer->blocks[next].size());
  return &answer->blocks[next];
}

void* NAMELocateNextMatch2(void*, void* pName, void* pMatch) {
  auto* block = static_cast<std::vector<const Entry*>*>(pName);
  auto* match = static_cast<const Entry**>(pMatch);
  // A match is the address of a slot in the block, not the entry itself, hence the extra
  // dereference in the item functions. In an empty block the first slot is already the end, which
  // gives null.
  const Entry** next = match ? match + 1 : block->data();
  return next < block->data() + block->size() ? next : nullptr;
}

void* NAMELocateItem2(void* pMatch, WORD Item, WORD* retDataType, WORD* retSize) {
  const Entry* e = *static_cast<const Entry**>(pMatch);
  if (Item >= kItemCount || e->items[Item].empty()) return nullptr;
  if (retDataType) *retDataType = e->items[Item].size() == 1 ? TYPE_TEXT : TYPE_TEXT_LIST;
  if (retSize) *retSize = static_cast<WORD>(e->items[Item][0].size());
  // Serves as a non-null sign that the item exists; the text itself is read through
  // NAMEGetTextItem2.
  return const_cast<Entry*>(e);
}

STATUS NAMEGetTextItem2(void* pMatch, WORD Item, WORD Member, char* Buffer, WORD BufLen) {
  const Entry* e = *static_cast<const Entry**>(pMatch);
  if (Item >= kItemCount || Member >= e->items[Item].size() || BufLen == 0) return ERR_SA_BAD_ARGUMENT;
  // Text longer than the buffer is cut to BufLen - 1 characters and still terminated; the check
  // above rules out a zero length.
  snprintf(Buffer, BufLen, "%s", e->items[Item][Member].c_str());
  return NOERROR;
}

namespace {

// The cache, filled by looking every person and the top group up once.
KvMemNAB* WarmCache() {
  // Runs once, for whichever cache benchmark comes first, and before its timing loop, so the
  // warm-up is not measured.
  static KvMemNAB* cache = [] {
    char pattern[] = "/tmp/directory-cache-bench-XXXXXX";
    // mkdtemp writes the final name into pattern itself.
    std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
    std::ofstream(dir + "/notes.ini") << "[Notes]\nServerName=CN=Mail01/O=Acme\nDomain=AcmeDom\n";
    // Set after notes.ini is written and closed, and before the runtime starts.
    setenv("NOTES_DATA_DIR", dir.c_str(), 1);
    NotesInitExtended(0, nullptr);
    KvMemNAB* made = KvMemNABCreate(KV_NAB_CACHE_GROUPS, int64_t(64) << 20);  // room for 671,093 elements
    for (int i = 0; i < kPeople; ++i) {
      KvNABLookupResult result = {};
      KvMemNABLookup(made, (PersonName(i) + "/Acme").c_str(), 0, &result);
      KvMemNABFreeLookupResult(made, &result);
    }
    KvNABLookupResult result = {};
    // Uses the same name and depth as the measured group look-up.
    KvMemNABLookup(made, GroupName(kGroupLevels).c_str(), 9, &result);
    KvMemNABFreeLookupResult(made, &result);
    return made;
  }();
  return cache;
}

void BM_CacheLookupPerson(benchmark::State& state) {
  KvMemNAB* cache = WarmCache();
  std::vector<std::string> names;
  // 7919 shares no factor with 100,000, so the 1024 names are all different and spread over the
  // range: i = 13 gives 102,947, hence person 2947.
  for (int i = 0; i < 1024; ++i) names.push_back(PersonName((i * 7919) % kPeople) + "/Acme");
  size_t i = 0;
  for (auto _ : state) {
    KvNABLookupResult result = {};
    // The mask wraps the index only because the table has 1024 names, a power of two.
    KvMemNABLookup(cache, names[i++ & 1023].c_str(), 0, &result);
    benchmark::DoNotOptimize(result.count);
    KvMemNABFreeLookupResult(cache, &result);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["entries"] = cache->elementCount;
}
BENCHMARK(BM_CacheLookupPerson);

void BM_CacheLookupGroupDepth9(benchmark::State& state) {
  KvMemNAB* cache = WarmCache();
  int32_t listed = 0;
  for (auto _ : state) {
    KvNABLookupResult result = {};
    // Building the group name is timed here and in BM_HashMapGroupDepth9 alike.
    KvMemNABLookup(cache, GroupName(kGroupLevels).c_str(), 9, &result);
    listed = result.count;
    KvMemNABFreeLookupResult(cache, &result);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["listed"] = listed;
}
BENCHMARK(BM_CacheLookupGroupDepth9);

// The floor: the same entries in a std::unordered_map by lower-cased name,
// a person answered by one find, a group by the same recursive expansion.
struct PlainEntry {
  bool group = false;
  std::vector<std::string> members;
};
const std::unordered_map<std::string, PlainEntry>& PlainMap() {
  static const auto* map = [] {
    auto* made = new std::unordered_map<std::string, PlainEntry>();
    // People have only this one key, so names passed to PlainExpand need the "/Acme" ending.
    for (int i = 0; i < kPeople; ++i) (*made)[Lower(PersonName(i) + "/Acme")] = PlainEntry();
    for (int level = 1; level <= kGroupLevels; ++level) {
      PlainEntry& e = (*made)[Lower(GroupName(level))];
      e.group = true;
      if (level > 1) e.members.push_back(GroupName(level - 1));
      for (int p = 0; p < kPeoplePerGroup; ++p) e.members.push_back(PersonName(level * 1000 + p) + "/Acme");
    }
    return made;
  }();
  return *map;
}

// Lists entries without duplicates and skips unknown names. A group reached at depth 0 is listed
// itself: from Level10 at depth 9, the ten people of each of Level10 to Level2 are listed, and
// Level1 arrives at depth 0, which makes 91 entries.
void PlainExpand(const std::string& name, int depth, std::vector<const PlainEntry*>* out) {
  auto found = PlainMap().find(Lower(name));
  if (found == PlainMap().end()) return;
  if (found->second.group && depth > 0) {
    for (const std::string& member : found->second.members) PlainExpand(member, depth - 1, out);
  } else if (std::find(out->begin(), out->end(), &found->second) == out->end()) {
    out->push_back(&found->second);
  }
}

void BM_HashMapLookupPerson(benchmark::State& state) {
  // Builds the map before the clock starts.
  PlainMap();
  std::vector<std::string> names;
  for (int i = 0; i < 1024; ++i) names.push_back(PersonName((i * 7919) % kPeople) + "/Acme");
  size_t i = 0;
  std::vector<const PlainEntry*> out;
  for (auto _ : state) {
    // Keeps the capacity, so later iterations need no new allocation for the list.
    out.clear();
    PlainExpand(names[i++ & 1023], 0, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashMapLookupPerson);

void BM_HashMapGroupDepth9(benchmark::State& state) {
  PlainMap();
  std::vector<const PlainEntry*> out;
  for (auto _ : state) {
    out.clear();
    PlainExpand(GroupName(kGroupLevels), 9, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Still holds the last iteration's list, since clearing happens at the start of a pass.
  state.counters["listed"] = static_cast<double>(out.size());
}
BENCHMARK(BM_HashMapGroupDepth9);

}  // namespace
