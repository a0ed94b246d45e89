// File and directory-tree operations (see qfbasic/QFFileOperation.h).
#include "qfbasic/QFFileOperation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qfbasic/QFStringUtil.h"
#include "qfbasic/module_named_logger.h"

namespace qfbasic {

// Reads, writes, copies, removes, lists and checksums files and directory trees with POSIX calls
// and stdio. Tree work begins with fillDirStruct, which records the tree as _QF_DIR_STRUCT nodes;
// remove, copy, dump and the directory checksums then walk that snapshot instead of listing the
// disk again. Functions that write file content call makeFileDir first, since opening a file does
// not create its parents. Failures are reported by return value: false, empty content, -1 or, for
// checksums, the running hash handed back. Overloads taking several paths carry on after a failed
// one and return false at the end.
const char* const DELIMITERS = "/";

namespace {

// Larger files are cut to this size by readFile, not refused. One more byte for the terminator
// still fits in a signed 32-bit count.
const size_t kMaxReadSize = 0x7FFFFFFE;
const size_t kCopyBufferSize = 0x100000;

// Supplies the function name before the caller's arguments and the file name and line after them,
// so every format must begin with a %s and end with %s(%d). The ## drops the comma when the caller
// passes no arguments.
#define QFFILE_LOG_ERR(fmt, ...)                                                                                  \
  ::qfbasic::QFModuleNamedLogger::instance()->logErr(__FILE__, __LINE__, fmt, __PRETTY_FUNCTION__, ##__VA_ARGS__, \
                                                     ::qfbasic::filename(__FILE__), __LINE__)

const _QF_FILE_CONTENT kNoContent = {0, nullptr};

// Holds a POSIX descriptor for one scope.
class FdGuard {
 public:
  // Accepts the result of open unchecked: a negative descriptor is held but never closed.
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) close(fd_);
  }
  // Copying is ruled out because two guards would close the same descriptor, which may by then
  // belong to another file.
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Holds a stdio stream for one scope.
class FileGuard {
 public:
  explicit FileGuard(FILE* file) : file_(file) {}
  ~FileGuard() {
    if (file_ != nullptr) fclose(file_);
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

// Loops because write may accept only part of the data, and retries when a signal interrupts it.
// On failure the bytes already written stay in the file.
bool writeAll(int fd, const char* data, unsigned long long length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<unsigned long long>(written);
  }
  return true;
}

// Reads exactly length bytes at offset; false on a short read.
bool readAt(int fd, char* buffer, size_t length, off_t offset) {
  while (length > 0) {
    // pread takes its own offset and leaves the descriptor's position alone, so earlier seeks do
    // not matter.
    ssize_t got = pread(fd, buffer, length, offset);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the end of the file came before length bytes were read, which counts as failure.
    if (got <= 0) return false;
    buffer += got;
    length -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// Uses lstat so that a link to a regular file is not taken for one.
bool isRegularNoFollow(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Regular files of a tree in pre-order: links and special files (a FIFO
// would block the reader) never enter a checksum.
void collectRegularFiles(const _QF_DIR_STRUCT& node, std::vector<std::string>& paths) {
  if (node.exists && !node.isDirectory && !node.isSymlink && isRegularNoFollow(node.path)) paths.push_back(node.path);
  for (const _QF_DIR_STRUCT& child : node.children) collectRegularFiles(child, paths);
}

// Common signature of getChecksum and getBEChecksum, letting checksumTree serve both.
typedef unsigned long long (*FileChecksum)(const std::string&, unsigned long long, size_t);

unsigned long long checksumTree(const std::string& path, unsigned long long seed, size_t blockSize,
                                FileChecksum checksum) {
  if (!QFFileOperation::isDir(path)) return checksum(path, seed, blockSize);
  _QF_DIR_STRUCT root(path);
  root.exists = true;
  root.isDirectory = true;
  QFFileOperation::fillDirStruct(root);
  std::vector<std::string> files;
  collectRegularFiles(root, files);
  unsigned long long hash = seed;
  // Each file's result seeds the next, so the order of the files affects the final value. A file
  // that cannot be opened returns its seed and leaves the hash as it was.
  for (const std::string& file : files) hash = checksum(file, hash, blockSize);
  return hash;
}

}  // namespace

// Returns the whole file, up to kMaxReadSize, in a malloc'd block. An empty file gives the same
// empty result as a failure.
_QF_FILE_CONTENT QFFileOperation::readFile(const char* path) {
  if (path == nullptr) return kNoContent;
  struct stat info;
  if (stat(path, &info) != 0 || info.st_size <= 0) return kNoContent;
  size_t size =
      static_cast<unsigned long long>(info.st_size) > kMaxReadSize ? kMaxReadSize : static_cast<size_t>(info.st_size);
  FdGuard fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return kNoContent;
  // The extra byte holds a terminator, so the data can be used as a C string; the returned length
  // does not count it.
  char* data = static_cast<char*>(std::malloc(size + 1));
  if (data == nullptr) return kNoContent;
  if (!readAt(fd.get(), data, size, 0)) {
    std::free(data);
    return kNoContent;
  }
  data[size] = '\0';
  _QF_FILE_CONTENT content = {size, data};
  return content;
}

// Returns exactly size bytes or nothing: asking for 4 bytes at offset 8 of a 10-byte file gives
// the empty result. Unlike the whole-file overload, it adds no terminator.
_QF_FILE_CONTENT QFFileOperation::readFile(const char* path, long long offset, size_t size) {
  if (path == nullptr || offset < 0) return kNoContent;
  struct stat info;
  if (stat(path, &info) != 0 || info.st_size <= 0) return kNoContent;
  if (size > kMaxReadSize) size = kMaxReadSize;
  if (size == 0) return kNoContent;
  FdGuard fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return kNoContent;
  char* data = static_cast<char*>(std::malloc(size));
  if (data == nullptr) return kNoContent;
  if (!readAt(fd.get(), data, size, static_cast<off_t>(offset))) {
    std::free(data);
    return kNoContent;
  }
  _QF_FILE_CONTENT content = {size, data};
  return content;
}

// Empty content is refused before anything is touched, so this cannot be used to create an empty
// file.
bool QFFileOperation::appendFile(const char* path, const _QF_FILE_CONTENT& content) {
  if (path == nullptr || content.data == nullptr || content.length == 0) return false;
  makeFileDir(path, false);
  FdGuard fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  return fd.get() >= 0 && writeAll(fd.get(), content.data, content.length);
}

// Overwrites in place without truncating: bytes outside the written range keep their values, and
// an offset beyond the end leaves a gap that reads as zeros.
bool QFFileOperation::writeFile(const char* path, const _QF_FILE_CONTENT& content, long long offset) {
  if (path == nullptr || content.data == nullptr || content.length == 0) return false;
  makeFileDir(path, false);
  FdGuard fd(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  // A negative offset fails here, after the file may already have been created.
  if (lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) return false;
  return writeAll(fd.get(), content.data, content.length);
}

bool QFFileOperation::copyFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  makeFileDir(to, false);
  FileGuard source(fopen(from, "rb"));
  if (source.get() == nullptr) return false;
  FileGuard target(fopen(to, "wb"));
  if (target.get() == nullptr) return false;
  char* buffer = static_cast<char*>(std::malloc(kCopyBufferSize));
  QFCharBufferDeallocator releaseBuffer(buffer, std::free);
  if (buffer == nullptr) return false;
  bool complete = true;
  while (true) {
    size_t got = fread(buffer, 1, kCopyBufferSize, source.get());
    if (got == 0) break;  // end of file, or a read error (a directory as source)
    // A short write marks the copy as failed, but the loop still runs to the end of the source, so
    // a false result can leave an incomplete target behind.
    if (fwrite(buffer, 1, got, target.get()) < got) complete = false;
  }
  if (ferror(source.get())) complete = false;
  // Flushing here brings late write errors into the result; the fclose in the guard discards its
  // status.
  if (fflush(target.get()) != 0) complete = false;
  return complete;
}

// An existing file at the target is replaced. The call fails across file systems and does not
// create missing directories.
bool QFFileOperation::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}
bool QFFileOperation::rename(const char* from, const char* to) {
  return from != nullptr && to != nullptr && ::rename(from, to) == 0;
}
// The C library's remove also deletes an empty directory, so this is not limited to files.
bool QFFileOperation::removeFile(const std::string& path) { return ::remove(path.c_str()) == 0; }
bool QFFileOperation::removeFile(const char* path) { return path != nullptr && ::remove(path) == 0; }

bool QFFileOperation::removeFileAndItsDirIfPossible(const char* path) {
  if (path == nullptr) return false;
  bool removed = ::remove(path) == 0;
  std::string dir(path);
  size_t slash = dir.rfind('/');
  // "/a/b" leaves "/a". Without a slash, or with only a leading one, dir stays equal to the path
  // itself, so the root directory is never tried.
  if (slash != std::string::npos && slash != 0) dir.erase(slash);
  if (isDir(dir)) ::remove(dir.c_str());  // succeeds only when empty
  // Only the removal of the path itself decides the result; whether the directory went too is not
  // reported.
  return removed;
}
bool QFFileOperation::removeFileAndItsDirIfPossible(const std::string& path) {
  return removeFileAndItsDirIfPossible(path.c_str());
}

void QFFileOperation::fillDirStruct(_QF_DIR_STRUCT& node) { fillNode(node, true); }

// Resets the node, then fills it from disk and recurses. Only the node's path needs to be set
// beforehand.
void QFFileOperation::fillNode(_QF_DIR_STRUCT& node, bool isRoot) {
  node.exists = false;
  node.isDirectory = false;
  node.isSymlink = false;
  node.children.clear();
  // The root is what the caller named; below it links are leaves.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
  int fd = open(node.path.c_str(), flags);
  DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    // fdopendir takes over the descriptor only on success, so after a failure it must be closed
    // here.
    if (fd >= 0) close(fd);
    struct stat info;
    // Anything that did not open as a directory ends up here, including files and, below the root,
    // links. lstat tells an existing entry from a missing one without following it.
    if (lstat(node.path.c_str(), &info) == 0) {
      node.exists = true;
      node.isSymlink = !isRoot && S_ISLNK(info.st_mode);
    }
    return;
  }
  node.exists = true;
  node.isDirectory = true;
  while (struct dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    _QF_DIR_STRUCT child(node.path + "/" + entry->d_name);
    child.exists = true;
    node.children.push_back(child);
  }
  // The listing is closed before the recursion, so only one directory is open at a time however
  // deep the tree is.
  closedir(listing);
  for (_QF_DIR_STRUCT& child : node.children) fillNode(child, false);
}

// Deletes children before their directory, because rmdir works only on an empty one. An entry
// created after the snapshot was taken makes that rmdir fail. A node that does not exist counts as
// removed.
bool QFFileOperation::remove(const _QF_DIR_STRUCT& node) {
  if (!node.exists) return true;
  if (!node.isDirectory) return ::remove(node.path.c_str()) == 0;  // a link is unlinked itself
  bool all = true;
  for (const _QF_DIR_STRUCT& child : node.children)
    if (!remove(child)) all = false;
  if (rmdir(node.path.c_str()) != 0) all = false;
  return all;
}

// A missing path returns true, whereas the const char* overload returns false for a null pointer.
bool QFFileOperation::remove(const std::string& path) {
  _QF_DIR_STRUCT root(path);
  fillDirStruct(root);
  return remove(root);
}
bool QFFileOperation::remove(const char* path) { return path != nullptr && remove(std::string(path)); }

bool QFFileOperation::remove(const std::vector<std::string>& paths) {
  bool all = true;
  for (const std::string& path : paths)
    if (!remove(path)) all = false;
  return all;
}
// A null entry counts as a failure, but the entries after it are still removed.
bool QFFileOperation::remove(unsigned count, const char** paths) {
  if (paths == nullptr) return false;
  bool all = true;
  for (unsigned i = 0; i < count; ++i)
    if (!remove(paths[i])) all = false;
  return all;
}
// The array must end with a null pointer, which is the only thing that stops the loop.
bool QFFileOperation::remove(const char** paths) {
  if (paths == nullptr) return false;
  bool all = true;
  for (; *paths != nullptr; ++paths)
    if (!remove(*paths)) all = false;
  return all;
}

// Copies the contents of a directory into to, without adding a level for the directory itself; a
// single file or link keeps its name below to. If to is already a regular file, it is overwritten
// instead.
bool QFFileOperation::copy(const _QF_DIR_STRUCT& node, const char* to) {
  if (to == nullptr) return false;
  if (isFile(to)) return copyFile(node.path.c_str(), to);
  if (!node.exists) return false;
  if (node.isSymlink) {
    // Reproduce the link, never the content it points to.
    std::string dir, name;
    splitpath(node.path, dir, name);
    std::string target = std::string(to) + "/" + name;
    char linkText[4096];
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    ssize_t length = readlink(node.path.c_str(), linkText, sizeof linkText - 1);
    if (length < 0) return false;
    linkText[length] = '\0';
    makeFileDir(target, false);
    // symlink never replaces an existing entry, so copying a link a second time to the same place
    // returns false.
    return symlink(linkText, target.c_str()) == 0;
  }
  if (node.isDirectory) {
    bool all = true;
    for (const _QF_DIR_STRUCT& child : node.children) {
      if (!child.exists) continue;
      // A subdirectory gets its own target, while files and links receive the parent's target and
      // add their names themselves. With /src copied to /dst, the directory /src/a goes to /dst/a
      // and the file /src/f is passed /dst, ending as /dst/f.
      std::string target = child.isDirectory ? std::string(to) + child.path.substr(node.path.size()) : std::string(to);
      if (!copy(child, target.c_str())) all = false;
    }
    return all;
  }
  std::string dir, name;
  splitpath(node.path, dir, name);
  return copyFile(node.path.c_str(), (std::string(to) + "/" + name).c_str());
}

bool QFFileOperation::copy(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  _QF_DIR_STRUCT root(from);
  fillDirStruct(root);
  return copy(root, to);
}
bool QFFileOperation::copy(const std::string& from, const std::string& to) { return copy(from.c_str(), to.c_str()); }

bool QFFileOperation::copy(const std::vector<std::string>& sources, const std::string& to) {
  bool all = true;
  for (const std::string& source : sources)
    if (!copy(source, to)) all = false;
  return all;
}
bool QFFileOperation::copy(unsigned count, const char** sources, const char* to) {
  if (sources == nullptr) return false;
  bool all = true;
  for (unsigned i = 0; i < count; ++i)
    if (!copy(sources[i], to)) all = false;
  return all;
}
bool QFFileOperation::copy(const char** sources, const char* to) {
  if (sources == nullptr) return false;
  bool all = true;
  for (; *sources != nullptr; ++sources)
    if (!copy(*sources, to)) all = false;
  return all;
}

// Writes one line per existing node, indented by one space per level, with ++ marking directories
// and > everything else.
void QFFileOperation::dump(const _QF_DIR_STRUCT& node, std::ostream& stream, unsigned depth) {
  if (node.exists) stream << std::string(depth, ' ') << (node.isDirectory ? "++" : ">") << node.path << std::endl;
  for (const _QF_DIR_STRUCT& child : node.children) dump(child, stream, depth + 1);
}

// Appends in pre-order, parents before children, and does not clear paths first. Links count as
// files here because their nodes are not directories.
void QFFileOperation::dumpFilepaths(QF_FILE_OPERATION_DUMP_TYPE type, const _QF_DIR_STRUCT& node,
                                    std::vector<std::string>& paths) {
  bool selected =
      node.exists && (type == QF_FILE_OPERATION_DUMP_ALL || (type == QF_FILE_OPERATION_DUMP_DIR && node.isDirectory) ||
                      (type == QF_FILE_OPERATION_DUMP_FILE && !node.isDirectory));
  if (selected) paths.push_back(node.path);
  for (const _QF_DIR_STRUCT& child : node.children) dumpFilepaths(type, child, paths);
}

// Creates the directories from the top down, since mkdir makes only one level. With includeLast
// false, "/a/b/c" creates /a and /a/b. Errors are not reported; a caller notices them when its own
// open fails.
void QFFileOperation::makeFileDir(const std::string& path, bool includeLast) {
  std::vector<std::string> fields = getFilepathFields(path);
  if (fields.empty()) return;
  size_t count = includeLast ? fields.size() : fields.size() - 1;
  std::string prefix = path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    // The first field gets no slash because prefix already holds the leading one for an absolute
    // path.
    if (i > 0) prefix += "/";
    prefix += fields[i];
    mkdir(prefix.c_str(), 0775);  // an existing directory is fine
  }
}
void QFFileOperation::makeFileDir(const char* path, bool includeLast) {
  if (path != nullptr) makeFileDir(std::string(path), includeLast);
}

// The slash itself goes to neither part: "/a" gives an empty dir and name "a", and "a/" gives dir
// "a" and an empty name.
void QFFileOperation::splitpath(const std::string& path, std::string& dir, std::string& name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir.clear();
    name = path;
    return;
  }
  dir = path.substr(0, slash);
  name = path.substr(slash + 1);
}

// Runs of slashes count as one and outer slashes are ignored, so "/a//b/" gives a and b.
std::vector<std::string> QFFileOperation::getFilepathFields(const std::string& path) {
  std::vector<std::string> fields;
  size_t start = path.find_first_not_of(DELIMITERS);
  while (start != std::string::npos) {
    size_t end = path.find_first_of(DELIMITERS, start);
    fields.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = path.find_first_not_of(DELIMITERS, end);
  }
  return fields;
}

namespace {
// Follows links, so the queries below describe a link's target, and a dangling link counts as
// missing.
bool statPath(const std::string& path, struct stat& info) {
  return access(path.c_str(), F_OK) == 0 && stat(path.c_str(), &info) == 0;
}
}  // namespace

bool QFFileOperation::isDirOrFile(const std::string& path) {
  struct stat info;
  return statPath(path, info) && (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode));
}
bool QFFileOperation::isFile(const std::string& path) {
  struct stat info;
  return statPath(path, info) && S_ISREG(info.st_mode);
}
bool QFFileOperation::isDir(const std::string& path) {
  struct stat info;
  return statPath(path, info) && S_ISDIR(info.st_mode);
}
// Returns -1 for anything but a regular file, which keeps a failure apart from an empty file's 0.
long QFFileOperation::filesize(const std::string& path) {
  struct stat info;
  return statPath(path, info) && S_ISREG(info.st_mode) ? static_cast<long>(info.st_size) : -1;
}
long QFFileOperation::modifiedTime(const std::string& path) {
  struct stat info;
  return statPath(path, info) && S_ISREG(info.st_mode) ? static_cast<long>(info.st_mtime) : -1;
}

