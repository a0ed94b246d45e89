// text_cache.cpp - the per-thread map of cached conversion outputs.
#include "lumbrin/extract/text_cache.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>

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

uint64_t fnv1a(const char* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 0x100000001b3ull;
  }
  return hash;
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
  char hash[24];
  snprintf(hash, sizeof hash, "_%016llx", static_cast<unsigned long long>(fnv1a(data, size)));
  text += hash;
  if (text.size() > 2047) text.resize(2047);
  return text;
}
