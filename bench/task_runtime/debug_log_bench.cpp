// Debug-log lines per second at level 3 beside a writer that keeps the file
// open and buffered (stdio), writing the same lines: the floor for lines that
// need not be on disk when the call returns. The log's own form keeps every
// line in the file when the call returns and follows the file through
// deletion and rotation. The old open-append-close per line is kept here as
// a third figure.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "KvCommonUtil.h"
#include "KvZRNInit.h"
#include "notes/runtime.h"

namespace {

// A data directory with the runtime started and a task "zrnbench" at debug
// level 3 (once per process).
const std::string& TaskTemp() {
  static const std::string temp = [] {
    char pattern[] = "/tmp/debug-log-bench-XXXXXX";
    std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
    std::ofstream(dir + "/notes.ini") << "[Notes]\nServerName=CN=Mail01/O=Acme\n";
    setenv("NOTES_DATA_DIR", dir.c_str(), 1);
    NotesInitExtended(0, nullptr);
    char program[] = "zrnbench";
    char* argv[] = {program, nullptr};
    gZRNInit.CheckParameter(1, argv);
    gZRNInit.SetDebugLevel(3);
    return std::string(gZRNInit.tempDir);
  }();
  return temp;
}

void BM_DebugLogLevel3(benchmark::State& state) {
  TaskTemp();
  long n = 0;
  for (auto _ : state) {
    KvCommonUtil::LogDebugMessage("kv_scan.cpp", 412, 3, "scanned %s (%ld bytes) in %d ms: %s", "mail4.box", ++n, 17,
                                  "no threat found");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DebugLogLevel3);

// The same line (same head and message formatting) through one FILE kept
// open with stdio's buffer: lines reach the file only when the buffer fills.
void BM_KeptOpenBufferedWriter(benchmark::State& state) {
  std::string path = TaskTemp() + "/buffered.dbg";
  FILE* out = fopen(path.c_str(), "a");
  long n = 0;
  for (auto _ : state) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char timeText[32];
    strftime(timeText, sizeof(timeText), "%Y/%m/%d %H:%M:%S", &local);
    fprintf(out, "[%s][pid=%d][tid=%lu][module=%08x] [%35s(%4d)]:scanned %s (%ld bytes) in %d ms: %s\n", timeText,
            static_cast<int>(getpid()), static_cast<unsigned long>(pthread_self()), 3u, "kv_scan.cpp", 412, "mail4.box",
            ++n, 17, "no threat found");
  }
  fclose(out);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeptOpenBufferedWriter);

// The form the log had before: open for appending, one line, close.
void BM_OpenAppendClosePerLine(benchmark::State& state) {
  std::string path = TaskTemp() + "/perline.dbg";
  long n = 0;
  for (auto _ : state) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char timeText[32];
    strftime(timeText, sizeof(timeText), "%Y/%m/%d %H:%M:%S", &local);
    FILE* out = fopen(path.c_str(), "a+");
    fprintf(out, "[%s][pid=%d][tid=%lu][module=%08x] [%35s(%4d)]:scanned %s (%ld bytes) in %d ms: %s\n", timeText,
            static_cast<int>(getpid()), static_cast<unsigned long>(pthread_self()), 3u, "kv_scan.cpp", 412, "mail4.box",
            ++n, 17, "no threat found");
    fclose(out);
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenAppendClosePerLine);

}  // namespace
