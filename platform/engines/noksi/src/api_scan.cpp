// api_scan.cpp - entry points for resources, scanning, unpacking, true file
// types and detection details.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "api_support.h"
#include "blob.h"
#include "file_typer.h"
#include "resource.h"
#include "scan_walker.h"

using namespace noksi;

namespace {

// Shared by the path-based entry points, which call it inside their own Guard. It wraps the path
// in a file RESOURCE and runs a walker over it.
int WalkPath(NKCONTEXT h, const char* path, WalkMode mode, void* user, const char* folder) {
  if (path == nullptr) return NK_ERR_BAD_PARAM;
  NK_FIND_CONTEXT(h, context);
  // RESOURCE takes writable char pointers, so the walk gets a private copy of the path. Both name
  // fields point into that copy, which must therefore live until Run has returned.
  std::string pathCopy = path;
  RESOURCE resource = {&pathCopy[0], &pathCopy[0], nullptr, NK_RESOURCE_FILE, 0};
  return ScanWalker(*context, mode, user, folder != nullptr ? folder : "").Run(&resource);
}

// Writes *out on success alone. When the typer reaches no verdict, the caller's value is left
// untouched.
int TypeBlob(EngineContext& context, const Blob& blob, NKDTYPE* out) {
  TypeVerdict verdict;
  if (!context.typer().Type(blob, &verdict)) return NK_ERR_FAIL;
  *out = verdict.type;
  return NK_OK;
}

// Wraps plain memory as a Blob so that buffers and files take the same route through TypeBlob.
int TypeBytes(EngineContext& context, const uint8_t* data, size_t size, NKDTYPE* out) {
  return TypeBlob(context, Blob::View(data, size), out);
}

}  // namespace

extern "C" {

// The meaning of dataOrPath depends on kind: a buffer of length bytes for memory, a path for a
// file. For files the length is not used, yet a negative one is still refused.
int NKOpenResource(const void* dataOrPath, short kind, short, long, long length, NKHANDLE** out) {
  return Guard([&]() -> int {
    if (dataOrPath == nullptr || out == nullptr || length < 0) return NK_ERR_BAD_PARAM;
    *out = nullptr;
    if (kind == NK_RESOURCE_MEMORY) {
      *out = OpenMemoryResource(dataOrPath, static_cast<size_t>(length));
      return *out != nullptr ? NK_OK : NK_ERR_NO_MEMORY;
    }
    // Memory has been dealt with above, so whatever is not a file here is an unknown kind. *out is
    // already null then.
    if (kind != NK_RESOURCE_FILE) return NK_ERR_BAD_PARAM;
    int status = NK_OK;
    *out = OpenFileResource(static_cast<const char*>(dataOrPath), &status);
    return status;
  });
}

int NKCloseResource(NKHANDLE* res) {
  if (!IsResource(res)) return NK_ERR_BAD_HANDLE;
  CloseResource(res);
  return NK_OK;
}

long NKResourceSize(NKHANDLE* res) { return IsResource(res) ? static_cast<long>(res->size) : NK_ERR_BAD_HANDLE; }

long NKLseekResource(NKHANDLE* res, long offset, int whence) {
  if (!IsResource(res)) return NK_ERR_BAD_HANDLE;
  // whence follows lseek: 0 counts from the start, 1 from the current position, 2 from the end.
  // Other values also land in the last branch but are refused two lines below.
  long base = whence == 0 ? 0 : whence == 1 ? static_cast<long>(res->position) : static_cast<long>(res->size);
  long target = base + offset;
  // A target equal to the size is allowed and means end of data. With size 100 and position 40,
  // whence 1 and offset -10 give 30, while offset 70 is refused and leaves the position at 40.
  if (whence < 0 || whence > 2 || target < 0 || target > static_cast<long>(res->size)) return NK_ERR_BAD_PARAM;
  res->position = static_cast<uint64_t>(target);
  return target;
}

// 0: read and more is left; 1: read up to the end; negative: error.
int NKReadResource(NKHANDLE* res, void* buf, uint32_t size, uint32_t* got) {
  if (!IsResource(res)) return NK_ERR_BAD_HANDLE;
  if (buf == nullptr || got == nullptr) return NK_ERR_BAD_PARAM;
  // The values are unsigned, so position is capped at size first; otherwise a position behind the
  // end would wrap to a huge remainder.
  uint64_t left = res->size - std::min(res->position, res->size);
  // Capping at size also makes the cast lossless. With 10 bytes, position 8 and a request for 4,
  // count is 2, and a full read moves the position to 10 and returns 1.
  uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(left, size));
  long long read = ReadResourceAt(res, res->position, buf, count);
  if (read < 0) return NK_ERR_IO;
  // The position advances by the bytes really read, not by those requested. On a read error it
  // stays where it was, so the same range can be tried again.
  res->position += static_cast<uint64_t>(read);
  *got = static_cast<uint32_t>(read);
  return res->position >= res->size ? 1 : 0;
}

