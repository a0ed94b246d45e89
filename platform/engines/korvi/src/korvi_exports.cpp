// korvi_exports.cpp - the exported entry points of libkorvi.
//
// Thin C wrappers over the engine's classes: argument checks, ownership of
// the handles, and no exception ever leaving the library (a failure becomes
// KV_AS_E_INTERNAL). The engine keeps the contexts it made and frees them at
// KV_AS_uninitEngine; rule sets and metas are freed by their own calls.
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "content_extract.h"
#include "engine_context.h"
#include "engine_log.h"
#include "engine_version.h"
#include "korvi/korvi_api.h"
#include "mail_meta.h"
#include "rule_set.h"

namespace korvi {
namespace {

// The process-wide state behind the C calls: whether the engine is started, and the contexts it
// owns. Rule sets and metas are not tracked here.
class Engine {
 public:
  // The static is built on first use, and C++11 makes that safe when several threads arrive at
  // once.
  static Engine& Get() {
    static Engine engine;
    return engine;
  }
  // Library set-up runs before the lock is taken. A repeated start leaves existing contexts in
  // place.
  int Start() {
    ContentExtractor::InitLibraries();
    std::lock_guard<std::mutex> guard(lock_);
    started_ = true;
    return KV_AS_OK;
  }
  // Every context handle given out dangles after this, so callers must have finished all scans and
  // option calls first. The log is closed too and needs a new KV_AS_startLog after a restart.
  int Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    contexts_.clear();
    started_ = false;
    EngineLog::Get().Stop();
    return KV_AS_OK;
  }
  bool started() {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
  }
  // Returns a borrowed pointer, or null while the engine is not started. Contexts are held through
  // unique_ptr, so the vector may grow without moving them and handles stay valid until Stop.
  EngineContext* NewContext() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) return nullptr;
    contexts_.emplace_back(new EngineContext());
    return contexts_.back().get();
  }

 private:
  std::mutex lock_;  // guards the members below
  bool started_ = false;
  std::vector<std::unique_ptr<EngineContext>> contexts_;
};

// Runs the body and passes its status through; an exception is logged and falls out of the try to
// the KV_AS_E_INTERNAL below. Exceptions not derived from std::exception have no message to log,
// hence the second handler.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    EngineLog::Get().Write(kLogError, "internal failure: %s", e.what());
  } catch (...) {
    EngineLog::Get().Write(kLogError, "internal failure");
  }
  return KV_AS_E_INTERNAL;
}

}  // namespace
}  // namespace korvi

using korvi::Engine;
using korvi::EngineContext;
using korvi::EngineLog;
using korvi::Guarded;
using korvi::MailMeta;
using korvi::RuleSet;

