// rtf_unicode_reading.cpp - see rtf_unicode_reading.h.
#include "lumbrin/extract/rtf_unicode_reading.h"

#include <cstdio>

#include "lumbrin/common/media.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/extract/rtf_decoder.h"

// Extracts an RTF's text only when the decoder finds Unicode in it; the cheap MayHoldUnicode test
// runs first, so most of the work is skipped for input that fails it.
bool CRtfUnicodeReading::FromMemory(const char* data, size_t size, std::string* text) {
  if (!CRtfDecoder::MayHoldUnicode(data, size)) return false;
  CRtfDecoder decoder;
  cString decoded;
  bool heldUnicode = false;
  if (decoder.extractUnicodeTextFromMemory(data, size, decoded, &heldUnicode) != 0 || !heldUnicode) return false;
  text->assign(decoded.c_str(), static_cast<size_t>(decoded.length()));
  return true;
}

bool CRtfUnicodeReading::FromMedia(CMediaBase* media, std::string* text) {
  if (media == nullptr) return false;
  if (media->GetMediaType() == 1)
    return FromMemory(media->GetMediaName(), static_cast<size_t>(media->GetMediaSize()), text);
  if (media->GetMediaType() != 2) return false;
  FILE* file = fopen(media->GetMediaName(), "rb");
  if (file == nullptr) return false;
  char block[65536];
  size_t n;
  // Carries the last byte of one block into the next test, so the check can see across a
  // 65536-byte boundary; 0 stands before the first block.
  char previous = 0;
  bool may = false;
  while (!may && (n = fread(block, 1, sizeof block, file)) > 0) {
    may = CRtfDecoder::MayHoldUnicode(block, n, previous);
    previous = block[n - 1];
  }
  fclose(file);
  // The scan keeps no blocks, so a hit means reading the file again from its start.
  std::string bytes;
  if (!may || !lb_ReadWholeFile(media->GetMediaName(), bytes)) return false;
  return FromMemory(bytes.data(), bytes.size(), text);
}
