// Reader/writer lock, mutexes, the thread registry and the file locks shared
// between processes. Waits are observed through the lock's counters, never
// through sleeps.
#include <sched.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "KvFileLock.h"
#include "KvRWLock.h"
#include "KvThreadinfoArray.h"
#include "runtime_fixture.h"

namespace {

// Exercises the reader/writer locks, the mutexes, the thread registry and the file locks,
// including the codes they return for misuse and refusal. Where threads must reach a point in a
// certain order, the tests spin in WaitUntil on a lock counter or an atomic, so a condition that
// never comes true hangs the test instead of failing it. The file lock tests run the competing
// holder in a forked child and get its result back as the exit code.
void WaitUntil(const std::function<bool()>& condition) {
  while (!condition()) sched_yield();
}

// Snapshot accepts null for the values not wanted. The count is only a momentary view; the tests
// can rely on it because they themselves hold the lock the counted threads are waiting for.
int Waiting(kv_LOG_CRWLock& lock, bool writers) {
  int readers = 0, writerCount = 0;
  lock.Snapshot(nullptr, &readers, &writerCount, nullptr);
  return writers ? writerCount : readers;
}

}  // namespace

TEST(RuntimeRWLock, ResultsOfMisuseAndTry) {
  kv_LOG_CRWLock lock;
  ASSERT_TRUE(lock.Ok());
  // The lock's methods return 0 for success, 2 when the lock is not held or is busy, and 1 when it
  // could not be set up. The free functions add 3 for a null lock.
  EXPECT_EQ(2, lock.EndReading());  // free lock
  EXPECT_EQ(2, lock.EndWriting());
  EXPECT_EQ(0, lock.StartReading());
  EXPECT_EQ(2, lock.TryWriting());  // held by a reader
  EXPECT_EQ(0, lock.EndReading());
  EXPECT_EQ(0, lock.TryWriting());
  EXPECT_EQ(2, lock.TryWriting());
  EXPECT_EQ(0, lock.EndWriting());
  int dummy = 0;
  // Any non-null attribute pointer makes the setup fail, which gives the test a lock whose Ok() is
  // false.
  kv_LOG_CRWLock invalid(&dummy);  // attributes must be null
  EXPECT_FALSE(invalid.Ok());
  EXPECT_EQ(1, invalid.StartReading());
  EXPECT_EQ(1, _wrLock(&invalid));
  EXPECT_EQ(3, _rdLock(nullptr));
  { kv_LOG_CWriterSentry guard(invalid); }  // does nothing, must not crash
  EXPECT_EQ(0, _wrLock(&lock));
  EXPECT_EQ(0, _wrUnlock(&lock));
}

TEST(RuntimeRWLock, WaitingWriterGetsInAfterTenReads) {
  kv_LOG_CRWLock lock;
  std::vector<std::string> order;
  std::mutex orderLock;
  auto note = [&](const std::string& who) {
    std::lock_guard<std::mutex> guard(orderLock);
    order.push_back(who);
  };
  ASSERT_EQ(0, lock.StartReading());
  std::thread writer([&] {
    lock.StartWriting();
    note("writer");
    lock.EndWriting();
  });
  WaitUntil([&] { return Waiting(lock, true) == 1; });
  // One read was granted before the writer queued and nine more are let past it, 1 + 9 = 10. The
  // eleventh reader has to queue behind the writer; if it were let in, the wait for a waiting
  // reader below would never end.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(0, lock.StartReading());  // 10 reads granted in all
  std::thread lateReader([&] {
    lock.StartReading();
    note("reader");
    lock.EndReading();
  });
  WaitUntil([&] { return Waiting(lock, false) == 1; });
  int state = 0;
  lock.Snapshot(&state, nullptr, nullptr, nullptr);
  EXPECT_EQ(10, state);
  // The readers' holds are counted, not tied to a thread: this thread took all ten and gives them
  // back. The last release must pass the lock to the writer, although a reader is waiting as well.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, lock.EndReading());
  writer.join();
  lateReader.join();
  ASSERT_EQ(2u, order.size());
  EXPECT_EQ("writer", order[0]);
  EXPECT_EQ("reader", order[1]);
}

TEST(RuntimeRWLock, LeavingWriterReleasesAllWaitingReaders) {
  kv_LOG_CRWLock lock;
  ASSERT_EQ(0, lock.StartWriting());
  std::atomic<int> inside{0};
  std::atomic<bool> leave{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      kv_LOG_CReaderSentry guard(lock);
      ++inside;
      // Each reader stays inside until told to leave, so the state can be read while all three
      // still hold the lock.
      WaitUntil([&] { return leave.load(); });
    });
  }
  WaitUntil([&] { return Waiting(lock, false) == 3; });
  ASSERT_EQ(0, lock.EndWriting());
  WaitUntil([&] { return inside.load() == 3; });  // all three hold the lock together
  int state = 0;
  lock.Snapshot(&state, nullptr, nullptr, nullptr);
  EXPECT_EQ(3, state);
  leave = true;
  for (std::thread& t : readers) t.join();
}

