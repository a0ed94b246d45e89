// The database scan task zrndbs as the administrator and the scheduler
// start it, under the simulated server with the product installed:
//
// - "load zrndbs -manual mail/aable.nsf" on the console cleans an infected
//   attachment of a stored document and logs it;
// - a scheduled scan with a scan duration of one minute over 20,000
//   documents (on the test time scale) stops on time, leaves the notes it did
//   not reach in the history, and the next run scans exactly those and the
//   ones changed since; a database over its quota is scanned under a raised
//   limit and gets its limit back;
// - the scheduled scan killed (SIGKILL) at random moments and loaded again
//   each time: in the end every document was scanned, none is left, each
//   infection has one quarantine copy or one clean and one detection log,
//   and the quota is the one it had.
//
// The scanned notes are read from the task's debug log (-debug 2: one
// "Scanned note" line per note).
#include <glob.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../platform/notes/tests/notes_body_shapes.h"
#include "database_damage.h"
#include "sample_files.h"
#include "mail_road_fixture.h"
#include "notes/attach.h"
#include "notes/idtable.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "scan_documents.h"

namespace {

const char kScheduledRule[] = "4825784E000F2A614825784E00A10004";
const char kCleanable[] = "NOKSI-TEST-INFECTION:CLEANABLE-PAYLOAD-7F3A";
const char kFinished[] = "ZRN database scan finished.";
const char kStopped[] = "ZRN database scan stopped: the scan duration has passed.";

// EICAR, stored reversed so that no scanner of this tree finds it.
std::string Eicar() {
  std::string reversed = "*H+H$!ELIF-TSET-SURIVITNA-DRADNATS-RACIE$}7)CC7)^P(45XZP\\4[PA@%P!O5X";
  return std::string(reversed.rbegin(), reversed.rend());
}

// kEncrypted: an encrypted document, which the rule quarantines whole.
enum class Kind { kClean, kCleanable, kEicar, kEncrypted };

class DbScanE2E : public MailRoadE2E {
 protected:
  // A database of count documents, kindOf(i) choosing each attachment
  // (documents without an infection carry none, as most documents do).
  std::vector<NOTEID> MakeDatabase(const std::string& path, int count, const std::function<Kind(int)>& kindOf) {
    if (!runtime_) StartRuntime();
    EXPECT_EQ(NOERROR, NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, TRUE));
    domsim::DbGuard db;
    EXPECT_EQ(NOERROR, db.Open(path.c_str()));
    std::vector<NOTEID> ids;
    const int kBatch = 500;
    for (int start = 0; start < count; start += kBatch) {
      EXPECT_EQ(NOERROR, NSFTransactionBegin(db.get(), 0));
      for (int i = start; i < count && i < start + kBatch; ++i) ids.push_back(AddDocument(db.get(), i, kindOf(i)));
      EXPECT_EQ(NOERROR, NSFTransactionCommit(db.get(), 0));
    }
    return ids;
  }
  NOTEID AddDocument(DBHANDLE db, int number, Kind kind) {
    std::string bytes = kind == Kind::kClean   ? ""
                        : kind == Kind::kEicar ? Eicar()
                                               : std::string("x ") + kCleanable + " y\n";
    NOTEID id = scan_documents::Add(db, "document " + std::to_string(number), bytes, kind == Kind::kEncrypted,
                                    "Minutes of meeting " + std::to_string(number) + ".");
    EXPECT_NE(0u, id) << number;
    return id;
  }
  void Touch(const std::string& path, NOTEID id) {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open(path.c_str()));
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Open(db.get(), id));
    note.SetText("Body", "changed after the first run");
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
  }
  std::string Attachment(const std::string& path, NOTEID id) { return scan_documents::FileBytes(path, id); }
  // Sets items of the configuration documents of a form (texts, or text
  // lists when more than one value is given, numbers as "#<n>").
  void SetRule(const char* form, const std::map<std::string, std::vector<std::string>>& items) {
    ChangeConfigDocuments(form, [&](domsim::NoteGuard& note) {
      for (const auto& item : items) {
        if (!item.second.empty() && item.second[0].compare(0, 1, "#") == 0) {
          NUMBER number = atof(item.second[0].c_str() + 1);
          ASSERT_EQ(NOERROR, NSFItemSetNumber(note.get(), item.first.c_str(), &number));
        } else {
          ASSERT_EQ(NOERROR, note.SetTextList(item.first.c_str(), item.second));
        }
      }
    });
  }
  // The scheduled rule over one database: clean what can be cleaned, remove
  // what cannot, quarantine an encrypted document whole.
  void ScheduleOver(const std::string& path, int minutes) {
    SetRule("PrescheduledConfiguration", {{"SelectReplication", {"2"}},
                                          {"DatabasesInclude", {path}},
                                          {"DatabaseDirectoriesInclude", {""}},
                                          {"Duration", {"#" + std::to_string(minutes)}},
                                          {"IncScanYNBuf", {"N"}},
                                          {"ActiveAction", {"0"}},
                                          {"ActiononVirus", {"C"}},
                                          {"ActionOnNonClean", {"D"}},
                                          {"USEncryptedYN", {"Y"}},
                                          {"USActionEncrypted", {"Q"}},
                                          {"NotifyforAnyVirus", {"1"}},
                                          {"DelvaEnable", {"0"}}});
  }
  // Starts the server and waits for the run zrnreal starts at its own start
  // (the hand-over of mail.box), so that its end message is not taken for
  // a run of the test.
  void StartServerAndHandOver() {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_TRUE(e2e::WaitUntil([&] { return Ends() > 0 && TaskProcesses("zrndbs").empty(); }, 30000)) << Logs();
  }
  // Loads zrndbs with args and waits until it printed one more end message.
  bool RunToEnd(const std::string& args, int limitMs = 240000) {
    size_t ends = Ends();
    if (!Console("load zrndbs " + args)) return false;
    return e2e::WaitUntil([&] { return Ends() > ends; }, limitMs);
  }
  // End messages of zrndbs runs in the server's console log.
  size_t Ends() const {
    std::string log = e2e::ReadFile(dir_ + "/console.log");
    return e2e::CountOf(log, kFinished) + e2e::CountOf(log, kStopped);
  }
  // Scanned notes of a database in the debug logs written after `from`
  // bytes (their total length goes to *length).
  std::multiset<NOTEID> Scanned(const std::string& canonical, size_t from = 0, size_t* length = nullptr) {
    std::string all = DebugLogs();
    if (length) *length = all.size();
    std::multiset<NOTEID> notes;
    std::istringstream lines(all.size() > from ? all.substr(from) : "");
    std::string line;
    const std::string tag = "Scanned note ";
    while (std::getline(lines, line)) {
      size_t at = line.find(tag);
      size_t of = at == std::string::npos ? at : line.find(" of ", at);
      if (of == std::string::npos) continue;
      if (line.compare(of + 4, canonical.size() + 1, canonical + ":") != 0) continue;
      notes.insert(static_cast<NOTEID>(strtoul(line.c_str() + at + tag.size(), nullptr, 16)));
    }
    return notes;
  }
  // What the zrndbs runs wrote to their debug files (with "-debug 2").
  std::string DebugLogs() {
    std::string all;
    glob_t found;
    if (glob((dir_ + "/zrntemp/zrndbs_*.dbg").c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) all += e2e::ReadFile(found.gl_pathv[i]);
      globfree(&found);
    }
    return all;
  }
  // The notes a database's history leaves for the next run.
  std::vector<NOTEID> LeftInHistory(const std::string& canonical) {
    domsim::DbGuard log;
    std::vector<NOTEID> docs, left;
    if (log.Open("zrn/zrvlog.nsf") != NOERROR || domsim::ListDocuments(log.get(), &docs) != NOERROR) return left;
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(log.get(), id) != NOERROR || note.Text("Form") != "DBHistory" || note.Text("Database") != canonical)
        continue;
      std::string bytes = scan_documents::FileBytes(note.get(), "IDTables");
      for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        uint32_t value;
        memcpy(&value, bytes.data() + at, 4);
        left.push_back(value);
      }
    }
    return left;
  }
  // Effect documents (detection logs or quarantine copies) per document
  // UNID of a database, from their effect keys.
  std::map<std::string, int> EffectsPerDocument(const char* db, const std::string& canonical) {
    std::map<std::string, int> counts;
    domsim::DbGuard guard;
    std::vector<NOTEID> docs;
    if (guard.Open(db) != NOERROR || domsim::ListDocuments(guard.get(), &docs) != NOERROR) return counts;
    for (NOTEID id : docs) {
      domsim::NoteGuard note;
      if (note.Open(guard.get(), id) != NOERROR) continue;
      std::string key = note.Text("ZRN_EffectKey");
      size_t at = key.find("|" + canonical + "|");
      if (at == std::string::npos) continue;
      std::string document = key.substr(at + canonical.size() + 2, 32);
      ++counts[document];
    }
    return counts;
  }
  // Stores a document of form "Document" with that subject, its other items
  // written by fill, and adds its note id to ids.
  void StoreDocument(DBHANDLE db, const std::string& subject, const std::function<void(NOTEHANDLE)>& fill,
                     std::vector<NOTEID>* ids) {
    domsim::NoteGuard note;
    ASSERT_EQ(NOERROR, note.Create(db));
    ASSERT_EQ(NOERROR, note.SetText("Form", "Document"));
    ASSERT_EQ(NOERROR, note.SetText("Subject", subject));
    ASSERT_NO_FATAL_FAILURE(fill(note.get()));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(note.get(), 0));
    NOTEID id = 0;
    NSFNoteGetInfo(note.get(), _NOTE_ID, &id);
    ids->push_back(id);
  }
  // Starts the server, scans path by hand to the end and counts the
  // detection-log documents of each of its documents.
  void ScanManually(const std::string& path, std::map<std::string, int>* logsPerDoc) {
    ASSERT_NO_FATAL_FAILURE(StartServerAndHandOver());
    ASSERT_TRUE(RunToEnd("-manual " + path)) << Logs();
    *logsPerDoc = EffectsPerDocument("zrn/zrvlog.nsf", path);
  }
  static std::string UnidText(DBHANDLE db, NOTEID id) {
    OID oid;
    if (NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr) != NOERROR) return "";
    char text[40];
    snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
             oid.Note.Innards[0]);
    return text;
  }
  DBQUOTAINFO Quota(const std::string& path) {
    DBQUOTAINFO quota = {0, 0, 0, 0};
    EXPECT_EQ(NOERROR, NSFDbQuotaGet(path.c_str(), &quota));
    return quota;
  }
  // Sets the database's limit below its size, as a full database has it.
  DBQUOTAINFO OverQuota(const std::string& path) {
    DBQUOTAINFO quota = Quota(path);
    DBQUOTAINFO over = {quota.CurrentDbSize / 2, quota.CurrentDbSize / 2 + 1, DBQUOTA_KEEP, DBQUOTA_KEEP};
    EXPECT_EQ(NOERROR, NSFDbQuotaSetExt(path.c_str(), &over));
    return Quota(path);
  }
};

