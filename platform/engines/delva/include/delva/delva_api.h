// delva_api.h - programming interface of libdelva, the URL-filtering engine.
//
// The engine is loaded at run time (dlopen); this header gives the exported
// names their types, the records passed across and the status codes. Every
// entry point answers an int: 1 is success, 0 or a negative KV_UF_E_* code
// failure. No entry point throws.
//
// Objects:
//   engine     process-wide (KV_UF_initEngEx / KV_UF_uninitEngEx); reads the
//              rating table "delva.ratings" at start, beside the library or
//              else in pattern/delva of the installation folder.
//   cache      a rating cache object of bounded size shared by containers
//              (KV_UF_initObject), saved to and loaded from a file
//              (KV_UF_manipulateObject); its own lock.
//   container  one owner's settings: rating server, proxy, rating type,
//              time-out, extra request headers, retry (KV_UF_setContainerOpt).
//   context    one rating at a time (KV_UF_rateURLCtx, then KV_UF_getResult);
//              used by one thread.
//
// Rating order: the cache, then the rating server when one is set (the
// answer is cached), then the local rating table; a URL found nowhere is
// unknown (result type 0, score 71).
//
// Rating server protocol (rating protocol 1): HTTP GET (HTTPS for rating
// type 514) of "/rate?host=<host>&path=<path>&https=<0|1>&port=<port>",
// each extra header sent as "<name>: <value>"; the answer, status 200 and
// text/plain, is one line "score=<0-100> categories=<n,n,...> type=<0-3>".
#ifndef DELVA_DELVA_API_H
#define DELVA_DELVA_API_H

#include <stdint.h>

#define DELVA_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KV_UF_OBJECT;
typedef void* KV_UF_CONTAINER;
typedef void* KV_UF_CTX;

enum {
  KV_UF_OK = 1,
  KV_UF_E_ARGUMENT = -1,     // null handle, bad record or size
  KV_UF_E_NOT_STARTED = -2,  // engine not started
  KV_UF_E_NO_MEMORY = -3,
  KV_UF_E_IO = -4,             // cache file cannot be read or written
  KV_UF_E_CORRUPT = -5,        // cache file damaged: nothing loaded from it
  KV_UF_E_NETWORK = -6,        // rating server unreachable or too slow
  KV_UF_E_SERVER = -7,         // rating server answered something unreadable
  KV_UF_E_OPTION = -8,         // unknown option id or wrong value size
  KV_UF_E_NO_RESULT = -9,      // KV_UF_getResult before a rating
  KV_UF_E_INTERNAL = -10,      // an unexpected failure inside the engine
  KV_UF_E_NOT_SUPPORTED = -99  // exported entry point this engine does not offer
};

// Result types.
enum { KV_UF_TYPE_UNKNOWN = 0, KV_UF_TYPE_DANGEROUS = 1, KV_UF_TYPE_SUSPICIOUS = 2, KV_UF_TYPE_SAFE = 3 };
// Where a rating came from (KV_UF_RATING_DATA_EX.source).
enum { KV_UF_SOURCE_NONE = 0, KV_UF_SOURCE_TABLE = 1, KV_UF_SOURCE_CACHE = 2, KV_UF_SOURCE_SERVER = 3 };
// Score given to a URL nobody rated.
enum { KV_UF_UNRATED_SCORE = 71 };

// Container options (KV_UF_setContainerOpt / KV_UF_getContainerOpt).
enum {
  KV_UF_OPTION_RS_INFO = 1,          // KV_UF_RS_INFO (260); port 0 or empty host: no server;
                                     // host: a name or address ([...] for IPv6), nothing else
  KV_UF_OPTION_PROXY_INFO = 2,       // KV_UF_PROXY_INFO (364)
  KV_UF_OPTION_RATING_TYPE = 3,      // u32: 514 global network (HTTPS), 3 local server (HTTP)
  KV_UF_OPTION_RS_TIMEOUT = 8,       // u32 seconds, 1 - 300
  KV_UF_OPTION_RATING_PROTOCOL = 9,  // u32: 1
  KV_UF_OPTION_EXTRA_HEADER = 18,    // KV_UF_EXTRA_HEADER (20), appended; at most 32
  KV_UF_OPTION_RETRY = 24,           // u8: 1 retries a failed request once
  KV_UF_OPTION_CONTEXT_FLAGS = 26,   // u32: 1
  KV_UF_OPTION_SCORE_THRESHOLD = 30  // u32 0 - 100: a score at or below it is dangerous (65)
};

