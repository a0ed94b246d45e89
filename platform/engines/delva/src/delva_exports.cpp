// delva_exports.cpp - the exported entry points of libdelva.
//
// Thin C wrappers: argument and record-size checks, handle ownership, and no
// exception ever leaving the library. Entry points of an older engine
// generation that nothing calls answer KV_UF_E_NOT_SUPPORTED, never a
// success that did nothing.
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>

#include "delva/delva_api.h"
#include "engine_log.h"
#include "url_filter.h"

namespace {

// Turns C calls on opaque handles into calls on the engine's C++ objects. A caller starts the
// engine, makes a cache and a container, attaches the cache to the container, makes a context from
// it, then rates a URL and reads the result from that context. Handles are plain pointers to
// objects created here with new, and the matching uninit call deletes them. Record sizes must
// match exactly, and work that may throw mostly runs through one guard that turns exceptions into
// status codes.
const char* const kEngineVersion = "1.3.0.2048";
const uint32_t kMinCacheBytes = 64 * 1024;

// Runs the body and passes its status through. An exception must not cross the C boundary, so
// running out of memory gets its own code and anything else becomes the internal error. The
// specific handler has to come before the catch-all.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return KV_UF_E_NO_MEMORY;
  } catch (...) {
    return KV_UF_E_INTERNAL;
  }
}

// The cast from void* is unchecked, so a container or context handle passed here would be treated
// as a cache, with undefined behaviour.
delva::RatingCache* CacheOf(KV_UF_OBJECT object) { return static_cast<delva::RatingCache*>(object); }

}  // namespace

