// noksi_wrapper.cpp - the virus-scan engine library's load and reload, and
// the decompression binding (inert until an engine binding offers it).
#include "lumbrin/api/noksi_wrapper.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/common/dynamic_library.h"

namespace {
std::atomic<const NoksiEngineBinding*> g_binding{nullptr};
// Guarded by host mutex 1.
std::shared_ptr<NoksiLibrary> g_current;
NoksiLoadNotify g_notify = nullptr;

void notify(unsigned long stage, const std::string& path) {
  if (!g_notify) return;
  std::string shown = path.substr(0, 511);
  g_notify(stage, shown.c_str());
}
}  // namespace

NoksiLibrary::~NoksiLibrary() {
  if (!library) return;  // a load that failed unloads nothing
  notify(2, path);
  library.reset();
  notify(3, path);
}

void CNoksiWrapper::SetEngineBinding(const NoksiEngineBinding* binding) { g_binding = binding; }

bool CNoksiWrapper::loadNoksi(const char* path) {
  std::string file = path && *path ? path : "libnoksi.so";
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexNoksi, LB_LOCK_MUTEX, __FILE__, __LINE__);
  notify(0, file);
  std::shared_ptr<NoksiLibrary> loaded(new (std::nothrow) NoksiLibrary);
  bool ok = loaded != nullptr;
  if (ok) {
    try {
      loaded->library.reset(new DynamicLoadLibrary(file.c_str()));
      loaded->path = file;
    } catch (const DllLoadException& e) {
      LB_TRACEF(kLbTraceError, "load noksi library %s failed: %s", file.c_str(), e.m_message.c_str());
      ok = false;
    }
  }
  notify(1, file);
  if (!ok) return false;
  g_current = loaded;  // the former binding is unloaded once its last user lets go
  return true;
}

void CNoksiWrapper::unloadNoksi() {
  std::shared_ptr<NoksiLibrary> old;
  {
    CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexNoksi, LB_LOCK_MUTEX, __FILE__, __LINE__);
    old.swap(g_current);
  }
}

std::shared_ptr<NoksiLibrary> CNoksiWrapper::currentNoksi() {
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexNoksi, LB_LOCK_MUTEX, __FILE__, __LINE__);
  return g_current;
}

void CNoksiWrapper::setLoadNotify(NoksiLoadNotify callback) {
  CLockSentry guard(g_fLockOp, LB_SYNC_MUTEX, kLbMutexNoksi, LB_LOCK_MUTEX, __FILE__, __LINE__);
  g_notify = callback;
}

CNoksiWrapper::CNoksiWrapper(NoksiProcessFileCallback processFile, NoksiPreExtractCallback /*preExtract*/,
                             NoksiPostExtractCallback postExtract, NoksiOleCallback /*ole*/, bool ruleFileMode,
                             void* /*classifyInfo*/)
    : binding_(g_binding.load()), processFile_(processFile), postExtract_(postExtract), ruleFileMode_(ruleFileMode) {
  if (binding_ && !binding_->decompress) binding_ = nullptr;
}

int CNoksiWrapper::decompress(const char* name, const char* path, void* context) {
  if (!binding_) return -1;
  return binding_->decompress(name, path, context, processFile_, postExtract_, ruleFileMode_ ? 1 : 0);
}
