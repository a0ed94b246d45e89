// KvScanEngineCallbacks.cpp - the callbacks registered on new engine handles.
#include "KvScanEngineCallbacks.h"

#include <atomic>

namespace {
// Keeps two callback pointers in atomics, so Register may run on one thread while ConfigureScan
// loads one on another; both are null until Register stores them.
std::atomic<NKPROCESSFILECB> gProcessFile{nullptr};
std::atomic<NKAFICB> gAdvancedFileInfo{nullptr};
}  // namespace

void KvScanEngineCallbacks::Register(NKPROCESSFILECB processFile, NKAFICB advancedFileInfo) {
  gProcessFile.store(processFile);
  gAdvancedFileInfo.store(advancedFileInfo);
}

NKPROCESSFILECB KvScanEngineCallbacks::ProcessFile() { return gProcessFile.load(); }
NKAFICB KvScanEngineCallbacks::AdvancedFileInfo() { return gAdvancedFileInfo.load(); }
