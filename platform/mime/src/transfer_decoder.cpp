// transfer_decoder.cpp - see transfer_decoder.h.
#include "transfer_decoder.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace kvmsg {
namespace {

// The value of each base64 letter; kNotALetter for every other byte.
constexpr unsigned char kNotALetter = 0xFF;

struct Base64Values {
  unsigned char of[256];
  constexpr Base64Values() : of() {
    for (int c = 0; c < 256; ++c) of[c] = kNotALetter;
    for (int i = 0; i < 26; ++i) {
      of['A' + i] = static_cast<unsigned char>(i);
      of['a' + i] = static_cast<unsigned char>(26 + i);
    }
    for (int i = 0; i < 10; ++i) of['0' + i] = static_cast<unsigned char>(52 + i);
    of[static_cast<unsigned char>('+')] = 62;
    of[static_cast<unsigned char>('/')] = 63;
  }
};
constexpr Base64Values kBase64;

// Base64 read quantum by quantum. GMime's decoder keeps an unpadded final
// quantum to itself and ignores all text after a padded one; here every
// quantum of two or more letters gives its bytes, whether it is padded,
// left open at the end or followed by more base64.
// A whole quantum of four letters is decoded here (the same three bytes
// any decoder gives); only a short one goes through GMime's step, which is
// rare and costs a call per quantum.
class Base64Decoder : public TransferDecoder {
 public:
  bool Feed(const char* data, size_t length, const Output& out) override {
    decoded_.resize(length / 4 * 3 + 3);
    char* const base = &decoded_[0];
    char* write = base;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = in + length;
    while (in < end) {
      // Whole quanta of four letters in a row, the bulk of a base64 body.
      if (count_ == 0) {
        while (end - in >= 4) {
          const uint32_t a = kBase64.of[in[0]], b = kBase64.of[in[1]], c = kBase64.of[in[2]], d = kBase64.of[in[3]];
          if ((a | b | c | d) & 0x80) break;  // a byte that is no letter: read it below
          const uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
          write[0] = static_cast<char>(bits >> 16);
          write[1] = static_cast<char>(bits >> 8);
          write[2] = static_cast<char>(bits);
          write += 3;
          in += 4;
        }
        if (in == end) break;
      }
      // One byte at a time across line breaks and anything else.
      const unsigned char c = *in++;
      const unsigned char value = kBase64.of[c];
      if (value != kNotALetter) {
        quantum_[count_] = static_cast<char>(c);
        values_[count_] = value;
        if (++count_ == 4) {
          const uint32_t bits = (static_cast<uint32_t>(values_[0]) << 18) | (static_cast<uint32_t>(values_[1]) << 12) |
                                (static_cast<uint32_t>(values_[2]) << 6) | values_[3];
          write[0] = static_cast<char>(bits >> 16);
          write[1] = static_cast<char>(bits >> 8);
          write[2] = static_cast<char>(bits);
          write += 3;
          count_ = 0;
        }
      } else if (c == '=') {
        write += FlushShort(write);  // a padded quantum ends here; what follows starts afresh
      }
    }
    const size_t produced = static_cast<size_t>(write - base);
    return produced == 0 || out(base, produced);
  }

  bool Finish(const Output& out) override {
    char bytes[3];
    const size_t produced = FlushShort(bytes);
    return produced == 0 || out(bytes, produced);
  }

 private:
  // Decodes the letters of a quantum cut short (padded or at the end) into
  // at: three give two bytes, two give one; a single letter carries no whole
  // byte. Returns the bytes written.
  size_t FlushShort(char* at) {
    size_t n = 0;
    if (count_ >= 2) {
      for (int i = count_; i < 4; ++i) quantum_[i] = '=';
      unsigned char bytes[4];
      int state = 0;
      guint32 save = 0;
      n = g_mime_encoding_base64_decode_step(reinterpret_cast<const unsigned char*>(quantum_), 4, bytes, &state,
                                             &save);
      memcpy(at, bytes, n);
    }
    count_ = 0;
    return n;
  }

  char quantum_[4] = {0, 0, 0, 0};
  unsigned char values_[4] = {0, 0, 0, 0};
  int count_ = 0;
  std::string decoded_;
};

// A chain of one GMime decoding filter.
class FilterDecoder : public TransferDecoder {
 public:
  explicit FilterDecoder(GMimeFilter* filter) : filter_(filter) {}
  ~FilterDecoder() override { g_object_unref(filter_); }
  FilterDecoder(const FilterDecoder&) = delete;
  FilterDecoder& operator=(const FilterDecoder&) = delete;

  bool Feed(const char* data, size_t length, const Output& out) override {
    Remember(data, length);
    scratch_.assign(data, data + length);
    char* produced = nullptr;
    size_t produced_length = 0;
    size_t prespace = 0;
    g_mime_filter_filter(filter_, scratch_.data(), scratch_.size(), 0, &produced, &produced_length, &prespace);
    return produced_length == 0 || out(produced, produced_length);
  }

  bool Finish(const Output& out) override {
    char* produced = nullptr;
    size_t produced_length = 0;
    size_t prespace = 0;
    char none = 0;
    g_mime_filter_complete(filter_, &none, 0, 0, &produced, &produced_length, &prespace);
    if (produced_length != 0 && !out(produced, produced_length)) return false;
    std::string rest = Unfinished();
    return rest.empty() || out(rest.data(), rest.size());
  }

 protected:
  // The end of the input that the filter held back and dropped at the end.
  virtual std::string Unfinished() const { return ""; }
  const std::string& Tail() const { return tail_; }

 private:
  void Remember(const char* data, size_t length) {
    tail_.append(data, length);
    if (tail_.size() > kTailKept) tail_.erase(0, tail_.size() - kTailKept);
  }

  static constexpr size_t kTailKept = 2;
  GMimeFilter* filter_;
  std::vector<char> scratch_;
  std::string tail_;
};

// Quoted-printable: an escape cut short at the very end ("=4") is shown as
// it stands by mail readers; GMime drops it. A lone "=" at the end is a soft
// line break and stays dropped.
class QuotedPrintableDecoder : public FilterDecoder {
 public:
  QuotedPrintableDecoder() : FilterDecoder(g_mime_filter_basic_new(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, FALSE)) {}

 protected:
  std::string Unfinished() const override {
    const std::string& tail = Tail();
    if (tail.size() == 2 && tail[0] == '=' && tail[1] != '\r' && tail[1] != '\n') return tail;
    return "";
  }
};

}  // namespace

std::unique_ptr<TransferDecoder> TransferDecoder::For(const std::string& encoding) {
  GMimeContentEncoding kind = g_mime_content_encoding_from_string(encoding.c_str());
  switch (kind) {
    case GMIME_CONTENT_ENCODING_BASE64:
      return std::make_unique<Base64Decoder>();
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
      return std::make_unique<QuotedPrintableDecoder>();
    case GMIME_CONTENT_ENCODING_UUENCODE:
      return std::make_unique<FilterDecoder>(g_mime_filter_basic_new(kind, FALSE));
    default:
      return nullptr;
  }
}

}  // namespace kvmsg
