// em_test_addin.cpp - an Extension Manager library for the tests: its
// MainEntryPoint registers one handler for note updates (before and after)
// that appends what it sees to the file named by EM_TEST_OUTPUT. It links
// nothing: the test program exports the API it calls.
#include <cstdio>
#include <cstdlib>

#include "notes/em.h"

namespace {

WORD g_recursion_id = 0;

STATUS RecordEvent(EMRECORD* record) {
  DHANDLE note = va_arg(record->Ap, DHANDLE);
  int flags = va_arg(record->Ap, int);
  if (const char* path = std::getenv("EM_TEST_OUTPUT")) {
    if (FILE* out = std::fopen(path, "a")) {
      std::fprintf(out, "event=%u type=%u status=%u note=%u flags=0x%x\n", record->EId, record->NotificationType,
                   record->Status, note, static_cast<unsigned>(flags));
      std::fclose(out);
    }
  }
  return ERR_EM_CONTINUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void) {
  STATUS status = EMCreateRecursionID(&g_recursion_id);
  if (status != NOERROR) return status;
  HEMREGISTRATION registration;
  return EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE | EM_REG_AFTER, RecordEvent, g_recursion_id, &registration);
}
