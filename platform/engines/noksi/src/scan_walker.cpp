// scan_walker.cpp - the walk over a resource and its archive members:
// typing, detection, callbacks, limits and actions (see scan_walker.h).
#include "scan_walker.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "archive_reader.h"
#include "no_archive_memo.h"
#include "ole_package.h"
#include "resource.h"
#include "rtf_objects.h"
#include "zip_directory.h"

namespace noksi {

namespace {

const char kMemoryPlaceholder[] = "[n/a] noksi memory member";

// Whatever the handle's settings, no member is unpacked beyond this size (a
// zip bomb ends as a size-limit report, not as a full disk); what is
// unpacked goes to disk beyond the in-memory member size.
constexpr uint64_t kMemberHardLimit = 1ull << 30;
constexpr size_t kChunk = 1 << 20;

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsMacroProjectName(const std::string& path) { return strcasecmp(BaseName(path).c_str(), "vbaProject.bin") == 0; }

bool IsScriptName(const std::string& path) {
  static const std::set<std::string> kScripts = {"BAT", "CMD", "HTA", "JS", "JSE", "PS1", "VBE", "VBS", "WSF", "WSH"};
  return ExtensionIn(path, kScripts);
}

// Plain hex body signatures ("name:target:offset:hex") of `virus` in a pattern.
void CollectBodySignatures(const PatternFile* file, const std::string& virus, std::vector<std::string>* out) {
  if (file == nullptr) return;
  auto ndb = file->databases().find("ndb");
  if (ndb == file->databases().end()) return;
  std::stringstream lines(ndb->second);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::stringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ':')) fields.push_back(field);
    if (fields.size() < 4 || fields[0] != virus) continue;
    const std::string& hex = fields[3];
    if (hex.empty() || hex.size() % 2 != 0 ||
        !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return isxdigit(c) != 0; })) {
      continue;  // wildcards: the matched bytes are not known exactly
    }
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    out->push_back(bytes);
  }
}

// Copies `in` into `out` without any occurrence of `needle`, in chunks:
// a stretch that could still begin an occurrence (shorter than the needle)
// waits for the next chunk. An occurrence is searched from the end of the
// last one removed, as in a search over the whole bytes. True when one was
// removed.
bool CutOutOne(const Blob& in, const std::string& needle, BlobWriter* out, bool* removed) {
  std::string pending;
  bool ok = ReadChunks(in, kChunk, [&](const uint8_t* data, size_t size) {
    pending.append(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    for (size_t hit; (hit = pending.find(needle, from)) != std::string::npos; from = hit + needle.size()) {
      if (!out->Append(pending.data() + from, hit - from)) return false;
      *removed = true;
    }
    size_t keep = std::min(pending.size() - from, needle.size() - 1);
    size_t flush = pending.size() - keep;
    if (!out->Append(pending.data() + from, flush - from)) return false;
    pending.erase(0, flush);
    return true;
  });
  return ok && out->Append(pending.data(), pending.size());
}

// Removes every occurrence of each needle (one after the other); true with
// the result in `out` when something was removed.
bool CutOut(const Blob& in, const std::vector<std::string>& needles, size_t memoryLimit, const std::string& folder,
            Blob* out) {
  bool removedAny = false;
  Blob current;
  const Blob* source = &in;
  for (const std::string& needle : needles) {
    if (needle.empty()) continue;
    BlobWriter writer(memoryLimit, folder);
    bool removed = false;
    if (!CutOutOne(*source, needle, &writer, &removed)) return false;
    if (!removed) continue;
    removedAny = true;
    Blob next;
    if (!writer.Finish(&next)) return false;
    current = std::move(next);
    source = &current;
  }
  if (removedAny) *out = std::move(current);
  return removedAny;
}

}  // namespace

bool ExtensionIn(const std::string& name, const std::set<std::string>& set) {
  if (set.empty()) return false;
  std::string base = BaseName(name);
  size_t dot = base.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = base.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return set.count(ext) != 0;
}

ScanWalker::ScanWalker(EngineContext& context, WalkMode mode, void* user, std::string extractFolder)
    : context_(context),
      settings_(context.settings()),
      mode_(mode),
      user_(user),
      extractFolder_(std::move(extractFolder)) {}

