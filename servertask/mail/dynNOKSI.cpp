// dynNOKSI.cpp - run-time binding of the virus-scan engine libnoksi (256 entry points).
#include "dynNOKSI.h"

#include "KvEngineBinding.h"

#define KV_NOKSI_DEFINE(name) decltype(&::name) dynamic_##name = nullptr;
KV_NOKSI_ENTRY_POINTS(KV_NOKSI_DEFINE)
#undef KV_NOKSI_DEFINE

namespace {

void* hNoksi = nullptr;  // the open library, null while not loaded

// #name makes the looked-up text and the pointer come from the same list entry, so the two cannot
// drift apart.
#define KV_NOKSI_ENTRY(name) {#name, reinterpret_cast<void**>(&dynamic_##name)},
const KvEngineEntry kEntries[] = {KV_NOKSI_ENTRY_POINTS(KV_NOKSI_ENTRY)};
#undef KV_NOKSI_ENTRY

}  // namespace

// Needs hNoksi open. When a name is missing, Bind closes the library and nulls hNoksi, so
// NOKSI_is_loaded turns false.
int NOKSI_dynamic_mapfunctions() {
  return KvEngineBinding::Bind(&hNoksi, kEntries, sizeof(kEntries) / sizeof(kEntries[0]));
}

int NOKSI_dynamic_load(const char* path) {
  // Harmless when nothing is open, since Close skips a null handle.
  NOKSI_dynamic_unload();
  int rc = KvEngineBinding::Open(path, &hNoksi);
  if (rc != KvEngineBinding::kLoaded) return rc;
  return NOKSI_dynamic_mapfunctions();
}

int NOKSI_dynamic_unload() {
  KvEngineBinding::Close(&hNoksi);
  return 0;
}

bool NOKSI_is_loaded() { return hNoksi != nullptr; }
