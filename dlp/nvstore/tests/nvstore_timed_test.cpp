// The timed SQLite store: schema creation, windows and ages over stamped
// rows, timed-value reads, touch, refusals and the local-time stamps.
#include <cstdlib>
#include <ctime>

#include "nvstore_test_support.h"
#include "qfnvmap/QFTimedNVMapBySQLite3.h"

using namespace qfbasic;

namespace {

// The stamp text a row modified at t carries (local time, whole seconds).
std::string localText(time_t t) {
  struct tm parts;
  // Uses the zone of this process, so a text made here matches the store's stamps only while both
  // work under the same TZ.
  localtime_r(&t, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Starts each test from a database without tables, since the timed store creates its own schema.
// Tests that write rows directly therefore first open and close a store, so that tab_tnv_map
// exists before stampedRow uses it.
class NvstoreTimed : public ::testing::Test {
 protected:
  nvtest::TempDir dir;
  nvtest::LogCapture log;
  std::string file = dir.path("timed.db");
  // Read once, before the test body runs, so a stamp the store makes itself may be slightly later;
  // checks on such stamps allow a second or more of difference.
  time_t now = time(nullptr);

  void SetUp() override { nvtest::makeEmptyDatabase(file); }

  // A row stamped `secondsAgo` before now, written by another connection.
  void stampedRow(const std::string& name, const std::string& value, time_t secondsAgo) {
    nvtest::insertRow(file, "tab_tnv_map", name, value, localText(now - secondsAgo).c_str());
  }
  int schemaObjects() {
    sqlite3* db = nullptr;
    // Opened read-only so that looking at the schema cannot change or create the file.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT count(*) FROM sqlite_master WHERE name IN "
                       "('tab_tnv_map', 'idx_tnv_map_name', 'idx_tnv_map_time_modified')",
                       -1, &stmt, nullptr);
    // Gives -1 when the query yields no row, which keeps a failed look apart from a schema with no
    // matching objects.
    int found = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return found;
  }
};

TEST_F(NvstoreTimed, FirstOpenCreatesTableAndIndexesOnce) {
  {
    QFTimedNVMapBySQLite3 store(file, true);
    ASSERT_TRUE(store.valid());
  }
  EXPECT_EQ(3, schemaObjects());
  log.clear();
  // The second open finds the table and both indexes in place; the empty log shows that it does
  // not stumble over them.
  QFTimedNVMapBySQLite3 again(file, true);
  EXPECT_TRUE(again.valid());
  EXPECT_TRUE(log.all().empty()) << log.dump();
  EXPECT_EQ(1u, again.getInitializedTimes());
}

TEST_F(NvstoreTimed, MissingOrDamagedFileIsNeverOpenedNorCreated) {
  const std::string missing = dir.path("missing.db");
  QFTimedNVMapBySQLite3 none(missing, true);
  EXPECT_FALSE(none.valid());
  EXPECT_FALSE(nvtest::fileExists(missing));
  const std::string shortFile = dir.path("short.db");
  nvtest::writeFile(shortFile, "SQLite for");
  QFTimedNVMapBySQLite3 damaged(shortFile, true);
  EXPECT_FALSE(damaged.valid());
  // Exactly one, although two stores failed to open: the missing file does not produce this
  // message.
  EXPECT_EQ(1, log.count("ERR", "Policy file doesn't exist or get corrupted!"));
  std::string value;
  EXPECT_FALSE(damaged.touch("x"));
  EXPECT_EQ(1, log.count("ERR", "dbptr == (void*)NULL || pstmtForTouch == (void*)NULL"));
}

TEST_F(NvstoreTimed, SchemaThatCannotBeCreatedLeavesTheStoreInvalid) {
  // A view of the table's name: the table is "there", its indexes cannot be made.
  nvtest::execSql(file, "CREATE VIEW tab_tnv_map AS SELECT 1 AS name, 2 AS value, 3 AS time_modified;");
  QFTimedNVMapBySQLite3 store(file, true);
  // Unlike the plain store, which stays valid without its table, the timed store gives up its
  // connection when the schema cannot be completed.
  EXPECT_FALSE(store.valid());
  EXPECT_EQ(1, log.count("ERR", "views may not be indexed")) << log.dump();
  EXPECT_EQ(-1, store.count());
  EXPECT_EQ(1, log.count("ERR", "dbptr == (void*)NULL || pstmtForCount0 == (void*)NULL"));
}

TEST_F(NvstoreTimed, AddIsStampedNowAndFoundInItsWindowOnly) {
  QFTimedNVMapBySQLite3 store(file, true);
  ASSERT_TRUE(store.add("name", "v"));
  std::string value = "kept";
  // This window closes two seconds before the test began, so the new row lies outside it; get
  // still returns true and leaves the value alone.
  EXPECT_TRUE(store.get("name", now - 10, now - 2, value));
  EXPECT_EQ("kept", value);
  // One second on either side allows for the clock ticking over between reading now and adding the
  // row.
  EXPECT_TRUE(store.get("name", now - 1, now + 1, value));
  EXPECT_EQ("v", value);
  QFNVMapTimedEntries timed;
  EXPECT_TRUE(store.get("name", now - 1, now + 1, timed, QFNVMAP_MATCH_EQUAL));
  ASSERT_EQ(1u, timed.size());
  EXPECT_LE(std::labs(timed["name"].timeModified - now), 1);
  EXPECT_EQ("v", timed["name"].value);
}

TEST_F(NvstoreTimed, TwoAddsOfOneName) {
  QFTimedNVMapBySQLite3 store(file, true);
  ASSERT_TRUE(store.add("dup", "first"));
  ASSERT_TRUE(store.add("dup", "second"));
  EXPECT_EQ(2, store.count("dup", QFNVMAP_MATCH_EQUAL));
  std::vector<std::string> values;
  EXPECT_TRUE(store.get("dup", now - 5, now + 5, values));
  // Both rows most likely carry the same whole-second stamp, and they still come back in the order
  // they were added.
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), values);
  QFNVMapTimedEntries timed;
  EXPECT_TRUE(store.get(now - 5, now + 5, timed));
  // The map is keyed by name, so the two rows collapse into one entry.
  EXPECT_EQ(1u, timed.size());
}

