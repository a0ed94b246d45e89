// engine_log.h - the engine's log, handed to the caller's callbacks.
// Levels: 0 error, 1 warning, 2 information, 3 debug, 4 trace.
#ifndef DELVA_ENGINE_LOG_H
#define DELVA_ENGINE_LOG_H

#include <atomic>

#include "delva/delva_api.h"

namespace delva {

class EngineLog {
 public:
  static void Set(KV_UF_LogCallback log, KV_UF_LogCheckCallback check);
  static void Write(int level, const char* file, int line, const char* function, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

 private:
  static std::atomic<KV_UF_LogCallback> log_;
  static std::atomic<KV_UF_LogCheckCallback> check_;
};

#define DELVA_LOG(level, ...) ::delva::EngineLog::Write((level), __FILE__, __LINE__, __func__, __VA_ARGS__)

}  // namespace delva

#endif  // DELVA_ENGINE_LOG_H
