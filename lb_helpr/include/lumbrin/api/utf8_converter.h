// utf8_converter.h - text between a named charset and UTF-8, and
// case-insensitive comparison, through ICU bound at run time.
//
// A fixed charset table decides for each charset name whether its text
// needs an ICU conversion at all (ASCII and UTF-8 names do not), how the
// keyword engine tokenises it, and whether a GB2312 name is read as GB18030.
// ICU's converter functions are bound once per process by initICU from the
// common library; until then no converter pair can be made: conversions
// copy ASCII/UTF-8 text unchanged and fail for other charsets, and
// comparisons fall back to the C library.
#ifndef LUMBRIN_API_UTF8_CONVERTER_H
#define LUMBRIN_API_UTF8_CONVERTER_H

#include <cstddef>
#include <cstdint>

#include "lumbrin/common/lb_string.h"

struct UConverter;

// One row of the charset table.
struct tagCharsetInfo {
  const char* name;
  int32_t convertType;   // tagConvertType
  int32_t tokenizeType;  // tagTokenizeType
  int32_t gbFlag;        // 1: converted as "gb18030"
  int32_t reserved;
};

enum tagConvertType { LB_CONV_NONE = 0, LB_CONV_SINGLE_BYTE = 1, LB_CONV_MULTI_BYTE = 2 };
enum tagTokenizeType { LB_TOKEN_SINGLE = 1, LB_TOKEN_MULTI = 2 };

// The table sorted by name without regard to ASCII case (one instance).
class CCharsetMap {
 public:
  CCharsetMap();
  // The row of a name, or null. Names listed twice find their later row.
  const tagCharsetInfo* GetCharsetInfo(const char* name) const;
  static const tagCharsetInfo* FirstRow();
  static int RowCount();

 private:
  const tagCharsetInfo** sorted_;
  int count_;
};

class CUtf8Converter {
 public:
  enum tagCaseType { CASE_KEEP = 0, CASE_UPPER = 1, CASE_LOWER = 2 };

  // Binding words: 0 bound; 0x81D11B01 already bound or no path; 0x81D11B00
  // the library cannot be loaded; 0x81D11B02 an entry point is missing or
  // ICU's start-up failed.
  static uint32_t initICU(const char* commonPath);
  static int uninitICU();
  static bool IsICUBound();

  explicit CUtf8Converter(const char* charset);
  ~CUtf8Converter();
  CUtf8Converter(const CUtf8Converter&) = delete;
  CUtf8Converter& operator=(const CUtf8Converter&) = delete;

  // True when a converter pair was made for the charset.
  bool SetCharsetBaseOn(const char* charset);
  bool IsUsable() const { return from_ != nullptr; }
  bool IsSingleByte() const { return singleByte_; }
  int32_t GetLastError() const { return error_; }

  // Buffer form: length bytes of text into output (size bytes, terminated);
  // the length of the result, 0 on failure.
  size_t toUTF8(const char* text, size_t length, char* output, size_t size);
  // Text form: the NUL-terminated text converted and case-mapped into
  // result; result empty on failure.
  void toUTF8(const char* text, cString& result, int caseType);
  void fromUTF8(const cString& text, cString& result, int caseType);
  void fromUTF8(cString& text, int caseType);
  // Orders two texts of the charset without regard to case (full Unicode
  // folding); the C library's strcasecmp when a text does not convert. A
  // null text counts as empty.
  int strcasecmp(const char* a, unsigned lengthA, const char* b, unsigned lengthB) const;

  // True when the charset needs a multi-byte conversion; fills both kinds.
  static bool IfNeedToConvert(const char* charset, int& convertType, int& tokenizeType);
  const char* GetCharset(const char* charset);
  int GetFlag(const char* charset);

  static CCharsetMap m_mapCharset;

 private:
  // Converts with the two converters; 0 or ICU's error code.
  int convert(UConverter* from, UConverter* to, char* output, size_t& outputLength, const char* text, size_t length,
              int caseType) const;
  void closePair();

  UConverter* from_;  // the charset to UTF-16 (toUTF8) ...
  UConverter* to_;    // ... and UTF-16 to UTF-8
  bool singleByte_;
  const tagCharsetInfo* row_;
  int32_t error_;  // last ICU error; 1 when made without charset
  bool needsICU_;
};

#endif
