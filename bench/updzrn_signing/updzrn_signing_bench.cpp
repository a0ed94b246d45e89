// updzrn_signing_bench - what signing a deployed database costs: the patch
// library's signing search over every note but documents, against the
// plain NSFSearch walk that opens and closes the same notes (the floor of
// any pass over them). Two databases: a realistic design (forms, views,
// help notes with a few small items) and an adversarial one (fewer notes
// with large items, where digest and rewrite dominate). Both sides count
// the notes they pass.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "UpgradeSequence.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/runtime.h"


namespace {

const WORD kDesignClasses = 0x7FFE;

struct Shape {
  const char* name;
  int notes;
  size_t itemBytes;
  int items;
};
const Shape kShapes[] = {{"design_400x8x200B", 400, 200, 8}, {"large_40x4x60KB", 40, 60000, 4}};

const std::string& DataDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/updzrn-sign-bench-XXXXXX";
    std::string made = mkdtemp(pattern) ? pattern : "/tmp";
    std::ofstream(made + "/notes.ini") << "[Notes]\nServerName=CN=Bench/O=Acme\n";
    setenv("NOTES_DATA_DIR", made.c_str(), 1);
    NotesInitExtended(0, nullptr);
    return made;
  }();
  return dir;
}

// The database of a shape, made once.
std::string Database(const Shape& shape) {
  DataDir();
  std::string path = std::string(shape.name) + ".nsf";
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(path.c_str(), &db) == NOERROR) {
    NSFDbClose(db);
    return path;
  }
  NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, TRUE);
  NSFDbOpen(path.c_str(), &db);
  const WORD classes[] = {NOTE_CLASS_FORM, NOTE_CLASS_VIEW, NOTE_CLASS_HELP, NOTE_CLASS_FIELD};
  std::string value(shape.itemBytes, 'd');
  for (int i = 0; i < shape.notes; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(db, &note);
    WORD noteClass = classes[i % 4];
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    NSFItemSetText(note, "$TITLE", ("Design " + std::to_string(i)).c_str(), MAXWORD);
    for (int item = 0; item < shape.items; ++item) {
      NSFItemSetText(note, ("$Body" + std::to_string(item)).c_str(), value.c_str(), static_cast<WORD>(value.size()));
    }
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  return path;
}

struct Walk {
  DBHANDLE db;
  int64_t passed;
};

STATUS OpenAndClose(void* context, SEARCH_MATCH* match, ITEM_TABLE*) {
  Walk* walk = static_cast<Walk*>(context);
  if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
  NOTEHANDLE note = NULLHANDLE;
  if (NSFNoteOpen(walk->db, match->ID.NoteID, 0, &note) == NOERROR) {
    NSFNoteClose(note);
    ++walk->passed;
  }
  return NOERROR;
}

STATUS SignAndCount(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary) {
  Walk* walk = static_cast<Walk*>(context);  // the database handle is its first field
  STATUS status = SignDatabaseCallback(context, match, summary);
  if (status == NOERROR && (match->SERetFlags & SE_FMATCH)) ++walk->passed;
  return status;
}

void Run(benchmark::State& state, NSFSEARCHPROC action) {
  const Shape& shape = kShapes[state.range(0)];
  std::string path = Database(shape);
  DBHANDLE db = NULLHANDLE;
  if (NSFDbOpen(path.c_str(), &db) != NOERROR) {
    state.SkipWithError("open failed");
    return;
  }
  int64_t passed = 0;
  for (auto _ : state) {
    Walk walk = {db, 0};
    if (NSFSearch(db, NULLHANDLE, nullptr, 0, kDesignClasses, nullptr, action, &walk, nullptr) != NOERROR ||
        walk.passed != shape.notes) {
      state.SkipWithError("search failed");
      break;
    }
    passed += walk.passed;
  }
  NSFDbClose(db);
  state.SetItemsProcessed(passed);
  state.SetLabel(shape.name);
}

void BM_SignDatabaseNotes(benchmark::State& state) { Run(state, SignAndCount); }
void BM_PlainSearchWalk(benchmark::State& state) { Run(state, OpenAndClose); }

void Shapes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"shape"});
  for (size_t i = 0; i < sizeof kShapes / sizeof kShapes[0]; ++i) bench->Arg(static_cast<int>(i));
}

BENCHMARK(BM_SignDatabaseNotes)->Apply(Shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSearchWalk)->Apply(Shapes)->Unit(benchmark::kMillisecond);

}  // namespace