const SignatureSet* ScanWalker::Patterns() {
  if (patterns_.get() != context_.patterns_now()) patterns_ = context_.patterns();
  return patterns_.get();
}

size_t ScanWalker::MemberMemoryLimit() const {
  if (mode_ == WalkMode::kDecompress || settings_.keepDecompressFile != 0 || settings_.smartDecompress == 0) return 0;
  return static_cast<size_t>(std::min<uint64_t>(settings_.memoryDecompressSize, settings_.memoryBound / 16));
}

size_t ScanWalker::ScanWindow() const {
  return static_cast<size_t>(std::max<uint64_t>(4u << 20, std::min<uint64_t>(settings_.memoryBound / 8, 64u << 20)));
}

int ScanWalker::Run(RESOURCE* resource) {
  if (resource == nullptr) return NK_ERR_BAD_PARAM;
  if (mode_ == WalkMode::kScan) {
    if (Patterns() == nullptr) return NK_ERR_NO_PATTERN_LOADED;
    int ready = Patterns()->Ready();
    if (ready != NK_OK) return ready;  // the matcher could not be built: nothing is scanned
  }
  resource_ = resource;
  Blob top;
  if (IsResource(resource->handle) && resource->handle->fd < 0) {
    top = Blob::View(resource->handle->data, static_cast<size_t>(resource->handle->size));
  } else if (IsResource(resource->handle) && resource->handle->path != nullptr) {
    if (!Blob::OpenFile(resource->handle->path, &top)) return NK_ERR_IO;
  } else if (resource->kind == NK_RESOURCE_FILE && resource->path != nullptr) {
    if (!Blob::OpenFile(resource->path, &top)) return NK_ERR_IO;
  } else {
    return NK_ERR_BAD_PARAM;
  }
  topIsFile_ = top.IsFile();
  topName_ = resource->name != nullptr && *resource->name != '\0' ? resource->name
             : resource->path != nullptr                          ? resource->path
                                                                  : "";
  Outcome outcome;
  return Visit(top, 0, topName_, &outcome);
}

bool ScanWalker::ApplyTop(Outcome* outcome) {
  if (!topIsFile_) return false;  // a caller's memory block is never changed
  const std::string path = IsResource(resource_->handle) && resource_->handle->path != nullptr
                               ? resource_->handle->path
                               : resource_->path;
  if (outcome->removed) return unlink(path.c_str()) == 0;
  if (!ReplaceFileContent(path, outcome->bytes)) return false;
  if (IsResource(resource_->handle) && resource_->handle->fd >= 0) RefreshFileResource(resource_->handle);
  return true;
}

