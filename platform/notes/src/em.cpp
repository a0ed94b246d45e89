// em.cpp - Extension Manager: registrations, notification with recursion
// ids, and the loading of the EXTMGR_ADDINS libraries at runtime start.
//
// Handlers are called without the registration lock held (a handler may
// register, or make an update that raises events itself); the set of
// recursion ids being served is kept per thread, so a handler's own update
// on the same thread does not call it again, while other threads are served.
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "em_internal.h"
#include "handle_table.h"
#include "notes/em.h"
#include "os_internal.h"
#include "runtime_internal.h"

namespace notes_sa {
namespace {

// Keeps one process-wide list of event handlers and calls the matching ones around an operation.
// At runtime start the hook opens the configured add-in libraries and runs their entry points,
// which can add handlers through EMRegister. EmNotify copies the matching registrations under the
// lock and calls them after releasing it. At runtime stop the list is emptied before the libraries
// are closed, because handler pointers may lead into their code.
struct Registration {
  HEMREGISTRATION handle;
  WORD event;
  DWORD flags;
  EMHANDLER handler;
  WORD recursion_id;
};

std::mutex g_em_mutex;  // guards g_registrations and g_libraries
std::vector<Registration> g_registrations;
std::vector<void*> g_libraries;
std::atomic<WORD> g_next_recursion_id{1};

// Works as a stack: guards end in the reverse order of their start, so pop_back removes the
// guard's own id.
thread_local std::vector<WORD> t_active_recursion_ids;

// Marks a recursion id as being served on this thread for its lifetime.
class RecursionGuard {
 public:
  explicit RecursionGuard(WORD id) { t_active_recursion_ids.push_back(id); }
  ~RecursionGuard() { t_active_recursion_ids.pop_back(); }
  // A copied guard would pop a second time and take away another guard's id.
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  static bool IsActive(WORD id) {
    for (WORD active : t_active_recursion_ids) {
      if (active == id) return true;
    }
    return false;
  }
};

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

void* OpenAddin(const std::string& name, std::string* error) {
  std::vector<std::string> candidates;
  if (name.find('/') != std::string::npos) {
    candidates.push_back(name);
  } else {
    std::string folder = ProgramDirectory();
    candidates.push_back(folder + "/" + name);
    // "abc" is tried as "abc" and then as "libabc.so" in the program folder; a name that already
    // contains ".so" is tried only as written.
    if (name.find(".so") == std::string::npos) candidates.push_back(folder + "/lib" + name + ".so");
  }
  for (const std::string& path : candidates) {
    // RTLD_NOW makes an unresolved function fail here, where the reason can be logged, rather than
    // at its first call. RTLD_LOCAL keeps the add-in's symbols out of the lookups of libraries
    // loaded later.
    if (void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return dl;
    const char* text = dlerror();
    *error = text ? text : "cannot be loaded";
  }
  return nullptr;
}

// An add-in that cannot be opened, lacks the entry point or returns an error is logged, and the
// loop goes on with the next name.
void LoadAddins() {
  std::string list;
  if (!IniFile::Get("EXTMGR_ADDINS", &list)) return;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = Trim(list.substr(start, comma - start));
    start = comma + 1;
    if (name.empty()) continue;
    std::string error;
    void* dl = OpenAddin(name, &error);
    if (!dl) {
      AppendConsoleLog("Extension Manager: could not load " + name + ": " + error);
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(g_em_mutex);
      // Recorded before the entry point is looked up, so a library that then fails to start is
      // still closed by UnloadAddins. The lock ends before entry() runs, since EMRegister takes
      // the same non-recursive mutex.
      g_libraries.push_back(dl);
    }
    using EntryPoint = STATUS (*)();
    auto entry = reinterpret_cast<EntryPoint>(dlsym(dl, "MainEntryPoint"));
    if (!entry) {
      AppendConsoleLog("Extension Manager: " + name + " has no MainEntryPoint");
      continue;
    }
    STATUS status = entry();
    if (status != NOERROR) {
      AppendConsoleLog("Extension Manager: " + name + " failed to start, status " + std::to_string(ERR(status)));
    }
  }
}

void UnloadAddins() {
  std::vector<void*> libraries;
  {
    std::lock_guard<std::mutex> guard(g_em_mutex);
    g_registrations.clear();
    // Swapped out so that dlclose runs without the lock: a library's own cleanup code may call
    // EMDeregister.
    libraries.swap(g_libraries);
  }
  for (void* dl : libraries) dlclose(dl);
}

}  // namespace

void InstallExtensionManagerHooks() {
  SetRuntimeStartHook(LoadAddins);
  SetRuntimeStopHook(UnloadAddins);
}

STATUS EmNotify(WORD eventId, WORD notificationType, STATUS opStatus, ...) {
  DWORD wanted = notificationType == EM_BEFORE ? EM_REG_BEFORE : EM_REG_AFTER;
  // The copy fixes the set for this round, so registering or deregistering from a handler affects
  // later notifications only.
  std::vector<Registration> matching;
  {
    std::lock_guard<std::mutex> guard(g_em_mutex);
    for (const Registration& registration : g_registrations) {
      if (registration.event == eventId && (registration.flags & wanted)) {
        matching.push_back(registration);
      }
    }
  }
  STATUS result = NOERROR;
  for (const Registration& registration : matching) {
    // The test is by id, not by handler: registrations that share an id are all skipped while one
    // of them runs on this thread.
    if (RecursionGuard::IsActive(registration.recursion_id)) continue;
    RecursionGuard guard(registration.recursion_id);
    EMRECORD record;
    record.EId = eventId;
    record.NotificationType = notificationType;
    record.Status = notificationType == EM_BEFORE ? NOERROR : opStatus;
    va_list args;
    // Started anew for each handler, because reading arguments uses the list up and the next
    // handler must begin at the first one.
    va_start(args, opStatus);
    va_copy(record.Ap, args);
    STATUS answer = registration.handler(&record);
    va_end(record.Ap);
    va_end(args);
    // The first answer that is neither NOERROR nor ERR_EM_CONTINUE is kept, and the remaining
    // handlers are still called.
    if (result == NOERROR && answer != NOERROR && ERR(answer) != ERR_EM_CONTINUE) result = answer;
  }
  return result;
}

bool EmHasHandler(WORD eventId, WORD notificationType) {
  const DWORD wanted = notificationType == EM_BEFORE ? EM_REG_BEFORE : EM_REG_AFTER;
  std::lock_guard<std::mutex> guard(g_em_mutex);
  for (const Registration& registration : g_registrations) {
    if (registration.event == eventId && (registration.flags & wanted)) return true;
  }
  return false;
}

// The answer holds only for the moment the lock is held; another thread may register or deregister
// right afterwards.
bool EmHasHandler(WORD eventId) {
  std::lock_guard<std::mutex> guard(g_em_mutex);
  for (const Registration& registration : g_registrations) {
    if (registration.event == eventId) return true;
  }
  return false;
}

}  // namespace notes_sa

