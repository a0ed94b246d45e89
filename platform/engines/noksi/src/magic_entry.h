// magic_entry.h - the fields of a compiled libmagic test (struct magic of
// libmagic 5.x, database format 18) that the engine reads in place, and the
// values it tells apart.
#ifndef NOKSI_SRC_MAGIC_ENTRY_H
#define NOKSI_SRC_MAGIC_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace noksi {
namespace magic_entry {

constexpr size_t kLevelAt = 0;         // uint16: 0 for a chain's first line
constexpr size_t kFlagAt = 2;          // uint8
constexpr size_t kRelationAt = 4;      // uint8: '=', '!', '<', ...
constexpr size_t kValueLengthAt = 5;   // uint8: bytes of a string value
constexpr size_t kTypeAt = 6;          // uint8
constexpr size_t kMaskOpAt = 9;        // uint8
constexpr size_t kOffsetAt = 12;       // int32
constexpr size_t kMaskAt = 24;         // uint64 for numbers
constexpr size_t kStringFlagsAt = 28;  // uint32 for strings
constexpr size_t kValueAt = 32;        // 128 bytes
constexpr size_t kValueSize = 128;
// What a matching line gives: its text, MIME type, Apple creator/type and
// file name extensions (each NUL-terminated, empty when none).
constexpr size_t kDescriptionAt = 160;  // 64 bytes
constexpr size_t kMimeTypeAt = 224;     // 80 bytes
constexpr size_t kAppleAt = 304;        // 8 bytes
constexpr size_t kExtensionAt = 312;    // 64 bytes

// Flags.
constexpr uint8_t kIndirectOffset = 0x01;  // INDIR: the offset is read from the data
constexpr uint8_t kRelativeOffset = 0x02;  // OFFADD: the offset adds to where the line above ended
constexpr uint8_t kUnsigned = 0x08;        // UNSIGNED: an unsigned comparison
constexpr uint8_t kBinaryTest = 0x20;      // BINTEST: run by libmagic's binary tests
constexpr uint8_t kFromEnd = 0x80;         // OFFNEGATIVE: the offset counts from the end
constexpr uint8_t kMaskInverse = 0x40;     // FILE_OPINVERSE: the value read is inverted
// String flags.
constexpr uint32_t kCompactBlanks = 1u << 0;     // W
constexpr uint32_t kOptionalBlanks = 1u << 1;    // w
constexpr uint32_t kIgnoreLowercase = 1u << 2;   // c
constexpr uint32_t kIgnoreUppercase = 1u << 3;   // C
constexpr uint32_t kRegexOffsetStart = 1u << 4;  // s: the offset after a match is its start
constexpr uint32_t kTextTest = 1u << 5;          // t
constexpr uint32_t kBinaryTestFlag = 1u << 6;    // b
constexpr uint32_t kRegexLineCount = 1u << 11;   // l: a regex's range counts lines
constexpr uint32_t kFullWord = 1u << 14;         // f: the match must end a word

// Test types (FILE_*).
enum TestType : uint8_t {
  kByte = 1,
  kShort = 2,
  kLong = 4,
  kString = 5,
  kBeShort = 7,
  kBeLong = 8,
  kLeShort = 10,
  kLeLong = 11,
  kRegex = 17,
  kSearch = 20,
  kQuad = 24,
  kLeQuad = 25,
  kBeQuad = 26,
  kIndirect = 41,  // the whole database again, from an offset of the data
  kName = 45,
  kUse = 46,
};

// Bytes of a number test's value (0: not a plain number).
inline size_t NumberWidth(uint8_t type) {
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

inline bool IsBigEndian(uint8_t type) { return type == kBeShort || type == kBeLong || type == kBeQuad; }

template <typename T>
T Field(const uint8_t* entry, size_t at) {
  T value;
  memcpy(&value, entry + at, sizeof(value));
  return value;
}

}  // namespace magic_entry
}  // namespace noksi

#endif  // NOKSI_SRC_MAGIC_ENTRY_H