// The three RESOURCE entry points differ in the walk mode they choose: kScan here, kOneLayer in
// NKProcessFile and kDecompress in NKDecompress, which also passes an output folder.
int NKScanResource(NKCONTEXT h, RESOURCE* res, void* user) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    return ScanWalker(*context, WalkMode::kScan, user).Run(res);
  });
}

int NKProcessFile(NKCONTEXT h, RESOURCE* res, int, void* user) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    return ScanWalker(*context, WalkMode::kOneLayer, user).Run(res);
  });
}

int NKDecompress(NKCONTEXT h, RESOURCE* res, const char* folder, int, void* user) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    struct stat st;
    // The output folder must already exist as a directory; it is not created here. stat follows
    // symbolic links, so a link to a directory is accepted.
    if (folder == nullptr || stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return NK_ERR_BAD_PARAM;
    return ScanWalker(*context, WalkMode::kDecompress, user, folder).Run(res);
  });
}

int NKDecompressFile(NKCONTEXT h, const char* path, const char* folder, void* user) {
  return Guard([&]() -> int {
    struct stat st;
    // The folder is tested before WalkPath looks at the handle and path, so a bad folder is the
    // error reported when several arguments are wrong.
    if (folder == nullptr || stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return NK_ERR_BAD_PARAM;
    return WalkPath(h, path, WalkMode::kDecompress, user, folder);
  });
}

int NKScanFile(NKCONTEXT h, const char* path, void* user) {
  return Guard([&]() -> int { return WalkPath(h, path, WalkMode::kScan, user, nullptr); });
}

// records[0].virusName is the input, and the answer goes to the records or the return value
// depending on the selector. A positive result is a count, not a status.
int NKGetVirusInfo(NKCONTEXT h, int selector, NKVirusInfo* records, int) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    if (records == nullptr || records[0].virusName == nullptr) return NK_ERR_BAD_PARAM;
    auto patterns = context->patterns();
    // Without loaded patterns the details are derived from the detection name, so the query also
    // works on a fresh context.
    DetectionInfo info = patterns ? patterns->Info(records[0].virusName) : DetectionInfo::Derive(records[0].virusName);
    switch (selector) {
      case NK_VINFO_ACTION:
        records[0].action = info.action;
        return 1;
      // Call this selector first: NK_VINFO_CATEGORIES writes one record per category, so the array
      // must hold at least the number returned here.
      case NK_VINFO_CATEGORY_COUNT:
        return static_cast<int>(info.categories.size());
      case NK_VINFO_CATEGORIES:
        for (size_t i = 0; i < info.categories.size(); ++i) {
          snprintf(records[i].text, sizeof(records[i].text), "%s", info.categories[i].c_str());
        }
        return static_cast<int>(info.categories.size());
      default:
        return NK_ERR_NOT_SUPPORTED;
    }
  });
}

// 1 when the buffer holds the property; 0 when the detection has no such
// property; negative on error.
int NKGetVirusPropertyByName(NKCONTEXT h, const char* virusName, uint32_t id, void*, NKPropertyBuffer* out) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    if (virusName == nullptr || out == nullptr || out->buffer == nullptr || out->size == 0) return NK_ERR_BAD_PARAM;
    auto patterns = context->patterns();
    DetectionInfo info = patterns ? patterns->Info(virusName) : DetectionInfo::Derive(virusName);
    std::string value;
    switch (id) {
      case NK_VPROP_DISPLAY_NAME:
        value = info.displayName;
        break;
      case NK_VPROP_CATEGORY:
        // A detection can have several categories, but this property delivers the first one.
        // NKGetVirusInfo returns the full list.
        value = info.categories.empty() ? std::string() : info.categories.front();
        break;
      case NK_VPROP_SUBCATEGORY:
        value = info.subcategory;
        break;
      default:
        return NK_ERR_NOT_SUPPORTED;
    }
    // An empty value means the detection lacks the property. The buffer is left unchanged in that
    // case.
    if (value.empty()) return 0;
    snprintf(out->buffer, out->size, "%s", value.c_str());
    return 1;
  });
}

