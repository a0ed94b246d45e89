// type_memo.cpp - verdicts of recent small contents, shared by the process.
#include "type_memo.h"

#include <openssl/evp.h>
#include <string.h>

#include <sys/random.h>

#include <chrono>

#include "bit_mix.h"

namespace noksi {

TypeMemo& TypeMemo::Instance() {
  // Never destroyed: handles may type while the process ends.
  static TypeMemo* memo = new TypeMemo();
  return *memo;
}

namespace {


// The clock stands in when the kernel gives no random bytes.
uint64_t DrawSeed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof(seed), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(seed))) {
    seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed;
}

}  // namespace

TypeMemo::TypeMemo() : verdicts_(0, KeyHash{DrawSeed()}) { verdicts_.reserve(kMaxEntries + 1); }

size_t TypeMemo::KeyHash::operator()(const Key& key) const {
  uint64_t head;
  memcpy(&head, key.second.data(), sizeof(head));
  return static_cast<size_t>(MixBits(head ^ seed) ^ key.first);
}

namespace {

// SHA-256 fetched from its provider once: EVP_sha256() is fetched again at
// every digest, a lookup that cost a fifth of a small part's key. Never
// freed, like the memo: OpenSSL may be cleaned up before static objects end.
const EVP_MD* sha256() {
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched != nullptr ? fetched : EVP_sha256();
}

// One digest context per thread, set up anew for every content: a context
// made and freed per digest (EVP_Digest) cost its allocations and a lookup
// of the digest's engine each time, a third of a small part's key beside
// the digest itself. Freed when the thread ends.
class DigestContext {
 public:
  DigestContext() : context_(EVP_MD_CTX_new()) {}
  ~DigestContext() { EVP_MD_CTX_free(context_); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  EVP_MD_CTX* get() const { return context_; }

 private:
  EVP_MD_CTX* const context_;
};

bool Sha256(const uint8_t* data, size_t size, TypeMemo::Digest* out) {
  static thread_local DigestContext context;
  unsigned int length = 0;
  EVP_MD_CTX* digest = context.get();
  const bool done = digest != nullptr
                        ? EVP_DigestInit_ex2(digest, sha256(), nullptr) == 1 &&
                              EVP_DigestUpdate(digest, data, size) == 1 &&
                              EVP_DigestFinal_ex(digest, out->data(), &length) == 1
                        : EVP_Digest(data, size, out->data(), &length, sha256(), nullptr) == 1;
  return done && length == out->size();
}

}  // namespace

bool TypeMemo::KeyOf(const uint8_t* data, size_t size, Key* key) {
  if (data == nullptr || size > kMaxBytes) return false;
  if (!Sha256(data, size, &key->second)) return false;
  key->first = size;
  return true;
}

namespace {

struct RecentContent {
  std::vector<uint8_t> bytes;
  TypeVerdict verdict;
  bool kept = false;
};

struct RecentContents {
  RecentContent slots[TypeMemo::kRecent];
  size_t next = 0;  // the slot the next content takes (the oldest)
};

thread_local RecentContents t_recent;

}  // namespace

bool TypeMemo::FindRecent(const uint8_t* data, size_t size, TypeVerdict* out) {
  if (data == nullptr || size > kMaxBytes) return false;
  for (const RecentContent& slot : t_recent.slots) {
    if (slot.kept && slot.bytes.size() == size && memcmp(slot.bytes.data(), data, size) == 0) {
      *out = slot.verdict;
      return true;
    }
  }
  return false;
}

void TypeMemo::KeepRecent(const uint8_t* data, size_t size, const TypeVerdict& verdict) {
  if (data == nullptr || size > kMaxBytes) return;
  RecentContent& slot = t_recent.slots[t_recent.next];
  t_recent.next = (t_recent.next + 1) % kRecent;
  slot.bytes.assign(data, data + size);
  slot.verdict = verdict;
  slot.kept = true;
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
