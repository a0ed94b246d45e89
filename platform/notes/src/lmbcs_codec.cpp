// lmbcs_codec.cpp - LMBCS bytes to and from code points.
//
// Japanese goes through Shift_JIS: at first use the tables of every
// double-byte Shift_JIS character that converts back and forth unchanged are
// built with ICU ("Shift_JIS" decodes each of the ~11,000 lead/trail pairs,
// and only pairs whose code point encodes back to the same pair are kept),
// so group 0x10 is always reversible. Code page 850 (read only, group 0x01)
// comes from ICU's "ibm-850" the same way.
#include "lmbcs_codec.h"

#include <unicode/ucnv.h>

#include <mutex>
#include <vector>

namespace notes_sa {
namespace {

// Converts between LMBCS bytes and Unicode code points, and between UTF-8 and code points.
// Decoding first measures a character from its lead byte, then maps its bytes through lookup
// tables or the wide form of 14 payload bits, and joins two wide surrogates into one code point.
// Encoding tries a plain single byte, then the control prefix, then Shift_JIS, and falls back on
// the wide form, which can hold any 16-bit unit. The lookup tables are built once, on first need,
// and only read afterwards.
constexpr uint8_t kGroupSize[32] = {1, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 1, 2, 2,
                                    3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2};
constexpr uint8_t kJapaneseGroup = 0x10;
constexpr uint8_t kControlGroup = 0x01;
constexpr uint8_t kFirstWideGroup = 0x14;
constexpr uint8_t kSurrogateGroup = 0x17;

// Zero means "no mapping" in the two Shift_JIS arrays, hence the zero fill. With 0x10000 entries
// each, any 16-bit value can index them without a range check.
struct ConversionTables {
  std::vector<uint16_t> unicode_to_sjis = std::vector<uint16_t>(0x10000, 0);
  std::vector<char16_t> sjis_to_unicode = std::vector<char16_t>(0x10000, 0);
  char16_t cp850_high[128] = {};
};

bool DecodeOne(UConverter* converter, const char* bytes, int32_t length, char16_t* unit) {
  UErrorCode error = U_ZERO_ERROR;
  UChar out[4];
  ucnv_reset(converter);
  int32_t n = ucnv_toUChars(converter, out, 4, bytes, length, &error);
  // Exactly one UTF-16 unit is accepted; input that yields a surrogate pair or a sequence of
  // several units has no place in the one-unit tables.
  if (U_FAILURE(error) || n != 1) return false;
  *unit = out[0];
  return true;
}

bool EncodeOne(UConverter* converter, char16_t unit, char* bytes, int32_t* length) {
  UErrorCode error = U_ZERO_ERROR;
  UChar in[1] = {unit};
  ucnv_reset(converter);
  *length = ucnv_fromUChars(converter, bytes, 4, in, 1, &error);
  return U_SUCCESS(error);
}

// ICU by default substitutes a replacement character for what it cannot convert and reports
// success. Stopping instead turns such input into an error that DecodeOne and EncodeOne can see.
void SetStopCallbacks(UConverter* converter) {
  UErrorCode error = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  error = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
}

bool IsSjisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

const ConversionTables& Tables() {
  static ConversionTables* tables = nullptr;
  static std::once_flag once;
  // call_once makes concurrent first callers wait until the tables are complete; later readers
  // need no lock.
  std::call_once(once, [] {
    tables = new ConversionTables();
    UErrorCode error = U_ZERO_ERROR;
    if (UConverter* sjis = ucnv_open("Shift_JIS", &error)) {
      SetStopCallbacks(sjis);
      for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsSjisLead(static_cast<uint8_t>(lead))) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
          if (trail == 0x7F) continue;
          char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
          char16_t unit;
          if (!DecodeOne(sjis, pair, 2, &unit) || unit < 0x80 || (unit >= 0xD800 && unit <= 0xDFFF)) {
            continue;
          }
          char back[4];
          int32_t back_length = 0;
          // Several pairs can decode to one code point. Keeping just the pair ICU encodes back to
          // leaves one entry per code point, whatever the loop order.
          if (!EncodeOne(sjis, unit, back, &back_length) || back_length != 2 || back[0] != pair[0] ||
              back[1] != pair[1]) {
            continue;
          }
          uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
          tables->unicode_to_sjis[unit] = code;
          tables->sjis_to_unicode[code] = unit;
        }
      }
      ucnv_close(sjis);
    }
    // ICU calls do nothing when handed a failure code, so a failed open above would otherwise stop
    // this one too.
    error = U_ZERO_ERROR;
    if (UConverter* cp850 = ucnv_open("ibm-850", &error)) {
      SetStopCallbacks(cp850);
      // The counter is an int because an 8-bit one would wrap after 0xFF and never end the loop.
      for (int b = 0x80; b <= 0xFF; ++b) {
        char byte = static_cast<char>(b);
        char16_t unit;
        tables->cp850_high[b - 0x80] = DecodeOne(cp850, &byte, 1, &unit) ? unit : 0xFFFD;
      }
      ucnv_close(cp850);
    }
  });
  return *tables;
}

