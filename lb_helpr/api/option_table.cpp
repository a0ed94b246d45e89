// option_table.cpp - the option table, its set and get rules and the two
// override stores of a compiled scan option (see option_table.h).
#include "lumbrin/api/option_table.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumbrin/expr/scan_option.h"

namespace {

// One row of the static option table. The initializers are positional and max stands before min,
// so {"MatchInfoNumLimitation", LB_OPT_INT, "", 32, 5000, 1} means default 32, highest 5000,
// lowest 1. Swapping the two fields would still compile and would break the clamping of integer
// options.
struct tagLbSSetOption_ini {
  const char* key;
  // Decides which of the other fields count, and which getter answers for the row: a getter of
  // another type returns its caller's default.
  int32_t type;
  const char* defaultText;  // text rows
  int32_t defaultNumber;    // boolean and integer rows
  // Limits are read for integer rows only; text and boolean rows carry zeros here.
  int32_t max;
  int32_t min;
};

// The rows in table order. "RuleFileKeyPath" closes the table: the file that
// holds the key of imported rule files (kept out of the library's code).
const tagLbSSetOption_ini Option_ini_List[] = {
    {"TempPath", LB_OPT_TEXT, "temp", 0, 0, 0},
    {"HomePath", LB_OPT_TEXT, "./", 0, 0, 0},
    {"UseIncludeList", LB_OPT_BOOL, "", 0, 0, 0},
    {"EnableSkipAsciiFile", LB_OPT_BOOL, "", 0, 0, 0},
    {"SkippedAsciiFileList", LB_OPT_TEXT, "", 0, 0, 0},
    {"EnableIncludeAsciiFile", LB_OPT_BOOL, "", 0, 0, 0},
    {"IncludedAsciiFileList", LB_OPT_TEXT, "", 0, 0, 0},
    {"DefaultSeparators", LB_OPT_TEXT, " \t\n\r,.", 0, 0, 0},
    {"MatchInfoNumLimitation", LB_OPT_INT, "", 32, 5000, 1},
    {"EnableAdvancedEventInfo", LB_OPT_BOOL, "", 0, 0, 0},
    {"AttachmentSizeScanDepth", LB_OPT_INT, "", 1, 100, 0},
    {"AllowDecompressDepthZero", LB_OPT_BOOL, "", 0, 0, 0},
    {"IgnoreDecompressDepthError", LB_OPT_BOOL, "", 0, 0, 0},
    {"AllowScanEmbeddedBase64Attachment", LB_OPT_BOOL, "", 0, 0, 0},
    {"Noksi_Path", LB_OPT_TEXT, "libnoksi.so", 0, 0, 0},
    {"Noksi_NumLimitOfExtraction", LB_OPT_INT, "", 2000, 1000, 1},
    {"Noksi_ExtractToFile", LB_OPT_BOOL, "", 1, 0, 0},
    {"Noksi_SmartExtract", LB_OPT_BOOL, "", 0, 0, 0},
    {"Noksi_EnableOleExtraction", LB_OPT_BOOL, "", 0, 0, 0},
    {"Noksi_PatternPath", LB_OPT_TEXT, "./", 0, 0, 0},
    {"Noksi_EmbedScanLayer", LB_OPT_INT, "", 3, 20, 1},
    {"Kqd_mask", LB_OPT_INT, "", 0, 1073741824, 0},
    {"KQD_PDFSizeLimitation", LB_OPT_INT, "", 0, 10485670, 0},
    {"KQD_IsolateProcess", LB_OPT_BOOL, "", 0, 0, 0},
    {"KQD_IsolateProcessTimeout", LB_OPT_INT, "", 100, 1000, 1},
    {"KQD_IsolateExePath", LB_OPT_TEXT, "./", 0, 0, 0},
    {"KQD_ConcurrentExtract", LB_OPT_BOOL, "", 0, 0, 0},
    {"DLP_PATH", LB_OPT_TEXT, "Varnex.dll", 0, 0, 0},
    {"DLP_PatternPath", LB_OPT_TEXT, "./", 0, 0, 0},
    {"DLP_EnableComplianceScan", LB_OPT_BOOL, "", 0, 0, 0},
    {"DLP_PatternMatchInfoAll", LB_OPT_BOOL, "", 1, 0, 0},
    {"DLP_MaxScanSize", LB_OPT_INT, "", 6291456, 104857600, 0},
    {"DLP_MaxForensicDataSize", LB_OPT_INT, "", 100, 10485760, 100},
    {"DLP_ScanResultFormat", LB_OPT_TEXT, "plain_text", 0, 0, 0},
    {"DLP_EnableAllForensicDetail", LB_OPT_BOOL, "", 0, 0, 0},
    {"DLP_EnableDetailScanResult", LB_OPT_BOOL, "", 0, 0, 0},
    {"DLP_EnableBackSlashPath", LB_OPT_BOOL, "", 0, 0, 0},
    {"DLP_EnableScanContainerEmbedFile", LB_OPT_BOOL, "", 0, 0, 0},
    {"DLP_MaxFAScanSize", LB_OPT_INT, "", 2048, 10240, 100},
    {"PP_ExtUrl", LB_OPT_BOOL, "", 0, 0, 0},
    {"ExtractDocumentProperty", LB_OPT_BOOL, "", 1, 0, 0},
    {"DtSearchTempPath", LB_OPT_TEXT, "./", 0, 0, 0},
    {"DtSearchLogPath", LB_OPT_TEXT, "", 0, 0, 0},
    {"EnableMatchedContent", LB_OPT_BOOL, "", 0, 0, 0},
    {"EnableTempFileDebug", LB_OPT_BOOL, "", 0, 0, 0},
    {"EnableTextExtractCache", LB_OPT_BOOL, "", 0, 0, 0},
    {"ScanTimeLimit", LB_OPT_INT, "", 0, 99999999, 0},
    {"EnableTextExtractRamInput", LB_OPT_BOOL, "", 1, 0, 0},
    {"EnableTextExtractRamOutput", LB_OPT_BOOL, "", 1, 0, 0},
    {"TimerCheckGranularity", LB_OPT_INT, "", 0, 31, 0},
    {"EnableJPFWRomanCharacterClass", LB_OPT_BOOL, "", 0, 0, 0},
    {"TextFileExtList", LB_OPT_TEXT, "", 0, 0, 0},
    {"BypassKeywords", LB_OPT_TEXT, "", 0, 0, 0},
    {"EnableExtractPlainText", LB_OPT_BOOL, "", 0, 0, 0},
    {"KeepExtractWhenFail", LB_OPT_BOOL, "", 1, 0, 0},
    {"EnableStrictEntityMatch", LB_OPT_BOOL, "", 0, 0, 0},
    {"KeepOleExtractErrorCode", LB_OPT_BOOL, "", 0, 0, 0},
    {"RuleFileKeyPath", LB_OPT_TEXT, "", 0, 0, 0},
};
// Derived from the table, so a new row also resizes g_values. Both arrays share one index, which
// is what rowOf returns.
const int kRowCount = sizeof Option_ini_List / sizeof Option_ini_List[0];

// The current process-wide value of one row. Only the member that fits the row's type is used; the
// other stays null or 0.
struct OptionValue {
  char* text;  // text rows, malloc'd
  int32_t number;
};
// Static storage starts out zeroed, so releasing before any initialization just frees null
// pointers.
OptionValue g_values[kRowCount];
// Set only after every row holds its default. The set and get functions rely on it to load the
// table on first use.
bool bLbOption_was_initialized = false;

// Options that lb_IsSupCustOpt accepts. The names are matched there without regard to case, while
// the table lookup is exact, so spell them here as they stand in Option_ini_List.
const char* const kSupCustOpts[] = {
    "EnableAdvancedEventInfo",  "AttachmentSizeScanDepth",     "DLP_PatternMatchInfoAll",
    "DLP_MaxScanSize",          "DLP_MaxForensicDataSize",     "DLP_ScanResultFormat",
    "DLP_EnableAllForensicDetail", "DLP_EnableDetailScanResult", "DLP_EnableBackSlashPath",
    "DLP_EnableScanContainerEmbedFile", "DLP_MaxFAScanSize",   "PP_ExtUrl",
    "ExtractDocumentProperty",
};
// Setting names that lb_IsSupCustGbl accepts, in exact case. They have no row in the option table;
// their values live as plain text in a scan option's settingOverrides.
const char* const kSupCustGbls[] = {"DefaultCharset", "MaxDeComposeDepth", "MaxFrontScanSize", "MaxBackScanSize",
                                    "ExtractFileSizeLimit"};
std::vector<const char*> lb_SupCustOpts;

// The table's rows by key, the first row of a key kept: every option read
// looks its key up, several per extracted document.
class OptionRowIndex {
 public:
  // emplace does not overwrite, so a repeated key further down the table would never be reached by
  // name.
  OptionRowIndex() {
    for (int i = 0; i < kRowCount; ++i) rows_.emplace(Option_ini_List[i].key, i);
  }
  // Returns the row index or -1. The match is case-sensitive: "temppath" does not find "TempPath".
  int Find(const char* key) const {
    const auto found = rows_.find(std::string_view(key));
    return found == rows_.end() ? -1 : found->second;
  }

