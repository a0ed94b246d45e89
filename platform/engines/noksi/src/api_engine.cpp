// api_engine.cpp - entry points for engine handles, patterns and versions.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "api_support.h"
#include "pattern_file.h"
#include "signature_set.h"

using namespace noksi;

namespace {

// The pattern kind of a file name ("kvblack.012" -> kBlack).
bool KindOfFileName(const std::string& name, PatternKind* kind) {
  // Prefixes are tried in enum order and the first one that starts the name wins, so a prefix that
  // is itself the beginning of another must belong to a later kind.
  for (int i = 0; i < kPatternKinds; ++i) {
    std::string prefix = PatternPrefix(static_cast<PatternKind>(i));
    // The comparison is case-sensitive. A name shorter than the prefix is handled too: compare()
    // clamps the length, so the strings simply differ.
    if (name.compare(0, prefix.size(), prefix) == 0) {
      *kind = static_cast<PatternKind>(i);
      return true;
    }
  }
  return false;
}

// Fills the public info record from a loaded file. The handle-based queries share it, while
// NKGetLastPattern fills its record by hand because it has no PatternFile object.
void FillCheckInfo(const PatternFile& file, NKPtnCheckInfo* info) {
  // Clearing first leaves no stale caller bytes in the record, including the part of fileName
  // behind the terminator.
  memset(info, 0, sizeof(*info));
  snprintf(info->fileName, sizeof(info->fileName), "%s", file.name().c_str());
  info->version = file.version();
  info->fileNumber = file.number();
}

// "/ptn/x.012" gives "/ptn", and a bare "x.012" gives ".", so the result can be passed on as a
// folder together with the base name.
std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

extern "C" {

int NKInit(int, const char*, NKCONTEXT parent, NKCONTEXT* out) {
  return Guard([&]() -> int {
    if (out == nullptr) return NK_ERR_BAD_PARAM;
    *out = 0;
    // *out is already 0 at this point, so any failure from here on leaves the caller with a zero
    // handle instead of an uninitialised one.
    if (!InitClamav()) return NK_ERR_SCAN;
    std::shared_ptr<EngineContext> parentContext;
    // A zero parent means a context without a parent. A non-zero one must name a live context,
    // otherwise nothing is created.
    if (parent != 0) {
      parentContext = FindContext(parent);
      if (!parentContext) return NK_ERR_BAD_HANDLE;
    }
    *out = ContextRegistry::Instance().Create(parentContext)->id();
    return NK_OK;
  });
}

int NKQuit(NKCONTEXT h) { return ContextRegistry::Instance().Remove(h) ? NK_OK : NK_ERR_BAD_HANDLE; }

// The struct is both input and output: the caller sets info->context before the call, and the
// version text comes back in the same struct.
int NKGetNKCInfo(NKCInfo* info) {
  return Guard([&]() -> int {
    if (info == nullptr) return NK_ERR_BAD_PARAM;
    NK_FIND_CONTEXT(info->context, context);
    NKVERSION version;
    EngineVersion(&version);
    // Just the reserved bytes are cleared, not the whole struct, because info->context belongs to
    // the caller and has to survive.
    memset(info->reserved, 0, sizeof(info->reserved));
    snprintf(info->versionText, sizeof(info->versionText), "%s", version.text);
    return NK_OK;
  });
}

int NKGetVersion(NKVERSION* version) {
  if (version == nullptr) return NK_ERR_BAD_PARAM;
  EngineVersion(version);
  return NK_OK;
}

// Returns 1 when the given version is newer than this engine and 0 when it is equal or older. A
// null pointer yields an error code, so callers should compare the result with 1 instead of
// testing for non-zero.
int NKIsNewerEngine(const NKVERSION* other) {
  if (other == nullptr) return NK_ERR_BAD_PARAM;
  NKVERSION mine;
  EngineVersion(&mine);
  const int32_t a[] = {other->major, other->minor, other->revision, other->build};
  const int32_t b[] = {mine.major, mine.minor, mine.revision, mine.build};
  for (int i = 0; i < 4; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : 0;
  }
  return 0;
}

int NKSetPatternPath(NKCONTEXT h, const char* folder) {
  return Guard([&]() -> int {
    if (folder == nullptr) return NK_ERR_BAD_PARAM;
    NK_FIND_CONTEXT(h, context);
    // The folder is stored without being opened or checked. It takes effect at the next
    // NKReadVirusPattern; patterns that are already loaded stay as they are.
    context->settings().patternPath = folder;
    return NK_OK;
  });
}

int NKGetPatternPath(NKCONTEXT h, char* buf, int size) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    return CopyText(context->settings().patternPath, buf, size);
  });
}

