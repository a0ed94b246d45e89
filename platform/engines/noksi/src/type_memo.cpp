// type_memo.cpp - verdicts of recent small contents, shared by the process.
#include "type_memo.h"

#include <openssl/evp.h>

namespace noksi {

TypeMemo& TypeMemo::Instance() {
  // Never destroyed: handles may type while the process ends.
  static TypeMemo* memo = new TypeMemo();
  return *memo;
}

namespace {

// SHA-256 fetched once: EVP_sha256() makes OpenSSL look the algorithm up
// again at every digest, which cost as much as digesting a small part.
const EVP_MD* Sha256() {
  static const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);  // kept for the process
  return fetched != nullptr ? fetched : EVP_sha256();
}

}  // namespace

bool TypeMemo::KeyOf(const uint8_t* data, size_t size, Key* key) {
  if (data == nullptr || size > kMaxBytes) return false;
  unsigned int length = 0;
  if (EVP_Digest(data, size, key->second.data(), &length, Sha256(), nullptr) != 1 ||
      length != key->second.size()) {
    return false;
  }
  key->first = size;
  return true;
}

bool TypeMemo::Find(const Key& key, TypeVerdict* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto kept = verdicts_.find(key);
  if (kept == verdicts_.end()) return false;
  *out = kept->second;
  return true;
}

void TypeMemo::Keep(const Key& key, const TypeVerdict& verdict) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!verdicts_.emplace(key, verdict).second) return;
  order_.push_back(key);
  while (order_.size() > kMaxEntries) {
    verdicts_.erase(order_.front());
    order_.pop_front();
  }
}

size_t TypeMemo::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return verdicts_.size();
}

}  // namespace noksi
