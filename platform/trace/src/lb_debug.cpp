// lb_debug.cpp - the tracing library: one level switch and serialised lines.
#include "lb_debug/lb_debug.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Formats trace lines and appends them to one shared stream. TraceA, DumpA and TraceDLPLog test
// the switch first, build their text in a stack buffer without a lock, and hand it to writeLine,
// which adds ids, level and source position under g_outLock. The switch and the id functions are
// atomics, so a call that is switched off takes no lock.
const int kDetailLevel = 80;  // the most detailed level the filtering library writes

std::atomic<int> g_enabled{0};
std::atomic<int> g_level{0};
std::atomic<LbDebugIdFunc> g_getPid{nullptr};
std::atomic<LbDebugIdFunc> g_getTid{nullptr};
pthread_mutex_t g_outLock = PTHREAD_MUTEX_INITIALIZER;
FILE* g_out = nullptr;  // null: standard error; guarded by g_outLock

int ownPid() { return static_cast<int>(getpid()); }
// The mask keeps 31 bits, so the id never prints as a negative number with %d.
int ownTid() { return static_cast<int>(pthread_self() & 0x7fffffff); }

const char* baseName(const char* file) {
  if (!file) return "";
  const char* slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}

// Writes one finished line under the output lock.
void writeLine(const char* file, int line, int level, const char* text) {
  LbDebugIdFunc pid = g_getPid.load();
  LbDebugIdFunc tid = g_getTid.load();
  pthread_mutex_lock(&g_outLock);
  FILE* out = g_out ? g_out : stderr;
  fprintf(out, "[%d][%d][%d][%s:%d] %s\n", pid ? pid() : ownPid(), tid ? tid() : ownTid(), level, baseName(file),
          line, text);
  // Flushed per line, so a reader sees it at once and a later crash does not lose it.
  fflush(out);
  pthread_mutex_unlock(&g_outLock);
}

}  // namespace

extern "C" int InitDebug(const char* outputPath, LbDebugIdFunc getPid, LbDebugIdFunc getTid, void*, void*) {
  g_getPid = getPid;
  g_getTid = getTid;
  const char* path = outputPath ? outputPath : getenv("LB_DEBUG_FILE");
  // Without a path the current output stays as it is and the call still succeeds; the id functions
  // have been replaced by then.
  if (!path || !*path) return 1;
  FILE* f = fopen(path, "a");
  if (!f) return 0;
  pthread_mutex_lock(&g_outLock);
  // The new file is already open, so a failed open keeps the old output. Closing under the lock
  // means no writer still holds the old stream.
  if (g_out) fclose(g_out);
  g_out = f;
  pthread_mutex_unlock(&g_outLock);
  return 1;
}

extern "C" void SetFlag(int enable, int level) {
  // The level goes first: a thread that sees tracing switched on then also sees the level meant
  // for it.
  g_level = level;
  g_enabled = enable ? 1 : 0;
}

extern "C" int IsEnable(int level) { return g_enabled.load() && level <= g_level.load() ? 1 : 0; }

extern "C" void TraceA(const char* file, int line, int level, const char* format, ...) {
  if (!IsEnable(level) || !format) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  // Text beyond 2047 characters is cut, not overrun.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  writeLine(file, line, level, text);
}

extern "C" void DumpA(const char* file, int line, int level, size_t count, const void* buffer) {
  if (!IsEnable(level) || !buffer) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  // With an eight-digit offset a full row takes 9 + 16 * 3 characters and the terminator, 58 of
  // these 64 bytes.
  char text[16 * 3 + 16];
  for (size_t i = 0; i < count; i += 16) {
    int used = snprintf(text, sizeof text, "%08zx ", i);
    for (size_t j = i; j < i + 16 && j < count; ++j) used += snprintf(text + used, sizeof text - used, " %02x", bytes[j]);
    writeLine(file, line, level, text);
  }
}

extern "C" int isEnableDLPLog(const char*) { return IsEnable(kDetailLevel); }

extern "C" int TraceDLPLog(int level, const char* file, int line, const char* format, va_list args) {
  // Errors (2) and syslog priorities up to error (3) are written whenever
  // tracing is on; everything else only at the most detailed level.
  const bool error = level == 2 || level == 3;
  if (!g_enabled.load() || !format) return 0;
  if (!error && !IsEnable(kDetailLevel)) return 0;
  char text[2048];
  int used = snprintf(text, sizeof text, "[DLP %d] ", level);
  va_list copy;
  va_copy(copy, args);
  // Formatting uses up the copy and leaves the caller's list untouched.
  vsnprintf(text + used, sizeof text - used, format, copy);
  va_end(copy);
  // The line carries this library's level, 20 or 80; the engine's own number survives in the "[DLP
  // n]" prefix.
  writeLine(file, line, error ? 20 : kDetailLevel, text);
  return 0;
}
