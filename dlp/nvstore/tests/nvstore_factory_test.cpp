// The store factory: one store per path text, null stores for files that
// cannot be opened, destroy, and the plain/timed kinds sharing one registry.
#include <thread>

#include "nvstore_test_support.h"
#include "qfnvmap/QFInvalidNVMap.h"
#include "qfnvmap/QFNVMapBySQLite3.h"
#include "qfnvmap/QFNVMapFactory.h"

using namespace qfbasic;

namespace {

// Each test gets a new fixture and so its own directory and file. The factory's registry outlives
// a test, which is why the tests destroy the stores they create. dir must stay declared before
// file, whose initialiser uses it.
class NvstoreFactory : public ::testing::Test {
 protected:
  nvtest::TempDir dir;
  nvtest::LogCapture log;
  std::string file = dir.path("kvpe.pol");
  void SetUp() override { nvtest::makePlainStoreFile(file); }
};

TEST_F(NvstoreFactory, OneStorePerPathText) {
  QFNVMap& first = QFNVMapFactory::createDefaultNVMap(file, false, true);
  ASSERT_TRUE(first.valid());
  // The flags of a later call are not applied: the store stays read-only.
  QFNVMap& second = QFNVMapFactory::createDefaultNVMap(file, true, false);
  EXPECT_EQ(&first, &second);
  EXPECT_FALSE(second.add("k", "v"));
  // Another text naming the same file is another store.
  QFNVMap& other = QFNVMapFactory::createDefaultNVMap(dir.path("./kvpe.pol"), true, true);
  EXPECT_TRUE(other.valid());
  EXPECT_NE(&first, &other);
  EXPECT_TRUE(other.add("k", "v"));
  // One row proves two things: the refused add through second wrote nothing, and the row added
  // through other is visible here because both stores work on the same file.
  EXPECT_EQ(1, first.count());
  QFNVMapFactory::destroy(first);
  QFNVMapFactory::destroy(other);
  EXPECT_TRUE(nvtest::fileExists(file));
}

TEST_F(NvstoreFactory, UnopenablePathGivesNullStoreUntilTheFileExists) {
  const std::string later = dir.path("later.pol");
  QFNVMap& missing = QFNVMapFactory::createDefaultNVMap(later, false, true);
  // The factory returns references, so failure is a shared null store rather than a null pointer;
  // callers find out through valid().
  EXPECT_EQ(&invalidNVMap, &missing);
  EXPECT_FALSE(missing.valid());
  QFTimedNVMap& missingTimed = QFNVMapFactory::createDefaultTimedNVMap(later, true);
  EXPECT_EQ(&invalidTimedNVMap, &missingTimed);
  // Once the file exists the same path text opens, so the earlier failure must not have been
  // registered.
  nvtest::makePlainStoreFile(later);
  QFNVMap& opened = QFNVMapFactory::createDefaultNVMap(later, false, true);
  EXPECT_TRUE(opened.valid());
  EXPECT_NE(&invalidNVMap, &opened);
  QFNVMapFactory::destroy(opened);
}

TEST_F(NvstoreFactory, DestroyUnregistersAndCloses) {
  log.clear();
  QFNVMapFactory::destroy(invalidNVMap);
  QFNVMapFactory::destroy(invalidTimedNVMap);
  EXPECT_TRUE(log.all().empty()) << log.dump();

  // Built directly, so the registry does not know it. It lives on the stack, and destroy must
  // leave it alone: a warning is logged and the store stays usable.
  QFNVMapBySQLite3 foreign(file, true, true);
  QFNVMapFactory::destroy(foreign);
  EXPECT_EQ(1, log.count("WARN", "un-registered nvMap"));
  EXPECT_TRUE(foreign.valid());

  QFNVMap& store = QFNVMapFactory::createDefaultNVMap(file, true, false);
  ASSERT_TRUE(store.add("k", "v"));
  QFNVMapFactory::destroy(store);
  EXPECT_FALSE(nvtest::fileExists(file));  // keepFiles false: the close removed it
  nvtest::makePlainStoreFile(file);
  QFNVMap& reopened = QFNVMapFactory::createDefaultNVMap(file, true, true);
  EXPECT_TRUE(reopened.valid());
  // The earlier row is gone with the removed file, so 0 shows that the path was opened anew
  // instead of yielding the old store.
  EXPECT_EQ(0, reopened.count());
  QFNVMapFactory::destroy(reopened);
}

TEST_F(NvstoreFactory, PlainAndTimedKindsShareOneRegistry) {
  const std::string timedFile = dir.path("timed.db");
  nvtest::makeEmptyDatabase(timedFile);
  QFTimedNVMap& timed = QFNVMapFactory::createDefaultTimedNVMap(timedFile, true);
  ASSERT_TRUE(timed.valid());
  // A plain request for the path hands out the timed store.
  QFNVMap& plainView = QFNVMapFactory::createDefaultNVMap(timedFile, false, true);
  EXPECT_EQ(static_cast<QFNVMap*>(&timed), &plainView);
  EXPECT_TRUE(plainView.add("k", "v"));
  EXPECT_EQ(&timed, &QFNVMapFactory::createDefaultTimedNVMap(timedFile, true));

  // A plain store is never handed out as a timed one.
  QFNVMap& plain = QFNVMapFactory::createDefaultNVMap(file, true, true);
  ASSERT_TRUE(plain.valid());
  // The path is registered with a store that has no timed operations, so the answer is the timed
  // null store plus one warning. The next check shows that the plain store stays registered.
  EXPECT_EQ(&invalidTimedNVMap, &QFNVMapFactory::createDefaultTimedNVMap(file, true));
  EXPECT_EQ(1, log.count("WARN", "is open as a plain nvMap"));
  EXPECT_EQ(&plain, &QFNVMapFactory::createDefaultNVMap(file, true, true));

  // plainView and timed are one object, so it is destroyed once, through either reference.
  QFNVMapFactory::destroy(plainView);
  QFNVMapFactory::destroy(plain);
}

TEST_F(NvstoreFactory, ConcurrentCreatesShareOneStore) {
  std::vector<QFNVMap*> stores(8, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. Each
    // thread writes only its own element of stores, so the vector needs no lock.
    threads.emplace_back([&, t] {
      QFNVMap& store = QFNVMapFactory::createDefaultNVMap(file, true, true);
      store.add("thread" + std::to_string(t), "v");
      stores[t] = &store;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (QFNVMap* store : stores) EXPECT_EQ(stores[0], store);
  // Eight threads add eight different names, so a lost write would show as a smaller count.
  EXPECT_EQ(8, stores[0]->count());
  QFNVMapFactory::destroy(*stores[0]);
}

}  // namespace