int ScanWalker::Visit(const Blob& blob, uint32_t layer, const std::string& name, Outcome* outcome) {
  TypeVerdict verdict;
  context_.typer().Type(blob, &verdict);
  const NKDTYPE& type = verdict.type;
  int status = NK_STATUS_CLEAN;
  std::string virus;
  if (mode_ == WalkMode::kScan) {
    ReportLayer(layer, name, type);
    // Macros are judged with the heuristic switch, the advanced-threat macro
    // rule, or the generic macro scan at a heuristic level of 1 or more.
    bool macroHeuristic =
        settings_.scanMacro != 0 && (settings_.heuristic != 0 || settings_.macroRule != 0 ||
                                     (settings_.scanGenericMacro != 0 && settings_.heuristicLevel >= 1));
    if (verdict.encryptedOffice) {
      status = NK_ERR_OFFICE_PASSWORD;
    } else {
      ScanVerdict found = Patterns()->Scan(blob, macroHeuristic, ScanWindow());
      if (found.status != 0) {
        status = found.status;
        virus = found.name;
      } else if (macroHeuristic && (type.type == NKDT_OFFICE2007 || type.type == NKDT_ZIP) && HasMacroProject(blob)) {
        status = NK_STATUS_VIRUS;
        virus = kHeurMacroName;
      } else if (settings_.heuristic != 0 && layer > 0 && FileTyper::IsExecutable(type)) {
        status = NK_STATUS_VIRUS;
        virus = kExplExeInArchive;
      } else if (settings_.heuristic != 0 && settings_.aggressive != 0 && layer > 0 && IsScriptName(name)) {
        // Aggressive handling also distrusts scripts sent inside archives.
        status = NK_STATUS_VIRUS;
        virus = kExplScriptInArchive;
      }
    }
  }
  int action = status > 0 ? settings_.virusAction : NK_ACTION_NONE;
  if (mode_ == WalkMode::kScan || status != 0) {
    Report(status, layer, name, virus, type, blob.size(), NK_STAGE_BEFORE, &action);
  }

  if (mode_ == WalkMode::kScan && status > 0 && (action == NK_ACTION_CLEAN || action == NK_ACTION_DELETE)) {
    bool done;
    if (action == NK_ACTION_CLEAN) {
      done = Clean(virus, blob, type, &outcome->bytes);
    } else {
      outcome->removed = true;
      done = true;
    }
    outcome->changed = done;
    // A member's change takes effect when its archive is written anew,
    // which needs the clean-zip flag; the top level changes at once.
    done = done && outcome->changeable && (layer == 0 ? ApplyTop(outcome) : settings_.cleanZip != 0);
    if (!done) *outcome = Outcome();
    int taken = action;
    Report(done ? 0 : NK_ERR_FAIL, layer, name, virus, type, blob.size(), NK_STAGE_AFTER, &taken);
    return NK_OK;
  }

  if (type.type == NKDT_RTF && settings_.extractArchive != 0 && !stopped_ &&
      !(mode_ == WalkMode::kOneLayer && layer > 0)) {
    WalkRtfObjects(blob, layer, name, type);
  }
  bool container = mode_ == WalkMode::kScan ? FileTyper::IsContainer(type) : FileTyper::IsCompressed(type);
  // A scan or an unpacking also takes apart what an unpacker would open
  // though its type is no container (a zip behind other bytes, an ar or xar
  // archive, a tar in a zstd stream): only when libarchive reads an archive
  // in it.
  const bool mayHold = FileTyper::MayHoldArchive(type);
  if ((!container && !mayHold) || verdict.encryptedOffice || settings_.extractArchive == 0 || stopped_ ||
      ExtensionIn(name, settings_.archExcludeExt)) {
    return NK_OK;
  }
  if (!container && !NoArchiveMemo::Shared().HoldsArchive(blob)) return NK_OK;
  if (mode_ == WalkMode::kOneLayer && layer > 0) return NK_OK;
  if (mode_ != WalkMode::kOneLayer && static_cast<int>(layer) + 1 > settings_.decompressLayer) {
    if (mode_ == WalkMode::kScan) {
      int none = NK_ACTION_NONE;
      Report(NK_ERR_TOO_MANY_LAYERS, layer, name, "", type, blob.size(), NK_STAGE_BEFORE, &none);
    }
    return NK_OK;
  }
  return WalkMembers(blob, layer, name, type, outcome);
}

