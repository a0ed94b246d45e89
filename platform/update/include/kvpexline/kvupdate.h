// kvupdate.h - the update library libkvpexline as the update task uses it:
// the component and parameter records it walks, the option bits, the answer
// codes and the nine Kvu* functions.
//
// An update source is a folder served over HTTP or HTTPS. It holds the
// manifest "zrnupdate.manifest" (format in kvu_manifest.h), a detached
// Ed25519 signature of it, "zrnupdate.manifest.sig" (128 hexadecimal
// digits), and the component files the manifest names with their sizes and
// SHA-256 digests. One KvuUpdateEx pass:
//   1. fetches the manifest and its signature; with KVU_OPT_SECURE the
//      signature must verify against the public key of the property
//      "PublicKeyFile" (PEM), else nothing is done;
//   2. fills every record's latest version with the version the manifest
//      offers for it (0 when it offers none);
//   3. for every record with action 0 whose offered version is newer than
//      its stored version, downloads the component's files into the
//      record's destination folder: each file goes to a temporary name in
//      that folder and is checked for its size and digest; only when every
//      file of every component of the pass has arrived intact are they all
//      renamed into place, so a failed pass leaves the folders as they were;
//   4. keeps the verified manifest and signature as "zrnupdate.manifest"
//      and "zrnupdate.manifest.sig" in the folder of the property
//      "ManifestFolder" (when set), for whoever stores the components.
// Records with action 2 are only compared. A manifest file name is a plain
// name (no folder part), a source path stays below the source folder.
//
// Threads: one context per thread; the version functions keep no state.
#ifndef KVPEXLINE_KVUPDATE_H
#define KVPEXLINE_KVUPDATE_H

#include <stddef.h>
#include <stdint.h>

#define KVU_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// A component version: version, build, and a third part (the revision of a
// four-part version text; never compared and never written by the
// version-build text). Versions compare by version, then by build.
typedef struct tag_Version {
  uint32_t version;
  uint32_t build;
  uint32_t third;
} tag_Version;

// One component of a pass; an array of these is walked with a stride of
// 2416 bytes and zeroed by the caller before it is filled.
typedef struct KvuComponentRecord {
  uint32_t klass;              // 1 program, 2 engine, 3 pattern
  uint32_t type;               // component type
  uint32_t action;             // KVU_ACTION_UPDATE or KVU_ACTION_LEAVE
  uint32_t reserved;           // not set by the caller
  char** destination;          // address of the caller's pointer to the download folder text
  tag_Version stored;          // the version the caller's component store holds
  tag_Version latest;          // filled by the library
  uint32_t language;           // program only: 1 English, 4 Japanese, 8 Simplified Chinese
  uint32_t platform;           // program only: platform code
  uint32_t zero[2];            // 0
  unsigned char library[2352];  // the library's own
} KvuComponentRecord;

// The connection of a pass; 72 bytes, zeroed by the caller before it is
// filled. The texts belong to the caller and must live through the pass.
typedef struct KvuParameter {
  const char* source;         // base address of the update source
  uint32_t zero0;             // 0
  uint32_t pad0;
  const char* userName;       // or null
  const char* password;       // or null; never logged
  const char* proxyUserName;  // or null
  const char* proxyPassword;  // or null; never logged
  const char* proxyAddress;   // host name or address, or null
  uint32_t useProxy;          // 1 = through the proxy
  uint32_t proxyPort;
  uint32_t zero1;  // 0
  uint32_t zero2;  // 0
} KvuParameter;

typedef void* KVU_HANDLE;

enum {
  KVU_ACTION_UPDATE = 0,
  KVU_ACTION_LEAVE = 2,
};

// Option bits of KvuUpdateEx; the caller's base bits 0x1102 pass unread.
enum {
  KVU_OPT_BASE = 0x1102,
  KVU_OPT_FULL_DOWNLOAD = 0x40,  // no merge of an incremental component on its base
  KVU_OPT_SOCKS_PROXY = 0x10000, // the proxy speaks SOCKS (version 5 unless its address says socks4://)
  KVU_OPT_SECURE = 0x100000,     // the manifest's signature must verify
};

