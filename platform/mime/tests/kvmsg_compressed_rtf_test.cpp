// The compressed RTF body of a TNEF message: stored and compressed data,
// references into the preset dictionary, into what was written and into
// themselves, the dictionary's wrap, the end mark, cuts and the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compressed_rtf.h"

namespace {

std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Writes compressed data token by token, as the compressor would, keeping
// the dictionary's write position.
class LzWriter {
 public:
  LzWriter& Literal(const std::string& text) {
    for (char c : text) Token(false, std::string(1, c), 1);
    return *this;
  }
  LzWriter& Reference(size_t offset, size_t length) {
    const unsigned word = static_cast<unsigned>((offset << 4) | (length - 2));
    Token(true, std::string{static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)}, length);
    return *this;
  }
  LzWriter& End() {
    const unsigned word = static_cast<unsigned>(write_ << 4);
    Token(true, std::string{static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)}, 0);
    return *this;
  }
  size_t WritePosition() const { return write_; }
  // The whole stream: header (sizes, "LZFu", check sum) and data.
  std::string Stream(uint32_t raw_size) const {
    return Le32(static_cast<uint32_t>(data_.size() + 12)) + Le32(raw_size) + "LZFu" + Le32(0) + data_;
  }

 private:
  void Token(bool reference, const std::string& bytes, size_t written) {
    if (bit_ == 8) {
      control_ = data_.size();
      data_ += '\0';
      bit_ = 0;
    }
    if (reference) data_[control_] = static_cast<char>(data_[control_] | (1 << bit_));
    ++bit_;
    data_ += bytes;
    write_ = (write_ + written) % 4096;
  }
  std::string data_;
  size_t control_ = 0;
  int bit_ = 8;
  size_t write_ = 207;
};

TEST(CompressedRtfTest, ReadsWhatOutlookWrites) {
  const std::string wrapped(5000, 'w');
  struct Case {
    const char* name;
    std::string stream;
    bool ok;
    std::string rtf;
  } cases[] = {
      {"stored", Le32(20) + Le32(8) + "MELA" + Le32(0) + "{\\rtf1 x}", true, "{\\rtf1 x"},
      {"literals and the end", LzWriter().Literal("{\\rtf1 hello}").End().Stream(13), true, "{\\rtf1 hello}"},
      {"a word of the preset", LzWriter().Reference(0, 6).Literal(" hello}").End().Stream(13), true, "{\\rtf1 hello}"},
      // 'a' written at 207; a reference to it that reads what it writes.
      {"a reference into itself", LzWriter().Literal("{a").Reference(208, 10).Literal("}").End().Stream(13), true,
       "{aaaaaaaaaaa}"},
      {"the raw size ends it", LzWriter().Literal("{\\rtf1 hello}").End().Stream(6), true, "{\\rtf1"},
      {"cut inside a reference", LzWriter().Literal("{x").Reference(0, 6).Stream(50).substr(0, 16 + 4), true, "{x"},
      {"no end mark", LzWriter().Literal("{x}").Stream(50), true, "{x}"},
      {"another kind", Le32(20) + Le32(8) + "ABCD" + Le32(0) + "{\\rtf1 x}", false, ""},
      {"a header cut short", std::string("\x10\0\0\0\x08\0\0", 7), false, ""},
  };
  for (const Case& c : cases) {
    std::string rtf;
    bool whole = false;
    EXPECT_EQ(c.ok, kvmsg::CompressedRtf::Decompress(c.stream, &rtf, &whole)) << c.name;
    EXPECT_EQ(c.rtf, rtf) << c.name;
    EXPECT_TRUE(whole) << c.name;
  }
}

// After 5,000 bytes the dictionary has wrapped: offset 10 holds what was
// written there last, not the preset.
TEST(CompressedRtfTest, ReferencesReadTheDictionaryAfterItWraps) {
  LzWriter writer;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    writer.Literal(std::string(1, c));
    expected += c;
  }
  // Position 10 was last written by byte 4096 - 207 + 10 of the text.
  const size_t first = 4096 - 207 + 10;
  writer.Reference(10, 5).End();
  expected += expected.substr(first, 5);
  std::string rtf;
  bool whole = false;
  ASSERT_TRUE(kvmsg::CompressedRtf::Decompress(writer.Stream(static_cast<uint32_t>(expected.size())), &rtf, &whole));
  EXPECT_EQ(expected, rtf);
  EXPECT_TRUE(whole);
}

// A text that would pass the bound is not read whole; one that reaches
// its raw size before the bound is.
TEST(CompressedRtfTest, ATextPastTheBoundIsNotWhole) {
  const size_t bound = kvmsg::CompressedRtf::kMaxTextBytes;
  LzWriter writer;
  writer.Literal("{a");
  // Each reference repeats the last byte 17 times.
  size_t written = 2;
  while (written <= bound) {
    writer.Reference((writer.WritePosition() + 4095) % 4096, 17);
    written += 17;
  }
  writer.End();
  const std::string stream = writer.Stream(0xFFFFFFFFu);
  std::string rtf;
  bool whole = true;
  ASSERT_TRUE(kvmsg::CompressedRtf::Decompress(stream, &rtf, &whole));
  EXPECT_EQ(bound, rtf.size());
  EXPECT_FALSE(whole);
  const std::string within = LzWriter().Literal("{a").Reference(208, 17).End().Stream(0xFFFFFFFFu);
  ASSERT_TRUE(kvmsg::CompressedRtf::Decompress(within, &rtf, &whole));
  EXPECT_EQ(19u, rtf.size());
  EXPECT_TRUE(whole);
  const std::string stored = Le32(0) + Le32(0xFFFFFFFFu) + "MELA" + Le32(0) + std::string(bound + 1, 'x');
  ASSERT_TRUE(kvmsg::CompressedRtf::Decompress(stored, &rtf, &whole));
  EXPECT_EQ(bound, rtf.size());
  EXPECT_FALSE(whole);
}

}  // namespace