// On failure both outputs are left as they were.
bool QFFileOperation::getFileSystemSize(const char* path, long long& available, long long& total) {
  struct statvfs info;
  if (path == nullptr || statvfs(path, &info) != 0) return false;
  available = static_cast<long long>(info.f_bsize) * static_cast<long long>(info.f_bavail);
  total = static_cast<long long>(info.f_bsize) * static_cast<long long>(info.f_blocks);
  return true;
}

// Hashes the whole file in chunks of blockSize. An empty file returns the seed, just as a failed
// open does, so the value alone does not show an error.
unsigned long long QFFileOperation::getChecksum(const std::string& path, unsigned long long seed, size_t blockSize) {
  if (blockSize == 0) return seed;
  char* buffer = static_cast<char*>(std::malloc(blockSize));
  QFCharBufferDeallocator releaseBuffer(buffer, std::free);
  if (buffer == nullptr) {
    QFFILE_LOG_ERR("%s> failed at not enough memory %s(%d)");
    return seed;
  }
  FdGuard fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    QFFILE_LOG_ERR("%s> failed at open(%s) %s(%d)", path.c_str());
    return seed;
  }
  unsigned long long hash = seed;
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, blockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // FNV-1a works byte by byte, so feeding the hash back in makes the result independent of how
    // the reads split the file.
    hash = fnv_64a_buf(buffer, static_cast<size_t>(got), hash);
  }
  return hash;
}

