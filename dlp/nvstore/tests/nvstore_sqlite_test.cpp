// The plain SQLite store: opening rules, every operation with its match
// types, rows sharing a name, failure recovery and a foreign lock.
#include <sys/wait.h>

#include <functional>
#include <set>

#include "nvstore_test_support.h"
#include "qfnvmap/QFNVMapBySQLite3.h"
#include "qfnvmap/QFSqlite3Connection.h"

using namespace qfbasic;

namespace {

// Gives each test a temporary folder holding a store file whose tab_nv_map table exists but has no
// rows, plus a log capture. Tests open the store themselves as a local, so it is destroyed before
// the capture is unhooked and the folder removed.
class NvstoreSqlite : public ::testing::Test {
 protected:
  nvtest::TempDir dir;
  // The captured lines live in statics shared by all captures, and constructing one clears them,
  // so only one capture should be alive at a time.
  nvtest::LogCapture log;
  // The initializer calls dir.path, and members are initialized in declaration order, so dir must
  // stay above this member.
  std::string file = dir.path("kvpe.pol");

  void SetUp() override { nvtest::makePlainStoreFile(file); }

  // Drops the values, so a comparison checks only which rows were selected.
  static std::set<std::string> names(const QFNVMapEntries& entries) {
    std::set<std::string> out;
    for (const auto& entry : entries) out.insert(entry.first);
    return out;
  }
};

// --- Opening ---

struct OpenCase {
  const char* label;
  // Prepares the file at the given path before the store opens it; doing nothing is the
  // missing-file case.
  std::function<void(const std::string&)> make;
  bool valid;
  const char* level;
  // An empty text means that the case must log nothing at all, at any level.
  const char* logText;
};

TEST(NvstoreSqliteOpen, OpensOnlyExistingSqliteFiles) {
  // The two damaged files fail for different reasons: "SQLite for" is a correct but cut-off start
  // of the 16-byte SQLite magic, while the 100 x bytes are long enough for a database header but
  // hold the wrong content. The empty database counts as valid although preparing the INSERT
  // fails, because valid() does not depend on the table.
  const std::vector<OpenCase> cases = {
      {"missing file", [](const std::string&) {}, false, "WARN", "unable to open database file"},
      {"10-byte file", [](const std::string& p) { nvtest::writeFile(p, "SQLite for"); }, false, "ERR",
       "Policy file doesn't exist or get corrupted!"},
      {"other header", [](const std::string& p) { nvtest::writeFile(p, std::string(100, 'x')); }, false, "ERR",
       "Policy file doesn't exist or get corrupted!"},
      {"empty database", [](const std::string& p) { nvtest::makeEmptyDatabase(p); }, true, "ERR",
       "at prepare(INSERT INTO tab_nv_map(name, value) VALUES(?, ?))"},
      {"policy store", [](const std::string& p) { nvtest::makePlainStoreFile(p); }, true, "", ""},
  };
  for (const OpenCase& c : cases) {
    nvtest::TempDir dir;
    nvtest::LogCapture log;
    std::string file = dir.path("store.pol");
    c.make(file);
    {
      QFNVMapBySQLite3 store(file, true, true);
      EXPECT_EQ(c.valid, store.valid()) << c.label;
      if (*c.logText) {
        // Asks for at least one line, not exactly one, since opening may log the same text more
        // than once.
        EXPECT_GE(log.count(c.level, c.logText), 1) << c.label << "\n" << log.dump();
      } else {
        EXPECT_TRUE(log.all().empty()) << c.label << "\n" << log.dump();
      }
      if (!c.valid) {
        EXPECT_GE(log.count("ERR", "dbptr == (void*)NULL"), 1) << c.label;
      }
    }
    // Opening never creates the file.
    if (std::string(c.label) == "missing file") {
      EXPECT_FALSE(nvtest::fileExists(file));
    }
  }
}

TEST(NvstoreSqliteOpen, DatabaseWithoutTableIsValidButEveryOperationFails) {
  nvtest::TempDir dir;
  nvtest::LogCapture log;
  std::string file = dir.path("empty.pol");
  nvtest::makeEmptyDatabase(file);
  QFNVMapBySQLite3 store(file, true, true);
  ASSERT_TRUE(store.valid());
  // A sentinel: a failed get must leave the caller's string as it was.
  std::string value = "kept";
  EXPECT_EQ(-1, store.count());
  EXPECT_FALSE(store.get("name", value));
  EXPECT_EQ("kept", value);
  EXPECT_FALSE(store.add("name", "v"));
  EXPECT_EQ(-1, store.count("name", QFNVMAP_MATCH_REGEX));
  // The exact counts hold because get and the count without arguments have each run once so far.
  // The last count of this test would log its line again, so it has to stay below these checks.
  EXPECT_EQ(1, log.count("ERR", "dbptr == (void*)NULL || pstmtForGet1 == (void*)NULL"));
  EXPECT_EQ(1, log.count("ERR", "dbptr == (void*)NULL || pstmtForCount0 == (void*)NULL"));
  EXPECT_EQ(1, log.count("ERR", "pstmt == (sqlite3_stmt*)NULL"));
  // The file was not given a table.
  EXPECT_EQ(-1, store.count());
}

// --- Values ---

TEST_F(NvstoreSqlite, AddGetSetDelRoundTrip) {
  QFNVMapBySQLite3 store(file, true, true);
  ASSERT_TRUE(store.valid());
  EXPECT_TRUE(store.add("KVDLPPE_NVMAP_POLICY_KEY", "policy text"));
  std::string value;
  EXPECT_TRUE(store.get("KVDLPPE_NVMAP_POLICY_KEY", value));
  EXPECT_EQ("policy text", value);
  EXPECT_TRUE(store.set("KVDLPPE_NVMAP_POLICY_KEY", "second"));
  // set on a name that has no row inserts one, while the set above replaced a value in place;
  // together they give the count of 2.
  EXPECT_TRUE(store.set("absent", "added by set"));
  EXPECT_EQ(2, store.count());
  EXPECT_TRUE(store.get("KVDLPPE_NVMAP_POLICY_KEY", value));
  EXPECT_EQ("second", value);
  EXPECT_TRUE(store.get("absent", value));
  EXPECT_EQ("added by set", value);
  EXPECT_TRUE(store.del("absent", QFNVMAP_MATCH_EQUAL));
  EXPECT_EQ(0, store.count("absent", QFNVMAP_MATCH_EQUAL));
  // Without arguments del empties the table and keeps the store usable, as the count after it
  // shows.
  EXPECT_TRUE(store.del());
  EXPECT_EQ(0, store.count());
}

TEST_F(NvstoreSqlite, AbsentNameAndEmptyValueLeaveTheOutputAlone) {
  QFNVMapBySQLite3 store(file, true, true);
  ASSERT_TRUE(store.add("empty", ""));
  // A true result from get means that the query ran, not that a row was found. With the
  // single-string form a caller cannot tell an absent name from an empty value; the count or the
  // vector form can.
  std::string value = "kept";
  EXPECT_TRUE(store.get("absent", value));
  EXPECT_EQ("kept", value);
  EXPECT_TRUE(store.get("empty", value));
  EXPECT_EQ("kept", value);
  std::vector<std::string> values{"old"};
  EXPECT_TRUE(store.get("empty", values));
  // The vector form appends to what the caller passes in and does report the empty value, so "old"
  // stays in front of "".
  EXPECT_EQ((std::vector<std::string>{"old", ""}), values);
}

TEST_F(NvstoreSqlite, BinaryNamesAndValuesKeepEveryByte) {
  QFNVMapBySQLite3 store(file, true, true);
  // The explicit length is needed: built from the literal alone, the string would end at the NUL
  // and be just "a".
  const std::string name("a\0b", 3);
  // Eight bytes: 00, ff, 01, a space and the four letters of "tail". The leading NUL would make a
  // C-string copy empty.
  const std::string value("\x00\xff\x01 tail", 8);
  ASSERT_TRUE(store.add(name, value));
  std::string read;
  EXPECT_TRUE(store.get(name, read));
  EXPECT_EQ(value, read);
  // "a" alone is another name: the lookup is bytewise, not up to a NUL.
  EXPECT_EQ(0, store.count("a", QFNVMAP_MATCH_EQUAL));
  EXPECT_EQ(1, store.count(name, QFNVMAP_MATCH_EQUAL));
}

TEST_F(NvstoreSqlite, TwoRowsWithOneName) {
  // The table has no unique constraint on name, so both inserts succeed.
  nvtest::insertRow(file, "tab_nv_map", "dup", "first");
  nvtest::insertRow(file, "tab_nv_map", "dup", "second");
  QFNVMapBySQLite3 store(file, true, true);
  EXPECT_EQ(2, store.count("dup", QFNVMAP_MATCH_EQUAL));
  std::vector<std::string> values;
  EXPECT_TRUE(store.get("dup", values));
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), values);
  std::string value;
  EXPECT_TRUE(store.get("dup", value));
  // The single-string form yields the first row, unlike the map form below, where a later row
  // overwrites the earlier one under the same key.
  EXPECT_EQ("first", value);
  QFNVMapEntries entries;
  EXPECT_TRUE(store.get("dup", entries, QFNVMAP_MATCH_EQUAL));
  EXPECT_EQ((QFNVMapEntries{{"dup", "second"}}), entries);  // the row read last wins

  // set changes every row of the name, not just one, and does not merge them: two rows remain,
  // both holding "both".
  EXPECT_TRUE(store.set("dup", "both"));
  // Needed because the vector form appends; without it the result would still begin with "first"
  // and "second".
  values.clear();
  EXPECT_TRUE(store.get("dup", values));
  EXPECT_EQ((std::vector<std::string>{"both", "both"}), values);
  // add never looks for an existing entry.
  EXPECT_TRUE(store.add("dup", "third"));
  EXPECT_EQ(3, store.count("dup", QFNVMAP_MATCH_EQUAL));
}

