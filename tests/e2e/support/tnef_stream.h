// tnef_stream.h - end-to-end test helper: a TNEF stream (winmail.dat) as
// Outlook writes one, its attachments under a title and, optionally, a
// long file name among their MAPI properties, or attached messages; and the
// message's own text.
#ifndef E2E_TNEF_STREAM_H
#define E2E_TNEF_STREAM_H

#include <cstdint>
#include <string>

namespace e2e {

class TnefStream {
 public:
  TnefStream() { bytes_ = Le(0x223E9F78, 4) + Le(0x0001, 2) + Attribute(1, 0x00089006, Le(0x00010000, 4)); }
  TnefStream& File(const std::string& title, const std::string& data, const std::string& longName = "") {
    bytes_ += Attribute(2, 0x00069002, std::string(14, '\0')) + Attribute(2, 0x00018010, title + '\0') +
              Attribute(2, 0x0006800F, data);
    if (!longName.empty()) {
      std::string name = longName + '\0';
      name += std::string((4 - name.size() % 4) % 4, '\0');
      bytes_ += Attribute(2, 0x00069005, Le(1, 4) + Le(0x001E, 2) + Le(0x3707, 2) + Le(1, 4) +
                                             Le(longName.size() + 1, 4) + name);
    }
    return *this;
  }
  // An attached message: its own stream, kept as an object property after
  // the interface id.
  TnefStream& Message(const std::string& subject, const TnefStream& inner) {
    const std::string value = std::string(16, '\x07') + inner.Bytes();
    bytes_ += Attribute(2, 0x00069002, std::string(14, '\0')) + Attribute(2, 0x00018010, subject + '\0') +
              Attribute(2, 0x00069005, Le(1, 4) + Le(0x000D, 2) + Le(0x3701, 2) + Le(1, 4) + Le(value.size(), 4) +
                                           value + std::string((4 - value.size() % 4) % 4, '\0'));
    return *this;
  }
  // The message's own text as Outlook shows it: the body attribute (in code
  // page 1252), the plain body property in UTF-16, the HTML body, or the
  // compressed RTF body.
  TnefStream& Body(const std::string& text) {
    bytes_ += Attribute(1, 0x00069007, Le(1252, 4) + Le(0, 4)) + Attribute(1, 0x0002800C, text);
    return *this;
  }
  TnefStream& UnicodeBody(const std::string& ascii) {
    std::string units;
    for (char c : ascii) units += std::string(1, c) + '\0';
    return MessageProperty(0x001F, 0x1000, units);
  }
  TnefStream& HtmlBody(const std::string& html) { return MessageProperty(0x0102, 0x1013, html); }
  // The RTF body as Outlook keeps it, compressed (here every byte a literal).
  TnefStream& RtfBody(const std::string& rtf) {
    std::string data;
    size_t control = 0;
    for (size_t i = 0; i <= rtf.size(); ++i) {
      if (i % 8 == 0) {
        control = data.size();
        data += '\0';
      }
      if (i < rtf.size()) {
        data += rtf[i];
      } else {  // the end: a reference to the write position
        const unsigned word = static_cast<unsigned>(((207 + rtf.size()) % 4096) << 4);
        data[control] = static_cast<char>(data[control] | (1 << (i % 8)));
        data += std::string{static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)};
      }
    }
    return MessageProperty(0x0102, 0x1009, Le(data.size() + 12, 4) + Le(rtf.size(), 4) + "LZFu" + Le(0, 4) + data);
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  static std::string Le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  }
  TnefStream& MessageProperty(uint16_t type, uint16_t id, const std::string& value) {
    bytes_ += Attribute(1, 0x00069003, Le(1, 4) + Le(type, 2) + Le(id, 2) + Le(1, 4) + Le(value.size(), 4) + value +
                                           std::string((4 - value.size() % 4) % 4, '\0'));
    return *this;
  }
  // Level, id, length, data and the sum of its bytes.
  static std::string Attribute(unsigned level, uint32_t id, const std::string& data) {
    unsigned sum = 0;
    for (unsigned char c : data) sum += c;
    return std::string(1, static_cast<char>(level)) + Le(id, 4) + Le(data.size(), 4) + data + Le(sum & 0xFFFF, 2);
  }
  std::string bytes_;
};

}  // namespace e2e

#endif  // E2E_TNEF_STREAM_H