bool IsLeadOfGroup(uint8_t byte, uint8_t group) {
  if (byte < 0x80) return false;
  if (group == kJapaneseGroup) return IsSjisLead(byte);
  if (group >= 0x11 && group <= 0x13) return byte >= 0x81 && byte <= 0xFE;
  return group >= kFirstWideGroup && group <= 0x17;
}

// Length of one character by the group table, without surrogate joining.
size_t SingleLength(const uint8_t* p, size_t remaining) {
  uint8_t first = p[0];
  if (first >= 0x20) return 1;
  size_t length = kGroupSize[first];
  if (first >= kJapaneseGroup && first <= 0x17) {
    // For these groups the second byte decides, not the size table: 10 82 A0 is three bytes, since
    // 82 is a Shift_JIS lead, while 10 41 is two.
    length = (remaining > 1 && IsLeadOfGroup(p[1], first)) ? 3 : 2;
  }
  if (length > remaining) length = remaining;
  // A character never swallows a zero byte (the end of a C string).
  for (size_t i = 1; i < length; ++i) {
    if (p[i] == 0) return i;
  }
  return length;
}

// The unit of a 3-byte character of groups 0x14..0x17, or 0 when not one.
char32_t WideUnit(const uint8_t* p, size_t length) {
  // 14 80 80 also yields 0 and therefore decodes as the replacement character.
  if (length != 3 || p[0] < kFirstWideGroup || p[0] > 0x17 || p[1] < 0x80 || p[2] < 0x80) return 0;
  return (static_cast<char32_t>(p[0] - kFirstWideGroup) << 14) | (static_cast<char32_t>(p[1] & 0x7F) << 7) |
         (p[2] & 0x7F);
}

char32_t DecodeSingle(const uint8_t* p, size_t length) {
  uint8_t first = p[0];
  if (first >= 0x20) return first;                   // ASCII; 0x80..0xFF outside a group is Latin-1
  if (kGroupSize[first] == 1) return first;          // line break, tab, line feed, return
  if (length == 1) return LmbcsCodec::kReplacement;  // a group byte cut off
  if (first == kControlGroup && length == 2) {
    uint8_t b = p[1];
    if (b >= 0x80) return Tables().cp850_high[b - 0x80];
    return b;
  }
  if (first == kJapaneseGroup && length == 3) {
    // Reached only with a valid lead byte, but the trail byte is unchecked; a pair without a table
    // entry reads 0 and becomes the replacement.
    char16_t unit = Tables().sjis_to_unicode[static_cast<uint16_t>(p[1] << 8 | p[2])];
    return unit ? unit : LmbcsCodec::kReplacement;
  }
  char32_t wide = WideUnit(p, length);
  // Decode has already joined proper pairs, so a surrogate here stands alone and is replaced.
  if (wide && !(wide >= 0xD800 && wide <= 0xDFFF)) return wide;
  return LmbcsCodec::kReplacement;
}

