// The library as a scan task meets it: loaded with dlopen, reached through
// its exported names only, started with the host's lock pool, and driven by
// eight threads at once that open, scan, query, reset and close their own
// sections on shared scan options. Also checks that the library exports
// exactly the kvlb_ names of its interface header.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumbrin/api/kvlb.h"
#include "host_lock_pool.h"
#include "unicode/uvernum.h"

namespace {

// Checks a shared library in two independent ways. One test compares the names found in the
// header's text with the symbol table read straight from the library file. The other fills the
// global lb with function pointers, starts the library, builds two scan options from three filters
// each, and has the threads run scanMessage over kMessages. The order in which filters are added
// decides which outcome slot belongs to which filter. lb and the options are set up before the
// threads start and released after they are joined.
#define LB_STR2(x) #x
// Two steps are needed so that the argument is expanded before it is quoted: with a major version
// of 70 this gives "70", while LB_STR2 alone would give the macro's name.
#define LB_STR(x) LB_STR2(x)
// The suffix comes from the ICU headers this test is compiled with, so the installed libraries
// must have the same major version.
const char kICUCommon[] = "/usr/lib/x86_64-linux-gnu/libicuuc.so." LB_STR(U_ICU_VERSION_MAJOR_NUM);
const char kICUI18n[] = "/usr/lib/x86_64-linux-gnu/libicui18n.so." LB_STR(U_ICU_VERSION_MAJOR_NUM);
// Success is a nonzero code, so results are compared with kOk and not tested as true or false.
const KvlbErrorCode kOk = 0x01D10000u;


// The exports a host binds by name.
struct Lumbrin {
  void* handle = nullptr;
// Declares a null pointer member with the exact type from the interface header. The leading ::
// picks the header's function, not the member of the same name; decltype does not evaluate it, so
// nothing has to be linked.
#define KVLB_BIND(name) decltype(&::name) name = nullptr;
  // Keep this list and the one in load() equal: a name bound here but not looked up there stays
  // null while load() still returns true.
  KVLB_BIND(kvlb_hf_loadICU_ex)
  KVLB_BIND(kvlb_hf_setOption)
  KVLB_BIND(kvlb_hf_staticInit)
  KVLB_BIND(kvlb_hf_staticCleanup)
  KVLB_BIND(kvlb_hf_allocScanOption)
  KVLB_BIND(kvlb_hf_composeContentFilter)
  KVLB_BIND(kvlb_hf_addFiltertoScanOption)
  KVLB_BIND(kvlb_hf_freeScanOption)
  KVLB_BIND(kvlb_hf_prepareScanSection)
  KVLB_BIND(kvlb_hf_allocExportedField)
  KVLB_BIND(kvlb_hf_addHeaderField)
  KVLB_BIND(kvlb_hf_freeExportedField)
  KVLB_BIND(kvlb_hf_scanContentM)
  KVLB_BIND(kvlb_hf_queryEvents)
  KVLB_BIND(kvlb_hf_queryScanResult)
  KVLB_BIND(kvlb_hf_queryOutcome)
  KVLB_BIND(kvlb_hf_resetScanSectionResult)
  KVLB_BIND(kvlb_hf_closeScanSection)
  KVLB_BIND(kvlb_queryNumberOfLocks)
#undef KVLB_BIND
  bool load() {
    // RTLD_NOW makes an unresolved function fail here and not at its first call inside a thread.
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached through
    // dlsym.
    handle = dlopen(LB_TEST_LUMBRIN, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    bool ok = true;
// After the first missing name the && chain skips the remaining lookups, so the dlerror() text
// printed by the test is about that name.
#define KVLB_LOOKUP(name) ok = ok && (name = reinterpret_cast<decltype(name)>(dlsym(handle, #name))) != nullptr;
    KVLB_LOOKUP(kvlb_hf_loadICU_ex)
    KVLB_LOOKUP(kvlb_hf_setOption)
    KVLB_LOOKUP(kvlb_hf_staticInit)
    KVLB_LOOKUP(kvlb_hf_staticCleanup)
    KVLB_LOOKUP(kvlb_hf_allocScanOption)
    KVLB_LOOKUP(kvlb_hf_composeContentFilter)
    KVLB_LOOKUP(kvlb_hf_addFiltertoScanOption)
    KVLB_LOOKUP(kvlb_hf_freeScanOption)
    KVLB_LOOKUP(kvlb_hf_prepareScanSection)
    KVLB_LOOKUP(kvlb_hf_allocExportedField)
    KVLB_LOOKUP(kvlb_hf_addHeaderField)
    KVLB_LOOKUP(kvlb_hf_freeExportedField)
    KVLB_LOOKUP(kvlb_hf_scanContentM)
    KVLB_LOOKUP(kvlb_hf_queryEvents)
    KVLB_LOOKUP(kvlb_hf_queryScanResult)
    KVLB_LOOKUP(kvlb_hf_queryOutcome)
    KVLB_LOOKUP(kvlb_hf_resetScanSectionResult)
    KVLB_LOOKUP(kvlb_hf_closeScanSection)
    KVLB_LOOKUP(kvlb_queryNumberOfLocks)
#undef KVLB_LOOKUP
    return ok;
  }
};

Lumbrin lb;

// Composes a filter with a single keyword expression. parm and vec live on this stack frame and
// end with the call; the const_cast is there because the parameter field takes a non-const
// pointer.
tagLbData* filter(const char* name, const char* keyword, const char* separators) {
  KvlbErrorCode err = kOk;
  tagLbExpParm parm = {0, 1, 0, 1, const_cast<char*>(keyword)};
  tagLbExpVecParm vec = {1, &parm};
  tagLbData* f = lb.kvlb_hf_composeContentFilter(&err, "us-ascii", name, 0x1 | 0x2, "", 0, separators, &vec, 3, 1, 1, 0);
  EXPECT_EQ(err, kOk);
  return f;
}

// The position of a filter in the vector becomes its index in the outcomes that closing a section
// returns.
tagLbData* scanOption(const std::vector<tagLbData*>& filters) {
  KvlbErrorCode err = kOk;
  tagLbData* option = lb.kvlb_hf_allocScanOption(&err, "us-ascii", "threads");
  for (tagLbData* f : filters) lb.kvlb_hf_addFiltertoScanOption(&err, option, f);
  EXPECT_EQ(err, kOk);
  return option;
}

// One message: subject and body in one section, the outcomes it ends with.
struct Message {
  const char* subject;
  const char* body;
  // One slot per filter in the order apples, pears, plums. {1, 0, 1} expects apples and plums to
  // fire and pears to stay quiet.
  lb_outcome_t outcomes[3];
};
const Message kMessages[] = {
    {"hello", "an apple a day", {1, 0, 0}},
    {"Pear news", "nothing", {0, 1, 0}},
    {"hi", "(plum) and a pear", {0, 1, 0}},  // ")" does not end a word in the plum pass
    {"quiet", "nothing at all", {0, 0, 0}},
    {"apple", "(plum", {1, 0, 1}},
};

// Scans one message; false when any call or outcome is wrong.
bool scanMessage(tagLbData* option, const Message& m, bool resetFirst) {
  // Scans the subject first and the body second in one section, then checks events, result chain
  // and outcomes against the table. It reports by return value, so the calling thread can count
  // and name the failures.
  KvlbErrorCode err = kOk;
  LbSGlobalMsgInfo msg = {(uint32_t)strlen(m.body), 0};
  lb_handle_t handle = lb.kvlb_hf_prepareScanSection(&err, option, &msg);
  if (err != kOk || handle == 0) return false;
  LbSAttachExportField* header = lb.kvlb_hf_allocExportedField(&err);
  // The field is handed over as one string, with a tab between header name and value.
  std::string subject = std::string("Subject\t") + m.subject;
  lb.kvlb_hf_addHeaderField(&err, header, subject.c_str(), "");
  bool ok = lb.kvlb_hf_scanContentM(&err, handle, 1, header, nullptr, 0, nullptr) == kOk;
  if (resetFirst) {
    // The subject's result is dropped and the same header scanned again, so the final outcomes
    // must equal those of a run without the reset.
    ok = ok && lb.kvlb_hf_resetScanSectionResult(&err, handle) == kOk;
    ok = ok && lb.kvlb_hf_scanContentM(&err, handle, 1, header, nullptr, 0, nullptr) == kOk;
  }
  LbSAttachExportField* body = lb.kvlb_hf_allocExportedField(&err);
  ok = ok && lb.kvlb_hf_scanContentM(&err, handle, 1, body, m.body, strlen(m.body), nullptr) == kOk;
  const LbSActionInfo** events = nullptr;
  size_t count = 0;
  ok = ok && lb.kvlb_hf_queryEvents(&err, handle, &events, &count, nullptr) == kOk;
  size_t fired = 0;
  for (lb_outcome_t o : m.outcomes) fired += o != 0;
  // A filter may leave more than one event, so the count is only a lower bound. For subject
  // "apple" and body "(plum" fired is 2, and two or more events pass.
  ok = ok && count >= fired;
  // Testing ok in the loop condition keeps events from being read after a failed query.
  for (size_t i = 0; ok && i < count; ++i) ok = events[i]->pszName && events[i]->outcome != 0;
  const LbSScanResultDetail* result = nullptr;
  ok = ok && lb.kvlb_hf_queryScanResult(&err, handle, &result, nullptr) == kOk;
  // A result chain must exist exactly when at least one filter fired; a quiet message must give
  // null.
  ok = ok && (fired == 0) == (result == nullptr);
  // No row of the table expects 9, so a slot that closing leaves unwritten fails the comparison
  // below.
  lb_outcome_t outcomes[3] = {9, 9, 9};
  ok = ok && lb.kvlb_hf_closeScanSection(&err, handle, outcomes, 3, nullptr) == kOk;
  ok = ok && memcmp(outcomes, m.outcomes, sizeof outcomes) == 0;
  lb.kvlb_hf_freeExportedField(&err, header);
  lb.kvlb_hf_freeExportedField(&err, body);
  return ok && err == kOk;
}

// Reads the symbol table from the file's bytes without loading the library. A file that cannot be
// read or is shorter than an ELF header gives an empty set.
std::set<std::string> definedDynamicSymbols(const char* path) {
  std::set<std::string> names;
  std::ifstream in(path, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol table, sh_link is the index of the section that holds its names, and
    // st_name is an offset into that section.
    const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
    size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < count; ++k) {
      int binding = ELF64_ST_BIND(symbols[k].st_info);
      // Imports have no defining section and local symbols cannot be bound from outside, so
      // neither counts as an export. The reserved first entry is undefined and drops out here too.
      if (symbols[k].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(strings + symbols[k].st_name);
    }
  }
  return names;
}

}  // namespace

TEST(KvlbHost, ExportsExactlyTheInterface) {
  std::ifstream header(LB_TEST_KVLB_HEADER);
  std::stringstream text;
  text << header.rdbuf();
  std::set<std::string> declared;
  std::string all = text.str();
  // Matches a name directly followed by an opening bracket; group 1 leaves the bracket out, and
  // the set folds repeated mentions into one.
  std::regex name("(kvlb_[A-Za-z0-9_]+)\\(");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), name); it != std::sregex_iterator(); ++it)
    declared.insert((*it)[1]);
  // 99 entry points, kvlb_hf_getExtractLimit (which bound an extraction's
  // 0x81D11314 stands for) and kvlb_hf_getTextKitState (whether the
  // conversion kit could be bound).
  EXPECT_EQ(declared.size(), 101u);
  // Set equality fails both for a declared name that is not exported and for an export that is not
  // declared. The size check above keeps two empty sets from passing as equal.
  EXPECT_EQ(definedDynamicSymbols(LB_TEST_LUMBRIN), declared);
}