// Gives the context its patterns in one of two ways: by taking over the set of another context, or
// by loading the first listed file of one kind from the context's own pattern folder.
int NKReadVirusPattern(NKCONTEXT h, NKCONTEXT shareFrom, const char* prefix, void*) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    PatternKind kind;
    if (!PatternKindOf(prefix, &kind)) return NK_ERR_BAD_PARAM;
    // Sharing hands over the source's whole pattern set, not just the kind named by prefix. The
    // prefix must still be a valid one, because it is checked before this branch.
    if (shareFrom != 0) {
      NK_FIND_CONTEXT(shareFrom, source);
      if (!source->patterns()) return NK_ERR_NO_PATTERN_LOADED;
      context->set_patterns(source->patterns());
      return NK_OK;
    }
    const std::string& folder = context->settings().patternPath;
    // List supplies the candidates with the newest first, which is why front() is the file to load
    // here and why NKDeleteUnusedPattern removes from the back.
    std::vector<PatternFileName> files = PatternFile::List(folder, kind);
    if (files.empty()) return NK_ERR_NO_PATTERN;
    auto file = std::make_shared<PatternFile>();
    int status = file->Load(folder, files.front().name, kind);
    // The file must both load and pass the signature check before the context is touched. On any
    // error the previous pattern set stays in use.
    if (status == NK_OK) status = SignatureSet::Check(*file);
    if (status != NK_OK) return status;
    // The new set is built from the current one plus this file, so calls for different prefixes
    // work on the same context one after another.
    context->set_patterns(SignatureSet::With(context->patterns(), std::move(file), folder));
    return NK_OK;
  });
}

// Needs no handle: it looks into the given folder and describes the newest file there, without
// loading it or checking its signatures.
int NKGetLastPattern(const char* folder, const char* prefix, NKPtnCheckInfo* info, int) {
  return Guard([&]() -> int {
    PatternKind kind;
    if (folder == nullptr || info == nullptr || !PatternKindOf(prefix, &kind)) return NK_ERR_BAD_PARAM;
    std::vector<PatternFileName> files = PatternFile::List(folder, kind);
    if (files.empty()) return NK_ERR_NO_PATTERN;
    memset(info, 0, sizeof(*info));
    snprintf(info->fileName, sizeof(info->fileName), "%s", files.front().name.c_str());
    info->fileNumber = files.front().number;
    // The result is not checked, so the name and number are still returned with NK_OK when the
    // version cannot be read.
    PatternFile::ReadVersion(std::string(folder) + "/" + files.front().name, &info->version);
    return NK_OK;
  });
}

// Wraps NKGetLastPattern, so the name has passed through the fixed-size fileName field before it
// is copied to the caller's buffer.
int NKFindNewestPattern(const char* folder, const char* prefix, char* fileName, int size) {
  NKPtnCheckInfo info;
  int status = NKGetLastPattern(folder, prefix, &info, 0);
  return status != NK_OK ? status : CopyText(info.fileName, fileName, size);
}

int NKGetPatternProperty(NKCONTEXT h, uint32_t id, const char* prefix, uint32_t* value) {
  return Guard([&]() -> int {
    // The id is tested before the handle, so an unknown property is reported as unsupported even
    // when the handle is bad.
    if (id != NK_PTNPROP_VERSION) return NK_ERR_NOT_SUPPORTED;
    NK_FIND_CONTEXT(h, context);
    PatternKind kind;
    if (value == nullptr || !PatternKindOf(prefix, &kind)) return NK_ERR_BAD_PARAM;
    // The set is fetched once, so the null test and the lookup see the same object. A context with
    // no patterns and a set without this kind both end in NK_ERR_NO_PATTERN_LOADED.
    auto patterns = context->patterns();
    const PatternFile* file = patterns ? patterns->File(kind) : nullptr;
    if (file == nullptr) return NK_ERR_NO_PATTERN_LOADED;
    *value = file->version();
    return NK_OK;
  });
}

