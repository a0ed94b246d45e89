// kvu_exports.cpp - the exported C interface of libkvpexline.
#include <stdio.h>

#include <new>

#include "kvu_context.h"
#include "kvpexline/kvupdate.h"

extern "C" {

KVU_HANDLE KvuCreateContext(int) {
  return new (std::nothrow) kvu::UpdateContext();
}

int KvuSetPropertyEx(const char* name, const char* value, KVU_HANDLE handle) {
  if (name == nullptr || value == nullptr || handle == nullptr) return -1;
  return static_cast<kvu::UpdateContext*>(handle)->SetProperty(name, value);
}

uint32_t KvuUpdateEx(KvuComponentRecord* records, uint32_t count,
                                                            const KvuParameter* parameter, uint32_t options, uint32_t,
                                                            void*, KVU_HANDLE handle) {
  if (handle == nullptr || parameter == nullptr) return KVU_ERR_PARAMETER;
  auto* context = static_cast<kvu::UpdateContext*>(handle);
  try {
    uint32_t code = context->Update(records, count, *parameter, options);
    // The caller learns only the code; the reason goes to the process's
    // error output (the server console log of a task).
    if (code != KVU_OK && code != KVU_OK_NOT_OFFERED)
      fprintf(stderr, "kvpexline: update pass failed (%u): %s\n", code, context->lastError().c_str());
    return code;
  } catch (const std::bad_alloc&) {
    return KVU_ERR_WRITE;
  }
}

void KvuReleaseContext(KVU_HANDLE handle) {
  delete static_cast<kvu::UpdateContext*>(handle);
}

}  // extern "C"