// Splits a 16-bit unit into 2 + 7 + 7 bits. U+00E9 gives 14 81 E9: 0xE9 >> 14 is 0, 0xE9 >> 7 is
// 1, and the low seven bits are 0x69. The set high bits keep payload bytes from ever being zero.
void EncodeUnit(char32_t unit, std::string* out) {
  out->push_back(static_cast<char>(kFirstWideGroup + (unit >> 14)));
  out->push_back(static_cast<char>(0x80 | ((unit >> 7) & 0x7F)));
  out->push_back(static_cast<char>(0x80 | (unit & 0x7F)));
}

}  // namespace

size_t LmbcsCodec::CharLength(const uint8_t* p, size_t remaining) {
  size_t length = 0;
  Decode(p, remaining, &length);
  return length;
}

char32_t LmbcsCodec::Decode(const uint8_t* p, size_t remaining, size_t* length) {
  size_t first_length = SingleLength(p, remaining);
  // Surrogates have 3 as their top two bits, so they can only appear in group 0x17.
  char32_t high = p[0] == kSurrogateGroup ? WideUnit(p, first_length) : 0;
  if (high >= 0xD800 && high <= 0xDBFF && remaining > first_length) {
    const uint8_t* next = p + first_length;
    // If the second half is cut short, its length is below 3, WideUnit returns 0, and the first
    // half is decoded alone.
    size_t next_length = SingleLength(next, remaining - first_length);
    char32_t low = next[0] == kSurrogateGroup ? WideUnit(next, next_length) : 0;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      *length = first_length + next_length;
      return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  *length = first_length;
  return DecodeSingle(p, first_length);
}

void LmbcsCodec::Encode(char32_t code, std::string* out) {
  // The control codes listed here are those whose size table entry is 1; any other byte below 0x20
  // would be read back as a group prefix.
  if (code == 0 || code == 0x09 || code == 0x0A || code == 0x0D || (code >= 0x20 && code < 0x80)) {
    out->push_back(static_cast<char>(code));
    return;
  }
  if (code < 0x20) {
    out->push_back(static_cast<char>(kControlGroup));
    out->push_back(static_cast<char>(code));
    return;
  }
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = kReplacement;
  if (code < 0x10000) {
    uint16_t sjis = Tables().unicode_to_sjis[code];
    if (sjis) {
      out->push_back(static_cast<char>(kJapaneseGroup));
      out->push_back(static_cast<char>(sjis >> 8));
      out->push_back(static_cast<char>(sjis & 0xFF));
      return;
    }
    EncodeUnit(code, out);
    return;
  }
  code -= 0x10000;
  // U+1F600 leaves 0xF600, which splits into D83D and DE00 and is written as 17 B0 BD 17 BC 80,
  // the longest form at six bytes.
  EncodeUnit(0xD800 + (code >> 10), out);
  EncodeUnit(0xDC00 + (code & 0x3FF), out);
}

// Expects at least one byte. The length is set to 1 up front, so every error return steps a single
// byte and the caller can resynchronize on the next one.
char32_t DecodeUtf8(const uint8_t* p, size_t remaining, size_t* length) {
  *length = 1;
  uint8_t b = p[0];
  if (b < 0x80) return b;
  size_t need;
  char32_t code;
  char32_t minimum;
  if ((b & 0xE0) == 0xC0) {
    need = 2, code = b & 0x1F, minimum = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 3, code = b & 0x0F, minimum = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 4, code = b & 0x07, minimum = 0x10000;
  } else {
    return LmbcsCodec::kReplacement;
  }
  if (remaining < need) return LmbcsCodec::kReplacement;
  for (size_t i = 1; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return LmbcsCodec::kReplacement;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // The minimum rejects overlong forms: C1 81 computes to 0x41, which is below 0x80, so it is not
  // accepted as "A".
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return LmbcsCodec::kReplacement;
  }
  *length = need;
  return code;
}

// Does no validation: a surrogate would be written as three bytes. The decoders above return none,
// so their results can be passed straight in. U+3042 becomes E3 81 82.
void EncodeUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace notes_sa