int ScanWalker::WalkMembers(const Blob& blob, uint32_t layer, const std::string& name, const NKDTYPE& type,
                            Outcome* outcome) {
  if (settings_.preExtract != nullptr) {
    NKHANDLE* handle = nullptr;
    int opened = NK_OK;
    if (blob.IsFile()) {
      handle = OpenFileResource(blob.path().c_str(), &opened);
    } else {
      handle = OpenMemoryResource(blob.data(), static_cast<size_t>(blob.size()));
    }
    std::string path = layer == 0 && resource_->path != nullptr ? resource_->path
                       : blob.IsFile()                          ? blob.path()
                                                                : kMemoryPlaceholder;
    RESOURCE archive = {&path[0], const_cast<char*>(name.c_str()), handle,
                        blob.IsFile() ? static_cast<uint32_t>(NK_RESOURCE_FILE) : static_cast<uint32_t>(NK_RESOURCE_MEMORY),
                        0};
    int archiveStatus = 0;
    int skip = settings_.preExtract(context_.id(), &archive, user_, &archiveStatus);
    if (handle != nullptr) CloseResource(handle);
    if (skip == 1) return NK_OK;
  }
  ArchiveReader reader;
  if (!reader.Open(blob)) {
    int none = NK_ACTION_NONE;
    if (FileTyper::IsCompressed(type))
      Report(NK_ERR_ARCHIVE_DAMAGED, layer, name, "", type, blob.size(), NK_STAGE_BEFORE, &none);
    // A compressed stream read on into a zip appended to it fails as a
    // whole; a zip unpacker still opens the zip by its end record.
    if (ArchiveReader::EndsInZipRecord(blob)) WalkAppendedZip(blob, layer, name, type);
    return NK_OK;
  }
  std::map<size_t, MemberChange> changes;
  std::multiset<std::string> walked;  // paths of the members walked
  bool ended = true;                  // every member was taken
  bool badHeader = false;             // the reading ended at a header it could not read
  size_t index = 0;
  ArchiveMember member;
  while (!stopped_) {
    int next = reader.Next(&member);
    if (next == 0) break;
    if (next < 0) {
      int none = NK_ACTION_NONE;
      Report(NK_ERR_ARCHIVE_DAMAGED, layer, name, "", type, blob.size(), NK_STAGE_BEFORE, &none);
      ended = false;
      badHeader = true;
      break;
    }
    size_t memberIndex = index++;
    if (!member.regular) continue;
    walked.insert(member.path);
    Outcome child;
    child.changeable = outcome->changeable;
    if (!TakeMember(&reader, member, layer, name, type, &child)) {
      ended = false;
      break;
    }
    if (child.changed) {
      MemberChange& change = changes[memberIndex];
      change.removed = child.removed;
      change.bytes = std::move(child.bytes);
    }
  }
  // The local headers read from the front find members the directory does
  // not list; a directory that accounts for every local header leaves none.
  if (ended && reader.IsZip() &&
      (blob.IsFile() || !ZipDirectory::CoversEveryLocalHeader(blob.data(), static_cast<size_t>(blob.size())))) {
    WalkLocalOnlyMembers(blob, layer, name, type, ZipReading::kLocalHeaders, &walked);
  }
  // A zip unpacker opens the zip appended to the archive the bytes begin
  // with, also behind bytes the archive's reader took for a header that
  // does not read (that damage is reported).
  if ((ended || badHeader) && !stopped_ && !reader.IsZip() && reader.ZipFollows(blob))
    WalkAppendedZip(blob, layer, name, type);
  if (changes.empty()) return NK_OK;

  // Members were cleaned or deleted: write the archive anew.
  BlobWriter rewritten(layer == 0 ? 0 : MemberMemoryLimit(), TempPath());
  bool done = RewriteArchive(blob, changes, TempPath(), &rewritten) && rewritten.Finish(&outcome->bytes);
  if (done) {
    outcome->changed = true;
    if (layer == 0) done = ApplyTop(outcome);
  }
  if (!done) *outcome = Outcome();
  if (layer == 0) {
    int taken = NK_ACTION_CLEAN;
    Report(done ? 0 : NK_ERR_FAIL, layer, name, "", type, blob.size(), NK_STAGE_AFTER, &taken);
  }
  return NK_OK;
}