// Hashes the file's size together with up to blockSize bytes from its beginning and from its end,
// so the cost stays bounded for large files. Changes in the middle that keep the size go
// unnoticed.
unsigned long long QFFileOperation::getBEChecksum(const std::string& path, unsigned long long seed, size_t blockSize) {
  // Keeps blockSize * 2 + 8 from wrapping around to a small allocation.
  if (blockSize > (SIZE_MAX - 8) / 2) {
    QFFILE_LOG_ERR("%s> failed at not enough memory %s(%d)");
    return seed;
  }
  char* buffer = static_cast<char*>(std::malloc(blockSize * 2 + 8));
  QFCharBufferDeallocator releaseBuffer(buffer, std::free);
  if (buffer == nullptr) {
    QFFILE_LOG_ERR("%s> failed at not enough memory %s(%d)");
    return seed;
  }
  FdGuard fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    QFFILE_LOG_ERR("%s> failed at open file(%s) %s(%d)", path.c_str());
    return seed;
  }
  off_t end = lseek(fd.get(), 0, SEEK_END);
  if (end <= 0) {
    QFFILE_LOG_ERR("%s> failed at lseek(%s) %s(%d)", path.c_str());
    return seed;
  }
  unsigned long long size = static_cast<unsigned long long>(end);
  // The size is stored lowest byte first by shifting, so the hash input does not depend on the
  // machine's byte order.
  for (int i = 0; i < 8; ++i) buffer[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  unsigned long long n = blockSize;
  unsigned long long head = size < n ? size : n;
  // The tail never overlaps the head. With a block of 4, a 10-byte file gives head 4 and tail 4
  // from offset 6, a 6-byte file gives head 4 and tail 2 from offset 4, and a 3-byte file has no
  // tail.
  unsigned long long tail = size >= 2 * n ? n : (size >= n ? size - n : 0);
  if (!readAt(fd.get(), buffer + 8, static_cast<size_t>(head), 0)) {
    QFFILE_LOG_ERR("%s> failed at read(%s) %s(%d)", path.c_str());
    return seed;
  }
  if (tail > 0 && !readAt(fd.get(), buffer + 8 + head, static_cast<size_t>(tail), static_cast<off_t>(size - tail))) {
    QFFILE_LOG_ERR("%s> failed at read(%s) %s(%d)", path.c_str());
    return seed;
  }
  return fnv_64a_buf(buffer, static_cast<size_t>(8 + head + tail), seed);
}

unsigned long long QFFileOperation::getChecksumInDir(const std::string& path, unsigned long long seed,
                                                     size_t blockSize) {
  return checksumTree(path, seed, blockSize, &QFFileOperation::getChecksum);
}

unsigned long long QFFileOperation::getBEChecksumInDir(const std::string& path, unsigned long long seed,
                                                       size_t blockSize) {
  return checksumTree(path, seed, blockSize, &QFFileOperation::getBEChecksum);
}

}  // namespace qfbasic