// Readers of the shared lock hold it together; writers hold it alone: two
// fields written together under the write hold are never seen apart by a
// reader, and no write is lost.
TEST(RuntimeSharedLock, ReadersShareWritersExclude) {
  KvSharedLock lock;
  ASSERT_TRUE(lock.Ok());
  std::atomic<int> inside{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      lock.StartReading();
      ++inside;
      // Each reader waits inside the lock for the other two, so a lock admitting one reader at a
      // time would hang here.
      WaitUntil([&] { return inside.load() == 3; });  // all three hold it at once
      lock.EndReading();
    });
  }
  for (std::thread& t : readers) t.join();
  long first = 0, second = 0;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread writes in every fourth round, shifted by its index, so 2000 rounds give 500
        // writes per thread and 2000 over the four threads. first and second are plain longs,
        // protected by nothing but the lock.
        if ((i + t) % 4 == 0) {
          ASSERT_EQ(0, lock.StartWriting());
          ++first;
          ++second;
          ASSERT_EQ(0, lock.EndWriting());
        } else {
          ASSERT_EQ(0, lock.StartReading());
          if (first != second) ++torn;
          ASSERT_EQ(0, lock.EndReading());
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, torn.load());
  EXPECT_EQ(2000, first);
  EXPECT_EQ(2000, second);
}

TEST(RuntimeMutex, RecursiveMutexCanBeTakenTwice) {
  KvMutex mutex;
  // The same thread locks twice; a mutex that is not recursive would block or return an error at
  // the second call. Each lock needs its own unlock.
  ASSERT_EQ(0, pthread_mutex_lock(&mutex.mutex));
  ASSERT_EQ(0, pthread_mutex_lock(&mutex.mutex));
  EXPECT_EQ(0, pthread_mutex_unlock(&mutex.mutex));
  EXPECT_EQ(0, pthread_mutex_unlock(&mutex.mutex));
  EXPECT_EQ(0, pthread_mutex_trylock(&SimpleMutex::nk_lock));
  EXPECT_EQ(0, pthread_mutex_unlock(&SimpleMutex::nk_lock));
}

namespace {
// Lives on the test's stack and is used by the workers, so the test must not return before they
// have ended.
struct WorkerControl {
  KvThreadinfoArray* registry;
  std::atomic<bool> finish{false};
  std::atomic<int> seenOwnRecord{0};
};

// Takes over the pending configuration the way a scan thread does: copies its own record, clears
// the flag and writes the copy back. The counter goes up only after Set, so a test that sees it
// knows the flag is cleared. If the record were not yet registered when the worker looks, the
// counter would stay short and the test would hang.
void* Worker(void* raw) {
  WorkerControl* control = static_cast<WorkerControl*>(raw);
  KvThreadInfo mine;
  if (control->registry->Get(pthread_self(), mine) == 0 && mine.configPending == 1) {
    mine.configPending = 0;
    control->registry->Set(mine);
    ++control->seenOwnRecord;
  }
  control->registry->SetStatus(pthread_self(), KV_THREAD_WORKING);
  while (!control->finish.load()) sched_yield();
  return nullptr;
}

void* Quick(void*) { return nullptr; }
}  // namespace

TEST(RuntimeThreadRegistry, EmptyRegistry) {
  KvThreadinfoArray registry;
  KvThreadInfo first = registry.GetFirst();
  EXPECT_EQ(0u, static_cast<unsigned long>(first.threadId));
  EXPECT_EQ(0, registry.CheckThread());
  EXPECT_TRUE(registry.AllScanThreadConnfigReady());
  KvThreadInfo out;
  // A failed Get also resets the caller's record: the 7 set here comes back as 0.
  out.status = 7;
  EXPECT_EQ(1, registry.Get(pthread_self(), out));
  EXPECT_EQ(0, out.status);
  EXPECT_EQ(-1, registry.SetStatus(pthread_self(), 1));
}