int NKGetCurrentPatternFileInternalVersion(NKCONTEXT h, unsigned long* version) {
  if (version == nullptr) return NK_ERR_BAD_PARAM;
  // The value goes through a local because unsigned long can be wider than uint32_t, so the
  // caller's pointer cannot be passed on. *version is written on success alone.
  uint32_t value = 0;
  int status = NKGetPatternProperty(h, NK_PTNPROP_VERSION, nullptr, &value);
  if (status == NK_OK) *version = value;
  return status;
}

// Returns the number of the main pattern file, not the version stored inside it;
// NKGetPatternProperty delivers the latter.
int NKGetCurrentPatternFileVersion(NKCONTEXT h, uint32_t* number) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    if (number == nullptr) return NK_ERR_BAD_PARAM;
    auto patterns = context->patterns();
    const PatternFile* file = patterns ? patterns->File(PatternKind::kMain) : nullptr;
    if (file == nullptr) return NK_ERR_NO_PATTERN_LOADED;
    *number = file->number();
    return NK_OK;
  });
}

int NKGetPatternInternalVersion(const char* path, uint32_t* version) {
  return Guard([&]() -> int {
    if (path == nullptr || version == nullptr) return NK_ERR_BAD_PARAM;
    return PatternFile::ReadVersion(path, version) ? NK_OK : NK_ERR_PATTERN_CORRUPT;
  });
}

// Tests a file on disk without a context. The kind is derived from the file name, so a renamed
// file that no longer starts with a known prefix is refused before it is opened.
int NKCheckPatternFile(const char* path) {
  return Guard([&]() -> int {
    if (path == nullptr) return NK_ERR_BAD_PARAM;
    std::string name = NKBaseName(path);
    PatternKind kind;
    if (!KindOfFileName(name, &kind)) return NK_ERR_BAD_PARAM;
    PatternFile file;
    int status = file.Load(DirName(path), name, kind);
    return status != NK_OK ? status : SignatureSet::Check(file);
  });
}

// Deletes the older files of one kind and keeps the first "keep" entries of the list. With keep 2
// and five files, indexes 2, 3 and 4 are removed; with fewer files than keep, nothing is.
int NKDeleteUnusedPattern(const char* folder, const char* prefix, int keep) {
  return Guard([&]() -> int {
    PatternKind kind;
    if (folder == nullptr || !PatternKindOf(prefix, &kind)) return NK_ERR_BAD_PARAM;
    if (keep < 1) keep = 1;  // the newest file always stays
    std::vector<PatternFileName> files = PatternFile::List(folder, kind);
    int status = NK_OK;
    for (size_t i = static_cast<size_t>(keep); i < files.size(); ++i) {
      // A failed unlink is remembered but does not stop the loop, so the remaining old files are
      // still removed before NK_ERR_IO is returned.
      if (unlink((std::string(folder) + "/" + files[i].name).c_str()) != 0) status = NK_ERR_IO;
    }
    return status;
  });
}

// Returns the number of nodes, 0 for an empty folder, or an error code. The caller owns the nodes
// and releases them with NKFreePatternList.
int NKGetPatternList(const char* folder, const char* prefix, NKPatternNode** list) {
  return Guard([&]() -> int {
    PatternKind kind;
    if (folder == nullptr || list == nullptr || !PatternKindOf(prefix, &kind)) return NK_ERR_BAD_PARAM;
    *list = nullptr;
    std::vector<PatternFileName> files = PatternFile::List(folder, kind);
    // tail points at the link to fill next, first the caller's list pointer and then the next
    // field of the last node. This keeps the order of the files without a special case for the
    // first node.
    NKPatternNode** tail = list;
    for (const PatternFileName& file : files) {
      // calloc leaves next null, so the chain is properly ended after each step. If memory runs
      // out, the nodes built so far hang on *list and still have to be freed by the caller.
      auto* node = static_cast<NKPatternNode*>(calloc(1, sizeof(NKPatternNode)));
      if (node == nullptr) return NK_ERR_NO_MEMORY;
      snprintf(node->fileName, sizeof(node->fileName), "%s", file.name.c_str());
      node->fileNumber = file.number;
      PatternFile::ReadVersion(std::string(folder) + "/" + file.name, &node->version);
      *tail = node;
      tail = &node->next;
    }
    return static_cast<int>(files.size());
  });
}

