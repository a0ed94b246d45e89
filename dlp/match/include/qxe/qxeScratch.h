// qxeScratch.h - per-thread working buffers of a scan.
//
// A scan copies the text a few times (normalized, lower-cased, padded). On
// big texts fresh memory costs a page fault per 4 KiB on first touch, more
// than the copy itself; each thread therefore keeps one buffer per use and
// reuses it from scan to scan. A buffer above the retention limit is freed
// when it is given back, so a rare huge text does not stay in memory. A
// use already taken on this thread (a nested scan) gets a buffer of its own.
#ifndef QXE_QXESCRATCH_H
#define QXE_QXESCRATCH_H

#include <cstddef>

enum QxeScratchUse { QXE_SCRATCH_API_TEXT = 0, QXE_SCRATCH_ENTITY_TEXT, QXE_SCRATCH_KEYWORD_TEXT, QXE_SCRATCH_USES };

class QxeScratch {
 public:
  // At least size bytes for use; data() is null when memory ran out.
  QxeScratch(QxeScratchUse use, size_t size);
  ~QxeScratch();
  QxeScratch(const QxeScratch&) = delete;
  QxeScratch& operator=(const QxeScratch&) = delete;

  char* data() const { return data_; }

  static constexpr size_t kRetainedBytes = size_t{16} << 20;

 private:
  QxeScratchUse use_;
  char* data_ = nullptr;
  size_t capacity_ = 0;
  bool own_ = false;  // not the thread's buffer: freed on destruction
};

#endif  // QXE_QXESCRATCH_H
