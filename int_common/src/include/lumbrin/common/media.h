// media.h - content held in memory or in a file, handed to the filters.
#ifndef LUMBRIN_COMMON_MEDIA_H
#define LUMBRIN_COMMON_MEDIA_H

#include <cstddef>
#include <cstdint>

#include "lumbrin/common/lb_string.h"

class CMediaBase {
 public:
  virtual ~CMediaBase() {}
  virtual const char* GetMediaName() = 0;
  virtual uint64_t GetMediaSize() = 0;
  virtual int GetMediaType() = 0;  // 1 memory, 2 file
};

class CMemoryMedia : public CMediaBase {
 public:
  CMemoryMedia(const char* buffer, size_t size) : buffer_(buffer), size_(size) {}
  const char* GetMediaName() override { return buffer_; }
  uint64_t GetMediaSize() override { return size_; }
  int GetMediaType() override { return 1; }

 private:
  const char* buffer_;  // not owned
  uint64_t size_;
};

class CFileMedia : public CMediaBase {
 public:
  explicit CFileMedia(const char* path);
  // A file whose bytes were read whole already (kept by the caller for the
  // media's life): readers may take them instead of reading the file again.
  CFileMedia(const char* path, const char* content, uint64_t size);
  const char* GetMediaName() override { return path_.c_str(); }
  uint64_t GetMediaSize() override { return size_; }
  int GetMediaType() override { return 2; }
  // The file's bytes when read already (GetMediaSize() of them), else null.
  const char* Content() const { return content_; }

 private:
  cString path_;   // the file, not owned
  uint64_t size_;  // measured at construction
  const char* content_ = nullptr;  // not owned
};

// Owner guard of a media object made with new; when owning it also releases
// the content (delete[] of the buffer, removal of the file).
class CMediaSentry {
 public:
  CMediaSentry(CMediaBase* media, bool owning) : media_(media), owning_(owning) {}
  ~CMediaSentry();
  CMediaSentry(const CMediaSentry&) = delete;
  CMediaSentry& operator=(const CMediaSentry&) = delete;

 private:
  CMediaBase* media_;
  bool owning_;
};

#endif