extern "C" {

DELVA_EXPORT int KV_UF_initEngEx(void* reserved, int flags, const KV_UF_ENGINE_INIT* init) {
  (void)reserved;
  (void)flags;
  // Only the presence of the record is checked; its mode and reserved fields are not read.
  if (init == nullptr) return KV_UF_E_ARGUMENT;
  return Guarded([] { return delva::Engine::Get().Start(); });
}

DELVA_EXPORT int KV_UF_uninitEngEx(void) {
  delva::Engine::Get().Stop();
  return KV_UF_OK;
}

DELVA_EXPORT int KV_UF_getEngineVersion(void* reserved, int a, int b, const char** version) {
  (void)reserved;
  (void)a;
  (void)b;
  // The caller gets a pointer to a constant inside the library, so it must not free it or use it
  // after unloading the library.
  if (version == nullptr) return KV_UF_E_ARGUMENT;
  *version = kEngineVersion;
  return KV_UF_OK;
}

DELVA_EXPORT int KV_UF_initLog(int enable, KV_UF_LogCallback log, KV_UF_LogCheckCallback check) {
  // With enable 0 both callbacks are cleared, whatever pointers were passed along.
  delva::EngineLog::Set(enable ? log : nullptr, enable ? check : nullptr);
  return KV_UF_OK;
}

DELVA_EXPORT int KV_UF_initObject(KV_UF_OBJECT* object, int kind, const void* init, int size) {
  if (object == nullptr || kind != 0 || init == nullptr || size != sizeof(KV_UF_CACHE_INIT)) return KV_UF_E_ARGUMENT;
  if (!delva::Engine::Get().started()) return KV_UF_E_NOT_STARTED;
  const auto* record = static_cast<const KV_UF_CACHE_INIT*>(init);
  // The bound is inclusive: 65536 bytes is accepted, 65535 is refused.
  if (record->size_bytes < kMinCacheBytes) return KV_UF_E_ARGUMENT;
  // If the allocation or the constructor throws, the assignment never happens and the caller's
  // handle keeps its old value.
  return Guarded([&] {
    *object = new delva::RatingCache(record->size_bytes);
    return static_cast<int>(KV_UF_OK);
  });
}

DELVA_EXPORT int KV_UF_manipulateObject(KV_UF_OBJECT object, int operation, const void* argument, int size) {
  if (object == nullptr || argument == nullptr || size != sizeof(KV_UF_CACHE_FILE)) return KV_UF_E_ARGUMENT;
  const char* path = static_cast<const KV_UF_CACHE_FILE*>(argument)->path;
  if (path == nullptr || *path == 0) return KV_UF_E_ARGUMENT;
  return Guarded([&] {
    // The current wall-clock time goes in with the load, in seconds. All three returns must have
    // type int for the lambda's return type to be deduced, hence the cast on the enum value below.
    if (operation == KV_UF_OBJECT_LOAD) return CacheOf(object)->Load(path, static_cast<int64_t>(time(nullptr)));
    if (operation == KV_UF_OBJECT_SAVE) return CacheOf(object)->Save(path);
    return static_cast<int>(KV_UF_E_ARGUMENT);
  });
}

// Takes the address of the handle so that it can be nulled: a second call with the same variable
// then gets an argument error instead of deleting twice. Copies of the handle held elsewhere are
// not cleared.
DELVA_EXPORT int KV_UF_uninitObject(KV_UF_OBJECT* object) {
  if (object == nullptr || *object == nullptr) return KV_UF_E_ARGUMENT;
  delete CacheOf(*object);
  *object = nullptr;
  return KV_UF_OK;
}

DELVA_EXPORT int KV_UF_initContainer(KV_UF_CONTAINER* container, const void* init, int size) {
  if (container == nullptr || init == nullptr || size != sizeof(KV_UF_CONTAINER_INIT)) return KV_UF_E_ARGUMENT;
  if (!delva::Engine::Get().started()) return KV_UF_E_NOT_STARTED;
  return Guarded([&] {
    // The container stays owned here until Init succeeds. On a failure code or an exception it is
    // deleted, and the caller's handle is left untouched.
    std::unique_ptr<delva::Container> made(new delva::Container());
    int rc = made->Init(*static_cast<const KV_UF_CONTAINER_INIT*>(init));
    if (rc == KV_UF_OK) *container = made.release();
    return rc;
  });
}

DELVA_EXPORT int KV_UF_loadObject(KV_UF_CONTAINER container, KV_UF_OBJECT object) {
  if (container == nullptr || object == nullptr) return KV_UF_E_ARGUMENT;
  static_cast<delva::Container*>(container)->SetCache(CacheOf(object));
  return KV_UF_OK;
}

DELVA_EXPORT int KV_UF_initCtx2(KV_UF_CONTAINER container, KV_UF_CTX* ctx) {
  if (container == nullptr || ctx == nullptr) return KV_UF_E_ARGUMENT;
  return Guarded([&] {
    *ctx = new delva::Context(static_cast<delva::Container*>(container));
    return static_cast<int>(KV_UF_OK);
  });
}

DELVA_EXPORT int KV_UF_setContainerOpt(KV_UF_CONTAINER container, int option, const void* value, int size) {
  // Only the handle is checked here; option id, value and size go on to the container as they
  // came.
  if (container == nullptr) return KV_UF_E_ARGUMENT;
  return Guarded([&] { return static_cast<delva::Container*>(container)->SetOption(option, value, size); });
}

DELVA_EXPORT int KV_UF_getContainerOpt(KV_UF_CONTAINER container, int option, void* value, int* size) {
  if (container == nullptr) return KV_UF_E_ARGUMENT;
  return Guarded([&] { return static_cast<delva::Container*>(container)->GetOption(option, value, size); });
}

DELVA_EXPORT int KV_UF_rateURLCtx(KV_UF_CTX ctx, int flags, const void* request, int size) {
  (void)flags;
  if (ctx == nullptr || request == nullptr || size != sizeof(KV_UF_URLREQ_INFO)) return KV_UF_E_ARGUMENT;
  // Asked at each rating, not just when the container was made, so an existing context is refused
  // whenever the engine is not started.
  if (!delva::Engine::Get().started()) return KV_UF_E_NOT_STARTED;
  return Guarded(
      [&] { return static_cast<delva::Context*>(ctx)->Rate(*static_cast<const KV_UF_URLREQ_INFO*>(request)); });
}

DELVA_EXPORT int KV_UF_getResult(KV_UF_CTX ctx, int flags, void* result, int size) {
  (void)flags;
  if (ctx == nullptr || result == nullptr || size != sizeof(KV_UF_RATING_DATA_EX)) return KV_UF_E_ARGUMENT;
  // Reads what the context kept from its last rating. Unlike rating, this does not ask whether the
  // engine is started.
  return static_cast<const delva::Context*>(ctx)->GetResult(static_cast<KV_UF_RATING_DATA_EX*>(result));
}

DELVA_EXPORT int KV_UF_cleanCtx2(KV_UF_CTX ctx, int flag) {
  if (ctx == nullptr) return KV_UF_E_ARGUMENT;
  // Any nonzero flag counts as 1.
  static_cast<delva::Context*>(ctx)->Clean(flag != 0);
  return KV_UF_OK;
}

DELVA_EXPORT int KV_UF_uninitCtx2(KV_UF_CTX* ctx) {
  if (ctx == nullptr || *ctx == nullptr) return KV_UF_E_ARGUMENT;
  delete static_cast<delva::Context*>(*ctx);
  *ctx = nullptr;
  return KV_UF_OK;
}

DELVA_EXPORT int KV_UF_uninitContainer(KV_UF_CONTAINER* container) {
  if (container == nullptr || *container == nullptr) return KV_UF_E_ARGUMENT;
  delete static_cast<delva::Container*>(*container);
  *container = nullptr;
  return KV_UF_OK;
}

DELVA_EXPORT int KV_UF_purgeCache(KV_UF_OBJECT cache) {
  if (cache == nullptr) return KV_UF_E_ARGUMENT;
  CacheOf(cache)->Purge();
  return KV_UF_OK;
}

DELVA_EXPORT int KV_UF_getPatternVersion(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return KV_UF_E_ARGUMENT;
  if (!delva::Engine::Get().started()) return KV_UF_E_NOT_STARTED;
  std::string version = delva::Engine::Get().tableVersion();
  // Leaves one byte for the zero, which copy() does not write. With size 4, a version "12345"
  // comes back as "123" and still answers success; with size 1 the result is an empty text.
  size_t n = version.copy(buffer, static_cast<size_t>(size) - 1);
  buffer[n] = 0;
  return KV_UF_OK;
}

DELVA_EXPORT int KV_UF_loadCacheFromFile(KV_UF_OBJECT cache, const char* path) {
  if (cache == nullptr || path == nullptr || *path == 0) return KV_UF_E_ARGUMENT;
  return Guarded([&] { return CacheOf(cache)->Load(path, static_cast<int64_t>(time(nullptr))); });
}

DELVA_EXPORT int KV_UF_flushCacheToFile(KV_UF_OBJECT cache, const char* path) {
  if (cache == nullptr || path == nullptr || *path == 0) return KV_UF_E_ARGUMENT;
  return Guarded([&] { return CacheOf(cache)->Save(path); });
}

DELVA_EXPORT int KV_UF_insertCacheRecord(KV_UF_OBJECT cache, const char* url, const KV_UF_RATING_DATA_EX* rating) {
  // The score is unsigned, so only its upper end needs a test; the type must lie between 0 and 3.
  if (cache == nullptr || url == nullptr || rating == nullptr || rating->score > 100 || rating->type < 0 ||
      rating->type > KV_UF_TYPE_SAFE) {
    return KV_UF_E_ARGUMENT;
  }
  return Guarded([&] {
    std::string text(url);
    size_t slash = text.find('/');
    // Splits at the first slash, which stays with the path: "example.test/a/b" gives host
    // "example.test" and path "/a/b". Without a slash, substr(0, npos) takes the whole text as
    // host and the path is empty.
    std::string key = delva::RatingKey(text.substr(0, slash), slash == std::string::npos ? "" : text.substr(slash));
    if (key.empty()) return static_cast<int>(KV_UF_E_ARGUMENT);
    delva::Rating entry;
    entry.rated = true;
    entry.score = rating->score;
    memcpy(entry.categories, rating->categories, 4);
    entry.type = rating->type;
    // The record's own source, age and rated text are ignored: the entry is marked as cached and
    // dated now.
    entry.source = KV_UF_SOURCE_CACHE;
    entry.storedAt = static_cast<int64_t>(time(nullptr));
    CacheOf(cache)->Insert(key, entry);
    return static_cast<int>(KV_UF_OK);
  });
}

DELVA_EXPORT int KV_UF_removeCacheRecord(KV_UF_OBJECT cache, const char* url) {
  if (cache == nullptr || url == nullptr) return KV_UF_E_ARGUMENT;
  return Guarded([&] {
    std::string text(url);
    size_t slash = text.find('/');
    // Must build the key exactly as the insert does, or an inserted record could not be found
    // again by the same url.
    std::string key = delva::RatingKey(text.substr(0, slash), slash == std::string::npos ? "" : text.substr(slash));
    // A url that was not in the cache is reported as no result, so a caller can tell it from a bad
    // argument.
    return CacheOf(cache)->Remove(key) ? static_cast<int>(KV_UF_OK) : static_cast<int>(KV_UF_E_NO_RESULT);
  });
}

DELVA_EXPORT int KV_UF_initEng(void) { return KV_UF_E_NOT_SUPPORTED; }
DELVA_EXPORT int KV_UF_allocEnv(void** environment) {
  // Nulls the output so that a caller who overlooks the status does not go on with an
  // uninitialised pointer.
  if (environment) *environment = nullptr;
  return KV_UF_E_NOT_SUPPORTED;
}
DELVA_EXPORT int KV_UF_freeEnv(void*) { return KV_UF_E_NOT_SUPPORTED; }
DELVA_EXPORT int KV_UF_uninitEng(void) { return KV_UF_E_NOT_SUPPORTED; }
DELVA_EXPORT int KV_UF_importPatterns(void*, const char*) { return KV_UF_E_NOT_SUPPORTED; }
DELVA_EXPORT int KV_UF_buildPatternCache(void*, int) { return KV_UF_E_NOT_SUPPORTED; }
DELVA_EXPORT int KV_UF_rateURL(void*, const char*, void*) { return KV_UF_E_NOT_SUPPORTED; }
DELVA_EXPORT int KV_UF_rateURLEx(void*, const void*, int, void*, int) { return KV_UF_E_NOT_SUPPORTED; }
DELVA_EXPORT int KV_UF_enableLog(int) { return KV_UF_E_NOT_SUPPORTED; }
DELVA_EXPORT int KV_UF_setOption(void*, int, const void*, int) { return KV_UF_E_NOT_SUPPORTED; }
DELVA_EXPORT int KV_UF_getOption(void*, int, void*, int*) { return KV_UF_E_NOT_SUPPORTED; }

}  // extern "C"