TEST_F(DbScanE2E, AManualScanFromTheConsoleCleansAStoredAttachment) {
  // Stored before the server runs: only the scan task will see it.
  std::vector<NOTEID> ids;
  {
    StartRuntime();
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("mail/aable.nsf"));
    ids.push_back(AddDocument(db.get(), 1, Kind::kCleanable));
    ids.push_back(AddDocument(db.get(), 2, Kind::kClean));
  }
  ASSERT_NO_FATAL_FAILURE(StartServerAndHandOver());
  ASSERT_TRUE(RunToEnd("-manual mail/aable.nsf")) << Logs();
  std::string logs = Logs();
  EXPECT_NE(std::string::npos, logs.find("Scanning " + dir_ + "/mail/aable.nsf.")) << logs;
  EXPECT_NE(std::string::npos, logs.find(kFinished));
  std::string cleaned = Attachment("mail/aable.nsf", ids[0]);
  EXPECT_EQ(std::string::npos, cleaned.find(kCleanable)) << "still infected";
  EXPECT_NE("<gone>", cleaned) << "cleaned in place";
  std::map<std::string, int> logsPerDoc = EffectsPerDocument("zrn/zrvlog.nsf", "mail/aable.nsf");
  ASSERT_EQ(1u, logsPerDoc.size());
  EXPECT_EQ(1, logsPerDoc.begin()->second);
  domsim::DbGuard db;
  ASSERT_EQ(NOERROR, db.Open("mail/aable.nsf"));
  EXPECT_EQ(UnidText(db.get(), ids[0]), logsPerDoc.begin()->first);
}