TEST(KvlbHost, EightThreadsOpenScanAndCloseAtOnce) {
  ASSERT_TRUE(lb.load()) << dlerror();
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char home[] = "/tmp/lbhostXXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  KvlbErrorCode err = kOk;
  ASSERT_EQ(lb.kvlb_queryNumberOfLocks(0), 3);
  ASSERT_EQ(lb.kvlb_queryNumberOfLocks(1), 6);
  lb.kvlb_hf_loadICU_ex(&err, kICUCommon, kICUI18n);
  ASSERT_EQ(err, kOk);
  lb.kvlb_hf_setOption(&err, nullptr, "TempPath", home, 0);
  LbSGlobalSettingInfo settings = {};
  settings.DefaultCharset = "us-ascii";
  settings.MaxDeComposeDepth = 20;
  settings.MaxFrontScanSize = settings.MaxBackScanSize = settings.ExtractFileSizeLimit = 100;
  settings.HomePath = home;
  settings.NotifyCharset = "us-ascii";
  settings.NotifyContentFilter = "%filter_type% -- %detected%";
  settings.NotifyExpressionDetected = "%entity%";
  lb.kvlb_hf_staticInit(&err, &settings, "", nullptr, hostLockPool, nullptr, LB_TEST_NOKSI_PATH, nullptr);
  ASSERT_EQ(err, kOk);

  // Two shared scan options; the second is prepared by whichever thread
  // opens a section on it first.
  std::vector<tagLbData*> options = {
      scanOption({filter("apples", "apple", ""), filter("pears", "pear", ""), filter("plums", "plum", "(")}),
      scanOption({filter("apples", "apple", ""), filter("pears", "pear", ""), filter("plums", "plum", "(")})};
  const int kThreads = 8, kRounds = 60;
  std::atomic<int> failures{0}, scanned{0};
  std::mutex failedLock;
  std::set<std::string> failed;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // The sum t + round picks both message and option: thread 3 in round 4 has sum 7, so
        // message 2 on option 1. Over 60 rounds each thread meets all ten pairs six times, two of
        // them with a reset.
        const Message& m = kMessages[(t + round) % (sizeof kMessages / sizeof kMessages[0])];
        if (!scanMessage(options[(t + round) % 2], m, round % 3 == 0)) {
          ++failures;
          // The counter is atomic, but the set needs the lock. It names a message once, however
          // often that message fails.
          std::lock_guard<std::mutex> guard(failedLock);
          failed.insert(std::string(m.subject) + " / " + m.body);
        }
        ++scanned;
      }
    });
  // Joining first lets failed be read without the lock and ensures no thread still uses an option
  // when it is freed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (const std::string& f : failed) ADD_FAILURE() << "wrong result for " << f;
  // Shows that every round ran: 8 threads with 60 rounds make 480 scans.
  EXPECT_EQ(scanned.load(), kThreads * kRounds);
  // The options go before the library's own clean-up, since freeing them is itself a library call.
  for (tagLbData* option : options) lb.kvlb_hf_freeScanOption(&err, option);
  lb.kvlb_hf_staticCleanup(&err);
  EXPECT_EQ(err, kOk);
  // rmdir removes only an empty folder, and its result is not checked.
  rmdir(home);
}
