// kv_file_op_util.cpp - copy, delete, create, walk and measure.
//
// Every item operation tells the caller's callback about the item twice:
// before (which may skip the item or abort) and after it succeeded (which
// may still turn the result into an abort). The multi-item operations stop
// at the first non-zero result and leave what was already done in place.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "KvZRNFileOpUtil.h"

namespace {

using Entry = KvZRNFileOpUtil::CallbackEntry;
using Callback = KvZRNFileOpUtil::Callback;

// 262144 bytes are 256 KiB, allocated on the heap for each copy so that the block takes no stack.
constexpr size_t kCopyBlock = 262144;
// The process's umask still takes bits away: under 022 a new folder gets 0755.
constexpr mode_t kFolderMode = 0775;

// Failures are negative, which leaves 0 for success and for skipped items. Some codes serve twice:
// kBadPath also reports a failed delete, kReadError also a copy buffer that could not be
// allocated.
enum : int {
  kBadPath = -1,
  kSourceUnreadable = -2,
  kReadError = -3,
  kShortWrite = -4,
  kCannotCreate = -5,
  kTargetExists = -6,
};

void normalizeSeptor(std::string* path) {
  for (char& c : *path)
    if (c == '\\') c = '/';
}

bool isWildcardName(const std::string& path) { return path.find_first_of("*?") != std::string::npos; }

// The root keeps its slash, since an empty path would name nothing. Only one slash goes, so "/a//"
// becomes "/a/".
void DropTrailingSlash(std::string* path) {
  if (path->size() > 1 && path->back() == '/') path->pop_back();
}

// Stores bare pointers, so the strings behind source and target must outlive every callback that
// reads the record. The size, userData, modifiedTime and fileSize fields stay as they were.
void FillRecord(Entry* entry, const char* source, const char* target, uint32_t operation) {
  if (!entry) return;
  entry->source = source;
  entry->target = target;
  entry->operation = operation;
  entry->done = 0;
}

// The before-callback: -1000 stands for "go on" so that every other value
// (0 for a skip, or the abort value) is the caller's result.
constexpr int kGoOn = -1000;
// An answer of 0 becomes kGoOn and kSkipItem becomes 0, so a skipped item counts as success and
// the multi-item loops carry on. Another value, say 5, comes back as 5 and stops them.
int Before(Callback cb, Entry* entry) {
  if (!cb || !entry) return kGoOn;
  entry->done = 0;
  int answer = cb(entry);
  if (answer == 0) return kGoOn;
  return answer == KvZRNFileOpUtil::kSkipItem ? 0 : answer;
}

// The item is already done here, so kSkipItem has nothing left to skip and counts as 0. The done
// mark is set even without a callback.
int After(Callback cb, Entry* entry) {
  if (!entry) return 0;
  entry->done = 1;
  if (!cb) return 0;
  int answer = cb(entry);
  return answer == 0 || answer == KvZRNFileOpUtil::kSkipItem ? 0 : answer;
}

struct FileCloser {
  void operator()(FILE* file) const {
    if (file) fclose(file);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

int CopyOneFile(const std::string& source, const std::string& target, bool overwrite, Callback cb, Entry* entry) {
  if (source.empty() || target.empty()) return kBadPath;
  // Filled before the checks, so the record names this item even when one of them fails; the
  // operation is settled further down, once it is known whether the target exists.
  FillRecord(entry, source.c_str(), target.c_str(), KvZRNFileOpUtil::kCopyNew);
  if (KvZRNFileOpUtil::isDir(target.c_str())) return kCannotCreate;
  uint32_t operation = KvZRNFileOpUtil::kCopyNew;
  if (KvZRNFileOpUtil::exist(target.c_str())) {
    if (!overwrite) return kTargetExists;
    operation = KvZRNFileOpUtil::kCopyOver;
  }
  if (entry) entry->operation = operation;
  int before = Before(cb, entry);
  if (before != kGoOn) return before;
  // The source is opened first because "wb" empties the target: an unreadable source must not cost
  // the old target its content.
  FilePtr in(fopen(source.c_str(), "rb"));
  if (!in) return kSourceUnreadable;
  FilePtr out(fopen(target.c_str(), "wb"));
  if (!out) return kCannotCreate;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlock]);
  if (!buffer) return kReadError;
  for (;;) {
    size_t got = fread(buffer.get(), 1, kCopyBlock, in.get());
    // A short block means either the end of the file or an error, and only ferror tells them
    // apart. A file of 300000 bytes gives blocks of 262144 and 37856, then 0 ends the loop.
    if (got < kCopyBlock && ferror(in.get())) return kReadError;
    if (got == 0) break;
    if (fwrite(buffer.get(), 1, got, out.get()) != got) return kShortWrite;
  }
  // release() gives up ownership first; otherwise FileCloser would close the same stream a second
  // time.
  if (fclose(out.release()) != 0) return kShortWrite;  // buffered bytes that could not be stored
  in.reset();
  return After(cb, entry);
}

// A folder goes through rmdir, which removes it only when empty; xunlink therefore empties it
// first. isDir uses lstat, so a symbolic link to a folder is itself unlinked and its target stays.
int UnlinkOne(const std::string& path, Callback cb, Entry* entry) {
  if (path.empty()) return kBadPath;
  bool folder = KvZRNFileOpUtil::isDir(path.c_str());
  FillRecord(entry, path.c_str(), nullptr, folder ? KvZRNFileOpUtil::kRemoveFolder : KvZRNFileOpUtil::kDeleteFile);
  int before = Before(cb, entry);
  if (before != kGoOn) return before;
  int rc = folder ? rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc != 0) {
    // An item that is already gone is no failure, nor is a folder that still holds something, for
    // instance a child the callback skipped. Both end as 0 without the after-callback, as nothing
    // was removed.
    if (errno == ENOENT || errno == EEXIST || errno == ENOTDIR || errno == ENOTEMPTY) return 0;
    return kBadPath;
  }
  return After(cb, entry);
}

