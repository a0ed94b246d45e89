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
             {"ppt", corpus::PowerPointPpt({"slide"})}};
  } else if (family == "pdf") {
    seeds = {{"pdf", corpus::Pdf({"page one", "page two"})}, {"locked", corpus::Pdf({"x"}, {true, "pw", ""})}};
  } else if (family == "archive") {
    seeds = {{"zip", corpus::BuildZip({{"a.txt", "text"}, {"b.docx", corpus::Docx({"inner"})}})},
             {"nested", corpus::BuildZip({{"in.zip", corpus::BuildZip({{"c.txt", "deep"}})}})},
             {"encrypted", corpus::BuildZip({{"e.txt", "hidden", false, "pw"}})}};
  } else {
    seeds = {{"rtf", "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 A;}}\\f0 caf\\'e9\\par x}"},
             {"html", "<html><body><p>a<b>b</b></p><script>x</script></body></html>"},
             {"mail", corpus::Mail("s", "body", {{"a.docx", "application/octet-stream", corpus::Docx({"x"})}})},
             {"text", "plain text\r\nlines"}};
  }
  return seeds;
}

LbSGlobalSettingInfo settings;

}  // namespace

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
