// How often a run's scan looks at notes.ini: once per document (when its
// scan starts), however many settings its filters, actions and
// notifications read. The test program counts every stat of a file named
// notes.ini made by the stand-in's settings reads (this file's stat
// replaces the C library's for the whole test program), and every reopen
// of a database, which a worker makes when it takes its first document of
// a database or its first after it went idle.
#include <dlfcn.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <string>

#include "dbscan_fixture.h"
#include "e2e_support.h"
#include "notes/nsfdb.h"
#include "notes/osenv.h"

namespace {

std::atomic<long> g_iniLooks{0};
std::atomic<long> g_reopens{0};

bool NamesNotesIni(const char* path) {
  size_t length = strlen(path);
  return length >= 9 && strcmp(path + length - 9, "notes.ini") == 0;
}

}  // namespace

extern "C" int stat(const char* path, struct stat* buffer) {
  using StatFunction = int (*)(const char*, struct stat*);
  static StatFunction real = reinterpret_cast<StatFunction>(dlsym(RTLD_NEXT, "stat"));
  if (NamesNotesIni(path)) g_iniLooks.fetch_add(1);
  return real(path, buffer);
}

// The scan's own calls bind here; the stand-in's library does the work.
extern "C" STATUS NSFDbReopen(DBHANDLE hDB, DBHANDLE* rethDB) {
  using ReopenFunction = STATUS (*)(DBHANDLE, DBHANDLE*);
  static ReopenFunction real = reinterpret_cast<ReopenFunction>(dlsym(RTLD_NEXT, "NSFDbReopen"));
  g_reopens.fetch_add(1);
  return real(hDB, rethDB);
}

namespace {

using dbscan_test::DbScanTest;
using dbscan_test::Payload;

class DbScanSettingsLookTest : public DbScanTest {
 protected:
  void SetUp() override {
    DbScanTest::SetUp();
    if (HasFatalFailure()) return;
    StartEngine();
    // A file written a moment ago is read again at every look (a rewrite in
    // the same time step would not show): the count is only exact once the
    // settings the test program wrote have settled.
    const std::string ini = dir_ + "/notes.ini";
    ASSERT_TRUE(e2e::WaitUntil(
        [&ini] {
          struct stat st;
          struct timespec now;
          if (::stat(ini.c_str(), &st) != 0) return false;
          clock_gettime(CLOCK_REALTIME, &now);
          long long ageMs = (static_cast<long long>(now.tv_sec) - st.st_ctim.tv_sec) * 1000 +
                            (static_cast<long long>(now.tv_nsec) - st.st_ctim.tv_nsec) / 1000000;
          return ageMs > 200;
        },
        5000));
    OSGetEnvironmentLong("Directory");  // parsed once settled
  }
  KvRegKey* Action() {
    KvRegKey* action = Key("action", {});
    AddVirusFilter(AddValues(action, {}, "dbscan"));
    return action;
  }
  struct RunLooks {
    long looks;    // at notes.ini
    long reopens;  // of a database by a worker
  };
  // What one manual run over path, which scans its documents documents,
  // made.
  RunLooks LooksOfRun(const std::string& path, size_t documents) {
    KvDbScanner scanner;
    Start(scanner, "-manual", path);
    long looksBefore = g_iniLooks.load(), reopensBefore = g_reopens.load();
    EXPECT_EQ(0, scanner.ManualDBScan(nullptr, Action()));
    RunLooks run{g_iniLooks.load() - looksBefore, g_reopens.load() - reopensBefore};
    EXPECT_EQ(documents, ScannedNotes(path).size()) << path;
    EXPECT_GE(run.reopens, 1) << path;
    return run;
  }
};

// Cleaned, deleted and quarantined documents read many settings each (the
// action, the detection log, the quarantine copy, the notification): still
// at most one look per document more than a run over as many clean
// documents makes (the run's own looks, its workers' start and its
// history, are the same in both). A clean document with an attachment
// reads no setting at all: whether its database lies under the QuickPlace
// folder is asked when a worker opens the database, so twice the clean
// documents make no more looks than their workers' opens, however often a
// busy machine lets a worker go idle between two documents.
TEST_F(DbScanSettingsLookTest, EachDocumentLooksAtNotesIniOnce) {
  const Payload payloads[] = {Payload::kClean, Payload::kCleanable, Payload::kEicar, Payload::kEncrypted};
  const size_t documents = 8;
  MakeDatabase("dbscan/clean.nsf", documents, [](int) { return Payload::kClean; });
  MakeDatabase("dbscan/clean2.nsf", 2 * documents, [](int) { return Payload::kClean; });
  MakeDatabase("dbscan/mixed.nsf", documents, [&payloads](int i) { return payloads[i % 4]; });
  const RunLooks clean = LooksOfRun("dbscan/clean.nsf", documents);
  const RunLooks twiceClean = LooksOfRun("dbscan/clean2.nsf", 2 * documents);
  const RunLooks mixed = LooksOfRun("dbscan/mixed.nsf", documents);
  EXPECT_EQ(6u, DetectionLogs()) << "two cleaned, two deleted, two quarantined";
  EXPECT_LE(mixed.looks, clean.looks + static_cast<long>(documents))
      << "a run over clean documents looks " << clean.looks << " times";
  EXPECT_LE(twiceClean.looks - twiceClean.reopens, clean.looks - clean.reopens)
      << "a run over " << documents << " clean documents looks " << clean.looks << " times with " << clean.reopens
      << " reopens; over " << 2 * documents << ", " << twiceClean.looks << " with " << twiceClean.reopens;
}

}  // namespace
