// kv_part_type_cache.cpp - one engine typing per part and mail.
#include "KvPartTypeCache.h"

#include <openssl/evp.h>

namespace {

thread_local KvPartTypeCache* t_current = nullptr;

// SHA-256 fetched once: EVP_sha256() makes OpenSSL look the algorithm up
// again at every digest.
const EVP_MD* Sha256() {
  static const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);  // kept for the process
  return fetched != nullptr ? fetched : EVP_sha256();
}

}  // namespace

KvPartTypeCache* KvPartTypeCache::Current() { return t_current; }

KvPartTypeCache::Scope::Scope(KvPartTypeCache* cache) : previous_(t_current) { t_current = cache; }

KvPartTypeCache::Scope::~Scope() { t_current = previous_; }

bool KvPartTypeCache::DigestOf(const void* data, size_t length, Digest* digest) {
  unsigned int size = 0;
  return EVP_Digest(data, length, digest->data(), &size, Sha256(), nullptr) == 1 && size == digest->size();
}

int KvPartTypeCache::TypeMemory(const void* engine, const void* data, size_t length, const EngineCall& call,
                                NKDTYPE* out) {
  Digest digest;
  // Without a digest the bytes cannot be told apart: the engine is asked.
  if (data == nullptr || !DigestOf(data, length, &digest)) {
    ++engineCalls_;
    return call(out);
  }
  Key key(engine, length, digest);
  auto kept = types_.find(key);
  if (kept != types_.end()) {
    ++hits_;
    *out = kept->second.type;
    return kept->second.status;
  }
  ++engineCalls_;
  int status = call(out);
  if (status >= 0) types_.emplace(key, Answer{status, *out});
  return status;
}

int KvPartTypeCache::Type(const void* engine, const void* data, size_t length, const EngineCall& call,
                          NKDTYPE* out) {
  KvPartTypeCache* cache = Current();
  return cache != nullptr ? cache->TypeMemory(engine, data, length, call, out) : call(out);
}
