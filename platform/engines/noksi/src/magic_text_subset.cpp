// magic_text_subset.cpp - see magic_text_subset.h.
#include "magic_text_subset.h"

#include "magic_database.h"

#include <magic.h>

#include <algorithm>
#include <cstring>

namespace noksi {

namespace {

// Fields of a compiled entry (libmagic's struct magic, format 18).
constexpr size_t kLevelAt = 0;       // uint16: 0 for a chain's first line
constexpr size_t kFlagAt = 2;        // uint8
constexpr size_t kRelationAt = 4;    // uint8: '=', '!', '<', ...
constexpr size_t kValueLengthAt = 5; // uint8: bytes of a string value
constexpr size_t kTypeAt = 6;        // uint8
constexpr size_t kMaskOpAt = 9;      // uint8
constexpr size_t kMaskAt = 24;       // uint64 for numbers
constexpr size_t kValueAt = 32;      // 128 bytes
constexpr size_t kValueSize = 128;

constexpr uint8_t kIndirectOffset = 0x01;  // INDIR: the offset is read from the data
constexpr uint8_t kMaskInverse = 0x40;     // FILE_OPINVERSE: the value read is inverted

// Test types (FILE_*) whose outcome is plain from the bytes they read.
enum TestType : uint8_t {
  kByte = 1,
  kShort = 2,
  kLong = 4,
  kString = 5,
  kBeShort = 7,
  kBeLong = 8,
  kLeShort = 10,
  kLeLong = 11,
  kSearch = 20,
  kQuad = 24,
  kLeQuad = 25,
  kBeQuad = 26,
};

size_t NumberWidth(uint8_t type) {
  switch (type) {
    case kByte:
      return 1;
    case kShort:
    case kBeShort:
    case kLeShort:
      return 2;
    case kLong:
    case kBeLong:
    case kLeLong:
      return 4;
    case kQuad:
    case kLeQuad:
    case kBeQuad:
      return 8;
    default:
      return 0;
  }
}

// Bytes of covered data: printable ASCII, tab, LF, CR, and NUL (text padded
// with zeros).
struct CoveredBytes {
  bool covered[256] = {};
  constexpr CoveredBytes() {
    for (int c = 0x20; c < 0x7F; ++c) covered[c] = true;
    covered[static_cast<unsigned char>('\t')] = covered[static_cast<unsigned char>('\n')] = true;
    covered[static_cast<unsigned char>('\r')] = covered[0] = true;
  }
};
constexpr CoveredBytes kCovered;

// libmagic compares strings in the C locale: a pattern's blank may match
// other blanks (the W and w flags), its letters either case (c, C).
bool IsCBlank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsCLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A pattern byte that only the same byte of the data can match, and that
// covered data never holds.
bool NeverInText(uint8_t c) { return !kCovered.covered[c] && !IsCBlank(c) && !IsCLetter(c); }

}  // namespace

const MagicTextSubset& MagicTextSubset::Instance() {
  static MagicTextSubset* subset = new MagicTextSubset();  // read in place by cookies: never freed
  return *subset;
}

MagicTextSubset::MagicTextSubset() {
  const MagicDatabase& database = MagicDatabase::Instance();
  if (!database.shared()) return;
  for (size_t i = 0; i < database.buffers().size(); ++i) {
    std::vector<uint8_t> cut;
    if (!Cut(static_cast<const uint8_t*>(database.buffers()[i]), database.sizes()[i], &cut)) {
      databases_.clear();
      return;
    }
    databases_.push_back(std::move(cut));
  }
  available_ = !databases_.empty();
}

bool MagicTextSubset::Cut(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  uint32_t header[4];
  if (size < kEntrySize || size % kEntrySize != 0) return false;
  memcpy(header, data, sizeof(header));
  if (header[0] != kMagicNumber || header[1] != kFormat) return false;
  const size_t entries = size / kEntrySize - 1;
  if (entries != static_cast<size_t>(header[2]) + header[3]) return false;
  out->assign(data, data + kEntrySize);  // the header; its counts set below
  uint32_t kept[2] = {0, 0};
  size_t at = kEntrySize;
  // The two sets (binary tests, then text tests), each a run of chains.
  for (int set = 0; set < 2; ++set) {
    const size_t end = at + static_cast<size_t>(header[2 + set]) * kEntrySize;
    bool keep = true;
    for (; at < end; at += kEntrySize) {
      const uint8_t* entry = data + at;
      uint16_t level;
      memcpy(&level, entry + kLevelAt, sizeof(level));
      if (level == 0) {
        ++chains_;
        keep = !CannotMatchText(entry);
        if (!keep) ++dropped_;
      }
      if (!keep) continue;
      out->insert(out->end(), entry, entry + kEntrySize);
      ++kept[set];
    }
  }
  memcpy(out->data() + 8, kept, sizeof(kept));
  return true;
}

bool MagicTextSubset::CannotMatchText(const uint8_t* entry) {
  const uint8_t flag = entry[kFlagAt];
  const uint8_t type = entry[kTypeAt];
  // Only equality with a value read at an offset of the test itself: an
  // offset read from the data, or another relation, is kept.
  if ((flag & kIndirectOffset) != 0 || entry[kRelationAt] != '=') return false;
  const uint8_t* value = entry + kValueAt;
  if (const size_t width = NumberWidth(type)) {
    // Covered bytes read as a number are all below 0x80, so sign extension
    // adds nothing: the value's low bytes are the bytes read. A mask or an
    // inversion changes them first: kept.
    uint64_t mask;
    memcpy(&mask, entry + kMaskAt, sizeof(mask));
    if (mask != 0 || (entry[kMaskOpAt] & kMaskInverse) != 0) return false;
    uint64_t number;  // stored as a host quad
    memcpy(&number, value, sizeof(number));
    for (size_t i = 0; i < width; ++i) {
      if (!kCovered.covered[(number >> (8 * i)) & 0xFF]) return true;
    }
    return false;
  }
  if (type == kString || type == kSearch) {
    // Each pattern byte that is no blank and no letter must be found as it
    // is in the bytes compared (a string or a search window lies within the
    // data).
    const size_t length = std::min<size_t>(entry[kValueLengthAt], kValueSize);
    for (size_t i = 0; i < length; ++i) {
      if (NeverInText(value[i])) return true;
    }
    return false;
  }
  return false;
}

bool MagicTextSubset::Covers(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (!kCovered.covered[data[i]]) return false;
  }
  return true;
}

int MagicTextSubset::Load(magic_t cookie) const {
  if (!available_) return -1;
  std::vector<void*> buffers;
  std::vector<size_t> sizes;
  for (const std::vector<uint8_t>& database : databases_) {
    buffers.push_back(const_cast<uint8_t*>(database.data()));
    sizes.push_back(database.size());
  }
  return magic_load_buffers(cookie, buffers.data(), sizes.data(), buffers.size());
}

}  // namespace noksi
