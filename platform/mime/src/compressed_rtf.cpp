// compressed_rtf.cpp - see compressed_rtf.h.
//
// After the header, each control byte says, bit by bit from the lowest,
// whether a literal byte (0) or a reference (1) follows: a reference is a
// big-endian word, a 12-bit dictionary offset and a 4-bit length less two.
// Every byte written goes into the 4096-byte dictionary at its write
// position; a reference to the write position itself ends the data.
#include "compressed_rtf.h"

#include <cstdint>

namespace kvmsg {
namespace {

constexpr uint32_t kCompressed = 0x75465A4C;  // "LZFu"
constexpr uint32_t kStored = 0x414C454D;      // "MELA"
constexpr size_t kHeaderBytes = 16;
constexpr size_t kDictionaryBytes = 4096;
const char kPreset[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript \\fdecor "
    "MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kPresetBytes = sizeof kPreset - 1;
static_assert(kPresetBytes == 207, "the preset dictionary is 207 bytes");

uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

bool CompressedRtf::Decompress(const std::string& bytes, std::string* rtf, bool* whole) {
  rtf->clear();
  *whole = true;
  if (bytes.size() < kHeaderBytes) return false;
  const uint32_t raw_size = U32At(bytes, 4);
  const uint32_t kind = U32At(bytes, 8);
  const size_t limit = raw_size < kMaxTextBytes ? raw_size : kMaxTextBytes;
  if (kind == kStored) {
    rtf->assign(bytes, kHeaderBytes, limit);
    *whole = !(raw_size > kMaxTextBytes && bytes.size() - kHeaderBytes > kMaxTextBytes);
    return true;
  }
  if (kind != kCompressed) return false;
  char dictionary[kDictionaryBytes];
  for (size_t i = 0; i < kPresetBytes; ++i) dictionary[i] = kPreset[i];
  for (size_t i = kPresetBytes; i < kDictionaryBytes; ++i) dictionary[i] = '\0';
  size_t write = kPresetBytes;
  size_t at = kHeaderBytes;
  auto put = [&](char c) {
    rtf->push_back(c);
    dictionary[write] = c;
    write = (write + 1) % kDictionaryBytes;
  };
  while (at < bytes.size() && rtf->size() < limit) {
    const unsigned char control = static_cast<unsigned char>(bytes[at++]);
    for (int bit = 0; bit < 8 && at < bytes.size() && rtf->size() < limit; ++bit) {
      if ((control & (1u << bit)) == 0) {
        put(bytes[at++]);
        continue;
      }
      if (bytes.size() - at < 2) return true;
      const unsigned word = (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
      at += 2;
      const size_t offset = word >> 4;
      const size_t length = (word & 0xF) + 2;
      if (offset == write) return true;
      // Byte by byte: a reference may read what it writes itself.
      for (size_t i = 0; i < length; ++i) {
        if (rtf->size() == limit) {
          // More was to come than the text may hold.
          *whole = limit != kMaxTextBytes;
          return true;
        }
        put(dictionary[(offset + i) % kDictionaryBytes]);
      }
    }
  }
  // Data left once the text holds the most it may: not read whole.
  if (rtf->size() == kMaxTextBytes && raw_size > kMaxTextBytes && at < bytes.size()) *whole = false;
  return true;
}

}  // namespace kvmsg
