// api_support.h - helpers shared by the exported entry points: handle look-up
// and copying texts into callers' buffers.
#ifndef NOKSI_API_SUPPORT_H
#define NOKSI_API_SUPPORT_H

#include <cstdio>
#include <new>
#include <string>

#include "engine_context.h"

namespace noksi {

inline std::shared_ptr<EngineContext> FindContext(NKCONTEXT h) { return ContextRegistry::Instance().Find(h); }

// Copies `text` into buf (zero-terminated); NK_ERR_BAD_PARAM when it does not fit.
inline int CopyText(const std::string& text, char* buf, int size) {
  if (buf == nullptr || size <= 0) return NK_ERR_BAD_PARAM;
  if (text.size() + 1 > static_cast<size_t>(size)) return NK_ERR_BAD_PARAM;
  snprintf(buf, static_cast<size_t>(size), "%s", text.c_str());
  return NK_OK;
}

// Runs an entry point's body so that no C++ exception leaves the library:
// a failed allocation answers NK_ERR_NO_MEMORY, anything else NK_ERR_FAIL.
template <typename Body>
int Guard(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return NK_ERR_NO_MEMORY;
  } catch (...) {
    return NK_ERR_FAIL;
  }
}

}  // namespace noksi

#define NK_FIND_CONTEXT(h, var)       \
  auto var = ::noksi::FindContext(h); \
  if (!var) return NK_ERR_BAD_HANDLE

#endif  // NOKSI_API_SUPPORT_H