int NKFreePatternList(NKPatternNode* list) {
  while (list != nullptr) {
    // next has to be read before the node is freed. A null list is accepted and does nothing.
    NKPatternNode* next = list->next;
    free(list);
    list = next;
  }
  return NK_OK;
}

// Frees a single node and does not follow next, so a caller walking the list must save that link
// first.
int NKFreePatternNode(NKPatternNode* node) {
  free(node);
  return NK_OK;
}

int NKPatternVersionToString(uint32_t version, char* buf, int size) {
  return Guard([&]() -> int {
    char text[32];
    // The decimal digits are split as major, three middle digits and two minor digits: 1234567
    // becomes "12.345.67".
    snprintf(text, sizeof(text), "%u.%03u.%02u", version / 100000, version / 100 % 1000, version % 100);
    return CopyText(text, buf, size);
  });
}

// The reverse of NKPatternVersionToString: "12.345.67" gives 12 * 100000 + 345 * 100 + 67 =
// 1234567. Leading zeros may be missing, so "1.2.3" gives 100203, which prints as "1.002.03".
int NKStringToPatternVersion(const char* text, uint32_t* version) {
  unsigned major = 0, middle = 0, minor = 0;
  char tail = 0;
  // The extra %c catches trailing text: "1.2.3x" converts four items instead of three and is
  // refused. The limits on middle and minor keep them from spilling into the digits of the part
  // before them.
  if (text == nullptr || version == nullptr || sscanf(text, "%u.%u.%u%c", &major, &middle, &minor, &tail) != 3 ||
      middle > 999 || minor > 99 || major > 42949) {
    return NK_ERR_BAD_PARAM;
  }
  *version = major * 100000 + middle * 100 + minor;
  return NK_OK;
}

int NKGetDetectableVirusNumber(NKCONTEXT h, uint32_t* count) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    if (count == nullptr) return NK_ERR_BAD_PARAM;
    auto patterns = context->patterns();
    if (!patterns) return NK_ERR_NO_PATTERN_LOADED;
    *count = static_cast<uint32_t>(patterns->SignatureCount());
    return NK_OK;
  });
}

int NKGetVirusPatternInformation(NKCONTEXT h, const char* prefix, NKPtnCheckInfo* info) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    PatternKind kind;
    if (info == nullptr || !PatternKindOf(prefix, &kind)) return NK_ERR_BAD_PARAM;
    auto patterns = context->patterns();
    const PatternFile* file = patterns ? patterns->File(kind) : nullptr;
    if (file == nullptr) return NK_ERR_NO_PATTERN_LOADED;
    FillCheckInfo(*file, info);
    return NK_OK;
  });
}

int NKGetVirusPatternInfo(NKCONTEXT h, NKPtnCheckInfo* info) { return NKGetVirusPatternInformation(h, nullptr, info); }

// Returns how many records were filled. They are packed in kind order, so a record's index does
// not tell its kind when an earlier kind is not loaded.
int NKGetMultiPatternFilesInfo(NKCONTEXT h, NKPtnCheckInfo* infos, int count) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    if (infos == nullptr || count < 0) return NK_ERR_BAD_PARAM;
    auto patterns = context->patterns();
    int filled = 0;
    // Testing patterns in the loop condition makes a context without patterns return 0 here, where
    // the single-file queries return an error.
    for (int kind = 0; patterns && kind < kPatternKinds && filled < count; ++kind) {
      const PatternFile* file = patterns->File(static_cast<PatternKind>(kind));
      if (file != nullptr) FillCheckInfo(*file, &infos[filled++]);
    }
    return filled;
  });
}

}  // extern "C"