// Rows stamped 300, 100 and 0 seconds ago; each case selects by window or age.
struct WindowCase {
  const char* label;
  // Wraps one call of the overloaded count; the second argument is the test's now, which the cases
  // by age ignore.
  std::function<long(QFTimedNVMapBySQLite3&, time_t)> count;
  long expected;
};

TEST_F(NvstoreTimed, WindowsAndAgesSelectByStamp) {
  { QFTimedNVMapBySQLite3 create(file, true); }
  stampedRow("old", "1", 300);
  stampedRow("mid", "2", 100);
  stampedRow("new", "3", 0);
  // An age selects rows at least that many seconds old: 50 takes mid and old, 200 only old, 0 all
  // three. The ages lie far from the stamps of 100 and 300 s, so a slow run does not change a
  // result. In the window from a to n, new is left out because it sorts after "n", and old because
  // it is older than 150 s, leaving mid.
  const std::vector<WindowCase> cases = {
      {"all by window", [](QFTimedNVMapBySQLite3& s, time_t n) { return s.count(n - 1000, n + 1); }, 3},
      {"age 0 is everything", [](QFTimedNVMapBySQLite3& s, time_t) { return s.count(static_cast<time_t>(0)); }, 3},
      {"age 50", [](QFTimedNVMapBySQLite3& s, time_t) { return s.count(static_cast<time_t>(50)); }, 2},
      {"age 200", [](QFTimedNVMapBySQLite3& s, time_t) { return s.count(static_cast<time_t>(200)); }, 1},
      {"ends included", [](QFTimedNVMapBySQLite3& s, time_t n) { return s.count(n - 300, n - 100); }, 2},
      {"t1 after t2", [](QFTimedNVMapBySQLite3& s, time_t n) { return s.count(n, n - 1000); }, 0},
      {"like in window",
       [](QFTimedNVMapBySQLite3& s, time_t n) { return s.count("%e%", n - 150, n + 1, QFNVMAP_MATCH_LIKE); }, 1},
      {"glob by age",
       [](QFTimedNVMapBySQLite3& s, time_t) { return s.count("*d", static_cast<time_t>(50), QFNVMAP_MATCH_GLOB); }, 2},
      {"bmhr in window",
       [](QFTimedNVMapBySQLite3& s, time_t n) { return s.count("O", n - 400, n - 200, QFNVMAP_MATCH_BMHR); }, 1},
      {"regex by age",
       [](QFTimedNVMapBySQLite3& s, time_t) {
         // Finds "mi" in mid and "ne" in new; old has neither pair. The cast marks the number as
         // an age, as a bare 0 could also be taken for a null pointer.
         return s.count("[mn][ie]", static_cast<time_t>(0), QFNVMAP_MATCH_REGEX);
       },
       2},
      {"range in window", [](QFTimedNVMapBySQLite3& s, time_t n) { return s.count("a", "n", n - 150, n + 1); }, 1},
      {"range by age", [](QFTimedNVMapBySQLite3& s, time_t) { return s.count("a", "z", static_cast<time_t>(200)); }, 1},
  };
  QFTimedNVMapBySQLite3 store(file, true);
  for (const WindowCase& c : cases) EXPECT_EQ(c.expected, c.count(store, now)) << c.label;

  QFNVMapTimedEntries timed;
  EXPECT_TRUE(store.get("a", "z", now - 150, now + 1, timed));
  ASSERT_EQ(2u, timed.size());
  // Exact equality is possible here because the stamps were written from now and not taken from
  // the store's clock.
  EXPECT_EQ(now - 100, timed["mid"].timeModified);
  EXPECT_EQ(now, timed["new"].timeModified);
  QFNVMapEntries entries;
  EXPECT_TRUE(store.get("a", "z", static_cast<time_t>(200), entries));
  EXPECT_EQ((QFNVMapEntries{{"old", "1"}}), entries);
  entries.clear();
  EXPECT_TRUE(store.get("%", now, now - 1000, entries, QFNVMAP_MATCH_LIKE));  // t1 after t2
  EXPECT_TRUE(entries.empty());

  // A window whose start lies after its end selects nothing, and deleting nothing counts as
  // success.
  EXPECT_TRUE(store.del(now, now - 1000));
  EXPECT_EQ(3, store.count());
  EXPECT_TRUE(store.del("old", static_cast<time_t>(200), QFNVMAP_MATCH_EQUAL));
  // The previous call removed old by its age; this one removes mid, stamped 100 s ago and so
  // inside the window. Only new is left, which gives the count of 1.
  EXPECT_TRUE(store.del("a", "z", now - 150, now - 50));
  EXPECT_EQ(1, store.count());
  EXPECT_TRUE(store.del(static_cast<time_t>(0)));
  EXPECT_EQ(0, store.count());
}