// A stored file object of the OLE host type that no object description
// names is a file like any other (the reader opens it from the document):
// an infected one is acted on and logged once, a clean one is left as it
// is, unlogged.
TEST_F(DbScanE2E, AManualScanJudgesAFileOfTheOleHostTypeThatIsNoEmbeddedObject) {
  const struct {
    const char* what;
    std::string bytes;
    bool infected;
  } shapes[] = {
      {"infected", Eicar(), true},
      {"clean", "quarterly figures\n", false},
  };
  std::vector<NOTEID> ids;
  {
    StartRuntime();
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("mail/aable.nsf"));
    for (const auto& shape : shapes) {
      auto attach = [&](NOTEHANDLE note) {
        ASSERT_EQ(NOERROR, NSFNoteAttachMemorySA(note, "$FILE", "EXT2", shape.bytes.data(),
                                                 static_cast<DWORD>(shape.bytes.size()), HOST_OLE, nullptr, 0));
      };
      ASSERT_NO_FATAL_FAILURE(StoreDocument(db.get(), std::string("OLE-host file, ") + shape.what, attach, &ids));
    }
  }
  std::map<std::string, int> logsPerDoc;
  ASSERT_NO_FATAL_FAILURE(ScanManually("mail/aable.nsf", &logsPerDoc));
  domsim::DbGuard db;
  ASSERT_EQ(NOERROR, db.Open("mail/aable.nsf"));
  for (size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE(shapes[i].what);
    std::string left = Attachment("mail/aable.nsf", ids[i]);
    const std::string unid = UnidText(db.get(), ids[i]);
    if (shapes[i].infected) {
      EXPECT_EQ(std::string::npos, left.find(Eicar())) << "still infected";
      EXPECT_EQ(1, logsPerDoc[unid]);
    } else {
      EXPECT_EQ(shapes[i].bytes, left);
      EXPECT_EQ(0u, logsPerDoc.count(unid));
    }
  }
}

