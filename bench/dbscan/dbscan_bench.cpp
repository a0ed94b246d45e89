// dbscan_bench - notes scanned per second by the database scan task.
//
// One database of 10,000 documents, made once in a data directory set up by
// "domsim setup" (engines and patterns installed): each document holds a
// 4 KB text attachment of words; every 100th attachment carries the shipped
// pattern's cleanable test marker. Items are notes (files for clamscan):
//   zrndbs_5_workers  one "-manual" run of the task's scan (KvDbScanner,
//          five worker threads, the virus filter on: the 100 detections
//          logged and their attachments repaired, the markers put back
//          between scans outside the timing);
//   nsfsearch_walk    the floor: NSFSearch over the database, each note
//          opened and its attachment read, on one thread;
//   clamscan          Debian's clamscan over the same 10,000 attachments
//          written to files, with the shipped pattern's signatures as its
//          only database (process start and signature load included).
// Each side counts what it found: zrndbs's detection logs, clamscan's
// "FOUND" lines; the set-up stops when they differ from the 100 markers.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KvDbScanHistory.h"
#include "KvDbScanner.h"
#include "KvRegKey.h"
#include "KvZELKScanner.h"
#include "KvZRNInit.h"
#include "notes/attach.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"

namespace {

const int kDocuments = 10000;
const int kMarked = 100;
const char kDatabase[] = "bench/docs.nsf";
const char kMarker[] = "NOKSI-TEST-INFECTION:CLEANABLE-PAYLOAD-7F3A";

struct Bench {
  std::string dir;
  std::string files;  // the attachments as files
  std::string signatures;
  std::vector<std::unique_ptr<KvRegKey>> keys;
  KvRegKey* action = nullptr;
  std::vector<std::pair<NOTEID, std::string>> marked;  // note, attachment bytes
  domsim::DbGuard settings;
  domsim::NoteGuard values;
  bool ready = false;
};

std::string Words(std::mt19937& random, size_t size) {
  static const char* const kWords[] = {"report",  "quarterly", "invoice", "customer", "delivery", "figures",
                                       "meeting", "schedule",  "budget",  "contract", "review",   "regards"};
  std::string text;
  while (text.size() < size) text += std::string(kWords[random() % 12]) + " ";
  text.resize(size);
  return text;
}

// A key value read from a note item, as the configuration loader stores it.
void SetText(Bench& bench, KvRegKey* key, const char* name, const char* value) {
  static int item = 0;
  std::string itemName = "V" + std::to_string(++item);
  bench.values.SetText(itemName.c_str(), value);
  key->SetValue(name, KV_REG_TEXT, bench.values.get(), itemName.c_str());
}

Bench& Setup() {
  static Bench bench;
  if (bench.ready) return bench;
  char pattern[] = "/tmp/dbscan-bench-XXXXXX";
  bench.dir = mkdtemp(pattern);
  std::string output;
  if (domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/domsim", {"setup", bench.dir}, &output) != 0) {
    fprintf(stderr, "domsim setup failed: %s\n", output.c_str());
    exit(1);
  }
  std::string ini = "=" + bench.dir + "/notes.ini";
  char program[] = "zrndbs";
  char* argv[] = {program, &ini[0]};
  NotesInitExtended(2, argv);
  gZRNInit.CheckParameter(1, argv);
  bench.files = bench.dir + "/files";
  mkdir(bench.files.c_str(), 0700);

  // The shipped pattern's signatures, for clamscan.
  bench.signatures = bench.dir + "/shipped.ndb";
  std::ifstream in(SHIPPED_PATTERN);
  std::ofstream sigs(bench.signatures);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#' && line[0] != '@') sigs << line << "\n";
  sigs.close();

  NSFDbCreate(kDatabase, DBCLASS_NOTEFILE, TRUE);
  domsim::DbGuard db;
  db.Open(kDatabase);
  std::mt19937 random(11);
  NSFTransactionBegin(db.get(), 0);
  for (int i = 0; i < kDocuments; ++i) {
    std::string bytes = Words(random, 4096);
    if (i % (kDocuments / kMarked) == 0) bytes.replace(100, strlen(kMarker), kMarker);
    domsim::NoteGuard note;
    note.Create(db.get());
    note.SetText("Form", "Document");
    note.SetText("Subject", "document " + std::to_string(i));
    NSFNoteAttachMemorySA(note.get(), "$FILE", "report.txt", bytes.data(), static_cast<DWORD>(bytes.size()), 0, nullptr,
                          0);
    NSFNoteUpdate(note.get(), 0);
    NOTEID id = 0;
    NSFNoteGetInfo(note.get(), _NOTE_ID, &id);
    if (bytes.find(kMarker) != std::string::npos) bench.marked.emplace_back(id, bytes);
    std::ofstream(bench.files + "/doc" + std::to_string(i) + ".txt", std::ios::binary) << bytes;
  }
  NSFTransactionCommit(db.get(), 0);

  // The manual-scan rule: the virus filter with a log-only action.
  NSFDbCreate("bench/settings.nsf", DBCLASS_NOTEFILE, TRUE);
  bench.settings.Open("bench/settings.nsf");
  bench.values.Create(bench.settings.get());
  bench.keys.emplace_back(new KvRegKey());
  bench.keys.back()->CreateKey("action", &bench.action);
  KvRegKey* rule = nullptr;
  bench.action->CreateKey("dbscan", &rule);
  KvRegKey* virus = nullptr;
  rule->CreateKey("VirusScan", &virus);
  SetText(bench, virus, "Enabled", "1");
  SetText(bench, virus, "ActiveActionEnabled", "0");
  SetText(bench, virus, "CleanableAction", "P");
  KvRegKey* local = nullptr;
  bench.keys.emplace_back(new KvRegKey());
  bench.keys.back()->CreateKey("local", &local);
  KvZELKScanner::StaticInit(local, false, true);
  bench.ready = true;
  return bench;
}

// The scan repairs the marked attachments: they get their markers back
// before the next scan, so that each scan does the same work.
bool RestoreMarkers(const Bench& bench) {
  domsim::DbGuard db;
  if (db.Open(kDatabase) != NOERROR) return false;
  for (const auto& marked : bench.marked) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), marked.first) != NOERROR) return false;
    BLOCKID item;
    while (NSFItemInfo(note.get(), "$FILE", 5, &item, nullptr, nullptr, nullptr) == NOERROR) {
      NSFNoteDetachFile(note.get(), item);
      if (NSFItemDelete(note.get(), "$FILE", 5) != NOERROR) return false;
    }
    const std::string& bytes = marked.second;
    if (NSFNoteAttachMemorySA(note.get(), "$FILE", "report.txt", bytes.data(), static_cast<DWORD>(bytes.size()), 0,
                              nullptr, 0) != NOERROR ||
        NSFNoteUpdate(note.get(), 0) != NOERROR)
      return false;
  }
  return true;
}

