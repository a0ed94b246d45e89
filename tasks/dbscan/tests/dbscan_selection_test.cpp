// Which databases a run takes up: the "-manual" list, or the rule's
// "Database" lists (every database with "Choice" "1"; else mail files of
// users and groups, folders, databases and lists) minus the exclusions, each
// database once, never the product's own databases or a mailbox.
#include <set>
#include <string>
#include <vector>

#include "dbscan_fixture.h"

namespace {

using dbscan_test::DbScanTest;
using dbscan_test::Payload;

class DbScanSelectionTest : public DbScanTest {
 protected:
  void SetUp() override {
    DbScanTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* db : {"sel/a.nsf", "sel/b.nsf", "sel/sub/c.nsf", "other/d.nsf"})
      MakeDatabase(db, 2, [](int) { return Payload::kNone; });
  }
  // The databases (relative to the data directory) one run takes up.
  std::set<std::string> Taken(KvDbScanner& scanner) {
    std::set<std::string> taken;
    for (const std::string& path : scanner.GetScannedDatabases())
      taken.insert(path.compare(0, dir_.size() + 1, dir_ + "/") == 0 ? path.substr(dir_.size() + 1) : path);
    return taken;
  }
  // A default-mode run with a rule of the given "Database" values.
  std::set<std::string> Default(const std::vector<KeyValue>& database, int* code = nullptr) {
    KvRegKey* rule = Key("dbscan", {});
    if (!database.empty()) AddValues(rule, database, "Database");
    KvDbScanner scanner;
    std::string task = "zrndbs";
    char* argv[] = {&task[0]};
    EXPECT_EQ(0, scanner.ParseArguments(1, argv));
    scanner.Init();
    int result = scanner.ScanDBForRule(nullptr, rule);
    if (code) *code = result;
    return Taken(scanner);
  }
  std::set<std::string> Manual(const std::string& list) {
    KvDbScanner scanner;
    EXPECT_EQ(0, RunManual(scanner, list, Key("dbscan", {})));
    return Taken(scanner);
  }
};

TEST_F(DbScanSelectionTest, IncludeListsExclusionsAndTheWholeDataDirectory) {
  using Names = std::set<std::string>;
  struct Case {
    const char* name;
    std::vector<KeyValue> database;
    Names taken;
  };
  const Case cases[] = {
      {"a database in two lists, and a folder name in the database list",
       {Text("Choice", "2"), List("DBsInclude", {"sel/a.nsf", "sel", "sel/a.nsf"}),
        List("ListInclude", {"sel/a.nsf;sel/b.nsf"})},
       {"sel/a.nsf", "sel/b.nsf"}},
      {"a folder without its subfolders", {List("DirsInclude", {"sel"})}, {"sel/a.nsf", "sel/b.nsf"}},
      {"a folder with them",
       {List("DirsInclude", {"sel"}), Text("DirsRecursive", "Y")},
       {"sel/a.nsf", "sel/b.nsf", "sel/sub/c.nsf"}},
      {"exclusions by folder (relative), database and list",
       {List("DirsInclude", {"sel", "other"}), Text("DirsRecursive", "1"), List("DirsExclude", {"sel/sub"}),
        List("DBsExclude", {"sel/a.nsf"}), List("ListExclude", {" other/d.nsf ;sel/zz.nsf"})},
       {"sel/b.nsf"}},
      {"an absolute folder exclusion",
       {List("DirsInclude", {"sel"}), Text("DirsRecursive", "Y"), List("DirsExclude", {dir_ + "/sel/sub"})},
       {"sel/a.nsf", "sel/b.nsf"}},
      {"mail files of a group's members", {List("Mailboxes", {"Sales"})}, {"mail/aable.nsf", "mail/bbaker.nsf"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.taken, Default(c.database)) << c.name;
  // Named twice, scanned once: each of its notes once.
  NewLogText();
  Default(cases[0].database);
  EXPECT_EQ(2u, ScannedNotes("sel/a.nsf").size());

  // "Choice" "1": every database below the data directory, the include
  // lists not used; never the product's own databases or a mailbox.
  Names all = Default({Text("Choice", "1"), List("Mailboxes", {"Sales"}), List("DBsInclude", {"other/d.nsf"})});
  for (const char* expected : {"names.nsf", "mail/aable.nsf", "sel/sub/c.nsf", "other/d.nsf"})
    EXPECT_EQ(1u, all.count(expected)) << expected;
  for (const char* product : ZRNExcludeFiles) EXPECT_EQ(0u, all.count(product)) << product;
  for (const std::string& name : all) EXPECT_EQ(std::string::npos, name.find(".box")) << name;

  int code = 0;
  EXPECT_TRUE(Default({}, &code).empty());
  EXPECT_EQ(KV_DBS_ERR_NO_SETTING, code) << "no \"Database\" key";
}

TEST_F(DbScanSelectionTest, TheManualListTakesItsNamesAndTheDataDirectoryWithoutSubfolders) {
  EXPECT_EQ((std::set<std::string>{"sel/a.nsf", "names.nsf"}), Manual(" sel/a.nsf ;names.nsf;sel\\a.nsf"));
  EXPECT_TRUE(Manual("zrn/zrconf.nsf;zrn/ZRVLOG.nsf;missing.nsf").empty());
  EXPECT_EQ((std::set<std::string>{"sel/a.nsf", "sel/b.nsf"}), Manual("sel"));
  std::set<std::string> top = Manual(".");
  EXPECT_EQ(1u, top.count("names.nsf"));
  EXPECT_EQ(0u, top.count("sel/a.nsf")) << "a \"-manual\" folder is taken without its subfolders";
  EXPECT_EQ(0u, top.count("mail/aable.nsf"));
}

}  // namespace
