// engine_context.cpp - checking and storing the scan options.
#include "engine_context.h"

#include <cstring>

#include "korvi/korvi_api.h"

namespace korvi {

namespace {
// Accepts only a value of exactly four bytes within min and max, both inclusive. On refusal *out
// is left untouched, so the caller's stored option keeps its old value.
bool ReadInt(const void* value, int size, int min, int max, int* out) {
  if (value == nullptr || size != static_cast<int>(sizeof(int32_t))) return false;
  int32_t v = 0;
  // Copied bytewise because the caller's pointer is untyped and need not be aligned for an
  // int32_t.
  memcpy(&v, value, sizeof(v));
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

// Takes 1 to 15 bytes and stops at the first NUL or at size, so the caller need not terminate the
// text: "4.1" passes with size 3 or with size 4 including its NUL. A text that starts with NUL
// comes out empty and is refused.
bool ReadText(const void* value, int size, std::string* out) {
  if (value == nullptr || size < 1 || size > 15) return false;
  const char* text = static_cast<const char*>(value);
  out->assign(text, strnlen(text, static_cast<size_t>(size)));
  return !out->empty();
}
}  // namespace

int EngineContext::SetOption(int id, const void* value, int size) {
  int number = 0;
  std::string text;
  switch (id) {
    case KV_AS_OPT_TRACE:
      if (!ReadInt(value, size, 0, 1, &number)) return KV_AS_E_REFUSED;
      trace_ = number != 0;
      return KV_AS_OK;
    case KV_AS_OPT_PART_LIMIT_KB:
      // The upper bound is 1 GiB in KB; partLimitBytes() multiplies by 1024, giving at most 2^30.
      if (!ReadInt(value, size, 1, 1048576, &number)) return KV_AS_E_REFUSED;
      partLimitKb_ = number;
      return KV_AS_OK;
    case KV_AS_OPT_EXTRACT_URLS:
      if (!ReadInt(value, size, 0, 1, &number)) return KV_AS_E_REFUSED;
      extractUrls_ = number != 0;
      return KV_AS_OK;
    case KV_AS_OPT_NESTED_DEPTH:
      if (!ReadInt(value, size, 0, 16, &number)) return KV_AS_E_REFUSED;
      nestedDepth_ = number;
      return KV_AS_OK;
    case KV_AS_OPT_LEVEL:
      if (!ReadInt(value, size, 1, 6, &number)) return KV_AS_E_REFUSED;
      level_ = number;
      return KV_AS_OK;
    case KV_AS_OPT_MAX_RIDS:
      if (!ReadInt(value, size, 1, 100, &number)) return KV_AS_E_REFUSED;
      maxRuleIds_ = number;
      return KV_AS_OK;
    case KV_AS_OPT_PRODUCT_ID:
    case KV_AS_OPT_PRODUCT_VER: {
      if (!ReadText(value, size, &text)) return KV_AS_E_REFUSED;
      // Locked only after the value has passed its check; product() takes the same lock, so it
      // never reads a half-assigned text.
      std::lock_guard<std::mutex> guard(textLock_);
      (id == KV_AS_OPT_PRODUCT_ID ? productId_ : productVersion_) = text;
      return KV_AS_OK;
    }
    default:
      return KV_AS_E_REFUSED;
  }
}

std::string EngineContext::product() const {
  std::lock_guard<std::mutex> guard(textLock_);
  return productVersion_.empty() ? productId_ : productId_ + " " + productVersion_;
}

}  // namespace korvi
