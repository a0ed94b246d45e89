// noksi_wrapper.h - the virus-scan engine binding used to type files and to
// unpack archives.
//
// The process keeps one current binding of the engine library, replaced by
// loadNoksi and dropped by unloadNoksi; a binding stays loaded while a scan
// still uses it. Only the library load itself is done here; the engine's
// scanning entries are bound by the attachment processing that uses them.
// Until an engine binding offers decompression every wrapper is inert and
// decompress extracts nothing.
#ifndef LUMBRIN_API_NOKSI_WRAPPER_H
#define LUMBRIN_API_NOKSI_WRAPPER_H

#include <memory>
#include <string>

typedef int (*NoksiProcessFileCallback)(void* context, int status);
typedef int (*NoksiPreExtractCallback)(void* context, const char* resourceName);
typedef int (*NoksiPostExtractCallback)(void* context, const char* resourceName);
typedef int (*NoksiOleCallback)(void* context, const char* resourceName);
typedef void (*NoksiLoadNotify)(unsigned long stage, const char* path);

// What a bound engine supplies: unpack path, report each member's temp path.
struct NoksiEngineBinding {
  // Returns 0 on success; calls post(context, memberPath) per member.
  int (*decompress)(const char* name, const char* path, void* context, NoksiProcessFileCallback processFile,
                    NoksiPostExtractCallback post, int ruleFileMode);
};

class DynamicLoadLibrary;

// One loaded engine library; shared by the scans that use it.
struct NoksiLibrary {
  std::unique_ptr<DynamicLoadLibrary> library;
  std::string path;
  ~NoksiLibrary();
};

class CNoksiWrapper {
 public:
  CNoksiWrapper(NoksiProcessFileCallback processFile, NoksiPreExtractCallback preExtract,
                NoksiPostExtractCallback postExtract, NoksiOleCallback ole, bool ruleFileMode, void* classifyInfo);
  bool IsInert() const { return binding_ == nullptr; }
  int decompress(const char* name, const char* path, void* context);

  // Binds (or unbinds with null) the engine's decompression process-wide.
  static void SetEngineBinding(const NoksiEngineBinding* binding);

  // Loads the engine library (an empty or null path means "libnoksi.so")
  // and makes it the current binding; false when it cannot be loaded (the
  // current binding then stays). Takes host mutex 1.
  static bool loadNoksi(const char* path);
  static void unloadNoksi();
  // The current binding, kept loaded while the caller holds it.
  static std::shared_ptr<NoksiLibrary> currentNoksi();
  // Load notifications: 0/1 before/after a load, 2/3 before/after an unload.
  static void setLoadNotify(NoksiLoadNotify notify);

 private:
  const NoksiEngineBinding* binding_;
  NoksiProcessFileCallback processFile_;
  NoksiPostExtractCallback postExtract_;
  bool ruleFileMode_;
};

#endif
