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

// Every entry point of every thread looks its handle up: behind one lock
// the lock's line moved between the cores at each call, and threads waited
// for one another. Handles are spread over shards by number (numbers are
// handed out in turn, so the handles that live at one time fall into
// different shards), each shard behind its own lock on its own cache line.
constexpr size_t kShards = 16;
struct alignas(64) Shard {
  std::mutex mutex;
  std::unordered_map<NKCONTEXT, std::shared_ptr<EngineContext>> contexts;  // guarded by mutex
};
Shard g_shards[kShards];
Shard& ShardOf(NKCONTEXT id) { return g_shards[static_cast<unsigned long>(id) % kShards]; }
// Each build numbers its handles in its own range, so that a handle of one
// engine given to the other is refused rather than taken for another handle.
#ifdef NOKSI_ADVANCED_THREAT
std::atomic<NKCONTEXT> g_nextId{0x504C0001};
#else
std::atomic<NKCONTEXT> g_nextId{0x4E4B0001};
#endif
std::atomic<int> g_characterEnv{NK_CHARENV_DEFAULT};

}  // namespace

ContextRegistry& ContextRegistry::Instance() {
  static ContextRegistry registry;
  return registry;
}

std::shared_ptr<EngineContext> ContextRegistry::Create(const std::shared_ptr<EngineContext>& parent) {
  const NKCONTEXT id = g_nextId.fetch_add(1, std::memory_order_relaxed);
  auto context = std::make_shared<EngineContext>(id);
  if (parent) {
    context->settings() = parent->settings();
    context->set_patterns(parent->patterns());
  }
  Shard& shard = ShardOf(id);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.contexts[id] = context;
  return context;
}

std::shared_ptr<EngineContext> ContextRegistry::Find(NKCONTEXT id) {
  Shard& shard = ShardOf(id);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto found = shard.contexts.find(id);
  return found == shard.contexts.end() ? nullptr : found->second;
}

bool ContextRegistry::Remove(NKCONTEXT id) {
  std::shared_ptr<EngineContext> removed;  // released after the lock
  Shard& shard = ShardOf(id);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto found = shard.contexts.find(id);
  if (found == shard.contexts.end()) return false;
  removed = std::move(found->second);
  shard.contexts.erase(found);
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
