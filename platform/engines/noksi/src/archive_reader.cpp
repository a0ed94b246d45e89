// archive_reader.cpp - reading archives from memory or files with
// libarchive, member by member in chunks, and writing them again with
// members replaced or removed.
#include "archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "format_screen.h"
#include "noksi/nkapi.h"

namespace noksi {

namespace {

constexpr size_t kChunk = 64 * 1024;
// A zip's end-of-central-directory record, and how far from the end it
// starts at most (behind it, its comment of up to 65,535 bytes).
constexpr size_t kEndRecordBytes = 22;
constexpr uint64_t kEndRecordReach = kEndRecordBytes + 0xFFFF;

// Every archive format libarchive reads but mtree: an mtree file is a text
// list of paths on the reading machine, whose "members" would be read from
// this machine's disk, while an unpacker gives the text itself (so a
// compressed text that begins with a path-like line reads as that text).
// The costly readers are those of `costly` (FormatScreen); the order of
// registration, which settles equal bids, is the same whatever is left out.
void SupportArchiveFormats(archive* reader, unsigned costly) {
  if (costly & FormatScreen::kSevenZip) archive_read_support_format_7zip(reader);
  archive_read_support_format_ar(reader);
  archive_read_support_format_cab(reader);
  archive_read_support_format_cpio(reader);
  archive_read_support_format_empty(reader);
  archive_read_support_format_iso9660(reader);
  archive_read_support_format_lha(reader);
  if (costly & FormatScreen::kRar) archive_read_support_format_rar(reader);
  if (costly & FormatScreen::kRar5) archive_read_support_format_rar5(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_format_warc(reader);
  archive_read_support_format_xar(reader);
  if (costly & FormatScreen::kZip) archive_read_support_format_zip(reader);
}

archive* NewReader(bool raw, unsigned costly = FormatScreen::kEveryCostly) {
  archive* reader = archive_read_new();
  if (reader == nullptr) return nullptr;
  archive_read_support_filter_all(reader);
  if (raw) {
    archive_read_support_format_raw(reader);
  } else {
    SupportArchiveFormats(reader, costly);
  }
  return reader;
}

// True when the blob begins with the signature of an archive format other
// than zip: its unpacker reads the archive from the front, where libarchive
// may prefer a zip found by the central directory at the end (a zip stored
// as the last member of a rar or lha archive).
bool BeginsAsAnotherFormat(const Blob& blob) {
  uint8_t head[8] = {0};
  const long long got = blob.Read(0, head, sizeof head);
  if (got < 7) return false;
  auto starts = [&](const char* signature, size_t size) { return memcmp(head, signature, size) == 0; };
  const bool lha = head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') && head[6] == '-';
  return lha || starts("Rar!\x1a\x07", 6) || starts("MSCF", 4) || starts("7z\xbc\xaf\x27\x1c", 6) ||
         starts("xar!", 4) || starts("!<arch>\n", 8);
}

bool IsZipFormat(archive* reader) { return (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP; }

int OpenBlob(archive* reader, const Blob& blob) {
  if (blob.IsFile()) return archive_read_open_filename(reader, blob.path().c_str(), kChunk);
  return archive_read_open_memory(reader, blob.data(), static_cast<size_t>(blob.size()));
}

bool IsPasswordError(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr && (strcasestr(text, "passphrase") != nullptr || strcasestr(text, "encrypt") != nullptr ||
                             strcasestr(text, "password") != nullptr);
}

}  // namespace

ArchiveReader::~ArchiveReader() {
  if (archive_ != nullptr) archive_read_free(archive_);
}

bool ArchiveReader::Open(const Blob& blob) {
  // Archive formats first; a lone compressed stream (a .gz of one file) is
  // then read through the raw format as one member. A compressed stream
  // that reads as an archive without a single member is read raw too: the
  // tar reader takes a stream that begins with zero blocks for an empty
  // archive, which would hide whatever follows them.
  readNoArchive_ = false;
  for (bool raw : {false, true}) {
    int opened = ARCHIVE_FATAL;
    archive* reader = raw ? NewReader(true) : OpenFormats(blob, &opened);
    if (reader == nullptr) return false;
    if (raw) opened = OpenBlob(reader, blob);
    if (opened == ARCHIVE_OK) {
      if (raw && archive_filter_count(reader) <= 1) {
        // Raw without a compression filter is any file at all: not an archive.
        archive_read_free(reader);
        return false;
      }
      int first = archive_read_next_header(reader, &entry_);
      if (!raw && first == ARCHIVE_EOF && archive_filter_count(reader) > 1) {
        archive_read_free(reader);
        entry_ = nullptr;
        continue;
      }
      if (!raw && IsZipFormat(reader) && BeginsAsAnotherFormat(blob) && OpenPassingOverZip(blob)) {
        archive_read_free(reader);
        return true;
      }
      archive_ = reader;
      first_ = first;
      firstPending_ = true;
      return true;
    }
    // The filters are chosen before the formats and by the bytes alone, so
    // a failed archive reading that kept its pipeline without a compression
    // filter (only the source: a count of one) tells what the raw reading
    // would find: no filter, no archive. The raw reader costs as much to
    // build as the bidding it would repeat.
    const bool noCompression = !raw && archive_filter_count(reader) == 1;
    const bool outOfMemory = archive_errno(reader) == ENOMEM;
    archive_read_free(reader);
    if (noCompression) {
      readNoArchive_ = !outOfMemory;
      return false;
    }
  }
  return false;
}

archive* ArchiveReader::OpenFormats(const Blob& blob, int* opened) const {
  const unsigned costly = formats_ == Formats::kScreened ? FormatScreen::Candidates(blob) : FormatScreen::kEveryCostly;
  archive* reader = NewReader(false, costly);
  if (reader == nullptr) return nullptr;
  *opened = OpenBlob(reader, blob);
  // A pipeline of the source alone: the bidders saw the bytes the screen
  // saw. Any other (a compression filter, or none left after an error):
  // the readers left out might have bid for what they saw.
  if (costly == FormatScreen::kEveryCostly || archive_filter_count(reader) == 1) return reader;
  archive_read_free(reader);
  reader = NewReader(false);
  if (reader == nullptr) return nullptr;
  *opened = OpenBlob(reader, blob);
  return reader;
}

bool ArchiveReader::OpenPassingOverZip(const Blob& blob) {
  archive* reader = NewReader(false, FormatScreen::kEveryCostly & ~FormatScreen::kZip);
  if (reader == nullptr) return false;
  int first = ARCHIVE_FATAL;
  archive_entry* entry = nullptr;
  if (OpenBlob(reader, blob) != ARCHIVE_OK ||
      ((first = archive_read_next_header(reader, &entry)) != ARCHIVE_OK && first != ARCHIVE_WARN)) {
    archive_read_free(reader);
    return false;
  }
  archive_ = reader;
  entry_ = entry;
  first_ = first;
  firstPending_ = true;
  return true;
}

bool ArchiveReader::OpenZipDirectory(const Blob& blob) {
  return OpenZipReadBy(blob, archive_read_support_format_zip_seekable);
}

bool ArchiveReader::OpenLocalHeaders(const Blob& blob) {
  return OpenZipReadBy(blob, archive_read_support_format_zip_streamable);
}

bool ArchiveReader::OpenZipReadBy(const Blob& blob, int (*support)(archive*)) {
  archive* reader = archive_read_new();
  if (reader == nullptr) return false;
  support(reader);
  if (OpenBlob(reader, blob) != ARCHIVE_OK) {
    archive_read_free(reader);
    return false;
  }
  archive_ = reader;
  first_ = archive_read_next_header(reader, &entry_);
  firstPending_ = true;
  return true;
}

bool ArchiveReader::IsZip() const { return archive_ != nullptr && IsZipFormat(archive_); }

bool ArchiveReader::ZipFollows(const Blob& blob) const { return archive_ != nullptr && EndsInZipRecord(blob, Taken()); }

namespace {

const uint8_t kEndSignature[4] = {'P', 'K', 5, 6};

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The blob's last bytes from `from` on, where a zip's end record lies (its
// comment at most 65,535 bytes long; the unpackers find it there, whatever
// follows it): in place for memory, else read into `scratch`. False when no
// whole record fits.
bool EndRecordTail(const Blob& blob, uint64_t from, std::vector<uint8_t>* scratch, const uint8_t** tail,
                   size_t* count) {
  const uint64_t lowest = blob.size() > kEndRecordReach ? blob.size() - kEndRecordReach : 0;
  from = std::max(from, lowest);
  if (from + kEndRecordBytes > blob.size()) return false;
  *count = static_cast<size_t>(blob.size() - from);
  if (!blob.IsFile()) {
    *tail = blob.data() + from;
    return true;
  }
  scratch->resize(*count);
  *tail = scratch->data();
  return blob.Read(from, scratch->data(), *count) == static_cast<long long>(*count);
}

}  // namespace

bool ArchiveReader::EndsInZipRecord(const Blob& blob, uint64_t from) {
  std::vector<uint8_t> scratch;
  const uint8_t* tail = nullptr;
  size_t count = 0;
  if (!EndRecordTail(blob, from, &scratch, &tail, &count)) return false;
  // A signature with room for the whole record behind it.
  return memmem(tail, count - kEndRecordBytes + sizeof kEndSignature, kEndSignature, sizeof kEndSignature) != nullptr;
}

bool ArchiveReader::LastZipStart(const Blob& blob, uint64_t* start, uint64_t* recordAt) {
  std::vector<uint8_t> scratch;
  const uint8_t* tail = nullptr;
  size_t count = 0;
  if (!EndRecordTail(blob, 0, &scratch, &tail, &count)) return false;
  const uint64_t tailAt = blob.size() - count;
  for (size_t at = count - kEndRecordBytes + 1; at-- > 0;) {
    if (memcmp(tail + at, kEndSignature, sizeof kEndSignature) != 0) continue;
    const uint32_t directorySize = Le32(tail + at + 12), directoryOffset = Le32(tail + at + 16);
    // ZIP64 keeps the offsets elsewhere; a directory that cannot lie in
    // front of the record is no zip's.
    if (directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) return false;
    const uint64_t record = tailAt + at;
    if (static_cast<uint64_t>(directorySize) + directoryOffset > record) continue;
    // The directory ends where the record starts; its offset counts from
    // the zip's first byte.
    *start = record - directorySize - directoryOffset;
    if (recordAt != nullptr) *recordAt = record;
    return true;
  }
  return false;
}

uint64_t ArchiveReader::Taken() const {
  const la_int64_t taken = archive_ != nullptr ? archive_filter_bytes(archive_, -1) : 0;
  return taken > 0 ? static_cast<uint64_t>(taken) : 0;
}

int ArchiveReader::Next(ArchiveMember* member) {
  int result = firstPending_ ? first_ : archive_read_next_header(archive_, &entry_);
  firstPending_ = false;
  if (result == ARCHIVE_EOF) return 0;
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return NK_ERR_ARCHIVE_DAMAGED;
  const char* path = archive_entry_pathname(entry_);
  member->path = path != nullptr ? path : "data";
  // A header without a file type (an ar or cpio mode of permissions only)
  // or one of another type that still carries bytes is unpacked as a file
  // by ar and other unpackers: its bytes are a member's.
  const unsigned int fileType = archive_entry_filetype(entry_);
  const bool carriesBytes = archive_entry_size_is_set(entry_) && archive_entry_size(entry_) > 0;
  member->regular = fileType == AE_IFREG || fileType == 0 || (fileType != AE_IFDIR && carriesBytes);
  member->encrypted = archive_entry_is_data_encrypted(entry_) == 1;
  member->declaredSize = archive_entry_size_is_set(entry_) ? archive_entry_size(entry_) : -1;
  return 1;
}

int ArchiveReader::ReadData(uint64_t limit, BlobWriter* out) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
  while (true) {
    la_ssize_t got = archive_read_data(archive_, buffer.get(), kChunk);
    if (got == 0) return NK_OK;
    if (got < 0) return IsPasswordError(archive_) ? NK_ERR_MEMBER_PASSWORD : NK_ERR_ARCHIVE_DAMAGED;
    // The limit stops the unpacking where it is passed: a bomb costs the
    // limit, never its whole size.
    if (limit != 0 && out->size() + static_cast<uint64_t>(got) > limit) return NK_ERR_EXTRACT_SIZE;
    if (!out->Append(buffer.get(), static_cast<size_t>(got))) return NK_ERR_IO;
  }
}

namespace {

la_ssize_t WriteToBlob(archive*, void* target, const void* data, size_t size) {
  return static_cast<BlobWriter*>(target)->Append(data, size) ? static_cast<la_ssize_t>(size) : -1;
}

// Sets the writer to the reader's format and filters; false when unsupported.
bool MatchFormat(archive* reader, archive* writer) {
  int format = archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK;
  if (format == ARCHIVE_FORMAT_ZIP) {
    if (archive_write_set_format_zip(writer) != ARCHIVE_OK) return false;
  } else if (format == ARCHIVE_FORMAT_TAR) {
    if (archive_write_set_format_pax_restricted(writer) != ARCHIVE_OK) return false;
  } else {
    return false;
  }
  // Filter 0 is the outermost; the last one is "none".
  for (int i = archive_filter_count(reader) - 1; i >= 0; --i) {
    int code = archive_filter_code(reader, i);
    if (code == ARCHIVE_FILTER_NONE) continue;
    if (archive_write_add_filter(writer, code) != ARCHIVE_OK) return false;
  }
  return true;
}

// A member read without any name (a damaged header) cannot be written
// back: libarchive's writers read the name without checking it.
bool HasName(archive_entry* entry) {
  return archive_entry_pathname(entry) != nullptr || archive_entry_pathname_w(entry) != nullptr;
}

// Writes one member's header and bytes (from a blob).
bool WriteMember(archive* writer, archive_entry* entry, const Blob& bytes) {
  if (!HasName(entry)) return false;
  archive_entry* copy = archive_entry_clone(entry);
  if (copy == nullptr) return false;
  if (archive_entry_filetype(copy) == AE_IFREG) archive_entry_set_size(copy, static_cast<la_int64_t>(bytes.size()));
  bool ok = archive_write_header(writer, copy) == ARCHIVE_OK;
  archive_entry_free(copy);
  return ok && ReadChunks(bytes, kChunk, [writer](const uint8_t* data, size_t size) {
           return archive_write_data(writer, data, size) == static_cast<la_ssize_t>(size);
         });
}

// Copies an unchanged member through in chunks; a member whose size the
// header does not give is collected first (the writer needs its size).
bool CopyMember(archive* reader, archive* writer, archive_entry* entry, const std::string& folder) {
  if (!HasName(entry)) return false;
  if (archive_entry_filetype(entry) != AE_IFREG) return archive_write_header(writer, entry) == ARCHIVE_OK;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
  if (!archive_entry_size_is_set(entry)) {
    BlobWriter collected(kChunk, folder);
    la_ssize_t got;
    while ((got = archive_read_data(reader, buffer.get(), kChunk)) > 0) {
      if (!collected.Append(buffer.get(), static_cast<size_t>(got))) return false;
    }
    Blob bytes;
    return got == 0 && collected.Finish(&bytes) && WriteMember(writer, entry, bytes);
  }
  if (archive_write_header(writer, entry) != ARCHIVE_OK) return false;
  la_int64_t left = archive_entry_size(entry);
  la_ssize_t got;
  while ((got = archive_read_data(reader, buffer.get(), kChunk)) > 0) {
    if (got > left || archive_write_data(writer, buffer.get(), static_cast<size_t>(got)) != got) return false;
    left -= got;
  }
  return got == 0 && left == 0;
}

}  // namespace

bool RewriteArchive(const Blob& in, const std::map<size_t, MemberChange>& changes, const std::string& folder,
                    BlobWriter* out) {
  archive* reader = NewReader(false);
  if (reader == nullptr) return false;
  if (OpenBlob(reader, in) != ARCHIVE_OK) {
    archive_read_free(reader);
    return false;
  }
  archive_entry* entry = nullptr;
  int first = archive_read_next_header(reader, &entry);  // format and filters are known after a header
  archive* writer = archive_write_new();
  bool ok = writer != nullptr && (first == ARCHIVE_OK || first == ARCHIVE_WARN || first == ARCHIVE_EOF) &&
            MatchFormat(reader, writer) && archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK &&
            archive_write_open(writer, out, nullptr, WriteToBlob, nullptr) == ARCHIVE_OK;
  size_t index = 0;
  int result = first;
  while (ok && result != ARCHIVE_EOF) {
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      ok = false;
      break;
    }
    auto change = changes.find(index++);
    if (change == changes.end()) {
      ok = CopyMember(reader, writer, entry, folder);
    } else if (!change->second.removed) {
      ok = WriteMember(writer, entry, change->second.bytes);
    }
    if (ok) result = archive_read_next_header(reader, &entry);
  }
  if (writer != nullptr) {
    if (archive_write_close(writer) != ARCHIVE_OK) ok = false;
    archive_write_free(writer);
  }
  archive_read_free(reader);
  return ok;
}

}  // namespace noksi
