// The scan history documents: one per database and server, counted over
// runs, the unscanned notes of an interrupted scan attached as "IDTables"
// and read back exactly, another server's history ignored, and a damaged
// table reported instead of trusted.
#include <string>
#include <vector>

#include "dbscan_fixture.h"

namespace {

using dbscan_test::DbScanTest;

class DbScanHistoryTest : public DbScanTest {
 protected:
  // Writes a history of db with the given unscanned ids.
  void Write(const char* db, DWORD scanned, const std::vector<uint32_t>& left, const std::string& runId = "") {
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NOERROR, IDCreateTable(sizeof(NOTEID), &table));
    for (uint32_t id : left) IDInsert(table, id, nullptr);
    TIMEDATE now, until;
    OSCurrentTIMEDATE(&now);
    until = now;
    EXPECT_EQ(NOERROR, KvDbScanHistory::Setlastscantime(&now, db, scanned, "ENG 1.0", "PAT 200", table, &until, runId));
    IDDestroyTable(table);
  }
  std::vector<NOTEID> HistoryDocs() {
    std::vector<NOTEID> docs;
    for (NOTEID id : Documents(kVirusLogDb))
      if (ItemText(kVirusLogDb, id, "Form") == "DBHistory") docs.push_back(id);
    return docs;
  }
  // Replaces the "IDTables" attachment of the one history with raw bytes.
  void DamageTable(const std::string& bytes, bool asText = false) {
    std::vector<NOTEID> docs = HistoryDocs();
    ASSERT_EQ(1u, docs.size());
    domsim::DbGuard log;
    ASSERT_EQ(NOERROR, log.Open(kVirusLogDb));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(log.get(), docs[0]));
    KvDbScanHistory::RemoveAttachment(note.get());
    if (asText) {
      note.SetText("IDTables", bytes);
    } else {
      ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note.get(), "IDTables", "IDTables", bytes.data(),
                                               static_cast<DWORD>(bytes.size()), 0x2000, nullptr, 0));
    }
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
  }
};

TEST_F(DbScanHistoryTest, RunsKeepOneDocumentPerDatabaseAndCountTheirDocuments) {
  Write("mail/aable.nsf", 10, {});
  std::vector<NOTEID> docs = HistoryDocs();
  ASSERT_EQ(1u, docs.size());
  EXPECT_EQ("mail/aable.nsf", ItemText(kVirusLogDb, docs[0], "Database"));
  EXPECT_EQ("Sim01/SimOrg", ItemText(kVirusLogDb, docs[0], "Server"));
  EXPECT_EQ("10", ItemText(kVirusLogDb, docs[0], "Alldocs"));
  EXPECT_EQ("10", ItemText(kVirusLogDb, docs[0], "Actualdocs"));
  EXPECT_EQ("<absent>", ItemText(kVirusLogDb, docs[0], "IDTables"));

  // A later run, and a later process (the cache made again), update it.
  Write("mail/aable.nsf", 5, {});
  KvDbScanHistory::ResetCacheForTests();
  Write("mail/aable.nsf", 2, {});
  ASSERT_EQ(docs, HistoryDocs());
  EXPECT_EQ("17", ItemText(kVirusLogDb, docs[0], "Alldocs"));
  EXPECT_EQ("2", ItemText(kVirusLogDb, docs[0], "Actualdocs"));
  EXPECT_EQ("ENG 1.0", ItemText(kVirusLogDb, docs[0], "EngineVer"));
  EXPECT_EQ("PAT 200", ItemText(kVirusLogDb, docs[0], "PatternVer"));

  // A given base (the value a scan read at its start) replaces the stored
  // one, so that progress written during a scan is not counted twice.
  DHANDLE empty = NULLHANDLE;
  IDCreateTable(sizeof(NOTEID), &empty);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  KvDbScanHistory::Setlastscantime(&now, "mail/aable.nsf", 4, "E", "P", empty, &now, "", 17);
  IDDestroyTable(empty);
  EXPECT_EQ("21", ItemText(kVirusLogDb, docs[0], "Alldocs"));
}

