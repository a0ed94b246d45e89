// archive_reader.h - archive members through libarchive: every format and
// compression filter it reads (a single compressed stream counts as an
// archive of one member), read from memory with a size limit per member;
// and the rewrite of an archive with members replaced or removed (cleaning).
#ifndef NOKSI_ARCHIVE_READER_H
#define NOKSI_ARCHIVE_READER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct archive;
struct archive_entry;

namespace noksi {

struct ArchiveMember {
  std::string path;           // path inside the archive
  bool regular = true;        // a file (not a folder, link or device)
  bool encrypted = false;     // data is encrypted: only the name is known
  int64_t declaredSize = -1;  // size from the header, -1 when unknown
};

class ArchiveReader {
 public:
  ArchiveReader() = default;
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // False when libarchive reads no archive in the bytes.
  bool Open(const uint8_t* data, size_t size);
  // 1 and the next member, 0 at the end, NK_ERR_ARCHIVE_DAMAGED on a bad header.
  int Next(ArchiveMember* member);
  // The current member's bytes. 0; NK_ERR_EXTRACT_SIZE when they pass
  // `limit` (0 = none); NK_ERR_MEMBER_PASSWORD when encrypted;
  // NK_ERR_ARCHIVE_DAMAGED on a read error.
  int ReadData(uint64_t limit, std::vector<uint8_t>* out);

 private:
  archive* archive_ = nullptr;
  archive_entry* entry_ = nullptr;
};

struct MemberChange {
  bool removed = false;
  std::vector<uint8_t> bytes;  // new content when not removed
};

// Writes `data` anew with the changes (by member index, counting every
// header Next returned). Zip and tar (with any compression filter) only;
// false for other formats or on an error.
bool RewriteArchive(const uint8_t* data, size_t size, const std::map<size_t, MemberChange>& changes,
                    std::vector<uint8_t>* out);

}  // namespace noksi

#endif  // NOKSI_ARCHIVE_READER_H
