// Path matching and base names shared by the scan tasks. Components are at
// most 255 bytes; a longer one never matches.
#include "KvPathMatch.h"

#include <string.h>

#include "KvCommonUtil.h"
#include "KvLMBCS.h"

namespace {

const size_t kMaxComponent = 255;

// Copies the component [begin, end) into out (256 bytes); false when longer.
bool TakeComponent(const char* begin, const char* end, char* out) {
  size_t length = static_cast<size_t>(end - begin);
  if (length > kMaxComponent) return false;
  memcpy(out, begin, length);
  out[length] = 0;
  return true;
}

// Walks folder and path component by component. With wholePath the walk
// must end in both at once (IsSamePath); otherwise the path may go deeper
// than the folder (IsInFolder).
int MatchComponents(const char* folder, const char* path, bool wholePath) {
  char folderPart[kMaxComponent + 1];
  char pathPart[kMaxComponent + 1];
  for (;;) {
    const char* folderSlash = MY_strchr(folder, '/');
    if (folderSlash == nullptr) {
      if (!wholePath && *folder == 0) return 1;  // every folder component matched
      if (strlen(folder) > kMaxComponent) {
        KVLOG1("[%s:%d] name of folder exceeds the limit!", __FILE__, __LINE__);
        return 0;
      }
      strcpy(folderPart, folder);
    } else if (!TakeComponent(folder, folderSlash, folderPart)) {
      KVLOG1("[%s:%d] name of folder exceeds the limit!", __FILE__, __LINE__);
      return 0;
    }
    const char* pathSlash = MY_strchr(path, '/');
    if (pathSlash == nullptr) {
      // The path's last component, the database file name.
      if (folderSlash != nullptr && folderSlash[1] != 0) return 0;  // folder deeper than path
      if (!wholePath && *path == 0) return 1;
      if (strlen(path) > kMaxComponent) return 0;
      return lmbcsMatch(path, folderPart) ? 1 : 0;
    }
    if (!TakeComponent(path, pathSlash, pathPart)) {
      KVLOG1("[%s:%d] name of File exceeds the limit!", __FILE__, __LINE__);
      return 0;
    }
    if (!lmbcsMatch(pathPart, folderPart)) return 0;
    if (folderSlash == nullptr) return wholePath ? 0 : 1;  // the path lies below the folder
    folder = folderSlash + 1;
    path = pathSlash + 1;
  }
}

}  // namespace

extern "C" int IsInFolder(const char* folder, const char* path) {
  if (folder == nullptr || path == nullptr) return 0;
  return MatchComponents(folder, path, false);
}

extern "C" int IsSamePath(const char* pattern, const char* path, unsigned patternLength) {
  if (pattern == nullptr || path == nullptr) return 0;
  if (strlen(path) != patternLength) return 0;
  if (strncmp(pattern, path, patternLength) == 0) return 1;
  return MatchComponents(pattern, path, true);
}

extern "C" int IsInFileList(const char* name, const char* list) {
  if (name == nullptr || list == nullptr) return 0;
  char entry[kMaxComponent + 1];
  const char* rest = list;
  for (;;) {
    const char* separator = MY_strchr(rest, ';');
    if (separator == nullptr) {
      kv_strncpy(entry, rest, sizeof entry, kMaxComponent);  // the last entry is cut
      return strcmp(entry, name) == 0 ? 1 : 0;
    }
    if (TakeComponent(rest, separator, entry) && strcmp(entry, name) == 0) return 1;
    rest = separator + 1;
  }
}

extern "C" void lmbcs_GetBaseName(const char* path, char* out, unsigned outSize) {
  if (out == nullptr || outSize == 0) return;
  if (path == nullptr) {
    out[0] = 0;
    return;
  }
  char text[1024];
  kv_strncpy(text, path, sizeof text, static_cast<size_t>(-1));
  const char* slash = MY_strrchr(text, '/');
  if (slash == nullptr) {
    kv_strncpy(out, text, outSize, static_cast<size_t>(-1));
    return;
  }
  kv_strncpy(out, slash + 1, outSize, static_cast<size_t>(-1));
}
