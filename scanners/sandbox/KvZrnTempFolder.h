// KvZrnTempFolder - the task's temporary folder zrntemp (native path, no
// trailing "/"), where the sandbox scanners put their work files: the one
// the task's start-up made, else the data directory's; empty while the
// runtime does not know its data directory yet (callers ask again later).
#ifndef SCANNERS_SANDBOX_KVZRNTEMPFOLDER_H
#define SCANNERS_SANDBOX_KVZRNTEMPFOLDER_H

#include <string>

#include "KvZRNInit.h"
#include "notes/runtime.h"

inline std::string KvZrnTempFolder() {
  if (gZRNInit.tempDir[0] != '\0') return gZRNInit.tempDir;
  char dataDir[1024] = {0};
  OSGetDataDirectory(dataDir);
  if (dataDir[0] == '\0') return std::string();
  return std::string(dataDir) + "/zrntemp";
}

#endif  // SCANNERS_SANDBOX_KVZRNTEMPFOLDER_H