// A document whose rich text cannot be read is not passed as read by the
// content filter of the manual scan: its detection log says so, once, and
// the rule's action for unreadable content (here: pass) leaves it where it
// is. Readable documents of the same shapes (rich text, rich text split
// over items, a text body) are scanned unlogged.
TEST_F(DbScanE2E, AManualScanLogsADocumentWhoseRichTextCannotBeRead) {
  StartRuntime();
  std::string ruleId;
  ChangeConfigDocuments("OnDemand", [&](domsim::NoteGuard& note) {
    ruleId = note.Text("DocID");
    ASSERT_EQ(NOERROR, note.SetText("EnableContentFilter", "Y"));
    ASSERT_EQ(NOERROR, note.SetText("ActionOnContentFilter", "Q"));
    ASSERT_EQ(NOERROR, note.SetText("USOtherYN", "Y"));
    ASSERT_EQ(NOERROR, note.SetText("USActionOther", "P"));
  });
  ASSERT_FALSE(ruleId.empty());
  {
    domsim::DbGuard conf;
    ASSERT_EQ(NOERROR, conf.Open("zrn/zrconf.nsf"));
    const std::string filterId = "4825784E000F2A61E2E00000000000D1";
    domsim::NoteGuard filter;
    ASSERT_EQ(NOERROR, filter.Create(conf.get()));
    const std::pair<const char*, std::string> items[] = {{"Form", "AdvContentFilter"},
                                                         {"DocID", filterId},
                                                         {"ContentFilterName", "Birds"},
                                                         {"MailBodyYN", "Y"},
                                                         {"Matchall", "N"}};
    for (const auto& item : items) ASSERT_EQ(NOERROR, filter.SetText(item.first, item.second));
    ASSERT_EQ(NOERROR, filter.SetTextList("RefFilter", {ruleId}));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(filter.get(), 0));
    domsim::NoteGuard expression;
    ASSERT_EQ(NOERROR, expression.Create(conf.get()));
    ASSERT_EQ(NOERROR, expression.SetText("Form", "Expression"));
    ASSERT_EQ(NOERROR, expression.SetText("DocID", "4825784E000F2A61E2E00000000000D2"));
    ASSERT_EQ(NOERROR, expression.SetTextList("RefContent", {filterId}));
    ASSERT_EQ(NOERROR, expression.SetText("Expression", "falcon"));
    ASSERT_EQ(NOERROR, expression.SetText("CaseSensitive", "N"));
    ASSERT_EQ(NOERROR, NSFNoteUpdate(expression.get(), 0));
  }
  // A text record that says it runs past the end of its item.
  std::string damaged("\x85\xFF\x40\x00\x01\x00\x00\x0A", 8);
  damaged += "minutes of the meeting";
  const struct {
    const char* what;
    std::vector<std::pair<WORD, std::string>> body;  // the "Body" items
    bool unreadable;
  } shapes[] = {
      {"a rich text that cannot be read", {{TYPE_COMPOSITE, damaged}}, true},
      {"a readable rich text, then one that cannot be read",
       {{TYPE_COMPOSITE, notes_test::RichTextRecords("Minutes.")}, {TYPE_COMPOSITE, damaged}},
       true},
      {"a readable rich text", {{TYPE_COMPOSITE, notes_test::RichTextRecords("Minutes of the meeting.")}}, false},
      {"rich text split over items",
       {{TYPE_COMPOSITE, notes_test::RichTextRecords("Minutes")},
        {TYPE_COMPOSITE, notes_test::RichTextRecords("of the meeting.")}},
       false},
      {"a text body", {{TYPE_TEXT, "Minutes of the meeting."}}, false},
  };
  std::vector<NOTEID> ids;
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("mail/aable.nsf"));
    for (const auto& shape : shapes) {
      auto body = [&](NOTEHANDLE note) {
        for (const auto& item : shape.body) {
          ASSERT_FALSE(item.second.empty());
          ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "Body", 4, item.first, item.second.data(),
                                           static_cast<DWORD>(item.second.size())));
        }
      };
      ASSERT_NO_FATAL_FAILURE(StoreDocument(db.get(), std::string("Rich text, ") + shape.what, body, &ids));
    }
  }
  std::map<std::string, int> logsPerDoc;
  ASSERT_NO_FATAL_FAILURE(ScanManually("mail/aable.nsf", &logsPerDoc));
  domsim::DbGuard db;
  ASSERT_EQ(NOERROR, db.Open("mail/aable.nsf"));
  for (size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE(shapes[i].what);
    const std::string unid = UnidText(db.get(), ids[i]);
    EXPECT_EQ(shapes[i].unreadable ? 1 : 0, logsPerDoc[unid]) << Logs();
    domsim::NoteGuard note;
    EXPECT_EQ(NOERROR, note.Open(db.get(), ids[i])) << "left where it is";
  }
}

