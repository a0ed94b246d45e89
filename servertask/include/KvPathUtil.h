// Path helpers and version folders of the installation ("V<a.b.c.d>" folders
// of the program, the engines and the anti-spam rules; the highest wins).
#ifndef SERVERTASK_KVPATHUTIL_H
#define SERVERTASK_KVPATHUTIL_H

#include <stddef.h>

bool _IsAbsolutePath(const char* path);
// In place: '\' -> '/', one trailing '/' removed.
void MkCanonicalPath(char* path, bool unused = false);
// Full, resolved LMBCS path of path (relative to the data directory unless
// absolute); "" when it cannot be resolved for a reason other than absence.
char* _MakeFullPath(const char* path, char* out, unsigned size);

// Parses the version of a folder path's last component after its "V":
// a -> (a,0,0,0); a.b -> (a,b,0,0); a.b.c -> (a,b,0,c); a.b.c.d.
void KvParseVersionStr(const char* path, int* major, int* minor, int* third, int* fourth);
// 1 when a is the higher version, -1 when b is, 0 when equal.
int KvVersionStrCmp(const char* a, const char* b);
char* GetLatestPathN(const char* base, const char* sub, char* out, size_t size);
char* GetOldestPathN(const char* base, const char* sub, char* out, size_t size);
// Number of version folders; -1 for a base path of bad length.
int GetPathCountN(const char* base, const char* sub);

// Component kinds of KvGetLatestPath.
enum KvComponentKind {
  KV_COMPONENT_PROGRAM = 1,
  KV_COMPONENT_ENGINE_NOKSI = 2,
  KV_COMPONENT_ENGINE_KORVI = 3,
  KV_COMPONENT_ENGINE_DELVA = 4,
  KV_COMPONENT_PATTERN_NOKSI = 5,
  KV_COMPONENT_PATTERN_KORVI = 6,
  KV_COMPONENT_ENGINE_PLOM = 7
};
// Folder of a component under notes.ini PostsiftInstallPath, or null.
char* KvGetLatestPath(int kind, char* out, size_t size);

#endif  // SERVERTASK_KVPATHUTIL_H
