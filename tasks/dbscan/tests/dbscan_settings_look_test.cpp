// How often a run's scan looks at notes.ini: once per document (when its
// scan starts), however many settings its filters, actions and
// notifications read. The test program counts every stat of a file named
// notes.ini made by the stand-in's settings reads (this file's stat
// replaces the C library's for the whole test program).
#include <dlfcn.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <string>

#include "dbscan_fixture.h"
#include "e2e_support.h"
#include "notes/osenv.h"

namespace {

std::atomic<long> g_iniLooks{0};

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
  // The looks at notes.ini of one manual run over path, which scans its
  // documents documents.
  long LooksOfRun(const std::string& path, size_t documents) {
    KvDbScanner scanner;
    Start(scanner, "-manual", path);
    long before = g_iniLooks.load();
    EXPECT_EQ(0, scanner.ManualDBScan(nullptr, Action()));
    long looks = g_iniLooks.load() - before;
    EXPECT_EQ(documents, ScannedNotes(path).size()) << path;
    return looks;
  }
};

// Cleaned, deleted and quarantined documents read many settings each (the
// action, the detection log, the quarantine copy, the notification): still
// at most one look per document more than a run over as many clean
// documents makes (the run's own looks, its workers' start and its
// history, are the same in both). A clean document with an attachment
// reads no setting at all: whether its database lies under the QuickPlace
// folder is asked once per database, so twice the clean documents make no
// more looks.
TEST_F(DbScanSettingsLookTest, EachDocumentLooksAtNotesIniOnce) {
  const Payload payloads[] = {Payload::kClean, Payload::kCleanable, Payload::kEicar, Payload::kEncrypted};
  const size_t documents = 8;
  MakeDatabase("dbscan/clean.nsf", documents, [](int) { return Payload::kClean; });
  MakeDatabase("dbscan/clean2.nsf", 2 * documents, [](int) { return Payload::kClean; });
  MakeDatabase("dbscan/mixed.nsf", documents, [&payloads](int i) { return payloads[i % 4]; });
  const long clean = LooksOfRun("dbscan/clean.nsf", documents);
  const long twiceClean = LooksOfRun("dbscan/clean2.nsf", 2 * documents);
  const long mixed = LooksOfRun("dbscan/mixed.nsf", documents);
  EXPECT_EQ(6u, DetectionLogs()) << "two cleaned, two deleted, two quarantined";
  EXPECT_LE(mixed, clean + static_cast<long>(documents)) << "a run over clean documents looks " << clean << " times";
  EXPECT_LE(twiceClean, clean) << "a run over " << documents << " clean documents looks " << clean << " times";
}

}  // namespace
