// charset_helpers.cpp - charset detection of a part's content, its
// conversion to UTF-8 (with the real Japanese encoding of text declared as
// ISO-2022-JP or Shift_JIS), and the small tests around them.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lumbrin/api/icu_detect.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/extract/kanji_detect.h"
#include "lumbrin/extract/rtf_decoder.h"
#include "lumbrin/extract/text_cache.h"
#include "lumbrin/extract/text_extraction.h"

namespace {

// Charset detection reads at most this much of a file.
const size_t kDetectLimit = 0x600000;

// At most `limit` bytes of a media's content; false when it cannot be read.
bool headOf(CMediaBase* media, size_t limit, std::string& out) {
  if (media->GetMediaType() == 1) {
    const char* data = media->GetMediaName();
    const size_t size = static_cast<size_t>(media->GetMediaSize());
    // A null pointer counts as empty content and still succeeds; only a file that cannot be opened
    // makes this function return false.
    out.assign(data ? data : "", data ? (size < limit ? size : limit) : 0);
    return true;
  }
  FILE* f = fopen(media->GetMediaName(), "rb");
  if (!f) return false;
  // Sized to the full limit before reading, then cut to what arrived: with a limit of 3, a 2-byte
  // file leaves 2 bytes.
  out.resize(limit);
  out.resize(fread(&out[0], 1, limit, f));
  fclose(f);
  return true;
}

// True when a byte with the high bit set comes before the first NUL byte
// or the end: eight bytes at a time (this runs over every part's content).
bool highBitBeforeNul(const char* data, size_t size) {
  const void* nul = memchr(data, 0, size);
  // Everything from the first NUL on is ignored: "abc", a NUL and then 0xE9 is searched as 3 bytes
  // and gives false.
  if (nul) size = (size_t)(static_cast<const char*>(nul) - data);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    // Copying into a word avoids an unaligned read. With 13 bytes, one word covers bytes 0 to 7
    // and the loop below tests bytes 8 to 12 singly.
    memcpy(&word, data + i, 8);
    // The mask holds the top bit of each of the eight bytes, so byte order makes no difference.
    if (word & 0x8080808080808080ull) return true;
  }
  for (; i < size; ++i)
    if (data[i] & 0x80) return true;
  return false;
}

}  // namespace

bool _isRTF(const char* text) { return text && strncmp(text, "{\\rtf", 5) == 0; }

bool _isUTF16Charset(const char* name) {
  if (!name) return false;
  // These two are prefix tests, so "utf-16le" passes, while the names in the list below must match
  // in full.
  if (strncmp(name, "utf-16", 6) == 0 || strncmp(name, "UTF16", 5) == 0) return true;
  for (const char* n : {"ISO-10646-UCS-2", "csUnicode", "ibm-1200", "cp1200", "ucs-2"})
    if (strcmp(name, n) == 0) return true;
  return false;
}

