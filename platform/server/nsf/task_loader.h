// task_loader.h - the program that runs a server task's shared library.
//
// Installed (as a copy) in the program folder under each task's name. The
// task name is the lower-cased base name of argv[0]; the loader opens
// "lib<task>.so" from its own folder, starts the Notes runtime, and calls
// the library's MainEntryPoint(module, argc, argv, restart block) - again
// with the same 32-word block, zero at the first call, whenever it answers
// 10240 - then stops the runtime. The loader never restarts a task that
// ended or crashed: that is left to whoever asks for it.
#ifndef PLATFORM_SERVER_TASK_LOADER_H
#define PLATFORM_SERVER_TASK_LOADER_H

#include <cstdint>
#include <string>

namespace domsim {

class TaskLoader {
 public:
  static constexpr int kRestartBlockWords = 32;
  static constexpr uint16_t kRestartRequest = 10240;

  // Task name from argv[0]: "/x/ZRNreal" -> "zrnreal".
  static std::string TaskNameOf(const char* argv0);
  // Runs the task; returns the process exit code (0 when the task's last
  // answer was 0). Prints why when the library cannot be loaded.
  static int Run(int argc, char** argv);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_TASK_LOADER_H
