// Tests of the UTF-8 helpers, the ICU converters and factory, and the ICU
// binding (against the installed ICU and against stand-in libraries).
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "qfbasic/icu_binding.h"
#include "qfbasic/iconv.h"

using qfbasic::QFIConv;
using qfbasic::QFIConvFactory;
using qfbasic::QFIConvHelper;

namespace {

TEST(DlpRuntimeUtf8, IsUtf8Cases) {
  struct Case {
    const char* text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain\ttext\r\n", true},
      {"\x0b", false},
      {"\x7f", false},
      {"a\xc3", false},
      {"\xc3\xa9\xe2\x82", true},  // complete 2-byte, then 3-byte lacking its last byte
      {"\xe2\x82", false},         // cut, with no complete character before
      {"\xe2", false},             // NUL at an earlier continuation position
      {"\x80x", false},
      {"\xfe", false},
      {"a\xc3\xa9\xe2\x82\xac", true},
      {"\xc3x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.utf8, QFIConvHelper::isUtf8(c.text)) << c.text;
}

TEST(DlpRuntimeUtf8, DistancesAndPositions) {
  const char* text = "a\xc3\xa9\xe2\x82\xac";  // a, e-acute, euro: 1, 2, 3 bytes
  std::vector<size_t> offsets = {0, 3, 6};
  std::vector<size_t> positions;
  std::map<size_t, size_t> byteToChar;
  ASSERT_TRUE(QFIConvHelper::getUtf8CharPositions(positions, byteToChar, text, offsets));
  EXPECT_EQ((std::vector<size_t>{0, 2, 3}), positions);
  EXPECT_EQ((std::map<size_t, size_t>{{0, 0}, {3, 2}, {6, 3}}), byteToChar);

  std::vector<QFIConvHelper::_PairPosedUtf8Distance> spans;
  QFIConvHelper::getUtf8Distances(spans, text, offsets);
  ASSERT_EQ(2u, spans.size());
  EXPECT_EQ(0u, spans[0].begin);
  EXPECT_EQ(3u, spans[0].end);
  EXPECT_EQ(2u, spans[0].distance);
  EXPECT_EQ(3u, spans[1].begin);
  EXPECT_EQ(6u, spans[1].end);
  EXPECT_EQ(1u, spans[1].distance);
  EXPECT_EQ(3u, QFIConvHelper::getUtf8Distance(spans, 0, 6));
  EXPECT_EQ(2u, QFIConvHelper::getUtf8Distance(spans, 3, 0));
  EXPECT_EQ(4u, QFIConvHelper::getUtf8Distance(spans, 1, 5));  // no span starts at 1: bytes

  EXPECT_EQ(5u, QFIConvHelper::getUtf8Distance(nullptr, 7, 2));
  EXPECT_EQ(0u, QFIConvHelper::getUtf8Distance(text, 4, 4));
  EXPECT_EQ(3u, QFIConvHelper::getUtf8Distance(text, 6, 0));
  // An offset inside the euro sign splits it: its bytes count one each.
  EXPECT_EQ(2u, QFIConvHelper::getUtf8Distance(text, 3, 5));
  EXPECT_EQ(3u, QFIConvHelper::getUtf8Distance(text, 0, 4));
  // Offsets beyond the text never read past its end.
  EXPECT_EQ(7u, QFIConvHelper::getUtf8Distance("ab", 0, 7));

  ASSERT_FALSE(QFIConvHelper::getUtf8CharPositions(positions, byteToChar, text, {5, 5}));
  EXPECT_EQ((std::vector<size_t>{5, 5}), positions);
  EXPECT_EQ((std::map<size_t, size_t>{{5, 5}}), byteToChar);
  EXPECT_FALSE(QFIConvHelper::getUtf8CharPositions(positions, byteToChar, nullptr, offsets));
  EXPECT_TRUE(QFIConvHelper::getUtf8CharPositions(positions, byteToChar, text, {4}));
  EXPECT_EQ(std::vector<size_t>{0}, positions);
}

TEST(DlpRuntimeIConv, InstalledIcuIsBound) {
  ASSERT_EQ(1, load_icu("/usr/lib/x86_64-linux-gnu/libicuuc.so.72", "/usr/lib/x86_64-linux-gnu/libicui18n.so.72"));
  EXPECT_EQ(1, is_icu_ready());
  EXPECT_EQ(1, load_icu("/nonexistent/a.so", "/nonexistent/b.so"));  // existing binding kept
  ICUUC36* icu = ICUUC36::instance(nullptr, nullptr);
  ASSERT_NE(nullptr, icu);
  EXPECT_TRUE(icu->hasDetector());
  const UChar upper[] = {'A', 'B', 0}, lower[] = {'a', 'b', 0};
  EXPECT_EQ(0, conv_strcasecmp(upper, lower, 0));
  UErrorCode error = U_ZERO_ERROR;
  UCharsetDetector* detector = conv_ucsdet_open(&error);
  ASSERT_NE(nullptr, detector);
  conv_ucsdet_close(detector);
  conv_ucsdet_close(nullptr);
}

struct RoundTrip {
  const char* charset;
  std::string encoded;
  std::string utf8;
};

class DlpRuntimeIConvRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(DlpRuntimeIConvRoundTrip, IntoAndFromUtf8) {
  const RoundTrip& c = GetParam();
  QFIConv* conv = QFIConvFactory::getInstance()->getQFIConv(c.charset);
  ASSERT_TRUE(conv->convertible());
  std::string rest = "stale", out;
  EXPECT_EQ(0u, conv->convIntoUTF8(c.encoded, rest, out));
  EXPECT_EQ(c.utf8, out);
  EXPECT_TRUE(rest.empty());
  std::string back;
  EXPECT_EQ(0u, conv->convFromUTF8(c.utf8, rest, back));
  EXPECT_EQ(c.encoded, back);
  std::string viaStatic;
  EXPECT_TRUE(QFIConv::convertIntoUTF8(c.charset, c.encoded, viaStatic));
  EXPECT_EQ(c.utf8, viaStatic);
}

INSTANTIATE_TEST_SUITE_P(Charsets, DlpRuntimeIConvRoundTrip,
                         ::testing::Values(RoundTrip{"iso-8859-1", "caf\xe9", "caf\xc3\xa9"},
                                           RoundTrip{"Shift_JIS", "\x82\xa0", "\xe3\x81\x82"},  // hiragana a
                                           RoundTrip{"GB2312", "\xc4\xe3\xba\xc3", "\xe4\xbd\xa0\xe5\xa5\xbd"}));

TEST(DlpRuntimeIConv, FactoryAndSpecialCharsets) {
  QFIConvFactory* factory = QFIConvFactory::getInstance();
  QFIConv* lower = factory->getQFIConv("iso-8859-1");
  EXPECT_EQ(lower, factory->getQFIConv("ISO-8859-1"));
  EXPECT_TRUE(factory->containsQFIConv("Iso-8859-1"));
  EXPECT_EQ("ISO-8859-1", lower->getCharset());

  QFIConv* copier = factory->getQFIConv("utf-8");
  EXPECT_EQ(copier, factory->getQFIConv());
  std::string rest, out;
  const std::string anyBytes("\x01\xff\x80z", 4);
  EXPECT_EQ(0u, copier->convIntoUTF8(anyBytes, rest, out));
  EXPECT_EQ(anyBytes, out);
  EXPECT_TRUE(rest.empty());

  out = "unchanged";
  EXPECT_FALSE(QFIConv::convertIntoUTF8("UTF-8", "a\x01", out));
  EXPECT_EQ("unchanged", out);
  EXPECT_TRUE(QFIConv::convertIntoUTF8("UTF-8", "caf\xc3\xa9", out));
  EXPECT_FALSE(QFIConv::convertIntoUTF8("", "x", out));

  QFIConv* bogus = factory->getQFIConv("no-such-charset-xyz");
  EXPECT_FALSE(bogus->convertible());
  EXPECT_TRUE(factory->containsQFIConv("NO-SUCH-CHARSET-XYZ"));
  EXPECT_EQ(3u, bogus->convIntoUTF8("abc", rest, out));
  EXPECT_FALSE(QFIConv::convertIntoUTF8("no-such-charset-xyz", "abc", out));

  EXPECT_EQ(3u, qfbasic::theInvalidQFIConv->convIntoUTF8("abc", rest, out));
  EXPECT_FALSE(qfbasic::theInvalidQFIConv->convertible());

  factory->deleteAllQFIConvs();
  EXPECT_FALSE(factory->containsQFIConv("ISO-8859-1"));
  QFIConvFactory::destroy();
  QFIConvFactory::destroy();  // nothing left: no effect
  EXPECT_TRUE(QFIConvFactory::getInstance()->getQFIConv("GB2312")->convertible());
}

TEST(DlpRuntimeIConv, ShortOutputKeepsNothingForTheNextCall) {
  QFIConv* conv = QFIConvFactory::getInstance()->getQFIConv("GB2312");
  std::string input = "\xc4\xe3\xba\xc3";  // two characters, six UTF-8 bytes
  char output[4];
  unsigned inLen = static_cast<unsigned>(input.size()), outLen = sizeof output;
  char* in = &input[0];
  char* out = output;
  conv->convIntoUTF8(inLen, in, outLen, out);
  // The first character fits; ICU cuts the second at the buffer's end.
  EXPECT_EQ(0u, outLen);
  EXPECT_EQ(0, memcmp(output, "\xe4\xbd\xa0", 3));
  // A later call sees only its own input.
  std::string rest, whole;
  EXPECT_EQ(0u, conv->convIntoUTF8(std::string("\xba\xc3"), rest, whole));
  EXPECT_EQ("\xe5\xa5\xbd", whole);
}

// Each thread converts with its own ICU converters: a thread's cut-off call
// leaves nothing for another thread's call, and a converter made after
// deleteAllQFIConvs (perhaps at the same address) never picks up the
// converters a thread kept for the one deleted. Long texts pass through the
// pivot buffer in several rounds without losing a character at the seams.
TEST(DlpRuntimeIConv, ThreadsAndRecreatedConvertersKeepTheirOwnState) {
  QFIConvFactory* factory = QFIConvFactory::getInstance();
  QFIConv* gb = factory->getQFIConv("GB2312");
  std::string input = "\xc4\xe3\xba\xc3";
  char output[4];
  unsigned inLen = static_cast<unsigned>(input.size()), outLen = sizeof output;
  char* in = &input[0];
  char* out = output;
  gb->convIntoUTF8(inLen, in, outLen, out);
  std::string other = std::async(std::launch::async, [gb] {
                        std::string rest, whole;
                        gb->convIntoUTF8(std::string("\xba\xc3"), rest, whole);
                        return whole;
                      }).get();
  EXPECT_EQ("\xe5\xa5\xbd", other);

  factory->deleteAllQFIConvs();
  QFIConv* sjis = factory->getQFIConv("Shift_JIS");
  std::string rest, whole;
  EXPECT_EQ(0u, sjis->convIntoUTF8(std::string("\x82\xa0"), rest, whole));
  EXPECT_EQ("\xe3\x81\x82", whole);

  std::string longText;
  for (int i = 0; i < 20000; ++i)
    longText +=
        "\x82\xa0"
        "a";  // mixed widths across pivot seams
  EXPECT_EQ(0u, sjis->convIntoUTF8(longText, rest, whole));
  ASSERT_EQ(20000u * 4, whole.size());
  EXPECT_EQ(
      "\xe3\x81\x82"
      "a",
      whole.substr(whole.size() - 4));
  std::string back;
  EXPECT_EQ(0u, sjis->convFromUTF8(whole, rest, back));
  EXPECT_EQ(longText, back);
}

// The string forms against the buffer form with 8 bytes of room per input
// byte (what the string forms were built on): the same text, rest and result
// for every charset and direction, with invalid and cut-off sequences, and
// texts long enough to cross the pivot's and the output blocks' seams.
TEST(DlpRuntimeIConv, StringFormsGiveWhatTheBufferFormGives) {
  auto repeated = [](const std::string& unit, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += unit;
    return text;
  };
  struct Case {
    const char* charset;
    bool intoUtf8;
    std::string in;
  };
  const std::string latin = "Caf\xe9 cr\xe8me br\xfbl\xe9" "e. ";
  const std::string sjis = "\x82\xa0\x82\xa2\x93\xfa\x96\x7b\xb1" "a ";  // hiragana, kanji, half-width kana
  const std::string gb = "\xc4\xe3\xba\xc3\xca\xc0\xbd\xe7 ";
  const std::string utf8 = "caf\xc3\xa9 \xe3\x81\x82\xe6\x97\xa5 \xf0\x9f\x98\x80 z";
  std::string allBytes, mixed;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  // High bytes at every place of a run of eight, runs of plain ones between.
  for (int i = 0; i < 3000; ++i) mixed += std::string(i % 19, 'a') + static_cast<char>(0x80 + i % 128);
  std::vector<Case> cases = {
      {"ISO-8859-1", true, allBytes},
      {"ISO-8859-1", true, mixed},
      {"ISO-8859-1", true, latin},
      {"ISO-8859-1", true, repeated(latin, 100000)},
      {"ISO-8859-1", true, std::string("\x00\xff\x80", 3)},
      {"ISO-8859-1", false, utf8},  // characters outside Latin-1
      {"ISO-8859-1", false, repeated(utf8, 70000)},
      {"Shift_JIS", true, sjis},
      {"Shift_JIS", true, repeated(sjis, 100000)},
      {"Shift_JIS", true, "a\x82"},                // cut after a lead byte
      {"Shift_JIS", true, "\x82\x20\xff\xfc\xfc"},  // invalid trail, invalid lead
      {"Shift_JIS", true, repeated("\x82\xa0\x85", 30000)},
      {"Shift_JIS", false, repeated(utf8, 70000)},
      {"Shift_JIS", false, "\xe3\x81"},  // cut-off UTF-8
      {"Shift_JIS", false, "a\xc3\x28\xff\xe3\x81\x82"},
      {"GB2312", true, gb},
      {"GB2312", true, repeated(gb, 100000)},
      {"GB2312", true, "\xc4\xe3\xba"},
      {"GB2312", true, "\xa1\x20\xff\xff\x80"},
      {"GB2312", false, repeated(utf8, 70000)},
      {"ISO-2022-JP", false, repeated("a\xe3\x81\x82", 50000)},  // shifts at every character
      {"ISO-2022-JP", true, "\x1b$B$\"\x1b(Ba\x1b$B"},
      {"UTF-16", false, repeated(utf8, 40000)},
  };
  for (size_t length = 1; length <= 17; ++length) cases.push_back({"ISO-8859-1", true, mixed.substr(5, length)});
  for (const Case& c : cases) {
    QFIConv* conv = QFIConvFactory::getInstance()->getQFIConv(c.charset);
    ASSERT_TRUE(conv->convertible()) << c.charset;
    const std::string label = std::string(c.charset) + (c.intoUtf8 ? " into" : " from") + " UTF-8, " +
                              std::to_string(c.in.size()) + " bytes";
    std::string input = c.in;
    std::vector<char> room(8 * input.size());
    unsigned inLen = static_cast<unsigned>(input.size()), outLen = static_cast<unsigned>(room.size());
    char* inBuf = &input[0];
    char* outBuf = room.data();
    const unsigned expected = c.intoUtf8 ? conv->convIntoUTF8(inLen, inBuf, outLen, outBuf)
                                         : conv->convFromUTF8(inLen, inBuf, outLen, outBuf);
    const std::string expectedOut(room.data(), outBuf);
    const std::string expectedRest(inBuf, inLen);

    std::string rest = "stale", out = "stale output";
    EXPECT_EQ(expected, c.intoUtf8 ? conv->convIntoUTF8(c.in, rest, out) : conv->convFromUTF8(c.in, rest, out))
        << label;
    // Compared as flags: a failure must not print a megabyte.
    EXPECT_TRUE(expectedOut == out) << label << ": " << out.size() << " bytes, not " << expectedOut.size();
    EXPECT_EQ(expectedRest, rest) << label;
    // Input and output in one string.
    std::string same = c.in;
    if (c.intoUtf8) conv->convIntoUTF8(same, rest, same);
    else conv->convFromUTF8(same, rest, same);
    EXPECT_TRUE(expectedOut == same) << label;
  }
}

// Latin-1 texts of every length from 1 to 80 from every start in a 16-byte block,
// of random bytes (every pattern of high bytes among eight), and of runs that
// put a high byte at each place after plain ones: the string form gives
// ICU's text whatever the output string held before.
TEST(DlpRuntimeIConv, Latin1OfEveryLengthAndOffsetGivesIcusText) {
  QFIConv* conv = QFIConvFactory::getInstance()->getQFIConv("ISO-8859-1");
  ASSERT_TRUE(conv->convertible());
  std::string noise;
  uint32_t state = 20261221;
  for (int i = 0; i < 4096 + 96; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 23);
  }
  std::string runs;
  for (int i = 0; i < 300; ++i) runs += std::string(i % 23, 'a') + static_cast<char>(0x80 + (i * 37) % 128);
  std::string out = "stale", rest = "stale";
  for (const std::string* source : {&noise, &runs}) {
    for (size_t start = 0; start < 16; ++start) {
      for (size_t length = 1; length <= 80; ++length) {
        std::string in = source->substr(start + 7 * length, length);
        std::string input = in;
        std::vector<char> room(8 * input.size() + 1);
        unsigned inLen = static_cast<unsigned>(input.size()), outLen = static_cast<unsigned>(room.size());
        char* inBuf = &input[0];
        char* outBuf = room.data();
        ASSERT_EQ(0u, conv->convIntoUTF8(inLen, inBuf, outLen, outBuf));
        ASSERT_EQ(0u, conv->convIntoUTF8(in, rest, out)) << start << "+" << length;
        ASSERT_EQ(std::string(room.data(), outBuf), out) << start << "+" << length;
        ASSERT_EQ("", rest);
      }
    }
  }
  // The whole random text, into an output that held a longer text: every
  // byte 0x80 or above becomes two.
  out.assign(3 * noise.size(), 'x');
  ASSERT_EQ(0u, conv->convIntoUTF8(noise, rest, out));
  std::string expected;
  for (unsigned char c : noise) {
    if (c < 0x80) {
      expected += static_cast<char>(c);
    } else {
      expected += static_cast<char>(0xC0 | (c >> 6));
      expected += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  EXPECT_TRUE(expected == out) << out.size() << " bytes, not " << expected.size();
}

// ---- binding failures, against stand-in libraries ---------------------------

const std::string kFakes = FAKE_ICU_DIR;

TEST(DlpRuntimeIcuBinding, LoadFailuresCarryTheirCodes) {
  struct Case {
    std::string common, i18n;
    int code;
    const char* message;
  } cases[] = {
      {"", kFakes + "/libdlp_runtime_fake_i18n_empty.so", 1, "Invalid Excutable file : "},
      {kFakes + "/missing.so", kFakes + "/libdlp_runtime_fake_i18n_empty.so", 1, "missing.so"},
      {kFakes + "/libdlp_runtime_fake_icu_oddsuffix.so", kFakes + "/libdlp_runtime_fake_i18n_empty.so", 2,
       "load ucnv_open from icu failed"},
      {kFakes + "/libdlp_runtime_fake_i18n_empty.so", kFakes + "/libdlp_runtime_fake_i18n_empty.so", 2,
       "load ucnv_open from icu failed"},
  };
  for (const Case& c : cases) {
    try {
      ICUUC36 binding(c.common.c_str(), c.i18n.c_str());
      ADD_FAILURE() << "loaded " << c.common;
    } catch (const KVDLPDllLoadException& error) {
      EXPECT_EQ(c.code, error.code()) << c.common;
      EXPECT_NE(std::string::npos, std::string(error.what()).find(c.message)) << error.what();
    }
  }
}

TEST(DlpRuntimeIcuBinding, DetectorFunctionsAreOptional) {
  ICUUC36 binding((kFakes + "/libdlp_runtime_fake_icu51.so").c_str(),
                  (kFakes + "/libdlp_runtime_fake_i18n_empty.so").c_str());
  EXPECT_TRUE(binding.ready());
  EXPECT_FALSE(binding.hasDetector());
  EXPECT_EQ(nullptr, binding.ucsdet_getConfidence_p);
  ASSERT_NE(nullptr, binding.ucnv_getMaxCharSize_p);
  EXPECT_EQ(7, binding.ucnv_getMaxCharSize_p(nullptr));
}

TEST(DlpRuntimeIcuBinding, EmptyPathThrowsFromTheLoader) {
  try {
    KVDLPDynamicLoadLibrary library("");
    ADD_FAILURE();
  } catch (const KVDLPDllLoadException& error) {
    EXPECT_EQ(KVDLPDllLoadException::LOAD_LIBRARY_FAILED, error.code());
    EXPECT_STREQ("Invalid Excutable file : ", error.what());
  }
}

}  // namespace
