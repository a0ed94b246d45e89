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
  // kScreened registers only the costly format readers that could bid for
  // the blob (FormatScreen); kEvery registers all of them whatever the
  // bytes: the reading the screened one must equal.
  enum class Formats { kScreened, kEvery };
  explicit ArchiveReader(Formats formats = Formats::kScreened) : formats_(formats) {}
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
  // Once the archive is read (to its end, or to a header that does not
  // read): true when a zip's end record lies in the blob's last bytes
  // behind all this reading took. A zip unpacker opens that zip (appended
  // to the archive) by the record: a second reading (OpenZipDirectory). A
  // zip that is the archive's last member lies inside what was read.
  bool ZipFollows(const Blob& blob) const;
  // True when a zip's end record lies in the blob's last bytes, at `from`
  // or later.
  static bool EndsInZipRecord(const Blob& blob, uint64_t from = 0);
  // Where the zip begins whose end record lies in the blob's last bytes
  // (the last record; its directory ends where the record starts); false
  // when there is none or it keeps its offsets elsewhere (ZIP64). With
  // `record`, also where that end record lies.
  static bool LastZipStart(const Blob& blob, uint64_t* start, uint64_t* record = nullptr);
  // The bytes the reading took from the blob so far (through any
  // compression filter); a seek, as a 7z reader makes, counts from where
  // it went. After Next, those of the member's header.
  uint64_t Taken() const;
  // 1 and the next member, 0 at the end, NK_ERR_ARCHIVE_DAMAGED on a bad header.
  int Next(ArchiveMember* member);
  // Streams the current member's bytes into `out`. 0; NK_ERR_EXTRACT_SIZE
  // as soon as they pass `limit` (0 = none: nothing more is read);
  // NK_ERR_MEMBER_PASSWORD when encrypted; NK_ERR_ARCHIVE_DAMAGED on a read
  // error; NK_ERR_IO when the bytes cannot be kept.
  int ReadData(uint64_t limit, BlobWriter* out);

 private:
  // A reader of every archive format that could bid for the blob, opened
  // on it (libarchive's answer in `opened`); null when none can be made.
  archive* OpenFormats(const Blob& blob, int* opened) const;
  bool OpenPassingOverZip(const Blob& blob);
  // A zip read by one of libarchive's two zip readers (`support`).
  bool OpenZipReadBy(const Blob& blob, int (*support)(archive*));

  Formats formats_;
  archive* archive_ = nullptr;
  archive_entry* entry_ = nullptr;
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
