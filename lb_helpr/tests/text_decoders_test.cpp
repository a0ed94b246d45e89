// text_decoders_test.cpp - Japanese encoding detection, the lenient base64
// decoder, the RTF decoder and its extraction function, and the per-thread
// text-extraction cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "lumbrin/common/media.h"
#include "lumbrin/extract/kanji_detect.h"
#include "lumbrin/extract/rtf_decoder.h"
#include "lumbrin/extract/text_cache.h"
#include "lumbrin/extract/text_extract_functions.h"
#include "test_host.h"

namespace {

std::string decode(const std::string& text, bool* failed) {
  int32_t length = -1;
  unsigned char* bytes = lb_kanji_from_base64(text.data(), static_cast<int>(text.size()), &length);
  *failed = bytes == nullptr;
  std::string out = bytes ? std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length)) : "";
  free(bytes);
  return out;
}

struct RtfResult {
  int code;
  std::string text;
};

RtfResult decodeRtf(const std::string& rtf) {
  CRtfDecoder decoder;
  cString text, charset;
  const int code = decoder.extractTextFromMemory(rtf.data(), rtf.size(), text, charset);
  EXPECT_STREQ("UTF8", charset.c_str());
  return {code, std::string(text.c_str(), static_cast<size_t>(text.length()))};
}

}  // namespace

TEST(KanjiDetect, EncodingsByTheirBytes) {
  const struct {
    const char* what;
    std::string text;
    int code;
  } cases[] = {
      {"empty", "", LB_KANJI_UNKNOWN},
      {"ascii", "plain ascii text", LB_KANJI_UNKNOWN},
      {"jis escape", "abc\x1B$Bxyz\x1B(B", LB_KANJI_JIS},
      {"encoded word", "Subject: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=", LB_KANJI_ENCODED_WORD},
      {"encoded word in lower case", "=?shift_jis?q?x?=", LB_KANJI_ENCODED_WORD},
      {"euc pairs", "\xC6\xFC\xCB\xDC\xB8\xEC", LB_KANJI_EUC},
      {"euc pairs beside a jis escape", "\x1B$B\xC6\xFC\xCB\xDC", LB_KANJI_EUC},
      {"half-width katakana in euc", "\x8E\xB1\x8E\xB2", LB_KANJI_EUC},
      {"shift_jis, not euc", "\x93\xFA\x96\x7B\x8C\xEA", LB_KANJI_SJIS},
      {"a high byte of neither", "\xFF", LB_KANJI_UNKNOWN},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, lb_kanji_AutoDetect(c.text.c_str())) << c.what;
  // Both passes fail after counting: the scores decide.
  std::string eucMostly;
  for (int i = 0; i < 20; ++i) eucMostly += "\xC6\xFC";
  EXPECT_EQ(LB_KANJI_EUC, lb_kanji_AutoDetect((eucMostly + "\xFF").c_str()));
  EXPECT_EQ(LB_KANJI_UNKNOWN, lb_kanji_AutoDetect("\xC6\xFC\xFF")) << "too few pairs to score";
}

TEST(Base64, QuantaPaddingAndGarbage) {
  const struct {
    const char* what;
    std::string text;
    bool fails;
    std::string bytes;
  } cases[] = {
      {"one quantum", "QUJD", false, "ABC"},
      {"line break inside", "QU\r\nJD", false, "ABC"},
      {"two padded", "QQ==", false, "A"},
      {"one padded", "QUI=", false, "AB"},
      {"no padding, two characters", "QUJDQQ", false, "ABCA"},
      {"a lone character makes no byte", "QUJDQ", false, "ABC"},
      {"padding then more quanta", "QQ==QUJD", false, "AABC"},
      {"= at the second place", "Q=JD", true, ""},
      {"= at the start", "=QUJ", true, ""},
      {"a third =", "QQ===", true, ""},
      {"garbage only", "!!!***", false, ""},
      {"empty", "", false, ""},
  };
  for (const auto& c : cases) {
    bool failed = false;
    const std::string bytes = decode(c.text, &failed);
    EXPECT_EQ(c.fails, failed) << c.what;
    EXPECT_EQ(c.bytes, bytes) << c.what;
  }
  int32_t length = 0;
  EXPECT_EQ(nullptr, lb_kanji_from_base64(nullptr, 4, &length));
}

