// dynPLOM.cpp - run-time binding of the advanced-threat engine libplom: the
// libnoksi interface and two entry points of its own (258).
#include "dynPLOM.h"

#include "KvEngineBinding.h"

#define KV_PLOM_DEFINE(name) decltype(&::name) plom_##name = nullptr;
KV_NOKSI_ENTRY_POINTS(KV_PLOM_DEFINE)
KV_PLOM_EXTRA_ENTRY_POINTS(KV_PLOM_DEFINE)
#undef KV_PLOM_DEFINE

namespace {

void* hPLOM = nullptr;  // the open library, null while not loaded

#define KV_PLOM_ENTRY(name) {#name, reinterpret_cast<void**>(&plom_##name)},
const KvEngineEntry kEntries[] = {KV_NOKSI_ENTRY_POINTS(KV_PLOM_ENTRY) KV_PLOM_EXTRA_ENTRY_POINTS(KV_PLOM_ENTRY)};
#undef KV_PLOM_ENTRY

}  // namespace

int PLOM_mapfunctions() { return KvEngineBinding::Bind(&hPLOM, kEntries, sizeof(kEntries) / sizeof(kEntries[0])); }

int PLOM_load(const char* path) {
  PLOM_unload();
  int rc = KvEngineBinding::Open(path, &hPLOM);
  if (rc != KvEngineBinding::kLoaded) return rc;
  return PLOM_mapfunctions();
}

int PLOM_unload() {
  KvEngineBinding::Close(&hPLOM);
  return 0;
}

bool PLOM_is_loaded() { return hPLOM != nullptr; }
