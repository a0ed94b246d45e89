// dbscan_bench - notes scanned per second by the database scan task.
//
// One database of 10,000 documents (DBSCAN_NOTES), made once in a data
// directory set up by "domsim setup --product" (engines and patterns
// installed): each document holds a
// 4 KB text attachment of words; every 100th attachment carries the shipped
// pattern's cleanable test marker. Items are notes (files for clamscan):
//   zrndbs_5_workers  one "-manual" run of the task's scan (KvDbScanner,
//          five worker threads, the virus filter on: the 100 detections
//          logged and their attachments repaired; between scans, outside
//          the timing, every attachment is written anew with other words,
//          so that no scan meets contents the engine typed before);
//          items_per_cpu_second over the CPU of every thread of this
//          process during the scans;
//   nsfsearch_walk    the floor: NSFSearch over the database, each note
//          opened and its attachment read, on one thread;
//   clamscan          Debian's clamscan over the same 10,000 attachments
//          written to files, with the shipped pattern's signatures as its
//          only database (process start and signature load included);
//          items_per_cpu_second: files per second of its CPU. It does what
//          the engine does per scan: libclamav's per-scan folders on a
//          memory filesystem, as the engine keeps its own (else on /tmp,
//          whatever that is), and no clean-file cache (clamscan would
//          digest every file for a cache nothing hits; the engine's memo of
//          clean contents meets no repeat either: every attachment is new
//          to the scanning process, a new task per run, written anew per
//          round for the in-process scan);
//   libclamav_alone   libclamav called in this process on the same
//          attachments held in memory, one thread, as the engine calls it
//          (its limits, its parse options with heuristics, no clean-file
//          cache, its folder per scan on a memory filesystem), with the
//          signatures clamscan loads; no process start or signature load
//          timed: the part of any scan of these attachments that is
//          libclamav's own call, which the task pays for every note and
//          clamscan for every file;
//   zrndbs_task       the task as the server runs it: the server started
//          on the data directory, "load zrndbs -manual <copy>" given through
//          "domsim console" on a fresh copy of the database, timed to the
//          task's end message; items_per_cpu_second: notes per second of
//          the zrndbs process's CPU, with the shipped manual-scan settings.
// Both sides count their process start and signature load; each reports
// that fixed cost alone as startup_cpu_ms (a run over no file, a scan of a
// database without documents).
// Each side counts what it found: zrndbs's detection logs, clamscan's
// "FOUND" lines; a benchmark fails when they differ from the 100 markers.
#include <benchmark/benchmark.h>
#include <clamav.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../bench_scratch.h"
#include "KvDbScanHistory.h"
#include "KvDbScanner.h"
#include "KvRegKey.h"
#include "KvZELKScanner.h"
#include "KvZRNInit.h"
#include "notes/attach.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "program_runner.h"
#include "task_scan_run.h"

