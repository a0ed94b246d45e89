// lb_globals.cpp - library-wide start-up state: the host lock callback and id
// queries, the option table with its defaults, the default separators.
#include "lumbrin/api/lb_globals.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "lumbrin/api/lb_trace.h"
#include "lumbrin/common/file_handler.h"
#include "lumbrin/config/synonyms.h"
#include "lumbrin/expr/scan_option.h"

LbLockCallback g_fLockOp = nullptr;
LbGetIdFunc g_fpGetPid = lb_hf_getProcessId;
LbGetIdFunc g_fpGetTid = lb_hf_getThreadId;
char* g_szDefaultSeparators = nullptr;
uint8_t g_defaultSeparatorVector[32];
uint8_t g_headerSeparatorVector[32];

namespace {
struct OptionRow {
  const char* key;
  const char* dflt;
};
// The options the configuration layer and the keyword engine read.
const OptionRow kOptions[] = {
    {"TempPath", "temp"},
    {"DefaultSeparators", " \\t\\n\\r,."},
    {"MatchInfoNumLimitation", "32"},
    {"EnableAdvancedEventInfo", "0"},
    {"EnableMatchedContent", "0"},
    {"EnableJPFWRomanCharacterClass", "0"},
    {"AttachmentSizeScanDepth", "1"},
    {"DLP_EnableComplianceScan", "0"},
    {"RuleFileKeyPath", ""},
};

std::map<std::string, std::string>& optionValues() {
  static std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> v;
    for (const OptionRow& row : kOptions) v[row.key] = row.dflt;
    return v;
  }();
  return values;
}

void setBit(uint8_t* vector, unsigned char c) { vector[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); }
}  // namespace

int lb_hf_getProcessId() { return static_cast<int>(getpid()); }
int lb_hf_getThreadId() { return static_cast<int>(pthread_self() & 0x7fffffff); }

void lb_SetHostCallbacks(LbLockCallback lockOp, LbGetIdFunc getPid, LbGetIdFunc getTid) {
  if (!g_fLockOp) g_fLockOp = lockOp;
  g_fpGetPid = getPid ? getPid : lb_hf_getProcessId;
  g_fpGetTid = getTid ? getTid : lb_hf_getThreadId;
}

int lb_queryNumberOfLocks(int kind) { return kind == 0 ? kLbMutexCount : kind == 1 ? kLbRwLockCount : 0; }

const char* lb_op_GetIniOption_String(const char* key, const char* dflt, LbScanOption* option) {
  if (!key) return dflt;
  // A scan option may carry its own value of a library option; it wins over
  // the process-wide table for every reader that names that scan option.
  if (option) {
    auto own = option->optionOverrides.find(key);
    if (own != option->optionOverrides.end()) return own->second.c_str();
  }
  auto it = optionValues().find(key);
  return it == optionValues().end() ? dflt : it->second.c_str();
}

bool lb_op_GetIniOption_Bool(const char* key, bool dflt, LbScanOption* option) {
  const char* v = lb_op_GetIniOption_String(key, nullptr, option);
  if (!v) return dflt;
  return strtol(v, nullptr, 10) != 0 || strcasecmp(v, "true") == 0 || strcasecmp(v, "on") == 0;
}

int lb_op_GetIniOption_Integer(const char* key, int dflt, LbScanOption* option) {
  const char* v = lb_op_GetIniOption_String(key, nullptr, option);
  return v ? static_cast<int>(strtol(v, nullptr, 10)) : dflt;
}

bool lb_op_SetIniOption(const char* key, const char* value) {
  if (!key || !value) return false;
  auto it = optionValues().find(key);
  if (it == optionValues().end()) return false;
  it->second = value;
  return true;
}

void lb_InitializeGlobalVar() {
  const char* temp = lb_op_GetIniOption_String("TempPath", "temp", nullptr);
  CFileHandler::SetTempPath(temp);
  LB_TRACE(61, "[set temp path]: %s #<%s>#", temp, "lb_InitializeGlobalVar()");
  // Default separators: backslash-n, -r, -t stand for the control characters.
  const char* raw = lb_op_GetIniOption_String("DefaultSeparators", " \\t\\n\\r,.", nullptr);
  std::string text;
  for (const char* p = raw; *p; ++p) {
    if (p[0] == '\\' && (p[1] == 'n' || p[1] == 'r' || p[1] == 't')) {
      text += p[1] == 'n' ? '\n' : p[1] == 'r' ? '\r' : '\t';
      ++p;
    } else {
      text += *p;
    }
  }
  char* sorted = strdup(text.c_str());
  if (!sorted) return;
  lb_fs_SortCharacters(sorted);
  free(g_szDefaultSeparators);
  g_szDefaultSeparators = sorted;
  memset(g_defaultSeparatorVector, 0, sizeof g_defaultSeparatorVector);
  for (const char* p = sorted; *p; ++p) setBit(g_defaultSeparatorVector, static_cast<unsigned char>(*p));
  memcpy(g_headerSeparatorVector, g_defaultSeparatorVector, sizeof g_headerSeparatorVector);
  for (unsigned char c : {',', ';', '<', '>', '"'}) setBit(g_headerSeparatorVector, c);
}
