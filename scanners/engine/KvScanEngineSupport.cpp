// KvScanEngineSupport.cpp - pattern reads with corrupt-file recovery and the
// version texts shared by the two engine wrappers.
#include "KvScanEngineSupport.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "KvPathUtil.h"
#include "KvRWLock.h"
#include "KvStatusInfo.h"
#include "notes/nls.h"

namespace {

// Longest file path the recovery builds (the engine's own limit).
const size_t kMaxPatternPath = 2047;

// The further patterns, in load order, with their log names.
struct FurtherPattern {
  // Given to ReadPattern as the name prefix; the version getters of KvBoundScanEngine query by the
  // same texts.
  const char* prefix;
  // Used directly as a format string, so it must contain exactly one %d for the int result.
  const char* errorLine;
  const char* successLine;
};
const FurtherPattern kFurtherPatterns[] = {
    {"xwaptn.", "_readVirusPattern(KVA+) returned error: %d", "Scan Engine loaded KVA pattern successfully"},
    {"kvblack.", "_readVirusPattern(kvblack) returned error: %d", "Scan Engine loaded kvblack pattern successfully"},
    {"kvwhite.", "_readVirusPattern(kvwhite) returned error: %d", "Scan Engine loaded kvwhite pattern successfully"},
};

// Writes text to buf in LMBCS, cut to fit and always terminated. A null or zero-length buffer is
// left alone.
void TranslateToLmbcs(const char* text, char* buf, unsigned long len) {
  if (buf == nullptr || len == 0) return;
  // WORD has 16 bits: without the limit a len of 70000 would wrap to 4464.
  WORD room = len > 0xFFFF ? 0xFFFF : static_cast<WORD>(len);
  WORD written = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, text, static_cast<WORD>(strlen(text)), buf, room);
  // With room 8, 5 bytes written puts the terminator at index 5; 8 written puts it at index 7,
  // over the last byte.
  buf[written < room ? written : room - 1] = 0;
}

}  // namespace

// Reads a pattern, and while the engine reports it corrupt, renames the offending file and tries
// again. Every further round needs a successful rename; any other error, a failed lookup or a
// failed move ends the loop with its code. The lock covers the read alone, not the file work.
int KvScanEngineSupport::ReadPattern(const KvPatternReader& reader, long handle, long oldHandle, const char* namePrefix,
                                     const char* folder) {
  for (;;) {
    int result;
    {
      KvMutexGuard guard(SimpleMutex::nk_lock);
      result = reader.readVirusPattern(handle, oldHandle, namePrefix, nullptr);
    }
    if (result == NK_OK) return 0;
    SCANENGINE_LOG(0, "%s returned error: %d", reader.readName, result);
    if (result != NK_ERR_PATTERN_CORRUPT) return result;

    NKPtnCheckInfo info;
    memset(&info, 0, sizeof(info));
    int last = reader.getLastPattern(folder, namePrefix, &info, 0);
    if (last != NK_OK) {
      SCANENGINE_LOG(0, "NKGetLastPattern returned error: %d", last);
      return last;
    }
    // Ensures the name ends inside the array before it is used as a C string.
    info.fileName[sizeof(info.fileName) - 1] = 0;
    int moved = MoveCorruptPattern(folder, info.fileName);
    if (moved != 0) return moved;
  }
}

// One pattern's failure does not stop the next from being read, and the caller learns of it
// through the log alone.
void KvScanEngineSupport::ReadFurtherPatterns(const KvPatternReader& reader, long handle, const char* folder) {
  for (const FurtherPattern& pattern : kFurtherPatterns) {
    int result = ReadPattern(reader, handle, 0, pattern.prefix, folder);
    if (result != 0) {
      SCANENGINE_LOG(0, pattern.errorLine, result);
    } else {
      SCANENGINE_LOG(3, "%s", pattern.successLine);
    }
  }
}

// Returns 0 or an errno code. For folder "/ptn" and file "kvblack.101" it renames
// "/ptn/kvblack.101" to "/ptn/kvblack.101.corrupted". An empty file name is refused because the
// path built would be the folder itself.
int KvScanEngineSupport::MoveCorruptPattern(const char* folder, const char* fileName) {
  if (folder == nullptr || fileName == nullptr || fileName[0] == 0) return EINVAL;
  size_t folderLength = strnlen(folder, kMaxPatternPath + 1);
  if (folderLength > kMaxPatternPath) return ENAMETOOLONG;
  const char* separator = (folderLength == 0 || folder[folderLength - 1] == '/') ? "" : "/";
  // A path that does not fit is refused rather than cut: a cut path could
  // name another file.
  char corrupt[kMaxPatternPath + 1];
  int n = snprintf(corrupt, sizeof(corrupt), "%s%s%s", folder, separator, fileName);
  if (n < 0 || static_cast<size_t>(n) > kMaxPatternPath) return ENAMETOOLONG;
  char aside[kMaxPatternPath + 1];
  n = snprintf(aside, sizeof(aside), "%s.corrupted", corrupt);
  if (n < 0 || static_cast<size_t>(n) > kMaxPatternPath) return ENAMETOOLONG;

  unlink(aside);  // an older file moved aside under the same name gives way
  // The EIO fallback keeps a failure nonzero; a 0 would make ReadPattern retry with the corrupt
  // file still there.
  if (rename(corrupt, aside) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

void KvScanEngineSupport::EngineVersionText(const NKVERSION& version, char* buf, unsigned long len) {
  char text[48];
  // Major 12, minor 5 and build 1004 give "12.5.1004".
  snprintf(text, sizeof(text), "%d.%d.%d", version.major, version.minor, version.build);
  TranslateToLmbcs(text, buf, len);
}

void KvScanEngineSupport::PatternVersionText(unsigned version, char* buf, unsigned long len) {
  char text[48];
  KvStatusInfo::FormatVersionToDotStr(version, text, sizeof(text));
  TranslateToLmbcs(text, buf, len);
}

void KvScanEngineSupport::EmptyText(char* buf, unsigned long len) {
  if (buf != nullptr && len > 0) buf[0] = 0;
}

std::string KvScanEngineSupport::LatestPath(int kind, size_t room) {
  char folder[1025] = {0};
  // Limits room to the local array: 4096 becomes 1025.
  if (room > sizeof(folder)) room = sizeof(folder);
  if (KvGetLatestPath(kind, folder, room) == nullptr) return std::string();
  return std::string(folder);
}