 private:
  // The views point at string literals, so they stay valid for the whole process and no key is
  // copied.
  std::unordered_map<std::string_view, int> rows_;  // keys of the static table
};

// Turns a key into the index shared by Option_ini_List and g_values, or -1 for a null or unknown
// key. The set and get functions go through here.
int rowOf(const char* key) {
  if (!key) return -1;
  // Readers that run before any set or start call (the keyword engine's own
  // tests, a scan option compiled before start-up) see the defaults.
  if (!bLbOption_was_initialized) lb_op_InitIniOptions();
  // Built once, on the first lookup. It holds only indexes of the constant table, not values, so
  // releasing and reloading the options does not make it stale.
  static const OptionRowIndex index;
  return index.Find(key);
}

// Reads a number the way strtol does and clamps it to [min, max].
int32_t clampedNumber(const char* value, int32_t min, int32_t max) {
  // Text without leading digits reads as 0 and is then clamped like any number: for the range 1 to
  // 5000, "abc" gives 1, "12x" gives 12 and "9999" gives 5000. The limits are tested on the long,
  // before the cast, so a huge number cannot wrap into the range.
  long n = strtol(value, nullptr, 10);
  if (n < min) return min;
  if (n > max) return max;
  return static_cast<int32_t>(n);
}

}  // namespace