using namespace notes_sa;

STATUS EMCreateRecursionID(WORD* retRecursionId) {
  if (!retRecursionId) return ERR_SA_BAD_ARGUMENT;
  WORD id = g_next_recursion_id.fetch_add(1);
  // The 16-bit counter wraps: after 65535 it yields 0, which is skipped, and ids start again at 1.
  if (id == 0) id = g_next_recursion_id.fetch_add(1);
  *retRecursionId = id;
  return NOERROR;
}

STATUS EMRegister(WORD eventId, DWORD flags, EMHANDLER handler, WORD recursionId, HEMREGISTRATION* retRegistration) {
  if (retRegistration) *retRegistration = 0;
  // The out pointer is required because the handle is what EMDeregister needs to find the entry
  // again.
  if (!handler || !retRegistration || !(flags & (EM_REG_BEFORE | EM_REG_AFTER))) {
    return ERR_SA_BAD_ARGUMENT;
  }
  HEMREGISTRATION handle = NextHandleNumber();
  std::lock_guard<std::mutex> guard(g_em_mutex);
  // Duplicates are not looked for: registering the same handler twice makes two entries with their
  // own handles, and both are called.
  g_registrations.push_back(Registration{handle, eventId, flags, handler, recursionId});
  *retRegistration = handle;
  return NOERROR;
}

STATUS EMDeregister(HEMREGISTRATION registration) {
  std::lock_guard<std::mutex> guard(g_em_mutex);
  for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it) {
    if (it->handle == registration) {
      g_registrations.erase(it);
      return NOERROR;
    }
  }
  return ERR_SA_INVALID_HANDLE;
}
