// no_archive_memo.h - the contents in memory libarchive read no archive in,
// kept per process.
//
// A scan asks libarchive whether a part that is neither a container nor
// text holds an archive after all (a PDF, an image, a program), and the
// road asks again for the same bytes: the virus scan of the held mail, the
// content filter's unpacking and file reading, the database rule's scan of
// the delivered copy. libarchive's answer "no compressed stream, no
// format" comes from the bytes alone; the memo gives it again without
// building a reader with every format. Only that answer is kept (never an
// archive, never a reading that failed otherwise), only for contents in
// memory of up to CleanMemo::kMaxBytes, each hit confirmed byte for byte.
#ifndef NOKSI_NO_ARCHIVE_MEMO_H
#define NOKSI_NO_ARCHIVE_MEMO_H

#include <atomic>
#include <cstdint>

#include "blob.h"
#include "clean_memo.h"

namespace noksi {

class NoArchiveMemo {
 public:
  static constexpr size_t kTotalBytes = 256 * 1024;
  static constexpr size_t kMaxEntries = 1024;

  NoArchiveMemo() : contents_(kTotalBytes, kMaxEntries) {}
  NoArchiveMemo(const NoArchiveMemo&) = delete;
  NoArchiveMemo& operator=(const NoArchiveMemo&) = delete;

  static NoArchiveMemo& Shared();

  // True when libarchive reads an archive (or a compressed stream) in the
  // blob, as ArchiveReader::Open answers.
  bool HoldsArchive(const Blob& blob);

  // The readers built to answer (for tests: a repeat builds none).
  static uint64_t Readings();

 private:
  CleanMemo contents_;
};

}  // namespace noksi

#endif  // NOKSI_NO_ARCHIVE_MEMO_H