TEST_F(NvstoreSqlite, RangeIsBytewiseWithBothEndsIncluded) {
  QFNVMapBySQLite3 store(file, true, true);
  // Bytewise the names sort as a, b, b\x01, c, c\0, c0, d. The range from b to c therefore takes
  // three of the seven: c itself is included, but c\0 and c0 are longer with the same start and
  // sort after it. Deleting the range leaves four.
  ASSERT_TRUE(store.add(QFNVMapEntries{
      {"a", "0"}, {"b", "1"}, {"b\x01", "2"}, {"c", "3"}, {"c0", "4"}, {"d", "5"}, {std::string("c\0", 2), "6"}}));
  // An entry already in the map shows that a range read adds to the map and does not clear it
  // first.
  QFNVMapEntries entries{{"previous", "stays"}};
  EXPECT_TRUE(store.get("b", "c", entries));
  EXPECT_EQ((std::set<std::string>{"previous", "b", "b\x01", "c"}), names(entries));
  EXPECT_EQ(3, store.count("b", "c"));
  EXPECT_TRUE(store.del("b", "c"));
  EXPECT_EQ(4, store.count());
  EXPECT_EQ(1, store.count("c0", QFNVMAP_MATCH_EQUAL));
}

TEST_F(NvstoreSqlite, MapFormsWorkInKeyOrder) {
  QFNVMapBySQLite3 store(file, true, true);
  EXPECT_TRUE(store.add(QFNVMapEntries{{"k1", "a"}, {"k2", "b"}}));
  // k2 exists and is updated, k3 does not and is inserted. The final count of 3 shows that k2 did
  // not gain a second row.
  EXPECT_TRUE(store.set(QFNVMapEntries{{"k2", "B"}, {"k3", "C"}}));
  QFNVMapEntries entries;
  EXPECT_TRUE(store.get("k", "k9", entries));
  EXPECT_EQ((QFNVMapEntries{{"k1", "a"}, {"k2", "B"}, {"k3", "C"}}), entries);
  EXPECT_EQ(3, store.count());
}

