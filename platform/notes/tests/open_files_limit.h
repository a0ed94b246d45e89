// open_files_limit.h - the process's soft limit on open files set for a
// scope, for tests of what is bounded by it.
#ifndef NOTES_TESTS_OPEN_FILES_LIMIT_H
#define NOTES_TESTS_OPEN_FILES_LIMIT_H

#include <sys/resource.h>

namespace notes_test {

class OpenFilesLimit {
 public:
  explicit OpenFilesLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit wanted = saved_;
    wanted.rlim_cur = soft;
    set_ = setrlimit(RLIMIT_NOFILE, &wanted) == 0;
  }
  ~OpenFilesLimit() {
    if (set_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  OpenFilesLimit(const OpenFilesLimit&) = delete;
  OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;
  bool set() const { return set_; }

 private:
  struct rlimit saved_;
  bool set_ = false;
};

}  // namespace notes_test

#endif  // NOTES_TESTS_OPEN_FILES_LIMIT_H
