// korvi_api.h - programming interface of libkorvi, the anti-spam engine.
//
// The engine is loaded at run time (dlopen) and reached through function
// pointers; this header gives the exported names their types, the records
// passed across, the option, result and header ids, and the status codes.
//
// Every entry point answers an int: 1 (or another value above 0) is success,
// 0 or a negative KV_AS_E_* code is failure. No entry point throws.
//
// Objects:
//   engine   process-wide, KV_AS_initEngine / KV_AS_uninitEngine.
//   context  KV_AS_initCtx; options shared by every scan (may be changed while
//            other threads scan: option 303 is read once per scan).
//   rule set KV_AS_initRuleSet loads a rule folder; read-only afterwards and
//            shared by all threads.
//   meta     one per scanning thread: the headers and bodies of one mail
//            (KV_AS_addMetaContent), the verdict after KV_AS_scanContent,
//            emptied by KV_AS_cleanMeta.
//
// Rule folders are described in platform/engines/korvi/README.md.
#ifndef KORVI_KORVI_API_H
#define KORVI_KORVI_API_H

#include <stdint.h>

#define KORVI_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KV_AS_CTX;
typedef void* KV_AS_RULESET;
typedef void* KV_AS_META;

// Status codes (besides 1 = success).
enum {
  KV_AS_OK = 1,
  KV_AS_E_REFUSED = 0,         // option refused (unknown id, bad size or value)
  KV_AS_E_ARGUMENT = -1,       // null or malformed argument
  KV_AS_E_NOT_STARTED = -2,    // KV_AS_initEngine not called
  KV_AS_E_NO_RULES = -3,       // rule folder or rule file missing or unreadable
  KV_AS_E_RULES_CORRUPT = -4,  // rule file damaged (checksum, count or end line)
  KV_AS_E_RULES_SYNTAX = -5,   // a rule line or pattern that does not compile
  KV_AS_E_RULES_FORMAT = -6,   // a rule format this engine does not read
  KV_AS_E_NOT_SCANNED = -7,    // result asked before KV_AS_scanContent
  KV_AS_E_BUFFER = -8,         // output buffer too small
  KV_AS_E_INTERNAL = -9,       // out of memory or an unexpected failure
  KV_AS_E_LOG = -10            // log file cannot be opened
};

// Context options (KV_AS_setCtxOption).
enum {
  KV_AS_OPT_TRACE = 101,          // int: 0 off, 1 writes each matched rule to the engine log
  KV_AS_OPT_PART_LIMIT_KB = 102,  // int: bytes of each body part scanned, in KB (1 - 1048576)
  KV_AS_OPT_EXTRACT_URLS = 201,   // int: 1 reports the URLs found to callback 201
  KV_AS_OPT_NESTED_DEPTH = 202,   // int: attached messages opened this deep (0 - 16)
  KV_AS_OPT_PRODUCT_ID = 301,     // text of 1 - 15 bytes, no terminator needed
  KV_AS_OPT_PRODUCT_VER = 302,    // text of 1 - 15 bytes
  KV_AS_OPT_LEVEL = 303,          // int 1 - 6: detection level, 6 the most aggressive, 4 neutral
  KV_AS_OPT_MAX_RIDS = 402        // int 1 - 100: rule ids listed in X-KORVI-MatchedRID
};

// Meta callbacks (KV_AS_setMetaCallback) and content kinds.
enum { KV_AS_CB_CHARSET = 101, KV_AS_CB_URL = 201 };
enum { KV_AS_CONTENT_MAIL = 101 };

// Meta results (KV_AS_getMetaResult).
enum { KV_AS_RESULT_TYPE = 101, KV_AS_RESULT_SCORE = 102, KV_AS_RESULT_GRAY_CATEGORY = 401 };

// Mail types (result 101).
enum {
  KV_AS_TYPE_UNKNOWN = 10,
  KV_AS_TYPE_SPAM = 11,
  KV_AS_TYPE_PHISHING = 12,
  KV_AS_TYPE_MALWARE = 13,
  KV_AS_TYPE_SUSPICIOUS = 14,
  KV_AS_TYPE_GRAYMAIL = 18
};

// Graymail categories (result 401).
enum { KV_AS_GRAY_UNKNOWN = 0, KV_AS_GRAY_MML = 1, KV_AS_GRAY_SOCIAL_NETWORK = 2 };

