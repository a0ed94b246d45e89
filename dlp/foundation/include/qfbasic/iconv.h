// iconv.h - charset conversion to and from UTF-8, and UTF-8 offset helpers.
//
// One converter per charset for the whole process, handed out by
// QFIConvFactory and owned by it (pointers stay valid until
// deleteAllQFIConvs or destroy). Threads may share a converter: each thread
// converts with ICU converters of its own, reset before every call, so no
// lock is taken and nothing carries from one caller to the next.
// QFIConvHelper maps byte offsets of UTF-8 text to character positions for
// the keyword searchers' distance tests.
#ifndef QFBASIC_ICONV_H
#define QFBASIC_ICONV_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qfbasic/mutex.h"

struct UConverter;

namespace qfbasic {

extern const char* const UTF8_CHARSET;  // "UTF-8", also the default charset

class QFIConv {
 public:
  virtual bool convertible() = 0;
  virtual const std::string& getCharset() const = 0;
  // Buffer forms: inLen/outLen are the bytes left and are decreased by what
  // was consumed/produced; inBuf/outBuf are advanced past it. The result is
  // the input left unconsumed (0xFFFFFFFF when memory ran out).
  virtual unsigned convIntoUTF8(unsigned& inLen, char*& inBuf, unsigned& outLen, char*& outBuf) = 0;
  virtual unsigned convFromUTF8(unsigned& inLen, char*& inBuf, unsigned& outLen, char*& outBuf) = 0;
  // String forms: `out` gets the converted text, `rest` the unconverted tail.
  virtual unsigned convIntoUTF8(const std::string& in, std::string& rest, std::string& out);
  virtual unsigned convFromUTF8(const std::string& in, std::string& rest, std::string& out);
  virtual ~QFIConv() {}

  // Converts a whole text from `charset` into UTF-8; false unless all of it
  // converted. "UTF-8" exactly (case matters) only validates the text.
  static bool convertIntoUTF8(const std::string& charset, const std::string& in, std::string& out);

 private:
  unsigned convertString(bool intoUtf8, const std::string& in, std::string& rest, std::string& out);
};

// The null converter: converts nothing.
class QFInvalidIConv : public QFIConv {
 public:
  bool convertible() override { return false; }
  const std::string& getCharset() const override;
  unsigned convIntoUTF8(unsigned& inLen, char*&, unsigned&, char*&) override { return inLen; }
  unsigned convFromUTF8(unsigned& inLen, char*&, unsigned&, char*&) override { return inLen; }
  unsigned convIntoUTF8(const std::string& in, std::string&, std::string&) override {
    return static_cast<unsigned>(in.size());
  }
  unsigned convFromUTF8(const std::string& in, std::string&, std::string&) override {
    return static_cast<unsigned>(in.size());
  }
};
extern QFIConv* const theInvalidQFIConv;

class QFIConvByICU : public QFIConv {
 public:
  explicit QFIConvByICU(const std::string& name);
  ~QFIConvByICU() override;
  QFIConvByICU(const QFIConvByICU&) = delete;
  QFIConvByICU& operator=(const QFIConvByICU&) = delete;

  bool convertible() override;
  const std::string& getCharset() const override { return charset; }
  unsigned convIntoUTF8(unsigned& inLen, char*& inBuf, unsigned& outLen, char*& outBuf) override;
  unsigned convFromUTF8(unsigned& inLen, char*& inBuf, unsigned& outLen, char*& outBuf) override;
  // The string forms give what the base class's give (the buffer forms with
  // 8 bytes of room per input byte) without its scratch buffer and copy.
  unsigned convIntoUTF8(const std::string& in, std::string& rest, std::string& out) override;
  unsigned convFromUTF8(const std::string& in, std::string& rest, std::string& out) override;

 private:
  unsigned convert(bool intoUtf8, unsigned& inLen, char*& inBuf, unsigned& outLen, char*& outBuf);
  bool convertIntoString(bool intoUtf8, const std::string& in, std::string& rest, std::string& out,
                         unsigned* result);

  std::string charset;  // upper-cased name
  // Opened once to tell whether the charset converts at all; conversions use
  // the calling thread's own pair, found by this converter's serial number.
  UConverter* utf8Converter;
  UConverter* charsetConverter;
  uint64_t serial;
  // ISO-8859-1 as ICU converts it (every byte to the code point of its
  // value), checked at construction: its string form into UTF-8 is done
  // without ICU.
  bool latin1;
};

class QFIConvFactory {
 public:
  static QFIConvFactory* getInstance();
  static void destroy();

  QFIConv* getQFIConv(const std::string& name);
  QFIConv* getQFIConv();
  bool containsQFIConv(const std::string& name);
  void deleteAllQFIConvs();

 private:
  QFIConvFactory() {}
  ~QFIConvFactory();

  std::map<std::string, QFIConv*> converters;  // upper-cased name -> owned converter
};

class QFIConvHelper {
 public:
  struct _PairPosedUtf8Distance {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t distance = ~uint64_t(0);
    bool operator==(const _PairPosedUtf8Distance& other) const { return begin == other.begin; }
    bool operator<(const _PairPosedUtf8Distance& other) const { return begin < other.begin; }
  };

  static bool isUtf8(const char* text);
  static std::string getCharsetByDefault();
  // Characters between two byte offsets (bytes when text is null).
  static size_t getUtf8Distance(const char* text, size_t a, size_t b);
  static void getUtf8Distances(std::vector<_PairPosedUtf8Distance>& spans, const char* text,
                               const std::vector<size_t>& offsets);
  static size_t getUtf8Distance(const std::vector<_PairPosedUtf8Distance>& spans, size_t a, size_t b);
  // Character position of each byte offset; false (and positions = offsets)
  // when the offsets are not strictly increasing.
  static bool getUtf8CharPositions(std::vector<size_t>& positions, std::map<size_t, size_t>& byteToChar,
                                   const char* text, const std::vector<size_t>& offsets);
};

}  // namespace qfbasic

#endif  // QFBASIC_ICONV_H
