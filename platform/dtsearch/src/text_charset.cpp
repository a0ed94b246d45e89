// text_charset.cpp - ICU's detector and converters.
#include "text_charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <cstring>
#include <vector>

#include "conversion.h"

namespace dtskit {

namespace {

// The detector is asked about this much of a text.
constexpr size_t kDetectWindow = 64 * 1024;
// Below this confidence the detector's guess loses to the fallback: short
// Latin texts get guesses of 15 to 25 for several ISO-8859 parts at once.
constexpr int32_t kMinimumConfidence = 50;
constexpr size_t kChunk = 64 * 1024;

// Length of the valid UTF-8 sequence at data (0: invalid), or -1 when the
// sequence is cut by the end of the window.
int utf8SequenceLength(const uint8_t* data, size_t available) {
  const uint8_t lead = data[0];
  int length;
  uint32_t minimum;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    minimum = 0x10000;
  } else {
    return 0;
  }
  uint32_t value = lead & (0xFF >> (length + 1));
  for (int i = 1; i < length; ++i) {
    if (static_cast<size_t>(i) >= available) return -1;
    if ((data[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (data[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

bool isAsciiControl(uint8_t byte) {
  return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' && byte != 0x1B && byte != 0x0B;
}

std::string detectWithIcu(const uint8_t* data, size_t size, const std::string& fallback) {
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* detector = ucsdet_open(&status);
  if (U_FAILURE(status)) return fallback;
  std::string name = fallback;
  ucsdet_setText(detector, reinterpret_cast<const char*>(data), static_cast<int32_t>(std::min(size, kDetectWindow)),
                 &status);
  const UCharsetMatch* match = U_SUCCESS(status) ? ucsdet_detect(detector, &status) : nullptr;
  if (match != nullptr && U_SUCCESS(status) && ucsdet_getConfidence(match, &status) >= kMinimumConfidence) {
    const char* found = ucsdet_getName(match, &status);
    if (U_SUCCESS(status) && found != nullptr) name = found;
  }
  ucsdet_close(detector);
  return name;
}

bool isUtf8Name(const std::string& charset) {
  return strcasecmp(charset.c_str(), "utf-8") == 0 || strcasecmp(charset.c_str(), "utf8") == 0 ||
         strcasecmp(charset.c_str(), "us-ascii") == 0 || strcasecmp(charset.c_str(), "ascii") == 0;
}

// Converts with ICU, handing UTF-8 output to `sink` chunk by chunk.
template <typename Sink>
bool convertToUtf8(const uint8_t* data, size_t size, const std::string& charset, Sink sink) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* source = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status)) return false;
  UConverter* target = ucnv_open("UTF-8", &status);
  if (U_FAILURE(status)) {
    ucnv_close(source);
    return false;
  }
  std::vector<char> output(kChunk);
  std::vector<UChar> pivot(kChunk / 2);
  UChar* pivotSource = pivot.data();
  UChar* pivotTarget = pivot.data();
  const char* input = reinterpret_cast<const char*>(data);
  const char* inputEnd = input + size;
  bool reset = true;
  bool ok = true;
  for (;;) {
    char* out = output.data();
    status = U_ZERO_ERROR;
    ucnv_convertEx(target, source, &out, output.data() + output.size(), &input, inputEnd, pivot.data(),
                   &pivotSource, &pivotTarget, pivot.data() + pivot.size(), reset, true, &status);
    reset = false;
    if (out > output.data() && !sink(output.data(), static_cast<size_t>(out - output.data()))) break;
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    ok = U_SUCCESS(status);
    break;
  }
  ucnv_close(source);
  ucnv_close(target);
  return ok;
}

}  // namespace

TextEncoding TextCharset::Classify(const uint8_t* data, size_t size) {
  if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
    return TextEncoding::kUtf16;
  size_t controls = 0;
  bool highBytes = false;
  bool validUtf8 = true;
  for (size_t i = 0; i < size;) {
    const uint8_t byte = data[i];
    if (byte == 0) return TextEncoding::kBinary;
    if (isAsciiControl(byte)) ++controls;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    highBytes = true;
    const int length = validUtf8 ? utf8SequenceLength(data + i, size - i) : 0;
    if (length < 0) break;  // cut by the window's end
    if (length == 0) {
      validUtf8 = false;
      ++i;
    } else {
      i += static_cast<size_t>(length);
    }
  }
  if (controls * 8 > size) return TextEncoding::kBinary;
  if (!highBytes) return TextEncoding::kAscii;
  return validUtf8 ? TextEncoding::kUtf8 : TextEncoding::kLegacy;
}

std::string TextCharset::Detect(const uint8_t* data, size_t size, const std::string& fallback) {
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) return "UTF-8";
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) return "UTF-16LE";
  if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) return "UTF-16BE";
  const size_t window = std::min(size, kDetectWindow);
  const TextEncoding encoding = Classify(data, window);
  if (encoding == TextEncoding::kUtf8) return "UTF-8";
  // ISO-2022 texts are 7-bit: only their escapes tell them from ASCII.
  if (encoding == TextEncoding::kAscii && memchr(data, 0x1B, window) == nullptr) return "UTF-8";
  return detectWithIcu(data, size, fallback);
}

void TextCharset::Emit(const uint8_t* data, size_t size, const std::string& charset, const std::string& fallback,
                       Conversion* conversion) {
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF && isUtf8Name(charset)) {
    data += 3;
    size -= 3;
  }
  if (isUtf8Name(charset) && Classify(data, std::min(size, kDetectWindow)) != TextEncoding::kLegacy) {
    conversion->Emit(reinterpret_cast<const char*>(data), size);
    return;
  }
  auto sink = [conversion](const char* text, size_t length) {
    conversion->Emit(text, length);
    return !conversion->ShouldStop();
  };
  if (!convertToUtf8(data, size, charset, sink) && !conversion->ShouldStop())
    convertToUtf8(data, size, fallback, sink);
}

std::string TextCharset::ToUtf8(const uint8_t* data, size_t size, const std::string& charset) {
  std::string out;
  convertToUtf8(data, size, charset, [&out](const char* text, size_t length) {
    out.append(text, length);
    return true;
  });
  return out;
}

void AppendUtf8(uint32_t codePoint, std::string* out) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = 0xFFFD;
  if (codePoint < 0x80) {
    out->push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

void AppendUtf16Le(const uint8_t* data, size_t units, std::string* out) {
  for (size_t i = 0; i < units; ++i) {
    uint32_t unit = data[2 * i] | (data[2 * i + 1] << 8);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const uint32_t low = data[2 * i + 2] | (data[2 * i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
        ++i;
        continue;
      }
    }
    AppendUtf8(unit, out);
  }
}

}  // namespace dtskit