extern "C" {

// Does not need a started engine, so a log can be opened first and record what initialization of
// rule sets reports.
KORVI_EXPORT int KV_AS_startLog(const char* path, int level, uint32_t max_bytes) {
  if (path == nullptr || *path == 0) return KV_AS_E_ARGUMENT;
  return Guarded([&] { return EngineLog::Get().Start(path, level, max_bytes) ? KV_AS_OK : KV_AS_E_LOG; });
}

KORVI_EXPORT int KV_AS_initEngine(void) {
  return Guarded([] { return Engine::Get().Start(); });
}

KORVI_EXPORT int KV_AS_uninitEngine(void) {
  return Guarded([] { return Engine::Get().Stop(); });
}

// *ctx is written only on success; a refused call leaves the caller's variable as it was.
KORVI_EXPORT int KV_AS_initCtx(KV_AS_CTX* ctx) {
  if (ctx == nullptr) return KV_AS_E_ARGUMENT;
  return Guarded([&] {
    EngineContext* context = Engine::Get().NewContext();
    // The lambda's return type is deduced, which requires all its returns to agree; the casts make
    // each one int.
    if (context == nullptr) return static_cast<int>(KV_AS_E_NOT_STARTED);
    *ctx = context;
    return static_cast<int>(KV_AS_OK);
  });
}

// A null context answers KV_AS_E_REFUSED, the same code as a bad option, not the KV_AS_E_ARGUMENT
// that other calls give for a null handle.
KORVI_EXPORT int KV_AS_setCtxOption(KV_AS_CTX ctx, int option, const void* value, int size) {
  if (ctx == nullptr) return KV_AS_E_REFUSED;
  return Guarded([&] { return static_cast<EngineContext*>(ctx)->SetOption(option, value, size); });
}

KORVI_EXPORT int KV_AS_initRuleSet(int flags, const char* rule_folder, const char* extra_folder,
                                   KV_AS_RULESET* rule_set) {
  (void)extra_folder;
  // No flags are defined here, so anything but 0 is refused. The arguments are checked before the
  // engine state, so a bad call answers KV_AS_E_ARGUMENT even when the engine is not started.
  if (flags != 0 || rule_folder == nullptr || *rule_folder == 0 || rule_set == nullptr) return KV_AS_E_ARGUMENT;
  if (!Engine::Get().started()) return KV_AS_E_NOT_STARTED;
  return Guarded([&] {
    // Held by unique_ptr so that a refused folder or an exception during loading frees the
    // half-built set.
    std::unique_ptr<RuleSet> rules(new RuleSet());
    std::string error;
    // The loader's own code goes back to the caller unchanged; its error text reaches only the
    // log.
    int rc = rules->Load(rule_folder, &error);
    if (rc != KV_AS_OK) {
      EngineLog::Get().Write(korvi::kLogError, "rule folder %s refused (%d): %s", rule_folder, rc, error.c_str());
      return rc;
    }
    // Logged while the pointer still owns the set: after release() it is null and could not be
    // read.
    EngineLog::Get().Write(korvi::kLogInfo, "rule folder %s loaded: version %d, patch %s, %zu rules", rule_folder,
                           rules->version(), rules->patch().c_str(), rules->rules().size());
    *rule_set = rules.release();
    return static_cast<int>(KV_AS_OK);
  });
}

// The set is deleted at once, with no count of its users, so no scan may still be running with it.
KORVI_EXPORT int KV_AS_uninitRuleSet(KV_AS_RULESET rule_set) {
  if (rule_set == nullptr) return KV_AS_E_ARGUMENT;
  delete static_cast<RuleSet*>(rule_set);
  return KV_AS_OK;
}

// Each output is optional: a null pointer skips that number. The call works without a started
// engine.
KORVI_EXPORT int KV_AS_getEngineVer(int* major, int* minor, int* build, int* revision) {
  if (major) *major = korvi::kEngineMajor;
  if (minor) *minor = korvi::kEngineMinor;
  if (build) *build = korvi::kEngineBuild;
  if (revision) *revision = korvi::kEngineRevision;
  return KV_AS_OK;
}

// The format numbers are constants of the engine, while the count, version and patch come from the
// loaded set. Null outputs are skipped.
KORVI_EXPORT int KV_AS_getRuleVer(KV_AS_RULESET rule_set, int* format_major, int* format_minor, int* rule_count,
                                  int* rule_version, char* patch, int patch_size) {
  if (rule_set == nullptr) return KV_AS_E_ARGUMENT;
  const RuleSet* rules = static_cast<const RuleSet*>(rule_set);
  if (format_major) *format_major = RuleSet::kFormatMajor;
  if (format_minor) *format_minor = RuleSet::kFormatMinor;
  if (rule_count) *rule_count = static_cast<int>(rules->rules().size());
  if (rule_version) *rule_version = rules->version();
  if (patch != nullptr && patch_size > 0) {
    // copy() adds no terminator, so one byte is kept for it: with patch_size 4, a patch "12345" is
    // returned as "123" plus NUL.
    size_t n = rules->patch().copy(patch, static_cast<size_t>(patch_size) - 1);
    patch[n] = 0;
  }
  return KV_AS_OK;
}

KORVI_EXPORT int KV_AS_initMeta(KV_AS_META* meta) {
  if (meta == nullptr) return KV_AS_E_ARGUMENT;
  return Guarded([&] {
    *meta = new MailMeta();
    return static_cast<int>(KV_AS_OK);
  });
}

// Frees the meta; the handle must not be used afterwards. KV_AS_cleanMeta is the call that keeps
// it allocated.
KORVI_EXPORT int KV_AS_uninitMeta(KV_AS_META meta) {
  if (meta == nullptr) return KV_AS_E_ARGUMENT;
  delete static_cast<MailMeta*>(meta);
  return KV_AS_OK;
}

KORVI_EXPORT int KV_AS_setMetaCallback(KV_AS_META meta, int id, void* callback, void* user) {
  if (meta == nullptr) return KV_AS_E_ARGUMENT;
  return static_cast<MailMeta*>(meta)->SetCallback(id, callback, user);
}

KORVI_EXPORT int KV_AS_addMetaContent(KV_AS_META meta, int kind, const void* record, int size) {
  // The size must match the record exactly, so a caller built with a different KV_AS_CONTENT
  // layout is refused before the pointer is cast and read.
  if (meta == nullptr || record == nullptr || kind != KV_AS_CONTENT_MAIL || size != sizeof(KV_AS_CONTENT)) {
    return KV_AS_E_ARGUMENT;
  }
  return Guarded([&] { return static_cast<MailMeta*>(meta)->AddContent(*static_cast<const KV_AS_CONTENT*>(record)); });
}

// The rule set and context are passed as const, while the meta is the object the scan works on.
// Handles are untyped pointers, so passing them in the wrong order cannot be detected here.
KORVI_EXPORT int KV_AS_scanContent(KV_AS_RULESET rule_set, KV_AS_CTX ctx, KV_AS_META meta) {
  if (rule_set == nullptr || ctx == nullptr || meta == nullptr) return KV_AS_E_ARGUMENT;
  return Guarded([&] {
    return static_cast<MailMeta*>(meta)->Scan(*static_cast<const RuleSet*>(rule_set),
                                              *static_cast<const EngineContext*>(ctx));
  });
}

KORVI_EXPORT int KV_AS_getMetaResult(KV_AS_META meta, int id, void* out, int* size) {
  if (meta == nullptr) return KV_AS_E_ARGUMENT;
  return static_cast<const MailMeta*>(meta)->GetResult(id, out, size);
}

// This call has no status to return, so a null meta answers a null pointer, which callers must
// check before using the text.
KORVI_EXPORT const char* KV_AS_getXHeader(KV_AS_META meta, int id) {
  if (meta == nullptr) return nullptr;
  return static_cast<const MailMeta*>(meta)->GetXHeader(id);
}

// The meta itself stays allocated, so KV_AS_uninitMeta is still due at the end.
KORVI_EXPORT int KV_AS_cleanMeta(KV_AS_META meta) {
  if (meta == nullptr) return KV_AS_E_ARGUMENT;
  static_cast<MailMeta*>(meta)->Clean();
  return KV_AS_OK;
}

}  // extern "C"
