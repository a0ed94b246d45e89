// The `regex` and `bmhr_match` SQL functions, the expression cache and QFRE.
#include <thread>

#include "nvstore_test_support.h"
#include "qfnvmap/QFNVMapBySQLite3.h"
#include "qfnvmap/QFNVMapSqlFunctions.h"
#include "qfnvmap/QFRE.h"

using namespace qfbasic;

namespace {

// --- QFRE ---

struct ReCase {
  const char* pattern;
  const char* text;
  int eflags;  // -1: keep the default
  bool matches;
};

TEST(NvstoreQFRE, PcreSyntaxAndExecutionFlags) {
  const std::vector<ReCase> cases = {
      // PCRE-only syntax compiles and works: the regcomp in use is PCRE's.
      {"\\d{3}", "abc123", -1, true},
      {"\\d{3}", "abc12", -1, false},
      {"(?i)alpha", "xxALPHAxx", -1, true},
      {"\\bword\\b", "a word here", -1, true},
      {"a(?=b)", "ab", -1, true},
      // Default flags are REG_NOTBOL | REG_NOTEOL: anchors never match at the ends.
      {"^abc", "abc", -1, false},
      {"abc$", "abc", -1, false},
      {"^abc", "abc", 0, true},
      {"abc$", "abc", 0, true},
      // A text ends at its first NUL byte.
      {"tail", "head\0tail", -1, false},
  };
  for (const ReCase& c : cases) {
    bool ok = false;
    QFRE re(c.pattern, ok, 0);
    ASSERT_TRUE(ok) << c.pattern;
    EXPECT_EQ(12, re.getEFlags());
    if (c.eflags >= 0) re.setEFlags(c.eflags);
    EXPECT_EQ(c.matches, re.match(c.text)) << c.pattern << " / " << c.text;
    EXPECT_EQ(c.matches, re.match(std::string(c.text))) << c.pattern;
  }
}

TEST(NvstoreQFRE, InvalidPatternAndNullText) {
  bool ok = true;
  QFRE broken("(unclosed", ok, 0);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(broken.match("unclosed"));
  QFRE fine("x", ok, 0);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(fine.match(static_cast<const char*>(nullptr)));
}

// --- SQL functions on a bare connection ---

class NvstoreSqlFunctions : public ::testing::Test {
 protected:
  nvtest::LogCapture log;
  sqlite3* db = nullptr;

