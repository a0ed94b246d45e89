// vxe_exports.cpp - the three entry points of the external entity
// validator library that the DLP engine loads from beside its
// entity-validation data file. Validator 16 is the IBAN check; every other
// number this library is asked about is accepted, as it would be without
// the library. Stateless and safe on any number of threads.
#include "iban_check.h"

#define VXE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int kIbanValidator = 16;
}

VXE_EXPORT int validate_external_entity_value_impl(int validatorId, const char* value, int len) {
  if (validatorId == kIbanValidator) return qxe_vxe::IsValidIban(value, len) ? 1 : 0;
  return 1;
}

// Nothing is held between calls.
VXE_EXPORT int validate_external_entity_free_res(void*) { return 0; }
VXE_EXPORT int validate_external_entity_set_cfg_path(const char*) { return 0; }
