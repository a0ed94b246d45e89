// noksi_wrapper.cpp - the engine binding for unpacking; inert until bound.
#include "lumbrin/api/noksi_wrapper.h"

#include <atomic>

namespace {
std::atomic<const NoksiEngineBinding*> g_binding{nullptr};
}

void CNoksiWrapper::SetEngineBinding(const NoksiEngineBinding* binding) { g_binding = binding; }

CNoksiWrapper::CNoksiWrapper(NoksiProcessFileCallback processFile, NoksiPreExtractCallback /*preExtract*/,
                             NoksiPostExtractCallback postExtract, NoksiOleCallback /*ole*/, bool ruleFileMode,
                             void* /*classifyInfo*/)
    : binding_(g_binding.load()), processFile_(processFile), postExtract_(postExtract), ruleFileMode_(ruleFileMode) {
  if (binding_ && !binding_->decompress) binding_ = nullptr;
}

int CNoksiWrapper::decompress(const char* name, const char* path, void* context) {
  if (!binding_) return -1;
  return binding_->decompress(name, path, context, processFile_, postExtract_, ruleFileMode_ ? 1 : 0);
}