TEST(RuntimeThreadRegistry, WorkersRegisterTakeConfigurationAndAreReaped) {
  KvThreadinfoArray registry;
  WorkerControl control;
  control.registry = &registry;
  // Types 6 and 7 never count for the configuration test.
  ASSERT_EQ(0, registry.AddThread(&control, KV_THREAD_EUQ, Quick));
  ASSERT_EQ(0, registry.AddThread(&control, KV_THREAD_GATEWAY_NOTIFY, Quick));
  EXPECT_TRUE(registry.AllScanThreadConnfigReady());
  ASSERT_EQ(0, registry.AddThread(&control, KV_THREAD_MAIL_SCAN, Worker));
  ASSERT_EQ(0, registry.AddThread(&control, KV_THREAD_DB_EVENT_SCAN, Worker));
  WaitUntil([&] { return control.seenOwnRecord.load() == 2; });
  EXPECT_TRUE(registry.AllScanThreadConnfigReady());
  WaitUntil([&] {
    unsigned idle = 0, working = 0;
    registry.GetAllThreadsStatus(&idle, &working);
    return working == 2;
  });
  // The two quick workers have returned: the next check joins and drops them.
  WaitUntil([&] { return registry.CheckThread() == 2; });
  std::vector<DWORD> types;
  // The walk continues from the id of the last record and ends at a record with id 0. The workers
  // come out in the order they were added.
  for (KvThreadInfo info = registry.GetFirst(); info.threadId != 0; info = registry.GetNext(info.threadId)) {
    types.push_back(info.threadType);
    EXPECT_EQ(2, info.state);
  }
  EXPECT_EQ((std::vector<DWORD>{KV_THREAD_MAIL_SCAN, KV_THREAD_DB_EVENT_SCAN}), types);

  KvThreadInfo first = registry.GetFirst();
  KvThreadInfo update = first;
  memset(update.statistics, 0xAB, sizeof(update.statistics));
  update.status = KV_THREAD_ERROR_END;
  update.configPending = 1;
  // SetStatistics takes only the statistics from the record. The changed status and configPending
  // are passed along to show that the stored values stay as they were.
  EXPECT_EQ(0, registry.SetStatistics(update));
  KvThreadInfo stored;
  ASSERT_EQ(0, registry.Get(first.threadId, stored));
  EXPECT_EQ(0xAB, stored.statistics[55]);
  EXPECT_EQ(first.status, stored.status);
  EXPECT_EQ(0, stored.configPending);
  EXPECT_EQ(KV_THREAD_MAIL_SCAN, stored.threadType);

  // The workers use control and the registry until they end, so the test waits for an empty
  // registry before both go out of scope.
  control.finish = true;
  WaitUntil([&] { return registry.CheckThread() == 0; });
  EXPECT_EQ(0u, static_cast<unsigned long>(registry.GetFirst().threadId));
}

namespace {
// Runs body in a child process and returns its exit code.
int InChild(const std::function<int()>& body) {
  pid_t child = fork();
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent. Only
  // the low 8 bits of the result reach the parent, enough for the 0 and 1 returned here.
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST_F(RuntimeTest, FileLocksExcludeOtherProcessesAsSharedOrExclusive) {
  std::string install = dir_ + "/zrninstall";
  mkdir(install.c_str(), 0755);
  SetIni("PostsiftInstallPath", install.c_str());
  KvPatternLock mine;
  EXPECT_EQ(install + "/zrkq_pattern_lock", mine.Path());
  // The first argument is the number of tries, the second asks for a shared (1) or exclusive (0)
  // lock. Lock returns 1 when it got the lock and 0 when it did not.
  ASSERT_EQ(1, mine.Lock(1, 1));
  struct stat info;
  ASSERT_EQ(0, stat(mine.Path(), &info));
  EXPECT_EQ(0u, info.st_mode & 0007) << "lock file open to every local user";
  EXPECT_EQ(1, InChild([] {
              KvPatternLock other;
              return other.Lock(1, 1);
            }));  // shared + shared
  EXPECT_EQ(0, InChild([] {
              KvPatternLock other;
              return other.Lock(1, 0);
            }));  // exclusive refused
  mine.UnLock();
  EXPECT_EQ(1, InChild([] {
              KvPatternLock other;
              return other.Lock(1, 0);
            }));
  // A holder that ends frees the lock without any action.
  EXPECT_EQ(1, InChild([] {
              KvPatternLock other;
              other.Lock(1, 0);
              // Leaves without running the destructor of other, so nothing but the end of the
              // process can free the lock. The exclusive lock the parent takes next shows that it
              // is free.
              _exit(1);
              return 0;
            }));
  EXPECT_EQ(1, mine.Lock(1, 0));
  mine.UnLock();
  mine.UnLock();  // closing twice is harmless
}

TEST_F(RuntimeTest, FileLockPathsAndRefusals) {
  KvDeleteTempFolderLock noInstall;  // PostsiftInstallPath not set: a bare "/" path
  EXPECT_STREQ("/zrkq_temp_folder_remove_lock", noInstall.Path());
  KvReleaseMailLock release;
  EXPECT_EQ(Temp() + "/zrkq_release_mail_lock", release.Path());
  EXPECT_EQ(0, release.Lock(0, 0));  // 0 tries: the file is created, nothing locked
  EXPECT_TRUE(Exists(release.Path()));
  // The lock file can be created but not its folder, so the open fails and Lock reports it like a
  // refused lock.
  KvFileLock missingFolder("/nonexistent/folder/lock");
  EXPECT_EQ(0, missingFolder.Lock(1, 0));
  // A null path is accepted at construction and refused only by Lock.
  KvFileLock noPath(nullptr);
  EXPECT_EQ(0, noPath.Lock(1, 0));
}