TEST_F(NvstoreTimed, TouchRestampsWithoutChangingTheValue) {
  { QFTimedNVMapBySQLite3 create(file, true); }
  stampedRow("stale", "value", 3600);
  QFTimedNVMapBySQLite3 store(file, true);
  // Touching an absent name succeeds but adds no row, unlike set.
  EXPECT_TRUE(store.touch("absent"));
  EXPECT_EQ(1, store.count(static_cast<time_t>(60)));
  EXPECT_TRUE(store.touch("stale"));
  // The row was an hour old and counted as at least 60 s old before the touch; now none is that
  // old.
  EXPECT_EQ(0, store.count(static_cast<time_t>(60)));
  QFNVMapTimedEntries timed;
  EXPECT_TRUE(store.get(static_cast<time_t>(0), timed));
  ASSERT_EQ(1u, timed.size());
  EXPECT_EQ("value", timed["stale"].value);
  EXPECT_LE(std::labs(timed["stale"].timeModified - now), 2);
  // set restamps as well, and adds a stamped entry for an absent name.
  EXPECT_TRUE(store.set(QFNVMapEntries{{"stale", "new value"}, {"fresh", "f"}}));
  EXPECT_EQ(2, store.count(now - 2, now + 2));
}

TEST_F(NvstoreTimed, TouchAndSetOfMapRetryOnceAfterReopen) {
  { QFTimedNVMapBySQLite3 create(file, true); }
  stampedRow("locked", "v", 100);
  // The trigger refuses any update of the row named locked, so each attempt to restamp or set it
  // fails in the same way.
  nvtest::execSql(file,
                  "CREATE TRIGGER refuse BEFORE UPDATE ON tab_tnv_map WHEN OLD.name = x'6C6F636B6564' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  QFTimedNVMapBySQLite3 store(file, true);
  EXPECT_FALSE(store.touch("locked"));
  EXPECT_EQ(2, log.count("WARN", "refused"));  // two attempts, each followed by a re-open
  // One for the first open and one for each of the two failed attempts make 3; the map form of set
  // below adds two more and reaches 5.
  EXPECT_EQ(3u, store.getInitializedTimes());
  log.clear();
  EXPECT_FALSE(store.set(QFNVMapEntries{{"locked", "w"}}));
  EXPECT_EQ(2, log.count("WARN", "refused"));
  EXPECT_EQ(5u, store.getInitializedTimes());
  // A plain set of one name does not retry.
  log.clear();
  EXPECT_FALSE(store.set("locked", "w"));
  EXPECT_EQ(1, log.count("WARN", "refused"));
  std::string value;
  EXPECT_TRUE(store.get("locked", value));
  // The refused updates left the stored value unchanged.
  EXPECT_EQ("v", value);
}

TEST_F(NvstoreTimed, UnsupportedMatchTypeIsRefused) {
  QFTimedNVMapBySQLite3 store(file, true);
  const QFNVMAP_MATCH_TYPE bad = static_cast<QFNVMAP_MATCH_TYPE>(5);
  QFNVMapEntries entries;
  QFNVMapTimedEntries timed;
  EXPECT_EQ(-1, store.count("x", now - 10, now, bad));
  EXPECT_FALSE(store.get("x", now - 10, now, entries, bad));
  EXPECT_FALSE(store.get("x", now - 10, now, timed, bad));
  EXPECT_FALSE(store.del("x", now - 10, now, bad));
  EXPECT_EQ(-1, store.count("x", static_cast<time_t>(10), bad));
  // One error for each of the five calls above, covering windows and ages as well as both kinds of
  // map.
  EXPECT_EQ(5, log.count("ERR", "Unsupported matchType(5)")) << log.dump();
}

TEST_F(NvstoreTimed, InvalidStampFailsTimedReadsAndKeepsEarlierEntries) {
  { QFTimedNVMapBySQLite3 create(file, true); }
  nvtest::insertRow(file, "tab_tnv_map", "good", "1", "2020-01-01 00:00:00");
  // Month 13 and hour 99 form no real time, but as text the stamp still sorts between the ends of
  // the window, so the row is selected and fails only when its stamp is converted.
  nvtest::insertRow(file, "tab_tnv_map", "bad", "2", "2020-13-45 99:99:99");
  QFTimedNVMapBySQLite3 store(file, true);
  QFNVMapTimedEntries timed;
  EXPECT_FALSE(store.get(0, now, timed));
  EXPECT_EQ(1, log.count("ERR", "why byteArray is null"));
  // The good row was read before the bad one; a false result therefore does not mean that the map
  // is untouched.
  EXPECT_EQ(1u, timed.count("good"));
  // The value reads do not look at the stamp.
  QFNVMapEntries entries;
  EXPECT_TRUE(store.get("a", "z", 0, now, entries));
  EXPECT_EQ(2u, entries.size());
  // A stamp that cannot be converted is a data error and does not make the store re-open.
  EXPECT_EQ(1u, store.getInitializedTimes());
}

TEST_F(NvstoreTimed, EmptyNamesAndEmptyValues) {
  { QFTimedNVMapBySQLite3 create(file, true); }
  stampedRow("", "nameless", 0);
  stampedRow("blank", "", 0);
  QFTimedNVMapBySQLite3 store(file, true);
  QFNVMapTimedEntries timed;
  // Both rows lie in the window, but the one with the empty name is skipped, as in the plain
  // store.
  EXPECT_TRUE(store.get(now - 5, now + 5, timed));
  EXPECT_EQ(1u, timed.size());
  EXPECT_EQ(1u, timed.count("blank"));
  std::vector<std::string> values;
  EXPECT_TRUE(store.get("blank", now - 5, now + 5, values));
  EXPECT_EQ(std::vector<std::string>{""}, values);
  std::string value = "kept";
  EXPECT_TRUE(store.get("blank", now - 5, now + 5, value));
  EXPECT_EQ("kept", value);
}

TEST_F(NvstoreTimed, StoreWithoutKeepFilesRemovesItsFiles) {
  {
    // Here the second argument decides whether the files are kept; with false, leaving the block
    // destroys the store and removes them.
    QFTimedNVMapBySQLite3 store(file, false);
    ASSERT_TRUE(store.add("a", "1"));
  }
  EXPECT_FALSE(nvtest::fileExists(file));
  EXPECT_FALSE(nvtest::fileExists(file + "-journal"));
}

// Stamps are local wall-clock texts: in the hour repeated when daylight
// saving time ends, two instants an hour apart carry the same text, so a
// window around either instant selects the row.
TEST_F(NvstoreTimed, RepeatedDstHourIsAmbiguous) {
  // Restores the process's zone however the test ends.
  struct ZoneGuard {
    // Tells an unset TZ from one set to an empty text, since the two are restored differently. It
    // must stay above saved, whose initializer reads it.
    bool had;
    std::string saved;
    // The old value is copied into a string because setenv may overwrite the storage that getenv
    // points to.
    ZoneGuard() : had(getenv("TZ") != nullptr), saved(had ? getenv("TZ") : "") {
      setenv("TZ", "Europe/Berlin", 1);
      // localtime_r is not required to look at TZ again by itself, so the change is applied
      // explicitly, both here and when restoring.
      tzset();
    }
    ~ZoneGuard() {
      if (had) {
        setenv("TZ", saved.c_str(), 1);
      } else {
        unsetenv("TZ");
      }
      tzset();
    }
  } zone;
  { QFTimedNVMapBySQLite3 create(file, true); }
  nvtest::insertRow(file, "tab_tnv_map", "dst", "v", "2023-10-29 02:30:00");
  const time_t summer = 1698539400;     // 2023-10-29 00:30:00 UTC, 02:30 CEST
  const time_t winter = summer + 3600;  // 01:30 UTC, 02:30 CET
  {
    QFTimedNVMapBySQLite3 store(file, true);
    // Either window turns into the same texts, 02:29:00 to 02:31:00, which is why the one row is
    // counted around both instants.
    EXPECT_EQ(1, store.count(summer - 60, summer + 60));
    EXPECT_EQ(1, store.count(winter - 60, winter + 60));
    QFNVMapTimedEntries timed;
    EXPECT_TRUE(store.get(summer - 60, winter + 60, timed));
    ASSERT_EQ(1u, timed.size());
    const time_t read = timed["dst"].timeModified;
    // The text does not say which of the two instants was meant, so converting it back may give
    // either one.
    EXPECT_TRUE(read == summer || read == winter) << read;
  }
}

}  // namespace
