// option_table.h - the library's named options and the per-scan-option
// override stores.
//
// A fixed table of keys, each with a type (text, boolean, integer), a
// default and, for integers, limits. Hosts set options by key before and
// after start-up; every part of the library reads them by key. A compiled
// scan option may carry its own values for a short list of keys
// (lb_SupCustOpts) and its own copies of five global settings
// (lb_SupCustGbls); readers that pass that scan option see them.
//
// No lock guards the table: hosts set options while no scan runs.
#ifndef LUMBRIN_API_OPTION_TABLE_H
#define LUMBRIN_API_OPTION_TABLE_H

#include <cstdint>
#include <string>

struct LbScanOption;

enum LbOptionType : int32_t { LB_OPT_TEXT = 0, LB_OPT_BOOL = 1, LB_OPT_INT = 2 };

// One value of a scan option's own option store.
struct tagLbScanOptionOpts {
  int32_t type = LB_OPT_TEXT;  // LbOptionType
  int32_t value = 0;           // booleans 1/0 and integers
  std::string text;            // text rows
  bool hasText = false;        // false: the process-wide text is read instead
  int32_t max = 0;
  int32_t min = 0;
};

// Sets every value from its default once; false when a copy cannot be made
// (the table then stays not set up).
bool lb_op_InitIniOptions();
// Frees the text values and marks the table not set up.
void lb_op_RelesaeIniOptions();
// Process-wide set: false for a null or unknown key or a refused value.
bool lb_op_SetOption(const char* key, const char* value);
bool lb_op_SetIniOption(const char* key, const char* value);

// Readers. With a scan option that holds an override for the key, the
// override answers; else the process-wide value. A key of another type, or
// no such key, answers the caller's default. The text stays valid until the
// value is set again.
const char* lb_op_GetIniOption_String(const char* key, const char* dflt, LbScanOption* option);
bool lb_op_GetIniOption_Bool(const char* key, bool dflt, LbScanOption* option);
int lb_op_GetIniOption_Integer(const char* key, int dflt, LbScanOption* option);

// Per-scan-option stores. setOption4SaaS parses the value into the override
// of the key (exact match; a key that matches no row stores nothing and
// answers true); false for a refused value. errorWord is not written.
bool setOption4SaaS(uint32_t* errorWord, const char* key, const char* value, LbScanOption* option);
bool setGlobalInfo4SaaS(uint32_t* errorWord, const char* key, const char* value, LbScanOption* option);
bool getGlobalInfo4SaaS_string(const char* key, std::string& out, LbScanOption* option);
bool getGlobalInfo4SaaS_integer(const char* key, uint32_t& out, LbScanOption* option);
bool getGlobalInfo4SaaS_bool(const char* key, bool& out, LbScanOption* option);

// The keys a scan option may override (compared without case), and the five
// global settings it may carry (compared exactly).
void lb_initSupCustOpts();
bool lb_IsSupCustOpt(const char* key);
bool lb_IsSupCustGbl(const char* key);

// Number of rows of the table (for tests and dumps).
int lb_op_GetOptionCount();

#endif
