// noksi_wrapper.h - the virus-scan engine binding: archives taken apart
// member by member, objects embedded in OLE documents, extracted data read,
// and true data types of files and buffers.
//
// The engine library is loaded at run time. One binding (LbDynamicNoksi)
// is current at a time: loadNoksi makes a new one current (a reload), and
// the former one stays loaded until the last wrapper holding it is gone;
// unloadNoksi drops the current one at teardown. Host mutex 1 guards the
// current binding, the reference counts, the swap, the unloading and every
// NKQuit of a wrapper context.
//
// A CNoksiWrapper is the engine context of one use (one attachment, one
// nested member, one unpacking), used by one thread; the engine calls the
// wrapper's callbacks on that thread while scanResource or decompress run.
// A wrapper made while no engine is loaded, or whose context cannot be made,
// is unusable: no types (the file-type table's boundary), no decompression,
// no scanning, size and read -1, no version.
#ifndef LUMBRIN_API_NOKSI_WRAPPER_H
#define LUMBRIN_API_NOKSI_WRAPPER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "noksi/nkapi.h"

class CClassifyInfo;

// The host's load and unload callback: 0 before a load, 1 after it, 2
// before an unload, 3 after it, with (a copy of at most 511 characters of)
// the library path.
typedef void (*NoksiLoadNotify)(unsigned long stage, const char* path);

// One loaded engine library with its own engine context.
struct LbDynamicNoksi {
  char* path;
  void* library;  // dlopen handle
  NKCONTEXT context;
  char* version;
  int32_t patternFlag;  // patterns given and loaded, every optional entry point present
  int32_t refCount;     // wrappers using the binding
#define LB_NOKSI_ENTRY(name) decltype(&name) p##name;
#include "lumbrin/api/noksi_entries.def"
#undef LB_NOKSI_ENTRY
};

// A new binding of the library (null or empty path: none), or null when the
// library, a required entry point, NKInit or NKGetNKCInfo fails.
LbDynamicNoksi* lb_helpr_DynamicNoksi_new(const char* path, const char* patternPath);
void lb_helpr_DynamicNoksi_delete(LbDynamicNoksi* binding);

class CNoksiWrapper {
 public:
  // The engine context of one attachment (or unpacking): callbacks may be
  // null; keepExtracted keeps extracted members on disk without size limits.
  CNoksiWrapper(NKPROCESSFILECB processFile, NKPREEXTRACTCB preExtract, NKPOSTEXTRACTCB postExtract,
                NKOLEEMBEDCB oleEmbed, bool keepExtracted, CClassifyInfo* session);
  // A child context inside a running callback: it inherits the parent
  // context's settings and callbacks; postExtract is the one
  // resetPostExtractArchFunc sets again.
  explicit CNoksiWrapper(NKCONTEXT parent, NKPOSTEXTRACTCB postExtract = nullptr);
  ~CNoksiWrapper();
  CNoksiWrapper(const CNoksiWrapper&) = delete;
  CNoksiWrapper& operator=(const CNoksiWrapper&) = delete;

  bool IsUsable() const { return usable_; }
  // The wrapper's own engine context (0 when unusable).
  NKCONTEXT engineContext() const { return context_; }

  void scanResource(const char* name, const char* path, void* userData);
  void scanResource(const char* name, const char* data, size_t size, void* userData);
  void scanResource(RESOURCE* resource, void* userData);
  void decompress(const char* name, const char* path, void* userData);
  void decompress(const char* name, const char* data, size_t size, void* userData);
  void decompress(const char* name, RESOURCE* resource, void* userData);
  long getResourceSize(RESOURCE* resource);
  // Reads the resource from its start into buffer; the bytes read, or -1.
  long readResource(RESOURCE* resource, char* buffer, long size);
  const char* getNoksiVersion() const;
  void discardPostExtractArchFunc();
  void resetPostExtractArchFunc();
  // Row index of the file-type table, its boundary when unknown.
  int checkType(const char* name, const char* path);
  int checkType(const char* name, const char* data, size_t size);
  int checkType(RESOURCE* resource);
  // True when the engine's unpacking takes a file of the row's type apart
  // or looks into it for an archive an unpacker opens (the engine decides;
  // a type outside the table is unknown to it); false when unusable.
  bool isUnpackable(int row) const;
  // Applies the library's engine settings; the last result, -1 without binding.
  int t_InitNkSetting();

  // Loads the library (null or empty path: "libnoksi.so") and makes it the
  // current binding; false when it cannot be bound (the current stays).
  static bool loadNoksi(const char* path);
  // Unloads the current binding whatever its users: only when no scan runs.
  static void unloadNoksi();
  static void setLoadNotify(NoksiLoadNotify notify);

 private:
  int mapType(uint16_t type, uint16_t subType, const char* name) const;
  // Texts a RESOURCE points at while a call runs.
  struct ResourceTexts {
    std::string placeholder = "[n/a] Lumbrin memory scan";
    std::string name;
    std::string path;
  };
  bool open(const char* pathOrData, size_t size, bool memory, RESOURCE* resource, ResourceTexts* texts);

  NKPOSTEXTRACTCB postExtract_ = nullptr;
  bool usable_ = false;
  NKCONTEXT context_ = 0;
  LbDynamicNoksi* binding_ = nullptr;
};

#endif
