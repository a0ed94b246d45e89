// sa_faults_internal.h - the check a call makes before it does its work.
#ifndef NOTES_SRC_SA_FAULTS_INTERNAL_H
#define NOTES_SRC_SA_FAULTS_INTERNAL_H

#include "notes/global.h"

namespace notes_sa {

// True (with the status to answer) when a failure is armed for this call now.
bool ShouldFail(const char* call, STATUS* status);
// Writes a log line (nsfdb_internal.h).
void LogDbError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace notes_sa

#endif  // NOTES_SRC_SA_FAULTS_INTERNAL_H