// Appends '/' to a path that names an existing folder.
void MarkFolder(std::string* path) {
  if (!path->empty() && path->back() != '/' && KvZRNFileOpUtil::isDir(path->c_str())) *path += '/';
}

// The loop shared by copy and xcopy once the target is a folder name.
int CopyIntoFolder(const std::string& source, const std::string& target, bool overwrite, bool recursive, Callback cb,
                   Entry* entry) {
  if (!KvZRNFileOpUtil::isDir(target.c_str())) {
    int created = KvZRNFileOpUtil::createDir(target.c_str(), cb, entry);
    if (created != 0) return created;
  }
  // The source may be a folder, a wildcard or a single file; the listing turns each into full item
  // paths. No match means no round and the result 0.
  KvZRNDirList listing(source.c_str());
  while (listing.hasNext()) {
    std::string item = listing.getNext();
    int result = 0;
    if (KvZRNFileOpUtil::isDir(item.c_str())) {
      if (!recursive) continue;
      // Passes the target unchanged, because CopyCommon appends the subfolder's own name: "/a/sub"
      // into "/b/a/" becomes "/b/a/sub/".
      result = KvZRNFileOpUtil::xcopy(item.c_str(), target.c_str(), overwrite, cb, entry);
    } else {
      result = CopyOneFile(item, target + KvZRNFileOpUtil::getFileName(item.c_str()), overwrite, cb, entry);
    }
    if (result != 0) return result;
  }
  return 0;
}

