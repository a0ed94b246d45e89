// policy_load_bench - configuration load time (KvPolicy::Refresh) for the
// configuration a fresh installation ships (`domsim setup`), for a small
// synthetic one (one policy, one rule of every kind, every item filled) and
// for one with 50 policies and 200 rules, each beside the floor any loader
// pays: opening every document of the database once and reading all its
// items (NSFItemScan).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CDLPXMLPolicyManager.h"
#include "KvConfigSchema.h"
#include "KvPolicy.h"
#include "StringPool.h"
#include "bench_directory.h"
#include "notes/nsfsearch.h"

namespace {

// A document whose every schema item of the tables holds a value.
void Fill(NOTEHANDLE note, std::initializer_list<const char*> tables) {
  for (const char* name : tables) {
    const KvSchemaTable* table = KvConfigSchema::Find(name);
    // An unknown table name gives a null table, and the loop condition then skips it.
    for (size_t i = 0; table && i < table->count; ++i) {
      const KvValueSpec& spec = table->specs[i];
      // Kind 2 becomes a text list, 3 a number and 1 a text. Items of another kind are left out of
      // the note.
      if (spec.kind == 2) {
        bench::SetList(note, spec.item, {"entry one", "entry two"});
      } else if (spec.kind == 3) {
        NUMBER n = 5;
        NSFItemSetNumber(note, spec.item, &n);
      } else if (spec.kind == 1) {
        bench::SetText(note, spec.item, "1");
      }
    }
  }
}

// Stores one document and answers its note ID. Fill runs first, so Form, DocID and the given texts
// replace generated values of the same name: a "Server" in texts wins over the "1" that Fill may
// have put there.
NOTEID Doc(DBHANDLE db, const char* form, const std::string& docId, std::initializer_list<const char*> tables,
           const std::vector<std::pair<const char*, std::string>>& texts) {
  NOTEHANDLE note;
  NSFNoteCreate(db, &note);
  Fill(note, tables);
  bench::SetText(note, "Form", form);
  bench::SetText(note, "DocID", docId);
  for (const auto& text : texts) bench::SetText(note, text.first, text.second);
  NSFNoteUpdate(note, 0);
  NOTEID id;
  // A new note gets its ID when it is first stored, so this has to follow the update.
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  NSFNoteClose(note);
  return id;
}

// Every rule gets the items of all these tables whatever its form, so rules of different forms
// carry the same load. RefPolicy holds the DocID of the policy the rule belongs to and is set
// after Fill so that its value stays.
void RuleDoc(DBHANDLE db, const char* form, const std::string& docId, const std::string& policy) {
  NOTEHANDLE note;
  NSFNoteCreate(db, &note);
  Fill(note, {"RuleCommon", "MailRule",   "SchDBScanRule", "SchUpdateRule",  "VirusScan",
              "ScriptScan", "UnscanFile", "Message",       "Attachment",     "ContentFilter",
              "DLPFilter",  "ZQV",        "NotifyMail",    "NotifyOwner",    "Redirect",
              "Disclaimer", "TimeScope",  "GreyMail",      "DatabaseIncExc", "DatabaseRT"});
  bench::SetText(note, "Form", form);
  bench::SetText(note, "DocID", docId);
  bench::SetList(note, "RefPolicy", {policy});
  bench::SetList(note, "GroupNumber", {"1", "2"});
  NSFNoteUpdate(note, 0);
  NSFNoteClose(note);
}

// Builds zrn/<name>.nsf with policies and rules; answers its path.
std::string Configuration(const char* name, int policies, int rules) {
  // The path is relative to the data directory, where the zrn folder must already exist; Setup
  // makes it before the first call.
  std::string path = std::string("zrn/") + name + ".nsf";
  NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE);
  DBHANDLE db;
  NSFDbOpen(path.c_str(), &db);
  Doc(db, "LocalSettings", "L1", {"Local"}, {{"Server", "*"}, {"DefaultRule", "1"}});
  Doc(db, "HGAgentSettings", "H1", {"HGSetting"}, {{"Server", "*"}, {"DefaultRule", "1"}});
  Doc(db, "ZELKsetting", "Z1", {}, {{"Server", "*"}, {"DefaultRule", "1"}, {"ZELKEnable", "1"}});
  Doc(db, "OnDemandUpdate", "U1", {"ManualUpdate"}, {});
  Doc(db, "OnDemand", "D1", {"ManualDBScan", "VirusScan", "ScriptScan", "UnscanFile", "DatabaseIncExc"}, {});
  Doc(db, "QBX", "Q1", {"QBX"}, {});
  for (int p = 0; p < policies; ++p) {
    // Only the last policy names LocalDomainServers, the group MakeDataDir fills with this server.
    // The others name servers the generated directory does not have, such as "CN=Other0/O=Acme".
    // With a single policy, p = 0 is already the last one.
    std::string server = p == policies - 1 ? "LocalDomainServers" : "CN=Other" + std::to_string(p) + "/O=Acme";
    Doc(db, "Policy", "P" + std::to_string(p), {"Policy", "SettingDoc_mailscan", "AntiSpam", "ZQV"},
        {{"Server", server}});
  }
  const char* forms[] = {"MailConfiguration", "ReplicationConfiguration", "PrescheduledConfiguration", "PatternUpdate"};
  std::string applied = "P" + std::to_string(policies - 1);
  // The forms take turns, so 4 rules give one of each form and 200 give 50 of each. All of them
  // refer to the last policy, P0 in the small configuration and P49 in the large one.
  for (int r = 0; r < rules; ++r) RuleDoc(db, forms[r % 4], "R" + std::to_string(r), applied);
  NSFDbClose(db);
  return path;
}

