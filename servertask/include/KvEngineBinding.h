// KvEngineBinding.h - what the four engine bindings (dynNOKSI, dynPLOM,
// dynKORVI, dynDELVA) share: opening an engine library safely and filling
// its table of function pointers.
//
// An engine library is code run inside every scan task, so it is opened only
// from a place nobody else can write to. Before dlopen the library must:
//   - be given by an absolute path whose folder is a version folder
//     "V<a>.<b>.<c>.<d>" with a major version above 0 (the bare "/libx.so"
//     that a missing version folder leaves is refused);
//   - have no "." or ".." components;
//   - be a regular file, and it, its version folder and the three folders
//     above (component, kind, installation folder) must be owned by root or
//     by this process's user and writable by neither group nor others: the
//     folders as named, and again the file and folders a link resolves to.
// A refused library answers -1 like one that cannot be opened, with a debug
// log line saying why. dlopen's own text is not logged (callers log theirs).
#ifndef SERVERTASK_KVENGINEBINDING_H
#define SERVERTASK_KVENGINEBINDING_H

#include <stddef.h>

#include <string>

// One name to look up and the pointer that receives its address.
struct KvEngineEntry {
  const char* name;
  void** slot;
};

class KvEngineBinding {
 public:
  enum { kLoaded = 0, kCannotOpen = -1, kNameMissing = -2 };

  // Checks the library (above) and opens it with dlopen(path, RTLD_LAZY);
  // 0 with *handle set, or -1 with *handle untouched.
  static int Open(const char* path, void** handle);
  // Looks every entry up in order, storing each address before testing it;
  // at the first missing name: closes the library (handle cleared), -2.
  static int Bind(void** handle, const KvEngineEntry* entries, size_t count);
  // dlclose when open; the handle becomes null.
  static void Close(void** handle);

  // True when path may be opened; otherwise false with the reason.
  static bool IsTrustedLibrary(const char* path, std::string* reason);

  // The callers' library path: the newest version folder of component kind
  // (KvGetLatestPath, cut to room bytes; empty when there is none), then
  // "/" and file. Returns out.
  static char* LibraryPath(int kind, size_t room, const char* file, char* out, size_t size);
};

#endif  // SERVERTASK_KVENGINEBINDING_H
