// binhex_file.cpp - see binhex_file.h.
//
// Six-bit letters of BinHex's own alphabet give bytes; 0x90 then a count
// repeats the byte before it (0x90 0x00 is 0x90 itself). The bytes are a
// header (name, type, creator, flags, the lengths of both forks, a check
// sum), the data fork and the resource fork, each with its check sum. The
// sums are not checked: a reader shows the file whatever they say.
#include "binhex_file.h"

#include <cstdint>
#include <cstring>

namespace kvmsg {
namespace {

const char kBinHexLetters[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
const char kBinHexMarker[] = "(This file must be converted with BinHex";

struct BinHexValues {
  signed char of[256];
  BinHexValues() {
    for (int c = 0; c < 256; ++c) of[c] = -1;
    for (int i = 0; i < 64; ++i) of[static_cast<unsigned char>(kBinHexLetters[i])] = static_cast<signed char>(i);
  }
};

// Where the data starts: after the first ':' that begins a line.
size_t DataStart(const std::string& text) {
  size_t from = 0;
  size_t marker = text.find(kBinHexMarker);
  if (marker != std::string::npos) from = marker;
  for (size_t at = text.find(':', from); at != std::string::npos; at = text.find(':', at + 1)) {
    size_t line = at;
    while (line > from && (text[line - 1] == ' ' || text[line - 1] == '\t')) --line;
    if (line == 0 || text[line - 1] == '\n' || text[line - 1] == '\r') return at + 1;
  }
  return std::string::npos;
}

uint32_t BigEndian(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

bool BinHexFile::IsMarkerLine(const std::string& line) { return line.rfind(kBinHexMarker, 0) == 0; }

bool BinHexFile::IsClosed(const std::string& text) {
  size_t start = DataStart(text);
  return start != std::string::npos && text.find(':', start) != std::string::npos;
}

bool BinHexFile::Decode(const std::string& text, std::vector<EmbeddedFile>* files) {
  static const BinHexValues kValues;
  const size_t start = DataStart(text);
  if (start == std::string::npos) return false;
  // The six-bit letters, then the repeats undone.
  std::string packed;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = start; i < text.size() && text[i] != ':'; ++i) {
    const signed char value = kValues.of[static_cast<unsigned char>(text[i])];
    if (value < 0) continue;  // line breaks and blanks
    bits = (bits << 6) | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      packed += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // A repeat makes up to 254 bytes of two: a few megabytes of text could
  // ask for gigabytes. Past the bound the file is kept cut, not whole.
  std::string bytes;
  bool whole = true;
  for (size_t i = 0; i < packed.size() && whole; ++i) {
    const unsigned char c = static_cast<unsigned char>(packed[i]);
    size_t repeat = 1;
    unsigned char byte = c;
    if (c == 0x90 && i + 1 < packed.size()) {
      const unsigned char count = static_cast<unsigned char>(packed[++i]);
      if (count != 0 && bytes.empty()) continue;
      if (count != 0) {
        repeat = count - 1u;
        byte = static_cast<unsigned char>(bytes.back());
      }
    }
    if (bytes.size() + repeat > kMaxFileBytes) {
      repeat = kMaxFileBytes - bytes.size();
      whole = false;
    }
    bytes.append(repeat, static_cast<char>(byte));
  }
  if (bytes.empty()) return false;
  const size_t name_length = static_cast<unsigned char>(bytes[0]);
  // name, version, type, creator, flags, data length, resource length, sum
  const size_t header = 1 + name_length + 1 + 4 + 4 + 2 + 4 + 4 + 2;
  EmbeddedFile file;
  file.encoding = "binary";
  file.whole = whole;
  file.name = bytes.substr(1, name_length);
  if (bytes.size() < header) return true;  // cut inside its header: no byte of the file is known
  const uint32_t data_length = BigEndian(bytes, header - 10);
  const uint32_t resource_length = BigEndian(bytes, header - 6);
  file.body = bytes.substr(header, data_length);
  files->push_back(file);
  const size_t resource = header + static_cast<size_t>(data_length) + 2;
  if (resource_length != 0 && resource < bytes.size()) {
    file.body = bytes.substr(resource, resource_length);
    files->push_back(file);
  }
  return true;
}

}  // namespace kvmsg