TEST(RtfDecoder, TextGroupsAndCharsets) {
  ASSERT_TRUE(bindTestICU());
  const std::string longKeyword = std::string(29, 'k');
  const struct {
    const char* what;
    std::string rtf;
    int code;
    std::string text;
  } cases[] = {
      {"paragraphs", "{\\rtf1\\ansi Hello\\par World}", 0, "Hello\nWorld"},
      {"font table names are no text; Shift_JIS font",
       "{\\rtf1{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset128 MS Mincho;}}\\f1 \\'93\\'fa\\'96\\'7b}", 0,
       "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"ansicpg 1252 without a font", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", 0, "caf\xC3\xA9"},
      {"ansi font of a 1252 document", "{\\rtf1\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 Arial;}}\\f0 caf\\'e9}", 0,
       "caf\xC3\xA9"},
      {"unknown destination skipped", "{\\rtf1 a{\\*\\unknowndest hidden}b}", 0, "ab"},
      {"known keyword after *", "{\\rtf1 a{\\*\\par b}c}", 0, "a\nbc"},
      {"destination group skipped", "{\\rtf1 a{\\info{\\title T}}b}", 0, "ab"},
      {"text after the outermost group is not read", "{\\rtf1 in}out", 0, "in"},
      {"bin data, braces included", "{\\rtf1 x\\bin3 {}}y}", 0, "x{}}y"},
      {"cell keywords end a cell", "{\\rtf1 a\\cell b\\cellx100 c}", 0, "a b c"},
      {"escaped characters (a blank after a symbol is text)", "{\\rtf1 \\{\\}\\\\ \\ldblquote q\\rdblquote}", 0,
       "{}\\ \"q\""},
      {"backslash and line break", "{\\rtf1 a\\\nb}", 0, "a\nb"},
      {"a byte 0xFF is a character, not the end", "{\\rtf1 a\\'ffb}", 0, "a\xFF" "b"},
      {"29 letters", "{\\rtf1 a\\" + longKeyword + " b}", 0, "ab"},
      {"30 letters", "{\\rtf1 a\\" + longKeyword + "k b}", 12, ""},
      {"20 digits", "{\\rtf1 a\\fs12345678901234567890 b}", 13, ""},
      {"19 digits above the 64-bit range", "{\\rtf1\\ansicpg9999999999999999999 a\\fs-9999999999999999999 b}", 0,
       "ab"},
      {"bad hex digit", "{\\rtf1 a\\'zz}", 4, ""},
      {"unbalanced: a group left open", "{\\rtf1 open{\\b text", 3, ""},
      {"unbalanced: a group closed twice", "}{\\rtf1}", 1, ""},
      {"input ends inside a keyword", "{\\rtf1 a\\", 7, ""},
  };
  for (const auto& c : cases) {
    const RtfResult result = decodeRtf(c.rtf);
    EXPECT_EQ(c.code, result.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(c.text, result.text) << c.what;
    }
  }
  EXPECT_EQ("a", decodeRtf("{\\rtf1 a{\\b b").text.substr(0, 1)) << "decoded text is kept after a failure";
  cString text, charset;
  CRtfDecoder decoder;
  EXPECT_EQ(0, decoder.extractTextFromMemory(nullptr, 5, text, charset)) << "no block: an empty document";
}