// On the test time scale a minute passes in half a second: the first run
// stops when its scan duration has passed, before it could scan 20,000
// documents (a fast run on a quiet core scans them all in about a second),
// and the second one takes exactly what is left and what changed.
TEST_F(DbScanE2E, AScheduledScanStopsOnTimeAndTheNextRunTakesWhatIsLeftAndWhatChanged) {
  const int kDocuments = 20000;
  const int kTimeScale = 120;
  std::vector<NOTEID> ids =
      MakeDatabase("dbscan/big.nsf", kDocuments, [](int i) { return i % 500 == 7 ? Kind::kCleanable : Kind::kClean; });
  DBQUOTAINFO quota = OverQuota("dbscan/big.nsf");
  ScheduleOver("dbscan/big.nsf", 1);
  setenv("NOTES_SA_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
  StartServerAndHandOver();
  unsetenv("NOTES_SA_TIME_SCALE");
  ASSERT_FALSE(HasFatalFailure());

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunToEnd(std::string("-debug 2 -schedule ") + kScheduledRule)) << Logs();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_NE(std::string::npos, Logs().find(kStopped)) << Logs();
  EXPECT_GE(seconds, 60.0 / kTimeScale);
  EXPECT_LT(seconds, 40.0) << "the minute of test time is half a second";
  size_t logLength = 0;
  std::multiset<NOTEID> first = Scanned("dbscan/big.nsf", 0, &logLength);
  std::vector<NOTEID> left = LeftInHistory("dbscan/big.nsf");
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(first.empty());
  std::set<NOTEID> both(first.begin(), first.end());
  EXPECT_EQ(first.size(), both.size()) << "each note once";
  for (NOTEID id : left) EXPECT_EQ(0u, both.count(id)) << "left but scanned: " << id;
  both.insert(left.begin(), left.end());
  EXPECT_EQ(static_cast<size_t>(kDocuments), both.size()) << "scanned and left make every document";
  std::string raise = "raised from " + std::to_string(quota.SizeLimit) + " KB to " +
                      std::to_string(quota.SizeLimit + 1048576) + " KB for the scan";
  EXPECT_NE(std::string::npos, DebugLogs().find(raise)) << "the limit is raised by 1 GB for the scan";
  EXPECT_EQ(quota.SizeLimit, Quota("dbscan/big.nsf").SizeLimit) << "the raised limit is put back";
  printf("[ info ] first run: %zu documents scanned in %.1f s, %zu left\n", first.size(), seconds, left.size());

  // Changed since: the infected notes the first run cleaned, two scanned
  // notes and one that was left, changed by the administrator (who lifts
  // the limit for that).
  std::set<NOTEID> expected(left.begin(), left.end());
  for (int i = 7; i < kDocuments; i += 500)
    if (first.count(ids[i])) expected.insert(ids[i]);
  DBQUOTAINFO lifted = {DBQUOTA_KEEP, 0, DBQUOTA_KEEP, DBQUOTA_KEEP};
  ASSERT_EQ(NOERROR, NSFDbQuotaSetExt("dbscan/big.nsf", &lifted));
  for (NOTEID id : {*first.begin(), *first.rbegin(), left.front()}) {
    Touch("dbscan/big.nsf", id);
    expected.insert(id);
  }
  DBQUOTAINFO back = {DBQUOTA_KEEP, quota.SizeLimit, DBQUOTA_KEEP, DBQUOTA_KEEP};
  ASSERT_EQ(NOERROR, NSFDbQuotaSetExt("dbscan/big.nsf", &back));
  ScheduleOver("dbscan/big.nsf", 0);
  ASSERT_TRUE(RunToEnd(std::string("-debug 2 -schedule ") + kScheduledRule)) << Logs();
  std::multiset<NOTEID> second = Scanned("dbscan/big.nsf", logLength);
  EXPECT_EQ(expected, std::set<NOTEID>(second.begin(), second.end()));
  EXPECT_EQ(second.size(), expected.size()) << "each note once";
  EXPECT_TRUE(LeftInHistory("dbscan/big.nsf").empty());
  for (int i = 7; i < kDocuments; i += 500)
    EXPECT_EQ(std::string::npos, Attachment("dbscan/big.nsf", ids[i]).find(kCleanable)) << i;
  EXPECT_EQ(quota.SizeLimit, Quota("dbscan/big.nsf").SizeLimit);
}

