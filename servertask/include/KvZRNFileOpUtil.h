// KvZRNFileOpUtil.h - copy, delete, walk, create and measure files and
// folder trees of the local file system, with progress callbacks; and
// KvZRNDirList, a filtered snapshot listing of one folder.
//
// Paths are native byte strings; '\' is taken as '/'. A path ending in '/'
// names a folder; one holding '*' or '?' is a wildcard name. Results: 0
// success (or skipped by the callback), -1 bad or missing path, -2 source
// unreadable, -3 read error, -4 short write, -5 target or folder cannot be
// made, -6 target exists without overwrite, or the value a callback
// returned to abort. No operation logs, throws or cleans up after a failure.
// The operations keep no state and take no locks.
#ifndef SERVERTASK_KVZRNFILEOPUTIL_H
#define SERVERTASK_KVZRNFILEOPUTIL_H

#include <stdint.h>

#include <string>
#include <vector>

class KvZRNFileOpUtil {
 public:
  // The progress record a caller may hand to any operation.
  struct CallbackEntry {
    uint32_t size;         // set by the caller to sizeof(CallbackEntry)
    void* userData;        // the caller's; never touched by the operations
    const char* source;    // the item in hand; valid only during the callback
    const char* target;    // the copy target during a copy, else null
    int64_t modifiedTime;  // seconds since the epoch (xaccess only)
    uint32_t fileSize;     // low 32 bits of the size; 0 for a folder (xaccess only)
    uint32_t operation;    // one of the Operation codes
    uint32_t done;         // 0 before the operation on the item, 1 after it
  };
  enum Operation : uint32_t {
    kCopyNew = 0,
    kCopyOver = 1,
    kDeleteFile = 2,
    kCreateFolder = 3,
    kRemoveFolder = 4,
    kFolderVisited = 5,
    kFileVisited = 6,
  };
  // Before an item: 0 go on, 2 skip it (counts as done), anything else
  // aborts with that value. After an item: 0 and 2 are success, anything
  // else becomes the result. For visits the answer is ignored, but a
  // callback that changes `operation` away from 5 keeps the walk out of
  // that folder.
  typedef int (*Callback)(CallbackEntry* entry);
  static constexpr int kSkipItem = 2;

  // A single file onto a file path (its folder is created), or the files of
  // a folder, wildcard name or file path into a folder name (subfolders are
  // not copied).
  static int copy(const char* source, const char* target, bool overwrite, Callback cb = nullptr,
                  CallbackEntry* entry = nullptr);
  // copy with folders copied as folders: a folder source is recreated with
  // its whole tree below the target folder.
  static int xcopy(const char* source, const char* target, bool overwrite, Callback cb = nullptr,
                   CallbackEntry* entry = nullptr);
  // A file, an (empty) folder, or the matches of a wildcard name; a missing
  // file or a non-empty folder is not an error.
  static int unlink(const char* path, Callback cb = nullptr, CallbackEntry* entry = nullptr);
  // A folder with everything below it (files first, each folder after its
  // contents), a file, or the matches of a wildcard name.
  static int xunlink(const char* path, Callback cb = nullptr, CallbackEntry* entry = nullptr);
  // A folder with its missing parents, mode 0775 under the umask.
  static int createDir(const char* path, Callback cb = nullptr, CallbackEntry* entry = nullptr);
  // Reports every entry below a folder (or the one file) to cb; entry is
  // required and its size field must hold sizeof(CallbackEntry).
  static bool xaccess(const char* path, Callback cb, CallbackEntry* entry);
  // The sum of the file sizes below path (32-bit), -1 on failure.
  static int getDirSize(const char* path);
  static bool rename(const char* oldPath, const char* newPath);

  // A folder by its own status (a symbolic link to a folder is not one).
  static bool isDir(const char* path);
  static bool isDirName(const char* path);
  static bool isExist(const char* path);
  static bool exist(const char* path);
  static std::string getDirName(const char* path);
  static std::string getFileName(const char* path);
  // Case-sensitive match of '*' (any run) and '?' (one byte).
  static bool matchWildcard(const char* pattern, const char* name);
};

// The names of one folder that match a file-name pattern, read once at
// construction, in directory order without "." and "..".
class KvZRNDirList {
 public:
  // A folder, folder name, file path or wildcard name; null is "".
  explicit KvZRNDirList(const char* pattern);

  bool hasNext() const { return m_cursor < m_names.size(); }
  // The folder followed by the next name, or "" when none is left.
  std::string getNext();
  const std::string& getFilter() const { return m_filter; }
  const std::string& getFolder() const { return m_folder; }

 private:
  void _init();

  std::string m_folder;              // ends in '/', or "" for the working folder
  std::string m_filter;              // the file-name pattern, "*" when empty
  std::vector<std::string> m_names;  // matching entry names
  size_t m_cursor = 0;
};

// Hands the tree at path to the product's Unix group "zrngroup": group
// ownership, group read and write, no write for others. With groupWrite
// false the group may read (and enter folders) but not write: for trees
// that hold code the scan tasks load, which they refuse when it is
// group-writable. Each step runs the system program with the path as one
// argument (no shell). Individual failures are silent; the result is 0 when
// every step succeeded. A missing group is said once per process on the
// console, and the group step is then left out.
int ChangeOwner(const char* path, bool groupWrite = true);

#endif  // SERVERTASK_KVZRNFILEOPUTIL_H