namespace {

// DBSCAN_NOTES sets the number of documents (default 10,000); every 100th
// carries the marker.
int DocumentCount() {
  static const int count = getenv("DBSCAN_NOTES") && atoi(getenv("DBSCAN_NOTES")) >= 100
                               ? atoi(getenv("DBSCAN_NOTES"))
                               : 10000;
  return count;
}
const int kDocuments = DocumentCount();
const int kMarked = kDocuments / 100;
const char kDatabase[] = "bench/docs.nsf";
const char kMarker[] = "NOKSI-TEST-INFECTION:CLEANABLE-PAYLOAD-7F3A";

struct Bench {
  std::string dir;
  std::string files;  // the attachments as files
  std::string signatures;
  std::string clamscanTemp;  // clamscan's --tempdir
  std::vector<std::unique_ptr<KvRegKey>> keys;
  KvRegKey* action = nullptr;
  std::vector<NOTEID> documents;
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

// Document i's attachment: 4 KB of words, the marker in every 100th.
std::string Attachment(std::mt19937& random, int i) {
  std::string bytes = Words(random, 4096);
  if (i % (kDocuments / kMarked) == 0) bytes.replace(100, strlen(kMarker), kMarker);
  return bytes;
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
  // 10,000 files and the databases: not left behind in /tmp.
  static const std::string removeAtExit = bench.dir;
  atexit([] { std::system(("rm -rf '" + removeAtExit + "'").c_str()); });
  std::string output;
  // --product: the server the task benchmark starts on this directory runs
  // the product's tasks (zrnreal, which zrndbs runs beside).
  if (domsim::ProgramRunner::Run(std::string(DOMSIM_BIN_DIR) + "/domsim", {"setup", bench.dir, "--product"}, &output) !=
      0) {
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
  bench.clamscanTemp = bench_scratch::MemoryFolder("dbscan-clamscan-");
  static const std::string removeTempAtExit = bench.clamscanTemp;
  if (!removeTempAtExit.empty()) atexit([] { std::system(("rm -rf '" + removeTempAtExit + "'").c_str()); });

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
    std::string bytes = Attachment(random, i);
    domsim::NoteGuard note;
    note.Create(db.get());
    note.SetText("Form", "Document");
    note.SetText("Subject", "document " + std::to_string(i));
    NSFNoteAttachMemorySA(note.get(), "$FILE", "report.txt", bytes.data(), static_cast<DWORD>(bytes.size()), 0, nullptr,
                          0);
    NSFNoteUpdate(note.get(), 0);
    NOTEID id = 0;
    NSFNoteGetInfo(note.get(), _NOTE_ID, &id);
    bench.documents.push_back(id);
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

// Each scan gets attachments no scan of this process has seen: the engine
// keeps the types of contents it typed (the task, a new process per run,
// never finds one there), and the scan repairs the marked ones. The files
// clamscan reads are written anew with them.
bool FreshAttachments(const Bench& bench, int round) {
  domsim::DbGuard db;
  if (db.Open(kDatabase) != NOERROR) return false;
  std::mt19937 random(11 + round);
  NSFTransactionBegin(db.get(), 0);
  bool ok = true;
  for (size_t i = 0; ok && i < bench.documents.size(); ++i) {
    domsim::NoteGuard note;
    if (note.Open(db.get(), bench.documents[i]) != NOERROR) ok = false;
    BLOCKID item;
    while (ok && NSFItemInfo(note.get(), "$FILE", 5, &item, nullptr, nullptr, nullptr) == NOERROR) {
      NSFNoteDetachFile(note.get(), item);
      if (NSFItemDelete(note.get(), "$FILE", 5) != NOERROR) ok = false;
    }
    std::string bytes = Attachment(random, static_cast<int>(i));
    ok = ok &&
         NSFNoteAttachMemorySA(note.get(), "$FILE", "report.txt", bytes.data(), static_cast<DWORD>(bytes.size()), 0,
                               nullptr, 0) == NOERROR &&
         NSFNoteUpdate(note.get(), 0) == NOERROR;
    // clamscan's files stay the attachments of the database.
    std::ofstream(bench.files + "/doc" + std::to_string(i) + ".txt", std::ios::binary | std::ios::trunc) << bytes;
  }
  return NSFTransactionCommit(db.get(), 0) == NOERROR && ok;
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

double Seconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
double CpuSecondsOfProcess() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage);
}
double CpuSecondsOfChildren() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return Seconds(usage);
}

void BM_Zrndbs(benchmark::State& state) {
  Bench& bench = Setup();
  std::string task = "zrndbs", option = "-manual", list = kDatabase;
  char* argv[] = {&task[0], &option[0], &list[0]};
  size_t before = DetectionLogs();
  size_t found = 0;
  double cpu = 0;
  static int round = 0;
  for (auto _ : state) {
    double start = CpuSecondsOfProcess();
    KvDbScanHistory::ResetCacheForTests();
    KvDbScanner scanner;
    scanner.ParseArguments(3, argv);
    scanner.Init();
    if (scanner.ManualDBScan(nullptr, bench.action) != 0) state.SkipWithError("the scan failed");
    cpu += CpuSecondsOfProcess() - start;
    state.PauseTiming();
    size_t after = DetectionLogs();
    found = after - before;
    before = after;
    if (!FreshAttachments(bench, ++round)) state.SkipWithError("the attachments cannot be rewritten");
    state.ResumeTiming();
  }
  if (found != static_cast<size_t>(kMarked)) state.SkipWithError("zrndbs did not find every marker");
  state.counters["detections"] = static_cast<double>(found);
  // Every thread of this process during the scans.
  state.counters["items_per_cpu_second"] = cpu > 0 ? state.iterations() * kDocuments / cpu : 0;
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

// One clamscan run over folder: its CPU seconds and its output.
double ClamscanRun(const Bench& bench, const std::string& folder, std::string* output) {
  double before = CpuSecondsOfChildren();
  std::vector<std::string> arguments = {"--no-summary", "--infected", "--disable-cache", "-d", bench.signatures};
  if (!bench.clamscanTemp.empty()) arguments.push_back("--tempdir=" + bench.clamscanTemp);
  arguments.insert(arguments.end(), {"-r", folder});
  domsim::ProgramRunner::Run(CLAMSCAN, arguments, output);
  return CpuSecondsOfChildren() - before;
}

void BM_Clamscan(benchmark::State& state) {
  Bench& bench = Setup();
  size_t found = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::string output;
    cpu += ClamscanRun(bench, bench.files, &output);
    found = 0;
    for (size_t at = output.find("FOUND"); at != std::string::npos; at = output.find("FOUND", at + 1)) ++found;
  }
  if (found != static_cast<size_t>(kMarked)) state.SkipWithError("clamscan did not find every marker");
  // Its fixed cost (process start, signature load): a run over no file.
  std::string empty = bench.dir + "/nofiles", ignored;
  mkdir(empty.c_str(), 0700);
  state.counters["startup_cpu_ms"] = 1000 * ClamscanRun(bench, empty, &ignored);
  state.counters["detections"] = static_cast<double>(found);
  state.counters["temp_on_memory_fs"] = bench.clamscanTemp.empty() ? 0 : 1;
  // Process start and signature load included, as for the task.
  state.counters["items_per_cpu_second"] = cpu > 0 ? state.iterations() * kDocuments / cpu : 0;
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void BM_LibclamavAlone(benchmark::State& state) {
  Bench& bench = Setup();
  if (cl_init(CL_INIT_DEFAULT) != CL_SUCCESS) {
    state.SkipWithError("libclamav cannot start");
    return;
  }
  struct EngineGuard {
    cl_engine* engine = cl_engine_new();
    ~EngineGuard() {
      if (engine != nullptr) cl_engine_free(engine);
    }
  } guard;
  cl_engine* engine = guard.engine;
  cl_engine_set_num(engine, CL_ENGINE_MAX_FILESIZE, 0x7FFFFFFFLL);
  cl_engine_set_num(engine, CL_ENGINE_MAX_SCANSIZE, 0x7FFFFFFFLL);
  cl_engine_set_num(engine, CL_ENGINE_DISABLE_CACHE, 1);
  static const std::string scratch = bench_scratch::MemoryFolder("dbscan-libclamav-");
  if (!scratch.empty()) {
    cl_engine_set_str(engine, CL_ENGINE_TMPDIR, scratch.c_str());
    static const std::string removeAtExit = scratch;
    atexit([] { std::system(("rm -rf '" + removeAtExit + "'").c_str()); });
  }
  unsigned int signatures = 0;
  if (cl_load(bench.signatures.c_str(), engine, &signatures, CL_DB_STDOPT) != CL_SUCCESS ||
      cl_engine_compile(engine) != CL_SUCCESS) {
    state.SkipWithError("the signatures cannot be loaded");
    return;
  }
  std::mt19937 random(11);
  std::vector<std::string> attachments;
  for (int i = 0; i < kDocuments; ++i) attachments.push_back(Attachment(random, i));
  cl_scan_options options;
  memset(&options, 0, sizeof(options));
  options.parse = CL_SCAN_PARSE_OLE2 | CL_SCAN_PARSE_PDF | CL_SCAN_PARSE_PE | CL_SCAN_PARSE_ELF | CL_SCAN_PARSE_SWF |
                  CL_SCAN_PARSE_XMLDOCS | CL_SCAN_PARSE_HWP3 | CL_SCAN_PARSE_ONENOTE;
  options.general = CL_SCAN_GENERAL_HEURISTICS;
  options.heuristic = CL_SCAN_HEURISTIC_MACROS;
  size_t found = 0;
  double cpu = 0;
  for (auto _ : state) {
    found = 0;
    const double start = CpuSecondsOfProcess();
    for (const std::string& bytes : attachments) {
      cl_fmap_t* map = cl_fmap_open_memory(bytes.data(), bytes.size());
      if (map == nullptr) continue;
      const char* name = nullptr;
      unsigned long scanned = 0;
      if (cl_scanmap_callback(map, nullptr, &name, &scanned, engine, &options, nullptr) == CL_VIRUS) ++found;
      cl_fmap_close(map);
    }
    cpu += CpuSecondsOfProcess() - start;
  }
  if (found != static_cast<size_t>(kMarked)) state.SkipWithError("libclamav did not find every marker");
  state.counters["detections"] = static_cast<double>(found);
  state.counters["items_per_cpu_second"] = cpu > 0 ? state.iterations() * kDocuments / cpu : 0;
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

// Detection-log documents of a database scan of `database`.
size_t DetectionLogsOf(const std::string& database) {
  domsim::DbGuard log;
  std::vector<NOTEID> ids;
  if (log.Open("zrn/zrvlog.nsf") != NOERROR || domsim::ListDocuments(log.get(), &ids) != NOERROR) return 0;
  size_t events = 0;
  for (NOTEID id : ids) {
    domsim::NoteGuard note;
    if (note.Open(log.get(), id) == NOERROR && note.Text("Form") == "Events" &&
        note.Text("I_OrgDb").find(database) != std::string::npos)
      ++events;
  }
  return events;
}

// The task as the server runs it, on a fresh copy of the database each
// time (the scan cleans the marked attachments), with the manual-scan
// settings the product ships (virus, Notes script, unscannable files and
// attachment filter; the infections cleaned). CPU: the zrndbs process.
void BM_ZrndbsTask(benchmark::State& state) {
  Bench& bench = Setup();
  static int run = 0;
  double cpu = 0, wall = 0, startup = 0;
  size_t found = 0;
  for (auto _ : state) {
    std::string copy = "bench/task" + std::to_string(++run) + ".nsf";
    DBHANDLE target = NULLHANDLE;
    if (NSFDbCreateAndCopy(kDatabase, copy.c_str(), NOTE_CLASS_ALL, 0, 0, &target) != NOERROR) {
      state.SkipWithError("cannot copy the database");
      break;
    }
    NSFDbClose(target);
    TaskScanRun task(DOMSIM_BIN_DIR, bench.dir);
    if (!task.StartServer() || !task.Scan(copy)) {
      state.SkipWithError(task.error().c_str());
      break;
    }
    state.SetIterationTime(task.wallSeconds());
    cpu += task.cpuSeconds();
    wall += task.wallSeconds();
    // Its fixed cost (process start, configuration, engines, signatures):
    // a run over a database without documents, outside the timing.
    std::string empty = "bench/empty" + std::to_string(run) + ".nsf";
    if (NSFDbCreate(empty.c_str(), DBCLASS_NOTEFILE, TRUE) != NOERROR || !task.Scan(empty)) {
      state.SkipWithError(("the scan of a database without documents failed: " + task.error()).c_str());
      break;
    }
    startup = task.cpuSeconds();
    task.StopServer();
    NSFDbDelete(empty.c_str());
    found = DetectionLogsOf(copy);
    NSFDbDelete(copy.c_str());
    if (found != static_cast<size_t>(kMarked)) {
      state.SkipWithError(("zrndbs logged " + std::to_string(found) + " detections, not " + std::to_string(kMarked))
                              .c_str());
      break;
    }
  }
  state.counters["detections"] = static_cast<double>(found);
  state.counters["items_per_cpu_second"] = cpu > 0 ? state.iterations() * kDocuments / cpu : 0;
  state.counters["cpu_ms_per_note"] = 1000 * cpu / (state.iterations() * kDocuments);
  state.counters["startup_cpu_ms"] = 1000 * startup;
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

BENCHMARK(BM_Zrndbs)->Name("dbscan/zrndbs_5_workers")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NSFSearchWalk)->Name("dbscan/nsfsearch_walk")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clamscan)->Name("dbscan/clamscan")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibclamavAlone)->Name("dbscan/libclamav_alone")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZrndbsTask)->Name("dbscan/zrndbs_task")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
