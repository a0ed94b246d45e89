// kvu_context.h - one update context: its properties and the update pass
// of KvuUpdateEx (described in kvupdate.h).
#ifndef KVPEXLINE_KVU_CONTEXT_H
#define KVPEXLINE_KVU_CONTEXT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "kvpexline/kvu_manifest.h"
#include "kvpexline/kvupdate.h"

namespace kvu {

class Fetcher;

class UpdateContext {
 public:
  // 0, or -1 for an unknown name or a bad value.
  int SetProperty(const std::string& name, const std::string& value);
  uint32_t Update(KvuComponentRecord* records, uint32_t count, const KvuParameter& parameter, uint32_t options);

  // Why the last pass failed ("" after a success); never holds a password.
  const std::string& lastError() const { return lastError_; }

 private:
  // One file of the pass on its way: fetched under a temporary name in the
  // component's folder and renamed once the whole pass has arrived.
  struct Arrival {
    std::string temporary;
    std::string final;
  };

  // The manifest and its signature, checked (and parsed); a code.
  uint32_t ReadManifest(Fetcher& fetcher, uint32_t options, Manifest* manifest, std::string* text,
                        std::string* signature);
  // The files one component needs for this pass, or KVU_ERR_MERGE.
  uint32_t ChooseFiles(const ManifestComponent& offer, const std::string& folder, uint32_t options,
                       const std::vector<ManifestFile>** files);
  void KeepManifest(const std::string& text, const std::string& signature);
  // True (lastError_ says which component) when the manifest offers a
  // component in an older version than the manifest the last pass kept:
  // a replayed older signed manifest would freeze the components there.
  bool IsOlderThanKept(const Manifest& manifest);
  static void Discard(const std::vector<Arrival>& arrivals);

  int retries_ = 0;
  std::string publicKeyFile_;
  std::string manifestFolder_;
  std::string lastError_;
};

}  // namespace kvu

#endif  // KVPEXLINE_KVU_CONTEXT_H