// The order matters: MakeDataDir starts the runtime and sets NOTES_DATA_DIR, which is read next,
// and the zrn folder has to be there before the configurations are created and the shipped files
// copied.
struct Setup {
  Setup() {
    bench::MakeDataDir("policy-load-bench", 50, 5);
    std::string dir = getenv("NOTES_DATA_DIR");
    mkdir((dir + "/zrn").c_str(), 0755);
    small = Configuration("small", 1, 4);
    large = Configuration("large", 50, 200);
    // The shipped databases, copied from a fresh installation.
    std::string fresh = dir + "-fresh";
    // The installation is made by a separate process in a directory of its own, then its files are
    // copied over. The steps are joined with &&, so if one fails the command's status is not zero
    // and shipped stays empty, which the benchmarks of the shipped configuration test for.
    std::string command = std::string(DOMSIM_BIN_DIR) + "/domsim setup " + fresh + " > /dev/null 2>&1 && cp " + fresh +
                          "/zrn/zrconf.nsf " + fresh + "/zrn/zrlists.nsf " + fresh + "/zrn/zrftypes.nsf " + fresh +
                          "/zrn/PredefinedDLPPolicy.dat " + dir + "/zrn/ && rm -rf " + fresh;
    if (system(command.c_str()) == 0) shipped = "zrn/zrconf.nsf";
    CDLPXMLPolicyManager::getInstance().LoadPredefinedDLPPolicy((dir + "/zrn/PredefinedDLPPolicy.dat").c_str());
  }
  std::string shipped, small, large;
};

// Built on the first call and shared by all benchmarks of the run. They call it before their
// timing loop starts, so the set-up is not part of a measured time.
Setup& Data() {
  static Setup setup;
  return setup;
}

// rebuildDlp: the real-time task's refresh, which rebuilds the DLP policy
// XML every time.
void Load(benchmark::State& state, const std::string& path, bool rebuildDlp = false) {
  // The manager is a singleton and keeps this flag from one benchmark to the next, so it is set in
  // both directions on each call.
  CDLPXMLPolicyManager::getInstance().m_rebuild = rebuildDlp ? 1 : 0;
  KvPolicy policy;
  snprintf(policy.m_dbPath, sizeof(policy.m_dbPath), "%s", path.c_str());
  policy.m_loadMask = 0x1F;
  size_t rules = 0;
  for (auto _ : state) {
    if (policy.Refresh(nullptr) != 0) state.SkipWithError("load failed");
    // Overwritten in each iteration; the counter reports the size after the last load.
    rules = policy.GetLumbrinSettingKey().size();
  }
  state.counters["setting_keys"] = static_cast<double>(rules);
}

// Called by NSFSearch for each matching document, with db pointing to the handle that Floor owns.
// A document that cannot be opened is passed over with NOERROR, because another status would end
// the search and cut the measured work short.
STATUS ReadAll(void* db, SEARCH_MATCH* match, ITEM_TABLE*) {
  NOTEHANDLE note;
  if (NSFNoteOpen(*static_cast<DBHANDLE*>(db), match->ID.NoteID, 0, &note) != NOERROR) return NOERROR;
  // The callback does nothing: the cost wanted here is that of the scan handing over each item.
  NSFItemScan(
      note, [](WORD, WORD, char*, WORD, void*, DWORD, void*) -> STATUS { return NOERROR; }, nullptr);
  NSFNoteClose(note);
  return NOERROR;
}

// The database is opened once outside the loop, so an iteration is one search plus the reading of
// its documents. Without a formula or a start time the search matches every document.
void Floor(benchmark::State& state, const std::string& path) {
  DBHANDLE db;
  NSFDbOpen(path.c_str(), &db);
  for (auto _ : state) NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, ReadAll, &db, nullptr);
  NSFDbClose(db);
}

void BM_LoadShipped(benchmark::State& state) {
  if (Data().shipped.empty()) {
    state.SkipWithError("domsim setup failed");
    return;
  }
  Load(state, Data().shipped);
}
void BM_LoadShippedRebuildingDlp(benchmark::State& state) {
  if (!Data().shipped.empty()) Load(state, Data().shipped, true);
}
void BM_LoadSmall(benchmark::State& state) { Load(state, Data().small); }
void BM_FloorReadSmall(benchmark::State& state) { Floor(state, Data().small); }
void BM_Load50Policies200Rules(benchmark::State& state) { Load(state, Data().large); }
void BM_FloorReadShipped(benchmark::State& state) {
  if (!Data().shipped.empty()) Floor(state, Data().shipped);
}
void BM_FloorRead50Policies200Rules(benchmark::State& state) { Floor(state, Data().large); }

// Loads are registered next to the floor that reads the same database, so the report shows them
// together.
BENCHMARK(BM_LoadShipped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadShippedRebuildingDlp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReadShipped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReadSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load50Policies200Rules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorRead50Policies200Rules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