bool ScanWalker::TakeMember(ArchiveReader* reader, const ArchiveMember& member, uint32_t layer, const std::string& name,
                            const NKDTYPE& type, Outcome* child) {
  const uint64_t sizeLimit = settings_.extractSizeLimit == 0
                                 ? kMemberHardLimit
                                 : std::min<uint64_t>(settings_.extractSizeLimit, kMemberHardLimit);
  const std::string memberFolder = mode_ == WalkMode::kDecompress ? extractFolder_ : TempPath();
  const NKDTYPE unknown = {NKDT_UNKNOWN, 0};
  int none = NK_ACTION_NONE;
  const uint32_t memberLayer = layer + 1;
  std::string memberName = layer == 0 ? member.path : name + "/" + member.path;
  ++members_;
  if (settings_.extractCountLimit != 0 && members_ > settings_.extractCountLimit) {
    Report(NK_ERR_EXTRACT_SIZE, memberLayer, memberName, "", unknown, 0, NK_STAGE_BEFORE, &none);
    return false;
  }
  if (member.encrypted) {
    Report(NK_ERR_MEMBER_PASSWORD, memberLayer, memberName, "", unknown, 0, NK_STAGE_BEFORE, &none);
    return true;
  }
  uint64_t declared = member.declaredSize < 0 ? 0 : static_cast<uint64_t>(member.declaredSize);
  if (declared > sizeLimit) {
    Report(NK_ERR_EXTRACT_SIZE, memberLayer, memberName, "", unknown, declared, NK_STAGE_BEFORE, &none);
    return true;
  }
  BlobWriter unpacked(MemberMemoryLimit(), memberFolder);
  int read = reader->ReadData(sizeLimit, &unpacked);
  if (read == NK_ERR_EXTRACT_SIZE || read == NK_ERR_MEMBER_PASSWORD) {
    Report(read, memberLayer, memberName, "", unknown, std::max(declared, unpacked.size()), NK_STAGE_BEFORE, &none);
    return true;
  }
  Blob bytes;
  if (read != NK_OK || !unpacked.Finish(&bytes)) {
    Report(read == NK_ERR_IO ? NK_ERR_IO : NK_ERR_ARCHIVE_DAMAGED, memberLayer, memberName, "", unknown,
           unpacked.size(), NK_STAGE_BEFORE, &none);
    return false;
  }
  HandMember(&bytes, memberLayer, memberName, member.path, type);
  if (stopped_) return false;
  if (mode_ != WalkMode::kOneLayer) Visit(bytes, memberLayer, memberName, child);
  return true;
}

void ScanWalker::WalkLocalOnlyMembers(const Blob& blob, uint32_t layer, const std::string& name, const NKDTYPE& type,
                                      ZipReading reading, std::multiset<std::string>* walked) {
  ArchiveReader local;
  if (!(reading == ZipReading::kLocalHeaders ? local.OpenLocalHeaders(blob) : local.OpenZipDirectory(blob))) return;
  // Local headers in front of the zip whose directory was read (a zip
  // followed by another) are none of that directory's entries, whatever
  // their names.
  uint64_t listedZip = 0, listedRecord = 0;
  const bool listedZipKnown = reading == ZipReading::kLocalHeaders && !walked->empty() &&
                              ArchiveReader::LastZipStart(blob, &listedZip, &listedRecord);
  // A member of a name the directory's reading walked is one of its
  // entries only where the directory says an entry's local header is: an
  // unlisted member of the same name in front of it, between or after is
  // written out by a streaming unpacker too. Where those places cannot be
  // told, the name alone decides, once per listed member.
  std::vector<uint64_t> listedEnds;
  enum class Places { kUnread, kKnown, kUnknown } places = Places::kUnread;
  ArchiveMember member;
  // A local header that fails to read ends this reading only: the central
  // directory's stands.
  while (!stopped_ && local.Next(&member) == 1) {
    if (!member.regular) continue;
    auto seen = walked->find(member.path);
    if (seen != walked->end()) {
      if (places == Places::kUnread) {
        places = listedZipKnown && ZipDirectory::ListedHeaderEnds(blob, listedZip, listedRecord, &listedEnds)
                     ? Places::kKnown
                     : Places::kUnknown;
      }
      const bool listed = places == Places::kKnown
                              ? std::binary_search(listedEnds.begin(), listedEnds.end(), local.Taken())
                              : (!listedZipKnown || local.Taken() > listedZip);
      if (listed) {
        walked->erase(seen);
        continue;
      }
    }
    Outcome child;
    child.changeable = false;  // the archive is written anew from its central directory
    if (!TakeMember(&local, member, layer, name, type, &child)) break;
  }
}

void ScanWalker::WalkAppendedZip(const Blob& blob, uint32_t layer, const std::string& name, const NKDTYPE& type) {
  std::multiset<std::string> none;
  WalkLocalOnlyMembers(blob, layer, name, type, ZipReading::kDirectory, &none);
}

