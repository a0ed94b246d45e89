// rtf_decoder_fuzz.cpp - fuzz target of the RTF decoder: any bytes decoded
// from memory (font tables, charsets, groups, keywords, hex and binary data).
#include <cstdint>
#include <string>
#include <vector>

#include "../../../int_common/src/tests/test_support.h"
#include "fuzz_seeds.h"
#include "lumbrin/extract/rtf_decoder.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  writeFuzzSeeds(*argc, *argv,
                 {{"plain", "{\\rtf1\\ansi Hello\\par World}"},
                  {"fonts", "{\\rtf1{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset128 M;}}\\f1 \\'93\\'fa\\f0 x\\cell y}"},
                  {"skip", "{\\rtf1 a{\\*\\unknown b}{\\info{\\title t}}\\bin3 {}}c}"},
                  {"codepage", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9\\u8364? \\ldblquote q\\rdblquote}"},
                  {"long-parameter", "{\\rtf1\\ansicpg9999999999999999999\\fs-9999999999999999999 x}"}});
  bindTestICU();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CRtfDecoder decoder;
  cString text, charset;
  decoder.extractTextFromMemory(reinterpret_cast<const char*>(data), size, text, charset);
  return 0;
}
