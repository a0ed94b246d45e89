// Tests of the LMBCS translations and the NLS character walkers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "notes/nls.h"

namespace {

// Checks the translations and walkers against UTF-8 samples and hand-written LMBCS bytes. Most
// tests turn UTF-8 into LMBCS through Translate, which cuts its result at the reported length
// rather than at a zero byte, so embedded zeros survive the comparison. Boundaries uses NLS_get to
// list the offsets where a shortened LMBCS text may end. The walker tests pass a pointer that the
// calls advance, then judge the result by the distance it moved.
std::string Translate(WORD mode, const std::string& in, size_t out_size = 4096) {
  std::vector<char> out(out_size + 1, '\x7f');
  WORD length = OSTranslate(mode, in.data(), static_cast<WORD>(in.size()), out.data(), static_cast<WORD>(out_size));
  EXPECT_LE(length, out_size);
  return std::string(out.data(), length);
}

// Character boundaries of an LMBCS text, as NLS_get walks it.
std::vector<size_t> Boundaries(const std::string& lmbcs) {
  // Offset 0 counts as a boundary because an output with no characters is a valid cut. For "a"
  // followed by a three-byte character the result is 0, 1, 4.
  std::vector<size_t> result{0};
  const BYTE* p = reinterpret_cast<const BYTE*>(lmbcs.data());
  const BYTE* start = p;
  WORD step = 0;
  // NLS_get moves p, so the length left is worked out anew each round; at zero the call reports
  // the end of the string and the loop stops.
  while (NLS_get(&p, static_cast<WORD>(lmbcs.size() - (p - start)), &step, OSGetLMBCSCLS()) == NLS_SUCCESS) {
    result.push_back(static_cast<size_t>(p - start));
  }
  return result;
}

struct RoundTrip {
  const char* label;
  std::string utf8;
};

const std::vector<RoundTrip>& Samples() {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x07end"
  // would read "\x07e" as one escape. The zero byte is appended separately, since a string built
  // from a plain literal stops at the first zero.
  static const std::vector<RoundTrip> samples = {
      {"ascii", "Hello, World! ~{}|"},
      {"japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D"},  // 日本語の件名
      {"latin",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xC3\xA0 Z\xC3\xBCrich"},
      {"cyrillic and greek", "\xD0\x9F\xD1\x80\xD0\xB8\xCE\xB1\xCE\xB2"},
      {"beyond the BMP",
       "a\xF0\x9F\x98\x80"
       "b\xF0\x90\x8D\x88"},
      {"controls and line breaks", std::string("tab\tlf\ncr\rbell\x07"
                                               "end") +
                                       std::string(1, '\0') + "x"},
      {"mixed", "Re: \xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC"},
  };
  return samples;
}

TEST(OSTranslate, Utf8AndNativeRoundTripThroughLmbcs) {
  for (const RoundTrip& sample : Samples()) {
    std::string lmbcs = Translate(OS_TRANSLATE_UTF8_TO_LMBCS, sample.utf8);
    EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UTF8, lmbcs), sample.utf8) << sample.label;
    // The native character set is expected to be UTF-8 here, so the same bytes must give the same
    // LMBCS.
    EXPECT_EQ(Translate(OS_TRANSLATE_NATIVE_TO_LMBCS, sample.utf8), lmbcs) << sample.label;
    EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs), sample.utf8) << sample.label;
    // The string holds raw UTF-16 bytes, two to a unit, hence the check for an even size.
    std::string utf16 = Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs);
    EXPECT_EQ(utf16.size() % 2, 0u);
    EXPECT_EQ(Translate(OS_TRANSLATE_UNICODE_TO_LMBCS, utf16), lmbcs) << sample.label;
  }
}

