// text_cache.cpp - the per-thread map of cached conversion outputs.
#include "lumbrin/extract/text_cache.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <openssl/evp.h>

#include "lumbrin/api/lb_trace.h"
#include "lumbrin/common/rwlock.h"

namespace {

typedef std::map<std::string, std::string> KeyToFile;

std::map<uint64_t, KeyToFile>& cacheFileMap() {
  static std::map<uint64_t, KeyToFile>* map = new std::map<uint64_t, KeyToFile>;
  return *map;
}

LB::CRWLock& cacheFileMapLock() {
  static LB::CRWLock* lock = new LB::CRWLock;
  return *lock;
}

uint64_t threadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// SHA-256 fetched once: EVP_sha256() makes OpenSSL look the algorithm up
// again at every digest.
const EVP_MD* sha256() {
  static const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);  // kept for the process
  return fetched != nullptr ? fetched : EVP_sha256();
}

// SHA-256 of the content in hex; "" when the digest cannot be made.
std::string sha256Hex(const char* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, sha256(), nullptr) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace

const char* getTextExtractCacheFile(const char* key) {
  if (key == nullptr) return nullptr;
  LB::CReaderSentry hold(cacheFileMapLock());
  auto thread = cacheFileMap().find(threadId());
  if (thread == cacheFileMap().end()) return nullptr;
  auto entry = thread->second.find(key);
  return entry == thread->second.end() ? nullptr : entry->second.c_str();
}

void updateCacheFileMappingInfo(const char* key, const char* path) {
  if (key == nullptr || path == nullptr) return;
  LB::CWriterSentry hold(cacheFileMapLock());
  cacheFileMap()[threadId()].emplace(key, path);
}

void clearTextExtractCacheFiles() {
  LB::CWriterSentry hold(cacheFileMapLock());
  auto thread = cacheFileMap().find(threadId());
  if (thread == cacheFileMap().end()) return;
  for (const auto& entry : thread->second) {
    LB_TRACEF(kLbTraceInternal, "unlink cached file: %s", entry.second.c_str());
    unlink(entry.second.c_str());
  }
  thread->second.clear();
}

bool isTextExtractCacheFile(const char* path) {
  if (path == nullptr) return false;
  LB::CReaderSentry hold(cacheFileMapLock());
  auto thread = cacheFileMap().find(threadId());
  if (thread == cacheFileMap().end()) return false;
  for (const auto& entry : thread->second)
    if (entry.second == path) return true;
  return false;
}

std::string lb_MakeTextCacheKey(const char* pathOrAddress, bool isFile, const char* data, size_t size) {
  char key[2048];
  if (isFile)
    snprintf(key, sizeof key, "%s_%d", pathOrAddress ? pathOrAddress : "", static_cast<int>(size));
  else
    snprintf(key, sizeof key, "%p_%d", static_cast<const void*>(pathOrAddress), static_cast<int>(size));
  std::string text(key);
  if (data == nullptr) return text;
  // The key keeps the content's hash (the sound form: a reused address or
  // path with other content must never find an earlier text), and the hash
  // is SHA-256: the content is the sender's, and with a 64-bit
  // non-cryptographic hash one mail could carry two attachments of one size
  // that collide, the second then read as the first's text.
  std::string hash = sha256Hex(data, size);
  // Without a digest the key matches nothing earlier: a number of its own.
  static std::atomic<unsigned long long> unhashed{0};
  text += "_" + (hash.empty() ? "unhashed" + std::to_string(++unhashed) : hash);
  if (text.size() > 2047) text.resize(2047);
  return text;
}