enum { KV_UF_OBJECT_LOAD = 0, KV_UF_OBJECT_SAVE = 1 };

#pragma pack(push, 4)

// KV_UF_initEngEx.
typedef struct KV_UF_ENGINE_INIT {
  uint16_t reserved;  // 0
  uint8_t pad[2];
  uint32_t mode;  // 3
} KV_UF_ENGINE_INIT;

// KV_UF_initObject: the cache's size bound in bytes (at least 64 KB).
typedef struct KV_UF_CACHE_INIT {
  uint32_t size_bytes;
  uint8_t flags;  // 0
  uint8_t pad[3];
} KV_UF_CACHE_INIT;

// KV_UF_manipulateObject.
typedef struct KV_UF_CACHE_FILE {
  const char* path;
} KV_UF_CACHE_FILE;

// KV_UF_initContainer: three texts naming the caller (kept for the log).
typedef struct KV_UF_CONTAINER_INIT {
  const char* folder;
  const char* product;
  const char* product_code;
} KV_UF_CONTAINER_INIT;

typedef struct _tagKV_UF_RS_INFO {
  uint16_t port;
  char host[258];  // at most 256 bytes and a zero
} KV_UF_RS_INFO;

typedef struct _tagKV_UF_PROXY_INFO {
  uint32_t type;  // 0 none, 1 HTTP, 2 SOCKS4, 3 SOCKS5
  uint16_t port;
  char host[257];     // 6
  char user[33];      // 263
  char password[65];  // 296
  uint8_t pad[3];
} KV_UF_PROXY_INFO;

typedef struct KV_UF_EXTRA_HEADER {
  uint32_t kind;  // 1
  const char* name;
  const char* value;
} KV_UF_EXTRA_HEADER;

typedef struct _tagKV_UF_CTX2_URLREQ_INFO {
  int32_t reserved0;     // 0
  int32_t https;         // 1 for an https URL
  const char* host;      // 8
  int32_t host_length;   // 16
  const char* path;      // 20
  int32_t path_length;   // 28
  const char* extra;     // 32: "" (unused)
  int32_t reserved1;     // 40
  uint8_t reserved2[8];  // 44
  uint16_t port;         // 52: 0 = the scheme's port
  uint8_t pad[2];
} KV_UF_URLREQ_INFO;

typedef struct _tagKV_UF_RATING_DATA_EX {
  int32_t result;  // 0: 1 rated, 0 nobody rated the URL
  int32_t reserved0;
  int8_t categories[4];  // 8: positive = present, 0 = empty slot
  int32_t type;          // 12: KV_UF_TYPE_*
  uint32_t source;       // 16: KV_UF_SOURCE_*
  char rated[52];        // 20: host (and path) the rating was found for
  uint8_t score;         // 72: 0 - 100, low is bad
  uint8_t pad[3];
  uint32_t age_seconds;   // 76: age of a cached rating
  uint8_t reserved1[36];  // 80
} KV_UF_RATING_DATA_EX;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(KV_UF_ENGINE_INIT) == 8, "engine start record");
static_assert(sizeof(KV_UF_CACHE_INIT) == 8, "cache object record");
static_assert(sizeof(KV_UF_CONTAINER_INIT) == 24, "container parameters");
static_assert(sizeof(KV_UF_RS_INFO) == 260, "rating server record");
static_assert(sizeof(KV_UF_PROXY_INFO) == 364, "proxy record");
static_assert(sizeof(KV_UF_EXTRA_HEADER) == 20, "extra header record");
static_assert(sizeof(KV_UF_URLREQ_INFO) == 56, "URL request record");
static_assert(sizeof(KV_UF_RATING_DATA_EX) == 116, "rating record");
#endif

// Engine log: level, module, source file, line, function, thread, text.
typedef int (*KV_UF_LogCallback)(int level, const char* module, const char* file, int line, const char* function,
                                 unsigned long thread, const char* text);
