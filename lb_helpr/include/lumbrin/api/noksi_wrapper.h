// noksi_wrapper.h - the virus-scan engine binding used to unpack archives.
//
// The engine is bound at run time by the message dispatch layer; until it is,
// every wrapper is inert and decompress extracts nothing.
#ifndef LUMBRIN_API_NOKSI_WRAPPER_H
#define LUMBRIN_API_NOKSI_WRAPPER_H

typedef int (*NoksiProcessFileCallback)(void* context, int status);
typedef int (*NoksiPreExtractCallback)(void* context, const char* resourceName);
typedef int (*NoksiPostExtractCallback)(void* context, const char* resourceName);
typedef int (*NoksiOleCallback)(void* context, const char* resourceName);

// What a bound engine supplies: unpack path, report each member's temp path.
struct NoksiEngineBinding {
  // Returns 0 on success; calls post(context, memberPath) per member.
  int (*decompress)(const char* name, const char* path, void* context, NoksiProcessFileCallback processFile,
                    NoksiPostExtractCallback post, int ruleFileMode);
};

class CNoksiWrapper {
 public:
  CNoksiWrapper(NoksiProcessFileCallback processFile, NoksiPreExtractCallback preExtract,
                NoksiPostExtractCallback postExtract, NoksiOleCallback ole, bool ruleFileMode, void* classifyInfo);
  bool IsInert() const { return binding_ == nullptr; }
  int decompress(const char* name, const char* path, void* context);

  // Binds (or unbinds with null) the engine process-wide.
  static void SetEngineBinding(const NoksiEngineBinding* binding);

 private:
  const NoksiEngineBinding* binding_;
  NoksiProcessFileCallback processFile_;
  NoksiPostExtractCallback postExtract_;
  bool ruleFileMode_;
};

#endif