  void SetUp() override {
    clearDNVMapRegexCache();
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr));
    EXPECT_EQ(0, sqlite3_regex_init(db));
  }
  void TearDown() override {
    sqlite3_close(db);
    clearDNVMapRegexCache();
  }

  // Calls fn(name, pattern) with both bound as blobs; -1 when the call fails.
  int call(const char* fn, const std::string& name, const std::string& pattern) {
    std::string sql = std::string("SELECT ") + fn + "(?, ?)";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return -1;
    sqlite3_bind_blob(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob(stmt, 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
    int result = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return result;
  }
};

struct FnCase {
  const char* fn;
  std::string name;
  std::string pattern;
  int result;
  const char* logText;  // "" for no line
};

TEST_F(NvstoreSqlFunctions, ResultsAndArgumentChecks) {
  const std::vector<FnCase> cases = {
      {"regex", "policy-42", "-\\d+", 1, ""},
      {"regex", "policy-42", "^policy", 0, ""},  // anchors never match
      {"regex", "policy", "(broken", 0, "((broken) is not RE"},
      {"regex", "", "x", 0, "argv[0] is null"},
      {"regex", "x", "", 0, "argv[1] is null"},
      {"regex", std::string("ab\0cd", 5), "cd", 0, ""},  // regex text ends at NUL
      {"bmhr_match", "mixedcase", "XEDC", 1, ""},
      {"bmhr_match", "abc", "abcd", 0, ""},
      {"bmhr_match", std::string("ab\0cd", 5), "cd", 1, ""},   // searched by length
      {"bmhr_match", "abc", std::string("bc\0zz", 5), 1, ""},  // pattern up to its NUL
      {"bmhr_match", "", "x", 0, "argv[0] is null"},
      {"bmhr_match", "x", "", 0, "argv[1] is null"},
  };
  for (const FnCase& c : cases) {
    log.clear();
    EXPECT_EQ(c.result, call(c.fn, c.name, c.pattern)) << c.fn << " " << c.pattern;
    if (*c.logText) {
      EXPECT_EQ(1, log.count("ERR", c.logText)) << log.dump();
    } else {
      EXPECT_TRUE(log.all().empty()) << log.dump();
    }
  }
}

TEST_F(NvstoreSqlFunctions, CacheHoldsCompiledPatternsOnly) {
  EXPECT_EQ(0ul, sizeOfDNVMapRegexCache());
  EXPECT_EQ(1, call("regex", "abc", "b"));
  EXPECT_EQ(0, call("regex", "xyz", "b"));
  EXPECT_EQ(1ul, sizeOfDNVMapRegexCache());
  // A pattern that does not compile is never cached and reports every time.
  EXPECT_EQ(0, call("regex", "abc", "[z"));
  EXPECT_EQ(0, call("regex", "abc", "[z"));
  EXPECT_EQ(2, log.count("ERR", "([z) is not RE"));
  EXPECT_EQ(1ul, sizeOfDNVMapRegexCache());
  clearDNVMapRegexCache();
  EXPECT_EQ(0ul, sizeOfDNVMapRegexCache());
  EXPECT_EQ(1, call("regex", "abc", "b"));
  EXPECT_EQ(1ul, sizeOfDNVMapRegexCache());
}

// --- Through a store ---

TEST(NvstoreSqlFunctionsInStore, EveryEmptyNameRowIsReportedAndSkipped) {
  nvtest::TempDir dir;
  nvtest::LogCapture log;
  const std::string file = dir.path("kvpe.pol");
  nvtest::makePlainStoreFile(file);
  nvtest::insertRow(file, "tab_nv_map", "", "nameless");
  nvtest::insertRow(file, "tab_nv_map", "alpha", "1");
  QFNVMapBySQLite3 store(file, true, true);
  EXPECT_EQ(1, store.count("lph", QFNVMAP_MATCH_BMHR));
  EXPECT_EQ(1, store.count("lph", QFNVMAP_MATCH_REGEX));
  EXPECT_EQ(2, log.count("ERR", "argv[0] is null"));
  log.clear();
  // An invalid pattern selects nothing: count 0, get true and empty, del removes nothing.
  QFNVMapEntries entries;
  EXPECT_EQ(0, store.count("(", QFNVMAP_MATCH_REGEX));
  EXPECT_TRUE(store.get("(", entries, QFNVMAP_MATCH_REGEX));
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(store.del("(", QFNVMAP_MATCH_REGEX));
  EXPECT_EQ(2, store.count());
  // One line per visited row: the nameless row fails its name check first.
  EXPECT_EQ(3, log.count("ERR", "(() is not RE"));
  EXPECT_EQ(3, log.count("ERR", "argv[0] is null"));
}

TEST(NvstoreSqlFunctionsInStore, ConcurrentMatchingAndClearing) {
  nvtest::TempDir dir;
  const std::string file = dir.path("kvpe.pol");
  nvtest::makePlainStoreFile(file);
  {
    QFNVMapBySQLite3 seed(file, true, true);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(seed.add("key" + std::to_string(i), "v"));
  }
  std::vector<std::thread> threads;
  std::vector<long> counts(8, -2);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      QFNVMapBySQLite3 store(file, false, true);
      for (int round = 0; round < 20; ++round) {
        counts[t] = store.count("key[1-2]\\d", QFNVMAP_MATCH_REGEX);
        if (t == 0 && round % 5 == 0) clearDNVMapRegexCache();
        if (counts[t] != 20) break;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (long count : counts) EXPECT_EQ(20, count);
}

}  // namespace
