// text_encoders.h - end-to-end test helper: files encoded into the text of
// a mail body as old mail programs wrote them (uuencode, yEnc, BinHex), for
// mails whose files only a lenient reader finds.
#ifndef E2E_TEXT_ENCODERS_H
#define E2E_TEXT_ENCODERS_H

#include <cstdint>
#include <string>

namespace e2e {

class TextEncoders {
 public:
  // "begin 644 <name>", lines of 45 bytes ("`" for zero), "`", "end".
  static std::string Uuencode(const std::string& name, const std::string& bytes, const std::string& newline = "\r\n") {
    auto letter = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
    std::string out = "begin 644 " + name + newline;
    for (size_t at = 0; at < bytes.size(); at += 45) {
      std::string chunk = bytes.substr(at, 45);
      out += letter(static_cast<unsigned>(chunk.size()));
      for (size_t i = 0; i < chunk.size(); i += 3) {
        unsigned n = static_cast<unsigned>(static_cast<unsigned char>(chunk[i])) << 16;
        if (i + 1 < chunk.size()) n |= static_cast<unsigned>(static_cast<unsigned char>(chunk[i + 1])) << 8;
        if (i + 2 < chunk.size()) n |= static_cast<unsigned char>(chunk[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += letter((n >> shift) & 63);
      }
      out += newline;
    }
    return out + "`" + newline + "end" + newline;
  }
  // "=ybegin", the bytes shifted by 42 on lines of at most 128 (NUL, CR,
  // LF and "=" escaped), "=yend". wrap false: all of it on one line, as
  // some writers ignore their own line length.
  static std::string Yenc(const std::string& name, const std::string& bytes, const std::string& newline = "\r\n",
                          bool wrap = true) {
    std::string out = "=ybegin line=128 size=" + std::to_string(bytes.size()) + " name=" + name + newline;
    size_t column = 0;
    for (char c : bytes) {
      unsigned char e = static_cast<unsigned char>(c + 42);
      if (e == 0 || e == '\n' || e == '\r' || e == '=') {
        out += '=';
        e = static_cast<unsigned char>(e + 64);
        ++column;
      }
      out += static_cast<char>(e);
      if (++column >= 128 && wrap) {
        out += newline;
        column = 0;
      }
    }
    if (column != 0) out += newline;
    return out + "=yend size=" + std::to_string(bytes.size()) + newline;
  }
  // BinHex 4.0 as Macintosh mail programs wrote it: the notice line, then
  // ":" the header, data fork and empty resource fork with their check sums
  // (0x90 escaped), six bits a letter on lines of 64, ":".
  static std::string BinHex(const std::string& name, const std::string& bytes, const std::string& newline = "\r\n") {
    auto bigEndian = [](uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
    };
    auto sum = [](const std::string& data) {
      uint32_t crc = 0;
      for (char c : data + std::string(2, '\0')) {
        for (int bit = 7; bit >= 0; --bit) {
          const bool high = (crc & 0x8000) != 0;
          crc = ((crc << 1) | ((static_cast<unsigned char>(c) >> bit) & 1)) & 0xFFFF;
          if (high) crc ^= 0x1021;
        }
      }
      return std::string{static_cast<char>(crc >> 8), static_cast<char>(crc)};
    };
    std::string header = std::string(1, static_cast<char>(name.size())) + name + std::string(1, '\0') + "TEXTttxt" +
                         std::string(2, '\0') + bigEndian(static_cast<uint32_t>(bytes.size())) + bigEndian(0);
    header += sum(header);
    const std::string stream = header + bytes + sum(bytes) + sum("");
    std::string packed;
    for (char c : stream) packed += c == '\x90' ? std::string("\x90\0", 2) : std::string(1, c);
    static const char kLetters[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string letters;
    uint32_t bits = 0;
    int held = 0;
    for (char c : packed) {
      bits = (bits << 8) | static_cast<unsigned char>(c);
      held += 8;
      while (held >= 6) letters += kLetters[(bits >> (held -= 6)) & 63];
    }
    if (held > 0) letters += kLetters[(bits << (6 - held)) & 63];
    std::string out = "(This file must be converted with BinHex 4.0)" + newline + newline + ":";
    for (size_t at = 0; at < letters.size(); at += 64) out += (at == 0 ? "" : newline) + letters.substr(at, 64);
    return out + ":" + newline;
  }
};

}  // namespace e2e

#endif  // E2E_TEXT_ENCODERS_H
