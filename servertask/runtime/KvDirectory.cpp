// Plain folder listing over opendir/readdir.
#include "KvDirectory.h"

// Steps through a folder's entries: Open already reads the first one, Next returns 0 for each
// further entry and -1 at the end, or -2 without an open folder. GetFileName's pointer must be
// used before the next read or Close.
int KvDirectory::Open(const char* path) {
  Close();
  if (path == nullptr) return -1;
  stream_ = opendir(path);
  if (stream_ == nullptr) return -1;
  entry_ = readdir(stream_);
  if (entry_ == nullptr) {
    closedir(stream_);
    stream_ = nullptr;
    return -1;
  }
  open_ = true;
  return 0;
}

int KvDirectory::Next() {
  if (!open_) return -2;
  entry_ = readdir(stream_);
  return entry_ != nullptr ? 0 : -1;
}

const char* KvDirectory::GetFileName() const {
  if (!open_ || entry_ == nullptr) return "";
  return entry_->d_name;
}

void KvDirectory::Close() {
  open_ = false;
  entry_ = nullptr;
  if (stream_ != nullptr) {
    closedir(stream_);
    stream_ = nullptr;
  }
}