int CopyCommon(const char* source, const char* target, bool overwrite, bool recursive, Callback cb, Entry* entry) {
  if (!source || !*source || !target || !*target) return kBadPath;
  std::string from = source, to = target;
  normalizeSeptor(&from);
  normalizeSeptor(&to);
  // From here on a trailing slash is what marks a folder name. It also keeps the prefix test below
  // on whole names: "/ab/" does not start with "/a/".
  MarkFolder(&from);
  MarkFolder(&to);
  bool sourceIsFolder = KvZRNFileOpUtil::isDirName(from.c_str());
  if (recursive && sourceIsFolder) {
    if (!KvZRNFileOpUtil::isDirName(to.c_str())) return kBadPath;
    // A recursive copy recreates the source folder inside the target: "/a/" into "/b/" goes to
    // "/b/a/". The slash is dropped first because getFileName("/a/") would be empty; the root has
    // no name to add.
    std::string own = from;
    DropTrailingSlash(&own);
    if (own != "/") to += KvZRNFileOpUtil::getFileName(own.c_str()) + "/";
    // A target inside the source tree would be copied into itself without end.
    if (to.compare(0, from.size(), from) == 0) return kBadPath;
    int created = KvZRNFileOpUtil::createDir(to.c_str(), cb, entry);
    if (created != 0) return created;
  }
  if (!KvZRNFileOpUtil::isDirName(to.c_str())) {
    // Several items cannot share one file name, so a wildcard or a folder needs a target that is a
    // folder.
    if (isWildcardName(from) || sourceIsFolder) return kBadPath;
    int created = KvZRNFileOpUtil::createDir(KvZRNFileOpUtil::getDirName(to.c_str()).c_str(), cb, entry);
    if (created != 0) return created;
    return CopyOneFile(from, to, overwrite, cb, entry);
  }
  return CopyIntoFolder(from, to, overwrite, recursive, cb, entry);
}

struct SizeTotal {
  uint32_t total;
};

// Runs as the callback of xaccess, which sets fileSize to 0 for folders, so only files add to the
// total.
int AddFileSize(Entry* entry) {
  static_cast<SizeTotal*>(entry->userData)->total += entry->fileSize;
  return 0;
}

}  // namespace

// Takes just the files of a source folder and puts them directly into the target: "/a/f" goes to
// "/b/f", where xcopy makes "/b/a/f".
int KvZRNFileOpUtil::copy(const char* source, const char* target, bool overwrite, Callback cb, CallbackEntry* entry) {
  return CopyCommon(source, target, overwrite, false, cb, entry);
}

int KvZRNFileOpUtil::xcopy(const char* source, const char* target, bool overwrite, Callback cb, CallbackEntry* entry) {
  return CopyCommon(source, target, overwrite, true, cb, entry);
}

// Creates missing parents by recursion. With only "/x" present, "/x/a/b" first creates "/x/a"; the
// callback hears before b, before a, after a, after b. An existing folder is reported as well and
// counts as success.
int KvZRNFileOpUtil::createDir(const char* path, Callback cb, CallbackEntry* entry) {
  if (!path || !*path) return kBadPath;
  std::string folder = path;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  std::string parent = getDirName(folder.c_str());
  // A folder directly below the root ("/name") has the root as its parent.
  if (parent.empty() && folder.size() > 1 && folder[0] == '/') parent = "/";
  FillRecord(entry, path, nullptr, kCreateFolder);
  int before = Before(cb, entry);
  if (before != kGoOn) return before;
  if (strcmp(path, "/") == 0) return 0;
  if (!isExist(parent.c_str())) {
    // The parent's existence, not this call's result, decides what follows, so a missing parent
    // that the callback skips ends in kCannotCreate.
    createDir(parent.c_str(), cb, entry);
    if (!isExist(parent.c_str())) return kCannotCreate;
  }
  if (!isDir(parent.c_str())) return kCannotCreate;
  // The result is not checked because mkdir also fails when the folder exists already, perhaps
  // just made by another process; the isDir test after it decides.
  mkdir(folder.c_str(), kFolderMode);
  if (!isDir(folder.c_str())) return kCannotCreate;
  // The parents' callbacks changed the record: report this folder again.
  FillRecord(entry, path, nullptr, kCreateFolder);
  return After(cb, entry);
}