// Looks only for a byte order mark, so UTF-16 content without one gives false, as does content
// shorter than two bytes.
bool _isUTF16(CMediaBase* media) {
  if (media == nullptr || (media->GetMediaType() != 1 && media->GetMediaType() != 2)) return false;
  std::string head;
  if (!headOf(media, 3, head) || head.size() < 2) return false;
  return (head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF');
}

// Reads the whole content, where headOf stops at a limit. In-memory media with a null pointer
// gives empty text and true; a null media or another media type gives false.
bool lb_ReadMediaText(CMediaBase* media, std::string& out) {
  if (media == nullptr) return false;
  if (media->GetMediaType() == 1) {
    const char* data = media->GetMediaName();
    out.assign(data ? data : "", data ? static_cast<size_t>(media->GetMediaSize()) : 0);
    return true;
  }
  return media->GetMediaType() == 2 && lb_ReadWholeFile(media->GetMediaName(), out);
}

// Tries a byte order mark, then ICU, then the Japanese detection, and stops at the first answer.
// If none is found the buffer is not written, so callers must initialise it beforehand.
void _getCharset(CMediaBase* media, char* buffer, int length) {
  if (!buffer || length <= 0 || !media) return;
  if (media->GetMediaType() != 1 && media->GetMediaType() != 2) {
    LB_TRACEF(kLbTraceEnd, "can not get charset, for media type error.");
    return;
  }
  std::string head;
  if (!headOf(media, kDetectLimit, head)) {
    LB_TRACEF(kLbTraceEnd, "can not get charset, for media buf read error.");
    return;
  }
  const char* name = nullptr;
  if (head.size() > 2 && memcmp(head.data(), "\xEF\xBB\xBF", 3) == 0) {
    name = "UTF-8";
  } else if (head.size() >= 2 && memcmp(head.data(), "\xFF\xFE", 2) == 0) {
    name = "UTF-16LE";
  } else if (head.size() >= 2 && memcmp(head.data(), "\xFE\xFF", 2) == 0) {
    name = "UTF-16BE";
  }
  std::string detected;
  if (!name && lbicu::is_icu_ready() && !head.empty()) {
    int32_t err = 0;
    UCharsetDetector* detector = lbicu::conv_ucsdet_open(&err);
    // ICU reports failures as positive codes and warnings as negative ones, hence the test for
    // greater than zero. Failing to open a detector ends the search, whereas the later ICU errors
    // still lead on to the Japanese detection.
    if (err > 0 || !detector) {
      LB_TRACEF(kLbTraceEnd, "conv_ucsdet_open error.");
      return;
    }
    lbicu::conv_ucsdet_setText(detector, head.data(), (int32_t)head.size(), &err);
    if (err > 0) {
      LB_TRACEF(kLbTraceEnd, "conv_ucsdet_setText error.");
    } else {
      const UCharsetMatch* match = lbicu::conv_ucsdet_detect(detector, &err);
      if (err > 0 || !match) {
        LB_TRACEF(kLbTraceEnd, "conv_ucsdet_detect error.");
      } else if (lbicu::conv_ucsdet_getConfidence(match, &err) >= 50) {
        const char* matchName = lbicu::conv_ucsdet_getName(match, &err);
        // Copied because the match belongs to the detector, which is closed before the name is
        // used.
        if (matchName) detected = matchName;
      }
    }
    lbicu::conv_ucsdet_close(detector);
    if (!detected.empty()) name = detected.c_str();
  }
  if (!name) {
    // Short Japanese texts give ICU too little to be sure of.
    switch (lb_kanji_AutoDetect(head.c_str())) {
      case LB_KANJI_SJIS:
        name = "shift_jis";
        break;
      case LB_KANJI_EUC:
        name = "euc-jp";
        break;
      case LB_KANJI_JIS:
        name = "iso-2022-jp";
        break;
      default:
        break;
    }
  }
  if (!name) return;
  // strncpy adds no terminator when the name fills the whole length, so callers pass a length
  // below the size of a zeroed buffer.
  strncpy(buffer, name, (size_t)length);
}

// Lets the text overrule the declared charset. When the detection finds none of the three
// encodings, the converter keeps the charset it was built with.
void _autoDetectCharsetIfJapanese(const char* declared, const char* text, CUtf8Converter& converter) {
  const char* switchTo = nullptr;
  switch (lb_kanji_AutoDetect(text)) {
    case LB_KANJI_EUC:
      switchTo = "euc-jp";
      break;
    case LB_KANJI_SJIS:
      switchTo = "shift_jis";
      break;
    case LB_KANJI_JIS:
      switchTo = "iso-2022-jp";
      break;
    default:
      return;
  }
  // No switch is needed when the declared name already agrees, ignoring case: "Shift_JIS" with
  // Shift_JIS text stays as it is, while "iso-2022-jp" with such text is switched. EUC-JP is set
  // regardless of what was declared.
  if (strcmp(switchTo, "euc-jp") != 0 && declared != nullptr && strcasecmp(declared, switchTo) == 0) return;
  converter.SetCharsetBaseOn(switchTo);
}

// Returns a new media object in either case, in memory once converted, and throws on failure. The
// charset becomes "utf-8" only after a conversion has succeeded, so an exception or an unconverted
// result leaves the declared name.
CMediaBase* _convertContent2UTF8(CMediaBase* media, cString& charset, bool& converted, bool& multiByte, int form) {
  if (!media || (media->GetMediaType() != 1 && media->GetMediaType() != 2)) LB_THROW(LB_ERR_NO_CONVERTER);
  int convertType = 0, tokenizeType = 1;
  CUtf8Converter::IfNeedToConvert(charset.c_str(), convertType, tokenizeType);
  converted = convertType == LB_CONV_MULTI_BYTE;
  // For form 2, content declared as US-ASCII is converted without looking at its bytes.
  if (form == 2 && (strcmp(charset.c_str(), "us-ascii") == 0 || strcmp(charset.c_str(), "US-ASCII") == 0))
    converted = true;
  if (!converted) {
    // A file in a single-byte charset is converted without being searched for high bytes;
    // in-memory content may still be searched below.
    if (media->GetMediaType() == 2 && convertType == LB_CONV_SINGLE_BYTE) {
      converted = true;
    } else if (tokenizeType == LB_TOKEN_SINGLE) {
      // A high byte before the first NUL (or the end) needs a conversion.
      std::string content;
      if (media->GetMediaType() == 1) {
        const char* data = media->GetMediaName();
        converted = !data || highBitBeforeNul(data, (size_t)media->GetMediaSize());
      } else if (lb_ReadWholeFile(media->GetMediaName(), content)) {
        converted = highBitBeforeNul(content.data(), content.size());
      }
    }
  }
  // True for everything converted, since UTF-8 output can hold multi-byte characters, and also for
  // unconverted text whose charset calls for multi-byte tokens.
  multiByte = converted || tokenizeType == LB_TOKEN_MULTI;
  CMediaBase* out = nullptr;
  if (!converted) {
    out = media->GetMediaType() == 1
              ? static_cast<CMediaBase*>(new (std::nothrow) CMemoryMedia(media->GetMediaName(),
                                                                         (size_t)media->GetMediaSize()))
              : static_cast<CMediaBase*>(new (std::nothrow) CFileMedia(media->GetMediaName()));
    if (!out) LB_THROW(LB_ERR_NO_MEMORY);
    return out;
  }
  std::string fileBytes;
  const char* data = media->GetMediaName();
  size_t size = (size_t)media->GetMediaSize();
  if (media->GetMediaType() == 2) {
    FILE* f = fopen(media->GetMediaName(), "rb");
    if (!f) LB_THROW(LB_ERR_OPEN_FILE);
    fileBytes.resize(size + 10);
    const size_t got = fread(&fileBytes[0], 1, size + 9, f);
    // Tells whether the whole file was read, allowing a little growth. With a reported size of
    // 100, up to 109 bytes are read; fewer means the end was reached, and exactly 109 is accepted
    // only if no further byte follows.
    const bool atEnd = got < size + 9 || fgetc(f) == EOF;
    fclose(f);
    if (!atEnd) LB_THROW(LB_ERR_SHORT_READ);
    fileBytes.resize(got);
    data = fileBytes.data();
    // From here the count actually read replaces the reported size, so the conversion covers just
    // the bytes that exist.
    size = got;
  }
  CUtf8Converter converter(charset.c_str());
  // Only these two declarations are checked against the text; for other charsets the declared name
  // is used as given.
  if (strcasecmp(charset.c_str(), "iso-2022-jp") == 0 || strcasecmp(charset.c_str(), "shift_jis") == 0) {
    const std::string text(data ? data : "", data ? size : 0);
    _autoDetectCharsetIfJapanese(charset.c_str(), text.c_str(), converter);
  }
  if (!converter.IsUsable()) LB_THROW(LB_ERR_NO_UTF8);
  // Allows three output bytes for each input byte plus ten, so 100 bytes get 310 and empty content
  // still gets a non-empty buffer.
  const size_t capacity = size * 3 + 10;
  char* buffer = new (std::nothrow) char[capacity];
  if (!buffer) LB_THROW(LB_ERR_NO_MEMORY);
  const size_t length = converter.toUTF8(data ? data : "", size, buffer, capacity);
  out = new (std::nothrow) CMemoryMedia(buffer, length);
  if (!out) {
    // The buffer is freed here only because no media object was created to take it.
    delete[] buffer;
    LB_THROW(LB_ERR_NO_MEMORY);
  }
  charset = "utf-8";
  return out;
}

void lb_ClearThreadTextCache() { clearTextExtractCacheFiles(); }

int lb_DecodeRtfBody(const char* data, size_t length, cString& text, cString& charset) {
  // A new decoder for each call, so no state carries over from one RTF body to the next.
  CRtfDecoder decoder;
  return decoder.extractTextFromMemory(data, length, text, charset);
}
