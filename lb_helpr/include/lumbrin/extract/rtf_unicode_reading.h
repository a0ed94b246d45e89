// rtf_unicode_reading.h - an RTF read with the characters it writes as \uN.
//
// A word processor writes every character outside the document's code page
// as \uN followed by a fallback (usually "?"), and may so write any letter.
// The decoder's own reading keeps the fallback; this is the reading a
// Unicode-aware reader shows, made only for a document that holds a \uN.
#ifndef LUMBRIN_EXTRACT_RTF_UNICODE_READING_H
#define LUMBRIN_EXTRACT_RTF_UNICODE_READING_H

#include <cstddef>
#include <string>

class CMediaBase;

class CRtfUnicodeReading {
 public:
  // The UTF-8 text of the RTF bytes as that reader shows it; false (no
  // reading) when they write no \uN character or cannot be decoded.
  static bool FromMemory(const char* data, size_t size, std::string* text);
  // The same for a memory or file media; a file without a \uN keyword is
  // looked at in blocks, not read whole.
  static bool FromMedia(CMediaBase* media, std::string* text);
};

#endif  // LUMBRIN_EXTRACT_RTF_UNICODE_READING_H
