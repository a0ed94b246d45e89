// engine_context.h - the engine's scan options (KV_AS_setCtxOption).
//
// A context is shared by every scanning thread; the detection level may be
// set while others scan (each scanner sets it when it loads its settings),
// so every option is an atomic read once per scan.
#ifndef KORVI_ENGINE_CONTEXT_H
#define KORVI_ENGINE_CONTEXT_H

#include <atomic>
#include <mutex>
#include <string>

namespace korvi {

class EngineContext {
 public:
  // Answers KV_AS_OK or KV_AS_E_REFUSED (unknown id, wrong size or value).
  int SetOption(int id, const void* value, int size);

  int level() const { return level_.load(std::memory_order_relaxed); }
  bool trace() const { return trace_.load(std::memory_order_relaxed); }
  size_t partLimitBytes() const { return static_cast<size_t>(partLimitKb_.load(std::memory_order_relaxed)) * 1024; }
  bool extractUrls() const { return extractUrls_.load(std::memory_order_relaxed); }
  int nestedDepth() const { return nestedDepth_.load(std::memory_order_relaxed); }
  int maxRuleIds() const { return maxRuleIds_.load(std::memory_order_relaxed); }
  // "<product id> <product version>" as the caller set them (for the log).
  std::string product() const;

 private:
  std::atomic<int> level_{4};
  std::atomic<bool> trace_{false};
  std::atomic<int> partLimitKb_{2000};
  std::atomic<bool> extractUrls_{true};
  std::atomic<int> nestedDepth_{5};
  std::atomic<int> maxRuleIds_{10};
  mutable std::mutex textLock_;  // guards the two texts below
  std::string productId_ = "KORVI";
  std::string productVersion_;
};

}  // namespace korvi

#endif  // KORVI_ENGINE_CONTEXT_H
