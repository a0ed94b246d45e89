// transfer_decoder.cpp - see transfer_decoder.h.
#include "transfer_decoder.h"

#include <cstring>
#include <memory>

namespace kvmsg {
namespace {

bool IsBase64Letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Base64 read quantum by quantum. GMime's decoder keeps an unpadded final
// quantum to itself and ignores all text after a padded one; here every
// quantum of two or more letters gives its bytes, whether it is padded,
// left open at the end or followed by more base64.
class Base64Decoder : public TransferDecoder {
 public:
  bool Feed(const char* data, size_t length, const Output& out) override {
    decoded_.clear();
    for (size_t i = 0; i < length; ++i) {
      unsigned char c = static_cast<unsigned char>(data[i]);
      if (IsBase64Letter(c)) {
        quantum_[count_++] = static_cast<char>(c);
        if (count_ == 4) Flush();
      } else if (c == '=') {
        Flush();  // a padded quantum ends here; what follows starts afresh
      }
    }
    return decoded_.empty() || out(decoded_.data(), decoded_.size());
  }

  bool Finish(const Output& out) override {
    decoded_.clear();
    Flush();
    return decoded_.empty() || out(decoded_.data(), decoded_.size());
  }

 private:
  // Decodes the letters held: four give three bytes, three give two, two
  // give one; a single letter carries no whole byte.
  void Flush() {
    if (count_ >= 2) {
      for (int i = count_; i < 4; ++i) quantum_[i] = '=';
      unsigned char bytes[4];
      int state = 0;
      guint32 save = 0;
      size_t n = g_mime_encoding_base64_decode_step(reinterpret_cast<const unsigned char*>(quantum_), 4, bytes,
                                                     &state, &save);
      decoded_.append(reinterpret_cast<char*>(bytes), n);
    }
    count_ = 0;
  }

  char quantum_[4] = {0, 0, 0, 0};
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
