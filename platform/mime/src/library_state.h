// library_state.h - the process-wide settings of the MIME library: start
// count, memory-resource bound and folder for temporary files.
#ifndef KVMSG_LIBRARY_STATE_H
#define KVMSG_LIBRARY_STATE_H

#include <cstdint>
#include <string>

namespace kvmsg {

class LibraryState {
 public:
  static bool Start();
  static void Stop();
  static bool IsStarted();
  static void SetMemoryBound(uint64_t bytes);
  static uint64_t MemoryBound();
  static void SetTempFolder(const char* path);
  // Creates an empty temporary file in the library's folder; its path goes
  // to *path. False when none can be made.
  static bool MakeTempFile(std::string* path);
};

}  // namespace kvmsg

#endif  // KVMSG_LIBRARY_STATE_H