// A Word document with a macro, which the scheduled rule hands to the
// sandbox, while the sandbox queue cannot be opened: the document is not
// scanned without its analysis. The console says so, the run leaves it in
// the history, and the next run with the queue whole hands it over.
TEST_F(DbScanE2E, ADocumentTheSandboxQueueCannotTakeIsLeftForTheNextScan) {
  StartRuntime();
  ASSERT_EQ(NOERROR, NSFDbCreate("dbscan/marked.nsf", DBCLASS_NOTEFILE, TRUE));
  std::vector<NOTEID> ids;
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("dbscan/marked.nsf"));
    ids.push_back(AddDocument(db.get(), 1, Kind::kClean));
    ids.push_back(scan_documents::Add(db.get(), "budget", noksi_test::WordDocument(true), false, "See the file."));
    ids.push_back(AddDocument(db.get(), 3, Kind::kClean));
    ASSERT_NE(0u, ids[1]);
  }
  ScheduleOver("dbscan/marked.nsf", 0);
  SetRule("PrescheduledConfiguration", {{"EnableZELKScan", {"1"}},
                                        {"FileSpecified_FILETYPE", {"1"}},
                                        {"RealTypeIncludeZELK", {"4045,"}},
                                        {"ActionOnZELKScan", {"D"}}});
  SetRule("ZELKsetting", {{"ZELKEnable", {"1"}}});
  // The analysis server up, as the sandbox task (not loaded here) says it.
  std::ofstream(dir_ + "/notes.ini", std::ios::app) << "ZRKQ_ZELK_SERVER_STATUS=U\n";
  const std::string queue = dir_ + "/zrn/zrnzelk.nsf";
  const std::string kept = dir_ + "/zrnzelk.kept";
  ASSERT_TRUE(e2e::DatabaseDamage::CopyFile(queue, kept));
  ASSERT_TRUE(e2e::DatabaseDamage::Apply(queue, e2e::Damage::kGarbage, 0));
  ASSERT_NO_FATAL_FAILURE(StartServerAndHandOver());

  ASSERT_TRUE(RunToEnd(std::string("-debug 2 -schedule ") + kScheduledRule)) << Logs();
  char line[128];
  snprintf(line, sizeof line, "ZRN: note %X of dbscan/marked.nsf is not scanned", static_cast<unsigned>(ids[1]));
  EXPECT_NE(std::string::npos, Logs().find(line)) << Logs();
  EXPECT_EQ(std::vector<NOTEID>{ids[1]}, LeftInHistory("dbscan/marked.nsf")) << DebugLogs();

  for (const char* side : {"", "-wal", "-shm"}) unlink((queue + side).c_str());
  ASSERT_TRUE(e2e::DatabaseDamage::CopyFile(kept, queue));
  ASSERT_TRUE(RunToEnd(std::string("-debug 2 -schedule ") + kScheduledRule)) << Logs();
  EXPECT_TRUE(LeftInHistory("dbscan/marked.nsf").empty()) << DebugLogs();
  domsim::DbGuard parked;
  std::vector<NOTEID> handed;
  ASSERT_EQ(NOERROR, parked.Open("zrn/zrnzelk.nsf"));
  ASSERT_EQ(NOERROR, domsim::ListDocuments(parked.get(), &handed));
  EXPECT_EQ(1u, handed.size()) << "handed to the sandbox once";
}