// Answers of KvuUpdateEx; 0 and 4 are success.
enum {
  KVU_OK = 0,
  KVU_ERR_PARAMETER = 1,        // null records, parameter or handle; no source address
  KVU_ERR_SOURCE = 2,           // the manifest or its signature cannot be fetched
  KVU_ERR_SIGNATURE = 3,        // the signature does not verify, or the key cannot be read
  KVU_OK_NOT_OFFERED = 4,       // success; the source offers some component of the pass in no version
  KVU_ERR_MANIFEST = 5,         // the manifest is malformed
  KVU_ERR_DOWNLOAD = 6,         // a component file cannot be fetched
  KVU_ERR_DIGEST = 7,           // a component file has the wrong size or digest
  KVU_ERR_WRITE = 8,            // a destination folder cannot be written
  KVU_ERR_OLDER_MANIFEST = 9,   // the manifest offers a component older than the manifest the last pass kept
  KVU_ERR_MERGE = 46,           // the base of an incremental component is missing
};

// A new context (argument 0); null when no memory is left.
KVU_API KVU_HANDLE KvuCreateContext(int reserved);
// Sets a property: "RetryCount" (further tries of each fetch, 0 to 100),
// "PublicKeyFile" (PEM file of the Ed25519 key the manifest is signed
// with), "ManifestFolder" (where a pass keeps the verified manifest).
// 0, or -1 for an unknown name, a bad value or a null argument.
KVU_API int KvuSetPropertyEx(const char* name, const char* value, KVU_HANDLE handle);
// One pass over count records (see above); an answer code.
KVU_API uint32_t KvuUpdateEx(KvuComponentRecord* records, uint32_t count, const KvuParameter* parameter, uint32_t options,
                     uint32_t reserved1, void* reserved2, KVU_HANDLE handle);
KVU_API void KvuReleaseContext(KVU_HANDLE handle);

// Version texts. An engine or program text is "a.b.build" ('-' may stand
// for a dot; "a.b.c.build" keeps c as the third part; "a.b" has build 0):
// version = a * 1000 + b read as three decimal places (9.8 and 9.800 are
// both 9800). A virus-pattern text is "a.bbb.cc" (a * 100000 + b * 100 +
// c) or one plain number. Unreadable texts give the zero version.
KVU_API tag_Version KvuMakeVersionBuild(const char* text);
KVU_API tag_Version KvuMakeNoksiPtnVersion(const char* text);
// "a.b" of a version number, b without trailing zeros (9800 -> "9.8",
// 9850 -> "9.85", 9005 -> "9.005", 9000 -> "9.0").
KVU_API void KvuMakeVersionString(uint32_t version, char* out, size_t size);
// The version text, '.', the build: {9800, 1001} -> "9.8.1001".
KVU_API void KvuMakeVersionBuildString(tag_Version version, char* out, size_t size);
// "%u.%03u.%02u": {1895100} -> "18.951.00".
KVU_API void KvuMakeNoksiPtnVersionString(tag_Version version, char* out, size_t size);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(tag_Version) == 12, "tag_Version layout");
static_assert(offsetof(KvuComponentRecord, action) == 8, "component record layout");
static_assert(offsetof(KvuComponentRecord, destination) == 16, "component record layout");
static_assert(offsetof(KvuComponentRecord, stored) == 24, "component record layout");
static_assert(offsetof(KvuComponentRecord, latest) == 36, "component record layout");
static_assert(offsetof(KvuComponentRecord, language) == 48, "component record layout");
static_assert(offsetof(KvuComponentRecord, platform) == 52, "component record layout");
static_assert(offsetof(KvuComponentRecord, library) == 64, "component record layout");
static_assert(sizeof(KvuComponentRecord) == 2416, "component record stride");
static_assert(offsetof(KvuParameter, userName) == 16, "parameter record layout");
static_assert(offsetof(KvuParameter, proxyAddress) == 48, "parameter record layout");
static_assert(offsetof(KvuParameter, useProxy) == 56, "parameter record layout");
static_assert(offsetof(KvuParameter, proxyPort) == 60, "parameter record layout");
static_assert(sizeof(KvuParameter) == 72, "parameter record layout");

// Compares a and b by version, then build: -1, 0 or 1.
inline int KvuCompareVersion(const tag_Version& a, const tag_Version& b) {
  if (a.version != b.version) return a.version < b.version ? -1 : 1;
  if (a.build != b.build) return a.build < b.build ? -1 : 1;
  return 0;
}
#endif

#endif  // KVPEXLINE_KVUPDATE_H