TEST_F(NvstoreSqlite, RowWithEmptyNameIsCountedButNeverMapped) {
  nvtest::insertRow(file, "tab_nv_map", "", "nameless");
  nvtest::insertRow(file, "tab_nv_map", "named", "v");
  QFNVMapBySQLite3 store(file, true, true);
  EXPECT_EQ(2, store.count());
  QFNVMapEntries entries;
  // Both the range starting at "" and the pattern % cover the empty name, so its absence from the
  // map comes from the read skipping it and not from the selection.
  EXPECT_TRUE(store.get("", "zzz", entries));
  EXPECT_TRUE(store.get("%", entries, QFNVMAP_MATCH_LIKE));
  EXPECT_EQ((QFNVMapEntries{{"named", "v"}}), entries);
}

TEST_F(NvstoreSqlite, NamesStoredAsTextNeverMatchBlobLookups) {
  // Writers of the file must store names as blobs.
  nvtest::execSql(file, "INSERT INTO tab_nv_map(name, value) VALUES('textname', 'v');");
  QFNVMapBySQLite3 store(file, true, true);
  // SQLite never treats a TEXT value and a BLOB as equal, even with identical bytes, and a BLOB
  // column does not convert what is stored. The total count compares no names and so still sees
  // the row.
  EXPECT_EQ(0, store.count("textname", QFNVMAP_MATCH_EQUAL));
  EXPECT_EQ(1, store.count());
}

