// archive_reader.h - archive members through libarchive: every format and
// compression filter it reads (a single compressed stream counts as an
// archive of one member), read from a blob (memory or file) with a size
// limit per member, each member streamed into a BlobWriter (memory while
// small, a temporary file beyond); and the rewrite of an archive with
// members replaced or removed (cleaning), unchanged members copied through
// in chunks.
#ifndef NOKSI_ARCHIVE_READER_H
#define NOKSI_ARCHIVE_READER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "blob.h"

struct archive;
struct archive_entry;

namespace noksi {

struct ArchiveMember {
  std::string path;           // path inside the archive
  bool regular = true;        // unpacked as a file (not a folder, nor a link or device without bytes)
  bool encrypted = false;     // data is encrypted: only the name is known
  int64_t declaredSize = -1;  // size from the header, -1 when unknown
};

class ArchiveReader {
 public:
  ArchiveReader() = default;
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // False when libarchive reads no archive in the blob (which must outlive
  // the reader).
  bool Open(const Blob& blob);
  // True after an Open that answered false because libarchive took the
  // bytes for no compressed stream and no archive: an answer of the bytes
  // alone, which they give again (never after a failure to allocate).
  bool ReadNoArchive() const { return readNoArchive_; }
  // Opens a zip to be read from the front, by its local headers alone (as
  // a streaming unpacker reads it), not by its central directory; false
  // when the blob does not begin with one.
  bool OpenLocalHeaders(const Blob& blob);
  // Opens the zip a seeking unpacker finds by the central directory at the
  // end of the blob; false when there is none.
  bool OpenZipDirectory(const Blob& blob);
  // True when the archive opened is a zip (after Open).
  bool IsZip() const;
  // True when Open read the archive the blob begins with (a rar, lha, cab
  // ... archive) though libarchive would have read it as the zip its last
  // bytes hold: that zip is a second reading (OpenZipDirectory).
  bool PassedOverZip() const { return passedOverZip_; }
  // 1 and the next member, 0 at the end, NK_ERR_ARCHIVE_DAMAGED on a bad header.
  int Next(ArchiveMember* member);
  // Streams the current member's bytes into `out`. 0; NK_ERR_EXTRACT_SIZE
  // as soon as they pass `limit` (0 = none: nothing more is read);
  // NK_ERR_MEMBER_PASSWORD when encrypted; NK_ERR_ARCHIVE_DAMAGED on a read
  // error; NK_ERR_IO when the bytes cannot be kept.
  int ReadData(uint64_t limit, BlobWriter* out);

 private:
  bool OpenPassingOverZip(const Blob& blob);
  // A zip read by one of libarchive's two zip readers (`support`).
  bool OpenZipReadBy(const Blob& blob, int (*support)(archive*));

  archive* archive_ = nullptr;
  archive_entry* entry_ = nullptr;
  bool passedOverZip_ = false;
  bool readNoArchive_ = false;
  int first_ = 0;  // libarchive's answer for the first header, read by Open
  bool firstPending_ = false;
};

struct MemberChange {
  bool removed = false;
  Blob bytes;  // new content when not removed
};

// Writes `in` anew into `out` with the changes (by member index, counting
// every header Next returned); unchanged members are copied through in
// chunks. Zip and tar (with any compression filter) only; false for other
// formats or on an error. `folder` takes the temporary files of members
// whose size their header does not give.
bool RewriteArchive(const Blob& in, const std::map<size_t, MemberChange>& changes, const std::string& folder,
                    BlobWriter* out);

}  // namespace noksi

#endif  // NOKSI_ARCHIVE_READER_H