// Loads the defaults once; later calls return true without touching values that were set
// meanwhile. If a text copy fails it returns false with the flag still clear, so the next call
// starts over.
bool lb_op_InitIniOptions() {
  if (bLbOption_was_initialized) return true;
  for (int i = 0; i < kRowCount; ++i) {
    g_values[i].text = nullptr;
    g_values[i].number = 0;
    const tagLbSSetOption_ini& row = Option_ini_List[i];
    if (row.type == LB_OPT_TEXT) {
      g_values[i].text = strdup(row.defaultText);
      if (!g_values[i].text) {
        // Undo the copies of the earlier rows. Number rows hold a null text, so freeing them too
        // does no harm.
        for (int k = i - 1; k >= 0; --k) {
          free(g_values[k].text);
          g_values[k].text = nullptr;
        }
        return false;
      }
    } else {
      g_values[i].number = row.defaultNumber;  // kept even outside the limits
    }
  }
  bLbOption_was_initialized = true;
  lb_initSupCustOpts();
  return true;
}

// Returns the table to its unloaded state. Values set before are lost, and pointers handed out by
// lb_op_GetIniOption_String from the table become invalid. The next lookup loads the defaults
// again.
void lb_op_RelesaeIniOptions() {
  for (OptionValue& v : g_values) {
    free(v.text);
    v.text = nullptr;
    v.number = 0;
  }
  bLbOption_was_initialized = false;
}

