// scan_walker.h - the engine's walk over one resource: the file itself, then
// (for archives and Office 2007 containers) its members, layer by layer.
//
// For every file or member the walker types it (libmagic), reports a layer
// to the advanced-file-information callback (libplom), looks for detections
// (libclamav signatures, then the engine's heuristics: a macro-bearing
// Office document, an executable inside an archive, with aggressive handling
// also a script inside an archive), and calls the
// process-file callback before (stage 1) and after (stage 2) it acts. Archive
// members are read through libarchive, under the handle's limits:
//   - a member nested deeper than the decompress layer is reported -78;
//   - a member larger than the extract size limit, or one past the member
//     count limit, is reported -76;
//   - an encrypted member is reported -92 with its name; an encrypted Office
//     document -74;
//   - an archive that cannot be read to its end is reported -82.
// Members are handed to the pre-/post-extract and OLE-embed callbacks, held
// in memory or extracted to a file as the handle's settings say. The
// objects an RTF document embeds (\objdata) are walked and handed to the
// post-extract callback as its members too, under the layer and count
// limits; an OLE1 packaged file is handed as the file it carries.
//
// Nothing is read whole into memory: a file resource is typed from its
// first bytes and scanned in windows (SignatureSet), a member is unpacked in
// chunks into memory only up to the in-memory member size and into a
// temporary file beyond it, and unpacking stops as soon as the extract size
// limit is passed. So a scan holds a bounded amount of memory (the handle's
// memory bound) whatever the size of the file, its members or what they
// unpack to.
//
// Three modes: kScan (detection, actions, every layer up to the limit),
// kOneLayer (NKProcessFile: the members of the top level only, no
// detection) and kDecompress (NKDecompress: members extracted to a folder,
// nested archives up to the decompress layer, no detection).
//
// Actions: a detection's stage-1 action 3 cleans (the detection's plain body
// signatures are cut out of the bytes, a macro detection loses its VBA
// project; the result must scan clean), 4 deletes. A changed member is put
// back by writing its archive anew (zip and tar, when the clean-zip flag is
// on; unchanged members are copied through in chunks); a changed top-level
// file is rewritten in place or, on delete, removed. Memory resources cannot
// be changed: their actions fail.
#ifndef NOKSI_SCAN_WALKER_H
#define NOKSI_SCAN_WALKER_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "blob.h"
#include "engine_context.h"

namespace noksi {

enum class WalkMode { kScan, kOneLayer, kDecompress };

class ScanWalker {
 public:
  ScanWalker(EngineContext& context, WalkMode mode, void* user, std::string extractFolder = std::string());

  // Walks the resource. 0, or a negative engine error for the resource as a
  // whole (unreadable, no patterns in kScan mode, the matcher failing).
  int Run(RESOURCE* resource);

 private:
  struct Outcome {
    bool changeable = true;  // in: a change can be put back (its container can be written anew)
    bool changed = false;    // bytes replaced (cleaned) or removed
    bool removed = false;
    Blob bytes;  // new content when changed and not removed
  };

  // One file or member.
  int Visit(const Blob& blob, uint32_t layer, const std::string& name, Outcome* outcome);
  int WalkMembers(const Blob& blob, uint32_t layer, const std::string& name, const NKDTYPE& type, Outcome* outcome);
  // Unpacks one member of the reader and walks it (`child` takes its
  // change); false when the walk of the archive ends there.
  bool TakeMember(ArchiveReader* reader, const ArchiveMember& member, uint32_t layer, const std::string& name,
                  const NKDTYPE& type, Outcome* child);
  // A zip is read by its central directory; an unpacker that reads it from
  // the front reads its local headers. Walks the members only they hold
  // (beyond the paths of `walked`); those cannot be changed. With
  // kDirectory, the zip of the central directory is the other reading (a
  // zip appended to an archive read as the format its bytes begin with).
  enum class ZipReading { kLocalHeaders, kDirectory };
  void WalkLocalOnlyMembers(const Blob& blob, uint32_t layer, const std::string& name, const NKDTYPE& type,
                            ZipReading reading, std::multiset<std::string>* walked);
  // Walks the zip appended to the archive the blob begins with (found by
  // its end record), as a second reading: its members are its own, none is
  // taken for a member of the archive by its name.
  void WalkAppendedZip(const Blob& blob, uint32_t layer, const std::string& name, const NKDTYPE& type);
  // Walks the objects an RTF document embeds as members of it ("object1",
  // ...); they cannot be changed.
  void WalkRtfObjects(const Blob& blob, uint32_t layer, const std::string& name, const NKDTYPE& type);
  // Hands an RTF object to the callbacks as archive members are handed: a
  // packaged file as the file it carries ("object1/setup.exe").
  void HandObject(Blob* object, uint32_t layer, const std::string& name);
  int Report(int status, uint32_t layer, const std::string& name, const std::string& virus, const NKDTYPE& type,
             uint64_t size, int stage, int* action);
  void ReportLayer(uint32_t layer, const std::string& name, const NKDTYPE& type);
  bool Clean(const std::string& virus, const Blob& blob, const NKDTYPE& type, Blob* out);
  // Hands a member to the post-extract and OLE-embed callbacks.
  void HandMember(Blob* bytes, uint32_t layer, const std::string& name, const std::string& path,
                  const NKDTYPE& containerType);
  // Writes the top-level file anew (or removes it); false for memory.
  bool ApplyTop(Outcome* outcome);
  bool HasMacroProject(const Blob& blob) const;
  // Members up to this size are unpacked into memory, larger ones into a
  // temporary file.
  size_t MemberMemoryLimit() const;
  // The window a file is scanned in.
  size_t ScanWindow() const;
  std::string TempPath() const { return TempFolder(settings_.tempPath); }
  // The handle's signature set, held for the walk and taken anew only when
  // a callback gave the handle another one: the set is shared by the
  // handles of every thread, and each copy of it writes its shared count.
  const SignatureSet* Patterns();

  EngineContext& context_;
  const EngineSettings& settings_;
  WalkMode mode_;
  void* user_;
  std::string extractFolder_;
  RESOURCE* resource_ = nullptr;
  std::shared_ptr<const SignatureSet> patterns_;
  std::string topName_;
  bool topIsFile_ = false;
  uint32_t members_ = 0;  // members met in this walk
  bool stopped_ = false;  // a callback asked to stop
};

// True when a name ends with one of the extensions (upper case) of `set`.
bool ExtensionIn(const std::string& name, const std::set<std::string>& set);

}  // namespace noksi

#endif  // NOKSI_SCAN_WALKER_H