int KvZRNFileOpUtil::unlink(const char* path, Callback cb, CallbackEntry* entry) {
  if (!path || !*path) return kBadPath;
  std::string text = path;
  normalizeSeptor(&text);
  DropTrailingSlash(&text);
  // Tested before the wildcard, so an existing folder with '*' in its name is taken literally.
  if (isDir(text.c_str())) return UnlinkOne(text, cb, entry);
  if (isWildcardName(text)) {
    KvZRNDirList listing(text.c_str());
    while (listing.hasNext()) {
      int result = UnlinkOne(listing.getNext(), cb, entry);
      if (result != 0) return result;
    }
    return 0;
  }
  return UnlinkOne(text, cb, entry);
}

// Works depth first: the contents go before the folder, since rmdir needs it empty. A callback
// thus hears of a folder only after its contents were handled, and skipping it there saves just
// the folder itself.
int KvZRNFileOpUtil::xunlink(const char* path, Callback cb, CallbackEntry* entry) {
  if (!path || !*path) return kBadPath;
  std::string text = path;
  normalizeSeptor(&text);
  KvZRNDirList listing(text.c_str());
  while (listing.hasNext()) {
    std::string item = listing.getNext();
    int result = isDir(item.c_str()) ? xunlink(item.c_str(), cb, entry) : UnlinkOne(item, cb, entry);
    if (result != 0) return result;
  }
  DropTrailingSlash(&text);
  return isDir(text.c_str()) ? UnlinkOne(text, cb, entry) : 0;
}

// The caller must set entry->size, or the walk is refused. Folders are reported before their
// contents, and the callback's answer is ignored.
bool KvZRNFileOpUtil::xaccess(const char* path, Callback cb, CallbackEntry* entry) {
  if (!path || !*path || !entry || entry->size != sizeof(CallbackEntry)) return false;
  std::string text = path;
  normalizeSeptor(&text);
  struct stat info;
  if (!isDir(text.c_str())) {
    if (stat(text.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    FillRecord(entry, text.c_str(), nullptr, kFileVisited);
    entry->modifiedTime = info.st_mtime;
    entry->fileSize = static_cast<uint32_t>(info.st_size);
    if (cb) cb(entry);
    return true;
  }
  if (text.back() != '/') text += '/';
  KvZRNDirList listing(text.c_str());
  while (listing.hasNext()) {
    std::string item = listing.getNext();
    if (stat(item.c_str(), &info) != 0) return false;
    bool folder = S_ISDIR(info.st_mode);
    FillRecord(entry, item.c_str(), nullptr, folder ? kFolderVisited : kFileVisited);
    entry->modifiedTime = info.st_mtime;
    entry->fileSize = folder ? 0 : static_cast<uint32_t>(info.st_size);
    if (cb) cb(entry);
    // The operation is read back after the callback, so a callback that changes it keeps the walk
    // out of that folder.
    if (entry->operation == kFolderVisited && !xaccess(item.c_str(), cb, entry)) return false;
  }
  return true;
}

// Files of 100 and 50 bytes plus a subfolder holding 25 give 175; a failed walk gives -1 instead
// of a partial sum.
int KvZRNFileOpUtil::getDirSize(const char* path) {
  if (!path || !*path) return -1;
  SizeTotal total = {0};
  CallbackEntry entry = {};
  entry.size = sizeof(entry);
  entry.userData = &total;
  if (!xaccess(path, AddFileSize, &entry)) return -1;
  return static_cast<int>(total.total);
}

bool KvZRNFileOpUtil::rename(const char* oldPath, const char* newPath) {
  if (!oldPath || !*oldPath || !newPath || !*newPath) return false;
  std::string from = oldPath, to = newPath;
  normalizeSeptor(&from);
  normalizeSeptor(&to);
  DropTrailingSlash(&from);
  DropTrailingSlash(&to);
  // The leading :: is needed, as a plain rename would find this method. POSIX rename replaces an
  // existing target file and fails across file systems.
  return ::rename(from.c_str(), to.c_str()) == 0;
}