void ScanWalker::WalkRtfObjects(const Blob& blob, uint32_t layer, const std::string& name, const NKDTYPE& type) {
  int none = NK_ACTION_NONE;
  std::vector<Blob> objects;
  if (!RtfObjects::Decode(blob, MemberMemoryLimit(), TempPath(), &objects)) {
    Report(NK_ERR_IO, layer, name, "", type, blob.size(), NK_STAGE_BEFORE, &none);
    return;
  }
  if (objects.empty()) return;
  // As for an archive: one layer unpacks the top level's objects whatever
  // the layer setting, and only a scan reports the layers it leaves.
  if (mode_ != WalkMode::kOneLayer && static_cast<int>(layer) + 1 > settings_.decompressLayer) {
    if (mode_ == WalkMode::kScan)
      Report(NK_ERR_TOO_MANY_LAYERS, layer, name, "", type, blob.size(), NK_STAGE_BEFORE, &none);
    return;
  }
  const NKDTYPE unknown = {NKDT_UNKNOWN, 0};
  for (size_t i = 0; i < objects.size() && !stopped_; ++i) {
    const std::string objectName = (layer == 0 ? "" : name + "/") + "object" + std::to_string(i + 1);
    ++members_;
    if (settings_.extractCountLimit != 0 && members_ > settings_.extractCountLimit) {
      Report(NK_ERR_EXTRACT_SIZE, layer + 1, objectName, "", unknown, 0, NK_STAGE_BEFORE, &none);
      return;
    }
    HandObject(&objects[i], layer + 1, objectName);
    if (stopped_ || mode_ == WalkMode::kOneLayer) continue;
    Outcome child;
    child.changeable = false;  // an object is not written back into its document
    Visit(objects[i], layer + 1, objectName, &child);
  }
}

void ScanWalker::HandObject(Blob* object, uint32_t layer, const std::string& name) {
  if (settings_.postExtract == nullptr) return;
  const NKDTYPE document = {NKDT_RTF, 0};
  PackagedFile packaged;
  if (!OlePackage::Read(*object, &packaged)) {
    HandMember(object, layer, name, name, document);
    return;
  }
  // A packaged file reaches the callbacks as the file the packager writes
  // out and opens, under its name: a filter judges it by that name and type.
  BlobWriter writer(MemberMemoryLimit(), mode_ == WalkMode::kDecompress ? extractFolder_ : TempPath());
  Blob file;
  const std::string fileName = name + "/" + packaged.name;
  if (!writer.AppendFrom(*object, packaged.offset, packaged.size) || !writer.Finish(&file)) {
    int none = NK_ACTION_NONE;
    Report(NK_ERR_IO, layer, fileName, "", document, packaged.size, NK_STAGE_BEFORE, &none);
    return;
  }
  HandMember(&file, layer, fileName, fileName, document);
}

void ScanWalker::HandMember(Blob* bytes, uint32_t layer, const std::string& name, const std::string& path,
                            const NKDTYPE& containerType) {
  const bool embedded = mode_ == WalkMode::kScan && settings_.oleEmbed != nullptr &&
                        (containerType.type == NKDT_OFFICE2007 || containerType.type == NKDT_OPENDOCUMENT) &&
                        path.find("embeddings/") != std::string::npos &&
                        static_cast<int>(layer) <= settings_.oleEmbedScanLayer;
  if (settings_.postExtract == nullptr && !embedded) return;

  // The member as a resource: in memory when it was unpacked into memory,
  // else its file (unpacking into a folder and kept files always go to disk).
  std::string filePath = bytes->IsFile() ? bytes->path() : std::string();
  std::string memoryPath = kMemoryPlaceholder;
  std::string displayName = name;
  NKHANDLE* handle = nullptr;
  int opened = NK_OK;
  if (bytes->IsFile()) {
    handle = OpenFileResource(filePath.c_str(), &opened);
  } else {
    handle = OpenMemoryResource(bytes->data(), static_cast<size_t>(bytes->size()));
  }
  RESOURCE member = {bytes->IsFile() ? &filePath[0] : &memoryPath[0], &displayName[0], handle,
                     bytes->IsFile() ? static_cast<uint32_t>(NK_RESOURCE_FILE) : static_cast<uint32_t>(NK_RESOURCE_MEMORY),
                     0};
  if (settings_.postExtract != nullptr) {
    // The callback may replace member.name with its own copy; that copy is its own.
    if (settings_.postExtract(context_.id(), &member, user_) != 0) stopped_ = true;
  }
  if (embedded && !stopped_) {
    TypeVerdict verdict;
    context_.typer().Type(*bytes, &verdict);
    member.name = &displayName[0];
    NK_OEI object = {layer, verdict.type.type, verdict.type.subtype, &member};
    settings_.oleEmbed(context_.id(), &object, user_);
  }
  if (handle != nullptr) CloseResource(handle);
  // Kept for debugging: the file stays (any other goes with its blob, once
  // the member's own walk is over).
  if (bytes->IsFile() && settings_.keepDecompressFile != 0) bytes->Keep();
}

