// lb_error.h - the filtering library's internal exception and error words.
//
// Inside the library failures are thrown as CLbError carrying a 16-bit code;
// every exported entry catches it and reports the 32-bit KvlbErrorCode
// 0x81D10000 | code. Success words have the upper half 0x01D1.
#ifndef LUMBRIN_API_LB_ERROR_H
#define LUMBRIN_API_LB_ERROR_H

#include <cstdint>

typedef uint32_t KvlbErrorCode;

enum KvErrorCodeIntegration : uint16_t {
  LB_ERR_NO_MEMORY = 5,          // a copy or text did not fit, or memory ran out
  LB_ERR_BAD_HANDLE = 8,         // wrong handle kind or argument
  LB_ERR_NO_TEMP_NAME = 23,      // no temp file name was made
  LB_ERR_OPEN_FILE = 24,         // a file did not open
  LB_ERR_PREPARE = 0x1303,       // a scan option could not be prepared
  LB_ERR_BAD_FORMAT = 0x1305,    // missing separator / sub-filter not built
  LB_ERR_NO_RULE_TEXT = 0x1309,  // an imported rule file yields no rule text
};

const KvlbErrorCode kLbSuccessBase = 0x01D10000u;
const KvlbErrorCode kLbFailureBase = 0x81D10000u;

inline KvlbErrorCode lbFailureWord(uint16_t code) { return kLbFailureBase | code; }

class CLbError {
 public:
  // file: the raising source file; only the part from its last "/" is kept.
  CLbError(int code, const char* file, int line);

  KvlbErrorCode GetErrorCode() const { return lbFailureWord(code_); }
  uint16_t GetCode() const { return code_; }
  const char* GetOccurFile() const { return file_; }
  int GetOccurLine() const { return line_; }

 private:
  uint16_t code_;  // KvErrorCodeIntegration value
  char file_[64];  // raising file from its last "/" (included), at most 63 chars
  int line_;       // raising line
};

#define LB_THROW(code) throw CLbError((code), __FILE__, __LINE__)

#endif
