// engine_log.cpp - formatting engine log lines for the caller's callback.
#include "engine_log.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>

namespace delva {

// Formats log lines into a fixed buffer and hands them to a callback held, like the optional level
// check, in an atomic pointer, so that threads can log while another one swaps them.
std::atomic<KV_UF_LogCallback> EngineLog::log_{nullptr};
std::atomic<KV_UF_LogCheckCallback> EngineLog::check_{nullptr};

void EngineLog::Set(KV_UF_LogCallback log, KV_UF_LogCheckCallback check) {
  log_ = log;
  check_ = check;
}

void EngineLog::Write(int level, const char* file, int line, const char* function, const char* format, ...) {
  KV_UF_LogCallback log = log_.load();
  KV_UF_LogCheckCallback check = check_.load();
  if (log == nullptr || (check != nullptr && !check(level))) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 1023 characters plus the terminator.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  log(level, "delva", file, line, function, static_cast<unsigned long>(pthread_self()), text);
}

}  // namespace delva
