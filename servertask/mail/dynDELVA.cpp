// dynDELVA.cpp - run-time binding of the URL-filtering engine libdelva (34 entry points).
#include "dynDELVA.h"

#include "KvEngineBinding.h"

#define KV_DELVA_DEFINE(name) decltype(&::name) dynamic_##name = nullptr;
KV_DELVA_ENTRY_POINTS(KV_DELVA_DEFINE)
#undef KV_DELVA_DEFINE

namespace {

void* hDelva = nullptr;  // the open library, null while not loaded

#define KV_DELVA_ENTRY(name) {#name, reinterpret_cast<void**>(&dynamic_##name)},
const KvEngineEntry kEntries[] = {KV_DELVA_ENTRY_POINTS(KV_DELVA_ENTRY)};
#undef KV_DELVA_ENTRY

}  // namespace

int DELVA_dynamic_load(const char* path) {
  if (hDelva != nullptr) DELVA_dynamic_unload();
  int rc = KvEngineBinding::Open(path, &hDelva);
  if (rc != KvEngineBinding::kLoaded) return rc;
  return KvEngineBinding::Bind(&hDelva, kEntries, sizeof(kEntries) / sizeof(kEntries[0]));
}

int DELVA_dynamic_unload() {
  KvEngineBinding::Close(&hDelva);
  return 0;
}

bool DELVA_is_loaded() { return hDelva != nullptr; }