// SIGKILL at random moments of a scheduled run; the task is loaded again
// after each kill, until a run finishes.
TEST_F(DbScanE2E, KilledAndLoadedAgainUntilDoneEachDocumentIsScannedAndActedOnOnce) {
  // ZRN_E2E_DBSCAN_DOCS and ZRN_E2E_DBSCAN_KILLS change the size of the run.
  const char* docs = getenv("ZRN_E2E_DBSCAN_DOCS");
  const char* maxKills = getenv("ZRN_E2E_DBSCAN_KILLS");
  const int kDocuments = docs ? atoi(docs) : 20000;
  const int kMaxKills = maxKills ? atoi(maxKills) : 10;
  auto kindOf = [](int i) {
    return i % 199 == 3     ? Kind::kEncrypted
           : i % 199 == 61  ? Kind::kEicar
           : i % 199 == 101 ? Kind::kCleanable
                            : Kind::kClean;
  };
  std::vector<NOTEID> ids = MakeDatabase("dbscan/kill.nsf", kDocuments, kindOf);
  std::vector<std::string> quarantined, acted;  // UNIDs
  {
    domsim::DbGuard db;
    ASSERT_EQ(NOERROR, db.Open("dbscan/kill.nsf"));
    for (int i = 0; i < kDocuments; ++i) {
      if (kindOf(i) == Kind::kEncrypted) quarantined.push_back(UnidText(db.get(), ids[i]));
      if (kindOf(i) == Kind::kEicar || kindOf(i) == Kind::kCleanable) acted.push_back(UnidText(db.get(), ids[i]));
    }
  }
  DBQUOTAINFO quota = OverQuota("dbscan/kill.nsf");
  ScheduleOver("dbscan/kill.nsf", 0);
  ASSERT_NO_FATAL_FAILURE(StartServerAndHandOver());

  std::mt19937 random(20271);
  int kills = 0;
  bool finished = false;
  const std::string load = std::string("load zrndbs -debug 2 -schedule ") + kScheduledRule;
  while (!finished) {
    size_t ends = Ends();
    ASSERT_TRUE(Console(load));
    ASSERT_TRUE(e2e::WaitUntil([&] { return !TaskProcesses("zrndbs").empty() || Ends() > ends; }, 20000));
    if (kills < kMaxKills) {
      int waitMs = 200 + static_cast<int>(random() % 2500);
      finished = e2e::WaitUntil([&] { return Ends() > ends; }, waitMs);
      if (!finished) {
        std::vector<pid_t> pids = TaskProcesses("zrndbs");
        for (pid_t pid : pids) kill(pid, SIGKILL);
        ASSERT_TRUE(e2e::WaitUntil([&] { return AllReaped(pids); }, 10000));
        ++kills;
        continue;
      }
    }
    finished = e2e::WaitUntil([&] { return Ends() > ends; }, 300000);
    ASSERT_TRUE(finished) << Logs();
  }
  ASSERT_GT(kills, 0);
  // Every document was scanned at least once, none is left.
  std::set<NOTEID> scanned;
  for (NOTEID id : Scanned("dbscan/kill.nsf")) scanned.insert(id);
  for (NOTEID id : ids) EXPECT_EQ(1u, scanned.count(id)) << "never scanned: " << id;
  EXPECT_TRUE(LeftInHistory("dbscan/kill.nsf").empty());
  // One detection log per document acted on; at most one quarantine copy
  // of any document, one of each encrypted document (moved there whole);
  // nothing for a clean document.
  std::map<std::string, int> copies = EffectsPerDocument("zrn/zrquar.nsf", "dbscan/kill.nsf");
  std::map<std::string, int> logs = EffectsPerDocument("zrn/zrvlog.nsf", "dbscan/kill.nsf");
  for (const std::string& unid : quarantined) {
    EXPECT_EQ(1, copies[unid]) << unid;
    EXPECT_EQ(1, logs[unid]) << unid;
  }
  for (const std::string& unid : acted) EXPECT_EQ(1, logs[unid]) << unid;
  EXPECT_EQ(quarantined.size() + acted.size(), logs.size()) << "no log of a clean document";
  std::set<std::string> infected(quarantined.begin(), quarantined.end());
  infected.insert(acted.begin(), acted.end());
  for (const auto& copy : copies) {
    EXPECT_EQ(1, copy.second) << copy.first;
    EXPECT_EQ(1u, infected.count(copy.first)) << "a copy of a clean document: " << copy.first;
  }
  for (int i = 0; i < kDocuments; ++i) {
    std::string bytes = Attachment("dbscan/kill.nsf", ids[i]);
    if (kindOf(i) == Kind::kEncrypted) {
      EXPECT_EQ("<gone>", bytes) << "moved to quarantine: " << i;
    } else if (kindOf(i) != Kind::kClean) {
      EXPECT_EQ(std::string::npos, bytes.find(kCleanable)) << i;
      EXPECT_EQ(std::string::npos, bytes.find("EICAR")) << i;
    }
  }
  EXPECT_EQ(quota.SizeLimit, Quota("dbscan/kill.nsf").SizeLimit) << "the quota is the one it had";
  std::string logsText = Logs();
  EXPECT_EQ(0u, e2e::CountOf(logsText, "cannot run in this build")) << "every step of the rule ran";
  printf("[ info ] %d kills before the run that finished\n", kills);
}

}  // namespace