// Pins exact bytes, which a round trip cannot do: any reversible encoding would pass that. In the
// emoji case each surrogate becomes a three-byte 0x17 sequence, six bytes in all.
TEST(OSTranslate, EncodesTheCharacterGroupsTheProductRecognises) {
  struct Case {
    const char* label;
    std::string utf8;
    std::string lmbcs;
  };
  const Case cases[] = {
      {"ascii is itself", "Ab1", "Ab1"},
      {"japanese in group 0x10 as Shift_JIS", "\xE6\x97\xA5", "\x10\x93\xFA"},  // 日 = SJIS 93 FA
      {"hiragana", "\xE3\x81\x82", "\x10\x82\xA0"},                             // あ = SJIS 82 A0
      {"e acute in group 0x14", "\xC3\xA9", "\x14\x81\xE9"},                    // U+00E9
      {"euro sign", "\xE2\x82\xAC", "\x14\xC1\xAC"},                            // U+20AC
      {"bell in group 0x01", "\x07", "\x01\x07"},
      {"emoji as a surrogate pair", "\xF0\x9F\x98\x80", "\x17\xB0\xBD\x17\xBC\x80"},  // D83D DE00
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Translate(OS_TRANSLATE_UTF8_TO_LMBCS, c.utf8), c.lmbcs) << c.label;
  }
}

TEST(OSTranslate, NeverSplitsACharacterAtAnyBound) {
  for (const RoundTrip& sample : Samples()) {
    std::string lmbcs = Translate(OS_TRANSLATE_UTF8_TO_LMBCS, sample.utf8);
    std::vector<size_t> lmbcs_bounds = Boundaries(lmbcs);
    std::string utf16 = Translate(OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs);
    // The sizes run from room for the terminator alone to more than enough. The whole text first
    // fits at lmbcs.size() + 1, because the terminator needs a byte too.
    for (size_t size = 1; size <= lmbcs.size() + 2; ++size) {
      // UTF-8 -> LMBCS: the output is a whole-character prefix, terminated.
      std::vector<char> out(size + 8, '\x55');
      WORD n = OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, sample.utf8.data(), static_cast<WORD>(sample.utf8.size()),
                           out.data(), static_cast<WORD>(size));
      // The returned length leaves out the terminator, so it must stay below the size; at size 1
      // it can only be 0.
      ASSERT_LT(n, size) << sample.label;
      EXPECT_EQ(out[n], '\0');
      // The buffer is eight bytes longer than the size passed in, so this byte may be read and
      // must still hold the filler.
      EXPECT_EQ(out[size], '\x55') << "wrote past the buffer";
      EXPECT_EQ(std::string(out.data(), n), lmbcs.substr(0, n)) << sample.label;
      // In the Japanese sample each character takes three bytes. Size 6 leaves five for text, so n
      // may be 3 but not 5.
      EXPECT_NE(std::find(lmbcs_bounds.begin(), lmbcs_bounds.end(), n), lmbcs_bounds.end())
          << sample.label << " split at " << n << " of size " << size;
      // LMBCS -> UTF-8: a prefix of the full text that is valid UTF-8.
      n = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, lmbcs.data(), static_cast<WORD>(lmbcs.size()), out.data(),
                      static_cast<WORD>(size));
      std::string part(out.data(), n);
      EXPECT_EQ(part, sample.utf8.substr(0, n));
      // UTF-8 continuation bytes have the form 10xxxxxx. If the first byte left out is one of
      // these, the cut fell inside a character: after E6 of E6 97 A5, the next byte 97 masks to
      // 80.
      EXPECT_TRUE(n == sample.utf8.size() || (static_cast<unsigned char>(sample.utf8[n]) & 0xC0) != 0x80)
          << sample.label << " split UTF-8 at " << n;
      // LMBCS -> UTF-16: whole units and never half a surrogate pair.
      n = OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs.data(), static_cast<WORD>(lmbcs.size()), out.data(),
                      static_cast<WORD>(size));
      // Odd buffer sizes are tried as well, and these too must give whole two-byte units.
      EXPECT_EQ(n % 2, 0);
      EXPECT_EQ(std::string(out.data(), n), utf16.substr(0, n));
      // An empty result has no last unit, and n - 2 would point before the buffer.
      if (n >= 2) {
        char16_t last;
        // Copied rather than read through a cast, as a char buffer need not be aligned for
        // char16_t.
        std::memcpy(&last, out.data() + n - 2, 2);
        // A high surrogate is the first half of a pair, so ending on one, such as D83D without
        // DE00, means the character was split.
        EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << sample.label << " ended on a high surrogate";
      }
    }
  }
}

