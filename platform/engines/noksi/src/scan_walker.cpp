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
#include "resource.h"

namespace noksi {

namespace {

const char kMemoryPlaceholder[] = "[n/a] noksi memory member";

// Whatever the handle's settings, no member is held beyond this size (a zip
// bomb ends as a size-limit report, not as an exhausted process).
constexpr uint64_t kMemberHardLimit = 1ull << 30;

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

// Removes every occurrence of each needle; true when something was removed.
bool CutOut(std::vector<uint8_t>* bytes, const std::vector<std::string>& needles) {
  bool removed = false;
  for (const std::string& needle : needles) {
    auto at = bytes->begin();
    while (true) {
      at = std::search(at, bytes->end(), needle.begin(), needle.end());
      if (at == bytes->end()) break;
      at = bytes->erase(at, at + static_cast<std::ptrdiff_t>(needle.size()));
      removed = true;
    }
  }
  return removed;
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

int ScanWalker::Run(RESOURCE* resource) {
  if (resource == nullptr) return NK_ERR_BAD_PARAM;
  if (mode_ == WalkMode::kScan) {
    if (!context_.patterns()) return NK_ERR_NO_PATTERN_LOADED;
    int ready = context_.patterns()->Ready();
    if (ready != NK_OK) return ready;  // the matcher could not be built: nothing is scanned
  }
  resource_ = resource;
  std::vector<uint8_t> fileBytes;
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (IsResource(resource->handle)) {
    data = resource->handle->data;
    size = resource->handle->size;
  } else if (resource->kind == NK_RESOURCE_FILE && resource->path != nullptr) {
    if (!ReadWholeFile(resource->path, &fileBytes)) return NK_ERR_IO;
    data = fileBytes.data();
    size = fileBytes.size();
  } else {
    return NK_ERR_BAD_PARAM;
  }
  topIsFile_ = resource->kind == NK_RESOURCE_FILE && resource->path != nullptr &&
               (resource->handle == nullptr || resource->handle->kind == NK_RESOURCE_FILE);
  topName_ = resource->name != nullptr && *resource->name != '\0' ? resource->name
             : resource->path != nullptr                          ? resource->path
                                                                  : "";
  Outcome outcome;
  return Visit(data, size, 0, topName_, &outcome);
}

bool ScanWalker::ApplyTop(Outcome* outcome) {
  if (!topIsFile_) return false;  // a caller's memory block is never changed
  const char* path = resource_->path;
  if (outcome->removed) return unlink(path) == 0;
  if (!WriteWholeFile(path, outcome->bytes)) return false;
  if (IsResource(resource_->handle) && resource_->handle->owner != nullptr) {
    ReplaceResourceBytes(resource_->handle, outcome->bytes);
  }
  return true;
}

int ScanWalker::Visit(const uint8_t* data, size_t size, uint32_t layer, const std::string& name, Outcome* outcome) {
  TypeVerdict verdict;
  context_.typer().Type(data, size, &verdict);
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
      ScanVerdict found = context_.patterns()->Scan(data, size, macroHeuristic);
      if (found.status != 0) {
        status = found.status;
        virus = found.name;
      } else if (macroHeuristic && (type.type == NKDT_OFFICE2007 || type.type == NKDT_ZIP) &&
                 HasMacroProject(data, size)) {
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
  if (mode_ == WalkMode::kScan || status != 0) Report(status, layer, name, virus, type, size, NK_STAGE_BEFORE, &action);

  if (mode_ == WalkMode::kScan && status > 0 && (action == NK_ACTION_CLEAN || action == NK_ACTION_DELETE)) {
    bool done;
    if (action == NK_ACTION_CLEAN) {
      done = Clean(virus, data, size, type, &outcome->bytes);
    } else {
      outcome->removed = true;
      done = true;
    }
    outcome->changed = done;
    // A member's change takes effect when its archive is written anew,
    // which needs the clean-zip flag; the top level changes at once.
    done = done && (layer == 0 ? ApplyTop(outcome) : settings_.cleanZip != 0);
    if (!done) *outcome = Outcome();
    int taken = action;
    Report(done ? 0 : NK_ERR_FAIL, layer, name, virus, type, size, NK_STAGE_AFTER, &taken);
    return NK_OK;
  }

  bool container = mode_ == WalkMode::kScan ? FileTyper::IsContainer(type) : FileTyper::IsCompressed(type);
  if (!container || verdict.encryptedOffice || settings_.extractArchive == 0 || stopped_ ||
      ExtensionIn(name, settings_.archExcludeExt)) {
    return NK_OK;
  }
  if (mode_ == WalkMode::kOneLayer && layer > 0) return NK_OK;
  if (mode_ != WalkMode::kOneLayer && static_cast<int>(layer) + 1 > settings_.decompressLayer) {
    if (mode_ == WalkMode::kScan) {
      int none = NK_ACTION_NONE;
      Report(NK_ERR_TOO_MANY_LAYERS, layer, name, "", type, size, NK_STAGE_BEFORE, &none);
    }
    return NK_OK;
  }
  return WalkMembers(data, size, layer, name, type, outcome);
}

int ScanWalker::WalkMembers(const uint8_t* data, size_t size, uint32_t layer, const std::string& name,
                            const NKDTYPE& type, Outcome* outcome) {
  if (settings_.preExtract != nullptr) {
    NKHANDLE* handle = OpenMemoryResource(data, size);
    std::string path = layer == 0 && resource_->path != nullptr ? resource_->path : kMemoryPlaceholder;
    RESOURCE archive = {&path[0], const_cast<char*>(name.c_str()), handle, NK_RESOURCE_MEMORY, 0};
    int archiveStatus = 0;
    int skip = settings_.preExtract(context_.id(), &archive, user_, &archiveStatus);
    if (handle != nullptr) CloseResource(handle);
    if (skip == 1) return NK_OK;
  }
  ArchiveReader reader;
  int none = NK_ACTION_NONE;
  if (!reader.Open(data, size)) {
    if (FileTyper::IsCompressed(type))
      Report(NK_ERR_ARCHIVE_DAMAGED, layer, name, "", type, size, NK_STAGE_BEFORE, &none);
    return NK_OK;
  }
  const uint64_t sizeLimit = settings_.extractSizeLimit == 0
                                 ? kMemberHardLimit
                                 : std::min<uint64_t>(settings_.extractSizeLimit, kMemberHardLimit);
  std::map<size_t, MemberChange> changes;
  size_t index = 0;
  ArchiveMember member;
  const NKDTYPE unknown = {NKDT_UNKNOWN, 0};
  while (!stopped_) {
    int next = reader.Next(&member);
    if (next == 0) break;
    if (next < 0) {
      Report(NK_ERR_ARCHIVE_DAMAGED, layer, name, "", type, size, NK_STAGE_BEFORE, &none);
      break;
    }
    size_t memberIndex = index++;
    if (!member.regular) continue;
    const uint32_t memberLayer = layer + 1;
    std::string memberName = layer == 0 ? member.path : name + "/" + member.path;
    ++members_;
    if (settings_.extractCountLimit != 0 && members_ > settings_.extractCountLimit) {
      Report(NK_ERR_EXTRACT_SIZE, memberLayer, memberName, "", unknown, 0, NK_STAGE_BEFORE, &none);
      break;
    }
    if (member.encrypted) {
      Report(NK_ERR_MEMBER_PASSWORD, memberLayer, memberName, "", unknown, 0, NK_STAGE_BEFORE, &none);
      continue;
    }
    uint64_t declared = member.declaredSize < 0 ? 0 : static_cast<uint64_t>(member.declaredSize);
    if (declared > sizeLimit) {
      Report(NK_ERR_EXTRACT_SIZE, memberLayer, memberName, "", unknown, declared, NK_STAGE_BEFORE, &none);
      continue;
    }
    std::vector<uint8_t> bytes;
    int read = reader.ReadData(sizeLimit, &bytes);
    if (read == NK_ERR_EXTRACT_SIZE || read == NK_ERR_MEMBER_PASSWORD) {
      Report(read, memberLayer, memberName, "", unknown, declared, NK_STAGE_BEFORE, &none);
      continue;
    }
    if (read != NK_OK) {
      Report(NK_ERR_ARCHIVE_DAMAGED, memberLayer, memberName, "", unknown, bytes.size(), NK_STAGE_BEFORE, &none);
      break;
    }
    HandMember(bytes, memberLayer, memberName, member.path, type);
    if (stopped_) break;
    if (mode_ == WalkMode::kOneLayer) continue;
    Outcome child;
    Visit(bytes.data(), bytes.size(), memberLayer, memberName, &child);
    if (child.changed) changes[memberIndex] = MemberChange{child.removed, std::move(child.bytes)};
  }
  if (changes.empty()) return NK_OK;

  // Members were cleaned or deleted: write the archive anew.
  std::vector<uint8_t> rewritten;
  bool done = RewriteArchive(data, size, changes, &rewritten);
  if (done) {
    outcome->changed = true;
    outcome->bytes = std::move(rewritten);
    if (layer == 0) done = ApplyTop(outcome);
  }
  if (!done) *outcome = Outcome();
  if (layer == 0) {
    int taken = NK_ACTION_CLEAN;
    Report(done ? 0 : NK_ERR_FAIL, layer, name, "", type, size, NK_STAGE_AFTER, &taken);
  }
  return NK_OK;
}

void ScanWalker::HandMember(const std::vector<uint8_t>& bytes, uint32_t layer, const std::string& name,
                            const std::string& path, const NKDTYPE& containerType) {
  const bool embedded = mode_ == WalkMode::kScan && settings_.oleEmbed != nullptr &&
                        (containerType.type == NKDT_OFFICE2007 || containerType.type == NKDT_OPENDOCUMENT) &&
                        path.find("embeddings/") != std::string::npos &&
                        static_cast<int>(layer) <= settings_.oleEmbedScanLayer;
  if (settings_.postExtract == nullptr && !embedded) return;

  // The member as a resource: in memory when small enough, else a file.
  std::string filePath;
  // Smart decompression keeps small members in memory; kept (debug) files
  // and unpacking into a folder always go to disk.
  bool toFile = mode_ == WalkMode::kDecompress || settings_.keepDecompressFile != 0 || settings_.smartDecompress == 0 ||
                bytes.size() > settings_.memoryDecompressSize;
  if (toFile) {
    std::string folder = mode_ == WalkMode::kDecompress ? extractFolder_ : settings_.tempPath;
    if (folder.empty()) folder = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
    std::string templ = folder + "/nkx_XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    bool written = fd >= 0;
    size_t done = 0;
    while (written && done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0)
        written = false;
      else
        done += static_cast<size_t>(n);
    }
    if (fd >= 0) close(fd);
    if (written) {
      filePath = buffer.data();
    } else {
      if (fd >= 0) unlink(buffer.data());
      toFile = false;  // fall back to memory rather than lose the member
    }
  }
  std::string memoryPath = kMemoryPlaceholder;
  std::string displayName = name;
  NKHANDLE* handle = OpenMemoryResource(bytes.data(), bytes.size());
  RESOURCE member = {toFile ? &filePath[0] : &memoryPath[0], &displayName[0], handle,
                     toFile ? static_cast<uint32_t>(NK_RESOURCE_FILE) : static_cast<uint32_t>(NK_RESOURCE_MEMORY), 0};
  if (settings_.postExtract != nullptr) {
    // The callback may replace member.name with its own copy; that copy is its own.
    if (settings_.postExtract(context_.id(), &member, user_) != 0) stopped_ = true;
  }
  if (embedded && !stopped_) {
    TypeVerdict verdict;
    context_.typer().Type(bytes.data(), bytes.size(), &verdict);
    member.name = &displayName[0];
    NK_OEI object = {layer, verdict.type.type, verdict.type.subtype, &member};
    settings_.oleEmbed(context_.id(), &object, user_);
  }
  if (handle != nullptr) CloseResource(handle);
  if (toFile && settings_.keepDecompressFile == 0) unlink(filePath.c_str());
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

bool ScanWalker::HasMacroProject(const uint8_t* data, size_t size) const {
  ArchiveReader reader;
  if (!reader.Open(data, size)) return false;
  ArchiveMember member;
  while (reader.Next(&member) == 1) {
    if (IsMacroProjectName(member.path)) return true;
  }
  return false;
}

bool ScanWalker::Clean(const std::string& virus, const uint8_t* data, size_t size, const NKDTYPE& type,
                       std::vector<uint8_t>* out) {
  const SignatureSet& patterns = *context_.patterns();
  if (virus == kHeurMacroName) {
    // The macro goes with its VBA project.
    if (type.type != NKDT_OFFICE2007 && type.type != NKDT_ZIP) return false;
    ArchiveReader reader;
    if (!reader.Open(data, size)) return false;
    std::map<size_t, MemberChange> changes;
    ArchiveMember member;
    for (size_t index = 0; reader.Next(&member) == 1; ++index) {
      if (IsMacroProjectName(member.path)) changes[index].removed = true;
    }
    return !changes.empty() && RewriteArchive(data, size, changes, out) && !HasMacroProject(out->data(), out->size());
  }
  if (patterns.Info(virus).action != NK_RECOMMEND_CLEAN) return false;  // not a cleanable infection
  std::vector<std::string> needles;
  for (int kind = 0; kind < kPatternKinds; ++kind) {
    CollectBodySignatures(patterns.File(static_cast<PatternKind>(kind)), virus, &needles);
  }
  out->assign(data, data + size);
  if (!CutOut(out, needles)) return false;
  return patterns.Scan(out->data(), out->size(), false).status == 0;
}

}  // namespace noksi