// X-header texts (KV_AS_getXHeader).
enum { KV_AS_XHDR_VERSION = 101, KV_AS_XHDR_RESULT = 102, KV_AS_XHDR_MATCHED_RID = 103 };

// One header field or body part of a mail; 248 bytes, zero where unused.
// Headers: name = field name, content = value (content_length bytes),
// declared_charset = the charset the value was decoded from (may be null).
// Bodies: name = "body", content = decoded part (NUL-terminated), with the
// part's content type, charset, transfer encoding and file name.
// The engine copies what it needs; the caller's texts may go after the call.
typedef struct KV_AS_CONTENT {
  const char* default_charset;    // 0
  const char* name;               // 8
  const char* content;            // 16
  uint32_t content_length;        // 24
  uint32_t reserved1;             // 28
  uint32_t has_parent;            // 32
  uint32_t entity_code;           // 36
  const char* content_type;       // 40
  const char* declared_charset;   // 48
  const char* transfer_encoding;  // 56
  const char* file_name;          // 64
  const char* fifth_attribute;    // 72
  uint8_t reserved2[168];         // 80 .. 247
} KV_AS_CONTENT;

// One URL handed to callback 201.
typedef struct KV_AS_URL {
  const char* text;
  uint32_t length;
} KV_AS_URL;

// Callback 101: converts in (in_length bytes, in from_charset) into out
// (NUL-terminated, in to_charset) of *out_size bytes; answers 0 when converted.
typedef int (*KV_AS_CharsetCallback)(const char* from_charset, const char* to_charset, const char* in,
                                     unsigned int in_length, char* out, unsigned int* out_size);
// Callback 201: the URLs found in one mail, once per scan; answers 0.
typedef int (*KV_AS_UrlCallback)(const KV_AS_URL* urls, int count, void* user);

// Opens the engine log (appended; level 10 errors .. 50 everything; the file
// is started afresh when it grows past max_bytes). Answers 1 or KV_AS_E_LOG.
KORVI_EXPORT int KV_AS_startLog(const char* path, int level, uint32_t max_bytes);
KORVI_EXPORT int KV_AS_initEngine(void);
KORVI_EXPORT int KV_AS_uninitEngine(void);
KORVI_EXPORT int KV_AS_initCtx(KV_AS_CTX* ctx);
KORVI_EXPORT int KV_AS_setCtxOption(KV_AS_CTX ctx, int option, const void* value, int size);
// flags must be 0; rule_folder holds the rule file "korvi.rules";
// extra_folder (the same folder, or null) is where the engine may look for
// rule additions (none are read by this engine version).
KORVI_EXPORT int KV_AS_initRuleSet(int flags, const char* rule_folder, const char* extra_folder,
                                   KV_AS_RULESET* rule_set);
KORVI_EXPORT int KV_AS_uninitRuleSet(KV_AS_RULESET rule_set);
KORVI_EXPORT int KV_AS_getEngineVer(int* major, int* minor, int* build, int* revision);
// Rule format major and minor, rule count, rule version number and the patch
// version text (cut to patch_size - 1 bytes).
KORVI_EXPORT int KV_AS_getRuleVer(KV_AS_RULESET rule_set, int* format_major, int* format_minor, int* rule_count,
                                  int* rule_version, char* patch, int patch_size);
KORVI_EXPORT int KV_AS_initMeta(KV_AS_META* meta);
KORVI_EXPORT int KV_AS_uninitMeta(KV_AS_META meta);
KORVI_EXPORT int KV_AS_setMetaCallback(KV_AS_META meta, int id, void* callback, void* user);
KORVI_EXPORT int KV_AS_addMetaContent(KV_AS_META meta, int kind, const void* record, int size);
KORVI_EXPORT int KV_AS_scanContent(KV_AS_RULESET rule_set, KV_AS_CTX ctx, KV_AS_META meta);
KORVI_EXPORT int KV_AS_getMetaResult(KV_AS_META meta, int id, void* out, int* size);
// The text stays valid until KV_AS_cleanMeta; null when there is none.
KORVI_EXPORT const char* KV_AS_getXHeader(KV_AS_META meta, int id);
KORVI_EXPORT int KV_AS_cleanMeta(KV_AS_META meta);

#ifdef __cplusplus
}
#endif

#endif  // KORVI_KORVI_API_H