int ScanWalker::Report(int status, uint32_t layer, const std::string& name, const std::string& virus,
                       const NKDTYPE& type, uint64_t size, int stage, int* action) {
  if (settings_.processFile == nullptr) return 0;
  NKPFCB block;
  memset(&block, 0, sizeof(block));
  block.status = status;
  block.layer = layer;
  block.userData = user_;
  snprintf(block.virusName, sizeof(block.virusName), "%s", virus.c_str());
  block.memberName = name.c_str();
  block.topName = topName_.c_str();
  block.fileName = name.c_str();
  block.action = stage == NK_STAGE_AFTER ? *action : 0;
  block.dataType = type.type;
  block.dataSubtype = type.subtype;
  block.fileSize = size;
  return settings_.processFile(context_.id(), &block, stage, action);
}

void ScanWalker::ReportLayer(uint32_t layer, const std::string& name, const NKDTYPE& type) {
  if (!IsAdvancedThreatBuild() || settings_.afi == nullptr || (settings_.afiMask & (1u << AFI_LAYER_BGN_ID)) == 0) {
    return;
  }
  _NKAFIH record;
  memset(&record, 0, sizeof(record));
  record.type = AFI_LAYER_BGN_ID;
  record.version = 1;
  record.status = AFI_STATUS_VALID;
  record.size = sizeof(record);
  record.fileType = FileTyper::IsExecutable(type) ? AFI_FILETYPE_EXECUTABLE : AFI_FILETYPE_OTHER;
  record.layer = layer;
  record.fileName = name.c_str();
  settings_.afi(context_.id(), &record, user_);
}

bool ScanWalker::HasMacroProject(const Blob& blob) const {
  ArchiveReader reader;
  if (!reader.Open(blob)) return false;
  ArchiveMember member;
  while (reader.Next(&member) == 1) {
    if (IsMacroProjectName(member.path)) return true;
  }
  return false;
}

bool ScanWalker::Clean(const std::string& virus, const Blob& blob, const NKDTYPE& type, Blob* out) {
  const SignatureSet& patterns = *Patterns();
  if (virus == kHeurMacroName) {
    // The macro goes with its VBA project.
    if (type.type != NKDT_OFFICE2007 && type.type != NKDT_ZIP) return false;
    ArchiveReader reader;
    if (!reader.Open(blob)) return false;
    std::map<size_t, MemberChange> changes;
    ArchiveMember member;
    for (size_t index = 0; reader.Next(&member) == 1; ++index) {
      if (IsMacroProjectName(member.path)) changes[index].removed = true;
    }
    BlobWriter rewritten(MemberMemoryLimit(), TempPath());
    return !changes.empty() && RewriteArchive(blob, changes, TempPath(), &rewritten) && rewritten.Finish(out) &&
           !HasMacroProject(*out);
  }
  if (patterns.Info(virus).action != NK_RECOMMEND_CLEAN) return false;  // not a cleanable infection
  std::vector<std::string> needles;
  for (int kind = 0; kind < kPatternKinds; ++kind) {
    CollectBodySignatures(patterns.File(static_cast<PatternKind>(kind)), virus, &needles);
  }
  if (!CutOut(blob, needles, MemberMemoryLimit(), TempPath(), out)) return false;
  return patterns.Scan(*out, false, ScanWindow()).status == 0;
}

}  // namespace noksi