bool lb_op_SetOption(const char* key, const char* value) { return key && lb_op_SetIniOption(key, value); }

// Changes the process-wide value of an option. It returns false, with the old value kept, for an
// unknown key, a null value or text the row's type refuses.
bool lb_op_SetIniOption(const char* key, const char* value) {
  if (!lb_op_InitIniOptions()) return false;
  int i = rowOf(key);
  if (i < 0 || !value) return false;
  const tagLbSSetOption_ini& row = Option_ini_List[i];
  switch (row.type) {
    case LB_OPT_TEXT: {
      // Copy first, free second: a failed allocation leaves the old text in place, and a caller
      // may pass the very pointer it got from the getter.
      char* copy = strdup(value);
      if (!copy) return false;
      free(g_values[i].text);
      g_values[i].text = copy;
      return true;
    }
    case LB_OPT_BOOL:
      // Only the beginning is compared, ignoring case: "YES" and "yes,1" both switch on, "none"
      // switches off. The per-scan overrides in parseInto want the whole word instead.
      if (strncasecmp(value, "yes", 3) == 0) {
        g_values[i].number = 1;
      } else if (strncasecmp(value, "no", 2) == 0) {
        g_values[i].number = 0;
      } else {
        return false;
      }
      return true;
    default:
      // strtol would read an empty text as 0, so it is refused before it can replace the number.
      if (!*value) return false;
      g_values[i].number = clampedNumber(value, row.min, row.max);
      return true;
  }
}

namespace {

// Finds the scan option's own value for a key. The result points into the option's map, so it is
// good only as long as that entry exists; null means the process-wide value applies.
const tagLbScanOptionOpts* overrideOf(const char* key, LbScanOption* option) {
  if (!option) return nullptr;
  auto it = option->optionOverrides.find(key);
  return it == option->optionOverrides.end() ? nullptr : &it->second;
}

}  // namespace

// A scan option's override wins over the table, and the table over dflt. The returned pointer
// belongs to the override or the table: setting the same key again can invalidate it, so copy the
// text if it must last. A null key or null dflt gives null.
const char* lb_op_GetIniOption_String(const char* key, const char* dflt, LbScanOption* option) {
  if (!key || !dflt) return nullptr;
  int i = rowOf(key);
  if (i < 0 || Option_ini_List[i].type != LB_OPT_TEXT) return dflt;
  const tagLbScanOptionOpts* own = overrideOf(key, option);
  if (own && own->hasText) return own->text.c_str();
  return g_values[i].text ? g_values[i].text : dflt;
}

// A null key gives false, not dflt; dflt is for unknown keys and rows of another type. An override
// takes precedence over the table's number.
bool lb_op_GetIniOption_Bool(const char* key, bool dflt, LbScanOption* option) {
  if (!key) return false;
  int i = rowOf(key);
  if (i < 0 || Option_ini_List[i].type != LB_OPT_BOOL) return dflt;
  const tagLbScanOptionOpts* own = overrideOf(key, option);
  return (own ? own->value : g_values[i].number) == 1;
}

// Same order of precedence as the boolean getter, with 0 for a null key. An override was already
// clamped when it was stored, so no limits are applied here.
int lb_op_GetIniOption_Integer(const char* key, int dflt, LbScanOption* option) {
  if (!key) return 0;
  int i = rowOf(key);
  if (i < 0 || Option_ini_List[i].type != LB_OPT_INT) return dflt;
  const tagLbScanOptionOpts* own = overrideOf(key, option);
  return own ? own->value : g_values[i].number;
}

namespace {

// Parses a value into an override; false (override unchanged) when refused.
bool parseInto(tagLbScanOptionOpts& opts, const char* value) {
  if (!value) return false;
  switch (opts.type) {
    case LB_OPT_TEXT:
      opts.text = value;
      opts.hasText = true;
      return true;
    case LB_OPT_BOOL:
      // The whole word must match, in any case. Anything else is refused and leaves the override
      // as it was.
      if (strcasecmp(value, "yes") == 0) {
        opts.value = 1;
      } else if (strcasecmp(value, "no") == 0) {
        opts.value = 0;
      } else {
        return false;
      }
      return true;
    default:
      // The limits come from the override itself, which setOption4SaaS filled from the table row.
      opts.value = clampedNumber(value, opts.min, opts.max);
      return true;
  }
}

}  // namespace