TEST_F(DbScanHistoryTest, AnInterruptedScansLeftNotesComeBackExactly) {
  std::vector<uint32_t> left;
  for (uint32_t i = 0; i < 1000; ++i) left.push_back(0x104 + 4 * i * 3);
  Write("big.nsf", 7, left, "RUN-1");
  std::vector<NOTEID> docs = HistoryDocs();
  ASSERT_EQ(1u, docs.size());
  // The attachment: the ids as 4-byte words, nothing else.
  domsim::DbGuard log;
  ASSERT_EQ(NOERROR, log.Open(kVirusLogDb));
  domsim::NoteGuard note;
  ASSERT_EQ(NOERROR, note.Open(log.get(), docs[0]));
  BLOCKID item;
  ASSERT_EQ(NOERROR, NSFItemInfo(note.get(), "IDTables", 8, &item, nullptr, nullptr, nullptr));
  std::string file = dir_ + "/ids.bin";
  ASSERT_EQ(NOERROR, NSFNoteExtractFile(note.get(), item, file.c_str(), nullptr));
  EXPECT_EQ(4000u, ReadFile(file).size());

  History history = ReadHistory("big.nsf");
  ASSERT_TRUE(history.found);
  EXPECT_FALSE(history.info.idTableDamaged);
  EXPECT_EQ(left, history.left);
  EXPECT_EQ("RUN-1", history.info.runId);
  EXPECT_EQ(7, history.info.allDocs);

  // The scan that finishes them removes the attachment.
  Write("big.nsf", 1000, {});
  history = ReadHistory("big.nsf");
  EXPECT_TRUE(history.left.empty());
  EXPECT_EQ("<absent>", ItemText(kVirusLogDb, docs[0], "IDTables"));
}

TEST_F(DbScanHistoryTest, AnotherServersHistoryIsNotThisServers) {
  {
    domsim::DbGuard log;
    ASSERT_EQ(NOERROR, log.Open(kVirusLogDb));
    domsim::NoteGuard other;
    ASSERT_EQ(NOERROR, other.Create(log.get()));
    other.SetText("Form", "DBHistory");
    other.SetText("Database", "shared.nsf");
    other.SetText("Server", "CN=Sim02/O=SimOrg");
    ASSERT_EQ(NOERROR, NSFNoteUpdate(other.get(), 0));
  }
  EXPECT_FALSE(ReadHistory("shared.nsf").found);
  Write("shared.nsf", 3, {});
  EXPECT_EQ(2u, HistoryDocs().size());
  EXPECT_TRUE(ReadHistory("shared.nsf").found);
}

// A table that cannot be read whole must not be trusted: the caller scans
// the database in full instead of losing the notes it named.
TEST_F(DbScanHistoryTest, ADamagedTableIsReportedAndNothingOfItIsTaken) {
  auto words = [](std::vector<uint32_t> ids) {
    return std::string(reinterpret_cast<const char*>(ids.data()), ids.size() * 4);
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool asText;
  };
  const Case cases[] = {
      {"a length that is no whole number of ids", words({0x104, 0x108}) + "xy", false},
      {"a zero id", words({0x104, 0}), false},
      {"an id with the deletion bit", words({0x104, 0x80000108u}), false},
      {"an id that is no multiple of 4", words({0x105}), false},
      {"an item that is no attachment", "not a file", true},
  };
  for (const Case& c : cases) {
    Write("damaged.nsf", 3, {0x104});
    DamageTable(c.bytes, c.asText);
    History history = ReadHistory("damaged.nsf");
    EXPECT_TRUE(history.found) << c.name;
    EXPECT_TRUE(history.info.idTableDamaged) << c.name;
    EXPECT_TRUE(history.left.empty()) << c.name;
  }
  // An empty attachment lists no note: nothing damaged, nothing left.
  Write("damaged.nsf", 3, {0x104});
  DamageTable("");
  History history = ReadHistory("damaged.nsf");
  EXPECT_FALSE(history.info.idTableDamaged);
  EXPECT_TRUE(history.left.empty());

  DHANDLE table = NULLHANDLE;
  IDCreateTable(sizeof(NOTEID), &table);
  EXPECT_EQ(KvDbScanHistory::kErrIdFile, KvDbScanHistory::GetIDTableFromFile((dir_ + "/missing").c_str(), table));
  EXPECT_EQ(KvDbScanHistory::kErrIdFile, KvDbScanHistory::WriteIDTable2File((dir_ + "/no/such/dir/f").c_str(), table));
  IDDestroyTable(table);
}

}  // namespace
