// runtime.cpp - start and stop of the stand-in in a process: the data
// directory, the add-in quit handlers and the Extension Manager's hooks.
#include "notes/runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "nsfdb_connection_cache.h"
#include "nsfdb_internal.h"
#include "os_internal.h"
#include "runtime_internal.h"

namespace notes_sa {
namespace {

std::mutex g_runtime_mutex;  // guards the state below
int g_init_count = 0;
std::string g_data_directory;
std::string g_ini_path;  // "<g_data_directory>/notes.ini", set with it (read at every setting)
RuntimeHook g_start_hook = nullptr;
RuntimeHook g_stop_hook = nullptr;

// True when notes.ini is missing (a runtime without settings) or can be read.
bool IniReadableOrAbsent(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  ssize_t got;
  do {
    got = read(fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  close(fd);
  return got >= 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string MakeAbsolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  std::string absolute = cwd ? std::string(cwd) + "/" + path : path;
  std::free(cwd);
  return absolute;
}

}  // namespace

const std::string& DataDirectory() { return g_data_directory; }

const std::string& IniFilePath() { return g_ini_path; }

std::string ResolveDataPath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  if (!native.empty() && native[0] == '/') return native;
  return g_data_directory + "/" + native;
}

void SetRuntimeStartHook(RuntimeHook hook) { g_start_hook = hook; }
void SetRuntimeStopHook(RuntimeHook hook) { g_stop_hook = hook; }

}  // namespace notes_sa

using namespace notes_sa;

STATUS NotesInitExtended(int argc, char** argv) {
  RuntimeHook start_hook = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_runtime_mutex);
    if (g_init_count > 0) {
      ++g_init_count;
      return NOERROR;
    }
    std::string directory;
    if (argc > 1 && argv && argv[1] && argv[1][0] == '=') {
      directory = FolderOf(argv[1] + 1);
    } else if (const char* env = std::getenv("NOTES_DATA_DIR")) {
      directory = env;
    }
    if (directory.empty() || !IsDirectory(directory)) return ERR_SA_NO_DATA_DIRECTORY;
    // A notes.ini that is there but cannot be read would leave every
    // setting unset (no server name, no tasks, no scan): the runtime does
    // not start on it.
    if (!IniReadableOrAbsent(directory + "/notes.ini")) return ERR_SA_INI_UNREADABLE;
    g_data_directory = StripTrailingSlashes(MakeAbsolute(directory));
    g_ini_path = g_data_directory + "/notes.ini";
    g_init_count = 1;
    InstallQuitSignalHandlers();
    if (argc > 0 && argv) SetTaskNameFromProgram(argv[0]);
    InstallExtensionManagerHooks();
    start_hook = g_start_hook;
  }
  // Outside the lock: the Extension Manager's libraries may call back in.
  if (start_hook) start_hook();
  return NOERROR;
}

void NotesTerm(void) {
  RuntimeHook stop_hook = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_runtime_mutex);
    if (g_init_count == 0 || --g_init_count > 0) return;
    stop_hook = g_stop_hook;
  }
  if (stop_hook) stop_hook();
  RemoveStatusLines();  // a stopped runtime shows no task on the console
  // Connections kept for reuse close with the runtime (a test's data
  // directory goes with it).
  ConnectionCache::Instance().CloseIdle(std::chrono::milliseconds(0));
  std::lock_guard<std::mutex> guard(g_runtime_mutex);
  if (g_init_count == 0) {
    g_data_directory.clear();
    g_ini_path.clear();
  }
}

STATUS NotesInitThread(void) { return NOERROR; }
void NotesTermThread(void) {}

void OSGetDataDirectory(char* retPath) {
  if (!retPath) return;
  std::strncpy(retPath, g_data_directory.c_str(), 255);
  retPath[255] = '\0';
}

void OSGetIniFileName(char* retPath) {
  if (!retPath) return;
  std::string path = g_data_directory.empty() ? std::string() : IniFilePath();
  std::strncpy(retPath, path.c_str(), 255);
  retPath[255] = '\0';
}