// --- Match types ---

struct MatchCase {
  QFNVMAP_MATCH_TYPE type;
  const char* pattern;
  // The names expected from get; its size also gives the expected count and how many rows del must
  // remove.
  std::set<std::string> selected;
};

TEST_F(NvstoreSqlite, EveryMatchTypeSelectsForGetCountAndDel) {
  const QFNVMapEntries rows{{"alpha", "1"}, {"Alphabet", "2"}, {"beta", "3"}, {"gamma1", "4"}, {"gamma22", "5"}};
  // LIKE ignores ASCII case, so al% also takes Alphabet, and its _ stands for exactly one
  // character, so gamma_ leaves out gamma22. GLOB respects case. BMHR finds a substring regardless
  // of case. REGEX respects case unless told otherwise and may match anywhere in the name, so "et"
  // finds both Alphabet and beta.
  const std::vector<MatchCase> cases = {
      {QFNVMAP_MATCH_EQUAL, "beta", {"beta"}},
      {QFNVMAP_MATCH_EQUAL, "Beta", {}},
      {QFNVMAP_MATCH_LIKE, "al%", {"alpha", "Alphabet"}},
      {QFNVMAP_MATCH_LIKE, "gamma_", {"gamma1"}},
      {QFNVMAP_MATCH_GLOB, "gamma*", {"gamma1", "gamma22"}},
      {QFNVMAP_MATCH_GLOB, "a*", {"alpha"}},
      {QFNVMAP_MATCH_BMHR, "PHA", {"alpha", "Alphabet"}},
      {QFNVMAP_MATCH_BMHR, "gamma22-longer-than-any-name", {}},
      {QFNVMAP_MATCH_REGEX, "gamma\\d{2}", {"gamma22"}},
      {QFNVMAP_MATCH_REGEX, "(?i)ALPHA", {"alpha", "Alphabet"}},
      {QFNVMAP_MATCH_REGEX, "et", {"Alphabet", "beta"}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    QFNVMapBySQLite3 store(file, true, true);
    // The file is shared by all cases, so rows left by the previous case must go before the set is
    // added again.
    ASSERT_TRUE(store.del());
    ASSERT_TRUE(store.add(rows));
    QFNVMapEntries entries;
    EXPECT_TRUE(store.get(c.pattern, entries, c.type));
    EXPECT_EQ(c.selected, names(entries));
    EXPECT_EQ(static_cast<long>(c.selected.size()), store.count(c.pattern, c.type));
    // Runs last because it destroys what get and count look at. For al% two of the five rows go
    // and three remain.
    EXPECT_TRUE(store.del(c.pattern, c.type));
    EXPECT_EQ(static_cast<long>(rows.size() - c.selected.size()), store.count());
  }
}

TEST_F(NvstoreSqlite, UnsupportedMatchTypeIsRefused) {
  QFNVMapBySQLite3 store(file, true, true);
  ASSERT_TRUE(store.add("a", "1"));
  QFNVMapEntries entries;
  // Values the enumeration can hold (0 to 7) but names none of: anything
  // outside that range would be undefined before the store could refuse it.
  for (int type : {5, 6, 7}) {
    // Resets the capture so that the three errors expected below belong to this type alone, one
    // for each refused call.
    log.clear();
    const QFNVMAP_MATCH_TYPE bad = static_cast<QFNVMAP_MATCH_TYPE>(type);
    EXPECT_EQ(-1, store.count("a", bad));
    EXPECT_FALSE(store.del("a", bad));
    EXPECT_FALSE(store.get("a", entries, bad));
    EXPECT_EQ(3, log.count("ERR", "Unsupported matchType(" + std::to_string(type) + ")")) << log.dump();
  }
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(1, store.count());
}

// --- Failures and recovery ---

TEST_F(NvstoreSqlite, WriteToReadOnlyStoreFailsAndReopens) {
  nvtest::insertRow(file, "tab_nv_map", "key", "original");
  // The second argument opens the file without write access; the third says that the file is
  // removed when the store is destroyed.
  QFNVMapBySQLite3 store(file, false, false);
  ASSERT_TRUE(store.valid());
  EXPECT_FALSE(store.set("key", "changed"));
  EXPECT_FALSE(store.add("other", "v"));
  const std::vector<nvtest::LogLine> lines = log.all();
  // An ASSERT, because the checks below index the first two lines.
  ASSERT_GE(lines.size(), 2u) << log.dump();
  EXPECT_EQ("WARN", lines[0].level);
  EXPECT_NE(std::string::npos, lines[0].text.find("readonly")) << lines[0].text;
  EXPECT_EQ("ERR", lines[1].level);
  EXPECT_NE(std::string::npos, lines[1].text.find("initializedTimes=1")) << lines[1].text;
  // The first open counts as 1 and each of the two failed writes adds a re-open, giving 3.
  EXPECT_EQ(3u, store.getInitializedTimes());
  // The re-open kept the file although the store does not keep it at close.
  EXPECT_TRUE(store.valid());
  EXPECT_TRUE(nvtest::fileExists(file));
  std::string value;
  EXPECT_TRUE(store.get("key", value));
  EXPECT_EQ("original", value);
}

TEST_F(NvstoreSqlite, MapWriteStopsAtTheFirstFailingPair) {
  // A trigger refuses one name: the step fails, the store re-opens.
  nvtest::execSql(file,
                  "CREATE TRIGGER refuse BEFORE INSERT ON tab_nv_map WHEN NEW.name = x'62' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  QFNVMapBySQLite3 store(file, true, true);
  // Pairs are written in key order: a is stored, b is refused and c is never tried. There is no
  // rollback, so a stays after the call has failed.
  EXPECT_FALSE(store.add(QFNVMapEntries{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(1, store.count("a", QFNVMAP_MATCH_EQUAL));
  EXPECT_EQ(0, store.count("c", QFNVMAP_MATCH_EQUAL));
  EXPECT_EQ(1, log.count("WARN", "refused"));
  EXPECT_EQ(2u, store.getInitializedTimes());
  // b still has no row, so set has to insert it and meets the same trigger; c comes after it and
  // is again not reached.
  EXPECT_FALSE(store.set(QFNVMapEntries{{"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(0, store.count("c", QFNVMAP_MATCH_EQUAL));
  EXPECT_TRUE(store.valid());
}

TEST_F(NvstoreSqlite, StoreWithoutKeepFilesRemovesFileAndJournalWhenDestroyed) {
  const std::string journal = file + "-journal";
  nvtest::writeFile(journal, "");
  {
    QFNVMapBySQLite3 store(file, true, false);
    ASSERT_TRUE(store.add("a", "1"));
  }
  EXPECT_FALSE(nvtest::fileExists(file));
  EXPECT_FALSE(nvtest::fileExists(journal));
  {
    // The store above removed the file, so it is made again before testing the opposite setting.
    nvtest::makePlainStoreFile(file);
    QFNVMapBySQLite3 kept(file, true, true);
  }
  EXPECT_TRUE(nvtest::fileExists(file));
}

TEST_F(NvstoreSqlite, ForeignSchemaChangeIsAbsorbed) {
  QFNVMapBySQLite3 store(file, true, true);
  ASSERT_TRUE(store.add("a", "1"));
  // Another connection changes the schema while the store is open, so statements prepared earlier
  // have to be compiled again. An initialized count of 1 at the end shows that this happened
  // without a re-open.
  nvtest::execSql(file, "CREATE INDEX idx_name ON tab_nv_map(name); ALTER TABLE tab_nv_map ADD COLUMN extra;");
  EXPECT_TRUE(store.add("b", "2"));
  EXPECT_EQ(2, store.count());
  EXPECT_EQ(1u, store.getInitializedTimes());
}

// A write lock held by another process for 2 s is waited out by the busy
// handler (about 100 retries, below the first progress line at 250).
TEST_F(NvstoreSqlite, ForeignWriteLockIsWaitedOut) {
  QFNVMapBySQLite3 store(file, true, true);
  // The child writes one byte once it holds the lock, and the parent blocks on reading it, so the
  // add below cannot run before the lock is taken.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens a connection of its own: an SQLite connection must not be used across a
    // fork.
    sqlite3* db = nullptr;
    int status = 1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "BEGIN EXCLUSIVE; INSERT INTO tab_nv_map VALUES(x'6C6F636B6572', x'31');", nullptr, nullptr,
                     nullptr) == SQLITE_OK) {
      if (write(ready[1], "x", 1) == 1) {
        sleep(2);
        status = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
      }
    }
    sqlite3_close(db);
    // _exit skips destructors and exit handlers; a normal return would run the fixture's cleanup
    // in the child and delete the folder the parent still uses.
    _exit(status);
  }
  char signal = 0;
  ASSERT_EQ(1, read(ready[0], &signal, 1));
  // Blocks in the busy handler until the child commits, then succeeds on the same connection.
  EXPECT_TRUE(store.add("waiter", "1"));
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
  // The child's row and the waiter's row: neither write was lost.
  EXPECT_EQ(2, store.count());
  EXPECT_EQ(0, log.count("INFO", "tried times")) << log.dump();
  EXPECT_EQ(1u, store.getInitializedTimes());
}

struct BusyCase {
  int tries;
  bool closing;
  // Follows SQLite's rule for busy handlers: nonzero asks for another try, 0 gives up and lets the
  // call fail as busy.
  int expected;
  const char* level;
  const char* text;
};

TEST_F(NvstoreSqlite, BusyHandlerRetriesReportsAndGivesUp) {
  // The reported times follow from 20 ms for each try: 250 tries make 5 s and 3000 make 60 s. 2999
  // still retries and 3000 is the first refusal. A closing connection gives up at once, here after
  // 5 tries, which rounds down to 0 s.
  const std::vector<BusyCase> cases = {
      {0, false, 1, "", ""},
      {100, false, 1, "", ""},
      {250, false, 1, "INFO", "tried times: 250, about time: 5secs"},
      {2999, false, 1, "", ""},
      {3000, false, 0, "WARN", "failed after having tried times: 3000, about time: 60secs"},
      {5, true, 0, "WARN", "failed after having tried times: 5, about time: 0secs"},
  };
  for (const BusyCase& c : cases) {
    log.clear();
    // Each case has its own connection, so the closing mark of one cannot reach another. The
    // handler is called directly with a chosen number of tries, which avoids holding a real lock
    // for a minute.
    QFSqlite3Connection connection(file, true, true, nullptr, 0, {});
    if (c.closing) connection.setClosing();
    EXPECT_EQ(c.expected, QFSqlite3Connection::sqlite3_nvmap_busy_handler(&connection, c.tries)) << c.tries;
    if (*c.text) {
      EXPECT_EQ(1, log.count(c.level, c.text)) << log.dump();
    } else {
      EXPECT_TRUE(log.all().empty()) << log.dump();
    }
  }
  // Without a connection to consult, the handler gives up and does not retry.
  EXPECT_EQ(0, QFSqlite3Connection::sqlite3_nvmap_busy_handler(nullptr, 1));
}

}  // namespace
