// extraction_fuzz.cpp - fuzz target of the extraction pipeline: any bytes
// extracted as a document through the exported call, with the virus-scan
// engine stand-in typing and decomposing and the conversion kit converting.
// Built once per document family (FUZZ_FAMILY): its seeds, made at
// start-up, steer mutations into that family's code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../../int_common/src/tests/test_support.h"
#include "document_corpus.h"
#include "fuzz_seeds.h"
#include "lumbrin/api/kvlb.h"
#include "lumbrin/extract/text_extract_wrapper.h"

namespace corpus = dts_corpus;

namespace {

uint32_t ReadLittle(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A compound file whose root directory entry names its first child as its
// right sibling as well: libgsf refuses the loop and keeps part of the
// directory it read (the leak the fuzz runs suppress).
std::string WithRootSiblingLoop(std::string file) {
  const uint32_t sectorSize = 1u << ReadLittle(file, 0x1E, 2);
  const size_t root = (ReadLittle(file, 0x30, 4) + 1) * static_cast<size_t>(sectorSize);
  const size_t rightSibling = root + 0x48;
  if (rightSibling + 4 <= file.size()) file.replace(rightSibling, 4, std::string("\x01\0\0\0", 4));
  return file;
}

std::vector<std::pair<std::string, std::string>> familySeeds() {
  const std::string family = FUZZ_FAMILY;
  std::vector<std::pair<std::string, std::string>> seeds;
  if (family == "office") {
    // Members stored uncompressed, so mutations reach the XML itself.
    corpus::StoredPackages stored;
    seeds = {{"docx", corpus::Docx({"paragraph"}, "title")}, {"xlsx", corpus::Xlsx({{"a", "1"}})},
             {"pptx", corpus::Pptx({"slide"})},              {"odt", corpus::Odt({"text"})},
             {"doc", corpus::WordDoc("word\ntext", {false, false, "FIELD", true})},
             {"xls", corpus::ExcelXls({{{"s", "2"}}}, {false, true, false})},
             {"ppt", corpus::PowerPointPpt({"slide"})},
             {"ppt-root-sibling-loop", WithRootSiblingLoop(corpus::PowerPointPpt({"slide"}))}};
  } else if (family == "pdf") {
    seeds = {{"pdf", corpus::Pdf({"page one", "page two"})}, {"locked", corpus::Pdf({"x"}, {true, "pw", ""})}};
  } else if (family == "archive") {
    seeds = {{"zip", corpus::BuildZip({{"a.txt", "text"}, {"b.docx", corpus::Docx({"inner"})}})},
             {"nested", corpus::BuildZip({{"in.zip", corpus::BuildZip({{"c.txt", "deep"}})}})},
             {"encrypted", corpus::BuildZip({{"e.txt", "hidden", false, "pw"}})}};
  } else {
    seeds = {{"rtf", "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 A;}}\\f0 caf\\'e9\\par x}"},
             {"rtf-unicode", "{\\rtf1\\ansi\\uc1 se\\u99?ret\\u-10179?\\u-8704?{\\uc2 \\u8203\\'3f\\'3fword}\\u1076?}"},
             {"html", "<html><body><p>a<b>b</b></p><script>x</script></body></html>"},
             {"mail", corpus::Mail("s", "body", {{"a.docx", "application/octet-stream", corpus::Docx({"x"})}})},
             {"text", "plain text\r\nlines"}};
  }
  return seeds;
}

LbSGlobalSettingInfo settings;

}  // namespace

// Debian's libgsf keeps part of a refused compound file's directory; the
// fuzz runs' leak suppression names its frame (tests/fuzz/lsan.supp), which
// a leak's stack reaches only when each allocation is unwound in full: GLib
// has no frame pointers. Without it every such Office file the conversion
// kit refuses stops the run on a "leak" of a library that is not ours.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  writeFuzzSeeds(*argc, *argv, familySeeds());
  char folder[] = "/tmp/lbfuzzXXXXXX";
  static std::string home = mkdtemp(folder) ? folder : "/tmp";
  KvlbErrorCode err = 0x01D10000u;
  kvlb_hf_loadICU_ex(&err, kTestICUCommon, kTestICUI18n);
  err = 0x01D10000u;
  kvlb_hf_setOption(&err, nullptr, "TempPath", home.c_str(), 0);
  kvlb_hf_setOption(&err, nullptr, "EnableExtractPlainText", "yes", 0);
  settings = {};
  settings.DefaultCharset = "us-ascii";
  settings.MaxDeComposeDepth = 5;
  settings.MaxFrontScanSize = 100;
  settings.MaxBackScanSize = 100;
  settings.ExtractFileSizeLimit = 20;
  settings.HomePath = home.c_str();
  kvlb_hf_staticInit(&err, &settings, "", nullptr, nullptr, nullptr, FUZZ_NOKSI_PATH, nullptr);
  snprintf(g_textExtractLibPath, sizeof g_textExtractLibPath, "%s", FUZZ_DTSEARCH_PATH);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KvlbErrorCode err = 0x01D10000u;
  VecTextData out = {nullptr, 0, 0};
  kvlb_uint32 libraryType = 0;
  kvlb_hf_extractTextM(&err, "fuzz.bin", reinterpret_cast<const char*>(data), size, &out, 0, &libraryType);
  kvlb_hf_freeTextData(&out);
  return 0;
}
