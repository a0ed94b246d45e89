// agent_upload_bench - what the detection-log upload costs per document:
// 50 "Events" documents of this server, each read, sent as a virus log to
// a management server on a loopback port and marked Has_SendtoHG, against
// the plain NSFSearch walk of the same documents that opens each and reads
// the same items (the floor of any upload that reads them).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#include "ProductLibrary.h"
#include "plugin_on_host.h"
#include "ZrkqInfo.h"
#include "ZrkqThreads.h"
#include "notes/formula.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/osmem.h"
#include "notes/runtime.h"
#include "qn/ManagementPeer.h"
#include "qn/QnAgentHost.h"

namespace {

// Number of documents per pass. It also scales the reported items per second and is the minimum
// both benchmarks check, so a run that did no work is not reported as a fast one.
const int kDocuments = 50;
const char kServer[] = "CN=Bench01/O=BenchOrg";

void DataDir() {
  // The initialiser of a function-local static runs once per process, so both benchmarks can call
  // DataDir() and share one database with the same documents. The returned value has no other use.
  static bool done = [] {
    char pattern[] = "/tmp/agent-upload-bench-XXXXXX";
    // If no directory can be made, /tmp itself becomes the data directory.
    std::string made = mkdtemp(pattern) ? pattern : "/tmp";
    std::ofstream(made + "/notes.ini") << "[Notes]\n";
    setenv("NOTES_DATA_DIR", made.c_str(), 1);
    NotesInitExtended(0, nullptr);
    NSFDbCreate("zrn/zrvlog.nsf", DBCLASS_NOTEFILE, TRUE);
    DBHANDLE db;
    NSFDbOpen("zrn/zrvlog.nsf", &db);
    for (int i = 0; i < kDocuments; ++i) {
      NOTEHANDLE note;
      NSFNoteCreate(db, &note);
      NSFItemSetText(note, "Form", "Events", MAXWORD);
      NSFItemSetText(note, "I_ServerName", kServer, MAXWORD);
      NSFItemSetText(note, "I_Actual_Action", "AQ", MAXWORD);
      NSFItemSetText(note, "Subject", "Quarterly numbers", MAXWORD);
      NSFItemSetText(note, "I_UserName", "alice@example.test", MAXWORD);
      NSFItemSetText(note, "I_Empfaenger", "bob@example.test", MAXWORD);
      NSFItemSetText(note, "I_VirusName", "Eicar-Test-Signature", MAXWORD);
      NSFItemSetText(note, "I_Infectfilename", "eicar.com", MAXWORD);
      NSFNoteUpdate(note, 0);
      NSFNoteClose(note);
    }
    NSFDbClose(db);
    return true;
  }();
  (void)done;
}

// Clears every mark so that the next pass sends every document again.
STATUS Unmark(void* db, SEARCH_MATCH* match, ITEM_TABLE*) {
  NOTEHANDLE note;
  // A note that cannot be opened is passed over with NOERROR, because any other status would end
  // the whole search.
  if (NSFNoteOpen(*static_cast<DBHANDLE*>(db), match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
  // 12 is the length of the name "Has_SendtoHG" and has to change with it. The status is ignored
  // since a document that was never sent has no such item. The deletion reaches the database only
  // through the update that follows.
  NSFItemDelete(note, "Has_SendtoHG", 12);
  NSFNoteUpdate(note, 0);
  NSFNoteClose(note);
  return NOERROR;
}

// Compiles the formula, runs the callback on each matching document and returns the first failing
// status. The compiled formula is memory owned by this function, so it is freed after the search
// whether or not that succeeded.
STATUS Walk(DBHANDLE db, NSFSEARCHPROC callback, void* context, const char* formula) {
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD length = 0;
  STATUS status = NSFFormulaCompile(nullptr, 0, formula, static_cast<WORD>(strlen(formula)), &compiled, &length,
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR) return status;
  status = NSFSearch(db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, callback, context, nullptr);
  OSMemFree(compiled);
  return status;
}

void UnmarkAll() {
  DBHANDLE db;
  NSFDbOpen("zrn/zrvlog.nsf", &db);
  // Hands the callback the address of the local handle, which is fine because the search has
  // finished before Walk returns.
  Walk(db, Unmark, &db, "Form=\"Events\"");
  NSFDbClose(db);
}

void BM_LogUpload(benchmark::State& state) {
  DataDir();
  qn::ManagementPeer peer;
  if (!peer.Start()) {
    state.SkipWithError("no loopback port");
    return;
  }
  qn::AgentHost host("5.0.0.1053 bench host", 0);
  // Needs the running peer, whose port goes into the host's settings.
  AttachPluginToHost(&host, peer.port());
  strcpy(ProductInfo.serverName, kServer);
  ProductInfo.productId = 155;
  for (auto _ : state) {
    // The upload skips marked documents, so without this step every iteration after the first
    // would measure an empty pass. Removing the marks is kept out of the measured time.
    state.PauseTiming();
    UnmarkAll();
    state.ResumeTiming();
    ZrkqLogSender::SendScanLog();
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
  // Records add up over all iterations, so this is only a lower bound: it catches an upload that
  // sent fewer than 50 in total.
  if (peer.Records().size() < static_cast<size_t>(kDocuments)) state.SkipWithError("documents were not sent");
  peer.Stop();
}

struct WalkContext {
  DBHANDLE db;
  int read;
};

// Opens the note and reads six of its items into one buffer that is overwritten each time, since
// only the cost of reading matters. Documents that fail to open are skipped and not counted in
// read.
STATUS ReadDocument(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  WalkContext* walk = static_cast<WalkContext*>(context);
  NOTEHANDLE note;
  if (NSFNoteOpen(walk->db, match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
  char buffer[8192];
  for (const char* item : {"I_Actual_Action", "Subject", "I_UserName", "I_Empfaenger", "I_VirusName",
                           "I_Infectfilename"})
    NSFItemGetText(note, item, buffer, sizeof buffer);
  NSFNoteClose(note);
  ++walk->read;
  return NOERROR;
}

void BM_PlainSearchWalk(benchmark::State& state) {
  DataDir();
  // The upload benchmark is registered first and leaves its documents marked 1. The formula below
  // excludes those, so without this call the walk would find nothing.
  UnmarkAll();
  std::string formula = std::string("Form=\"Events\" & I_ServerName=\"") + kServer +
                        "\" & Has_SendtoHG<>1 & Has_SendtoHG<>2";
  DBHANDLE db;
  NSFDbOpen("zrn/zrvlog.nsf", &db);
  WalkContext walk = {db, 0};
  // Reading leaves the marks alone, so each iteration selects the same documents again. The time
  // includes compiling the formula, which Walk does on every call.
  for (auto _ : state) Walk(db, ReadDocument, &walk, formula.c_str());
  NSFDbClose(db);
  state.SetItemsProcessed(state.iterations() * kDocuments);
  if (walk.read < kDocuments) state.SkipWithError("documents were not read");
}

BENCHMARK(BM_LogUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSearchWalk)->Unit(benchmark::kMillisecond);

}  // namespace
