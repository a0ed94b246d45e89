// text_extract_wrapper.h - the binding of the document-conversion kit
// (loaded at run time from g_textExtractLibPath, "libdtsearch.so"): text
// conversion of files and memory into UTF-8, and type detection that gives
// a document's DLP file class and general file type.
//
// The kit is bound once per process, at the first conversion or detection,
// under reader/writer lock 4 of the host lock callback (write) and the
// binding's own mutex; the binding, the type map and the file-type
// recognizer are then read without a lock by every converting thread. Each
// conversion has its own job, error handler, stream and output. Teardown
// (Uninit) unbinds; the next conversion binds again. A failed binding is
// tried again by the next call.
#ifndef LUMBRIN_EXTRACT_TEXT_EXTRACT_WRAPPER_H
#define LUMBRIN_EXTRACT_TEXT_EXTRACT_WRAPPER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "dtsearch/dts_kit.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/common/lb_string.h"

class CMediaBase;
class CClassifyInfo;
class DynamicLoadLibrary;
class KVFileTypeRecognizer;
struct tagFileTypeInfo;

// The kit library's path; tests point it at a built library.
extern char g_textExtractLibPath[1024];

struct TypeValPairTag {
  int32_t typeId;     // the kit's type id
  int32_t fileClass;  // DLP file class
  int32_t fileType;   // DLP general file type
};

// The kit's type ids 201 to 342 with their class and general type.
extern const TypeValPairTag gl_typeMap[];
extern const int gl_typeMapSize;

struct ExtParams {
  CClassifyInfo* session;  // whose scan option's overrides apply; may be null
};

// Text written by the kit into memory (EnableTextExtractRamOutput).
struct LbMemoryOutput {
  char* buffer;       // malloc(), grown by realloc()
  int32_t used;
  int32_t capacity;
};

// Content held in memory handed to the kit as a stream.
struct LbMemoryInput {
  const char* data;
  int64_t position;
  int64_t size;
};

class CTextExtractLibHelpr {
 public:
  // 0 when bound (or already bound); 0x81D11B03 when the library cannot be
  // loaded; 0x81D11B04 when a required entry point is missing.
  KvlbErrorCode Init(const char* path, CClassifyInfo* session);
  void Uninit();
  bool IsBound() const { return dtssConvertFile2 != nullptr; }
  // The words of Init's failures: no document's text can be read then, so
  // they are never taken for one document's (or archive member's) fault.
  static bool IsBindFailure(KvlbErrorCode word);

  decltype(&::dtssConvertFile2) dtssConvertFile2 = nullptr;
  decltype(&::dtssGetOptions) dtssGetOptions = nullptr;
  decltype(&::dtssSetOptions) dtssSetOptions = nullptr;
  decltype(&::dtssGetOptions2) dtssGetOptions2 = nullptr;
  decltype(&::dtssSetOptions2) dtssSetOptions2 = nullptr;
  decltype(&::dtsRegisterViewer) dtsRegisterViewer = nullptr;
  decltype(&::dtssDebugLogEx) dtssDebugLogEx = nullptr;

 private:
  void clearEntries();
  std::unique_ptr<DynamicLoadLibrary> library_;
};

class CTextExtractWrapper {
 public:
  static KvlbErrorCode Init(const char* path, CClassifyInfo* session);
  static void Uninit();

  // Type detection: false when the status was already negative, the binding
  // failed or the kit threw; true otherwise (also when the type stayed unknown).
  static bool getType(KvlbErrorCode* status, CMediaBase* media, int& fileType, int& fileClass, ExtParams& params,
                      const char* charset, const char* name);
  // Conversion into the output file, or into memoryOutput when given;
  // outputCharset becomes "UTF-8". False with the status set on failure.
  static bool getText(KvlbErrorCode* status, CMediaBase* media, const char* outputPath, const char* charset,
                      cString& outputCharset, ExtParams& params, const char* name, LbMemoryOutput* memoryOutput);

  static CTextExtractLibHelpr textExtractLibHelpr;
  static std::vector<TypeValPairTag> m_typeMap;  // 1002 entries, indexed by type id
  static KVFileTypeRecognizer* pKVFTypeRecog;

 private:
  static bool bindLazily(KvlbErrorCode* status, CClassifyInfo* session);
  static void fromMap(int typeId, int& fileType, int& fileClass);
};

// Stream and output callbacks handed to the kit.
void dtsStreamSeek(void* record, int64_t position);
long dtsStreamRead(void* record, void* buffer, long length);
int dtsOutputFun(void* record, const char* text, int length);

// Predicates of the type detection.
bool shd_call_KV_recognizer(int type);
bool is_KV_type(const tagFileTypeInfo& record);
bool shd_call_KV_keyword_recognizer(int type);
bool is_KV_keyword_type(const tagFileTypeInfo& record);
bool is_ascii_string(const char* text);
// 0 when the first `length` bytes agree (flag 0: ASCII letters without case).
int dlp_strncmp(int flag, const char* a, const char* b, size_t length);

#endif
