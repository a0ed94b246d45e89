// zip_directory.cpp - see zip_directory.h.
#include "zip_directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace noksi {
namespace {

constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kDirectoryEntry = 0x02014B50;
constexpr uint32_t kEndRecord = 0x06054B50;
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kEntryBytes = 46;
constexpr size_t kLongestComment = 0xFFFF;

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The end record: the last one whose comment ends the bytes.
bool FindEndRecord(const uint8_t* data, size_t size, size_t* at) {
  if (size < kEndRecordBytes) return false;
  const size_t lowest = size - kEndRecordBytes > kLongestComment ? size - kEndRecordBytes - kLongestComment : 0;
  for (size_t i = size - kEndRecordBytes + 1; i-- > lowest;) {
    if (U32(data + i) == kEndRecord && i + kEndRecordBytes + U16(data + i + 20) == size) {
      *at = i;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ZipDirectory::CoversEveryLocalHeader(const uint8_t* data, size_t size) {
  size_t end = 0;
  if (data == nullptr || !FindEndRecord(data, size, &end)) return false;
  const uint8_t* record = data + end;
  const uint16_t disk = U16(record + 4), directoryDisk = U16(record + 6);
  const uint16_t entriesHere = U16(record + 8), entries = U16(record + 10);
  const uint32_t directorySize = U32(record + 12), directoryOffset = U32(record + 16);
  if (disk != 0 || directoryDisk != 0 || entriesHere != entries || entries == 0xFFFF ||
      directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
    return false;  // spanned or ZIP64
  }
  // The directory must end where the end record starts: bytes in front of
  // the archive (a self-extracting stub) shift every offset.
  if (static_cast<uint64_t>(directoryOffset) + directorySize != end) return false;
  std::vector<uint32_t> offsets;
  offsets.reserve(entries);
  size_t at = directoryOffset;
  for (uint32_t i = 0; i < entries; ++i) {
    if (end - at < kEntryBytes || U32(data + at) != kDirectoryEntry) return false;
    const uint8_t* entry = data + at;
    const uint32_t local = U32(entry + 42);
    if (local == 0xFFFFFFFFu || U32(entry + 20) == 0xFFFFFFFFu || U32(entry + 24) == 0xFFFFFFFFu) return false;
    offsets.push_back(local);
    const size_t length = kEntryBytes + U16(entry + 28) + U16(entry + 30) + U16(entry + 32);
    if (end - at < length) return false;
    at += length;
  }
  if (at != end) return false;
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  // Every signature in front of the directory, in order, must be one of
  // those offsets; one inside a member's data also sends the caller to the
  // local headers, which only costs the second reading.
  static const uint8_t kSignature[4] = {0x50, 0x4B, 0x03, 0x04};
  size_t next = 0;
  size_t found = 0;
  for (size_t from = 0; from + 4 <= directoryOffset;) {
    const void* hit = memmem(data + from, directoryOffset - from, kSignature, sizeof kSignature);
    if (hit == nullptr) break;
    const size_t position = static_cast<const uint8_t*>(hit) - data;
    if (next >= offsets.size() || offsets[next] != position) return false;
    ++next;
    ++found;
    from = position + 1;
  }
  return found == offsets.size() && U32(data) == kLocalHeader;
}

bool ZipDirectory::ListedHeaderEnds(const Blob& blob, uint64_t zipStart, uint64_t record,
                                    std::vector<uint64_t>* ends) {
  // A directory larger than this is not read here: the caller falls back
  // on the members' names.
  constexpr uint32_t kLargestDirectory = 16u << 20;
  constexpr size_t kLocalHeaderBytes = 30;
  uint8_t end[kEndRecordBytes];
  if (blob.Read(record, end, sizeof end) != static_cast<long long>(sizeof end) || U32(end) != kEndRecord) return false;
  const uint16_t entries = U16(end + 10);
  const uint32_t directorySize = U32(end + 12), directoryOffset = U32(end + 16);
  if (U16(end + 4) != 0 || U16(end + 6) != 0 || entries == 0xFFFF || directorySize > kLargestDirectory) return false;
  std::vector<uint8_t> directory(directorySize);
  const uint64_t directoryAt = zipStart + directoryOffset;
  if (blob.Read(directoryAt, directory.data(), directory.size()) != static_cast<long long>(directory.size()))
    return false;
  ends->clear();
  ends->reserve(entries);
  size_t at = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (directory.size() - at < kEntryBytes || U32(directory.data() + at) != kDirectoryEntry) return false;
    const uint8_t* entry = directory.data() + at;
    const uint32_t local = U32(entry + 42);
    if (local == 0xFFFFFFFFu) return false;
    uint8_t header[kLocalHeaderBytes];
    const uint64_t headerAt = zipStart + local;
    if (blob.Read(headerAt, header, sizeof header) != static_cast<long long>(sizeof header) ||
        U32(header) != kLocalHeader) {
      return false;
    }
    ends->push_back(headerAt + kLocalHeaderBytes + U16(header + 26) + U16(header + 28));
    const size_t length = kEntryBytes + U16(entry + 28) + U16(entry + 30) + U16(entry + 32);
    if (directory.size() - at < length) return false;
    at += length;
  }
  std::sort(ends->begin(), ends->end());
  return true;
}

}  // namespace noksi