typedef int (*KV_UF_LogCheckCallback)(int level);

// --- Entry points the URL-filtering wrapper calls.
DELVA_EXPORT int KV_UF_initEngEx(void* reserved, int flags, const KV_UF_ENGINE_INIT* init);
DELVA_EXPORT int KV_UF_getEngineVersion(void* reserved, int a, int b, const char** version);
DELVA_EXPORT int KV_UF_initLog(int enable, KV_UF_LogCallback log, KV_UF_LogCheckCallback check);
DELVA_EXPORT int KV_UF_initObject(KV_UF_OBJECT* object, int kind, const void* init, int size);
DELVA_EXPORT int KV_UF_manipulateObject(KV_UF_OBJECT object, int operation, const void* argument, int size);
DELVA_EXPORT int KV_UF_uninitObject(KV_UF_OBJECT* object);
DELVA_EXPORT int KV_UF_initContainer(KV_UF_CONTAINER* container, const void* init, int size);
DELVA_EXPORT int KV_UF_loadObject(KV_UF_CONTAINER container, KV_UF_OBJECT object);
DELVA_EXPORT int KV_UF_initCtx2(KV_UF_CONTAINER container, KV_UF_CTX* ctx);
DELVA_EXPORT int KV_UF_setContainerOpt(KV_UF_CONTAINER container, int option, const void* value, int size);
DELVA_EXPORT int KV_UF_rateURLCtx(KV_UF_CTX ctx, int flags, const void* request, int size);
DELVA_EXPORT int KV_UF_getResult(KV_UF_CTX ctx, int flags, void* result, int size);
// Forgets the context's last rating (flag 0) and also its connection (1).
DELVA_EXPORT int KV_UF_cleanCtx2(KV_UF_CTX ctx, int flag);
DELVA_EXPORT int KV_UF_uninitCtx2(KV_UF_CTX* ctx);
DELVA_EXPORT int KV_UF_uninitContainer(KV_UF_CONTAINER* container);
DELVA_EXPORT int KV_UF_uninitEngEx(void);

// --- Entry points of the engine that nothing in the system calls.
// Cache and table utilities, which work:
DELVA_EXPORT int KV_UF_purgeCache(KV_UF_OBJECT cache);
DELVA_EXPORT int KV_UF_getPatternVersion(char* buffer, int size);  // rating table version text
DELVA_EXPORT int KV_UF_loadCacheFromFile(KV_UF_OBJECT cache, const char* path);
DELVA_EXPORT int KV_UF_flushCacheToFile(KV_UF_OBJECT cache, const char* path);
// url: "host/path" as rated; the record's categories, type and score are kept.
DELVA_EXPORT int KV_UF_insertCacheRecord(KV_UF_OBJECT cache, const char* url, const KV_UF_RATING_DATA_EX* rating);
DELVA_EXPORT int KV_UF_removeCacheRecord(KV_UF_OBJECT cache, const char* url);
// *size: room in, bytes written out.
DELVA_EXPORT int KV_UF_getContainerOpt(KV_UF_CONTAINER container, int option, void* value, int* size);
// The interface of an older engine generation, answered KV_UF_E_NOT_SUPPORTED:
DELVA_EXPORT int KV_UF_initEng(void);
DELVA_EXPORT int KV_UF_allocEnv(void** environment);
DELVA_EXPORT int KV_UF_freeEnv(void* environment);
DELVA_EXPORT int KV_UF_uninitEng(void);
DELVA_EXPORT int KV_UF_importPatterns(void* environment, const char* folder);
DELVA_EXPORT int KV_UF_buildPatternCache(void* environment, int flags);
DELVA_EXPORT int KV_UF_rateURL(void* environment, const char* url, void* result);
DELVA_EXPORT int KV_UF_rateURLEx(void* environment, const void* request, int size, void* result, int result_size);
DELVA_EXPORT int KV_UF_enableLog(int enable);
DELVA_EXPORT int KV_UF_setOption(void* environment, int option, const void* value, int size);
DELVA_EXPORT int KV_UF_getOption(void* environment, int option, void* value, int* size);

#ifdef __cplusplus
}
#endif

#endif  // DELVA_DELVA_API_H
