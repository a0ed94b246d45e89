// library_state.cpp - start and stop of the library (GMime is started once
// per process and kept), the memory bound and the temporary-file folder.
#include "library_state.h"

#include <gmime/gmime.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "kvmsg/kvmsg.h"

namespace kvmsg {
namespace {

std::mutex g_state_mutex;
int g_start_count = 0;         // guarded by g_state_mutex
bool g_gmime_started = false;  // guarded by g_state_mutex
std::atomic<uint64_t> g_memory_bound{2097152};
std::string g_temp_folder;  // guarded by g_state_mutex

}  // namespace

bool LibraryState::Start() {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  // GMime's own shutdown cannot be followed by a second start in the same
  // process, so it is started once and left running.
  if (!g_gmime_started) {
    g_mime_init();
    g_gmime_started = true;
  }
  ++g_start_count;
  return true;
}

void LibraryState::Stop() {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  if (g_start_count > 0) --g_start_count;
}

bool LibraryState::IsStarted() {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  return g_start_count > 0;
}

void LibraryState::SetMemoryBound(uint64_t bytes) { g_memory_bound.store(bytes); }
uint64_t LibraryState::MemoryBound() { return g_memory_bound.load(); }

void LibraryState::SetTempFolder(const char* path) {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  g_temp_folder = path ? path : "";
}

bool LibraryState::MakeTempFile(std::string* path) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    folder = g_temp_folder;
  }
  if (folder.empty()) {
    const char* env = std::getenv("TMPDIR");
    folder = (env && *env) ? env : "/tmp";
  }
  std::string pattern = folder + "/kvmsgXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  close(fd);
  *path = name.data();
  return true;
}

}  // namespace kvmsg

extern "C" {

KVMSG_API bool KvMsg_Initialize() { return kvmsg::LibraryState::Start(); }
KVMSG_API void KvMsg_UnInitialize() { kvmsg::LibraryState::Stop(); }
KVMSG_API void KvMsg_SetMaxBytesUsingMemResource(uint64_t bytes) { kvmsg::LibraryState::SetMemoryBound(bytes); }
KVMSG_API uint64_t KvMsg_GetMaxBytesUsingMemResource() { return kvmsg::LibraryState::MemoryBound(); }
KVMSG_API void KvMsg_SetTmpDirPath(const char* path) { kvmsg::LibraryState::SetTempFolder(path); }

}  // extern "C"
