// engine_context.h - one engine handle (NKInit): its settings, callbacks,
// the signature set it scans with and its own libmagic cookie; and the
// process-wide registry that turns handle numbers into contexts.
//
// A context is used by one thread at a time (the caller's contract); the
// registry is shared and locked. Callbacks run on the caller's thread and
// may call the engine again with the same or a child handle, so nothing here
// holds a lock while the engine works.
#ifndef NOKSI_ENGINE_CONTEXT_H
#define NOKSI_ENGINE_CONTEXT_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file_typer.h"
#include "noksi/nkapi.h"
#include "signature_set.h"

namespace noksi {

struct EngineSettings {
  std::string tempPath;
  std::string patternPath;
  uint64_t extractSizeLimit = 0;   // bytes per member; 0 = no limit
  uint32_t extractCountLimit = 0;  // members per archive walk; 0 = no limit
  int decompressLayer = 20;        // archive layers unpacked below the top level
  int extractArchive = 1;
  int smartDecompress = 1;
  int keepDecompressFile = 0;
  uint32_t memoryDecompressSize = 409600;  // members up to this size stay in memory
  uint64_t memoryBound = 256ull << 20;     // NKCFG_MEMORY_BOUND_MB, in bytes
  int countFile = 0;
  int processAllFileInArc = 1;
  int processAllFile = 1;
  int cleanZip = 0;
  int stripMacro = 0;
  int scanMacro = 1;
  int scanGenericMacro = 0;
  int heuristicLevel = 0;
  int heuristic = 0;         // NKCFG_HEURISTIC
  int aggressive = 0;        // NKCFG_AGGRESSIVE
  int aggressiveLevel = 0;   // NKCFG_PLOM_AGGRESSIVE_LEVEL
  int processAllLayers = 0;  // NKCFG_PROCESS_ALL_LAYERS
  int macroRule = 0;         // NKSetConfigEx "HEUR_HAS_MACRO"
  uint32_t afiMask = 0;      // enabled AFI record types
  int oleEmbedScanLayer = 3;
  int virusAction = 0;
  std::set<std::string> processExt, processExcludeExt, archExt, archExcludeExt;  // upper case

  NKPROCESSFILECB processFile = nullptr;
  NKPREEXTRACTCB preExtract = nullptr;
  NKPOSTEXTRACTCB postExtract = nullptr;
  NKOLEEMBEDCB oleEmbed = nullptr;
  NKAFICB afi = nullptr;
};

class EngineContext {
 public:
  explicit EngineContext(NKCONTEXT id) : id_(id) {}

  NKCONTEXT id() const { return id_; }
  EngineSettings& settings() { return settings_; }
  const EngineSettings& settings() const { return settings_; }
  std::shared_ptr<const SignatureSet> patterns() const { return patterns_; }
  // The set as it stands, not held: a copy of patterns() writes the count
  // that every handle sharing the set writes.
  const SignatureSet* patterns_now() const { return patterns_.get(); }
  void set_patterns(std::shared_ptr<const SignatureSet> patterns) { patterns_ = std::move(patterns); }
  FileTyper& typer() { return typer_; }

 private:
  NKCONTEXT id_;
  EngineSettings settings_;
  std::shared_ptr<const SignatureSet> patterns_;
  FileTyper typer_;
};

class ContextRegistry {
 public:
  static ContextRegistry& Instance();
  // A new context, a copy of `parent`'s settings and patterns when given.
  std::shared_ptr<EngineContext> Create(const std::shared_ptr<EngineContext>& parent);
  std::shared_ptr<EngineContext> Find(NKCONTEXT id);
  bool Remove(NKCONTEXT id);
};

// Process-wide character environment (NKSetCharacterEnvType).
int CharacterEnvType();
void SetCharacterEnvType(int type);

// The engine's version (NOKSI_ENGINE_VERSION of the build, "a.b.c.d").
void EngineVersion(NKVERSION* out);

// True in the advanced-threat build (libplom).
bool IsAdvancedThreatBuild();

}  // namespace noksi

#endif  // NOKSI_ENGINE_CONTEXT_H
