// kit_settings.cpp - the kit's options: stored under a mutex, copied per
// conversion.
#include "kit_settings.h"

#include <mutex>

namespace dtskit {

namespace {

// Destroyed with the kit: its users load and unload it, and a copy kept on
// the heap would be lost with every unload.
std::mutex& storeMutex() {
  static std::mutex mutex;
  return mutex;
}

KitSettings& stored() {
  static KitSettings settings;
  return settings;
}

bool copyFolder(const char (&field)[200], std::string* out) {
  const void* end = memchr(field, '\0', sizeof field);
  if (end == nullptr) return false;
  out->assign(field);
  return true;
}

void putFolder(const std::string& value, char (&field)[200]) {
  memset(field, 0, sizeof field);
  value.copy(field, sizeof field - 1);
}

std::string joinTags(const std::vector<std::string>& tags) {
  std::string text;
  for (const std::string& tag : tags) {
    if (!text.empty()) text += ';';
    text += tag;
  }
  return text;
}

std::vector<std::string> splitTags(const char* text) {
  std::vector<std::string> tags;
  std::string current;
  for (const char* p = text;; ++p) {
    if (*p == ';' || *p == '\0') {
      size_t first = current.find_first_not_of(" \t");
      size_t last = current.find_last_not_of(" \t");
      if (first != std::string::npos) {
        std::string tag = current.substr(first, last - first + 1);
        for (char& c : tag) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        tags.push_back(tag);
      }
      current.clear();
      if (*p == '\0') break;
    } else {
      current += *p;
    }
  }
  return tags;
}

}  // namespace

KitSettings KitSettingsStore::Snapshot() {
  std::lock_guard<std::mutex> hold(storeMutex());
  return stored();
}

void KitSettingsStore::Get(dtsOptions* options) {
  std::lock_guard<std::mutex> hold(storeMutex());
  const KitSettings& settings = stored();
  *options = dtsOptions();
  options->fieldFlags = settings.fieldFlags;
  putFolder(settings.homeDir, options->homeDir);
  putFolder(settings.tempDir, options->tempFileDir);
  options->maxExpandedBytes = settings.maxExpandedBytes;
  options->maxOutputBytes = settings.maxOutputBytes;
  options->maxNestingDepth = settings.maxNestingDepth;
}

bool KitSettingsStore::Set(const dtsOptions& options) {
  if (options.structSize != static_cast<int32_t>(sizeof(dtsOptions))) return false;
  KitSettings next = Snapshot();
  if (!copyFolder(options.homeDir, &next.homeDir) || !copyFolder(options.tempFileDir, &next.tempDir)) return false;
  next.fieldFlags = options.fieldFlags;
  // Zero keeps the current budget; a negative one is refused.
  if (options.maxExpandedBytes < 0 || options.maxOutputBytes < 0 || options.maxNestingDepth < 0) return false;
  if (options.maxExpandedBytes > 0) next.maxExpandedBytes = options.maxExpandedBytes;
  if (options.maxOutputBytes > 0) next.maxOutputBytes = options.maxOutputBytes;
  if (options.maxNestingDepth > 0) next.maxNestingDepth = options.maxNestingDepth;
  std::lock_guard<std::mutex> hold(storeMutex());
  stored() = next;
  return true;
}

int32_t KitSettingsStore::Get2(dtsOptions2* options, char* buffer, int32_t size) {
  std::lock_guard<std::mutex> hold(storeMutex());
  const std::string tags = joinTags(stored().htmlIgnoreTags);
  const std::string& charset = stored().fallbackCharset;
  const int32_t needed = static_cast<int32_t>(tags.size() + 1 + charset.size() + 1);
  if (options == nullptr || buffer == nullptr || size < needed) return needed;
  memcpy(buffer, tags.c_str(), tags.size() + 1);
  memcpy(buffer + tags.size() + 1, charset.c_str(), charset.size() + 1);
  options->htmlIgnoreTags = buffer;
  options->fallbackCharset = buffer + tags.size() + 1;
  return needed;
}

bool KitSettingsStore::Set2(const dtsOptions2& options) {
  if (options.structSize != static_cast<int32_t>(sizeof(dtsOptions2))) return false;
  std::lock_guard<std::mutex> hold(storeMutex());
  if (options.htmlIgnoreTags != nullptr) stored().htmlIgnoreTags = splitTags(options.htmlIgnoreTags);
  if (options.fallbackCharset != nullptr && options.fallbackCharset[0] != '\0')
    stored().fallbackCharset = options.fallbackCharset;
  return true;
}

}  // namespace dtskit
