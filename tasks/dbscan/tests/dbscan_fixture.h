// dbscan_fixture.h - the fixture of the database scan task's in-process
// tests: the scanners' data directory (ScannerTest), the virus-scan engine
// started as the task starts it, databases of documents with attachments
// made at run time (clean, cleanable test infection, EICAR), manual-scan
// rules, one run of the scan, and what the run left: the notes its workers
// scanned (the debug log's "Scanned note" lines), infections still in place,
// detection logs, quarantine copies and histories.
#ifndef DBSCAN_TESTS_DBSCAN_FIXTURE_H
#define DBSCAN_TESTS_DBSCAN_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KvDbScanHistory.h"
#include "KvDbScanner.h"
#include "KvZELKScanner.h"
#include "KvZRNInit.h"
#include "notes/attach.h"
#include "notes/idtable.h"
#include "notes/mq.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"
#include "sample_files.h"
#include "scan_documents.h"
#include "scanner_fixture.h"

namespace dbscan_test {

// What a test document carries as its attachment; kEncrypted is an
// encrypted document (with a cleanable infection no scan can read).
enum class Payload { kNone, kClean, kCleanable, kEicar, kEncrypted };

class DbScanTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    if (HasFatalFailure()) return;
    std::string task = "zrndbs", debug = "-debug", level = "2";
    char* argv[] = {&task[0], &debug[0], &level[0]};
    gZRNInit.CheckParameter(3, argv);
    gZRNInit.SetDebugLevel(2);
    KvDbScanHistory::ResetCacheForTests();
    g_dwSecondBeforeStop = 0;
    MQCreate("KV_SCANNED_OID_QUEUE", 0, 0);
  }
  void TearDown() override {
    if (engine_) KvZELKScanner::StaticCleanup();
    engine_ = false;
    g_dwSecondBeforeStop = 0;
    KvDbScanHistory::ResetCacheForTests();
    ScannerTest::TearDown();
  }

  void StartEngine() {
    ASSERT_EQ(0, KvZELKScanner::StaticInit(Key("local", {}), false, true));
    engine_ = true;
  }

  // A database of count documents; payloadOf(i) chooses each attachment.
  std::vector<NOTEID> MakeDatabase(const std::string& path, int count, const std::function<Payload(int)>& payloadOf) {
    std::vector<NOTEID> ids;
    EXPECT_EQ(NOERROR, NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, TRUE));
    domsim::DbGuard db;
    EXPECT_EQ(NOERROR, db.Open(path.c_str()));
    for (int i = 0; i < count; ++i) ids.push_back(AddDocument(db.get(), "document " + std::to_string(i), payloadOf(i)));
    return ids;
  }
  NOTEID AddDocument(DBHANDLE db, const std::string& subject, Payload payload) {
    NOTEID id = scan_documents::Add(db, subject, PayloadBytes(payload), payload == Payload::kEncrypted);
    EXPECT_NE(0u, id) << subject;
    return id;
  }
  static std::string PayloadBytes(Payload payload) {
    switch (payload) {
      case Payload::kClean:
        return "quarterly numbers, nothing else\n";
      case Payload::kCleanable:
      case Payload::kEncrypted:
        return std::string("header ") + noksi_test::kCleanableMarker + " trailer\n";
      case Payload::kEicar:
        return noksi_test::Eicar();
      case Payload::kNone:
        break;
    }
    return "";
  }
  // Rewrites a document's attachment (a change the next run must see).
  void Reinfect(const std::string& path, NOTEID id, Payload payload) {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(path.c_str()));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(db.get(), id));
    BLOCKID item;
    while (NSFItemInfo(note.get(), "$FILE", 5, &item, nullptr, nullptr, nullptr) == NOERROR) {
      NSFNoteDetachFile(note.get(), item);
      NSFItemDelete(note.get(), "$FILE", 5);
    }
    std::string bytes = PayloadBytes(payload);
    ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note.get(), "$FILE", "report.txt", bytes.data(),
                                             static_cast<DWORD>(bytes.size()), 0, nullptr, 0));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
  }
  // The bytes of a document's attachments, "" when it has none or is gone.
  std::string AttachmentBytes(const std::string& path, NOTEID id) {
    std::string bytes = scan_documents::FileBytes(path, id);
    return bytes == "<gone>" ? "" : bytes;
  }
  bool StillInfected(const std::string& path, NOTEID id) {
    std::string bytes = AttachmentBytes(path, id);
    return bytes.find(noksi_test::kCleanableMarker) != std::string::npos ||
           bytes.find("EICAR-STANDARD-ANTIVIRUS-TEST-FILE") != std::string::npos;
  }

  // The virus filter of a manual-scan rule: it cleans what it can, removes
  // what it cannot clean, and quarantines an encrypted document whole.
  void AddVirusFilter(KvRegKey* rule) {
    AddValues(rule,
              {Text("Enabled", "1"), Text("ActiveActionEnabled", "0"), Text("CleanableAction", "C"),
               Text("UncleanableAction", "D")},
              "VirusScan");
    AddValues(rule, {Text("EncryptedEnabled", "Y"), Text("EncryptedAction", "Q")}, "UnscanFile");
  }

  // The task's arguments "<option> <value>" (the value kept for the run),
  // then the start data.
  void Start(KvDbScanner& scanner, const char* option, const std::string& value) {
    argument_ = value;
    std::string task = "zrndbs", word = option;
    char* argv[] = {&task[0], &word[0], &argument_[0]};
    EXPECT_EQ(0, scanner.ParseArguments(3, argv));
    scanner.Init();
    scanner.RecoverStoppedRuns();
  }
  // One "-manual" run over list with the rule, as ScanDBForRule runs it.
  int RunManual(KvDbScanner& scanner, const std::string& list, KvRegKey* rule) {
    Start(scanner, "-manual", list);
    return scanner.ScanDBForRule(nullptr, rule);
  }

  // The notes the workers scanned since the log was last read, by database.
  std::multiset<NOTEID> ScannedNotes(const std::string& canonical) {
    std::multiset<NOTEID> notes;
    std::string log = NewLogText();
    std::istringstream lines(log);
    std::string line;
    const std::string tag = "Scanned note ";
    while (std::getline(lines, line)) {
      size_t at = line.find(tag);
      if (at == std::string::npos) continue;
      size_t of = line.find(" of ", at);
      size_t colon = line.find(':', of == std::string::npos ? at : of + 4);
      if (of == std::string::npos || colon == std::string::npos) continue;
      if (line.substr(of + 4, colon - of - 4) != canonical) continue;
      notes.insert(static_cast<NOTEID>(strtoul(line.c_str() + at + tag.size(), nullptr, 16)));
    }
    return notes;
  }
  // Debug-log text written after the last call.
  std::string NewLogText() {
    std::string all;
    glob_t found;
    std::string pattern = dir_ + "/zrntemp/zrndbs_*.dbg";
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) all += ReadFile(found.gl_pathv[i]);
      globfree(&found);
    }
    std::string fresh = all.size() > logRead_ ? all.substr(logRead_) : "";
    logRead_ = all.size();
    return fresh;
  }

  // Detection-log documents (form "Events") of zrn/zrvlog.nsf.
  size_t DetectionLogs() {
    size_t count = 0;
    for (const std::string& form : ItemTexts(kVirusLogDb, "Form")) count += form == "Events" ? 1 : 0;
    return count;
  }
  // An item of each detection-log document, in note order. The log also
  // holds the scan histories, which a run writes as it goes: a slow run's
  // may come before its first detection.
  std::vector<std::string> DetectionLogTexts(const char* item) {
    std::vector<std::string> texts;
    for (NOTEID id : Documents(kVirusLogDb)) {
      if (ItemText(kVirusLogDb, id, "Form") == "Events") texts.push_back(ItemText(kVirusLogDb, id, item));
    }
    return texts;
  }
  // The history of a database: its documents of this server.
  struct History {
    bool found = false;
    std::vector<uint32_t> left;
    KvDbHistoryInfo info;
    TIMEDATE latest = {{0, 0}};
  };
  History ReadHistory(const std::string& canonical) {
    KvDbScanHistory::ResetCacheForTests();
    History history;
    DHANDLE table = NULLHANDLE;
    IDCreateTable(sizeof(NOTEID), &table);
    char engine[256] = {0}, pattern[256] = {0};
    TIMEDATE last = {{0, 0}};
    KvDbScanHistory::Getlastscantime(&last, engine, pattern, canonical.c_str(), table, &history.latest, &history.info);
    history.found = history.info.found;
    IDEnumerate(
        table,
        [](void* out, DWORD id) -> STATUS {
          static_cast<std::vector<uint32_t>*>(out)->push_back(id);
          return NOERROR;
        },
        &history.left);
    IDDestroyTable(table);
    KvDbScanHistory::ResetCacheForTests();
    return history;
  }

  bool engine_ = false;
  std::string argument_;
  size_t logRead_ = 0;
};

}  // namespace dbscan_test

#endif  // DBSCAN_TESTS_DBSCAN_FIXTURE_H