TEST(OSTranslate, UpperCasesWithoutChangingOtherCharacters) {
  // Mixes letters that change, one of them accented, with a Japanese character, a space and a
  // digit that must not.
  std::string lmbcs = Translate(OS_TRANSLATE_UTF8_TO_LMBCS, "abc \xC3\xA9\xE6\x97\xA5 z9");
  std::string upper = Translate(OS_TRANSLATE_UPPER, lmbcs);
  EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UTF8, upper), "ABC \xC3\x89\xE6\x97\xA5 Z9");
  // A caseless character of a group the stand-in only reads (code page 850)
  // keeps its bytes; one with an upper case is written in the stand-in's form.
  EXPECT_EQ(Translate(OS_TRANSLATE_UPPER, std::string("\x01\xB0q", 3)), std::string("\x01\xB0Q", 3));
  // Upper-casing can lengthen a text: two bytes become three here, so an output buffer of the
  // input's size may be too small.
  EXPECT_EQ(Translate(OS_TRANSLATE_UPPER, std::string("\x01\x82", 2)), "\x14\x81\xC9");  // cp850 e-acute
}

TEST(OSTranslate, BadInputGetsAResultNeverACrash) {
  char out[16];
  EXPECT_EQ(OSTranslate(99, "abc", 3, out, sizeof out), 0);
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, nullptr, 3, out, sizeof out), 0);
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, "abc", 3, nullptr, 16), 0);
  // A size of zero leaves no room even for a terminator.
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, "abc", 3, out, 0), 0);
  // Invalid UTF-8 reads as U+FFFD; a cut LMBCS character as U+FFFD too.
  EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UTF8, Translate(OS_TRANSLATE_UTF8_TO_LMBCS,
                                                            "a\xFF"
                                                            "b")),
            "a\xEF\xBF\xBD"
            "b");
  // 0x10 needs two more bytes and has one; the lead byte and its remnant together give a single
  // replacement character.
  EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UTF8, std::string("x\x10\x93", 3)), "x\xEF\xBF\xBD");
  // Latin-1 bytes outside a group are read as such.
  EXPECT_EQ(Translate(OS_TRANSLATE_LMBCS_TO_UTF8, "caf\xE9"), "caf\xC3\xA9");
}

TEST(NlsWalkers, StepOverWholeCharacters) {
  std::string text = Translate(OS_TRANSLATE_UTF8_TO_LMBCS,
                               "a\xE6\x97\xA5\xF0\x9F\x98\x80"
                               "b");
  const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
  std::vector<WORD> lengths;
  while (WORD n = NLS_goto_next(&p, static_cast<WORD>(text.size() - (p - reinterpret_cast<const BYTE*>(text.c_str()))),
                                OSGetLMBCSCLS())) {
    lengths.push_back(n);
  }
  // The emoji is one step of six bytes: both surrogate sequences are passed together, not as two
  // steps of three.
  EXPECT_EQ(lengths, (std::vector<WORD>{1, 3, 6, 1}));
  // A zero byte ends goto_next but is a character (line break) for NLS_get.
  std::string line_break("a\0b", 3);
  p = reinterpret_cast<const BYTE*>(line_break.data()) + 1;
  // The length still covers the zero and the "b", so the result 0 comes from the zero byte and not
  // from running out of text.
  EXPECT_EQ(NLS_goto_next(&p, 2, OSGetLMBCSCLS()), 0);
  WORD step = 0;
  EXPECT_EQ(NLS_get(&p, 2, &step, OSGetLMBCSCLS()), NLS_SUCCESS);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(NLS_get(&p, 0, &step, OSGetLMBCSCLS()), NLS_ENDOFSTRING);
  EXPECT_EQ(NLS_get(nullptr, 1, &step, OSGetLMBCSCLS()), NLS_BADPARM);
  // A group byte never swallows the terminator, even when the length says so.
  std::string cut("\x10", 2);
  p = reinterpret_cast<const BYTE*>(cut.data());
  // The two bytes are 0x10 and the literal's own zero. The step must be 1, leaving the pointer on
  // the terminator, although a full character of this group takes three bytes.
  EXPECT_EQ(NLS_goto_next(&p, 2, OSGetLMBCSCLS()), 1);
}

