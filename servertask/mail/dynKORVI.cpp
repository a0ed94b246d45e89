// dynKORVI.cpp - run-time binding of the anti-spam engine libkorvi (17 entry points).
#include "dynKORVI.h"

#include "KvEngineBinding.h"

#define KV_KORVI_DEFINE(name) decltype(&::name) dynamic_##name = nullptr;
KV_KORVI_ENTRY_POINTS(KV_KORVI_DEFINE)
#undef KV_KORVI_DEFINE

namespace {

void* hKorvi = nullptr;  // the open library, null while not loaded

#define KV_KORVI_ENTRY(name) {#name, reinterpret_cast<void**>(&dynamic_##name)},
const KvEngineEntry kEntries[] = {KV_KORVI_ENTRY_POINTS(KV_KORVI_ENTRY)};
#undef KV_KORVI_ENTRY

}  // namespace

int KORVI_dynamic_load(const char* path) {
  if (hKorvi != nullptr) KORVI_dynamic_unload();
  int rc = KvEngineBinding::Open(path, &hKorvi);
  if (rc != KvEngineBinding::kLoaded) return rc;
  return KvEngineBinding::Bind(&hKorvi, kEntries, sizeof(kEntries) / sizeof(kEntries[0]));
}

int KORVI_dynamic_unload() {
  KvEngineBinding::Close(&hKorvi);
  return 0;
}

bool KORVI_is_loaded() { return hKorvi != nullptr; }
