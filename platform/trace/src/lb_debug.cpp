// lb_debug.cpp - the tracing library: module switches and serialised trace lines.
#include "lb_debug/lb_debug.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<unsigned char> g_flags[256];
pthread_mutex_t g_outLock = PTHREAD_MUTEX_INITIALIZER;
FILE* g_out = nullptr;  // null: standard error

FILE* output() { return g_out ? g_out : stderr; }

void applyFlagList(const char* list) {
  if (!list) return;
  if (strcmp(list, "all") == 0) {
    for (auto& f : g_flags) f = 1;
    return;
  }
  const char* p = list;
  while (*p) {
    char* end = nullptr;
    long module = strtol(p, &end, 10);
    if (end == p) break;
    if (module >= 0 && module < 256) g_flags[module] = 1;
    p = (*end == ',') ? end + 1 : end;
  }
}
}  // namespace

extern "C" int InitDebug(const char* outputPath) {
  applyFlagList(getenv("LB_DEBUG_FLAGS"));
  const char* path = outputPath ? outputPath : getenv("LB_DEBUG_FILE");
  if (!path) return 1;
  FILE* f = fopen(path, "a");
  if (!f) return 0;
  pthread_mutex_lock(&g_outLock);
  if (g_out) fclose(g_out);
  g_out = f;
  pthread_mutex_unlock(&g_outLock);
  return 1;
}

extern "C" void SetFlag(int module, int on) {
  if (module >= 0 && module < 256) g_flags[module] = on ? 1 : 0;
}

extern "C" int IsEnable(int module) { return (module >= 0 && module < 256) ? g_flags[module].load() : 0; }

extern "C" void TraceA(const char* file, int line, int module, const char* format, ...) {
  if (!IsEnable(module) || !format) return;
  const char* base = file ? strrchr(file, '/') : nullptr;
  base = base ? base + 1 : (file ? file : "");
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  pthread_mutex_lock(&g_outLock);
  fprintf(output(), "[%d][%s:%d] %s\n", module, base, line, text);
  fflush(output());
  pthread_mutex_unlock(&g_outLock);
}

extern "C" void DumpA(const char* file, int line, int module, const void* data, size_t length) {
  if (!IsEnable(module) || !data) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  pthread_mutex_lock(&g_outLock);
  fprintf(output(), "[%d][%s:%d] dump of %zu bytes\n", module, file ? file : "", line, length);
  for (size_t i = 0; i < length; i += 16) {
    fprintf(output(), "  %08zx ", i);
    for (size_t j = i; j < i + 16 && j < length; ++j) fprintf(output(), " %02x", bytes[j]);
    fputc('\n', output());
  }
  fflush(output());
  pthread_mutex_unlock(&g_outLock);
}
