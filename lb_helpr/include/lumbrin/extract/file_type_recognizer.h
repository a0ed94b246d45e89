// file_type_recognizer.h - file types told from a file's bytes, for the
// DLP file-attribute checks.
//
// The document-conversion kit types most documents but reports many
// engineering, archive and security formats only as unknown, binary, OLE or
// text, and cannot tell a rights-protected Office document. The recognizer
// refines such results: KVFileTypeRecognizer tests magic numbers in the
// first bytes (the first 2400 for the protected-document test), and
// KeywordFileTypeRecognizer searches a whole file window by window for a
// few identifying keywords with BMHPatternMatcher (Boyer-Moore-Horspool
// with a second shift table). Results are a DLP file class and the DLP
// general file type of a recognizer code (10000 to 10046).
//
// One recognizer serves every thread without a lock: after Init its only
// state is read. Every call keeps its buffers to itself and releases what
// it read before returning. Failures are return codes: -1 not ready or no
// input, -3 no room in the window, -4 no memory, -5 a file that cannot be
// opened or read.
#ifndef LUMBRIN_EXTRACT_FILE_TYPE_RECOGNIZER_H
#define LUMBRIN_EXTRACT_FILE_TYPE_RECOGNIZER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

struct tagFileTypeInfo {
  int32_t fileClass;  // DLP file class
  int32_t reserved;
  int32_t type;  // in: the kit's general type; out: a recognizer code mapped to a general type, or -1
  int32_t reserved2;
};

struct tagFileTypeKeyword {
  uint8_t caseSensitive;
  uint32_t size;
  uint8_t* bytes;  // owned copy (set_keyword), released by release_keyword
};

struct tagPatternMatchRecord {
  int32_t status;    // 0 found, -1 not found
  int32_t position;  // offset of the match
};

// The general file type of a recognizer code (the DLP engine's mapping);
// -1 for codes without one.
int lb_mapKVFileTypeToGeneralFileType(int code);
const char* getKVFileTypeName(int code);
bool CompareHeader(const uint8_t* data, size_t dataLength, const void* signature, size_t signatureLength);
int set_keyword(const void* bytes, uint32_t size, uint8_t caseSensitive, tagFileTypeKeyword& keyword);
void release_keyword(tagFileTypeKeyword& keyword);

class BMHPatternMatcher {
 public:
  // 0 (the record tells whether and where the keyword was found), or -4.
  int Match(const uint8_t* text, uint32_t length, const tagFileTypeKeyword& keyword,
            tagPatternMatchRecord& record) const;
};

class KeywordFileTypeRecognizer {
 public:
  // blockKilobytes <= 0 means 64.
  explicit KeywordFileTypeRecognizer(int blockKilobytes);
  int RecognizeFileType(tagFileTypeInfo& info, const char* path);
  int RecognizeFileType(tagFileTypeInfo& info, const uint8_t* buffer, size_t size);

  static constexpr uint32_t kOverlap = 4096;

 private:
  // Reads windows from `next` (returns bytes delivered, or -5 on a read error).
  template <typename Reader>
  int Search(tagFileTypeInfo& info, Reader next);
  // 1 found (result set), 0 not found, -4 no memory.
  int TestWindow(tagFileTypeInfo& info, const uint8_t* window, uint32_t length);

  uint32_t block_;
  BMHPatternMatcher matcher_;
};

class KVFileTypeRecognizer {
 public:
  KVFileTypeRecognizer() = default;
  ~KVFileTypeRecognizer() { Clear(); }
  KVFileTypeRecognizer(const KVFileTypeRecognizer&) = delete;
  KVFileTypeRecognizer& operator=(const KVFileTypeRecognizer&) = delete;
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* pointer) noexcept;

  int Init();
  void Clear() { ready_ = false; }
  bool ready() const { return ready_; }

  // File form: reads the first 298 bytes of the file.
  int RecognizeFileType(tagFileTypeInfo& info, const char* path, int mediaType);
  // Buffer form: media type 2 reads the header from the file named by the
  // pointer; any other tests the buffer of the given size.
  int RecognizeFileType(tagFileTypeInfo& info, const void* bufferOrPath, int mediaType, size_t size);
  // Size 0 searches the file named by the pointer, otherwise the buffer.
  int RecognizeFileTypeByKeyword(tagFileTypeInfo& info, const void* bufferOrPath, int mediaType, size_t size);
  const char* getFileTypeName(int code, int unused) const { return (void)unused, getKVFileTypeName(code); }
  // A zeroed buffer of length + 1 bytes holding up to length bytes of the
  // file; 0, -5 or -4 (then the buffer is null and the count 0).
  static int load_file_header(uint8_t** buffer, size_t* count, size_t length, const char* path);

 private:
  int Recognize(tagFileTypeInfo& info, const uint8_t* header, size_t size, const char* protectedPath);
  bool ready_ = false;
};

#endif
