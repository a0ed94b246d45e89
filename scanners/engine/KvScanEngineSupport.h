// KvScanEngineSupport.h - what the two engine wrappers (NOKSIScanEngine and
// PLOMScanEngine) share: the debug lines of source "ScanEngine", the pattern
// read with recovery from a corrupt newest file, the three further patterns,
// and the version texts.
//
// Recovery: when the engine says the newest file of a pattern is corrupt
// (-3), that file is renamed "<file>.corrupted" (an older file of that name
// is replaced) and the read is tried again, so the engine now takes the next
// older file. Each pass moves one file away, so the loop ends: with no file
// left the engine's read or NKGetLastPattern fails and that error is returned.
#ifndef SCANNERS_ENGINE_KVSCANENGINESUPPORT_H
#define SCANNERS_ENGINE_KVSCANENGINESUPPORT_H

#include <stddef.h>

#include <string>

#include "KvCommonUtil.h"
#include "noksi/nkapi.h"

#define SCANENGINE_LOG(level, ...) KvCommonUtil::LogDebugMessage("ScanEngine", __LINE__, (level), __VA_ARGS__)

// The engine entry points a pattern read needs, taken from one binding.
struct KvPatternReader {
  decltype(&::NKReadVirusPattern) readVirusPattern;  // called under SimpleMutex::nk_lock
  decltype(&::NKGetLastPattern) getLastPattern;      // called without the lock
  const char* readName;                              // name in the error line ("NKReadVirusPattern")
};

class KvScanEngineSupport {
 public:
  // NKReadVirusPattern(handle, oldHandle, prefix) with the recovery above;
  // 0, the engine's error, or errno of a failed rename.
  static int ReadPattern(const KvPatternReader& reader, long handle, long oldHandle, const char* namePrefix,
                         const char* folder);
  // Loads "xwaptn.", "kvblack." and "kvwhite." into handle; failures are
  // only logged.
  static void ReadFurtherPatterns(const KvPatternReader& reader, long handle, const char* folder);
  // Renames folder/fileName to folder/fileName.corrupted; 0 or errno.
  static int MoveCorruptPattern(const char* folder, const char* fileName);

  // Version texts, translated to LMBCS into buf (at most len-1 bytes).
  static void EngineVersionText(const NKVERSION& version, char* buf, unsigned long len);
  static void PatternVersionText(unsigned version, char* buf, unsigned long len);
  static void EmptyText(char* buf, unsigned long len);

  // The newest version folder of a component kind (at most room bytes), or
  // the pattern folder; empty when there is none.
  static std::string LatestPath(int kind, size_t room);
};

#endif  // SCANNERS_ENGINE_KVSCANENGINESUPPORT_H
