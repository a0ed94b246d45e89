// nls.cpp - OSTranslate and the NLS walkers over the LMBCS model of
// lmbcs_codec.h.
//
// Every translation decodes the input one character at a time and appends
// the encoded character to the output only when all of its bytes fit, so a
// bound never cuts a character in two.
#include <unicode/uchar.h>

#include <cstring>
#include <string>

#include "lmbcs_codec.h"
#include "notes/nls.h"

// Converts text between LMBCS, UTF-8 and UTF-16 and steps through LMBCS strings by whole
// characters. OSTranslate decodes a character to a code point, encodes it into a small piece,
// offers that to BoundedOutput and stops at the first piece refused; Finish then copies the result
// out. The NLS calls share only the character length rule of LmbcsCodec, and move the caller's
// pointer as their result. The info pointer they accept has no influence on them.
struct NLS_INFO_STRUCT {
  int charset;  // only LMBCS exists here
};

namespace notes_sa {
namespace {

NLS_INFO g_lmbcs_info = {1};

// Collects whole characters up to a byte capacity.
class BoundedOutput {
 public:
  explicit BoundedOutput(size_t capacity) : capacity_(capacity) {}
  // Appends piece when it fits whole; false (and nothing appended) otherwise.
  bool Append(const std::string& piece) {
    // Once a piece has been refused, shorter ones are refused too, so the output stays a true
    // beginning of the text. With capacity 3 and 2 bytes held, a 2-byte piece fails and a
    // following 1-byte piece must not slip in.
    if (full_ || text_.size() + piece.size() > capacity_) {
      full_ = true;
      return false;
    }
    text_ += piece;
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  size_t capacity_;
  bool full_ = false;
  std::string text_;
};

// The text must fit in out; the capacity chosen in OSTranslate sees to that. The terminator is
// written only if it fits whole, and the returned length leaves it out.
WORD Finish(const std::string& text, char* out, WORD outLength, size_t terminator) {
  std::memcpy(out, text.data(), text.size());
  if (text.size() + terminator <= outLength) std::memset(out + text.size(), 0, terminator);
  return static_cast<WORD>(text.size());
}

// Writes units in the machine's byte order. Code points from 0x10000 up become a surrogate pair:
// 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
void AppendUtf16(char32_t code, std::string* out) {
  auto unit = [out](char16_t u) { out->append(reinterpret_cast<const char*>(&u), 2); };
  if (code < 0x10000) {
    unit(static_cast<char16_t>(code));
  } else {
    code -= 0x10000;
    unit(static_cast<char16_t>(0xD800 + (code >> 10)));
    unit(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
}

// Needs at least one unit. Used is set to 2 only for a complete pair; an unpaired surrogate
// consumes one unit, so the unit after it is decoded on its own.
char32_t DecodeUtf16(const uint8_t* p, size_t units, size_t* used) {
  // Copied bytewise because the input is a char buffer that need not be aligned for 16-bit reads.
  auto unit = [p](size_t i) {
    char16_t u;
    std::memcpy(&u, p + 2 * i, 2);
    return static_cast<char32_t>(u);
  };
  *used = 1;
  char32_t first = unit(0);
  if (first >= 0xD800 && first <= 0xDBFF && units > 1) {
    char32_t second = unit(1);
    if (second >= 0xDC00 && second <= 0xDFFF) {
      *used = 2;
      return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
  }
  // Reached by a low surrogate on its own and by a high one at the end or without a partner.
  if (first >= 0xD800 && first <= 0xDFFF) return LmbcsCodec::kReplacement;
  return first;
}

size_t CharLength(const BYTE* p, size_t remaining) { return LmbcsCodec::CharLength(p, remaining); }

}  // namespace
}  // namespace notes_sa

using notes_sa::BoundedOutput;
using notes_sa::LmbcsCodec;

// Returns the number of bytes written without the terminator; output cut short is not signalled
// otherwise. The result is collected apart and copied only at the end, so in and out may be the
// same buffer.
WORD OSTranslate(WORD mode, const char* in, WORD inLength, char* out, WORD outLength) {
  if (!in || !out || outLength == 0) return 0;
  const uint8_t* input = reinterpret_cast<const uint8_t*>(in);
  size_t terminator = mode == OS_TRANSLATE_LMBCS_TO_UNICODE ? 2 : 1;
  size_t capacity = outLength >= terminator ? outLength - terminator : 0;
  // UTF-16 output must have an even length: an outLength of 7 leaves 5 after the terminator,
  // rounded down to 4.
  if (terminator == 2) capacity &= ~static_cast<size_t>(1);
  BoundedOutput output(capacity);
  std::string piece;
  size_t position = 0;
  switch (mode) {
    case OS_TRANSLATE_NATIVE_TO_LMBCS:
    case OS_TRANSLATE_UTF8_TO_LMBCS:
      while (position < inLength) {
        size_t length;
        char32_t code = notes_sa::DecodeUtf8(input + position, inLength - position, &length);
        piece.clear();
        LmbcsCodec::Encode(code, &piece);
        // Leaves the loop, not just the switch; what has been collected so far is still returned.
        if (!output.Append(piece)) break;
        position += length;
      }
      break;
    case OS_TRANSLATE_LMBCS_TO_NATIVE:
    case OS_TRANSLATE_LMBCS_TO_UTF8:
    case OS_TRANSLATE_LMBCS_TO_UNICODE:
      while (position < inLength) {
        size_t length;
        char32_t code = LmbcsCodec::Decode(input + position, inLength - position, &length);
        piece.clear();
        if (mode == OS_TRANSLATE_LMBCS_TO_UNICODE) {
          notes_sa::AppendUtf16(code, &piece);
        } else {
          notes_sa::EncodeUtf8(code, &piece);
        }
        if (!output.Append(piece)) break;
        position += length;
      }
      break;
    case OS_TRANSLATE_UPPER:
      while (position < inLength) {
        size_t length;
        char32_t code = LmbcsCodec::Decode(input + position, inLength - position, &length);
        // A character that decodes to the replacement is not mapped, so the branch below copies
        // its original bytes.
        char32_t upper = code == LmbcsCodec::kReplacement ? code : static_cast<char32_t>(u_toupper(code));
        piece.clear();
        if (upper == code) {
          piece.assign(in + position, length);  // keep bytes the stand-in cannot rewrite
        } else {
          LmbcsCodec::Encode(upper, &piece);
        }
        if (!output.Append(piece)) break;
        position += length;
      }
      break;
    case OS_TRANSLATE_UNICODE_TO_LMBCS: {
      // Position counts 16-bit units in this case, not bytes. An odd last byte is ignored: 5 bytes
      // make 2 units.
      size_t units = inLength / 2;
      while (position < units) {
        size_t used;
        char32_t code = notes_sa::DecodeUtf16(input + 2 * position, units - position, &used);
        piece.clear();
        LmbcsCodec::Encode(code, &piece);
        if (!output.Append(piece)) break;
        position += used;
      }
      break;
    }
    default:
      out[0] = '\0';
      return 0;
  }
  return notes_sa::Finish(output.text(), out, outLength, terminator);
}

NLS_PINFO OSGetLMBCSCLS(void) { return &notes_sa::g_lmbcs_info; }

// Stops at a zero byte as well as at the end, returning 0 with the pointer unmoved, so a loop can
// run until 0.
WORD NLS_goto_next(const BYTE** ppString, WORD remaining, NLS_PINFO) {
  if (!ppString || !*ppString || remaining == 0 || **ppString == 0) return 0;
  size_t length = notes_sa::CharLength(*ppString, remaining);
  *ppString += length;
  return static_cast<WORD>(length);
}

// Unlike NLS_goto_next, this steps over a zero byte like another character. The caller has to
// reduce remaining by the returned byte count itself.
NLS_STATUS NLS_get(const BYTE** ppString, WORD remaining, WORD* retCharBytes, NLS_PINFO) {
  if (retCharBytes) *retCharBytes = 0;
  if (!ppString || !*ppString) return NLS_BADPARM;
  if (remaining == 0) return NLS_ENDOFSTRING;
  size_t length = notes_sa::CharLength(*ppString, remaining);
  *ppString += length;
  if (retCharBytes) *retCharBytes = static_cast<WORD>(length);
  return NLS_SUCCESS;
}

// Moves the pointer to the first character that is in the set and leaves it alone when there is
// none.
NLS_STATUS NLS_find(const BYTE** ppString, WORD length, const BYTE* set, WORD setLength, NLS_PINFO) {
  if (!ppString || !*ppString || !set) return NLS_BADPARM;
  // The set is its first setLength bytes; when those hold no zero byte it
  // runs on to its terminator ("*?" passed with 1). A set holding a zero
  // byte is never read past setLength.
  size_t set_bytes = setLength;
  if (std::memchr(set, 0, set_bytes) == nullptr) {
    while (set[set_bytes] != 0 && set_bytes < 0xFFFF) ++set_bytes;
  }
  if (set_bytes == 0) return NLS_CHARNOTFOUND;
  const BYTE* text = *ppString;
  size_t position = 0;
  while (position < length) {
    size_t char_length = notes_sa::CharLength(text + position, length - position);
    size_t set_position = 0;
    while (set_position < set_bytes) {
      size_t set_char = notes_sa::CharLength(set + set_position, set_bytes - set_position);
      // Whole characters are compared, so a byte inside a multi-byte character cannot match a
      // single-byte member of the set.
      if (set_char == char_length && std::memcmp(set + set_position, text + position, set_char) == 0) {
        *ppString = text + position;
        return NLS_SUCCESS;
      }
      set_position += set_char;
    }
    position += char_length;
  }
  return NLS_CHARNOTFOUND;
}

NLS_STATUS NLS_find_substr(const BYTE** ppString, WORD length, const BYTE* sub, WORD subLength, NLS_PINFO) {
  if (!ppString || !*ppString || !sub) return NLS_BADPARM;
  // A length of 0 means the substring is zero-terminated. An empty one counts as found at the
  // current position.
  size_t sub_bytes = subLength ? subLength : std::strlen(reinterpret_cast<const char*>(sub));
  if (sub_bytes == 0) return NLS_SUCCESS;
  const BYTE* text = *ppString;
  size_t position = 0;
  // Keeps the comparison within the text: the last start tried leaves exactly sub_bytes.
  while (position + sub_bytes <= length) {
    if (std::memcmp(text + position, sub, sub_bytes) == 0) {
      // The match must also end on a character boundary of the text.
      size_t end = position;
      while (end < position + sub_bytes) end += notes_sa::CharLength(text + end, length - end);
      if (end == position + sub_bytes) {
        *ppString = text + position;
        return NLS_SUCCESS;
      }
    }
    // Advancing by characters makes a match start on a character boundary, which the end check
    // above completes.
    position += notes_sa::CharLength(text + position, length - position);
  }
  return NLS_CHARNOTFOUND;
}