TEST(NlsWalkers, FindNeverMatchesInsideAMultibyteCharacter) {
  // The second byte of a two-byte group character can look like '/' or '*'.
  std::string text = std::string("ab\x01/c\x18*d/e*", 11);
  struct Case {
    const char* set;
    WORD set_length;
    long expected;  // offset, -1 for not found
  };
  // The bytes at offsets 3 and 6 are the second halves of characters that begin at 2 and 5, so "/"
  // is first found at 8 and "*" at 10. With a set length of 1, only the "*" of "*?" is searched
  // for.
  const Case cases[] = {{"/", 1, 8}, {"*?", 1, 10}, {"?", 1, -1}, {"d", 1, 7}, {"x", 1, -1}};
  for (const Case& c : cases) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    NLS_STATUS status = NLS_find(&p, static_cast<WORD>(text.size()), reinterpret_cast<const BYTE*>(c.set), c.set_length,
                                 OSGetLMBCSCLS());
    if (c.expected < 0) {
      EXPECT_EQ(status, NLS_CHARNOTFOUND) << c.set;
      // A failed search must leave the caller's pointer where it was.
      EXPECT_EQ(p, reinterpret_cast<const BYTE*>(text.data()));
    } else {
      EXPECT_EQ(status, NLS_SUCCESS) << c.set;
      EXPECT_EQ(p - reinterpret_cast<const BYTE*>(text.data()), c.expected) << c.set;
    }
  }
  // The terminating zero can be searched for (a single zero byte as the set).
  std::string with_zero("ab", 3);
  const BYTE* p = reinterpret_cast<const BYTE*>(with_zero.data());
  const BYTE zero = 0;
  // The length 3 takes in the terminator, which is why the zero at offset 2 can be found.
  EXPECT_EQ(NLS_find(&p, 3, &zero, 1, OSGetLMBCSCLS()), NLS_SUCCESS);
  EXPECT_EQ(p - reinterpret_cast<const BYTE*>(with_zero.data()), 2);
}

TEST(NlsWalkers, FindSubstringOnCharacterBoundaries) {
  std::string jp = Translate(OS_TRANSLATE_UTF8_TO_LMBCS, "\xE6\x97\xA5");  // 10 93 FA
  std::string text = std::string("x\x01,a,") + ",name," + jp + ";y";
  struct Case {
    std::string sub;
    long expected;
  };
  // The bytes ",a," do occur at offset 2, but that comma belongs to the character starting at 1,
  // so there is no match. For ",name," the comma at 4 is a false start and the match begins at 5.
  // An empty substring matches at once, without moving the pointer.
  const Case cases[] = {{",name,", 5}, {",a,", -1}, {jp, 11}, {";", 14}, {"zz", -1}, {"", 0}};
  for (const Case& c : cases) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    NLS_STATUS status = NLS_find_substr(&p, static_cast<WORD>(text.size()), reinterpret_cast<const BYTE*>(c.sub.data()),
                                        static_cast<WORD>(c.sub.size()), OSGetLMBCSCLS());
    if (c.expected < 0) {
      EXPECT_EQ(status, NLS_CHARNOTFOUND) << c.sub;
    } else {
      EXPECT_EQ(status, NLS_SUCCESS) << c.sub;
      EXPECT_EQ(p - reinterpret_cast<const BYTE*>(text.data()), c.expected) << c.sub;
    }
  }
}

}  // namespace
