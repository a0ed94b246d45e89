// engine_context.cpp - the handle registry and process-wide engine state.
#include "engine_context.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#ifndef NOKSI_ENGINE_VERSION
#define NOKSI_ENGINE_VERSION "9.8.0.1027"
#endif

namespace noksi {

namespace {

std::mutex g_registryMutex;
std::unordered_map<NKCONTEXT, std::shared_ptr<EngineContext>> g_contexts;  // guarded by g_registryMutex
// Each build numbers its handles in its own range, so that a handle of one
// engine given to the other is refused rather than taken for another handle.
#ifdef NOKSI_ADVANCED_THREAT
NKCONTEXT g_nextId = 0x504C0001;  // guarded by g_registryMutex
#else
NKCONTEXT g_nextId = 0x4E4B0001;  // guarded by g_registryMutex
#endif
std::atomic<int> g_characterEnv{NK_CHARENV_DEFAULT};

}  // namespace

ContextRegistry& ContextRegistry::Instance() {
  static ContextRegistry registry;
  return registry;
}

std::shared_ptr<EngineContext> ContextRegistry::Create(const std::shared_ptr<EngineContext>& parent) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  NKCONTEXT id = g_nextId++;
  auto context = std::make_shared<EngineContext>(id);
  if (parent) {
    context->settings() = parent->settings();
    context->set_patterns(parent->patterns());
  }
  g_contexts[id] = context;
  return context;
}

std::shared_ptr<EngineContext> ContextRegistry::Find(NKCONTEXT id) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  auto found = g_contexts.find(id);
  return found == g_contexts.end() ? nullptr : found->second;
}

bool ContextRegistry::Remove(NKCONTEXT id) {
  std::shared_ptr<EngineContext> removed;  // released after the lock
  std::lock_guard<std::mutex> lock(g_registryMutex);
  auto found = g_contexts.find(id);
  if (found == g_contexts.end()) return false;
  removed = std::move(found->second);
  g_contexts.erase(found);
  return true;
}

int CharacterEnvType() { return g_characterEnv.load(); }
void SetCharacterEnvType(int type) { g_characterEnv.store(type); }

void EngineVersion(NKVERSION* out) {
  memset(out, 0, sizeof(*out));
  sscanf(NOKSI_ENGINE_VERSION, "%d.%d.%d.%d", &out->major, &out->minor, &out->revision, &out->build);
  snprintf(out->text, sizeof(out->text), "%s", NOKSI_ENGINE_VERSION);
}

bool IsAdvancedThreatBuild() {
#ifdef NOKSI_ADVANCED_THREAT
  return true;
#else
  return false;
#endif
}

}  // namespace noksi
