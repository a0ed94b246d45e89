// Matching database paths against configured folders, paths and file lists
// (database ranges of rules and of the database scan), and taking a base
// name. Paths are LMBCS with "/" separators; components compare with the
// wildcard match of lmbcsMatch.
#ifndef REALSCAN_KVPATHMATCH_H
#define REALSCAN_KVPATHMATCH_H

#include "KvBoundedText.h"  // kv_strncpy, _CreateFullDataPath

extern "C" {
// 1 when the database path lies in the folder pattern (or below it).
int IsInFolder(const char* folder, const char* path);
// 1 when the path is the configured database path pattern of patternLength.
int IsSamePath(const char* pattern, const char* path, unsigned patternLength);
// 1 when name equals one entry of the ";"-separated list.
int IsInFileList(const char* name, const char* list);
// The part of path after its last "/" into out (outSize bytes).
void lmbcs_GetBaseName(const char* path, char* out, unsigned outSize);
}

#endif  // REALSCAN_KVPATHMATCH_H