// The Unicode-aware reading: \uN as the character, its fallback skipped as
// \ucN says; the first reading of the same document keeps the fallback.
TEST(RtfDecoder, UnicodeReadingReadsTheCharactersOfUKeywords) {
  ASSERT_TRUE(bindTestICU());
  const std::string zwsp = "\xE2\x80\x8B", fffd = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string rtf;
    int code;
    bool held;
    std::string unicode;  // the Unicode-aware reading
    std::string first;    // the decoder's own reading, unchanged
  } cases[] = {
      {"a letter with its default fallback", "{\\rtf1 secret\\u119?ord}", 0, true, "secretword", "secret?ord"},
      {"a zero-width space", "{\\rtf1 secret\\u8203?word}", 0, true, "secret" + zwsp + "word",
       "secret?word"},
      {"Cyrillic", "{\\rtf1 \\u1089?\\u1077?\\u1082?\\u1088?\\u1077?\\u1090?}", 0, true,
       "\xD1\x81\xD0\xB5\xD0\xBA\xD1\x80\xD0\xB5\xD1\x82", "??????"},
      {"negative N counts from 65536", "{\\rtf1 a\\u-3?b}", 0, true, "a\xEF\xBF\xBD" "b", "a?b"},
      {"-32768 is U+8000", "{\\rtf1 \\u-32768?}", 0, true, "\xE8\x80\x80", "?"},
      {"beyond 16 bits: no character, fallback kept", "{\\rtf1 a\\u65536?b}", 0, false, "a?b", "a?b"},
      {"uc0: no fallback", "{\\rtf1\\uc0 secret\\u119 ord}", 0, true, "secretword", "secretord"},
      {"uc2: two bytes", "{\\rtf1\\uc2 secret\\u119 xyord}", 0, true, "secretword", "secretxyord"},
      {"an escape counts one", "{\\rtf1 secret\\u119\\'3ford}", 0, true, "secretword", "secret?ord"},
      {"uc2 of two escapes", "{\\rtf1\\ansi\\ansicpg932\\uc2 a\\u26085\\'93\\'fab}", 0, true, "a\xE6\x97\xA5" "b",
       "a\xE6\x97\xA5" "b"},
      {"a control word counts one", "{\\rtf1 a\\u8203\\par b}", 0, true, "a" + zwsp + "b", "a\nb"},
      {"a blank after the number is its delimiter", "{\\rtf1 a\\u119 ?b}", 0, true, "awb", "a?b"},
      {"uc scoped to its group", "{\\rtf1 {\\uc0 \\u119}\\u119?x}", 0, true, "wwx", "?x"},
      {"fallback cut by a group", "{\\rtf1\\uc3 a\\u119?{b}c}", 0, true, "awbc", "a?bc"},
      {"surrogate pair", "{\\rtf1 a\\u-10179?\\u-8694?b}", 0, true, "a\xF0\x9F\x98\x8A" "b", "a??b"},
      {"lone high surrogate before text", "{\\rtf1 a\\u55357?b}", 0, true, "a" + fffd + "b", "a?b"},
      {"lone low surrogate", "{\\rtf1 a\\u56842?b}", 0, true, "a" + fffd + "b", "a?b"},
      {"lone high surrogate at the end", "{\\rtf1 a\\u55357?}", 0, true, "a" + fffd, "a?"},
      {"u at the end of the input", "{\\rtf1 a\\u119", 7, false, "", ""},
      {"u at the end, its group open", "{\\rtf1 a\\u119 ", 3, true, "aw", ""},
      {"u then the end of the group", "{\\rtf1 a\\u119}", 0, true, "aw", "a"},
      {"u in a skipped destination", "{\\rtf1 a{\\*\\hidden \\u119?}b}", 0, false, "ab", "ab"},
      {"u without a number is a property", "{\\rtf1 a\\u b}", 0, false, "ab", "ab"},
      {"code page text around", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\u8364?}", 0, true,
       "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 ?"},
      {"no u keyword", "{\\rtf1\\uc1 plain}", 0, false, "plain", "plain"},
  };
  for (const auto& c : cases) {
    CRtfDecoder decoder;
    cString text;
    bool held = !c.held;
    EXPECT_EQ(c.code, decoder.extractUnicodeTextFromMemory(c.rtf.data(), c.rtf.size(), text, &held)) << c.what;
    EXPECT_EQ(c.held, held) << c.what;
    EXPECT_EQ(c.unicode, std::string(text.c_str(), static_cast<size_t>(text.length()))) << c.what;
    const RtfResult first = decodeRtf(c.rtf);
    EXPECT_EQ(c.code, first.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(c.first, first.text) << c.what;
    }
  }
}

