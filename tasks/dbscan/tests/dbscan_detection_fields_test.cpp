// A database-scan detection names its database and document: the entry
// holds the document's subject and the database path in "I_OrgDb" (the
// subject was written only under the QA flag).
#include <string>
#include <vector>

#include "KvDbScanner.h"
#include "dbscan_fixture.h"

namespace {

using dbscan_test::DbScanTest;
using dbscan_test::Payload;

// Each case scans a new three-document database with one infected attachment, then looks in the
// virus log for the entry that scan left. The base TearDown stops the engine started here.
class DbScanDetectionFieldsTest : public DbScanTest {
 protected:
  void SetUp() override {
    DbScanTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so without this check the
    // engine would start on a half-built fixture.
    if (HasFatalFailure()) return;
    StartEngine();
  }
};

TEST_F(DbScanDetectionFieldsTest, TheEntryNamesTheDatabaseAndTheDocument) {
  const struct {
    const char* database;
    Payload payload;
  } cases[] = {
      {"dbscan/fields-eicar.nsf", Payload::kEicar},
      {"dbscan/fields-cleanable.nsf", Payload::kCleanable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    size_t before = Documents(kVirusLogDb).size();
    // Of documents 0, 1 and 2 only number 1 is infected, hence one entry with the subject
    // "document 1".
    MakeDatabase(c.database, 3, [&](int i) { return i == 1 ? c.payload : Payload::kClean; });
    KvRegKey* action = Key("action", {});
    AddVirusFilter(AddValues(action, {}, "dbscan"));
    KvDbScanner scanner;
    Start(scanner, "-manual", c.database);
    ASSERT_EQ(0, scanner.ManualDBScan(nullptr, action));
    std::vector<NOTEID> logs = Documents(kVirusLogDb);
    std::vector<NOTEID> entries;
    // The log also holds scan histories and the earlier case's entry, so both form and path must
    // match.
    for (NOTEID id : logs)
      if (ItemText(kVirusLogDb, id, "Form") == "Events" && ItemText(kVirusLogDb, id, "I_OrgDb") == c.database)
        entries.push_back(id);
    ASSERT_EQ(1u, entries.size()) << logs.size() - before;
    EXPECT_EQ("document 1", ItemText(kVirusLogDb, entries[0], "Subject"));
    EXPECT_EQ(c.database, ItemText(kVirusLogDb, entries[0], "I_UserName"));
  }
}

}  // namespace
