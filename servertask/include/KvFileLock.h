// KvFileLock - an advisory fcntl record lock of a whole file shared between
// processes, shared or exclusive, taken without blocking and retried once a
// second. Record locks belong to the process: use one object per lock file
// per process (closing any descriptor of the file drops the lock).
#ifndef SERVERTASK_KVFILELOCK_H
#define SERVERTASK_KVFILELOCK_H

class KvFileLock {
 public:
  explicit KvFileLock(const char* path);
  virtual ~KvFileLock();
  KvFileLock(const KvFileLock&) = delete;
  KvFileLock& operator=(const KvFileLock&) = delete;

  // 1 locked; 0 not (no path, file not opened, tries <= 0, every try refused).
  int Lock(int tries, int shared);
  void UnLock();
  const char* Path() const { return path_; }

 protected:
  KvFileLock() : path_(nullptr), fd_(-1) {}
  void SetPath(const char* path);

 private:
  char* path_;  // owned copy, null when none
  int fd_;      // -1 when none is held
};

// <PostsiftInstallPath>/zrkq_pattern_lock
class KvPatternLock : public KvFileLock {
 public:
  KvPatternLock();
  ~KvPatternLock() override {}
};

// <PostsiftInstallPath>/zrkq_temp_folder_remove_lock
class KvDeleteTempFolderLock : public KvFileLock {
 public:
  KvDeleteTempFolderLock();
  ~KvDeleteTempFolderLock() override {}
};

// <data directory>/zrntemp/zrkq_release_mail_lock
class KvReleaseMailLock : public KvFileLock {
 public:
  KvReleaseMailLock();
  ~KvReleaseMailLock() override {}
};

#endif  // SERVERTASK_KVFILELOCK_H
