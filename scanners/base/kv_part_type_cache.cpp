// kv_part_type_cache.cpp - one engine typing per part and mail.
#include "KvPartTypeCache.h"

#include <openssl/evp.h>
#include <string.h>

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

const KvPartTypeCache::Recent* KvPartTypeCache::FindRecent(const void* engine, const void* data,
                                                            size_t length) const {
  for (const Recent& part : recent_) {
    if (part.engine != engine || part.bytes.size() != length) continue;
    if (length == 0 || memcmp(part.bytes.data(), data, length) == 0) return &part;
  }
  return nullptr;
}

void KvPartTypeCache::Keep(const void* engine, const void* data, size_t length, const Answer& answer,
                           const Digest* digest) {
  if (length > kRecentMaxBytes) {
    types_.emplace(Key(engine, length, *digest), answer);
    return;
  }
  if (recent_.size() == kRecentParts) {
    Recent& oldest = recent_.front();
    // Without a digest the oldest cannot be told apart: it is dropped and a
    // later caller asks the engine again.
    if (oldest.digested || DigestOf(oldest.bytes.data(), oldest.bytes.size(), &oldest.digest))
      types_.emplace(Key(oldest.engine, oldest.bytes.size(), oldest.digest), oldest.answer);
    recent_.pop_front();
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  recent_.push_back(Recent{engine, std::vector<unsigned char>(bytes, bytes + length), answer, digest != nullptr,
                           digest != nullptr ? *digest : Digest()});
}

int KvPartTypeCache::TypeMemory(const void* engine, const void* data, size_t length, const EngineCall& call,
                                NKDTYPE* out) {
  if (data == nullptr) {
    ++engineCalls_;
    return call(out);
  }
  if (const Recent* part = FindRecent(engine, data, length)) {
    ++hits_;
    *out = part->answer.type;
    return part->answer.status;
  }
  // Older and larger parts are found by their digest; with none of them
  // kept, a small part needs none yet.
  Digest digest;
  const bool digestWanted = !types_.empty() || length > kRecentMaxBytes;
  if (digestWanted) {
    // Without a digest the bytes cannot be told apart: the engine is asked.
    if (!DigestOf(data, length, &digest)) {
      ++engineCalls_;
      return call(out);
    }
    auto kept = types_.find(Key(engine, length, digest));
    if (kept != types_.end()) {
      ++hits_;
      *out = kept->second.type;
      return kept->second.status;
    }
  }
  ++engineCalls_;
  int status = call(out);
  if (status >= 0) Keep(engine, data, length, Answer{status, *out}, digestWanted ? &digest : nullptr);
  return status;
}

int KvPartTypeCache::Type(const void* engine, const void* data, size_t length, const EngineCall& call,
                          NKDTYPE* out) {
  KvPartTypeCache* cache = Current();
  return cache != nullptr ? cache->TypeMemory(engine, data, length, call, out) : call(out);
}
