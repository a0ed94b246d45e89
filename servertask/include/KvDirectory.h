// KvDirectory - a plain folder listing ("." and ".." included, in the order
// the operating system returns the entries). Close() ends a scan; the
// destructor closes a listing left open.
#ifndef SERVERTASK_KVDIRECTORY_H
#define SERVERTASK_KVDIRECTORY_H

#include <dirent.h>

class KvDirectory {
 public:
  KvDirectory() : stream_(nullptr), entry_(nullptr), open_(false) {}
  ~KvDirectory() { Close(); }
  KvDirectory(const KvDirectory&) = delete;
  KvDirectory& operator=(const KvDirectory&) = delete;

  // Opens the folder and reads its first entry: 0, or -1 (not open).
  int Open(const char* path);
  // 0 another entry, -1 at the end, -2 when not open.
  int Next();
  // Name of the current entry; "" when not open.
  const char* GetFileName() const;
  void Close();

 private:
  DIR* stream_;           // owned
  struct dirent* entry_;  // current entry, owned by stream_
  bool open_;
};

#endif  // SERVERTASK_KVDIRECTORY_H