// Stores a value for one scan option only and leaves the process-wide table alone. The first
// parameter is ignored.
bool setOption4SaaS(uint32_t*, const char* key, const char* value, LbScanOption* option) {
  if (!key || !value || !option) return false;
  auto own = option->optionOverrides.find(key);
  // A key that already has an override is updated in place; type and limits were copied when it
  // was created.
  if (own != option->optionOverrides.end()) return parseInto(own->second, value);
  int i = rowOf(key);
  if (i < 0) return true;  // passed the list, differs only in case: nothing stored
  const tagLbSSetOption_ini& row = Option_ini_List[i];
  tagLbScanOptionOpts opts;
  opts.type = row.type;
  opts.max = row.max;
  opts.min = row.min;
  if (row.type == LB_OPT_TEXT && g_values[i].text) {
    opts.text = g_values[i].text;
    opts.hasText = true;
  }
  // Parse before inserting. A refused value then leaves no entry behind, and the getters go on
  // using the process-wide value.
  if (!parseInto(opts, value)) return false;
  option->optionOverrides[key] = opts;
  return true;
}

// Keeps the raw text under the key without checking name or content. The text is interpreted only
// when one of the typed getters below reads it.
bool setGlobalInfo4SaaS(uint32_t*, const char* key, const char* value, LbScanOption* option) {
  if (!key || !value || !option) return false;
  option->settingOverrides[key] = value;
  return true;
}

// False means there is no such setting, and out is left untouched, so callers can preset a
// default. The integer and boolean getters build on this.
bool getGlobalInfo4SaaS_string(const char* key, std::string& out, LbScanOption* option) {
  if (!key || !option) return false;
  auto it = option->settingOverrides.find(key);
  if (it == option->settingOverrides.end()) return false;
  out = it->second;
  return true;
}

bool getGlobalInfo4SaaS_integer(const char* key, uint32_t& out, LbScanOption* option) {
  std::string text;
  if (!getGlobalInfo4SaaS_string(key, text, option)) return false;
  // No limits apply here, unlike the table's integers; text that holds no number yields 0 and
  // still counts as found.
  out = static_cast<uint32_t>(strtol(text.c_str(), nullptr, 10));
  return true;
}

// Besides a missing setting, any text other than yes or no returns false and leaves out alone.
bool getGlobalInfo4SaaS_bool(const char* key, bool& out, LbScanOption* option) {
  std::string text;
  if (!getGlobalInfo4SaaS_string(key, text, option)) return false;
  if (strcasecmp(text.c_str(), "yes") == 0) {
    out = true;
  } else if (strcasecmp(text.c_str(), "no") == 0) {
    out = false;
  } else {
    return false;
  }
  return true;
}

// assign replaces the content, so loading the options again after a release does not double the
// list.
void lb_initSupCustOpts() { lb_SupCustOpts.assign(std::begin(kSupCustOpts), std::end(kSupCustOpts)); }

// Searches the constant array rather than lb_SupCustOpts, so it works before the options are
// loaded. Case is ignored: "dlp_maxscansize" passes here but finds no row in setOption4SaaS, which
// then accepts it without storing anything.
bool lb_IsSupCustOpt(const char* key) {
  if (!key) return false;
  for (const char* k : kSupCustOpts)
    if (strcasecmp(k, key) == 0) return true;
  return false;
}

// Exact case is required, unlike in lb_IsSupCustOpt.
bool lb_IsSupCustGbl(const char* key) {
  if (!key) return false;
  for (const char* k : kSupCustGbls)
    if (strcmp(k, key) == 0) return true;
  return false;
}

int lb_op_GetOptionCount() { return kRowCount; }