size_t DetectionLogs() {
  domsim::DbGuard log;
  std::vector<NOTEID> ids;
  if (log.Open("zrn/zrvlog.nsf") != NOERROR || domsim::ListDocuments(log.get(), &ids) != NOERROR) return 0;
  size_t events = 0;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(log.get(), id) == NOERROR && note.Text("Form") == "Events") ++events;
  }
  return events;
}

void BM_Zrndbs(benchmark::State& state) {
  Bench& bench = Setup();
  std::string task = "zrndbs", option = "-manual", list = kDatabase;
  char* argv[] = {&task[0], &option[0], &list[0]};
  size_t before = DetectionLogs();
  size_t found = 0;
  for (auto _ : state) {
    KvDbScanHistory::ResetCacheForTests();
    KvDbScanner scanner;
    scanner.ParseArguments(3, argv);
    scanner.Init();
    if (scanner.ManualDBScan(nullptr, bench.action) != 0) state.SkipWithError("the scan failed");
    state.PauseTiming();
    size_t after = DetectionLogs();
    found = after - before;
    before = after;
    if (!RestoreMarkers(bench)) state.SkipWithError("the markers cannot be put back");
    state.ResumeTiming();
  }
  if (found != static_cast<size_t>(kMarked)) state.SkipWithError("zrndbs did not find every marker");
  state.counters["detections"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

struct Walk {
  DBHANDLE db;
  size_t notes;
  size_t bytes;
};

STATUS ReadNote(void* parameter, SEARCH_MATCH* match, ITEM_TABLE*) {
  Walk* walk = static_cast<Walk*>(parameter);
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpenExt(walk->db, match->ID.NoteID, OPEN_RAW_MIME, &note) != NOERROR) return NOERROR;
  BLOCKID item;
  if (NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr) == NOERROR) {
    NSFNoteExtractWithCallback(
        note, item, nullptr, 0,
        [](const BYTE*, DWORD length, void* total) -> STATUS {
          *static_cast<size_t*>(total) += length;
          return NOERROR;
        },
        &walk->bytes);
  }
  NSFNoteClose(note);
  ++walk->notes;
  return NOERROR;
}

void BM_NSFSearchWalk(benchmark::State& state) {
  Setup();
  domsim::DbGuard db;
  db.Open(kDatabase);
  Walk walk = {db.get(), 0, 0};
  for (auto _ : state) {
    walk.notes = 0;
    NSFSearch(db.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, ReadNote, &walk, nullptr);
  }
  if (walk.notes != static_cast<size_t>(kDocuments)) state.SkipWithError("the walk did not see every note");
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void BM_Clamscan(benchmark::State& state) {
  Bench& bench = Setup();
  size_t found = 0;
  for (auto _ : state) {
    std::string output;
    domsim::ProgramRunner::Run(CLAMSCAN, {"--no-summary", "--infected", "-d", bench.signatures, "-r", bench.files},
                               &output);
    found = 0;
    for (size_t at = output.find("FOUND"); at != std::string::npos; at = output.find("FOUND", at + 1)) ++found;
  }
  if (found != static_cast<size_t>(kMarked)) state.SkipWithError("clamscan did not find every marker");
  state.counters["detections"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

BENCHMARK(BM_Zrndbs)->Name("dbscan/zrndbs_5_workers")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NSFSearchWalk)->Name("dbscan/nsfsearch_walk")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clamscan)->Name("dbscan/clamscan")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