TEST(RtfDecoder, MayHoldUnicodeLooksForAUKeyword) {
  const struct {
    std::string bytes;
    char previous;
    bool may;
  } cases[] = {
      {"{\\rtf1 a\\u119?}", 0, true}, {"{\\rtf1 a\\u-3?}", 0, true}, {"{\\rtf1\\uc1 a\\ul b}", 0, false},
      {"{\\rtf1 plain}", 0, false},   {"u119?", '\\', true},        {"u119?", 'x', false},
      {"ab\\u", 0, true},             {"ab\\", 0, false},           {"", '\\', false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.may, CRtfDecoder::MayHoldUnicode(c.bytes.data(), c.bytes.size(), c.previous)) << c.bytes;
}

TEST(RtfDecoder, ExtractionFunctionWritesAWorkFile) {
  StartedLibrary lib;
  ASSERT_EQ(StartedLibrary::kLbOk, lib.word());
  const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252 Hello\\par caf\\'e9}";
  CMemoryMedia memory(rtf.data(), rtf.size());
  CMediaBase* output = nullptr;
  cString charset;
  ASSERT_EQ(0x01D10000u, extractTextUsingRtfDecoder(&memory, "", &output, charset, nullptr, nullptr, "", "a.rtf"));
  ASSERT_NE(nullptr, output);
  ASSERT_EQ(2, output->GetMediaType());
  EXPECT_EQ("Hello\ncaf\xC3\xA9", readFile(output->GetMediaName()));
  const std::string workFile = output->GetMediaName();
  EXPECT_EQ(0u, workFile.find(lib.home() + "/lbd")) << workFile;
  lb_ReleaseExtractOutput(output);
  EXPECT_NE(0, access(workFile.c_str(), F_OK)) << "released with its work file";

  const std::string broken = "{\\rtf1 never closed";
  CMemoryMedia bad(broken.data(), broken.size());
  EXPECT_EQ(0x81D10017u, extractTextUsingRtfDecoder(&bad, "", &output, charset, nullptr, nullptr, "", "b.rtf"));
  EXPECT_EQ(nullptr, output);
  TempDir dir;  // the library's temp folder now: nothing may be left in it
  CMemoryMedia again(rtf.data(), rtf.size());
  extractTextUsingRtfDecoder(&again, "", &output, charset, nullptr, nullptr, "", "a.rtf");
  lb_ReleaseExtractOutput(output);
  extractTextUsingRtfDecoder(&bad, "", &output, charset, nullptr, nullptr, "", "b.rtf");
  EXPECT_TRUE(dir.entries().empty()) << "work files of the input dump and the output are removed";
}

TEST(TextCache, EntriesBelongToTheirThread) {
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  writeFile(a, "text a");
  writeFile(b, "text b");
  EXPECT_EQ(nullptr, getTextExtractCacheFile("key"));
  updateCacheFileMappingInfo("key", a.c_str());
  updateCacheFileMappingInfo("key", b.c_str());  // the first path stays
  ASSERT_NE(nullptr, getTextExtractCacheFile("key"));
  EXPECT_EQ(a, getTextExtractCacheFile("key"));
  EXPECT_TRUE(isTextExtractCacheFile(a.c_str()));
  std::thread other([&] {
    EXPECT_EQ(nullptr, getTextExtractCacheFile("key")) << "another thread has its own entries";
    updateCacheFileMappingInfo("key", b.c_str());
    clearTextExtractCacheFiles();
  });
  other.join();
  EXPECT_NE(0, access(b.c_str(), F_OK)) << "the other thread removed its file";
  EXPECT_EQ(0, access(a.c_str(), F_OK)) << "and left this thread's";
  clearTextExtractCacheFiles();
  EXPECT_NE(0, access(a.c_str(), F_OK));
  EXPECT_EQ(nullptr, getTextExtractCacheFile("key"));
  // Keys of content: the same address and size with other bytes differ.
  char buffer[8] = "aaaaaaa";
  const std::string first = lb_MakeTextCacheKey(buffer, false, buffer, 7);
  buffer[0] = 'b';
  EXPECT_NE(first, lb_MakeTextCacheKey(buffer, false, buffer, 7));
  EXPECT_EQ("/x/y_12", lb_MakeTextCacheKey("/x/y", true, nullptr, 12));
  // The content's hash is SHA-256 (sender's content: a short hash could be
  // made to collide).
  EXPECT_EQ("/x/y_3_ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            lb_MakeTextCacheKey("/x/y", true, "abc", 3));
}
