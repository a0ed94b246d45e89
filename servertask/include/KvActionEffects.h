// KvActionEffects - makes the documents an action handle writes (detection
// logs, quarantine copies) happen once per key.
//
// A task that may scan the same document again after an interruption (the
// database scan resumed after its process was killed) hands its action
// handle one of these per document. Before each detection log and each
// quarantine copy the handle asks for the key of that effect; when an
// effect with that key is already stored, it is not written again (a
// quarantine copy found so is used as the one just made). A new effect
// carries its key in the item kItem, so that a later process finds it.
#ifndef SERVERTASK_KVACTIONEFFECTS_H
#define SERVERTASK_KVACTIONEFFECTS_H

#include <string>

#include "notes/global.h"

class KvActionEffects {
 public:
  // The item that carries an effect's key, and the one that carries the
  // part of the key the effects of one run share (for a search by run).
  static constexpr const char* kItem = "ZRN_EffectKey";
  static constexpr const char* kRunItem = "ZRN_EffectRun";
  // Effect kinds.
  static constexpr char kLog = 'L';
  static constexpr char kQuarantine = 'Q';

  virtual ~KvActionEffects() = default;
  // The key of the next effect of the kind on this document ("": unkeyed).
  virtual std::string NextKey(char kind) = 0;
  // The run part stored beside each key.
  virtual std::string RunPart() const = 0;
  // True when an effect with the key is stored; *noteId is its document
  // (in the quarantine database for kQuarantine).
  virtual bool Find(const std::string& key, NOTEID* noteId) = 0;
  // An effect with the key was stored as noteId.
  virtual void Recorded(const std::string& key, NOTEID noteId) = 0;
};

#endif  // SERVERTASK_KVACTIONEFFECTS_H
