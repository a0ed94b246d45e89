// lb_error.h - the filtering library's internal exception and error words.
//
// Inside the library failures are thrown as CLbError carrying a 16-bit code;
// every exported entry catches it and reports the 32-bit KvlbErrorCode
// 0x81D10000 | code. Success is exactly 0x01D10000.
#ifndef LUMBRIN_API_LB_ERROR_H
#define LUMBRIN_API_LB_ERROR_H

#include <cstdint>

typedef uint32_t KvlbErrorCode;

enum KvErrorCodeIntegration : uint16_t {
  LB_ERR_NO_POLICY_ENGINE = 2,    // a scan option without DLP policy engine
  LB_ERR_NO_MEMORY = 5,           // memory ran out
  LB_ERR_BAD_HANDLE = 8,          // an argument was refused
  LB_ERR_BAD_OPTION = 0x0A,       // option key or value refused; no matching state
  LB_ERR_NO_SECTION = 0x0B,       // no open scan section under the handle
  LB_ERR_NO_WORK_FILE = 0x0D,     // no work-file name for a conversion
  LB_ERR_POLICY_ENUM = 0x11,      // the DLP policy enumeration file cannot be read
  LB_ERR_NO_TEMP_NAME = 23,       // no temp file name was made
  LB_ERR_OPEN_FILE = 24,          // a file did not open
  LB_ERR_SHORT_READ = 26,         // a content file was not read to its end
  LB_ERR_TIME_OUT = 0x25,         // the thread's scan time limit was exceeded
  LB_ERR_NO_SETTINGS = 0x26,      // a per-scan-option section before start-up
  LB_ERR_NO_FILTER_KIND = 0x1102, // no filter kind of that name
  LB_ERR_POLICY_CONVERT = 0x1109, // the XML DLP policy cannot be converted
  LB_ERR_NO_CONVERTER = 0x1301,   // no charset converter; unsupported media kind
  LB_ERR_HOME_MISSING = 0x1302,   // start-up refused
  LB_ERR_PREPARE = 0x1303,        // library not started, or a scan option not prepared
  LB_ERR_PUBLISH = 0x1304,        // a new section cannot be registered
  LB_ERR_BAD_FORMAT = 0x1305,     // filter refused; missing separator; sub-filter not built
  LB_ERR_NO_RESULT = 0x1306,      // a section without scan option or matching state
  LB_ERR_NO_UTF8 = 0x1307,        // a part cannot be converted to UTF-8
  LB_ERR_NO_RULE_TEXT = 0x1309,   // an imported rule file yields no rule text
  LB_ERR_NOKSI_LOAD = 0x130B,     // the virus-scan engine cannot be loaded
  LB_ERR_LIMIT = 0x1314,          // a decomposition limit, or a call record not allocated
  LB_ERR_DLP_START = 0x131A,      // the DLP engine cannot be started
};

const KvlbErrorCode kLbSuccessBase = 0x01D10000u;
const KvlbErrorCode kLbFailureBase = 0x81D10000u;
const KvlbErrorCode kLbSuccess = 0x01D10000u;

inline KvlbErrorCode lbFailureWord(uint16_t code) { return kLbFailureBase | code; }
inline bool lbFailed(KvlbErrorCode word) { return static_cast<int32_t>(word) < 0; }

class CLbError {
 public:
  // file: the raising source file; only the part from its last "/" is kept.
  CLbError(int code, const char* file, int line);
  virtual ~CLbError() {}

  KvlbErrorCode GetErrorCode() const { return lbFailureWord(static_cast<uint16_t>(code_)); }
  uint16_t GetCode() const { return static_cast<uint16_t>(code_); }
  const char* GetOccurFile() const { return file_; }
  int GetOccurLine() const { return line_; }

 private:
  int32_t code_;   // KvErrorCodeIntegration value
  char file_[64];  // raising file from its last "/" (included), at most 63 chars
  int line_;       // raising line
};

#define LB_THROW(code) throw CLbError((code), __FILE__, __LINE__)

#endif