// Returns a plain status: whatever is not a found display name becomes NK_ERR_FAIL, even a bad
// handle. NKGetVirusNameInfoEx keeps such errors apart.
int NKGetVirusNameInfo(NKCONTEXT h, const char* virusName, char* buf, int size) {
  if (buf == nullptr || size <= 0) return NK_ERR_BAD_PARAM;
  NKPropertyBuffer out = {static_cast<uint32_t>(size), buf};
  return NKGetVirusPropertyByName(h, virusName, NK_VPROP_DISPLAY_NAME, nullptr, &out) == 1 ? NK_OK : NK_ERR_FAIL;
}

int NKGetVirusNameInfoEx(NKCONTEXT h, const char* virusName, uint32_t id, char* buf, int size) {
  if (buf == nullptr || size <= 0) return NK_ERR_BAD_PARAM;
  NKPropertyBuffer out = {static_cast<uint32_t>(size), buf};
  int result = NKGetVirusPropertyByName(h, virusName, id, nullptr, &out);
  // The three-way result is mapped to a status: 1 becomes NK_OK, 0 (no such property) becomes
  // NK_ERR_FAIL, and error codes pass through.
  return result == 1 ? NK_OK : result == 0 ? NK_ERR_FAIL : result;
}

int NKDataType(NKCONTEXT h, const void* data, int length, NKDTYPE* out) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    if (data == nullptr || length < 0 || out == nullptr) return NK_ERR_BAD_PARAM;
    return TypeBytes(*context, static_cast<const uint8_t*>(data), static_cast<size_t>(length), out);
  });
}

int NKResourceDataType(NKCONTEXT h, const char* path, int kind, long, long length, NKDTYPE* out) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    if (path == nullptr || out == nullptr) return NK_ERR_BAD_PARAM;
    // For memory, path is not a string but the start of the data, and length gives its size. A
    // zero length is passed on to the typer.
    if (kind == NK_RESOURCE_MEMORY) {
      if (length < 0) return NK_ERR_BAD_PARAM;
      return TypeBytes(*context, reinterpret_cast<const uint8_t*>(path), static_cast<size_t>(length), out);
    }
    // Any kind other than memory is treated as a path, and length is ignored.
    Blob file;
    if (!Blob::OpenFile(path, &file)) return NK_ERR_IO;
    return TypeBlob(*context, file, out);
  });
}

// Determines the type of an open resource and stores it in the handle itself instead of an output
// argument.
int NKDataTypeFD(NKCONTEXT h, NKHANDLE* res) {
  return Guard([&]() -> int {
    NK_FIND_CONTEXT(h, context);
    if (!IsResource(res)) return NK_ERR_BAD_HANDLE;
    NKDTYPE type;
    Blob file;
    // A non-negative fd marks a file resource. It is opened again by path, so the handle's read
    // position does not move. For memory the test stops at fd, and the blob stays unused.
    if (res->fd >= 0 && !Blob::OpenFile(res->path, &file)) return NK_ERR_IO;
    int status = res->fd >= 0 ? TypeBlob(*context, file, &type)
                              : TypeBytes(*context, res->data, static_cast<size_t>(res->size), &type);
    if (status != NK_OK) return status;
    // Reached after successful typing alone, so a failure keeps the type stored earlier.
    res->dataType = type.type;
    res->dataSubtype = type.subtype;
    return NK_OK;
  });
}

int NKFileType(NKCONTEXT h, const char* path, NKDTYPE* out) {
  return NKResourceDataType(h, path, NK_RESOURCE_FILE, 0, 0, out);
}

// A null type counts as "no" and gives 0 rather than an error, so the result can be used directly
// as a condition. NKDCIsUnpackable does the same.
int NKDCIsCompressed(const NKDTYPE* type, int) { return type != nullptr && FileTyper::IsCompressed(*type) ? 1 : 0; }

int NKDCIsUnpackable(const NKDTYPE* type, int) { return type != nullptr && FileTyper::IsUnpackable(*type) ? 1 : 0; }

}  // extern "C"
