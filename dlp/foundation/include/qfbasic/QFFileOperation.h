// File and directory-tree operations of the DLP engine: whole-file and
// block reads and writes, copies and removals of files and trees, directory
// chains, path splitting, type tests, sizes and times, and the content
// checksums that fingerprint the signature repository.
//
// Tree walks never descend through symbolic links: a link inside a tree is
// a leaf that is removed itself (never its target), recreated as a link when
// copied, and left out of the checksums, so no operation reaches content
// outside the tree or loops through a cyclic link. Failures are results
// (false, {0, null}, -1 or the unchanged seed); nothing is thrown.
#ifndef QFBASIC_QFFILEOPERATION_H
#define QFBASIC_QFFILEOPERATION_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace qfbasic {

// One node of a file-system tree; copying copies the whole subtree.
struct _QF_DIR_STRUCT {
  _QF_DIR_STRUCT() = default;
  explicit _QF_DIR_STRUCT(const std::string& nodePath) : path(nodePath) {}
  std::string path;                      // full path; a child's is parent + "/" + name
  bool exists = false;                   // the path was found
  bool isDirectory = false;              // opened as a directory (never through a link below the root)
  std::vector<_QF_DIR_STRUCT> children;  // entries in listing order
  bool isSymlink = false;                // a symbolic link inside the tree (a leaf)
};

// A byte block; readFile's data is malloc'd and belongs to the caller.
struct _QF_FILE_CONTENT {
  unsigned long long length;
  char* data;
};

enum QF_FILE_OPERATION_DUMP_TYPE {
  QF_FILE_OPERATION_DUMP_FILE = 0,  // existing nodes that are not directories
  QF_FILE_OPERATION_DUMP_DIR = 1,   // existing directories
  QF_FILE_OPERATION_DUMP_ALL = 2    // every existing node
};

extern const char* const DELIMITERS;  // "/"

// Releases the current value of the caller's variable (not a copy taken at
// construction) unless it is 0 or all bits set.
template <typename Resource, typename Release>
class QFResAutoDeallocator {
 public:
  QFResAutoDeallocator(Resource& resource, Release release) : resource_(resource), release_(release) {}
  ~QFResAutoDeallocator() {
    if (resource_ != Resource(0) && resource_ != reinterpret_cast<Resource>(~static_cast<uintptr_t>(0)))
      release_(resource_);
  }
  QFResAutoDeallocator(const QFResAutoDeallocator&) = delete;
  QFResAutoDeallocator& operator=(const QFResAutoDeallocator&) = delete;

 private:
  Resource& resource_;
  Release release_;
};

typedef QFResAutoDeallocator<char*, void (*)(void*)> QFCharBufferDeallocator;

class QFFileOperation {
 public:
  static _QF_FILE_CONTENT readFile(const char* path);
  static _QF_FILE_CONTENT readFile(const char* path, long long offset, size_t size);
  static bool appendFile(const char* path, const _QF_FILE_CONTENT& content);
  static bool writeFile(const char* path, const _QF_FILE_CONTENT& content, long long offset);
  static bool copyFile(const char* from, const char* to);
  static bool rename(const std::string& from, const std::string& to);
  static bool rename(const char* from, const char* to);
  static bool removeFile(const std::string& path);
  static bool removeFile(const char* path);
  static bool removeFileAndItsDirIfPossible(const char* path);
  static bool removeFileAndItsDirIfPossible(const std::string& path);

  static bool remove(const _QF_DIR_STRUCT& node);
  static bool remove(const std::string& path);
  static bool remove(const char* path);
  static bool remove(const std::vector<std::string>& paths);
  static bool remove(unsigned count, const char** paths);
  static bool remove(const char** paths);  // null-terminated
  static bool copy(const _QF_DIR_STRUCT& node, const char* to);
  static bool copy(const char* from, const char* to);
  static bool copy(const std::string& from, const std::string& to);
  static bool copy(const std::vector<std::string>& sources, const std::string& to);
  static bool copy(unsigned count, const char** sources, const char* to);
  static bool copy(const char** sources, const char* to);  // null-terminated
  static void fillDirStruct(_QF_DIR_STRUCT& node);
  static void dump(const _QF_DIR_STRUCT& node, std::ostream& stream, unsigned depth);
  static void dumpFilepaths(QF_FILE_OPERATION_DUMP_TYPE type, const _QF_DIR_STRUCT& node,
                            std::vector<std::string>& paths);

  static void makeFileDir(const std::string& path, bool includeLast);
  static void makeFileDir(const char* path, bool includeLast);
  static void splitpath(const std::string& path, std::string& dir, std::string& name);
  static std::vector<std::string> getFilepathFields(const std::string& path);
  static bool isDirOrFile(const std::string& path);
  static bool isFile(const std::string& path);
  static bool isDir(const std::string& path);
  static long filesize(const std::string& path);
  static long modifiedTime(const std::string& path);
  static bool getFileSystemSize(const char* path, long long& available, long long& total);

  // FNV-1a over the whole content / over length, head and tail blocks;
  // the InDir forms chain the file checksums of a tree in listing order.
  static unsigned long long getChecksum(const std::string& path, unsigned long long seed, size_t blockSize);
  static unsigned long long getBEChecksum(const std::string& path, unsigned long long seed, size_t blockSize);
  static unsigned long long getChecksumInDir(const std::string& path, unsigned long long seed, size_t blockSize);
  static unsigned long long getBEChecksumInDir(const std::string& path, unsigned long long seed, size_t blockSize);

 private:
  static void fillNode(_QF_DIR_STRUCT& node, bool isRoot);
};

}  // namespace qfbasic

#endif  // QFBASIC_QFFILEOPERATION_H
