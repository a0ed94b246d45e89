// notes_mq_bench.cpp - put+get of 1 KiB records between two processes.
//
// The benchmark process creates a queue and forks a writer that puts the
// iteration's records as fast as the queue takes them (retrying while the
// queue is full); the benchmark process takes them with waiting gets. Items
// per second is the cross-process rate. A same-process put+get pair is
// measured too, as the floor of the per-record cost. The open and close
// that a writer per record (the hook) makes around each put are measured on
// a queue of another process and on one of this process.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "notes/mq.h"
#include "notes/runtime.h"

namespace {

constexpr WORD kRecordBytes = 1024;

class DataDirectory {
 public:
  DataDirectory() {
    char pattern[] = "/tmp/notes-mq-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path_ = pattern;
    FILE* ini = std::fopen((path_ + "/notes.ini").c_str(), "w");
    if (ini) {
      std::fprintf(ini, "[Notes]\nDirectory=%s\n", path_.c_str());
      std::fclose(ini);
    }
    setenv("NOTES_DATA_DIR", path_.c_str(), 1);
    if (NotesInitExtended(0, nullptr) != 0) std::abort();
  }
  ~DataDirectory() {
    NotesTerm();
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }

 private:
  std::string path_;
};

void WriterProcess(int64_t records) {
  MQHANDLE queue;
  if (MQOpen("BENCH_QUEUE", 0, &queue) != 0) _exit(1);
  std::vector<char> record(kRecordBytes, 'r');
  for (int64_t i = 0; i < records; ++i) {
    STATUS status;
    while ((status = MQPut(queue, 1, record.data(), kRecordBytes, 0)) == ERR_MQ_EXCEEDED_QUOTA) sched_yield();
    if (status != 0) _exit(2);
  }
  MQClose(queue, 0);
  _exit(0);
}

void BM_PutGetBetweenProcesses(benchmark::State& state) {
  DataDirectory directory;
  if (MQCreate("BENCH_QUEUE", 0, 0) != 0) {
    state.SkipWithError("MQCreate failed");
    return;
  }
  MQHANDLE queue;
  MQOpen("BENCH_QUEUE", 0, &queue);
  const int64_t batch = state.range(0);
  std::vector<char> buffer(kRecordBytes);
  for (auto _ : state) {
    pid_t writer = fork();
    if (writer == 0) WriterProcess(batch);
    WORD length;
    for (int64_t i = 0; i < batch; ++i) {
      if (MQGet(queue, buffer.data(), kRecordBytes, MQ_WAIT_FOR_MSG, 5000, &length) != 0) {
        state.SkipWithError("MQGet failed");
        break;
      }
    }
    waitpid(writer, nullptr, 0);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetBytesProcessed(state.iterations() * batch * kRecordBytes);
  MQClose(queue, 0);
}
BENCHMARK(BM_PutGetBetweenProcesses)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PutGetSameProcess(benchmark::State& state) {
  DataDirectory directory;
  MQCreate("BENCH_LOCAL", 0, 0);
  MQHANDLE queue;
  MQOpen("BENCH_LOCAL", 0, &queue);
  std::vector<char> record(kRecordBytes, 'r');
  WORD length;
  for (auto _ : state) {
    MQPut(queue, 1, record.data(), kRecordBytes, 0);
    MQGet(queue, record.data(), kRecordBytes, 0, 0, &length);
  }
  state.SetItemsProcessed(state.iterations());
  MQClose(queue, 0);
}
BENCHMARK(BM_PutGetSameProcess);

// BM_OpenCloseQueue/0: a queue a forked owner created; /1: a queue this
// process created and holds a handle of (the owner's own writers).
void BM_OpenCloseQueue(benchmark::State& state) {
  DataDirectory directory;
  const bool own = state.range(0) != 0;
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  pid_t owner = -1;
  MQHANDLE held = NULLHANDLE;
  if (own) {
    if (MQCreate("BENCH_OWNED", 0, 0) != 0 || MQOpen("BENCH_OWNED", 0, &held) != 0) std::abort();
  } else {
    owner = fork();
    if (owner == 0) {
      if (MQCreate("BENCH_OWNED", 0, 0) != 0 || write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) pause();
    }
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) std::abort();
  }
  for (auto _ : state) {
    MQHANDLE queue = NULLHANDLE;
    if (MQOpen("BENCH_OWNED", 0, &queue) != 0) {
      state.SkipWithError("MQOpen failed");
      break;
    }
    MQClose(queue, 0);
  }
  if (held) MQClose(held, 0);
  if (owner > 0) {
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
  }
  close(ready[0]);
  close(ready[1]);
}
BENCHMARK(BM_OpenCloseQueue)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
