// The version folders "V<a.b.c.d>" of the installation: parsing, comparing,
// and finding the newest or oldest below a base folder. Plain file-system
// work without the Notes runtime, so that programs outside the server (the
// hotfix installer) use it too.
#include <stdio.h>
#include <string.h>

#include "KvBoundedText.h"
#include "KvPathUtil.h"
#include "KvZRNFileOpUtil.h"

namespace {

// Turns the last component of a path into four numbers and orders folders by these numbers. The
// newest and oldest look-ups share one walk over a "V*" pattern, while the count uses the same
// pattern but never parses a name. The caller owns the output buffer, and a look-up returns either
// that buffer or null.
struct Version {
  int part[4];
};

// Numeric order from the first part on: 10.0 ranks above 9.5, which a text comparison would
// reverse.
int Compare(const Version& a, const Version& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.part[i] != b.part[i]) return a.part[i] > b.part[i] ? 1 : -1;
  }
  return 0;
}

// The zeros matter for a null path, where KvParseVersionStr returns without touching its outputs.
Version Parse(const char* path) {
  Version v = {{0, 0, 0, 0}};
  KvParseVersionStr(path, &v.part[0], &v.part[1], &v.part[2], &v.part[3]);
  return v;
}

// "<base>[/]<sub>/V*" within 1024 bytes; false for a base of bad length.
bool VersionPattern(const char* base, const char* sub, char* pattern, size_t size) {
  if (base == nullptr) return false;
  size_t n = strlen(base);
  if (n < 1 || n > 1020) return false;
  kv_strncpy(pattern, base, size, (size_t)-1);
  if (base[n - 1] != '/' && base[n - 1] != '\\') kv_strncat(pattern, "/", size, (size_t)-1);
  kv_strncat(pattern, sub ? sub : "", size, (size_t)-1);
  kv_strncat(pattern, "/", size, (size_t)-1);
  kv_strncat(pattern, "V*", size, (size_t)-1);
  return true;
}

// Walks the version folders; keeps the strictly newer (or older) one.
char* FindVersionFolder(const char* base, const char* sub, char* out, size_t size, bool newest) {
  char pattern[1024];
  if (out == nullptr || size == 0 || !VersionPattern(base, sub, pattern, sizeof(pattern))) return nullptr;
  // The start value must be beaten strictly, so of two equal versions the one listed first stays.
  Version best = newest ? Version{{0, 0, 0, 0}} : Version{{32767, 32767, 32767, 32767}};
  bool found = false;
  KvZRNDirList listing(pattern);
  while (listing.hasNext()) {
    std::string entry = listing.getNext();
    if (!KvZRNFileOpUtil::isDir(entry.c_str())) continue;
    Version v = Parse(entry.c_str());
    int order = Compare(v, best);
    if ((newest && order > 0) || (!newest && order < 0)) {
      best = v;
      found = true;
      kv_strncpy(out, entry.c_str(), size, (size_t)-1);
    }
  }
  if (newest) return (found && best.part[0] > 0) ? out : nullptr;
  return found ? out : nullptr;
}

}  // namespace

void KvParseVersionStr(const char* path, int* major, int* minor, int* third, int* fourth) {
  if (path == nullptr) return;
  const char* slash = strrchr(path, '/');
  const char* last = slash ? slash + 1 : path;
  int a = 0, b = 0, c = 0, d = 0;
  // Skips one character, normally the V, without checking it. A path ending in a slash has an
  // empty last component and yields zeros.
  int read = last[0] ? sscanf(last + 1, "%d.%d.%d.%d", &a, &b, &c, &d) : 0;
  int parts[4] = {0, 0, 0, 0};
  switch (read) {
    case 1:
      parts[0] = a;
      break;
    case 2:
      parts[0] = a;
      parts[1] = b;
      break;
    case 3:
      parts[0] = a;
      parts[1] = b;
      parts[3] = c;
      break;  // a.b.c: c is the build
    case 4:
      parts[0] = a;
      parts[1] = b;
      parts[2] = c;
      parts[3] = d;
      break;
    default:
      break;
  }
  if (major) *major = parts[0];
  if (minor) *minor = parts[1];
  if (third) *third = parts[2];
  if (fourth) *fourth = parts[3];
}

int KvVersionStrCmp(const char* a, const char* b) { return Compare(Parse(a), Parse(b)); }

char* GetLatestPathN(const char* base, const char* sub, char* out, size_t size) {
  return FindVersionFolder(base, sub, out, size, true);
}

char* GetOldestPathN(const char* base, const char* sub, char* out, size_t size) {
  return FindVersionFolder(base, sub, out, size, false);
}

int GetPathCountN(const char* base, const char* sub) {
  char pattern[1024];
  // A bad base gives -1, which keeps it apart from 0 for a base without version folders.
  if (!VersionPattern(base, sub, pattern, sizeof(pattern))) return -1;
  int count = 0;
  KvZRNDirList listing(pattern);
  while (listing.hasNext()) {
    if (KvZRNFileOpUtil::isDir(listing.getNext().c_str())) ++count;
  }
  return count;
}

